#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

#include "companion/companion.h"
#include "merge/stages.h"
#include "subcode/q_channel.h"
#include "text/file_text.h"
#include "text/paths.h"
#include "toc/toc.h"

namespace tolvex::merge {

// Which record of a read holds the sector of each LBA from the file's first, -1 for none; a
// sector a read holds twice is taken from its first record.
void records_by_lba(const Placement& placement, std::size_t sectors, std::int64_t lead_in,
                    std::vector<std::int32_t>& record) {
  record.assign(sectors, -1);
  for (std::size_t i = 0; i < placement.lba.size(); ++i) {
    if (!placement.placed(i)) continue;  // no evidence places it: it does not vote
    const std::int64_t at = placement.lba[i] + lead_in;
    if (at >= 0 && static_cast<std::size_t>(at) < sectors &&
        record[static_cast<std::size_t>(at)] < 0)
      record[static_cast<std::size_t>(at)] = static_cast<std::int32_t>(i);
  }
}

void guess_unplaced(std::vector<ReadState>& reads, std::size_t sectors, std::int64_t lead_in) {
  for (ReadState& read : reads) {
    const Placement& placement = read.placement;
    if (placement.unplaced == 0) continue;
    read.guess_of.assign(sectors, -1);
    // Each stands as the nearest placed record before it in the file stands (after it, where
    // none is before): the packs may have placed records since their Q did.
    const std::size_t records = placement.lba.size();
    const auto offset_of = [&](std::size_t i) {
      return static_cast<std::int64_t>(i) - lead_in - placement.lba[i];
    };
    std::optional<std::int64_t> offset;
    for (std::size_t i = 0; i < records && !offset; ++i) {
      if (placement.placed(i)) offset = offset_of(i);
    }
    for (std::size_t i = 0; i < records; ++i) {
      if (placement.placed(i)) {
        offset = offset_of(i);
        continue;
      }
      const std::int64_t at =
          (offset ? static_cast<std::int64_t>(i) - lead_in - *offset : placement.lba[i]) + lead_in;
      if (at >= 0 && static_cast<std::size_t>(at) < sectors &&
          read.guess_of[static_cast<std::size_t>(at)] < 0)
        read.guess_of[static_cast<std::size_t>(at)] = static_cast<std::int32_t>(i);
    }
  }
}

// One lead-out for all: a read without a .toc takes the others'.
std::optional<std::string> common_toc(const std::vector<ReadInput>& inputs,
                                      const ReadInput*& toc_source) {
  std::uint64_t lead_out = 0;
  for (const ReadInput& read : inputs) {
    if (read.subcode.size() % SECTOR_SIZE != 0)
      return show_path(read.name) + ": " + count_of(read.subcode.size(), "byte") +
             " of .subcode, not a whole number of 96-byte sectors";
    if (read.subcode.empty()) return show_path(read.name) + ": holds no sector";
    if (!read.toc) continue;
    const TocResult toc = parse_toc(*read.toc);
    if (!toc.ok)
      return show_path(read.name) + ": its .toc is not a READ TOC response tolvex reads (" +
             toc.error + ")";
    if (toc_source && toc.lead_out != lead_out)
      return show_path(toc_source->name) + " says lead-out LBA " + std::to_string(lead_out) + ", " +
             show_path(read.name) + " says " + std::to_string(toc.lead_out) +
             ": not reads of one disc";
    if (!toc_source) {
      toc_source = &read;
      lead_out = toc.lead_out;
    }
  }
  return std::nullopt;
}

// The disc's Q as every read's good records and the TOC show it.
QModel model_of_disc(const std::vector<ReadInput>& inputs, const ReadInput* toc_source,
                     std::vector<std::vector<RecordQ>>& gathered) {
  QEvidence evidence;
  gathered.assign(inputs.size(), {});
  for (std::size_t r = 0; r < inputs.size(); ++r)
    gather_q_evidence(inputs[r].subcode, evidence, &gathered[r]);
  if (!toc_source) return build_q_model(evidence);
  const TocResult toc = parse_toc(*toc_source->toc);
  return build_q_model(evidence, &toc);
}

std::optional<std::string> place_reads(const std::vector<ReadInput>& inputs, std::int64_t max_slip,
                                       std::int64_t lead_in, const QModel& model,
                                       std::vector<std::vector<RecordQ>>& gathered,
                                       std::vector<ReadState>& reads, std::size_t& sectors) {
  sectors = 0;
  for (std::size_t r = 0; r < inputs.size(); ++r) {
    const ReadInput& read = inputs[r];
    ReadState state;
    state.input = &read;
    state.placement = place_read(read.subcode, max_slip, lead_in, model, gathered[r]);
    std::vector<RecordQ>().swap(gathered[r]);  // its room goes back before the next is placed
    if (state.placement.failed_at)
      return show_path(read.name) + ": cannot be placed within " +
             count_of(static_cast<std::uint64_t>(max_slip), "sector") + " at LBA " +
             std::to_string(*state.placement.failed_at) + " (--max-slip sets the bound)";
    for (std::int64_t lba : state.placement.lba)
      sectors = std::max<std::size_t>(
          sectors, static_cast<std::size_t>(std::max<std::int64_t>(lba + lead_in + 1, 0)));
    reads.push_back(std::move(state));
  }
  for (ReadState& read : reads) {
    records_by_lba(read.placement, sectors, lead_in, read.record_of);
    read.blank.assign(sectors, false);
  }
  return std::nullopt;
}

namespace {

// Whether read o's record of sector s is placed by its own Q: a record that others can be held
// against.
bool placed_by_q(const ReadState& o, std::size_t s) {
  const std::int32_t record = o.record_of[s];
  return record >= 0 && o.placement.q_proves(static_cast<std::size_t>(record));
}

// The most data symbols a record shares with another read's record of sector s placed by its
// Q; nothing where no read has one.
std::optional<unsigned> best_match(const std::vector<ReadState>& reads, std::size_t r,
                                   const std::uint8_t* record, std::int64_t s) {
  std::optional<unsigned> best;
  if (s < 0 || static_cast<std::size_t>(s) >= reads[r].record_of.size()) return best;
  for (std::size_t o = 0; o < reads.size(); ++o) {
    if (o == r || !placed_by_q(reads[o], static_cast<std::size_t>(s))) continue;
    const std::uint8_t* other = record_bytes(reads[o], static_cast<std::size_t>(s));
    // A drive's blank record says nothing of the data there.
    if (data_symbols(other) < FEWEST_DATA_SYMBOLS) continue;
    best = std::max(best.value_or(0), shared_data(record, other));
  }
  return best;
}

// Where a record's packs say it belongs: within the bound of where it stands, the place where
// another read's record placed by its Q shares half its data symbols and a quarter more than
// where it stands or at any other place (noise shares one in 64); or where it stands, when its
// packs agree there and no place stands out so.
std::optional<std::int64_t> place_of_packs(const std::vector<ReadState>& reads, std::size_t r,
                                           std::size_t i, std::int64_t max_slip,
                                           std::int64_t lead_in) {
  const ReadState& read = reads[r];
  const std::uint8_t* record = read.input->subcode.data() + i * SECTOR_SIZE;
  const std::int64_t at = read.placement.lba[i] + lead_in;
  // A record whose own Q places it stays: its packs may be another read's repeated ones.
  if (read.placement.q_proves(i)) return at;
  const unsigned data = data_symbols(record);
  if (data < FEWEST_DATA_SYMBOLS) return std::nullopt;
  const std::optional<unsigned> here = best_match(reads, r, record, at);
  // Two reads of one sector share three quarters of their data symbols even at 12 % damage
  // each: no other place needs asking.
  if (here && 4 * *here >= 3 * data) return at;
  // The best place and the best of the others: a karaoke stream repeats itself (a tile drawn
  // again, a colour table sent twice), so a record may share most of its data with several
  // sectors, its neighbours among them, and only a place that stands out from every other
  // within the bound tells.
  std::int64_t best_at = at;
  unsigned best = here.value_or(0), runner_up = 0;
  for (std::int64_t d = -max_slip; d <= max_slip; ++d) {
    if (d == 0) continue;
    const auto m = best_match(reads, r, record, at + d);
    if (!m) continue;
    if (*m > best) {
      runner_up = best;
      best = *m;
      best_at = at + d;
    } else {
      runner_up = std::max(runner_up, *m);
    }
  }
  // Where no read holds data placed by its Q at the record's own place, only another place
  // where it is as nearly the same record as two reads of one sector are moves it: the stream
  // repeats itself, and a sector's near twin some sectors on is no proof.
  const bool moves = here ? 4 * (best - runner_up) >= data
                          : 4 * (best - runner_up) >= data && 4 * best >= 3 * data;
  if (best_at != at && 2 * best >= data && moves) return best_at;
  if (here && 2 * *here >= data) return at;
  return std::nullopt;
}

// Whether record k's Q, its CRC whole, is the lead-in's: the read had not left the lead-in
// there, and no pack of its neighbours' makes it a sector of the program.
bool lead_in_record(const ReadState& read, std::size_t k) {
  if (!read.placement.q_crc_holds(k)) return false;
  return is_lead_in_q(
      q_of_sector(SectorBytes(read.input->subcode.data() + k * SECTOR_SIZE, SECTOR_SIZE)));
}

// Whether the window of records [j, j + 3) in the file holds a pack of data that no repair
// makes a codeword, or that its repair makes the pack the window before holds: where a read
// repeats a sector, the pack's own symbols and those it takes from the next records are of two
// packs that differ in a symbol or two, and the repair mends it into the earlier one.
bool broken_window(const ReadState& read, std::size_t j) {
  const std::uint8_t* bytes = read.input->subcode.data() + j * SECTOR_SIZE;
  const std::uint8_t* const records[WINDOW_SECTORS] = {bytes, bytes + SECTOR_SIZE,
                                                       bytes + 2 * SECTOR_SIZE};
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
    Pack word;
    gather_word(records, p, word);
    if (std::count_if(word.begin(), word.end(), [](Gf64 v) { return v != 0; }) <
        static_cast<std::ptrdiff_t>(FEWEST_DATA_SYMBOLS))
      continue;
    const bool whole = is_codeword(word);
    if (own_repair(word) == PCorrection::UNCORRECTABLE || !is_codeword(word)) return true;
    if (whole || j == 0) continue;
    const std::uint8_t* const before[WINDOW_SECTORS] = {bytes - SECTOR_SIZE, bytes,
                                                        bytes + SECTOR_SIZE};
    Pack earlier;
    gather_word(before, p, earlier);
    if (is_codeword(earlier) && earlier == word) return true;
  }
  return false;
}

// Whether the read's stream breaks between file records j - 1 and j as it does where a read
// slips: a window that holds both breaks, and the windows either side of the two that do run
// on. A stream that repeats itself may break only one of the two; damage breaks a pack here
// and there too, and a stretch it marks so is named, never moved.
bool seam_at(const ReadState& read, std::size_t j) {
  const std::size_t records = read.placement.lba.size();
  if (j < 3 || j + WINDOW_SECTORS > records) return false;
  return (broken_window(read, j - 1) || broken_window(read, j - 2)) && run_on(read, j - 3) &&
         run_on(read, j);
}

// Whether the read's packs join record k to the one before it: a pack of data that spans both
// takes a symbol other than zero from record k, left alone by its repair. Silence fits any
// pack's zero symbols, so a record of silence joins nothing.
bool joined(const ReadState& read, std::size_t k) {
  const std::size_t records = read.placement.lba.size();
  if (k == 0 || k >= records) return false;
  const auto joins = [&](std::size_t j) {
    return j + WINDOW_SECTORS <= records ? joined_records(read, j) : 0U;
  };
  return (joins(k - 1) & 2U) != 0 || (k >= 2 && (joins(k - 2) & 4U) != 0);
}

// In a stretch of records placed by the anchors either side alone, where its packs show no
// seam: the records its packs join to neither anchor, where some of them hold data. The read may
// have slipped in the silence before them and come back in the silence after, and nothing in
// its stream would show it; they are marked, data and silence alike.
void doubt_past_silence(ReadState& read, std::size_t from, std::size_t to) {
  std::size_t left = from;
  while (left < to && joined(read, left)) ++left;
  std::size_t right = to;
  while (right > left && joined(read, right)) --right;
  // [left, right) is joined to neither anchor.
  bool data = false;
  for (std::size_t k = left; k < right && !data; ++k)
    data = data_symbols(read.input->subcode.data() + k * SECTOR_SIZE) >= FEWEST_DATA_SYMBOLS;
  if (!data) return;
  if (read.past_silence.empty()) read.past_silence.assign(read.placement.lba.size(), 0);
  for (std::size_t k = left; k < right; ++k) read.past_silence[k] = 1;
}

// A record placed by nothing but the anchors either side of it stands where they put it only
// if the read did not slip between them; where its stream shows a seam there (a slip and its
// return, both where Q is lost), every record of the stretch is marked: what it alone holds is
// named.
void doubt_seamed_stretches_of(ReadState& read, std::int64_t lead_in) {
  Placement& placed = read.placement;
  const std::size_t records = placed.lba.size();
  const auto interpolated = [&](std::size_t i) {
    return placed.placed(i) && !placed.q_proves(i) &&
           !(placed.flags[i] &
             (Placement::BY_OWN_PACKS | Placement::BY_FILE_ALONE | Placement::BY_OTHERS_PACKS));
  };
  std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(lead_in, 0));
  while (i < records) {
    if (!interpolated(i)) {
      ++i;
      continue;
    }
    const std::size_t from = i;
    while (i < records && interpolated(i)) ++i;
    bool seam = false;
    for (std::size_t j = from; j <= i && !seam; ++j) seam = seam_at(read, j);
    if (!seam) {
      doubt_past_silence(read, from, i);
      continue;
    }
    for (std::size_t k = from; k < i; ++k)
      placed.flags[k] = static_cast<std::uint8_t>(placed.flags[k] | Placement::BESIDE_SEAM);
  }
}

