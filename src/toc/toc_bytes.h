#pragma once

// A table of contents as tolvex reads it from a .toc: the READ TOC response (format 0, LBA
// addresses, big-endian), every track and then the lead-out.

#include <cstdint>
#include <vector>

namespace tolvex {

inline constexpr std::uint8_t AUDIO_ADR_CONTROL = 0x10;  // ADR 1, control 0: two-channel audio

struct TocEntry {
  std::uint8_t number = 0;
  std::uint8_t adr_control = AUDIO_ADR_CONTROL;  // ADR in the high nibble, control in the low one
  std::uint32_t start = 0;                       // LBA
};

struct TableOfContents {
  std::vector<TocEntry> tracks;  // in number order; at least one
  std::uint32_t lead_out = 0;
  std::uint8_t lead_out_adr_control = AUDIO_ADR_CONTROL;
};

std::vector<std::uint8_t> toc_bytes(const TableOfContents& toc);

}  // namespace tolvex
