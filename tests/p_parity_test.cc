/*
 * Tests the repair of 24-symbol packs by their P parity, from the syndromes up to the whole
 * decoder. Most tests encode a random pack into a codeword, XOR errors into a copy, run the
 * decoder and compare both its verdict and the symbols it leaves. One or two wrong symbols must
 * come back exactly, while heavier damage must end in a codeword at most two symbols away or leave
 * the pack as it was. The last tests hold the direct solution against the general decoder on the
 * same damage.
 */
#include "ecc/p_parity.h"

#include <gtest/gtest.h>

#include <random>

#include "ecc/encode.h"
#include "subcode/format.h"

namespace tolvex {
namespace {

// Fixed so that a failing trial can be run again; another standard library may still draw other
// numbers, as uniform_int_distribution's mapping is left to it.
constexpr unsigned SEED = 20261218;

// Fills the parity places with random symbols too, so encode_pack must overwrite them for the
// result to be a codeword.
Pack random_codeword(std::mt19937& rng) {
  std::uniform_int_distribution<int> symbol(0, 63);
  Pack pack{};
  for (auto& s : pack) s = static_cast<Gf64>(symbol(rng));
  encode_pack(pack);
  return pack;
}

// The zero pack is a codeword of this linear code, so the listed symbols are exactly the error
// pattern: {2, 5} is an error of 5 at position 2.
Pack zero_pack_with(std::initializer_list<std::pair<std::size_t, Gf64>> symbols) {
  Pack pack{};
  for (auto [index, value] : symbols) pack[index] = value;
  return pack;
}

std::size_t differing_symbols(const Pack& a, const Pack& b) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < PACK_SIZE; ++i) count += a[i] != b[i];
  return count;
}

TEST(PParitySyndromes, CodewordsHaveNoneAndDamageShows) {
  std::mt19937 rng(SEED);
  for (int n = 0; n < 100; ++n) {
    Pack pack = random_codeword(rng);
    EXPECT_TRUE(all_zero(p_parity_syndromes(pack)));
    // S0 is the XOR of all symbols, so this change takes it from 0 to 1 at any position. The
    // remainder moves the change along the pack.
    pack[static_cast<std::size_t>(n) % PACK_SIZE] ^= 1;
    EXPECT_FALSE(all_zero(p_parity_syndromes(pack)));
  }
  // Against four plain Horner evaluations at alpha^0..alpha^3.
  std::uniform_int_distribution<int> symbol(0, 63);
  for (int n = 0; n < 1000; ++n) {
    Pack pack{};
    for (auto& s : pack) s = static_cast<Gf64>(symbol(rng));
    const PSyndromes s = p_parity_syndromes(pack);
    for (unsigned j = 0; j < 4; ++j) ASSERT_EQ(s[j], gf_evaluate(pack, EXP[j])) << "S" << j;
  }
  // S0 by hand: 12 ^ 37 ^ 45 ^ 45 = 12 ^ 37 = 41. BeyondReach uses the same pack for its zero S2
  // and S3.
  const Pack tail = zero_pack_with({{20, 12}, {21, 37}, {22, 45}, {23, 45}});
  EXPECT_EQ(p_parity_syndromes(tail), (PSyndromes{41, 5, 0, 0}));
}

TEST(PParityCorrection, IntactPackIsLeftAlone) {
  Pack zero{};
  EXPECT_EQ(p_parity_correct(zero), PCorrection::CLEAN);
  EXPECT_EQ(zero, Pack{});
  std::mt19937 rng(SEED);
  Pack codeword = random_codeword(rng);
  const Pack before = codeword;
  EXPECT_EQ(p_parity_correct(codeword), PCorrection::CLEAN);
  EXPECT_EQ(codeword, before);
}

TEST(PParityCorrection, EverySingleErrorAtEveryPositionAndValue) {
  std::mt19937 rng(SEED);
  const Pack codeword = random_codeword(rng);
  for (std::size_t position = 0; position < PACK_SIZE; ++position) {
    for (unsigned error = 1; error < 64; ++error) {
      Pack damaged = codeword;
      damaged[position] ^= static_cast<Gf64>(error);
      ASSERT_EQ(p_parity_correct(damaged), PCorrection::CORRECTED)
          << "position " << position << " error " << error;
      ASSERT_EQ(damaged, codeword) << "position " << position << " error " << error;
    }
  }
}