const std::uint8_t* file_record(const ReadState& read, std::size_t i) {
  return read.input->subcode.data() + i * SECTOR_SIZE;
}

// The first of records [from, from + n) of a read that holds data enough to tell a sector by.
std::optional<std::size_t> first_with_data(const ReadState& read, std::size_t from, std::size_t n) {
  for (std::size_t k = from; k < from + n && k < read.placement.lba.size(); ++k) {
    if (data_symbols(file_record(read, k)) >= FEWEST_DATA_SYMBOLS) return k;
  }
  return std::nullopt;
}

// Where another read holds the sector that record i of a read holds: the offset d (within the
// bound) at which its record i + d shares the most data symbols with it, where that stands out
// from every other offset as a place does (see place_of_packs). The stream repeats itself, so
// a record may share much with its neighbours' sectors too.
std::optional<std::int64_t> offset_in(const ReadState& read, std::size_t i, const ReadState& other,
                                      std::int64_t max_slip) {
  const std::uint8_t* record = file_record(read, i);
  const unsigned data = data_symbols(record);
  if (data < FEWEST_DATA_SYMBOLS) return std::nullopt;
  const auto records = static_cast<std::int64_t>(other.placement.lba.size());
  unsigned best = 0, runner_up = 0;
  std::int64_t best_at = 0;
  for (std::int64_t d = -max_slip; d <= max_slip; ++d) {
    const std::int64_t at = static_cast<std::int64_t>(i) + d;
    if (at < 0 || at >= records) continue;
    const unsigned shared = shared_data(record, file_record(other, static_cast<std::size_t>(at)));
    if (shared > best) {
      runner_up = best;
      best = shared;
      best_at = d;
    } else {
      runner_up = std::max(runner_up, shared);
    }
  }
  if (2 * best >= data && 4 * (best - runner_up) >= data) return best_at;
  return std::nullopt;
}

