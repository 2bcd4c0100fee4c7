// The songs' names, the track list and the titles file of tolvex-tracks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rip/encoding.h"
#include "tracks/names.h"
#include "tracks/tracks.h"

namespace tolvex::tracks {
namespace {

// UTF-16 units of a UTF-8 text: a character beyond U+FFFF takes two.
std::size_t utf16_units(const std::string& text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(text.empty() ? 0 : c);
    if ((byte & 0xC0) != 0x80) units += (byte >= 0xF0) ? 2 : 1;
  }
  return units;
}

TEST(SongNames, EveryNameIsSafeOnLinuxAndWindows) {
  struct Case {
    std::string name;
    std::string stem;
  };
  const Case cases[] = {
      {"01 - The Singers - Café Lights", "01 - The Singers - Café Lights"},
      {"Intro: Part 1/2", "Intro_ Part 1_2"},
      {"a<b>c\"d\\e|f?g*h", "a_b_c_d_e_f_g_h"},
      {"tab\there\x7F", "tab_here_"},
      {"ends with dots...", "ends with dots"},
      {"ends with blanks . ", "ends with blanks"},
      {"CON", "CON_"},
      {"con.cdg", "con_.cdg"},
      {"Lpt9", "Lpt9_"},
      {"COM0", "COM0_"},
      {"lpt0.x", "lpt0_.x"},
      {"COM\u00B9", "COM\u00B9_"},
      {"LPT\u00B3 song", "LPT\u00B3 song"},
      {"COM\u00B9.cdg", "COM\u00B9_.cdg"},
      {"CSI \u009B31m NEL \u0085", "CSI _31m NEL _"},
      {"right \u202Egpj.exe left \u2066x\u2069", "right _gpj.exe left _x_"},
      {"\u00C9t\u00E9 \u00A0no-break", "\u00C9t\u00E9 \u00A0no-break"},
      {"NUL .x", "NUL _.x"},
      {"CONSOLE", "CONSOLE"},
      {"bad \xFF byte", "bad _ byte"},
      {"...", "07"},
      {"", "07"},
  };
  // The second argument stands in for a name of which nothing is left: "..." loses its dots and
  // becomes 07.
  for (const Case& c : cases) EXPECT_EQ(safe_stem(c.name, "07"), c.stem) << c.name;
}

TEST(SongNames, LongNamesAreCutAtACharacterWithinBothLimits) {
  // 100 three-byte letters: 300 bytes; 100 four-byte ones: 400 bytes, 200 UTF-16 units.
  std::string three, four;
  for (int k = 0; k < 100; ++k) three += "\u00e9\u4e2d";
  for (int k = 0; k < 100; ++k) four += "\U0001F3A4";
  for (const std::string& name : {three, four}) {
    // Both names have more bytes than UTF-16 units, so the byte limit decides. With characters of
    // 2, 3 and 4 bytes, a cut at a fixed byte could split one, which is_utf8 would show.
    const std::string stem = safe_stem(name, "01");
    EXPECT_TRUE(rip::is_utf8(stem));
    EXPECT_LE(stem.size() + LONGEST_EXTENSION, 255U);
    EXPECT_LE(utf16_units(stem) + LONGEST_EXTENSION, 255U);
    EXPECT_GT(stem.size(), 200U) << "cut no further than the limits ask";
    // Position 0 means that the stem is the name's own beginning: only the end was cut.
    EXPECT_EQ(name.rfind(stem, 0), 0U);
  }
}

TEST(SongNames, TwoSongsOfOneNameAreToldApartAsWindowsComparesThem) {
  // The first song keeps its name; a later one gets its place among those of the same name, so
  // SONG is (3) although Other stands between. Each keeps its own spelling.
  EXPECT_EQ(distinct_stems({"Song", "song", "Other", "SONG"}),
            (std::vector<std::string>{"Song", "song (2)", "Other", "SONG (3)"}));
  // Beyond ASCII as NTFS, exFAT and APFS compare: Greek, accented, Roman numerals, dotless i,
  // long s, sharp s; letters that no case joins stay apart.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"\u03a9", "\u03c9"}, {"\u03a9", "\u03c9 (2)"}},
      {{"\u00e9t\u00e9", "\u00c9T\u00c9"}, {"\u00e9t\u00e9", "\u00c9T\u00c9 (2)"}},
      {{"\u216b", "\u217b"}, {"\u216b", "\u217b (2)"}},
      {{"\u0131", "I"}, {"\u0131", "I (2)"}},
      {{"\u017f", "S"}, {"\u017f", "S (2)"}},
      {{"\u1e9e", "\u00df"}, {"\u1e9e", "\u00df (2)"}},
      {{"\u0416\u0443\u043a", "\u0436\u0423\u041a"},
       {"\u0416\u0443\u043a", "\u0436\u0423\u041a (2)"}},
      {{"e", "\u00e9", "\u4e2d"}, {"e", "\u00e9", "\u4e2d"}},
  };
  for (const auto& [names, stems] : cases) EXPECT_EQ(distinct_stems(names), stems) << names[0];
}

TEST(SongNames, PatternsFillInTheirFields) {
  const NameFields fields{3, 12, "Title", "Singer", "Album", "K-42"};
  EXPECT_EQ(expand_pattern("%n - %a - %t", fields), "03 - Singer - Title");
  EXPECT_EQ(expand_pattern("%A %d %n of %N 100%%", fields), "Album K-42 03 of 12 100%");
  EXPECT_EQ(pattern_problem("%n %x"), "unknown escape %x (%n %N %t %a %A %d %% are known)");
  EXPECT_EQ(pattern_problem("%n %"), "a pattern may not end in a lone %");
  // An escaped %% at the end is no lone %, and nullopt means that the pattern can be used.
  EXPECT_EQ(pattern_problem("%n %%"), std::nullopt);
}

TEST(TrackList, NumbersAndRanges) {
  EXPECT_EQ(parse_track_list("1-3,7").numbers, (std::vector<unsigned>{1, 2, 3, 7}));
  // Numbers are expected in ascending order, each once, whatever the order they were given in.
  EXPECT_EQ(parse_track_list("7,2,2").numbers, (std::vector<unsigned>{2, 7}));
  for (const char* bad : {"", "0", "3-1", "1,,2", "a", "1-", "100", "1-3x"})
    EXPECT_FALSE(parse_track_list(bad).error.empty()) << bad;
}

TEST(TitlesFile, OneLineATrack) {
  // The byte order mark and the \r must not end up in a name, and only the first " - " divides a
  // line, so the second stays in the title.
  const TitlesFile titles =
      parse_titles("\xEF\xBB\xBFThe Singers - Caf\xC3\xA9 - Lights\r\nJust a title\n\nX - Y");
  ASSERT_EQ(titles.error, "");
  // The empty line counts as track 3, so that "X - Y" still belongs to track 4.
  ASSERT_EQ(titles.lines.size(), 4U);
  EXPECT_EQ(titles.lines[0].performer, "The Singers");
  EXPECT_EQ(titles.lines[0].title, "Café - Lights");
  EXPECT_EQ(titles.lines[1].performer, "");
  EXPECT_EQ(titles.lines[1].title, "Just a title");
  EXPECT_EQ(titles.lines[2].title, "");
  // In UTF-8, 0xE9 opens a three-byte character, but a newline follows it here; the line is
  // reported counting from 1.
  const TitlesFile latin1 = parse_titles("ok\ncaf\xE9\n");
  EXPECT_EQ(latin1.line, 2U);
  EXPECT_EQ(latin1.error, "not UTF-8 text; save it as UTF-8");
}

}  // namespace
}  // namespace tolvex::tracks
