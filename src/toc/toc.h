#pragma once

// The disc's table of contents as the READ TOC command returns it (format 0, LBA addresses,
// big-endian). The lead-out descriptor, the last one, bounds the scan; the tracks before it
// serve the companions.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tolvex {

/// One descriptor before the lead-out, as the disc lists it.
struct TocTrack {
  std::uint8_t number = 0;
  std::uint8_t control = 0;  // the low nibble of the ADR/control byte; bit 2 marks a data track
  std::uint32_t start = 0;   // LBA
  bool operator==(const TocTrack&) const = default;
};

inline constexpr std::uint8_t DATA_TRACK_CONTROL = 0x04;
/// The lead-out's track number, in a table of contents and in the Q channel.
inline constexpr std::uint8_t LEAD_OUT_TRACK = 0xAA;

struct TocResult {
  bool ok = false;
  std::uint32_t lead_out = 0;
  std::string error;             // the broken condition and the values compared, when !ok
  std::vector<TocTrack> tracks;  // in the order listed
};

TocResult parse_toc(std::span<const std::uint8_t> bytes);

/// Half-open range [start, end) of sector indices from LBA 0 up to the lead-out.
struct SectorRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t total = 0;
};

SectorRange make_range(std::uint64_t lead_out);

constexpr bool contains(const SectorRange& range, std::uint64_t index) {
  return range.start <= index && index < range.end;
}

}  // namespace tolvex
