// tolvex-view: the screen a CD+G stream draws, as a PNG.

#include <algorithm>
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
    "Usage: tolvex-view [--pack N | --at TIME | --sheet] <stream.cdg> <out.png>\n"
    "Draws the screen a CD+G stream shows, 300 x 216 pixels with its border, as a PNG: once\n"
    "every pack is drawn, or the first N, or those of the first SECONDS (300 packs a second).\n"
    "Packs of other modes are passed over; packs whose fields are out of range are skipped and\n"
    "counted.\n"
    "\n"
    "  --pack N      the screen once the first N packs are drawn\n"
    "  --at TIME     the screen at this time of the stream: seconds (83.45) or as the sheets\n"
    "                label it (01:23.45)\n"
    "  --sheet       a contact sheet: the screen before every clear and at least every ten\n"
    "                seconds, each with its time, four to a row\n"
    "  -h, --help    print this text\n"
    "\n"
    "Exit status: 0 when the picture was written; 1 on a usage error; 2 when the stream cannot\n"
    "be read or the picture written.\n";

// The flag says whether a value follows the option. arguments takes whatever is neither --sheet
// nor --pack for --at, so an option added here needs a branch of its own there.
constexpr tolvex::companion::KnownOption OPTIONS[] = {
    {"--pack", true}, {"--at", true}, {"--sheet", false}};

// A stream of a 100-minute disc's packs at most; a .cdg is read whole.
constexpr std::uint64_t MOST_STREAM_BYTES = static_cast<std::uint64_t>(tolvex::MOST_DISC_SECTORS) *
                                            tolvex::PACKS_PER_SECTOR * tolvex::PACK_SIZE;

// Filled by arguments and read by the steps after it. `packs` serves both --pack and --at, which
// arguments turns into a pack count, and is empty when the whole stream is to be drawn.
struct State {
  NativeString stream, picture;
  std::optional<std::uint64_t> packs;
  bool sheet = false;
  // Kept here and not in work because run.contents holds a pointer to it, which must stay good
  // after work returns.
  std::vector<std::uint8_t> png;
};

// A time of the stream as the contact sheets label it, "01:23.45", or as seconds, "83.45" or
// "83": the packs drawn by then, 300 a second, a fraction's part of a pack left out.
std::optional<std::uint64_t> packs_at(std::string_view text) {
  // 360,000 seconds, which is 108,000,000 packs.
  constexpr std::uint64_t MOST_SECONDS = 100 * 60 * 60;
  // At least one digit and at most nine, so value stays below 1,000,000,000 and none of the
  // products below can overflow 64 bits.
  const auto digits = [](std::string_view d) {
    return !d.empty() && d.size() <= 9 &&
           std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto value = [](std::string_view d) {
    std::uint64_t n = 0;
    for (const char c : d) n = 10 * n + static_cast<std::uint64_t>(c - '0');
    return n;
  };
  std::string_view fraction;
  if (const auto dot = text.find('.'); dot != std::string_view::npos) {
    fraction = text.substr(dot + 1);
    text = text.substr(0, dot);
    // A dot must have digits after it, so "83." is refused. The part before it is checked further
    // on, which refuses ".5" too.
    if (!digits(fraction)) return std::nullopt;
  }
  std::uint64_t seconds = 0;
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    // The seconds after a colon need two digits and must be below 60, so "1:5" and "01:75" are
    // refused. Minutes may go past 59: "200:30" is 12,030 seconds. A second colon fails the digit
    // test.
    const std::string_view minutes = text.substr(0, colon), within = text.substr(colon + 1);
    if (!digits(minutes) || within.size() != 2 || !digits(within) ||
        value(within) >= static_cast<std::uint64_t>(tolvex::SECONDS_PER_MINUTE))
      return std::nullopt;
    seconds =
        value(minutes) * static_cast<std::uint64_t>(tolvex::SECONDS_PER_MINUTE) + value(within);
  } else {
    if (!digits(text)) return std::nullopt;
    seconds = value(text);
  }
  if (seconds > MOST_SECONDS) return std::nullopt;
  // The scale follows the number of digits, not the value, so leading zeros count: "0.05" is 5
  // over 100 and gives 15 packs, where "0.5" gives 150.
  std::uint64_t scale = 1;
  for (std::size_t k = 0; k < fraction.size(); ++k) scale *= 10;
  // "01:23.45" is 83 seconds, 24,900 packs, and 45 * 300 / 100 = 135 more, 25,035 in all. Division
  // comes last and rounds down, so "0.005" gives 1 pack and not 1.5.
  return seconds * tolvex::screen::PACKS_PER_SECOND +
         (fraction.empty() ? 0 : value(fraction) * tolvex::screen::PACKS_PER_SECOND / scale);
}

