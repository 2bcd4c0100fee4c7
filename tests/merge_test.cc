// tolvex-merge as a user meets it: several damaged and slipped reads made by mkdump, merged,
// then extracted by tolvex.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "subcode/forms.h"
#include "support/files.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::read_bytes;
using testing::run_program;

// Runs the built command-line programs end to end in one temporary folder and judges them by exit
// status, error text and the files they leave. SetUp makes an undamaged dump, clean, and its
// extracted packs, clean.cdg, which later results are held against. A test then calls reads() to
// make damaged dumps r-1, r-2 and so on, and merges them into m, through merge_and_extract() or by
// running the merge directly. The steps share state only through file names in that folder, so
// reads() must come before a merge that names its dumps.
class Merge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_program(MKDUMP_BINARY, {"clean"}, dir()).status, 0);
    ASSERT_EQ(run_program(TOLVEX_BINARY, {"clean", "clean.cdg"}, dir()).status, 0);
  }
  // The options come first and the base name r last; mkdump numbers the reads from it. A failed
  // ASSERT here ends only this helper, not the test that called it.
  void reads(const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--force", "r"});  // a test may make its reads again
    const auto made = run_program(MKDUMP_BINARY, args, dir());
    ASSERT_EQ(made.status, 0) << made.err;
  }
  // Merges, extracts the merged dump and says whether its packs are the clean disc's.
  testing::ProgramResult merge_and_extract(const std::vector<std::string>& args, bool& same) {
    std::vector<std::string> forced{"--force"};  // each case merges over the last one
    forced.insert(forced.end(), args.begin(), args.end());
    const auto merged = run_program(MERGE_BINARY, forced, dir());
    // Cleared before the early return, so a failed merge can't leave a true from an earlier call
    // in the caller's variable.
    same = false;
    if (merged.status != 0) return merged;
    // The name m is fixed here, so the caller's args must end with "m"; with another output name
    // this would extract a missing or older dump.
    const auto r = run_program(TOLVEX_BINARY, {"m", "m.cdg"}, dir());
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. The caller gets
    // the merge's result, not this one's.
    EXPECT_EQ(r.status, 0);
    same = read_bytes(dir() / "m.cdg") == read_bytes(dir() / "clean.cdg");
    return merged;
  }
  const fs::path& dir() const { return temp_.path(); }
  testing::TempDir temp_;
};

// Three reads each beyond repair in places, one of them late for a stretch: the merge is the
// clean disc, and the slip is found where it is.
TEST_F(Merge, ThreeDamagedReadsOneSlippedGiveTheCleanDisc) {
  // The slip reads as read 2, from LBA 100, for 50 records, 2 sectors late, which gives the
  // 100..149 looked for in the report below.
  reads({"--symbol-errors", "0.03", "--pq-errors", "0.01", "--reads", "3", "--slip", "2:100:50:2"});
  // Shows first that no single read would do: tolvex reports uncorrected P in each one alone, so a
  // clean result must come from combining them.
  for (const char* read : {"r-1", "r-2", "r-3"}) {
    const auto alone = run_program(TOLVEX_BINARY, {read, "alone.cdg"}, dir());
    EXPECT_NE(alone.err.find("P uncorrected"), std::string::npos)
        << read << " is beyond repair in places";
  }
  bool same = false;
  const auto merged = merge_and_extract({"r-1", "r-2", "r-3", "m"}, same);
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_TRUE(same) << merged.err;
  // Stricter than the comparison of packs: extraction repairs packs and drops the P and Q bits, so
  // damage left in the dump could still give an equal .cdg.
  EXPECT_TRUE(read_bytes(dir() / "m.subcode") == read_bytes(dir() / "clean.subcode"))
      << "P, Q and R-W alike, to the byte";
  EXPECT_NE(merged.err.find(
                "tolvex-merge: \"r-2\": records of LBA 100..149 run 2 sectors late (each holds the "
                "sector 2 before its place); placed where they belong\n"),
            std::string::npos)
      << merged.err;
  EXPECT_EQ(merged.err.find("\"r-1\": records"), std::string::npos) << "no slip invented";
  // The leading comma and space pin the whole number, so "10 beyond repair" would not match.
  EXPECT_NE(merged.err.find(", 0 beyond repair\n"), std::string::npos) << merged.err;
}

