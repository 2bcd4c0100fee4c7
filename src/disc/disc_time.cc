/*
 * Turns a frame count into minutes:seconds.frames text by integer division at 75 frames a second:
 * 4650 gives 01:02.00.
 */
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

}  // namespace tolvex
