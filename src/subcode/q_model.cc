#include "subcode/q_model.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>

#include "disc/disc_time.h"

namespace tolvex {
namespace {

// The first LBA whose Q the program's rules cover: track 1's pregap, two seconds before LBA 0.
constexpr std::int64_t FIRST_MODELLED = -PREGAP_FRAMES;
// Times beyond 100 minutes are no disc's.
constexpr std::int64_t MOST_FRAMES = 100 * FRAMES_PER_MINUTE;

constexpr bool bcd_digits(std::uint8_t byte) {
  return (byte >> 4) <= 9 && (byte & 0x0F) <= 9;
}

// The value of each BCD byte, NOT_BCD where a digit is not one.
constexpr std::uint8_t NOT_BCD = 0xFF;
constexpr std::array<std::uint8_t, 256> make_bcd_values() {
  std::array<std::uint8_t, 256> values{};
  for (unsigned b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    values[b] = bcd_digits(byte) ? static_cast<std::uint8_t>(from_bcd(byte)) : NOT_BCD;
  }
  return values;
}
constexpr auto BCD_VALUES = make_bcd_values();

// The frames of a BCD time whose fields are in range, else -1: what put_bcd_msf writes, and no
// other bytes, give each value back.
std::int64_t frames_of_msf(const std::uint8_t* msf) {
  const std::uint8_t m = BCD_VALUES[msf[0]], s = BCD_VALUES[msf[1]], f = BCD_VALUES[msf[2]];
  if (m == NOT_BCD || s >= SECONDS_PER_MINUTE || f >= FRAMES_PER_SECOND) return -1;
  return m * FRAMES_PER_MINUTE + s * FRAMES_PER_SECOND + f;
}

// A digest of a record's 96 bytes (FNV-1a): two places holding the same bytes hold one read of
// one record.
std::uint64_t record_digest(const std::uint8_t* record) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::size_t k = 0; k < SECTOR_SIZE; ++k) h = (h ^ record[k]) * 0x100000001b3ULL;
  return h;
}

// A rule's record at place i: evidence of its own where it stands elsewhere and is another
// record. The digest is made only until the rule is seen so.
void note_place(QSegment& rule, std::span<const std::uint8_t> subcode, std::size_t i) {
  if (rule.elsewhere) return;
  const bool other_bytes = record_digest(subcode.data() + i * SECTOR_SIZE) != rule.first_record;
  if (rule.first_place == i)
    rule.second_read = rule.second_read || other_bytes;
  else
    rule.elsewhere = other_bytes;
}

// How closely the Q of the records either side of record i (at LBA lba) agree with the rule's
// there: the less close of the two, each side's CRC a fresh chance for a chance CRC's to differ.
unsigned neighbour_fit(const QSegment& rule, std::span<const std::uint8_t> subcode, std::size_t i,
                       std::int64_t lba) {
  const std::size_t records = subcode.size() / SECTOR_SIZE;
  if (i == 0 || i + 1 >= records) return 0;
  unsigned fit = Q_SIZE * 8;
  for (const int side : {-1, 1}) {
    const std::size_t k = side < 0 ? i - 1 : i + 1;
    const QBytes beside = q_of_sector(SectorBytes(subcode.data() + k * SECTOR_SIZE, SECTOR_SIZE));
    fit = std::min(fit, agreeing_bits(beside, q_of_segment(rule, lba + side)));
  }
  return fit;
}

