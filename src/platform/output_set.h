#pragma once

// A set of output files put in place as one transaction: all new or all old after any failure,
// any interrupt and any crash.
//
// Each output is written under a temporary name beside the file it replaces (a symbolic link is
// followed to that file), created new for this run and given the old file's mode. Only when
// every temporary is complete and on the disk is the set's record written beside its first
// target: each target, its temporary and the name its old file is kept under. Then, with
// interrupts held, the old files get their second names, the temporaries take the targets'
// names in order, the directories are synced, the old names and the record go. A failure on
// the way puts every old file back; a crash leaves the record, and the next run on the same
// target finishes the set (every temporary in place) or undoes it (some not), and says which.
// A lock beside each target keeps a second run away meanwhile. A device or a FIFO is written
// where it stands as the bytes come: there is nothing to rename over it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tolvex::platform {

/// The steps of a set, each one kind of file operation: a fake file layer fails the n-th call of
/// a step, so that every failure path runs in the tests.
enum class SetStep {
  STAGE,           // create a temporary
  WRITE,           // write bytes to it
  SYNC,            // flush a file to the disk
  RECORD,          // put the set's record in place
  KEEP_BY_LINK,    // a second name for an old file
  KEEP_BY_RENAME,  // the old file renamed aside, where links are not to be had
  RENAME_OVER,     // a temporary takes its target's name
  SYNC_DIRECTORY,  // the renames reach the disk
  REMOVE_KEPT,     // the old file's second name removed once the set stands
  RESTORE,         // an old file put back after a failure
  REMOVE,          // a temporary or a record removed
};

/// The operations a set performs, the real file layer by default. Each gets the step it serves.
struct FileOps {
  OpenResult (*create_new)(SetStep, const NativeString& path);
  std::optional<SystemError> (*write)(SetStep, NativeFile, std::span<const std::uint8_t> bytes);
  std::optional<SystemError> (*sync)(SetStep, NativeFile);
  std::optional<SystemError> (*close)(SetStep, NativeFile);
  std::optional<SystemError> (*link)(SetStep, const NativeString& existing,
                                     const NativeString& link);
  std::optional<SystemError> (*rename)(SetStep, const NativeString& from, const NativeString& to);
  std::optional<SystemError> (*remove)(SetStep, const NativeString& path);
  std::optional<SystemError> (*sync_directory)(SetStep, const NativeString& path);
  /// Bytes at a place in the file, for outputs whose writer goes back (a header filled in at
  /// the end); a file layer without it serves no such output.
  std::optional<SystemError> (*write_at)(SetStep, NativeFile, std::uint64_t offset,
                                         std::span<const std::uint8_t> bytes) = nullptr;
};
const FileOps& real_file_ops();

/// One output of a set: a file with new bytes, or a file that is to be gone once the set stands
/// (a .toc that no longer belongs to the dump beside it).
struct SetOutput {
  NativeString target;
  bool remove = false;
};

/// What stands after a failure.
enum class Standing { OLD_SET, NEW_SET, MIXED };

/// A file the failure left somewhere else than its name: `kept` holds what belongs at `target`.
struct LeftFile {
  NativeString kept;
  NativeString target;
  bool old = true;  // the old file (else the new one)
};

/// Why a set is not (wholly) in place: the file, what could not be done to it, the system's
/// reason, what stands and the files left under other names.
struct SetFailure {
  NativeString path;
  const char* action = "";
  SystemError error;
  Standing standing = Standing::OLD_SET;
  std::vector<LeftFile> left;
  /// Set when another run holds the lock: the lock's name.
  std::optional<NativeString> locked_by;
};

/// An earlier run's set that was interrupted and has now been finished or undone.
struct RecoveredSet {
  std::vector<NativeString> targets;
  bool finished = false;  // the new set stands; else the old one
  std::optional<SetFailure> failure;
};

struct SetMember {
  NativeString target;    // as given, for messages
  NativeString resolved;  // where symbolic links lead: the file that is replaced
  NativeString temporary;
  NativeString aside;  // the old file's second name
  NativeFile file = NO_FILE;
  bool remove = false;
  bool in_place = false;  // a device or a FIFO, written where it stands
  bool old_existed = false;
};

struct OutputSet {
  const FileOps* ops = nullptr;
  std::vector<SetMember> members;
  std::vector<std::pair<NativeString, NativeFile>> locks;
  NativeString record;
  std::vector<RecoveredSet> recovered;
};

struct OpenedSet {
  OutputSet set;
  std::optional<SetFailure> failure;
};

/// Takes the locks, finishes or undoes an earlier run's interrupted set on these targets, and
/// creates the temporaries. On failure nothing is changed and no lock is held.
OpenedSet open_output_set(const std::vector<SetOutput>& outputs,
                          const FileOps& ops = real_file_ops());

/// Appends bytes to member k's temporary (or to the device it names).
std::optional<SetFailure> write_member(OutputSet& set, std::size_t k,
                                       std::span<const std::uint8_t> bytes);

/// Writes bytes at `offset` of member k's temporary; several threads may each write their own
/// members at once.
std::optional<SetFailure> write_member_at(OutputSet& set, std::size_t k, std::uint64_t offset,
                                          std::span<const std::uint8_t> bytes);
/// Member k is to be gone once the set stands instead: its temporary is given up.
void drop_member(OutputSet& set, std::size_t k);

/// Puts the whole set in place, or on failure puts the old one back. The locks are released
/// and no temporary remains, whatever the outcome.
std::optional<SetFailure> commit_output_set(OutputSet& set);

/// Gives the set up: its temporaries removed, its locks released.
void abandon_output_set(OutputSet& set);

/// Files beside `target` that a run stopped midway left and no record accounts for: its
/// temporaries and old files kept aside.
std::vector<NativeString> leftovers_beside(const NativeString& target);

/// The process that made a leftover, where its name says: an unfinished new file's (or what a
/// library left beside one), never an old file's, which may be a user's only copy.
std::optional<std::uint32_t> unfinished_by(const NativeString& leftover);

/// The names a set uses beside a target, short whatever the target's length: its lock, its
/// record, and the temporary (or the old file's second name) that a run of process `pid` gives
/// it at its `attempt`-th try.
NativeString lock_name(const NativeString& target);
NativeString record_name(const NativeString& target);
NativeString run_file_name(const NativeString& target, std::uint32_t pid, int attempt, bool old);

}  // namespace tolvex::platform
