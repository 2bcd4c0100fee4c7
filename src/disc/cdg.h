#pragma once

// The CD+G graphics a karaoke player draws: the command of their packs and the instructions
// that follow it, as the screen, the contact sheet, the sample program and the statistics speak
// them.

#include <cstdint>

namespace tolvex::cdg {

inline constexpr std::uint8_t kGraphicsCommand = 0x09;  // mode 1, item 1: CD+G

enum Instruction : std::uint8_t {
  kMemoryPreset = 1,
  kBorderPreset = 2,
  kTileNormal = 6,
  kScrollPreset = 20,
  kScrollCopy = 24,
  kTransparent = 28,
  kColoursLow = 30,
  kColoursHigh = 31,
  kTileXor = 38,
};

}  // namespace tolvex::cdg
