// tolvex-import as a user meets it: CloneCD images and raw+96 rips made from a mkdump dump are
// imported, and tolvex extracts from them what it extracts from the dump itself.

#include "import/import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "support/files.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::read_bytes;
using testing::read_text;
using testing::run_program;
using testing::write_bytes;

constexpr std::size_t kLeadIn = 45150;

TEST(MergeChannels, UndoesSplitChannelsBothWays) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int trial = 0; trial < 2000; ++trial) {
    SubRecord sector;
    for (auto& b : sector) b = static_cast<std::uint8_t>(byte(rng));
    ASSERT_EQ(import::merge_channels(SectorBytes(split_channels(SectorBytes(sector)))), sector);
    ASSERT_EQ(split_channels(SectorBytes(import::merge_channels(SectorBytes(sector)))), sector);
  }
}

std::string ccd_text(std::uint32_t lead_out, const std::string& extra = "") {
  // As CloneCD writes it: CR LF, its own capitalisation, hex and negative numbers.
  return "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=4\r\nSessions=1\r\n[Session 1]\r\n"
         "PreGapMode=0\r\n"
         "[Entry 0]\r\nSession=1\r\nPoint=0xa0\r\nADR=0x01\r\nControl=0x00\r\nPLBA=-150\r\n"
         "[Entry 1]\r\nSession=1\r\nPoint=0xa1\r\nADR=0x01\r\nControl=0x00\r\nPLBA=-150\r\n"
         "[entry 2]\r\nsession=1\r\npoint=0xA2\r\nadr=0x01\r\ncontrol=0x00\r\nplba=" +
         std::to_string(lead_out) +
         "\r\n"
         "[Entry 3]\r\nSession=1\r\nPoint=0x01\r\nADR=0x01\r\nControl=0x00\r\nPLBA=0\r\n" + extra +
         "[TRACK 1]\r\nMODE=0\r\nINDEX 1=0\r\n";
}

void write_text(const fs::path& path, const std::string& text) {
  write_bytes(path, Bytes(text.begin(), text.end()));
}

std::map<std::string, Bytes> files_in(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = read_bytes(entry.path());
  return files;
}

class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    // A damaged disc with a stray pack after the lead-out, so the reports have lines in them.
    const auto made = run_program(MKDUMP_BINARY,
                                  {"--seed", "4", "--damage", "10:1", "--damage", "2:3",
                                   "--stray-lead-out", "1", "orig"},
                                  dir());
    ASSERT_EQ(made.status, 0) << made.err;
    subcode_ = read_bytes(path("orig.subcode"));
    sectors_ = subcode_.size() / SECTOR_SIZE - kLeadIn;
    const Bytes toc = read_bytes(path("orig.toc"));
    lead_out_ = (std::uint32_t{toc[16]} << 24) | (toc[17] << 16) | (toc[18] << 8) | toc[19];
    original_ = run_program(TOLVEX_BINARY, {"orig", "orig.cdg", "orig.sub"}, dir());
    ASSERT_EQ(original_.status, 0);
  }

  fs::path path(const std::string& name) const { return dir() / name; }
  const fs::path& dir() const { return temp_.path(); }

  // The dump's sectors from LBA 0 on, each as `form` makes it.
  template <typename Form>
  Bytes program_sectors(Form form, std::size_t count) const {
    Bytes out;
    for (std::size_t i = kLeadIn; i < kLeadIn + count; ++i) {
      const Bytes record = form(SectorBytes(subcode_.data() + i * SECTOR_SIZE, SECTOR_SIZE));
      out.insert(out.end(), record.begin(), record.end());
    }
    return out;
  }

  Bytes clone_cd_sub(std::size_t count) const {
    return program_sectors(
        [](SectorBytes s) {
          const SubRecord r = split_channels(s);
          return Bytes(r.begin(), r.end());
        },
        count);
  }

  // Imports, extracts from the import and checks it gives what the dump itself gave.
  void expect_same_extraction(const std::vector<std::string>& import_args) {
    const auto imported = run_program(IMPORT_BINARY, import_args, dir());
    ASSERT_EQ(imported.status, 0) << imported.err;
    const auto r = run_program(TOLVEX_BINARY, {"copy", "copy.cdg", "copy.sub"}, dir());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, original_.err);
    EXPECT_EQ(read_bytes(path("copy.cdg")), read_bytes(path("orig.cdg")));
    EXPECT_EQ(read_bytes(path("copy.sub")), read_bytes(path("orig.sub")));
  }

  testing::TempDir temp_;
  Bytes subcode_;
  std::size_t sectors_ = 0;
  std::uint32_t lead_out_ = 0;
  testing::ProgramResult original_;
};

