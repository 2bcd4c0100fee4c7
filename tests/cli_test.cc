// The built program on real files in a temporary directory: exit status, standard error,
// standard output and the bytes of every file afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "disc/disc_time.h"
#include "ecc/encode.h"
#include "mkdump/dump_builder.h"
#include "subcode/interleave.h"
#include "support/dump.h"
#include "support/files.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using mkdump::make_toc;
using testing::Bytes;
using testing::damage_symbol;
using testing::graphics_pack;
using testing::pack_number_at;
using testing::place_pack;
using testing::zero_subcode;

constexpr auto LBA_ZERO = static_cast<std::size_t>(LBA_OFFSET);  // the record of LBA 0
using testing::WINDOWS;

// A path as a quoted path shows it: Windows separators are backslashes, written doubled.
std::string escaped_separators(const std::string& path) {
  // Only backslashes change, so a POSIX path without any comes back as it was, while C:\t becomes
  // C:\\t.
  std::string out;
  for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}
const std::string USAGE = "Usage:\ntolvex <image-name> <out.cdg> [out.sub]\n";
const std::string NO_TOC = "input .toc not found, using whole .subcode length\n";

using Result = testing::ProgramResult;
using testing::read_bytes;
using testing::write_bytes;

// Every regular file in the directory with its bytes, to show what a run changed.
std::map<std::string, Bytes> snapshot(const fs::path& dir) {
  // Keys are paths relative to the directory, so two snapshots are equal only if the same files
  // hold the same bytes. Directories are not recorded; a link to a regular file is listed under
  // its own name with the bytes of its target.
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // The overload taking an error code returns false where the other would throw, as for the link
    // "loop" that one of the tests makes.
    std::error_code not_followed;  // a link loop is no regular file
    if (entry.is_regular_file(not_followed))
      files[fs::relative(entry.path(), dir).string()] = read_bytes(entry.path());
  }
  return files;
}

// GoogleTest builds a new fixture for each test, so files made by one test are not there for the
// next. Tests write their files through path() and pass operands as names relative to the same
// directory, which is also how those names are expected back in the messages.
class Cli : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return dir_ / name; }
  Result run(const std::vector<std::string>& operands) {
    return testing::run_program(TOLVEX_BINARY, operands, dir_);
  }

  // Runs and checks that the inputs were left as they were and nothing went to stdout.
  Result run_checked(const std::vector<std::string>& operands,
                     const std::vector<std::string>& inputs) {
    // The files named as inputs are read before and after the run. Tests that expect a refusal or
    // a failure often pass no inputs here and compare whole snapshots instead, which also shows
    // files that were added or removed.
    std::map<std::string, Bytes> before;
    for (const auto& name : inputs) before[name] = read_bytes(path(name));
    Result r = run(operands);
    for (const auto& name : inputs)
      EXPECT_EQ(read_bytes(path(name)), before[name]) << name << " changed";
    EXPECT_EQ(r.out, "") << "nothing belongs on standard output";
    return r;
  }

  testing::TempDir temp_;
  // Must stay below temp_: members are initialized in the order they are declared, and this one is
  // taken from temp_.
  const fs::path& dir_ = temp_.path();
};

// The range is half-open and starts at the record index of LBA 0, written out as a number so that
// the expected text does not depend on the program's constant. A lead-out of 4 gives "parsing
// [45150..45154), total 4 sectors".
std::string parsing_line(std::uint64_t lead_out) {
  return "parsing [45150.." + std::to_string(45150 + lead_out) + "), total " +
         std::to_string(lead_out) + " sectors\n";
}

// Fits only a group without damage: the corrected count is fixed at 0, and there is no part for
// uncorrected packs or Q errors. The test with damaged packs spells out its blocks by hand.
std::string group_block(const std::string& name, std::uint64_t total) {
  char text[160];
  std::snprintf(text, sizeof text, "%s packs:\n  total:    %8llu\n  P errors: %8d corrected\n\n",
                name.c_str(), static_cast<unsigned long long>(total), 0);
  return text;
}

// Two and three operands are the accepted counts, so the cases take none, one, four and five.
TEST_F(Cli, WrongOperandCountsPrintUsageAndTouchNothing) {
  write_bytes(path("disc.subcode"), zero_subcode(3));
  const std::vector<std::vector<std::string>> cases{
      {}, {"disc"}, {"disc", "a.cdg", "a.sub", "x"}, {"disc", "a.cdg", "a.sub", "x", "y"}};
  for (const auto& operands : cases) {
    SCOPED_TRACE(operands.size());
    const auto before = snapshot(dir_);
    const Result r = run_checked(operands, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, USAGE);
    EXPECT_EQ(snapshot(dir_), before);
  }
}

