#pragma once

// The CD+G screen as a player draws it: 300 x 216 pixels of 16 colours from a table of 12-bit
// colours, changed by the TV-graphics instructions of mode 1 pack by pack.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "subcode/format.h"

namespace tolvex::screen {

inline constexpr int WIDTH = 300;
inline constexpr int HEIGHT = 216;
inline constexpr int TILE_WIDTH = 6;
inline constexpr int TILE_HEIGHT = 12;
inline constexpr std::size_t PACKS_PER_SECOND = 300;

struct Screen {
  std::array<std::uint8_t, WIDTH * HEIGHT> pixels{};  // colour indices, row by row
  std::array<std::uint16_t, 16> colours{};            // 0x0RGB
  int h_offset = 0, v_offset = 0;                     // the display's offsets, 0..5 and 0..11
  int transparent = -1;
};

struct DrawCounts {
  std::uint64_t drawn = 0;         // packs of mode 1 that changed what is drawn
  std::uint64_t other_modes = 0;   // packs of other modes, skipped
  std::uint64_t out_of_range = 0;  // mode-1 packs whose fields are out of range, skipped
};

/// Draws one pack on the screen.
void draw_pack(Screen& screen, const Pack& pack, DrawCounts& counts);

/// A colour of the table widened to 24 bits, each 4-bit value repeated (0xF -> 0xFF).
std::array<std::uint8_t, 3> rgb_of(std::uint16_t colour);

/// The picture a player shows, as RGB: the screen with the display's offsets.
std::array<std::uint8_t, WIDTH * HEIGHT * 3> picture_of(const Screen& screen);

/// A .cdg file's bytes as packs; a partial pack at the end is left out.
std::vector<Pack> packs_of(std::span<const std::uint8_t> bytes);

/// How wrong a stream's screen is against another's: the pixels of the picture that differ,
/// summed over the frames after every `packs_per_frame` packs of the shorter stream.
std::uint64_t wrong_pixel_frames(std::span<const Pack> reference, std::span<const Pack> stream,
                                 std::size_t packs_per_frame);

}  // namespace tolvex::screen
