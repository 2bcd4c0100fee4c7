// tolvex-import as a user meets it: CloneCD images and raw+96 rips made from a mkdump dump are
// imported, and tolvex extracts from them what it extracts from the dump itself.

#include "import/import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "mkdump/dump_builder.h"
#include "mkdump/rip_writer.h"
#include "platform/output_set.h"
#include "rip/ccd.h"
#include "rip/layout.h"
#include "rip/rip.h"
#include "subcode/deinterleave.h"
#include "subcode/q_channel.h"
#include "support/files.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::read_bytes;
using testing::read_text;
using testing::run_program;
using testing::write_bytes;

// Sectors a dump holds before LBA 0, so LBA n is sector 45150 + n of a .subcode. A rip starts at
// LBA 0, and the importer writes this many zero sectors in front to keep that numbering.
constexpr std::size_t LEAD_IN = 45150;

TEST(MergeChannels, UndoesSplitChannelsBothWays) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int trial = 0; trial < 2000; ++trial) {
    SubRecord sector;
    for (auto& b : sector) b = static_cast<std::uint8_t>(byte(rng));
    ASSERT_EQ(rip::merge_channels(SectorBytes(split_channels(SectorBytes(sector)))), sector);
    ASSERT_EQ(split_channels(SectorBytes(rip::merge_channels(SectorBytes(sector)))), sector);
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
         "[Entry 3]\r\nSession=1\r\nPoint=0x01\r\nADR=0x01\r\nControl=0x00\r\nPLBA=0\r\n" +
         extra + "[TRACK 1]\r\nMODE=0\r\nINDEX 1=0\r\n";
}

void write_text(const fs::path& path, const std::string& text) {
  write_bytes(path, Bytes(text.begin(), text.end()));
}

// Every file under the directory with its bytes; a directory as its name and a slash.
std::map<std::string, Bytes> files_in(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // generic_string gives forward slashes on each platform, so a nested file has one spelling.
    // The slash after a directory's name keeps it apart from an empty file, and a directory left
    // behind shows up as a difference when two of these maps are compared.
    const std::string name = fs::relative(entry.path(), dir).generic_string();
    if (entry.is_directory())
      files[name + "/"] = {};
    else
      files[name] = read_bytes(entry.path());
  }
  return files;
}

// Gives each test a folder of its own with a one-track dump, orig, and what tolvex extracts from
// it. Rips are built from the dump's bytes in memory, so they agree with the reference except
// where a test changes something. A fatal failure in SetUp keeps the test body from running, so
// the bodies can rely on the members being filled.
class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    // A damaged disc with a stray pack after the lead-out, so the reports have lines in them.
    const auto made = run_program(
        MKDUMP_BINARY,
        {"--seed", "4", "--damage", "10:1", "--damage", "2:3", "--stray-lead-out", "1", "orig"},
        dir());
    ASSERT_EQ(made.status, 0) << made.err;
    subcode_ = read_bytes(path("orig.subcode"));
    // Counts from LBA 0 to the end of the dump, with whatever follows the lead-out; the lead-out's
    // own address is kept apart in lead_out_.
    sectors_ = subcode_.size() / SECTOR_SIZE - LEAD_IN;
    const Bytes toc = read_bytes(path("orig.toc"));
    // A READ TOC response has a 4-byte header, then 8-byte descriptors with a big-endian address
    // in their last four bytes. With one track, its descriptor takes bytes 4 to 11 and the
    // lead-out's 12 to 19, so the lead-out's address is at 16. A disc with more tracks would have
    // it further on.
    lead_out_ = (std::uint32_t{toc[16]} << 24) | (toc[17] << 16) | (toc[18] << 8) | toc[19];
    // The reference that imports are held against: its report stays in original_, its packs and
    // subchannel in orig.cdg and orig.sub.
    original_ = run_program(TOLVEX_BINARY, {"orig", "orig.cdg", "orig.sub"}, dir());
    ASSERT_EQ(original_.status, 0);
  }

  fs::path path(const std::string& name) const { return dir() / name; }
  const fs::path& dir() const { return temp_.path(); }

  // The dump's sectors from LBA 0 on, each as `form` makes it.
  template <typename Form>
  Bytes program_sectors(Form form, std::size_t count) const {
    // The form may return a record of any length: 96 bytes for a .sub, 2448 for a raw rip. The
    // lead-in is skipped because a rip has none, and count must stay within sectors_, as the spans
    // point straight into subcode_.
    Bytes out;
    for (std::size_t i = LEAD_IN; i < LEAD_IN + count; ++i) {
      const Bytes record = form(SectorBytes(subcode_.data() + i * SECTOR_SIZE, SECTOR_SIZE));
      out.insert(out.end(), record.begin(), record.end());
    }
    return out;
  }

  Bytes clone_cd_sub(std::size_t count) const {
    return program_sectors(
        [](SectorBytes s) {
          // split_channels gathers each channel's bits into 12 bytes of their own, the order in
          // which a CloneCD .sub holds a sector.
          const SubRecord r = split_channels(s);
          return Bytes(r.begin(), r.end());
        },
        count);
  }

  // Imports, extracts from the import and checks it gives what the dump itself gave.
  void expect_same_extraction(const std::vector<std::string>& import_args) {
    std::vector<std::string> args{"--force"};  // each case imports over the last one
    args.insert(args.end(), import_args.begin(), import_args.end());
    // The arguments must name the image copy, which the extraction below reads. A failed ASSERT
    // here ends the helper alone, not the test that called it.
    const auto imported = run_program(IMPORT_BINARY, args, dir());
    ASSERT_EQ(imported.status, 0) << imported.err;
    const auto r = run_program(TOLVEX_BINARY, {"copy", "copy.cdg", "copy.sub"}, dir());
    EXPECT_EQ(r.status, 0);
    // The import is called copy and the dump orig, so equal reports also show that neither the
    // name nor the zeroed lead-in changes what tolvex says.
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
  // Compared whole, so one more notice would fail the test. The sector count includes the lead-in
  // written in front, while the lead-out stays an LBA, counted from the start of the program area.
  EXPECT_EQ(
      imported.err,
      "tolvex-import: the rip has no lead-in: wrote 45150 zero sectors before LBA 0 (its real "
      "content is lost; tolvex only watches it)\n"
      "tolvex-import: wrote \"copy.subcode\" (" +
          std::to_string(LEAD_IN + sectors_) +
          " sectors) and \"copy.toc\" (1 track, lead-out at LBA " + std::to_string(lead_out_) +
          ")\n");
  EXPECT_EQ(read_bytes(path("copy.toc")), read_bytes(path("orig.toc")))
      << "the same READ TOC response as mkdump's";
  expect_same_extraction({"rip.ccd", "copy"});
}

