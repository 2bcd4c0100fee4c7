#include <algorithm>
#include <bit>

#include "companion/companion.h"
#include "merge/stages.h"
#include "text/paths.h"

namespace tolvex::merge {

namespace {

// A record's Q is taken when its CRC holds and its time is the sector's own: a CRC that holds
// by chance on damaged bits carries some other time.
bool q_fits(const ReadState& read, std::size_t sector) {
  const std::int32_t record = read.record_of[sector];
  return record >= 0 && read.placement.q_fits_place(static_cast<std::size_t>(record));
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

// The Q the merged sector carries: a record's whose CRC holds and that the disc carries here
// (or that is of another mode: catalogue number and ISRC); else the disc's own where the model
// is sure of it; else the records' bits, never with a CRC that holds over a Q the disc may not
// carry there.
QBytes merged_q(const QModel& model, std::int64_t lba,
                const std::vector<const std::uint8_t*>& records) {
  const QPrediction p = predict_q(model, lba);
  for (const std::uint8_t* r : records) {
    const QBytes own = q_of_sector(SectorBytes(r, SECTOR_SIZE));
    if (!q_crc_holds(own)) continue;
    if (p.holds(own) || model_knows_other_mode(model, own)) return own;
  }
  if (p.certain) return p.q[0];
  // Where the model is not sure, the records' bits are no proof of one side: a track that no
  // record shows may lie between the two it knows.
  QBytes q = majority_q(records);
  if (q_crc_holds(q) && !(lba < 0 && !q_time(q)) && !p.holds(q)) mark_damaged(q);
  return q;
}

// A sector's P flag set or clear in every byte and its Q bits those of a record, eight bytes at
// a time: the merged sector where the first record's Q fits.
void set_p_with_q_of(const std::uint8_t* record, bool pause, std::uint8_t* sector) {
  constexpr std::uint64_t P_BITS = 0x8080808080808080ULL, Q_BITS = 0x4040404040404040ULL;
  for (std::size_t w = 0; w < SECTOR_SIZE; w += 8) {
    std::uint64_t q, v;
    std::memcpy(&q, record + w, 8);
    std::memcpy(&v, sector + w, 8);
    v = (v & ~(P_BITS | Q_BITS)) | (q & Q_BITS) | (pause ? P_BITS : 0);
    std::memcpy(sector + w, &v, 8);
  }
}

// Where every record holds the same P and Q bits and its Q is the disc's there, they are copied
// eight bytes at a time: nearly every sector. The records are compared whole before anything is
// decided, which leaves the loops without a branch.
bool copy_agreeing_p_and_q(const std::vector<const std::uint8_t*>& records, bool fits,
                           std::uint8_t* sector) {
  constexpr std::uint64_t P_BITS = 0x8080808080808080ULL, PQ_BITS = 0xC0C0C0C0C0C0C0C0ULL;
  if (!fits) return false;
  const std::uint8_t* first = records[0];
  std::uint64_t differ = 0;
  for (std::size_t r = 1; r < records.size(); ++r) {
    for (std::size_t w = 0; w < SECTOR_SIZE; w += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, first + w, 8);
      std::memcpy(&b, records[r] + w, 8);
      differ |= a ^ b;
    }
  }
  // Uniform P, as a sector's P flag is.
  std::uint64_t p_any = 0, p_all = P_BITS;
  for (std::size_t w = 0; w < SECTOR_SIZE; w += 8) {
    std::uint64_t v;
    std::memcpy(&v, first + w, 8);
    p_any |= v & P_BITS;
    p_all &= v;
  }
  if ((differ & PQ_BITS) != 0 || (p_any != 0 && (p_all & P_BITS) != P_BITS)) return false;
  set_p_with_q_of(first, p_any != 0, sector);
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

}  // namespace

// P is one flag a sector: the majority of all its bits in every record. Q as merged_q says.
void merge_p_and_q(const std::vector<ReadState>& reads, const QModel& model, std::int64_t lead_in,
                   MergePath path, std::vector<std::uint8_t>& out) {
  const bool short_cuts = path == MergePath::SHORT_CUTS;
  const std::size_t sectors = out.size() / SECTOR_SIZE;
  std::vector<const std::uint8_t*> records;
  for (std::size_t s = 0; s < sectors; ++s) {
    bool fits = false;
    voting_records(reads, s, records, fits);
    if (records.empty()) continue;
    std::uint8_t* sector_out = out.data() + s * SECTOR_SIZE;
    if (short_cuts && copy_agreeing_p_and_q(records, fits, sector_out)) continue;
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
    if (short_cuts && fits) {
      set_p_with_q_of(records[0], pause, sector_out);
      continue;
    }
    const std::int64_t lba = static_cast<std::int64_t>(s) - lead_in;
    const QBytes q =
        fits ? q_of_sector(SectorBytes(records[0], SECTOR_SIZE)) : merged_q(model, lba, records);
    const std::span<std::uint8_t, SECTOR_SIZE> sector(sector_out, SECTOR_SIZE);
    put_q_in_sector(q, sector);
    for (std::uint8_t& byte : sector)
      byte = static_cast<std::uint8_t>((byte & ~P_BIT) | (pause ? P_BIT : 0));
  }
}

}  // namespace tolvex::merge
