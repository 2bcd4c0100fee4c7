/*
 * Picks the moments of a pack stream worth a picture and draws them as one RGB image of labelled
 * cells. A moment is a number of packs, and its screen is what that many packs from the start
 * leave. The stream is drawn once to drop the moments of a single colour and again to paint the
 * cells. Both passes carry one screen forward, so the moments must stay in ascending order.
 */
#include "screen/sheet.h"

#include <algorithm>
#include <array>
#include <string>

#include "disc/cdg.h"
#include "disc/disc_time.h"
#include "screen/screen.h"

namespace tolvex::screen {
namespace {

constexpr int COLUMNS = 4;
constexpr int GAP = 8;
constexpr int LABEL = 16;  // the strip under a frame for its time
constexpr int GLYPH_WIDTH = 5, GLYPH_HEIGHT = 7, SCALE = 1;

// Digits, ':' and '.' in 5 x 7 dots, a row a byte (bit 4 leftmost).
constexpr std::array<std::array<std::uint8_t, GLYPH_HEIGHT>, 12> GLYPHS = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00},  // :
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},  // .
}};

// The low four bits of symbol 5 are a memory preset's repeat count. Only count 0 is taken, so the
// repeats that follow are not clears of their own.
bool clears(const Pack& pack) {
  return (pack[0] & RW_MASK) == cdg::GRAPHICS_COMMAND &&
         (pack[1] & RW_MASK) == cdg::MEMORY_PRESET && (pack[5] & 0x0F) == 0;
}

// Rounds down to hundredths: 18,450 packs are 6,150 hundredths, shown as 01:01.50.
std::string time_of(std::size_t packs) {
  const std::size_t hundredths = packs / 3;  // 300 packs a second
  const auto minute = 100 * static_cast<std::size_t>(SECONDS_PER_MINUTE);
  const auto two = [](std::size_t n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  return two(hundredths / minute) + ":" + two(hundredths % minute / 100) + "." +
         two(hundredths % 100);
}

// The text may hold only digits, ':' and '.', as nothing else has a glyph, and the caller must
// leave room for it, as nothing is clipped. Each character takes 6 pixels, so a time of eight
// takes 48.
void put_text(Image& image, int x, int y, const std::string& text) {
  for (const char c : text) {
    const std::size_t glyph = c == ':' ? 10 : c == '.' ? 11 : static_cast<std::size_t>(c - '0');
    for (int row = 0; row < GLYPH_HEIGHT; ++row) {
      for (int col = 0; col < GLYPH_WIDTH; ++col) {
        if (!((GLYPHS[glyph][static_cast<std::size_t>(row)] >> (GLYPH_WIDTH - 1 - col)) & 1))
          continue;
        const std::size_t at =
            (static_cast<std::size_t>(y + row * SCALE) * static_cast<std::size_t>(image.width) +
             static_cast<std::size_t>(x + col * SCALE)) *
            3;
        image.rgb[at] = image.rgb[at + 1] = image.rgb[at + 2] = 0;
      }
    }
    x += (GLYPH_WIDTH + 1) * SCALE;
  }
}

}  // namespace

std::vector<std::size_t> sheet_moments(std::span<const Pack> packs) {
  std::vector<std::size_t> moments;
  std::size_t last = 0;
  for (std::size_t k = 0; k < packs.size(); ++k) {
    // A clear that comes too soon leaves last alone, so the second is measured from the last
    // moment, not from the last clear. With last at 0, a clear in the first 300 packs makes no
    // moment.
    if (clears(packs[k]) && k >= last + SHEET_LEAST_STEP) {
      moments.push_back(k);  // the page before the clear
      last = k;
    } else if (k - last >= SHEET_STEP) {
      moments.push_back(k);
      last = k;
    }
  }
  // The end is a moment too, so the list is never empty: a stream without packs gives the single
  // moment 0.
  if (moments.empty() || moments.back() != packs.size()) moments.push_back(packs.size());
  return moments;
}

namespace {

// A screen of one colour everywhere, border and all, shows nothing.
bool blank(const Screen& screen) {
  // Colours are compared, not indices, since two indices with equal table entries look the same.
  const std::uint16_t first = screen.colours[screen.pixels[0] & 0x0F];
  return std::all_of(screen.pixels.begin(), screen.pixels.end(),
                     [&](std::uint8_t p) { return screen.colours[p & 0x0F] == first; });
}

// The moments whose screen shows something.
std::vector<std::size_t> shown_moments(std::span<const Pack> packs) {
  std::vector<std::size_t> shown;
  Screen screen;
  DrawCounts counts;
  std::size_t drawn = 0;
  for (const std::size_t moment : sheet_moments(packs)) {
    for (; drawn < moment; ++drawn) draw_pack(screen, packs[drawn], counts);
    if (!blank(screen)) shown.push_back(moment);
  }
  return shown;
}

}  // namespace

Image contact_sheet(std::span<const Pack> packs) {
  std::vector<std::size_t> moments = shown_moments(packs);
  Image image;
  image.blank_left_out = sheet_moments(packs).size() - moments.size();
  // When every moment is blank, the end is put back and taken off the count, which is at least 1
  // here.
  if (moments.empty()) {
    moments.push_back(packs.size());
    --image.blank_left_out;
  }
  // Past the most a sheet holds, the frames run to the last that fits, then the end.
  if (moments.size() > SHEET_MOST_FRAMES) {
    image.frames_left_out = moments.size() - SHEET_MOST_FRAMES;
    // Of 1,085 moments, places 1,079 to 1,083 go; the 1,079 before them and the end make 1,080.
    moments.erase(moments.begin() + static_cast<std::ptrdiff_t>(SHEET_MOST_FRAMES - 1),
                  moments.end() - 1);
  }
  const std::size_t rows = (moments.size() + COLUMNS - 1) / COLUMNS;
  const std::size_t width = COLUMNS * WIDTH + (COLUMNS + 1) * GAP;
  const std::size_t height = rows * (HEIGHT + LABEL) + (rows + 1) * GAP;
  static_assert((SHEET_MOST_FRAMES / COLUMNS) * (HEIGHT + LABEL + GAP) + GAP <= 65535);
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgb.assign(width * height * 3, 0xFF);
  image.frames = moments.size();
  Screen screen;
  DrawCounts counts;
  std::size_t drawn = 0;
  for (std::size_t m = 0; m < moments.size(); ++m) {
    // Packs of moments left out are drawn as well, because later screens build on them.
    for (; drawn < moments[m]; ++drawn) draw_pack(screen, packs[drawn], counts);
    const auto picture = picture_of(screen);
    // Frame 5 is column 1 of row 1: left is 8 + 308 = 316 and top is 8 + 240 = 248.
    const std::size_t left = GAP + (m % COLUMNS) * (WIDTH + GAP);
    const std::size_t top = GAP + (m / COLUMNS) * (HEIGHT + LABEL + GAP);
    for (std::size_t y = 0; y < HEIGHT; ++y) {
      std::copy_n(picture.begin() + static_cast<std::ptrdiff_t>(y * WIDTH * 3), WIDTH * 3,
                  image.rgb.begin() + static_cast<std::ptrdiff_t>(((top + y) * width + left) * 3));
    }
    put_text(image, static_cast<int>(left), static_cast<int>(top) + HEIGHT + 4,
             time_of(moments[m]));
  }
  return image;
}

}  // namespace tolvex::screen
