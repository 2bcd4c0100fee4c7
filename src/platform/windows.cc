// The platform layer on Windows: the wide API, with paths held as WTF-8 above it.

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <vector>

#include "platform/platform.h"
#include "platform/whole_read.h"
#include "platform/wtf8.h"

// Older MinGW-w64 headers lack it.
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

namespace tolvex::platform {
namespace {

// narrow reads wchar_t data through a char16_t pointer and wide copies unit by unit, so both need
// the two types to be the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// For the W calls. A byte that belongs to no WTF-8 sequence becomes U+FFFD, so such a path names a
// different file than its bytes did.
std::wstring wide(const NativeString& text) {
  const std::u16string utf16 = utf16_from_wtf8(text);
  return std::wstring(utf16.begin(), utf16.end());
}

// The way back from the API. Unpaired surrogates, which Windows file names may hold, keep their
// value and reach the same file when passed through wide again.
NativeString narrow(std::wstring_view text) {
  return wtf8_from_utf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// Call it directly after the call that failed: any later API call, CloseHandle included, may
// overwrite the thread's error code.
SystemError last_error() {
  return SystemError{static_cast<int>(::GetLastError())};
}

// A fixed English word for error_record, since the system's own message depends on the user's
// language. Related codes share one word, and an unlisted code reads "other".
const char* error_kind(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return "not found";
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "already exists";
    case ERROR_DIRECTORY:
      return "is a directory";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "storage full";
    case ERROR_DISK_QUOTA_EXCEEDED:
      return "quota exceeded";
    case ERROR_FILE_TOO_LARGE:
      return "file too large";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return "broken pipe";
    case ERROR_WRITE_PROTECT:
      return "read-only file system";
    case ERROR_OPERATION_ABORTED:
      return "interrupted";
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
      return "invalid input";
    case ERROR_FILENAME_EXCED_RANGE:
      return "name too long";
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_CRC:
      return "input/output error";
    case ERROR_INVALID_HANDLE:
      return "bad file descriptor";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "out of memory";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "sharing violation";
    default:
      return "other";
  }
}

// One ReadFile or WriteFile moves at most this much: its count is 32 bits.
constexpr DWORD MAX_TRANSFER = 1U << 30;

// Sharing reads, writes and deletion lets this open succeed beside other programs' handles and
// keeps it from blocking them. An access of 0 is enough to query a file's type or identity without
// the right to read it.
HANDLE open_existing(const NativeString& path, DWORD access, DWORD flags) {
  return ::CreateFileW(wide(path).c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// Where a path leads, as the file system would resolve it: the full path, its directory and its
// final name.
struct FullPath {
  std::wstring directory;
  std::wstring name;
};

// For "a.txt" in C:\work the result is directory "C:\work" and name "a.txt". The file need not
// exist, as the path is only worked out as text. Nothing is returned when the path ends in a
// separator, since there is no final name.
std::optional<FullPath> full_path(const NativeString& path) {
  const std::wstring in = wide(path);
  // With no buffer the call returns the size needed, terminator included; with one it returns the
  // length without it. "C:\work\a.txt" gives 14, then 13.
  const DWORD needed = ::GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::nullopt;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(in.c_str(), needed, full.data(), nullptr);
  // A second result as large as the buffer means the path grew in between, for instance because
  // the current directory changed, and the buffer holds no usable text.
  if (length == 0 || length >= needed) return std::nullopt;
  full.resize(length);
  const auto slash = full.find_last_of(L"\\/");
  if (slash == std::wstring::npos || slash + 1 == full.size()) return std::nullopt;
  FullPath out;
  out.name = full.substr(slash + 1);
  // Keep the separator of a root ("C:\"), which names the directory itself.
  out.directory = full.substr(0, full.find_first_of(L"\\/") == slash ? slash + 1 : slash);
  return out;
}

std::optional<SystemError> write_standard(DWORD which, std::string_view text) {
  const HANDLE stream = ::GetStdHandle(which);
  // A process started without this stream gets a null handle, and a failed lookup gets
  // INVALID_HANDLE_VALUE. Both are reported as a bad handle.
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return SystemError{ERROR_INVALID_HANDLE};
  DWORD mode = 0;
  // The mode itself is not used: the call succeeds only on a console handle, which makes it the
  // test for one.
  if (::GetConsoleMode(stream, &mode)) {
    // A console shows UTF-16; a file or a pipe gets the UTF-8 bytes.
    const std::u16string utf16 = utf16_from_wtf8(text);
    DWORD written = 0;
    if (!::WriteConsoleW(stream, utf16.data(), static_cast<DWORD>(utf16.size()), &written, nullptr))
      return last_error();
    return std::nullopt;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  return write_all(stream, {data, text.size()});
}

bool is_separator(wchar_t c) {
  return c == L'/' || c == L'\\';
}

// Windows compares names without regard to case, as its file systems do by default.
std::wstring folded(std::wstring name) {
  // The conversion works in place on a counted buffer, so the length stays the same and no
  // terminator is needed.
  if (!name.empty()) ::CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  return name;
}

}  // namespace

std::string error_message(SystemError error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer; LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1 as they are,
  // because no arguments are passed to fill them.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error.code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "unknown error";
  std::wstring message(text, length);
  ::LocalFree(text);
  // System messages end in a line break, which would split the single line that error_text and
  // error_record build.
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  return narrow(message);
}

std::string error_text(SystemError error) {
  return error_message(error) + " (os error " + std::to_string(error.code) + ")";
}

// Carries the code and the kind as well as the message, so a record can be understood whatever
// language the message is in.
std::string error_record(SystemError error) {
  return "system error " + std::to_string(error.code) + " (" +
         error_kind(static_cast<DWORD>(error.code)) + "): " + error_message(error);
}

// These are the codes that error_kind calls "not found"; keep the two lists in step. output_target
// relies on this to tell an absent file from one it could not examine.
bool is_not_found(SystemError error) {
  switch (static_cast<DWORD>(error.code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return true;
    default:
      return false;
  }
}

bool already_exists(SystemError error) {
  return error.code == ERROR_FILE_EXISTS || error.code == ERROR_ALREADY_EXISTS;
}

ReadResult read_whole_file(const NativeString& path) {
  ReadResult result;
  const HANDLE file = open_existing(path, GENERIC_READ, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) {
    result.error = last_error();
    return result;
  }
  // Only a disk file has an identity and a length worth asking for; a pipe or a console is simply
  // read until it ends.
  const bool disk = ::GetFileType(file) == FILE_TYPE_DISK;
  // Taken from the open handle and not from the path, so it belongs to the file whose bytes are
  // read even if the path is replaced meanwhile. For a pipe file_info returns no error but an
  // unfilled identity, hence the test of disk.
  if (const InfoResult info = file_info(file); disk && !info.error)
    result.identity = info.info.identity;
  LARGE_INTEGER size{};
  const bool sized = disk && ::GetFileSizeEx(file, &size);
  // Zero stands for an unknown length, as for a pipe or when the size query fails.
  const std::size_t expected = sized ? static_cast<std::size_t>(size.QuadPart) : std::size_t{0};
  const Filled filled = read_to_end(
      result.bytes, expected,
      [file](std::uint8_t* into, std::size_t wanted) { return read_some(file, into, wanted); });
  result.error = filled.error;
  result.unallocated_size = filled.unallocated_size;
  ::CloseHandle(file);
  // Whatever was read before a failure is dropped, so a caller cannot take part of a file for the
  // whole.
  if (result.error || result.unallocated_size) result.bytes = {};
  return result;
}

// CREATE_ALWAYS empties an existing file at the moment of opening. Until the handle is closed
// others may read the file but not write or delete it.
OpenResult open_for_writing(const NativeString& path) {
  OpenResult result;
  const HANDLE file = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    result.error = last_error();
    return result;
  }
  result.file = file;
  return result;
}

// WriteFile may take less than it is given, so the loop goes on from the count it reports. 2.5 GiB
// goes out as 1 GiB, 1 GiB and 0.5 GiB when each call takes all it is offered. Empty input
// succeeds without a call.
std::optional<SystemError> write_all(NativeFile file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAX_TRANSFER));
    if (!::WriteFile(file, bytes.data(), size, &put, nullptr)) return last_error();
    bytes = bytes.subspan(put);
  }
  return std::nullopt;
}

// The handle is closed here and must not be used again.
std::optional<SystemError> close_file(NativeFile file) {
  if (!::CloseHandle(file)) return last_error();
  return std::nullopt;
}

std::optional<SystemError> write_stderr(std::string_view text) {
  return write_standard(STD_ERROR_HANDLE, text);
}

std::optional<SystemError> write_stdout(std::string_view text) {
  return write_standard(STD_OUTPUT_HANDLE, text);
}

// Creates the file or opens the one already there, and reports which it was. An existing file
// keeps its contents, since OPEN_EXISTING does not truncate; truncate_file can empty it later.
OutputOpen open_output_file(const NativeString& path) {
  constexpr int ATTEMPTS = 8;
  const std::wstring name = wide(path);
  OutputOpen result;
  // Another process may remove the file between the two opens: creating fails because it exists,
  // then opening fails because it is gone. Only that case goes round again, and the bound keeps a
  // file that comes and goes from holding the loop forever.
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return OutputOpen{file, true, std::nullopt};
    // Saved now, because the next CreateFileW replaces the thread's error code.
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
      return OutputOpen{NO_FILE, false, SystemError{static_cast<int>(code)}};
    file = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return OutputOpen{file, false, std::nullopt};
    result.error = last_error();
    // Any other failure would not be cured by trying to create the file again, so it is returned
    // as it stands.
    if (result.error->code != ERROR_FILE_NOT_FOUND) break;
  }
  return result;
}

