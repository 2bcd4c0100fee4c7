/*
 * Turns counts of frames or seconds into display text by integer division; the two frame forms
 * share one helper and differ only in the character before the frames.
 */
#include "disc/disc_time.h"

#include <cstdio>

namespace tolvex {

namespace {

// Minutes, seconds and frames, each in at least two digits, the frames after `separator`.
std::string msf_with(std::int64_t frames, char separator) {
  char text[48];
  // 4574 frames give 01, 00 and 74: 4574 / 75 is 60 whole seconds, which the remainder by 60 turns
  // into 00.
  std::snprintf(text, sizeof text, "%02lld:%02lld%c%02lld",
                static_cast<long long>(frames / FRAMES_PER_MINUTE),
                static_cast<long long>((frames / FRAMES_PER_SECOND) % SECONDS_PER_MINUTE),
                separator, static_cast<long long>(frames % FRAMES_PER_SECOND));
  return text;
}

}  // namespace

std::string msf_text(std::int64_t frames) {
  return msf_with(frames, '.');
}

std::string cue_msf_text(std::int64_t frames) {
  return msf_with(frames, ':');
}

std::string minutes_seconds_text(std::uint64_t seconds) {
  const auto per_minute = static_cast<std::uint64_t>(SECONDS_PER_MINUTE);
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu",
                static_cast<unsigned long long>(seconds / per_minute),
                static_cast<unsigned long long>(seconds % per_minute));
  return text;
}

}  // namespace tolvex