TEST_F(Import, RawWith96ExtractsLikeTheDump) {
  // A raw+96 record is 2352 bytes of audio and then 96 of subchannel, 2448 in all. The record is
  // filled with 0x5A and its tail overwritten with the sector's bytes, still interleaved, so they
  // need no split_channels as a .sub does.
  const Bytes raw = program_sectors(
      [](SectorBytes s) {
        Bytes sector(rip::RAW_SECTOR_SIZE, 0x5A);  // audio, then the subchannel as it is
        std::copy(s.begin(), s.end(), sector.begin() + rip::AUDIO_SECTOR_SIZE);
        return sector;
      },
      sectors_);
  write_bytes(path("rip.bin"), raw);
  // Without --lead-out the whole file is program area; with it, as the TOC says.
  expect_same_extraction({"--lead-out", std::to_string(lead_out_), "rip.bin", "copy"});
  // With neither an option nor a control file the lead-out comes from the length of the rip, so it
  // is sectors_ here and not lead_out_. --force is given because copy exists by now.
  const auto whole = run_program(IMPORT_BINARY, {"--force", "rip.bin", "copy.img"}, dir());
  EXPECT_EQ(whole.status, 0);
  EXPECT_NE(whole.err.find("(1 track, lead-out at LBA " + std::to_string(sectors_) + ")"),
            std::string::npos)
      << whole.err;
}

// One record whose Q's CRC holds by chance over another sector's time is no slip: the import
// places every record where it is, and nothing is lost or zeroed.
TEST_F(Import, AChanceCrcOverAnotherTimeMakesNoSlip) {
  Bytes raw = program_sectors(
      [](SectorBytes s) {
        Bytes sector(rip::RAW_SECTOR_SIZE, 0x5A);
        std::copy(s.begin(), s.end(), sector.begin() + rip::AUDIO_SECTOR_SIZE);
        return sector;
      },
      sectors_);
  constexpr std::size_t AT = 100, OTHER = 107;
  // A writable view of one sector's subchannel inside raw. The rip starts at LBA 0, so no LEAD_IN
  // is added: LBA 100 is at 100 * 2448 + 2352 = 247152. put_q_in_sector writes through it into the
  // rip.
  const auto subchannel = [&](std::size_t lba) {
    return std::span<std::uint8_t, SECTOR_SIZE>(
        raw.data() + lba * rip::RAW_SECTOR_SIZE + rip::AUDIO_SECTOR_SIZE, SECTOR_SIZE);
  };
  // Sector 100 now has a Q that passes its CRC yet gives the time of LBA 107. Taken at its word it
  // would mean a subchannel seven sectors off at that place; its neighbours, which still tell
  // their own times, speak against it.
  put_q_in_sector(q_of_sector(SectorBytes(subchannel(OTHER))), subchannel(AT));
  write_bytes(path("rip.bin"), raw);
  const auto imported =
      run_program(IMPORT_BINARY,
                  {"--force", "--lead-out", std::to_string(lead_out_), "rip.bin", "copy"}, dir());
  ASSERT_EQ(imported.status, 0) << imported.err;
  // "runs" is the word in the notice of a slip and "no record holds" opens the one for zeroed
  // sectors, so neither may occur. If those notices are reworded, change these strings too, or the
  // checks pass without testing anything.
  EXPECT_EQ(imported.err.find("runs"), std::string::npos) << imported.err;
  EXPECT_EQ(imported.err.find("no record holds"), std::string::npos) << imported.err;
  // The packs and the report are compared but not the .sub, since the Q of LBA 100 was changed
  // above.
  const auto r = run_program(TOLVEX_BINARY, {"copy", "copy.cdg", "copy.sub"}, dir());
  EXPECT_EQ(r.err, original_.err);
  EXPECT_EQ(read_bytes(path("copy.cdg")), read_bytes(path("orig.cdg")));
}

// A raw+96 rip's subchannel in each layout found in the wild: the import tells which from the
// bytes and turns each back into the dump's own packs.
TEST_F(Import, EveryRawLayoutExtractsLikeTheDump) {
  // Puts 2352 bytes of filler audio before each 96 bytes, which makes a raw+96 rip of whatever
  // subchannel layout it is given. The input has to be whole sectors, as each step copies a full
  // 96 bytes.
  const auto raw_of = [](const Bytes& subchannel) {
    Bytes raw;
    for (std::size_t at = 0; at < subchannel.size(); at += SECTOR_SIZE) {
      raw.insert(raw.end(), rip::AUDIO_SECTOR_SIZE, 0x5A);
      raw.insert(raw.end(), subchannel.begin() + static_cast<long>(at),
                 subchannel.begin() + static_cast<long>(at + SECTOR_SIZE));
    }
    return raw;
  };
  // The packs that begin in each sector from LBA 0 on, damage and all, as a drive that
  // de-interleaves them hands them over.
  const Bytes cdg = read_bytes(path("orig.cdg"));
  // A pack's symbols are spread over the sectors after the one it begins in, so each window runs
  // on past its own sector. Two zero sectors at the end keep the last windows inside the buffer;
  // packs that reach into them take zeros from there.
  Bytes padded = subcode_;
  padded.resize(padded.size() + 2 * SECTOR_SIZE, 0);
  Bytes packs;
  for (std::size_t i = LEAD_IN; i < LEAD_IN + sectors_; ++i) {
    for (const Pack& pack :
         deinterleave_packs(SymbolWindow(padded.data() + i * SECTOR_SIZE, WINDOW_SIZE)))
      packs.insert(packs.end(), pack.begin(), pack.end());
  }
  struct Case {
    const char* name;
    Bytes subchannel;
    std::string notice;
  };
  // All sectors count here, so the damage asked for in SetUp must leave Q whole. The CRC holds
  // everywhere under one reading and nowhere under the other, which is the evidence that tells the
  // first two layouts apart.
  const std::string q_evidence =
      std::to_string(sectors_) + " of " + std::to_string(sectors_) + " sectors";
  const Case cases[] = {
      {"interleaved",
       program_sectors([](SectorBytes s) { return Bytes(s.begin(), s.end()); }, sectors_),
       "read its subchannel as interleaved P-W bytes (the Q CRC holds in " + q_evidence +
           " read interleaved and in 0 read channel-split)"},
      {"channel-split", clone_cd_sub(sectors_),
       "read its subchannel as channel-split P-W blocks (the Q CRC holds in 0 of " +
           std::to_string(sectors_) + " sectors read interleaved and in " +
           std::to_string(sectors_) + " read channel-split)"},
      {"packs", packs,
       "read its subchannel as R-W packs de-interleaved by the drive (every byte has bits 7 and 6 "
       "clear"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(path("rip.bin"), raw_of(c.subchannel));
    const auto imported =
        run_program(IMPORT_BINARY,
                    {"--force", "--lead-out", std::to_string(lead_out_), "rip.bin", "copy"}, dir());
    ASSERT_EQ(imported.status, 0) << imported.err;
    // rfind from position 0 can match at the start alone, so the notice must be the first thing
    // written. The one for packs is left open at its end, and the rest of that message is not
    // checked.
    EXPECT_EQ(imported.err.rfind("tolvex-import: \"rip.bin\": " + c.notice, 0), 0U) << imported.err;
    // No .sub is asked for: in a rip of de-interleaved packs bits 7 and 6 are clear, so P and Q
    // are gone and the file could not match orig.sub.
    const auto r = run_program(TOLVEX_BINARY, {"copy", "copy.cdg"}, dir());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, original_.err);
    EXPECT_EQ(read_bytes(path("copy.cdg")), cdg);
  }
}

