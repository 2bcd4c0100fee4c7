#pragma once

// Disc time: sectors (frames of the subchannel) at 75 a second, LBA 0 after the 45150-sector
// lead-in of a dump, minutes:seconds:frames as the Q channel carries them in BCD.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvex {

inline constexpr std::int64_t LBA_OFFSET = 45150;  // sector index of LBA 0: the lead-in
inline constexpr std::int64_t FRAMES_PER_SECOND = 75;
inline constexpr std::int64_t SECONDS_PER_MINUTE = 60;
inline constexpr std::int64_t FRAMES_PER_MINUTE = FRAMES_PER_SECOND * SECONDS_PER_MINUTE;
/// No disc holds more than 100 minutes: a size from an input beyond it is no disc's.
inline constexpr std::int64_t MOST_DISC_SECTORS = 100 * FRAMES_PER_MINUTE;
/// The Q channel's absolute time counts from two seconds before LBA 0.
inline constexpr std::int64_t PREGAP_FRAMES = 2 * FRAMES_PER_SECOND;

constexpr std::int64_t lba_of_index(std::uint64_t index) {
  return static_cast<std::int64_t>(index) - LBA_OFFSET;
}

/// "mm:ss.ff" of a frame count, no offset added.
std::string msf_text(std::int64_t frames);
/// "mm:ss:ff" of a frame count, as a cue sheet's INDEX writes it.
std::string cue_msf_text(std::int64_t frames);
/// "m:ss" of a count of seconds: a picture's time label, a run's time so far.
std::string minutes_seconds_text(std::uint64_t seconds);

/// Two decimal digits in one byte, the tens in the high nibble.
constexpr std::uint8_t to_bcd(int value) {
  return static_cast<std::uint8_t>((value / 10) << 4 | (value % 10));
}
constexpr int from_bcd(std::uint8_t byte) {
  return (byte >> 4) * 10 + (byte & 0x0F);
}
static_assert(to_bcd(59) == 0x59 && from_bcd(0x74) == 74);

/// Minutes, seconds and frames of a frame count below 100 minutes, in three BCD bytes.
constexpr void put_bcd_msf(std::uint8_t* out, std::int64_t frames) {
  out[0] = to_bcd(static_cast<int>(frames / FRAMES_PER_MINUTE));
  out[1] = to_bcd(static_cast<int>((frames / FRAMES_PER_SECOND) % SECONDS_PER_MINUTE));
  out[2] = to_bcd(static_cast<int>(frames % FRAMES_PER_SECOND));
}
/// Three BCD bytes that put_bcd_msf wrote, moved one frame on or back in place, as
/// put_bcd_msf would write the next or the last frame count: false, and the bytes left
/// undefined, where that leaves 00:00:00 to 99:59:74. No division: a read's Q is stepped so
/// record after record.
constexpr bool step_bcd_msf(std::uint8_t* msf, bool on) {
  constexpr std::uint8_t LAST[3] = {0x99, 0x59, 0x74};
  for (int k = 2; k >= 0; --k) {
    std::uint8_t& b = msf[k];
    const std::uint8_t edge = on ? LAST[k] : 0;
    if (b != edge) {
      if (on)
        b = static_cast<std::uint8_t>((b & 0x0F) == 9 ? (b & 0xF0) + 0x10 : b + 1);
      else
        b = static_cast<std::uint8_t>((b & 0x0F) == 0 ? (b & 0xF0) - 0x10 + 9 : b - 1);
      return true;
    }
    b = on ? 0 : LAST[k];  // and the carry or borrow moves to the next byte up
  }
  return false;
}

/// The frame count of three BCD bytes, as they stand (digits above 9 are not checked).
constexpr std::int64_t bcd_msf_frames(const std::uint8_t* msf) {
  return from_bcd(msf[0]) * FRAMES_PER_MINUTE + from_bcd(msf[1]) * FRAMES_PER_SECOND +
         from_bcd(msf[2]);
}

}  // namespace tolvex