TEST_F(Cli, ReportedInputFailures) {
  // Opening or reading a directory as a file fails, which gives an input error that does not
  // depend on permissions. For "tocdir" the .subcode is a proper file, so that the run gets as far
  // as the .toc.
  fs::create_directory(path("dirdisc.subcode"));
  write_bytes(path("tocdir.subcode"), zero_subcode(2));
  fs::create_directory(path("tocdir.toc"));
  // Windows allows no '"' in a name and takes '\\' for a separator.
  const std::string odd = WINDOWS ? "it's" : "a\"b\\c";
  const std::string odd_quoted = WINDOWS ? "it\\'s" : "a\\\"b\\\\c";
  write_bytes(path(odd + ".subcode"), zero_subcode(2));
  fs::create_directory(path(odd + ".toc"));
  const std::string not_found = testing::os_error_text("No such file or directory", 2, 2);
  const std::string directory = testing::os_error_text("Is a directory", 21, 5);
  struct Case {
    const char* name;
    std::string image;
    std::string err;
  };
  const Case cases[] = {
      {"missing subcode", "disc.bin",
       "failed reading input .subcode \"disc.subcode\": " + not_found + "\n"},
      {"missing directory", "nodir/disc",
       "failed reading input .subcode \"nodir/disc.subcode\": " +
           testing::os_error_text("No such file or directory", 2, 3) + "\n"},
      {"subcode is a directory", "dirdisc",
       "failed reading input .subcode \"dirdisc.subcode\": " + directory + "\n"},
      {"toc is a directory", "tocdir.img",
       "failed reading input .toc \"tocdir.toc\": " + directory + "\n"},
      {"quoted name", odd,
       "failed reading input .toc \"" + odd_quoted + ".toc\": " + directory + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = snapshot(dir_);
    // The names in the messages are the derived ones, not the operand: "tocdir.img" is reported as
    // "tocdir.toc". An input failure ends with status 1, while the fatal errors in other tests end
    // with 101.
    const Result r = run_checked({c.image, "out.cdg", "out.sub"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(snapshot(dir_), before) << "no output may be created";
  }
}

TEST_F(Cli, SubcodeSizeMustBeWholeSectors) {
  struct Case {
    std::size_t size;
    std::string found;
  };
  // The sizes cover one byte below a sector, one above, and a larger count, and with them both the
  // singular and plural wordings. For 290 bytes, 3 * 96 = 288 leaves 2 over, and 96 - 2 = 94 are
  // short of the next sector.
  const Case cases[] = {
      {95, "95 bytes, 0 whole sectors of 96 bytes and 95 bytes over, 1 byte short of the next"},
      {97, "97 bytes, 1 whole sector of 96 bytes and 1 byte over, 95 bytes short of the next"},
      {96 * 3 + 2,
       "290 bytes, 3 whole sectors of 96 bytes and 2 bytes over, 94 bytes short of the next"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    write_bytes(path("disc.subcode"), Bytes(c.size, 0));
    // One byte is also a malformed .toc, so a run that parsed it first would report the .toc
    // length instead of the .subcode size.
    write_bytes(path("disc.toc"), {0});  // never read: the size check comes first
    const Result r = run_checked({"disc", "out.cdg", "out.sub"}, {"disc.subcode", "disc.toc"});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err,
              "tolvex: fatal error: assertion failed: infile.len() % SECTOR_SIZE == 0 (input "
              ".subcode \"disc.subcode\": " +
                  c.found + "; a dump cut short, or no .subcode)\n");
    // The size check comes before the outputs are opened, so neither file may exist.
    EXPECT_FALSE(fs::exists(path("out.cdg")));
    EXPECT_FALSE(fs::exists(path("out.sub")));
  }
}

TEST_F(Cli, TinyDumpsWithoutToc) {
  // All of these end long before the record of LBA 0. The range still starts there and takes the
  // whole file length as its total, so no sector falls inside it: both outputs are created empty,
  // no group block is printed, and no line says that the dump ends early.
  for (std::size_t sectors : {0, 1, 2}) {
    SCOPED_TRACE(sectors);
    write_bytes(path("disc.subcode"), zero_subcode(sectors));
    const Result r = run_checked({"disc", "out.cdg", "out.sub"}, {"disc.subcode"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, NO_TOC + parsing_line(sectors) + "----\nOK!\n----\n");
    EXPECT_EQ(read_bytes(path("out.cdg")), Bytes{});
    EXPECT_EQ(read_bytes(path("out.sub")), Bytes{});
  }
}

TEST_F(Cli, MalformedTocIsFatalBeforeAnyOutput) {
  write_bytes(path("disc.subcode"), zero_subcode(4));
  // Gets past the first two checks of parse_toc: 13 + 2 equals its 15 bytes, and (13 - 2) / 8
  // gives one descriptor. That descriptor accounts for only 12 bytes, so the last length check
  // fails.
  Bytes l13(15, 0);
  l13[1] = 13;
  Bytes not_lead_out = make_toc(5);
  // The second descriptor begins at byte 12, after the header and one track, and its track number
  // is two bytes further on.
  not_lead_out[14] = 0x01;
  struct Case {
    const char* name;
    Bytes toc;
    std::string text;
  };
  // Listed in the order parse_toc makes its checks; each table passes the checks before the one it
  // is meant to break.
  const Case cases[] = {
      {"too short", {7}, "assertion failed: toc.len() >= 2 (toc length 1)"},
      {"length field disagrees",
       {0, 10, 1, 1},
       "assertion failed: data_length + 2 == toc.len() (expected length 12, actual length 4)"},
      {"no descriptor", {0, 0}, "assertion failed: track_count > 0"},
      {"partial descriptor", l13,
       "assertion failed: 4 + 8 * track_count == toc.len() (expected length 12, actual length 15)"},
      {"last is no lead-out", not_lead_out,
       "assertion failed: last track number == 0xAA (found 0x01, expected 0xAA)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(path("disc.toc"), c.toc);
    const Result r = run_checked({"disc", "out.cdg", "out.sub"}, {"disc.subcode", "disc.toc"});
    EXPECT_EQ(r.status, 101);
    // No range line comes before the error, because the range is worked out from the parsed table.
    // The size in parentheses is that of the .toc file, with "byte" in the singular for the
    // one-byte case.
    EXPECT_EQ(r.err, "tolvex: fatal error: " + c.text +
                         " (input .toc \"disc.toc\": " + std::to_string(c.toc.size()) +
                         (c.toc.size() == 1 ? " byte" : " bytes") + ")\n");
    EXPECT_FALSE(fs::exists(path("out.cdg")));
  }
}

TEST_F(Cli, OutputsThatCannotBeOpened) {
  write_bytes(path("disc.subcode"), zero_subcode(4));
  const std::string missing_directory =
      testing::os_error_record("(not found): No such file or directory", 2, 3, "not found");
  // Unlike a malformed .toc, this failure comes after the range line: the outputs are opened once
  // the range is known.
  Result r = run_checked({"disc", "missing/out.cdg"}, {"disc.subcode"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, NO_TOC + parsing_line(4) + "tolvex: fatal error: open cdg output: " +
                       missing_directory + " (output \"missing/out.cdg\")\n");

  // The .sub cannot be opened: a .cdg that was there keeps its bytes, one this run made goes.
  write_bytes(path("out.cdg"), Bytes(1000, 7));
  r = run_checked({"disc", "out.cdg", "missing/out.sub"}, {"disc.subcode"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, NO_TOC + parsing_line(4) + "tolvex: fatal error: open sub output: " +
                       missing_directory + " (output \"missing/out.sub\")\n");
  EXPECT_EQ(read_bytes(path("out.cdg")), Bytes(1000, 7)) << "a typo in the .sub empties nothing";
  r = run_checked({"disc", "new.cdg", "missing/out.sub"}, {"disc.subcode"});
  EXPECT_EQ(r.status, 101);
  EXPECT_FALSE(fs::exists(path("new.cdg"))) << "the run leaves no file it made";
  // A directory named as the .sub.
  r = run_checked({"disc", "out.cdg", ".."}, {"disc.subcode"});
  EXPECT_EQ(r.status, 101);
  // Only the start of the message is compared, since the system's wording for opening a directory
  // differs. rfind with position 0 can match nowhere but at the start, which makes it a prefix
  // test.
  EXPECT_EQ(r.err.rfind(NO_TOC + parsing_line(4) + "tolvex: fatal error: open sub output: ", 0), 0U)
      << r.err;
  EXPECT_EQ(read_bytes(path("out.cdg")), Bytes(1000, 7));
}

// A relative link whose joined-up text is too long to follow by hand still leads the system to
// the input, and is refused before anything is opened; a new file behind such a chain is known
// only once it is open, and is refused then. Every file stays as it was.
TEST_F(Cli, AnOutputIsComparedOnceItIsOpen) {
  if (WINDOWS) GTEST_SKIP() << "symbolic links need a privilege on Windows";
  write_bytes(path("d.subcode"), zero_subcode(LBA_ZERO + 4));
  write_bytes(path("d.toc"), make_toc(4));
  std::string dots;
  // Adds 3000 characters to each link. One such target is below the 4096-byte path limit of Linux,
  // but two joined together exceed it, while the system resolves each link on its own.
  for (int k = 0; k < 1500; ++k) dots += "./";
  fs::create_symlink(dots + "l2", path("l1"));
  fs::create_symlink(dots + "d.subcode", path("l2"));
  fs::create_symlink(dots + "t2", path("t1"));
  fs::create_symlink(dots + "d.toc", path("t2"));
  fs::create_symlink(dots + "n2", path("n1"));
  fs::create_symlink(dots + "o.cdg", path("n2"));  // o.cdg is not there yet
  write_bytes(path("keep.cdg"), Bytes(500, 3));
  struct Case {
    std::vector<std::string> operands;
    std::string refusal;
    // Names the output that does not exist before the run, is created on opening and must be gone
    // afterwards; null where the refusal comes before anything is opened.
    const char* created_then_removed;
    bool after_the_range_line;
  };
  const Case cases[] = {
      {{"d", "l1"}, "output \"l1\" is the same file as input \"d.subcode\"\n", nullptr, false},
      {{"d", "keep.cdg", "l1"},
       "output \"l1\" is the same file as input \"d.subcode\"\n",
       nullptr,
       false},
      {{"d", "t1", "keep.cdg"},
       "output \"t1\" is the same file as input \"d.toc\"\n",
       nullptr,
       false},
      {{"d", "o.cdg", "n1"}, "output \"n1\" is the same file as output \"o.cdg\"\n", "o.cdg", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    const auto before = snapshot(dir_);
    const Result r = run_checked(c.operands, {"d.subcode", "d.toc", "keep.cdg"});
    EXPECT_EQ(r.status, 1);
    // The range line tells the two kinds of refusal apart: it is printed before the outputs are
    // opened, so a refusal made earlier stands alone.
    EXPECT_EQ(r.err, (c.after_the_range_line ? parsing_line(4) : std::string()) + c.refusal);
    EXPECT_EQ(snapshot(dir_), before) << "nothing written, truncated or left behind";
    if (c.created_then_removed) {
      EXPECT_FALSE(fs::exists(path(c.created_then_removed)));
    }
  }
}

TEST_F(Cli, AnOutputNamingAnInputOrTheOtherOutputIsRefused) {
  const Bytes subcode = zero_subcode(LBA_ZERO + 4);
  write_bytes(path("disc.subcode"), subcode);
  write_bytes(path("disc.toc"), make_toc(4));
  fs::create_directory(path("sub"));
  // Windows: a hard link, since its symbolic links need a privilege and MinGW makes none.
  if (WINDOWS) {
    fs::create_hard_link(path("disc.subcode"), path("sub/link.cdg"));
  } else {
    // A relative link target is resolved from the folder of the link, here sub, hence the leading
    // "..".
    fs::create_symlink("../disc.subcode", path("sub/link.cdg"));
    fs::create_symlink("l.cdg", path("dangling"));
    fs::create_symlink("hop2", path("hop1"));
    // The second hop goes through "..", so following the chain gives a spelling that must still be
    // matched with plain "chain.cdg".
    fs::create_symlink("sub/../chain.cdg", path("hop2"));
    fs::create_symlink("loop", path("loop"));
  }
  // Messages show an output as it was given, so the absolute path is expected back in full, with
  // its backslashes doubled on Windows.
  const std::string absolute = (dir_ / "o.cdg").string();
  struct Case {
    const char* name;
    std::vector<std::string> operands;
    std::string err;
  };
  // The first three cases name an existing input. The others name one output twice while it does
  // not exist yet, so there is no file whose identity could be compared and the names themselves
  // have to be resolved.
  std::vector<Case> cases = {
      {"cdg is the subcode",
       {"disc", "disc.subcode"},
       "output \"disc.subcode\" is the same file as input \"disc.subcode\"\n"},
      {"sub is the toc",
       {"disc", "a.cdg", "./disc.toc"},
       "output \"./disc.toc\" is the same file as input \"disc.toc\"\n"},
      {"cdg is a link to the subcode",
       {"disc.bin", "sub/link.cdg"},
       "output \"sub/link.cdg\" is the same file as input \"disc.subcode\"\n"},
      {"both outputs one new file",
       {"disc", "new.out", "new.out"},
       "output \"new.out\" is the same file as output \"new.out\"\n"},
      {"one new file spelled with ./",
       {"disc", "o.cdg", "./o.cdg"},
       "output \"./o.cdg\" is the same file as output \"o.cdg\"\n"},
      {"one new file spelled through ..",
       {"disc", "sub/o.cdg", "sub/../sub/o.cdg"},
       "output \"sub/../sub/o.cdg\" is the same file as output \"sub/o.cdg\"\n"},
      {"one new file by its absolute path",
       {"disc", "o.cdg", absolute},
       "output \"" + escaped_separators(absolute) + "\" is the same file as output \"o.cdg\"\n"},
  };
  const std::vector<Case> links = {
      {"a dangling link to the other new output",
       {"disc", "l.cdg", "dangling"},
       "output \"dangling\" is the same file as output \"l.cdg\"\n"},
      {"a chain of links to the other new output",
       {"disc", "hop1", "chain.cdg"},
       "output \"chain.cdg\" is the same file as output \"hop1\"\n"},
      {"a link to itself twice",
       {"disc", "loop", "loop"},
       "output \"loop\" is the same file as output \"loop\"\n"},
  };
  // These cases use the symbolic links made above, which exist only outside Windows.
  if (!WINDOWS) cases.insert(cases.end(), links.begin(), links.end());
  // Windows compares names as its file systems do, without regard to case.
  if (WINDOWS) {
    cases.push_back({"one new file in two cases",
                     {"disc", "NEW.cdg", "new.cdg"},
                     "output \"new.cdg\" is the same file as output \"NEW.cdg\"\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = snapshot(dir_);
    const Result r = run_checked(c.operands, {"disc.subcode", "disc.toc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // Equal snapshots also mean that neither new output was created, not even for a moment that
    // left an empty file behind.
    EXPECT_EQ(snapshot(dir_), before);
  }
  // Different names in one directory are two files; on Linux so are names in two cases.
  Result two = run_checked({"disc", "o.cdg", "./o.sub"}, {"disc.subcode", "disc.toc"});
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(read_bytes(path("o.cdg")).size(), 4 * SECTOR_SIZE);
  EXPECT_EQ(read_bytes(path("o.sub")), Bytes(4 * SECTOR_SIZE, 0));
  if (!WINDOWS) {
    const Result cases_apart = run_checked({"disc", "NEW.cdg", "new.cdg"}, {"disc.subcode"});
    EXPECT_EQ(cases_apart.status, 0) << cases_apart.err;
    EXPECT_EQ(read_bytes(path("new.cdg")), Bytes(4 * SECTOR_SIZE, 0));
  }

  // Without a .toc file its name is still kept free.
  fs::remove(path("disc.toc"));
  // The .toc name is derived from the image name, so it is refused as an output even when no such
  // file exists. The notice about the absent .toc is printed first, and the run must not create
  // the file.
  const Result r = run_checked({"disc", "disc.toc"}, {"disc.subcode"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, NO_TOC + "output \"disc.toc\" is the same file as input \"disc.toc\"\n");
  EXPECT_FALSE(fs::exists(path("disc.toc")));
}

// A small disc: CD+G packs every few packs with zero packs between, as on real discs.
struct Disc {
  Bytes subcode;
  std::vector<Pack> stream;  // from the pack that begins at LBA -2 on
  std::size_t lead_out = 0;
};

// The stream holds the packs whose rebuilt position is inside the lead-out: entry k comes out at
// LBA k / 4, pack k % 4. Interleaving spreads the symbols of a pack over the subcode, beginning
// two sectors earlier. The extra sectors stay zero and lie past the lead-out, as room for stray
// data or for cutting the file.
Disc make_disc(std::size_t lead_out, std::size_t extra_sectors) {
  Disc disc;
  disc.lead_out = lead_out;
  disc.subcode = zero_subcode(LBA_ZERO + lead_out + extra_sectors);
  const std::size_t first = pack_number_at(LBA_ZERO, 0);
  disc.stream.resize(lead_out * PACKS_PER_SECTOR);
  // The packs of the last two sectors stay zero, so that the end of the file is clean.
  for (std::size_t k = 0; k + 2 * PACKS_PER_SECTOR < disc.stream.size(); k += 3) {
    disc.stream[k] = graphics_pack(9, static_cast<Gf64>(k % 64), static_cast<unsigned>(k));
  }
  interleave_packs(disc.stream, first, disc.subcode);
  return disc;
}

// Gives the expected .cdg: the packs in their original order, one after another. The count must
// not exceed the number of packs.
Bytes stream_bytes(const std::vector<Pack>& packs, std::size_t count) {
  Bytes out;
  for (std::size_t k = 0; k < count; ++k) out.insert(out.end(), packs[k].begin(), packs[k].end());
  return out;
}

// Gives the expected .sub. The first index counts records from the start of the dump, so the
// program area begins at LBA_ZERO and not at 0.
Bytes sub_bytes(const Bytes& subcode, std::size_t first_index, std::size_t count) {
  Bytes out;
  for (std::size_t i = first_index; i < first_index + count; ++i) {
    const SubRecord r = split_channels(SectorBytes(subcode.data() + i * SECTOR_SIZE, SECTOR_SIZE));
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

TEST_F(Cli, CleanDiscIsExtractedWhole) {
  const Disc disc = make_disc(200, 0);
  write_bytes(path("disc.subcode"), disc.subcode);
  write_bytes(path("disc.toc"), make_toc(200));
  // The run writes 200 * 96 = 19200 bytes, so old bytes would remain at the end if the file were
  // not cut.
  write_bytes(path("out.cdg"), Bytes(100000, 1));  // longer than what the run writes
  const Result r = run_checked({"disc.img", "out.cdg", "out.sub"}, {"disc.subcode", "disc.toc"});
  EXPECT_EQ(r.status, 0);
  // Counts the packs make_disc fills: every third one below 800 - 8 = 792, rounded up, which is
  // 264. The other 536 are zero packs.
  const std::size_t graphics = (800 - 8 + 2) / 3;
  // Groups without packs are left out, so no block for other packs is expected.
  EXPECT_EQ(r.err, parsing_line(200) + "----\nOK!\n----\n" + group_block("All", 800) +
                       group_block("zero", 800 - graphics) + group_block("CD+G", graphics));
  EXPECT_EQ(read_bytes(path("out.cdg")), stream_bytes(disc.stream, 800));
  EXPECT_EQ(read_bytes(path("out.sub")), sub_bytes(disc.subcode, LBA_ZERO, 200));

  // Two operands: no .sub is made.
  fs::remove(path("out.sub"));
  EXPECT_EQ(run_checked({"disc", "out.cdg"}, {"disc.subcode"}).status, 0);
  EXPECT_FALSE(fs::exists(path("out.sub")));
}

TEST_F(Cli, DamagedDiscIsRepairedAndEveryAnomalyReported) {
  // The four extra sectors give the stray pack past the lead-out a place at LBA 101.
  Disc disc = make_disc(100, 4);
  const std::size_t first = pack_number_at(LBA_ZERO, 0);
  // Repairable: two symbols of pack 30 and one of pack 31.
  damage_symbol(disc.subcode, first + 30, 5, 0x3F);
  damage_symbol(disc.subcode, first + 30, 21, 0x01);
  damage_symbol(disc.subcode, first + 31, 0, 0x09);
  // Beyond repair: three symbols of pack 42 (a CD+G pack), in its data.
  for (std::size_t j : {6, 10, 16}) damage_symbol(disc.subcode, first + 42, j, 0x15);
  // A P codeword whose Q parity fails: pack 60, a CD+G pack, with its instruction changed.
  disc.stream[60][1] ^= 0x21;
  // Renewing the P parity after the change makes the pack a valid P codeword again. The fault then
  // shows only in the Q check, and P correction does not undo it.
  encode_p_parity(disc.stream[60]);
  place_pack(disc.subcode, first + 60, disc.stream[60]);
  // Stray data: a byte in sector 0, a graphics pack in the lead-in, one past the lead-out.
  disc.subcode[7] = 0x80;
  place_pack(disc.subcode, pack_number_at(1000, 3), graphics_pack(9, 1, 99));
  place_pack(disc.subcode, pack_number_at(LBA_ZERO + 101, 0), graphics_pack(10, 1, 98));
  write_bytes(path("disc.subcode"), disc.subcode);
  write_bytes(path("disc.toc"), make_toc(100));

  const Result r = run_checked({"disc", "out.cdg", "out.sub"}, {"disc.subcode", "disc.toc"});
  EXPECT_EQ(r.status, 0);
  // Pack 42 counted from LBA -2 begins at LBA 8 and is rebuilt at LBA 10, pack 2.
  const std::size_t graphics = (400 - 8 + 2) / 3 - 1;
  char q_symbols[16];
  // The Q error line ends with the first four symbols of the pack in hex, taken here after the
  // change to its instruction.
  std::snprintf(q_symbols, sizeof q_symbols, "%02x%02x%02x%02x", disc.stream[60][0],
                disc.stream[60][1], disc.stream[60][2], disc.stream[60][3]);
  EXPECT_EQ(r.err,
            parsing_line(100) +
                "----\n"
                "non-zero sector at start of .subcode: -45150\n"
                "non-zero pack outside TOC at -44150.3\n"
                "00:00.10: P uncorrected     10.2\n"
                "00:00.15: Q error     15.0: " +
                q_symbols +
                "\n"
                "non-zero pack outside TOC at    101.0\n"
                "----\n"
                "All packs:\n  total:         400\n  P errors:        2 corrected / 1 uncorrected\n"
                "  Q errors:        1\n\n"
                "zero packs:\n  total:         " +
                std::to_string(400 - graphics - 1) +
                "\n  P errors:        1 corrected\n\n"
                "CD+G packs:\n  total:         " +
                std::to_string(graphics) +
                "\n  P errors:        1 corrected / 1 uncorrected\n\n"
                "other packs:\n  total:           1\n  P errors:        0 corrected\n"
                "  Q errors:        1\n\n");
  // The stream was never damaged, only the subcode, so packs 30 and 31 are expected in their
  // original form and pack 60 with its changed instruction. The three damaged symbols of pack 42
  // are put back in by hand.
  Bytes expected = stream_bytes(disc.stream, 400);
  for (std::size_t j : {6, 10, 16}) expected[42 * PACK_SIZE + j] ^= 0x15;
  EXPECT_EQ(read_bytes(path("out.cdg")), expected)
      << "repaired packs, the unrepaired one as it came";
}

TEST_F(Cli, LeadOutZeroAndLeadOutBeyondTheFile) {
  const Disc disc = make_disc(50, 0);
  write_bytes(path("disc.subcode"), disc.subcode);

  // With the lead-out at 0 the range is empty and the whole program area lies outside it, so the
  // first CD+G pack is reported at 0.0.
  write_bytes(path("disc.toc"), make_toc(0));
  Result r = run_checked({"disc", "out.cdg", "out.sub"}, {"disc.subcode", "disc.toc"});
  EXPECT_EQ(r.status, 0);
  // The 5 is the length of the dashed line with its newline.
  EXPECT_EQ(r.err.substr(0, parsing_line(0).size() + 5), parsing_line(0) + "----\n");
  EXPECT_NE(r.err.find("non-zero pack outside TOC at      0.0\n"), std::string::npos);
  EXPECT_EQ(r.err.substr(r.err.size() - 5), "----\n") << "no group counted anything";
  EXPECT_EQ(read_bytes(path("out.cdg")), Bytes{});
  EXPECT_EQ(read_bytes(path("out.sub")), Bytes{});

  // The largest lead-out a .toc can hold. The end of the range, 45150 + 4294967295 = 4295012445,
  // no longer fits in 32 bits, and with 50 sectors present 4294967245 are missing.
  write_bytes(path("disc.toc"), make_toc(0xFFFFFFFF));
  r = run_checked({"disc", "out.cdg", "out.sub"}, {"disc.subcode", "disc.toc"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.err.rfind("parsing [45150..4295012445), total 4294967295 sectors\n----\n"
                  ".subcode ends 4294967245 sectors before the lead-out at LBA 4294967295\n----\n",
                  0),
      0U)
      << r.err;
  // The outputs end with the data: 50 sectors hold 200 packs, however far the range reaches.
  EXPECT_EQ(read_bytes(path("out.cdg")), stream_bytes(disc.stream, 200));
  EXPECT_EQ(read_bytes(path("out.sub")).size(), 50 * SECTOR_SIZE);
}

// A dump that stops before its .toc's lead-out is said after the tail check, and the outputs
// still end with the file's last sector.
TEST_F(Cli, ADumpCutShortIsReported) {
  const Disc disc = make_disc(100, 4);
  write_bytes(path("disc.toc"), make_toc(100));
  struct Case {
    std::size_t program_sectors;  // kept of the 104 after LBA 0
    std::string last_line;        // of the anomaly lines
  };
  // The cases run from no program sector at all to the full dump. At 100 the file ends exactly at
  // the lead-out, and the two zero sectors make_disc leaves at the end keep the cut from damaging
  // a pack.
  const Case cases[] = {
      {0, ".subcode ends 100 sectors before the lead-out at LBA 100\n"},
      {30, ".subcode ends 70 sectors before the lead-out at LBA 100\n"},
      {99, ".subcode ends 1 sectors before the lead-out at LBA 100\n"},
      {100, "OK!\n"},
      {104, "OK!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program_sectors);
    const std::size_t sectors = LBA_ZERO + c.program_sectors;
    write_bytes(path("disc.subcode"),
                Bytes(disc.subcode.begin(),
                      disc.subcode.begin() + static_cast<long>(sectors * SECTOR_SIZE)));
    const Result r = run_checked({"disc", "out.cdg", "out.sub"}, {"disc.subcode", "disc.toc"});
    EXPECT_EQ(r.status, 0);
    // The search starts behind the range line and the opening dashes, so it finds the dashes that
    // close the anomaly lines. Other anomalies may come first, because a cut can go through
    // interleaved packs; only the last line is fixed.
    const std::size_t block_end = r.err.find("----\n", parsing_line(100).size() + 5);
    ASSERT_NE(block_end, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(0, parsing_line(100).size() + 5), parsing_line(100) + "----\n");
    EXPECT_EQ(r.err.substr(block_end - c.last_line.size(), c.last_line.size() + 5),
              c.last_line + "----\n")
        << "after the tail check, the last of the anomaly lines: " << r.err;
    // The first and last occurrence are the same when the text appears once, and also when it does
    // not appear at all, as in the two OK cases.
    EXPECT_EQ(r.err.find(".subcode ends"), r.err.rfind(".subcode ends")) << "said once";
    // Sectors past the lead-out are not written, so 104 kept sectors give the same output size as
    // 100.
    const std::size_t in_range = std::min<std::size_t>(c.program_sectors, 100);
    EXPECT_EQ(read_bytes(path("out.cdg")).size(), in_range * SECTOR_SIZE)
        << "the range is not clipped";
    EXPECT_EQ(read_bytes(path("out.sub")).size(), in_range * SECTOR_SIZE);
  }
  // Without a .toc the range is the file's own length, and nothing is missing.
  fs::remove(path("disc.toc"));
  const Result r = run_checked({"disc", "out.cdg"}, {"disc.subcode"});
  EXPECT_EQ(r.err.find(".subcode ends"), std::string::npos) << r.err;
}

TEST_F(Cli, FullDeviceIsAFatalWriteOrFlushError) {
  // Linux provides this device, on which every write fails for lack of space.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  write_bytes(path("disc.subcode"), make_disc(200, 0).subcode);
  // The 19200 bytes of 200 sectors are enough for the error to appear while the run is still
  // writing. Without a .toc the range line gives the whole record count of the file, lead-in
  // included.
  Result r = run_checked({"disc", "/dev/full"}, {"disc.subcode"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, NO_TOC + parsing_line(LBA_ZERO + 200) +
                       "----\ntolvex: fatal error: write cdg output: system error 28 (storage "
                       "full): No space left on device (output \"/dev/full\")\n");
  // One sector in range is only 96 bytes, so little that the error does not appear until the flush
  // at the end, which has a message of its own.
  write_bytes(path("small.subcode"), zero_subcode(LBA_ZERO + 1));
  r = run_checked({"small", "out.cdg", "/dev/full"}, {"small.subcode"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, NO_TOC + parsing_line(LBA_ZERO + 1) +
                       "----\ntolvex: fatal error: flush sub output: system error 28 (storage "
                       "full): No space left on device (output \"/dev/full\")\n");
  EXPECT_EQ(read_bytes(path("out.cdg")), Bytes(SECTOR_SIZE, 0)) << "flushed before the .sub";
}

}  // namespace
}  // namespace tolvex
