// Running a program in a directory, on Windows: CreateProcessW with the standard handles set.

#include <windows.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "platform/platform.h"
#include "platform/wtf8.h"
#include "support/files.h"

namespace tolvex::testing {

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string& text) {
  const std::u16string utf16 = platform::utf16_from_wtf8(text);
  return std::wstring(utf16.begin(), utf16.end());
}

// One argument as the C runtime of the child splits its command line: quotes around it, a
// backslash doubled where it comes before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // The quotes are added even where no blank calls for them, so an empty argument still reaches
  // the child as an argument.
  line += L'"';
  // Backslashes are only counted until the next character shows what they mean; before an ordinary
  // one they are copied unchanged.
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1: the child halves the pairs and takes the odd
    // one as the escape of the quote. One backslash and a quote are thus written as three
    // backslashes and a quote.
    if (c == L'"') backslashes = 2 * backslashes + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

HANDLE inheritable_file(const fs::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads the pipe until the text has gone by, then closes it as a reader that went away.
std::string read_then_leave(HANDLE pipe, const std::string& leave_after) {
  std::string seen;
  char buffer[256];
  // The search covers everything read so far, so a text split between two reads is still found.
  while (seen.find(leave_after) == std::string::npos) {
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    seen.append(buffer, got);
  }
  ::CloseHandle(pipe);
  return seen;
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const fs::path& dir, const RunOptions& options) {
  ProgramResult r;
  if (options.as_unprivileged || options.file_size_limit != 0 || options.memory_limit != 0 ||
      options.stdout_full) {
    r.status = CANNOT_RUN_UNPRIVILEGED;  // no such switch or limit for a Windows process here
    return r;
  }
  const fs::path err_file = dir.wstring() + L".stderr";
  const fs::path out_file = dir.wstring() + L".stdout";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr);
  const HANDLE out = inheritable_file(out_file);
  HANDLE err = nullptr;
  HANDLE reader = nullptr;
  if (options.err == ErrorStream::READER_LEAVES) {
    // CreatePipe marks both ends inheritable; the reading end is then unmarked, since a copy in
    // the child would keep the pipe open and its writes would not fail once the reader has left.
    if (!::CreatePipe(&reader, &err, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
  } else if (options.err == ErrorStream::CAPTURED) {
    err = inheritable_file(err_file);
  }
  std::wstring line;
  append_quoted(line, wide(program));
  for (const std::string& arg : args) {
    line += L' ';
    append_quoted(line, wide(arg));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;  // null when standard error is closed
  PROCESS_INFORMATION process{};
  const std::wstring application = wide(program);
  // CreateProcessW may write into the command line, so it gets the string's own buffer rather than
  // a constant.
  const bool started = ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, dir.wstring().c_str(), &startup, &process);
  ::CloseHandle(in);
  ::CloseHandle(out);
  // This copy of the writing end must go before the pipe is read: while it is open, ReadFile would
  // wait on after the child has ended.
  if (err != nullptr) ::CloseHandle(err);
  if (!started) {
    if (reader != nullptr) ::CloseHandle(reader);
    r.status = 127;
    return r;
  }
  // Reading comes before the wait: a child that fills the pipe stops until someone reads, and
  // waiting first would hold both for ever.
  if (reader != nullptr) r.err = read_then_leave(reader, options.leave_after);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // A crash code with its top bit set turns negative: 0xC0000005 becomes -1073741819.
  r.status = static_cast<int>(code);
  if (options.err == ErrorStream::CAPTURED) r.err = read_text(err_file);
  r.out = read_text(out_file);
  std::error_code ignored;
  fs::remove(err_file, ignored);
  fs::remove(out_file, ignored);
  return r;
}

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ';')) {
    // In each directory the name with .exe is tried first; the empty suffix serves a name that
    // already has its extension.
    for (const char* suffix : {".exe", ""}) {
      const fs::path candidate = fs::path(dir) / (name + suffix);
      std::error_code ignored;
      if (fs::is_regular_file(candidate, ignored)) return candidate.string();
    }
  }
  return {};
}

namespace {

std::string system_message(int code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer, which LocalFree releases once the text is copied. Inserts are
  // ignored because no arguments are given to fill a %1 in the message.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "unknown error";
  std::wstring message(text, length);
  ::LocalFree(text);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  const std::u16string utf16(message.begin(), message.end());
  return platform::wtf8_from_utf16(utf16);
}

}  // namespace

// Uses the Windows code and leaves the Linux pair unused; the Linux version does the reverse, so
// one call in a test gives the text of either system.
std::string os_error_text(const char*, int, int windows_code) {
  return system_message(windows_code) + " (os error " + std::to_string(windows_code) + ")";
}

std::string os_error_record(const char*, int, int windows_code, const char* windows_kind) {
  return "system error " + std::to_string(windows_code) + " (" + windows_kind +
         "): " + system_message(windows_code);
}

}  // namespace tolvex::testing
