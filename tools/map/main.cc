// tolvex-map: a picture of where one or more dumps of a disc are damaged, and a summary per
// track.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "companion/skeleton.h"
#include "map/map.h"
#include "platform/entry.h"
#include "subcode/format.h"
#include "text/paths.h"
#include "toc/toc.h"

namespace {

using tolvex::companion::CommandLine;
using tolvex::companion::FailedStep;
using tolvex::companion::OutputKind;
using tolvex::companion::RunPlan;
using tolvex::companion::RunWork;
using tolvex::companion::StepFailure;
using tolvex::platform::NativeString;

constexpr std::string_view PROGRAM = "tolvex-map";

constexpr std::string_view USAGE =
    "Usage: tolvex-map <dump>... <map.svg>\n"
    "Scans each dump as tolvex does (<dump>.subcode and, when there is one, <dump>.toc) and draws\n"
    "the disc in lines of ten minutes, one row per dump in each, lined up by LBA, a cell a "
    "second:\n"
    "coloured by the worst pack in it (clean, corrected, beyond repair but no graphics, graphics\n"
    "lost, missing), darker the more of its packs are damaged, Q failures marked, the .toc's\n"
    "tracks as bands, each row's totals beside it. On standard error, per track: the stretches\n"
    "beyond repair or suspect, then those repaired (times within the track), and the packs\n"
    "corrected and beyond repair, with how many were graphics (CD+G, CD+EG); the last\n"
    "line is the verdict, whose first word is clean, repaired, intact, suspect, damaged or\n"
    "incomplete; for several dumps, the worst one's. A dump given twice is said once.\n"
    "\n"
    "  -h, --help  print this text\n"
    "\n"
    "Exit status: 0 when the map was written, whatever the verdict; 1 on a usage error; 2 on a\n"
    "dump that cannot be read or a map that cannot be written, and then the last line says\n"
    "which files stand.\n";

// svg is kept here because the run's contents point at it and are written after work has returned.
struct State {
  std::vector<NativeString> dumps;
  NativeString svg_path;
  std::vector<std::uint8_t> svg;
};

bool ends_in_svg(std::string_view path) {
  // Without this check the subtraction below would wrap for a short name, and substr would throw.
  if (path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  // Folds ASCII capitals only, whatever the locale, so "Map.SVG" passes as "map.svg" does.
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".svg";
}

std::optional<std::string> arguments(const CommandLine& line, State& state) {
  // Must come first: end() - 1 and back() below need operands to work on, and with a single one
  // the list of dumps would be empty.
  if (line.operands.size() < 2) return "at least one dump and the map's name are needed";
  state.dumps.assign(line.operands.begin(), line.operands.end() - 1);
  state.svg_path = line.operands.back();
  // With the map's name forgotten, as in "tolvex-map a b", the dump b would otherwise become the
  // output. Here the run ends as a usage error that suggests b.svg.
  if (!ends_in_svg(state.svg_path))
    return "the last operand is the map, " + tolvex::show_path(state.svg_path + ".svg");
  return std::nullopt;
}

RunPlan plan(State& state) {
  RunPlan plan;
  // Built from the names as given, repeats included; they are dropped later, in work.
  plan.inputs = tolvex::companion::dump_inputs(state.dumps);
  plan.outputs = {{state.svg_path, OutputKind::PLAIN_FILE}};
  return plan;
}

// Fails in two ways, both bad input: the files cannot be read, or their bytes give no map. The
// dump is assigned only on success.
std::optional<StepFailure> read_dump(const NativeString& name, tolvex::map::DumpMap& dump) {
  const tolvex::companion::DumpFiles files = tolvex::companion::read_dump_files(name);
  if (files.problem) return StepFailure{FailedStep::INPUT, *files.problem};
  tolvex::map::ReadMap read = tolvex::map::read_map(name, files.subcode, files.toc);
  if (!read.map) return StepFailure{FailedStep::INPUT, read.error};
  dump = std::move(*read.map);
  return std::nullopt;
}

// The same dump given twice, under any spelling, is read and said once.
std::vector<NativeString> distinct_dumps(const std::vector<NativeString>& names,
                                         std::vector<std::string>& notices) {
  // Keeps the order given and the first spelling of each dump: for a, ./a and b the result is a
  // and b, with one notice for ./a.
  std::vector<NativeString> distinct;
  std::vector<tolvex::platform::FileIdentity> seen;
  for (const NativeString& name : names) {
    const auto identity =
        tolvex::platform::file_identity(tolvex::replace_extension(name, "subcode"));
    // Dumps are compared by the identity of their .subcode file, not by name. A name that yields
    // no identity is never taken for a repeat; it stays in the list, so read_dump gets to report
    // on it.
    if (identity && std::find(seen.begin(), seen.end(), *identity) != seen.end()) {
      notices.push_back(tolvex::show_path(name) + " is a dump given before: said once");
      continue;
    }
    if (identity) seen.push_back(*identity);
    distinct.push_back(name);
  }
  return distinct;
}

std::optional<StepFailure> work(State& state, RunWork& run) {
  const std::vector<NativeString> names = distinct_dumps(state.dumps, run.notices);
  // Sized up front so that dumps[k] is filled from names[k]. All maps are held at once, because
  // the layout and the picture are made from the whole set.
  std::vector<tolvex::map::DumpMap> dumps(names.size());
  for (std::size_t k = 0; k < dumps.size(); ++k) {
    // The first dump that fails ends the run; no map is drawn from the others.
    if (auto failure = read_dump(names[k], dumps[k])) return failure;
  }
  for (const tolvex::map::DumpMap& dump : dumps) {
    for (const std::string& line : tolvex::map::track_lines(dump)) run.notices.push_back(line);
  }
  // One layout serves both the picture and the verdict's totals, so the two rest on the same
  // figures.
  const tolvex::map::MapLayout layout = tolvex::map::map_layout(dumps);
  const std::string svg = tolvex::map::map_svg(dumps, layout);
  // The text is copied into bytes owned by state, the form in which an output's contents are
  // handed over; the local string is gone when work returns.
  state.svg.assign(svg.begin(), svg.end());
  run.contents.push_back({&state.svg, {}, false});
  // The verdict must stay last, since the usage text promises it as the last line; further report
  // lines belong before it.
  run.report = {"wrote " + tolvex::show_path(state.svg_path),
                tolvex::map::verdict_line(dumps, layout.totals)};
  // Damage found in a dump is no failure: the verdict tells of it, and the run goes on to write
  // the map.
  return std::nullopt;
}

int run_map(const std::vector<NativeString>& argv) {
  // The option list is empty, which is why arguments looks at operands alone.
  return tolvex::companion::run_companion(tolvex::companion::Program{PROGRAM, USAGE, {}}, argv,
                                          tolvex::companion::Steps<State>{arguments, plan, work});
}

}  // namespace

TOLVEX_PROGRAM_ENTRY(run_map)
