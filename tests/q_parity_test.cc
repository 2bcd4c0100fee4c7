/*
 * Tests the Q parity check, which only accepts or rejects a group of four symbols and repairs
 * nothing.
 */
#include "ecc/q_parity.h"

#include <gtest/gtest.h>

#include <array>

namespace tolvex {
namespace {

using Four = std::array<Gf64, 4>;

// The symbols of an accepted group XOR to zero: 9 ^ 6 and 53 ^ 58 are both 15. The last group
// gives 1 ^ 0 ^ 7 ^ 7 = 1 and is refused.
TEST(QParityCheck, KnownCodewordsAndNonCodewords) {
  EXPECT_TRUE(q_parity_check(Four{0, 0, 0, 0}));
  EXPECT_TRUE(q_parity_check(Four{9, 6, 53, 58}));
  EXPECT_TRUE(q_parity_check(Four{1, 0, 7, 6}));
  EXPECT_FALSE(q_parity_check(Four{1, 0, 7, 7}));
}

// Exhaustive: 252 single and 23814 double changes.
TEST(QParityCheck, AnyOneOrTwoChangedSymbolsAreDetected) {
  const Four codeword{9, 6, 53, 58};
  for (std::size_t a = 0; a < 4; ++a) {
    for (unsigned ea = 1; ea < 64; ++ea) {
      Four one = codeword;
      one[a] ^= static_cast<Gf64>(ea);
      ASSERT_FALSE(q_parity_check(one));
      for (std::size_t b = a + 1; b < 4; ++b) {
        for (unsigned eb = 1; eb < 64; ++eb) {
          Four two = one;
          two[b] ^= static_cast<Gf64>(eb);
          ASSERT_FALSE(q_parity_check(two)) << a << "," << b << " " << ea << "," << eb;
        }
      }
    }
  }
}

TEST(QParityCheck, ReadsOnlyTheFirstFourSymbolsOfAPack) {
  std::array<Gf64, 24> pack{9, 6, 53, 58};
  // Nonzero values fill the rest, so reading past the fourth symbol could change the verdict.
  for (std::size_t i = 4; i < pack.size(); ++i) pack[i] = static_cast<Gf64>(i);
  EXPECT_TRUE(q_parity_check(std::span<const Gf64>(pack).first(4)));
}

}  // namespace
}  // namespace tolvex