// A table of slips, each in one of two reads with light damage.
TEST_F(Merge, EverySlipIsPlaced) {
  struct Case {
    std::vector<std::string> slip;
    std::string line;
  };
  // The dump holds LBA 0..602. A slip of 60 records from 150 ends at 209. A drop at 200 leaves 602
  // records, so those at 200..601 each hold the next sector. A repeat at 300 makes 604 records;
  // the second copy stands at 301, and all from there to 603 are one late.
  const Case cases[] = {
      {{"--slip", "2:150:60:-3"}, "\"r-2\": records of LBA 150..209 run 3 sectors early"},
      {{"--drop", "2:200"}, "\"r-2\": records of LBA 200..601 run 1 sector early"},
      {{"--repeat", "2:300"}, "\"r-2\": records of LBA 301..603 run 1 sector late"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> options{"--symbol-errors", "0.005", "--reads", "2"};
    options.insert(options.end(), c.slip.begin(), c.slip.end());
    reads(options);
    bool same = false;
    const auto merged = merge_and_extract({"r-1", "r-2", "m"}, same);
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_TRUE(same) << merged.err;
    EXPECT_NE(merged.err.find(c.line), std::string::npos) << merged.err;
  }
}

TEST_F(Merge, ACopyIsCountedOnce) {
  // Read 3 is made as a copy of read 1. Counted as a read of its own, it would let read 1's errors
  // outvote read 2 by two to one.
  reads({"--symbol-errors", "0.01", "--reads", "3", "--copy", "3:1"});
  bool same = false;
  const auto merged = merge_and_extract({"r-1", "r-2", "r-3", "m"}, same);
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_NE(merged.err.find("tolvex-merge: \"r-3\" is a copy of \"r-1\": the same bytes in its "
                            "program records; counted once\n"),
            std::string::npos)
      << merged.err;
}

// The whole report on a small fixture: a copy, a stretch one drive returned blank, a dropped
// sector, a weak pack, each named once and in its place.
TEST_F(Merge, TheReportAsAWhole) {
  reads({"--reads", "3", "--symbol-errors", "0.01", "--copy", "3:1", "--blank", "2:100:10",
         "--drop", "2:300"});
  // Run directly, without --force: the folder is new for each test, so no m stands in the way yet.
  const auto merged = run_program(MERGE_BINARY, {"r-1", "r-2", "r-3", "m"}, dir());
  EXPECT_EQ(merged.status, 0);
  // Compared as one string, so a change in wording, line order or the damage mkdump draws shows
  // here. The figures tie together: 453 program sectors of 4 packs make 1812, which is 1124 agreed
  // plus 688 repaired; 45150 lead-in sectors and 603 from LBA 0 on make 45753. The blank stretch
  // of 10 sectors appears as 7 plus 3, and the weak lines speak of 2 reads because the copy
  // doesn't count.
  EXPECT_EQ(merged.err,
            "tolvex-merge: \"r-1\": 453 program sectors, 453 with a good Q; lead-in 45150 sectors, "
            "45148 with a good Q; its own packs 1406 clean, 404 corrected, 2 beyond repair; 2 "
            "supplied by it alone\n"
            "tolvex-merge: \"r-2\": 452 program sectors, 452 with a good Q; lead-in 45150 sectors, "
            "45148 with a good Q; its own packs 1380 clean, 370 corrected, 2 beyond repair; 2 "
            "supplied by it alone; it lacks 1 sector: LBA 300\n"
            "tolvex-merge: \"r-2\": records of LBA 300..601 run 1 sector early (each holds the "
            "sector 1 after its place); placed where they belong\n"
            "tolvex-merge: \"r-3\": 453 program sectors, 453 with a good Q; lead-in 45150 sectors, "
            "45148 with a good Q\n"
            "tolvex-merge: \"r-2\": no R-W data in 7 sectors where another read has some, and 3 "
            "more of silence beside them that no other read confirms (LBA 100..109); its symbols "
            "there do not vote\n"
            "tolvex-merge: \"r-3\" is a copy of \"r-1\": the same bytes in its program records; "
            "counted once\n"
            "tolvex-merge: weak 00:01.31 106.2: 2 symbols that no read holds\n"
            "tolvex-merge: weak 00:01.35 110.1: 2 symbols that no read holds\n"
            "tolvex-merge: weak 00:03.23 248.1: 1 symbol that none of the 2 reads holds: damage "
            "they share\n"
            "tolvex-merge: 1812 packs: 1124 agreed, 688 repaired from the reads (3 of them weak, 0 "
            "in conflict), 0 beyond repair\n"
            "tolvex-merge: wrote \"m.subcode\" (45753 sectors) and \"m.toc\"\n");
}

// TOLVEX_FORMS chooses the fast forms a companion runs, for a report or a measurement of
// another CPU's: every form this CPU runs gives the same dump and report; one it lacks, or
// none by that name, is refused before anything is read.
TEST_F(Merge, EveryFormAUserCanChooseGivesTheSameMerge) {
  reads({"--reads", "3", "--symbol-errors", "0.02", "--slip", "2:100:40:2"});
  // The variable is set in the test's own process for the child to inherit, then taken away again
  // so that later runs choose their forms themselves.
  const auto with_forms = [&](const char* forms) {
#ifdef _WIN32
    _putenv_s("TOLVEX_FORMS", forms);
#else
    setenv("TOLVEX_FORMS", forms, 1);
#endif
    auto r = run_program(MERGE_BINARY, {"--force", "r-1", "r-2", "r-3", "m"}, dir());
#ifdef _WIN32
    _putenv_s("TOLVEX_FORMS", "");
#else
    unsetenv("TOLVEX_FORMS");
#endif
    return r;
  };
  const auto chosen = run_program(MERGE_BINARY, {"--force", "r-1", "r-2", "r-3", "m"}, dir());
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  // Kept in memory before the loop, because the forced runs below write over the same m.
  const Bytes merged = read_bytes(dir() / "m.subcode");
  for (const FormInfo& f : SIMD_FORMS) {
    SCOPED_TRACE(f.name);
    const auto r = with_forms(f.name);
    if (!form_runs_here(f.form)) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string("tolvex-merge: TOLVEX_FORMS=") + f.name + ": this CPU lacks " +
                           f.needs + "\n");
      // A refused run writes nothing, so m.subcode is still an earlier run's and comparing it
      // would prove nothing.
      continue;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, chosen.err);
    EXPECT_EQ(read_bytes(dir() / "m.subcode"), merged);
  }
  const auto unknown = with_forms("sse9");
  EXPECT_EQ(unknown.status, 1);
  // Only the start is compared; the names after portable are left open.
  EXPECT_EQ(
      unknown.err.rfind("tolvex-merge: TOLVEX_FORMS=sse9: this build has the forms portable", 0),
      0U)
      << unknown.err;
}

