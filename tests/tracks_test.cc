// tolvex-tracks as a user meets it, its songs checked by a real player: ffmpeg decodes every
// audio file back to samples and makes a video of a pair; each .cdg is compared with its slice
// of tolvex's own .cdg of the same disc.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "ecc/encode.h"
#include "mkdump/dump_builder.h"
#include "mkdump/rip_writer.h"
#include "screen/png_out.h"
#include "screen/screen.h"
#include "support/files.h"
#include "tracks/audio_out.h"
#include "tracks/beyond_repair.h"
#include "tracks/video_out.h"
#include "tracks/zip_out.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::read_bytes;
using testing::run_program;

constexpr std::int64_t SECTORS = 453;  // the sample program
constexpr std::size_t FRAMES = 588;
constexpr std::size_t MP3_FRAME = 1152;

void write_text(const fs::path& path, const std::string& text) {
  testing::write_bytes(path, Bytes(text.begin(), text.end()));
}

// A directory is listed in no fixed order, so the names are sorted before tests compare them. They
// are taken as UTF-8, to match the literals on either system.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(reinterpret_cast<const char*>(entry.path().filename().u8string().c_str()));
  std::sort(names.begin(), names.end());
  return names;
}

class Tracks : public ::testing::Test {
 protected:
  void SetUp() override {
    ffmpeg_ = testing::find_on_path("ffmpeg");
    plan_ = mkdump::plan_tracks(SECTORS, 3, false);
    write_text(
        path("titles.txt"),
        "The Singers - Caf\u00e9 Lights\nThe Singers - Intro: Part 1/2\nOther Band - Last\n");
  }

  fs::path path(const std::string& name) const { return temp_.path() / name; }

  testing::ProgramResult run(const char* program, std::vector<std::string> args) {
    return run_program(program, args, temp_.path());
  }

