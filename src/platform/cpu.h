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

}  // namespace tolvex::platform
