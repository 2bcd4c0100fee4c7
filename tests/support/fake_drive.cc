// A CD drive for the tests, loaded with LD_PRELOAD under the real program: open() of the
// device named by TOLVEX_FAKE_DEVICE gives a descriptor whose SG_IO commands a disc answers,
// the CloneCD rip named by TOLVEX_FAKE_DISC (its .ccd, .img and .sub, as tolvex-mkdump writes
// them). TOLVEX_FAKE_FAULTS makes it a drive of the field, comma-separated:
//   fresh=RATE      R-W symbols hit at random, anew on every read
//   sticky=RATE     R-W symbols hit the same way on every read
//   zeros           the R-W bits of the raw subchannel come back as zeros
//   q-only          only the Q bits of the raw subchannel come back
//   medium=A-B      READ CD of any sector from LBA A to B fails: medium error (03/11/00)
//   cache           a sector the last command read comes back as it did then
//   stuck-cache     every sector comes back as it did the first time: a cache never flushed
//   desync=RATE     a sector's subchannel comes back as its neighbour's, anew on every read
//   dead=N          after N READ CD commands the drive answers nothing
//   interrupt=N     the Nth READ CD is answered, then the program gets SIGINT (a user's Ctrl-C)
//   seed=N          the faults' seed
// TOLVEX_FAKE_LOG, where set, is a file each READ CD is written to ("lba count").

#include <dlfcn.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t AUDIO = 2352, SUB = 96, CHANNEL = 12;

struct Faults {
  double fresh = 0, sticky = 0, desync = 0;
  bool zeros = false, q_only = false, cache = false, stuck_cache = false;
  std::int64_t medium_from = -1, medium_to = -2;
  long dead_after = -1, interrupt_at = -1;
  std::uint64_t seed = 1;
};

struct Track {
  int number = 0, control = 0;
  std::int64_t start = 0;
};

struct Disc {
  bool loaded = false;
  std::vector<Track> tracks;
  std::int64_t lead_out = 0;
  std::vector<std::uint8_t> audio, sub;  // from LBA 0; .sub in CloneCD's split layout
};

using Record = std::array<std::uint8_t, 96>;

std::mutex lock;
Disc disc;
std::map<std::int64_t, Record> first_read;  // for a cache that never flushes
std::map<std::int64_t, Record> last_read;   // the last command's sectors, for a cache
std::int64_t last_from = -1, last_to = -1;
Faults faults;
int fake_fd = -1;
long reads_done = 0;
std::uint64_t read_counter = 0;

std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

double unit(std::uint64_t x) {
  return static_cast<double>(mix(x) >> 11) / static_cast<double>(1ULL << 53);
}