// The rule a good mode-1 Q of the program area or the lead-out follows, and its LBA.
std::optional<std::pair<QSegment, std::int64_t>> rule_of(const QBytes& q) {
  if ((q[0] & 0x0F) != 1 || q[6] != 0) return std::nullopt;
  const bool lead_out = q[1] == LEAD_OUT_TRACK;
  if (!lead_out && (q[1] == 0 || BCD_VALUES[q[1]] == NOT_BCD)) return std::nullopt;
  const std::int64_t within = frames_of_msf(q.data() + 3);
  const std::int64_t absolute = frames_of_msf(q.data() + 7);
  if (BCD_VALUES[q[2]] == NOT_BCD || within < 0 || absolute < 0) return std::nullopt;
  const std::int64_t lba = absolute - PREGAP_FRAMES;
  QSegment rule;
  rule.first = rule.last = lba;
  rule.control_adr = q[0];
  rule.track = q[1];
  rule.index = q[2];
  rule.counts_down = !lead_out && q[2] == 0;
  rule.zero_at = rule.counts_down ? lba + within : lba - within;
  rule.records = 1;
  return std::pair{rule, lba};
}

auto key_of(const QSegment& s) {
  return std::tuple{s.control_adr, s.track, s.index, s.counts_down, s.zero_at};
}

bool overlaps(const QSegment& a, const QSegment& b) {
  return a.first <= b.last && b.first <= a.last;
}

// The bits of 96 a damaged copy of a Q agrees with it in, at the P and Q damage of a read that
// still gives good Qs now and then (a few per cent); a Q that differs in its time's digits and
// its CRC falls below.
constexpr unsigned NEIGHBOUR_FIT = 88;

// A rule seen at one place alone (in one read, or at the same place in its copies) is taken
// only where the table of contents says the same: a CRC that holds by chance on damaged bits
// makes rules of its own. The TOC vouches for a track's start and whether it holds data: a
// rule that names the track's start but not its kind is such a chance.
bool toc_confirms(const QSegment& rule, const TocResult* toc) {
  if (!toc) return false;
  if (rule.track == LEAD_OUT_TRACK) return rule.zero_at == toc->lead_out;
  for (const TocTrack& t : toc->tracks) {
    if (to_bcd(t.number) != rule.track) continue;
    if (((rule.control_adr >> 4) & DATA_TRACK_CONTROL) != (t.control & DATA_TRACK_CONTROL))
      return false;
    const auto start = static_cast<std::int64_t>(t.start);
    return rule.counts_down ? (rule.zero_at == start || rule.zero_at + 1 == start)
                            : rule.zero_at == start;
  }
  return false;
}

void add_if_free(std::vector<QSegment>& segments, const QSegment& s) {
  if (std::none_of(segments.begin(), segments.end(),
                   [&](const QSegment& o) { return overlaps(o, s); }))
    segments.push_back(s);
}

// Whether a rule's track lies between those of the rules before and after it and begins
// between theirs, and, beside a rule of the same track, its index in order with that one's and
// its time within the track counted from the same start: every index of a track counts from
// where its index 1 begins (a pregap, counting down to it, may be read as ending one sector
// earlier).
bool in_order(const std::vector<QSegment>& segments, const QSegment& rule) {
  const QSegment* before = nullptr;
  const QSegment* after = nullptr;
  for (const QSegment& s : segments) {
    if (s.last < rule.first && (!before || s.last > before->last)) before = &s;
    if (s.first > rule.last && (!after || s.first < after->first)) after = &s;
  }
  // Track 1's index 1 begins at LBA 0 on every disc: its rule needs no track before it.
  const bool first_track =
      rule.track == 0x01 && rule.index == 0x01 && !rule.counts_down && rule.zero_at == 0;
  if (!after || (!before && !first_track)) return false;
  if (!before)
    return rule.track <= after->track && (after->track == rule.track || 0 < after->zero_at);
  const auto same_track_agrees = [&](const QSegment& s, bool s_first) {
    if (s.track != rule.track) return true;
    const std::int64_t apart = s.zero_at - rule.zero_at;
    const bool one_start = s.counts_down == rule.counts_down ? apart == 0 : apart * apart <= 1;
    return one_start && (s_first ? s.index <= rule.index : rule.index <= s.index);
  };
  // Tracks begin in the order of their numbers.
  const auto starts_in_order = [](const QSegment& first, const QSegment& second) {
    return first.track == second.track || first.zero_at < second.zero_at;
  };
  return before->track <= rule.track && rule.track <= after->track &&
         same_track_agrees(*before, true) && same_track_agrees(*after, false) &&
         starts_in_order(*before, rule) && starts_in_order(rule, *after);
}

