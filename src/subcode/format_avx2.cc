// split_channels with AVX2: each byte's top bit of 32 bytes at once, one channel after another.

#include <immintrin.h>

#include <cstring>

#include "subcode/format.h"

namespace tolvex {

__attribute__((target("avx2"))) void split_channels_avx2(SectorBytes sector, SubRecordSpan out) {
  // Within each group of eight bytes the first must land in the top bit of the mask byte.
  const __m256i reverse_groups = _mm256_setr_epi8(
      7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12,
      11, 10, 9, 8);
  constexpr std::size_t kChunk = 32;
  constexpr std::size_t kBytesPerChunk = kChunk / 8;  // mask bytes of one channel per chunk
  for (std::size_t chunk = 0; chunk < SECTOR_SIZE / kChunk; ++chunk) {
    __m256i bits = _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sector.data() + kChunk * chunk)),
        reverse_groups);
    for (std::size_t block = 0; block < CHANNEL_COUNT; ++block) {
      const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(bits));
      std::memcpy(out.data() + CHANNEL_BLOCK_SIZE * block + kBytesPerChunk * chunk, &mask,
                  sizeof mask);
      bits = _mm256_add_epi8(bits, bits);  // the next channel's bit to the top
    }
  }
}

}  // namespace tolvex
