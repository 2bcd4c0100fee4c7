#include "merge/merge.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "companion/companion.h"
#include "companion/place.h"
#include "companion/q_channel.h"
#include "ecc/p_parity.h"
#include "merge/choose.h"
#include "subcode/deinterleave.h"
#include "subcode/format.h"
#include "text/paths.h"
#include "toc/toc.h"

namespace tolvex::merge {
namespace {

using companion::count_of;

constexpr std::uint8_t kRwMask = 0x3F;
constexpr std::uint64_t kRwWords = 0x3F3F3F3F3F3F3F3FULL;
// A copy differs from its original in at most one program record in this many.
constexpr std::size_t kCopyRecordsPerDifference = 1000;
// Two reads are of two discs when most packs that are clean in both differ, over at least this
// many such packs.
constexpr std::uint64_t kOtherDiscEvidence = 16;
constexpr std::size_t kStretchesShown = 4;

struct OwnTally {
  std::uint64_t clean = 0, corrected = 0, beyond = 0, alone = 0;
};

struct ReadState {
  const ReadInput* input = nullptr;
  Placement placement;
  std::vector<std::int32_t> record_of;  // per sector of the merged dump, -1 for none
  std::vector<bool> blank;              // per sector: no R-W data where another read has some
  // A (near) copy of that read: where it holds the same symbols as that read they vote once.
  std::optional<std::size_t> copy_of;
  std::uint64_t copy_differs = 0;  // program records that differ from that read's
  bool set_aside = false;          // no R-W data where the others have it: it does not vote
  std::uint64_t blank_records = 0, records_where_others_have_data = 0;
  std::uint64_t distrusted = 0;
  std::uint64_t placed_by_packs =
      0;  // records placed where other reads hold their packs  // silent records beside blank ones,
          // where no other read has data
  OwnTally own;
  // Against the first read that votes: packs clean in both, and of those how many differ.
  std::uint64_t both_clean = 0, both_clean_differ = 0;
};

// A read that is mostly silence where others hold data is said to be so, but its records
// with data vote all the same: its blank ones are left out record by record.
bool votes(const ReadState&) {
  return true;
}

struct Totals {
  std::uint64_t packs = 0, agreed = 0, repaired = 0, weak = 0, conflicts = 0, unrepairable = 0;
  std::uint64_t missing = 0;  // packs no read holds whole
  std::vector<std::string> pack_lines;
};

const std::uint8_t* record_bytes(const ReadState& read, std::size_t sector) {
  const std::int32_t record = read.record_of[sector];
  if (record < 0) return nullptr;
  return read.input->subcode.data() + static_cast<std::size_t>(record) * SECTOR_SIZE;
}

// N bytes compared eight at a time, inline: packs and sectors are compared by the million.
template <std::size_t N>
bool same_bytes(const std::uint8_t* a, const std::uint8_t* b) {
  static_assert(N % 8 == 0);
  std::uint64_t differ = 0;
  for (std::size_t w = 0; w < N; w += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + w, 8);
    std::memcpy(&y, b + w, 8);
    differ |= x ^ y;
  }
  return differ == 0;
}

// Every bit any byte of a record holds, in each byte lane: eight bytes at a time.
std::uint64_t record_bits(const std::uint8_t* bytes) {
  std::uint64_t seen = 0;
  for (std::size_t w = 0; w < SECTOR_SIZE; w += 8) {
    std::uint64_t v;
    std::memcpy(&v, bytes + w, sizeof v);
    seen |= v;
  }
  return seen;
}

bool any_rw(const std::uint8_t* bytes) {
  return (record_bits(bytes) & kRwWords) != 0;
}

std::string pack_name(std::size_t pack_number, std::int64_t lead_in) {
  // As tolvex names it: the sector whose window completes it, and its place in that window.
  const auto lba = static_cast<std::int64_t>(pack_number / PACKS_PER_SECTOR) + 2 - lead_in;
  char text[48];
  std::snprintf(text, sizeof text, "%s %lld.%zu", msf_text(lba).c_str(),
                static_cast<long long>(lba), pack_number % PACKS_PER_SECTOR);
  return text;
}

// Where symbol j of a pack that begins at place p of its sector (0..3) is stored: how many
// sectors on, and at which byte.
struct Slot {
  std::uint8_t sectors_on;
  std::uint8_t byte;
};

// The de-interleave's own offsets, within the window of the pack's sector and the two after it.
constexpr std::array<std::array<Slot, PACK_SIZE>, PACKS_PER_SECTOR> make_slots() {
  std::array<std::array<Slot, PACK_SIZE>, PACKS_PER_SECTOR> slots{};
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
    for (std::size_t j = 0; j < PACK_SIZE; ++j) {
      const std::size_t offset = DEINTERLEAVE_OFFSETS[PACK_SIZE * p + j];
      slots[p][j] = Slot{static_cast<std::uint8_t>(offset / SECTOR_SIZE),
                         static_cast<std::uint8_t>(offset % SECTOR_SIZE)};
    }
  }
  return slots;
}

constexpr auto kSlots = make_slots();
static_assert(kSlots[0][1].sectors_on == 0 && kSlots[0][1].byte == 66);

std::size_t slot_offset(std::size_t pack_number, std::size_t j) {
  const Slot& slot = kSlots[pack_number % PACKS_PER_SECTOR][j];
  return (pack_number / PACKS_PER_SECTOR + slot.sectors_on) * SECTOR_SIZE + slot.byte;
}

// The symbols a read holds in the slots of one pack, when it holds all of them (with data, when
// blank records count).
bool word_of(const ReadState& read, std::size_t pack_number, std::size_t sectors, Pack& word,
             bool honour_blank = true) {
  const std::size_t first = pack_number / PACKS_PER_SECTOR;
  const std::uint8_t* records[WINDOW_SECTORS] = {};
  for (std::size_t k = 0; k < WINDOW_SECTORS; ++k) {
    if (first + k >= sectors || (honour_blank && read.blank[first + k])) return false;
    records[k] = record_bytes(read, first + k);
    if (records[k] == nullptr) return false;
  }
  const auto& slots = kSlots[pack_number % PACKS_PER_SECTOR];
  for (std::size_t j = 0; j < PACK_SIZE; ++j)
    word[j] = records[slots[j].sectors_on][slots[j].byte] & kRwMask;
  return true;
}

// The packs of one read that begin in sectors [first, first + n), de-interleaved in one run by
// the fast forms where the read holds those sectors and the two after them in records that
// follow one another, as nearly everywhere it does; each pack's syndromes come with it.
struct ReadRun {
  bool loaded = false;
  std::array<Gf64, DEINTERLEAVE_RUN_SECTORS * SECTOR_SIZE> symbols;
  std::array<SectorSyndromes, DEINTERLEAVE_RUN_SECTORS> syndromes;
  std::span<const Gf64, PACK_SIZE> pack(std::size_t t, std::size_t p) const {
    return std::span<const Gf64, PACK_SIZE>(symbols.data() + t * SECTOR_SIZE + p * PACK_SIZE,
                                            PACK_SIZE);
  }
};

