#include "disc/disc_time.h"

#include <cstdio>

namespace tolvex {

std::string msf_text(std::int64_t frames) {
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld.%02lld",
                static_cast<long long>(frames / kFramesPerMinute),
                static_cast<long long>((frames / kFramesPerSecond) % kSecondsPerMinute),
                static_cast<long long>(frames % kFramesPerSecond));
  return text;
}

std::string cue_msf_text(std::int64_t frames) {
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld",
                static_cast<long long>(frames / kFramesPerMinute),
                static_cast<long long>((frames / kFramesPerSecond) % kSecondsPerMinute),
                static_cast<long long>(frames % kFramesPerSecond));
  return text;
}

std::string minutes_seconds_text(std::uint64_t seconds) {
  const auto per_minute = static_cast<std::uint64_t>(kSecondsPerMinute);
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu",
                static_cast<unsigned long long>(seconds / per_minute),
                static_cast<unsigned long long>(seconds % per_minute));
  return text;
}

}  // namespace tolvex
