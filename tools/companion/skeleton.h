#pragma once

// The run every companion makes, in one order: the command line read; the inputs and outputs
// named and checked before anything is read; the outputs opened as one set (locks taken, an
// earlier run's interrupted set finished or undone); the inputs read and the work done; the
// outputs written and put in place together; the report; the exit status. A companion gives
// its three steps; the skeleton owns every message of the frame and every status.

#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "companion/command_line.h"
#include "companion/companion.h"

namespace tolvex::companion {

struct Program {
  std::string_view name;  // "tolvex-merge"
  std::string_view usage;
  std::span<const KnownOption> options;
};

/// The step of a run that failed, which decides its status.
enum class FailedStep {
  USAGE,   // the command line: status 1
  INPUT,   // an input that cannot be read or used: status 2
  OUTPUT,  // an output that cannot be put in place: status 2
};

struct StepFailure {
  FailedStep step = FailedStep::INPUT;
  std::string text;                     // the last line
  std::vector<std::string> lines = {};  // said before it: what the failure is made of
};

enum class OutputKind {
  DUMP,        // a .subcode: a user's data, never replaced without --force
  PLAIN_FILE,  // replaced as it is
  PLACED,      // written at places, not in order: a plain file or a new one, no FIFO or device
};

struct PlannedOutput {
  NativeString target;
  OutputKind kind = OutputKind::PLAIN_FILE;
};

/// What a run reads and writes, named before anything is read.
struct RunPlan {
  std::vector<Named> inputs;
  std::vector<PlannedOutput> outputs;
  /// The operands that name outputs, as given (a dump's name, before its extensions).
  std::vector<NativeString> output_operands;
  bool force = false;  // --force: existing dumps may be replaced
};

/// Writes bytes to the output being streamed: the failure's text, or nothing.
using StreamWrite = std::function<std::optional<std::string>(std::span<const std::uint8_t>)>;

/// What an output of the plan receives: bytes from memory, bytes streamed as they are made, or
/// nothing, when the file is to be gone once the set stands (a .toc a dump no longer has).
struct OutputContent {
  const std::vector<std::uint8_t>* bytes = nullptr;
  std::function<std::optional<StepFailure>(const StreamWrite&)> stream;
  bool remove = false;
};

/// Writes bytes at a place in output k: the failure's text, or nothing. Threads may call it at
/// once, each for outputs of its own.
using PlacedWrite = std::function<std::optional<std::string>(std::size_t k, std::uint64_t offset,
                                                             std::span<const std::uint8_t>)>;

/// A line while the outputs are made. Threads may call it at once.
enum class WorkLineKind {
  SAID,      // said as any line
  PROGRESS,  // how far the work is: on a terminal, written over the last one; else not said
  FINISHED,  // a piece of work done: said where no terminal shows the progress
};
using WorkLine = std::function<void(std::string_view line, WorkLineKind kind)>;

/// What the work made: lines said before the set is written, the contents in the plan's order
/// (or, with `produce`, every output made by the work itself, in parallel where it likes), and
/// the report said once the set is in place.
struct RunWork {
  std::vector<std::string> notices;
  std::vector<OutputContent> contents;
  std::function<std::optional<StepFailure>(const PlacedWrite&, const WorkLine&)> produce;
  std::vector<std::string> report;
};

/// The steps a companion gives, over a state of its own that lives for the run.
template <typename State>
struct Steps {
  std::optional<std::string> (*arguments)(const CommandLine& line, State& state);
  RunPlan (*plan)(State& state);
  std::optional<StepFailure> (*work)(State& state, RunWork& work);
};

int exit_status(FailedStep step);

inline constexpr const char* OUT_OF_MEMORY =
    "memory allocation failed: the input asks for more memory than the system gives";

/// The frame's own parts, for run_companion below.
struct Framed {
  std::optional<int> status;  // set when the run ends here
};
Framed read_command_line(const Program& program, const std::vector<NativeString>& argv,
                         CommandLine& line);
int usage_failure(const Program& program, const std::string& reason);
/// Checks the plan, opens the output set, says what an earlier run left; on failure the status.
Framed open_outputs(const Program& program, const RunPlan& plan, platform::OutputSet& set);
int finish_run(const Program& program, platform::OutputSet& set, RunWork& work);
int fail_run(const Program& program, platform::OutputSet& set, const StepFailure& failure);

template <typename State>
int run_companion(const Program& program, const std::vector<NativeString>& argv,
                  const Steps<State>& steps) {
  CommandLine line;
  if (const Framed read = read_command_line(program, argv, line); read.status) return *read.status;
  State state;
  if (auto reason = steps.arguments(line, state)) return usage_failure(program, *reason);
  const RunPlan plan = steps.plan(state);
  platform::OutputSet set;
  if (const Framed opened = open_outputs(program, plan, set); opened.status) return *opened.status;
  RunWork work;
  // An input whose sizes ask for more memory than there is ends the run as bad input, its
  // outputs undone, not the process.
  try {
    if (auto failure = steps.work(state, work)) return fail_run(program, set, *failure);
    return finish_run(program, set, work);
  } catch (const std::bad_alloc&) {
    return fail_run(program, set, {FailedStep::INPUT, OUT_OF_MEMORY});
  }
}

}  // namespace tolvex::companion
