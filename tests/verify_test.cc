// tolvex-verify as a collector meets it: a collection made of real songs (tolvex-tracks' cuts of
// a mkdump disc) with defects planted, each song's verdict and what it says of it asserted, and
// nothing said of the songs that are whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <sstream>

#include "ecc/encode.h"
#include "support/files.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::read_bytes;

constexpr std::size_t PACK = 24;

class Verify : public ::testing::Test {
 protected:
  void SetUp() override {
    run(MKDUMP_BINARY, {"--seed", "7", "--tracks", "3", "--rip", "cue", "rip"}, 0);
    const auto songs =
        testing::run_program(TRACKS_BINARY, {"--audio", "wav", "rip.cue", "songs"}, temp_.path());
    if (songs.err.find("this build has no libsndfile") != std::string::npos)
      GTEST_SKIP() << "this build has no libsndfile: neither the songs' audio nor its check";
    ASSERT_EQ(songs.status, 0) << songs.err;
  }

  fs::path path(const std::string& name) const { return temp_.path() / name; }

  testing::ProgramResult run(const char* program, const std::vector<std::string>& args,
                             int status) {
    const auto r = testing::run_program(program, args, temp_.path());
    EXPECT_EQ(r.status, status) << program << ": " << r.err;
    return r;
  }

  // A song of the disc copied to `folder` under `stem`, its .cdg changed by `change`.
  void plant(const std::string& song, const std::string& folder, const std::string& stem,
             void (*change)(Bytes&), bool with_audio = true, const std::string& audio_stem = "") {
    fs::create_directories(path(folder));
    Bytes cdg = read_bytes(path("songs/" + song + ".cdg"));
    if (change) change(cdg);
    testing::write_bytes(path(folder + "/" + stem + ".cdg"), cdg);
    if (with_audio)
      fs::copy_file(path("songs/" + song + ".wav"),
                    path(folder + "/" + (audio_stem.empty() ? stem : audio_stem) + ".wav"));
  }

  // Each song's line, by the file it names: its first word, and the line.
  static std::map<std::string, std::string> lines_of(const std::string& err) {
    std::map<std::string, std::string> out;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
      const auto quote = line.find('"');
      const auto end = line.find('"', quote + 1);
      if (quote == std::string::npos || end == std::string::npos) continue;
      out[line.substr(quote + 1, end - quote - 1)] = line;
    }
    return out;
  }

  testing::TempDir temp_;
};

// The graphics packs of a stream: where a change is damage a player shows.
std::vector<std::size_t> graphics_packs(const Bytes& cdg) {
  std::vector<std::size_t> out;
  for (std::size_t n = 0; (n + 1) * PACK <= cdg.size(); ++n)
    if ((cdg[n * PACK] & 0x3F) == 0x09) out.push_back(n);
  return out;
}

void one_symbol_in_three_packs(Bytes& cdg) {
  const auto g = graphics_packs(cdg);
  for (const std::size_t n : {g[1], g[5], g[9]}) cdg[n * PACK + 7] ^= 0x15;
}

void three_symbols_in_one_pack(Bytes& cdg) {
  const std::size_t n = graphics_packs(cdg)[10];
  for (const std::size_t k : {4, 9, 15}) cdg[n * PACK + k] ^= 0x2A;
}

// A pack's instruction changed and its P parity made again: P holds, Q, over the first four
// symbols, does not.
void q_broken_behind_p(Bytes& cdg) {
  const std::size_t n = graphics_packs(cdg)[12];
  std::array<Gf64, 24> pack;
  for (std::size_t k = 0; k < PACK; ++k) pack[k] = static_cast<Gf64>(cdg[n * PACK + k] & 0x3F);
  pack[1] ^= 0x01;
  encode_p_parity(pack);
  for (std::size_t k = 0; k < PACK; ++k) cdg[n * PACK + k] = pack[k];
}

void cut_short(Bytes& cdg) {
  cdg.resize(cdg.size() - 5);
}

