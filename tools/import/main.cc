// tolvex-import: turns a CloneCD image or a raw+96 rip into <image-name>.subcode and .toc.

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/companion.h"
#include "import/import.h"
#include "platform/entry.h"
#include "text/paths.h"

namespace {

using tolvex::companion::kExitBadInput;
using tolvex::companion::kExitWritten;
using tolvex::platform::NativeString;

constexpr std::string_view kProgram = "tolvex-import";

constexpr std::string_view kUsage =
    "Usage: tolvex-import [--lead-out LBA] <rip> <image-name>\n"
    "Writes <image-name>.subcode and <image-name>.toc for tolvex from a rip that starts at LBA 0:\n"
    "  <rip>.ccd  a CloneCD image: the control file, with the .sub of the same stem beside it\n"
    "             (96 bytes a sector, eight 12-byte channel blocks P..W)\n"
    "  any other  a raw+96 file: 2448-byte sectors, 2352 bytes of audio then 96 subchannel bytes,\n"
    "             interleaved P-W, channel-split or R-W packs; the bytes tell which, and the\n"
    "             import says what it took\n"
    "The 45150 lead-in sectors such rips lack are written as zeros. Both files are written under\n"
    "temporary names beside them and put in place together once complete.\n"
    "\n"
    "  --lead-out LBA  the lead-out to record (default: the .ccd's, or the raw file's length)\n"
    "  -h, --help      print this text\n"
    "\n"
    "Exit status: 0 when both files were written; 1 on a usage error; 2 on bad input or a failed\n"
    "write, and then no file was changed.\n";

struct Arguments {
  std::vector<NativeString> operands;
  std::optional<std::uint32_t> lead_out;
};

int usage_error(const std::string& text) {
  return tolvex::companion::usage_error(kProgram, text, kUsage);
}

std::optional<std::uint32_t> lba(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int run_import(const std::vector<NativeString>& argv) {
  Arguments args;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return tolvex::companion::show_help(kUsage);
    if (arg == "--lead-out") {
      if (i + 1 >= argv.size()) return usage_error("--lead-out needs an LBA");
      args.lead_out = lba(argv[++i]);
      if (!args.lead_out)
        return usage_error("bad LBA for --lead-out: " + tolvex::quote_path(argv[i]));
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option " + tolvex::quote_path(arg));
    } else {
      args.operands.emplace_back(arg);
    }
  }
  if (args.operands.size() != 2) return usage_error("a rip and an image name are needed");

  const tolvex::import::ImportResult result =
      tolvex::import::import_rip({args.operands[0], args.operands[1], args.lead_out});
  for (const std::string& notice : result.notices) tolvex::companion::say(kProgram, notice);
  if (!result.ok) {
    tolvex::companion::say(kProgram, result.error);
    return kExitBadInput;
  }
  const std::size_t tracks = result.toc.tracks.size();
  tolvex::companion::say(kProgram, "wrote " + tolvex::quote_path(result.subcode_path) + " (" +
                                       std::to_string(result.sectors) + " sectors) and " +
                                       tolvex::quote_path(result.toc_path) + " (" +
                                       tolvex::companion::count_of(tracks, "track") +
                                       ", lead-out at LBA " + std::to_string(result.toc.lead_out) +
                                       ")");
  return kExitWritten;
}

}  // namespace

TOLVEX_PROGRAM_ENTRY(run_import)
