#pragma once

// GF(2^6) arithmetic over the field polynomial x^6 + x + 1, generator alpha = x.
// Polynomials are arrays of Gf64, highest-degree coefficient first, constant term last.

#include <array>
#include <cstdint>
#include <span>

namespace tolvex {

using Gf64 = std::uint8_t;

inline constexpr unsigned FIELD_POLYNOMIAL = 0x43;  // x^6 + x + 1
inline constexpr unsigned FIELD_SIZE = 64;
inline constexpr unsigned GROUP_ORDER = 63;  // order of the multiplicative group

using GfTable = std::array<Gf64, FIELD_SIZE>;

constexpr GfTable make_exp_table(unsigned polynomial) {
  GfTable exp{};
  unsigned value = 1;
  for (unsigned k = 0; k < GROUP_ORDER; ++k) {
    exp[k] = static_cast<Gf64>(value);
    value <<= 1;  // times alpha
    if (value & FIELD_SIZE) value ^= polynomial;
  }
  exp[GROUP_ORDER] = 1;  // alpha^63 = alpha^0, so a log sum of exactly 63 reads 1
  return exp;
}

constexpr GfTable make_log_table(const GfTable& exp) {
  GfTable log{};
  log[0] = GROUP_ORDER;  // placeholder: log 0 never reaches a result, callers test 0 first
  for (unsigned k = 0; k < GROUP_ORDER; ++k) log[exp[k]] = static_cast<Gf64>(k);
  return log;
}

inline constexpr GfTable EXP = make_exp_table(FIELD_POLYNOMIAL);
inline constexpr GfTable LOG = make_log_table(EXP);

static_assert(EXP[0] == 1 && EXP[6] == 3 && EXP[11] == 35 && EXP[62] == 33 && EXP[63] == 1);
static_assert(LOG[1] == 0 && LOG[2] == 1 && LOG[3] == 6 && LOG[7] == 26 && LOG[11] == 35);

/// Reduces a sum of two exponents (0..125) to an exp-table index (0..63).
constexpr unsigned reduce_exponent(unsigned sum) {
  return sum >= 64 ? sum - GROUP_ORDER : sum;
}

constexpr Gf64 gf_add(Gf64 a, Gf64 b) {
  return static_cast<Gf64>(a ^ b);
}

constexpr Gf64 gf_mul(Gf64 a, Gf64 b) {
  if (a == 0 || b == 0) return 0;
  return EXP[reduce_exponent(unsigned{LOG[a]} + LOG[b])];
}

/// a * alpha^j for a constant power j in 0..62.
constexpr Gf64 gf_mul_alpha_pow(Gf64 a, unsigned j) {
  if (a == 0) return 0;
  return EXP[reduce_exponent(unsigned{LOG[a]} + j)];
}

/// Multiplicative inverse; 0 has none and stops the run ("gf division by zero").
Gf64 gf_inv(Gf64 b);

/// a / b; the caller tests b for 0 first.
constexpr Gf64 gf_div(Gf64 a, Gf64 b) {
  if (a == 0) return 0;
  return EXP[reduce_exponent((GROUP_ORDER - LOG[b]) + LOG[a])];
}

/// alpha^e for an 8-bit exponent.
constexpr Gf64 gf_alpha_pow(std::uint8_t e) {
  return e == 0 ? Gf64{1} : EXP[e % GROUP_ORDER];
}

/// p(x) by Horner's rule; the empty polynomial is 0.
constexpr Gf64 gf_evaluate(std::span<const Gf64> p, Gf64 x) {
  Gf64 acc = 0;
  for (Gf64 coefficient : p) acc = gf_add(gf_mul(acc, x), coefficient);
  return acc;
}

/// p(alpha^j) by Horner's rule, each step a multiplication by the constant power.
constexpr Gf64 gf_evaluate_at_alpha_pow(std::span<const Gf64> p, unsigned j) {
  Gf64 acc = 0;
  for (Gf64 coefficient : p) acc = gf_add(gf_mul_alpha_pow(acc, j), coefficient);
  return acc;
}

}  // namespace tolvex
