#include <algorithm>
#include <bit>

#include "companion/companion.h"
#include "merge/stages.h"
#include "text/paths.h"

namespace tolvex::merge {

namespace {

// A copy differs from its original in at most one program record in this many.
constexpr std::size_t COPY_RECORDS_PER_DIFFERENCE = 1000;

}  // namespace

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
      for (std::size_t at = first; at < end && differ * COPY_RECORDS_PER_DIFFERENCE <= records;
           at += SECTOR_SIZE)
        differ += std::memcmp(earlier.data() + at, later.data() + at, SECTOR_SIZE) != 0;
      if (differ * COPY_RECORDS_PER_DIFFERENCE > records) continue;
      reads[b].copy_of = a;
      reads[b].copy_differs = differ;
    }
  }
}

namespace {

// The packs of a read that hold data in sector s: a symbol in s of a pack whose own repair is a
// codeword with a command, which damage on silence almost never makes (it would have to give
// symbol 0 a value and the Q parity with it). Each is handed to `take` (its number and the
// codeword) until it answers true; whether one did.
template <typename Take>
bool data_packs_at(const ReadState& read, std::size_t s, std::size_t sectors, Take take) {
  Pack word;
  for (std::size_t first = s >= WINDOW_SECTORS - 1 ? s - (WINDOW_SECTORS - 1) : 0; first <= s;
       ++first) {
    const std::uint8_t* own = record_bytes(read, first);
    // Nearly always no pack begins here with a command: the four looked at at once.
    static_assert(PACKS_PER_SECTOR == 4);
    if (own == nullptr ||
        ((own[0] | own[PACK_SIZE] | own[2 * PACK_SIZE] | own[3 * PACK_SIZE]) & RW_MASK) == 0)
      continue;
    for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
      const std::size_t n = first * PACKS_PER_SECTOR + p;
      // The command is stored undelayed in the pack's own sector: silence shows in it.
      if ((own[PACK_SIZE * p] & RW_MASK) == 0) continue;
      if (!word_of(read, n, sectors, word, false)) continue;
      if (own_repair(word) == PCorrection::UNCORRECTABLE || word[0] == 0 || !is_codeword(word))
        continue;
      const auto& slots = SLOTS[p];
      bool in_s = false;
      for (std::size_t j = 0; j < PACK_SIZE && !in_s; ++j)
        in_s = word[j] != 0 && first + slots[j].sectors_on == s;
      if (in_s && take(n, word)) return true;
    }
  }
  return false;
}

bool holds_data(const ReadState& read, std::size_t s, std::size_t sectors) {
  return data_packs_at(read, s, sectors, [](std::size_t, const Pack&) { return true; });
}

// Whether a pack of data that read `sounding` holds in sector s stands in read `silent` within
// the bound, at another place: `sounding` holds it out of place there (a slip no Q tells of),
// and the silence of `silent` at s is no drive's.
bool held_elsewhere(const ReadState& sounding, const ReadState& silent, std::size_t s,
                    std::size_t sectors, std::int64_t max_slip) {
  return data_packs_at(sounding, s, sectors, [&](std::size_t n, const Pack& codeword) {
    Pack there;
    for (std::int64_t d = -max_slip; d <= max_slip; ++d) {
      const auto m = static_cast<std::size_t>(static_cast<std::int64_t>(n) +
                                              d * static_cast<std::int64_t>(PACKS_PER_SECTOR));
      if (d == 0 || m / PACKS_PER_SECTOR >= sectors) continue;  // before the first too: unsigned
      if (word_of(silent, m, sectors, there, false) &&
          own_repair(there) != PCorrection::UNCORRECTABLE && there == codeword)
        return true;
    }
    return false;
  });
}

// How far from a sector two reads' records are held against each other to see whether they
// stand alike, and how many pairs with data are enough.
constexpr std::size_t ALIKE_REACH = 16;
constexpr unsigned ALIKE_PAIRS = 4;

// Whether two reads stand alike about sector s: of the nearest sectors where both hold records
// with data, none shares less than half its data symbols. Where one of them stands slipped
// against the other (its Q lost, so nothing shows which), its data beside the other's silence
// is no proof that the silence is the drive's. Where no such pair is near, they stand alike
// where `a`'s record of s is placed by its own Q, or `b` returned no record with data near s
// (a drive's blank stretch, a stray bit or two of damage in it): a record its neighbours
// carried there, beside records of `b` that hold a little data, is no proof by itself.
bool stand_alike_near(const ReadState& a, const ReadState& b, std::size_t s, std::size_t sectors) {
  unsigned pairs = 0;
  bool b_sounds = false;
  for (std::size_t d = 1; d <= ALIKE_REACH && pairs < ALIKE_PAIRS; ++d) {
    for (const std::size_t t : {s - d, s + d}) {
      if (t >= sectors) continue;  // before the first sector too: unsigned
      const std::uint8_t* x = record_bytes(a, t);
      const std::uint8_t* y = record_bytes(b, t);
      b_sounds = b_sounds || (y != nullptr && b.rw[t] && data_symbols(y) >= FEWEST_DATA_SYMBOLS);
      if (x == nullptr || y == nullptr) continue;
      const unsigned data = std::min(data_symbols(x), data_symbols(y));
      if (data < FEWEST_DATA_SYMBOLS) continue;
      if (2 * shared_data(x, y) < data) return false;
      ++pairs;
    }
  }
  const std::int32_t record = a.record_of[s];
  return pairs > 0 || !b_sounds ||
         (record >= 0 && a.placement.q_proves(static_cast<std::size_t>(record)));
}

