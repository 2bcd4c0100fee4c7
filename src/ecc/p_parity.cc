#include "ecc/p_parity.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/fatal.h"

namespace tolvex {
namespace {

// Locator arrays hold one coefficient more than there are syndromes, highest degree first.
constexpr std::size_t LOCATOR_LENGTH = P_PARITY_SYMBOLS + 1;
constexpr std::size_t MAX_ERRORS = P_PARITY_SYMBOLS / 2;
constexpr std::size_t MAX_POSITION_POWER = 256;  // position powers are 8-bit exponents

using Locator = std::array<Gf64, LOCATOR_LENGTH>;

// A polynomial of at most LOCATOR_LENGTH coefficients with its leading zeros removed.
struct TrimmedPolynomial {
  Locator coefficients{};
  std::size_t length = 0;

  std::span<const Gf64> view() const { return {coefficients.data(), length}; }
  std::size_t degree() const { return length - 1; }
  // Coefficient of x^k.
  Gf64 term(std::size_t k) const { return k < length ? coefficients[length - 1 - k] : Gf64{0}; }
};

struct ErrorList {
  std::array<std::size_t, MAX_ERRORS> positions{};
  std::array<Gf64, MAX_ERRORS> magnitudes{};
  std::size_t count = 0;
};

// Coefficient of x^k in a locator array.
Gf64& term(Locator& poly, std::size_t k) {
  return poly[LOCATOR_LENGTH - 1 - k];
}

Locator scaled(const Locator& poly, Gf64 factor) {
  Locator out{};
  for (std::size_t k = 0; k < LOCATOR_LENGTH; ++k) out[k] = gf_mul(poly[k], factor);
  return out;
}

Locator berlekamp_massey(const PSyndromes& s) {
  Locator lambda{0, 0, 0, 0, 1};
  Locator b{0, 0, 0, 0, 1};
  std::size_t length = 0;
  for (std::size_t i = 0; i < P_PARITY_SYMBOLS; ++i) {
    // Delta = S_i + sum_{j=1..L} Lambda_j S_{i-j}
    Gf64 delta = s[i];
    for (std::size_t j = 1; j <= length; ++j) delta ^= gf_mul(term(lambda, j), s[i - j]);
    // B(x) <- x B(x)
    std::rotate(b.begin(), b.begin() + 1, b.end());
    if (delta == 0) continue;
    if (2 * length <= i) {
      // (Lambda, B) <- (Delta B, Lambda / Delta)
      const Locator previous = lambda;
      lambda = scaled(b, delta);
      b = scaled(previous, gf_inv(delta));
      length = i + 1 - length;
    }
    // Lambda(x) <- Lambda(x) + Delta B(x)
    const Locator correction = scaled(b, delta);
    for (std::size_t k = 0; k < LOCATOR_LENGTH; ++k) lambda[k] ^= correction[k];
  }
  return lambda;
}

TrimmedPolynomial trim_leading_zeros(const Locator& poly) {
  std::size_t first = 0;
  while (first + 1 < LOCATOR_LENGTH && poly[first] == 0) ++first;
  TrimmedPolynomial out;
  out.length = LOCATOR_LENGTH - first;
  std::copy(poly.begin() + static_cast<std::ptrdiff_t>(first), poly.end(),
            out.coefficients.begin());
  return out;
}

Gf64 position_power(std::size_t n, std::size_t index) {
  // X_i = alpha^(n-1-i)
  return gf_alpha_pow(static_cast<std::uint8_t>(n - 1 - index));
}

// Chien-style search over the pack positions only: a root elsewhere is never found.
// Returns false when more roots turn up than can be corrected.
bool find_error_positions(const TrimmedPolynomial& lambda, std::size_t n, ErrorList& errors) {
  for (std::size_t i = 0; i < n; ++i) {
    if (gf_evaluate(lambda.view(), gf_inv(position_power(n, i))) != 0) continue;
    if (errors.count == MAX_ERRORS) return false;
    errors.positions[errors.count++] = i;
  }
  return true;
}

// Omega(x) = S(x) Lambda(x) mod x^4, highest degree first.
std::array<Gf64, P_PARITY_SYMBOLS> error_evaluator(const PSyndromes& s,
                                                   const TrimmedPolynomial& lambda) {
  std::array<Gf64, P_PARITY_SYMBOLS> omega{};
  for (std::size_t k = 0; k < P_PARITY_SYMBOLS; ++k) {
    Gf64 sum = 0;
    for (std::size_t j = 0; j <= k; ++j) sum ^= gf_mul(s[k - j], lambda.term(j));
    omega[P_PARITY_SYMBOLS - 1 - k] = sum;
  }
  return omega;
}

// Lambda'(x): in characteristic 2 only the odd terms survive, Lambda_k x^(k-1).
TrimmedPolynomial formal_derivative(const TrimmedPolynomial& lambda) {
  TrimmedPolynomial out;
  out.length = lambda.degree();
  for (std::size_t k = 1; k <= lambda.degree(); ++k) {
    out.coefficients[lambda.degree() - k] = (k % 2 == 1) ? lambda.term(k) : Gf64{0};
  }
  return out;
}

// Forney: Y = X Omega(X^-1) / Lambda'(X^-1), and 0 where either factor vanishes.
void forney_values(const PSyndromes& s, const TrimmedPolynomial& lambda, std::size_t n,
                   ErrorList& errors) {
  const auto omega = error_evaluator(s, lambda);
  const TrimmedPolynomial derivative = formal_derivative(lambda);
  for (std::size_t e = 0; e < errors.count; ++e) {
    const Gf64 x = position_power(n, errors.positions[e]);
    const Gf64 x_inv = gf_inv(x);
    const Gf64 num = gf_mul(x, gf_evaluate(omega, x_inv));
    const Gf64 den = gf_evaluate(derivative.view(), x_inv);
    errors.magnitudes[e] = (num == 0 || den == 0) ? Gf64{0} : gf_div(num, den);
  }
}

// One solution w of w^2 + w = c for each c, where there is one (the other is w + 1): the roots
// of a quadratic by table.
struct QuadraticRoots {
  std::array<Gf64, FIELD_SIZE> root{};
  std::array<bool, FIELD_SIZE> solvable{};
};

constexpr QuadraticRoots make_quadratic_roots() {
  QuadraticRoots table{};
  for (unsigned w = 0; w < FIELD_SIZE; ++w) {
    const unsigned c = gf_mul(static_cast<Gf64>(w), static_cast<Gf64>(w)) ^ w;
    if (!table.solvable[c]) {
      table.root[c] = static_cast<Gf64>(w);
      table.solvable[c] = true;
    }
  }
  return table;
}

inline constexpr QuadraticRoots QUADRATIC_ROOTS = make_quadratic_roots();
static_assert(QUADRATIC_ROOTS.solvable[0] && QUADRATIC_ROOTS.root[0] == 0);

// The pack index of a locator value X = alpha^(n-1-i), or nothing for a power outside the pack.
std::optional<std::size_t> index_of(Gf64 x, std::size_t n) {
  if (x == 0 || LOG[x] >= n) return std::nullopt;
  return n - 1 - LOG[x];
}

// Every product, and every inverse, as one table lookup without a branch: the direct solution
// is a short chain of products, and a damaged pack takes it.
struct ProductTables {
  std::array<std::array<Gf64, FIELD_SIZE>, FIELD_SIZE> product{};
  std::array<Gf64, FIELD_SIZE> inverse{};  // of 0: 0, never used
};

constexpr ProductTables make_product_tables() {
  ProductTables t{};
  for (unsigned a = 0; a < FIELD_SIZE; ++a) {
    for (unsigned b = 0; b < FIELD_SIZE; ++b)
      t.product[a][b] = gf_mul(static_cast<Gf64>(a), static_cast<Gf64>(b));
    if (a != 0) t.inverse[a] = gf_div(1, static_cast<Gf64>(a));
  }
  return t;
}

inline constexpr ProductTables PRODUCTS = make_product_tables();
static_assert(PRODUCTS.product[2][33] == 1 && PRODUCTS.inverse[2] == 33);

Gf64 times(Gf64 a, Gf64 b) {
  return PRODUCTS.product[a][b];
}

// One or two errors straight from the four syndromes, repaired in place: one error when
// S1/S0 = S2/S1 = S3/S2 = X, its value S0; two when the locator z^2 + s1 z + s2 (from Newton's
// identities) splits into two distinct pack positions, found by table, their values from S0 and
// S1. Such a pattern is the only one of weight two or less that gives these syndromes, so the
// repaired pack is a codeword. False, the pack untouched, for what neither form explains.
bool repair_directly(std::span<Gf64> symbols, const PSyndromes& s) {
  const std::size_t n = symbols.size();
  if (s[0] != 0 && s[1] != 0) {
    const Gf64 x = times(s[1], PRODUCTS.inverse[s[0]]);
    if (times(s[1], x) == s[2] && times(s[2], x) == s[3]) {
      const auto index = index_of(x, n);
      if (!index) return false;
      symbols[*index] ^= s[0];
      return true;
    }
  }
  const Gf64 d = times(s[1], s[1]) ^ times(s[0], s[2]);
  if (d == 0) return false;
  const Gf64 d_inverse = PRODUCTS.inverse[d];
  const Gf64 s1 = times(times(s[0], s[3]) ^ times(s[1], s[2]), d_inverse);
  const Gf64 s2 = times(times(s[1], s[3]) ^ times(s[2], s[2]), d_inverse);
  if (s1 == 0 || s2 == 0) return false;  // a double root, or a root at 0
  // z = s1 w turns z^2 + s1 z + s2 into w^2 + w = s2 / s1^2.
  const Gf64 s1_inverse = PRODUCTS.inverse[s1];
  const Gf64 c = times(s2, times(s1_inverse, s1_inverse));
  if (!QUADRATIC_ROOTS.solvable[c]) return false;
  const Gf64 x1 = times(s1, QUADRATIC_ROOTS.root[c]);
  const Gf64 x2 = x1 ^ s1;
  const auto i1 = index_of(x1, n), i2 = index_of(x2, n);
  if (!i1 || !i2) return false;
  const Gf64 y1 = times(s[1] ^ times(s[0], x2), s1_inverse);  // X1 + X2 = s1
  symbols[*i1] ^= y1;
  symbols[*i2] ^= s[0] ^ y1;
  return true;
}

}  // namespace

PSyndromes p_parity_syndromes(std::span<const Gf64> symbols) {
  // S_j = pack(alpha^j): the four Horner passes run side by side, one symbol at a time, so that
  // their independent chains of table lookups overlap.
  PSyndromes s{};
  for (Gf64 symbol : symbols) {
    for (unsigned j = 0; j < P_PARITY_SYMBOLS; ++j)
      s[j] = gf_add(gf_mul_alpha_pow(s[j], j), symbol);
  }
  return s;
}

PCorrection p_parity_correct_general(std::span<Gf64> symbols, const PSyndromes& s) {
  const std::size_t n = symbols.size();
  if (n > MAX_POSITION_POWER) throw FatalError{"pack longer than 256 symbols"};
  if (all_zero(s)) return PCorrection::CLEAN;

  const TrimmedPolynomial lambda = trim_leading_zeros(berlekamp_massey(s));
  if (lambda.degree() > MAX_ERRORS) return PCorrection::UNCORRECTABLE;

  ErrorList errors;
  if (!find_error_positions(lambda, n, errors)) return PCorrection::UNCORRECTABLE;
  forney_values(s, lambda, n, errors);

  // A failed repair must not leave extra wrong symbols behind: keep the original to restore.
  std::array<Gf64, MAX_ERRORS> original{};
  for (std::size_t e = 0; e < errors.count; ++e) {
    original[e] = symbols[errors.positions[e]];
    symbols[errors.positions[e]] ^= errors.magnitudes[e];
  }
  if (all_zero(p_parity_syndromes(symbols))) return PCorrection::CORRECTED;
  for (std::size_t e = 0; e < errors.count; ++e) symbols[errors.positions[e]] = original[e];
  return PCorrection::UNCORRECTABLE;
}

PCorrection p_parity_correct(std::span<Gf64> symbols, const PSyndromes& s) {
  const std::size_t n = symbols.size();
  if (n > MAX_POSITION_POWER) throw FatalError{"pack longer than 256 symbols"};
  if (all_zero(s)) return PCorrection::CLEAN;
  if (repair_directly(symbols, s)) return PCorrection::CORRECTED;
  // Up to 63 symbols every position has its own locator, and the direct forms find every
  // pattern of one or two errors: what they reject has three or more, beyond the search too.
  if (n < FIELD_SIZE) return PCorrection::UNCORRECTABLE;
  return p_parity_correct_general(symbols, s);
}

PCorrection p_parity_correct(std::span<Gf64> symbols) {
  return p_parity_correct(symbols, p_parity_syndromes(symbols));
}

}  // namespace tolvex
