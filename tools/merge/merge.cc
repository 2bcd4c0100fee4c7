#include "merge/merge.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "companion/companion.h"
#include "companion/q_channel.h"
#include "ecc/p_parity.h"
#include "ecc/syndrome_table.h"
#include "encode/encode.h"
#include "merge/choose.h"
#include "merge/place.h"
#include "subcode/deinterleave.h"
#include "subcode/format.h"
#include "subcode/scan.h"
#include "text/paths.h"
#include "toc/toc.h"

namespace tolvex::merge {
namespace {

using companion::count_of;

constexpr std::uint8_t kRwMask = 0x3F;
// Copies: reads that share this share of their damaged symbols, over at least this many.
constexpr double kCopyShare = 0.9;
constexpr std::size_t kCopyEvidence = 8;
constexpr std::size_t kCopySample = 16;       // every sixteenth pack's damage is compared
constexpr std::size_t kPackLinesShown = 200;  // weak and unrepairable packs named one by one

// Which record of a read holds the sector of each LBA from the file's first, -1 for none; a
// sector a read holds twice is taken from its first record.
std::vector<std::int32_t> records_by_lba(const Placement& placement, std::size_t sectors,
                                         std::int64_t lead_in) {
  std::vector<std::int32_t> record(sectors, -1);
  for (std::size_t i = 0; i < placement.lba.size(); ++i) {
    const std::int64_t at = placement.lba[i] + lead_in;
    if (at >= 0 && static_cast<std::size_t>(at) < sectors &&
        record[static_cast<std::size_t>(at)] < 0)
      record[static_cast<std::size_t>(at)] = static_cast<std::int32_t>(i);
  }
  return record;
}

std::string pack_name(std::size_t pack_number, std::int64_t lead_in) {
  // As tolvex names it: the sector whose window completes it, and its place in that window.
  const auto lba = static_cast<std::int64_t>(pack_number / PACKS_PER_SECTOR) + 2 - lead_in;
  char text[48];
  std::snprintf(text, sizeof text, "%s %lld.%zu", msf_text(lba).c_str(),
                static_cast<long long>(lba), pack_number % PACKS_PER_SECTOR);
  return text;
}

struct ReadState {
  const ReadInput* input = nullptr;
  Placement placement;
  std::vector<std::int32_t> record_of;
  unsigned weight = 1;
  std::uint64_t clean = 0, corrected = 0, beyond = 0, alone = 0;
  std::vector<std::pair<std::size_t, Gf64>> damaged;  // slot offset and symbol, where it differs
};

struct Totals {
  std::uint64_t packs = 0, agreed = 0, repaired = 0, weak = 0, unrepairable = 0;
  std::vector<std::string> pack_lines;
  std::size_t pack_lines_left_out = 0;
};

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

// The symbols a read holds in the slots of one pack, when it holds all of them.
bool word_of(const ReadState& read, std::size_t pack_number, std::size_t sectors, Pack& word) {
  const std::size_t first = pack_number / PACKS_PER_SECTOR;
  const std::uint8_t* records[WINDOW_SECTORS] = {};
  for (std::size_t k = 0; k < WINDOW_SECTORS; ++k) {
    const std::int32_t record = first + k < sectors ? read.record_of[first + k] : -1;
    records[k] = record < 0
                     ? nullptr
                     : read.input->subcode.data() + static_cast<std::size_t>(record) * SECTOR_SIZE;
  }
  const auto& slots = kSlots[pack_number % PACKS_PER_SECTOR];
  for (std::size_t j = 0; j < PACK_SIZE; ++j) {
    const std::uint8_t* record = records[slots[j].sectors_on];
    if (record == nullptr) return false;
    word[j] = record[slots[j].byte] & kRwMask;
  }
  return true;
}

// Sectors that every read holds and holds without an R-W bit: the silence of the lead-in and
// of the gaps between pictures, whose packs are zero codewords in every read.
std::vector<bool> silent_sectors(const std::vector<ReadState>& reads, std::size_t sectors) {
  std::vector<bool> silent(sectors, true);
  for (std::size_t s = 0; s < sectors; ++s) {
    for (const ReadState& read : reads) {
      if (read.weight == 0) continue;
      const std::int32_t record = read.record_of[s];
      if (record < 0) {
        silent[s] = false;
        break;
      }
      std::uint64_t seen = 0;
      const std::uint8_t* bytes =
          read.input->subcode.data() + static_cast<std::size_t>(record) * SECTOR_SIZE;
      for (std::size_t w = 0; w < SECTOR_SIZE; w += 8) {
        std::uint64_t v;
        std::memcpy(&v, bytes + w, sizeof v);
        seen |= v;
      }
      if (seen & 0x3F3F3F3F3F3F3F3FULL) {
        silent[s] = false;
        break;
      }
    }
  }
  return silent;
}

void merge_packs(std::vector<ReadState>& reads, std::vector<std::uint8_t>& out, bool record_damage,
                 std::int64_t lead_in, Totals& totals) {
  const std::size_t sectors = out.size() / SECTOR_SIZE;
  const std::vector<bool> silent = silent_sectors(reads, sectors);
  // Fixed room for every read's word: no allocation in the loop over the packs.
  std::array<ReadWord, kMostReads> word_room;
  std::array<std::size_t, kMostReads> holders{};
  std::size_t held = 0;
  for (std::size_t n = 0; n < sectors * PACKS_PER_SECTOR; ++n) {
    const std::size_t first = n / PACKS_PER_SECTOR;
    if (first + 2 < sectors && silent[first] && silent[first + 1] && silent[first + 2]) {
      // Zero in every read: agreed, clean in each, and the output's slots are zero already.
      ++totals.packs;
      ++totals.agreed;
      for (ReadState& read : reads) read.clean += read.weight != 0;
      continue;
    }
    held = 0;
    for (std::size_t r = 0; r < reads.size(); ++r) {
      Pack word;
      if (reads[r].weight == 0 || !word_of(reads[r], n, sectors, word)) continue;
      word_room[held] = {word, reads[r].weight};
      holders[held++] = r;
    }
    if (held == 0) continue;  // the last packs, which reach past every read
    const std::span<const ReadWord> words(word_room.data(), held);
    ++totals.packs;
    const bool alike = std::all_of(words.begin(), words.end(), [&](const ReadWord& w) {
      return w.symbols == words[0].symbols;
    });
    ChosenPack chosen;
    if (alike && is_codeword(words[0].symbols)) {
      chosen.pack = words[0].symbols;
      chosen.verdict = Verdict::kAgreed;
    } else {
      chosen = choose_pack(words);
    }
    switch (chosen.verdict) {
      case Verdict::kAgreed:
        ++totals.agreed;
        break;
      case Verdict::kRepaired:
        ++totals.repaired;
        break;
      case Verdict::kUnrepairable:
        ++totals.unrepairable;
        break;
    }
    if (chosen.verdict != Verdict::kAgreed && chosen.weak()) ++totals.weak;
    if (chosen.verdict == Verdict::kUnrepairable ||
        (chosen.verdict == Verdict::kRepaired && chosen.weak())) {
      if (totals.pack_lines.size() < kPackLinesShown) {
        totals.pack_lines.push_back(
            chosen.verdict == Verdict::kUnrepairable
                ? "beyond repair " + pack_name(n, lead_in) + ": no read's symbols make a codeword"
                : "weak " + pack_name(n, lead_in) + ": " + std::to_string(chosen.unsupported) +
                      " symbols that no read holds");
      } else {
        ++totals.pack_lines_left_out;
      }
    }
    // What each read's own decode made of the pack, and who alone had it right.
    std::size_t right = 0, last_right = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
      ReadState& read = reads[holders[k]];
      Pack own = words[k].symbols;
      // Within two symbols of the chosen codeword a read's own repair is that codeword.
      const std::size_t off =
          chosen.verdict == Verdict::kUnrepairable ? PACK_SIZE : distance(own, chosen.pack);
      PCorrection result = PCorrection::kClean;
      if (off > 2) {
        result = p_parity_correct(own);
      } else if (off > 0) {
        result = PCorrection::kCorrected;
        own = chosen.pack;
      }
      read.clean += result == PCorrection::kClean;
      read.corrected += result == PCorrection::kCorrected;
      read.beyond += result == PCorrection::kUncorrectable;
      if (result != PCorrection::kUncorrectable && own == chosen.pack) {
        ++right;
        last_right = holders[k];
      }
      if (record_damage && n % kCopySample == 0 && chosen.verdict != Verdict::kUnrepairable) {
        for (std::size_t j = 0; j < PACK_SIZE; ++j) {
          if (words[k].symbols[j] != chosen.pack[j])
            read.damaged.push_back({slot_offset(n, j), words[k].symbols[j]});
        }
      }
    }
    if (right == 1 && words.size() > 1 && chosen.verdict == Verdict::kRepaired)
      ++reads[last_right].alone;
    for (std::size_t j = 0; j < PACK_SIZE; ++j) {
      const std::size_t offset = slot_offset(n, j);
      if (offset < out.size())
        out[offset] = static_cast<std::uint8_t>((out[offset] & ~kRwMask) | chosen.pack[j]);
    }
  }
}

// P by majority of the reads that hold the sector; Q from the first whose CRC holds, else by
// majority bit by bit. Where the reads agree, which is nearly everywhere, the bits are copied
// eight bytes at a time.
void merge_p_and_q(const std::vector<ReadState>& reads, std::vector<std::uint8_t>& out) {
  constexpr std::uint64_t kPqBits = 0xC0C0C0C0C0C0C0C0ULL;
  constexpr std::uint64_t kQBits = 0x4040404040404040ULL;
  constexpr std::size_t kWords = SECTOR_SIZE / sizeof(std::uint64_t);
  const std::size_t sectors = out.size() / SECTOR_SIZE;
  std::vector<const std::uint8_t*> records;
  for (std::size_t s = 0; s < sectors; ++s) {
    records.clear();
    const std::uint8_t* q_source = nullptr;
    for (const ReadState& read : reads) {
      const std::int32_t record = read.weight == 0 ? -1 : read.record_of[s];
      if (record < 0) continue;
      const std::uint8_t* bytes =
          read.input->subcode.data() + static_cast<std::size_t>(record) * SECTOR_SIZE;
      records.push_back(bytes);
      if (!q_source && read.placement.q_crc_holds[static_cast<std::size_t>(record)])
        q_source = bytes;
    }
    if (records.empty()) continue;
    std::uint8_t* sector = out.data() + s * SECTOR_SIZE;
    for (std::size_t w = 0; w < kWords; ++w) {
      const auto word_at = [w](const std::uint8_t* bytes) {
        std::uint64_t v;
        std::memcpy(&v, bytes + 8 * w, sizeof v);
        return v;
      };
      const std::uint64_t first = word_at(records[0]) & kPqBits;
      bool agree = true;
      for (const std::uint8_t* r : records) agree = agree && (word_at(r) & kPqBits) == first;
      std::uint64_t pq = first;
      if (!agree) {
        pq = 0;
        for (std::size_t k = 0; k < 8; ++k) {
          for (const std::uint8_t bit : {P_BIT, Q_BIT}) {
            std::size_t set = 0;
            for (const std::uint8_t* r : records) set += (r[8 * w + k] & bit) != 0;
            const bool on = 2 * set > records.size() ||
                            (2 * set == records.size() && (records[0][8 * w + k] & bit));
            if (on) pq |= std::uint64_t{bit} << (8 * k);
          }
        }
      }
      if (q_source) pq = (pq & ~kQBits) | (word_at(q_source) & kQBits);
      std::uint64_t merged;
      std::memcpy(&merged, sector + 8 * w, sizeof merged);
      merged = (merged & ~kPqBits) | pq;
      std::memcpy(sector + 8 * w, &merged, sizeof merged);
    }
  }
}

// Reads that agree in nearly all of their damaged symbols are one read twice.
std::vector<std::string> find_copies(std::vector<ReadState>& reads) {
  std::vector<std::string> lines;
  for (std::size_t b = 1; b < reads.size(); ++b) {
    for (std::size_t a = 0; a < b; ++a) {
      if (reads[a].weight == 0) continue;
      auto da = reads[a].damaged;
      auto db = reads[b].damaged;
      std::sort(da.begin(), da.end());
      std::sort(db.begin(), db.end());
      std::size_t shared = 0, i = 0, k = 0;
      while (i < da.size() && k < db.size()) {
        if (da[i].first < db[k].first)
          ++i;
        else if (db[k].first < da[i].first)
          ++k;
        else {
          shared += da[i].second == db[k].second;
          ++i;
          ++k;
        }
      }
      const std::size_t either = std::max(da.size(), db.size());
      if (either < kCopyEvidence ||
          static_cast<double>(shared) < kCopyShare * static_cast<double>(either))
        continue;
      reads[b].weight = 0;
      lines.push_back(show_path(reads[b].input->name) + " is a copy of " +
                      show_path(reads[a].input->name) + ": they agree in " +
                      std::to_string(shared) + " of " + std::to_string(either) +
                      " damaged symbols; counted once");
      break;
    }
  }
  return lines;
}

std::string slip_line(const NativeString& name, const Stretch& s) {
  const std::string range = "LBA " + std::to_string(s.first_lba) + ".." +
                            std::to_string(s.first_lba + static_cast<std::int64_t>(s.records) - 1);
  const auto by = static_cast<std::uint64_t>(std::abs(s.offset));
  return show_path(name) + ": records of " + range + " run " + count_of(by, "sector") +
         (s.offset > 0 ? " late" : " early") + " (each holds the sector " + std::to_string(by) +
         (s.offset > 0 ? " before" : " after") + " its place); placed where they belong";
}

}  // namespace

