// mkdump: writes <name>.subcode and <name>.toc for a synthetic disc, from a .cdg pack stream or
// from the built-in sample program, with faults injected on request.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/skeleton.h"
#include "mkdump/dump_builder.h"
#include "mkdump/rip_writer.h"
#include "mkdump/sample_program.h"
#include "platform/entry.h"
#include "text/failure.h"
#include "text/file_text.h"
#include "text/paths.h"

namespace {

using tolvex::Pack;
using tolvex::companion::CommandLine;
using tolvex::companion::FailedStep;
using tolvex::companion::OutputKind;
using tolvex::companion::RunPlan;
using tolvex::companion::RunWork;
using tolvex::companion::StepFailure;
using tolvex::mkdump::Bytes;
using tolvex::mkdump::DumpOptions;
using tolvex::platform::NativeString;

// Turns a command line into one synthetic dump, several reads of one disc, or a rip, in three
// steps over one shared State. arguments fills the State from the options and refuses combinations
// that do not fit, plan lists the files to read and write, and work calls build to make the bytes.
// The steps depend on that order: build uses the names plan stored, and pushes its contents in the
// order of plan's outputs. A bad option travels as UsageError and ends in arguments; an unusable
// input travels as tolvex::Failure and ends in work.
constexpr std::string_view PROGRAM = "tolvex-mkdump";

// The limits in this text are typed by hand: 1..16 for --reads mirrors MOST_READS, and 1..99 for
// --tracks mirrors the bounds in read_option. A limit changed in the code has to be changed here
// too.
constexpr std::string_view USAGE =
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
    "  --tracks N            cut the program into N tracks (1..99), each after the first with a\n"
    "                        pregap of up to two seconds\n"
    "  --data-track          make the last track a data track\n"
    "\n"
    "A rip of the disc instead of a dump, from LBA 0 to the lead-out, with audio (the left "
    "channel\n"
    "a tone of each track's own, the right one each sector's LBA):\n"
    "  --rip FORM            ccd (<name>.ccd, .img, .sub), cue (<name>.cue and <name>.bin),\n"
    "                        cue-per-track (<name>.cue, \"<name> (Track NN).bin\"), raw96 "
    "(<name>.bin)\n"
    "  --layout L            the subchannel bytes of a cue or raw96 rip: interleaved (default),\n"
    "                        split, packs, packs-pq (P and Q in bits 7 and 6) or rw-only\n"
    "  --sub-late N[:LBA:COUNT]  the subchannel runs N sectors late (N < 0: early) against the\n"
    "                        audio, over the whole rip or COUNT sectors from LBA\n"
    "  --titles FILE         one \"Performer - Title\" line a track (UTF-8): CD-Text or cue "
    "titles\n"
    "  --album TEXT          the disc's \"Performer - Title\"\n"
    "  --disc-id TEXT        the disc's id: in CD-Text, and as a cue sheet's CATALOG where it\n"
    "                        is 13 digits\n"
    "  --motorola            a cue sheet's audio big-endian (FILE ... MOTOROLA)\n"
    "\n"
    "Several reads of one disc, written as <name>-1, <name>-2, ...: each with its own damage\n"
    "from the options above (seed N + k), and, for read K:\n"
    "  --reads N             N reads (1..16)\n"
    "  --slip K:LBA:COUNT:OFF  COUNT records from LBA hold the sectors OFF before them (a\n"
    "                        stretch that runs late, OFF < 0 early), then the read catches up\n"
    "  --drop K:LBA          the read lacks the sector of LBA: every later one comes early\n"
    "  --repeat K:LBA        the read holds the sector of LBA twice: every later one comes late\n"
    "  --copy K:J[:N]        read K is a byte copy of read J (J < K), N of its records damaged\n"
    "                        anew (a near-copy)\n"
    "  --q-damage K:LBA:COUNT:RATE  read K's Q bits flipped at RATE over COUNT sectors from LBA\n"
    "  --q-zero K:LBA:COUNT  read K's Q bits all zero over COUNT sectors from LBA\n"
    "  --cut K:LBA           read K ends before the sector of LBA\n"
    "  --blank K:LBA:COUNT   read K holds no R-W data over COUNT sectors from LBA (0: to the end)\n"
    "  --shared-errors RATE:LBA:COUNT  the same damage in every read over COUNT sectors from LBA\n"
    "  --force               replace existing .subcode files (a dump is never replaced without)\n"
    "  -h, --help            print this text\n"
    "\n"
    "The files are written under temporary names beside them and put in place together.\n"
    "\n"
    "Exit status: 0 when the dump was written; 1 on a usage error; 2 when an input cannot be read\n"
    "or a file cannot be written, and then the last line says which files stand.\n";

// The disc's largest sensible size: 100 minutes of sectors, and LBAs within it either way.
constexpr std::int64_t MOST_SECTORS = 450000;
// The default ceiling of count(), for options such as --damage and --stray-lead-in that count
// packs, not sectors. It fits a 32-bit size_t, so the cast in count() loses nothing.
constexpr std::int64_t MOST_COUNT = 1000000000;

// The flag says whether the option takes a value. A name added here also needs a branch in
// read_option, read_rip_option or read_read_option: that chain ends without an else, so an
// unmatched name would change nothing.
constexpr tolvex::companion::KnownOption OPTIONS[] = {
    {"--cdg", true},
    {"--write-program", true},
    {"--program-sectors", true},
    {"--seed", true},
    {"--lead-out-area", true},
    {"--symbol-errors", true},
    {"--burst", true},
    {"--damage", true},
    {"--stray-lead-in", true},
    {"--stray-lead-out", true},
    {"--dirty-start", false},
    {"--dirty-end", false},
    {"--lead-out-shift", true},
    {"--no-toc", false},
    {"--pq-errors", true},
    {"--reads", true},
    {"--slip", true},
    {"--drop", true},
    {"--repeat", true},
    {"--copy", true},
    {"--q-damage", true},
    {"--q-zero", true},
    {"--cut", true},
    {"--force", false},
    {"--blank", true},
    {"--shared-errors", true},
    {"--tracks", true},
    {"--data-track", false},
    {"--rip", true},
    {"--layout", true},
    {"--sub-late", true},
    {"--titles", true},
    {"--album", true},
    {"--disc-id", true},
    {"--motorola", false},
};

// A usage error met while the options are read: its one-line reason.
struct UsageError {
  // arguments returns this text as its result when the error reaches it.
  std::string text;
};

// Throws, so callers need no return after it. Only the try block in arguments catches UsageError,
// and work catches tolvex::Failure alone, so this must be called only while the options are being
// read.
[[noreturn]] void fail_usage(const std::string& text) {
  throw UsageError{text};
}

// Parses a whole number and turns a parse or range error into a usage error that names the option.
// Both bounds are allowed values: --tracks passes 1 and 99 for its 1..99.
std::int64_t number(std::string_view text, std::string_view option, std::int64_t low,
                    std::int64_t high) {
  const auto n = tolvex::companion::whole_number(option, text, low, high);
  if (n.error) fail_usage(*n.error);
  return n.value;
}

// The lower bound of 0 keeps a negative number from wrapping to a huge size_t in the cast.
std::size_t count(std::string_view text, std::string_view option, std::int64_t high = MOST_COUNT) {
  return static_cast<std::size_t>(number(text, option, 0, high));
}

// The floating-point counterpart of number(), for the options that take a share of symbols or
// bits.
double rate(std::string_view text, std::string_view option) {
  const auto f = tolvex::companion::fraction(option, text);
  if (f.error) fail_usage(*f.error);
  return f.value;
}

// "A:B:…" of the composite options, split into N fields.
template <std::size_t N>
std::array<std::string_view, N> fields_of(std::string_view text, std::string_view option,
                                          const char* form) {
  // The fields are views into the option's own text and own nothing, so they are good only while
  // that text lives.
  std::array<std::string_view, N> fields{};
  for (std::size_t k = 0; k < N; ++k) {
    // Every field but the last must end at a colon; the last takes all that is left. With N = 2,
    // "100:20" gives "100" and "20", while "1:2:3" gives "1" and "2:3", and the extra colon is
    // left for the caller's number parsing to meet.
    const auto colon = k + 1 < N ? text.find(':') : std::string_view::npos;
    if (k + 1 < N && colon == std::string_view::npos)
      fail_usage(std::string(option) + " takes " + form + ", got " + tolvex::show_path(text));
    fields[k] = text.substr(0, colon);
    text = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  }
  return fields;
}

// Carries everything between the three steps. build hands out pointers to members of this struct
// (subcodes, dump.toc, cdg_out, rip_files), so it must outlive the writing of the files, and those
// members must not be resized or moved once pushed.
struct State {
  DumpOptions options;
  std::optional<NativeString> cdg;
  std::optional<NativeString> program_out;
  std::optional<std::size_t> program_sectors;
  bool toc = true;
  bool force = false;
  NativeString name;
  std::vector<tolvex::mkdump::ReadPlan> reads;  // none: one dump named <name>
  std::vector<NativeString> names;              // the dump, or each read, is written as
  // One entry per entry of names, in the same order; build indexes both with one k.
  std::vector<Bytes> subcodes;
  tolvex::mkdump::Dump dump;
  // The program's packs end to end, taken from dump.program and so with parity set. Written out
  // only for --write-program.
  Bytes cdg_out;
  bool rip = false;                     // --rip: a rip instead of a dump
  // Holds the last such option given, whether or not --rip has been seen yet; arguments judges it
  // once all options are read.
  std::optional<std::string> rip_only;  // an option that shapes a rip, for its usage error
  tolvex::mkdump::RipOptions rip_options;
  std::optional<NativeString> titles;
  std::vector<std::string> rip_names;
  std::vector<tolvex::mkdump::RipFile> rip_files;
};

// Finds the plan of read K, counted from 1 on the command line and from 0 in the vector. Without
// --reads the vector is empty, so even K = 1 is refused. The reference is into state.reads and
// would dangle after another --reads, so use it within one option only.
tolvex::mkdump::ReadPlan& read_numbered(State& state, std::string_view text,
                                        std::string_view option) {
  const auto k = number(text, option, 1, tolvex::mkdump::MOST_READS);
  if (static_cast<std::size_t>(k) > state.reads.size())
    fail_usage(std::string(option) + " names read " + std::to_string(k) +
               ", and --reads comes first");
  return state.reads[static_cast<std::size_t>(k - 1)];
}

// Declared ahead because read_option falls through to it.
void read_read_option(State& state, std::string_view name, std::string_view value);

// The largest shift, in sectors and in either direction, that --sub-late accepts.
constexpr std::int64_t MOST_LATE = 64;

// Gives access to the rip's options and notes which option asked for them. Every option that
// shapes a rip has to pass through here, or arguments could not refuse it when --rip is missing.
// --rip itself is not noted, since it is what the others require.
tolvex::mkdump::RipOptions& rip_of(State& state, std::string_view option) {
  if (option != "--rip") state.rip_only = std::string(option);
  return state.rip_options;
}

// The options that shape a rip; false for any other.
bool read_rip_option(State& state, std::string_view name, std::string_view value) {
  using tolvex::mkdump::RipForm;
  using tolvex::mkdump::RipLayout;
  if (name == "--rip") {
    static const std::pair<std::string_view, RipForm> forms[] = {
        {"ccd", RipForm::CLONE_CD},
        {"cue", RipForm::CUE},
        {"cue-per-track", RipForm::CUE_PER_TRACK},
        {"raw96", RipForm::RAW96}};
    const auto found = std::find_if(std::begin(forms), std::end(forms),
                                    [&](const auto& f) { return f.first == value; });
    if (found == std::end(forms))
      fail_usage("--rip takes ccd, cue, cue-per-track or raw96, got " + tolvex::show_path(value));
    rip_of(state, name).form = found->second;
    state.rip = true;
  } else if (name == "--layout") {
    static const std::pair<std::string_view, RipLayout> layouts[] = {
        {"interleaved", RipLayout::INTERLEAVED},
        {"split", RipLayout::SPLIT},
        {"packs", RipLayout::PACKS},
        {"packs-pq", RipLayout::PACKS_WITH_PQ},
        {"rw-only", RipLayout::RW_ONLY}};
    const auto found = std::find_if(std::begin(layouts), std::end(layouts),
                                    [&](const auto& l) { return l.first == value; });
    if (found == std::end(layouts))
      fail_usage("--layout takes interleaved, split, packs, packs-pq or rw-only, got " +
                 tolvex::show_path(value));
    rip_of(state, name).layout = found->second;
  } else if (name == "--sub-late") {
    // A bare N is padded to three fields so that both forms share the code below. "3" becomes a
    // slip of 3 over MOST_SECTORS sectors from LBA 0, and "-2:1000:75" one of -2 over 75 sectors
    // from LBA 1000.
    const bool stretch = value.find(':') != std::string_view::npos;
    const auto f = stretch ? fields_of<3>(value, name, "N or N:LBA:COUNT")
                           : std::array<std::string_view, 3>{value, "0", "0"};
    const std::int64_t by = number(f[0], name, -MOST_LATE, MOST_LATE);
    // A shift of 0 would be a slip that moves nothing, so it is refused as a mistake.
    if (by == 0) fail_usage("--sub-late takes N not 0");
    const std::int64_t lba = stretch ? number(f[1], name, 0, MOST_SECTORS) : 0;
    const auto sectors =
        static_cast<std::size_t>(stretch ? number(f[2], name, 1, MOST_SECTORS) : MOST_SECTORS);
    rip_of(state, name).late.push_back({tolvex::mkdump::Slip::Kind::LATE, lba, sectors, by});
  } else if (name == "--titles") {
    // Called only for the note it leaves in rip_only. The path is kept in State, and the file is
    // read later by build_rip, so an unreadable titles file is an input failure and not a usage
    // error.
    rip_of(state, name);
    state.titles = NativeString(value);
  } else if (name == "--disc-id") {
    rip_of(state, name).disc_id = std::string(value);
  } else if (name == "--album") {
    rip_of(state, name).album = tolvex::rip::title_line(value);
  } else if (name == "--motorola") {
    rip_of(state, name).big_endian = true;
  } else {
    // Tells read_option that the name is still unclaimed, so it goes on to read_read_option.
    return false;
  }
  return true;
}

// Stores one option. A single-valued option given twice keeps the later value, while --burst and
// --damage add an entry each time. Names not matched here go to read_rip_option and then to
// read_read_option.
void read_option(State& state, const tolvex::companion::GivenOption& given) {
  const std::string_view name = given.name;
  const std::string_view value = given.value;
  DumpOptions& o = state.options;
  if (name == "--cdg") {
    state.cdg = given.value;
  } else if (name == "--write-program") {
    state.program_out = given.value;
  } else if (name == "--program-sectors") {
    // At least 1, so repeated() is never asked for a program of no sectors.
    state.program_sectors = static_cast<std::size_t>(number(value, name, 1, MOST_SECTORS));
  } else if (name == "--seed") {
    // The upper bound is the largest 32-bit value, so the seed survives the cast to a 32-bit
    // unsigned unchanged.
    o.seed = static_cast<unsigned>(number(value, name, 0, 0xFFFFFFFFLL));
  } else if (name == "--lead-out-area") {
    o.lead_out_area = count(value, name, MOST_SECTORS);
  } else if (name == "--symbol-errors") {
    o.symbol_error_rate = rate(value, name);
  } else if (name == "--pq-errors") {
    o.pq_error_rate = rate(value, name);
  } else if (name == "--burst") {
    const auto f = fields_of<2>(value, name, "LBA:COUNT");
    // The LBA may be negative, which lets a burst reach into the lead-in records before LBA 0.
    o.bursts.push_back({number(f[0], name, -MOST_SECTORS, MOST_SECTORS), count(f[1], name)});
  } else if (name == "--damage") {
    const auto f = fields_of<2>(value, name, "COUNT:K");
    // K cannot exceed PACK_SIZE, since a pack has no more symbols than that to damage.
    o.damage.push_back({count(f[0], name), count(f[1], name, tolvex::PACK_SIZE)});
  } else if (name == "--stray-lead-in") {
    o.stray_lead_in = count(value, name);
  } else if (name == "--stray-lead-out") {
    o.stray_lead_out = count(value, name);
  } else if (name == "--dirty-start") {
    o.dirty_start = true;
  } else if (name == "--dirty-end") {
    o.dirty_end = true;
  } else if (name == "--lead-out-shift") {
    o.lead_out_shift = number(value, name, -MOST_SECTORS, MOST_SECTORS);
  } else if (name == "--no-toc") {
    state.toc = false;
  } else if (name == "--force") {
    state.force = true;
  } else if (name == "--tracks") {
    o.tracks = static_cast<std::size_t>(number(value, name, 1, 99));
  } else if (name == "--data-track") {
    o.data_track = true;
  } else if (name == "--reads") {
    // assign replaces every plan with an empty one. Options for a single read therefore have to
    // come after --reads, and a second --reads discards what they had set.
    state.reads.assign(static_cast<std::size_t>(number(value, name, 1, tolvex::mkdump::MOST_READS)),
                       {});
  } else if (!read_rip_option(state, name, value)) {
    read_read_option(state, name, value);
  }
}

// The options that shape one read of several.
void read_read_option(State& state, std::string_view name, std::string_view value) {
  if (name == "--slip") {
    const auto f = fields_of<4>(value, name, "K:LBA:COUNT:OFFSET");
    auto& read = read_numbered(state, f[0], name);
    // Read before the slip is stored so that an offset of 0, which would shift nothing, is
    // refused. As an example, "2:1000:50:3" gives reads[1] a LATE slip whose records 1000 to 1049
    // hold sectors 997 to 1046.
    const std::int64_t offset = number(f[3], name, -MOST_SECTORS, MOST_SECTORS);
    if (offset == 0) fail_usage("--slip takes K:LBA:COUNT:OFFSET with OFFSET not 0");
    read.slips.push_back({tolvex::mkdump::Slip::Kind::LATE,
                          number(f[1], name, -MOST_SECTORS, MOST_SECTORS),
                          static_cast<std::size_t>(number(f[2], name, 1, MOST_SECTORS)), offset});
  } else if (name == "--drop" || name == "--repeat") {
    const auto f = fields_of<2>(value, name, "K:LBA");
    const auto kind =
        name == "--drop" ? tolvex::mkdump::Slip::Kind::DROP : tolvex::mkdump::Slip::Kind::REPEAT;
    // These kinds act on the single record at lba, so the sector count and offset are filled with
    // a fixed 1 and 0.
    read_numbered(state, f[0], name)
        .slips.push_back({kind, number(f[1], name, -MOST_SECTORS, MOST_SECTORS), 1, 0});
  } else if (name == "--blank") {
    const auto f = fields_of<3>(value, name, "K:LBA:COUNT");
    // COUNT may be 0 here, unlike in --slip or --q-zero, because a Blank of 0 sectors runs to the
    // end of the read.
    read_numbered(state, f[0], name)
        .blanks.push_back({number(f[1], name, -MOST_SECTORS, MOST_SECTORS),
                           static_cast<std::size_t>(number(f[2], name, 0, MOST_SECTORS))});
  } else if (name == "--shared-errors") {
    const auto f = fields_of<3>(value, name, "RATE:LBA:COUNT");
    // Goes into the common options and not into a ReadPlan, as the damage is the same in each
    // read. It names no read, so it may come before --reads.
    state.options.shared.push_back({rate(f[0], name),
                                    number(f[1], name, -MOST_SECTORS, MOST_SECTORS),
                                    static_cast<std::size_t>(number(f[2], name, 1, MOST_SECTORS))});
  } else if (name == "--q-damage" || name == "--q-zero") {
    const bool zero = name == "--q-zero";
    // --q-zero has no RATE, so its three fields are padded with "0" to the four of --q-damage, and
    // one push serves both. For --q-damage this array stays empty and is not looked at.
    const auto f =
        zero ? fields_of<3>(value, name, "K:LBA:COUNT") : std::array<std::string_view, 3>{};
    const auto g = zero ? std::array<std::string_view, 4>{f[0], f[1], f[2], "0"}
                        : fields_of<4>(value, name, "K:LBA:COUNT:RATE");
    read_numbered(state, g[0], name)
        .q_damage.push_back({number(g[1], name, -MOST_SECTORS, MOST_SECTORS),
                             static_cast<std::size_t>(number(g[2], name, 1, MOST_SECTORS)),
                             zero ? 0.0 : rate(g[3], name), zero});
  } else if (name == "--cut") {
    const auto f = fields_of<2>(value, name, "K:LBA");
    // An optional and not a list: a second --cut for the same read replaces the first.
    read_numbered(state, f[0], name).cut_at = number(f[1], name, -MOST_SECTORS, MOST_SECTORS);
  } else if (name == "--copy") {
    // The number of colons picks the form. "3:1:20" makes reads[2] a copy of index 0 with 20
    // records damaged anew; "3:1" leaves copy_altered at 0.
    const bool altered = std::count(value.begin(), value.end(), ':') == 2;
    const auto g = altered ? fields_of<3>(value, name, "K:J:N") : std::array<std::string_view, 3>{};
    const auto f =
        altered ? std::array<std::string_view, 2>{g[0], g[1]} : fields_of<2>(value, name, "K:J");
    const auto k = number(f[0], name, 1, tolvex::mkdump::MOST_READS);
    const auto j = number(f[1], name, 1, tolvex::mkdump::MOST_READS);
    // Called for its range check alone. It comes before the order check, so with --reads 3 a "1:5"
    // is reported as naming a read beyond --reads.
    read_numbered(state, f[1], name);
    // A read may copy only one with a lower number, which also rules out a read copying itself and
    // copies that form a circle.
    if (j >= k) fail_usage("--copy K:J copies an earlier read J into read K");
    auto& read = read_numbered(state, f[0], name);
    read.copy_of = static_cast<std::size_t>(j - 1);
    if (altered) read.copy_altered = count(g[2], name, MOST_SECTORS);
  }
}

// Returns the usage error's text, or nullopt when the State is ready for plan. Checks that involve
// two options wait until all are read, so "--layout split --rip cue" works as well as the other
// order; --reads is the exception and must precede the options that name a read.
std::optional<std::string> arguments(const CommandLine& line, State& state) {
  try {
    for (const auto& given : line.options) read_option(state, given);
  } catch (const UsageError& error) {
    return error.text;
  }
  if (state.rip_only && !state.rip)
    return *state.rip_only + " shapes a rip, and --rip is not given";
  if (state.rip && !state.reads.empty())
    return "--rip makes one rip of one read; --reads is for dumps";
  if (state.rip && state.options.lead_out_shift != 0)
    return "--lead-out-shift is for a dump's .toc; a rip ends at its lead-out";
  const bool cue = state.rip_options.form == tolvex::mkdump::RipForm::CUE ||
                   state.rip_options.form == tolvex::mkdump::RipForm::CUE_PER_TRACK;
  // Only the resulting layout is compared, so an explicit "--layout interleaved" passes with ccd
  // just as the default does.
  if (state.rip && state.rip_options.form == tolvex::mkdump::RipForm::CLONE_CD &&
      state.rip_options.layout != tolvex::mkdump::RipLayout::INTERLEAVED)
    return "--layout is for cue and raw96 rips: a CloneCD .sub is always split by channel";
  // Needs no test of state.rip: --motorola went through rip_of, so without --rip the rip_only
  // check above has already returned.
  if (state.rip_options.big_endian && !cue) return "--motorola is for cue sheets";
  // No operand and more than one give the same message.
  if (line.operands.size() != 1)
    return state.rip ? "one rip name is needed" : "one dump name is needed";
  state.name = line.operands[0];
  return std::nullopt;
}

// A .cdg is read whole: the packs are laid down from memory.
Bytes read_file(const NativeString& path) {
  const tolvex::platform::ReadResult read = tolvex::platform::read_whole_file(path);
  // Tested before the general error so that a file too big to hold is reported with its size.
  if (read.unallocated_size)
    tolvex::fail(tolvex::show_path(path) + ": too large for memory (" +
                 std::to_string(*read.unallocated_size) + " bytes)");
  if (read.error) tolvex::fail(tolvex::file_problem(path, "cannot read", *read.error));
  return Bytes(read.bytes.begin(), read.bytes.end());
}

// Cuts the stream into packs, refusing one that ends inside a pack: 48 bytes give two packs, 49
// are refused. An empty file passes and gives no packs.
std::vector<Pack> packs_from(const Bytes& cdg, const NativeString& path) {
  if (cdg.size() % tolvex::PACK_SIZE != 0) {
    tolvex::fail(tolvex::show_path(path) + ": " + std::to_string(cdg.size()) +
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
  // Without this check the k % program.size() below would divide by zero.
  if (program.empty()) tolvex::fail("an empty program cannot fill a disc");
  std::vector<Pack> out(sectors * tolvex::PACKS_PER_SECTOR);
  // Wraps around the source: with 5 packs, pack 7 of the result is pack 2 of the program. The last
  // copy may stop partway, and a program longer than the length asked for is shortened.
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = program[k % program.size()];
  return out;
}

// The names the dump, or each read of it, is written under.
std::vector<NativeString> dump_names(const State& args) {
  // An empty reads means --reads was not given. "--reads 1" still numbers its one file, as
  // <name>-1.
  if (args.reads.empty()) return {args.name};
  std::vector<NativeString> names;
  for (std::size_t k = 1; k <= args.reads.size(); ++k)
    names.push_back(args.name + "-" + std::to_string(k));
  return names;
}

// Lists inputs and outputs before anything is built, and stores the names build will use. The
// contents build pushes carry no file name, so the order of outputs here must match the order of
// those pushes: each name's .subcode and .toc, or the rip's files, and the --write-program file
// last.
RunPlan plan(State& state) {
  RunPlan plan;
  if (state.cdg) plan.inputs.push_back({"input", *state.cdg});
  if (state.titles) plan.inputs.push_back({"input", *state.titles});
  if (state.rip) {
    state.rip_names =
        tolvex::mkdump::rip_file_names(state.name, state.rip_options.form, state.options.tracks);
    // A rip stands for a user's own: never replaced without --force either.
    for (const std::string& name : state.rip_names)
      plan.outputs.push_back({name, OutputKind::DUMP});
  }
  // Left empty for a rip, so the loop below plans no dump files beside it.
  state.names = state.rip ? std::vector<NativeString>{} : dump_names(state);
  for (const NativeString& name : state.names) {
    plan.outputs.push_back({name + ".subcode", OutputKind::DUMP});
    // Planned even under --no-toc, because build needs an entry at this position to mark as
    // absent.
    plan.outputs.push_back({name + ".toc", OutputKind::PLAIN_FILE});
  }
  if (state.program_out) plan.outputs.push_back({*state.program_out, OutputKind::PLAIN_FILE});
  plan.output_operands = {state.name};
  plan.force = state.force;
  return plan;
}

// "Performer - Title" lines, one a track, in UTF-8.
std::vector<tolvex::mkdump::TrackTitle> read_titles(const NativeString& path) {
  const Bytes bytes = read_file(path);
  const tolvex::rip::TitlesFile titles = tolvex::rip::parse_titles(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!titles.error.empty()) tolvex::fail(tolvex::show_path(path) + ": not UTF-8 text");
  return titles.lines;
}

// Needs state.dump to be built already. The files it makes must agree in number and order with the
// rip_names that plan put in the outputs.
void build_rip(State& state, RunWork& run) {
  if (state.titles) state.rip_options.titles = read_titles(*state.titles);
  state.rip_files = tolvex::mkdump::build_rip(state.dump, state.rip_options, state.name);
  // Pointers are taken only now that rip_files is complete; a vector still growing could move its
  // elements and leave them dangling.
  for (const tolvex::mkdump::RipFile& file : state.rip_files)
    run.contents.push_back({&file.bytes, {}, false});
  std::string names;
  for (std::size_t k = 0; k < state.rip_files.size(); ++k)
    names += (k ? ", " : "") + tolvex::show_path(state.rip_files[k].name);
  run.report.push_back("wrote " + names + " (" + std::to_string(state.dump.program_sectors) +
                       " sectors, " + tolvex::count_of(state.dump.tracks.size(), "track") + ")");
}

// Makes every byte to be written and the report lines, but writes no file itself. Inputs are read
// here, so a failure in one stops the run before its contents are complete.
void build(State& state, RunWork& run) {
  std::vector<Pack> program =
      state.cdg ? packs_from(read_file(*state.cdg), *state.cdg) : tolvex::mkdump::sample_program();
  if (state.program_sectors) program = repeated(program, *state.program_sectors);
  // Built even when several reads follow, since they share its TOC, track plan and encoded
  // program; only its subcode then goes unused. The program is passed by copy because build_reads
  // needs it again below.
  state.dump = tolvex::mkdump::build_dump(program, state.options);
  if (state.rip) {
    // Uses the dump's program and not the source packs, so the .cdg holds the packs as laid down,
    // with parity set.
    for (const Pack& pack : state.dump.program)
      state.cdg_out.insert(state.cdg_out.end(), pack.begin(), pack.end());
    build_rip(state, run);
    // Pushed after the rip's files because plan lists it after them.
    if (state.program_out) run.contents.push_back({&state.cdg_out, {}, false});
    return;
  }
  // Yields exactly one stream per entry of names: the dump's own, or one for each plan in reads.
  state.subcodes = state.reads.empty()
                       ? std::vector<Bytes>{state.dump.subcode}
                       : tolvex::mkdump::build_reads(program, state.options, state.reads);
  for (const Pack& pack : state.dump.program)
    state.cdg_out.insert(state.cdg_out.end(), pack.begin(), pack.end());
  for (std::size_t k = 0; k < state.names.size(); ++k) {
    run.contents.push_back({&state.subcodes[k], {}, false});
    // A dump made without a .toc leaves no older one beside it.
    run.contents.push_back({state.toc ? &state.dump.toc : nullptr, {}, !state.toc});
  }
  // Last again, to match plan.
  if (state.program_out) run.contents.push_back({&state.cdg_out, {}, false});
  // Shared by every report line, as all reads are of one disc and have the same lead-out.
  const std::string toc_part = state.toc ? ", TOC lead-out " + std::to_string(state.dump.lead_out)
                                         : std::string(", no .toc");
  for (std::size_t k = 0; k < state.names.size(); ++k) {
    // The sector count comes from this read's own bytes, so a read that was cut or lost a record
    // shows fewer than the others, while the program length is the same in each line.
    run.report.push_back("wrote " + tolvex::show_path(state.names[k] + ".subcode") + " (" +
                         std::to_string(state.subcodes[k].size() / tolvex::SECTOR_SIZE) +
                         " sectors, program " + std::to_string(state.dump.program_sectors) +
                         " sectors" + toc_part + ")");
  }
}

// Any tolvex::Failure raised under build is reported as a failure of the input step, whichever
// call raised it. Other exceptions pass through.
std::optional<StepFailure> work(State& state, RunWork& run) {
  try {
    build(state, run);
  } catch (const tolvex::Failure& error) {
    return StepFailure{FailedStep::INPUT, error.text};
  }
  return std::nullopt;
}

// Hands the three steps to the companion runner with State as the type they share. They are given
// in the order they rely on: arguments, plan, work.
int run_mkdump(const std::vector<NativeString>& argv) {
  return tolvex::companion::run_companion(tolvex::companion::Program{PROGRAM, USAGE, OPTIONS}, argv,
                                          tolvex::companion::Steps<State>{arguments, plan, work});
}

}  // namespace

TOLVEX_PROGRAM_ENTRY(run_mkdump)
