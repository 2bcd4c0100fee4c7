// The mkdump program as a user meets it: its options reach the dump, and tolvex sees each fault.

#include <gtest/gtest.h>

#include "disc/disc_time.h"
#include "subcode/format.h"
#include "support/files.h"

namespace tolvex {
namespace {

// Counts only hits that begin a line, so a message quoted in the middle of another line is not
// counted. The search resumes one character past each hit, which also lets it get beyond a hit
// that was rejected.
std::size_t count_lines(const std::string& text, const std::string& start) {
  std::size_t n = 0;
  for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
    // The test for 0 comes first because a hit at the very start has no character before it to
    // look at.
    if (at == 0 || text[at - 1] == '\n') ++n;
  }
  return n;
}

// One dump carries all the faults at once, and each expectation below looks for the message of one
// of them. Both runs use the temporary directory, so the bare name "disc" means the same dump to
// the two programs.
TEST(Mkdump, EveryInjectedFaultShowsInTheExtraction) {
  testing::TempDir dir;
  const auto made = testing::run_program(
      MKDUMP_BINARY,
      {"--seed", "3", "--dirty-start", "--dirty-end", "--stray-lead-in", "3", "--stray-lead-out",
       "3", "--damage", "5:3", "--lead-out-shift", "-4", "disc"},
      dir.path());
  // Fatal, since without a dump the extraction has nothing to read and every later check would
  // fail for the wrong reason.
  ASSERT_EQ(made.status, 0) << made.err;
  const auto r = testing::run_program(TOLVEX_BINARY, {"disc", "out.cdg"}, dir.path());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(count_lines(r.err, "non-zero sector at start of .subcode: "), 2U) << r.err;
  EXPECT_EQ(count_lines(r.err, "non-zero RW in sector at end of .subcode: "), 2U) << r.err;
  // The character after "at " tells the two ends apart: a minus sign for packs before the program,
  // a blank in its place for packs after it. Only a lower bound is set, as the shortened lead-out
  // adds stray packs of its own to those asked for with --stray-lead-out.
  EXPECT_GE(count_lines(r.err, "non-zero pack outside TOC at -"), 1U) << r.err;
  EXPECT_GE(count_lines(r.err, "non-zero pack outside TOC at  "), 1U) << r.err;
  EXPECT_NE(r.err.find("P uncorrected"), std::string::npos) << r.err;
  // The lead-out four sectors short of the program: its last packs are seen as stray.
  const std::size_t program =
      testing::read_bytes(dir.path() / "disc.subcode").size() / SECTOR_SIZE - LBA_OFFSET - 150;
  // The program length comes from the file size, less the LBA_OFFSET sectors before LBA 0 and the
  // 150 after the program. A program of 453 sectors must be reported as 449, because the shift of
  // -4 moves the lead-out forward over its last four.
  EXPECT_NE(r.err.find("total " + std::to_string(program - 4) + " sectors"), std::string::npos);
}

// Status 1 goes with a command line that is refused, status 2 with a file that cannot be read or
// has the wrong size.
TEST(Mkdump, ItsOwnErrorsAndUsage) {
  testing::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    // Only the beginning of stderr is compared. A row ending in a newline pins its whole last
    // line, while one without leaves the rest of that line open.
    std::string err_start;
  };
  const Case cases[] = {
      {{"--bogus", "x"}, 1, "tolvex-mkdump: unknown option \"--bogus\""},
      {{"--damage", "3", "x"}, 1, "tolvex-mkdump: --damage takes COUNT:K, got \"3\""},
      {{"--seed", "ten", "x"},
       1,
       "tolvex-mkdump: bad --seed: \"ten\" (a whole number from 0 to 4294967295)\n"},
      {{"--symbol-errors", "2", "x"},
       1,
       "tolvex-mkdump: bad --symbol-errors: \"2\" (a fraction from 0 to 1)\n"},
      {{"--reads", "17", "x"},
       1,
       "tolvex-mkdump: bad --reads: \"17\" (a whole number from 1 to 16)"},
      {{"--dirty-start=yes", "x"}, 1, "tolvex-mkdump: --dirty-start takes no value\n"},
      {{}, 1, "tolvex-mkdump: one dump name is needed\nUsage: tolvex-mkdump [options] <name>"},
      {{"--layout", "packs", "x"},
       1,
       "tolvex-mkdump: --layout shapes a rip, and --rip is not given\n"},
      {{"--rip", "iso", "x"},
       1,
       "tolvex-mkdump: --rip takes ccd, cue, cue-per-track or raw96, got \"iso\"\n"},
      {{"--rip", "ccd", "--layout", "packs", "x"},
       1,
       "tolvex-mkdump: --layout is for cue and raw96 rips: a CloneCD .sub is always split by "
       "channel\n"},
      {{"--rip", "raw96", "--motorola", "x"}, 1, "tolvex-mkdump: --motorola is for cue sheets\n"},
      {{"--rip", "raw96", "--reads", "2", "x"},
       1,
       "tolvex-mkdump: --rip makes one rip of one read; --reads is for dumps\n"},
      {{"--rip", "raw96", "--sub-late", "0", "x"}, 1, "tolvex-mkdump: --sub-late takes N not 0\n"},
      {{"--tracks", "100", "x"},
       1,
       "tolvex-mkdump: bad --tracks: \"100\" (a whole number from 1 to 99)"},
      {{"--rip", "cue", "--titles", "none.txt", "x"},
       2,
       "tolvex-mkdump: \"none.txt\": cannot read: " +
           testing::os_error_text("No such file or directory", 2, 2) + "\n"},
      {{"--cdg", "missing.cdg", "x"},
       2,
       "tolvex-mkdump: \"missing.cdg\": cannot read: " +
           testing::os_error_text("No such file or directory", 2, 2) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err_start);
    const auto r = testing::run_program(MKDUMP_BINARY, c.args, dir.path());
    EXPECT_EQ(r.status, c.status);
    // Searching backwards from position 0 can match only at position 0, so this is a prefix test.
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0U) << r.err;
  }
  // Help that was asked for goes to stdout with status 0, unlike the usage text after a missing
  // name, which goes to stderr with status 1.
  const auto help = testing::run_program(MKDUMP_BINARY, {"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: tolvex-mkdump [options] <name>\n", 0), 0U) << help.out;

  // One whole pack of 24 bytes and one byte over: the file can be read, so it is the size check
  // that refuses it.
  testing::write_bytes(dir.path() / "odd.cdg", testing::Bytes(25, 0));
  const auto odd = testing::run_program(MKDUMP_BINARY, {"--cdg", "odd.cdg", "x"}, dir.path());
  EXPECT_EQ(odd.status, 2);
  EXPECT_NE(odd.err.find("not a whole number of 24-byte packs"), std::string::npos);

  const auto no_toc = testing::run_program(MKDUMP_BINARY, {"--no-toc", "bare"}, dir.path());
  EXPECT_EQ(no_toc.status, 0);
  // The whole of stderr is compared, so any extra warning fails here. The counts agree with the
  // layout used above: 45753 less 453 is 45300, which is LBA_OFFSET plus 150.
  EXPECT_EQ(
      no_toc.err,
      "tolvex-mkdump: wrote \"bare.subcode\" (45753 sectors, program 453 sectors, no .toc)\n");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "bare.subcode"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "bare.toc"));
}

