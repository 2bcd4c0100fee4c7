// mkdump: writes <name>.subcode and <name>.toc for a synthetic disc, from a .cdg pack stream or
// from the built-in sample program, with faults injected on request.

#include <array>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/companion.h"
#include "mkdump/dump_builder.h"
#include "mkdump/sample_program.h"
#include "platform/entry.h"
#include "text/paths.h"

namespace {

using tolvex::Pack;
using tolvex::companion::kExitBadInput;
using tolvex::mkdump::Bytes;
using tolvex::mkdump::DumpOptions;
using tolvex::platform::NativeString;

constexpr std::string_view kProgram = "tolvex-mkdump";

constexpr std::string_view kUsage =
    "Usage: tolvex-mkdump [options] <name>\n"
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
    "  --pq-errors RATE      flip this share of the program's P and Q bits at random (0..1)\n"
    "\n"
    "Several reads of one disc, written as <name>-1, <name>-2, ...: each with its own damage\n"
    "from the options above (seed N + k), and, for read K:\n"
    "  --reads N             N reads (1..16)\n"
    "  --slip K:LBA:COUNT:OFF  COUNT records from LBA hold the sectors OFF before them (a\n"
    "                        stretch that runs late, OFF < 0 early), then the read catches up\n"
    "  --drop K:LBA          the read lacks the sector of LBA: every later one comes early\n"
    "  --repeat K:LBA        the read holds the sector of LBA twice: every later one comes late\n"
    "  --copy K:J            read K is a byte copy of read J (J < K)\n"
    "  -h, --help            print this text\n"
    "\n"
    "The files are written under temporary names beside them and put in place together.\n"
    "\n"
    "Exit status: 0 when the dump was written; 1 on a usage error; 2 when an input cannot be read\n"
    "or a file cannot be written, and then no file was changed.\n";

// Ends the program: a usage error or a bad input, said in one line.
struct Exit {
  int status;
};

[[noreturn]] void fail_usage(const std::string& text);
template <typename T>
T number(std::string_view text, const char* option);

struct Arguments {
  DumpOptions options;
  std::optional<NativeString> cdg;
  std::optional<NativeString> program_out;
  std::optional<std::size_t> program_sectors;
  bool toc = true;
  NativeString name;
  std::vector<tolvex::mkdump::ReadPlan> reads;  // none: one dump named <name>
};

// "K:..." of the read options: the read's number from 1, then the numbers after it.
template <std::size_t N>
std::array<std::int64_t, N> read_fields(std::string_view text, const char* option) {
  std::array<std::int64_t, N> fields{};
  for (std::size_t k = 0; k < N; ++k) {
    const auto colon = k + 1 < N ? text.find(':') : std::string_view::npos;
    if (k + 1 < N && colon == std::string_view::npos)
      fail_usage(std::string(option) + " takes " + std::to_string(N) +
                 " numbers joined by ':', got " + tolvex::quote_path(text));
    fields[k] = number<std::int64_t>(text.substr(0, colon), option);
    text = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  }
  return fields;
}

tolvex::mkdump::ReadPlan& read_numbered(Arguments& args, std::int64_t k, const char* option) {
  if (k < 1 || static_cast<std::size_t>(k) > args.reads.size())
    fail_usage(std::string(option) + " names read " + std::to_string(k) +
               ", and --reads comes first");
  return args.reads[static_cast<std::size_t>(k - 1)];
}

[[noreturn]] void fail_usage(const std::string& text) {
  throw Exit{tolvex::companion::usage_error(kProgram, text, kUsage)};
}

[[noreturn]] void fail(const std::string& text) {
  tolvex::companion::say(kProgram, text);
  throw Exit{kExitBadInput};
}

template <typename T>
T number(std::string_view text, const char* option) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    fail_usage(std::string("bad number for ") + option + ": " + tolvex::quote_path(text));
  }
  return value;
}

template <typename A, typename B>
std::pair<A, B> number_pair(std::string_view text, const char* option) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos)
    fail_usage(std::string(option) + " takes A:B, got " + tolvex::quote_path(text));
  return {number<A>(text.substr(0, colon), option), number<B>(text.substr(colon + 1), option)};
}

double rate(std::string_view text, const char* option) {
  char* end = nullptr;
  const std::string copy(text);
  const double value = std::strtod(copy.c_str(), &end);
  if (copy.empty() || end != copy.c_str() + copy.size() || value < 0 || value > 1)
    fail_usage(std::string("bad rate for ") + option + ": " + tolvex::quote_path(copy));
  return value;
}