// Tracks the TOC lists and no record shows, and its lead-out: what a prediction can lean on
// where every read's Q is lost, though never certain.
void add_toc_tracks(std::vector<QSegment>& segments, const TocResult& toc) {
  const auto shown = [&](std::uint8_t track) {
    return std::any_of(segments.begin(), segments.end(),
                       [&](const QSegment& s) { return s.track == track && !s.counts_down; });
  };
  std::uint8_t control_adr = 0x01;
  for (const TocTrack& t : toc.tracks) {
    if (t.number == 0 || t.number > 99) continue;
    control_adr = static_cast<std::uint8_t>((t.control << 4) | 0x01);
    if (shown(to_bcd(t.number))) continue;
    const auto start = static_cast<std::int64_t>(t.start);
    add_if_free(segments,
                QSegment{start, start, control_adr, to_bcd(t.number), 0x01, false, start, 0});
  }
  if (!shown(LEAD_OUT_TRACK)) {
    const auto at = static_cast<std::int64_t>(toc.lead_out);
    add_if_free(segments, QSegment{at, at, control_adr, LEAD_OUT_TRACK, 0x01, false, at, 0});
  }
}

// Each segment reaches as far as its time within the track allows: an index 1 or a lead-out
// back to where that time is 0, a pregap on to the sector before its count reaches 0.
void stretch_to_their_bounds(std::vector<QSegment>& segments) {
  for (std::size_t k = 0; k < segments.size(); ++k) {
    QSegment& s = segments[k];
    if (!s.counts_down) {
      const std::int64_t floor = k > 0 ? segments[k - 1].last + 1 : FIRST_MODELLED;
      if (s.zero_at < s.first && s.zero_at >= floor) s.first = s.zero_at;
    } else {
      const std::int64_t ceiling =
          k + 1 < segments.size() ? segments[k + 1].first - 1 : s.zero_at - 1;
      if (s.last < s.zero_at - 1 && s.zero_at - 1 <= ceiling) s.last = s.zero_at - 1;
    }
  }
}

// Whether a segment can hold at an LBA outside what it is known to cover: a count within the
// track never goes below 0, and a pregap's ends at 1, index 1 beginning at 0.
bool can_reach(const QSegment& s, std::int64_t lba) {
  if (lba < FIRST_MODELLED) return false;
  return s.counts_down ? lba < s.zero_at : lba >= s.zero_at;
}

}  // namespace