std::optional<SystemError> truncate_file(NativeFile file) {
  // A pipe or a device has no length to cut, which counts as success.
  if (::GetFileType(file) != FILE_TYPE_DISK) return std::nullopt;
  LARGE_INTEGER start{};
  // SetEndOfFile cuts at the current position, so the position must be moved to the start first.
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(file))
    return last_error();
  return std::nullopt;
}

// CREATE_NEW fails when the path already exists, so this never opens or empties another file.
OpenResult create_new_file(const NativeString& path) {
  OpenResult result;
  // Deletion shared, so that an interrupt can remove the file while it is being written.
  const HANDLE file =
      ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    result.error = last_error();
    return result;
  }
  result.file = file;
  return result;
}

OpenResult open_for_reading(const NativeString& path) {
  const HANDLE file = open_existing(path, GENERIC_READ, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) return OpenResult{NO_FILE, last_error()};
  return OpenResult{file, std::nullopt};
}

// Makes one ReadFile call, which may return fewer bytes than wanted. A count of 0 with no error is
// the end of the input, and a pipe whose writer has closed is reported the same way.
ReadSome read_some(NativeFile file, std::uint8_t* into, std::size_t wanted) {
  DWORD got = 0;
  const DWORD size = static_cast<DWORD>(std::min<std::size_t>(wanted, MAX_TRANSFER));
  if (::ReadFile(file, into, size, &got, nullptr)) return ReadSome{got, std::nullopt};
  if (::GetLastError() == ERROR_BROKEN_PIPE)
    return ReadSome{0, std::nullopt};  // the writer is done
  return ReadSome{0, last_error()};
}

