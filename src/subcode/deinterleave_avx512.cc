// The de-interleave and the syndromes with AVX-512 byte permutes (VBMI) and GF(2) affine
// transforms (GFNI): a gather of 96 symbols is a few permutes, and a multiplication by a field
// constant is one affine transform of 8x8 bits.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "subcode/avx512.h"
#include "subcode/deinterleave.h"

namespace tolvex {
namespace {

using avx512::load;
using avx512::store_low_half;
using avx512::ZMM;
using avx512::ZmmBytes;

// Indices and masks that gather result symbols [first, first + 64) from the window: symbols
// at offsets below 128 come from the first two 64-byte loads, below 256 from the next two, the
// rest from the fifth.
struct GatherPlan {
  ZmmBytes low, middle, high;
  std::uint64_t low_mask = 0, middle_mask = 0, high_mask = 0;
};

constexpr GatherPlan make_gather_plan(std::size_t first) {
  GatherPlan plan{};
  for (std::size_t lane = 0; lane < ZMM && first + lane < SECTOR_SIZE; ++lane) {
    const unsigned offset = DEINTERLEAVE_OFFSETS[first + lane];
    const std::uint64_t bit = std::uint64_t{1} << lane;
    if (offset < 128) {
      plan.low.value[lane] = static_cast<std::uint8_t>(offset);
      plan.low_mask |= bit;
    } else if (offset < 256) {
      plan.middle.value[lane] = static_cast<std::uint8_t>(offset - 128);
      plan.middle_mask |= bit;
    } else {
      plan.high.value[lane] = static_cast<std::uint8_t>(offset - 256);
      plan.high_mask |= bit;
    }
  }
  return plan;
}

constexpr GatherPlan FIRST_PLAN = make_gather_plan(0);
constexpr GatherPlan SECOND_PLAN = make_gather_plan(ZMM);
// The fifth load reads eight bytes from offset 256: every symbol must lie within them.
constexpr unsigned HIGHEST_OFFSET =
    *std::max_element(DEINTERLEAVE_OFFSETS.begin(), DEINTERLEAVE_OFFSETS.end());
constexpr unsigned FIFTH_LOAD = 256;
static_assert(HIGHEST_OFFSET >= FIFTH_LOAD && HIGHEST_OFFSET - FIFTH_LOAD < 8 &&
              FIFTH_LOAD + 8 <= WINDOW_SIZE);

// Symbol j of every pack side by side: byte 4j + p is symbol j of pack p.
constexpr ZmmBytes make_by_position(std::size_t first) {
  ZmmBytes idx{};
  for (std::size_t t = 0; t < ZMM; ++t) {
    const std::size_t symbol = first + t;
    idx.value[t] = static_cast<std::uint8_t>(
        symbol < SECTOR_SIZE ? PACK_SIZE * (symbol % PACKS_PER_SECTOR) + symbol / PACKS_PER_SECTOR
                             : 0);
  }
  return idx;
}

constexpr ZmmBytes BY_POSITION_FIRST = make_by_position(0);
constexpr ZmmBytes BY_POSITION_SECOND = make_by_position(ZMM);

// The 8x8 bit matrix of y = c * x in GF(2^6), in the form the affine transform takes: byte 7 - r
// of the qword selects the bits of x whose images have bit r set.
constexpr std::uint64_t multiplication_matrix(Gf64 c) {
  std::uint64_t matrix = 0;
  for (unsigned r = 0; r < 6; ++r) {
    std::uint64_t row = 0;
    for (unsigned b = 0; b < 6; ++b) {
      if ((gf_mul(c, static_cast<Gf64>(1U << b)) >> r) & 1U) row |= 1U << b;
    }
    matrix |= row << (8 * (7 - r));
  }
  return matrix;
}

// Two positions at a time, four lanes each: for the pair (2k, 2k + 1), lanes 0..3 turn symbol
// 2k into its parts of S0..S3, symbol * (alpha^j)^(23 - 2k), and lanes 4..7 do the same for
// symbol 2k + 1. The Q syndromes take the four positions they cover in two pairs of their own:
// lanes 0, 1 and 4, 5 give Q0 and Q1, symbol * (alpha^j)^(3 - i).
struct alignas(64) PairMatrices {
  std::uint64_t lane[8];
};

constexpr std::size_t PAIRS = PACK_SIZE / 2;
constexpr std::size_t Q_PAIRS = Q_COVERED_SYMBOLS / 2;
constexpr std::size_t PAIR_LANES = 4;

constexpr std::array<PairMatrices, PAIRS> make_p_matrices() {
  std::array<PairMatrices, PAIRS> all{};
  for (unsigned i = 0; i < PACK_SIZE; ++i) {
    for (unsigned j = 0; j < P_PARITY_SYMBOLS; ++j) {
      all[i / 2].lane[PAIR_LANES * (i % 2) + j] =
          multiplication_matrix(gf_alpha_pow(static_cast<std::uint8_t>(j * (PACK_SIZE - 1 - i))));
    }
  }
  return all;
}

constexpr std::array<PairMatrices, Q_PAIRS> make_q_matrices() {
  std::array<PairMatrices, Q_PAIRS> all{};
  for (unsigned i = 0; i < Q_COVERED_SYMBOLS; ++i) {
    for (unsigned j = 0; j < 2; ++j) {
      all[i / 2].lane[PAIR_LANES * (i % 2) + j] = multiplication_matrix(
          gf_alpha_pow(static_cast<std::uint8_t>(j * (Q_COVERED_SYMBOLS - 1 - i))));
    }
  }
  return all;
}

constexpr auto P_MATRICES = make_p_matrices();
constexpr auto Q_MATRICES = make_q_matrices();

// Syndrome byte k of pack p: S_k at byte 8k + p of the P sums (k < 4), Q_(k-4) at byte
// 8(k - 4) + p of the Q sums, the second table of the permute (k = 4, 5); a pack's six together.
constexpr ZmmBytes make_syndrome_order() {
  ZmmBytes idx{};
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
    for (std::size_t k = 0; k < 8; ++k) {
      idx.value[8 * p + k] = static_cast<std::uint8_t>(k < 4 ? 8 * k + p : ZMM + 8 * (k % 4) + p);
    }
  }
  return idx;
}

constexpr ZmmBytes SYNDROME_ORDER = make_syndrome_order();

// Symbol 0 of each pack, to bytes 0..3.
constexpr ZmmBytes make_commands() {
  ZmmBytes idx{};
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p)
    idx.value[p] = static_cast<std::uint8_t>(PACK_SIZE * p);
  return idx;
}