std::optional<std::string> arguments(const CommandLine& line, State& state) {
  for (const auto& option : line.options) {
    // Asked at the start of each round, so it catches any second option, the same one twice
    // included. A count of 0 is caught as well, because the optional is filled even then.
    if (state.packs || state.sheet)
      return std::string("--pack, --at and --sheet each choose what is drawn: give one");
    if (option.name == "--sheet") {
      state.sheet = true;
    } else if (option.name == "--pack") {
      const auto n = tolvex::companion::whole_number("--pack", option.value, 0, 1LL << 40);
      if (n.error) return n.error;
      state.packs = static_cast<std::uint64_t>(n.value);
    } else {
      state.packs = packs_at(option.value);
      if (!state.packs)
        return "--at takes a time of the stream as seconds (83, 83.45) or as the sheets label it "
               "(01:23.45), at most 100 hours, got " +
               tolvex::show_path(option.value);
    }
  }
  if (line.operands.size() != 2) return "a stream and a picture are needed";
  state.stream = line.operands[0];
  state.picture = line.operands[1];
  return std::nullopt;
}

// Names the file to be read and the one to be written, taken from the state, so arguments must
// have filled both first.
RunPlan plan(State& state) {
  RunPlan plan;
  plan.inputs = {{"input", state.stream}};
  plan.outputs = {{state.picture, OutputKind::PLAIN_FILE}};
  return plan;
}

// Reads the stream, draws either the contact sheet or a single screen, and leaves the PNG in the
// state with a report line. It writes no file itself: the bytes are handed over through
// run.contents. A failure names the step, input or output, that it belongs to.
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
    // Moved into the state before its address is given away; the pointer in run.contents refers to
    // state.png, so nothing may change that afterwards.
    state.png = std::move(png.bytes);
    run.contents.push_back({&state.png, {}, false});
    const std::size_t frames = sheet.frames;
    run.report.push_back(
        "drew a sheet of " + tolvex::count_of(frames, "frame") + " of " +
        tolvex::count_of(packs, "pack") + " into " + tolvex::show_path(state.picture) +
        (sheet.blank_left_out
             ? " (" + tolvex::count_of(sheet.blank_left_out, "blank screen") + " left out)"
             : std::string()));
    // A second line is added only when the sheet was too small. The total is made up again from
    // the frames drawn and those left out.
    if (sheet.frames_left_out)
      run.report.push_back(
          "the stream has " + tolvex::count_of(frames + sheet.frames_left_out, "moment") +
          " to draw; a sheet holds " + std::to_string(tolvex::screen::SHEET_MOST_FRAMES) +
          ", so it runs to the last that fits and then the end (" +
          std::to_string(sheet.frames_left_out) + " left out)");
    return std::nullopt;
  }
  // A count past the end is cut to the stream's length, so --pack 500 on a stream of 300 packs
  // draws 300. With 0 the loop does not run and the untouched screen is what gets written.
  const std::size_t drawn = state.packs ? std::min<std::uint64_t>(*state.packs, packs) : packs;
  tolvex::screen::Screen screen;
  tolvex::screen::DrawCounts counts;
  // Packs are drawn from the first, in order, onto one screen. A picture at a later point builds
  // on everything before it, so the loop cannot start nearer to the time asked for.
  for (std::size_t k = 0; k < drawn; ++k) tolvex::screen::draw_pack(screen, stream[k], counts);
  const auto rgb = tolvex::screen::picture_of(screen);
  tolvex::screen::PngBytes png =
      tolvex::screen::png_of(rgb, tolvex::screen::WIDTH, tolvex::screen::HEIGHT);
  if (png.problem) return StepFailure{FailedStep::OUTPUT, *png.problem};
  state.png = std::move(png.bytes);
  run.contents.push_back({&state.png, {}, false});
  // The first number is how many packs were gone through; the ones in brackets, kept by draw_pack,
  // say what became of them.
  run.report.push_back("drew " + tolvex::count_of(drawn, "pack") + " of " + std::to_string(packs) +
                       " (" + std::to_string(counts.drawn) + " drawn, " +
                       std::to_string(counts.other_modes) + " of other modes, " +
                       std::to_string(counts.out_of_range) + " out of range) into " +
                       tolvex::show_path(state.picture));
  return std::nullopt;
}

// Hands the three steps to run_companion together with the texts and options. They share one
// State, so what one step stores is there for the next.
int run_view(const std::vector<NativeString>& argv) {
  return tolvex::companion::run_companion(tolvex::companion::Program{PROGRAM, USAGE, OPTIONS}, argv,
                                          tolvex::companion::Steps<State>{arguments, plan, work});
}

}  // namespace

TOLVEX_PROGRAM_ENTRY(run_view)
