/*
 * Plays CD+G packs onto a screen of colour indices and turns that screen into RGB pictures.
 * draw_pack picks the instruction and hands the pack to a helper that changes pixels, colour table
 * or scroll offsets; picture_of then reads the three together without changing them. Packs build
 * on what earlier ones left, so they must be drawn in stream order. wrong_pixel_frames runs two
 * streams through this same path and counts where their pictures differ.
 */
#include "screen/screen.h"

#include <algorithm>

#include "disc/cdg.h"

namespace tolvex::screen {
namespace {

constexpr int BORDER_X = TILE_WIDTH, BORDER_Y = TILE_HEIGHT;
constexpr int ROWS = HEIGHT / TILE_HEIGHT;   // 18
constexpr int COLUMNS = WIDTH / TILE_WIDTH;  // 50
constexpr std::size_t DATA = 4;              // the 16 data symbols begin here

// Symbol k of the pack's data, without the P and Q bits that share its byte.
Gf64 data(const Pack& pack, std::size_t k) {
  return pack[DATA + k] & RW_MASK;
}

// Pixels lie row after row. There is no bounds check here: callers keep x below WIDTH and y below
// HEIGHT.
std::uint8_t& at(Screen& s, int x, int y) {
  return s.pixels[static_cast<std::size_t>(y * WIDTH + x)];
}

// x1 and y1 are exclusive.
void fill(Screen& s, int x0, int y0, int x1, int y1, std::uint8_t colour) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) at(s, x, y) = colour;
}

// The corners belong to the top and bottom strips; the side strips cover only the rows between.
void border(Screen& s, std::uint8_t colour) {
  fill(s, 0, 0, WIDTH, BORDER_Y, colour);
  fill(s, 0, HEIGHT - BORDER_Y, WIDTH, HEIGHT, colour);
  fill(s, 0, BORDER_Y, BORDER_X, HEIGHT - BORDER_Y, colour);
  fill(s, WIDTH - BORDER_X, BORDER_Y, WIDTH, HEIGHT - BORDER_Y, colour);
}

// Draws one tile, or returns false with the screen untouched when its position is off the grid:
// the masks let through rows up to 31 and columns up to 63, more than there are.
bool tile(Screen& s, const Pack& pack, bool xor_mode) {
  const auto colour0 = static_cast<std::uint8_t>(data(pack, 0) & 0x0F);
  const auto colour1 = static_cast<std::uint8_t>(data(pack, 1) & 0x0F);
  const int row = data(pack, 2) & 0x1F, column = data(pack, 3) & 0x3F;
  if (row >= ROWS || column >= COLUMNS) return false;
  for (int y = 0; y < TILE_HEIGHT; ++y) {
    const Gf64 bits = data(pack, 4 + static_cast<std::size_t>(y));
    for (int x = 0; x < TILE_WIDTH; ++x) {
      // The highest of a row's six bits is its leftmost pixel.
      const std::uint8_t colour = (bits >> (TILE_WIDTH - 1 - x)) & 1 ? colour1 : colour0;
      std::uint8_t& pixel = at(s, column * TILE_WIDTH + x, row * TILE_HEIGHT + y);
      // XOR works on the colour index, not on RGB: index 5 under colour 3 becomes 6. Drawing the
      // same tile twice restores what was there.
      pixel = xor_mode ? static_cast<std::uint8_t>((pixel ^ colour) & 0x0F) : colour;
    }
  }
  return true;
}

// Scrolls the whole screen by a tile's width or height; what comes in is the colour (preset)
// or what went out on the other side (copy).
void scroll(Screen& s, const Pack& pack, bool copy) {
  const auto colour = static_cast<std::uint8_t>(data(pack, 0) & 0x0F);
  const Gf64 h = data(pack, 1), v = data(pack, 2);
  const int h_command = (h >> 4) & 0x03, v_command = (v >> 4) & 0x03;
  // The fields can hold up to 7 and 15. Held below a tile's size, the offsets shift picture_of's
  // window by less than the border's width, so it never reads past the screen's edge.
  s.h_offset = std::min<int>(h & 0x07, TILE_WIDTH - 1);
  s.v_offset = std::min<int>(v & 0x0F, TILE_HEIGHT - 1);
  const int dx = h_command == 1 ? TILE_WIDTH : h_command == 2 ? -TILE_WIDTH : 0;
  const int dy = v_command == 1 ? TILE_HEIGHT : v_command == 2 ? -TILE_HEIGHT : 0;
  // The offsets above are already stored: a pack that moves no tiles still shifts the window.
  if (dx == 0 && dy == 0) return;
  // Reads come from a copy, since writing in place would overwrite pixels that are still to be
  // moved.
  const Screen before = s;
  for (int y = 0; y < HEIGHT; ++y) {
    for (int x = 0; x < WIDTH; ++x) {
      const int from_x = x - dx, from_y = y - dy;
      const bool inside = from_x >= 0 && from_x < WIDTH && from_y >= 0 && from_y < HEIGHT;
      if (inside || copy) {
        // Adding WIDTH first keeps the remainder from going negative: moving right by 6, x = 0
        // reads from -6, which wraps to 294.
        const int wx = (from_x + WIDTH) % WIDTH, wy = (from_y + HEIGHT) % HEIGHT;
        at(s, x, y) = before.pixels[static_cast<std::size_t>(wy * WIDTH + wx)];
      } else {
        at(s, x, y) = colour;
      }
    }
  }
}

