// The channel split with AVX-512 GF(2) affine transforms (GFNI) and byte permutes (VBMI): the
// transpose of each eight bytes' bits is one transform, the regrouping into channels a permute.

#include "subcode/avx512.h"
#include "subcode/format.h"

namespace tolvex {
namespace {

using avx512::load;
using avx512::store_low_half;
using avx512::ZMM;
using avx512::ZmmBytes;

// out[12m + k] = transposed[8k + m]: channel m's byte k.
constexpr ZmmBytes make_channel_order(std::size_t first) {
  ZmmBytes idx{};
  for (std::size_t t = 0; t < ZMM; ++t) {
    const std::size_t n = first + t;
    idx.value[t] = static_cast<std::uint8_t>(
        n < SECTOR_SIZE ? 8 * (n % CHANNEL_BLOCK_SIZE) + n / CHANNEL_BLOCK_SIZE : 0);
  }
  return idx;
}

constexpr ZmmBytes CHANNEL_ORDER_FIRST = make_channel_order(0);
constexpr ZmmBytes CHANNEL_ORDER_SECOND = make_channel_order(ZMM);

// The inverse regrouping: byte 8k + m of the qwords to transpose is channel m's byte k.
constexpr ZmmBytes make_slot_order(std::size_t first) {
  ZmmBytes idx{};
  for (std::size_t t = 0; t < ZMM; ++t) {
    const std::size_t n = first + t;
    idx.value[t] =
        static_cast<std::uint8_t>(n < SECTOR_SIZE ? CHANNEL_BLOCK_SIZE * (n % 8) + n / 8 : 0);
  }
  return idx;
}

constexpr ZmmBytes SLOT_ORDER_FIRST = make_slot_order(0);
constexpr ZmmBytes SLOT_ORDER_SECOND = make_slot_order(ZMM);
// Byte m of each transposed qword is channel m: the constant picks bit 7 - m of every row. The
// transform is its own inverse.
constexpr long long PICK_ROWS = 0x0102040810204080LL;

}  // namespace

TOLVEX_AVX512_GFNI void split_channels_avx512(SectorBytes sector, SubRecordSpan out) {
  const __m512i pick = _mm512_set1_epi64(PICK_ROWS);
  const __m512i first = _mm512_gf2p8affine_epi64_epi8(pick, _mm512_loadu_si512(sector.data()), 0);
  const __m512i second = _mm512_gf2p8affine_epi64_epi8(
      pick,
      _mm512_zextsi256_si512(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sector.data() + ZMM))),
      0);
  _mm512_storeu_si512(out.data(),
                      _mm512_permutex2var_epi8(first, load(CHANNEL_ORDER_FIRST), second));
  store_low_half(out.data() + ZMM,
                 _mm512_permutex2var_epi8(first, load(CHANNEL_ORDER_SECOND), second));
}

TOLVEX_AVX512_GFNI void merge_channels_avx512(SectorBytes record, SubRecordSpan out) {
  const __m512i pick = _mm512_set1_epi64(PICK_ROWS);
  const __m512i first = _mm512_loadu_si512(record.data());
  const __m512i second = _mm512_zextsi256_si512(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(record.data() + ZMM)));
  const __m512i rows_first = _mm512_permutex2var_epi8(first, load(SLOT_ORDER_FIRST), second);
  const __m512i rows_second = _mm512_permutex2var_epi8(first, load(SLOT_ORDER_SECOND), second);
  _mm512_storeu_si512(out.data(), _mm512_gf2p8affine_epi64_epi8(pick, rows_first, 0));
  store_low_half(out.data() + ZMM, _mm512_gf2p8affine_epi64_epi8(pick, rows_second, 0));
}

}  // namespace tolvex
