// tolvex-read as a user meets it, on a drive made for the tests (support/fake_drive.cc): loaded
// under the real program, it answers the program's own SG_IO commands from a rip tolvex-mkdump
// wrote, with the faults of drives in the field. Each rip read is held against the disc: the
// packs tolvex makes of it equal the disc's, or the reader names them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/files.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::read_bytes;

constexpr std::size_t PACK = 24;

class Read : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(FAKE_DRIVE).empty()) GTEST_SKIP() << "the test drive is built on Linux alone";
    run(MKDUMP_BINARY,
        {"--seed", "4", "--damage", "10:1", "--tracks", "3", "--rip", "ccd", "disc"});
    run(IMPORT_BINARY, {"disc.ccd", "clean"});
    run(TOLVEX_BINARY, {"clean", "clean.cdg"});
    clean_ = read_bytes(path("clean.cdg"));
  }

  fs::path path(const std::string& name) const { return temp_.path() / name; }

  testing::ProgramResult run(const char* program, const std::vector<std::string>& args) {
    const auto r = testing::run_program(program, args, temp_.path());
    EXPECT_EQ(r.status, 0) << program << ": " << r.err;
    return r;
  }

  // tolvex-read on the test drive with these faults; every READ CD it made is logged.
  testing::ProgramResult read(const std::string& faults, const std::vector<std::string>& args) {
    std::vector<std::string> line{"/dev/tolvex-test-drive"};
    line.insert(line.end(), args.begin(), args.end());
    return with_drive(faults, "/dev/tolvex-test-drive", line);
  }

  // tolvex-read with these arguments, the test drive answering as `device`.
  testing::ProgramResult with_drive(const std::string& faults, const char* device,
                                    const std::vector<std::string>& line) {
    fs::remove(path("drive.log"));
    ::setenv("LD_PRELOAD", FAKE_DRIVE, 1);
    ::setenv("TOLVEX_FAKE_DEVICE", device, 1);
    ::setenv("TOLVEX_FAKE_DISC", path("disc").c_str(), 1);
    ::setenv("TOLVEX_FAKE_FAULTS", faults.c_str(), 1);
    ::setenv("TOLVEX_FAKE_LOG", path("drive.log").c_str(), 1);
    // A sanitized program takes the drive before its runtime: told not to mind.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_before = asan ? asan : "";
    ::setenv("ASAN_OPTIONS", (asan_before + ":verify_asan_link_order=0").c_str(), 1);
    const auto r = testing::run_program(READ_BINARY, line, temp_.path());
    for (const char* name : {"LD_PRELOAD", "TOLVEX_FAKE_DEVICE", "TOLVEX_FAKE_DISC",
                             "TOLVEX_FAKE_FAULTS", "TOLVEX_FAKE_LOG"})
      ::unsetenv(name);
    if (asan)
      ::setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
    else
      ::unsetenv("ASAN_OPTIONS");
    return r;
  }

  // The READ CD commands the drive was given: their LBAs and counts.
  std::vector<std::pair<long, long>> commands() const {
    std::vector<std::pair<long, long>> out;
    std::ifstream in(path("drive.log"));
    long lba = 0, count = 0;
    while (in >> lba >> count) out.push_back({lba, count});
    return out;
  }

  // The packs tolvex makes of the rip that differ from the disc's, from LBA 0 on (the packs
  // that begin before it reach into the lead-in, which no rip holds): as LBA * 4 + place.
  std::set<std::size_t> wrong_packs(const std::string& rip) {
    run(IMPORT_BINARY, {"--force", rip + ".ccd", "got"});
    run(TOLVEX_BINARY, {"got", "got.cdg"});
    const Bytes got = read_bytes(path("got.cdg"));
    EXPECT_EQ(got.size(), clean_.size());
    std::set<std::size_t> wrong;
    for (std::size_t n = 8; (n + 1) * PACK <= std::min(got.size(), clean_.size()); ++n) {
      if (!std::equal(got.begin() + static_cast<std::ptrdiff_t>(n * PACK),
                      got.begin() + static_cast<std::ptrdiff_t>((n + 1) * PACK),
                      clean_.begin() + static_cast<std::ptrdiff_t>(n * PACK)))
        wrong.insert(n);
    }
    return wrong;
  }

  // The packs the reader names ("beyond repair 00:01.25 100.2: ..."), as LBA * 4 + place.
  static std::set<std::size_t> named(const std::string& err) {
    std::set<std::size_t> out;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
      for (const char* kind : {"tolvex-read: beyond repair ", "tolvex-read: unsure "}) {
        if (line.rfind(kind, 0) != 0) continue;
        long lba = 0;
        unsigned place = 0;
        if (std::sscanf(line.c_str() + std::string(kind).size(), "%*d:%*d.%*d %ld.%u", &lba,
                        &place) == 2)
          out.insert(static_cast<std::size_t>(lba) * 4 + place);
      }
    }
    return out;
  }

  testing::TempDir temp_;
  Bytes clean_;
};

