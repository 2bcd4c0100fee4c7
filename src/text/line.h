#pragma once

// One console line built in fixed room, with the number forms the report uses: decimal in at
// least a given width (padded with spaces on the left, or with zeros after the sign, as printf's
// "%6lld" and "%02lld" pad) and eight lower-case hexadecimal digits. No allocation, no format
// string: the scan writes a line for every damaged pack of a disc.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvex {

struct Line {
  static constexpr std::size_t ROOM = 160;
  std::array<char, ROOM> text{};
  std::size_t size = 0;

  std::string_view view() const { return {text.data(), size}; }

  Line& add(std::string_view part) {
    for (const char c : part) {
      if (size < ROOM) text[size++] = c;
    }
    return *this;
  }

  /// `value` in decimal, at least `width` characters: spaces on the left, or with `zeros` the
  /// zeros after the sign.
  Line& add_decimal(std::int64_t value, std::size_t width = 0, bool zeros = false) {
    std::array<char, 24> digits{};
    std::size_t n = 0;
    // The magnitude as unsigned, so that the most negative value has one too.
    std::uint64_t magnitude =
        value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    const std::size_t length = n + (value < 0 ? 1 : 0);
    const std::size_t fill = width > length ? width - length : 0;
    if (!zeros) add_repeated(' ', fill);
    if (value < 0) add("-");
    if (zeros) add_repeated('0', fill);
    while (n > 0) add(std::string_view(&digits[--n], 1));
    return *this;
  }

  Line& add_unsigned(std::uint64_t value) {
    std::array<char, 24> digits{};
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) add(std::string_view(&digits[--n], 1));
    return *this;
  }

  /// Eight lower-case hexadecimal digits, leading zeros kept.
  Line& add_hex8(std::uint32_t value) {
    constexpr std::string_view DIGITS = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) add(DIGITS.substr((value >> shift) & 0xF, 1));
    return *this;
  }

 private:
  void add_repeated(char c, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) add(std::string_view(&c, 1));
  }
};

}  // namespace tolvex
