// The I/O a run cannot avoid, and nothing else: read <name>.subcode whole into one buffer, then
// write 96 bytes per program sector to each output through an 8192-byte buffer, flushed once at
// the end. tolvex's wall time is measured against this program's. With --lines, it also writes
// each line of FILE (tolvex's report of the same dump) to standard error, one call a line, as
// tolvex writes its anomaly lines: the floor of a dump that has much to say.
//   io_floor <name> <out1> [out2] [--lines FILE]

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::size_t SECTOR = 96;
constexpr std::size_t LEAD_IN = 45150;
constexpr std::size_t BUFFER = 8192;

[[noreturn]] void fail(const char* what, const char* path) {
  std::fprintf(stderr, "io_floor: %s %s: %s\n", what, path, std::strerror(errno));
  std::exit(2);
}

struct Whole {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
};

Whole read_whole(const char* path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) fail("open", path);
  struct stat info {};
  if (fstat(fd, &info) != 0) fail("stat", path);
  Whole whole{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[info.st_size + 1]),
              static_cast<std::size_t>(info.st_size)};
  std::size_t filled = 0;
  for (;;) {
    const ssize_t got = read(fd, whole.bytes.get() + filled, whole.size + 1 - filled);
    if (got < 0) fail("read", path);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  close(fd);
  whole.size = filled;
  return whole;
}

struct Output {
  int fd = -1;
  std::uint8_t buffer[BUFFER];
  std::size_t used = 0;
};

void drain(Output& out) {
  std::size_t done = 0;
  while (done < out.used) {
    const ssize_t put = write(out.fd, out.buffer + done, out.used - done);
    if (put < 0) fail("write", "output");
    done += static_cast<std::size_t>(put);
  }
  out.used = 0;
}

}  // namespace

// Each line of the file, one write a line.
void write_lines(const Whole& lines) {
  const char* at = reinterpret_cast<const char*>(lines.bytes.get());
  const char* const end = at + lines.size;
  while (at < end) {
    const char* newline = static_cast<const char*>(std::memchr(at, '\n', end - at));
    const char* line_end = newline ? newline + 1 : end;
    if (write(STDERR_FILENO, at, line_end - at) < 0) fail("write", "standard error");
    at = line_end;
  }
}

int main(int argc, char** argv) {
  const char* lines_path = nullptr;
  if (argc >= 5 && std::string(argv[argc - 2]) == "--lines") {
    lines_path = argv[argc - 1];
    argc -= 2;
  }
  if (argc != 3 && argc != 4) {
    std::fputs("Usage: io_floor <name> <out1> [out2] [--lines FILE]\n", stderr);
    return 1;
  }
  const std::string name = argv[1];
  const Whole subcode = read_whole((name + ".subcode").c_str());
  const Whole toc = read_whole((name + ".toc").c_str());
  std::size_t lead_out = subcode.size / SECTOR;
  if (toc.size >= 4) {
    const std::uint8_t* last = toc.bytes.get() + toc.size - 4;
    lead_out = (std::size_t{last[0]} << 24) | (last[1] << 16) | (last[2] << 8) | last[3];
  }
  if (lines_path) write_lines(read_whole(lines_path));
  const std::size_t first = LEAD_IN * SECTOR;
  const std::size_t end = std::min(subcode.size, (LEAD_IN + lead_out) * SECTOR);
  static Output outputs[2];
  const int count = argc - 2;
  for (int k = 0; k < count; ++k) {
    outputs[k].fd = open(argv[2 + k], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (outputs[k].fd < 0) fail("open", argv[2 + k]);
  }
  for (std::size_t at = first; at + SECTOR <= end; at += SECTOR) {
    for (int k = 0; k < count; ++k) {
      Output& out = outputs[k];
      if (out.used + SECTOR > BUFFER) drain(out);
      std::memcpy(out.buffer + out.used, subcode.bytes.get() + at, SECTOR);
      out.used += SECTOR;
    }
  }
  for (int k = 0; k < count; ++k) {
    drain(outputs[k]);
    close(outputs[k].fd);
  }
  return 0;
}