  // The disc as mkdump makes it: damaged, three tracks; with `more` for a rip.
  void make(const std::vector<std::string>& more, const std::string& name) {
    // Seed and damage are the same in every call, so a dump and a rip made by two calls hold the
    // same disc. Comparing songs from a rip with slices of the dump's .cdg depends on that.
    std::vector<std::string> args{"--force", "--seed", "4", "--damage", "10:1", "--tracks", "3"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(name);
    const auto made = run(MKDUMP_BINARY, args);
    // ASSERT_EQ returns from make() only and needs a void function; the helpers that return a
    // value use EXPECT_EQ.
    ASSERT_EQ(made.status, 0) << made.err;
  }

  // tolvex's .cdg of the same disc, from a dump of it.
  Bytes tolvex_cdg() {
    // The dump stays in the directory under this name, and a test may use it as input afterwards.
    make({}, "whole");
    const auto r = run(TOLVEX_BINARY, {"whole", "whole.cdg"});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_bytes(path("whole.cdg"));
  }

  // The packs that begin in sectors [first, end) of tolvex's .cdg, which begins at LBA -2;
  // past its end, empty packs.
  static Bytes slice(const Bytes& cdg, std::int64_t first, std::int64_t end) {
    // A sector carries 96 bytes, four packs of 24. The output starts as zeros, so whatever lies
    // past the end of cdg is already an empty pack.
    Bytes out(static_cast<std::size_t>(end - first) * 96, 0);
    // The file starts two sectors before LBA 0, so LBA 0 is at byte 192. A first below -2 would
    // wrap around to a huge offset.
    const std::size_t from = static_cast<std::size_t>(first + 2) * 96;
    for (std::size_t k = 0; k < out.size() && from + k < cdg.size(); ++k) out[k] = cdg[from + k];
    return out;
  }

  // The samples ffmpeg decodes, left and right.
  std::vector<std::int16_t> decode(const std::string& file) {
    // Raw 16-bit little-endian stereo has no header to skip, and fixing the rate and channels
    // makes every format comparable with expected(). Each call overwrites decoded.raw.
    const auto r = run(ffmpeg_.c_str(), {"-v", "error", "-y", "-i", file, "-f", "s16le", "-ac", "2",
                                         "-ar", "44100", "decoded.raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    const Bytes raw = read_bytes(path("decoded.raw"));
    std::vector<std::int16_t> samples(raw.size() / 2);
    // Built from two bytes, low one first, so the result does not depend on the machine's byte
    // order: 0x34 0x12 gives 0x1234.
    for (std::size_t k = 0; k < samples.size(); ++k)
      samples[k] = static_cast<std::int16_t>(raw[2 * k] | (raw[2 * k + 1] << 8));
    return samples;
  }

  std::vector<std::int16_t> expected(std::int64_t first, std::int64_t end) const {
    std::vector<std::int16_t> samples;
    for (std::int64_t lba = first; lba < end; ++lba)
      for (std::size_t f = 0; f < FRAMES; ++f)
        for (int channel = 0; channel < 2; ++channel)
          samples.push_back(mkdump::rip_sample(plan_, lba, f, channel));
    return samples;
  }

  // The lag (in samples) at which the decoded right channel, each sector's LBA, fits best.
  static long best_lag(const std::vector<std::int16_t>& got,
                       const std::vector<std::int16_t>& want) {
    // Tries each shift from -200 to 200 and keeps the one with the smallest sum of absolute
    // differences. A positive result means the decoded audio runs late. On a tie the lower lag
    // stays.
    long best = 0;
    // A sum of absolute differences is never negative, so -1 marks that no lag has been measured
    // yet.
    double best_error = -1;
    const long frames = static_cast<long>(std::min(got.size(), want.size()) / 2);
    for (long lag = -200; lag <= 200; ++lag) {
      double error = 0;
      // The margin of 400 at both ends is wider than the largest lag, so every lag is summed over
      // the same frames and the sums can be compared. Taking every seventh frame saves time.
      for (long f = 400; f + 400 < frames; f += 7) {
        if (f + lag < 0 || f + lag >= frames) continue;
        // The + 1 picks the right channel out of the left-right pairs.
        error += std::abs(got[2 * static_cast<std::size_t>(f + lag) + 1] -
                          want[2 * static_cast<std::size_t>(f) + 1]);
      }
      if (best_error < 0 || error < best_error) best_error = error, best = lag;
    }
    return best;
  }

  // Runs ffprobe and turns its key=value lines into a map. Keys are lowercased because containers
  // differ in the case they store, so tests can ask for "title" in any format.
  std::map<std::string, std::string> tags(const std::string& file) {
    const auto r = run(
        testing::find_on_path("ffprobe").c_str(),
        {"-v", "error", "-show_entries", "format_tags", "-of", "default=noprint_wrappers=1", file});
    std::map<std::string, std::string> out;
    std::size_t at = 0;
    while (at < r.out.size()) {
      const auto end = r.out.find('\n', at);
      // On a last line without a newline, end is npos and the count is large enough to take the
      // rest of the text.
      const std::string line = r.out.substr(at, end - at);
      // Only the first = splits the line, so a value may contain more of them.
      const auto eq = line.find('=');
      if (eq != std::string::npos) {
        std::string key = line.substr(0, eq);
        if (key.rfind("TAG:", 0) == 0) key = key.substr(4);
        std::transform(key.begin(), key.end(), key.begin(), ::tolower);
        out[key] = line.substr(eq + 1);
      }
      at = end == std::string::npos ? r.out.size() : end + 1;
    }
    return out;
  }

  testing::TempDir temp_;
  std::string ffmpeg_;
  std::vector<mkdump::TrackPlan> plan_;
};

// A song a track: INDEX 01 up to the next track's, the last up to the lead-out.
std::vector<std::pair<std::int64_t, std::int64_t>> spans(
    const std::vector<mkdump::TrackPlan>& plan) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (std::size_t k = 0; k < plan.size(); ++k)
    out.push_back({plan[k].start, k + 1 < plan.size() ? plan[k + 1].start : SECTORS});
  return out;
}

tracks::AudioForm form_of(const std::string& extension) {
  return extension == "mp3"    ? tracks::AudioForm::MP3
         : extension == "flac" ? tracks::AudioForm::FLAC
                               : tracks::AudioForm::WAV;
}

// A build without an audio library refuses its format; its songs are not checked here.
#define SAY_FORMAT_SKIPPED(extension) \
  std::printf("[  SKIPPED ] this build has no library for %s\n", std::string(extension).c_str())

const std::vector<std::string> TITLED_STEMS = {"01 - The Singers - Caf\u00e9 Lights",
                                               "02 - The Singers - Intro_ Part 1_2",
                                               "03 - Other Band - Last"};

TEST_F(Tracks, EveryRipFormGivesSongsAPlayerPlaysInSync) {
  if (ffmpeg_.empty()) GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
  const Bytes whole = tolvex_cdg();
  struct Case {
    const char* name;
    std::vector<std::string> rip;
    const char* input;
    const char* audio;
    std::vector<std::string> more;  // tolvex-tracks's options
  };
  const Case cases[] = {
      {"CloneCD with CD-Text, MP3",
       {"--rip", "ccd", "--titles", "titles.txt", "--album", "The Singers - Hits"},
       "r.ccd",
       "mp3",
       {}},
      {"a cue sheet, FLAC",
       {"--rip", "cue", "--titles", "titles.txt"},
       "r.cue",
       "flac",
       {"--audio", "flac"}},
      {"a cue sheet a track, WAV",
       {"--rip", "cue-per-track", "--titles", "titles.txt"},
       "r.cue",
       "wav",
       {"--audio", "wav"}},
      {"raw+96 running 2 late, WAV, titles from a file",
       {"--rip", "raw96", "--sub-late", "2"},
       "r.bin",
       "wav",
       {"--audio", "wav", "--titles", "titles.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!tracks::audio_available(form_of(c.audio))) {
      SAY_FORMAT_SKIPPED(c.audio);
      continue;
    }
    fs::remove_all(path("songs"));
    make(c.rip, "r");
    std::vector<std::string> args = c.more;
    args.insert(args.end(), {c.input, "songs"});
    const auto r = run(TRACKS_BINARY, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want;
    for (const std::string& stem : TITLED_STEMS) {
      want.push_back(stem + ".cdg");
      want.push_back(stem + "." + c.audio);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(path("songs")), want);
    const auto song_spans = spans(plan_);
    for (std::size_t k = 0; k < 3; ++k) {
      const auto [first, end] = song_spans[k];
      const std::string stem = "songs/" + TITLED_STEMS[k];
      EXPECT_EQ(read_bytes(path(stem + ".cdg")), slice(whole, first, end)) << stem;
      const std::vector<std::int16_t> got = decode(stem + "." + c.audio);
      const std::vector<std::int16_t> exact = expected(first, end);
      if (std::string(c.audio) == "mp3") {
        const long frames = static_cast<long>(got.size() / 2);
        EXPECT_LE(std::abs(frames - static_cast<long>(exact.size() / 2)),
                  static_cast<long>(MP3_FRAME))
            << "the track's length within one frame";
        EXPECT_LE(std::abs(best_lag(got, exact)), 44) << "in sync within 1 ms";
      } else {
        EXPECT_TRUE(got == exact) << stem << ": the rip's samples, every one";
      }
    }
    if (std::string(c.audio) != "wav") {
      const auto t = tags(TITLED_STEMS[1] == "" ? "" : "songs/" + TITLED_STEMS[1] + "." + c.audio);
      EXPECT_EQ(t.at("title"), "Intro: Part 1/2");
      EXPECT_EQ(t.at("artist"), "The Singers");
    }
  }
  // The way users make a karaoke video of a song.
  if (!fs::exists(path("songs/" + TITLED_STEMS[0] + ".wav"))) return;
  const auto video =
      run(ffmpeg_.c_str(), {"-v", "error", "-y", "-i", "songs/" + TITLED_STEMS[0] + ".cdg", "-i",
                            "songs/" + TITLED_STEMS[0] + ".wav", "-shortest", "song.mp4"});
  EXPECT_EQ(video.status, 0) << video.err;
  EXPECT_GT(fs::file_size(path("song.mp4")), 1000U);
}

TEST_F(Tracks, ADumpGivesCdgFilesAndTracksChooses) {
  const Bytes whole = tolvex_cdg();
  const auto r = run(TRACKS_BINARY, {"--tracks", "2-3", "whole", "songs"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_in(path("songs")), (std::vector<std::string>{"02.cdg", "03.cdg"}));
  const auto song_spans = spans(plan_);
  EXPECT_EQ(read_bytes(path("songs/02.cdg")),
            slice(whole, song_spans[1].first, song_spans[1].second));
  // The dump holds the lead-out's records: the last song's last packs are the disc's own.
  EXPECT_EQ(read_bytes(path("songs/03.cdg")).size(),
            static_cast<std::size_t>(song_spans[2].second - song_spans[2].first) * 96);
  EXPECT_NE(r.err.find("tolvex-tracks: wrote 2 songs (2 files) to \"songs\""), std::string::npos)
      << r.err;
  // A preview beside each song: a contact sheet of its screens, as PNG.
  if (screen::png_available()) {
    const auto previewed = run(TRACKS_BINARY, {"--preview", "--tracks", "1", "whole", "shown"});
    ASSERT_EQ(previewed.status, 0) << previewed.err;
    EXPECT_EQ(names_in(path("shown")), (std::vector<std::string>{"01.cdg", "01.png"}));
    const Bytes png = read_bytes(path("shown/01.png"));
    ASSERT_GT(png.size(), 8U);
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8),
              (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  }
  const auto refused = run(TRACKS_BINARY, {"--audio", "mp3", "whole", "songs"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "tolvex-tracks: \"whole\": a dump holds no audio, so --audio none is the one to give; "
            "nothing was written\n");
}

// Every form's tags carry the disc: its performer as the album artist ("Various" too), the genre
// a host sorts by, the disc id and the cue sheet's year; --list writes the playlist and the table
// a host imports, read back here by ffprobe and Python's own CSV reader.
TEST_F(Tracks, TagsCarryTheDiscAndTheListIsWhatAHostImports) {
  if (ffmpeg_.empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string python = testing::find_on_path("python3");
  if (python.empty()) GTEST_SKIP() << "python3 reads the list here";
  write_text(path("t3.txt"), "A - One\nB, the second - Two \"2\"\nC - Three\n");
  make({"--rip", "cue", "--album", "Various - Hits 99", "--disc-id", "0123456789012"}, "r");
  std::string cue = testing::read_text(path("r.cue"));
  cue.insert(0, "REM DATE 1999\r\n");
  write_text(path("r.cue"), cue);
  for (const char* audio : {"mp3", "flac", "wav"}) {
    SCOPED_TRACE(audio);
    if (!tracks::audio_available(form_of(audio))) continue;
    fs::remove_all(path("songs"));
    const auto r =
        run(TRACKS_BINARY, {"--audio", audio, "--list", "--titles", "t3.txt", "r.cue", "songs"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("wrote 3 songs (6 files)"), std::string::npos) << r.err;
    const auto t = tags("songs/0123456789012-01 - A - One." + std::string(audio));
    EXPECT_EQ(t.at("title"), "One");
    EXPECT_EQ(t.at("artist"), "A");
    EXPECT_EQ(t.at("album"), "Hits 99");
    EXPECT_EQ(t.at("genre"), "Karaoke");
    if (std::string(audio) == "wav") {
      EXPECT_EQ(t.at("comment"), "album artist Various; disc id 0123456789012");
    } else {
      EXPECT_EQ(t.at("album_artist"), "Various");
      EXPECT_EQ(t.at("catalognumber"), "0123456789012");
    }
    EXPECT_EQ(t.at("date"), "1999");
  }
  // The list of a run without audio names the .cdg files.
  fs::remove_all(path("songs"));
  const auto listed =
      run(TRACKS_BINARY, {"--audio", "none", "--list", "--titles", "t3.txt", "r.cue", "songs"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const std::string m3u8 = testing::read_text(path("songs/0123456789012.m3u8"));
  EXPECT_EQ(m3u8.rfind("#EXTM3U\n#EXTINF:", 0), 0U) << m3u8;
  EXPECT_NE(m3u8.find(",A - One\n0123456789012-01 - A - One.cdg\n#EXTINF:"), std::string::npos)
      << m3u8;
  const auto table = run(python.c_str(),
                         {"-c",
                          "import csv,sys\n"
                          "for row in csv.DictReader(open(sys.argv[1], newline='')):\n"
                          "  print('|'.join(row[k] for k in ('disc id','track','performer','title',"
                          "'files','packs beyond repair','graphics lost')))",
                          "songs/0123456789012.csv"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out.substr(0, table.out.find('\n')),
            "0123456789012|1|A|One|0123456789012-01 - A - One.cdg|0|0");
  EXPECT_NE(table.out.find("|2|B, the second|Two \"2\"|"), std::string::npos) << table.out;
}

// What the user did, said: a folder given as the rip, a file given as the folder, a rip that is
// not there; each the last line, saying that nothing was written.
TEST_F(Tracks, AMistakenOperandIsSaidAsWhatTheUserDid) {
  make({"--rip", "raw96"}, "r");
  fs::create_directory(path("folder"));
  write_text(path("file"), "mine");
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  for (const Case& c : {Case{{"folder", "songs"},
                             "\"folder\" is a folder; the rip or the dump comes "
                             "first, then the folder; nothing was written"},
                        Case{{"--audio", "none", "r.bin", "file"},
                             "\"file\" is a file, not a folder: the songs go "
                             "into a folder, made where none is; nothing was "
                             "written"},
                        Case{{"none.cue", "songs"}, "\"none.cue\": cannot read: "}}) {
    SCOPED_TRACE(c.said);
    const auto r = run(TRACKS_BINARY, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("tolvex-tracks: " + c.said, 0), 0U) << r.err;
    EXPECT_TRUE(r.err.ends_with("; nothing was written\n")) << r.err;
    EXPECT_FALSE(fs::exists(path("songs")));
  }
  EXPECT_EQ(read_bytes(path("file")), (Bytes{'m', 'i', 'n', 'e'}));
}

TEST_F(Tracks, ZipsHoldTheSongAtTheirRoot) {
  if (!tracks::zip_available() || !tracks::audio_available(tracks::AudioForm::WAV))
    GTEST_SKIP() << "this build has no zip library or no libsndfile";
  make({"--rip", "cue", "--titles", "titles.txt"}, "r");
  ASSERT_EQ(run(TRACKS_BINARY, {"--audio", "wav", "r.cue", "loose"}).status, 0);
  const auto r = run(TRACKS_BINARY, {"--audio", "wav", "--zip", "r.cue", "zipped"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want;
  for (const std::string& stem : TITLED_STEMS) want.push_back(stem + ".zip");
  EXPECT_EQ(names_in(path("zipped")), want);
  // The same song, the same archive: a later run, in another time zone, gives the same bytes.
#ifndef _WIN32
  ::setenv("TZ", "Asia/Tokyo", 1);
#endif
  const auto again = run(TRACKS_BINARY, {"--audio", "wav", "--zip", "r.cue", "again"});
#ifndef _WIN32
  ::unsetenv("TZ");
#endif
  ASSERT_EQ(again.status, 0) << again.err;
  for (const std::string& stem : TITLED_STEMS)
    EXPECT_EQ(read_bytes(temp_.path() / testing::utf8_path("again/" + stem + ".zip")),
              read_bytes(temp_.path() / testing::utf8_path("zipped/" + stem + ".zip")))
        << stem;
  // What a player finds inside: the same two files, the .cdg deflated and the audio stored.
  const std::string python = testing::find_on_path("python3");
  if (python.empty()) GTEST_SKIP() << "python3 reads the archives here";
  const auto listed =
      run(python.c_str(), {"-c",
                           "import sys,zipfile\n"
                           "z=zipfile.ZipFile(sys.argv[1])\n"
                           "for i in z.infolist(): print(i.filename, i.compress_type)\n"
                           "z.extractall(sys.argv[2])",
                           "zipped/" + TITLED_STEMS[0] + ".zip", "unzipped"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, TITLED_STEMS[0] + ".cdg 8\n" + TITLED_STEMS[0] + ".wav 0\n");
  for (const char* extension : {".cdg", ".wav"}) {
    EXPECT_EQ(read_bytes(path("unzipped/" + TITLED_STEMS[0] + extension)),
              read_bytes(path("loose/" + TITLED_STEMS[0] + extension)));
  }
}

// A song whose file is there already (another disc's of the same name) stops the run before
// anything is written; --force replaces it and says so, --skip-existing leaves it and makes the
// others. Nothing else in the folder is touched either way.
TEST_F(Tracks, UnsafeTitlesMakeSafeNamesAndASongThereIsReplacedOnlyWhenAsked) {
  make({"--rip", "raw96"}, "r");
  write_text(path("unsafe.txt"), "x - CON\ny - a/b:c?\nz - ...\n");
  fs::create_directory(path("songs"));
  write_text(path("songs/keep.txt"), "mine");
  write_text(path("songs/CON_.cdg"), "old");
  const std::vector<std::string> args = {"--audio",  "none",       "--name", "%t",
                                         "--titles", "unsafe.txt", "r.bin",  "songs"};
  const auto with = [&](const char* option) {
    std::vector<std::string> more{option};
    more.insert(more.end(), args.begin(), args.end());
    return more;
  };
  const Bytes old{'o', 'l', 'd'};
  const std::string in = testing::WINDOWS ? "songs\\" : "songs/";  // as the messages show it
  const auto refused = run(TRACKS_BINARY, args);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(
      refused.err,
      "tolvex-tracks: track 01: \"" + in +
          "CON_.cdg\" is there already\n"
          "tolvex-tracks: 1 song of this disc has files in \"songs\" already: nothing was "
          "written (--force replaces them, --skip-existing makes only the songs not there)\n");
  EXPECT_EQ(names_in(path("songs")), (std::vector<std::string>{"CON_.cdg", "keep.txt"}));
  EXPECT_EQ(read_bytes(path("songs/CON_.cdg")), old);

  const auto skipped = run(TRACKS_BINARY, with("--skip-existing"));
  ASSERT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_NE(skipped.err.find("track 01: \"" + in +
                             "CON_.cdg\" is there already: the song is left "
                             "as it stands\n"),
            std::string::npos)
      << skipped.err;
  EXPECT_EQ(names_in(path("songs")),
            (std::vector<std::string>{"03.cdg", "CON_.cdg", "a_b_c_.cdg", "keep.txt"}));
  EXPECT_EQ(read_bytes(path("songs/CON_.cdg")), old);

  fs::remove(path("songs/03.cdg"));
  const auto forced = run(TRACKS_BINARY, with("--force"));
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(forced.err.find("replaced 2 files that stood there: \"" + in + "CON_.cdg\" and \"" +
                            in + "a_b_c_.cdg\"\n"),
            std::string::npos)
      << forced.err;
  EXPECT_EQ(names_in(path("songs")),
            (std::vector<std::string>{"03.cdg", "CON_.cdg", "a_b_c_.cdg", "keep.txt"}));
  EXPECT_EQ(read_bytes(path("songs/keep.txt")), (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_NE(read_bytes(path("songs/CON_.cdg")), old) << "replaced";
}

// Every file under a folder, as "level/name", in order.
std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    names.push_back(reinterpret_cast<const char*>(
        entry.path().lexically_relative(dir).generic_u8string().c_str()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The disc's id leads the default names (CD-Text's, a cue sheet's CATALOG, or --disc-id over
// both); a pattern may hold one folder level; fields all empty never leave a name led by a
// blank or a separator with nothing beside it.
TEST_F(Tracks, NamesTakeTheDiscIdAndOneFolderLevelAndNoEmptyField) {
  write_text(path("t3.txt"), "A - One\nB - Two\nC - Three\n");
  write_text(path("t2.txt"), "A - One\nB - Two\n");
  struct Case {
    const char* name;
    std::vector<std::string> rip, tracks, want;
    const char* said = "";
  };
  const std::vector<Case> cases = {
      {"CD-Text's disc id",
       {"--rip", "ccd", "--disc-id", "SC8123", "--titles", "t3.txt"},
       {},
       {"SC8123-01 - A - One.cdg", "SC8123-02 - B - Two.cdg", "SC8123-03 - C - Three.cdg"}},
      {"a cue sheet's CATALOG",
       {"--rip", "cue", "--disc-id", "0123456789012"},
       {},
       {"0123456789012-01.cdg", "0123456789012-02.cdg", "0123456789012-03.cdg"}},
      {"--disc-id over the rip's",
       {"--rip", "ccd", "--disc-id", "SC8123"},
       {"--disc-id", "ZZ9"},
       {"ZZ9-01.cdg", "ZZ9-02.cdg", "ZZ9-03.cdg"}},
      {"a folder level",
       {"--rip", "ccd", "--album", "Sunfly - Hits", "--titles", "t3.txt"},
       {"--name", "%A/%n - %t"},
       {"Hits/01 - One.cdg", "Hits/02 - Two.cdg", "Hits/03 - Three.cdg"}},
      {"every field empty",
       {"--rip", "ccd"},
       {"--name", "%A/%a - %t"},
       {"01.cdg", "02.cdg", "03.cdg"}},
      {"fewer titles than tracks",
       {"--rip", "ccd"},
       {"--titles", "t2.txt", "--name", "%n - %a - %t"},
       {"01 - A - One.cdg", "02 - B - Two.cdg", "03.cdg"},
       "\"t2.txt\": 2 lines for 3 tracks: the tracks beyond keep the rip's own titles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.rip, "r");
    const std::string rip = c.rip[1] == "cue" ? "r.cue" : "r.ccd";
    std::vector<std::string> args{"--audio", "none"};
    args.insert(args.end(), c.tracks.begin(), c.tracks.end());
    args.insert(args.end(), {rip, "songs"});
    fs::remove_all(path("songs"));
    const auto r = run(TRACKS_BINARY, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_under(path("songs")), c.want);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
}

// The song before a data track ends where the data track's pregap begins: the pregap holds no
// song's sectors, and the data track no song.
TEST_F(Tracks, ASongBeforeADataTrackEndsAtItsPregap) {
  make({"--rip", "ccd", "--data-track"}, "r");
  const auto r = run(TRACKS_BINARY, {"--audio", "none", "--name", "%n", "r.ccd", "songs"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_in(path("songs")), (std::vector<std::string>{"01.cdg", "02.cdg"}));
  const auto sectors = static_cast<std::size_t>(plan_[2].pregap - plan_[1].start);
  EXPECT_EQ(read_bytes(path("songs/02.cdg")).size(), sectors * SECTOR_SIZE);
}

// Graphics are CD+EG packs as much as CD+G ones: a song's count of corrected graphics holds
// both.
TEST_F(Tracks, ASongCountsItsCdPlusEgPacksAsGraphics) {
  Bytes stream;
  for (std::size_t k = 0; k < 1812; ++k) {
    Pack pack{};
    pack[0] = 0x0A;  // mode 1, item 2: CD+EG
    pack[1] = 1;
    stream.insert(stream.end(), pack.begin(), pack.end());
  }
  testing::write_bytes(path("eg.cdg"), stream);
  const auto made = run(
      MKDUMP_BINARY, {"--cdg", "eg.cdg", "--seed", "4", "--damage", "10:1", "--rip", "ccd", "r"});
  ASSERT_EQ(made.status, 0) << made.err;
  const auto r = run(TRACKS_BINARY, {"--audio", "none", "r.ccd", "songs"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(": 10 packs corrected (10 graphics), 0 beyond repair (0 graphics)\n"),
            std::string::npos)
      << r.err;
}

// Graphics lost in a song are counted as the map counts them, whose Q failed or not: by their
// command, or by the one their Q parity gives where the command was hit. On a disc of graphics
// alone, damaged beyond repair, the song's report and the map say the same, and no more than
// the song's file holds wrong.
TEST_F(Tracks, LostGraphicsAreCountedAsTheMapCountsThem) {
  Bytes stream;
  for (std::size_t k = 0; k < 1812; ++k) {
    Pack pack{};
    pack[0] = 0x09;  // CD+G
    pack[1] = 6;     // a tile block
    pack[4] = static_cast<Gf64>(k % 16);
    stream.insert(stream.end(), pack.begin(), pack.end());
  }
  testing::write_bytes(path("g.cdg"), stream);
  for (const char* form : {"--rip", "dump"}) {
    std::vector<std::string> args{"--cdg", "g.cdg", "--seed", "21", "--damage", "60:4"};
    if (std::string(form) == "--rip") args.insert(args.end(), {"--rip", "ccd"});
    args.push_back(std::string(form) == "--rip" ? "r" : "d");
    const auto made = run(MKDUMP_BINARY, args);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  const auto tracks = run(TRACKS_BINARY, {"--audio", "none", "--beyond-repair", "as-read", "--name",
                                          "%n", "r.ccd", "songs"});
  ASSERT_EQ(tracks.status, 0) << tracks.err;
  const auto map = run(MAP_BINARY, {"d", "m.svg"});
  ASSERT_EQ(map.status, 0) << map.err;
  const auto graphics_lost = [](const std::string& err, const std::string& after) {
    const auto line = err.find(after);
    const auto open = err.find(" beyond repair (", line);
    return std::stoul(err.substr(open + 16));
  };
  const unsigned long said = graphics_lost(tracks.err, "track 01 ");
  EXPECT_EQ(said, graphics_lost(map.err, "track 01 ")) << tracks.err << map.err;
  // The packs of the song's file that are not the disc's.
  const auto made =
      run(MKDUMP_BINARY, {"--cdg", "g.cdg", "--write-program", "p.cdg", "--force", "x"});
  ASSERT_EQ(made.status, 0) << made.err;
  const Bytes song = read_bytes(path("songs/01.cdg")), disc = read_bytes(path("p.cdg"));
  unsigned long wrong = 0;
  for (std::size_t at = 0; at + PACK_SIZE <= std::min(song.size(), disc.size()); at += PACK_SIZE)
    wrong += !std::equal(song.begin() + at, song.begin() + at + PACK_SIZE, disc.begin() + at);
  EXPECT_GT(said, 50U);
  EXPECT_LE(said, wrong);
}

// A zip that cannot be written ends the run with a last line that says what stands, the song
// named (not a scratch file), and nothing left beside the songs: no temporary of the zip
// library's own, none of the set's.
TEST_F(Tracks, AZipThatCannotBeWrittenLeavesNothingAndSaysSo) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file-size limit for a process";
#else
  if (!tracks::zip_available() || !tracks::audio_available(tracks::AudioForm::WAV))
    GTEST_SKIP() << "this build has no zip library or no libsndfile";
  make({"--rip", "ccd"}, "r");
  fs::create_directory(path("songs"));
  testing::RunOptions limited;
  limited.file_size_limit = 100000;  // less than a song's WAV
  const auto r =
      run_program(TRACKS_BINARY, {"--zip", "--audio", "wav", "--name", "%n", "r.ccd", "songs"},
                  temp_.path(), limited);
  EXPECT_EQ(r.status, 2);
  const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
  EXPECT_NE(last.find("\"songs/0"), std::string::npos) << last;
  EXPECT_EQ(last.find(".tolvex-"), std::string::npos) << last;
  EXPECT_TRUE(last.ends_with("no file was changed\n")) << last;
  EXPECT_TRUE(names_in(path("songs")).empty()) << "nothing left";
#endif
}

// A song's name held by a FIFO is refused before anything is written: a song is written in
// pieces, and a FIFO would wait for a reader, then refuse to seek.
TEST_F(Tracks, ASongNameThatIsAFifoIsRefusedBeforeAnythingIsWritten) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file systems hold no FIFOs";
#else
  make({"--rip", "raw96"}, "r");
  fs::create_directory(path("songs"));
  ASSERT_EQ(mkfifo(path("songs/01.cdg").c_str(), 0600), 0);
  const auto r = run(TRACKS_BINARY, {"--audio", "none", "--name", "%n", "r.bin", "songs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tolvex-tracks: \"songs/01.cdg\" is not a plain file (a FIFO or a device); it "
            "is written in pieces, so it must be a plain file or not there\n");
  EXPECT_EQ(names_in(path("songs")), (std::vector<std::string>{"01.cdg"})) << "nothing written";
#endif
}

// Packs beyond repair on screen: the default treatment draws the damaged disc's songs no worse
// than the packs as read, against the clean disc, and says what it did.
TEST_F(Tracks, PacksBeyondRepairAreMendedOrLeftOutNoWorseThanAsRead) {
  const auto clean_made = run(MKDUMP_BINARY, {"--program-sectors", "1812", "clean"});
  ASSERT_EQ(clean_made.status, 0) << clean_made.err;
  const auto damaged_made = run(MKDUMP_BINARY, {"--program-sectors", "1812", "--seed", "3",
                                                "--symbol-errors", "0.03", "damaged"});
  ASSERT_EQ(damaged_made.status, 0) << damaged_made.err;
  ASSERT_EQ(run(TRACKS_BINARY, {"clean", "clean-songs"}).status, 0);
  const auto as_read = run(TRACKS_BINARY, {"--beyond-repair", "as-read", "damaged", "as-read"});
  ASSERT_EQ(as_read.status, 0) << as_read.err;
  const auto mended = run(TRACKS_BINARY, {"damaged", "mended"});
  ASSERT_EQ(mended.status, 0) << mended.err;
  EXPECT_EQ(as_read.err.find("mended by Q"), std::string::npos) << as_read.err;
  EXPECT_NE(mended.err.find(" mended by Q and "), std::string::npos) << mended.err;
  const auto packs = [&](const std::string& folder) {
    return screen::packs_of(read_bytes(path(folder + "/01.cdg")));
  };
  const std::uint64_t wrong_as_read =
      screen::wrong_pixel_frames(packs("clean-songs"), packs("as-read"), 30);
  const std::uint64_t wrong_mended =
      screen::wrong_pixel_frames(packs("clean-songs"), packs("mended"), 30);
  EXPECT_GT(wrong_as_read, 0U) << "the damage shows on screen";
  EXPECT_LE(wrong_mended, wrong_as_read);
}

// What each treatment does to one pack: one beyond repair with its command intact, one whose
// command alone of the four Q-checked symbols is hit, and a whole one.
TEST(BeyondRepair, EachTreatmentKeepsMendsOrEmptiesAPack) {
  Pack tile{};
  tile[0] = 0x09;
  tile[1] = 6;
  for (std::size_t k = 4; k < 20; ++k) tile[k] = static_cast<Gf64>(k * 5 % 64);
  encode_pack(tile);
  Pack data_hit = tile, command_hit = tile;
  for (const std::size_t k : {6, 9, 14}) data_hit[k] ^= 0x15;
  for (const std::size_t k : {0, 9, 14}) command_hit[k] ^= 0x15;
  const auto bytes_of = [](std::initializer_list<Pack> packs) {
    std::vector<std::uint8_t> out;
    for (const Pack& p : packs) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Pack empty{};
  Pack command_mended = command_hit;
  command_mended[0] = tile[0];
  struct Case {
    tracks::BeyondRepair policy;
    std::vector<std::uint8_t> after;
    tracks::Treated treated;
  };
  const Case cases[] = {
      {tracks::BeyondRepair::AS_READ, bytes_of({tile, data_hit, command_hit}), {2, 0, 0}},
      {tracks::BeyondRepair::DROP, bytes_of({tile, empty, empty}), {2, 2, 0}},
      {tracks::BeyondRepair::DROP_UNSURE, bytes_of({tile, data_hit, empty}), {2, 1, 0}},
      {tracks::BeyondRepair::MEND, bytes_of({tile, data_hit, command_mended}), {2, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(tracks::name_of(c.policy)));
    std::vector<std::uint8_t> cdg = bytes_of({tile, data_hit, command_hit});
    EXPECT_EQ(tracks::treat_beyond_repair(cdg, c.policy), c.treated);
    EXPECT_EQ(cdg, c.after);
    EXPECT_EQ(tracks::beyond_repair_named(tracks::name_of(c.policy)), c.policy);
  }
}

// Sizes no disc has, refused by what they are before anything is allocated for them: a cue
// sheet whose gaps add up past 100 minutes, a raw file of 49 GB (sparse), a .toc whose lead-out
// is four billion sectors on. Nothing is left in the folder.
TEST(TracksSizes, WhatNoDiscHoldsIsRefusedBeforeItIsAllocated) {
  testing::TempDir dir;
  std::string sheet = "FILE \"big.bin\" BINARY\n";
  for (int t = 1; t <= 95; ++t) {
    char track[96];
    std::snprintf(track, sizeof track,
                  "  TRACK %02d CDG\n    INDEX 01 %02d:%02d:00\n    POSTGAP 99:59:74\n", t,
                  (t - 1) / 60, (t - 1) % 60);
    sheet += track;
  }
  write_text(dir.path() / "big.cue", sheet);
  testing::write_bytes(dir.path() / "big.bin", Bytes(std::size_t{2448} * 75 * 96, 0));
#ifndef _WIN32
  {
    std::ofstream sparse(dir.path() / "huge.bin", std::ios::binary);
    sparse.seekp(20016340LL * 2448 - 1);  // 49 GB of whole raw+96 sectors
    sparse.put('\0');
  }
#endif
  testing::write_bytes(dir.path() / "far.subcode", testing::zero_subcode(45150 + 10));
  testing::write_bytes(
      dir.path() / "far.toc",
      Bytes{0, 18, 1, 1, 0, 0x10, 1, 0, 0, 0, 0, 0, 0, 0x10, 0xAA, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  const std::pair<const char*, const char*> cases[] = {
      {"big.cue", "sectors, more than the 450000 of 100 minutes that a disc holds"},
#ifndef _WIN32
      {"huge.bin", "\"huge.bin\": holds 20016340 sectors, more than the 450000 of 100 minutes"},
#endif
      {"far", "\"far.toc\": its lead-out lies 4294967295 sectors on, more than the 450000"},
  };
  for (const auto& [input, said] : cases) {
    SCOPED_TRACE(input);
    const auto r = run_program(TRACKS_BINARY, {"--audio", "none", input, "songs"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "songs")) << "nothing written";
  }
}

TEST(TracksCommandLine, UsageErrorsAndHelp) {
  testing::TempDir dir;
  // No a or b exists in the directory, so these messages must come from checking the arguments,
  // before any input is opened.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "tolvex-tracks: a rip or a dump and a folder are needed\n"},
      {{"--audio", "ogg", "a", "b"},
       "tolvex-tracks: --audio takes mp3, flac, wav or none, got \"ogg\"\n"},
      {{"--tracks", "3-1", "a", "b"},
       "tolvex-tracks: --tracks \"3-1\": track numbers 1 to 99, or ranges such as 1-3, separated "
       "by commas\n"},
      {{"--name", "%q", "a", "b"},
       "tolvex-tracks: --name \"%q\": unknown escape %q (%n %N %t %a %A %d %% are known)\n"},
      {{"--beyond-repair", "guess", "a", "b"},
       "tolvex-tracks: --beyond-repair takes mend, drop-unsure, drop or as-read, got \"guess\"\n"},
      {{"--mp3-bitrate", "300", "a", "b"},
       "tolvex-tracks: --mp3-bitrate takes one of 32 40 48 56 64 80 96 112 128 160 192 224 256 "
       "320\n"},
  };
  for (const auto& [args, err] : cases) {
    const auto r = run_program(TRACKS_BINARY, args, dir.path());
    EXPECT_EQ(r.status, 1);
    // Only the beginning is compared, so more text may follow the message.
    EXPECT_EQ(r.err.rfind(err, 0), 0U) << r.err;
  }
  // Help that was asked for is no error: it goes to standard output with status 0.
  const auto help = run_program(TRACKS_BINARY, {"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: tolvex-tracks [options] <rip-or-dump> <folder>\n", 0), 0U);
}

// A video a song, as players that take nothing else play it: exactly as long as its audio (both
// streams, by ffprobe), its audio the rip's samples, its tags the song's; and, through a codec
// that loses nothing, each frame the screen tolvex-view draws at that time from the song's packs.
TEST_F(Tracks, AVideoRunsWithItsAudioAndShowsTheScreensItsPacksDraw) {
  if (!tracks::video_available()) GTEST_SKIP() << "this build has no libavcodec";
  if (ffmpeg_.empty()) GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
  const std::string ffprobe = testing::find_on_path("ffprobe");
  make({"--rip", "ccd", "--titles", "titles.txt", "--album", "The Singers - Hits"}, "r");
  const auto song_spans = spans(plan_);
  const auto stream_of = [&](const std::string& file, const char* kind) {
    const auto r = run(ffprobe.c_str(), {"-v", "error", "-select_streams", kind, "-show_entries",
                                         "stream=duration,nb_frames", "-of", "csv=p=0", file});
    EXPECT_EQ(r.status, 0) << r.err;
    double duration = 0;
    long frames = 0;
    std::sscanf(r.out.c_str(), "%lf,%ld", &duration, &frames);
    return std::pair{duration, frames};
  };

  // H.264 in MP4 beside the pair.
  auto r = run(TRACKS_BINARY, {"--video", "mp4", "r.ccd", "songs"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("wrote 3 songs (9 files)"), std::string::npos) << r.err;
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(TITLED_STEMS[k]);
    const auto [first, end] = song_spans[k];
    const std::string video = "songs/" + TITLED_STEMS[k] + ".mp4";
    const double seconds = static_cast<double>(end - first) / 75;
    const auto [video_seconds, pictures] = stream_of(video, "v");
    const auto [audio_seconds, audio_frames] = stream_of(video, "a");
    EXPECT_NEAR(video_seconds, seconds, 1.0 / 30);
    EXPECT_NEAR(audio_seconds, seconds, 1.0 / 30);
    EXPECT_EQ(pictures, ((end - first) * 2 + 4) / 5);  // 30 frames a second, 75 sectors
    // AAC loses a little, never the signal: the right channel is each sector's LBA.
    const std::vector<std::int16_t> got = decode(video);
    const std::vector<std::int16_t> want = expected(first, end);
    // The right channel steps once a sector, which AAC blurs: in sync within 3 ms.
    EXPECT_LE(std::abs(best_lag(got, want)), 128);
    double error = 0, signal = 0;
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
      error += std::abs(got[i] - want[i]);
      signal += std::abs(want[i]);
    }
    EXPECT_LT(error, 0.05 * signal);
  }
  const auto t = tags("songs/" + TITLED_STEMS[0] + ".mp4");
  EXPECT_EQ(t.at("title"), "Caf\u00e9 Lights");
  EXPECT_EQ(t.at("artist"), "The Singers");
  EXPECT_EQ(t.at("album"), "Hits");
  EXPECT_EQ(t.at("genre"), "Karaoke");

  // FFV1 in Matroska, the video alone: its frames are the screens, pixel for pixel.
  r = run(TRACKS_BINARY,
          {"--audio", "none", "--video", "mkv", "--video-codec", "ffv1", "r.ccd", "alone"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want_files;
  for (const std::string& stem : TITLED_STEMS) want_files.push_back(stem + ".mkv");
  std::sort(want_files.begin(), want_files.end());
  EXPECT_EQ(names_in(path("alone")), want_files);
  const auto raw_of = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-v", "error", "-y"});
    args.insert(args.end(), {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "frame.raw"});
    const auto decoded = run(ffmpeg_.c_str(), args);
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    return read_bytes(path("frame.raw"));
  };
  const std::string stem = TITLED_STEMS[0];
  // Frame n is the screen at n / 30 s: the packs before 10 n drawn; to the song's last frame.
  const auto [first, end] = song_spans[0];
  const int last = static_cast<int>(((end - first) * 2 + 4) / 5) - 1;
  ASSERT_GT(last, 61);
  for (const int n : {0, 1, 2, 17, 45, 61, last}) {
    SCOPED_TRACE(n);
    char at[32];
    std::snprintf(at, sizeof at, "%d.%06d", n / 30, ((n % 30) * 1000000 + 29) / 30);
    const auto drawn = run(VIEW_BINARY, {"--at", at, "songs/" + stem + ".cdg", "screen.png"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const Bytes screen = raw_of({"-i", "screen.png"});
    ASSERT_EQ(screen.size(), std::size_t{300 * 216 * 3});
    const Bytes frame =
        raw_of({"-i", "alone/" + stem + ".mkv", "-vf", "select=eq(n\\," + std::to_string(n) + ")",
                "-fps_mode", "passthrough"});
    EXPECT_TRUE(frame == screen) << "frame " << n << " differs from the screen at " << at;
  }
}

// What a video cannot be made of is said before anything is written.
TEST_F(Tracks, AVideoWithoutAudioOrEncoderIsRefused) {
  make({}, "dump");
  make({"--rip", "ccd"}, "r");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* said;
  } const cases[] = {
      {{"--video", "avi", "r.ccd", "songs"}, 1, "--video takes mp4 or mkv, got \"avi\""},
      {{"--video", "mp4", "dump", "songs"}, 2, "holds no audio, which --video mp4 needs"},
      {{"--video", "mp4", "--video-codec", "no-such", "r.ccd", "songs"},
       2,
       "no video encoder \"no-such\""},
      {{"--zip", "--audio", "none", "--video", "mkv", "r.ccd", "songs"},
       2,
       "--zip holds a song's .cdg and its audio"},
  };
  if (!tracks::video_available()) {
    // A build without libavcodec (the Windows one) says so, whatever else is asked.
    const auto r = run(TRACKS_BINARY, {"--audio", "none", "--video", "mp4", "r.ccd", "songs"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("no libavcodec, so --video mp4 cannot be written"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(path("songs"))) << r.err;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    if (!tracks::video_available() && c.status == 2) continue;
    const auto r = run(TRACKS_BINARY, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("songs"))) << r.err;
  }
}

// A disc of more than nine tracks keeps its numbers through a CloneCD rip: the control file
// gives each point in hexadecimal, track 10 as 0x0a.
TEST_F(Tracks, ARipOfMoreThanNineTracksKeepsTheirNumbers) {
  const auto made = run(MKDUMP_BINARY, {"--seed", "4", "--program-sectors", "6000", "--tracks",
                                        "12", "--rip", "ccd", "twelve"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(testing::read_text(path("twelve.ccd")).find("Point=0x0a\r\n"), std::string::npos);
  const auto r = run(TRACKS_BINARY, {"--audio", "none", "twelve.ccd", "songs"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want;
  for (int k = 1; k <= 12; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d.cdg", k);
    want.push_back(name);
  }
  EXPECT_EQ(names_in(path("songs")), want);
}

}  // namespace
}  // namespace tolvex
