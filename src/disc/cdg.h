#pragma once

// The commands of packs, which mode and item of graphics they carry, and the CD+G instructions
// a karaoke player draws: as the scan, the statistics, the screen, the contact sheet and the
// sample program speak them.

#include <cstdint>

namespace tolvex::cdg {

// A pack's command: its mode in bits 5..3, the item of that mode in bits 2..0.
inline constexpr unsigned MODE_SHIFT = 3;
inline constexpr unsigned ITEM_MASK = 7;
inline constexpr unsigned MODE_ZERO = 0;      // no graphics
inline constexpr unsigned MODE_GRAPHICS = 1;  // items 0 line graphics, 1 CD+G, 2 CD+EG
inline constexpr unsigned ITEM_LINE_GRAPHICS = 0;
inline constexpr unsigned ITEM_CD_PLUS_G = 1;
inline constexpr unsigned ITEM_CD_PLUS_EG = 2;

constexpr unsigned mode_of(unsigned command) {
  return command >> MODE_SHIFT;
}
constexpr unsigned item_of(unsigned command) {
  return command & ITEM_MASK;
}
constexpr std::uint8_t command_of(unsigned mode, unsigned item) {
  return static_cast<std::uint8_t>(mode << MODE_SHIFT | item);
}

inline constexpr std::uint8_t GRAPHICS_COMMAND = command_of(MODE_GRAPHICS, ITEM_CD_PLUS_G);
inline constexpr std::uint8_t HIGHEST_MODE_ZERO_COMMAND = command_of(MODE_ZERO, ITEM_MASK);

enum Instruction : std::uint8_t {
  MEMORY_PRESET = 1,
  BORDER_PRESET = 2,
  TILE_NORMAL = 6,
  SCROLL_PRESET = 20,
  SCROLL_COPY = 24,
  TRANSPARENT_COLOUR = 28,
  COLOURS_LOW = 30,
  COLOURS_HIGH = 31,
  TILE_XOR = 38,
};

}  // namespace tolvex::cdg
