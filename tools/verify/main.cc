// tolvex-verify: a karaoke collection checked song by song, each .cdg by its own parity and
// each paired with its audio as players need it.

#include <string>
#include <string_view>
#include <vector>

#include "companion/skeleton.h"
#include "platform/entry.h"
#include "verify/verify.h"

namespace {

using tolvex::companion::CommandLine;
using tolvex::companion::FailedStep;
using tolvex::companion::RunPlan;
using tolvex::companion::RunWork;
using tolvex::companion::StepFailure;
using tolvex::platform::NativeString;
using tolvex::verify::Verdict;

constexpr std::string_view PROGRAM = "tolvex-verify";

constexpr std::string_view USAGE =
    "Usage: tolvex-verify [options] <folder|file|zip>...\n"
    "Checks a karaoke collection song by song. Folders are walked, zips read in memory, and a\n"
    ".cdg is paired with its audio (MP3, FLAC, WAV, Ogg) by base name, whatever its case, in\n"
    "one folder or one zip. Each .cdg's packs go through tolvex's own decoder: whole, repairable\n"
    "by their P parity, or beyond repair (their times into the song said); a file written\n"
    "without parity is told from damage and said. One line a song, its verdict first: clean,\n"
    "no-parity, repairable, incomplete (a .cdg without audio, audio without a .cdg, a zip\n"
    "method players reject), damaged or unreadable; then a summary. Nothing is written.\n"
    "\n"
    "  -h, --help    print this text\n"
    "\n"
    "Exit status: 0 when every song is clean or carries no parity; 3 when the worst is\n"
    "repairable; 4 when a song is incomplete, damaged or unreadable; 1 on a usage error; 2 when\n"
    "an operand cannot be looked at.\n";

struct State {
  std::vector<NativeString> operands;
  tolvex::verify::Collection collection;
};

Verdict worst_seen = Verdict::CLEAN;

std::optional<std::string> arguments(const CommandLine& line, State& state) {
  if (line.operands.empty()) return "a folder, file or zip to check is needed";
  state.operands = line.operands;
  return std::nullopt;
}

RunPlan plan(State&) {
  return RunPlan{};
}

std::optional<StepFailure> work(State& state, RunWork& run) {
  state.collection = tolvex::verify::verify_collection(state.operands);
  for (const auto& song : state.collection.songs) {
    run.report.push_back(std::string(tolvex::verify::verdict_word(song.verdict)) + " " + song.line);
    worst_seen = std::max(worst_seen, song.verdict);
  }
  run.report.insert(run.report.end(), state.collection.problems.begin(),
                    state.collection.problems.end());
  run.report.push_back(tolvex::verify::summary_line(state.collection));
  if (!state.collection.problems.empty() && state.collection.songs.empty())
    return StepFailure{FailedStep::INPUT, state.collection.problems.front()};
  return std::nullopt;
}

int run_verify(const std::vector<NativeString>& argv) {
  const int status =
      tolvex::companion::run_companion(tolvex::companion::Program{PROGRAM, USAGE, {}}, argv,
                                       tolvex::companion::Steps<State>{arguments, plan, work});
  if (status != 0) return status;
  if (worst_seen == Verdict::CLEAN || worst_seen == Verdict::NO_PARITY) return 0;
  return worst_seen == Verdict::REPAIRABLE ? 3 : 4;
}

}  // namespace

TOLVEX_PROGRAM_ENTRY(run_verify)