std::vector<std::uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void load() {
  if (disc.loaded) return;
  disc.loaded = true;
  const char* base = std::getenv("TOLVEX_FAKE_DISC");
  if (!base) return;
  std::ifstream ccd(std::string(base) + ".ccd");
  std::string line;
  long point = -1;
  int control = 0;
  while (std::getline(ccd, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Point=", 0) == 0) point = std::strtol(line.c_str() + 6, nullptr, 16);
    if (line.rfind("Control=", 0) == 0)
      control = static_cast<int>(std::strtol(line.c_str() + 8, nullptr, 16));
    if (line.rfind("PLBA=", 0) == 0) {
      const std::int64_t plba = std::strtoll(line.c_str() + 5, nullptr, 10);
      if (point == 0xA2) disc.lead_out = plba;
      if (point >= 1 && point <= 99)
        disc.tracks.push_back({static_cast<int>(point), control, plba});
    }
  }
  disc.audio = slurp(std::string(base) + ".img");
  disc.sub = slurp(std::string(base) + ".sub");
  if (const char* f = std::getenv("TOLVEX_FAKE_FAULTS")) {
    std::stringstream list(f);
    std::string item;
    while (std::getline(list, item, ',')) {
      const auto eq = item.find('=');
      const std::string key = item.substr(0, eq),
                        value = eq == std::string::npos ? "" : item.substr(eq + 1);
      if (key == "fresh") faults.fresh = std::atof(value.c_str());
      if (key == "sticky") faults.sticky = std::atof(value.c_str());
      if (key == "desync") faults.desync = std::atof(value.c_str());
      if (key == "zeros") faults.zeros = true;
      if (key == "q-only") faults.q_only = true;
      if (key == "cache") faults.cache = true;
      if (key == "stuck-cache") faults.stuck_cache = true;
      if (key == "dead") faults.dead_after = std::atol(value.c_str());
      if (key == "interrupt") faults.interrupt_at = std::atol(value.c_str());
      if (key == "seed") faults.seed = std::strtoull(value.c_str(), nullptr, 10);
      if (key == "medium") {
        faults.medium_from = std::atoll(value.c_str());
        const auto dash = value.find('-');
        faults.medium_to =
            dash == std::string::npos ? faults.medium_from : std::atoll(value.c_str() + dash + 1);
      }
    }
  }
}

// A sector's 96 bytes as the disc holds them: P in bit 7 of each byte ... W in bit 0.
void raw_record(std::int64_t lba, std::uint8_t* out) {
  const std::uint8_t* split = disc.sub.data() + static_cast<std::size_t>(lba) * SUB;
  for (std::size_t k = 0; k < SUB; ++k) {
    std::uint8_t byte = 0;
    for (int c = 0; c < 8; ++c)
      byte = static_cast<std::uint8_t>(
          byte | (((split[c * CHANNEL + k / 8] >> (7 - k % 8)) & 1) << (7 - c)));
    out[k] = byte;
  }
}

void damage(std::int64_t lba, std::uint8_t* record) {
  for (std::size_t k = 0; k < SUB; ++k) {
    const std::uint64_t at = static_cast<std::uint64_t>(lba) * SUB + k;
    if (faults.sticky > 0 && unit(faults.seed * 7919 + at) < faults.sticky)
      record[k] ^= static_cast<std::uint8_t>(1 + mix(at ^ faults.seed) % 63);
    if (faults.fresh > 0 &&
        unit(faults.seed + read_counter * 0x100000001ULL + at * 31) < faults.fresh)
      record[k] ^= static_cast<std::uint8_t>(1 + mix(at + read_counter) % 63);
  }
  if (faults.zeros)
    for (std::size_t k = 0; k < SUB; ++k) record[k] &= 0xC0;
  if (faults.q_only)
    for (std::size_t k = 0; k < SUB; ++k) record[k] &= 0x40;
}

void be32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

void check_condition(sg_io_hdr_t* io, int key, int asc, int ascq) {
  io->status = 2;
  io->masked_status = 1;
  std::uint8_t sense[18] = {0x70,
                            0,
                            static_cast<std::uint8_t>(key),
                            0,
                            0,
                            0,
                            0,
                            10,
                            0,
                            0,
                            0,
                            0,
                            static_cast<std::uint8_t>(asc),
                            static_cast<std::uint8_t>(ascq)};
  const unsigned n = std::min<unsigned>(io->mx_sb_len, sizeof sense);
  std::memcpy(io->sbp, sense, n);
  io->sb_len_wr = static_cast<unsigned char>(n);
  io->resid = static_cast<int>(io->dxfer_len);
}

void answer(sg_io_hdr_t* io, const std::vector<std::uint8_t>& bytes) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), io->dxfer_len);
  std::memcpy(io->dxferp, bytes.data(), n);
  io->resid = static_cast<int>(io->dxfer_len - n);
}