void gather_q_evidence(std::span<const std::uint8_t> subcode, QEvidence& evidence,
                       std::vector<RecordQ>* gathered) {
  std::map<decltype(key_of(QSegment{})), std::size_t> known;
  for (std::size_t k = 0; k < evidence.rules.size(); ++k) known[key_of(evidence.rules[k])] = k;
  const std::size_t records = subcode.size() / SECTOR_SIZE;
  std::size_t last = SIZE_MAX;
  // The last good record's Q a frame on under its rule: a record equal to it follows that rule
  // at that time, known without its fields read (nearly every record).
  QBytes next{};
  bool next_known = false;
  std::int64_t next_lba = 0;
  if (gathered) {
    gathered->clear();
    gathered->reserve(records);  // each filled once below: no zeroing first
  }
  for (std::size_t i = 0; i < records; ++i) {
    const QBytes q = q_of_sector(SectorBytes(subcode.data() + i * SECTOR_SIZE, SECTOR_SIZE));
    const bool crc_holds = q_crc_holds(q);
    if (gathered) gathered->push_back(RecordQ{q, crc_holds});
    if (next_known) {
      ++next_lba;
      const bool counts_down = evidence.rules[last].counts_down;
      next_known = step_bcd_msf(next.data() + 7, true) &&
                   step_bcd_msf(next.data() + 3, !counts_down) && next_lba < MOST_FRAMES;
    }
    if (next_known && std::equal(q.begin(), q.begin() + 10, next.begin()) && crc_holds) {
      QSegment& seen = evidence.rules[last];
      seen.last = std::max(seen.last, next_lba);
      seen.first = std::min(seen.first, next_lba);
      ++seen.records;
      note_place(seen, subcode, i);
      continue;
    }
    const std::uint8_t adr = q[0] & 0x0F;
    if ((adr == 2 || adr == 3) && crc_holds) {
      std::array<std::uint8_t, 9> payload;
      std::copy_n(q.begin(), payload.size(), payload.begin());
      const std::uint64_t digest = record_digest(subcode.data() + i * SECTOR_SIZE);
      const auto [seen, fresh] = evidence.other_modes.try_emplace(payload, Sightings{i, digest});
      Sightings& s = seen->second;
      s.elsewhere = s.elsewhere || (!fresh && s.first_place != i && s.first_record != digest);
      continue;
    }
    // The lead-in's Q (track 0) carries the TOC, not a time of its own.
    if (q[1] == 0 || !crc_holds) continue;
    const auto found = rule_of(q);
    if (!found) continue;
    auto [rule, lba] = *found;
    rule.first_place = i;
    next = q;
    next_known = true;
    next_lba = lba;
    // Nearly every record follows the rule of the one before it.
    std::size_t index = last;
    if (index >= evidence.rules.size() || key_of(evidence.rules[index]) != key_of(rule)) {
      const auto [at, fresh] = known.try_emplace(key_of(rule), evidence.rules.size());
      last = at->second;
      if (fresh) {
        rule.first_record = record_digest(subcode.data() + i * SECTOR_SIZE);
        rule.neighbour_fit = neighbour_fit(rule, subcode, i, lba);
        evidence.rules.push_back(rule);
        continue;
      }
      index = at->second;
    }
    QSegment& seen = evidence.rules[index];
    seen.first = std::min(seen.first, lba);
    seen.last = std::max(seen.last, lba);
    ++seen.records;
    note_place(seen, subcode, i);
  }
}

QModel build_q_model(const QEvidence& evidence, const TocResult* toc) {
  std::vector<QSegment> rules = evidence.rules;
  std::stable_sort(rules.begin(), rules.end(),
                   [](const QSegment& a, const QSegment& b) { return a.records > b.records; });
  QModel model;
  for (const QSegment& rule : rules) {
    if (rule.first < FIRST_MODELLED || rule.last >= MOST_FRAMES) continue;
    if (rule.elsewhere || toc_confirms(rule, toc)) add_if_free(model.segments, rule);
  }
  // A rule seen at one place stands where it falls in order among the others, its track between
  // theirs, its control bits a track's the others show, and where another read holds it there
  // too or the records beside it hold damaged copies of its Q: a chance CRC's track, times and
  // control fall anywhere, and it holds over damaged bits of the disc's Q, whose neighbours
  // agree with the disc's Q beside it rather than with it.
  const std::vector<QSegment> shown = model.segments;
  const auto control_shown = [&](const QSegment& rule) {
    return std::any_of(shown.begin(), shown.end(),
                       [&](const QSegment& s) { return s.control_adr == rule.control_adr; });
  };
  for (const QSegment& rule : rules) {
    if (rule.elsewhere || rule.first < FIRST_MODELLED || rule.last >= MOST_FRAMES) continue;
    const bool vouched = rule.second_read || rule.neighbour_fit >= NEIGHBOUR_FIT;
    if (vouched && control_shown(rule) && in_order(model.segments, rule))
      add_if_free(model.segments, rule);
  }
  if (toc) {
    add_toc_tracks(model.segments, *toc);
    model.every_track_known = true;
  }
  for (const auto& [payload, places] : evidence.other_modes) {
    if (places.elsewhere) model.other_modes.insert(payload);
  }
  std::sort(model.segments.begin(), model.segments.end(),
            [](const QSegment& a, const QSegment& b) { return a.first < b.first; });
  stretch_to_their_bounds(model.segments);
  return model;
}