void load_run(const ReadState& read, std::size_t first, std::size_t n, std::size_t sectors,
              bool honour_blank, ReadRun& run) {
  run.loaded = false;
  const std::size_t span_records = n + WINDOW_SECTORS - 1;
  if (first + span_records > sectors) return;
  const std::int32_t start = read.record_of[first];
  if (start < 0) return;
  for (std::size_t k = 0; k < span_records; ++k) {
    if (read.record_of[first + k] != start + static_cast<std::int32_t>(k) ||
        (honour_blank && read.blank[first + k]))
      return;
  }
  const std::uint8_t* bytes =
      read.input->subcode.data() + static_cast<std::size_t>(start) * SECTOR_SIZE;
  deinterleave_run(std::span<const std::uint8_t>(bytes, span_records * SECTOR_SIZE),
                   std::span<Gf64>(run.symbols.data(), n * SECTOR_SIZE),
                   std::span<SectorSyndromes>(run.syndromes.data(), n));
  run.loaded = true;
}

void read_blank(ReadState& read, std::size_t s, bool blank, bool others_have_data) {
  read.blank[s] = blank;
  read.blank_records += blank;
  read.records_where_others_have_data += others_have_data;
}

// ---- the stages before the packs ------------------------------------------------------------

// Which record of a read holds the sector of each LBA from the file's first, -1 for none; a
// sector a read holds twice is taken from its first record.
std::vector<std::int32_t> records_by_lba(const Placement& placement, std::size_t sectors,
                                         std::int64_t lead_in) {
  std::vector<std::int32_t> record(sectors, -1);
  for (std::size_t i = 0; i < placement.lba.size(); ++i) {
    if (!placement.placed[i]) continue;  // no evidence places it: it does not vote
    const std::int64_t at = placement.lba[i] + lead_in;
    if (at >= 0 && static_cast<std::size_t>(at) < sectors &&
        record[static_cast<std::size_t>(at)] < 0)
      record[static_cast<std::size_t>(at)] = static_cast<std::int32_t>(i);
  }
  return record;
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
QModel model_of_disc(const std::vector<ReadInput>& inputs, const ReadInput* toc_source) {
  QEvidence evidence;
  for (const ReadInput& read : inputs) gather_q_evidence(read.subcode, evidence);
  if (!toc_source) return build_q_model(evidence);
  const TocResult toc = parse_toc(*toc_source->toc);
  return build_q_model(evidence, &toc);
}

std::optional<std::string> place_reads(const std::vector<ReadInput>& inputs, std::int64_t max_slip,
                                       std::int64_t lead_in, const QModel& model,
                                       std::vector<ReadState>& reads, std::size_t& sectors) {
  sectors = 0;
  for (const ReadInput& read : inputs) {
    ReadState state;
    state.input = &read;
    state.placement = place_read(read.subcode, max_slip, lead_in, model);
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
    read.record_of = records_by_lba(read.placement, sectors, lead_in);
    read.blank.assign(sectors, false);
  }
  return std::nullopt;
}

// ---- placing by the packs ---------------------------------------------------------------------

// A record with fewer R-W symbols of data than this says nothing of where it belongs.
constexpr unsigned kFewestDataSymbols = 8;

unsigned data_symbols(const std::uint8_t* record) {
  unsigned n = 0;
  for (std::size_t k = 0; k < SECTOR_SIZE; ++k) n += (record[k] & kRwMask) != 0;
  return n;
}

// The symbols of data two records hold alike: two reads of one sector share most of them,
// records of two sectors one in 64.
unsigned shared_data(const std::uint8_t* a, const std::uint8_t* b) {
  unsigned n = 0;
  for (std::size_t k = 0; k < SECTOR_SIZE; ++k)
    n += (a[k] & kRwMask) != 0 && ((a[k] ^ b[k]) & kRwMask) == 0;
  return n;
}

// Whether read o's record of sector s is placed by its own Q: a record that others can be held
// against.
bool placed_by_q(const ReadState& o, std::size_t s) {
  const std::int32_t record = o.record_of[s];
  return record >= 0 && o.placement.q_proves[static_cast<std::size_t>(record)];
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
    best = std::max(best.value_or(0), shared_data(record, other));
  }
  return best;
}

// Where a record's packs say it belongs: within the bound of where it stands, the place where
// another read's record placed by its Q shares half its data symbols and a quarter more than
// where it stands (noise shares one in 64); or where it stands, when its packs agree there.
std::optional<std::int64_t> place_of_packs(const std::vector<ReadState>& reads, std::size_t r,
                                           std::size_t i, std::int64_t max_slip,
                                           std::int64_t lead_in) {
  const ReadState& read = reads[r];
  const std::uint8_t* record = read.input->subcode.data() + i * SECTOR_SIZE;
  const unsigned data = data_symbols(record);
  if (data < kFewestDataSymbols) return std::nullopt;
  const std::int64_t at = read.placement.lba[i] + lead_in;
  // A record whose own Q places it stays: its packs may be another read's repeated ones.
  if (read.placement.q_proves[i]) return at;
  const std::optional<unsigned> here = best_match(reads, r, record, at);
  if (here && 2 * *here >= data) return at;
  std::int64_t best_at = at;
  unsigned best = here.value_or(0);
  for (std::int64_t d = -max_slip; d <= max_slip; ++d) {
    const auto m = best_match(reads, r, record, at + d);
    if (m && *m > best) {
      best = *m;
      best_at = at + d;
    }
  }
  if (2 * best < data || 4 * (best - here.value_or(0)) < data) return std::nullopt;
  return best_at;
}

// Records whose packs show where they belong are placed there, and so are the records between
// two that the packs place alike: a read whose Q is lost, or wrong for a stretch, follows the
// reads whose Q places them.
void place_by_packs(std::vector<ReadState>& reads, std::int64_t max_slip, std::int64_t lead_in) {
  for (std::size_t r = 0; r < reads.size(); ++r) {
    ReadState& read = reads[r];
    Placement& placed = read.placement;
    const std::size_t records = placed.lba.size();
    // Per record: the offset its packs give (its LBA less where it would be), if any.
    std::vector<std::optional<std::int64_t>> shown(records);
    for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(lead_in, 0)); i < records;
         ++i) {
      if (const auto s = place_of_packs(reads, r, i, max_slip, lead_in))
        shown[i] = *s - static_cast<std::int64_t>(i);
    }
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < records; ++i) {
      if (!shown[i]) continue;
      const std::int64_t offset = *shown[i];
      // Between two records the packs place alike, every record takes their place.
      const std::size_t from = last && *shown[*last] == offset ? *last + 1 : i;
      for (std::size_t k = from; k <= i; ++k) {
        const auto lba = static_cast<std::int32_t>(static_cast<std::int64_t>(k) + offset - lead_in);
        if (placed.placed[k] && placed.lba[k] == lba) continue;
        placed.unplaced -= !placed.placed[k];
        placed.placed[k] = true;
        placed.lba[k] = lba;
        placed.q_fits_place[k] = false;  // its Q was of the place it left
        placed.q_proves[k] = false;
        ++read.placed_by_packs;
      }
      last = i;
    }
  }
}

