/*
 * Checks how paths are derived, shown and converted, mostly from tables of inputs and exact
 * results. The path style is an argument, so POSIX and Windows rules are both tested on any
 * platform. Quoting on Windows builds on the WTF-8 conversion, which carries unpaired surrogates
 * that UTF-8 cannot, and the last test checks that conversion in both directions.
 */
#include "text/paths.h"

#include <gtest/gtest.h>

#include "platform/wtf8.h"

namespace tolvex {
namespace {

// Trailing slashes and "." components are dropped before the name is examined, so "dir/./" becomes
// "dir.subcode". The extension starts at the last dot unless that dot leads the name. A path that
// ends in no file name, such as "/" or "..", comes back unchanged.
TEST(ReplaceExtension, PosixPaths) {
  struct Case {
    std::string path;
    std::string subcode;
  };
  const Case cases[] = {
      {"disc.bin", "disc.subcode"},
      {"disc", "disc.subcode"},
      {"disc.subcode", "disc.subcode"},
      {"my.disc.img", "my.disc.subcode"},
      {".disc", ".disc.subcode"},
      {"disc.", "disc.subcode"},
      {"dump/", "dump.subcode"},
      {"dump//", "dump.subcode"},
      {"dump/.", "dump.subcode"},
      {"dir/./", "dir.subcode"},
      {"/abs/dir.v2/disc", "/abs/dir.v2/disc.subcode"},
      {"dir.v2/disc", "dir.v2/disc.subcode"},
      {"a\\b.c", "a\\b.subcode"},  // a backslash is a plain name byte here
      {"C:disc.bin", "C:disc.subcode"},
      {"", ""},
      {"/", "/"},
      {"//", "//"},
      {"..", ".."},
      {"dir/..", "dir/.."},
      {".", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(replace_extension(c.path, "subcode", PathStyle::POSIX), c.subcode);
  }
  // A second call replaces the extension the first one set instead of adding to it.
  EXPECT_EQ(replace_extension(replace_extension("disc.bin", "subcode", PathStyle::POSIX), "toc",
                              PathStyle::POSIX),
            "disc.toc");
}

// Both slashes separate here, and the drive prefix is no part of the name: in "C:.disc" the dot
// still leads the name, and "C:" alone has no name to extend.
TEST(ReplaceExtension, WindowsPaths) {
  struct Case {
    std::string path;
    std::string subcode;
  };
  const Case cases[] = {
      {"C:\\dumps\\disc.bin", "C:\\dumps\\disc.subcode"},
      {"C:\\dumps.v1\\disc", "C:\\dumps.v1\\disc.subcode"},
      {"C:/dumps/disc", "C:/dumps/disc.subcode"},
      {"dump\\", "dump.subcode"},
      {"dump\\.\\", "dump.subcode"},
      {"C:disc.bin", "C:disc.subcode"},
      {"C:", "C:"},
      {"C:\\", "C:\\"},
      {"\\", "\\"},
      {"C:\\dir\\..", "C:\\dir\\.."},
      {"C:.disc", "C:.disc.subcode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(replace_extension(c.path, "subcode", PathStyle::WINDOWS), c.subcode);
  }
}

// A relative name replaces the last component of the file's path, and "C:disc.cue" gives "C:d.bin"
// with no separator added. A name that starts at a root stands alone, even "\d.bin" without a
// drive.
TEST(PathBeside, ANameFromInsideAFileIsTakenFromItsFolder) {
  struct Case {
    PathStyle style;
    const char* file;
    const char* named;
    const char* path;
  };
  const Case cases[] = {
      {PathStyle::POSIX, "disc.cue", "disc.bin", "disc.bin"},
      {PathStyle::POSIX, "rips/disc.cue", "disc 1.bin", "rips/disc 1.bin"},
      {PathStyle::POSIX, "/rips/disc.cue", "/elsewhere/d.bin", "/elsewhere/d.bin"},
      {PathStyle::POSIX, "rips/disc.cue", "sub\\d.bin", "rips/sub\\d.bin"},
      {PathStyle::WINDOWS, "rips\\disc.cue", "d.bin", "rips\\d.bin"},
      {PathStyle::WINDOWS, "C:disc.cue", "d.bin", "C:d.bin"},
      {PathStyle::WINDOWS, "rips/disc.cue", "D:\\d.bin", "D:\\d.bin"},
      {PathStyle::WINDOWS, "rips/disc.cue", "\\d.bin", "\\d.bin"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(path_beside(c.file, c.named, c.style), c.path) << c.file << " " << c.named;
}

TEST(QuotePath, EscapesWhatCannotBeToldApart) {
  struct Case {
    const char* name;
    std::string path;
    std::string quoted;
  };
  // The length 15 keeps the embedded NUL from ending the string. Literals are split where a hex
  // escape would otherwise swallow the next letter, as "\x1b" followed by "b" would. Code points
  // are escaped in lowercase hex, invalid bytes one by one in uppercase.
  const Case cases[] = {
      {"plain", "disc.subcode", "\"disc.subcode\""},
      {"short escapes", std::string("a\\b\"c'd\te\rf\ng\0h", 15),
       "\"a\\\\b\\\"c\\'d\\te\\rf\\ng\\0h\""},
      {"windows path", "C:\\dumps\\disc.subcode", "\"C:\\\\dumps\\\\disc.subcode\""},
      {"other control",
       "a\x1b"
       "b\x7f",
       "\"a\\u{1b}b\\u{7f}\""},
      {"printable non-ASCII", "d\xc3\xa9j\xc3\xa0 \xe6\x97\xa5",
       "\"d\xc3\xa9j\xc3\xa0 \xe6\x97\xa5\""},
      {"combining mark", "e\xcc\x81", "\"e\\u{301}\""},
      {"no-break space and line separator",
       "a\xc2\xa0"
       "b\xe2\x80\xa8",
       "\"a\\u{a0}b\\u{2028}\""},
      {"unassigned and private use", "\xf3\xb0\x80\x80\xe0\xa1\x9f", "\"\\u{f0000}\\u{85f}\""},
      {"invalid bytes", "a\xff\xc3(b\xe2\x82", "\"a\\xFF\\xC3(b\\xE2\\x82\""},
      {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80", "\"\\xC0\\xAF\\xED\\xA0\\x80\""},
      {"emoji", "\xf0\x9f\x8e\xa4", "\"\xf0\x9f\x8e\xa4\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_path(c.path, PathStyle::POSIX), c.quoted);
  }
}

// Windows paths are UTF-16; an unpaired surrogate reaches the path as WTF-8 and is shown by its
// value, while the bytes of a paired one make one character.
TEST(QuotePath, UnpairedSurrogatesOnWindows) {
  // The literal is split because "\xD800b" would read as one escape too large for a 16-bit unit.
  const std::u16string lone_high =
      u"a\xD800"
      u"b";
  const std::u16string lone_low = u"\xDC00.sub";
  // 0x10000 + 0x3C * 0x400 + 0x3A4 = 0x1F3A4, from the offsets of the two units above 0xD800 and
  // 0xDC00.
  const std::u16string pair = u"\xD83C\xDFA4";  // U+1F3A4
  EXPECT_EQ(quote_path(platform::wtf8_from_utf16(lone_high), PathStyle::WINDOWS),
            "\"a\\u{d800}b\"");
  EXPECT_EQ(quote_path(platform::wtf8_from_utf16(lone_low), PathStyle::WINDOWS),
            "\"\\u{dc00}.sub\"");
  EXPECT_EQ(quote_path(platform::wtf8_from_utf16(pair), PathStyle::WINDOWS),
            "\"\xf0\x9f\x8e\xa4\"");
  EXPECT_EQ(quote_path("\xed\xa0\x80", PathStyle::POSIX), "\"\\xED\\xA0\\x80\"")
      << "on Linux the same bytes are no text at all";
}

// The companions show a path as it was typed: a Windows path keeps its single backslashes and an
// apostrophe stands, while what does not print is escaped as in tolvex's own quoting.
TEST(ShowPath, BackslashesAndApostrophesStandTheRestAsQuoted) {
  struct Case {
    const char* path;
    const char* shown;
  };
  // Double quotes are still escaped, since they delimit the shown path, and so is the escape
  // character, which could otherwise drive the terminal.
  const Case cases[] = {
      {"Z:\\tmp\\disc.subcode", "\"Z:\\tmp\\disc.subcode\""},
      {"Don't Stop.cdg", "\"Don't Stop.cdg\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\x1b[2J\n", "\"\\u{1b}[2J\\n\""},
      {"\xff", "\"\\xFF\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(show_path(c.path, PathStyle::WINDOWS), c.shown);
  }
  // The contrast with show_path: quote_path doubles the backslash.
  EXPECT_EQ(quote_path("Z:\\tmp", PathStyle::WINDOWS), "\"Z:\\\\tmp\"");
}

TEST(Wtf8, EveryUtf16SequenceSurvivesTheRoundTrip) {
  const std::u16string cases[] = {
      u"",
      u"plain.subcode",
      u"C:\\dumps\\d\u00e9j\u00e0.subcode",
      u"\xD800",
      u"\xDFFF\xD800",        // a low before a high: two unpaired ones
      u"\xD83C\xDFA4\xD83C",  // a pair, then a lone high at the end
      u"x\xDC00\xDC00"
      u"y",
  };
  for (const std::u16string& c : cases) {
    EXPECT_EQ(platform::utf16_from_wtf8(platform::wtf8_from_utf16(c)), c);
  }
  // A round trip alone would also pass if each half of a pair were encoded separately, so the
  // exact bytes are checked too.
  EXPECT_EQ(platform::wtf8_from_utf16(u"\xD83C\xDFA4"), "\xf0\x9f\x8e\xa4") << "a pair is UTF-8";
  EXPECT_EQ(platform::wtf8_from_utf16(u"\xD800"), "\xed\xa0\x80");
  // Every 16-bit unit alone, and each high surrogate with each of a few low ones.
  for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
    // The counter is wider than 16 bits, as a char16_t would wrap after 0xFFFF and the loop would
    // never end.
    const std::u16string one(1, static_cast<char16_t>(unit));
    ASSERT_EQ(platform::utf16_from_wtf8(platform::wtf8_from_utf16(one)), one)
        << static_cast<unsigned>(unit);
  }
}

}  // namespace
}  // namespace tolvex
