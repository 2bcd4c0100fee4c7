#pragma once

// Rips in other forms turned into a tolvex dump: a CloneCD image (.ccd control file and .sub
// subchannel file, split per channel) or a raw file of 2448-byte sectors (2352 audio bytes and
// 96 interleaved subchannel bytes), both starting at LBA 0.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "subcode/format.h"

namespace tolvex::import {

inline constexpr std::size_t kRawSectorSize = 2352 + SECTOR_SIZE;
inline constexpr std::size_t kAudioSectorSize = 2352;

/// One track of the table of contents.
struct Track {
  std::uint8_t number = 0;
  std::uint8_t adr_control = 0;  // ADR in the high nibble, control in the low one
  std::uint32_t start = 0;       // LBA
};

struct TableOfContents {
  std::vector<Track> tracks;
  std::uint32_t lead_out = 0;
  std::uint8_t lead_out_adr_control = 0x10;
  std::size_t sessions_left_out = 0;  // sessions after the first, not in the .toc
};

/// What a .ccd says, or why it cannot be read.
struct CcdResult {
  std::optional<TableOfContents> toc;
  std::string error;
};

/// Reads the text of a CloneCD control file: the first session's tracks and lead-out.
CcdResult parse_ccd(const std::string& text);

/// The READ TOC response (format 0, LBA, big-endian): the tracks, then the lead-out (0xAA).
std::vector<std::uint8_t> toc_bytes(const TableOfContents& toc);

/// A .sub record (eight 12-byte channel blocks, P first) back in the .subcode layout: the
/// inverse of split_channels.
SubRecord merge_channels(SectorBytes record);

enum class RipForm { kCloneCd, kRaw };

struct ImportRequest {
  std::filesystem::path rip;
  std::filesystem::path image_name;
  std::optional<std::uint32_t> lead_out;  // overrides the rip's own
};

/// What the import wrote, or the one line that says why it did not.
struct ImportResult {
  bool ok = false;
  std::string error;                 // "<quoted path>: <reason>"
  std::vector<std::string> notices;  // lines for the user: the missing lead-in, left-out sessions
  std::filesystem::path subcode_path, toc_path;
  std::uint64_t sectors = 0;  // in the .subcode, lead-in included
  TableOfContents toc;
};

/// Writes <image_name>.subcode and <image_name>.toc, each first under a temporary name beside
/// it and renamed into place once complete; on failure nothing is left behind.
ImportResult import_rip(const ImportRequest& request);

}  // namespace tolvex::import
