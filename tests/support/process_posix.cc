// Running a program in a directory, on Linux: fork and exec, descriptors and limits set in the
// child.

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "support/files.h"

namespace tolvex::testing {

namespace fs = std::filesystem;

namespace {

void set_limit(int resource, std::uint64_t value) {
  const rlimit limit{value, value};
  if (setrlimit(resource, &limit) != 0) _exit(126);
}

#ifdef TOLVEX_TEST_EMULATOR
// A program of the build for another CPU, which this machine runs only through the emulator
// (there is no binfmt_misc registration to rely on); other programs run as they are.
bool needs_emulator(const std::string& program) {
  unsigned char header[20] = {};
  const int fd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read_all = read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
  close(fd);
  const unsigned machine = header[18] | (header[19] << 8);
  return read_all && header[0] == 0x7F && header[1] == 'E' && header[2] == 'L' &&
         header[3] == 'F' && machine == EM_AARCH64;
}
#else
bool needs_emulator(const std::string&) {
  return false;
}
#endif

[[noreturn]] void exec_in_child(const std::string& program, const std::vector<std::string>& args,
                                const fs::path& dir, const RunOptions& options, int err_fd,
                                int out_fd) {
  if (chdir(dir.c_str()) != 0) _exit(127);
  const int in = open("/dev/null", O_RDONLY);
  dup2(in, STDIN_FILENO);
  dup2(options.stdout_full ? open("/dev/full", O_WRONLY) : out_fd, STDOUT_FILENO);
  if (options.err == ErrorStream::CLOSED) {
    close(STDERR_FILENO);
  } else {
    dup2(err_fd, STDERR_FILENO);
  }
  // A test runner may start us with signals ignored; the program must set its own.
  signal(SIGXFSZ, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  const bool emulated = needs_emulator(program);
  // The emulator reserves the guest's address space up front: no address-space limit for it.
  if (emulated && options.memory_limit != 0) _exit(CANNOT_RUN_UNPRIVILEGED);
  if (options.file_size_limit != 0) set_limit(RLIMIT_FSIZE, options.file_size_limit);
  if (options.memory_limit != 0) set_limit(RLIMIT_AS, options.memory_limit);
  const bool dropped = options.as_unprivileged && geteuid() == 0;
  if (dropped && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(CANNOT_RUN_UNPRIVILEGED);
  std::vector<char*> argv;
#ifdef TOLVEX_TEST_EMULATOR
  if (emulated) argv.push_back(const_cast<char*>(TOLVEX_TEST_EMULATOR));
#endif
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // An unprivileged user may not reach a program built in a private directory.
  _exit(dropped ? CANNOT_RUN_UNPRIVILEGED : 127);
}

// Reads the pipe until the text has gone by, then closes it as a reader that went away.
std::string read_then_leave(int fd, const std::string& leave_after) {
  std::string seen;
  char buffer[256];
  while (seen.find(leave_after) == std::string::npos) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return seen;
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const fs::path& dir, const RunOptions& options) {
  // Standard output and error go to files beside the directory, not into it.
  const fs::path err_file = dir.string() + ".stderr";
  const fs::path out_file = dir.string() + ".stdout";
  const int out_fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int pipe_fds[2] = {-1, -1};
  int err_fd = -1;
  if (options.err == ErrorStream::READER_LEAVES) {
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    err_fd = pipe_fds[1];
  } else {
    err_fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  const pid_t pid = fork();
  if (pid == 0) exec_in_child(program, args, dir, options, err_fd, out_fd);
  close(out_fd);
  close(err_fd);
  ProgramResult r;
  if (options.err == ErrorStream::READER_LEAVES)
    r.err = read_then_leave(pipe_fds[0], options.leave_after);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (options.err != ErrorStream::READER_LEAVES) r.err = read_text(err_file);
  r.out = read_text(out_file);
  fs::remove(err_file);
  fs::remove(out_file);
  return r;
}

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path candidate = fs::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

std::string os_error_text(const char* linux_message, int linux_code, int) {
  return std::string(linux_message) + " (os error " + std::to_string(linux_code) + ")";
}

std::string os_error_record(const char* linux_kind_and_message, int linux_code, int, const char*) {
  return "system error " + std::to_string(linux_code) + " " + linux_kind_and_message;
}

}  // namespace tolvex::testing
