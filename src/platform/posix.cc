/*
 * Wraps POSIX calls on files, directories, locks, processes and signals, and hands most failures
 * back as SystemError values built from errno. Where the end of a chain of symbolic links may not
 * exist yet, the links are followed by hand, one lstat at a time. Interrupt handling shares state
 * across functions: a list of temporary paths, two message lines and three flags, which ordinary
 * code sets and the signal handler reads. Some calls come in pairs: remove_on_interrupt with
 * keep_on_interrupt, hold_interrupts with release_interrupts, take_lock with release_lock.
 * prepare_process has to run before other files are opened to keep descriptor 2 reserved.
 */
#include <dirent.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/whole_read.h"

namespace tolvex::platform {
namespace {

// Has to be called before any other library call, since even a close during cleanup may overwrite
// errno.
SystemError last_error() {
  return SystemError{errno};
}

// Fixed words that, unlike strerror's text, do not vary with the locale. Codes without a case of
// their own come out as "other".
const char* error_kind(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return "not found";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EEXIST:
      return "already exists";
    case EISDIR:
      return "is a directory";
    case ENOSPC:
      return "storage full";
    case EDQUOT:
      return "quota exceeded";
    case EFBIG:
      return "file too large";
    case EPIPE:
      return "broken pipe";
    case EROFS:
      return "read-only file system";
    case EINTR:
      return "interrupted";
    case EAGAIN:
      return "would block";
    case EINVAL:
      return "invalid input";
    case ENAMETOOLONG:
      return "name too long";
    case EIO:
      return "input/output error";
    case EBADF:
      return "bad file descriptor";
    case ENOMEM:
      return "out of memory";
    default:
      return "other";
  }
}

// An inode number is unique only within its device, so both are needed to tell whether two paths
// or descriptors reach the same file.
FileIdentity identity_of(const struct stat& info) {
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

// Linux's own bound on the symbolic links of one lookup.
constexpr int MAX_LINK_HOPS = 40;

std::optional<NativeString> link_target(const NativeString& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  // readlink cuts a long target short without an error, so a result that fills the whole buffer
  // counts as a failure. Refusing length 0 also lets followed_link look at the first character.
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  return target;
}

struct ParentAndName {
  NativeString parent;
  NativeString name;
};

// Splits at the last slash: "a/b" gives "a" and "b", "/b" gives "/" and "b", a bare "b" gives "."
// and "b". A trailing slash leaves the name empty, which file_place checks for.
ParentAndName split_parent(const NativeString& path) {
  const auto slash = path.find_last_of('/');
  if (slash == NativeString::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Where a symbolic link leads: a relative target is read from the directory that holds it.
std::optional<NativeString> followed_link(const NativeString& link) {
  const auto target = link_target(link);
  if (!target) return std::nullopt;
  // A link "a/b/l" pointing to "../c" becomes "a/b/../c". The dots stay in for the system to
  // resolve, because removing them as text would go wrong where "b" is itself a link.
  return target->front() == '/' ? *target : split_parent(link).parent + "/" + *target;
}

}  // namespace

std::string error_message(SystemError error) {
  return std::strerror(error.code);
}

std::string error_text(SystemError error) {
  return error_message(error) + " (os error " + std::to_string(error.code) + ")";
}

// For ENOENT, which is 2 on Linux, this gives "system error 2 (not found): " followed by the
// system's message.
std::string error_record(SystemError error) {
  return "system error " + std::to_string(error.code) + " (" + error_kind(error.code) +
         "): " + error_message(error);
}

// ENOTDIR counts too: when a component in the middle of the path is a plain file, nothing can
// exist below it.
bool is_not_found(SystemError error) {
  return error.code == ENOENT || error.code == ENOTDIR;
}

bool already_exists(SystemError error) {
  return error.code == EEXIST;
}

ReadResult read_whole_file(const NativeString& path) {
  ReadResult result;
  // Non-blocking open so that a FIFO without a writer cannot hang the open itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    result.error = last_error();
    return result;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result.error = last_error();
  } else if (S_ISDIR(info.st_mode)) {
    // Opening a directory read-only succeeds, so it is turned away here with the code that a read
    // would give.
    result.error = SystemError{EISDIR};
  } else {
    result.identity = identity_of(info);
    const int flags = ::fcntl(fd, F_GETFL);
    // Back to blocking before the first read; otherwise a pipe whose writer is slow would fail
    // with EAGAIN instead of waiting.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Only a hint for the first buffer. A pipe or device starts at 0, so read_to_end probes with
    // one byte and then grows the buffer to 65536; a regular file that grew since fstat is still
    // read to its end.
    const std::size_t expected =
        S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : std::size_t{0};
    const Filled filled = read_to_end(
        result.bytes, expected,
        [fd](std::uint8_t* into, std::size_t wanted) { return read_some(fd, into, wanted); });
    result.error = filled.error;
    result.unallocated_size = filled.unallocated_size;
  }
  ::close(fd);
  // A failed read hands back no partial contents, and the memory already taken is released.
  if (result.error || result.unallocated_size) result.bytes = {};
  return result;
}

namespace {

OpenResult open_with(const NativeString& path, int flags) {
  OpenResult result;
  // The process's umask narrows 0666, and the mode matters only when O_CREAT makes the file.
  // O_CLOEXEC keeps the descriptor out of programs started later.
  result.file = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (result.file < 0) {
    result.file = NO_FILE;
    result.error = last_error();
  }
  return result;
}

}  // namespace

OpenResult open_for_writing(const NativeString& path) {
  return open_with(path, O_WRONLY | O_CREAT | O_TRUNC);
}

// Tells a file made by this call (true) from one that was already there (false). An existing file
// keeps its contents, since neither open passes O_TRUNC; truncate_file can empty it later.
OutputOpen open_output_file(const NativeString& path) {
  // Another process may create or remove the file between the two opens: then try again.
  constexpr int ATTEMPTS = 8;
  OutputOpen result;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    OpenResult opened = open_with(path, O_WRONLY | O_CREAT | O_EXCL);
    if (!opened.error) return OutputOpen{opened.file, true, std::nullopt};
    if (opened.error->code != EEXIST) return OutputOpen{NO_FILE, false, opened.error};
    // There already, or a symbolic link: opened where it leads, as it is.
    opened = open_with(path, O_WRONLY);
    if (!opened.error) return OutputOpen{opened.file, false, std::nullopt};
    result.error = opened.error;
    // EEXIST followed by ENOENT means that the file vanished in between, or that the path is a
    // dangling link. The link gives the same pair on each attempt, so the limit ends the loop with
    // ENOENT as the error.
    if (opened.error->code != ENOENT) break;
  }
  return result;
}

std::optional<SystemError> truncate_file(NativeFile file) {
  struct stat info {};
  if (::fstat(file, &info) != 0) return last_error();
  // Pipes and devices have no length to cut and ftruncate would refuse them, so they pass as a
  // success.
  if (S_ISREG(info.st_mode) && ::ftruncate(file, 0) != 0) return last_error();
  return std::nullopt;
}

OpenResult create_new_file(const NativeString& path) {
  // O_EXCL with O_CREAT also refuses a symbolic link, dangling or not.
  return open_with(path, O_WRONLY | O_CREAT | O_EXCL);
}

OpenResult open_for_reading(const NativeString& path) {
  OpenResult result = open_with(path, O_RDONLY | O_NONBLOCK);
  if (result.error) return result;
  // Non-blocking only for the open, so that a FIFO without a writer cannot hang it.
  const int flags = ::fcntl(result.file, F_GETFL);
  if (flags >= 0) ::fcntl(result.file, F_SETFL, flags & ~O_NONBLOCK);
  return result;
}

// One successful read, repeated only when a signal cut it off. Fewer bytes than wanted is normal
// for a pipe; 0 with no error means the end of the input.
ReadSome read_some(NativeFile file, std::uint8_t* into, std::size_t wanted) {
  for (;;) {
    const ssize_t got = ::read(file, into, wanted);
    if (got >= 0) return ReadSome{static_cast<std::size_t>(got), std::nullopt};
    if (errno != EINTR) return ReadSome{0, last_error()};
  }
}

// Fills the whole span unless the file ends or a read fails, so a short count without an error
// means the end. With 120 bytes in the file, a request for 100 at offset 50 returns 70. The
// descriptor's own position does not move.
ReadSome read_at(NativeFile file, std::uint64_t offset, std::span<std::uint8_t> into) {
  ReadSome total;
  while (total.got < into.size()) {
    const ssize_t got = ::pread(file, into.data() + total.got, into.size() - total.got,
                                static_cast<off_t>(offset + total.got));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ReadSome{total.got, last_error()};
    if (got == 0) break;
    total.got += static_cast<std::size_t>(got);
  }
  return total;
}

std::optional<SystemError> write_at(NativeFile file, std::uint64_t offset,
                                    std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return last_error();
    // A write may take only part of the bytes: if 4 of 10 go out at offset 100, the next turn
    // writes the other 6 at 104.
    bytes = bytes.subspan(static_cast<std::size_t>(put));
    offset += static_cast<std::uint64_t>(put);
  }
  return std::nullopt;
}

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