// Whether read r's stream breaks between file records j - 1 and j as a read's breaks where it
// slips, and another read shows that it did: that read's stream runs on unbroken there, and it
// holds r's records before the break at their own places and r's after it some sectors away. A
// break of damage alone is seldom met by another read's records so.
bool confirmed_seam(const std::vector<ReadState>& reads, std::size_t r, std::size_t j,
                    std::int64_t max_slip) {
  const ReadState& read = reads[r];
  if (!seam_at(read, j)) return false;
  const auto before = first_with_data(read, j - WINDOW_SECTORS, WINDOW_SECTORS);
  const auto after = first_with_data(read, j, WINDOW_SECTORS);
  if (!before || !after) return false;
  for (std::size_t o = 0; o < reads.size(); ++o) {
    const ReadState& other = reads[o];
    if (o == r || j + WINDOW_SECTORS > other.placement.lba.size() || broken_window(other, j - 1) ||
        broken_window(other, j - 2))
      continue;
    const auto was = offset_in(read, *before, other, max_slip);
    const auto is = offset_in(read, *after, other, max_slip);
    if (was == 0 && is && *is != 0) return true;
  }
  return false;
}

// Records that stand where the file puts them, after their read's last anchor, are as good as
// the read's stream up to them: from a break in it that another read confirms (see
// confirmed_seam), each is marked, and what only they hold is named.
void doubt_past_confirmed_seams(std::vector<ReadState>& reads, std::size_t r, std::int64_t max_slip,
                                std::int64_t lead_in) {
  Placement& placed = reads[r].placement;
  const std::size_t records = placed.lba.size();
  const auto start = static_cast<std::size_t>(std::max<std::int64_t>(lead_in, 0));
  for (std::size_t j = std::max<std::size_t>(start, WINDOW_SECTORS); j < records; ++j) {
    if (!placed.by_file_alone(j) || !confirmed_seam(reads, r, j, max_slip)) continue;
    for (std::size_t k = j; k < records && placed.by_file_alone(k); ++k)
      placed.flags[k] = static_cast<std::uint8_t>(placed.flags[k] | Placement::BESIDE_SEAM);
    return;
  }
}