// A copy holds the same bytes as an earlier read in its program records, but for a few: what
// no two independent reads share. Shared damage alone never makes one.
void mark_copies(std::vector<ReadState>& reads, std::int64_t lead_in) {
  const auto first = static_cast<std::size_t>(lead_in) * SECTOR_SIZE;
  for (std::size_t b = 1; b < reads.size(); ++b) {
    const auto& later = reads[b].input->subcode;
    for (std::size_t a = 0; a < b && !reads[b].copy_of; ++a) {
      if (reads[a].copy_of) continue;
      const auto& earlier = reads[a].input->subcode;
      const std::size_t end = std::min(earlier.size(), later.size());
      if (end <= first || earlier.size() != later.size()) continue;
      const std::size_t records = (end - first) / SECTOR_SIZE;
      std::size_t differ = 0;
      for (std::size_t at = first; at < end && differ * kCopyRecordsPerDifference <= records;
           at += SECTOR_SIZE)
        differ += std::memcmp(earlier.data() + at, later.data() + at, SECTOR_SIZE) != 0;
      if (differ * kCopyRecordsPerDifference > records) continue;
      reads[b].copy_of = a;
      reads[b].copy_differs = differ;
    }
  }
}

// Whether a read holds data in sector s: a symbol of a pack of it whose own repair is a codeword
// with a command, which damage on silence almost never makes (it would have to give symbol 0 a
// value and the Q parity with it).
bool holds_data(const ReadState& read, std::size_t s, std::size_t sectors) {
  Pack word;
  for (std::size_t first = s >= WINDOW_SECTORS - 1 ? s - (WINDOW_SECTORS - 1) : 0; first <= s;
       ++first) {
    for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
      const std::size_t n = first * PACKS_PER_SECTOR + p;
      const std::uint8_t* own = record_bytes(read, first);
      // The command is stored undelayed in the pack's own sector: silence shows in it.
      if (own == nullptr || (own[PACK_SIZE * p] & kRwMask) == 0) continue;
      if (!word_of(read, n, sectors, word, false)) continue;
      if (own_repair(word) == PCorrection::kUncorrectable || word[0] == 0 || !is_codeword(word))
        continue;
      const auto& slots = kSlots[p];
      for (std::size_t j = 0; j < PACK_SIZE; ++j) {
        if (word[j] != 0 && first + slots[j].sectors_on == s) return true;
      }
    }
  }
  return false;
}

// A read that returns no R-W data where another read has some is not trusted for silence in the
// rest of that stretch of zeros either: where no other read reaches, its zeros are no evidence.
void distrust_silence_beside_blanks(ReadState& read, std::size_t sectors) {
  for (std::size_t s = 0; s < sectors;) {
    const std::uint8_t* bytes = record_bytes(read, s);
    if (bytes == nullptr || any_rw(bytes)) {
      ++s;
      continue;
    }
    std::size_t end = s;
    bool blank = false;
    for (; end < sectors; ++end) {
      const std::uint8_t* b = record_bytes(read, end);
      if (b == nullptr || any_rw(b)) break;
      blank = blank || read.blank[end];
    }
    if (blank) {
      for (std::size_t k = s; k < end; ++k) {
        read.distrusted += !read.blank[k];
        read.blank[k] = true;
      }
    }
    s = end;
  }
}

// A record without an R-W bit where another read holds data is a drive's silence, not the
// disc's: it does not vote. A read that is mostly such silence where the others hold R-W bits is
// set aside whole. Only where one read is silent and another is not is a pack decoded to tell.
void mark_blank_records(std::vector<ReadState>& reads, std::size_t sectors) {
  std::array<const std::uint8_t*, kMostReads> bytes{};
  std::array<bool, kMostReads> zero{};
  for (std::size_t s = 0; s < sectors; ++s) {
    std::size_t silent = 0, sounding = 0;
    for (std::size_t r = 0; r < reads.size(); ++r) {
      bytes[r] = votes(reads[r]) ? record_bytes(reads[r], s) : nullptr;
      if (!bytes[r]) continue;
      zero[r] = !any_rw(bytes[r]);
      silent += zero[r];
      sounding += !zero[r];
    }
    if (sounding == 0) continue;
    if (silent == 0) {
      // Every read sounds: none is blank, and each has the others' R-W bits beside it, counted as
      // data without a decode (damaged silence too: a read is set aside only where it is clear).
      for (std::size_t r = 0; r < reads.size(); ++r) {
        if (bytes[r] && sounding > 1) ++reads[r].records_where_others_have_data;
      }
      continue;
    }
    std::array<bool, kMostReads> data{};
    for (std::size_t o = 0; o < reads.size(); ++o)
      data[o] = bytes[o] && !zero[o] && holds_data(reads[o], s, sectors);
    for (std::size_t r = 0; r < reads.size(); ++r) {
      if (!bytes[r]) continue;
      bool others = false;
      for (std::size_t o = 0; o < reads.size(); ++o) others = others || (o != r && data[o]);
      read_blank(reads[r], s, zero[r] && others, others);
    }
  }
  for (ReadState& read : reads) {
    if (votes(read)) distrust_silence_beside_blanks(read, sectors);
  }
  // Most blank first; the last read with data always stays.
  std::vector<ReadState*> order;
  for (ReadState& read : reads) {
    if (votes(read)) order.push_back(&read);
  }
  std::stable_sort(order.begin(), order.end(), [](const ReadState* x, const ReadState* y) {
    return x->blank_records > y->blank_records;
  });
  std::size_t voting = order.size();
  for (ReadState* read : order) {
    if (voting <= 1 || 2 * read->blank_records <= read->records_where_others_have_data) break;
    read->set_aside = true;
    --voting;
  }
}

// ---- the packs -------------------------------------------------------------------------------

// Sectors that every voting read holds without an R-W bit: the silence of the lead-in and of
// the gaps between pictures, whose packs are zero codewords in every read.
std::vector<bool> silent_sectors(const std::vector<ReadState>& reads, std::size_t sectors) {
  std::vector<bool> silent(sectors, true);
  for (std::size_t s = 0; s < sectors; ++s) {
    for (const ReadState& read : reads) {
      if (!votes(read)) continue;
      const std::uint8_t* bytes = record_bytes(read, s);
      if (bytes == nullptr || read.blank[s] || any_rw(bytes)) {
        silent[s] = false;
        break;
      }
    }
  }
  return silent;
}

std::string sides_text(const std::vector<ReadState>& reads, std::span<const std::size_t> holders,
                       std::uint32_t side) {
  std::vector<NativeString> names;
  for (std::size_t k = 0; k < holders.size(); ++k) {
    if (side & (1U << k)) names.push_back(reads[holders[k]].input->name);
  }
  std::string text;
  for (std::size_t k = 0; k < names.size(); ++k)
    text += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + show_path(names[k]);
  return text;
}