// A clean disc in one pass: the rip is the disc's, byte for byte, and nothing is read again.
TEST_F(Read, ACleanDiscIsReadInOnePassIntoTheDiscsOwnRip) {
  const auto r = read("", {"rip"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* ext : {".img", ".sub", ".ccd"})
    EXPECT_TRUE(read_bytes(path(std::string("rip") + ext)) ==
                read_bytes(path(std::string("disc") + ext)))
        << ext;
  EXPECT_NE(r.err.find("read 453 sectors from TOLVEX FAKE CD DRIVE 1.00 (the raw P-W subchannel): "
                       "0 read again, 0 packs recovered by it, 0 beyond repair"),
            std::string::npos)
      << r.err;
  long sectors = 0;
  for (const auto& [lba, count] : commands()) sectors += count;
  EXPECT_LE(sectors, 453 + 4 * 26) << "one pass and the probe";
  EXPECT_NE(testing::read_text(path("rip.log")).find("verdict: clean"), std::string::npos);
  // And the rip is what the songs are cut from.
  const auto songs = run(TRACKS_BINARY, {"--audio", "none", "rip.ccd", "songs"});
  EXPECT_NE(songs.err.find("wrote 3 songs (3 files)"), std::string::npos) << songs.err;
}

// A drive's damage, read again until each pack is sure: tolvex's packs of the rip are the disc's
// wherever the reader names none, and the re-reads stay bounded.
TEST_F(Read, DamagedSectorsAreReadAgainUntilTheirPacksAreTheDiscsOrNamed) {
  struct Case {
    const char* faults;
    bool all_recovered;
  } const cases[] = {
      {"fresh=0.01,seed=3", true},
      {"fresh=0.05,seed=4", true},
      {"fresh=0.08,seed=12", true},
      {"fresh=0.05,seed=4,cache", true},  // a read far away first: the cache does not answer
      {"fresh=0.02,seed=7,stuck-cache", false},
      {"desync=0.03,fresh=0.01,seed=8", true},  // a neighbour's subchannel is read again
      {"fresh=0.02,sticky=0.005,seed=5", false},
      {"sticky=0.02,seed=6", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    const auto r = read(c.faults, {"--force", "rip"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::set<std::size_t> wrong = wrong_packs("rip");
    const std::set<std::size_t> said = named(r.err);
    for (const std::size_t n : wrong)
      EXPECT_TRUE(said.count(n)) << "pack " << n / 4 << "." << n % 4 << " is wrong and not named";
    if (c.all_recovered) {
      EXPECT_TRUE(said.empty()) << r.err;
    }
    // Reads that come back alike (a cache never flushed, or damage on the disc itself) are
    // said, and what they hide named.
    const std::string f = c.faults;
    const bool stuck =
        f.find("stuck") != std::string::npos ||
        (f.find("sticky") != std::string::npos && f.find("fresh") == std::string::npos);
    EXPECT_EQ(
        testing::read_text(path("rip.log")).find("a cache it does not flush") != std::string::npos,
        stuck);
    if (stuck) {
      EXPECT_FALSE(said.empty());
    }
    // Each round reads a damaged run once, after one distant sector: at most the rounds' worth.
    long again = 0;
    const auto all = commands();
    for (std::size_t k = 0; k < all.size(); ++k) again += k >= 4 + 18 ? all[k].second : 0;
    EXPECT_LE(again, 21L * 453 * 2) << "bounded by the rounds";
  }
}

// What a drive cannot give is said before anything is written; what fails to read is read
// again and named; a drive that stops answering leaves nothing.
TEST_F(Read, DrivesThatCannotServeAreSaidAndFailedReadsNamed) {
  struct Case {
    const char* faults;
    int status;
    const char* said;
    bool written;
  } const cases[] = {
      {"zeros", 2, "it cannot read CD+G graphics; use a drive that returns the raw P-W", false},
      {"q-only", 2, "returns the Q channel alone, its R-W bits zero", false},
      {"dead=10", 2, "stopped answering at LBA 156", false},
      {"medium=100-103", 0, "tolvex-read: LBA 101: no read of it succeeded", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    for (const char* ext : {".ccd", ".img", ".sub", ".log", ".resume"})
      fs::remove(path(std::string("rip") + ext));
    const auto r = read(c.faults, {"--rereads", "5", "rip"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(path("rip.img")), c.written) << r.err;
  }
  // The failed sectors were asked for again, each time after a read far from them.
  const auto all = commands();
  std::size_t pass_end = 0;  // the first pass ends with the command that reaches the lead-out
  while (pass_end < all.size() && all[pass_end].first + all[pass_end].second < 453) ++pass_end;
  long asked = 0;
  for (std::size_t k = pass_end + 1; k < all.size(); ++k) {
    const auto [lba, count] = all[k];
    if (lba > 101 || 101 >= lba + count) continue;
    ++asked;
    EXPECT_GT(std::abs(all[k - 1].first - 101), 200) << "read " << k << " came from the cache";
  }
  EXPECT_GE(asked, 5);
}

// A read cut off, by a drive that stops answering or by Ctrl-C, keeps what its first pass read;
// --resume goes on from the sector after it, and the rip is the disc's.
TEST_F(Read, AReadCutOffGoesOnFromWhereItStopped) {
  struct Case {
    const char* faults;
    const char* said;
    long kept;  // the probe's four reads, then the first pass's: 26 sectors each
  } const cases[] = {
      {"dead=10", "stopped answering at LBA 156", 156},
      {"interrupt=12", "interrupted at LBA 208", 208},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    const auto cut = read(c.faults, {"rip"});
    EXPECT_EQ(cut.status, 2);
    EXPECT_NE(cut.err.find(c.said), std::string::npos) << cut.err;
    EXPECT_NE(cut.err.find("nothing was written but the " + std::to_string(c.kept) +
                           " sectors read so far, in \"rip.resume\": --resume goes on from them"),
              std::string::npos)
        << cut.err;
    EXPECT_FALSE(fs::exists(path("rip.img")));
    const auto anew = read("", {"rip"});
    EXPECT_EQ(anew.status, 2);
    EXPECT_NE(anew.err.find("\"rip.resume\" holds an earlier read that was cut off: --resume "
                            "goes on from it, --force reads the disc anew"),
              std::string::npos)
        << anew.err;
    const auto resumed = read("", {"--resume", "rip"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    const auto all = commands();
    ASSERT_GT(all.size(), 4u);
    EXPECT_EQ(all[4].first, c.kept) << "the first pass goes on after what was kept";
    for (const char* ext : {".img", ".sub", ".ccd"})
      EXPECT_TRUE(read_bytes(path(std::string("rip") + ext)) ==
                  read_bytes(path(std::string("disc") + ext)))
          << ext;
    EXPECT_FALSE(fs::exists(path("rip.resume")));
    for (const char* ext : {".ccd", ".img", ".sub", ".log"})
      fs::remove(path(std::string("rip") + ext));
  }
  const auto nothing = read("", {"--resume", "rip"});
  EXPECT_EQ(nothing.status, 2);
  EXPECT_NE(nothing.err.find("--resume: no earlier read to go on from"), std::string::npos)
      << nothing.err;
}

// --list names each drive that answers by the name tolvex-read takes and what it says it is.
TEST_F(Read, TheListNamesTheDrivesThatAnswer) {
  const auto listed = with_drive("", "/dev/sr3", {"--list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.err.find("tolvex-read: \"/dev/sr3\": TOLVEX FAKE CD DRIVE 1.00\n"),
            std::string::npos)
      << listed.err;
  const auto alone = with_drive("", "/dev/sr3", {"--list", "rip"});
  EXPECT_EQ(alone.status, 1);
}

TEST_F(Read, AnExistingRipIsReplacedOnlyWithForce) {
  ASSERT_EQ(read("", {"rip"}).status, 0);
  const auto again = read("", {"rip"});
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.err.find("\"rip.ccd\" exists: a rip is not replaced unless --force is given"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(read("", {"--force", "rip"}).status, 0);
}

}  // namespace
}  // namespace tolvex
