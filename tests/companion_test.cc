// What every companion shares, as a user meets it: one command-line grammar, a dump never
// replaced by mistake, a dump's set that never keeps a stale .toc, a run locked out of a set
// another run is writing.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "disc/disc_time.h"
#include "platform/output_set.h"
#include "subcode/q_channel.h"
#include "support/files.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::read_bytes;
using testing::run_program;
using testing::write_bytes;

// Maps each name in the directory to its bytes, so two snapshots compare equal only if no file was
// added, removed or altered. The map sorts by name, which makes the order of the directory listing
// irrelevant. Subfolders are not entered: a folder counts as a name with no bytes.
std::map<std::string, Bytes> snapshot(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] = e.is_directory() ? Bytes{} : read_bytes(e.path());
  return files;
}

class Companions : public ::testing::Test {
 protected:
  // Leaves two noisy reads, r-1 and r-2, each test's inputs for merging and mapping. The ASSERT
  // matters: a fatal failure here keeps the test body from running without them.
  void SetUp() override {
    ASSERT_EQ(
        run_program(MKDUMP_BINARY, {"--reads", "2", "--symbol-errors", "0.01", "r"}, dir()).status,
        0);
  }
  const fs::path& dir() const { return temp_.path(); }
  testing::TempDir temp_;
};

// An existing dump is a user's data: every companion that writes one refuses to replace it
// unless --force is given, names it and changes nothing.
TEST_F(Companions, AnExistingDumpIsReplacedOnlyWithForce) {
  // Three bytes that no program here would write, so one look at the file tells whether it was
  // replaced.
  write_bytes(dir() / "d.subcode", Bytes{1, 2, 3});
  // Sixteen raw+96 sectors whose Q channel holds: an all-zero subchannel is no rip.
  Bytes rip(2448 * 16, 0);
  // Each sector is 2352 bytes of data followed by 96 of subchannel: for s = 15 the subchannel
  // starts at 15 * 2448 + 2352 = 39072 and ends at 39168, the size of the rip. The time at byte 7
  // runs PREGAP_FRAMES ahead of the one at byte 3.
  for (std::size_t s = 0; s < 16; ++s) {
    QBytes q{0x01, 0x01, 0x01};
    put_bcd_msf(q.data() + 3, static_cast<std::int64_t>(s));
    put_bcd_msf(q.data() + 7, static_cast<std::int64_t>(s) + PREGAP_FRAMES);
    // The CRC comes after both times, since it covers them.
    set_q_crc(q);
    put_q_in_sector(
        q, std::span<std::uint8_t, SECTOR_SIZE>(rip.data() + s * 2448 + 2352, SECTOR_SIZE));
  }
  write_bytes(dir() / "rip.bin", rip);
  struct Case {
    const char* program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {MKDUMP_BINARY, {"--seed", "5", "d"}},
      {IMPORT_BINARY, {"rip.bin", "d"}},
      {MERGE_BINARY, {"r-1", "r-2", "d"}},
  };
  // Every round first runs without --force and compares the whole directory, then repeats the same
  // arguments with --force. The snapshot is taken anew because an earlier forced run may have left
  // more files.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const auto before = snapshot(dir());
    const auto refused = run_program(c.program, c.args, dir());
    EXPECT_EQ(refused.status, 1);
    // The stem drops the directory and, on Windows, the .exe, leaving the name that the messages
    // begin with.
    const std::string name = fs::path(c.program).stem().string();
    EXPECT_EQ(refused.err, name +
                               ": \"d.subcode\" exists: a dump is not replaced unless --force is "
                               "given (nothing was changed)\n");
    EXPECT_EQ(snapshot(dir()), before);
    std::vector<std::string> forced{"--force"};
    forced.insert(forced.end(), c.args.begin(), c.args.end());
    const auto replaced = run_program(c.program, forced, dir());
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_NE(read_bytes(dir() / "d.subcode"), (Bytes{1, 2, 3}));
    // Without this the next program would meet a real dump, and the check that the three bytes are
    // gone would pass even if its forced run wrote nothing.
    write_bytes(dir() / "d.subcode", Bytes{1, 2, 3});
  }
}

// A dump written without a .toc takes the old .toc with it: tolvex would read the new dump
// with the old one's range.
TEST_F(Companions, ADumpWithoutATocLeavesNoOldOne) {
  ASSERT_EQ(
      run_program(MKDUMP_BINARY, {"--force", "--no-toc", "--reads", "2", "bare"}, dir()).status, 0);
  // Plants a .toc with no m.subcode beside it. The merge below has no --force and must still
  // succeed, so a lone .toc does not count as an existing dump.
  write_bytes(dir() / "m.toc", read_bytes(dir() / "r-1.toc"));
  const auto merged = run_program(MERGE_BINARY, {"bare-1", "bare-2", "m"}, dir());
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_FALSE(fs::exists(dir() / "m.toc"));
  EXPECT_TRUE(fs::exists(dir() / "m.subcode"));
  // Here the old .toc belongs to a complete set from SetUp, so --force is needed to get past the
  // existing r-1.subcode.
  const auto made = run_program(MKDUMP_BINARY, {"--force", "--no-toc", "r-1"}, dir());
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_FALSE(fs::exists(dir() / "r-1.toc"));
}