TEST_F(Import, CloneCdImageExtractsLikeTheDump) {
  write_text(path("rip.ccd"), ccd_text(lead_out_));
  write_bytes(path("rip.sub"), clone_cd_sub(sectors_));
  const auto imported = run_program(IMPORT_BINARY, {"rip.ccd", "copy"}, dir());
  EXPECT_EQ(imported.status, 0);
  EXPECT_EQ(imported.err,
            "tolvex-import: the rip has no lead-in: wrote 45150 zero sectors before LBA 0 (its real "
            "content is lost; tolvex only watches it)\n"
            "tolvex-import: wrote \"copy.subcode\" (" +
                std::to_string(kLeadIn + sectors_) + " sectors) and \"copy.toc\" (1 track, lead-out at LBA " +
                std::to_string(lead_out_) + ")\n");
  EXPECT_EQ(read_bytes(path("copy.toc")), read_bytes(path("orig.toc")))
      << "the same READ TOC response as mkdump's";
  expect_same_extraction({"rip.ccd", "copy"});
}

TEST_F(Import, RawWith96ExtractsLikeTheDump) {
  const Bytes raw = program_sectors(
      [](SectorBytes s) {
        Bytes sector(import::kRawSectorSize, 0x5A);  // audio, then the subchannel as it is
        std::copy(s.begin(), s.end(), sector.begin() + import::kAudioSectorSize);
        return sector;
      },
      sectors_);
  write_bytes(path("rip.bin"), raw);
  // Without --lead-out the whole file is program area; with it, as the TOC says.
  expect_same_extraction({"--lead-out", std::to_string(lead_out_), "rip.bin", "copy"});
  const auto whole = run_program(IMPORT_BINARY, {"rip.bin", "copy.img"}, dir());
  EXPECT_EQ(whole.status, 0);
  EXPECT_NE(whole.err.find("(1 track, lead-out at LBA " + std::to_string(sectors_) + ")"),
            std::string::npos)
      << whole.err;
}

TEST_F(Import, RoundTripThroughTolvexsOwnSub) {
  // tolvex's .sub holds the program area in the CloneCD layout.
  write_text(path("back.ccd"), ccd_text(lead_out_));
  fs::copy_file(path("orig.sub"), path("back.sub"));
  ASSERT_EQ(run_program(IMPORT_BINARY, {"back.ccd", "again"}, dir()).status, 0);
  const auto r = run_program(TOLVEX_BINARY, {"again", "again.cdg"}, dir());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_bytes(path("again.cdg")), read_bytes(path("orig.cdg")));
}

TEST_F(Import, LaterSessionsAreLeftOut) {
  const std::string second_session =
      "[Entry 4]\r\nSession=1\r\nPoint=0xb0\r\nADR=0x05\r\nControl=0x00\r\nPLBA=79860\r\n"
      "[Entry 5]\r\nSession=1\r\nPoint=0xc0\r\nADR=0x05\r\nControl=0x00\r\nPLBA=125850\r\n"
      "[Entry 6]\r\nSession=2\r\nPoint=0xa2\r\nADR=0x01\r\nControl=0x04\r\nPLBA=90000\r\n"
      "[Entry 7]\r\nSession=2\r\nPoint=0x02\r\nADR=0x01\r\nControl=0x04\r\nPLBA=20000\r\n";
  const std::string text = ccd_text(lead_out_, second_session);
  write_bytes(path("enh.ccd"), Bytes(text.begin(), text.end()));
  write_bytes(path("enh.sub"), clone_cd_sub(sectors_));
  const auto imported = run_program(IMPORT_BINARY, {"enh.ccd", "copy"}, dir());
  EXPECT_EQ(imported.status, 0);
  EXPECT_NE(imported.err.find("tolvex-import: left out 1 later session: the .toc holds the first "
                              "session's 1 track and its lead-out\n"),
            std::string::npos)
      << imported.err;
  EXPECT_EQ(read_bytes(path("copy.toc")), read_bytes(path("orig.toc")));
}