// Control files as editors and other systems leave them: a UTF-8 byte-order mark, and the
// extension's capitals carried over to the .sub.
TEST_F(Import, ControlFilesAsTheyComeExtractLikeTheDump) {
  // The mark's three bytes stand before [CloneCD], and the section must still be found behind
  // them.
  write_text(path("bom.ccd"), "\xEF\xBB\xBF" + ccd_text(lead_out_));
  write_bytes(path("bom.sub"), clone_cd_sub(sectors_));
  expect_same_extraction({"bom.ccd", "copy"});
  write_text(path("g.Ccd"), ccd_text(lead_out_));
  // On a file system that tells case apart there is no g.sub here, so the name has to be found
  // with the capitals of .Ccd.
  write_bytes(path("g.Sub"), clone_cd_sub(sectors_));
  expect_same_extraction({"g.Ccd", "copy"});
}

// A raw rip whose drive gave no Q (P and Q cleared) cannot be placed by it: --sub-offset places
// it by hand, and the import gives the disc's packs; without it they are off by the offset.
TEST_F(Import, ASubchannelWithoutQIsPlacedByHand) {
  // Both mkdump runs below take the same seed and length, so d is a dump of the very disc that r
  // is a rip of. The options go first and the image name last.
  const std::vector<std::string> disc = {"--seed", "9", "--program-sectors", "1500"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), disc.begin(), disc.end());
    return more;
  };
  ASSERT_EQ(run_program(MKDUMP_BINARY, with({"d"}), dir()).status, 0);
  // In r the record of LBA n lies three sectors late, beside the audio of n + 3, and the rw-only
  // layout has no Q to show it.
  ASSERT_EQ(
      run_program(MKDUMP_BINARY,
                  with({"--rip", "raw96", "--layout", "rw-only", "--sub-late", "3", "r"}), dir())
          .status,
      0);
  ASSERT_EQ(run_program(TOLVEX_BINARY, {"d", "d.cdg"}, dir()).status, 0);
  // Without the option the notice must be missing and the packs must differ; with it the notice
  // must be there and the packs must match. The first half shows that the rip really is late, so
  // the match in the second is the work of --sub-offset.
  for (const bool by_hand : {false, true}) {
    SCOPED_TRACE(by_hand ? "--sub-offset 3" : "by its Q");
    std::vector<std::string> args = {"--force", "r.bin", "x"};
    if (by_hand) args.insert(args.begin(), {"--sub-offset", "3"});
    const auto imported = run_program(IMPORT_BINARY, args, dir());
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err.find("placed 3 sectors late against its audio, as --sub-offset says") !=
                  std::string::npos,
              by_hand)
        << imported.err;
    ASSERT_EQ(run_program(TOLVEX_BINARY, {"x", "x.cdg"}, dir()).status, 0);
    // The rip lacks the records of its last three sectors (the drive gave them after its end):
    // the packs they complete are left out of the comparison.
    const Bytes got = read_bytes(path("x.cdg")), want = read_bytes(path("d.cdg"));
    ASSERT_EQ(got.size(), want.size());
    // Five sectors are 3 + 2: the three that have no record and the two before them, whose packs
    // run on into those. A .cdg has 96 bytes a sector, so the last 480 bytes are left out.
    const std::size_t compared = want.size() - 5 * SECTOR_SIZE;
    EXPECT_EQ(std::equal(got.begin(), got.begin() + static_cast<long>(compared), want.begin()),
              by_hand);
  }
  // An offset out of range is a usage error, status 1, and no output may come of it.
  const auto wrong = run_program(IMPORT_BINARY, {"--sub-offset", "4501", "r.bin", "y"}, dir());
  EXPECT_EQ(wrong.status, 1);
  EXPECT_FALSE(fs::exists(path("y.subcode")));
}

// A cue sheet written on Windows names "c.bin" where the disk holds C.BIN: the one file of its
// folder that is the same but for case is read, and said; where two are, neither is guessed.
TEST_F(Import, ACueSheetsFileIsFoundWhateverItsCase) {
  if (testing::WINDOWS) GTEST_SKIP() << "Windows finds names whatever their case itself";
  ASSERT_EQ(
      run_program(MKDUMP_BINARY, {"--rip", "cue", "--program-sectors", "600", "c"}, dir()).status,
      0);
  // The import under the exact name is the reference for the later one, which has to search for
  // its file.
  ASSERT_EQ(run_program(IMPORT_BINARY, {"c.cue", "exact"}, dir()).status, 0);
  fs::rename(path("c.bin"), path("C.BIN"));
  const auto found = run_program(IMPORT_BINARY, {"c.cue", "case"}, dir());
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_NE(found.err.find("tolvex-import: \"c.cue\", line 2: \"c.bin\" is not there; \"C.BIN\", "
                           "the same name but for case, is read\n"),
            std::string::npos)
      << found.err;
  EXPECT_EQ(read_bytes(path("case.subcode")), read_bytes(path("exact.subcode")));
  // C.BIN and c.BIN now both differ from c.bin in case alone, so there is no single match, and the
  // import ends with status 2 as it does for a file that is not there.
  fs::copy_file(path("C.BIN"), path("c.BIN"));
  const auto two = run_program(IMPORT_BINARY, {"c.cue", "two"}, dir());
  EXPECT_EQ(two.status, 2);
  EXPECT_NE(two.err.find("\"c.bin\""), std::string::npos) << two.err;
  EXPECT_FALSE(fs::exists(path("two.subcode")));
}