// A read that returns no R-W data where another read has some is not trusted for silence in the
// rest of that stretch of zeros either: where no other read reaches, its zeros are no evidence.
void distrust_silence_beside_blanks(ReadState& read, std::size_t sectors) {
  for (std::size_t s = 0; s < sectors;) {
    if (read.record_of[s] < 0 || read.rw[s]) {
      ++s;
      continue;
    }
    std::size_t end = s;
    bool blank = false;
    for (; end < sectors; ++end) {
      if (read.record_of[end] < 0 || read.rw[end]) break;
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

}  // namespace

// A record without an R-W bit where another read holds data is a drive's silence, not the
// disc's: it does not vote. A read that is mostly such silence where the others hold R-W bits is
// said to be so. Only where one read is silent and another is not is a pack decoded to tell.
void mark_blank_records(std::vector<ReadState>& reads, std::size_t sectors, std::int64_t max_slip) {
  for (ReadState& read : reads) {
    read.rw.assign(sectors, false);
    for (std::size_t s = 0; s < sectors; ++s) {
      const std::uint8_t* bytes = record_bytes(read, s);
      if (bytes != nullptr && any_rw(bytes)) read.rw[s] = true;
    }
  }
  std::array<const std::uint8_t*, MOST_READS> bytes{};
  std::array<bool, MOST_READS> zero{};
  for (std::size_t s = 0; s < sectors; ++s) {
    std::size_t silent = 0, sounding = 0;
    for (std::size_t r = 0; r < reads.size(); ++r) {
      bytes[r] = votes(reads[r]) ? record_bytes(reads[r], s) : nullptr;
      if (!bytes[r]) continue;
      zero[r] = !reads[r].rw[s];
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
    std::array<bool, MOST_READS> data{};
    for (std::size_t o = 0; o < reads.size(); ++o)
      data[o] = bytes[o] && !zero[o] && holds_data(reads[o], s, sectors);
    for (std::size_t r = 0; r < reads.size(); ++r) {
      if (!bytes[r]) continue;
      bool others = false;
      for (std::size_t o = 0; o < reads.size() && !others; ++o)
        others = o != r && data[o] &&
                 (!zero[r] || (stand_alike_near(reads[o], reads[r], s, sectors) &&
                               !held_elsewhere(reads[o], reads[r], s, sectors, max_slip)));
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

// Whether a pack that begins in record `first` of a read's file repairs to a codeword with a
// command: the record holds data, whatever the records beside it (run_on asks more).
bool window_holds_data(const ReadState& read, std::size_t first) {
  const std::uint8_t* bytes = read.input->subcode.data() + first * SECTOR_SIZE;
  const std::uint8_t* const records[WINDOW_SECTORS] = {bytes, bytes + SECTOR_SIZE,
                                                       bytes + 2 * SECTOR_SIZE};
  Pack word;
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
    gather_word(records, p, word);
    if (data_codeword(word)) return true;
  }
  return false;
}

// A read's records that no evidence places may belong anywhere within the bound of where they
// stand, and so may those its own packs alone place: a stream whose packs are much alike joins
// records of two places nearly as well as of one. Where they hold data (a pack that begins in
// one of them repairs to a codeword with a command), silence that the other reads give there is
// no proof: those sectors are doubted.
std::vector<std::uint8_t> doubted_sectors(const std::vector<ReadState>& reads, std::size_t sectors,
                                          std::int64_t max_slip, std::int64_t lead_in) {
  std::vector<std::uint8_t> doubted(sectors, 0);
  const auto reach = max_slip + static_cast<std::int64_t>(WINDOW_SECTORS);
  for (const ReadState& read : reads) {
    const Placement& placed = read.placement;
    const std::size_t records = placed.lba.size();
    for (auto i = static_cast<std::size_t>(std::max<std::int64_t>(lead_in, 0));
         i + WINDOW_SECTORS <= records; ++i) {
      if ((placed.placed(i) && !placed.by_own_packs(i)) || !window_holds_data(read, i)) continue;
      const std::int64_t at = placed.lba[i] + lead_in;
      const std::int64_t from = std::max<std::int64_t>(at - reach, 0);
      const std::int64_t to =
          std::min<std::int64_t>(at + reach, static_cast<std::int64_t>(sectors) - 1);
      for (std::int64_t s = from; s <= to; ++s) doubted[static_cast<std::size_t>(s)] = 1;
    }
  }
  return doubted;
}

}  // namespace tolvex::merge
