// tolvex-map: a picture of where one or more dumps of a disc are damaged, and a summary per
// track.

#include <string>
#include <string_view>
#include <vector>

#include "companion/companion.h"
#include "map/map.h"
#include "platform/entry.h"
#include "subcode/format.h"
#include "text/paths.h"
#include "toc/toc.h"

namespace {

using tolvex::companion::kExitBadInput;
using tolvex::companion::kExitWritten;
using tolvex::platform::NativeString;

constexpr std::string_view kProgram = "tolvex-map";

constexpr std::string_view kUsage =
    "Usage: tolvex-map <dump>... <map.svg>\n"
    "Scans each dump as tolvex does (<dump>.subcode and, when there is one, <dump>.toc) and draws\n"
    "one row per dump on a time axis of seconds, lined up by LBA: each cell coloured by the worst\n"
    "pack in it (clean, corrected, beyond repair, missing), Q failures marked, the .toc's tracks\n"
    "as bands. On standard error, per track: the damaged stretches (times within the track) and\n"
    "the packs corrected and beyond repair, with how many were graphics (CD+G, CD+EG); the last\n"
    "line is the verdict, whose first word is clean, repaired, intact, damaged or incomplete.\n"
    "\n"
    "  -h, --help  print this text\n"
    "\n"
    "Exit status: 0 when the map was written, whatever the verdict; 1 on a usage error; 2 on a\n"
    "dump that cannot be read or a map that cannot be written, and then no file was changed.\n";

struct Fail {
  std::string text;
};

tolvex::map::DumpMap read_dump(const NativeString& name) {
  const tolvex::companion::DumpFiles files = tolvex::companion::read_dump_files(name);
  if (files.problem) throw Fail{*files.problem};
  if (files.subcode.size() % tolvex::SECTOR_SIZE != 0)
    throw Fail{tolvex::quote_path(files.subcode_path) + ": " +
               tolvex::companion::count_of(files.subcode.size(), "byte") +
               ", not a whole number of 96-byte sectors"};
  const std::uint64_t sectors = files.subcode.size() / tolvex::SECTOR_SIZE;
  const auto lead_in = static_cast<std::uint64_t>(tolvex::LBA_OFFSET);
  tolvex::map::DumpMap dump{name, sectors > lead_in ? sectors - lead_in : 0, {{1, 0}}, {}};
  if (files.toc) {
    const tolvex::TocResult parsed = tolvex::parse_toc(*files.toc);
    if (!parsed.ok)
      throw Fail{tolvex::quote_path(files.toc_path) + ": not a READ TOC response tolvex reads (" +
                 parsed.error + ")"};
    dump.lead_out = parsed.lead_out;
    if (!parsed.tracks.empty()) dump.tracks = tolvex::map::toc_tracks(parsed.tracks);
  }
  dump.sectors = tolvex::map::scan_dump(files.subcode, dump.lead_out);
  return dump;
}

int run_map(const std::vector<NativeString>& argv) {
  std::vector<NativeString> operands;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return tolvex::companion::show_help(kUsage);
    if (arg.size() > 1 && arg[0] == '-' && arg != "--")
      return tolvex::companion::usage_error(kProgram, "unknown option " + tolvex::quote_path(arg),
                                            kUsage);
    operands.emplace_back(arg);
  }
  if (operands.size() < 2)
    return tolvex::companion::usage_error(
        kProgram, "at least one dump and the map's name are needed", kUsage);
  const NativeString svg_path = operands.back();
  operands.pop_back();
  try {
    std::vector<tolvex::companion::Named> inputs;
    for (const NativeString& name : operands) {
      const NativeString subcode = tolvex::replace_extension(name, "subcode");
      inputs.push_back({"input", subcode});
      inputs.push_back({"input", tolvex::replace_extension(subcode, "toc")});
    }
    if (auto clash = tolvex::companion::output_clash(inputs, {svg_path})) throw Fail{*clash};
    std::vector<tolvex::map::DumpMap> dumps;
    for (const NativeString& name : operands) dumps.push_back(read_dump(name));
    for (const tolvex::map::DumpMap& dump : dumps) {
      for (const std::string& line : tolvex::map::track_lines(dump))
        tolvex::companion::say(kProgram, line);
    }
    const std::string svg = tolvex::map::map_svg(dumps);
    const std::vector<std::uint8_t> bytes(svg.begin(), svg.end());
    for (const std::string& line : tolvex::companion::leftover_lines({svg_path}))
      tolvex::companion::say(kProgram, line);
    if (auto failure = tolvex::companion::write_output_set({{svg_path, &bytes}}))
      throw Fail{*failure};
    tolvex::companion::say(kProgram, "wrote " + tolvex::quote_path(svg_path));
    tolvex::companion::say(kProgram, tolvex::map::verdict_line(dumps));
  } catch (const Fail& fail) {
    tolvex::companion::say(kProgram, fail.text);
    return kExitBadInput;
  }
  return kExitWritten;
}

}  // namespace

TOLVEX_PROGRAM_ENTRY(run_map)