// Names as people give them, through the program's own entry: on Windows the operands arrive
// as UTF-16 and reach the file system unchanged.
TEST_F(Import, NamesBeyondAscii) {
  const std::string folder = "K\xC3\xA4raoke Disc 1";
  // utf8_path is needed because Windows reads a path made from a narrow string in the system's
  // code page, not as UTF-8. The operands given to run_program stay UTF-8 strings.
  fs::create_directories(dir() / testing::utf8_path(folder) / "rip");
  const Bytes sub = clone_cd_sub(sectors_);
  write_text(dir() / testing::utf8_path(folder) / "rip" / "disc.ccd", ccd_text(lead_out_));
  write_bytes(dir() / testing::utf8_path(folder) / "rip" / "disc.sub", sub);
  // The operands are spelled with the platform's own separator, as a user would type them.
  const char separator = testing::WINDOWS ? '\\' : '/';
  const std::string rip = folder + separator + "rip" + separator + "disc.ccd";
  const std::string image = folder + separator + "disc";
  const auto in_folder = run_program(IMPORT_BINARY, {rip, image}, dir());
  ASSERT_EQ(in_folder.status, 0) << in_folder.err;
  EXPECT_EQ(read_bytes(dir() / testing::utf8_path(folder) / "disc.toc"),
            read_bytes(path("orig.toc")));

  // The first stem has one two-byte character among ASCII letters; the second is twelve bytes for
  // four characters, with no ASCII at all.
  for (const std::string stem :
       {"t\xC3\xABst", "\xE3\x82\xAB\xE3\x83\xA9\xE3\x82\xAA\xE3\x82\xB1"}) {
    SCOPED_TRACE(stem);
    write_text(dir() / testing::utf8_path(stem + ".ccd"), ccd_text(lead_out_));
    write_bytes(dir() / testing::utf8_path(stem + ".sub"), sub);
    const auto imported = run_program(IMPORT_BINARY, {stem + ".ccd", stem}, dir());
    ASSERT_EQ(imported.status, 0) << imported.err;
    // Names appear in messages as plain UTF-8. Control bytes are treated differently, as the
    // escape.ccd case among the refused inputs shows.
    EXPECT_NE(imported.err.find("wrote \"" + stem + ".subcode\""), std::string::npos)
        << imported.err;
    const auto r = run_program(TOLVEX_BINARY, {stem, "out.cdg"}, dir());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, original_.err);
    EXPECT_EQ(read_bytes(path("out.cdg")), read_bytes(path("orig.cdg")));
  }
}

TEST_F(Import, RoundTripThroughTolvexsOwnSub) {
  // tolvex's .sub holds the program area in the CloneCD layout.
  write_text(path("back.ccd"), ccd_text(lead_out_));
  // orig.sub goes in as it is, without clone_cd_sub, so what tolvex writes and what the importer
  // reads must agree on the channel order. It also has to reach the lead-out given in the .ccd, or
  // the import would refuse it as too short.
  fs::copy_file(path("orig.sub"), path("back.sub"));
  ASSERT_EQ(run_program(IMPORT_BINARY, {"back.ccd", "again"}, dir()).status, 0);
  const auto r = run_program(TOLVEX_BINARY, {"again", "again.cdg"}, dir());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_bytes(path("again.cdg")), read_bytes(path("orig.cdg")));
}

