// The map's scan and summary on any dump of a few sectors with any lead-out and tracks: it never
// crashes, its SVG is built, and the tracks' totals add up to the dump's. The same dump read as
// the program reads it, with a .toc of the input's bytes, is mapped within the dump's size
// whatever lead-out the .toc gives.

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "map/map.h"
#include "subcode/format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvex;
  if (size < 4) return 0;
  const std::uint64_t lead_out = data[0] | (static_cast<std::uint64_t>(data[1] & 1) << 8);
  const unsigned track_count = 1 + data[2] % 4;
  std::vector<map::Track> tracks;
  for (unsigned k = 0; k < track_count; ++k)
    tracks.push_back({k + 1, k == 0 ? 0 : (data[3] * k * 7) % (lead_out + 1)});
  std::sort(tracks.begin(), tracks.end(), [](auto& a, auto& b) { return a.start < b.start; });
  // The fuzzed sectors from LBA 0, after a silent lead-in.
  const std::size_t sectors = std::min<std::size_t>((size - 4) / SECTOR_SIZE, 64);
  // The silent lead-in is made once; only what follows it changes between inputs.
  static std::vector<std::uint8_t> subcode(static_cast<std::size_t>(LBA_OFFSET) * SECTOR_SIZE, 0);
  subcode.resize(static_cast<std::size_t>(LBA_OFFSET) * SECTOR_SIZE);
  subcode.insert(subcode.end(), data + 4, data + 4 + sectors * SECTOR_SIZE);
  map::DumpMap dump{"fuzz", lead_out, tracks, map::scan_dump(subcode, lead_out)};
  const map::Totals all = map::totals_of(dump.sectors);
  map::Totals sum;
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    const std::uint64_t start = std::min(tracks[k].start, lead_out);
    const std::uint64_t end =
        k + 1 < tracks.size() ? std::min(tracks[k + 1].start, lead_out) : lead_out;
    const map::Totals t = map::totals_of(std::span(dump.sectors).subspan(start, end - start));
    sum += t;
  }
  if (!(sum == all)) std::abort();
  if (map::track_lines(dump).size() != tracks.size()) std::abort();
  if (map::map_svg({dump}).find("</svg>") == std::string::npos) std::abort();
  map::verdict_line({dump}, map::map_layout({dump}).totals);
  // The program's own path: a .toc made of the input's first bytes, in the form tolvex reads.
  std::vector<std::uint8_t> toc{0, 18, 1, 1, 0, 0x10, 1, 0, 0, 0, 0, 0, 0, 0x10, 0xAA, 0};
  toc.insert(toc.end(), data, data + 4);
  const map::ReadMap read = map::read_map("fuzz", subcode, toc);
  if (!read.map) return 0;
  if (read.map->sectors.size() > sectors + map::MOST_MISSING_MARKED) std::abort();
  // The whole dump's totals, the sectors counted past its marks among them.
  const map::MapLayout layout = map::map_layout({*read.map});
  if (layout.totals[0].missing_sectors + sectors < read.map->lead_out) std::abort();
  if (map::map_svg({*read.map}, layout).find("</svg>") == std::string::npos) std::abort();
  map::track_lines(*read.map);
  map::verdict_line({*read.map}, layout.totals);
  return 0;
}
