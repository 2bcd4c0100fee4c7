#pragma once

// Rips in other forms turned into a tolvex dump: a CloneCD image (.ccd control file and .sub
// subchannel file, split per channel) or a raw file of 2448-byte sectors (2352 audio bytes and
// 96 subchannel bytes in one of three layouts), both starting at LBA 0.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/skeleton.h"
#include "import/layout.h"
#include "platform/platform.h"
#include "subcode/format.h"

namespace tolvex::import {

using platform::NativeString;

inline constexpr std::size_t kRawSectorSize = 2352 + SECTOR_SIZE;
inline constexpr std::size_t kAudioSectorSize = 2352;
/// A real control file is a few kilobytes; a hundred tracks in every field's longest form
/// stay far below this.
inline constexpr std::uint64_t kCcdSizeLimit = 1 << 20;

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
CcdResult parse_ccd(std::string_view text);

/// The READ TOC response (format 0, LBA, big-endian): the tracks, then the lead-out (0xAA).
std::vector<std::uint8_t> toc_bytes(const TableOfContents& toc);

struct ImportRequest {
  NativeString rip;
  NativeString image_name;
  std::optional<std::uint32_t> lead_out;  // overrides the rip's own
};

/// What an import reads and writes, told before anything is read.
struct ImportNames {
  NativeString subcode_path, toc_path;
  std::vector<companion::Named> inputs;  // the rip, and a CloneCD image's .sub
};
ImportNames import_names(const ImportRequest& request);

/// The rip's open subchannel input and how its records become .subcode records.
struct Source;

/// A rip read and understood, ready to be written, or the one line that says why it cannot be.
struct PreparedImport {
  std::string error;                 // "<quoted path>: <reason>"; empty when ready
  std::vector<std::string> notices;  // lines for the user before the files are written: the layout
  std::vector<std::string> report;   // and once they are in place: the lead-in written
  std::uint64_t sectors = 0;         // in the .subcode, lead-in included
  TableOfContents toc;
  std::shared_ptr<Source> source;
};
PreparedImport prepare_import(const ImportRequest& request);

/// The .subcode's bytes, the zero lead-in first, handed to `write` chunk by chunk; the reason
/// it stopped, or nothing.
std::optional<std::string> stream_subcode(PreparedImport& prepared,
                                          const companion::StreamWrite& write);

}  // namespace tolvex::import