TEST_F(Import, LaterSessionsAreLeftOut) {
  // Entries 4 and 5 are in session 1, yet points B0 and C0 are no tracks and must not be counted.
  // Entry 6 is a second 0xa2, accepted because it belongs to session 2; within session 1 it would
  // be refused as two lead-outs. The four entries thus make one later session and leave the .toc
  // as it was.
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

// A .ccd of `entries` track entries (tracks 1.. in turn, repeating past 99) after the lead-out.
std::string ccd_with_tracks(std::uint32_t lead_out, std::size_t entries) {
  // Entry 0 is the lead-out and entry k + 1 is track k % 99 + 1, so with 100 entries [Entry 100]
  // is track 1 again. No Session key is written, and the import counts such entries in session 1.
  // Lines end in LF alone and track points are decimal, unlike in ccd_text.
  std::string text = "[CloneCD]\nVersion=3\n[Entry 0]\nPoint=0xa2\nADR=1\nControl=0\nPLBA=" +
                     std::to_string(lead_out) + "\n";
  for (std::size_t k = 0; k < entries; ++k) {
    text += "[Entry " + std::to_string(k + 1) + "]\nPoint=" + std::to_string(k % 99 + 1) +
            "\nADR=1\nControl=0\nPLBA=" + std::to_string(k) + "\n";
  }
  return text;
}

TEST_F(Import, BadInputIsRefusedAndLeavesNothingBehind) {
  const std::string good = ccd_text(lead_out_);
  const Bytes sub = clone_cd_sub(sectors_);
  // The .sub beside each of these is a good one, so the refusal has to come from the .ccd.
  const auto with_sub = [&](const std::string& stem, const std::string& ccd) {
    write_text(path(stem + ".ccd"), ccd);
    write_bytes(path(stem + ".sub"), sub);
  };
  // Changes the first match alone. PLBA=-150 stands in entries 0 and 1, so the change lands in
  // [Entry 0], the section the messages name. The text must contain what is replaced, or replace
  // would throw on npos.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Cut before the lower-case [entry 2], which takes away the lead-out and track 1 and leaves
  // points A0 and A1.
  write_bytes(path("nolo.ccd"),
              Bytes(good.begin(), good.begin() + static_cast<long>(good.find("[entry 2]"))));
  write_bytes(path("nolo.sub"), sub);
  write_bytes(path("odd.ccd"), Bytes(good.begin(), good.end()));
  // A sector is 96 bytes, so taking 91 away leaves 5 over, the two numbers in the message.
  const Bytes odd_sub(sub.begin(), sub.begin() + static_cast<long>(sub.size() - 91));
  write_bytes(path("odd.sub"), odd_sub);
  write_bytes(path("short.ccd"), Bytes(good.begin(), good.end()));
  write_bytes(path("short.sub"), Bytes(sub.begin(), sub.begin() + 100 * SECTOR_SIZE));
  write_bytes(path("plain.ccd"), Bytes{'h', 'i', '\n'});
  write_bytes(path("alone.ccd"), Bytes(good.begin(), good.end()));
  // 3 * 2352 = 7056 bytes are two records of 2448 and 2160 over, 288 short of a third. The length
  // also divides by 2352, hence the hint at plain audio.
  write_bytes(path("audio.bin"), Bytes(3 * rip::AUDIO_SECTOR_SIZE, 0));
  // Two raw sectors of zeros, used by two cases: importing it to self would write over the input,
  // and a lead-out of 3 lies past its end. Both are reported ahead of the all-zero subchannel that
  // silent.bin is refused for.
  write_bytes(path("self.subcode"), Bytes(2 * rip::RAW_SECTOR_SIZE, 0));
  write_bytes(path("copy.subcode"), Bytes{1, 2, 3});  // an earlier import that must survive
  // 8199 tracks and the lead-out are 8200 descriptors of 8 bytes, 65600 in all, more than a 16-bit
  // length can count. The repeat of track 1 at entry 100 is what gets reported, so wide and twice
  // give the same message.
  with_sub("wide", ccd_with_tracks(lead_out_, 8199));
  with_sub("twice", ccd_with_tracks(lead_out_, 100));
  with_sub("twolo", good + "[Entry 9]\r\nPoint=0xa2\r\nADR=1\r\nControl=0\r\nPLBA=400\r\n");
  // Behind the first minus stands the lowest signed 64-bit number, whose negation does not fit. A
  // second sign is no number at all, and the next two inputs ask the same of a small value and of
  // a sign after 0x.
  with_sub("minmin", replaced("PLBA=-150", "PLBA=--9223372036854775808"));
  with_sub("minfive", replaced("PLBA=-150", "PLBA=--5"));
  with_sub("hexneg", replaced("PLBA=-150", "PLBA=0x-5"));
  // Twenty digits, about 1e20, are beyond even an unsigned 64-bit number (about 1.8e19), so the
  // value must be refused, not wrapped or clipped.
  with_sub("huge", replaced("PLBA=-150", "PLBA=99999999999999999999"));
  with_sub("dupkey", replaced("PLBA=-150", "PLBA=-150\r\nPLBA=0"));
  with_sub("dupsec", ccd_text(lead_out_, "[Entry 1]\r\nSession=1\r\n"));
  // The escape byte must come back spelled out in the message, so that a terminal shows it as text
  // and does not act on it.
  with_sub("escape", replaced("PLBA=-150", "PLBA=\x1b[2J"));
  // Widening char by char works because the text is ASCII. Storing the low byte first makes it
  // little-endian: the mark becomes FF FE and the opening bracket 5B 00.
  std::u16string utf16 = u"\xFEFF";
  for (char c : good) utf16 += static_cast<char16_t>(c);
  Bytes utf16_bytes;
  for (char16_t c : utf16)
    utf16_bytes.insert(utf16_bytes.end(),
                       {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
  write_bytes(path("sixteen.ccd"), utf16_bytes);
  write_bytes(path("sixteen.sub"), sub);
  // The text in front is valid and the semicolons alone fill the limit, so the length is what gets
  // it refused.
  write_text(path("big.ccd"), good + std::string(rip::CCD_SIZE_LIMIT, ';'));
  write_bytes(path("big.sub"), sub);
  fs::create_directory(path("folder.ccd"));
  write_bytes(path("folder.sub"), sub);
  // set.img, like odd.sub, is part of a set whose .ccd lies beside it. The import points to that
  // file, and for odd.sub says nothing of its length.
  write_bytes(path("set.img"), Bytes(rip::RAW_SECTOR_SIZE, 0));
  write_text(path("set.ccd"), good);
  // The standard fixes mt19937's raw output, unlike a distribution's, and the message's counts
  // depend on these bytes. 64 sectors hold 256 groups of 24 bytes; the packs are 62 * 4 = 248, as
  // those that begin in the last two sectors run past the end.
  write_bytes(path("noise.bin"), [] {
    std::mt19937 rng(3);
    Bytes b(64 * rip::RAW_SECTOR_SIZE);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
  }());
  Bytes silent(4 * rip::RAW_SECTOR_SIZE, 0);
  std::fill_n(silent.begin(), rip::AUDIO_SECTOR_SIZE, 0x5A);  // audio, and no subchannel at all
  write_bytes(path("silent.bin"), silent);
  write_text(path("empty.ccd"), good);
  write_bytes(path("empty.sub"), {});
  write_bytes(path("a.bin"), Bytes(10 * rip::AUDIO_SECTOR_SIZE, 1));
  write_text(path("audio.cue"), "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  write_text(path("lost.cue"),
             "REM the file is elsewhere\nFILE \"gone.bin\" BINARY\n"
             "  TRACK 01 CDG\n    INDEX 01 00:00:00\n");
  // 01:00:00 is 60 * 75 = 4500 sectors in, and a.bin has 10.
  write_text(path("late.cue"),
             "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
             "  TRACK 02 AUDIO\n    INDEX 01 01:00:00\n");
  write_text(path("wrong.cue"), "FILE \"a.bin\" BINARY\n  TRACK 01 CDG\n    INDEX 01 00:61:00\n");
  // err is the whole of stderr, so each bad input must give its one message and nothing else.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const std::string not_found = testing::os_error_text("No such file or directory", 2, 2);
  // The file ends with LBA 99, so LBA 100 up to the one before the lead-out are missing.
  const std::size_t short_by = lead_out_ - 100;
  const Case cases[] = {
      {"no lead-out entry",
       {"nolo.ccd", "copy"},
       "tolvex-import: \"nolo.ccd\": no lead-out entry (Point=0xa2) in session 1\n"},
      {"sub not whole sectors",
       {"odd.ccd", "copy"},
       "tolvex-import: \"odd.sub\": " + std::to_string(odd_sub.size()) +
           " bytes, not a whole number of 96-byte sectors (5 bytes over, 91 bytes short of the "
           "next)\n"},
      {"sub shorter than the lead-out",
       {"short.ccd", "copy"},
       "tolvex-import: \"short.sub\": holds 100 sectors, " + std::to_string(short_by) +
           " short of the lead-out at LBA " + std::to_string(lead_out_) + "\n"},
      {"no CloneCD control file",
       {"plain.ccd", "copy"},
       "tolvex-import: \"plain.ccd\": not a CloneCD control file: no [CloneCD] section\n"},
      {"no sub beside the ccd",
       {"alone.ccd", "copy"},
       "tolvex-import: \"alone.sub\": cannot read: " + not_found + "\n"},
      {"audio without subchannel",
       {"audio.bin", "copy"},
       "tolvex-import: \"audio.bin\": 7056 bytes, not a whole number of 2448-byte sectors (2160 "
       "bytes over, 288 bytes short of the next); it looks like 2352-byte audio sectors without "
       "subchannel data\n"},
      {"output is the input",
       {"self.subcode", "self"},
       "tolvex-import: output \"self.subcode\" is the same file as input \"self.subcode\"\n"},
      {"raw lead-out beyond the file",
       {"--lead-out", "3", "self.subcode", "other"},
       "tolvex-import: \"self.subcode\": holds 2 sectors, 1 short of the lead-out at LBA 3\n"},
      {"more entries than a 16-bit length holds",
       {"wide.ccd", "copy"},
       "tolvex-import: \"wide.ccd\": track 1 appears twice in session 1: [entry 1] and [entry "
       "100]\n"},
      {"a track twice",
       {"twice.ccd", "copy"},
       "tolvex-import: \"twice.ccd\": track 1 appears twice in session 1: [entry 1] and [entry "
       "100]\n"},
      {"two lead-outs",
       {"twolo.ccd", "copy"},
       "tolvex-import: \"twolo.ccd\": two lead-out entries (Point=0xa2) in session 1: [entry 2] "
       "and "
       "[entry 9]\n"},
      {"two minus signs at the edge of the range",
       {"minmin.ccd", "copy"},
       "tolvex-import: \"minmin.ccd\": [entry 0] plba is no number: \"--9223372036854775808\"\n"},
      {"two minus signs",
       {"minfive.ccd", "copy"},
       "tolvex-import: \"minfive.ccd\": [entry 0] plba is no number: \"--5\"\n"},
      {"a sign after 0x",
       {"hexneg.ccd", "copy"},
       "tolvex-import: \"hexneg.ccd\": [entry 0] plba is no number: \"0x-5\"\n"},
      {"beyond 64 bits",
       {"huge.ccd", "copy"},
       "tolvex-import: \"huge.ccd\": [entry 0] plba is no number: \"99999999999999999999\"\n"},
      {"a key twice",
       {"dupkey.ccd", "copy"},
       "tolvex-import: \"dupkey.ccd\": PLBA= in [entry 0] appears twice: lines 13 and 14\n"},
      {"a section twice",
       {"dupsec.ccd", "copy"},
       "tolvex-import: \"dupsec.ccd\": [Entry 1] appears twice: lines 14 and 32\n"},
      {"control bytes",
       {"escape.ccd", "copy"},
       "tolvex-import: \"escape.ccd\": [entry 0] plba is no number: \"\\u{1b}[2J\"\n"},
      {"UTF-16",
       {"sixteen.ccd", "copy"},
       "tolvex-import: \"sixteen.ccd\": not a CloneCD control file in UTF-8: the file is UTF-16 "
       "(little-endian); save it as UTF-8 or ASCII\n"},
      {"far too long for a control file",
       {"big.ccd", "copy"},
       "tolvex-import: \"big.ccd\": longer than 1048576 bytes, too long for what it should be\n"},
      {"a directory",
       {"folder.ccd", "copy"},
       "tolvex-import: \"folder.ccd\": is a directory, not a file\n"},
      {"the image of a CloneCD set",
       {"set.img", "copy"},
       "tolvex-import: \"set.img\": part of a CloneCD image: give its control file \"set.ccd\"\n"},
      {"the sub of a CloneCD set",
       {"odd.sub", "copy"},
       "tolvex-import: \"odd.sub\": part of a CloneCD image: give its control file \"odd.ccd\"\n"},
      {"a subchannel that is all zero",
       {"silent.bin", "copy"},
       "tolvex-import: \"silent.bin\": its subchannel is all zero (the drive returned none): "
       "there is nothing to import\n"},
      {"an empty .sub",
       {"empty.ccd", "copy"},
       "tolvex-import: \"empty.sub\": is empty: the rip holds no subchannel to import\n"},
      {"a cue sheet of audio tracks alone",
       {"audio.cue", "copy"},
       "tolvex-import: \"audio.cue\": no track holds subchannel data (CDG tracks of 2448-byte "
       "sectors carry it; AUDIO and data tracks carry none): there is nothing to import\n"},
      {"a cue sheet whose file is not there",
       {"lost.cue", "copy"},
       "tolvex-import: \"lost.cue\", line 2: \"gone.bin\": cannot read: " + not_found + "\n"},
      {"a track beyond its file",
       {"late.cue", "copy"},
       "tolvex-import: \"late.cue\", line 4: track 2 starts beyond the end of \"a.bin\"\n"},
      {"a time that is none",
       {"wrong.cue", "copy"},
       "tolvex-import: \"wrong.cue\", line 3: \"00:61:00\" is no time: MM:SS:FF of digits is "
       "wanted (minutes below 100, seconds below 60, frames below 75)\n"},
      {"no layout is convincing",
       {"noise.bin", "copy"},
       "tolvex-import: \"noise.bin\": cannot tell how its 96 subchannel bytes are laid out: the Q "
       "CRC holds in 0 of 64 sectors read interleaved and in 0 read channel-split, 0 of 256 "
       "non-zero 24-byte groups are P codewords as they stand, and 0 of 248 non-zero packs "
       "de-interleaved from it are P codewords\n"},
  };
  // The inputs are all written by now, so the snapshot taken before a run is what must remain
  // after it. The 3-byte copy.subcode is part of it: --force would let a good import replace it,
  // and a refused one still has to leave it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = files_in(dir());
    std::vector<std::string> args{"--force"};  // over the import an earlier case made
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_program(IMPORT_BINARY, args, dir());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(files_in(dir()), before) << "no output, no temporary file, the old import intact";
  }
}

// A folder where an output goes is refused before anything is read or written.
TEST_F(Import, AFolderWhereAnOutputGoesIsRefused) {
  write_text(path("rip.ccd"), ccd_text(lead_out_));
  write_bytes(path("rip.sub"), clone_cd_sub(sectors_));
  write_bytes(path("copy.subcode"), Bytes{9, 9, 9});
  // copy.subcode could be replaced, but copy.toc cannot. Both names have to be checked up front,
  // or the old copy.subcode would be lost to an import that then fails. --force does not help
  // against a folder, and the status is 1, not the 2 of bad input.
  fs::create_directory(path("copy.toc"));
  write_bytes(path("copy.toc") / "keep", Bytes{1});
  const auto before = files_in(dir());
  const auto r = run_program(IMPORT_BINARY, {"--force", "rip.ccd", "copy"}, dir());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tolvex-import: \"copy.toc\" names a folder; an output is a file\n");
  EXPECT_EQ(files_in(dir()), before);
  EXPECT_EQ(read_bytes(path("copy.toc") / "keep"), Bytes{1});
}

// Temporaries are created new beside their targets: a file that happens to have such a name
// is never written, and one that an interrupted run left is named.
TEST_F(Import, TemporariesNeverTakeAnExistingName) {
  write_text(path("rip.ccd"), ccd_text(lead_out_));
  write_bytes(path("rip.sub"), clone_cd_sub(sectors_));
  // The name an earlier importer gave its temporary, now a raw rip of its own.
  Bytes raw;
  for (std::size_t i = LEAD_IN; i < LEAD_IN + sectors_; ++i) {
    raw.insert(raw.end(), rip::AUDIO_SECTOR_SIZE, 0);
    raw.insert(raw.end(), subcode_.begin() + static_cast<long>(i * SECTOR_SIZE),
               subcode_.begin() + static_cast<long>((i + 1) * SECTOR_SIZE));
  }
  write_bytes(path("x.subcode.import-part"), raw);
  // The input is named like the output with a suffix, so a temporary of that name would overwrite
  // the rip while it is being read.
  const auto r = run_program(IMPORT_BINARY, {"x.subcode.import-part", "x"}, dir());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(path("x.subcode.import-part")), raw);
  const Bytes imported = read_bytes(path("x.subcode"));
  ASSERT_EQ(imported.size(), subcode_.size());
  // The first LEAD_IN sectors are skipped: the import has zeros there, in place of the dump's own
  // lead-in.
  EXPECT_TRUE(std::equal(imported.begin() + LEAD_IN * SECTOR_SIZE, imported.end(),
                         subcode_.begin() + LEAD_IN * SECTOR_SIZE))
      << "the program area as the rip holds it";

  // Temporaries that earlier runs left: one of a process still running (this test's), one of a
  // process that cannot be (an id beyond any system's), and an old file kept aside. Only the
  // unfinished new file of the process that is gone is removed; an old file may be a user's
  // only copy and is never touched.
  const std::string alive =
      platform::run_file_name("copy.subcode", platform::process_id(), 0, false);
  // The last argument tells an old file put aside from an unfinished new one. The name above
  // carries this test's own process id, and the test waits for the import, so that process is
  // surely running when the importer looks.
  const std::string gone = platform::run_file_name("copy.subcode", 4194305, 0, false);
  const std::string old = platform::run_file_name("copy.subcode", 4194305, 1, true);
  for (const std::string& name : {alive, gone, old}) write_bytes(path(name), Bytes{5});
  // No --force here: leftovers do not count as outputs, and copy itself does not exist yet.
  const auto again = run_program(IMPORT_BINARY, {"rip.ccd", "copy"}, dir());
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.err.find("tolvex-import: \"" + alive +
                           "\" is an unfinished new \"copy.subcode\" that an earlier run left; it "
                           "is not used (remove it once checked)\n"),
            std::string::npos)
      << again.err;
  EXPECT_NE(again.err.find("tolvex-import: removed \"" + gone +
                           "\", an unfinished new \"copy.subcode\" that an interrupted run left\n"),
            std::string::npos)
      << again.err;
  EXPECT_NE(again.err.find("tolvex-import: \"" + old + "\" is an old \"copy.subcode\""),
            std::string::npos)
      << again.err;
  // The bytes are checked as well as the names, since a leftover that was reused could still be
  // there under its name.
  EXPECT_EQ(read_bytes(path(alive)), Bytes{5});
  EXPECT_FALSE(fs::exists(path(gone)));
  EXPECT_EQ(read_bytes(path(old)), Bytes{5});
}

