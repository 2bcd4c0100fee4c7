/*
 * Builds a fixed run of CD+G packs in which position is time. sample_program appends commands and
 * pauses to one growing Program: clears and border first, then the palette, the letters and the
 * bar. Pictures reach the stream as tile commands of 6 by 12 pixels, cut from a small font that is
 * magnified on the way. Each command passes through Program::command, which adds parity and
 * trailing zero packs, so a change in spacing shifts all that follows. The result is padded to a
 * whole number of sectors.
 */
#include "mkdump/sample_program.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "disc/cdg.h"
#include "ecc/encode.h"

namespace tolvex::mkdump {
namespace {

using cdg::BORDER_PRESET;
using cdg::COLOURS_HIGH;
using cdg::COLOURS_LOW;
using cdg::MEMORY_PRESET;
using cdg::TILE_NORMAL;

constexpr int TILE_WIDTH = 6;
constexpr int TILE_HEIGHT = 12;
constexpr int SCREEN_COLUMNS = 50;
constexpr int PACKS_PER_SECOND = 300;
constexpr int FONT_SCALE = 4;

// 5x7 glyphs, one row per entry, bit 4 the leftmost pixel.
struct Glyph {
  char letter;
  std::array<std::uint8_t, 7> rows;
};
constexpr Glyph FONT[] = {
    {'t', {0b01000, 0b01000, 0b11110, 0b01000, 0b01000, 0b01001, 0b00110}},
    {'o', {0b00000, 0b00000, 0b01110, 0b10001, 0b10001, 0b10001, 0b01110}},
    {'l', {0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'v', {0b00000, 0b00000, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100}},
    {'e', {0b00000, 0b00000, 0b01110, 0b10001, 0b11111, 0b10000, 0b01110}},
    {'x', {0b00000, 0b00000, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001}},
};

// Palette entries as 4-bit red, green, blue.
struct Rgb {
  std::uint8_t r, g, b;
};
// The index is the colour number the tile commands use: 0 and 1 draw the letters, 2 to 15 fill the
// bar, and 7 is the border as well.
constexpr std::array<Rgb, 16> PALETTE{{{0, 0, 3},
                                       {15, 15, 15},
                                       {15, 0, 0},
                                       {15, 8, 0},
                                       {15, 15, 0},
                                       {0, 15, 0},
                                       {0, 15, 15},
                                       {0, 0, 15},
                                       {8, 0, 15},
                                       {15, 0, 15},
                                       {8, 8, 8},
                                       {4, 4, 4},
                                       {15, 8, 8},
                                       {8, 15, 8},
                                       {8, 8, 15},
                                       {0, 8, 8}}};
constexpr Gf64 BACKGROUND = 0;
constexpr Gf64 INK = 1;
constexpr Gf64 BORDER = 7;

struct Program {
  std::vector<Pack> packs;
  // A command, then zero packs: real discs leave room between commands.
  void command(Gf64 instruction, std::array<Gf64, 16> data, int spacing = 4) {
    // Symbols 2 and 3 are skipped because they hold Q parity; data starts at 4. encode_pack has to
    // run after the data is in, since parity covers it. `spacing` counts the command itself, so it
    // must be at least 1: the default 4 gives one command and three zero packs.
    Pack pack{cdg::GRAPHICS_COMMAND, instruction};
    for (std::size_t i = 0; i < data.size(); ++i) pack[4 + i] = data[i] & 0x3F;
    encode_pack(pack);
    packs.push_back(pack);
    packs.resize(packs.size() + static_cast<std::size_t>(spacing - 1), Pack{});
  }
  void pause(int packs_count) {
    packs.resize(packs.size() + static_cast<std::size_t>(packs_count), Pack{});
  }
};

void load_palette(Program& program) {
  for (Gf64 half : {COLOURS_LOW, COLOURS_HIGH}) {
    std::array<Gf64, 16> data{};
    const std::size_t first = half == COLOURS_LOW ? 0 : 8;
    for (std::size_t c = 0; c < 8; ++c) {
      const Rgb rgb = PALETTE[first + c];
      // Twelve bits of colour are split over two 6-bit symbols, green straddling them. Entry 3
      // (15, 8, 0) gives 15 << 2 | 8 >> 2 = 62, then (8 & 3) << 4 | 0 = 0.
      data[2 * c] = static_cast<Gf64>((rgb.r << 2) | (rgb.g >> 2));
      data[2 * c + 1] = static_cast<Gf64>(((rgb.g & 3) << 4) | rgb.b);
    }
    program.command(half, data);
  }
}

const Glyph& glyph(char letter) {
  for (const Glyph& g : FONT) {
    if (g.letter == letter) return g;
  }
  // A letter the font lacks is drawn as its first glyph, 't', so a new word needs its letters
  // added to FONT.
  return FONT[0];
}

bool glyph_pixel(const Glyph& g, int x, int y) {
  const int gx = x / FONT_SCALE;
  const int gy = y / FONT_SCALE;
  // Tiles reach past the glyph, which is 20 by 28 pixels: the fourth tile across covers x 18 to
  // 23, and from x = 20 on gx is 5, which reads as background.
  if (gx < 0 || gx >= 5 || gy < 0 || gy >= 7) return false;
  return (g.rows[static_cast<std::size_t>(gy)] >> (4 - gx)) & 1;
}

// One letter, drawn in the tiles that hold its pixels; (left, top) in screen pixels.
void draw_letter(Program& program, char letter, int left, int top) {
  const Glyph& g = glyph(letter);
  const int width = 5 * FONT_SCALE;
  const int height = 7 * FONT_SCALE;
  for (int row = top / TILE_HEIGHT; row * TILE_HEIGHT < top + height; ++row) {
    for (int column = left / TILE_WIDTH; column * TILE_WIDTH < left + width; ++column) {
      std::array<Gf64, 16> data{BACKGROUND, INK, static_cast<Gf64>(row), static_cast<Gf64>(column)};
      for (int y = 0; y < TILE_HEIGHT; ++y) {
        unsigned bits = 0;
        for (int x = 0; x < TILE_WIDTH; ++x) {
          const bool on =
              glyph_pixel(g, column * TILE_WIDTH + x - left, row * TILE_HEIGHT + y - top);
          // The leftmost pixel ends in bit 5 and the rightmost in bit 0, as a tile row is stored.
          bits = (bits << 1) | (on ? 1U : 0U);
        }
        data[static_cast<std::size_t>(4 + y)] = static_cast<Gf64>(bits);
      }
      program.command(TILE_NORMAL, data);
    }
  }
}

void draw_colour_bar(Program& program, int row) {
  for (int column = 1; column < SCREEN_COLUMNS - 1; ++column) {
    // Spreads colours 2 to 15 over columns 1 to 48: column 1 gives 2, column 48 gives 2 + 47 * 14
    // / 48 = 15. Both tile colours are the same and the bitmap is left zero, so the tile is solid.
    const auto colour = static_cast<Gf64>(2 + (column - 1) * 14 / (SCREEN_COLUMNS - 2));
    program.command(TILE_NORMAL,
                    {colour, colour, static_cast<Gf64>(row), static_cast<Gf64>(column)}, 2);
  }
}

}  // namespace

std::vector<Pack> sample_program() {
  Program program;
  // The clear is sent 16 times with its repeat number, 0 to 15, so that losing one pack does not
  // lose the clear.
  for (int repeat = 0; repeat < 16; ++repeat) {
    program.command(MEMORY_PRESET, {BACKGROUND, static_cast<Gf64>(repeat)});
  }
  program.command(BORDER_PRESET, {BORDER});
  load_palette(program);
  program.pause(PACKS_PER_SECOND / 2);

  constexpr std::string_view WORD = "tolvex";
  constexpr int LETTER_PITCH = 6 * FONT_SCALE;
  // Six letters of 24 pixels give left = (300 - 144) / 2 = 78. That and the pitch are multiples of
  // the tile width, and 72 of its height, so letters start on tile edges and no two share a tile,
  // where the later would erase the earlier.
  const int left = (300 - static_cast<int>(WORD.size()) * LETTER_PITCH) / 2;
  for (std::size_t i = 0; i < WORD.size(); ++i) {
    draw_letter(program, WORD[i], left + static_cast<int>(i) * LETTER_PITCH, 72);
    program.pause(PACKS_PER_SECOND / 3);
  }
  draw_colour_bar(program, 11);
  program.pause(2 * PACKS_PER_SECOND);
  // Whole sectors only.
  program.packs.resize((program.packs.size() + 3) / 4 * 4, Pack{});
  return program.packs;
}

}  // namespace tolvex::mkdump
