#pragma once

// Where a disc is damaged: every dump scanned as tolvex scans it, the outcome of each program
// sector's packs kept, and from that a per-track summary and an SVG picture, one row a dump.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "toc/toc.h"

namespace tolvex::map {

using platform::NativeString;

/// What the packs that tolvex names at one LBA came to.
struct SectorMarks {
  std::uint8_t corrected = 0;
  std::uint8_t beyond_repair = 0;
  std::uint8_t q_failed = 0;
  std::uint8_t graphics_corrected = 0;  // CD+G and CD+EG packs among them
  std::uint8_t graphics_beyond_repair = 0;
  bool missing = false;  // the dump ends before this sector
};

struct Track {
  unsigned number = 0;
  std::uint64_t start = 0;  // LBA
};

struct DumpMap {
  NativeString name;  // as the user gave it
  std::uint64_t lead_out = 0;
  std::vector<Track> tracks;         // from the .toc; one track from LBA 0 without it
  std::vector<SectorMarks> sectors;  // LBA 0 .. lead-out
};

struct Totals {
  std::uint64_t packs = 0, corrected = 0, beyond_repair = 0, q_failed = 0;
  std::uint64_t graphics_corrected = 0, graphics_beyond_repair = 0, missing_sectors = 0;
  bool operator==(const Totals&) const = default;
  Totals& operator+=(const Totals& other);
};

/// The marks of every program sector of a dump: its `.subcode` bytes and its lead-out.
std::vector<SectorMarks> scan_dump(std::span<const std::uint8_t> subcode, std::uint64_t lead_out);

/// The tracks of a table of contents in the order they play.
std::vector<Track> toc_tracks(const std::vector<TocTrack>& listed);

Totals totals_of(std::span<const SectorMarks> sectors);

/// One line per track: the damaged stretches within it and what its packs came to.
std::vector<std::string> track_lines(const DumpMap& dump);
/// The last line, one word a script can test first: clean, repaired, intact (damage beyond
/// repair, but no graphics pack among it), damaged, incomplete (a dump cut short).
std::string verdict_line(const std::vector<DumpMap>& dumps);

/// The picture: a time axis of seconds, the tracks as bands, one row a dump lined up by LBA.
std::string map_svg(const std::vector<DumpMap>& dumps);

}  // namespace tolvex::map
