#pragma once

// A contact sheet of a CD+G stream: the screen just before every clear (the page a singer has
// sung) and at least every ten seconds, each with its time beneath it, four to a row.

#include <cstdint>
#include <span>
#include <vector>

#include "subcode/format.h"

namespace tolvex::screen {

inline constexpr std::size_t SHEET_STEP = 10 * 300;  // packs: ten seconds
/// A clear makes a frame of its own only a second or more after the frame before it.
inline constexpr std::size_t SHEET_LEAST_STEP = 300;
/// The most frames a sheet holds: 270 rows of four, 64,808 pixels high, below the 65,535 that
/// picture viewers and libraries take.
inline constexpr std::size_t SHEET_MOST_FRAMES = 1080;

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::size_t frames = 0;           // the cells drawn
  std::size_t frames_left_out = 0;  // moments past SHEET_MOST_FRAMES, the last one kept
  std::size_t blank_left_out = 0;   // moments whose screen is one colour: nothing to see
};

/// The packs after which a frame is taken: before each screen clear at least a second after
/// the frame before, every ten seconds since the last frame, and at the end.
std::vector<std::size_t> sheet_moments(std::span<const Pack> packs);

/// A cell a moment, but for the moments whose screen shows one colour everywhere (the empty
/// screen before a song's first page): at most SHEET_MOST_FRAMES, four to a row, each labelled
/// with its time. A stream that never shows more than one colour gets the cell of its end.
Image contact_sheet(std::span<const Pack> packs);

}  // namespace tolvex::screen