TEST_F(Merge, RefusalsLeaveNothingBehind) {
  // A slip of 12 sectors lies beyond the 8 the merge searches by default but within the 64 that
  // --max-slip allows, so the same reads serve for a refusal and for the success at the end.
  reads({"--reads", "2", "--slip", "2:100:20:12"});
  // Moves the lead-out from 453 to 458, so this dump can't pass for a read of the same disc.
  ASSERT_EQ(run_program(MKDUMP_BINARY, {"--lead-out-shift", "5", "other"}, dir()).status, 0);
  // One byte more than a 96-byte sector.
  testing::write_bytes(dir() / "odd.subcode", Bytes(97, 0));
  testing::write_bytes(dir() / "empty.subcode", Bytes{});
  testing::write_bytes(dir() / "m.subcode", Bytes{1, 2, 3});  // an earlier merge that must stay
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  // Status 1 goes with what the command line asks for: too few names, a bad number, one read given
  // twice, a folder as output, or an existing dump without --force. Status 2 goes with the files
  // themselves: unreadable, misshapen, of different discs, impossible to place, or an output that
  // is also an input. The rows with --force get past the check for an existing m and so reach the
  // later refusals.
  const Case cases[] = {
      {{"r-1", "m"},
       1,
       "tolvex-merge: two reads or more and the merged dump's name are needed\nUsage:"},
      {{"--max-slip", "99", "r-1", "r-2", "m"},
       1,
       "tolvex-merge: bad --max-slip: \"99\" (a whole number from 0 to 64)\nUsage:"},
      {{"r-1", "r-2", "m"},
       1,
       "tolvex-merge: \"m.subcode\" exists: a dump is not replaced unless --force is given "
       "(nothing was changed)\n"},
      // The merged dump's name forgotten: the last read is not merged over.
      {{"r-1", "r-2", "other"},
       1,
       "tolvex-merge: \"other.subcode\" exists: a dump is not replaced unless --force is given "
       "(nothing was changed)\n"},
      {{"--force", "r-1", "r-2", "m"},
       2,
       "tolvex-merge: \"r-2\": cannot be placed within 8 sectors at LBA 100"},
      {{"--force", "r-1", "other", "m"},
       2,
       "tolvex-merge: \"r-1\" says lead-out LBA 453, \"other\" says 458: not reads of one disc"},
      {{"--force", "r-1", "odd", "m"},
       2,
       "tolvex-merge: \"odd\": 97 bytes of .subcode, not a whole number of 96-byte sectors"},
      {{"--force", "r-1", "empty", "m"}, 2, "tolvex-merge: \"empty.subcode\": holds no sector"},
      {{"--force", "r-1", "missing", "m"}, 2, "tolvex-merge: \"missing.subcode\": cannot read: "},
      {{"--force", "r-1", "other", "r-1"},
       2,
       "tolvex-merge: output \"r-1.subcode\" is the same file as input \"r-1.subcode\""},
      {{"--force", "r-1", "./r-1", "m"},
       1,
       "tolvex-merge: \"r-1\" and \"./r-1\" are one read, given twice\nUsage:"},
      {{"--force", "r-1", "r-2", "out/"},
       1,
       "tolvex-merge: \"out/\" names a folder; an output is a file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err_start);
    std::map<std::string, Bytes> before;
    // The names and bytes of the whole folder are recorded before and after, so a stray new file
    // fails the case just as a changed or deleted one does.
    for (const auto& e : fs::directory_iterator(dir()))
      before[e.path().filename().string()] = read_bytes(e.path());
    // Not merge_and_extract(), which would add --force and hide the refusals that depend on its
    // absence.
    const auto r = run_program(MERGE_BINARY, c.args, dir());
    EXPECT_EQ(r.status, c.status);
    // Matches the start only, since some texts go on with a usage message or the system's own
    // reason.
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0U) << r.err;
    std::map<std::string, Bytes> after;
    for (const auto& e : fs::directory_iterator(dir()))
      after[e.path().filename().string()] = read_bytes(e.path());
    EXPECT_EQ(after, before);
  }
  // With the bound raised, the far slip is placed.
  bool same = false;
  // Shows that the bound alone caused the refusal: the same r-1 and r-2 merge to the clean disc's
  // packs once 12 sectors are allowed.
  const auto placed = merge_and_extract({"--max-slip", "12", "r-1", "r-2", "m"}, same);
  EXPECT_EQ(placed.status, 0) << placed.err;
  EXPECT_TRUE(same);
}

}  // namespace
}  // namespace tolvex