constexpr ZmmBytes COMMANDS = make_commands();
constexpr std::uint64_t SYNDROME_BYTES = 0x3F3F3F3FULL;  // six bytes of each of four packs

TOLVEX_AVX512_GFNI inline __m512i gather(const GatherPlan& plan, const __m512i* w) {
  const __m512i low = _mm512_maskz_permutex2var_epi8(plan.low_mask, w[0], load(plan.low), w[1]);
  const __m512i middle =
      _mm512_maskz_permutex2var_epi8(plan.middle_mask, w[2], load(plan.middle), w[3]);
  const __m512i high = _mm512_maskz_permutexvar_epi8(plan.high_mask, load(plan.high), w[4]);
  return _mm512_and_si512(_mm512_or_si512(low, _mm512_or_si512(middle, high)),
                          _mm512_set1_epi8(0x3F));
}

TOLVEX_AVX512_GFNI SectorSyndromes deinterleave_checked_avx512(SymbolWindow window,
                                                               SectorSymbols out) {
  const std::uint8_t* w = window.data();
  const __m512i loads[5] = {
      _mm512_loadu_si512(w), _mm512_loadu_si512(w + 64), _mm512_loadu_si512(w + 128),
      _mm512_loadu_si512(w + 192),
      _mm512_zextsi128_si512(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + FIFTH_LOAD)))};
  const __m512i first = gather(FIRST_PLAN, loads);
  const __m512i second = gather(SECOND_PLAN, loads);
  _mm512_storeu_si512(out.data(), first);
  store_low_half(out.data() + ZMM, second);

  // Each position's four symbols, one 32-bit lane each: positions 0..15, then 16..23.
  const __m512i by_position[2] = {
      _mm512_permutex2var_epi8(first, load(BY_POSITION_FIRST), second),
      _mm512_permutex2var_epi8(first, load(BY_POSITION_SECOND), second)};
  constexpr std::size_t LANES = ZMM / 4;
  __m512i p_sums = _mm512_setzero_si512();
  __m512i q_sums = _mm512_setzero_si512();
#pragma GCC unroll 12
  for (std::size_t k = 0; k < PAIRS; ++k) {
    // Position 2k's four symbols in lanes 0..3 (both halves of each), 2k + 1's in lanes 4..7.
    const int low = static_cast<int>((2 * k) % LANES);
    const __m512i pair = _mm512_maskz_permutexvar_epi32(
        0xFFFF,
        _mm512_set_epi32(low + 1, low + 1, low + 1, low + 1, low + 1, low + 1, low + 1, low + 1,
                         low, low, low, low, low, low, low, low),
        by_position[2 * k / LANES]);
    p_sums = _mm512_xor_si512(
        p_sums, _mm512_gf2p8affine_epi64_epi8(pair, _mm512_load_si512(P_MATRICES[k].lane), 0));
    if (k < Q_PAIRS) {
      q_sums = _mm512_xor_si512(
          q_sums, _mm512_gf2p8affine_epi64_epi8(pair, _mm512_load_si512(Q_MATRICES[k].lane), 0));
    }
  }
  // Fold each pair's two positions together: lanes 4..7 onto lanes 0..3.
  p_sums = _mm512_xor_si512(p_sums, _mm512_shuffle_i64x2(p_sums, p_sums, 0x4E));
  q_sums = _mm512_xor_si512(q_sums, _mm512_shuffle_i64x2(q_sums, q_sums, 0x4E));
  const __m512i by_pack = _mm512_maskz_permutex2var_epi8(SYNDROME_BYTES | (SYNDROME_BYTES << 32),
                                                         p_sums, load(SYNDROME_ORDER), q_sums);
  SectorSyndromes syndromes;
  store_low_half(syndromes.pack.data(), by_pack);
  const auto commands = static_cast<std::uint32_t>(_mm_cvtsi128_si32(
      _mm512_castsi512_si128(_mm512_permutex2var_epi8(first, load(COMMANDS), second))));
  std::memcpy(syndromes.commands.data(), &commands, sizeof commands);
  syndromes.all_clean = _mm512_test_epi64_mask(by_pack, by_pack) == 0;
  return syndromes;
}

}  // namespace

// One sector after another, under the same target as the sector form so that the form is
// inlined into the loop.
TOLVEX_AVX512_GFNI void deinterleave_run_avx512(std::span<const std::uint8_t> sectors,
                                                std::span<Gf64> out,
                                                std::span<SectorSyndromes> result) {
  check_run_contract(sectors, out, result);
  for (std::size_t t = 0; t < result.size(); ++t) {
    result[t] =
        deinterleave_checked_avx512(SymbolWindow(sectors.data() + SECTOR_SIZE * t, WINDOW_SIZE),
                                    SectorSymbols(out.data() + SECTOR_SIZE * t, SECTOR_SIZE));
  }
}

}  // namespace tolvex
