#include "subcode/place.h"

#include <algorithm>
#include <bit>
#include <climits>

#include "disc/disc_time.h"
#include "subcode/format.h"
#include "subcode/q_channel.h"

namespace tolvex {
namespace {

// A record whose Q bits agree with its sector's Q in this many of 96 is taken where it stands.
constexpr unsigned Q_CLOSE = 92;
// Bits that agree with a prediction in this many of 96 are a damaged copy of it: noise (bits
// flipped at 30 % or more, or read as zero) almost never comes this near. With at most 8 bits
// wrong, a wrong offset can only fit Q_MARGIN bits better than the right one when more than
// half of the 8 to 16 bits where the two predictions differ are hit: below 1e-9 a record at
// 8 % damage, and two records in a row are asked for.
constexpr unsigned Q_INFORMATIVE = 88;
constexpr unsigned Q_MARGIN = 8;
// And better than every other offset by this many.
constexpr unsigned Q_OTHER_MARGIN = 4;
// A Q read as (nearly) all zero or all one fits what has as many zeros or ones: never evidence.
constexpr unsigned Q_FEWEST_OF_EITHER = 8;
constexpr std::int32_t NOT_CARRIED = INT32_MIN;
constexpr std::int32_t NO_TIME = INT32_MIN + 1;  // a CRC that holds over a Q without a time

SectorBytes record_at(std::span<const std::uint8_t> subcode, std::size_t index) {
  return SectorBytes(subcode.data() + index * SECTOR_SIZE, SECTOR_SIZE);
}

bool informative(const QBytes& q) {
  const unsigned clear = agreeing_bits(q, QBytes{});
  return clear >= Q_FEWEST_OF_EITHER && 8 * Q_SIZE - clear >= Q_FEWEST_OF_EITHER;
}

// Nearly every record of a read is an anchor: eight bytes each.
struct Anchor {
  std::uint32_t index;
  std::int32_t offset;
};

// An anchor whose offset differs from both its neighbours, which agree, is taken for a CRC that
// held by chance, or for a Q that came from another sector than the rest of its record: where
// its neighbours are the records either side of it (whose packs would show a record slipped
// alone), or where its offset lies beyond the bound. Between anchors further apart it is a
// record that slipped alone or the first of a stretch whose Q is lost (a chance CRC over
// damaged bits that the model carries within the bound comes once in some 10^14 records). In
// place, each judged by its neighbours as they were.
void drop_strays(std::vector<Anchor>& anchors, std::int64_t max_slip) {
  std::size_t kept = 0;
  std::int32_t before = 0;  // the offset of the anchor before k, kept or not
  std::uint32_t before_index = 0;
  for (std::size_t k = 0; k < anchors.size(); ++k) {
    const Anchor here = anchors[k];
    const bool between =
        k > 0 && k + 1 < anchors.size() && before == anchors[k + 1].offset && here.offset != before;
    const bool beside =
        between && before_index + 1 == here.index && anchors[k + 1].index == here.index + 1;
    const bool stray = between && (beside || std::abs(here.offset) > max_slip);
    before_index = here.index;
    before = here.offset;
    if (!stray) anchors[kept++] = here;
  }
  anchors.resize(kept);
}

// The records of one read and what the model predicts for them.
struct Reader {
  std::span<const std::uint8_t> subcode;
  std::int64_t lead_in;
  const QModel& model;
  std::span<const RecordQ> gathered;  // every record's Q, where the model's pass kept them

