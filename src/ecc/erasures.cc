#include "ecc/erasures.h"

#include <algorithm>
#include <vector>

namespace tolvex {
namespace {

constexpr std::size_t PARITY = P_PARITY_SYMBOLS;

// X^j for the locator X = alpha^(23 - position) of a symbol: symbol 0 is the highest power.
Gf64 locator_power(std::size_t position, unsigned j) {
  return gf_alpha_pow(static_cast<std::uint8_t>((j * (PACK_SYMBOLS - 1 - position)) % GROUP_ORDER));
}

// The values Y_k at the known locators X_k of `positions` with sum_k Y_k X_k^j = S_j for
// j = 0..3, by Gaussian elimination; nothing when the four equations have no common solution.
std::optional<std::vector<Gf64>> gaussian_error_values(const PSyndromes& s,
                                                       std::span<const std::size_t> positions) {
  const std::size_t m = positions.size();
  std::array<std::array<Gf64, PARITY + 1>, PARITY> rows{};
  for (unsigned j = 0; j < PARITY; ++j) {
    for (std::size_t k = 0; k < m; ++k) rows[j][k] = locator_power(positions[k], j);
    rows[j][PARITY] = s[j];
  }
  std::size_t rank = 0;
  std::array<std::size_t, PARITY> pivot_of{};
  for (std::size_t col = 0; col < m && rank < PARITY; ++col) {
    std::size_t pick = rank;
    while (pick < PARITY && rows[pick][col] == 0) ++pick;
    if (pick == PARITY)
      return std::nullopt;  // positions not independent: cannot happen for distinct ones
    std::swap(rows[pick], rows[rank]);
    const Gf64 inverse = gf_inv(rows[rank][col]);
    for (Gf64& v : rows[rank]) v = gf_mul(v, inverse);
    for (std::size_t r = 0; r < PARITY; ++r) {
      if (r == rank || rows[r][col] == 0) continue;
      const Gf64 factor = rows[r][col];
      for (std::size_t c = 0; c <= PARITY; ++c) rows[r][c] ^= gf_mul(factor, rows[rank][c]);
    }
    pivot_of[col] = rank++;
  }
  for (std::size_t r = rank; r < PARITY; ++r) {
    if (rows[r][PARITY] != 0) return std::nullopt;  // the other equations disagree
  }
  std::vector<Gf64> values(m);
  for (std::size_t k = 0; k < m; ++k) values[k] = rows[pivot_of[k]][PARITY];
  return values;
}

// Every set of `count` error positions outside `taken`, in ascending order, until `visit` says
// stop.
template <typename Visit>
bool each_position_set(std::size_t count, std::span<const std::size_t> taken,
                       std::vector<std::size_t>& chosen, std::size_t from, Visit& visit) {
  if (chosen.size() == count) return visit(chosen);
  for (std::size_t p = from; p < PACK_SYMBOLS; ++p) {
    if (std::find(taken.begin(), taken.end(), p) != taken.end()) continue;
    chosen.push_back(p);
    if (each_position_set(count, taken, chosen, p + 1, visit)) return true;
    chosen.pop_back();
  }
  return false;
}

}  // namespace

std::optional<PCodeword> decode_with_erasures(const PCodeword& word,
                                              std::span<const std::size_t> erasures) {
  const std::size_t f = erasures.size();
  if (f > PARITY) return std::nullopt;
  const PSyndromes s = p_parity_syndromes(word);
  if (all_zero(s)) return word;
  std::optional<PCodeword> found;
  for (std::size_t e = 0; 2 * e + f <= PARITY && !found; ++e) {
    std::vector<std::size_t> chosen;
    auto visit = [&](const std::vector<std::size_t>& errors) {
      std::vector<std::size_t> unknown(erasures.begin(), erasures.end());
      unknown.insert(unknown.end(), errors.begin(), errors.end());
      const auto values = gaussian_error_values(s, unknown);
      if (!values) return false;
      // An error must change its symbol; a zero there is the same pattern with fewer errors.
      for (std::size_t k = f; k < unknown.size(); ++k) {
        if ((*values)[k] == 0) return false;
      }
      PCodeword repaired = word;
      for (std::size_t k = 0; k < unknown.size(); ++k) repaired[unknown[k]] ^= (*values)[k];
      if (!all_zero(p_parity_syndromes(repaired))) return false;
      found = repaired;
      return true;
    };
    each_position_set(e, erasures, chosen, 0, visit);
  }
  return found;
}

}  // namespace tolvex