std::optional<SystemError> make_directory(const NativeString& path) {
  // A directory that is already there counts as success, and so does a link to one, because
  // is_directory follows links. A plain file of that name remains an error.
  if (::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && is_directory(path)))
    return std::nullopt;
  return last_error();
}

std::optional<SystemError> write_all(NativeFile file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(file, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return last_error();
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return std::nullopt;
}

std::optional<SystemError> close_file(NativeFile file) {
  // EINTR is not retried: Linux has released the descriptor by then, and a second close could hit
  // a file that another thread has just opened under the same number.
  if (::close(file) != 0 && errno != EINTR) return last_error();
  return std::nullopt;
}

std::optional<SystemError> write_stderr(std::string_view text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  return write_all(STDERR_FILENO, {data, text.size()});
}

std::optional<SystemError> write_stdout(std::string_view text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  return write_all(STDOUT_FILENO, {data, text.size()});
}

InfoResult file_info(NativeFile file) {
  InfoResult result;
  struct stat info {};
  if (::fstat(file, &info) != 0) {
    result.error = last_error();
    return result;
  }
  result.info.identity = identity_of(info);
  result.info.directory = S_ISDIR(info.st_mode);
  result.info.regular = S_ISREG(info.st_mode);
  // st_size means little for anything but a regular file, so others report 0.
  result.info.size = result.info.regular ? static_cast<std::uint64_t>(info.st_size) : 0;
  return result;
}

bool is_directory(const NativeString& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<SystemError> sync_file(NativeFile file) {
  if (::fsync(file) != 0) return last_error();
  return std::nullopt;
}

// Syncing a file does not by itself make its directory entry durable. After a rename or a link,
// the directory that holds the name needs its own fsync.
std::optional<SystemError> sync_directory_of(const NativeString& path) {
  const int fd = ::open(split_path(path).directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  // Some file systems cannot sync a directory and say so; their renames are as safe as they get.
  const bool failed = ::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP;
  // Taken before the close, which could change errno. The value means something only when `failed`
  // is set.
  const SystemError error = last_error();
  ::close(fd);
  if (failed) return error;
  return std::nullopt;
}

// Replaces an existing `to` in one step, so other processes see either the old file or the new
// one. Both paths must lie on the same file system.
std::optional<SystemError> rename_over(const NativeString& from, const NativeString& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return std::nullopt;
}

// Unlike rename_over, this fails with EEXIST when the new name is taken, so it never replaces a
// file.
std::optional<SystemError> link_file(const NativeString& existing, const NativeString& link) {
  if (::link(existing.c_str(), link.c_str()) != 0) return last_error();
  return std::nullopt;
}

std::optional<SystemError> remove_file(const NativeString& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return std::nullopt;
}

// Names come without the directory in front and in whatever order the file system gives. A
// directory that cannot be opened gives nullopt, as distinct from an empty list.
std::optional<std::vector<NativeString>> directory_names(const NativeString& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<NativeString> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

PathParts split_path(const NativeString& path) {
  const ParentAndName split = split_parent(path);
  return PathParts{split.parent, split.name};
}

std::uint32_t process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

bool process_running(std::uint32_t pid) {
  // kill takes 0 as the caller's own process group, and a number above INT_MAX would turn negative
  // and name a group or every process. Neither is asked about; the answer leans to "running".
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return true;
  // Signal 0 checks for the process without sending anything. EPERM means that it exists but
  // belongs to someone else, so only ESRCH counts as gone.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

void return_freed_memory_promptly() {
#if defined(__GLIBC__)
  // A fixed threshold: glibc raises it to the size of each block that it frees, and from then
  // on serves blocks below that from a heap that it does not give back.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

std::optional<FileIdentity> file_identity(const NativeString& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return identity_of(info);
}

// Gives paths that lead to one file equal places, even before the file exists. For a missing
// "out/new.txt" the place is the identity of "out" plus "new.txt", and "./out/new.txt" gives the
// same. An existing file has an identity and an empty name. Nullopt means that no place could be
// worked out, for instance because the parent directory is missing.
std::optional<FilePlace> file_place(const NativeString& path) {
  // The system follows every link itself, however long their joined text: asked first.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) return FilePlace{identity_of(existing), {}};
  NativeString current = path;
  // Up to 40 links are followed, with one more lstat for what the last one leads to. A loop of
  // links therefore ends in nullopt.
  for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno != ENOENT) return std::nullopt;
      // Not there yet: the open would create it under this name in this directory.
      ParentAndName split = split_parent(current);
      const auto directory = file_identity(split.parent);
      if (!directory || split.name.empty()) return std::nullopt;
      return FilePlace{*directory, std::move(split.name)};
    }
    if (!S_ISLNK(info.st_mode)) return FilePlace{identity_of(info), {}};
    const auto next = followed_link(current);
    if (!next) return std::nullopt;
    current = *next;
  }
  return std::nullopt;
}

namespace {

// The temporaries an interrupt removes. The list changes only while the interrupt signals are
// blocked, so the handler always finds it whole.
std::vector<char*>& interrupt_paths() {
  // Holds plain C strings, which the handler can pass to unlink without allocating. Each is a
  // strdup copy owned by the list until keep_on_interrupt frees it.
  static std::vector<char*> paths;
  return paths;
}
constexpr int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : INTERRUPT_SIGNALS) sigaddset(&set, signal_number);
  return set;
}

// What an interrupt says, made before any signal can come: the handler only writes it.
struct InterruptLines {
  std::string before, after;  // the new files not yet in place; in place
};
// Null until name_interrupts runs; until then the handler removes the temporaries but prints
// nothing.
InterruptLines*& interrupt_lines() {
  static InterruptLines* lines = nullptr;
  return lines;
}
volatile sig_atomic_t new_set_in_place = 0;
volatile sig_atomic_t asking_first = 0, asked_to_stop = 0;

// After ask_before_stopping, the first signal only sets a flag for stop_asked to report; a second
// one goes the full way. That way unlinks the temporaries, writes the prepared line, restores the
// default action and raises the signal again. The raised signal stays blocked until the handler
// returns and then ends the process, so the parent sees a death by that signal. Only calls that
// POSIX allows in a handler belong here, which rules out allocation and stdio.
extern "C" void remove_temporaries_and_stop(int signal_number) {
  if (asking_first && !asked_to_stop) {
    asked_to_stop = 1;
    return;
  }
  for (const char* path : interrupt_paths()) ::unlink(path);
  if (const InterruptLines* lines = interrupt_lines()) {
    const std::string& line = new_set_in_place ? lines->after : lines->before;
    ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    (void)written;
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Runs `change` with the interrupt signals blocked, whatever was blocked before.
template <typename Change>
void with_interrupts_blocked(Change change) {
  const sigset_t block = interrupt_set();
  // Putting back the earlier mask, rather than unblocking, keeps signals blocked when this runs
  // between hold_interrupts and release_interrupts.
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &block, &before);
  change();
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

namespace {

void install_interrupt_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int signal_number : INTERRUPT_SIGNALS) {
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_stop;
    sigemptyset(&action.sa_mask);
    // Blocks all three signals while the handler runs, so that a SIGTERM cannot break into the
    // handling of a SIGINT.
    for (const int other : INTERRUPT_SIGNALS) sigaddset(&action.sa_mask, other);
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

void name_interrupts(std::string_view program) {
  // Never freed, because the handler may read it at any moment until the process ends.
  auto* lines =
      new InterruptLines{std::string(program) + ": interrupted: nothing was written\n",
                         std::string(program) + ": interrupted: the new files are in place\n"};
  with_interrupts_blocked([&] { interrupt_lines() = lines; });
  install_interrupt_handlers();
}

// From here on an interrupt reports that the new files are in place instead of that nothing was
// written.
void set_in_place() {
  new_set_in_place = 1;
}

void ask_before_stopping() {
  install_interrupt_handlers();
  asking_first = 1;
}

// Becomes true after the first interrupt that follows ask_before_stopping. The caller has to poll
// it, as that signal stops nothing by itself.
bool stop_asked() {
  return asked_to_stop != 0;
}

void remove_on_interrupt(const NativeString& path) {
  install_interrupt_handlers();
  // Copied before the signals are blocked, which keeps the blocked stretch down to the list
  // change.
  char* copy = ::strdup(path.c_str());
  if (copy == nullptr) return;
  with_interrupts_blocked([&] { interrupt_paths().push_back(copy); });
}

// Compares text, so the path must be spelled as it was given to remove_on_interrupt. A path not on
// the list is ignored, and of two equal entries one goes per call.
void keep_on_interrupt(const NativeString& path) {
  with_interrupts_blocked([&] {
    auto& paths = interrupt_paths();
    const auto held =
        std::find_if(paths.begin(), paths.end(), [&](const char* p) { return path == p; });
    if (held == paths.end()) return;
    std::free(*held);
    paths.erase(held);
  });
}

// Signals that arrive now stay pending until release_interrupts, so several steps can pass as one.
// The calls do not nest: a single release unblocks, however many holds came before.
void hold_interrupts() {
  const sigset_t block = interrupt_set();
  ::pthread_sigmask(SIG_BLOCK, &block, nullptr);
}

void release_interrupts() {
  // A signal that came meanwhile is delivered here, and the run ends as it would have.
  const sigset_t block = interrupt_set();
  ::pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
}

// Looks at the name itself, so a dangling link counts as existing, although stat would not find
// it.
bool exists_at(const NativeString& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Finds the path at the end of the links, so that a caller who replaces that path leaves the links
// themselves alone. ABSENT also accompanies each failure, so the error has to be checked before
// the kind.
OutputTarget output_target(const NativeString& path) {
  NativeString current = path;
  for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return OutputTarget{TargetKind::ABSENT, current, std::nullopt};
      return OutputTarget{TargetKind::ABSENT, current, last_error()};
    }
    if (S_ISLNK(info.st_mode)) {
      const auto next = followed_link(current);
      if (!next) return OutputTarget{TargetKind::ABSENT, current, SystemError{EINVAL}};
      current = *next;
      continue;
    }
    const TargetKind kind = S_ISDIR(info.st_mode)   ? TargetKind::DIRECTORY
                            : S_ISREG(info.st_mode) ? TargetKind::PLAIN_FILE
                                                    : TargetKind::OTHER;
    return OutputTarget{kind, current, std::nullopt};
  }
  return OutputTarget{TargetKind::ABSENT, current, SystemError{ELOOP}};
}

std::optional<SystemError> copy_mode(const NativeString& like, NativeFile file) {
  struct stat info {};
  if (::stat(like.c_str(), &info) != 0) return last_error();
  // The owner first: a change of owner clears the set-user bits that the mode then puts back.
  // Only root may give a file away; for anyone else the new file is theirs.
  if (::fchown(file, info.st_uid, info.st_gid) != 0 && errno != EPERM) return last_error();
  // The mask drops the file-type bits and keeps the permissions with the set-user, set-group and
  // sticky bits: 0100755 becomes 0755.
  if (::fchmod(file, info.st_mode & 07777) != 0) return last_error();
  return std::nullopt;
}

// Does not wait: a lock held elsewhere is reported as busy, without an error. On success the lock
// lasts as long as the returned descriptor stays open, so the caller keeps it for release_lock.
LockResult take_lock(const NativeString& path) {
  // A lock whose file was removed and made anew between our open and our lock is not the lock
  // the others see: then again.
  constexpr int ATTEMPTS = 8;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return LockResult{NO_FILE, false, last_error()};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int code = errno;
      ::close(fd);
      if (code == EWOULDBLOCK) return LockResult{NO_FILE, true, std::nullopt};
      return LockResult{NO_FILE, false, SystemError{code}};
    }
    struct stat held {
    }, named{};
    // Compares the file that was locked with the one the path names now. They differ when the
    // previous holder unlinked the file after our open, and a third process could then lock a new
    // file at the same path.
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        identity_of(held) == identity_of(named))
      return LockResult{fd, false, std::nullopt};
    ::close(fd);
  }
  return LockResult{NO_FILE, true, std::nullopt};
}

// Unlinks while the lock is still held. With the close first, another process could take the lock
// in between and have its file removed.
void release_lock(const NativeString& path, NativeFile file) {
  ::unlink(path.c_str());
  ::close(file);
}

// Joins text only: dots and links stay, and the file need not exist. When the current directory
// cannot be read, the path comes back unchanged.
NativeString absolute_path(const NativeString& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::string directory(PATH_MAX, '\0');
  if (::getcwd(directory.data(), directory.size()) == nullptr) return path;
  directory.resize(std::strlen(directory.c_str()));
  return directory + "/" + path;
}

// Ignoring SIGPIPE turns a write to a closed pipe into an EPIPE error that write_all returns,
// instead of the sudden end of the process.
void prepare_process() {
  ::signal(SIGPIPE, SIG_IGN);
  // Beyond a file-size limit the write then fails with EFBIG, a fatal error the run reports.
  ::signal(SIGXFSZ, SIG_IGN);
  // With descriptor 2 closed, the next file opened would take its place and the messages would
  // land in it. A read-only placeholder keeps the place, and writing a message still fails.
  if (::fcntl(STDERR_FILENO, F_GETFD) == -1 && errno == EBADF) {
    const int placeholder = ::open("/dev/null", O_RDONLY);
    // open takes the lowest free number. With 0 and 1 in use the placeholder is already 2 and
    // stays; with 0 closed as well it lands on 0, so it is copied to 2 and 0 is freed again.
    if (placeholder >= 0 && placeholder != STDERR_FILENO) {
      ::dup2(placeholder, STDERR_FILENO);
      ::close(placeholder);
    }
  }
}

std::vector<NativeString> arguments(int argc, char** argv) {
  std::vector<NativeString> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace tolvex::platform
