#pragma once

// What the AVX-512 (VBMI + GFNI) forms share: the target attribute, 64-byte constants and their
// loads, and a plain store of a register's low half.

// GCC 12's AVX-512 headers start some conversions from an "undefined" register and then warn
// about it (GCC bug 105593): the warnings are silenced for those headers only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstddef>
#include <cstdint>

#define TOLVEX_AVX512_GFNI __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni")))

namespace tolvex::avx512 {

inline constexpr std::size_t ZMM = 64;

struct alignas(64) ZmmBytes {
  std::uint8_t value[ZMM];
};

TOLVEX_AVX512_GFNI inline __m512i load(const ZmmBytes& bytes) {
  return _mm512_load_si512(bytes.value);
}

// Plain loads and stores: masked ones that reach into another page cost a microcode assist.
TOLVEX_AVX512_GFNI inline void store_low_half(void* to, __m512i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(to), _mm512_maskz_extracti64x4_epi64(0xF, v, 0));
}

}  // namespace tolvex::avx512
