#pragma once

// Temporary directories, whole-file reads and writes, and runs of a program in a directory.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/dump.h"

namespace tolvex::testing {

#ifdef _WIN32
inline constexpr bool WINDOWS = true;
#else
inline constexpr bool WINDOWS = false;
#endif

/// A path from UTF-8 text, the same bytes on Linux, the same characters on Windows.
inline std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

/// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// The file's bytes; a file that cannot be opened throws, so that a check of its content
/// cannot pass for a file that was never written.
Bytes read_bytes(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const Bytes& bytes);

struct ProgramResult {
  int status = -1;  // the exit status, or 128 + the signal that ended the program
  std::string err;
  std::string out;
};

enum class ErrorStream {
  CAPTURED,       // to a file, read back into ProgramResult::err
  CLOSED,         // descriptor 2 closed before the program starts
  READER_LEAVES,  // a pipe whose reader closes it once it has read `leave_after`
};

struct RunOptions {
  ErrorStream err = ErrorStream::CAPTURED;
  std::string leave_after;            // for READER_LEAVES
  bool as_unprivileged = false;       // when run as root, the program runs as nobody
  std::uint64_t file_size_limit = 0;  // RLIMIT_FSIZE in bytes, 0 for none
  std::uint64_t memory_limit = 0;     // RLIMIT_AS in bytes, 0 for none
  bool stdout_full = false;           // standard output is /dev/full (Linux only)
};

/// Runs the program with the arguments in `dir`, standard input from /dev/null.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& dir, const RunOptions& options = {});

/// The exit status of a run whose switch to the unprivileged user, or whose start as that user,
/// failed.
inline constexpr int CANNOT_RUN_UNPRIVILEGED = 125;

/// The full path of a program on PATH, or empty.
std::string find_on_path(const std::string& name);

/// A system error's text as the tool prints it, "message (os error N)": on Linux the wording
/// given here; on Windows the system's message for the Windows code, looked up here, since its
/// wording differs between Windows and Wine.
std::string os_error_text(const char* linux_message, int linux_code, int windows_code);
/// The record of a fatal output error, "system error N (kind): message", the same way.
std::string os_error_record(const char* linux_kind_and_message, int linux_code, int windows_code,
                            const char* windows_kind);

}  // namespace tolvex::testing