std::string weak_reason(const ChosenPack& chosen, std::size_t holders) {
  if (chosen.combined && chosen.chance > kMostChance) {
    char chance[32];
    std::snprintf(chance, sizeof chance, "%.1g", chosen.chance);
    return std::string("combined from the reads' symbols, a ") + chance +
           " chance of another codeword";
  }
  if (chosen.unsupported >= 2)
    return count_of(chosen.unsupported, "symbol") + " that no read holds";
  return count_of(chosen.unsupported, "symbol") + " that none of the " + std::to_string(holders) +
         " reads holds: damage they share";
}

void name_pack(const ChosenPack& chosen, std::size_t n, std::int64_t lead_in,
               const std::vector<ReadState>& reads, std::span<const std::size_t> holders,
               Totals& totals) {
  if (chosen.verdict == Verdict::kUnrepairable) {
    totals.pack_lines.push_back("beyond repair " + pack_name(n, lead_in) +
                                ": no read's symbols make a codeword");
  } else if (chosen.conflict) {
    totals.pack_lines.push_back("conflict " + pack_name(n, lead_in) + ": " +
                                sides_text(reads, holders, chosen.chosen_side) +
                                " hold the codeword written, " +
                                sides_text(reads, holders, chosen.other_side) + " another");
  } else if (chosen.verdict == Verdict::kRepaired && chosen.weak()) {
    totals.pack_lines.push_back("weak " + pack_name(n, lead_in) + ": " +
                                weak_reason(chosen, holders.size()));
  }
}

// What each read's own decode made of the pack, who alone had it right, and whether a read
// clean where the first voting read is clean agrees with it.
void tally_reads(std::vector<ReadState>& reads, std::span<const ReadWord> words,
                 std::span<const std::size_t> holders, const ChosenPack& chosen,
                 std::size_t first_voter) {
  std::size_t right = 0, last_right = 0;
  // Two discs show in their packs of graphics: those the first voting read holds clean.
  const Pack* first_clean = nullptr;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (holders[k] == first_voter && words[k].symbols[0] != 0 && is_codeword(words[k].symbols))
      first_clean = &words[k].symbols;
  }
  const Pack zero{};
  for (std::size_t k = 0; k < words.size(); ++k) {
    ReadState& read = reads[holders[k]];
    Pack own = words[k].symbols;
    // Within two symbols of the chosen codeword a read's own repair is that codeword.
    const std::size_t off =
        chosen.verdict == Verdict::kUnrepairable ? PACK_SIZE : distance(own, chosen.pack);
    PCorrection result = PCorrection::kClean;
    if (off > 2) {
      result = own_repair(own);
    } else if (off > 0) {
      result = PCorrection::kCorrected;
      own = chosen.pack;
    }
    read.own.clean += result == PCorrection::kClean;
    read.own.corrected += result == PCorrection::kCorrected;
    read.own.beyond += result == PCorrection::kUncorrectable;
    if (result != PCorrection::kUncorrectable && own == chosen.pack) {
      ++right;
      last_right = holders[k];
    }
    if (first_clean && holders[k] != first_voter && is_codeword(words[k].symbols) &&
        (*first_clean != zero || words[k].symbols != zero)) {
      ++read.both_clean;
      read.both_clean_differ += words[k].symbols != *first_clean;
    }
  }
  if (right == 1 && words.size() > 1 && chosen.verdict == Verdict::kRepaired)
    ++reads[last_right].own.alone;
}

// A read whose symbols differ from the chosen codeword in this many holds another pack there
// (a record out of its place), not a damaged one.
constexpr std::size_t kAnotherPack = 8;

// Reads that hold another pack at this place are a conflict too, unless most reads stand behind
// the one chosen: a read out of place for a stretch no Q tells of.
void mark_other_packs(std::span<const ReadWord> words, ChosenPack& chosen) {
  if (chosen.verdict == Verdict::kUnrepairable || chosen.conflict) return;
  std::uint32_t near = 0, far = 0;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (distance(words[k].symbols, chosen.pack) >= kAnotherPack)
      far |= 1U << k;
    else
      near |= 1U << k;
  }
  if (far == 0 || 2 * static_cast<std::size_t>(std::popcount(near)) > words.size()) return;
  chosen.conflict = true;
  chosen.chosen_side = near;
  chosen.other_side = far;
}

void count_verdict(const ChosenPack& chosen, Totals& totals) {
  ++totals.packs;
  totals.agreed += chosen.verdict == Verdict::kAgreed;
  totals.repaired += chosen.verdict == Verdict::kRepaired;
  totals.unrepairable += chosen.verdict == Verdict::kUnrepairable;
  totals.weak += chosen.verdict == Verdict::kRepaired && chosen.weak();
  totals.conflicts += chosen.conflict;
}

void write_back(const Pack& pack, std::size_t n, std::vector<std::uint8_t>& out) {
  for (std::size_t j = 0; j < PACK_SIZE; ++j) {
    const std::size_t offset = slot_offset(n, j);
    if (offset < out.size())
      out[offset] = static_cast<std::uint8_t>((out[offset] & ~kRwMask) | pack[j]);
  }
}

std::size_t first_voter_of(const std::vector<ReadState>& reads) {
  for (std::size_t r = 0; r < reads.size(); ++r) {
    if (votes(reads[r])) return r;
  }
  return 0;
}

// Every read holds the same codeword: each clean, and where it is graphics, evidence of one disc.
void count_agreed(std::vector<ReadState>& reads, std::span<const ReadWord> words,
                  std::span<const std::size_t> holders, std::size_t first_voter, Totals& totals) {
  ++totals.packs;
  ++totals.agreed;
  const bool graphics = words[0].symbols[0] != 0 && holders[0] == first_voter;
  for (std::size_t k = 0; k < holders.size(); ++k) {
    ReadState& read = reads[holders[k]];
    ++read.own.clean;
    read.both_clean += graphics && k > 0;
  }
}

// The commonest damage: every read but one holds the same codeword, and that one lies within two
// symbols of it. Its own repair is that codeword, and so is the choice: decided here at once, as
// choose_pack and the tally would decide it.
bool one_read_off(std::vector<ReadState>& reads, std::span<const ReadWord> words,
                  std::span<const std::size_t> holders, std::uint32_t clean,
                  std::size_t first_voter, std::size_t n, bool counted,
                  std::vector<std::uint8_t>& out, Totals& totals) {
  const std::size_t held = words.size();
  const std::uint32_t damaged = ((std::uint32_t{1} << held) - 1) & ~clean;
  if (held < 2 || damaged == 0 || (damaged & (damaged - 1)) != 0) return false;  // not just one
  const auto off = static_cast<std::size_t>(std::countr_zero(damaged));
  const std::size_t model = off == 0 ? 1 : 0;
  const Pack& codeword = words[model].symbols;
  for (std::size_t k = 0; k < held; ++k) {
    if (k != off && !same_bytes<PACK_SIZE>(words[k].symbols.data(), codeword.data())) return false;
  }
  if (distance(words[off].symbols, codeword) > 2) return false;
  if (holders[0] != first_voter || off == 0) write_back(codeword, n, out);
  if (!counted) return true;
  ++totals.packs;
  ++totals.repaired;
  const bool evidence = holders[0] == first_voter && off != 0 && codeword[0] != 0;
  for (std::size_t k = 0; k < held; ++k) {
    ReadState& read = reads[holders[k]];
    if (k == off) {
      ++read.own.corrected;
      continue;
    }
    ++read.own.clean;
    read.both_clean += evidence && k != 0;
  }
  return true;
}