  std::int64_t file_lba(std::size_t i) const { return static_cast<std::int64_t>(i) - lead_in; }
  QBytes q(std::size_t i) const {
    return gathered.empty() ? q_of_sector(record_at(subcode, i)) : gathered[i].q;
  }
  bool crc_holds(std::size_t i, const QBytes& q) const {
    return gathered.empty() ? q_crc_holds(q) : gathered[i].crc_holds;
  }
  // How well record i's Q fits the sector `offset` before its place in the file.
  unsigned fit(std::size_t i, std::int64_t offset) const {
    return q_fit(model, file_lba(i) - offset, q(i));
  }
  // Record i's own Q bits prove it lies at `offset`: beyond noise, and better by the margin
  // than at every other offset within the bound (not only the one it is weighed against: the
  // read may stand at a third). A Q whose CRC holds was read as it stands: its bits are no
  // damaged copy of another time.
  bool proves(std::size_t i, std::int64_t offset) const {
    const QBytes own = q(i);
    if (!informative(own) || crc_holds(i, own)) return false;
    const unsigned here = q_fit(model, file_lba(i) - offset, own);
    if (here < Q_INFORMATIVE) return false;
    for (std::int64_t d = -max_slip; d <= max_slip; ++d) {
      if (d != offset && q_fit(model, file_lba(i) - d, own) + Q_MARGIN > here) return false;
    }
    return true;
  }
  std::int64_t max_slip;
};

struct Offsets {
  std::vector<std::int32_t> offset;
  RecordFlags placed;
  // Where a record's own Q names another place: DISAGREES for it, BESIDE_DISAGREEMENT for the
  // records around it whose own Q does not hold them. Empty where none does.
  RecordFlags doubt;
};

// Records [from, to) lie between a stretch at offset `left` and one at `right`: where the
// offset changes is where the records' own Q bits fit best either side. A record is placed by
// evidence when its bits prove its side, or when a record proven of its side (or the anchor
// beyond) lies on each side of it within its side; the others do not vote. `left_anchored`:
// the record before `from` is of offset `left`; likewise `right_anchored` for the one at `to`.
void place_between(const Reader& r, std::size_t from, std::size_t to, std::int64_t left,
                   std::int64_t right, bool left_anchored, bool right_anchored, Offsets& out) {
  if (from >= to) return;
  if (left == right && left_anchored && right_anchored) {
    for (std::size_t i = from; i < to; ++i) {
      out.offset[i] = static_cast<std::int32_t>(left);
      out.placed[i] = true;
    }
    return;
  }
  const std::size_t gap = to - from;
  // score(c) = fits of the left offset before c plus fits of the right one from c on.
  // A record the model predicts nothing for on one side tells neither.
  std::vector<std::int64_t> before(gap + 1, 0), after(gap + 1, 0);
  std::vector<unsigned> fit_left(gap), fit_right(gap);
  for (std::size_t k = 0; k < gap; ++k) {
    fit_left[k] = r.fit(from + k, left);
    fit_right[k] = r.fit(from + k, right);
    if (fit_left[k] == 0 || fit_right[k] == 0) fit_left[k] = fit_right[k] = 0;
  }
  for (std::size_t k = 0; k < gap; ++k) before[k + 1] = before[k] + fit_left[k];
  for (std::size_t k = gap; k-- > 0;) after[k] = after[k + 1] + fit_right[k];
  std::size_t change = 0;
  std::int64_t best = -1;
  for (std::size_t c = 0; c <= gap; ++c) {
    if (before[c] + after[c] > best) {
      best = before[c] + after[c];
      change = c;
    }
  }
  // The last record proven of the left side before the change, the first of the right after.
  std::optional<std::size_t> last_left, first_right;
  for (std::size_t k = 0; k < change; ++k) {
    if (r.proves(from + k, left)) last_left = k;
  }
  for (std::size_t k = gap; k-- > change;) {
    if (r.proves(from + k, right)) first_right = k;
  }
  for (std::size_t k = 0; k < gap; ++k) {
    const std::size_t i = from + k;
    out.offset[i] = static_cast<std::int32_t>(k < change ? left : right);
    out.placed[i] = k < change ? (last_left ? k <= *last_left : false) && left_anchored
                               : (first_right ? k >= *first_right : false) && right_anchored;
  }
  // A side with no anchor beyond it is proven only from its first proven record on.
  if (!left_anchored && last_left) {
    std::optional<std::size_t> first_left;
    for (std::size_t k = 0; k < change && !first_left; ++k) {
      if (r.proves(from + k, left)) first_left = k;
    }
    for (std::size_t k = *first_left; k <= *last_left; ++k) out.placed[from + k] = true;
  }
  if (!right_anchored && first_right) {
    std::size_t last_right = *first_right;
    for (std::size_t k = *first_right; k < gap; ++k) {
      if (r.proves(from + k, right)) last_right = k;
    }
    for (std::size_t k = *first_right; k <= last_right; ++k) out.placed[from + k] = true;
  }
}

// The anchors' offsets carried over the records between and beyond them.
Offsets offsets_from_anchors(const Reader& r, const std::vector<Anchor>& anchors,
                             std::size_t program_start, std::size_t records) {
  Offsets out{std::vector<std::int32_t>(records, 0), RecordFlags(records, true), {}};
  if (anchors.empty()) return out;
  const Anchor& first = anchors.front();
  const Anchor& last = anchors.back();
  // Before the first anchor the read is where the file puts it, unless its bits say it slipped
  // on the way; likewise after the last.
  if (first.index > program_start)
    place_between(r, program_start, first.index, 0, first.offset, true, true, out);
  for (std::size_t k = 0; k + 1 < anchors.size(); ++k) {
    const Anchor& here = anchors[k];
    const Anchor& next = anchors[k + 1];
    out.offset[here.index] = here.offset;
    // Nearly every pair: neighbours of one offset, at most a few records between them.
    if (here.offset == next.offset) {
      for (std::size_t i = here.index + 1; i < next.index; ++i) {
        out.offset[i] = here.offset;
        out.placed[i] = true;
      }
      continue;
    }
    place_between(r, here.index + 1, next.index, here.offset, next.offset, true, true, out);
  }
  out.offset[last.index] = last.offset;
  if (last.offset != 0) place_between(r, last.index + 1, records, last.offset, 0, true, false, out);
  return out;
}

// The anchors of a list that come two in a row at one offset: one record alone may be noise.
std::vector<Anchor> in_pairs(const std::vector<Anchor>& found) {
  std::vector<Anchor> pairs;
  for (std::size_t k = 0; k + 1 < found.size(); ++k) {
    if (found[k + 1].index == found[k].index + 1 && found[k + 1].offset == found[k].offset) {
      pairs.push_back(found[k]);
      pairs.push_back(found[k + 1]);
      ++k;
    }
  }
  return pairs;
}

// A Q of the lead-in whose CRC holds, at a place of the program: the read is still in the
// lead-in there.
bool lead_in_q_in_program(const QBytes& q, std::int64_t lba) {
  return lba >= 0 && is_lead_in_q(q);
}

// Records whose own bits place them, two in a row, at an offset other than their own beyond
// what chance gives: a stretch that slipped where no CRC holds. Asked of the same bits on the
// way: the records whose own Q disagrees with where they stand (see weigh_own_q), in
// `disagreeing`.
std::vector<Anchor> anchors_from_bits(const Reader& r, const Offsets& current,
                                      const std::vector<std::int32_t>& carried,
                                      std::int64_t max_slip, std::size_t program_start,
                                      std::vector<std::size_t>& disagreeing) {
  const std::size_t records = current.offset.size();
  // The few records whose bits place them elsewhere, in order.
  std::vector<Anchor> found;
  for (std::size_t i = program_start; i < records; ++i) {
    // A Q the model carries where the record stands fits it whole.
    if (carried[i] == r.file_lba(i) - current.offset[i]) continue;
    const QBytes own = r.q(i);
    // A Q whose CRC holds was read as it stands: where the model does not carry it, it is the
    // lead-in's, another mode's or a chance CRC's, and its bits are no damaged copy of a time.
    const std::int64_t at = current.offset[i];
    if (r.crc_holds(i, own)) {
      if (lead_in_q_in_program(own, r.file_lba(i) - at)) disagreeing.push_back(i);
      continue;
    }
    const unsigned here = q_fit(r.model, r.file_lba(i) - at, own);
    if (here >= Q_CLOSE || !informative(own)) continue;
    unsigned best = 0, second = 0;
    std::int64_t best_offset = at;
    for (std::int64_t d = -max_slip; d <= max_slip; ++d) {
      if (d == at) continue;
      const unsigned fit = q_fit(r.model, r.file_lba(i) - d, own);
      if (fit > best) {
        second = best;
        best = fit;
        best_offset = d;
      } else if (fit > second) {
        second = fit;
      }
    }
    if (best >= Q_INFORMATIVE && best >= here + Q_MARGIN && best >= second + Q_OTHER_MARGIN)
      found.push_back({static_cast<std::uint32_t>(i), static_cast<std::int32_t>(best_offset)});
    if (best >= std::max(Q_INFORMATIVE, here + Q_OTHER_MARGIN)) disagreeing.push_back(i);
  }
  return in_pairs(found);
}

// Between two anchors of one offset, records whose bits hold them at the other offset they
// were placed at, two in a row: the stretch between anchors of one offset is otherwise taken
// for that offset whole, and a read that slipped and came back inside it would be carried over.
// Before the first anchor and after the last the read is taken where the file puts it when the
// anchor there agrees: the same holds there.
std::vector<Anchor> held_between(const Reader& r, const Offsets& current,
                                 const std::vector<Anchor>& anchors, std::size_t program_start) {
  std::vector<Anchor> held;
  const auto hold = [&](std::size_t from, std::size_t to, std::int32_t offset) {
    for (std::size_t i = from; i < to; ++i) {
      if (current.offset[i] != offset && r.proves(i, current.offset[i]))
        held.push_back({static_cast<std::uint32_t>(i), current.offset[i]});
    }
  };
  if (anchors.empty()) return held;
  if (anchors.front().offset == 0) hold(program_start, anchors.front().index, 0);
  for (std::size_t k = 0; k + 1 < anchors.size(); ++k) {
    if (anchors[k].offset == anchors[k + 1].offset)
      hold(anchors[k].index + 1, anchors[k + 1].index, anchors[k].offset);
  }
  if (anchors.back().offset == 0) hold(anchors.back().index + 1, current.offset.size(), 0);
  return in_pairs(held);
}

std::vector<Anchor> merged(std::vector<Anchor> a, const std::vector<Anchor>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end(), [](const Anchor& x, const Anchor& y) { return x.index < y.index; });
  a.erase(std::unique(a.begin(), a.end(),
                      [](const Anchor& x, const Anchor& y) { return x.index == y.index; }),
          a.end());
  return a;
}

// Record after record of a read follows one segment, each Q the last one's a frame on. The Q the
// segment carries at `time`, kept a frame ahead of the records so that a record equal to it in
// its ten bytes is carried without its times decoded or the model asked; `known` only while
// `q` is exactly what the segment writes there.
struct NextQ {
  bool known = false;
  std::size_t segment = 0;
  std::int64_t time = 0;
  QBytes q{};
};

void step(NextQ& next, const QModel& model) {
  if (!next.known) return;
  const QSegment& s = model.segments[next.segment];
  ++next.time;
  next.known = next.time <= s.last && step_bcd_msf(next.q.data() + 7, true) &&
               step_bcd_msf(next.q.data() + 3, !s.counts_down);
}

// What record i's own Q says of the offset it was carried to: it holds it there (its Q is the
// one the model carries there, or its bits fit closely, or beyond noise and better than at any
// other offset), it disagrees (a CRC that holds over the lead-in's Q in the program, or damaged
// bits that fit another offset beyond noise, Q_INFORMATIVE, which bits flipped at 30 % or more
// almost never reach, and better than where it stands, if not by the margin that would move
// it), or it says neither.
enum class OwnQ : std::uint8_t { SAYS_NOTHING, HOLDS, DISAGREES };

OwnQ weigh_own_q(const Reader& r, const std::vector<std::int32_t>& carried, std::size_t i,
                 std::int64_t at) {
  if (carried[i] == r.file_lba(i) - at) return OwnQ::HOLDS;
  const QBytes own = r.q(i);
  if (r.crc_holds(i, own))
    return lead_in_q_in_program(own, r.file_lba(i) - at) ? OwnQ::DISAGREES : OwnQ::HOLDS;
  if (!informative(own)) return OwnQ::SAYS_NOTHING;
  const unsigned here = q_fit(r.model, r.file_lba(i) - at, own);
  if (here >= Q_CLOSE) return OwnQ::HOLDS;
  unsigned elsewhere = 0;
  for (std::int64_t d = -r.max_slip; d <= r.max_slip; ++d) {
    if (d != at) elsewhere = std::max(elsewhere, q_fit(r.model, r.file_lba(i) - d, own));
  }
  if (elsewhere >= std::max(Q_INFORMATIVE, here + Q_OTHER_MARGIN)) return OwnQ::DISAGREES;
  if (here >= Q_INFORMATIVE && elsewhere + Q_OTHER_MARGIN <= here) return OwnQ::HOLDS;
  return OwnQ::SAYS_NOTHING;
}

// The records whose own Q disagrees with where the offsets put them.
std::vector<std::size_t> records_whose_q_disagrees(const Reader& r,
                                                   const std::vector<std::int32_t>& carried,
                                                   std::size_t program_start,
                                                   const Offsets& offsets) {
  std::vector<std::size_t> disagreeing;
  for (std::size_t i = program_start; i < offsets.offset.size(); ++i) {
    if (weigh_own_q(r, carried, i, offsets.offset[i]) == OwnQ::DISAGREES) disagreeing.push_back(i);
  }
  return disagreeing;
}

constexpr std::uint8_t DISAGREES = 1;
constexpr std::uint8_t BESIDE_DISAGREEMENT = 2;

// A stretch carried to its offset (between anchors, or from the lead-in) is taken whole only
// while nothing in it says otherwise. Where a record's own Q disagrees it is not placed, and the
// read may have slipped and come back where no CRC held, beginning anywhere in the records
// around it whose own Q does not hold them: those stand where they are by their file alone, and
// what they alone hold is named.
void doubt_where_own_q_disagrees(const Reader& r, const std::vector<std::int32_t>& carried,
                                 std::size_t program_start,
                                 const std::vector<std::size_t>& disagreeing, Offsets& offsets) {
  const std::size_t records = offsets.offset.size();
  if (disagreeing.empty()) return;
  offsets.doubt.assign(records, 0);
  for (const std::size_t i : disagreeing) offsets.doubt[i] = offsets.placed[i] ? DISAGREES : 0;
  // Record k, beside a disagreeing record at offset `at`, is doubted; whether the stretch goes on.
  const auto doubt_beside = [&](std::size_t k, std::int64_t at) {
    if (!offsets.placed[k] || offsets.doubt[k] != 0 || offsets.offset[k] != at ||
        weigh_own_q(r, carried, k, at) == OwnQ::HOLDS)
      return false;
    offsets.doubt[k] = BESIDE_DISAGREEMENT;
    return true;
  };
  for (const std::size_t i : disagreeing) {
    if (offsets.doubt[i] != DISAGREES) continue;
    const std::int64_t at = offsets.offset[i];
    std::size_t k = i;
    while (k > program_start && doubt_beside(k - 1, at)) --k;
    k = i + 1;
    while (k < records && doubt_beside(k, at)) ++k;
  }
  for (const std::size_t i : disagreeing) {
    if (offsets.doubt[i] == DISAGREES) offsets.placed[i] = false;
  }
}

bool same_ten(const QBytes& a, const QBytes& b) {
  return std::equal(a.begin(), a.begin() + 10, b.begin());
}

}  // namespace

