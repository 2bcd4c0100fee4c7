/*
 * Replaces, creates or removes several files as one set, so that a run that stops midway can be
 * undone or finished by a later one. open_output_set locks the targets, settles what an earlier
 * run left and creates temporaries; the writers fill them; commit_output_set syncs them, writes a
 * record, gives the old files second names, renames the temporaries over the targets and cleans
 * up. The record, with the file identities in it, lets recovery tell how far a run came. Commit or
 * abandon ends a set and releases its locks.
 */
#include "platform/output_set.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace tolvex::platform {
namespace {

constexpr std::string_view MARK = ".tolvex-";
constexpr std::string_view RECORD_MAGIC = "tolvex output set 1\n";
constexpr std::uint8_t OLD_EXISTED = 1;
// An old file to be removed has both bits, 3; a new file over an old one has 1, and a new file
// where nothing stood has 0.
constexpr std::uint8_t REMOVED = 2;
// Names taken by other runs (or left by crashed ones) are skipped; this many are tried.
constexpr int NAME_ATTEMPTS = 1000;

// FNV-1a: a target's name in sixteen hex digits, so that every name the set makes beside it is
// short however long the target's own name is.
std::string name_hash(std::string_view name) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (const char c : name) {
    // The cast keeps bytes above 127 from being sign-extended where char is signed; without it one
    // name could hash differently on two platforms.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// A name in the directory that holds `path`, spelled with the same directory.
NativeString beside(const NativeString& path, const NativeString& name) {
  const PathParts parts = split_path(path);
  // Cuts the last part off and keeps the directory as spelled: "out/disc.cdg" with the name "x"
  // gives "out/x".
  return path.substr(0, path.size() - parts.name.size()) + name;
}

// Only the last part of the path is hashed, so equal names in two directories get the same marked
// name, each in its own directory.
NativeString marked(const NativeString& target, std::string_view tail) {
  NativeString name(MARK);
  name += name_hash(split_path(target).name);
  name += tail;
  return beside(target, name);
}

NativeString run_name(const NativeString& target, int attempt, std::string_view kind) {
  return run_file_name(target, process_id(), attempt, kind == ".old");
}

// ---- the real file layer, each operation as the set calls it -------------------------------

const FileOps REAL_OPS{
    [](SetStep, const NativeString& path) { return create_new_file(path); },
    [](SetStep, NativeFile file, std::span<const std::uint8_t> bytes) {
      return write_all(file, bytes);
    },
    [](SetStep, NativeFile file) { return sync_file(file); },
    [](SetStep, NativeFile file) { return close_file(file); },
    [](SetStep, const NativeString& existing, const NativeString& link) {
      return link_file(existing, link);
    },
    [](SetStep, const NativeString& from, const NativeString& to) { return rename_over(from, to); },
    [](SetStep, const NativeString& path) { return remove_file(path); },
    [](SetStep, const NativeString& path) { return sync_directory_of(path); },
    [](SetStep, NativeFile file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
      return write_at(file, offset, bytes);
    },
};

// ---- the record ------------------------------------------------------------------------------

struct RecordEntry {
  // The target is kept as the caller spelled it, for messages. The other names are absolute, since
  // recovery may run from another working directory; temporary is empty for a removal.
  NativeString target, resolved, temporary, aside;
  // Stays with the file through the rename, so it tells later whether the file at resolved is the
  // new one.
  FileIdentity temporary_identity;
  std::uint8_t flags = 0;
};

// Lowest byte first, whatever the processor's order: 258 becomes 2, 1 and six zeros.
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

void put_text(std::vector<std::uint8_t>& out, const NativeString& text) {
  put_u64(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

std::uint64_t checksum(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ULL;
  return h;
}

// The magic, the number of entries, the entries, then a checksum over all bytes before it.
// parse_record reads the fields in this order, so the two must change together.
std::vector<std::uint8_t> record_bytes(const std::vector<RecordEntry>& entries) {
  std::vector<std::uint8_t> out(RECORD_MAGIC.begin(), RECORD_MAGIC.end());
  put_u64(out, entries.size());
  for (const RecordEntry& e : entries) {
    out.push_back(e.flags);
    for (const NativeString* text : {&e.target, &e.resolved, &e.temporary, &e.aside})
      put_text(out, *text);
    put_u64(out, e.temporary_identity.device);
    put_u64(out, e.temporary_identity.inode);
  }
  // The argument is worked out before put_u64 appends anything, so the checksum does not cover
  // itself.
  put_u64(out, checksum(out));
  return out;
}

// Reads the fields one after another. The position stays within the bytes, so size minus position
// cannot wrap. A read that does not fit clears ok, which is not set again, so one look at the end
// covers the reads before it.
struct RecordReader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  bool ok = true;
  std::uint64_t u64() {
    if (bytes.size() - at < 8) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= std::uint64_t{bytes[at + k]} << (8 * k);
    at += 8;
    return v;
  }
  NativeString text() {
    const std::uint64_t size = u64();
    // Compared by subtraction, because at + size could overflow with a huge size from a damaged
    // record.
    if (!ok || bytes.size() - at < size) {
      ok = false;
      return {};
    }
    NativeString t(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    return t;
  }
};

std::optional<std::vector<RecordEntry>> parse_record(std::span<const std::uint8_t> bytes) {
  // The 16 bytes are the entry count and the checksum, which even a record without entries has.
  // Without this test the subtractions below could wrap.
  if (bytes.size() < RECORD_MAGIC.size() + 16 ||
      !std::equal(RECORD_MAGIC.begin(), RECORD_MAGIC.end(), bytes.begin()))
    return std::nullopt;
  RecordReader tail{bytes, bytes.size() - 8};
  if (tail.u64() != checksum(bytes.first(bytes.size() - 8))) return std::nullopt;
  RecordReader r{bytes.first(bytes.size() - 8), RECORD_MAGIC.size()};
  const std::uint64_t count = r.u64();
  std::vector<RecordEntry> entries;
  // A count larger than the data supports ends the loop at the first read that fails.
  for (std::uint64_t k = 0; r.ok && k < count; ++k) {
    RecordEntry e;
    // With no byte left for the flags, the read of the target's length that follows clears ok.
    if (r.at < r.bytes.size()) e.flags = r.bytes[r.at++];
    e.target = r.text();
    e.resolved = r.text();
    e.temporary = r.text();
    e.aside = r.text();
    e.temporary_identity.device = r.u64();
    e.temporary_identity.inode = r.u64();
    entries.push_back(std::move(e));
  }
  // Bytes left over refuse the record just as missing ones do.
  if (!r.ok || r.at != r.bytes.size()) return std::nullopt;
  return entries;
}

// ---- locks -----------------------------------------------------------------------------------

void release_locks(OutputSet& set) {
  for (auto& [path, file] : set.locks) {
    release_lock(path, file);
    keep_on_interrupt(path);
  }
  set.locks.clear();
}

// The same lock named two ways (`disc.subcode` and `/home/me/disc.subcode`, `./disc`) is one
// file: held locks are told by the file, not by the spelling of its name.
bool holds_lock(const OutputSet& set, const NativeString& path) {
  if (std::any_of(set.locks.begin(), set.locks.end(),
                  [&](const auto& lock) { return lock.first == path; }))
    return true;
  const auto identity = file_identity(path);
  // An identity is required first: two files that cannot be looked up would both give an empty
  // value and compare equal.
  return identity && std::any_of(set.locks.begin(), set.locks.end(), [&](const auto& lock) {
           return file_identity(lock.first) == identity;
         });
}

// Takes the lock beside the resolved target unless the set has it already, as when an earlier
// run's record names a target of this run. The lock then stays in set.locks until commit or
// abandon releases it.
std::optional<SetFailure> lock_target(OutputSet& set, const NativeString& resolved,
                                      const NativeString& target) {
  const NativeString path = lock_name(resolved);
  if (holds_lock(set, path)) return std::nullopt;
  const LockResult lock = take_lock(path);
  if (lock.held_elsewhere) {
    SetFailure failure{target, "is being written by another run", {}, Standing::OLD_SET, {}, path};
    return failure;
  }
  if (lock.error)
    return SetFailure{
        target, "cannot create the lock beside", *lock.error, Standing::OLD_SET, {}, std::nullopt};
  // An interrupt ends the lock with the process; its file goes with the temporaries.
  remove_on_interrupt(path);
  set.locks.emplace_back(path, lock.file);
  return std::nullopt;
}

// ---- finishing or undoing a recorded set ----------------------------------------------------

bool renamed(const RecordEntry& e) {
  if (e.flags & REMOVED) return !exists_at(e.resolved);
  const auto identity = file_identity(e.resolved);
  return identity && *identity == e.temporary_identity;
}

// Every old file back where it was: true when none is left elsewhere.
bool undo_entries(const FileOps& ops, const std::vector<RecordEntry>& entries,
                  std::optional<SetFailure>& failure) {
  bool whole = true;
  for (const RecordEntry& e : entries) {
    const bool placed = renamed(e);
    if (!(e.flags & REMOVED) && exists_at(e.temporary)) ops.remove(SetStep::REMOVE, e.temporary);
    if (exists_at(e.aside)) {
      // An old file kept by link and not yet replaced has both names, and only the second must go.
      // On POSIX a rename between two names of one file does nothing, so a restore would leave the
      // second name behind. When the target is empty or holds the new file, the rename brings the
      // old one back.
      const bool linked = !placed && !(e.flags & REMOVED) && exists_at(e.resolved);
      const auto error = linked ? ops.remove(SetStep::REMOVE, e.aside)
                                : ops.rename(SetStep::RESTORE, e.aside, e.resolved);
      // Only a failed restore leaves the set mixed; a link that cannot be removed is a spare name
      // of a file already in place.
      if (error && !linked) {
        whole = false;
        // The first failure gives the message, while left collects each old file still under its
        // second name.
        if (!failure)
          failure = SetFailure{e.target, "cannot put back the old file of",
                               *error,   Standing::MIXED,
                               {},       std::nullopt};
        failure->left.push_back(LeftFile{e.aside, e.target, true});
      }
    } else if (placed && !(e.flags & OLD_EXISTED) && !(e.flags & REMOVED)) {
      ops.remove(SetStep::REMOVE, e.resolved);  // new where there was nothing
    }
  }
  return whole;
}

RecoveredSet recover(const FileOps& ops, const NativeString& record,
                     const std::vector<RecordEntry>& entries) {
  RecoveredSet recovered;
  bool complete = true;
  for (const RecordEntry& e : entries) {
    recovered.targets.push_back(e.target);
    // One new file missing from its target is enough to undo the set. keep_old_files finishes
    // before the first rename, so once the new files of a set all stand, only second names remain
    // to be removed.
    if (!(e.flags & REMOVED) && !renamed(e)) complete = false;
  }
  bool whole = true;
  if (complete) {
    for (const RecordEntry& e : entries) {
      if (exists_at(e.aside)) ops.remove(SetStep::REMOVE_KEPT, e.aside);
    }
    recovered.finished = true;
  } else {
    whole = undo_entries(ops, entries, recovered.failure);
  }
  for (const RecordEntry& e : entries) ops.sync_directory(SetStep::SYNC_DIRECTORY, e.resolved);
  // Removed after the directories are synced, so the record outlasts the changes it describes.
  // When an old file could not be restored it stays, and a later run can try again.
  if (whole) ops.remove(SetStep::REMOVE, record);
  return recovered;
}

// The caller has locked the member before this call, so a record found here belongs to a run that
// has ended, not to one still at work.
std::optional<SetFailure> recover_beside(OutputSet& set, const SetMember& member) {
  const NativeString record = record_name(member.resolved);
  if (!exists_at(record)) return std::nullopt;
  const ReadResult read = read_whole_file(record);
  if (read.error)
    return SetFailure{record,      "cannot read the record of an earlier run's set",
                      *read.error, Standing::OLD_SET,
                      {},          std::nullopt};
  const auto entries = parse_record(read.bytes);
  // A record cut short was being written when its run stopped: nothing had moved yet.
  if (!entries) {
    set.ops->remove(SetStep::REMOVE, record);
    return std::nullopt;
  }
  // The record may name targets this run was not asked to write. They are locked too before
  // recover moves anything, as another run could be writing them.
  for (const RecordEntry& e : *entries) {
    if (auto failure = lock_target(set, e.resolved, e.target)) return failure;
  }
  RecoveredSet recovered = recover(*set.ops, record, *entries);
  const std::optional<SetFailure> failure = recovered.failure;
  set.recovered.push_back(std::move(recovered));
  return failure;
}

// ---- staging ---------------------------------------------------------------------------------

std::optional<SetFailure> stage(OutputSet& set, SetMember& m) {
  // The test for the name is only a first look: when another process takes it before create_new,
  // the loop goes on to the next attempt. Other errors end the staging.
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    const NativeString temporary = run_name(m.resolved, attempt, ".new");
    if (exists_at(temporary)) continue;
    const OpenResult opened = set.ops->create_new(SetStep::STAGE, temporary);
    if (opened.error && already_exists(*opened.error)) continue;
    if (opened.error)
      return SetFailure{m.target, "cannot create", *opened.error, Standing::OLD_SET,
                        {},       std::nullopt};
    remove_on_interrupt(temporary);
    // Noted before the mode is copied, so that after a failure there abandon_output_set still
    // closes and removes the file.
    m.temporary = temporary;
    m.file = opened.file;
    if (m.old_existed) {
      if (auto error = copy_mode(m.resolved, m.file))
        return SetFailure{m.target, "cannot give the new file the old one's mode",
                          *error,   Standing::OLD_SET,
                          {},       std::nullopt};
    }
    break;
  }
  if (m.temporary.empty())
    return SetFailure{m.target, "cannot create", SystemError{}, Standing::OLD_SET,
                      {},       std::nullopt};
  // The old file's second name is only chosen here, not created. Its attempts are counted
  // separately, so a member may end up with -1.new and -0.old.
  for (int attempt = 0; attempt < NAME_ATTEMPTS && m.aside.empty(); ++attempt) {
    const NativeString aside = run_name(m.resolved, attempt, ".old");
    if (!exists_at(aside)) m.aside = aside;
  }
  return std::nullopt;
}

std::optional<SetFailure> resolve(OutputSet& set, const SetOutput& output) {
  SetMember m;
  m.target = output.target;
  m.remove = output.remove;
  const OutputTarget at = output_target(output.target);
  if (at.error)
    return SetFailure{output.target, "cannot tell what is at", *at.error, Standing::OLD_SET, {},
                      std::nullopt};
  if (at.kind == TargetKind::DIRECTORY)
    return SetFailure{output.target, "is a directory, not a file", {}, Standing::OLD_SET, {},
                      std::nullopt};
  m.resolved = at.path;
  // A device, for instance, cannot be replaced by a rename. Such a member gets no lock, temporary
  // or record entry and takes its bytes as they are written, which no undo takes back.
  m.in_place = at.kind == TargetKind::OTHER;
  m.old_existed = at.kind == TargetKind::PLAIN_FILE;
  if (m.remove && !m.old_existed) return std::nullopt;  // nothing there to remove
  if (m.in_place && m.remove) return std::nullopt;      // a device is not removed
  set.members.push_back(std::move(m));
  return std::nullopt;
}

void forget_temporary(const FileOps& ops, SetMember& m) {
  if (m.file != NO_FILE) {
    ops.close(SetStep::REMOVE, m.file);
    // Cleared so that a second call does not close the file again.
    m.file = NO_FILE;
  }
  if (!m.temporary.empty() && !m.in_place) {
    ops.remove(SetStep::REMOVE, m.temporary);
    keep_on_interrupt(m.temporary);
  }
}

// ---- putting the set in place ----------------------------------------------------------------

std::optional<SetFailure> sync_temporaries(OutputSet& set) {
  // The new contents must be on disk before a rename gives them the target's name, or a power cut
  // could leave that name with data missing.
  for (SetMember& m : set.members) {
    if (m.remove || m.file == NO_FILE) continue;
    std::optional<SystemError> error =
        m.in_place ? std::nullopt : set.ops->sync(SetStep::SYNC, m.file);
    // Closed even after a failed sync, and the handle forgotten either way. The close has its own
    // error because a file system may report a failed write only then.
    const std::optional<SystemError> closed = set.ops->close(SetStep::SYNC, m.file);
    m.file = NO_FILE;
    if (!error) error = closed;
    if (error)
      return SetFailure{m.target, "cannot write", *error, Standing::OLD_SET, {}, std::nullopt};
  }
  return std::nullopt;
}

// Must be built before anything is moved, while the temporaries can still be identified under
// their own names. In-place members are left out, as recovery could do nothing for them.
std::vector<RecordEntry> record_of(const OutputSet& set) {
  std::vector<RecordEntry> entries;
  for (const SetMember& m : set.members) {
    if (m.in_place || (m.remove && !m.old_existed)) continue;
    RecordEntry e{
        m.target,
        absolute_path(m.resolved),
        m.remove ? NativeString{} : absolute_path(m.temporary),
        absolute_path(m.aside),
        {},
        static_cast<std::uint8_t>((m.old_existed ? OLD_EXISTED : 0) | (m.remove ? REMOVED : 0))};
    if (!m.remove) {
      if (auto identity = file_identity(m.temporary)) e.temporary_identity = *identity;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// Gets the record onto the disk before the first old file moves. The contents are synced first and
// then the directory, so that the name survives a crash as well; without the record a later run
// would not know what to undo.
std::optional<SetFailure> write_record(OutputSet& set, const std::vector<RecordEntry>& entries) {
  const OpenResult opened = set.ops->create_new(SetStep::RECORD, set.record);
  const auto failed = [&](SystemError error) {
    return SetFailure{set.record, "cannot write the record of the set",
                      error,      Standing::OLD_SET,
                      {},         std::nullopt};
  };
  // Nothing was created, so a file already standing at that name is left alone.
  if (opened.error) return failed(*opened.error);
  std::optional<SystemError> error =
      set.ops->write(SetStep::RECORD, opened.file, record_bytes(entries));
  if (!error) error = set.ops->sync(SetStep::RECORD, opened.file);
  const auto closed = set.ops->close(SetStep::RECORD, opened.file);
  if (!error) error = closed;
  if (!error) error = set.ops->sync_directory(SetStep::RECORD, set.record);
  if (error) {
    set.ops->remove(SetStep::REMOVE, set.record);
    return failed(*error);
  }
  return std::nullopt;
}

// The entries of the members whose old files were given their second names so far, and the
// members placed so far, undone as a later run would undo them.
std::optional<SetFailure> put_back(OutputSet& set, const std::vector<RecordEntry>& entries,
                                   SetFailure failure) {
  std::optional<SetFailure> undo;
  const bool whole = undo_entries(*set.ops, entries, undo);
  for (SetMember& m : set.members) {
    if (!m.remove && !m.in_place) keep_on_interrupt(m.temporary);
  }
  if (whole) {
    // The record goes only when the old files are back; otherwise it stays for recover_beside in a
    // later run.
    set.ops->remove(SetStep::REMOVE, set.record);
    failure.standing = Standing::OLD_SET;
  } else {
    failure.standing = Standing::MIXED;
    // undo holds a value here, since undo_entries returns false only after filling in the failure.
    failure.left = undo->left;
  }
  return failure;
}

// Gives the old files their second names before any target is replaced. A link is tried first,
// because the target's name then leads to the old file right up to the rename that replaces it.
// Where linking fails, the old file is moved and the name stands empty for a while. For a member
// to be removed, that move is the removal.
std::optional<SetFailure> keep_old_files(OutputSet& set, const std::vector<RecordEntry>& entries) {
  for (SetMember& m : set.members) {
    if (m.in_place || !m.old_existed) continue;
    std::optional<SystemError> error;
    if (!m.remove) {
      error = set.ops->link(SetStep::KEEP_BY_LINK, m.resolved, m.aside);
      if (!error) continue;
    }
    error = set.ops->rename(SetStep::KEEP_BY_RENAME, m.resolved, m.aside);
    if (error)
      return put_back(set, entries,
                      SetFailure{m.target,
                                 "cannot keep the old file aside",
                                 *error,
                                 Standing::OLD_SET,
                                 {},
                                 std::nullopt});
  }
  return std::nullopt;
}

std::optional<SetFailure> rename_temporaries(OutputSet& set,
                                             const std::vector<RecordEntry>& entries) {
  // Runs once the old files are kept aside. When one rename fails, put_back undoes the members
  // already placed along with the rest.
  for (SetMember& m : set.members) {
    if (m.in_place || m.remove) continue;
    if (auto error = set.ops->rename(SetStep::RENAME_OVER, m.temporary, m.resolved))
      return put_back(
          set, entries,
          SetFailure{m.target, "cannot replace", *error, Standing::OLD_SET, {}, std::nullopt});
    // The temporary's name is gone, its file now being the target, so an interrupt has nothing
    // left to remove there.
    keep_on_interrupt(m.temporary);
  }
  return std::nullopt;
}

// The new set stands: its directories synced and the old files' second names removed. What
// cannot be done is said, the new set standing either way.
std::optional<SetFailure> settle(OutputSet& set) {
  std::optional<SetFailure> failure;
  std::vector<NativeString> synced;
  for (const SetMember& m : set.members) {
    if (m.in_place) continue;
    const NativeString directory = split_path(m.resolved).directory;
    // Directories are compared by spelling; one spelled two ways is merely synced twice.
    if (std::find(synced.begin(), synced.end(), directory) != synced.end()) continue;
    synced.push_back(directory);
    if (auto error = set.ops->sync_directory(SetStep::SYNC_DIRECTORY, m.resolved);
        error && !failure)
      failure = SetFailure{
          m.target, "cannot sync the directory of", *error, Standing::NEW_SET, {}, std::nullopt};
  }
  // The syncs come first so that the new names reach the disk before the old copies are given up.
  bool kept_left = false;
  for (const SetMember& m : set.members) {
    if (m.in_place || !m.old_existed) continue;
    if (auto error = set.ops->remove(SetStep::REMOVE_KEPT, m.aside)) {
      if (!failure)
        failure = SetFailure{m.target, "cannot remove the second name of the old file of",
                             *error,   Standing::NEW_SET,
                             {},       std::nullopt};
      failure->left.push_back(LeftFile{m.aside, m.target, true});
      kept_left = true;
    }
  }
  // With an old file left under its second name, the record stays: the next run removes it.
  if (!kept_left) set.ops->remove(SetStep::REMOVE, set.record);
  return failure;
}

}  // namespace

// These operations ignore the step they are given; another table passed to open_output_set gets it
// with each call. Tests for existence, identities and locks do not go through the table, so a
// substitute must still act on real files for an undo to work.
const FileOps& real_file_ops() {
  return REAL_OPS;
}

// A dot follows the hash here, where a run's own files have a hyphen; leftovers_beside tells them
// apart by that.
NativeString lock_name(const NativeString& target) {
  return marked(target, ".lock");
}

NativeString record_name(const NativeString& target) {
  return marked(target, ".set");
}

// The process id and the attempt keep the files of two runs apart: process 4711 at attempt 0 gives
// the tail -4711-0.new. unfinished_by reads the id back, so both must agree on this form.
NativeString run_file_name(const NativeString& target, std::uint32_t pid, int attempt, bool old) {
  std::string tail = "-";
  tail.append(std::to_string(pid)).append("-").append(std::to_string(attempt));
  tail.append(old ? ".old" : ".new");
  return marked(target, tail);
}

// The order matters: the targets are resolved, then locked, then earlier sets are recovered, and
// only after that is a new file created. A failure at any point abandons the set before it is
// returned.
OpenedSet open_output_set(const std::vector<SetOutput>& outputs, const FileOps& ops) {
  OpenedSet opened;
  OutputSet& set = opened.set;
  // Only the address is kept, so ops must outlive the set.
  set.ops = &ops;
  const auto fail = [&](SetFailure failure) {
    abandon_output_set(set);
    opened.failure = std::move(failure);
    return std::move(opened);
  };
  for (const SetOutput& output : outputs) {
    if (auto failure = resolve(set, output)) return fail(*failure);
  }
  for (const SetMember& m : set.members) {
    if (m.in_place) continue;
    if (auto failure = lock_target(set, m.resolved, m.target)) return fail(*failure);
  }
  for (const SetMember& m : set.members) {
    if (m.in_place) continue;
    if (auto failure = recover_beside(set, m)) return fail(*failure);
  }
  // A recovery may have changed what stands at a target: look again.
  std::vector<SetMember> resolved;
  for (SetMember& m : set.members) {
    const OutputTarget at = output_target(m.target);
    m.old_existed = at.kind == TargetKind::PLAIN_FILE;
    // Undoing an earlier set removes files it had newly created, so a file to be removed may be
    // gone by now.
    if (m.remove && !m.old_existed) continue;
    resolved.push_back(std::move(m));
  }
  set.members = std::move(resolved);
  for (SetMember& m : set.members) {
    // The first member not written in place names the record. With no such member the name stays
    // empty, and commit writes no record.
    if (!set.record.empty() || m.in_place) continue;
    set.record = record_name(m.resolved);
  }
  for (SetMember& m : set.members) {
    if (m.remove) {
      // A removal stages no new file but needs a second name, since the old file is moved aside
      // first and can come back if the commit fails.
      for (int attempt = 0; attempt < NAME_ATTEMPTS && m.aside.empty(); ++attempt) {
        const NativeString aside = run_name(m.resolved, attempt, ".old");
        if (!exists_at(aside)) m.aside = aside;
      }
      continue;
    }
    if (m.in_place) {
      const OutputOpen device = open_output_file(m.resolved);
      if (device.error)
        return fail(SetFailure{
            m.target, "cannot open", *device.error, Standing::OLD_SET, {}, std::nullopt});
      m.file = device.file;
      continue;
    }
    if (auto failure = stage(set, m)) return fail(*failure);
  }
  return opened;
}

// k counts the set's members, not the outputs asked for: a removal with nothing to remove has no
// member. With a missing file to remove listed before one to write, the second output is member 0.
std::optional<SetFailure> write_member(OutputSet& set, std::size_t k,
                                       std::span<const std::uint8_t> bytes) {
  SetMember& m = set.members[k];
  if (auto error = set.ops->write(SetStep::WRITE, m.file, bytes))
    return SetFailure{m.target, "cannot write", *error, Standing::OLD_SET, {}, std::nullopt};
  return std::nullopt;
}

std::optional<SetFailure> write_member_at(OutputSet& set, std::size_t k, std::uint64_t offset,
                                          std::span<const std::uint8_t> bytes) {
  SetMember& m = set.members[k];
  // A table without write_at makes the write fail with an empty system error instead of calling an
  // empty function.
  const std::optional<SystemError> error =
      set.ops->write_at ? set.ops->write_at(SetStep::WRITE, m.file, offset, bytes)
                        : std::optional<SystemError>(SystemError{});
  if (error)
    return SetFailure{m.target, "cannot write", *error, Standing::OLD_SET, {}, std::nullopt};
  return std::nullopt;
}

// Turns a staged member into a removal: the temporary is thrown away, and commit also removes an
// old file at the target. Where nothing stood, the steps of the commit pass the member over.
void drop_member(OutputSet& set, std::size_t k) {
  SetMember& m = set.members[k];
  forget_temporary(*set.ops, m);
  m.temporary.clear();
  m.remove = true;
}

void abandon_output_set(OutputSet& set) {
  // The temporaries go while the locks are still held, so another run cannot start on these
  // targets in between.
  for (SetMember& m : set.members) forget_temporary(*set.ops, m);
  release_locks(set);
}

// A failure returned here does not by itself mean that the old files stand. When settle fails the
// new set is in place, and after an incomplete undo the files are mixed; the failure's standing
// tells which.
std::optional<SetFailure> commit_output_set(OutputSet& set) {
  if (auto failure = sync_temporaries(set)) {
    abandon_output_set(set);
    return failure;
  }
  const std::vector<RecordEntry> entries = record_of(set);
  // From here to the release an interrupt waits, as one striking between two renames would leave a
  // mixed set for a later run to repair.
  hold_interrupts();
  std::optional<SetFailure> failure;
  // Without entries, as when the members are all written in place, closing them was the whole
  // commit.
  if (!entries.empty()) failure = write_record(set, entries);
  if (failure) {
    abandon_output_set(set);
  } else if (!entries.empty()) {
    failure = keep_old_files(set, entries);
    if (!failure) failure = rename_temporaries(set, entries);
    if (!failure) failure = settle(set);
    // An interrupt held meanwhile strikes at the release: it finds the new files in place.
    if (!failure) set_in_place();
  }
  release_interrupts();
  release_locks(set);
  return failure;
}

// Gives the process id in the name of a .new file, or of one a library made beside it, and nothing
// for other names. An .old name is refused: it may hold the only copy of an old file.
std::optional<std::uint32_t> unfinished_by(const NativeString& leftover) {
  const PathParts parts = split_path(leftover);
  const std::string_view name = parts.name;
  if (!name.starts_with(MARK) || name.ends_with(".old")) return std::nullopt;
  if (!name.ends_with(".new") && name.find(".new.") == std::string_view::npos) return std::nullopt;
  // MARK, the target's hash, '-', the process id, '-', the attempt.
  const auto first = name.find('-', MARK.size());
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = name.find('-', first + 1);
  // Allows one to ten digits, so the sum below cannot overflow 64 bits. For -4711- the distance is
  // 5 and the result 4711.
  if (second == std::string_view::npos || second == first + 1 || second - first > 11)
    return std::nullopt;
  std::uint64_t pid = 0;
  for (std::size_t k = first + 1; k < second; ++k) {
    if (name[k] < '0' || name[k] > '9') return std::nullopt;
    pid = 10 * pid + static_cast<std::uint64_t>(name[k] - '0');
  }
  // Ten digits can still exceed 32 bits; the largest id accepted is 4294967295.
  if (pid > 0xFFFFFFFFULL) return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

std::vector<NativeString> leftovers_beside(const NativeString& target) {
  const OutputTarget at = output_target(target);
  // When the target cannot be resolved, the search goes by the name as given.
  const NativeString& resolved = at.error ? target : at.path;
  const PathParts parts = split_path(resolved);
  std::vector<NativeString> found;
  const auto names = directory_names(parts.directory);
  if (!names) return found;
  const std::string prefix = std::string(MARK) + name_hash(parts.name) + "-";
  for (const NativeString& name : *names) {
    // Its .new and .old files, and what a library left beside a .new it wrote through (the
    // zip library's `.new.XXXXXX`).
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        (name.ends_with(".new") || name.ends_with(".old") ||
         name.find(".new.") != NativeString::npos))
      found.push_back(beside(resolved, name));
  }
  // Sorted, so the result does not depend on the order in which the directory lists its names.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace tolvex::platform
