#pragma once

// A set of output files put in place whole or not at all. Each is written under a temporary
// name beside its target, created new for this run; only when every temporary is complete and
// on the disk do they take their targets' names, and a failure on the way puts every old file
// back. The old files are kept under a second name until the new ones stand, so a crash in
// between leaves the whole old set (some of it under that name) and temporaries, which
// `leftovers_beside` finds on the next run.

#include <optional>
#include <span>
#include <vector>

#include "platform/platform.h"

namespace tolvex::platform {

struct StagedOutput {
  NativeString target;
  NativeString temporary;
  NativeFile file = kNoFile;
};

/// Why a set is not in place: the file concerned, what could not be done to it and the
/// system's reason; `restore_failed` names an old file that could not be put back.
struct OutputFailure {
  NativeString path;
  const char* action = "";
  SystemError error;
  std::optional<NativeString> restore_failed;
};

struct StageResult {
  std::optional<StagedOutput> output;
  std::optional<OutputFailure> failure;
};

/// Creates the temporary of `target`; an interrupt of the process removes it.
StageResult stage_output(const NativeString& target);

std::optional<OutputFailure> write_staged(const StagedOutput& output,
                                          std::span<const std::uint8_t> bytes);

/// Syncs every temporary, then renames each over its target in order, undoing on failure.
/// Whatever the outcome, no temporary of the set remains.
std::optional<OutputFailure> replace_files(std::vector<StagedOutput>& set);

/// Closes and removes the temporaries of a set that is given up.
void discard_staged(std::vector<StagedOutput>& set);

/// Files beside `target` that a run stopped midway left: its temporaries and the old files
/// it kept aside.
std::vector<NativeString> leftovers_beside(const NativeString& target);

}  // namespace tolvex::platform
