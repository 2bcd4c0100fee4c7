/*
 * Tests whether bytes are well-formed UTF-8 and converts single-byte text to it. Both converters
 * turn each byte into one code point and leave the encoding to append_utf8; the Windows-1252 one
 * needs its table just for 0x80..0x9F, as its other bytes equal their code points.
 */
#include "rip/encoding.h"

#include <array>
#include <cstdint>

namespace tolvex::rip {
namespace {

// Takes the place of the five bytes with no character in the table (0x81, 0x8D, 0x8F, 0x90, 0x9D),
// so conversion goes on but the original byte is lost.
constexpr char32_t kReplacement = 0xFFFD;

// 0x80..0x9F of Windows-1252.
constexpr std::array<char32_t, 32> kWindows1252High = {
    0x20AC,       kReplacement, 0x201A, 0x0192, 0x201E, 0x2026,       0x2020, 0x2021,
    0x02C6,       0x2030,       0x0160, 0x2039, 0x0152, kReplacement, 0x017D, kReplacement,
    kReplacement, 0x2018,       0x2019, 0x201C, 0x201D, 0x2022,       0x2013, 0x2014,
    0x02DC,       0x2122,       0x0161, 0x203A, 0x0153, kReplacement, 0x017E, 0x0178};

}  // namespace

// Empty and pure ASCII text pass.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    // The smallest code point that needs this length: C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    char32_t code = 0, least = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // Must precede the loop, which reads up to text[i + length - 1]; a sequence cut short by the
    // end fails here.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Does not check c: surrogates and values above 0x10FFFF are the caller's to keep out. 0x20AC
// gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  // Without the cast, a signed char of 0xE9 would widen to a huge code point instead of giving C3
  // A9.
  for (const char c : text) append_utf8(out, static_cast<std::uint8_t>(c));
  return out;
}

std::string windows_1252_to_utf8(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    append_utf8(out, byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : byte);
  }
  return out;
}

}  // namespace tolvex::rip
