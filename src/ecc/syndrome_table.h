#pragma once

// All six syndromes of a pack at once. Every syndrome is a sum over the pack's symbols of
// symbol * constant, so each (position, value) pair contributes a fixed amount to each of them:
// one table entry holds the contributions of one symbol to S0..S3 (P parity, all 24 positions)
// and to Q0, Q1 (Q parity, positions 0..3), and a pack's syndromes are the XOR of its 24 entries.

#include <array>
#include <cstdint>

#include "ecc/gf64.h"
#include "ecc/p_parity.h"
#include "ecc/q_parity.h"

namespace tolvex {

inline constexpr unsigned Q_SYNDROME_SHIFT = 32;  // Q0 in byte 4, Q1 in byte 5
inline constexpr std::uint64_t P_SYNDROME_BITS = 0xFFFFFFFFULL;

/// S0 | S1 << 8 | S2 << 16 | S3 << 24 | Q0 << 32 | Q1 << 40; zero exactly when P and Q both hold.
using PackSyndromes = std::uint64_t;

using SyndromeTable = std::array<std::array<PackSyndromes, FIELD_SIZE>, PACK_SYMBOLS>;

constexpr Gf64 alpha_pow_times(Gf64 value, unsigned exponent) {
  return gf_mul(value, gf_alpha_pow(static_cast<std::uint8_t>(exponent)));
}

constexpr SyndromeTable make_syndrome_table() {
  SyndromeTable table{};
  for (unsigned i = 0; i < PACK_SYMBOLS; ++i) {
    for (unsigned v = 0; v < FIELD_SIZE; ++v) {
      PackSyndromes entry = 0;
      // S_j gets symbol_i * (alpha^j)^(23 - i)
      for (unsigned j = 0; j < P_PARITY_SYMBOLS; ++j) {
        entry |= PackSyndromes{alpha_pow_times(static_cast<Gf64>(v), j * (23 - i))} << (8 * j);
      }
      // Q_j gets symbol_i * (alpha^j)^(3 - i), for the four symbols Q covers
      for (unsigned j = 0; i < Q_COVERED_SYMBOLS && j < 2; ++j) {
        entry |= PackSyndromes{alpha_pow_times(static_cast<Gf64>(v), j * (3 - i))}
                 << (Q_SYNDROME_SHIFT + 8 * j);
      }
      table[i][v] = entry;
    }
  }
  return table;
}

inline constexpr SyndromeTable SYNDROME_TABLE = make_syndrome_table();

/// A pack's six syndromes: its 24 symbols (each below 64) summed by the table.
constexpr PackSyndromes pack_syndromes(const Gf64* symbols) {
  PackSyndromes s = 0;
  for (std::size_t j = 0; j < PACK_SYMBOLS; ++j) s ^= SYNDROME_TABLE[j][symbols[j]];
  return s;
}

static_assert(SYNDROME_TABLE[23][5] == 0x05050505);         // the last symbol has X = 1, outside Q
static_assert((SYNDROME_TABLE[0][1] >> 32) == 0x0801);      // Q1 gets alpha^3 = 8 from symbol 0
static_assert(((SYNDROME_TABLE[0][1] >> 8) & 0xFF) == 41);  // S1 gets alpha^23 = 41

constexpr PSyndromes p_syndromes_of(PackSyndromes s) {
  return {static_cast<Gf64>(s), static_cast<Gf64>(s >> 8), static_cast<Gf64>(s >> 16),
          static_cast<Gf64>(s >> 24)};
}

constexpr bool p_parity_holds(PackSyndromes s) {
  return (s & P_SYNDROME_BITS) == 0;
}

constexpr bool q_parity_holds(PackSyndromes s) {
  return (s >> Q_SYNDROME_SHIFT) == 0;
}

}  // namespace tolvex
