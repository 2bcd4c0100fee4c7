/*
 * Serializes a table of contents into the layout parse_toc accepts: length field, first and last
 * track numbers, then one eight-byte descriptor each.
 */
#include "toc/toc_bytes.h"

#include "toc/toc.h"

namespace tolvex {
namespace {

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::vector<std::uint8_t> toc_bytes(const TableOfContents& toc) {
  // At most 99 tracks and the lead-out: the 16-bit length cannot wrap.
  const std::size_t descriptors = toc.tracks.size() + 1;
  // The length field does not count its own two bytes: one track and the lead-out give 18 in a
  // 20-byte result.
  const std::size_t data_length = 2 + 8 * descriptors;
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(data_length >> 8),
                                static_cast<std::uint8_t>(data_length), toc.tracks.front().number,
                                toc.tracks.back().number};
  for (const TocEntry& track : toc.tracks) {
    out.insert(out.end(), {0, track.adr_control, track.number, 0});
    put_be32(out, track.start);
  }
  // Must come last, where parse_toc looks for the lead-out.
  out.insert(out.end(), {0, toc.lead_out_adr_control, LEAD_OUT_TRACK, 0});
  put_be32(out, toc.lead_out);
  return out;
}

}  // namespace tolvex
