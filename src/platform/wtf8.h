#pragma once

// UTF-16 as the Windows API speaks it and the 8-bit strings used everywhere above the platform
// layer: WTF-8, which is UTF-8 extended to unpaired surrogates, so that every UTF-16 sequence,
// valid or not, survives the round trip unchanged.

#include <string>
#include <string_view>

namespace tolvex::platform {

/// One sequence of UTF-8 or WTF-8 at `at`: its code point, surrogates included, and its length;
/// length 0 where no well-formed, shortest-form sequence starts.
struct Wtf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;
};
Wtf8Char decode_wtf8(std::string_view text, std::size_t at);

/// A code point's sequence, a surrogate's three bytes included.
void append_wtf8(std::string& out, char32_t code_point);

/// Paired surrogates become one four-byte sequence; an unpaired one its own three bytes.
std::string wtf8_from_utf16(std::u16string_view text);

/// The inverse; a byte that starts no sequence becomes U+FFFD.
std::u16string utf16_from_wtf8(std::string_view text);

}  // namespace tolvex::platform
