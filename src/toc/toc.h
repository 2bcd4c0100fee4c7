#pragma once

// The disc's table of contents as the READ TOC command returns it (format 0, LBA addresses,
// big-endian). Only the lead-out descriptor, the last one, is read.

#include <cstdint>
#include <span>
#include <string>

namespace tolvex {

struct TocResult {
  bool ok = false;
  std::uint32_t lead_out = 0;
  std::string error;  // the broken condition and the values compared, when !ok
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
