/*
 * Checks the encoder against fixed parity values and the decoder's own parity checks, then sends
 * random packs through the interleaver and back. Fixed seeds make a failure repeat with the same
 * symbols.
 */
#include "ecc/encode.h"

#include <gtest/gtest.h>

#include <random>

#include "ecc/p_parity.h"
#include "ecc/q_parity.h"
#include "subcode/deinterleave.h"
#include "subcode/interleave.h"

namespace tolvex {
namespace {

TEST(EncodePack, QParityMatchesKnownPairsAndPParityMakesACodeword) {
  Pack pack{9, 6};
  encode_pack(pack);
  EXPECT_EQ(pack[2], 53);
  EXPECT_EQ(pack[3], 58);
  Pack other{1, 0};
  encode_pack(other);
  EXPECT_EQ(other[2], 7);
  EXPECT_EQ(other[3], 6);

  std::mt19937 rng(7);
  std::uniform_int_distribution<int> symbol(0, 63);
  for (int n = 0; n < 1000; ++n) {
    Pack p{};
    for (auto& s : p) s = static_cast<Gf64>(symbol(rng));
    encode_pack(p);
    ASSERT_TRUE(all_zero(p_parity_syndromes(p)));
    // The Q check takes only the first four symbols: two of data and the parities at 2 and 3.
    ASSERT_TRUE(q_parity_check(std::span<const Gf64>(p).first(4)));
  }
}

TEST(InterleavePacks, IsTheInverseOfTheDeinterleaver) {
  constexpr std::size_t SECTORS = 12;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> symbol(0, 63);
  std::vector<Pack> packs(SECTORS * PACKS_PER_SECTOR);
  for (auto& pack : packs) {
    for (auto& s : pack) s = static_cast<Gf64>(symbol(rng));
  }
  std::vector<std::uint8_t> sectors(SECTORS * SECTOR_SIZE, 0xC0);
  interleave_packs(packs, 0, sectors);
  for (std::uint8_t byte : sectors) ASSERT_EQ(byte & 0xC0, 0xC0) << "P and Q bits must stay";
  // The window starting at sector i - 2 yields four packs: 0 to 3 for i = 2, 36 to 39 for i = 11.
  // Packs 40 to 47 are not compared.
  for (std::size_t i = 2; i < SECTORS; ++i) {
    const SectorPacks out =
        deinterleave_packs(SymbolWindow(sectors.data() + SECTOR_SIZE * (i - 2), WINDOW_SIZE));
    for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
      ASSERT_EQ(out[p], packs[4 * (i - 2) + p]) << "sector " << i << " pack " << p;
    }
  }
}

}  // namespace
}  // namespace tolvex
