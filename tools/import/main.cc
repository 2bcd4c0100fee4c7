// tolvex-import: turns a CloneCD image or a raw+96 rip into <image-name>.subcode and .toc.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "companion/skeleton.h"
#include "import/import.h"
#include "platform/entry.h"
#include "text/file_text.h"
#include "text/paths.h"

namespace {

using tolvex::companion::CommandLine;
using tolvex::companion::FailedStep;
using tolvex::companion::OutputKind;
using tolvex::companion::RunPlan;
using tolvex::companion::RunWork;
using tolvex::companion::StepFailure;
using tolvex::platform::NativeString;

constexpr std::string_view PROGRAM = "tolvex-import";

constexpr std::string_view USAGE =
    "Usage: tolvex-import [--lead-out LBA] [--sub-offset N] [--force] <rip> <image-name>\n"
    "Writes <image-name>.subcode and <image-name>.toc for tolvex from a rip that starts at LBA 0:\n"
    "  <rip>.ccd  a CloneCD image: the control file, with the .sub of the same stem beside it\n"
    "             (96 bytes a sector, eight 12-byte channel blocks P..W)\n"
    "  <rip>.cue  a cue sheet: its CDG tracks (2448-byte sectors) in one file or one a track\n"
    "  any other  a raw+96 file: 2448-byte sectors, 2352 bytes of audio then 96 subchannel bytes\n"
    "The subchannel bytes of a cue sheet's or raw file's sectors may be interleaved P-W,\n"
    "channel-split or R-W packs; the bytes tell which, and the import says what it took. Each\n"
    "record is placed against its audio by its Q channel, every track goes into the .toc, and\n"
    "the titles of CD-Text or the cue sheet are listed.\n"
    "The 45150 lead-in sectors such rips lack are written as zeros. Both files are written under\n"
    "temporary names beside them and put in place together once complete.\n"
    "\n"
    "  --lead-out LBA  the lead-out to record (default: the .ccd's, or the raw file's length)\n"
    "  --sub-offset N  place the subchannel N sectors late (N < 0: early) against the audio\n"
    "                  over the whole rip, instead of by its Q channel (a rip without Q)\n"
    "  --force         replace an existing <image-name>.subcode (never replaced without)\n"
    "  -h, --help      print this text\n"
    "\n"
    "Exit status: 0 when both files were written; 1 on a usage error; 2 on bad input or a failed\n"
    "write, and then the last line says which files stand.\n";

constexpr tolvex::companion::KnownOption OPTIONS[] = {
    {"--lead-out", true}, {"--sub-offset", true}, {"--force", false}};

// Filled in step order: arguments sets request and force, plan sets names, work sets prepared and
// toc. The last two live here rather than in work because the run's contents point at their bytes,
// which are written after work has returned.
struct State {
  tolvex::import::ImportRequest request;
  bool force = false;
  tolvex::import::ImportNames names;
  tolvex::import::PreparedImport prepared;
  std::vector<std::uint8_t> toc;
};

constexpr std::int64_t SUB_OFFSET_MOST = 75 * 60;  // a minute of sectors

// Options are taken in the order given, so a repeated one overrides the earlier value. Text
// returned here ends the run as a usage error, before the rip is opened.
std::optional<std::string> arguments(const CommandLine& line, State& state) {
  for (const auto& option : line.options) {
    if (option.name == "--force") state.force = true;
    if (option.name == "--sub-offset") {
      // Accepts -4500 to 4500, both ends included; the value is used only once the error has been
      // ruled out.
      const auto n = tolvex::companion::whole_number("--sub-offset", option.value, -SUB_OFFSET_MOST,
                                                     SUB_OFFSET_MOST);
      if (n.error) return n.error;
      state.request.sub_offset = n.value;
    }
    // From here down the loop body belongs to --lead-out alone, so handling for another option has
    // to go above this line.
    if (option.name != "--lead-out") continue;
    // The upper bound is the largest 32-bit value, which makes the narrowing cast below lossless.
    const auto lba = tolvex::companion::whole_number("--lead-out", option.value, 0, 0xFFFFFFFFLL);
    if (lba.error) return lba.error;
    state.request.lead_out = static_cast<std::uint32_t>(lba.value);
  }
  // Checked after the options, so a bad option value is reported ahead of a missing operand; it
  // also guards the two index reads below.
  if (line.operands.size() != 2) return "a rip and an image name are needed";
  state.request.rip = line.operands[0];
  state.request.image_name = line.operands[1];
  return std::nullopt;
}

// Opens the rip as a side effect, since its files must be known to be named as inputs. A RunPlan
// has no place for an error, so a rip that fails to open is kept in state.names.opened and
// reported by work.
RunPlan plan(State& state) {
  state.names = tolvex::import::import_names(state.request);
  RunPlan plan;
  plan.inputs = std::move(state.names.inputs);  // the work needs only the opened rip
  // This order is a contract with work, which must push its contents in the same one: .subcode
  // first, .toc second. Only the .subcode is guarded by --force; an existing .toc is replaced
  // without it.
  plan.outputs = {{state.names.subcode_path, OutputKind::DUMP},
                  {state.names.toc_path, OutputKind::PLAIN_FILE}};
  plan.output_operands = {state.request.image_name};
  plan.force = state.force;
  return plan;
}

std::optional<StepFailure> work(State& state, RunWork& run) {
  state.prepared = tolvex::import::prepare_import(state.request, state.names.opened);
  // A reference into state, not a local copy: the address of its subcode is handed to the run
  // below.
  tolvex::import::PreparedImport& prepared = state.prepared;
  if (!prepared.error.empty()) return StepFailure{FailedStep::INPUT, prepared.error};
  run.notices = prepared.notices;
  state.toc = tolvex::toc_bytes(prepared.toc);
  // Contents hold pointers, not copies, so neither vector may be changed or moved from after this.
  run.contents.push_back({&prepared.subcode, {}, false});
  run.contents.push_back({&state.toc, {}, false});
  const std::size_t tracks = prepared.toc.tracks.size();
  run.report = prepared.report;
  // Composed before anything is written, but the frame says the report only once both files are in
  // place, so "wrote" holds by then.
  run.report.push_back("wrote " + tolvex::show_path(state.names.subcode_path) + " (" +
                       std::to_string(prepared.subcode.size() / tolvex::SECTOR_SIZE) +
                       " sectors) and " + tolvex::show_path(state.names.toc_path) + " (" +
                       tolvex::count_of(tracks, "track") + ", lead-out at LBA " +
                       std::to_string(prepared.toc.lead_out) + ")");
  return std::nullopt;
}

int run_import(const std::vector<NativeString>& argv) {
  // The steps are matched to the fields of Steps by position. The temporary Program lasts until
  // run_companion returns, and OPTIONS, to which it refers, is static.
  return tolvex::companion::run_companion(tolvex::companion::Program{PROGRAM, USAGE, OPTIONS}, argv,
                                          tolvex::companion::Steps<State>{arguments, plan, work});
}

}  // namespace

TOLVEX_PROGRAM_ENTRY(run_import)
