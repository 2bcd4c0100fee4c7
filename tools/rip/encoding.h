#pragma once

// The text of cue sheets and CD-Text comes in the encodings of the systems that wrote it; what
// the companions show and name files with is UTF-8.

#include <string>
#include <string_view>

namespace tolvex::rip {

/// Well-formed UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool is_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);

std::string latin1_to_utf8(std::string_view text);

/// Windows-1252, the code page most cue sheets without UTF-8 are written in: Latin-1 but for
/// 0x80..0x9F, where it has its quotes, dashes and a few letters (five bytes there are
/// unassigned and become U+FFFD).
std::string windows_1252_to_utf8(std::string_view text);

}  // namespace tolvex::rip