// Repeats until the span is full or the file ends, so a count below the span's size with no error
// means the end was reached. After a failure the count still tells how many bytes at the front are
// valid.
ReadSome read_at(NativeFile file, std::uint64_t offset, std::span<std::uint8_t> into) {
  ReadSome total;
  while (total.got < into.size()) {
    const std::uint64_t at = offset + total.got;
    // On a handle opened for synchronous use this structure only supplies the offset, in two
    // halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1. The call still waits, and it moves
    // the handle's file position too.
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(at);
    place.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    const DWORD size =
        static_cast<DWORD>(std::min<std::size_t>(into.size() - total.got, MAX_TRANSFER));
    if (!::ReadFile(file, into.data() + total.got, size, &got, &place)) {
      // A read that starts at or past the end fails with this code when an offset is supplied,
      // where a plain ReadFile would succeed with 0 bytes.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return ReadSome{total.got, last_error()};
    }
    if (got == 0) break;
    total.got += got;
  }
  return total;
}

// Like write_all but at a given offset, which advances with each count written. After a failure,
// an earlier part of the bytes may already be in the file.
std::optional<SystemError> write_at(NativeFile file, std::uint64_t offset,
                                    std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(offset);
    place.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD put = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAX_TRANSFER));
    if (!::WriteFile(file, bytes.data(), size, &put, &place)) return last_error();
    bytes = bytes.subspan(put);
    offset += put;
  }
  return std::nullopt;
}