TEST_F(Import, AFileSizeLimitIsAFailedWriteWithNothingLeft) {
  write_text(path("rip.ccd"), ccd_text(lead_out_));
  write_bytes(path("rip.sub"), clone_cd_sub(sectors_));
  const auto before = files_in(dir());
  testing::RunOptions limited;
  // The limit of 1 MiB is reached inside the zero lead-in, which alone is 45150 * 96 = 4334400
  // bytes, so writing copy.subcode fails midway whatever the rip holds.
  limited.file_size_limit = 1 << 20;
  const auto r = run_program(IMPORT_BINARY, {"rip.ccd", "copy"}, dir(), limited);
  if (r.status == testing::CANNOT_RUN_UNPRIVILEGED)
    GTEST_SKIP() << "no file-size limit on this system";
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(
      r.err.rfind(
          "tolvex-import: \"copy.subcode\": cannot write: File too large (os error 27); no file "
          "was changed\n"),
      0U)
      << r.err;
  // The partly written temporary has to be gone as well, since the map takes in every file in the
  // folder.
  EXPECT_EQ(files_in(dir()), before);
}

// A damaged three-track disc ripped in every form users rip with, and the same disc as a dump:
// each rip imports into a dump whose packs through tolvex, whose .toc and whose report are the
// disc's, with what the import had to do said.
class RipForms : public ::testing::Test {
 protected:
  // Options that fix the disc, shared by each dump and rip so that the two can be compared; the
  // image name goes last. --force lets later runs in the same folder write over d and r.
  static std::vector<std::string> disc(std::vector<std::string> more) {
    std::vector<std::string> args{"--force",  "--seed", "4",        "--damage", "10:1",
                                  "--damage", "2:3",    "--tracks", "3"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  testing::ProgramResult make(const std::vector<std::string>& args) {
    return run_program(MKDUMP_BINARY, args, temp_.path());
  }
  testing::TempDir temp_;
};

TEST_F(RipForms, EachImportsToTheDiscsPacksTracksAndReport) {
  // One line a track, with artist and title parted by a hyphen between spaces. The second title
  // has a colon and a slash, which must reach the import's message unchanged.
  write_text(temp_.path() / "titles.txt",
             "The Singers - Caf\u00e9 Lights\nThe Singers - Intro: Part 1/2\nOther Band - Last\n");
  // The strings in said are looked for anywhere in stderr, and an empty list leaves a case to the
  // comparison of files. every_track is false for the two layouts without Q, where the import has
  // no tracks to go by.
  struct Case {
    const char* name;
    std::vector<std::string> rip;   // mkdump's options for the rip
    const char* file;               // what is imported
    std::vector<std::string> said;  // lines the import writes, among others
    bool data_track = false;
    bool every_track = true;  // the .toc has the disc's tracks
  };
  const std::string titles =
      "tolvex-import: track 2 at LBA 201: \"Intro: Part 1/2\" by \"The Singers\"";
  // With --sub-late 2 the record of LBA n lies at n + 2, so those of 451 and 452 would come after
  // the last sector and are written as zeros. With 3:100:50, sectors 100 to 149 hold the records
  // of 97 to 146; from 150 on the drive is in step again, so 147 to 149 were never delivered.
  const Case cases[] = {
      {"CloneCD",
       {"--rip", "ccd", "--titles", "titles.txt", "--album", "The Singers - Hits"},
       "r.ccd",
       {"tolvex-import: titles from CD-Text: the disc \"Hits\" by \"The Singers\"", titles}},
      {"a cue sheet",
       {"--rip", "cue", "--titles", "titles.txt"},
       "r.cue",
       {"tolvex-import: \"r.bin\": read its subchannel as interleaved P-W bytes (the Q CRC holds "
        "in "
        "453 of 453 sectors read interleaved and in 0 read channel-split)",
        "tolvex-import: titles from the cue sheet", titles}},
      {"a cue sheet, one file a track",
       {"--rip", "cue-per-track", "--titles", "titles.txt"},
       "r.cue",
       {titles}},
      {"a cue sheet, big-endian audio", {"--rip", "cue", "--motorola"}, "r.cue", {}},
      {"raw+96",
       {"--rip", "raw96"},
       "r.bin",
       {"tolvex-import: \"r.bin\": its Q channel shows 3 tracks"}},
      {"raw+96 running 2 sectors late",
       {"--rip", "raw96", "--sub-late", "2"},
       "r.bin",
       {"tolvex-import: \"r.bin\": its subchannel runs 2 sectors late against its audio from LBA 0 "
        "to 452; placed against the audio",
        "tolvex-import: \"r.bin\": no record holds the subchannel of LBA 451 to 452 (they would "
        "come after the rip's last sector): written as zero sectors"}},
      {"raw+96 late for a stretch",
       {"--rip", "raw96", "--sub-late", "3:100:50"},
       "r.bin",
       {"tolvex-import: \"r.bin\": its subchannel runs 3 sectors late against its audio from LBA "
        "100 to 149; placed against the audio",
        "tolvex-import: \"r.bin\": no record holds the subchannel of LBA 147 to 149 (the drive "
        "gave other sectors' records in their place): written as zero sectors"}},
      {"raw+96, packs with P and Q",
       {"--rip", "raw96", "--layout", "packs-pq"},
       "r.bin",
       {"tolvex-import: \"r.bin\": read its subchannel as R-W packs de-interleaved by the drive, P "
        "and Q in bits 7 and 6 (the Q CRC holds in 453 of 453 sectors"}},
      {"raw+96, channel-split", {"--rip", "raw96", "--layout", "split"}, "r.bin", {}},
      {"raw+96, R-W alone",
       {"--rip", "raw96", "--layout", "rw-only"},
       "r.bin",
       {"tolvex-import: \"r.bin\": read its subchannel as interleaved P-W bytes (the Q CRC holds "
        "in "
        "0 of",
        "tolvex-import: \"r.bin\": its Q channel tells no track, so the .toc has one for the whole "
        "rip"},
       false,
       false},
      {"raw+96, packs without P and Q",
       {"--rip", "raw96", "--layout", "packs"},
       "r.bin",
       {},
       false,
       false},
      {"CloneCD with a data track", {"--rip", "ccd", "--data-track"}, "r.ccd", {}, true},
      {"raw+96 with a data track", {"--rip", "raw96", "--data-track"}, "r.bin", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The dump is made anew for each case, because --data-track has to be the same for it and for
    // the rip.
    std::vector<std::string> dump_args =
        disc(c.data_track ? std::vector<std::string>{"--data-track"} : std::vector<std::string>{});
    dump_args.push_back("d");
    ASSERT_EQ(make(dump_args).status, 0);
    std::vector<std::string> rip_args = disc(c.rip);
    if (c.data_track) rip_args.push_back("--data-track");
    rip_args.push_back("r");
    const auto made = make(rip_args);
    ASSERT_EQ(made.status, 0) << made.err;
    const auto imported = run_program(IMPORT_BINARY, {"--force", c.file, "i"}, temp_.path());
    ASSERT_EQ(imported.status, 0) << imported.err;
    for (const std::string& line : c.said)
      EXPECT_NE(imported.err.find(line), std::string::npos) << line << "\n" << imported.err;
    const auto from_dump = run_program(TOLVEX_BINARY, {"d", "d.cdg"}, temp_.path());
    const auto from_rip = run_program(TOLVEX_BINARY, {"i", "i.cdg"}, temp_.path());
    // The disc is damaged, so the measure is what tolvex says of the dump, not a status of 0.
    EXPECT_EQ(from_rip.status, from_dump.status);
    EXPECT_EQ(from_rip.err, from_dump.err);
    EXPECT_EQ(read_bytes(temp_.path() / "i.cdg"), read_bytes(temp_.path() / "d.cdg"));
    if (c.every_track) {
      EXPECT_EQ(read_bytes(temp_.path() / "i.toc"), read_bytes(temp_.path() / "d.toc"));
    } else {
      // Byte 3 of a READ TOC response is the number of the last track.
      EXPECT_EQ(read_bytes(temp_.path() / "i.toc")[3], 1) << "one track for the whole rip";
    }
  }
}

// A cue sheet's data track and its AUDIO tracks have no subchannel: said, and the rest imported.
TEST_F(RipForms, TracksWithoutSubchannelAreSaidAndTheRestImported) {
  ASSERT_EQ(make(disc({"--rip", "cue-per-track", "--data-track", "r"})).status, 0);
  const auto imported = run_program(IMPORT_BINARY, {"--force", "r.cue", "i"}, temp_.path());
  ASSERT_EQ(imported.status, 0) << imported.err;
  // Track 3 takes the last 151 of the 453 sectors, LBA 302 to 452. The first 50 of them are its
  // pregap, so the track is listed at 352 while the zero sectors begin at 302.
  EXPECT_NE(imported.err.find("tolvex-import: \"r.cue\": track 3 (MODE1/2352, 2352-byte sectors) "
                              "holds no subchannel: LBA 302 to 452 written as zero sectors\n"),
            std::string::npos)
      << imported.err;
  EXPECT_NE(imported.err.find("tolvex-import: track 3 at LBA 352 (data)\n"), std::string::npos);
  ASSERT_EQ(make(disc({"--data-track", "d"})).status, 0);
  // The dump has the same data track, so equal .toc files also show that the track is entered as
  // data though its sectors gave no subchannel.
  EXPECT_EQ(read_bytes(temp_.path() / "i.toc"), read_bytes(temp_.path() / "d.toc"));
}

// The audio as the per-song files will read it: every sample where mkdump put it, in each form,
// a data track silent.
TEST_F(RipForms, TheAudioIsReadWhereItLies) {
  const std::vector<std::vector<std::string>> forms = {{"--rip", "ccd"},
                                                       {"--rip", "cue"},
                                                       {"--rip", "cue", "--motorola"},
                                                       {"--rip", "cue-per-track"},
                                                       {"--rip", "raw96"}};
  // Must describe the disc that mkdump makes below: 453 sectors and three tracks, the last one
  // data.
  const auto tracks = mkdump::plan_tracks(453, 3, true);
  for (const auto& form : forms) {
    SCOPED_TRACE(form.back());
    std::vector<std::string> args = disc(form);
    args.insert(args.end(), {"--data-track", "r"});
    ASSERT_EQ(make(args).status, 0);
    const std::string name = form[1] == "ccd" ? "r.ccd" : form[1] == "raw96" ? "r.bin" : "r.cue";
    rip::OpenedRip opened = rip::open_rip((temp_.path() / name).string());
    ASSERT_TRUE(opened.rip) << opened.error;
    // A bare r.bin comes with no list of tracks, so they are taken from its Q before the audio is
    // read; the data track has to be known by then to come out silent.
    rip::take_q_tracks(*opened.rip, rip::read_subchannel(*opened.rip));
    std::vector<std::int16_t> samples(453 * rip::SAMPLES_PER_SECTOR);
    ASSERT_EQ(rip::read_audio(*opened.rip, 0, samples), std::nullopt);
    // Counted and checked once at the end: 453 sectors of 588 frames in two channels are 532728
    // samples, too many for a message each.
    std::size_t wrong = 0;
    for (std::int64_t lba = 0; lba < 453; ++lba) {
      for (std::size_t f = 0; f < rip::FRAMES_PER_SECTOR; ++f) {
        // The two channels alternate, so a frame takes two places: LBA 1, frame 0 begins at 588 *
        // 2 = 1176.
        const std::size_t at = (static_cast<std::size_t>(lba) * rip::FRAMES_PER_SECTOR + f) * 2;
        // Silence is expected from the data track's pregap at LBA 302, not from its start at 352.
        const bool data = lba >= tracks[2].pregap;
        for (int channel = 0; channel < 2; ++channel) {
          const std::int16_t want = data ? 0 : mkdump::rip_sample(tracks, lba, f, channel);
          wrong += samples[at + static_cast<std::size_t>(channel)] != want;
        }
      }
    }
    EXPECT_EQ(wrong, 0U);
  }
}

TEST(ImportCommandLine, UsageErrorsAndHelp) {
  testing::TempDir dir;
  // Two operands are wanted, so none, one and three are refused, as are a lead-out that is no
  // number and an unknown option. These give status 1 and the usage on stderr, while --help writes
  // to stdout and gives 0.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"one"},
                                               {"a", "b", "c"},
                                               {"--lead-out", "x", "a", "b"},
                                               {"--bogus", "a", "b"}}) {
    const auto r = run_program(IMPORT_BINARY, args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: tolvex-import [--lead-out LBA] [--sub-offset N] [--force] <rip> "
                         "<image-name>\n"),
              std::string::npos);
  }
  const auto help = run_program(IMPORT_BINARY, {"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status: 0 when both files were written; 1 on a usage error; 2 on "
                          "bad input"),
            std::string::npos);
}

}  // namespace
}  // namespace tolvex