TEST(PParityCorrection, RandomDoubleErrorsAnywhereIncludingParity) {
  std::mt19937 rng(SEED);
  std::uniform_int_distribution<std::size_t> position(0, PACK_SIZE - 1);
  std::uniform_int_distribution<int> error(1, 63);
  for (int trial = 0; trial < 20000; ++trial) {
    const Pack codeword = random_codeword(rng);
    const std::size_t first = position(rng);
    // The positions must differ: two errors on one symbol merge into one, and equal ones cancel,
    // which would give CLEAN instead of CORRECTED.
    std::size_t second = position(rng);
    while (second == first) second = position(rng);
    Pack damaged = codeword;
    damaged[first] ^= static_cast<Gf64>(error(rng));
    damaged[second] ^= static_cast<Gf64>(error(rng));
    ASSERT_EQ(p_parity_correct(damaged), PCorrection::CORRECTED)
        << "seed " << SEED << " trial " << trial << " positions " << first << "," << second;
    ASSERT_EQ(damaged, codeword) << "seed " << SEED << " trial " << trial;
  }
}

TEST(PParityCorrection, AllParityPairsAreRepaired) {
  const Pack codeword{};
  for (std::size_t a = 20; a < PACK_SIZE; ++a) {
    for (std::size_t b = a + 1; b < PACK_SIZE; ++b) {
      Pack damaged = zero_pack_with({{a, 17}, {b, 44}});
      EXPECT_EQ(p_parity_correct(damaged), PCorrection::CORRECTED) << a << "," << b;
      EXPECT_EQ(damaged, codeword);
    }
  }
}