TEST(Mkdump, RefusesAnOutputThatNamesAnInputOrAnotherOutput) {
  testing::TempDir dir;
  // 960 bytes are 40 whole packs, so as a --cdg input this passes the size check and only the
  // clash of names is left to refuse.
  const testing::Bytes program(24 * 4 * 10, 0);
  testing::write_bytes(dir.path() / "r.cdg", program);
  testing::write_bytes(dir.path() / "d.toc", testing::Bytes{1, 2, 3});
  testing::write_bytes(dir.path() / "d.subcode", program);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The rows cover an input reached by another spelling, an extra output that falls on the dump's
  // own .toc, and an input that is the dump's own .subcode.
  const Case cases[] = {
      {{"--cdg", "r.cdg", "--write-program", "./r.cdg", "d"},
       "tolvex-mkdump: output \"./r.cdg\" is the same file as input \"r.cdg\"\n"},
      {{"--write-program", "d.toc", "d"},
       "tolvex-mkdump: output \"d.toc\" is the same file as output \"d.toc\"\n"},
      {{"--cdg", "d.subcode", "d"},
       "tolvex-mkdump: output \"d.subcode\" is the same file as input \"d.subcode\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const auto r = testing::run_program(MKDUMP_BINARY, c.args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    // All three files are checked after every row, because a refusal that came after an output was
    // opened for writing could already have emptied one. They are written once, before the loop.
    EXPECT_EQ(testing::read_bytes(dir.path() / "r.cdg"), program);
    EXPECT_EQ(testing::read_bytes(dir.path() / "d.toc"), (testing::Bytes{1, 2, 3}));
    EXPECT_EQ(testing::read_bytes(dir.path() / "d.subcode"), program);
  }
}

// Several reads of one disc: each its own damage, P and Q bits included; slips that move
// records; a copy that is the same bytes.
TEST(Mkdump, SeveralReadsOfOneDisc) {
  testing::TempDir dir;
  const auto run = [&](const std::vector<std::string>& args) {
    const auto r = testing::run_program(MKDUMP_BINARY, args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
  };
  run({"clean"});
  // The first number of each option is the read it applies to: read 2 slips by 2 sectors for 50
  // sectors from LBA 100, read 3 loses LBA 200, and read 4 has LBA 300 twice.
  run({"--reads", "4", "--slip", "2:100:50:2", "--drop", "3:200", "--repeat", "4:300", "slipped"});
  run({"--reads", "3", "--symbol-errors", "0.01", "--pq-errors", "0.01", "--copy", "3:1", "hit"});
  const testing::Bytes clean = testing::read_bytes(dir.path() / "clean.subcode");
  // The file starts LBA_OFFSET sectors before LBA 0, hence the sum. The range is not checked, so
  // the dump must reach past the LBA asked for.
  const auto record = [](const testing::Bytes& b, std::size_t lba) {
    const std::size_t at = (LBA_OFFSET + lba) * SECTOR_SIZE;
    return testing::Bytes(b.begin() + static_cast<long>(at),
                          b.begin() + static_cast<long>(at + SECTOR_SIZE));
  };
  // Without damage, read 1 is the disc; read 2 runs two sectors late over LBA 100..149.
  EXPECT_EQ(testing::read_bytes(dir.path() / "slipped-1.subcode"), clean);
  const testing::Bytes late = testing::read_bytes(dir.path() / "slipped-2.subcode");
  ASSERT_EQ(late.size(), clean.size());
  // Both edges of the slip, inside and out: 99 and 150 hold their own records, 100 holds that of
  // 98, and 149 that of 147.
  for (std::size_t lba : {99, 100, 149, 150}) {
    SCOPED_TRACE(lba);
    EXPECT_EQ(record(late, lba), record(clean, lba >= 100 && lba < 150 ? lba - 2 : lba));
  }
  const testing::Bytes dropped = testing::read_bytes(dir.path() / "slipped-3.subcode");
  const testing::Bytes repeated = testing::read_bytes(dir.path() / "slipped-4.subcode");
  EXPECT_EQ(dropped.size(), clean.size() - SECTOR_SIZE);
  EXPECT_EQ(repeated.size(), clean.size() + SECTOR_SIZE);
  EXPECT_EQ(record(dropped, 199), record(clean, 199));
  // A dropped record leaves no gap. Everything after it moves one place down, and the file is one
  // sector shorter.
  EXPECT_EQ(record(dropped, 200), record(clean, 201));
  EXPECT_EQ(record(repeated, 300), record(clean, 300));
  EXPECT_EQ(record(repeated, 301), record(clean, 300));
  EXPECT_EQ(record(repeated, 302), record(clean, 301));

  const testing::Bytes hit1 = testing::read_bytes(dir.path() / "hit-1.subcode");
  const testing::Bytes hit2 = testing::read_bytes(dir.path() / "hit-2.subcode");
  EXPECT_EQ(testing::read_bytes(dir.path() / "hit-3.subcode"), hit1) << "a copy";
  std::size_t differ_rw = 0, differ_pq = 0;
  // Starts at LBA 0 to leave the lead-in out of the comparison. The index is bounded by the first
  // read alone, so the second must be at least as long.
  for (std::size_t i = LBA_OFFSET * SECTOR_SIZE; i < hit1.size(); ++i) {
    // Each byte holds one bit of every channel: P and Q are the top two, R to W the low six. 0x41
    // against 0x01 therefore counts for P and Q only.
    differ_rw += (hit1[i] & 0x3F) != (hit2[i] & 0x3F);
    differ_pq += (hit1[i] & 0xC0) != (hit2[i] & 0xC0);
  }
  EXPECT_GT(differ_rw, 0U) << "independent damage of the R-W symbols";
  EXPECT_GT(differ_pq, 0U) << "and of the P and Q bits";
  // Refused in turn: a slip of read 1 without --reads, a copy of a later read, a drop in read 3 of
  // 2, and a count of zero reads.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--slip", "1:100:5:2", "x"},
                                              {"--reads", "2", "--copy", "1:2", "x"},
                                              {"--reads", "2", "--drop", "3:10", "x"},
                                              {"--reads", "0", "x"}}) {
    EXPECT_EQ(testing::run_program(MKDUMP_BINARY, bad, dir.path()).status, 1);
  }
}

TEST(Mkdump, NamesBeyondAscii) {
  testing::TempDir dir;
  // UTF-8 spelt as bytes: one two-byte character among ASCII letters, then four three-byte
  // characters. The first escape ends by itself at the "s", which is not a hex digit.
  for (const std::string name :
       {"t\xC3\xABst", "\xE3\x82\xAB\xE3\x83\xA9\xE3\x82\xAA\xE3\x82\xB1"}) {
    SCOPED_TRACE(name);
    const auto made =
        testing::run_program(MKDUMP_BINARY, {"--write-program", name + ".cdg", name}, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / testing::utf8_path(name + ".toc")));
    const auto r = testing::run_program(TOLVEX_BINARY, {name, "out.cdg"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("total 453 sectors"), std::string::npos)
        << "the .toc was found beside the .subcode";
  }
}

}  // namespace
}  // namespace tolvex
