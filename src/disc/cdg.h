#pragma once

// The CD+G graphics a karaoke player draws: the command of their packs and the instructions
// that follow it, as the screen, the contact sheet, the sample program and the statistics speak
// them.

#include <cstdint>

namespace tolvex::cdg {

inline constexpr std::uint8_t GRAPHICS_COMMAND = 0x09;  // mode 1, item 1: CD+G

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
