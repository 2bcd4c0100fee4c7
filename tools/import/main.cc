// tolvex-import: turns a CloneCD image or a raw+96 rip into <image-name>.subcode and .toc.

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binary_console.h"

#include "import/import.h"
#include "main/paths.h"

namespace {

constexpr int kUsageError = 1;
constexpr int kBadInput = 2;

constexpr const char* kUsage =
    "Usage: tolvex-import [--lead-out LBA] <rip> <image-name>\n"
    "Writes <image-name>.subcode and <image-name>.toc for tolvex from a rip that starts at LBA 0:\n"
    "  <rip>.ccd  a CloneCD image: the control file, with the .sub of the same stem beside it\n"
    "             (96 bytes a sector, eight 12-byte channel blocks P..W)\n"
    "  any other  a raw+96 file: 2448-byte sectors, 2352 bytes of audio then 96 subchannel bytes\n"
    "The 45150 lead-in sectors such rips lack are written as zeros. Each file is written under a\n"
    "temporary name beside it and renamed into place once complete.\n"
    "\n"
    "  --lead-out LBA  the lead-out to record (default: the .ccd's, or the raw file's length)\n"
    "  -h, --help      print this text\n"
    "\n"
    "Exit status: 0 when both files were written; 1 on a usage error; 2 on bad input or a failed\n"
    "write, with nothing left behind.\n";

struct Arguments {
  std::vector<std::string> operands;
  std::optional<std::uint32_t> lead_out;
};

int usage_error(const std::string& text) {
  std::fprintf(stderr, "tolvex-import: %s\n%s", text.c_str(), kUsage);
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  tolvex::binary_console();
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--lead-out") {
      if (i + 1 >= argc) return usage_error("--lead-out needs an LBA");
      const std::string_view text = argv[++i];
      std::uint32_t lba = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), lba);
      if (error != std::errc{} || end != text.data() + text.size())
        return usage_error("bad LBA for --lead-out: \"" + std::string(text) + "\"");
      args.lead_out = lba;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option \"" + std::string(arg) + "\"");
    } else {
      args.operands.emplace_back(arg);
    }
  }
  if (args.operands.size() != 2) return usage_error("a rip and an image name are needed");

  const tolvex::import::ImportResult result =
      tolvex::import::import_rip({args.operands[0], args.operands[1], args.lead_out});
  if (!result.ok) {
    std::fprintf(stderr, "tolvex-import: %s\n", result.error.c_str());
    return kBadInput;
  }
  for (const std::string& notice : result.notices) std::fprintf(stderr, "tolvex-import: %s\n", notice.c_str());
  std::fprintf(stderr, "tolvex-import: wrote %s (%llu sectors) and %s (%zu track%s, lead-out at LBA %u)\n",
               tolvex::quote_path(result.subcode_path.string()).c_str(),
               static_cast<unsigned long long>(result.sectors),
               tolvex::quote_path(result.toc_path.string()).c_str(), result.toc.tracks.size(),
               result.toc.tracks.size() == 1 ? "" : "s", static_cast<unsigned>(result.toc.lead_out));
  return 0;
}
