#include "companion/place.h"

#include <algorithm>
#include <bit>
#include <climits>

#include "companion/q_channel.h"
#include "subcode/format.h"

namespace tolvex {
namespace {

constexpr std::int32_t kNoQTime = INT32_MIN;  // a record whose Q gives no time

SectorBytes record_at(std::span<const std::uint8_t> subcode, std::size_t index) {
  return SectorBytes(subcode.data() + index * SECTOR_SIZE, SECTOR_SIZE);
}

unsigned agreeing_bits(const QBytes& a, const QBytes& b) {
  unsigned same = 0;
  for (std::size_t k = 0; k < Q_SIZE; ++k)
    same += 8 - static_cast<unsigned>(std::popcount(static_cast<unsigned>(a[k] ^ b[k])));
  return same;
}

struct Anchor {
  std::size_t index;
  std::int64_t offset;
  QBytes q;
};

// An anchor whose offset differs from both its neighbours, which agree, is a CRC that held by
// chance on damaged bits: a slip is never made of one record.
std::vector<Anchor> without_strays(const std::vector<Anchor>& anchors) {
  std::vector<Anchor> kept;
  for (std::size_t k = 0; k < anchors.size(); ++k) {
    const bool stray = k > 0 && k + 1 < anchors.size() &&
                       anchors[k - 1].offset == anchors[k + 1].offset &&
                       anchors[k].offset != anchors[k - 1].offset;
    if (!stray) kept.push_back(anchors[k]);
  }
  return kept;
}

}  // namespace

namespace {

// The absolute time, as an LBA, of a mode-1 Q outside the lead-in whose CRC is known to hold.
std::optional<std::int64_t> checked_q_time(const QBytes& q) {
  if ((q[0] & 0x0F) != 1 || q[1] == 0) return std::nullopt;
  return bcd_msf_frames(q.data() + 7) - kPregapFrames;
}

}  // namespace

QBytes q_moved(QBytes q, std::int64_t frames) {
  put_bcd_msf(q.data() + 3, std::max<std::int64_t>(0, bcd_msf_frames(q.data() + 3) + frames));
  put_bcd_msf(q.data() + 7, std::max<std::int64_t>(0, bcd_msf_frames(q.data() + 7) + frames));
  set_q_crc(q);
  return q;
}

std::optional<std::int64_t> q_time(const QBytes& q) {
  return checked_q_time(q);
}

namespace {

// A record's Q bits that agree with its sector's Q in this many of 96 are taken as they stand;
// below, every offset within the bound is tried, and one that agrees by this many more bits
// than the record's own place wins. An anchor up to fifteen seconds away predicts a record's Q
// well enough (a track that begins in between makes every offset fit as badly).
constexpr unsigned kQClose = 92;
constexpr unsigned kQMargin = 6;
constexpr std::size_t kQReach = 1125;

// Each record's own Q bits, damaged as they may be, against the Q its sector would carry at
// each offset within the bound: a stretch that runs late or early where no CRC holds shows in
// them all the same.
void refine_by_q_bits(std::span<const std::uint8_t> subcode, const std::vector<Anchor>& anchors,
                      std::vector<std::int64_t>& offset, std::int64_t max_slip,
                      std::int64_t lead_in) {
  if (anchors.empty()) return;
  const std::size_t records = offset.size();
  std::vector<std::int64_t> found = offset;
  std::size_t next = 0;  // the first anchor at or after the record
  for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(lead_in, 0)); i < records;
       ++i) {
    while (next < anchors.size() && anchors[next].index < i) ++next;
    const Anchor* a = next < anchors.size() ? &anchors[next] : &anchors.back();
    if (next > 0 && (next == anchors.size() || i - anchors[next - 1].index < a->index - i))
      a = &anchors[next - 1];
    const std::size_t distance = a->index > i ? a->index - i : i - a->index;
    if (distance == 0 || distance > kQReach) continue;
    const QBytes own = q_of_sector(record_at(subcode, i));
    const std::int64_t anchor_lba = static_cast<std::int64_t>(a->index) - lead_in - a->offset;
    const auto agreement = [&](std::int64_t d) {
      const std::int64_t sector = static_cast<std::int64_t>(i) - lead_in - d;
      return agreeing_bits(own, q_moved(a->q, sector - anchor_lba));
    };
    const unsigned here = agreement(offset[i]);
    if (here >= kQClose) continue;
    unsigned best = here;
    for (std::int64_t d = -max_slip; d <= max_slip; ++d) {
      const unsigned fit = agreement(d);
      if (fit >= best + kQMargin || (fit > best && found[i] != offset[i])) {
        best = fit;
        found[i] = d;
      }
    }
  }
  // A slip is never one record: a change holds for two records in a row.
  for (std::size_t i = 0; i < records; ++i) {
    if (found[i] == offset[i]) continue;
    const bool paired =
        (i > 0 && found[i - 1] == found[i]) || (i + 1 < records && found[i + 1] == found[i]);
    if (paired) offset[i] = found[i];
  }
}

}  // namespace

