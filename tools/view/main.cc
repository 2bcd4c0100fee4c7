// tolvex-view: the screen a CD+G stream draws, as a PNG.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/companion.h"
#include "companion/skeleton.h"
#include "disc/disc_time.h"
#include "platform/entry.h"
#include "screen/png_out.h"
#include "screen/screen.h"
#include "screen/sheet.h"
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

constexpr std::string_view PROGRAM = "tolvex-view";

constexpr std::string_view USAGE =
    "Usage: tolvex-view [--pack N | --at SECONDS | --sheet] <stream.cdg> <out.png>\n"
    "Draws the screen a CD+G stream shows, 300 x 216 pixels with its border, as a PNG: once\n"
    "every pack is drawn, or the first N, or those of the first SECONDS (300 packs a second).\n"
    "Packs of other modes are passed over; packs whose fields are out of range are skipped and\n"
    "counted.\n"
    "\n"
    "  --pack N      the screen once the first N packs are drawn\n"
    "  --at SECONDS  the screen at this time of the stream\n"
    "  --sheet       a contact sheet: the screen before every clear and at least every ten\n"
    "                seconds, each with its time, four to a row\n"
    "  -h, --help    print this text\n"
    "\n"
    "Exit status: 0 when the picture was written; 1 on a usage error; 2 when the stream cannot\n"
    "be read or the picture written.\n";

constexpr tolvex::companion::KnownOption OPTIONS[] = {
    {"--pack", true}, {"--at", true}, {"--sheet", false}};

// A stream of a 100-minute disc's packs at most; a .cdg is read whole.
constexpr std::uint64_t MOST_STREAM_BYTES = static_cast<std::uint64_t>(tolvex::MOST_DISC_SECTORS) *
                                            tolvex::PACKS_PER_SECTOR * tolvex::PACK_SIZE;

struct State {
  NativeString stream, picture;
  std::optional<std::uint64_t> packs;
  bool sheet = false;
  std::vector<std::uint8_t> png;
};

std::optional<std::string> arguments(const CommandLine& line, State& state) {
  for (const auto& option : line.options) {
    if (state.packs || state.sheet)
      return std::string("--pack, --at and --sheet each choose what is drawn: give one");
    if (option.name == "--sheet") {
      state.sheet = true;
    } else if (option.name == "--pack") {
      const auto n = tolvex::companion::whole_number("--pack", option.value, 0, 1LL << 40);
      if (n.error) return n.error;
      state.packs = static_cast<std::uint64_t>(n.value);
    } else {
      const auto seconds = tolvex::companion::whole_number("--at", option.value, 0, 100 * 60 * 60);
      if (seconds.error) return seconds.error;
      state.packs = static_cast<std::uint64_t>(seconds.value) * tolvex::screen::PACKS_PER_SECOND;
    }
  }
  if (line.operands.size() != 2) return "a stream and a picture are needed";
  state.stream = line.operands[0];
  state.picture = line.operands[1];
  return std::nullopt;
}

RunPlan plan(State& state) {
  RunPlan plan;
  plan.inputs = {{"input", state.stream}};
  plan.outputs = {{state.picture, OutputKind::PLAIN_FILE}};
  return plan;
}

std::optional<StepFailure> work(State& state, RunWork& run) {
  const tolvex::SmallRead read = tolvex::read_small_file(state.stream, MOST_STREAM_BYTES);
  if (read.problem) return StepFailure{FailedStep::INPUT, *read.problem};
  const std::vector<tolvex::Pack> stream = tolvex::screen::packs_of(
      {reinterpret_cast<const std::uint8_t*>(read.text.data()), read.text.size()});
  const std::size_t packs = stream.size();
  if (state.sheet) {
    const tolvex::screen::Image sheet = tolvex::screen::contact_sheet(stream);
    tolvex::screen::PngBytes png = tolvex::screen::png_of(sheet.rgb, sheet.width, sheet.height);
    if (png.problem) return StepFailure{FailedStep::OUTPUT, *png.problem};
    state.png = std::move(png.bytes);
    run.contents.push_back({&state.png, {}, false});
    const std::size_t frames = tolvex::screen::sheet_moments(stream).size() - sheet.frames_left_out;
    run.report.push_back("drew a sheet of " + tolvex::count_of(frames, "frame") + " of " +
                         tolvex::count_of(packs, "pack") + " into " +
                         tolvex::show_path(state.picture));
    if (sheet.frames_left_out)
      run.report.push_back(
          "the stream has " + tolvex::count_of(frames + sheet.frames_left_out, "moment") +
          " to draw; a sheet holds " + std::to_string(tolvex::screen::SHEET_MOST_FRAMES) +
          ", so it runs to the last that fits and then the end (" +
          std::to_string(sheet.frames_left_out) + " left out)");
    return std::nullopt;
  }
  const std::size_t drawn = state.packs ? std::min<std::uint64_t>(*state.packs, packs) : packs;
  tolvex::screen::Screen screen;
  tolvex::screen::DrawCounts counts;
  for (std::size_t k = 0; k < drawn; ++k) tolvex::screen::draw_pack(screen, stream[k], counts);
  const auto rgb = tolvex::screen::picture_of(screen);
  tolvex::screen::PngBytes png =
      tolvex::screen::png_of(rgb, tolvex::screen::WIDTH, tolvex::screen::HEIGHT);
  if (png.problem) return StepFailure{FailedStep::OUTPUT, *png.problem};
  state.png = std::move(png.bytes);
  run.contents.push_back({&state.png, {}, false});
  run.report.push_back("drew " + tolvex::count_of(drawn, "pack") + " of " + std::to_string(packs) +
                       " (" + std::to_string(counts.drawn) + " drawn, " +
                       std::to_string(counts.other_modes) + " of other modes, " +
                       std::to_string(counts.out_of_range) + " out of range) into " +
                       tolvex::show_path(state.picture));
  return std::nullopt;
}

int run_view(const std::vector<NativeString>& argv) {
  return tolvex::companion::run_companion(tolvex::companion::Program{PROGRAM, USAGE, OPTIONS}, argv,
                                          tolvex::companion::Steps<State>{arguments, plan, work});
}

}  // namespace

TOLVEX_PROGRAM_ENTRY(run_view)