Arguments parse(const std::vector<NativeString>& argv) {
  Arguments args;
  std::vector<std::string_view> positional;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argv.size()) fail_usage(std::string(arg) + " needs a value");
      return argv[++i];
    };
    DumpOptions& o = args.options;
    if (arg == "--help" || arg == "-h") {
      throw Exit{tolvex::companion::show_help(kUsage)};
    } else if (arg == "--cdg") {
      args.cdg = NativeString(value());
    } else if (arg == "--write-program") {
      args.program_out = NativeString(value());
    } else if (arg == "--program-sectors") {
      args.program_sectors = number<std::size_t>(value(), "--program-sectors");
    } else if (arg == "--seed") {
      o.seed = number<unsigned>(value(), "--seed");
    } else if (arg == "--lead-out-area") {
      o.lead_out_area = number<std::size_t>(value(), "--lead-out-area");
    } else if (arg == "--symbol-errors") {
      o.symbol_error_rate = rate(value(), "--symbol-errors");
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
    } else if (arg == "--pq-errors") {
      o.pq_error_rate = rate(value(), "--pq-errors");
    } else if (arg == "--reads") {
      const auto n = number<std::size_t>(value(), "--reads");
      if (n < 1 || n > 16) fail_usage("--reads takes 1 to 16");
      args.reads.assign(n, {});
    } else if (arg == "--slip") {
      const auto f = read_fields<4>(value(), "--slip");
      if (f[2] < 1 || f[3] == 0)
        fail_usage("--slip takes K:LBA:COUNT:OFFSET with COUNT above 0 and OFFSET not 0");
      read_numbered(args, f[0], "--slip")
          .slips.push_back(
              {tolvex::mkdump::Slip::Kind::kLate, f[1], static_cast<std::size_t>(f[2]), f[3]});
    } else if (arg == "--drop" || arg == "--repeat") {
      const char* option = arg == "--drop" ? "--drop" : "--repeat";
      const auto f = read_fields<2>(value(), option);
      const auto kind =
          arg == "--drop" ? tolvex::mkdump::Slip::Kind::kDrop : tolvex::mkdump::Slip::Kind::kRepeat;
      read_numbered(args, f[0], option).slips.push_back({kind, f[1], 1, 0});
    } else if (arg == "--copy") {
      const auto f = read_fields<2>(value(), "--copy");
      read_numbered(args, f[1], "--copy");
      if (f[1] >= f[0]) fail_usage("--copy K:J copies an earlier read J into read K");
      read_numbered(args, f[0], "--copy").copy_of = static_cast<std::size_t>(f[1] - 1);
    } else if (arg.size() > 1 && arg[0] == '-') {
      fail_usage("unknown option " + tolvex::quote_path(arg) + " (--help lists them)");
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 1) fail_usage("one dump name is needed");
  args.name = NativeString(positional[0]);
  return args;
}

// A .cdg is read whole: the packs are laid down from memory.
Bytes read_file(const NativeString& path) {
  const tolvex::platform::ReadResult read = tolvex::platform::read_whole_file(path);
  if (read.unallocated_size)
    fail(tolvex::quote_path(path) + ": too large for memory (" +
         std::to_string(*read.unallocated_size) + " bytes)");
  if (read.error) fail(tolvex::companion::file_problem(path, "cannot read", *read.error));
  return Bytes(read.bytes.begin(), read.bytes.end());
}

std::vector<Pack> packs_from(const Bytes& cdg, const NativeString& path) {
  if (cdg.size() % tolvex::PACK_SIZE != 0) {
    fail(tolvex::quote_path(path) + ": " + std::to_string(cdg.size()) +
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

// The names the dump, or each read of it, is written under.
std::vector<NativeString> dump_names(const Arguments& args) {
  if (args.reads.empty()) return {args.name};
  std::vector<NativeString> names;
  for (std::size_t k = 1; k <= args.reads.size(); ++k)
    names.push_back(args.name + "-" + std::to_string(k));
  return names;
}

int make_dump(const Arguments& args) {
  const std::vector<NativeString> names = dump_names(args);
  std::vector<NativeString> outputs;
  for (const NativeString& name : names) {
    outputs.push_back(name + ".subcode");
    if (args.toc) outputs.push_back(name + ".toc");
  }
  if (args.program_out) outputs.push_back(*args.program_out);
  std::vector<tolvex::companion::Named> inputs;
  if (args.cdg) inputs.push_back({"input", *args.cdg});
  if (auto clash = tolvex::companion::output_clash(inputs, outputs)) fail(*clash);

  std::vector<Pack> program =
      args.cdg ? packs_from(read_file(*args.cdg), *args.cdg) : tolvex::mkdump::sample_program();
  if (args.program_sectors) program = repeated(program, *args.program_sectors);
  const tolvex::mkdump::Dump dump = tolvex::mkdump::build_dump(program, args.options);
  const std::vector<Bytes> subcodes =
      args.reads.empty() ? std::vector<Bytes>{dump.subcode}
                         : tolvex::mkdump::build_reads(program, args.options, args.reads);
  Bytes cdg;
  for (const Pack& pack : dump.program) cdg.insert(cdg.end(), pack.begin(), pack.end());
  std::vector<tolvex::companion::OutputBytes> set;
  for (std::size_t k = 0; k < names.size(); ++k) {
    set.push_back({names[k] + ".subcode", &subcodes[k]});
    if (args.toc) set.push_back({names[k] + ".toc", &dump.toc});
  }
  if (args.program_out) set.push_back({*args.program_out, &cdg});
  for (const std::string& line : tolvex::companion::leftover_lines(outputs))
    tolvex::companion::say(kProgram, line);
  if (auto failure = tolvex::companion::write_output_set(set)) fail(*failure);

  const std::string toc_part =
      args.toc ? ", TOC lead-out " + std::to_string(dump.lead_out) : std::string(", no .toc");
  for (std::size_t k = 0; k < names.size(); ++k) {
    tolvex::companion::say(kProgram, "wrote " + tolvex::quote_path(names[k] + ".subcode") + " (" +
                                         std::to_string(subcodes[k].size() / tolvex::SECTOR_SIZE) +
                                         " sectors, program " +
                                         std::to_string(dump.program_sectors) + " sectors" +
                                         toc_part + ")");
  }
  return tolvex::companion::kExitWritten;
}

int run_mkdump(const std::vector<NativeString>& argv) {
  try {
    return make_dump(parse(argv));
  } catch (const Exit& exit) {
    return exit.status;
  }
}

}  // namespace

TOLVEX_PROGRAM_ENTRY(run_mkdump)