// Where nothing else makes a codeword of a pack, the silence of a read that was not trusted for
// it (it returned no R-W data beside it) is the best there is: written, and named.
std::optional<Pack> silence_of_a_blank_read(const std::vector<ReadState>& reads, std::size_t n,
                                            std::size_t sectors) {
  const std::size_t first = n / PACKS_PER_SECTOR;
  for (const ReadState& read : reads) {
    if (!votes(read)) continue;
    bool blank = false;
    for (std::size_t k = 0; k < WINDOW_SECTORS && first + k < sectors; ++k)
      blank = blank || read.blank[first + k];
    Pack word;
    if (blank && word_of(read, n, sectors, word, false) && is_codeword(word)) return word;
  }
  return std::nullopt;
}

void count_silence(std::size_t n, std::int64_t lead_in, Totals& totals) {
  ++totals.packs;
  ++totals.repaired;
  ++totals.weak;
  totals.pack_lines.push_back("weak " + pack_name(n, lead_in) +
                              ": only a read that returned no R-W data beside it holds it");
}

// One pack, chosen from what the voting reads hold: from their runs where they have them.
// Fixed room for every read's word, made once for the loop over the packs.
struct WordRoom {
  std::array<ReadWord, kMostReads> words;
  std::array<std::size_t, kMostReads> holders;
  std::size_t first_voter = 0;  // the read the output starts from; the same for every pack
};

void merge_pack(std::vector<ReadState>& reads, std::span<const ReadRun> runs, std::size_t t,
                std::size_t n, std::vector<std::uint8_t>& out, std::int64_t lead_in,
                std::size_t program_end, const std::vector<bool>& silent, WordRoom& room,
                Totals& totals) {
  const std::size_t sectors = out.size() / SECTOR_SIZE;
  const std::size_t first = n / PACKS_PER_SECTOR;
  const std::size_t p = n % PACKS_PER_SECTOR;
  const bool whole = first + WINDOW_SECTORS <= sectors;
  const std::size_t completed_by = first + WINDOW_SECTORS - 1;
  const bool counted =
      completed_by >= static_cast<std::size_t>(lead_in) && completed_by < program_end;
  if (whole && silent[first] && silent[first + 1] && silent[first + 2]) {
    // Zero in every read: agreed, clean in each, and the output's slots are zero already.
    if (!counted) return;
    ++totals.packs;
    ++totals.agreed;
    for (ReadState& read : reads) read.own.clean += votes(read);
    return;
  }
  std::array<ReadWord, kMostReads>& word_room = room.words;
  std::array<std::size_t, kMostReads>& holders = room.holders;
  std::size_t held = 0;
  std::uint32_t clean = 0;  // the holders whose word is a codeword
  for (std::size_t r = 0; r < reads.size(); ++r) {
    if (!votes(reads[r])) continue;
    bool codeword = false;
    if (runs[r].loaded) {
      std::copy_n(runs[r].pack(t, p).begin(), PACK_SIZE, word_room[held].symbols.begin());
      codeword = runs[r].syndromes[t].pack[p] == 0;
    } else if (word_of(reads[r], n, sectors, word_room[held].symbols)) {
      codeword = is_codeword(word_room[held].symbols);
    } else {
      continue;
    }
    // A copy's word that its original holds alike is the same read again.
    const std::optional<std::size_t> original = reads[r].copy_of;
    if (original && held > 0 &&
        std::any_of(holders.begin(), holders.begin() + static_cast<std::ptrdiff_t>(held),
                    [&](std::size_t h) { return h == *original; })) {
      const auto at = static_cast<std::size_t>(
          std::find(holders.begin(), holders.begin() + static_cast<std::ptrdiff_t>(held),
                    *original) -
          holders.begin());
      if (same_bytes<PACK_SIZE>(word_room[at].symbols.data(), word_room[held].symbols.data()))
        continue;
    }
    clean |= std::uint32_t{codeword} << held;
    holders[held++] = r;
  }
  const bool all_clean = clean == (std::uint32_t{1} << held) - 1;
  if (held == 0) {
    // The last packs reach past every read; any other pack no read holds is lost.
    if (!whole) return;
    if (const auto silence = silence_of_a_blank_read(reads, n, sectors)) {
      write_back(*silence, n, out);
      if (counted) count_silence(n, lead_in, totals);
      return;
    }
    if (!counted) return;
    ++totals.packs;
    ++totals.missing;
    totals.pack_lines.push_back("beyond repair " + pack_name(n, lead_in) +
                                ": no read holds all its sectors with data");
    return;
  }
  const std::span<const ReadWord> words(word_room.data(), held);
  const std::span<const std::size_t> by(holders.data(), held);
  const bool alike = std::all_of(words.begin(), words.end(), [&](const ReadWord& w) {
    return same_bytes<PACK_SIZE>(w.symbols.data(), words[0].symbols.data());
  });
  // The output starts as the first voting read's records: a pack chosen as that read holds it
  // is in place already.
  const std::size_t first_voter = room.first_voter;
  const bool first_holds = holders[0] == first_voter;
  if (alike && all_clean) {
    if (!first_holds) write_back(words[0].symbols, n, out);
    if (counted) count_agreed(reads, words, by, first_voter, totals);
    return;
  }
  if (one_read_off(reads, words, by, clean, first_voter, n, counted, out, totals)) return;
  ChosenPack chosen = choose_pack(words);
  if (chosen.verdict == Verdict::kUnrepairable) {
    if (const auto silence = silence_of_a_blank_read(reads, n, sectors)) {
      write_back(*silence, n, out);
      if (counted) count_silence(n, lead_in, totals);
      return;
    }
  }
  if (!first_holds || !same_bytes<PACK_SIZE>(chosen.pack.data(), words[0].symbols.data()))
    write_back(chosen.pack, n, out);
  if (!counted) return;
  mark_other_packs(words, chosen);
  count_verdict(chosen, totals);
  name_pack(chosen, n, lead_in, reads, by, totals);
  tally_reads(reads, words, by, chosen, first_voter);
}