void a_second_and_a_half_short(Bytes& cdg) {
  cdg.resize(cdg.size() - 450 * PACK);
}

void no_parity(Bytes& cdg) {
  for (std::size_t n = 0; (n + 1) * PACK <= cdg.size(); ++n)
    for (const std::size_t k : {2, 3, 20, 21, 22, 23}) cdg[n * PACK + k] = 0;
}

TEST_F(Verify, EachPlantedDefectIsFoundWithItsVerdictAndNothingElse) {
  plant("01", "coll/whole", "01", nullptr);
  plant("02", "coll/fixable", "02", one_symbol_in_three_packs);
  plant("02", "coll/broken", "02", three_symbols_in_one_pack);
  plant("03", "coll/short", "03", cut_short);
  plant("01", "coll/authored", "01", no_parity);
  plant("02", "coll/lonely", "solo", nullptr, false);
  fs::copy_file(path("songs/03.wav"), path("coll/lonely/orphan.wav"));
  plant("03", "coll/case", "SONG", nullptr, true, "song");
  plant("01", "coll/cut", "01", a_second_and_a_half_short);
  plant("02", "coll/header", "02", q_broken_behind_p);
  plant("02", "coll/noise", "02", nullptr, false);
  testing::write_bytes(path("coll/noise/02.wav"), Bytes{'R', 'I', 'F', 'F', 'x', 'x', 'x', 'x'});
  const auto r = run(VERIFY_BINARY, {"coll"}, 4);
  const auto lines = lines_of(r.err);
  const std::string sep = testing::WINDOWS ? "\\" : "/";
  struct Expect {
    std::string file, verdict, says;
  } const expected[] = {
      {"coll/whole/01.cdg", "clean", "with 01.wav"},
      {"coll/fixable/02.cdg", "repairable", "3 repairable; with 02.wav"},
      {"coll/broken/02.cdg", "damaged", "1 beyond repair (1 graphics) at "},
      {"coll/short/03.cdg", "damaged", "its length is no whole number of packs: 19 bytes over"},
      {"coll/authored/01.cdg", "no-parity", "its packs carry no parity"},
      {"coll/lonely/solo.cdg", "incomplete", "no audio beside it"},
      {"coll/lonely/orphan.wav", "incomplete", "audio without a .cdg of its name"},
      {"coll/case/SONG.cdg", "clean", "with song.wav"},
      {"coll/cut/01.cdg", "incomplete",
       "its graphics run 1.5 s shorter than its audio (1.2 s against 2.7 s)"},
      {"coll/noise/02.cdg", "unreadable", "02.wav does not decode"},
      {"coll/header/02.cdg", "damaged", "1 pack whose Q parity fails where P holds, at "},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.file);
    std::string file = e.file;
    for (std::size_t at = file.find('/'); testing::WINDOWS && at != std::string::npos;
         at = file.find('/', at))
      file.replace(at, 1, sep);
    const auto line = lines.find(file);
    ASSERT_NE(line, lines.end()) << r.err;
    EXPECT_EQ(line->second.rfind("tolvex-verify: " + e.verdict + " ", 0), 0u) << line->second;
    EXPECT_NE(line->second.find(e.says), std::string::npos) << line->second;
  }
  EXPECT_EQ(lines.size(), std::size(expected)) << r.err;
  EXPECT_NE(r.err.find("tolvex-verify: 11 songs: 2 clean, 1 no-parity, 1 repairable, 3 incomplete, "
                       "3 damaged, 1 unreadable\n"),
            std::string::npos)
      << r.err;
  // The same report for a script: an object a song, then the summary.
  run(VERIFY_BINARY, {"--json", "report.json", "coll"}, 4);
  const std::string json = testing::read_text(path("report.json"));
  EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 12);
  const std::string in_json = testing::WINDOWS ? "\\\\" : "/";  // a backslash escaped
  EXPECT_NE(
      json.find("{\"verdict\":\"repairable\",\"file\":\"coll" + in_json + "fixable" + in_json +
                "02.cdg\",\"audio\":\"02.wav\",\"packs\":604,\"graphics\":72,"
                "\"repairable\":3,\"beyond_repair\":0,"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"songs\":11,\"clean\":2,\"no-parity\":1,\"repairable\":1,"
                      "\"incomplete\":3,\"damaged\":3,\"unreadable\":1,\"problems\":[]}\n"),
            std::string::npos)
      << json;
  // The same lines in the same order, one song at a time or many.
  EXPECT_EQ(run(VERIFY_BINARY, {"--jobs", "1", "coll"}, 4).err,
            run(VERIFY_BINARY, {"--jobs", "7", "coll"}, 4).err);
  // The status is the worst verdict's.
  run(VERIFY_BINARY, {"coll/whole", "coll/authored"}, 0);
  run(VERIFY_BINARY, {"coll/fixable"}, 3);
}