MergeResult merge_reads(const std::vector<ReadInput>& inputs, std::int64_t max_slip,
                        std::int64_t lead_in) {
  MergeResult result;
  // One lead-out for all: a read without a .toc takes the others'.
  const ReadInput* toc_source = nullptr;
  std::uint64_t lead_out = 0;
  for (const ReadInput& read : inputs) {
    if (read.subcode.size() % SECTOR_SIZE != 0) {
      result.error = show_path(read.name) + ": " + count_of(read.subcode.size(), "byte") +
                     " of .subcode, not a whole number of 96-byte sectors";
      return result;
    }
    if (!read.toc) continue;
    const TocResult toc = parse_toc(*read.toc);
    if (!toc.ok) {
      result.error = show_path(read.name) +
                     ": its .toc is not a READ TOC response tolvex reads (" + toc.error + ")";
      return result;
    }
    if (toc_source && toc.lead_out != lead_out) {
      result.error = show_path(toc_source->name) + " says lead-out LBA " +
                     std::to_string(lead_out) + ", " + show_path(read.name) + " says " +
                     std::to_string(toc.lead_out) + ": not reads of one disc";
      return result;
    }
    if (!toc_source) {
      toc_source = &read;
      lead_out = toc.lead_out;
    }
  }
  std::vector<ReadState> reads;
  std::size_t sectors = 0;
  for (const ReadInput& read : inputs) {
    ReadState state;
    state.input = &read;
    state.placement = place_read(read.subcode, max_slip, lead_in);
    if (state.placement.failed_at) {
      result.error = show_path(read.name) + ": cannot be placed within " +
                     count_of(static_cast<std::uint64_t>(max_slip), "sector") + " at LBA " +
                     std::to_string(*state.placement.failed_at) + " (--max-slip sets the bound)";
      return result;
    }
    for (std::int64_t lba : state.placement.lba)
      sectors = std::max<std::size_t>(
          sectors, static_cast<std::size_t>(std::max<std::int64_t>(lba + lead_in + 1, 0)));
    reads.push_back(std::move(state));
  }
  for (ReadState& read : reads) read.record_of = records_by_lba(read.placement, sectors, lead_in);
  result.subcode.assign(sectors * SECTOR_SIZE, 0);
  Totals totals;
  merge_packs(reads, result.subcode, true, lead_in, totals);
  std::vector<std::string> copy_lines = find_copies(reads);
  if (!copy_lines.empty()) {
    // Once more with each copy silent, so that it cannot outvote an independent read.
    for (ReadState& read : reads) read.clean = read.corrected = read.beyond = read.alone = 0;
    std::fill(result.subcode.begin(), result.subcode.end(), 0);
    totals = {};
    merge_packs(reads, result.subcode, false, lead_in, totals);
  }
  merge_p_and_q(reads, result.subcode);
  if (toc_source) result.toc = *toc_source->toc;

  for (const ReadState& read : reads) {
    const std::size_t records = read.input->subcode.size() / SECTOR_SIZE;
    std::string line = show_path(read.input->name) + ": " + count_of(records, "sector") + ", " +
                       std::to_string(read.placement.q_good) + " with a good Q; its own packs " +
                       std::to_string(read.clean) + " clean, " + std::to_string(read.corrected) +
                       " corrected, " + std::to_string(read.beyond) + " beyond repair; " +
                       std::to_string(read.alone) + " supplied by it alone";
    if (records < sectors)
      line += "; it stops " + count_of(sectors - records, "sector") + " before the longest read";
    result.lines.push_back(line);
    for (const Stretch& s : read.placement.slips)
      result.lines.push_back(slip_line(read.input->name, s));
  }
  for (std::string& line : copy_lines) result.lines.push_back(std::move(line));
  for (std::string& line : totals.pack_lines) result.lines.push_back(std::move(line));
  if (totals.pack_lines_left_out)
    result.lines.push_back("and " +
                           count_of(totals.pack_lines_left_out, "more weak or unrepairable pack"));
  result.beyond_repair = totals.unrepairable;
  result.lines.push_back(
      count_of(totals.packs, "pack") + ": " + std::to_string(totals.agreed) + " agreed, " +
      std::to_string(totals.repaired) + " repaired from the reads (" + std::to_string(totals.weak) +
      " of them weak), " + std::to_string(totals.unrepairable) + " beyond repair");
  return result;
}

}  // namespace tolvex::merge
