// Reading the texts of rips: cue sheets, their sectors laid out in their files and on the disc,
// CD-Text packs, and the encodings they come in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rip/ccd.h"
#include "rip/cdtext.h"
#include "rip/cue.h"
#include "rip/encoding.h"

namespace tolvex::rip {
namespace {

// A sheet as a ripper writes one file a disc: a pregap in the file, titles, comments.
constexpr const char* ONE_FILE =
    "REM GENRE Karaoke\r\n"
    "PERFORMER \"The Singers\"\r\n"
    "TITLE \"Karaoke Hits\"\r\n"
    "FILE \"my disc.bin\" BINARY\r\n"
    "  TRACK 01 CDG\r\n"
    "    TITLE \"Café Lights\"\r\n"
    "    INDEX 01 00:00:00\r\n"
    "  TRACK 02 CDG\r\n"
    "    TITLE \"Intro: Part 1/2\"\r\n"
    "    PERFORMER \"Other Band\"\r\n"
    "    FLAGS DCP\r\n"
    "    ISRC USABC1234567\r\n"
    "    INDEX 00 00:02:00\r\n"
    "    INDEX 01 00:04:00\r\n";

TEST(CueSheet, ReadsFilesTracksIndexesAndTitles) {
  const CueResult r = parse_cue(ONE_FILE);
  ASSERT_TRUE(r.sheet) << r.error;
  const CueSheet& sheet = *r.sheet;
  ASSERT_EQ(sheet.files.size(), 1U);
  EXPECT_EQ(sheet.files[0].name, "my disc.bin");
  EXPECT_FALSE(sheet.files[0].big_endian);
  EXPECT_EQ(sheet.title, "Karaoke Hits");
  EXPECT_EQ(sheet.performer, "The Singers");
  ASSERT_EQ(sheet.tracks.size(), 2U);
  EXPECT_EQ(sheet.tracks[0].title, "Café Lights");
  EXPECT_EQ(sheet.tracks[1].performer, "Other Band");
  EXPECT_EQ(sheet.tracks[1].isrc, "USABC1234567");
  EXPECT_EQ(sheet.tracks[1].flags, 0x02);
  EXPECT_EQ(sheet.tracks[1].format.sector_size, 2448U);
  ASSERT_EQ(sheet.tracks[1].indexes.size(), 2U);
  EXPECT_EQ(sheet.tracks[1].indexes[0].frame, 150);
  EXPECT_EQ(sheet.tracks[1].indexes[1].frame, 300);
}

TEST(CueSheet, RefusalsNameTheLineAndWhatIsWrong) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t line;
    const char* error;
  };
  const std::string head = "FILE \"d.bin\" BINARY\n  TRACK 01 CDG\n";
  const Case cases[] = {
      {"UTF-16",
       std::string("\xFF\xFE"
                   "F\0I\0",
                   6),
       0, "the sheet is UTF-16; save it as UTF-8"},
      {"a track before any file", "TRACK 01 CDG\n", 1, "TRACK comes before any FILE"},
      {"a WAVE file", "FILE \"a.wav\" WAVE\n", 1,
       "a WAVE file holds audio alone, no subchannel: only BINARY and MOTOROLA files are read"},
      {"an unclosed quote", "FILE \"a.bin BINARY\n", 1, "a quote is opened and never closed"},
      {"an unknown command", head + "    INDEX 01 00:00:00\nFROB 1\n", 4,
       "unknown command \"FROB\""},
      {"an unknown format", "FILE \"d.bin\" BINARY\n  TRACK 01 CDG/2448\n", 2,
       "unknown track format \"CDG/2448\""},
      {"numbers that skip", head + "    INDEX 01 00:00:00\n  TRACK 03 CDG\n", 4,
       "track 3 follows track 1: the numbers must run on by one"},
      {"seconds beyond 59", head + "    INDEX 01 00:60:00\n", 3,
       "\"00:60:00\" is no time: MM:SS:FF of digits is wanted (minutes below 100, seconds below "
       "60, frames below 75)"},
      {"frames beyond 74", head + "    INDEX 01 00:00:75\n", 3,
       "\"00:00:75\" is no time: MM:SS:FF of digits is wanted (minutes below 100, seconds below "
       "60, frames below 75)"},
      {"a time below zero", head + "    INDEX 01 -5:00:00\n", 3,
       "\"-5:00:00\" is no time: MM:SS:FF of digits is wanted (minutes below 100, seconds below "
       "60, frames below 75)"},
      {"a pregap below zero", "FILE \"d.bin\" BINARY\n  TRACK 01 CDG\n    PREGAP -0:03:00\n", 3,
       "\"-0:03:00\" is no time: MM:SS:FF of digits is wanted (minutes below 100, seconds below "
       "60, frames below 75)"},
      {"a postgap below zero", head + "    INDEX 01 00:00:00\n    POSTGAP -9:00:00\n", 4,
       "\"-9:00:00\" is no time: MM:SS:FF of digits is wanted (minutes below 100, seconds below "
       "60, frames below 75)"},
      {"a time beyond any disc", head + "    INDEX 01 00:00:00\n    POSTGAP 9999:59:74\n", 4,
       "\"9999:59:74\" is no time: MM:SS:FF of digits is wanted (minutes below 100, seconds below "
       "60, frames below 75)"},
      {"a time with a sign", head + "    INDEX 01 +1:00:00\n", 3,
       "\"+1:00:00\" is no time: MM:SS:FF of digits is wanted (minutes below 100, seconds below "
       "60, frames below 75)"},
      {"indexes out of order", head + "    INDEX 02 00:00:00\n", 3,
       "INDEX 02 out of order: a track's indexes run 00 or 01, then on by one"},
      {"an index that goes back",
       head + "    INDEX 01 00:10:00\n  TRACK 02 CDG\n    INDEX 01 00:05:00\n", 5,
       "INDEX 01 lies before the index before it in the same file"},
      {"no INDEX 01", head + "    INDEX 00 00:00:00\n", 2, "track 1 has no INDEX 01"},
      {"a pregap after the index", head + "    INDEX 01 00:00:00\n    PREGAP 00:02:00\n", 4,
       "PREGAP comes after the track's INDEX"},
      {"a bad ISRC", head + "    ISRC 12\n", 3, "ISRC takes 12 letters and digits"},
      {"no track at all", "REM nothing\n", 0, "no TRACK: this is no cue sheet of a disc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CueResult r = parse_cue(c.text);
    EXPECT_FALSE(r.sheet);
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(CueSheet, ASheetThatIsNotUtf8IsReadAsWindows1252) {
  // "Café" and a curly apostrophe as Windows writes them.
  const CueResult r = parse_cue(
      "FILE \"caf\xE9.bin\" MOTOROLA\nTRACK 01 CDG\nTITLE \"Don\x92t\"\nINDEX 01 00:00:00\n");
  ASSERT_TRUE(r.sheet) << r.error;
  // The byte E9 alone is not valid UTF-8, so the whole sheet is read as Windows-1252, where it is
  // \"é\" and 92 is the curly apostrophe. The raw name keeps the sheet's own bytes beside the
  // converted one.
  EXPECT_TRUE(r.sheet->windows_1252);
  EXPECT_EQ(r.sheet->files[0].name, "café.bin");
  EXPECT_EQ(r.sheet->files[0].raw_name, "caf\xE9.bin");
  EXPECT_TRUE(r.sheet->files[0].big_endian);
  EXPECT_EQ(r.sheet->tracks[0].title, "Don\u2019t");
}

// One file a track, each next track's pregap at the end of the file before (the way audio
// rippers write them by default), a data track of 2352-byte sectors and gaps no file holds.
TEST(CueLayout, PlacesEveryFilesSectorsOnTheDisc) {
  const CueResult r = parse_cue(
      "FILE \"1.bin\" BINARY\n TRACK 01 CDG\n  INDEX 01 00:00:00\n"
      " TRACK 02 CDG\n  INDEX 00 00:01:00\n"
      "FILE \"2.bin\" BINARY\n  INDEX 01 00:00:00\n  POSTGAP 00:00:10\n"
      " TRACK 03 MODE1/2352\n  PREGAP 00:00:05\n  INDEX 01 00:00:50\n");
  ASSERT_TRUE(r.sheet) << r.error;
  // 1.bin: 75 sectors of track 1, 25 of track 2's pregap; 2.bin: 50 sectors of track 2, then
  // 100 of the data track.
  const std::vector<std::uint64_t> sizes{100 * 2448, 50 * 2448 + 100 * 2352};
  const CueLayout layout = lay_out_cue(*r.sheet, sizes);
  ASSERT_EQ(layout.error, "");
  // Track 2 starts at 100, after the 75 sectors of track 1 and its own 25 of pregap. Its 50
  // sectors end at 150, then come 10 sectors of postgap and 5 of pregap, so track 3 starts at 165
  // and its 100 sectors end at 265.
  EXPECT_EQ(layout.starts, (std::vector<std::int64_t>{0, 100, 165}));
  ASSERT_EQ(layout.segments.size(), 4U);
  // Byte offsets count from the start of each file, so they return to 0 at 2.bin, while disc
  // addresses run on. Track 2 has two segments because its sectors lie in two files.
  const std::uint64_t bytes[] = {0, 75 * 2448, 0, 50 * 2448};
  const std::int64_t lbas[] = {0, 75, 100, 165};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(layout.segments[k].byte, bytes[k]) << k;
    EXPECT_EQ(layout.segments[k].first_lba, lbas[k]) << k;
  }
  // The postgap and the pregap touch, yet they stay two gaps, each belonging to its own track.
  ASSERT_EQ(layout.gaps.size(), 2U);
  EXPECT_EQ(layout.gaps[0].first_lba, 150);  // the postgap after track 2
  EXPECT_EQ(layout.gaps[1].first_lba, 160);  // the pregap before track 3
  EXPECT_EQ(layout.end, 265);
}

TEST(CueLayout, FilesThatDoNotHoldTheirTracksAreRefused) {
  const CueResult r = parse_cue(
      "FILE \"d.bin\" BINARY\n TRACK 01 CDG\n  INDEX 01 00:00:00\n"
      " TRACK 02 CDG\n  INDEX 01 00:01:00\n");
  ASSERT_TRUE(r.sheet);
  // Track 2 starts at sector 75 of a file that holds 50.
  const CueLayout short_file = lay_out_cue(*r.sheet, std::vector<std::uint64_t>{50 * 2448});
  EXPECT_EQ(short_file.line, 4U);
  EXPECT_EQ(short_file.error, "track 2 starts beyond the end of \"d.bin\"");
  const CueResult beyond =
      parse_cue("FILE \"d.bin\" BINARY\n TRACK 01 CDG\n  INDEX 00 00:00:00\n  INDEX 01 00:01:00\n");
  ASSERT_TRUE(beyond.sheet);
  // The 75 sectors are numbered 0 to 74, so an index at 75 is the first position outside the file.
  const CueLayout past = lay_out_cue(*beyond.sheet, std::vector<std::uint64_t>{75 * 2448});
  EXPECT_EQ(past.line, 2U);
  EXPECT_EQ(past.error, "track 1's INDEX 01 lies beyond the end of \"d.bin\"");
  const CueResult same = parse_cue(
      "FILE \"d.bin\" BINARY\n TRACK 01 CDG\n  INDEX 01 00:00:00\n"
      " TRACK 02 CDG\n  INDEX 00 00:00:00\n  INDEX 01 00:00:00\n");
  ASSERT_TRUE(same.sheet);
  // Track 2's pregap begins on the very sector of track 1's INDEX 01, which leaves track 1 with a
  // length of zero.
  const CueLayout none = lay_out_cue(*same.sheet, std::vector<std::uint64_t>{75 * 2448});
  EXPECT_EQ(none.line, 2U);
  EXPECT_EQ(none.error, "track 1 has no sector of its own: track 2 begins where its INDEX 01 is");
  // The last track takes what is left of the file: 100 - 75 = 25 sectors of 2448 bytes plus the 7
  // extra ones, 61207 in all. Since the size is at fault, the error points to the FILE line.
  const CueLayout odd = lay_out_cue(*r.sheet, std::vector<std::uint64_t>{100 * 2448 + 7});
  EXPECT_EQ(odd.line, 1U);
  EXPECT_EQ(odd.error,
            "\"d.bin\" holds 61207 bytes from track 2's sectors on, not a whole number of its "
            "2448-byte sectors");
}

// Track 1's pregap lies before LBA 0 as far as its two seconds go: a PREGAP of three seconds
// there starts the track one second (75 sectors) into the disc, not three; one of a second
// moves nothing. A later track's PREGAP is all silence before its INDEX 01.
TEST(CueLayout, TrackOnesPregapIsTheDiscsFirstTwoSecondsAndWhatGoesBeyond) {
  const struct {
    const char* pregap;
    std::int64_t start;
  } cases[] = {{"00:03:00", 75}, {"00:01:00", 0}, {"00:02:00", 0}, {"00:02:01", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pregap);
    const CueResult r =
        parse_cue(std::string("FILE \"d.bin\" BINARY\n TRACK 01 CDG\n  PREGAP ") + c.pregap +
                  "\n  INDEX 01 00:00:00\n TRACK 02 CDG\n  PREGAP 00:01:00\n"
                  "  INDEX 01 00:02:00\n");
    ASSERT_TRUE(r.sheet) << r.error;
    const CueLayout l = lay_out_cue(*r.sheet, std::vector<std::uint64_t>{300 * 2448});
    ASSERT_TRUE(l.error.empty()) << l.error;
    ASSERT_EQ(l.starts.size(), 2U);
    EXPECT_EQ(l.starts[0], c.start);
    EXPECT_EQ(l.starts[1], c.start + 150 + 75);  // track 1's 150 sectors, track 2's pregap
    EXPECT_EQ(l.end, c.start + 300 + 75);
  }
}

// Builds a pack from its four header bytes and 12 bytes of text, padded with NULs or cut to fit.
// The block number, which tells the languages apart, sits in the upper half of the fourth byte, so
// block 1 is stored as 0x10.
CdTextPack pack(std::uint8_t type, std::uint8_t track, std::uint8_t sequence, std::string text,
                std::uint8_t block = 0) {
  CdTextPack p{type, track, sequence, static_cast<std::uint8_t>(block << 4)};
  text.resize(12, '\0');
  std::copy(text.begin(), text.end(), p.begin() + 4);
  return p;
}

TEST(CdText, StringsRunOnAcrossPacksAndATabRepeatsTheTrackBefore) {
  // Strings end at a NUL, not at the end of a pack, and the track in the header is that of the
  // pack's first character. \"Café Li\" therefore goes on with \"ghts\" in the next pack, and
  // \"Second\" after it belongs to track 2. Track 0 is the disc itself. The type 0x8F pack carries
  // the character code in its first text byte.
  const std::vector<CdTextPack> packs = {
      pack(0x80, 0, 0, std::string("Hits\0Caf\xE9 Li", 12)),
      pack(0x80, 1, 1, std::string("ghts\0Second\0", 12)),
      pack(0x81, 0, 2, std::string("Band\0Singer\0", 12)),
      pack(0x81, 2, 3, std::string("\t\0", 2)),
      pack(0x80, 0, 4, "Other tongue", 1),  // a second language: not read
      pack(0x8F, 0, 5, std::string("\0\x01\x02", 3)),
  };
  const CdText text = decode_cd_text(packs);
  ASSERT_EQ(text.tracks.size(), 3U);
  EXPECT_EQ(text.tracks[0].title, "Hits");
  EXPECT_EQ(text.tracks[1].title, "Café Lights");
  EXPECT_EQ(text.tracks[2].title, "Second");
  EXPECT_EQ(text.tracks[0].performer, "Band");
  EXPECT_EQ(text.tracks[2].performer, "Singer");
  EXPECT_TRUE(text.notices.empty());
}

// The packs of one kind of string for tracks 0 (the disc) to `strings.size() - 1`, run on twelve
// bytes a pack, each pack naming the track its first byte belongs to.
std::vector<CdTextPack> packs_of(std::uint8_t type, const std::vector<std::string>& strings,
                                 std::uint8_t& sequence) {
  std::string bytes;
  std::vector<std::uint8_t> track_of;  // per byte
  for (std::size_t t = 0; t < strings.size(); ++t) {
    bytes += strings[t];
    bytes += '\0';
    track_of.resize(bytes.size(), static_cast<std::uint8_t>(t));
  }
  std::vector<CdTextPack> packs;
  for (std::size_t at = 0; at < bytes.size(); at += 12)
    packs.push_back(pack(type, track_of[at], sequence++, bytes.substr(at, 12)));
  return packs;
}

// A tab in track 1's field is the disc's text again, as a tab elsewhere is the track before's;
// the strings of track 99, the last a disc may have, are read as any other's.
TEST(CdText, TrackOnesTabIsTheDiscsTextAndTrack99IsRead) {
  std::vector<std::string> titles = {"Disc", "\t"}, performers = {"A", "\t"};
  for (int t = 2; t <= 99; ++t) {
    titles.push_back(std::string(1, 'T').append(std::to_string(t)));
    performers.push_back(std::string(1, 'P').append(std::to_string(t)));
  }
  std::uint8_t sequence = 0;
  std::vector<CdTextPack> packs = packs_of(0x80, titles, sequence);
  const std::vector<CdTextPack> more = packs_of(0x81, performers, sequence);
  packs.insert(packs.end(), more.begin(), more.end());
  const CdText text = decode_cd_text(packs);
  ASSERT_EQ(text.tracks.size(), 100U);
  EXPECT_EQ(text.tracks[1].title, "Disc");
  EXPECT_EQ(text.tracks[1].performer, "A");
  EXPECT_EQ(text.tracks[2].title, "T2");
  EXPECT_EQ(text.tracks[99].title, "T99");
  EXPECT_EQ(text.tracks[99].performer, "P99");
  EXPECT_TRUE(text.notices.empty());
}

TEST(CdText, ACharacterCodeItCannotReadIsSaid) {
  // The character code arrives after the title it applies to, so it has to be found before any
  // text is decoded. The title is dropped even though its bytes are plain ASCII.
  const std::vector<CdTextPack> packs = {pack(0x80, 0, 0, "Title"),
                                         pack(0x8F, 0, 1, std::string("\x80\x01\x01", 3))};
  const CdText text = decode_cd_text(packs);
  EXPECT_TRUE(text.tracks.empty());
  ASSERT_EQ(text.notices.size(), 1U);
  EXPECT_EQ(text.notices[0], "its CD-Text is in MS-JIS, which is not read: no titles from it");
}

// A [CDText] entry is sixteen bytes of two hexadecimal digits each; anything else leaves the
// CD-Text out, said, and reads nothing past the entry.
TEST(CloneCdText, EachEntrySixteenBytesOfTwoDigits) {
  const std::string disc =
      "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=4\r\nSessions=1\r\n[Session 1]\r\n"
      "[Entry 0]\r\nSession=1\r\nPoint=0xa0\r\nADR=0x01\r\nControl=0x00\r\nPLBA=-150\r\n"
      "[Entry 1]\r\nSession=1\r\nPoint=0xa1\r\nADR=0x01\r\nControl=0x00\r\nPLBA=-150\r\n"
      "[Entry 2]\r\nSession=1\r\nPoint=0xa2\r\nADR=0x01\r\nControl=0x00\r\nPLBA=1000\r\n"
      "[Entry 3]\r\nSession=1\r\nPoint=0x01\r\nADR=0x01\r\nControl=0x00\r\nPLBA=0\r\n"
      "[CDText]\r\nEntries=1\r\nEntry 0=";
  const struct {
    const char* entry;
    bool read;
  } cases[] = {
      {"8f 00 00 00 00 01 01 01 00 00 00 00 00 00 00 00", true},
      {"8f 02 0b 00 00 00 00 00 09 00 00 00 00 00 00 0", false},  // the last byte one digit
      {"8f 02 0b 00 00 00 00 00 09 00 00 00 00 00 00", false},    // fifteen bytes
      {"8f 02 0b 00 00 00 00 00 09 00 00 00 00 00 00 00 00", false},
      {"8f 02 0b 00 00 00 00 00 09 00 00 00 00 00 00 0g", false},
      {"8", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // The entry at the very end of the text, so that a read past it leaves the buffer.
    const std::string text = disc + c.entry;
    const std::vector<char> exact(text.begin(), text.end());
    const CcdResult r = parse_ccd(std::string_view(exact.data(), exact.size()));
    ASSERT_TRUE(r.ccd) << r.error;
    EXPECT_EQ(r.ccd->cd_text.size(), c.read ? 1U : 0U);
    EXPECT_EQ(r.ccd->notices.size(), c.read ? 0U : 1U);
  }
}

TEST(Encoding, WellFormedUtf8Only) {
  struct Case {
    const char* bytes;
    bool utf8;
  };
  // The refused rows are a lone Latin-1 byte, an overlong form of \"/\", the surrogate U+D800,
  // U+110000 just past the last code point, a sequence cut short, and a continuation byte with
  // nothing before it.
  const Case cases[] = {
      {"plain", true},
      {"caf\xC3\xA9", true},
      {"\xF0\x9F\x8E\xA4", true},
      {"caf\xE9", false},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xE2\x82", false},
      {"\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_utf8(c.bytes), c.utf8) << c.bytes;
  EXPECT_EQ(latin1_to_utf8("caf\xE9"), "café");
  // Windows-1252 assigns no character to 81, so it becomes the replacement character instead of
  // being dropped; 80 and 9F are the euro sign and \"Ÿ\".
  EXPECT_EQ(windows_1252_to_utf8("\x80\x81\x9F"), "\u20AC\uFFFD\u0178");
}

}  // namespace
}  // namespace tolvex::rip