// --repair writes each song its parity repairs, beside its audio, into a folder of its own: the
// disc's packs wherever the damage was within reach, every other byte as it was, and the
// collection itself untouched. Two songs of one name, or a file there, stop it before it writes.
TEST_F(Verify, RepairGivesTheDiscsPacksWhereTheParityReaches) {
  plant("01", "coll/whole", "01", nullptr);
  plant("02", "coll/fixable", "02", one_symbol_in_three_packs);
  plant("02", "coll/broken", "b02", [](Bytes& cdg) {
    one_symbol_in_three_packs(cdg);
    three_symbols_in_one_pack(cdg);
  });
  // One symbol in each of a run of packs, silent and of data alike: every one of them repaired.
  plant("01", "coll/run", "r01", [](Bytes& cdg) {
    for (std::size_t n = 100; n < 140; ++n) cdg[n * PACK + n % PACK] ^= 0x21;
  });
  const Bytes fixable = read_bytes(path("coll/fixable/02.cdg"));
  const Bytes broken = read_bytes(path("coll/broken/b02.cdg"));
  const auto r = run(VERIFY_BINARY, {"--repair", "fixed", "coll"}, 4);
  EXPECT_NE(r.err.find("tolvex-verify: repaired 3 songs into \"fixed\"\n"), std::string::npos)
      << r.err;
  EXPECT_TRUE(read_bytes(path("fixed/02.cdg")) == read_bytes(path("songs/02.cdg")));
  EXPECT_TRUE(read_bytes(path("fixed/r01.cdg")) == read_bytes(path("songs/01.cdg")));
  EXPECT_TRUE(read_bytes(path("fixed/02.wav")) == read_bytes(path("songs/02.wav")));
  // Beyond repair stays as it came: the repaired file differs from the disc's in that pack alone.
  Bytes expected = read_bytes(path("songs/02.cdg"));
  three_symbols_in_one_pack(expected);
  EXPECT_TRUE(read_bytes(path("fixed/b02.cdg")) == expected);
  EXPECT_FALSE(fs::exists(path("fixed/01.cdg"))) << "a whole song is not copied";
  EXPECT_TRUE(read_bytes(path("coll/fixable/02.cdg")) == fixable);
  EXPECT_TRUE(read_bytes(path("coll/broken/b02.cdg")) == broken);
  const auto again = run(VERIFY_BINARY, {"--repair", "fixed", "coll"}, 2);
  EXPECT_NE(again.err.find("exists: it is not replaced unless --force is given"), std::string::npos)
      << again.err;
  run(VERIFY_BINARY, {"--force", "--repair", "fixed", "coll"}, 4);
  plant("02", "coll/twin", "02", one_symbol_in_three_packs);
  const auto twins = run(VERIFY_BINARY, {"--force", "--repair", "fixed2", "coll"}, 2);
  EXPECT_NE(twins.err.find("would both be"), std::string::npos) << twins.err;
  EXPECT_FALSE(fs::exists(path("fixed2")));
}

