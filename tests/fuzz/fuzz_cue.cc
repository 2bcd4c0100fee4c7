// parse_cue and lay_out_cue on any text: a sheet accepted has tracks numbered on by one, each
// with an INDEX 01, and titles and names in UTF-8; laid out over files whose sizes the input
// chooses, its tracks start in order, each segment lies inside its file and on the disc in order.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "rip/cue.h"
#include "rip/encoding.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t extra = data[0];  // sectors each file holds beyond its last index
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const tolvex::rip::CueResult r = tolvex::rip::parse_cue(text);
  require(r.sheet.has_value() == r.error.empty());
  if (!r.sheet) return 0;
  const tolvex::rip::CueSheet& sheet = *r.sheet;
  require(!sheet.tracks.empty());
  for (const std::string* t : {&sheet.title, &sheet.performer, &sheet.songwriter})
    require(tolvex::rip::is_utf8(*t));
  for (const auto& file : sheet.files) require(tolvex::rip::is_utf8(file.name));
  std::vector<std::uint64_t> sizes(sheet.files.size(), 0);
  for (std::size_t k = 0; k < sheet.tracks.size(); ++k) {
    const auto& track = sheet.tracks[k];
    require(track.number >= 1 && track.number <= 99);
    if (k > 0) require(track.number == sheet.tracks[k - 1].number + 1);
    bool one = false;
    for (const auto& index : track.indexes) {
      one = one || index.number == 1;
      require(index.file < sheet.files.size());
      sizes[index.file] = std::max<std::uint64_t>(
          sizes[index.file],
          (static_cast<std::uint64_t>(index.frame) + extra) * track.format.sector_size);
    }
    require(one);
    for (const std::string* t : {&track.title, &track.performer, &track.songwriter})
      require(tolvex::rip::is_utf8(*t));
  }
  const tolvex::rip::CueLayout layout = tolvex::rip::lay_out_cue(sheet, sizes);
  if (!layout.error.empty()) return 0;
  require(layout.starts.size() == sheet.tracks.size());
  for (std::size_t k = 1; k < layout.starts.size(); ++k)
    require(layout.starts[k] > layout.starts[k - 1]);
  std::int64_t lba = 0;
  for (const auto& s : layout.segments) {
    const std::size_t sector = sheet.tracks[s.track].format.sector_size;
    require(s.byte + s.sectors * sector <= sizes[s.file]);
    require(s.first_lba >= lba);
    lba = s.first_lba + static_cast<std::int64_t>(s.sectors);
  }
  require(layout.end >= lba && layout.end >= layout.starts.back());
  return 0;
}
