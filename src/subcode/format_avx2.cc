// split_channels with AVX2: each byte's top bit of 32 bytes at once, one channel after another.

#include <immintrin.h>

#include <cstring>

#include "subcode/format.h"

namespace tolvex {

__attribute__((target("avx2"))) void split_channels_avx2(SectorBytes sector, SubRecordSpan out) {
  // Within each group of eight bytes the first must land in the top bit of the mask byte.
  const __m256i reverse_groups =
      _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                       15, 14, 13, 12, 11, 10, 9, 8);
  constexpr std::size_t CHUNK = 32;
  constexpr std::size_t BYTES_PER_CHUNK = CHUNK / 8;  // mask bytes of one channel per chunk
  for (std::size_t chunk = 0; chunk < SECTOR_SIZE / CHUNK; ++chunk) {
    __m256i bits = _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sector.data() + CHUNK * chunk)),
        reverse_groups);
    for (std::size_t block = 0; block < CHANNEL_COUNT; ++block) {
      const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(bits));
      std::memcpy(out.data() + CHANNEL_BLOCK_SIZE * block + BYTES_PER_CHUNK * chunk, &mask,
                  sizeof mask);
      bits = _mm256_add_epi8(bits, bits);  // the next channel's bit to the top
    }
  }
}

// Output bytes 8k..8k+7 hold bit 7 - j of channel c's byte k in bit 7 - c of byte 8k + j: each
// channel's four bytes of a 32-byte chunk spread over eight lanes each, tested bit by bit.
__attribute__((target("avx2"))) void merge_channels_avx2(SectorBytes record, SubRecordSpan out) {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                          2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i lane_bit = _mm256_set1_epi64x(static_cast<long long>(0x0102040810204080ULL));
  constexpr std::size_t CHUNK = 32;
  constexpr std::size_t BYTES_PER_CHUNK = CHUNK / 8;
  for (std::size_t chunk = 0; chunk < SECTOR_SIZE / CHUNK; ++chunk) {
    __m256i bytes = _mm256_setzero_si256();
    for (std::size_t c = 0; c < CHANNEL_COUNT; ++c) {
      std::uint32_t four;
      std::memcpy(&four, record.data() + CHANNEL_BLOCK_SIZE * c + BYTES_PER_CHUNK * chunk,
                  sizeof four);
      const __m256i channel =
          _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(four)), spread);
      const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(channel, lane_bit), lane_bit);
      bytes = _mm256_or_si256(
          bytes, _mm256_and_si256(set, _mm256_set1_epi8(static_cast<char>(0x80 >> c))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.data() + CHUNK * chunk), bytes);
  }
}

}  // namespace tolvex