namespace {

// The ten bytes a CRC covers.
QBytes q_without_crc(const QSegment& s, std::int64_t lba) {
  QBytes q{s.control_adr, s.track, s.index};
  const std::int64_t within = s.counts_down ? s.zero_at - lba : lba - s.zero_at;
  put_bcd_msf(q.data() + 3, std::clamp<std::int64_t>(within, 0, MOST_FRAMES - 1));
  put_bcd_msf(q.data() + 7, std::clamp<std::int64_t>(lba + PREGAP_FRAMES, 0, MOST_FRAMES - 1));
  return q;
}

// Whether a record's first ten bytes are those q_without_crc gives, read rather than written:
// nearly every record of a read is asked this once.
bool segment_carries(const QSegment& s, std::int64_t lba, const QBytes& record) {
  const std::int64_t within = s.counts_down ? s.zero_at - lba : lba - s.zero_at;
  return record[0] == s.control_adr && record[1] == s.track && record[2] == s.index &&
         record[6] == 0 &&
         frames_of_msf(record.data() + 3) == std::clamp<std::int64_t>(within, 0, MOST_FRAMES - 1) &&
         frames_of_msf(record.data() + 7) ==
             std::clamp<std::int64_t>(lba + PREGAP_FRAMES, 0, MOST_FRAMES - 1);
}

// The segments that hold an LBA, as predict_q finds them: at most three, the third a pregap.
struct Holders {
  std::uint8_t count = 0;
  QSegment segments[3];
  bool certain = false;
};

Holders holders_of(const QModel& model, std::int64_t lba) {
  Holders h;
  const auto& segments = model.segments;
  // The first segment that begins after the LBA, and the one before it.
  const auto next = std::upper_bound(segments.begin(), segments.end(), lba,
                                     [](std::int64_t x, const QSegment& s) { return x < s.first; });
  const QSegment* before = next == segments.begin() ? nullptr : &*(next - 1);
  const QSegment* after = next == segments.end() ? nullptr : &*next;
  if (before && lba <= before->last) {
    h.segments[h.count++] = *before;
    h.certain = before->records > 0;
    return h;
  }
  // The lead-out runs to the end of the disc.
  if (before && !after && before->track == LEAD_OUT_TRACK && before->records > 0) {
    h.segments[h.count++] = *before;
    h.certain = true;
    return h;
  }
  for (const QSegment* s : {before, after}) {
    if (s && can_reach(*s, lba)) h.segments[h.count++] = *s;
  }
  // A track whose index 1 follows may begin with a pregap that no record shows.
  // (Before LBA 0, only records show track 1's pregap: a dump may hold the lead-in's Q there.)
  if (after && !after->counts_down && after->track != LEAD_OUT_TRACK && lba < after->zero_at &&
      lba >= 0 && !(before && before->counts_down && before->track == after->track)) {
    QSegment pregap = *after;
    pregap.index = 0x00;
    pregap.counts_down = true;
    h.segments[h.count++] = pregap;
  }
  // One rule alone can hold, and no track can begin unseen before the next: another index of
  // the same track, or the lead-out where the TOC lists every track.
  h.certain = h.count == 1 && before && after && before->records > 0 &&
              ((after->track == LEAD_OUT_TRACK && model.every_track_known) ||
               after->track == before->track);
  return h;
}

}  // namespace

QBytes q_of_segment(const QSegment& s, std::int64_t lba) {
  QBytes q = q_without_crc(s, lba);
  set_q_crc(q);
  return q;
}