// Loads eight colours from `first` on, two symbols each, as 0xRGB; green is split across both.
// High 0x2D and low 0x23 give red 11, green 6, blue 3: 0xB63. Pixels hold indices, so those
// already drawn change colour too.
void load_colours(Screen& s, const Pack& pack, std::size_t first) {
  for (std::size_t k = 0; k < 8; ++k) {
    const Gf64 high = data(pack, 2 * k), low = data(pack, 2 * k + 1);
    const unsigned red = (high >> 2) & 0x0F;
    const unsigned green = ((high & 0x03) << 2) | ((low >> 4) & 0x03);
    const unsigned blue = low & 0x0F;
    s.colours[first + k] = static_cast<std::uint16_t>((red << 8) | (green << 4) | blue);
  }
}

}  // namespace

// Each pack raises exactly one counter. out_of_range takes unknown instructions as well as tiles
// off the grid; a repeated memory preset that paints nothing still counts as drawn.
void draw_pack(Screen& s, const Pack& pack, DrawCounts& counts) {
  if ((pack[0] & RW_MASK) != cdg::GRAPHICS_COMMAND) {
    ++counts.other_modes;
    return;
  }
  bool drawn = true;
  switch (pack[1] & RW_MASK) {
    case cdg::MEMORY_PRESET:
      // The same preset comes up to 16 times for a player that missed one: once is enough.
      if ((data(pack, 1) & 0x0F) == 0) fill(s, 0, 0, WIDTH, HEIGHT, data(pack, 0) & 0x0F);
      break;
    case cdg::BORDER_PRESET:
      border(s, static_cast<std::uint8_t>(data(pack, 0) & 0x0F));
      break;
    case cdg::TILE_NORMAL:
      drawn = tile(s, pack, false);
      break;
    case cdg::TILE_XOR:
      drawn = tile(s, pack, true);
      break;
    case cdg::SCROLL_PRESET:
      scroll(s, pack, false);
      break;
    case cdg::SCROLL_COPY:
      scroll(s, pack, true);
      break;
    case cdg::TRANSPARENT_COLOUR:
      s.transparent = data(pack, 0) & 0x0F;
      break;
    case cdg::COLOURS_LOW:
      load_colours(s, pack, 0);
      break;
    case cdg::COLOURS_HIGH:
      load_colours(s, pack, 8);
      break;
    default:
      drawn = false;
  }
  if (drawn)
    ++counts.drawn;
  else
    ++counts.out_of_range;
}

std::array<std::uint8_t, 3> rgb_of(std::uint16_t colour) {
  // Times 17 spreads 0..15 evenly over 0..255: 0xB63 becomes 187, 102, 51.
  return {static_cast<std::uint8_t>(((colour >> 8) & 0x0F) * 17),
          static_cast<std::uint8_t>(((colour >> 4) & 0x0F) * 17),
          static_cast<std::uint8_t>((colour & 0x0F) * 17)};
}

// The display's offsets move the window onto the screen's memory, not the memory: inside the
// border the picture shows the pixel h_offset to the right and v_offset below; the border shows
// the memory's own border pixels.
std::array<std::uint8_t, WIDTH * HEIGHT * 3> picture_of(const Screen& s) {
  std::array<std::uint8_t, WIDTH * HEIGHT * 3> rgb{};
  for (int y = 0; y < HEIGHT; ++y) {
    for (int x = 0; x < WIDTH; ++x) {
      const bool window =
          x >= BORDER_X && x < WIDTH - BORDER_X && y >= BORDER_Y && y < HEIGHT - BORDER_Y;
      const int from_x = window ? x + s.h_offset : x, from_y = window ? y + s.v_offset : y;
      const std::uint8_t index = s.pixels[static_cast<std::size_t>(from_y * WIDTH + from_x)];
      const auto colour = rgb_of(s.colours[index & 0x0F]);
      std::copy(colour.begin(), colour.end(),
                rgb.begin() + static_cast<std::ptrdiff_t>((y * WIDTH + x) * 3));
    }
  }
  return rgb;
}

std::vector<Pack> packs_of(std::span<const std::uint8_t> bytes) {
  // The division rounds down, so bytes after the last whole pack are dropped.
  std::vector<Pack> packs(bytes.size() / PACK_SIZE);
  for (std::size_t k = 0; k < packs.size(); ++k)
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(k * PACK_SIZE), PACK_SIZE,
                packs[k].begin());
  return packs;
}

// Adds up differing pixels over the frames: one pixel wrong for three frames counts three. Both
// screens carry over from frame to frame, so a damaged pack goes on counting until something
// repaints its pixels.
std::uint64_t wrong_pixel_frames(std::span<const Pack> reference, std::span<const Pack> stream,
                                 std::size_t packs_per_frame) {
  // The longer stream's surplus is not compared, nor are packs at the end that don't fill a frame.
  const std::size_t packs = std::min(reference.size(), stream.size());
  Screen a, b;
  DrawCounts counts;
  std::uint64_t wrong = 0;
  for (std::size_t end = packs_per_frame; end <= packs; end += packs_per_frame) {
    for (std::size_t k = end - packs_per_frame; k < end; ++k) {
      draw_pack(a, reference[k], counts);
      draw_pack(b, stream[k], counts);
    }
    // Comparing pictures rather than indices counts only visible differences: two indices with the
    // same colour match, while a wrong colour table shows up in each pixel using it.
    const auto pa = picture_of(a), pb = picture_of(b);
    for (std::size_t at = 0; at < pa.size(); at += 3)
      wrong += !std::equal(pa.begin() + static_cast<std::ptrdiff_t>(at),
                           pa.begin() + static_cast<std::ptrdiff_t>(at + 3),
                           pb.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return wrong;
}

}  // namespace tolvex::screen