Placement place_read(std::span<const std::uint8_t> subcode, std::int64_t max_slip,
                     std::int64_t lead_in) {
  const std::size_t records = subcode.size() / SECTOR_SIZE;
  Placement placement;
  placement.lba.assign(records, 0);
  placement.q_crc_holds.assign(records, false);
  std::vector<std::int32_t> q_lba(records, kNoQTime);
  SubRecord split;
  const auto file_lba = [lead_in](std::size_t index) {
    return static_cast<std::int64_t>(index) - lead_in;
  };
  std::vector<Anchor> anchors;
  for (std::size_t i = 0; i < records; ++i) {
    placement.lba[i] = static_cast<std::int32_t>(file_lba(i));
    // The Q channel's twelve bytes by the channel split's fast form: every record's Q is read.
    split_channels_into(record_at(subcode, i), SubRecordSpan(split.data(), SECTOR_SIZE));
    QBytes q;
    std::copy_n(split.begin() + CHANNEL_BLOCK_SIZE, Q_SIZE, q.begin());
    placement.q_crc_holds[i] = q_crc_holds(q);
    const auto time = placement.q_crc_holds[i] ? checked_q_time(q) : std::nullopt;
    if (!time) continue;
    q_lba[i] = static_cast<std::int32_t>(*time);
    ++placement.q_good;
    anchors.push_back({i, file_lba(i) - *time, q});
  }
  anchors = without_strays(anchors);
  for (const Anchor& a : anchors) {
    if (std::abs(a.offset) > max_slip) {
      placement.failed_at = file_lba(a.index);
      return placement;
    }
  }
  // Before the first anchor and after the last, the records keep the anchor's offset.
  std::vector<std::int64_t> offset(records, 0);
  if (!anchors.empty()) {
    for (std::size_t i = 0; i < anchors.front().index; ++i)
      offset[i] = file_lba(i) < 0 ? 0 : anchors.front().offset;
    for (std::size_t i = anchors.back().index; i < records; ++i) offset[i] = anchors.back().offset;
  }
  for (std::size_t k = 0; k + 1 < anchors.size(); ++k) {
    const Anchor& a = anchors[k];
    const Anchor& b = anchors[k + 1];
    // Where between them the offset changes: the change point whose predicted Q agrees best
    // with the records' own damaged Q bits; with no change, every record keeps a's offset.
    std::size_t change = b.index;
    if (a.offset != b.offset) {
      // agree_a[r] and agree_b[r]: how well record a + 1 + r fits either side; a change at c
      // scores the first side's fit before c and the second's from c on.
      const std::size_t gap = b.index - a.index - 1;
      std::vector<std::int64_t> before(gap + 1, 0), after(gap + 1, 0);
      for (std::size_t r = 0; r < gap; ++r) {
        const std::size_t index = a.index + 1 + r;
        const QBytes own = q_of_sector(record_at(subcode, index));
        before[r + 1] =
            before[r] +
            agreeing_bits(own, q_moved(a.q, static_cast<std::int64_t>(index - a.index)));
      }
      for (std::size_t r = gap; r-- > 0;) {
        const std::size_t index = a.index + 1 + r;
        const QBytes own = q_of_sector(record_at(subcode, index));
        after[r] = after[r + 1] +
                   agreeing_bits(own, q_moved(b.q, -static_cast<std::int64_t>(b.index - index)));
      }
      std::int64_t best = -1;
      for (std::size_t c = 0; c <= gap; ++c) {
        if (before[c] + after[c] > best) {
          best = before[c] + after[c];
          change = a.index + 1 + c;
        }
      }
    }
    for (std::size_t r = a.index; r < b.index; ++r) offset[r] = r < change ? a.offset : b.offset;
  }
  refine_by_q_bits(subcode, anchors, offset, max_slip, lead_in);
  for (std::size_t i = 0; i < records; ++i) {
    placement.lba[i] = static_cast<std::int32_t>(file_lba(i) - offset[i]);
    if (offset[i] == 0) continue;
    if (!placement.slips.empty()) {
      Stretch& last = placement.slips.back();
      if (last.offset == offset[i] &&
          last.first_lba + static_cast<std::int64_t>(last.records) == file_lba(i)) {
        ++last.records;
        continue;
      }
    }
    placement.slips.push_back({file_lba(i), 1, offset[i]});
  }
  placement.q_fits_place.assign(records, false);
  for (std::size_t i = 0; i < records; ++i) {
    placement.q_fits_place[i] =
        placement.q_crc_holds[i] &&
        (q_lba[i] == kNoQTime ? placement.lba[i] < 0 : q_lba[i] == placement.lba[i]);
  }
  return placement;
}

}  // namespace tolvex