// Nearly every sector: every voting read holds its four packs in a run, clean and alike. They
// stand in the output already (the first voting read's), and are counted agreed at once.
bool agreed_sector(std::vector<ReadState>& reads, std::span<const ReadRun> runs, std::size_t t,
                   std::size_t first, std::int64_t lead_in, std::size_t program_end,
                   Totals& totals) {
  const ReadRun* model = nullptr;
  for (std::size_t r = 0; r < reads.size(); ++r) {
    if (!votes(reads[r])) continue;
    if (!runs[r].loaded || !runs[r].syndromes[t].all_clean) return false;
    const Gf64* symbols = runs[r].symbols.data() + t * SECTOR_SIZE;
    if (model && !same_bytes<SECTOR_SIZE>(symbols, model->symbols.data() + t * SECTOR_SIZE))
      return false;
    if (!model) model = &runs[r];
  }
  if (!model) return false;
  const std::size_t completed_by = first + WINDOW_SECTORS - 1;
  if (completed_by < static_cast<std::size_t>(lead_in) || completed_by >= program_end) return true;
  std::uint64_t graphics = 0;
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p)
    graphics += model->syndromes[t].commands[p] != 0;
  totals.packs += PACKS_PER_SECTOR;
  totals.agreed += PACKS_PER_SECTOR;
  bool first_voter = true;
  for (ReadState& read : reads) {
    if (!votes(read)) continue;
    read.own.clean += PACKS_PER_SECTOR;
    if (!first_voter) read.both_clean += graphics;
    first_voter = false;
  }
  return true;
}

// The packs tolvex writes are counted and named: those a sector of the program area completes.
// The others are merged all the same. Eight sectors at a time, each read's packs de-interleaved
// in one run.
void merge_packs(std::vector<ReadState>& reads, std::vector<std::uint8_t>& out,
                 std::int64_t lead_in, std::size_t program_end, Totals& totals) {
  const std::size_t sectors = out.size() / SECTOR_SIZE;
  const std::vector<bool> silent = silent_sectors(reads, sectors);
  std::vector<ReadRun> runs(reads.size());
  WordRoom room;
  room.first_voter = first_voter_of(reads);
  for (std::size_t block = 0; block < sectors; block += DEINTERLEAVE_RUN_SECTORS) {
    const std::size_t n = std::min(DEINTERLEAVE_RUN_SECTORS, sectors - block);
    const bool all_silent =
        std::all_of(silent.begin() + static_cast<std::ptrdiff_t>(block),
                    silent.begin() + static_cast<std::ptrdiff_t>(std::min(sectors, block + n + 2)),
                    [](bool b) { return b; });
    for (std::size_t r = 0; r < reads.size(); ++r) {
      runs[r].loaded = false;
      if (votes(reads[r]) && !all_silent) load_run(reads[r], block, n, sectors, true, runs[r]);
    }
    for (std::size_t t = 0; t < n; ++t) {
      if (agreed_sector(reads, runs, t, block + t, lead_in, program_end, totals)) continue;
      for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p)
        merge_pack(reads, runs, t, (block + t) * PACKS_PER_SECTOR + p, out, lead_in, program_end,
                   silent, room, totals);
    }
  }
}

// The R-W bits of the first voting read's records, where it holds the sector: nearly every
// pack is chosen as it holds it, and need not be written again.
void start_from_first_voter(const std::vector<ReadState>& reads, std::vector<std::uint8_t>& out) {
  const ReadState& first = reads[first_voter_of(reads)];
  for (std::size_t s = 0; s < out.size() / SECTOR_SIZE; ++s) {
    const std::uint8_t* bytes = record_bytes(first, s);
    if (bytes == nullptr) continue;
    for (std::size_t w = 0; w < SECTOR_SIZE; w += 8) {
      std::uint64_t v;
      std::memcpy(&v, bytes + w, sizeof v);
      v &= kRwWords;
      std::memcpy(out.data() + s * SECTOR_SIZE + w, &v, sizeof v);
    }
  }
}

std::optional<std::string> other_disc(const std::vector<ReadState>& reads) {
  const ReadState& first = reads[first_voter_of(reads)];
  for (const ReadState& read : reads) {
    if (read.both_clean < kOtherDiscEvidence || 2 * read.both_clean_differ <= read.both_clean)
      continue;
    return show_path(read.input->name) + " is not a read of the disc of " +
           show_path(first.input->name) + ": of " + std::to_string(read.both_clean) +
           " packs clean in both, " + std::to_string(read.both_clean_differ) + " differ";
  }
  return std::nullopt;
}

// ---- P and Q ---------------------------------------------------------------------------------

// A record's Q is taken when its CRC holds and its time is the sector's own: a CRC that holds
// by chance on damaged bits carries some other time.
bool q_fits(const ReadState& read, std::size_t sector) {
  const std::int32_t record = read.record_of[sector];
  return record >= 0 && read.placement.q_fits_place[static_cast<std::size_t>(record)];
}

// Bit by bit, the most records' value; a tie goes to the first record.
QBytes majority_q(const std::vector<const std::uint8_t*>& records) {
  QBytes q{};
  for (std::size_t b = 0; b < SECTOR_SIZE; ++b) {
    std::size_t set = 0;
    for (const std::uint8_t* r : records) set += (r[b] & Q_BIT) != 0;
    const bool on =
        2 * set > records.size() || (2 * set == records.size() && (records[0][b] & Q_BIT));
    if (on) q[b / 8] |= static_cast<std::uint8_t>(0x80 >> (b % 8));
  }
  return q;
}

// A Q whose CRC holds but that the disc cannot carry here is said to be damaged: its CRC made
// to fail, so that nothing downstream takes its time.
void mark_damaged(QBytes& q) {
  if (q_crc_holds(q)) q[Q_SIZE - 1] ^= 0x01;
}

// Between two stretches of the disc whose boundary no record shows, the records' bits choose
// the side that fits them better beyond what damage explains, or neither.
std::optional<QBytes> side_the_bits_choose(const QPrediction& p,
                                           const std::vector<const std::uint8_t*>& records) {
  constexpr unsigned kMarginPerRecord = 8;
  constexpr unsigned kInformative = 88;
  unsigned fit[2] = {0, 0};
  for (const std::uint8_t* r : records) {
    const QBytes own = q_of_sector(SectorBytes(r, SECTOR_SIZE));
    for (int k = 0; k < 2; ++k) fit[k] += agreeing_bits(own, p.q[k]);
  }
  const auto n = static_cast<unsigned>(records.size());
  for (int k = 0; k < 2; ++k) {
    if (fit[k] >= kInformative * n && fit[k] >= fit[1 - k] + kMarginPerRecord * n) return p.q[k];
  }
  return std::nullopt;
}

