// mkdump: writes <name>.subcode and <name>.toc for a synthetic disc, from a .cdg pack stream or
// from the built-in sample program, with faults injected on request.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binary_console.h"

#include "mkdump/dump_builder.h"
#include "mkdump/sample_program.h"

namespace {

using tolvex::Pack;
using tolvex::mkdump::Bytes;
using tolvex::mkdump::DumpOptions;

constexpr const char* kUsage =
    "Usage: mkdump [options] <name>\n"
    "Writes <name>.subcode and <name>.toc: a lead-in of 45150 sectors, the program from LBA 0,\n"
    "then a lead-out area.\n"
    "\n"
    "  --cdg FILE            lay down this .cdg pack stream (default: the built-in sample)\n"
    "  --write-program FILE  also write the program's packs, parity set, as a .cdg\n"
    "  --program-sectors N   repeat the program until it fills N sectors (a whole disc: 360000)\n"
    "  --seed N              seed of every random choice (default 1)\n"
    "  --lead-out-area N     sectors recorded after the program (default 150)\n"
    "  --symbol-errors RATE  hit this share of the program's R-W symbols at random (0..1)\n"
    "  --burst LBA:COUNT     damage every R-W symbol of COUNT sectors from LBA on\n"
    "  --damage COUNT:K      damage K symbols in each of COUNT random program packs\n"
    "  --stray-lead-in N     N graphics packs in the lead-in\n"
    "  --stray-lead-out N    N graphics packs after the lead-out\n"
    "  --dirty-start         non-zero bytes in the first two sectors\n"
    "  --dirty-end           R-W bits in the last two sectors\n"
    "  --lead-out-shift N    make the TOC's lead-out N sectors off the program's length\n"
    "  --no-toc              write no .toc\n"
    "  -h, --help            print this text\n"
    "\n"
    "Exit status: 0 when the dump was written; 2 on a usage error (unlike tolvex, which exits\n"
    "with 1 there), an input that cannot be read or a file that cannot be written.\n";

struct Arguments {
  DumpOptions options;
  std::optional<std::string> cdg;
  std::optional<std::string> program_out;
  std::optional<std::size_t> program_sectors;
  bool toc = true;
  std::string name;
};

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "mkdump: %s\n", text.c_str());
  std::exit(2);
}

template <typename T>
T number(std::string_view text, const char* option) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    fail(std::string("bad number for ") + option + ": \"" + std::string(text) + "\"");
  }
  return value;
}

template <typename A, typename B>
std::pair<A, B> number_pair(std::string_view text, const char* option) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos)
    fail(std::string(option) + " takes A:B, got \"" + std::string(text) + "\"");
  return {number<A>(text.substr(0, colon), option), number<B>(text.substr(colon + 1), option)};
}

double rate(std::string_view text) {
  char* end = nullptr;
  const std::string copy(text);
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || value < 0 || value > 1)
    fail("bad rate for --symbol-errors: \"" + copy + "\"");
  return value;
}

Arguments parse(int argc, char** argv) {
  Arguments args;
  std::vector<std::string_view> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) fail(std::string(arg) + " needs a value");
      return argv[++i];
    };
    DumpOptions& o = args.options;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--cdg") {
      args.cdg = std::string(value());
    } else if (arg == "--write-program") {
      args.program_out = std::string(value());
    } else if (arg == "--program-sectors") {
      args.program_sectors = number<std::size_t>(value(), "--program-sectors");
    } else if (arg == "--seed") {
      o.seed = number<unsigned>(value(), "--seed");
    } else if (arg == "--lead-out-area") {
      o.lead_out_area = number<std::size_t>(value(), "--lead-out-area");
    } else if (arg == "--symbol-errors") {
      o.symbol_error_rate = rate(value());
    } else if (arg == "--burst") {
      const auto [lba, count] = number_pair<std::int64_t, std::size_t>(value(), "--burst");
      o.bursts.push_back({lba, count});
    } else if (arg == "--damage") {
      const auto [count, symbols] = number_pair<std::size_t, std::size_t>(value(), "--damage");
      o.damage.push_back({count, symbols});
    } else if (arg == "--stray-lead-in") {
      o.stray_lead_in = number<std::size_t>(value(), "--stray-lead-in");
    } else if (arg == "--stray-lead-out") {
      o.stray_lead_out = number<std::size_t>(value(), "--stray-lead-out");
    } else if (arg == "--dirty-start") {
      o.dirty_start = true;
    } else if (arg == "--dirty-end") {
      o.dirty_end = true;
    } else if (arg == "--lead-out-shift") {
      o.lead_out_shift = number<std::int64_t>(value(), "--lead-out-shift");
    } else if (arg == "--no-toc") {
      args.toc = false;
    } else if (arg.size() > 1 && arg[0] == '-') {
      fail("unknown option \"" + std::string(arg) + "\" (--help lists them)");
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 1) {
    std::fputs(kUsage, stderr);
    std::exit(2);
  }
  args.name = std::string(positional[0]);
  return args;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open \"" + path + "\" for reading");
  Bytes bytes;
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
  if (in.bad()) fail("cannot read \"" + path + "\"");
  return bytes;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) fail("cannot write \"" + path + "\"");
}

std::vector<Pack> packs_from(const Bytes& cdg, const std::string& path) {
  if (cdg.size() % tolvex::PACK_SIZE != 0) {
    fail("\"" + path + "\" is " + std::to_string(cdg.size()) +
         " bytes, not a whole number of 24-byte packs");
  }
  std::vector<Pack> packs(cdg.size() / tolvex::PACK_SIZE);
  for (std::size_t k = 0; k < packs.size(); ++k) {
    for (std::size_t j = 0; j < tolvex::PACK_SIZE; ++j)
      packs[k][j] = cdg[k * tolvex::PACK_SIZE + j];
  }
  return packs;
}

// The program over and over, cut to the length asked for.
std::vector<Pack> repeated(const std::vector<Pack>& program, std::size_t sectors) {
  if (program.empty()) fail("an empty program cannot fill a disc");
  std::vector<Pack> out(sectors * tolvex::PACKS_PER_SECTOR);
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = program[k % program.size()];
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  tolvex::binary_console();
  const Arguments args = parse(argc, argv);
  std::vector<Pack> program =
      args.cdg ? packs_from(read_file(*args.cdg), *args.cdg) : tolvex::mkdump::sample_program();
  if (args.program_sectors) program = repeated(program, *args.program_sectors);
  const tolvex::mkdump::Dump dump = tolvex::mkdump::build_dump(program, args.options);
  write_file(args.name + ".subcode", dump.subcode);
  if (args.toc) write_file(args.name + ".toc", dump.toc);
  if (args.program_out) {
    Bytes cdg;
    for (const Pack& pack : dump.program) cdg.insert(cdg.end(), pack.begin(), pack.end());
    write_file(*args.program_out, cdg);
  }
  const std::string toc_part =
      args.toc ? ", TOC lead-out " + std::to_string(dump.lead_out) : std::string(", no .toc");
  std::fprintf(stderr, "mkdump: wrote %s.subcode (%zu sectors, program %zu sectors%s)\n",
               args.name.c_str(), dump.subcode.size() / tolvex::SECTOR_SIZE, dump.program_sectors,
               toc_part.c_str());
  return 0;
}
