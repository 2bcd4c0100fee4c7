/*
 * Checks how a window of stored subcode bytes is turned into the four packs of 24 symbols of one
 * sector. The offset table is tested first, against a row written out by hand; the function is
 * then tested against the table, one lit byte at a time. Last come fixed cases that do not use the
 * table, for the masking to six bits and the edges of the window.
 */
#include "subcode/deinterleave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace tolvex {
namespace {

using Window = std::array<std::uint8_t, WINDOW_SIZE>;

SectorPacks deinterleave(const Window& w) {
  return deinterleave_packs(SymbolWindow(w));
}

Window window_with(std::size_t position, std::uint8_t value) {
  Window w{};
  w[position] = value;
  return w;
}

// Each later pack reads 24 positions further on: symbol 1 of pack 2 is at 66 + 48 = 114. The
// entries of row0 all differ modulo 24, so no position is read twice. The highest is 191 + 72 =
// 263.
TEST(DeinterleaveOffsets, FirstPackRowAndInvariants) {
  const std::vector<unsigned> row0{0,   66,  125, 191, 100, 50, 150, 175, 8,   33,  58,  83,
                                   108, 133, 158, 183, 16,  41, 25,  91,  116, 141, 166, 75};
  for (std::size_t j = 0; j < PACK_SIZE; ++j) {
    for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
      EXPECT_EQ(DEINTERLEAVE_OFFSETS[PACK_SIZE * p + j], row0[j] + PACK_SIZE * p) << p << "," << j;
    }
  }
  const std::set<unsigned> distinct(DEINTERLEAVE_OFFSETS.begin(), DEINTERLEAVE_OFFSETS.end());
  EXPECT_EQ(distinct.size(), SECTOR_SIZE);
  EXPECT_EQ(*distinct.rbegin(), 263U);
  EXPECT_LT(*distinct.rbegin(), 264U) << "the newest stored pack is read by later windows";
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
    const auto first = DEINTERLEAVE_OFFSETS.begin() + static_cast<std::ptrdiff_t>(PACK_SIZE * p);
    EXPECT_EQ(*std::min_element(first, first + PACK_SIZE), PACK_SIZE * p);
  }
}

// Checking all 96 symbols for each lit byte catches a symbol read from the wrong place and also a
// byte that lands twice.
TEST(DeinterleavePacks, EveryWindowPositionLandsWhereTheTableSays) {
  for (std::size_t n = 0; n < SECTOR_SIZE; ++n) {
    const SectorPacks packs = deinterleave(window_with(DEINTERLEAVE_OFFSETS[n], 0x3F));
    for (std::size_t m = 0; m < SECTOR_SIZE; ++m) {
      ASSERT_EQ(packs[m / PACK_SIZE][m % PACK_SIZE], m == n ? 63 : 0) << "n " << n << " m " << m;
    }
  }
}

TEST(DeinterleavePacks, WindowCases) {
  struct Case {
    const char* name;
    Window window;
    std::size_t pack;  // the pack with the one non-zero symbol, or 4 for none
    std::size_t symbol;
    Gf64 value;
  };
  Window pq{};
  pq.fill(0xC0);
  Window newest{};
  std::fill(newest.begin() + 264, newest.end(), 0xFF);
  // The low six bits are the symbol, so 0xC9 gives 9 and 0xC0 gives 0. Position 263 is 191 + 3 *
  // 24, hence symbol 3 of pack 3.
  const Case cases[] = {
      {"P and Q bits only", pq, 4, 0, 0},
      {"newest stored pack is not read", newest, 4, 0, 0},
      {"position 66 is symbol 1 of pack 0", window_with(66, 0x15), 0, 1, 0x15},
      {"position 0 is the command of pack 0", window_with(0, 0xC9), 0, 0, 9},
      {"position 263 is symbol 3 of pack 3", window_with(263, 0x07), 3, 3, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectorPacks expected{};
    if (c.pack < PACKS_PER_SECTOR) expected[c.pack][c.symbol] = c.value;
    EXPECT_EQ(deinterleave(c.window), expected);
  }
  Window ones;
  ones.fill(0xFF);
  for (const Pack& pack : deinterleave(ones)) {
    for (Gf64 s : pack) EXPECT_EQ(s, 63);
  }
}

}  // namespace
}  // namespace tolvex
