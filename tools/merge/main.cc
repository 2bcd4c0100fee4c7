// tolvex-merge: several reads of one damaged disc made into one dump that is better than any.

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "companion/companion.h"
#include "merge/merge.h"
#include "platform/entry.h"
#include "text/paths.h"

namespace {

using tolvex::companion::kExitBadInput;
using tolvex::companion::kExitWritten;
using tolvex::platform::NativeString;

constexpr std::string_view kProgram = "tolvex-merge";
constexpr std::int64_t kDefaultMaxSlip = 8;
constexpr std::int64_t kLargestMaxSlip = 64;

constexpr std::string_view kUsage =
    "Usage: tolvex-merge [--max-slip N] <read>... <image-name>\n"
    "Merges two or more reads of one disc, each named as tolvex names a dump (<read>.subcode and,\n"
    "when there is one, <read>.toc), into <image-name>.subcode and <image-name>.toc. Each read is\n"
    "first placed: every record at the LBA its mode-1 Q channel says, a read that runs late or\n"
    "early for a stretch, drops or repeats a sector put right. Then every pack is chosen from "
    "what\n"
    "the reads hold (each read's own repair, the slot-wise most frequent symbols, the slots where\n"
    "reads disagree taken as erasures, the values they offer there), the chosen codeword's "
    "symbols\n"
    "written back into the slots they came from; P by majority, Q from a read whose CRC holds.\n"
    "\n"
    "  --max-slip N  the most sectors a read may be out of step (default 8, at most 64)\n"
    "  -h, --help    print this text\n"
    "\n"
    "Exit status: 0 when the dump was written (weak packs included); 1 on a usage error; 2 on bad\n"
    "input or a failed write, and then no file was changed.\n";

struct Fail {
  std::string text;
};

tolvex::merge::ReadInput read_input(const NativeString& name) {
  tolvex::companion::DumpFiles files = tolvex::companion::read_dump_files(name);
  if (files.problem) throw Fail{*files.problem};
  return tolvex::merge::ReadInput{name, std::move(files.subcode), std::move(files.toc)};
}

int run_merge(const std::vector<NativeString>& argv) {
  std::int64_t max_slip = kDefaultMaxSlip;
  std::vector<NativeString> operands;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return tolvex::companion::show_help(kUsage);
    if (arg == "--max-slip") {
      if (i + 1 >= argv.size())
        return tolvex::companion::usage_error(kProgram, "--max-slip needs a number", kUsage);
      const std::string_view text = argv[++i];
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), max_slip);
      if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
          max_slip < 0 || max_slip > kLargestMaxSlip)
        return tolvex::companion::usage_error(
            kProgram, "bad --max-slip: " + tolvex::quote_path(text) + " (0 to 64)", kUsage);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return tolvex::companion::usage_error(kProgram, "unknown option " + tolvex::quote_path(arg),
                                            kUsage);
    } else {
      operands.emplace_back(arg);
    }
  }
  if (operands.size() < 3)
    return tolvex::companion::usage_error(
        kProgram, "two reads or more and the merged dump's name are needed", kUsage);
  if (operands.size() - 1 > tolvex::merge::kMostReads)
    return tolvex::companion::usage_error(
        kProgram, "at most " + std::to_string(tolvex::merge::kMostReads) + " reads", kUsage);
  const NativeString image = operands.back();
  operands.pop_back();
  try {
    const NativeString subcode_path = tolvex::replace_extension(image, "subcode");
    const NativeString toc_path = tolvex::replace_extension(subcode_path, "toc");
    std::vector<tolvex::companion::Named> inputs;
    for (const NativeString& name : operands) {
      const NativeString subcode = tolvex::replace_extension(name, "subcode");
      inputs.push_back({"input", subcode});
      inputs.push_back({"input", tolvex::replace_extension(subcode, "toc")});
    }
    if (auto clash = tolvex::companion::output_clash(inputs, {subcode_path, toc_path}))
      throw Fail{*clash};
    std::vector<tolvex::merge::ReadInput> reads;
    for (const NativeString& name : operands) reads.push_back(read_input(name));
    const tolvex::merge::MergeResult merged = tolvex::merge::merge_reads(reads, max_slip);
    if (merged.error) throw Fail{*merged.error};
    for (const std::string& line : merged.lines) tolvex::companion::say(kProgram, line);
    std::vector<tolvex::companion::OutputBytes> set{{subcode_path, &merged.subcode}};
    if (merged.toc) set.push_back({toc_path, &*merged.toc});
    std::vector<NativeString> targets{subcode_path, toc_path};
    for (const std::string& line : tolvex::companion::leftover_lines(targets))
      tolvex::companion::say(kProgram, line);
    if (auto failure = tolvex::companion::write_output_set(set)) throw Fail{*failure};
    tolvex::companion::say(kProgram, "wrote " + tolvex::quote_path(subcode_path) + " (" +
                                         std::to_string(merged.subcode.size() / 96) + " sectors)" +
                                         (merged.toc ? " and " + tolvex::quote_path(toc_path)
                                                     : std::string(", no .toc")));
  } catch (const Fail& fail) {
    tolvex::companion::say(kProgram, fail.text);
    return kExitBadInput;
  }
  return kExitWritten;
}

}  // namespace

TOLVEX_PROGRAM_ENTRY(run_merge)