// A stream over an hour long is a whole disc's, not a song: said, whatever else it holds.
TEST_F(Verify, AStreamOverAnHourIsNoSong) {
  fs::create_directories(path("long"));
  testing::write_bytes(path("long/whole-disc.cdg"), Bytes((3600 * 300 + 1) * PACK, 0));
  fs::copy_file(path("songs/01.wav"), path("long/whole-disc.wav"));
  const auto r = run(VERIFY_BINARY, {"--jobs", "1", "long"}, 4);
  EXPECT_NE(r.err.find("incomplete \"long"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("over an hour of graphics: no song is so long"), std::string::npos) << r.err;
}

// One song under two names in two folders, and one zipped: listed with every place it stands in,
// by its packs and by its audio's samples.
TEST_F(Verify, DuplicatesAreListedWithEveryPlace) {
  plant("01", "coll/a", "first", nullptr);
  plant("01", "coll/b", "again", nullptr);
  plant("02", "coll/b", "other", nullptr);
  const auto r = run(VERIFY_BINARY, {"--duplicates", "coll"}, 0);
  const std::string sep = testing::WINDOWS ? "\\" : "/";
  const std::string a = "\"coll" + sep + "a" + sep + "first.cdg\"";
  const std::string b = "\"coll" + sep + "b" + sep + "again.cdg\"";
  EXPECT_NE(
      r.err.find("tolvex-verify: duplicate: the same packs in 2 places: " + a + ", " + b + "\n"),
      std::string::npos)
      << r.err;
  EXPECT_NE(
      r.err.find("tolvex-verify: duplicate: the same audio in 2 places: " + a + ", " + b + "\n"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("other.cdg\", "), std::string::npos) << r.err;
  const auto plain = run(VERIFY_BINARY, {"coll"}, 0);
  EXPECT_EQ(plain.err.find("duplicate"), std::string::npos) << "only when asked";
}

// A song in a zip is judged as it lies, never extracted; an entry whose CRC fails is unreadable.
TEST_F(Verify, ZipsAreReadInPlaceAndABrokenEntrySaid) {
  run(TRACKS_BINARY, {"--audio", "wav", "--zip", "rip.cue", "zipped"}, 0);
  const auto whole = run(VERIFY_BINARY, {"zipped"}, 0);
  EXPECT_NE(whole.err.find("3 songs: 3 clean"), std::string::npos) << whole.err;
  const std::string python = testing::find_on_path("python3");
  if (python.empty()) GTEST_SKIP() << "python3 writes the broken zip here";
  // Stored, so that one changed byte of the .cdg is a CRC that fails, not a broken deflate.
  run(python.c_str(),
      {"-c",
       "import sys,zipfile\n"
       "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_STORED)\n"
       "z.write(sys.argv[2],'song.cdg'); z.write(sys.argv[3],'song.wav'); z.close()\n"
       "b=bytearray(open(sys.argv[1],'rb').read()); b[30+8+100]^=1\n"
       "open(sys.argv[1],'wb').write(b)",
       "broken.zip", "songs/01.cdg", "songs/01.wav"},
      0);
  // A song in a folder of its zip, where players do not look.
  run(python.c_str(),
      {"-c",
       "import sys,zipfile\n"
       "z=zipfile.ZipFile(sys.argv[1],'w')\n"
       "z.write(sys.argv[2],'disc/song.cdg'); z.write(sys.argv[3],'disc/song.wav'); z.close()",
       "nested.zip", "songs/01.cdg", "songs/01.wav"},
      0);
  const auto nested = run(VERIFY_BINARY, {"nested.zip"}, 4);
  EXPECT_NE(nested.err.find("tolvex-verify: incomplete \"nested.zip\" [disc/song.cdg]: 804 packs "
                            "(67 graphics); in a folder of its zip, where players do not look"),
            std::string::npos)
      << nested.err;
  const auto broken = run(VERIFY_BINARY, {"broken.zip"}, 4);
  EXPECT_NE(broken.err.find("tolvex-verify: unreadable \"broken.zip\" [song.cdg]: cannot be read"),
            std::string::npos)
      << broken.err;
}

}  // namespace
}  // namespace tolvex
