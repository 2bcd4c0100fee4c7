/*
 * Folds a UTF-8 name for comparison without case: each sequence is decoded, looked up in a table
 * and encoded again, while malformed bytes are copied through one at a time.
 */
#include "text/case_key.h"

#include <algorithm>

#include "platform/wtf8.h"
#include "text/case_table.h"

namespace tolvex {
namespace {

// The length of the well-formed UTF-8 sequence at `at` and its code point, or 0.
std::size_t decode(std::string_view text, std::size_t at, char32_t& c) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char b0 = byte(0);
  // Bytes 0x80 to 0xC1 give 0: continuation bytes, and leads that could only begin an overlong
  // two-byte form.
  const std::size_t length = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (length == 0 || b0 > 0xF4 || at + length > text.size()) return 0;
  c = length == 1 ? b0 : length == 2 ? b0 & 0x1F : length == 3 ? b0 & 0x0F : b0 & 0x07;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(k) & 0x3F);
  }
  // Smallest code point by sequence length: E0 80 AF decodes to 0x2F, below 0x800, and is refused
  // as overlong.
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

char32_t case_key(char32_t c) {
  // The binary search needs CASE_KEYS sorted by code_point; a code point without an entry is its
  // own key.
  const auto found =
      std::lower_bound(CASE_KEYS.begin(), CASE_KEYS.end(), c,
                       [](const CaseKey& k, char32_t x) { return k.code_point < x; });
  return found != CASE_KEYS.end() && found->code_point == c ? found->key : c;
}

std::string case_key_of(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    char32_t c = 0;
    const std::size_t length = decode(name, at, c);
    if (length == 0) {
      // Steps one byte only, since the next may start a valid sequence.
      out += name[at++];
      continue;
    }
    platform::append_wtf8(out, case_key(c));  // a key is never a surrogate
    at += length;
  }
  return out;
}

}  // namespace tolvex
