/*
 * Checks the arithmetic of the 64-element field against a product worked out bit by bit and
 * against literal values. The tests build on one another: the EXP and LOG tables come first, then
 * the product, then inverse, quotient and powers by way of that product, and last Horner
 * evaluation. A wrong table entry can fail several tests, and the earliest one is nearest the
 * cause. Zero has no inverse, and asking for one must end in a FatalError.
 */
#include "ecc/gf64.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/fatal.h"

namespace tolvex {
namespace {

// Carry-less multiplication reduced by the field polynomial: the oracle for the tables.
Gf64 slow_mul(unsigned a, unsigned b) {
  unsigned product = 0;
  for (unsigned bit = 0; bit < 6; ++bit) {
    if (b & (1U << bit)) product ^= a << bit;
  }
  // Two 6-bit factors reach bit 10 at most, so starting at 11 covers every bit above the field.
  // Each step cancels one of them by XORing in the shifted polynomial: 32 * 2 = 64 has bit 6 set
  // and becomes 3, the table's step from 32 to 3.
  for (int bit = 11; bit >= 6; --bit) {
    if (product & (1U << bit)) product ^= FIELD_POLYNOMIAL << (bit - 6);
  }
  return static_cast<Gf64>(product);
}

TEST(Gf64Tables, ExpTableFollowsThePolynomialAndLogInvertsIt) {
  const std::vector<Gf64> head{1, 2, 4, 8, 16, 32, 3, 6, 12, 24, 48, 35};
  const std::vector<Gf64> tail{63, 61, 57, 49, 33, 1};
  EXPECT_EQ(std::vector<Gf64>(EXP.begin(), EXP.begin() + 12), head);
  EXPECT_EQ(std::vector<Gf64>(EXP.end() - 6, EXP.end()), tail);
  // LOG[0] is 63, one past the largest exponent, since zero is no power of alpha.
  const std::vector<Gf64> log_head{63, 0, 1, 6, 2, 12, 7, 26, 3, 32, 13, 35};
  EXPECT_EQ(std::vector<Gf64>(LOG.begin(), LOG.begin() + 12), log_head);
  std::vector<bool> seen(64, false);
  for (unsigned k = 0; k < GROUP_ORDER; ++k) {
    ASSERT_NE(EXP[k], 0);
    EXPECT_FALSE(seen[EXP[k]]) << "alpha^" << k << " repeats";
    seen[EXP[k]] = true;
    EXPECT_EQ(LOG[EXP[k]], k);
  }
}

TEST(Gf64Arithmetic, MulMatchesCarrylessProductForEveryPair) {
  for (unsigned a = 0; a < 64; ++a) {
    for (unsigned b = 0; b < 64; ++b) {
      ASSERT_EQ(gf_mul(Gf64(a), Gf64(b)), slow_mul(a, b)) << a << " * " << b;
    }
  }
  EXPECT_EQ(gf_mul(63, 63), 42);
}

TEST(Gf64Arithmetic, InverseDivisionAndPowers) {
  for (unsigned a = 1; a < 64; ++a) {
    const Gf64 x = Gf64(a);
    EXPECT_EQ(gf_mul(x, gf_inv(x)), 1) << a;
    EXPECT_EQ(gf_mul(x, 1), x);
    EXPECT_EQ(gf_mul(x, 0), 0);
    EXPECT_EQ(gf_div(0, x), 0);
    for (unsigned b = 1; b < 64; ++b) EXPECT_EQ(gf_mul(gf_div(x, Gf64(b)), Gf64(b)), x);
    for (unsigned j = 0; j < GROUP_ORDER; ++j) EXPECT_EQ(gf_mul_alpha_pow(x, j), gf_mul(x, EXP[j]));
  }
  EXPECT_EQ(gf_inv(2), 33);
  EXPECT_EQ(gf_inv(1), 1);
  EXPECT_EQ(gf_div(1, 2), 33);
  // 23 + 40 = 63 is a full turn, so 41 and 47 are inverses.
  EXPECT_EQ(gf_alpha_pow(23), 41);
  EXPECT_EQ(gf_alpha_pow(40), 47);
  EXPECT_EQ(gf_inv(41), 47);
  EXPECT_EQ(gf_alpha_pow(63), 1);
  EXPECT_EQ(gf_alpha_pow(0), 1);
  EXPECT_EQ(gf_alpha_pow(255), EXP[255 % 63]);
  EXPECT_EQ(gf_mul_alpha_pow(0, 5), 0);
}

TEST(Gf64Arithmetic, InverseOfZeroIsFatal) {
  try {
    gf_inv(0);
    FAIL() << "no fatal error";
  } catch (const FatalError& fatal) {
    EXPECT_EQ(fatal.text, "gf division by zero");
  }
}

TEST(Gf64Horner, EvaluatesHighestCoefficientFirst) {
  const std::vector<Gf64> p{5, 17, 63, 2};
  EXPECT_EQ(gf_evaluate(p, 1), 5 ^ 17 ^ 63 ^ 2);
  EXPECT_EQ(gf_evaluate(p, 0), 2);
  EXPECT_EQ(gf_evaluate(std::vector<Gf64>{}, 7), 0);
  // 5 x^3 + 17 x^2 + 63 x + 2 at x = 2
  const Gf64 x = 2;
  const Gf64 direct =
      gf_mul(5, gf_mul(x, gf_mul(x, x))) ^ gf_mul(17, gf_mul(x, x)) ^ gf_mul(63, x) ^ 2;
  EXPECT_EQ(gf_evaluate(p, x), direct);
  for (unsigned j = 0; j < GROUP_ORDER; ++j)
    EXPECT_EQ(gf_evaluate_at_alpha_pow(p, j), gf_evaluate(p, EXP[j]));
}

}  // namespace
}  // namespace tolvex