// The Q the merged sector carries: a record's whose CRC holds and that the disc carries here
// (or that is of another mode: catalogue number and ISRC); else the disc's own where the model
// is sure of it; else the records' bits, never with a CRC that holds over a time the disc does
// not carry there.
QBytes merged_q(const QModel& model, std::int64_t lba,
                const std::vector<const std::uint8_t*>& records) {
  const QPrediction p = predict_q(model, lba);
  for (const std::uint8_t* r : records) {
    const QBytes own = q_of_sector(SectorBytes(r, SECTOR_SIZE));
    if (!q_crc_holds(own)) continue;
    if (p.holds(own)) return own;
    const std::uint8_t adr = own[0] & 0x0F;
    if (adr == 2 || adr == 3) return own;
  }
  if (p.certain) return p.q[0];
  if (p.count == 2) {
    if (auto side = side_the_bits_choose(p, records)) return *side;
  }
  QBytes q = majority_q(records);
  if (q_crc_holds(q) && !(lba < 0 && !q_time(q)) && !p.holds(q)) mark_damaged(q);
  return q;
}

// Where every record holds the same P and Q bits and its Q is the disc's there, they are copied
// eight bytes at a time: nearly every sector.
bool copy_agreeing_p_and_q(const std::vector<const std::uint8_t*>& records, bool fits,
                           std::uint8_t* sector) {
  constexpr std::uint64_t kPqBits = 0xC0C0C0C0C0C0C0C0ULL;
  if (!fits) return false;
  std::array<std::uint64_t, SECTOR_SIZE / 8> first{};
  for (std::size_t w = 0; w < first.size(); ++w) {
    std::memcpy(&first[w], records[0] + 8 * w, 8);
    first[w] &= kPqBits;
  }
  for (std::size_t r = 1; r < records.size(); ++r) {
    for (std::size_t w = 0; w < first.size(); ++w) {
      std::uint64_t v;
      std::memcpy(&v, records[r] + 8 * w, 8);
      if ((v & kPqBits) != first[w]) return false;
    }
  }
  // Uniform P, as a sector's P flag is.
  const std::uint64_t p0 = first[0] & 0x8080808080808080ULL;
  if (p0 != 0 && p0 != 0x8080808080808080ULL) return false;
  for (std::size_t w = 0; w < first.size(); ++w) {
    if ((first[w] & 0x8080808080808080ULL) != p0) return false;
    std::uint64_t v;
    std::memcpy(&v, sector + 8 * w, 8);
    v = (v & ~kPqBits) | first[w];
    std::memcpy(sector + 8 * w, &v, 8);
  }
  return true;
}

// The records that vote on a sector's P and Q: a copy's record its original holds alike is
// counted once.
void voting_records(const std::vector<ReadState>& reads, std::size_t s,
                    std::vector<const std::uint8_t*>& records, bool& fits) {
  records.clear();
  fits = false;
  for (std::size_t r = 0; r < reads.size(); ++r) {
    const ReadState& read = reads[r];
    const std::uint8_t* bytes = votes(read) ? record_bytes(read, s) : nullptr;
    if (bytes == nullptr) continue;
    if (read.copy_of) {
      const std::uint8_t* original = record_bytes(reads[*read.copy_of], s);
      if (original && same_bytes<SECTOR_SIZE>(original, bytes)) continue;
    }
    // A record whose Q fits goes first: its Q is taken where the records differ.
    const bool first_fit = !fits && q_fits(read, s);
    records.push_back(bytes);
    if (first_fit) {
      fits = true;
      std::swap(records.front(), records.back());
    }
  }
}

// P is one flag a sector: the majority of all its bits in every record. Q as merged_q says.
void merge_p_and_q(const std::vector<ReadState>& reads, const QModel& model, std::int64_t lead_in,
                   std::vector<std::uint8_t>& out) {
  const std::size_t sectors = out.size() / SECTOR_SIZE;
  std::vector<const std::uint8_t*> records;
  for (std::size_t s = 0; s < sectors; ++s) {
    bool fits = false;
    voting_records(reads, s, records, fits);
    if (records.empty()) continue;
    std::uint8_t* sector_out = out.data() + s * SECTOR_SIZE;
    if (copy_agreeing_p_and_q(records, fits, sector_out)) continue;
    std::size_t p_set = 0;
    for (const std::uint8_t* r : records) {
      for (std::size_t w = 0; w < SECTOR_SIZE; w += 8) {
        std::uint64_t v;
        std::memcpy(&v, r + w, sizeof v);
        // The P bits moved to bit 0 of their bytes, the bytes summed by the multiplication.
        p_set += static_cast<std::size_t>(
            (((v >> 7) & 0x0101010101010101ULL) * 0x0101010101010101ULL) >> 56);
      }
    }
    const bool pause = 2 * p_set > records.size() * SECTOR_SIZE;
    const std::int64_t lba = static_cast<std::int64_t>(s) - lead_in;
    const QBytes q =
        fits ? q_of_sector(SectorBytes(records[0], SECTOR_SIZE)) : merged_q(model, lba, records);
    const std::span<std::uint8_t, SECTOR_SIZE> sector(sector_out, SECTOR_SIZE);
    put_q_in_sector(q, sector);
    for (std::uint8_t& byte : sector)
      byte = static_cast<std::uint8_t>((byte & ~P_BIT) | (pause ? P_BIT : 0));
  }
}

// ---- the report ------------------------------------------------------------------------------

using Stretches = std::vector<std::pair<std::int64_t, std::int64_t>>;

std::string stretches_text(const Stretches& stretches) {
  std::string text;
  for (std::size_t k = 0; k < stretches.size() && k < kStretchesShown; ++k) {
    const auto [from, to] = stretches[k];
    text += (k == 0 ? "LBA " : ", ") + std::to_string(from) +
            (to > from ? ".." + std::to_string(to) : std::string());
  }
  if (stretches.size() > kStretchesShown)
    text += " and " + count_of(stretches.size() - kStretchesShown, "more stretch");
  return text;
}

// The LBAs of the sectors in [from, to) that `chosen` picks, as stretches first..last, and how
// many they are.
template <typename Chosen>
Stretches stretches_of(std::size_t from, std::size_t to, std::int64_t lead_in, Chosen chosen,
                       std::uint64_t& count) {
  Stretches stretches;
  count = 0;
  for (std::size_t s = from; s < to; ++s) {
    if (!chosen(s)) continue;
    ++count;
    const std::int64_t lba = static_cast<std::int64_t>(s) - lead_in;
    if (!stretches.empty() && stretches.back().second + 1 == lba)
      stretches.back().second = lba;
    else
      stretches.push_back({lba, lba});
  }
  return stretches;
}

// The program-area sectors a read holds no record for: at its end, or stretches within.
std::string missing_text(const ReadState& read, std::size_t sectors, std::int64_t lead_in) {
  std::uint64_t missing = 0;
  const Stretches stretches = stretches_of(
      static_cast<std::size_t>(lead_in), sectors, lead_in,
      [&](std::size_t s) { return read.record_of[s] < 0; }, missing);
  if (missing == 0) return {};
  const auto last = static_cast<std::int64_t>(sectors) - 1 - lead_in;
  if (stretches.size() == 1 && stretches[0].second == last)
    return "; it stops " + count_of(missing, "sector") + " before the longest read";
  return "; it lacks " + count_of(missing, "sector") + ": " + stretches_text(stretches);
}

