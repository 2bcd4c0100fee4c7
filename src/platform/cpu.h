#pragma once

// What the processor offers beyond the baseline, asked once per feature.

namespace tolvex::platform {

inline bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

/// AVX-512 with byte permutes (VBMI) and GF(2) affine transforms (GFNI).
inline bool cpu_has_avx512_gfni() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni");
  return has;
#else
  return false;
#endif
}

}  // namespace tolvex::platform
