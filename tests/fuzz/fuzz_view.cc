// The renderer on any stream of packs: it never crashes, every pixel it shows is a colour of the
// screen's table, and drawing the same packs again gives the same screen, picture and contact
// sheet.

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "screen/screen.h"
#include "screen/sheet.h"
#include "subcode/format.h"

namespace {

using namespace tolvex;

struct Drawn {
  screen::Screen screen;
  screen::DrawCounts counts;
};

Drawn draw_all(const std::vector<Pack>& packs) {
  Drawn d;
  for (const Pack& pack : packs) screen::draw_pack(d.screen, pack, d.counts);
  return d;
}

// Whether a pixel's RGB is a colour of the screen's table, each a 24-bit number.
bool in_table(const std::vector<std::uint32_t>& table, const std::uint8_t* rgb) {
  const std::uint32_t colour = (std::uint32_t{rgb[0]} << 16) | (rgb[1] << 8) | rgb[2];
  return std::binary_search(table.begin(), table.end(), colour);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<Pack> packs(size / PACK_SIZE);
  for (std::size_t k = 0; k < packs.size(); ++k)
    std::copy(data + k * PACK_SIZE, data + (k + 1) * PACK_SIZE, packs[k].begin());
  const Drawn first = draw_all(packs), second = draw_all(packs);
  if (first.screen.pixels != second.screen.pixels || first.screen.colours != second.screen.colours)
    std::abort();
  if (first.counts.drawn + first.counts.other_modes + first.counts.out_of_range != packs.size())
    std::abort();
  if (std::any_of(first.screen.pixels.begin(), first.screen.pixels.end(),
                  [](std::uint8_t p) { return p > 15; }))
    std::abort();
  std::vector<std::uint32_t> table;
  for (const std::uint16_t c : first.screen.colours) {
    const auto rgb = screen::rgb_of(c);
    table.push_back((std::uint32_t{rgb[0]} << 16) | (rgb[1] << 8) | rgb[2]);
  }
  std::sort(table.begin(), table.end());
  const auto picture = screen::picture_of(first.screen);
  for (std::size_t at = 0; at < picture.size(); at += 3)
    if (!in_table(table, picture.data() + at)) std::abort();
  if (picture != screen::picture_of(second.screen)) std::abort();
  const screen::Image sheet = screen::contact_sheet(packs);
  if (sheet.rgb.size() != static_cast<std::size_t>(sheet.width) * sheet.height * 3) std::abort();
  if (sheet.rgb != screen::contact_sheet(packs).rgb) std::abort();
  return 0;
}
