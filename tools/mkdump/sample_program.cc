#include "mkdump/sample_program.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "disc/cdg.h"
#include "ecc/encode.h"

namespace tolvex::mkdump {
namespace {

using cdg::kBorderPreset;
using cdg::kColoursHigh;
using cdg::kColoursLow;
using cdg::kMemoryPreset;
using cdg::kTileNormal;

constexpr int kTileWidth = 6;
constexpr int kTileHeight = 12;
constexpr int kScreenColumns = 50;
constexpr int kPacksPerSecond = 300;
constexpr int kFontScale = 4;

// 5x7 glyphs, one row per entry, bit 4 the leftmost pixel.
struct Glyph {
  char letter;
  std::array<std::uint8_t, 7> rows;
};
constexpr Glyph kFont[] = {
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
constexpr std::array<Rgb, 16> kPalette{{{0, 0, 3},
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
constexpr Gf64 kBackground = 0;
constexpr Gf64 kInk = 1;
constexpr Gf64 kBorder = 7;

struct Program {
  std::vector<Pack> packs;
  // A command, then zero packs: real discs leave room between commands.
  void command(Gf64 instruction, std::array<Gf64, 16> data, int spacing = 4) {
    Pack pack{cdg::kGraphicsCommand, instruction};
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
  for (Gf64 half : {kColoursLow, kColoursHigh}) {
    std::array<Gf64, 16> data{};
    const std::size_t first = half == kColoursLow ? 0 : 8;
    for (std::size_t c = 0; c < 8; ++c) {
      const Rgb rgb = kPalette[first + c];
      data[2 * c] = static_cast<Gf64>((rgb.r << 2) | (rgb.g >> 2));
      data[2 * c + 1] = static_cast<Gf64>(((rgb.g & 3) << 4) | rgb.b);
    }
    program.command(half, data);
  }
}

const Glyph& glyph(char letter) {
  for (const Glyph& g : kFont) {
    if (g.letter == letter) return g;
  }
  return kFont[0];
}

bool glyph_pixel(const Glyph& g, int x, int y) {
  const int gx = x / kFontScale;
  const int gy = y / kFontScale;
  if (gx < 0 || gx >= 5 || gy < 0 || gy >= 7) return false;
  return (g.rows[static_cast<std::size_t>(gy)] >> (4 - gx)) & 1;
}

// One letter, drawn in the tiles that hold its pixels; (left, top) in screen pixels.
void draw_letter(Program& program, char letter, int left, int top) {
  const Glyph& g = glyph(letter);
  const int width = 5 * kFontScale;
  const int height = 7 * kFontScale;
  for (int row = top / kTileHeight; row * kTileHeight < top + height; ++row) {
    for (int column = left / kTileWidth; column * kTileWidth < left + width; ++column) {
      std::array<Gf64, 16> data{kBackground, kInk, static_cast<Gf64>(row),
                                static_cast<Gf64>(column)};
      for (int y = 0; y < kTileHeight; ++y) {
        unsigned bits = 0;
        for (int x = 0; x < kTileWidth; ++x) {
          const bool on =
              glyph_pixel(g, column * kTileWidth + x - left, row * kTileHeight + y - top);
          bits = (bits << 1) | (on ? 1U : 0U);
        }
        data[static_cast<std::size_t>(4 + y)] = static_cast<Gf64>(bits);
      }
      program.command(kTileNormal, data);
    }
  }
}

void draw_colour_bar(Program& program, int row) {
  for (int column = 1; column < kScreenColumns - 1; ++column) {
    const auto colour = static_cast<Gf64>(2 + (column - 1) * 14 / (kScreenColumns - 2));
    program.command(kTileNormal,
                    {colour, colour, static_cast<Gf64>(row), static_cast<Gf64>(column)}, 2);
  }
}

}  // namespace

std::vector<Pack> sample_program() {
  Program program;
  for (int repeat = 0; repeat < 16; ++repeat) {
    program.command(kMemoryPreset, {kBackground, static_cast<Gf64>(repeat)});
  }
  program.command(kBorderPreset, {kBorder});
  load_palette(program);
  program.pause(kPacksPerSecond / 2);

  constexpr std::string_view kWord = "tolvex";
  constexpr int kLetterPitch = 6 * kFontScale;
  const int left = (300 - static_cast<int>(kWord.size()) * kLetterPitch) / 2;
  for (std::size_t i = 0; i < kWord.size(); ++i) {
    draw_letter(program, kWord[i], left + static_cast<int>(i) * kLetterPitch, 72);
    program.pause(kPacksPerSecond / 3);
  }
  draw_colour_bar(program, 11);
  program.pause(2 * kPacksPerSecond);
  // Whole sectors only.
  program.packs.resize((program.packs.size() + 3) / 4 * 4, Pack{});
  return program.packs;
}

}  // namespace tolvex::mkdump