std::int64_t be32_of(const std::uint8_t* at) {
  return static_cast<std::int32_t>((std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
                                   (std::uint32_t{at[2]} << 8) | at[3]);
}

int serve(sg_io_hdr_t* io) {
  std::lock_guard<std::mutex> hold(lock);
  load();
  io->status = 0;
  io->masked_status = 0;
  io->host_status = 0;
  io->driver_status = 0;
  io->sb_len_wr = 0;
  io->resid = 0;
  const std::uint8_t* cdb = io->cmdp;
  switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
    case 0xBB:  // SET CD SPEED
      return 0;
    case 0x12: {  // INQUIRY
      std::vector<std::uint8_t> a(96, 0);
      a[0] = 0x05;
      a[4] = 91;
      std::memcpy(a.data() + 8, "TOLVEX  FAKE CD DRIVE   1.00", 28);
      answer(io, a);
      return 0;
    }
    case 0x43: {  // READ TOC
      if ((cdb[2] & 0x0F) != 0 || disc.tracks.empty()) {
        check_condition(io, 5, 0x24, 0);
        return 0;
      }
      std::vector<std::uint8_t> a(4);
      a[2] = static_cast<std::uint8_t>(disc.tracks.front().number);
      a[3] = static_cast<std::uint8_t>(disc.tracks.back().number);
      const auto entry = [&](int number, int control, std::int64_t lba) {
        std::uint8_t d[8] = {0, static_cast<std::uint8_t>(0x10 | control),
                             static_cast<std::uint8_t>(number), 0};
        be32(d + 4, static_cast<std::uint32_t>(lba));
        a.insert(a.end(), d, d + 8);
      };
      for (const Track& t : disc.tracks) entry(t.number, t.control, t.start);
      entry(0xAA, disc.tracks.back().control, disc.lead_out);
      a[0] = static_cast<std::uint8_t>((a.size() - 2) >> 8);
      a[1] = static_cast<std::uint8_t>(a.size() - 2);
      answer(io, a);
      return 0;
    }
    case 0xBE: {  // READ CD
      if (faults.dead_after >= 0 && reads_done >= faults.dead_after) {
        errno = EIO;
        return -1;
      }
      ++reads_done;
      ++read_counter;
      const std::int64_t lba = be32_of(cdb + 2);
      const std::int64_t count = (cdb[6] << 16) | (cdb[7] << 8) | cdb[8];
      const int sub = cdb[10] & 0x07;
      if (const char* log = std::getenv("TOLVEX_FAKE_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
          std::fprintf(f, "%lld %lld\n", static_cast<long long>(lba),
                       static_cast<long long>(count));
          std::fclose(f);
        }
      }
      if (lba < 0 || lba + count > disc.lead_out) {
        check_condition(io, 5, 0x21, 0);
        return 0;
      }
      if (lba <= faults.medium_to && faults.medium_from < lba + count) {
        check_condition(io, 3, 0x11, 0);
        return 0;
      }
      if (sub != 0 && sub != 1 && sub != 2) {
        check_condition(io, 5, 0x24, 0);
        return 0;
      }
      const std::size_t each = AUDIO + (sub == 1 ? SUB : sub == 2 ? 16 : 0);
      std::vector<std::uint8_t> a(static_cast<std::size_t>(count) * each, 0);
      for (std::int64_t k = 0; k < count; ++k) {
        std::uint8_t* out = a.data() + static_cast<std::size_t>(k) * each;
        const auto s = static_cast<std::size_t>(lba + k);
        if ((s + 1) * AUDIO <= disc.audio.size())
          std::memcpy(out, disc.audio.data() + s * AUDIO, AUDIO);
        if ((s + 1) * SUB > disc.sub.size()) continue;
        std::uint8_t record[SUB];
        // A drive out of step returns the subchannel of the sector beside the one asked.
        std::int64_t from = lba + k;
        if (faults.desync > 0 && unit(faults.seed * 131 + read_counter * 977 +
                                      static_cast<std::uint64_t>(from)) < faults.desync)
          from += (mix(read_counter + static_cast<std::uint64_t>(from)) & 1) ? 1 : -1;
        if (from < 0 || static_cast<std::size_t>(from + 1) * SUB > disc.sub.size()) from = lba + k;
        raw_record(from, record);
        if (sub == 1) {
          const std::int64_t at = lba + k;
          damage(at, record);
          // A drive's cache answers with what it read before.
          if (faults.stuck_cache && first_read.count(at)) {
            std::memcpy(record, first_read[at].data(), SUB);
          } else if (faults.cache && last_from <= at && at < last_to && last_read.count(at)) {
            std::memcpy(record, last_read[at].data(), SUB);
          }
          if (faults.stuck_cache && !first_read.count(at))
            std::memcpy(first_read[at].data(), record, SUB);
          std::memcpy(out + AUDIO, record, SUB);
        } else if (sub == 2) {
          for (std::size_t b = 0; b < 96; ++b)
            if (record[b] & 0x40) out[AUDIO + b / 8] |= static_cast<std::uint8_t>(0x80 >> (b % 8));
        }
      }
      if (faults.cache) {
        // The cache holds the last command's sectors, as they were answered.
        std::map<std::int64_t, Record> now;
        for (std::int64_t k = 0; k < count && sub == 1; ++k)
          std::memcpy(now[lba + k].data(), a.data() + static_cast<std::size_t>(k) * each + AUDIO,
                      SUB);
        last_read.swap(now);
        last_from = lba;
        last_to = lba + count;
      }
      answer(io, a);
      if (reads_done == faults.interrupt_at) ::raise(SIGINT);
      return 0;
    }
    default:
      check_condition(io, 5, 0x20, 0);
      return 0;
  }
}

bool is_device(const char* path) {
  const char* device = std::getenv("TOLVEX_FAKE_DEVICE");
  return device && path && std::strcmp(path, device) == 0;
}

int open_fake() {
  using Open = int (*)(const char*, int, ...);
  static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
  const int fd = real("/dev/null", O_RDONLY | O_CLOEXEC);
  std::lock_guard<std::mutex> hold(lock);
  fake_fd = fd;
  return fd;
}

}  // namespace

extern "C" {

// The device gives the drive; any other path goes on to the C library's own open of that name.
#define TOLVEX_FAKE_OPEN(name)                                                \
  int name(const char* path, int flags, ...) {                                \
    if (is_device(path)) return open_fake();                                  \
    mode_t mode = 0;                                                          \
    if (flags & (O_CREAT | O_TMPFILE)) {                                      \
      va_list args;                                                           \
      va_start(args, flags);                                                  \
      mode = va_arg(args, mode_t);                                            \
      va_end(args);                                                           \
    }                                                                         \
    using Open = int (*)(const char*, int, ...);                              \
    static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, #name)); \
    return real(path, flags, mode);                                           \
  }

TOLVEX_FAKE_OPEN(open)
TOLVEX_FAKE_OPEN(open64)

int close(int fd) {
  {
    std::lock_guard<std::mutex> hold(lock);
    if (fd == fake_fd) fake_fd = -1;
  }
  using Close = int (*)(int);
  static const auto real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
  return real(fd);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  bool fake = false;
  {
    std::lock_guard<std::mutex> hold(lock);
    fake = fd >= 0 && fd == fake_fd;
  }
  if (fake && request == SG_IO) return serve(static_cast<sg_io_hdr_t*>(arg));
  if (fake) {
    errno = ENOTTY;
    return -1;
  }
  using Ioctl = int (*)(int, unsigned long, ...);
  static const auto real = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
  return real(fd, request, arg);
}

}  // extern "C"