// Records no evidence places, in the file beside records that are: where a pack that spans
// them and a placed record is a run of one read, the read most likely ran on unslipped there,
// and they take the placed record's offset, marked so. The stream repeats itself, so a pack
// across a dropped sector may still be a codeword: the packs they alone hold are named. Swept
// back and forth, each placing letting the next window be asked. Whether any was placed.
bool place_beside_by_own_packs(ReadState& read, std::int64_t lead_in) {
  Placement& placed = read.placement;
  const std::size_t records = placed.lba.size();
  const auto start = static_cast<std::size_t>(std::max<std::int64_t>(lead_in, 0));
  if (placed.unplaced == 0 || records < start + WINDOW_SECTORS) return false;
  const auto offset_of = [&](std::size_t i) {
    return static_cast<std::int64_t>(i) - lead_in - placed.lba[i];
  };
  // The window of records [j, j + 3): one offset among its placed records, and a record left.
  const auto try_window = [&](std::size_t j) {
    std::optional<std::int64_t> offset;
    bool open = false;
    for (std::size_t k = j; k < j + WINDOW_SECTORS; ++k) {
      if (!placed.placed(k)) {
        if (lead_in_record(read, k)) return false;
        open = true;
        continue;
      }
      if (offset && *offset != offset_of(k)) return false;
      offset = offset_of(k);
    }
    if (!offset || !open || !run_on(read, j)) return false;
    // The window's first record and those its packs reach with data are one stretch: an open
    // record takes the offset only when it and a placed one are of it.
    const unsigned reached = joined_records(read, j) | 1U;
    const auto of_it = [&](std::size_t k) { return (reached >> (k - j)) & 1U; };
    bool anchored = false;
    for (std::size_t k = j; k < j + WINDOW_SECTORS; ++k)
      anchored = anchored || (placed.placed(k) && of_it(k));
    if (!anchored) return false;
    bool any = false;
    for (std::size_t k = j; k < j + WINDOW_SECTORS; ++k) {
      if (placed.placed(k) || !of_it(k)) continue;
      any = true;
      placed.lba[k] = static_cast<std::int32_t>(static_cast<std::int64_t>(k) - lead_in - *offset);
      placed.flags[k] = static_cast<std::uint8_t>((placed.flags[k] & Placement::Q_CRC_HOLDS) |
                                                  Placement::PLACED | Placement::BY_OWN_PACKS);
      --placed.unplaced;
      ++read.placed_by_packs;
    }
    return any;
  };
  bool any = false;
  for (std::size_t j = start; j + WINDOW_SECTORS <= records; ++j) any = try_window(j) || any;
  for (std::size_t j = records - WINDOW_SECTORS + 1; j-- > start;) any = try_window(j) || any;
  return any;
}

}  // namespace