bool model_knows_other_mode(const QModel& model, const QBytes& record) {
  std::array<std::uint8_t, 9> payload;
  std::copy_n(record.begin(), payload.size(), payload.begin());
  return model.other_modes.count(payload) != 0;
}

bool model_carries(const QModel& model, std::int64_t lba, const QBytes& record, std::size_t& hint) {
  const auto& segments = model.segments;
  if (hint < segments.size() && segments[hint].first <= lba && lba <= segments[hint].last)
    return segment_carries(segments[hint], lba, record);
  const auto next = std::upper_bound(segments.begin(), segments.end(), lba,
                                     [](std::int64_t x, const QSegment& s) { return x < s.first; });
  if (next != segments.begin() && lba <= (next - 1)->last)
    hint = static_cast<std::size_t>(next - 1 - segments.begin());
  return model_carries(model, lba, record);
}

bool model_carries(const QModel& model, std::int64_t lba, const QBytes& record) {
  // Nearly every record lies within a segment records show: compared with it alone.
  const auto& segments = model.segments;
  const auto next = std::upper_bound(segments.begin(), segments.end(), lba,
                                     [](std::int64_t x, const QSegment& s) { return x < s.first; });
  if (next != segments.begin() && lba <= (next - 1)->last)
    return segment_carries(*(next - 1), lba, record);
  const Holders h = holders_of(model, lba);
  for (std::uint8_t k = 0; k < h.count; ++k) {
    if (segment_carries(h.segments[k], lba, record)) return true;
  }
  return false;
}

QPrediction predict_q(const QModel& model, std::int64_t lba) {
  const Holders h = holders_of(model, lba);
  QPrediction p;
  p.count = h.count;
  p.certain = h.certain;
  for (std::uint8_t k = 0; k < h.count; ++k) p.q[k] = q_of_segment(h.segments[k], lba);
  return p;
}

unsigned agreeing_bits(const QBytes& a, const QBytes& b) {
  // The twelve bytes as a word of eight and one of four, their differing bits counted by
  // halves, nibbles and bytes: no call, whatever the CPU.
  std::uint64_t x = 0, y = 0;
  std::uint32_t u = 0, v = 0;
  std::memcpy(&x, a.data(), 8);
  std::memcpy(&y, b.data(), 8);
  std::memcpy(&u, a.data() + 8, 4);
  std::memcpy(&v, b.data() + 8, 4);
  std::uint64_t d = x ^ y;
  std::uint64_t e = std::uint64_t{u ^ v};
  d = d - ((d >> 1) & 0x5555555555555555ULL);
  e = e - ((e >> 1) & 0x5555555555555555ULL);
  d = (d & 0x3333333333333333ULL) + ((d >> 2) & 0x3333333333333333ULL);
  e = (e & 0x3333333333333333ULL) + ((e >> 2) & 0x3333333333333333ULL);
  d = (d + (d >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  e = (e + (e >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  const auto differ = static_cast<unsigned>(((d + e) * 0x0101010101010101ULL) >> 56);
  return 8 * Q_SIZE - differ;
}

unsigned q_fit(const QModel& model, std::int64_t lba, const QBytes& record) {
  // Within a segment records show, the one Q there, as holders_of gives it.
  const auto& segments = model.segments;
  const auto next = std::upper_bound(segments.begin(), segments.end(), lba,
                                     [](std::int64_t x, const QSegment& s) { return x < s.first; });
  if (next != segments.begin() && lba <= (next - 1)->last)
    return agreeing_bits(record, q_of_segment(*(next - 1), lba));
  const QPrediction p = predict_q(model, lba);
  unsigned best = 0;
  for (std::uint8_t k = 0; k < p.count; ++k) best = std::max(best, agreeing_bits(record, p.q[k]));
  return best;
}

}  // namespace tolvex