TEST_F(Import, BadInputIsRefusedAndLeavesNothingBehind) {
  const std::string good = ccd_text(lead_out_);
  const Bytes sub = clone_cd_sub(sectors_);
  write_bytes(path("nolo.ccd"), Bytes(good.begin(), good.begin() + static_cast<long>(good.find("[entry 2]"))));
  write_bytes(path("nolo.sub"), sub);
  write_bytes(path("odd.ccd"), Bytes(good.begin(), good.end()));
  Bytes odd_sub = sub;
  odd_sub.resize(sub.size() - 91);
  write_bytes(path("odd.sub"), odd_sub);
  write_bytes(path("short.ccd"), Bytes(good.begin(), good.end()));
  write_bytes(path("short.sub"), Bytes(sub.begin(), sub.begin() + 100 * SECTOR_SIZE));
  write_bytes(path("plain.ccd"), Bytes{'h', 'i', '\n'});
  write_bytes(path("alone.ccd"), Bytes(good.begin(), good.end()));
  write_bytes(path("audio.bin"), Bytes(3 * import::kAudioSectorSize, 0));
  write_bytes(path("self.subcode"), Bytes(2 * import::kRawSectorSize, 0));
  write_bytes(path("copy.subcode"), Bytes{1, 2, 3});  // an earlier import that must survive
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const std::size_t short_by = lead_out_ - 100;
  const Case cases[] = {
      {"no lead-out entry", {"nolo.ccd", "copy"},
       "tolvex-import: \"nolo.ccd\": no lead-out entry (Point=0xa2) in session 1\n"},
      {"sub not whole sectors", {"odd.ccd", "copy"},
       "tolvex-import: \"odd.sub\": " + std::to_string(odd_sub.size()) +
           " bytes, not a whole number of 96-byte sectors (5 bytes over, 91 bytes short of the "
           "next)\n"},
      {"sub shorter than the lead-out", {"short.ccd", "copy"},
       "tolvex-import: \"short.sub\": holds 100 sectors, " + std::to_string(short_by) +
           " short of the lead-out at LBA " + std::to_string(lead_out_) + "\n"},
      {"no CloneCD control file", {"plain.ccd", "copy"},
       "tolvex-import: \"plain.ccd\": not a CloneCD control file: no [CloneCD] section\n"},
      {"no sub beside the ccd", {"alone.ccd", "copy"},
       "tolvex-import: \"alone.sub\": No such file or directory\n"},
      {"audio without subchannel", {"audio.bin", "copy"},
       "tolvex-import: \"audio.bin\": 7056 bytes, not a whole number of 2448-byte sectors (2160 "
       "bytes over, 288 bytes short of the next); it looks like 2352-byte audio sectors without "
       "subchannel data\n"},
      {"output is the input", {"self.subcode", "self"},
       "tolvex-import: \"self.subcode\": is the same file as the input \"self.subcode\"\n"},
      {"raw lead-out beyond the file", {"--lead-out", "3", "self.subcode", "other"},
       "tolvex-import: \"self.subcode\": holds 2 sectors, 1 short of the lead-out at LBA 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = files_in(dir());
    const auto r = run_program(IMPORT_BINARY, c.args, dir());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(files_in(dir()), before) << "no output, no temporary file, the old import intact";
  }
}

TEST(ImportCommandLine, UsageErrorsAndHelp) {
  testing::TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"one"}, {"a", "b", "c"}, {"--lead-out", "x", "a", "b"},
        {"--bogus", "a", "b"}}) {
    const auto r = run_program(IMPORT_BINARY, args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: tolvex-import [--lead-out LBA] <rip> <image-name>\n"), std::string::npos);
  }
  const auto help = run_program(IMPORT_BINARY, {"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status: 0 when both files were written; 1 on a usage error; 2 on "
                          "bad input"),
            std::string::npos);
}

}  // namespace
}  // namespace tolvex
