#pragma once

// The stages of a merge and what they share: each read as placed, the records it holds per
// sector of the merged dump, and the running totals. The stages run in order: place the reads
// (their Q, then their packs), judge their records (copies, blank stretches), choose each pack,
// then P and Q, then the report.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disc/disc_time.h"
#include "merge/choose.h"
#include "merge/merge.h"
#include "subcode/deinterleave.h"
#include "subcode/format.h"
#include "subcode/place.h"
#include "subcode/q_model.h"

namespace tolvex::merge {

inline constexpr std::uint64_t RW_WORDS = 0x3F3F3F3F3F3F3F3FULL;

struct OwnTally {
  std::uint64_t clean = 0, corrected = 0, beyond = 0, alone = 0;
};

struct ReadState {
  const ReadInput* input = nullptr;
  Placement placement;
  std::vector<std::int32_t> record_of;  // per sector of the merged dump, -1 for none
  // Per sector, a record that no evidence places but the records around it put there, -1 for
  // none; empty where the read's every record is placed. Asked only where no placed one serves.
  std::vector<std::int32_t> guess_of;
  // Per record, placed by the anchors around it alone where silence parts its data from both:
  // a slip and its return may lie in the silence, unseen. Empty where none is.
  RecordFlags past_silence;
  // Per record, in a stretch that no Q proves, whose records' damaged Q bits, summed over the
  // stretch, hold it at another offset beyond any chance: empty where none is.
  RecordFlags q_elsewhere;
  std::vector<std::uint8_t> blank;  // per sector: no R-W data where another read has some
  RecordFlags rw;                   // per sector: its record holds an R-W bit
  // A (near) copy of that read: where it holds the same symbols as that read they vote once.
  std::optional<std::size_t> copy_of;
  std::uint64_t copy_differs = 0;  // program records that differ from that read's
  bool set_aside = false;          // no R-W data where the others have it: it does not vote
  std::uint64_t blank_records = 0, records_where_others_have_data = 0;
  std::uint64_t distrusted = 0;  // silent records beside blank ones, where no other read has data
  std::uint64_t placed_by_packs = 0;  // records placed where other reads hold their packs
  OwnTally own;
  // Where the read's records were placed, counted for the report before their LBAs are let go.
  std::uint64_t program_records = 0, program_q = 0, lead_in_records = 0, lead_in_q = 0;
  bool lead_in_data = false;
  // Against the first read that votes: packs clean in both, and of those how many differ.
  std::uint64_t both_clean = 0, both_clean_differ = 0;
};

// A read that is mostly silence where others hold data is said to be so, but its records
// with data vote all the same: its blank ones are left out record by record.
inline bool votes(const ReadState&) {
  return true;
}

struct Totals {
  std::uint64_t packs = 0, agreed = 0, repaired = 0, weak = 0, conflicts = 0, unrepairable = 0;
  std::uint64_t missing = 0;  // packs no read holds whole
  std::vector<std::string> pack_lines;
};

inline const std::uint8_t* record_bytes(const ReadState& read, std::size_t sector) {
  const std::int32_t record = read.record_of[sector];
  if (record < 0) return nullptr;
  return read.input->subcode.data() + static_cast<std::size_t>(record) * SECTOR_SIZE;
}

// N bytes compared eight at a time, inline: packs and sectors are compared by the million.
template <std::size_t N>
inline bool same_bytes(const std::uint8_t* a, const std::uint8_t* b) {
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
inline std::uint64_t record_bits(const std::uint8_t* bytes) {
  std::uint64_t seen = 0;
  for (std::size_t w = 0; w < SECTOR_SIZE; w += 8) {
    std::uint64_t v;
    std::memcpy(&v, bytes + w, sizeof v);
    seen |= v;
  }
  return seen;
}

inline bool any_rw(const std::uint8_t* bytes) {
  return (record_bits(bytes) & RW_WORDS) != 0;
}

// A record with fewer R-W symbols of data than this says nothing of where it belongs.
inline constexpr unsigned FEWEST_DATA_SYMBOLS = 8;

inline unsigned data_symbols(const std::uint8_t* record) {
  unsigned n = 0;
  for (std::size_t k = 0; k < SECTOR_SIZE; ++k) n += (record[k] & RW_MASK) != 0;
  return n;
}

// The symbols of data two records hold alike: two reads of one sector share most of them,
// records of two sectors one in 64.
inline unsigned shared_data(const std::uint8_t* a, const std::uint8_t* b) {
  unsigned n = 0;
  for (std::size_t k = 0; k < SECTOR_SIZE; ++k)
    n += (a[k] & RW_MASK) != 0 && ((a[k] ^ b[k]) & RW_MASK) == 0;
  return n;
}

inline std::string pack_name(std::size_t pack_number, std::int64_t lead_in) {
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

inline constexpr auto SLOTS = make_slots();
static_assert(SLOTS[0][1].sectors_on == 0 && SLOTS[0][1].byte == 66);

inline std::size_t slot_offset(std::size_t pack_number, std::size_t j) {
  const Slot& slot = SLOTS[pack_number % PACKS_PER_SECTOR][j];
  return (pack_number / PACKS_PER_SECTOR + slot.sectors_on) * SECTOR_SIZE + slot.byte;
}

// The symbols of the pack that begins at place p of the first of three records, gathered from
// their slots.
inline void gather_word(const std::uint8_t* const (&records)[WINDOW_SECTORS], std::size_t p,
                        Pack& word) {
  const auto& slots = SLOTS[p];
  for (std::size_t j = 0; j < PACK_SIZE; ++j)
    word[j] = records[slots[j].sectors_on][slots[j].byte] & RW_MASK;
}

// The symbols a read holds in the slots of one pack, when it holds all of them (with data, when
// blank records count).
inline bool word_of(const ReadState& read, std::size_t pack_number, std::size_t sectors, Pack& word,
                    bool honour_blank = true) {
  const std::size_t first = pack_number / PACKS_PER_SECTOR;
  const std::uint8_t* records[WINDOW_SECTORS] = {};
  for (std::size_t k = 0; k < WINDOW_SECTORS; ++k) {
    if (first + k >= sectors || (honour_blank && read.blank[first + k])) return false;
    records[k] = record_bytes(read, first + k);
    if (records[k] == nullptr) return false;
  }
  gather_word(records, pack_number % PACKS_PER_SECTOR, word);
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

// Whether the packs that begin in record `first` of a read, with the two records after it in
// the file, are a run of one read: a pack that spans all three repairs to a codeword with a
// command, or the first packs of `first` and of the record after it do (the first pack of a
// sector lies in it and the next alone, so it joins two records). Records of two places make
// no codeword but by a chance of some 1e-5 a pack (a repair of two symbols reaches one in 1e-5
// of the words), and what they alone hold is named. Silence repairs to zeros: no command.
inline bool data_codeword(Pack word) {
  return own_repair(word) != PCorrection::UNCORRECTABLE && word[0] != 0 && is_codeword(word);
}

inline bool run_on(const ReadState& read, std::size_t first) {
  const std::uint8_t* bytes = read.input->subcode.data() + first * SECTOR_SIZE;
  const std::uint8_t* const records[WINDOW_SECTORS] = {bytes, bytes + SECTOR_SIZE,
                                                       bytes + 2 * SECTOR_SIZE};
  static_assert(WINDOW_SECTORS == 3);
  static_assert(std::none_of(SLOTS[0].begin(), SLOTS[0].end(),
                             [](const Slot& slot) { return slot.sectors_on == 2; }));
  Pack word;
  for (std::size_t p = 1; p < PACKS_PER_SECTOR; ++p) {
    gather_word(records, p, word);
    if (data_codeword(word)) return true;
  }
  gather_word(records, 0, word);
  if (!data_codeword(word)) return false;
  const std::uint8_t* const next[WINDOW_SECTORS] = {records[1], records[2], records[2]};
  gather_word(next, 0, word);
  return data_codeword(word);
}

// The records after the first of the window at `first` that the read's packs there join to
// it (bit k for record first + k): a pack of data that is a codeword, whose symbols from that
// record its repair left alone, one of them other than zero. Silence fits any pack's zero
// symbols, another sector of a stream whose packs are mostly alike fits most of the rest, and
// a repair mends two symbols more: a slip's seam hides in each.
inline unsigned joined_records(const ReadState& read, std::size_t first) {
  const std::uint8_t* bytes = read.input->subcode.data() + first * SECTOR_SIZE;
  const std::uint8_t* const records[WINDOW_SECTORS] = {bytes, bytes + SECTOR_SIZE,
                                                       bytes + 2 * SECTOR_SIZE};
  const auto reached = [](const std::uint8_t* const(&window)[WINDOW_SECTORS], std::size_t p) {
    Pack word, repaired;
    gather_word(window, p, word);
    repaired = word;
    if (own_repair(repaired) == PCorrection::UNCORRECTABLE || repaired[0] == 0 ||
        !is_codeword(repaired))
      return 0U;
    unsigned data = 0, mended = 0;
    for (std::size_t j = 0; j < PACK_SIZE; ++j) {
      const unsigned record = 1U << SLOTS[p][j].sectors_on;
      data |= word[j] != 0 ? record : 0U;
      mended |= word[j] != repaired[j] ? record : 0U;
    }
    return mended == 0 ? data : 0U;
  };
  unsigned joined = 0;
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) joined |= reached(records, p);
  // Pack 0 reaches one record on: the next window's pack 0 joins the third record to the second.
  const std::uint8_t* const next[WINDOW_SECTORS] = {records[1], records[2], records[2]};
  if (reached(next, 0) & 2U) joined |= 4U;
  return joined & 6U;
}

inline bool past_silence(const ReadState& read, std::size_t record) {
  return !read.past_silence.empty() && read.past_silence[record] != 0;
}

inline bool q_elsewhere(const ReadState& read, std::size_t record) {
  return !read.q_elsewhere.empty() && read.q_elsewhere[record] != 0;
}

inline bool placed_weakly(const ReadState& read, std::size_t record) {
  return (read.placement.flags[record] &
          (Placement::BY_OWN_PACKS | Placement::BY_FILE_ALONE | Placement::BESIDE_SEAM)) ||
         past_silence(read, record) || q_elsewhere(read, record);
}

// How weakly the records a read holds pack n's window in are placed: the weakest of the three
// (NONE where each is placed by evidence).
inline WeakPlace window_weak_place(const ReadState& read, std::size_t pack_number) {
  const std::size_t first = pack_number / PACKS_PER_SECTOR;
  WeakPlace weakest = WeakPlace::NONE;
  for (std::size_t k = 0; k < WINDOW_SECTORS && first + k < read.record_of.size(); ++k) {
    const std::int32_t record = read.record_of[first + k];
    if (record < 0) continue;
    const auto i = static_cast<std::size_t>(record);
    const WeakPlace kind = read.placement.beside_seam(i)     ? WeakPlace::BESIDE_SEAM
                           : q_elsewhere(read, i)            ? WeakPlace::Q_ELSEWHERE
                           : past_silence(read, i)           ? WeakPlace::PAST_SILENCE
                           : read.placement.by_file_alone(i) ? WeakPlace::FILE_ALONE
                           : read.placement.by_own_packs(i)  ? WeakPlace::OWN_PACKS
                                                             : WeakPlace::NONE;
    weakest = std::max(weakest, kind);
  }
  return weakest;
}

inline void load_run(const ReadState& read, std::size_t first, std::size_t n, std::size_t sectors,
                     bool honour_blank, ReadRun& run) {
  run.loaded = false;
  const std::size_t span_records = n + WINDOW_SECTORS - 1;
  if (first + span_records > sectors) return;
  const std::int32_t start = read.record_of[first];
  if (start < 0) return;
  for (std::size_t k = 0; k < span_records; ++k) {
    if (read.record_of[first + k] != start + static_cast<std::int32_t>(k) ||
        (honour_blank && read.blank[first + k]) ||
        placed_weakly(read, static_cast<std::size_t>(start) + k))
      return;  // a record placed by its own packs or its file alone is asked pack by pack
  }
  const std::uint8_t* bytes =
      read.input->subcode.data() + static_cast<std::size_t>(start) * SECTOR_SIZE;
  deinterleave_run(std::span<const std::uint8_t>(bytes, span_records * SECTOR_SIZE),
                   std::span<Gf64>(run.symbols.data(), n * SECTOR_SIZE),
                   std::span<SectorSyndromes>(run.syndromes.data(), n));
  run.loaded = true;
}

inline void read_blank(ReadState& read, std::size_t s, bool blank, bool others_have_data) {
  read.blank[s] = blank;
  read.blank_records += blank;
  read.records_where_others_have_data += others_have_data;
}

// ---- the stages ------------------------------------------------------------------------------

// Placing: one lead-out for all, the disc's Q model, each read placed by its Q, then by its
// packs where its Q cannot place it.
std::optional<std::string> common_toc(const std::vector<ReadInput>& inputs,
                                      const ReadInput*& toc_source);
/// Each read's records' Q is kept in `gathered` for the placing, which lets each go once used.
QModel model_of_disc(const std::vector<ReadInput>& inputs, const ReadInput* toc_source,
                     std::vector<std::vector<RecordQ>>& gathered);
std::optional<std::string> place_reads(const std::vector<ReadInput>& inputs, std::int64_t max_slip,
                                       std::int64_t lead_in, const QModel& model,
                                       std::vector<std::vector<RecordQ>>& gathered,
                                       std::vector<ReadState>& reads, std::size_t& sectors);
/// Which record of a read holds each sector, in `record`'s own room when it has some.
void records_by_lba(const Placement& placement, std::size_t sectors, std::int64_t lead_in,
                    std::vector<std::int32_t>& record);
/// Where each read's records that no evidence places would stand: kept for the packs no placed
/// record serves.
void guess_unplaced(std::vector<ReadState>& reads, std::size_t sectors, std::int64_t lead_in);
/// Whether any record moved.
bool place_by_packs(std::vector<ReadState>& reads, std::int64_t max_slip, std::int64_t lead_in);
/// Records placed only by the anchors either side of them, in a stretch where their read's own
/// packs break as a read's break where it slips, marked (Placement::BESIDE_SEAM).
/// Stretches that no Q proves whose records' damaged Q bits, summed, hold them at another
/// offset beyond chance, marked (ReadState::q_elsewhere).
void doubt_by_q_bits(std::vector<ReadState>& reads, const QModel& model, std::int64_t max_slip,
                     std::int64_t lead_in);
/// Records that stand where their file puts them past a break in their read's stream that
/// another read confirms, marked too.
void doubt_seamed_stretches(std::vector<ReadState>& reads, std::int64_t max_slip,
                            std::int64_t lead_in);

// Judging the records: copies, and silence that is the drive's.
void mark_copies(std::vector<ReadState>& reads, std::int64_t lead_in);
void mark_blank_records(std::vector<ReadState>& reads, std::size_t sectors, std::int64_t max_slip);
/// Per sector: a read holds data there that no evidence places, so another's silence is no proof.
std::vector<std::uint8_t> doubted_sectors(const std::vector<ReadState>& reads, std::size_t sectors,
                                          std::int64_t max_slip, std::int64_t lead_in);

// Choosing the packs.
std::size_t first_voter_of(const std::vector<ReadState>& reads);
/// The merged dump begun: `sectors` sectors, each the first voter's R-W bits or zeros.
void start_from_first_voter(const std::vector<ReadState>& reads, std::size_t sectors,
                            std::vector<std::uint8_t>& out);
void merge_packs(std::vector<ReadState>& reads, std::vector<std::uint8_t>& out,
                 std::int64_t lead_in, std::size_t program_end,
                 const std::vector<std::uint8_t>& doubted, MergePath path, Totals& totals);
std::optional<std::string> other_disc(const std::vector<ReadState>& reads);

// P and Q.
void merge_p_and_q(const std::vector<ReadState>& reads, const QModel& model, std::int64_t lead_in,
                   MergePath path, std::vector<std::uint8_t>& out);

// The report.
/// Counts what the report says of each read's records, and lets their LBAs go: the packs are
/// chosen by sector.
void count_records(std::vector<ReadState>& reads, std::int64_t lead_in, std::size_t program_end);
std::vector<std::string> report(const std::vector<ReadState>& reads, const Totals& totals,
                                std::size_t sectors, std::int64_t lead_in);

}  // namespace tolvex::merge