bool stderr_is_terminal() {
  return ::GetFileType(::GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR;
}

std::optional<SystemError> make_directory(const NativeString& path) {
  if (::CreateDirectoryW(wide(path).c_str(), nullptr)) return std::nullopt;
  // A directory that is already there is what the caller wanted, so it counts as success; a file
  // of that name stays an error.
  if (::GetLastError() == ERROR_ALREADY_EXISTS && is_directory(path)) return std::nullopt;
  return last_error();
}

// The pair of volume serial number and file index tells files apart whatever path they were opened
// by. What is not on a disk returns early with no error and the information left at its defaults.
InfoResult file_info(NativeFile file) {
  InfoResult result;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file) != FILE_TYPE_DISK) return result;  // a pipe or a console: no length
  if (!::GetFileInformationByHandle(file, &info)) {
    result.error = last_error();
    return result;
  }
  // The index comes in two 32-bit halves: high 2 and low 5 make 0x200000005. The high half is
  // widened before the shift, or its bits would be lost.
  result.info.identity = FileIdentity{
      info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  result.info.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  result.info.regular = !result.info.directory;
  if (result.info.regular)
    result.info.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return result;
}

bool is_directory(const NativeString& path) {
  const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so without the first
  // test a missing path would pass for a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// FlushFileBuffers needs a handle opened with write access.
std::optional<SystemError> sync_file(NativeFile file) {
  if (!::FlushFileBuffers(file)) return last_error();
  return std::nullopt;
}

std::optional<SystemError> sync_directory_of(const NativeString&) {
  return std::nullopt;  // NTFS journals its directories; a written-through move is on the disk
}

// WRITE_THROUGH holds the call until the move is on the disk, which sync_directory_of relies on.
// Copying is not allowed for, so a move to another volume fails and the two paths must share one.
std::optional<SystemError> rename_over(const NativeString& from, const NativeString& to) {
  if (!::MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return last_error();
  return std::nullopt;
}

// CreateHardLinkW takes the new name first, the reverse of this function's order. It fails when
// the new name exists, so nothing is replaced.
std::optional<SystemError> link_file(const NativeString& existing, const NativeString& link) {
  if (!::CreateHardLinkW(wide(link).c_str(), wide(existing).c_str(), nullptr)) return last_error();
  return std::nullopt;
}

std::optional<SystemError> remove_file(const NativeString& path) {
  if (!::DeleteFileW(wide(path).c_str())) return last_error();
  return std::nullopt;
}

// Returns bare names, in the order the file system gives them, with subdirectories among them.
// Nothing is returned when the search cannot start, which is not the same as an empty list.
std::optional<std::vector<NativeString>> directory_names(const NativeString& directory) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(wide(directory + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<NativeString> names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(narrow(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

// "C:\dir\f" splits into "C:\dir" and "f", "C:\f" into "C:\" and "f", "C:f" into "C:" and "f", and
// plain "f" into "." and "f". A path ending in a separator has an empty name.
PathParts split_path(const NativeString& path) {
  const std::wstring text = wide(path);
  std::size_t name_start = text.size();
  while (name_start > 0 && !is_separator(text[name_start - 1])) --name_start;
  const bool drive = text.size() >= 2 && text[1] == L':';
  if (name_start == 0 && drive)
    name_start = 2;  // "C:name" is name in the drive's current directory
  if (name_start == 0) return PathParts{".", path};
  // Separators before the name go, but for that of a root ("\\", "C:\\").
  const std::size_t drive_length = drive ? 2 : 0;
  // The shortest the directory may become: 3 for "C:\f", 2 for "C:f", 1 for "\f" and 0 for
  // "dir\f". Trimming stops here, so that a root does not turn into a drive's current directory or
  // an empty path.
  const std::size_t root =
      drive_length + (text.size() > drive_length && is_separator(text[drive_length]) ? 1 : 0);
  std::size_t directory_end = name_start;
  while (directory_end > root && is_separator(text[directory_end - 1])) --directory_end;
  return PathParts{narrow(std::wstring_view(text).substr(0, directory_end)),
                   narrow(std::wstring_view(text).substr(name_start))};
}

std::uint32_t process_id() {
  return ::GetCurrentProcessId();
}

bool process_running(std::uint32_t pid) {
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  // Windows gives this code when no process has the id. Another failure, such as denied access,
  // means that there is one, so it counts as running.
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  // A process that has ended can still be opened while someone holds a handle to it, so opening it
  // proves nothing and the exit code decides. If that cannot be read, the process is taken to be
  // running.
  const bool running = !::GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

void return_freed_memory_promptly() {
  // The process heap gives large blocks back to the system as they are freed.
}

namespace {

// The temporaries an interrupt removes, and whether interrupts are held. The console's handler
// runs on a thread of its own, so both are guarded by one lock.
struct Interrupts {
  CRITICAL_SECTION lock;
  std::vector<std::wstring> paths;
  // While held is set an interrupt only sets pending, and release_interrupts acts on it.
  bool held = false;
  bool pending = false;
  std::string before, after;  // what it says: the new files not yet in place; in place
  bool in_place = false;
  // With asking_first set, the first interrupt only sets asked_to_stop for the program to poll; a
  // later one is treated as an ordinary interrupt.
  bool asking_first = false, asked_to_stop = false;
  Interrupts() { ::InitializeCriticalSection(&lock); }
};
Interrupts& interrupts() {
  // Built on first use, and only once even if two threads arrive together, so the lock is ready
  // before anyone can enter it.
  static Interrupts state;
  return state;
}

// With the guard taken: every temporary removed, then the process ends as Ctrl-C ends it.
[[noreturn]] void remove_temporaries_and_stop(Interrupts& state) {
  // A failed deletion is passed over, so one stubborn file does not keep the rest. The lock is
  // never released from here on, so no other thread can change the list while it is walked.
  for (const std::wstring& path : state.paths) ::DeleteFileW(path.c_str());
  const std::string& line = state.in_place ? state.after : state.before;
  // The line stays empty unless name_interrupts was called, and then the process ends silently.
  if (!line.empty()) write_stderr(line);
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

// Ctrl-C, Ctrl-Break or a console close. While interrupts are held the process goes on and
// ends when they are released; this thread waits meanwhile.
BOOL WINAPI on_interrupt(DWORD) {
  Interrupts& state = interrupts();
  ::EnterCriticalSection(&state.lock);
  if (state.asking_first && !state.asked_to_stop) {
    state.asked_to_stop = true;
    ::LeaveCriticalSection(&state.lock);
    // TRUE marks the event as handled, which keeps the default handler from ending the process.
    return TRUE;
  }
  if (!state.held) remove_temporaries_and_stop(state);
  // The lock is released before the sleep because release_interrupts needs it to see this flag and
  // end the process. Returning instead would let Windows end the process at once on a console
  // close.
  state.pending = true;
  ::LeaveCriticalSection(&state.lock);
  ::Sleep(INFINITE);
  return TRUE;
}

void install_interrupt_handler() {
  // A static's initialiser runs once, so the handler is registered a single time however many of
  // the functions below ask for it.
  static const bool installed = ::SetConsoleCtrlHandler(on_interrupt, TRUE) != 0;
  (void)installed;
}

}  // namespace

// Both messages are made in advance; set_in_place decides which of them an interrupt prints.
void name_interrupts(std::string_view program) {
  Interrupts& state = interrupts();
  ::EnterCriticalSection(&state.lock);
  state.before = std::string(program) + ": interrupted: nothing was written\n";
  state.after = std::string(program) + ": interrupted: the new files are in place\n";
  ::LeaveCriticalSection(&state.lock);
  install_interrupt_handler();
}

void set_in_place() {
  Interrupts& state = interrupts();
  ::EnterCriticalSection(&state.lock);
  state.in_place = true;
  ::LeaveCriticalSection(&state.lock);
}

// From here the program has to poll stop_asked, since the first interrupt no longer ends it.
void ask_before_stopping() {
  Interrupts& state = interrupts();
  ::EnterCriticalSection(&state.lock);
  state.asking_first = true;
  ::LeaveCriticalSection(&state.lock);
  install_interrupt_handler();
}

bool stop_asked() {
  Interrupts& state = interrupts();
  ::EnterCriticalSection(&state.lock);
  const bool asked = state.asked_to_stop;
  ::LeaveCriticalSection(&state.lock);
  return asked;
}

// The path is kept as given, so a relative one is resolved against the directory current when the
// interrupt comes.
void remove_on_interrupt(const NativeString& path) {
  install_interrupt_handler();
  Interrupts& state = interrupts();
  ::EnterCriticalSection(&state.lock);
  state.paths.push_back(wide(path));
  ::LeaveCriticalSection(&state.lock);
}

void keep_on_interrupt(const NativeString& path) {
  const std::wstring text = wide(path);
  Interrupts& state = interrupts();
  ::EnterCriticalSection(&state.lock);
  // Entries are compared as exact text, so pass the same spelling as to remove_on_interrupt. One
  // entry is taken off per call, and a path that is not listed changes nothing.
  const auto held = std::find(state.paths.begin(), state.paths.end(), text);
  if (held != state.paths.end()) state.paths.erase(held);
  ::LeaveCriticalSection(&state.lock);
}

// Lets a caller make several steps, such as rename_over and then keep_on_interrupt, without an
// interrupt falling between them. It is a flag and not a count, so one release ends any number of
// holds.
void hold_interrupts() {
  Interrupts& state = interrupts();
  ::EnterCriticalSection(&state.lock);
  state.held = true;
  ::LeaveCriticalSection(&state.lock);
}

void release_interrupts() {
  Interrupts& state = interrupts();
  ::EnterCriticalSection(&state.lock);
  state.held = false;
  // The handler's thread is asleep by now, so the removal happens on this one. Paths taken off the
  // list during the hold are spared.
  if (state.pending) remove_temporaries_and_stop(state);
  ::LeaveCriticalSection(&state.lock);
}

// The attributes are those of the path itself, so a symbolic link whose target is missing still
// counts as existing.
bool exists_at(const NativeString& path) {
  return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

OutputTarget output_target(const NativeString& path) {
  const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const SystemError error = last_error();
    // An absent file is an ordinary answer and carries no error; any other failure also says
    // ABSENT but with the error set, so look at the error first.
    if (is_not_found(error)) return OutputTarget{TargetKind::ABSENT, path, std::nullopt};
    return OutputTarget{TargetKind::ABSENT, path, error};
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return OutputTarget{TargetKind::DIRECTORY, path, std::nullopt};
  // A device (NUL, CON, a named pipe) has no place on a disk to rename over.
  const HANDLE file = open_existing(path, 0, FILE_FLAG_BACKUP_SEMANTICS);
  // A file that cannot be opened even for a query is taken for a disk file, and a later step has
  // to report the trouble.
  const bool disk = file == INVALID_HANDLE_VALUE || ::GetFileType(file) == FILE_TYPE_DISK;
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  return OutputTarget{disk ? TargetKind::PLAIN_FILE : TargetKind::OTHER, path, std::nullopt};
}

std::optional<SystemError> copy_mode(const NativeString&, NativeFile) {
  return std::nullopt;  // a new file takes its directory's access rules, as the old one did
}

LockResult take_lock(const NativeString& path) {
  // Shared with no one, and gone when its last handle closes, the process's end included.
  const HANDLE file =
      ::CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  // The open handle is the lock, not the file's presence: OPEN_ALWAYS also accepts a file that is
  // already there. Keep the handle until release_lock, whose close removes the file too.
  if (file != INVALID_HANDLE_VALUE) return LockResult{file, false, std::nullopt};
  const SystemError error = last_error();
  // A second taker gets a sharing violation, or access denied while the file's deletion is still
  // pending. Both are reported as held by another and not as an error.
  if (error.code == ERROR_SHARING_VIOLATION || error.code == ERROR_ACCESS_DENIED)
    return LockResult{NO_FILE, true, std::nullopt};
  return LockResult{NO_FILE, false, error};
}

void release_lock(const NativeString&, NativeFile file) {
  ::CloseHandle(file);
}

// Sizes its buffer with the same two calls as full_path. On failure the path comes back unchanged,
// so the result is not certain to be absolute.
NativeString absolute_path(const NativeString& path) {
  const std::wstring in = wide(path);
  const DWORD needed = ::GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(in.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return narrow(full);
}

// Links are followed, so a link and its target give the same identity. BACKUP_SEMANTICS is what
// allows a directory to be opened, which file_place needs.
std::optional<FileIdentity> file_identity(const NativeString& path) {
  const HANDLE file = open_existing(path, 0, FILE_FLAG_BACKUP_SEMANTICS);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(file, &info);
  ::CloseHandle(file);
  if (!ok) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

namespace {

// The reparse data of symbolic links and junctions, as FSCTL_GET_REPARSE_POINT returns it (the
// layout of REPARSE_DATA_BUFFER, which MinGW's user-mode headers lack).
constexpr DWORD SYMLINK_TAG = 0xA000000C;
constexpr DWORD JUNCTION_TAG = 0xA0000003;
constexpr DWORD SYMLINK_RELATIVE = 1;
constexpr std::size_t REPARSE_HEADER = 8;  // tag, data length, reserved

// Little-endian: the bytes 0C 01 give 0x010C. The caller makes sure that both bytes are there.
std::uint16_t word_at(const std::uint8_t* data, std::size_t at) {
  return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

// Where a symbolic link or junction at `path` points, joined to the link's directory when
// relative; nothing when the path is no such link (or the system cannot say).
std::optional<std::wstring> reparse_target(const std::wstring& path) {
  // OPEN_REPARSE_POINT opens the link itself; without it the open would go on to the target and
  // fail when that is missing.
  const HANDLE link = ::CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (link == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::uint8_t> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  const bool ok = ::DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                    static_cast<DWORD>(data.size()), &got, nullptr);
  ::CloseHandle(link);
  // The header and the four 16-bit name fields after it take 16 bytes, and these must be present
  // before they are read.
  if (!ok || got < REPARSE_HEADER + 8) return std::nullopt;
  // The top byte is widened to DWORD first, as 0xA0 shifted by 24 does not fit a signed int.
  const DWORD tag = data[0] | (data[1] << 8) | (data[2] << 16) | (DWORD{data[3]} << 24);
  if (tag != SYMLINK_TAG && tag != JUNCTION_TAG) return std::nullopt;
  // A symbolic link has four bytes of flags after the name fields, so its names start at byte 20;
  // a junction has none and starts at 16. Only a symbolic link can therefore be relative.
  const std::size_t names = tag == SYMLINK_TAG ? REPARSE_HEADER + 12 : REPARSE_HEADER + 8;
  const bool relative = tag == SYMLINK_TAG && (data[REPARSE_HEADER + 8] & SYMLINK_RELATIVE) != 0;
  // The print name is the path as written; the substitute name has an NT prefix ("\??\").
  std::size_t offset = word_at(data.data(), REPARSE_HEADER + 4);
  std::size_t length = word_at(data.data(), REPARSE_HEADER + 6);
  const bool print_name = length != 0;
  if (!print_name) {
    offset = word_at(data.data(), REPARSE_HEADER);
    length = word_at(data.data(), REPARSE_HEADER + 2);
  }
  // Offset and length come from the data and count bytes from the start of the names, so they are
  // checked against what was received before the copy.
  if (names + offset + length > got) return std::nullopt;
  // The length is in bytes: 20 bytes are 10 UTF-16 units.
  std::wstring target(length / 2, L'\0');
  std::memcpy(target.data(), data.data() + names + offset, length);
  if (!print_name && target.rfind(L"\\??\\", 0) == 0) target.erase(0, 4);
  if (!relative) return target;
  // A link C:\a\l with target "t" leads to C:\a\t. A link path without a separator lies in the
  // current directory, so its target is used as it is.
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? target : path.substr(0, slash + 1) + target;
}

}  // namespace

// Two paths that lead to one file give equal places, even before the file exists. An existing file
// is its identity with an empty name; a new one is its directory's identity and the folded name,
// so "Out.txt" and "OUT.TXT" in one directory match.
std::optional<FilePlace> file_place(const NativeString& path) {
  if (auto identity = file_identity(path)) return FilePlace{*identity, {}};
  // A dangling symbolic link or junction: the file would be created where it points, so the
  // links are followed, with Linux's bound on their number.
  constexpr int MAX_LINK_HOPS = 40;
  NativeString leads_to = path;
  for (int hop = 0;; ++hop) {
    const auto target = reparse_target(wide(leads_to));
    if (!target) break;
    // Forty links are followed; finding a forty-first gives up, which also ends a cycle of links.
    if (hop == MAX_LINK_HOPS) return std::nullopt;
    leads_to = narrow(*target);
    if (auto identity = file_identity(leads_to)) return FilePlace{*identity, {}};
  }
  // Not there yet: the directory it would be created in, and its name, folded.
  const auto full = full_path(leads_to);
  if (!full) return std::nullopt;
  const auto directory = file_identity(narrow(full->directory));
  // Without an existing directory there is nothing to identify the place by.
  if (!directory) return std::nullopt;
  return FilePlace{*directory, narrow(folded(full->name))};
}

// The mode holds for the whole process, so call this before the first file is opened.
void prepare_process() {
  // A missing drive or disc is a failed open, not a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

// The program's own name, argv[0], is included.
std::vector<NativeString> arguments(int argc, NativeArgument** argv) {
  std::vector<NativeString> args;
  for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
  return args;
}

}  // namespace tolvex::platform
