#include "platform/output_set.h"

#include <string>

namespace tolvex::platform {
namespace {

constexpr const char* kNewMark = ".tolvex-new-";
constexpr const char* kOldMark = ".tolvex-old-";
// Names taken by other runs (or left by crashed ones) are skipped; this many are tried.
constexpr int kNameAttempts = 1000;

NativeString run_name(const NativeString& target, const char* mark, int attempt) {
  return target + mark + std::to_string(process_id()) + "-" + std::to_string(attempt);
}

enum class Kept { kNothing, kLinked, kMovedAside };

struct KeptOld {
  Kept how = Kept::kNothing;
  NativeString path;
};

// A second name for the old target, so that it can come back if a later rename fails. A file
// system without hard links gets the old file renamed aside instead; a directory stays where
// it is (nothing renames over it).
std::optional<OutputFailure> keep_old(const NativeString& target, KeptOld& kept) {
  if (is_directory(target)) return std::nullopt;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const NativeString aside = run_name(target, kOldMark, attempt);
    auto error = link_file(target, aside);
    if (!error) {
      kept = KeptOld{Kept::kLinked, aside};
      return std::nullopt;
    }
    if (is_not_found(*error)) return std::nullopt;  // no old file: nothing to keep
    if (already_exists(*error)) continue;
    error = rename_over(target, aside);
    if (!error) {
      kept = KeptOld{Kept::kMovedAside, aside};
      return std::nullopt;
    }
    if (is_not_found(*error)) return std::nullopt;
    return OutputFailure{target, "cannot keep the old file aside", *error, std::nullopt};
  }
  return OutputFailure{target, "cannot keep the old file aside", SystemError{}, std::nullopt};
}

void close_staged(StagedOutput& output) {
  if (output.file == kNoFile) return;
  close_file(output.file);
  output.file = kNoFile;
}

void forget_temporary(StagedOutput& output) {
  remove_file(output.temporary);
  keep_on_interrupt(output.temporary);
}

// Puts the old files back after the renames of `placed` outputs succeeded; the rest are
// still in place (linked) or aside.
std::optional<NativeString> restore(std::vector<StagedOutput>& set, std::vector<KeptOld>& kept,
                                    std::size_t placed) {
  std::optional<NativeString> failed;
  for (std::size_t k = 0; k < set.size(); ++k) {
    const bool renamed = k < placed;
    if (kept[k].how == Kept::kLinked && !renamed) {
      remove_file(kept[k].path);  // the old file never left its name
    } else if (kept[k].how != Kept::kNothing) {
      if (rename_over(kept[k].path, set[k].target)) failed = kept[k].path;
    } else if (renamed) {
      remove_file(set[k].target);  // new where there was nothing
    }
  }
  return failed;
}

}  // namespace

StageResult stage_output(const NativeString& target) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const NativeString temporary = run_name(target, kNewMark, attempt);
    const OpenResult opened = create_new_file(temporary);
    if (opened.error && already_exists(*opened.error)) continue;
    if (opened.error)
      return StageResult{std::nullopt,
                         OutputFailure{target, "cannot create", *opened.error, std::nullopt}};
    remove_on_interrupt(temporary);
    return StageResult{StagedOutput{target, temporary, opened.file}, std::nullopt};
  }
  return StageResult{std::nullopt,
                     OutputFailure{target, "cannot create", SystemError{}, std::nullopt}};
}

std::optional<OutputFailure> write_staged(const StagedOutput& output,
                                          std::span<const std::uint8_t> bytes) {
  if (auto error = write_all(output.file, bytes))
    return OutputFailure{output.target, "cannot write", *error, std::nullopt};
  return std::nullopt;
}

void discard_staged(std::vector<StagedOutput>& set) {
  for (StagedOutput& output : set) {
    close_staged(output);
    forget_temporary(output);
  }
}

std::optional<OutputFailure> replace_files(std::vector<StagedOutput>& set) {
  std::optional<OutputFailure> failure;
  for (StagedOutput& output : set) {
    std::optional<SystemError> error = sync_file(output.file);
    const std::optional<SystemError> closed = close_file(output.file);
    output.file = kNoFile;
    if (!error) error = closed;
    if (error && !failure)
      failure = OutputFailure{output.target, "cannot write", *error, std::nullopt};
  }
  std::vector<KeptOld> kept(set.size());
  for (std::size_t k = 0; k < set.size() && !failure; ++k)
    failure = keep_old(set[k].target, kept[k]);
  std::size_t placed = 0;
  for (; placed < set.size() && !failure; ++placed) {
    if (auto error = rename_over(set[placed].temporary, set[placed].target)) {
      failure = OutputFailure{set[placed].target, "cannot replace", *error, std::nullopt};
      break;
    }
    keep_on_interrupt(set[placed].temporary);
  }
  if (failure) {
    failure->restore_failed = restore(set, kept, placed);
    for (std::size_t k = placed; k < set.size(); ++k) forget_temporary(set[k]);
    return failure;
  }
  // The new set is in place either way; a directory that cannot be synced is still said.
  for (const StagedOutput& output : set) {
    if (auto error = sync_directory_of(output.target); error && !failure)
      failure = OutputFailure{output.target, "cannot sync the directory of", *error, std::nullopt};
  }
  for (const KeptOld& old : kept) {
    if (old.how != Kept::kNothing) remove_file(old.path);
  }
  return failure;
}

std::vector<NativeString> leftovers_beside(const NativeString& target) {
  const PathParts parts = split_path(target);
  std::vector<NativeString> found;
  const auto names = directory_names(parts.directory);
  if (!names) return found;
  for (const NativeString& name : *names) {
    for (const char* mark : {kNewMark, kOldMark}) {
      const NativeString prefix = parts.name + mark;
      if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
        found.push_back(parts.directory == "."
                            ? name
                            : target.substr(0, target.size() - parts.name.size()) + name);
      }
    }
  }
  return found;
}

}  // namespace tolvex::platform