// Records whose packs show where they belong are placed there, and so are the records between
// two that the packs place alike: a read whose Q is lost, or wrong for a stretch, follows the
// reads whose Q places them.
bool place_by_packs(std::vector<ReadState>& reads, std::int64_t max_slip, std::int64_t lead_in) {
  bool moved = false;
  for (std::size_t r = 0; r < reads.size(); ++r) {
    ReadState& read = reads[r];
    Placement& placed = read.placement;
    const std::size_t records = placed.lba.size();
    // Per record: the offset its packs give (its LBA less where it would be), if any.
    constexpr std::int32_t NOT_SHOWN = INT32_MIN;
    std::vector<std::int32_t> shown(records, NOT_SHOWN);
    for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(lead_in, 0)); i < records;
         ++i) {
      if (const auto s = place_of_packs(reads, r, i, max_slip, lead_in))
        shown[i] = static_cast<std::int32_t>(*s - static_cast<std::int64_t>(i));
    }
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < records; ++i) {
      if (shown[i] == NOT_SHOWN) continue;
      const std::int64_t offset = shown[i];
      // Between two records the packs place alike, every record takes their place.
      const std::size_t from = last && shown[*last] == offset ? *last + 1 : i;
      for (std::size_t k = from; k <= i; ++k) {
        const auto lba = static_cast<std::int32_t>(static_cast<std::int64_t>(k) + offset - lead_in);
        // Only the record whose packs the others hold is placed by them; those between stand
        // where the two put them, as records between two anchors do.
        const std::uint8_t shown_here = k == i ? Placement::BY_OTHERS_PACKS : 0;
        // A record between them whose own Q holds and says it is elsewhere (the lead-in's in
        // the program, or another time) is not theirs to carry.
        if (k != i &&
            q_names_another_place(q_of_sector(SectorBytes(file_record(read, k), SECTOR_SIZE)), lba))
          continue;
        if (placed.placed(k) && placed.lba[k] == lba) {
          // Where it stood by its file alone, the other reads' packs now hold it there; a
          // record between two so held is no better held than before.
          if (k == i)
            placed.flags[k] =
                static_cast<std::uint8_t>(placed.flags[k] & ~Placement::BY_FILE_ALONE);
          continue;
        }
        placed.unplaced -= !placed.placed(k);
        placed.lba[k] = lba;
        // Placed, and its Q was of the place it left.
        placed.flags[k] = static_cast<std::uint8_t>((placed.flags[k] & Placement::Q_CRC_HOLDS) |
                                                    Placement::PLACED | shown_here);
        ++read.placed_by_packs;
        moved = true;
      }
      last = i;
    }
    moved = place_beside_by_own_packs(read, lead_in) || moved;
  }
  return moved;
}

