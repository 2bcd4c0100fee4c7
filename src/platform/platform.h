#pragma once

// The operating system, as thin as it can be: everything above this layer is portable.

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvex::platform {

/// A path or argument in the platform's native form: on Linux, bytes used without conversion;
/// on Windows, the UTF-16 of the API held as WTF-8 (platform/wtf8.h) and converted back only at
/// the API's edge, so that every operand, an unpaired surrogate included, reaches the file
/// system unchanged while the path rules and the quoting above work on 8-bit text alike.
using NativeString = std::string;

#ifdef _WIN32
using NativeFile = void*;  // a HANDLE
inline constexpr NativeFile NO_FILE = nullptr;
using NativeArgument = wchar_t;
#else
using NativeFile = int;
inline constexpr NativeFile NO_FILE = -1;
using NativeArgument = char;
#endif

struct SystemError {
  int code = 0;
};

/// The system's own message for the error.
std::string error_message(SystemError error);
/// The message followed by " (os error N)".
std::string error_text(SystemError error);
/// The code, a kind and the message, for the fatal texts of the outputs.
std::string error_record(SystemError error);
/// The file, or a directory on its path, is not there.
bool is_not_found(SystemError error);
/// Something is already at the path that was to be created.
bool already_exists(SystemError error);

/// Leaves new elements uninitialised: a buffer that a read fills at once needs no zeroing first.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) {}
  template <typename U>
  void construct(U* place) {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

/// A whole file's bytes.
using FileBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct ReadResult {
  FileBytes bytes;
  /// The file that was read, told by the open file itself.
  std::optional<FileIdentity> identity;
  std::optional<SystemError> error;
  /// Set when the buffer for the file could not be had: the size it needed.
  std::optional<std::uint64_t> unallocated_size;
};
/// Reads a whole file into one buffer sized from its length.
ReadResult read_whole_file(const NativeString& path);

struct OpenResult {
  NativeFile file = NO_FILE;
  std::optional<SystemError> error;
};
/// Opens for writing only, creating the file or truncating it.
OpenResult open_for_writing(const NativeString& path);
struct OutputOpen {
  NativeFile file = NO_FILE;
  bool created = false;  // the file was not there before this open
  std::optional<SystemError> error;
};
/// Opens for writing only without truncating: a file that is not there is created new, an
/// existing one (which may be another spelling of a file created a moment ago) opened as it is.
OutputOpen open_output_file(const NativeString& path);
/// Empties a plain file that is open for writing; devices and pipes are left as they are.
std::optional<SystemError> truncate_file(NativeFile file);

/// Creates a file that is not there yet, for writing only: anything already at the path, a
/// dangling symbolic link or another spelling of it on a file system that ignores case
/// included, is an "already exists" failure.
OpenResult create_new_file(const NativeString& path);
/// Opens an existing file for reading only.
OpenResult open_for_reading(const NativeString& path);
std::optional<SystemError> write_all(NativeFile file, std::span<const std::uint8_t> bytes);
std::optional<SystemError> close_file(NativeFile file);

/// What one read of at most `wanted` bytes gave: 0 bytes at the end of the file.
struct ReadSome {
  std::size_t got = 0;
  std::optional<SystemError> error;
};
/// One read, a signal's interruption retried.
ReadSome read_some(NativeFile file, std::uint8_t* into, std::size_t wanted);
/// Reads until `into` is full or the file ends: `got` short of its size only at the end.
inline ReadSome read_fully(NativeFile file, std::span<std::uint8_t> into) {
  ReadSome total;
  while (total.got < into.size()) {
    const ReadSome some = read_some(file, into.data() + total.got, into.size() - total.got);
    if (some.error) return ReadSome{total.got, some.error};
    if (some.got == 0) break;
    total.got += some.got;
  }
  return total;
}

/// Reads until `into` is full or the file ends, from byte `offset` of a plain file, whatever
/// the file's own position.
ReadSome read_at(NativeFile file, std::uint64_t offset, std::span<std::uint8_t> into);

/// Writes all of `bytes` at byte `offset` of a plain file, whatever the file's own position.
std::optional<SystemError> write_at(NativeFile file, std::uint64_t offset,
                                    std::span<const std::uint8_t> bytes);

/// Whether standard error is a terminal, where a progress line may be written over.
bool stderr_is_terminal();

/// Creates a folder; one that is already there is no failure.
std::optional<SystemError> make_directory(const NativeString& path);

/// Writes one finished message to standard error with one call.
std::optional<SystemError> write_stderr(std::string_view text);
/// The same on standard output, for a companion's --help.
std::optional<SystemError> write_stdout(std::string_view text);

/// The identity of an existing file, or nothing when it cannot be looked up.
std::optional<FileIdentity> file_identity(const NativeString& path);

/// Where a path leads once symbolic links are followed (dangling ones too): an existing file by
/// its identity, a file not yet there by the directory it would be created in and its name.
/// Two paths that lead to one place would open one file.
struct FilePlace {
  FileIdentity identity;  // the file's own, or that of the directory it would be created in
  NativeString name;      // empty for a file that exists
  bool operator==(const FilePlace&) const = default;
};
/// Nothing when the place cannot be told (a directory on the path is missing, too many links).
std::optional<FilePlace> file_place(const NativeString& path);

struct FileInfo {
  FileIdentity identity;
  bool directory = false;
  bool regular = false;  // a plain file, whose size is its length
  std::uint64_t size = 0;
};
struct InfoResult {
  FileInfo info;
  std::optional<SystemError> error;
};
/// What an open file is.
InfoResult file_info(NativeFile file);

/// Whether a directory is at the path (symbolic links followed).
bool is_directory(const NativeString& path);

/// The bytes of an open file reach the disk before this returns.
std::optional<SystemError> sync_file(NativeFile file);
/// The names in the directory that holds `path` reach the disk (a rename done, a file removed);
/// nothing to do where the system keeps directories safe itself.
std::optional<SystemError> sync_directory_of(const NativeString& path);
/// Renames, replacing a file that `to` names; a directory at `to` is never replaced.
std::optional<SystemError> rename_over(const NativeString& from, const NativeString& to);
/// A second name for an existing file, on the same file system.
std::optional<SystemError> link_file(const NativeString& existing, const NativeString& link);
std::optional<SystemError> remove_file(const NativeString& path);
/// The names in a directory, "." and ".." left out; nothing when it cannot be read.
std::optional<std::vector<NativeString>> directory_names(const NativeString& directory);
/// The path's directory ("." for a bare name) and its last component.
struct PathParts {
  NativeString directory;
  NativeString name;
};
PathParts split_path(const NativeString& path);
std::uint32_t process_id();
/// Whether a process of this id runs on this machine now (one that cannot be asked counts as
/// running).
bool process_running(std::uint32_t pid);
/// Memory freed in large blocks goes back to the system at once, as it does for the first such
/// block: a program that holds whole dumps and frees working arrays of a few MiB between its
/// stages would otherwise keep every one it freed.
void return_freed_memory_promptly();

/// Files that an interrupt (Ctrl-C, SIGINT, SIGTERM, SIGHUP) removes before the process ends
/// with that signal's status: the temporaries of an output set not yet in place. The list is
/// changed by one thread at a time, and by none while other threads run that an interrupt may
/// strike: the handler reads it as it stands.
void remove_on_interrupt(const NativeString& path);
void keep_on_interrupt(const NativeString& path);
/// Between these two an interrupt waits: it strikes once they are released, so that a run of
/// renames is never cut in two.
void hold_interrupts();
void release_interrupts();
/// From here on an interrupt also says, on standard error, "<program>: interrupted: nothing was
/// written", or "... the new files are in place" once `set_in_place` was called.
void name_interrupts(std::string_view program);
void set_in_place();
/// From here on the first interrupt asks the program to stop and strikes no further: the
/// program sees it in `stop_asked` and stops as it sees fit (keeping what it has done). A second
/// one strikes as any interrupt does.
void ask_before_stopping();
bool stop_asked();

/// Anything at the path, a dangling symbolic link included.
bool exists_at(const NativeString& path);

/// What stands where an output is to be written, symbolic links followed to the file they lead
/// to (the link itself stays).
enum class TargetKind {
  ABSENT,      // nothing: the file will be new
  PLAIN_FILE,  // a plain file, replaced by renaming over it
  DIRECTORY,   // never written
  OTHER,       // a device, a FIFO, a socket: written where it stands
};
struct OutputTarget {
  TargetKind kind = TargetKind::ABSENT;
  NativeString path;  // where the links lead
  std::optional<SystemError> error;
};
OutputTarget output_target(const NativeString& path);

/// Gives the open file the mode of the file at `like` and, where the system lets us, its owner.
std::optional<SystemError> copy_mode(const NativeString& like, NativeFile file);

/// A lock that one process at a time holds, released when the process ends however it ends.
struct LockResult {
  NativeFile file = NO_FILE;
  bool held_elsewhere = false;
  std::optional<SystemError> error;
};
LockResult take_lock(const NativeString& path);
/// Removes the lock's file and lets the lock go.
void release_lock(const NativeString& path, NativeFile file);

/// The path from the root, for a record that another run in another directory reads.
NativeString absolute_path(const NativeString& path);

/// Whether opening the two paths would open one file, however they are spelled; where a place
/// cannot be told, only the same text is one file.
inline bool same_file(const NativeString& a, const NativeString& b) {
  const auto place_a = file_place(a);
  const auto place_b = file_place(b);
  if (place_a && place_b) return *place_a == *place_b;
  return a == b;
}

/// Process set-up before the run: a vanished pipe reader and a file-size limit must show up as
/// write errors, and a closed standard error must not be taken over by a file the run opens.
void prepare_process();
std::vector<NativeString> arguments(int argc, NativeArgument** argv);

}  // namespace tolvex::platform
