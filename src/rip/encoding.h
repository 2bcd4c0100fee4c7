#pragma once

// The text of cue sheets and CD-Text comes in the encodings of the systems that wrote it; what
// the companions show and name files with is UTF-8.

#include <string>
#include <string_view>

namespace tolvex::rip {

/// The bytes of the well-formed UTF-8 character at `at` (no overlong form, no surrogate,
/// nothing beyond U+10FFFF), or 0 where none begins.
std::size_t utf8_length_at(std::string_view text, std::size_t at);

/// Well-formed UTF-8 throughout.
bool is_utf8(std::string_view text);

/// The text up to the next line feed, a carriage return before it dropped, taken off `text`.
std::string_view take_line(std::string_view& text);

std::string latin1_to_utf8(std::string_view text);

/// Windows-1252, the code page most cue sheets without UTF-8 are written in: Latin-1 but for
/// 0x80..0x9F, where it has its quotes, dashes and a few letters (five bytes there are
/// unassigned and become U+FFFD).
std::string windows_1252_to_utf8(std::string_view text);

}  // namespace tolvex::rip
