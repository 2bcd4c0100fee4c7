#pragma once

// Where a disc is damaged: every dump scanned as tolvex scans it, the outcome of each program
// sector's packs kept, and from that a per-track summary and an SVG picture, one row a dump.

#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "toc/toc.h"

namespace tolvex::map {

using platform::NativeString;

/// What the packs that tolvex names at one LBA came to: each count of its four packs, at most 4.
struct SectorMarks {
  std::uint8_t corrected = 0;
  std::uint8_t beyond_repair = 0;
  std::uint8_t q_failed = 0;
  std::uint8_t graphics_corrected = 0;  // CD+G and CD+EG packs among them
  std::uint8_t graphics_beyond_repair = 0;
  /// Packs the P parity repaired into a codeword whose Q check then fails: most likely a
  /// miscorrection, three or more symbols hit, and never taken for whole.
  std::uint8_t suspect = 0;
  std::uint8_t graphics_suspect = 0;
  bool missing = false;  // the dump ends before this sector: nothing else is marked
};

/// Zeroed memory from the system for the marks: a whole disc's, mostly clean, are not written a
/// second time to be zeroed. The marks of a sector are zero bytes before anything marks it.
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  explicit ZeroedAllocator(const ZeroedAllocator<U>&) {}
  T* allocate(std::size_t n) {
    void* block = std::calloc(n, sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) { std::free(block); }
  // A value made from nothing is the zero bytes calloc gave.
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

/// A dump's marks, LBA by LBA.
using Marks = std::vector<SectorMarks, ZeroedAllocator<SectorMarks>>;

struct Track {
  unsigned number = 0;
  std::uint64_t start = 0;  // LBA
};

struct DumpMap {
  NativeString name;  // as the user gave it
  std::uint64_t lead_out = 0;
  std::vector<Track> tracks;  // from the .toc; one track from LBA 0 without it
  Marks sectors;              // LBA 0 .. lead-out, or fewer (see missing_after)
  /// Sectors before the lead-out beyond the marks: a .toc whose lead-out lies far past the
  /// dump's end is not given a mark a sector.
  std::uint64_t missing_after = 0;
};

struct Totals {
  std::uint64_t packs = 0, corrected = 0, beyond_repair = 0, q_failed = 0;
  std::uint64_t graphics_corrected = 0, graphics_beyond_repair = 0, missing_sectors = 0;
  std::uint64_t suspect = 0, graphics_suspect = 0;
  bool operator==(const Totals&) const = default;
  Totals& operator+=(const Totals& other);
};

/// Sectors marked missing past a dump's end at most; the rest are counted, not marked.
inline constexpr std::uint64_t MOST_MISSING_MARKED = 450000;

/// The marks of every program sector of a dump, its `.subcode` bytes and its lead-out: up to
/// the lead-out, or to `MOST_MISSING_MARKED` sectors past the dump's end.
Marks scan_dump(std::span<const std::uint8_t> subcode, std::uint64_t lead_out);

/// A dump's map from its files' bytes: its `.subcode` and, when it has one, its `.toc`; or the
/// reason, after the file's quoted name, why it cannot be read.
struct ReadMap {
  std::optional<DumpMap> map;
  std::string error;
};
ReadMap read_map(const NativeString& name, std::span<const std::uint8_t> subcode,
                 const std::optional<std::vector<std::uint8_t>>& toc);

/// The tracks of a table of contents in the order they play.
std::vector<Track> toc_tracks(const std::vector<TocTrack>& listed);

Totals totals_of(std::span<const SectorMarks> sectors);

/// One line per track: the damaged stretches within it and what its packs came to.
std::vector<std::string> track_lines(const DumpMap& dump);
/// The last line, one word a script can test first: clean, repaired, intact (damage beyond
/// repair, but no graphics pack among it), suspect (a pack repaired by P whose Q fails),
/// damaged, incomplete (a dump cut short); for several dumps, the worst one's.
/// `totals` are each dump's whole (MapLayout::totals).
std::string verdict_line(const std::vector<DumpMap>& dumps, const std::vector<Totals>& totals);

/// Where the picture puts its cells: a line per ten minutes of disc (one for a shorter disc),
/// in each the tracks as a band and a row a dump, lined up by LBA, a cell a second.
struct MapLayout {
  std::uint64_t seconds = 0, seconds_per_line = 0, lines = 0;
  double left = 0, cell = 0, row = 0;  // a line's first cell's x, a cell's width, a row's height
  double first_row = 0, line_height = 0;
  double width = 0, height = 0;
  std::vector<std::vector<Totals>> line_totals;  // each dump's, within each line
  std::vector<Totals> totals;                    // each dump's whole
  double cell_x(std::uint64_t second) const;
  double row_y(std::uint64_t second, std::size_t dump) const;  // the top of the cell's row
};
MapLayout map_layout(const std::vector<DumpMap>& dumps);

/// The picture, with each row's totals beside it and each dump's whole totals beneath.
std::string map_svg(const std::vector<DumpMap>& dumps, const MapLayout& layout);
std::string map_svg(const std::vector<DumpMap>& dumps);

}  // namespace tolvex::map