// One grammar for all: --name=value, -- before operands that look like options, help on
// standard output with status 0.
TEST_F(Companions, OneCommandLineGrammar) {
  write_bytes(dir() / "-r.subcode", read_bytes(dir() / "r-1.subcode"));
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    // The file whose presence shows that the arguments were read as meant, not merely accepted.
    const char* wrote;
  };
  const Case cases[] = {
      {"a value after =", MERGE_BINARY, {"--max-slip=4", "r-1", "r-2", "m"}, "m.subcode"},
      {"-- ends the options", MAP_BINARY, {"--", "-r", "o.svg"}, "o.svg"},
      {"-- in a merge", MERGE_BINARY, {"--", "-r", "r-2", "n"}, "n.subcode"},
      {"a seed after =", MKDUMP_BINARY, {"--seed=5", "s"}, "s.subcode"},
      {"a map in capitals", MAP_BINARY, {"r-1", "O.SVG"}, "O.SVG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_program(c.program, c.args, dir());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir() / c.wrote));
  }
  for (const char* program : {MKDUMP_BINARY, IMPORT_BINARY, MAP_BINARY, MERGE_BINARY}) {
    SCOPED_TRACE(program);
    for (const char* help : {"-h", "--help"}) {
      const auto r = run_program(program, {help}, dir());
      EXPECT_EQ(r.status, 0);
      // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
      EXPECT_EQ(r.out.rfind("Usage: " + fs::path(program).stem().string(), 0), 0U) << r.out;
      EXPECT_EQ(r.err, "");
    }
    // Neither a nor b exists, yet the message must be about the option: options are judged before
    // any operand is opened.
    const auto unknown = run_program(program, {"--bogus", "a", "b"}, dir());
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err.rfind(fs::path(program).stem().string() +
                                    ": unknown option \"--bogus\" (--help lists them)\nUsage: ",
                                0),
              0U)
        << unknown.err;
  }
}

// Help that cannot be printed is a failed write, not a success.
TEST_F(Companions, HelpThatCannotBePrintedFails) {
  if (testing::WINDOWS) GTEST_SKIP() << "no /dev/full on Windows";
  testing::RunOptions full;
  full.stdout_full = true;
  for (const char* program : {MKDUMP_BINARY, IMPORT_BINARY, MAP_BINARY, MERGE_BINARY}) {
    SCOPED_TRACE(program);
    // Status 2 is a failure while reading or writing; status 1 is for a command line or an output
    // that is refused.
    EXPECT_EQ(run_program(program, {"--help"}, dir(), full).status, 2);
  }
}

// A trailing slash is enough to make an operand a folder: outdir exists, outdir.svg does not, and
// both are refused.
TEST_F(Companions, OutputsThatNameAFolderAreRefused) {
  fs::create_directory(dir() / "outdir");
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* named;
  };
  const Case cases[] = {
      {MERGE_BINARY, {"r-1", "r-2", "outdir/"}, "outdir/"},
      {MKDUMP_BINARY, {"outdir/"}, "outdir/"},
      {IMPORT_BINARY, {"r-1.subcode", "outdir/"}, "outdir/"},
      {MAP_BINARY, {"r-1", "outdir.svg/"}, "outdir.svg/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const auto before = snapshot(dir());
    const auto r = run_program(c.program, c.args, dir());
    EXPECT_EQ(r.status, 1);
    const std::string name = fs::path(c.program).stem().string();
    // Wrapped in a string so that the text is compared, not two pointers. The map program adds
    // .svg to a name without that extension, hence "outdir.svg/.svg", and only the start of its
    // message is checked.
    if (std::string(c.program) == MAP_BINARY)
      EXPECT_EQ(r.err.rfind(name + ": the last operand is the map, \"outdir.svg/.svg\"\n", 0), 0U)
          << r.err;
    else
      EXPECT_EQ(r.err, name + ": \"" + c.named + "\" names a folder; an output is a file\n");
    EXPECT_EQ(snapshot(dir()), before);
  }
}

TEST_F(Companions, ARunOnASetAnotherRunHoldsIsRefused) {
  const platform::NativeString lock = platform::lock_name((dir() / "m.subcode").string());
  // The test itself plays the other run, holding the lock that belongs to m.subcode while the
  // merge starts.
  const platform::LockResult held = platform::take_lock(lock);
  ASSERT_FALSE(held.error);
  const auto r = run_program(MERGE_BINARY, {"r-1", "r-2", "m"}, dir());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tolvex-merge: \"m.subcode\" is being written by another run (it holds \"" +
                       fs::path(lock).filename().string() + "\"); no file was changed\n");
  EXPECT_FALSE(fs::exists(dir() / "m.subcode"));
  // Released only after the checks, since the refusal depends on the lock being held for the whole
  // run.
  platform::release_lock(lock, held.file);
}

TEST_F(Companions, InputsThatHoldNoSectorAreRefused) {
  write_bytes(dir() / "empty.bin", Bytes{});
  const auto r = run_program(IMPORT_BINARY, {"empty.bin", "x"}, dir());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tolvex-import: \"empty.bin\": holds no sector\n");
  EXPECT_FALSE(fs::exists(dir() / "x.subcode"));
}

// Anything appended to the full .subcode name would pass 255 bytes, so a helper file named that
// way would make this run fail.
TEST_F(Companions, ALongNameIsWritten) {
  const std::string name(247, 'n');  // with ".subcode", 255 bytes, the longest name there is
  const auto r = run_program(MKDUMP_BINARY, {name}, dir());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir() / (name + ".subcode")));
}

}  // namespace
}  // namespace tolvex
