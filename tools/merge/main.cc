// tolvex-merge: several reads of one damaged disc made into one dump that is better than any.

#include <string>
#include <string_view>
#include <vector>

#include "companion/skeleton.h"
#include "merge/merge.h"
#include "platform/entry.h"
#include "platform/platform.h"
#include "text/paths.h"

namespace {

using tolvex::companion::CommandLine;
using tolvex::companion::FailedStep;
using tolvex::companion::OutputKind;
using tolvex::companion::RunPlan;
using tolvex::companion::RunWork;
using tolvex::companion::StepFailure;
using tolvex::platform::NativeString;

constexpr std::string_view PROGRAM = "tolvex-merge";
// USAGE states both limits as plain text, so a change to either constant must be made there too.
constexpr std::int64_t DEFAULT_MAX_SLIP = 8;
constexpr std::int64_t LARGEST_MAX_SLIP = 64;

constexpr std::string_view USAGE =
    "Usage: tolvex-merge [--max-slip N] [--force] <read>... <image-name>\n"
    "Merges two to sixteen reads of one disc, each named as tolvex names a dump (<read>.subcode\n"
    "and, when there is one, <read>.toc), into <image-name>.subcode and <image-name>.toc. Each\n"
    "read is first placed: every record at the LBA its Q channel says, a read that runs late or\n"
    "early for a stretch, drops or repeats a sector put right. A copy of another read, a\n"
    "record the drive returned without R-W data and a read that holds none do not vote. Then\n"
    "every pack is chosen from what the voting reads hold and written back into its slots.\n"
    "Every pack that is beyond repair, in conflict between the reads or weak is named; reads\n"
    "of two discs are refused.\n"
    "\n"
    "  --max-slip N  the most sectors a read may be out of step (default 8, at most 64)\n"
    "  --force       replace an existing <image-name>.subcode (a dump is never replaced without)\n"
    "  -h, --help    print this text\n"
    "\n"
    "A merged dump without a .toc removes an older <image-name>.toc.\n"
    "\n"
    "Exit status: 0 when the dump was written (named packs included); 1 on a usage error; 2 on\n"
    "bad input or a failed write, and then the last line says which files stand.\n";

// --max-slip carries a value, --force stands alone. A new option also needs a branch in
// `arguments`, whose loop passes over names it does not handle.
constexpr tolvex::companion::KnownOption OPTIONS[] = {{"--max-slip", true}, {"--force", false}};

// Passes through the steps in turn: `arguments` fills the settings and paths, `plan` reads them,
// `work` stores the merge in `merged`. It must outlive `work`, because RunWork is handed the
// addresses of the merged bytes.
struct State {
  std::int64_t max_slip = DEFAULT_MAX_SLIP;
  bool force = false;
  std::vector<NativeString> reads;
  NativeString image, subcode_path, toc_path;
  tolvex::merge::MergeResult merged;
};

// Returns the text of an error, or nothing when the state is ready for `plan`. Options and counts
// are checked first, files are looked at only once those pass, and the output paths are set last.
std::optional<std::string> arguments(const CommandLine& line, State& state) {
  for (const auto& option : line.options) {
    if (option.name == "--force") state.force = true;
    if (option.name != "--max-slip") continue;
    const auto slip =
        tolvex::companion::whole_number("--max-slip", option.value, 0, LARGEST_MAX_SLIP);
    if (slip.error) return slip.error;
    state.max_slip = slip.value;
  }
  // The last operand is the merged dump's name, so three operands are the fewest: two reads and a
  // name. Seventeen are the most, as 17 - 1 gives the 16 reads of MOST_READS.
  if (line.operands.size() < 3) return "two reads or more and the merged dump's name are needed";
  if (line.operands.size() - 1 > tolvex::merge::MOST_READS)
    return "at most " + std::to_string(tolvex::merge::MOST_READS) + " reads";
  state.reads.assign(line.operands.begin(), line.operands.end() - 1);
  // One file given twice would vote twice, or be taken for a copy of itself.
  for (std::size_t b = 1; b < state.reads.size(); ++b) {
    // The identity of the .subcode file is compared, not the name as typed. Each read is held
    // against the earlier ones only, the third against the first and second, so every pair is met
    // once.
    const auto later =
        tolvex::platform::file_identity(tolvex::replace_extension(state.reads[b], "subcode"));
    // Without an identity for the later read the loop does not run, as two missing identities
    // could otherwise pass for one file.
    for (std::size_t a = 0; a < b && later; ++a) {
      if (tolvex::platform::file_identity(tolvex::replace_extension(state.reads[a], "subcode")) ==
          later)
        return tolvex::show_path(state.reads[a]) + " and " + tolvex::show_path(state.reads[b]) +
               " are one read, given twice";
    }
  }
  state.image = line.operands.back();
  state.subcode_path = tolvex::replace_extension(state.image, "subcode");
  state.toc_path = tolvex::replace_extension(state.subcode_path, "toc");
  return std::nullopt;
}

RunPlan plan(State& state) {
  RunPlan plan;
  plan.inputs = tolvex::companion::dump_inputs(state.reads);
  // `work` pushes its contents in this same order, .subcode and then .toc, so change the two
  // together. The .toc is listed even though the merge may yield none, since an older one is then
  // removed.
  plan.outputs = {{state.subcode_path, OutputKind::DUMP}, {state.toc_path, OutputKind::PLAIN_FILE}};
  plan.output_operands = {state.image};
  plan.force = state.force;
  return plan;
}

// Loads every read before merging, since merge_reads compares them all. An unreadable or empty
// read and a refused merge each come back as a failed INPUT step, with `run` still untouched.
std::optional<StepFailure> work(State& state, RunWork& run) {
  std::vector<tolvex::merge::ReadInput> reads;
  for (const NativeString& name : state.reads) {
    tolvex::companion::DumpFiles files = tolvex::companion::read_dump_files(name);
    if (files.problem) return StepFailure{FailedStep::INPUT, *files.problem};
    if (files.subcode.empty())
      return StepFailure{FailedStep::INPUT,
                         tolvex::show_path(files.subcode_path) + ": holds no sector, no read"};
    reads.push_back({name, std::move(files.subcode), std::move(files.toc)});
  }
  state.merged = tolvex::merge::merge_reads(reads, state.max_slip);
  const tolvex::merge::MergeResult& merged = state.merged;
  if (merged.error) return StepFailure{FailedStep::INPUT, *merged.error};
  run.notices = merged.lines;
  run.contents.push_back({&merged.subcode, {}, false});
  // A dump without a .toc leaves no older one beside it: tolvex would scan with its range.
  run.contents.push_back({merged.toc ? &*merged.toc : nullptr, {}, !merged.toc});
  // The sector count takes in the lead-in, since the merged dump begins with it.
  run.report.push_back(
      "wrote " + tolvex::show_path(state.subcode_path) + " (" +
      std::to_string(merged.subcode.size() / tolvex::SECTOR_SIZE) + " sectors)" +
      (merged.toc ? " and " + tolvex::show_path(state.toc_path) : std::string(", no .toc")));
  return std::nullopt;
}

int run_merge(const std::vector<NativeString>& argv) {
  // The reads and the merged dump are held whole; the stages' working arrays come and go.
  tolvex::platform::return_freed_memory_promptly();
  return tolvex::companion::run_companion(tolvex::companion::Program{PROGRAM, USAGE, OPTIONS}, argv,
                                          tolvex::companion::Steps<State>{arguments, plan, work});
}

}  // namespace

TOLVEX_PROGRAM_ENTRY(run_merge)
