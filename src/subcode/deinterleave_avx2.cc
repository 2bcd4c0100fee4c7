// The de-interleave gather and the syndrome lookups with AVX2 gathers: eight window bytes, or
// four table entries, per instruction.

#include <immintrin.h>

#include <algorithm>

#include "subcode/deinterleave.h"

namespace tolvex {
namespace {

constexpr std::size_t kLanes = 8;  // 32-bit lanes in a 256-bit register
constexpr std::size_t kGroups = SECTOR_SIZE / kLanes;
constexpr std::size_t kGroupsPerPack = PACK_SIZE / kLanes;

// Window offsets of the 96 result symbols, and the table row of each (its place in its pack),
// as 32-bit lanes.
struct alignas(32) Lanes {
  std::int32_t value[SECTOR_SIZE];
};

constexpr Lanes make_offset_lanes() {
  Lanes lanes{};
  for (std::size_t n = 0; n < SECTOR_SIZE; ++n)
    lanes.value[n] = static_cast<std::int32_t>(DEINTERLEAVE_OFFSETS[n]);
  return lanes;
}

constexpr Lanes make_row_lanes() {
  Lanes lanes{};
  for (std::size_t n = 0; n < SECTOR_SIZE; ++n)
    lanes.value[n] = static_cast<std::int32_t>((n % PACK_SIZE) * kFieldSize);
  return lanes;
}

constexpr Lanes kOffsetLanes = make_offset_lanes();
constexpr Lanes kRowLanes = make_row_lanes();
// A gather reads four bytes at each offset: the highest must leave room for them.
static_assert(*std::max_element(DEINTERLEAVE_OFFSETS.begin(), DEINTERLEAVE_OFFSETS.end()) + 4 <=
              WINDOW_SIZE);

__attribute__((target("avx2"))) inline __m256i load_lanes(const Lanes& lanes, std::size_t group) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.value + kLanes * group));
}

__attribute__((target("avx2"))) inline PackSyndromes xor_of_lanes(__m256i v) {
  const __m128i half = _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<PackSyndromes>(
      _mm_cvtsi128_si64(_mm_xor_si128(half, _mm_unpackhi_epi64(half, half))));
}

// Four registers of 32-bit symbols to 32 bytes in order.
__attribute__((target("avx2"))) inline __m256i narrow_to_bytes(const __m256i* v) {
  const __m256i words_a = _mm256_packus_epi32(v[0], v[1]);
  const __m256i words_b = _mm256_packus_epi32(v[2], v[3]);
  const __m256i bytes = _mm256_packus_epi16(words_a, words_b);
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

}  // namespace

__attribute__((target("avx2"))) SectorSyndromes deinterleave_checked_avx2(SymbolWindow window,
                                                                          SectorSymbols out) {
  const auto* base = reinterpret_cast<const int*>(window.data());
  const auto* table = reinterpret_cast<const long long*>(SYNDROME_TABLE.data());
  const __m256i rw_mask = _mm256_set1_epi32(0x3F);
  __m256i symbols[kGroups];
  __m256i sums[PACKS_PER_SECTOR] = {};
  for (std::size_t g = 0; g < kGroups; ++g) {
    symbols[g] =
        _mm256_and_si256(_mm256_i32gather_epi32(base, load_lanes(kOffsetLanes, g), 1), rw_mask);
    const __m256i entries = _mm256_add_epi32(symbols[g], load_lanes(kRowLanes, g));
    const __m256i low = _mm256_i32gather_epi64(table, _mm256_castsi256_si128(entries), 8);
    const __m256i high = _mm256_i32gather_epi64(table, _mm256_extracti128_si256(entries, 1), 8);
    __m256i& sum = sums[g / kGroupsPerPack];
    sum = _mm256_xor_si256(sum, _mm256_xor_si256(low, high));
  }
  for (std::size_t k = 0; k < kGroups / 4; ++k) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.data() + 32 * k),
                        narrow_to_bytes(symbols + 4 * k));
  }
  SectorSyndromes syndromes;
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
    syndromes.pack[p] = xor_of_lanes(sums[p]);
    // A pack's symbol 0 is the first lane of its first group.
    syndromes.commands[p] = static_cast<Gf64>(_mm256_cvtsi256_si32(symbols[kGroupsPerPack * p]));
  }
  const auto& all = syndromes.pack;
  syndromes.all_clean = (all[0] | all[1] | all[2] | all[3]) == 0;
  return syndromes;
}

}  // namespace tolvex