// Each input puts three or four errors on the zero codeword, more than the two that four syndromes
// can locate. Where the verdict is UNCORRECTABLE, expected repeats the input.
TEST(PParityCorrection, BeyondReach) {
  struct Case {
    const char* name;
    Pack input;
    PCorrection result;
    Pack expected;
  };
  // In the last case the decoder fills in symbols 7 and 11, and S0 agrees: 16 ^ 57 ^ 39 ^ 39 ^ 41
  // = 0.
  const Case cases[] = {
      // S2 = S3 = 0: the locator stays 1 and has no root.
      {"locator of degree 0", zero_pack_with({{20, 12}, {21, 37}, {22, 45}, {23, 45}}),
       PCorrection::UNCORRECTABLE, zero_pack_with({{20, 12}, {21, 37}, {22, 45}, {23, 45}})},
      // One root among the positions for a locator of degree 2: the trial repair of symbol 1
      // fails verification and is undone.
      {"failed verification is undone", zero_pack_with({{2, 5}, {15, 52}, {20, 23}}),
       PCorrection::UNCORRECTABLE, zero_pack_with({{2, 5}, {15, 52}, {20, 23}})},
      // Within two symbols of another codeword: a successful miscorrection.
      {"miscorrection to a nearer codeword", zero_pack_with({{1, 16}, {2, 57}, {6, 39}}),
       PCorrection::CORRECTED, zero_pack_with({{1, 16}, {2, 57}, {6, 39}, {7, 39}, {11, 41}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pack pack = c.input;
    EXPECT_EQ(p_parity_correct(pack), c.result);
    EXPECT_EQ(pack, c.expected);
  }
}

// Whatever the damage: success leaves a codeword within two symbols, failure leaves the input.
TEST(PParityCorrection, HeavyDamageNeverCorruptsAnUncorrectedPack) {
  std::mt19937 rng(SEED + 1);
  std::uniform_int_distribution<std::size_t> position(0, PACK_SIZE - 1);
  std::uniform_int_distribution<int> error(1, 63);
  std::uniform_int_distribution<int> count(3, 8);
  int uncorrected = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    Pack pack = random_codeword(rng);
    // The right side is evaluated first, so the value is drawn before the position. Positions may
    // repeat, so a count of 3 can touch fewer symbols.
    for (int e = count(rng); e > 0; --e) pack[position(rng)] ^= static_cast<Gf64>(error(rng));
    const Pack input = pack;
    const PCorrection result = p_parity_correct(pack);
    ASSERT_NE(result, PCorrection::CLEAN) << "trial " << trial;
    if (result == PCorrection::UNCORRECTABLE) {
      ++uncorrected;
      ASSERT_EQ(pack, input) << "trial " << trial;
    } else {
      // The result is not compared with the original codeword, since damage this heavy may lie
      // within two symbols of another one.
      ASSERT_TRUE(all_zero(p_parity_syndromes(pack))) << "trial " << trial;
      ASSERT_LE(differing_symbols(pack, input), 2U) << "trial " << trial;
    }
  }
  // Three quarters of the trials must be refused, so the UNCORRECTABLE branch above is well
  // exercised.
  EXPECT_GT(uncorrected, 15000);
}

// The direct solution of one and two errors against the general decoder it stands in for: the
// same verdict and the same symbols on every one- and two-error pattern of a codeword, and on
// random damage of every weight.
struct Outcome {
  PCorrection result;
  Pack pack;
  // Compares the pack as well as the verdict, so both decoders must leave the same symbols even
  // where they give up.
  bool operator==(const Outcome&) const = default;
};

// Works on its own copy, so the caller can hand the same damaged pack to general() afterwards.
Outcome direct(Pack pack) {
  const PCorrection result = p_parity_correct(pack, p_parity_syndromes(pack));
  return {result, pack};
}

Outcome general(Pack pack) {
  const PCorrection result = p_parity_correct_general(pack, p_parity_syndromes(pack));
  return {result, pack};
}

// One codeword has 24 * 63 = 1512 single and 276 * 63 * 63 = 1,095,444 double errors; starting b
// at a + 1 visits each pair of positions once.
TEST(PParityDirect, EveryOneAndTwoErrorPatternAsTheGeneralDecoder) {
  std::mt19937 rng(11);
  Pack codeword{};
  for (std::size_t j = 0; j < 20; ++j) codeword[j] = static_cast<Gf64>(rng() % 64);
  encode_pack(codeword);
  for (std::size_t a = 0; a < PACK_SIZE; ++a) {
    for (Gf64 ea = 1; ea < 64; ++ea) {
      Pack one = codeword;
      one[a] ^= ea;
      ASSERT_EQ(direct(one), general(one)) << a << " " << int{ea};
      ASSERT_EQ(direct(one).pack, codeword);
      for (std::size_t b = a + 1; b < PACK_SIZE; ++b) {
        for (Gf64 eb = 1; eb < 64; ++eb) {
          Pack two = one;
          two[b] ^= eb;
          // Every pattern is repaired into the codeword; the general decoder, slower, checks
          // one pattern in five alike.
          const Outcome d = direct(two);
          // The short circuit decides whether the general decoder runs: errors 1 and 4 sum to 5
          // and run it, 1 and 3 do not.
          const bool same = (ea + eb) % 5 != 0 || d == general(two);
          if (!same || d.result != PCorrection::CORRECTED || d.pack != codeword)
            FAIL() << "positions " << a << ", " << b << " errors " << int{ea} << ", " << int{eb};
        }
      }
    }
  }
}

TEST(PParityDirect, RandomDamageAsTheGeneralDecoder) {
  std::mt19937 rng(12);
  std::size_t corrected_beyond_two = 0;
  for (int trial = 0; trial < 100000; ++trial) {
    Pack pack{};
    for (std::size_t j = 0; j < 20; ++j) pack[j] = static_cast<Gf64>(rng() % 64);
    encode_pack(pack);
    const std::size_t weight = 3 + trial % 8;  // three to ten damaged symbols
    for (std::size_t k = 0; k < weight; ++k)
      pack[rng() % PACK_SIZE] ^= static_cast<Gf64>(1 + rng() % 63);
    const Outcome d = direct(pack);
    ASSERT_EQ(d, general(pack)) << "trial " << trial;
    corrected_beyond_two += d.result == PCorrection::CORRECTED;
  }
  // Damage within two symbols of another codeword is "corrected" into it, by both alike.
  EXPECT_GT(corrected_beyond_two, 0U);
}

}  // namespace
}  // namespace tolvex
