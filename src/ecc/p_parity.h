#pragma once

// P parity: the whole pack, read as a polynomial with symbol 0 highest, is a Reed-Solomon codeword
// with the roots alpha^0..alpha^3. Distance 5: up to two damaged symbols anywhere are repaired.

#include <array>
#include <cstddef>
#include <span>

#include "ecc/gf64.h"

namespace tolvex {

inline constexpr std::size_t PACK_SYMBOLS = 24;  // the code's length: one pack
inline constexpr unsigned P_PARITY_SYMBOLS = 4;

using PSyndromes = std::array<Gf64, P_PARITY_SYMBOLS>;

/// S_j = pack(alpha^j) for j = 0..3; the pack is a P codeword exactly when all four are 0.
PSyndromes p_parity_syndromes(std::span<const Gf64> symbols);

constexpr bool all_zero(const PSyndromes& s) {
  return (s[0] | s[1] | s[2] | s[3]) == 0;
}

enum class PCorrection {
  CLEAN,          // the syndromes were zero: a codeword, untouched
  CORRECTED,      // repaired in place into a codeword
  UNCORRECTABLE,  // no codeword within reach: the pack is exactly as it came in
};

/// Repairs up to two damaged symbols in place, given the pack's syndromes: one or two errors
/// solved straight from the syndromes; spans longer than 63 symbols, whose positions share
/// locators, go to the general decoder below.
PCorrection p_parity_correct(std::span<Gf64> symbols, const PSyndromes& syndromes);
/// The general decoder: Berlekamp-Massey, a search of every position, Forney's values and a
/// check of the result. The same results as p_parity_correct, at several times the cost.
PCorrection p_parity_correct_general(std::span<Gf64> symbols, const PSyndromes& syndromes);
/// The same, computing the syndromes first.
PCorrection p_parity_correct(std::span<Gf64> symbols);

}  // namespace tolvex
