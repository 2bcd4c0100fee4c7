/*
 * Tests text for well-formed UTF-8, cuts it into lines and converts two single-byte encodings to
 * UTF-8, one character for each input byte.
 */
#include "rip/encoding.h"

#include <array>
#include <cstdint>

#include "platform/wtf8.h"

namespace tolvex::rip {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// 0x80..0x9F of Windows-1252.
constexpr std::array<char32_t, 32> WINDOWS1252_HIGH = {
    0x20AC,      REPLACEMENT, 0x201A, 0x0192, 0x201E, 0x2026,      0x2020, 0x2021,
    0x02C6,      0x2030,      0x0160, 0x2039, 0x0152, REPLACEMENT, 0x017D, REPLACEMENT,
    REPLACEMENT, 0x2018,      0x2019, 0x201C, 0x201D, 0x2022,      0x2013, 0x2014,
    0x02DC,      0x2122,      0x0161, 0x203A, 0x0153, REPLACEMENT, 0x017E, 0x0178};

}  // namespace

std::size_t utf8_length_at(std::string_view text, std::size_t at) {
  const platform::Wtf8Char c = platform::decode_wtf8(text, at);
  // The WTF-8 decoder also accepts lone surrogates, which strict UTF-8 forbids, so they count as
  // no character.
  return c.code_point >= 0xD800 && c.code_point <= 0xDFFF ? 0 : c.length;
}

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_length_at(text, at);
    // A length of 0 has to end the loop: `at` would never advance past it.
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string_view take_line(std::string_view& text) {
  const auto newline = text.find('\n');
  std::string_view line = text.substr(0, newline);
  // Without a newline, `newline + 1` would wrap to 0 and `text` would never shrink for a caller
  // that loops.
  text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  for (const char c : text) platform::append_wtf8(out, static_cast<std::uint8_t>(c));
  return out;
}

std::string windows_1252_to_utf8(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    // 0x80 takes entry 0, U+20AC; 0xA0 and above are their own code points.
    platform::append_wtf8(out, byte >= 0x80 && byte < 0xA0 ? WINDOWS1252_HIGH[byte - 0x80] : byte);
  }
  return out;
}

}  // namespace tolvex::rip
