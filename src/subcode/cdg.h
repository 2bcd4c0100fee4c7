#pragma once

// The CD+G graphics a karaoke player draws: the command of their packs and the instructions
// that follow it, as the screen and the sample program both speak them.

#include "ecc/gf64.h"

namespace tolvex::cdg {

inline constexpr Gf64 kGraphicsCommand = 0x09;  // mode 1, item 1: CD+G

enum Instruction : Gf64 {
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