namespace {

// A stretch of records no Q proves, one offset throughout, is held against its damaged Q bits
// when it is this long: fewer say too little.
constexpr std::size_t Q_BITS_STRETCH = 24;
// The records a block of a longer stretch holds when each is asked on its own.
constexpr std::size_t Q_BITS_BLOCK = 96;
// And another offset is taken to hold it when its bits agree better by this many standard
// deviations of what noise gives (each bit where the two offsets' Qs differ agrees with one of
// them: a difference of at most one such bit's variance each).
constexpr double Q_BITS_SIGMAS = 8;
constexpr unsigned Q_FEWEST_OF_EITHER = 8;  // a Q read (nearly) all zero or all one says nothing

// Whether a record's Q bits can tell one place from another: not (nearly) all one value.
bool informative_q(const QBytes& q) {
  unsigned ones = 0;
  for (const std::uint8_t b : q) ones += static_cast<unsigned>(std::popcount(b));
  return ones >= Q_FEWEST_OF_EITHER && ones + Q_FEWEST_OF_EITHER <= 8 * Q_SIZE;
}

// Whether the stretch [from, to) of a read, carried at one offset, is held by its Q bits at
// another beyond chance.
bool q_bits_hold_elsewhere(const ReadState& read, const QModel& model, std::size_t from,
                           std::size_t to, std::int64_t max_slip) {
  const Placement& placed = read.placement;
  std::vector<std::pair<std::int64_t, QBytes>> told;  // LBA, Q
  for (std::size_t i = from; i < to; ++i) {
    const QBytes q =
        q_of_sector(SectorBytes(read.input->subcode.data() + i * SECTOR_SIZE, SECTOR_SIZE));
    if (informative_q(q)) told.emplace_back(placed.lba[i], q);
  }
  if (told.size() < Q_BITS_STRETCH) return false;
  std::int64_t best_d = 0;
  long long best = -1, here = 0;
  for (std::int64_t d = -max_slip; d <= max_slip; ++d) {
    long long sum = 0;
    for (const auto& [lba, q] : told) sum += q_fit(model, lba + d, q);
    if (d == 0) here = sum;
    if (sum > best) {
      best = sum;
      best_d = d;
    }
  }
  if (best_d == 0) return false;
  double variance = 0;
  for (const auto& [lba, q] : told) {
    const QPrediction a = predict_q(model, lba), b = predict_q(model, lba + best_d);
    variance += a.count == 1 && b.count == 1
                    ? static_cast<double>(8 * Q_SIZE - agreeing_bits(a.q[0], b.q[0]))
                    : static_cast<double>(8 * Q_SIZE);
  }
  return static_cast<double>(best - here) >= Q_BITS_SIGMAS * std::sqrt(variance);
}

}  // namespace