std::string read_line(const ReadState& read, std::size_t sectors, std::int64_t lead_in,
                      std::size_t program_end) {
  const auto lead_out = static_cast<std::int64_t>(program_end) - lead_in;
  std::uint64_t program = 0, program_q = 0, lead_in_records = 0, lead_in_q = 0;
  bool lead_in_data = false;
  const auto& subcode = read.input->subcode;
  for (std::size_t i = 0; i < read.placement.lba.size(); ++i) {
    const bool good_q = read.placement.q_crc_holds[i];
    const std::int64_t lba = read.placement.lba[i];
    if (lba >= 0 && lba < lead_out) {
      ++program;
      program_q += good_q;
    } else if (lba < 0) {
      ++lead_in_records;
      lead_in_q += good_q;
      lead_in_data = lead_in_data || good_q || record_bits(subcode.data() + i * SECTOR_SIZE) != 0;
    }
  }
  std::string line = show_path(read.input->name) + ": " + count_of(program, "program sector") +
                     ", " + std::to_string(program_q) + " with a good Q";
  if (lead_in_data)
    line += "; lead-in " + count_of(lead_in_records, "sector") + ", " + std::to_string(lead_in_q) +
            " with a good Q";
  if (!votes(read) || read.copy_of) return line + missing_text(read, sectors, lead_in);
  line += "; its own packs " + std::to_string(read.own.clean) + " clean, " +
          std::to_string(read.own.corrected) + " corrected, " + std::to_string(read.own.beyond) +
          " beyond repair; " + std::to_string(read.own.alone) + " supplied by it alone";
  return line + missing_text(read, sectors, lead_in);
}

std::string slip_line(const NativeString& name, const Stretch& s) {
  const std::string range = "LBA " + std::to_string(s.first_lba) + ".." +
                            std::to_string(s.first_lba + static_cast<std::int64_t>(s.records) - 1);
  const auto by = static_cast<std::uint64_t>(std::abs(s.offset));
  return show_path(name) + ": records of " + range + " run " + count_of(by, "sector") +
         (s.offset > 0 ? " late" : " early") + " (each holds the sector " + std::to_string(by) +
         (s.offset > 0 ? " before" : " after") + " its place); placed where they belong";
}

Stretches blank_stretches(const ReadState& read, std::int64_t lead_in) {
  std::uint64_t count = 0;
  return stretches_of(
      0, read.blank.size(), lead_in, [&](std::size_t s) { return read.blank[s]; }, count);
}

std::vector<std::string> vote_lines(const std::vector<ReadState>& reads, std::int64_t lead_in) {
  std::vector<std::string> lines;
  for (const ReadState& read : reads) {
    const std::string name = show_path(read.input->name);
    if (read.copy_of) {
      const std::string original = show_path(reads[*read.copy_of].input->name);
      lines.push_back(read.copy_differs == 0
                          ? name + " is a copy of " + original +
                                ": the same bytes in its program records; counted once"
                          : name + " is a near copy of " + original + ": the same bytes but in " +
                                count_of(read.copy_differs, "program record") +
                                "; where they hold the same it is counted once");
    } else if (read.set_aside) {
      lines.push_back(name + ": no R-W data in " + std::to_string(read.blank_records) + " of the " +
                      count_of(read.records_where_others_have_data, "sector") +
                      " where another read has some (a drive that returns none); its symbols "
                      "there do not vote");
    } else if (read.blank_records != 0) {
      lines.push_back(name + ": no R-W data in " + count_of(read.blank_records, "sector") +
                      " where another read has some" +
                      (read.distrusted ? ", and " + std::to_string(read.distrusted) +
                                             " more of silence beside them that no other read "
                                             "confirms"
                                       : std::string()) +
                      " (" + stretches_text(blank_stretches(read, lead_in)) +
                      "); its symbols there do not vote");
    }
  }
  return lines;
}

std::string summary_line(const Totals& t) {
  std::string line = count_of(t.packs, "pack") + ": " + std::to_string(t.agreed) + " agreed, " +
                     std::to_string(t.repaired) + " repaired from the reads (" +
                     std::to_string(t.weak) + " of them weak, " + std::to_string(t.conflicts) +
                     " in conflict), " + std::to_string(t.unrepairable + t.missing) +
                     " beyond repair";
  if (t.missing) line += " (" + std::to_string(t.missing) + " of them held by no read)";
  return line;
}

std::vector<std::string> report(const std::vector<ReadState>& reads, const Totals& totals,
                                std::size_t sectors, std::int64_t lead_in,
                                std::size_t program_end) {
  std::vector<std::string> lines;
  for (const ReadState& read : reads) {
    lines.push_back(read_line(read, sectors, lead_in, program_end));
    for (const Stretch& s : read.placement.slips) lines.push_back(slip_line(read.input->name, s));
  }
  for (std::string& line : vote_lines(reads, lead_in)) lines.push_back(std::move(line));
  lines.insert(lines.end(), totals.pack_lines.begin(), totals.pack_lines.end());
  lines.push_back(summary_line(totals));
  return lines;
}

}  // namespace

MergeResult merge_reads(const std::vector<ReadInput>& inputs, std::int64_t max_slip,
                        std::int64_t lead_in) {
  MergeResult result;
  const ReadInput* toc_source = nullptr;
  if (auto problem = common_toc(inputs, toc_source)) {
    result.error = problem;
    return result;
  }
  std::vector<ReadState> reads;
  std::size_t sectors = 0;
  const QModel model = model_of_disc(inputs, toc_source);
  if (auto problem = place_reads(inputs, max_slip, lead_in, model, reads, sectors)) {
    result.error = problem;
    return result;
  }
  if (sectors <= static_cast<std::size_t>(std::max<std::int64_t>(lead_in, 0))) {
    result.error = "no read holds a sector of the program area";
    return result;
  }
  place_by_packs(reads, max_slip, lead_in);
  for (ReadState& read : reads) read.record_of = records_by_lba(read.placement, sectors, lead_in);
  mark_copies(reads, lead_in);
  mark_blank_records(reads, sectors);
  result.subcode.assign(sectors * SECTOR_SIZE, 0);
  start_from_first_voter(reads, result.subcode);
  Totals totals;
  // The program area as tolvex will scan it: up to the lead-out, or without one to the end.
  const std::size_t program_end =
      toc_source
          ? std::min(sectors, static_cast<std::size_t>(lead_in) +
                                  static_cast<std::size_t>(parse_toc(*toc_source->toc).lead_out))
          : sectors;
  merge_packs(reads, result.subcode, lead_in, program_end, totals);
  if (auto problem = other_disc(reads)) {
    result.error = problem;
    result.subcode.clear();
    return result;
  }
  merge_p_and_q(reads, model, lead_in, result.subcode);
  if (toc_source) result.toc = *toc_source->toc;
  result.lines = report(reads, totals, sectors, lead_in, program_end);
  result.beyond_repair = totals.unrepairable + totals.missing;
  return result;
}

}  // namespace tolvex::merge