std::optional<std::int64_t> q_time(const QBytes& q) {
  if ((q[0] & 0x0F) != 1 || q[1] == 0) return std::nullopt;
  return bcd_msf_frames(q.data() + 7) - PREGAP_FRAMES;
}

bool q_names_another_place(const QBytes& q, std::int64_t lba) {
  if (!q_crc_holds(q)) return false;
  if (is_lead_in_q(q)) return lba >= 0;
  const auto time = q_time(q);
  return time && *time != lba;
}

bool q_bits_place(const QModel& model, std::int64_t lba, const QBytes& record) {
  return informative(record) && q_fit(model, lba, record) >= Q_INFORMATIVE;
}

Placement place_read(std::span<const std::uint8_t> subcode, std::int64_t max_slip,
                     std::int64_t lead_in, const QModel& model, std::span<const RecordQ> gathered) {
  const std::size_t records = subcode.size() / SECTOR_SIZE;
  if (!gathered.empty() && gathered.size() != records) gathered = {};
  const Reader r{subcode, lead_in, model, gathered, max_slip};
  Placement placement;
  placement.flags.assign(records, 0);
  // Per record: the LBA its Q names where the model carries that Q there.
  std::vector<std::int32_t> carried(records, NOT_CARRIED);
  std::vector<Anchor> anchors;
  anchors.reserve(records);  // nearly every record is one: no copies as it grows
  std::size_t segment = SIZE_MAX;
  NextQ next;
  for (std::size_t i = 0; i < records; ++i) {
    const QBytes q = r.q(i);
    const bool crc_holds = r.crc_holds(i, q);
    placement.flags[i] = crc_holds ? Placement::Q_CRC_HOLDS : 0;
    step(next, model);
    if (!crc_holds) continue;
    std::int64_t time = next.time;
    if (!next.known || !same_ten(q, next.q)) {
      const auto decoded = q_time(q);
      if (!decoded) carried[i] = NO_TIME;
      if (!decoded || !model_carries(model, *decoded, q, segment)) continue;
      time = *decoded;
      // Carried within a segment: the next records are held against it a frame on.
      const auto& segments = model.segments;
      next.known = segment < segments.size() && segments[segment].first <= time &&
                   time <= segments[segment].last;
      next.segment = segment;
      next.time = time;
      next.q = q;
    }
    ++placement.q_good;
    carried[i] = static_cast<std::int32_t>(time);
    anchors.push_back(
        {static_cast<std::uint32_t>(i), static_cast<std::int32_t>(r.file_lba(i) - time)});
  }
  drop_strays(anchors, max_slip);
  for (const Anchor& a : anchors) {
    if (std::abs(a.offset) > max_slip) {
      placement.failed_at = r.file_lba(a.index);
      placement.lba.assign(records, 0);
      return placement;
    }
  }
  const auto program_start = static_cast<std::size_t>(
      std::clamp<std::int64_t>(lead_in, 0, static_cast<std::int64_t>(records)));
  Offsets offsets = offsets_from_anchors(r, anchors, program_start, records);
  std::vector<std::size_t> disagreeing;
  const std::vector<Anchor> from_bits =
      anchors_from_bits(r, offsets, carried, max_slip, program_start, disagreeing);
  // After the last anchor (at offset 0: the records stay where the file puts them), nothing
  // beyond a record shows that the read did not slip before it.
  std::size_t beyond_last = anchors.empty() ? program_start : anchors.back().index + 1;
  if (!from_bits.empty()) {
    const std::vector<Anchor> all = merged(anchors, from_bits);
    const std::vector<Anchor> final_anchors =
        merged(all, held_between(r, offsets, all, program_start));
    beyond_last = final_anchors.empty() ? program_start : final_anchors.back().index + 1;
    offsets = offsets_from_anchors(r, final_anchors, program_start, records);
    // Offsets moved: asked again where they now stand.
    disagreeing = records_whose_q_disagrees(r, carried, program_start, offsets);
  }
  std::vector<Anchor>().swap(anchors);
  doubt_where_own_q_disagrees(r, carried, program_start, disagreeing, offsets);
  // Each record's offset becomes its LBA in the same room.
  placement.lba = std::move(offsets.offset);
  for (std::size_t i = 0; i < records; ++i) {
    const std::int64_t offset = placement.lba[i];
    placement.lba[i] = static_cast<std::int32_t>(r.file_lba(i) - offset);
    placement.unplaced += !offsets.placed[i];
    if (offset == 0) continue;
    if (!placement.slips.empty()) {
      Stretch& last = placement.slips.back();
      if (last.offset == offset &&
          last.first_lba + static_cast<std::int64_t>(last.records) == r.file_lba(i)) {
        ++last.records;
        continue;
      }
    }
    placement.slips.push_back({r.file_lba(i), 1, offset});
  }
  for (std::size_t i = 0; i < records; ++i) {
    const bool fits = carried[i] == placement.lba[i];
    // The lead-in's Q carries no time of its own: one whose CRC holds fits any place there.
    const bool fits_place = fits || (carried[i] == NO_TIME && placement.lba[i] < 0);
    const bool placed = offsets.placed[i];
    const bool proves = placed && placement.lba[i] >= -PREGAP_FRAMES &&
                        (fits || q_bits_place(model, placement.lba[i], r.q(i)));
    const std::uint8_t doubt = offsets.doubt.empty() ? 0 : offsets.doubt[i];
    const bool by_file_alone =
        placed && !proves &&
        ((i >= beyond_last && i >= program_start && placement.lba[i] == r.file_lba(i)) ||
         doubt == BESIDE_DISAGREEMENT);
    placement.flags[i] |= (fits_place ? Placement::Q_FITS_PLACE : 0) |
                          (placed ? Placement::PLACED : 0) | (proves ? Placement::Q_PROVES : 0) |
                          (by_file_alone ? Placement::BY_FILE_ALONE : 0);
  }
  return placement;
}

Placement place_read(std::span<const std::uint8_t> subcode, std::int64_t max_slip,
                     std::int64_t lead_in) {
  QEvidence evidence;
  gather_q_evidence(subcode, evidence);
  return place_read(subcode, max_slip, lead_in, build_q_model(evidence));
}

}  // namespace tolvex