void doubt_by_q_bits(std::vector<ReadState>& reads, const QModel& model, std::int64_t max_slip,
                     std::int64_t lead_in) {
  for (ReadState& read : reads) {
    const Placement& placed = read.placement;
    const std::size_t records = placed.lba.size();
    const auto offset_of = [&](std::size_t i) {
      return static_cast<std::int64_t>(i) - lead_in - placed.lba[i];
    };
    const auto unproven = [&](std::size_t i) { return placed.placed(i) && !placed.q_proves(i); };
    for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(lead_in, 0));
         i < records;) {
      if (!unproven(i)) {
        ++i;
        continue;
      }
      const std::size_t from = i;
      while (i < records && unproven(i) && offset_of(i) == offset_of(from)) ++i;
      if (i - from < Q_BITS_STRETCH) continue;
      const auto mark_elsewhere = [&](std::size_t a, std::size_t b) {
        if (read.q_elsewhere.empty()) read.q_elsewhere.assign(records, 0);
        for (std::size_t k = a; k < b; ++k) read.q_elsewhere[k] = 1;
      };
      if (q_bits_hold_elsewhere(read, model, from, i, max_slip)) {
        mark_elsewhere(from, i);
        continue;
      }
      // In blocks, so that a slip inside a long stretch is not outweighed by the rest of it.
      for (std::size_t block = from; block < i; block += Q_BITS_BLOCK) {
        const std::size_t end = i - block < 2 * Q_BITS_BLOCK ? i : block + Q_BITS_BLOCK;
        if (q_bits_hold_elsewhere(read, model, block, end, max_slip)) mark_elsewhere(block, end);
        if (end == i) break;
      }
    }
  }
}

void doubt_seamed_stretches(std::vector<ReadState>& reads, std::int64_t max_slip,
                            std::int64_t lead_in) {
  for (ReadState& read : reads) doubt_seamed_stretches_of(read, lead_in);
  for (std::size_t r = 0; r < reads.size(); ++r)
    doubt_past_confirmed_seams(reads, r, max_slip, lead_in);
}

}  // namespace tolvex::merge
