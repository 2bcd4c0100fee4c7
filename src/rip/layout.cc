#include "rip/layout.h"

#include <algorithm>

#include "ecc/syndrome_table.h"
#include "subcode/deinterleave.h"
#include "subcode/interleave.h"
#include "subcode/q_channel.h"

namespace tolvex::rip {
namespace {

constexpr std::uint8_t HIGH_BITS = P_BIT | Q_BIT;

// A layout's evidence is taken when it holds in this share of the sectors (or packs), and the
// rival reading holds in at most an eighth as many.
constexpr std::uint64_t CONVINCING_SHARE_DIVISOR = 4;
constexpr std::uint64_t RIVAL_FACTOR = 8;

// A CRC or a codeword that holds by chance in a handful of damaged records must not decide:
// evidence counts from this many on.
constexpr std::uint64_t LEAST_EVIDENCE = 8;

bool convincing(std::uint64_t count, std::uint64_t of, std::uint64_t rival) {
  return count >= LEAST_EVIDENCE && count * CONVINCING_SHARE_DIVISOR >= of &&
         count >= rival * RIVAL_FACTOR;
}

bool convincing(const Codewords& c, const Codewords& rival) {
  return convincing(c.codewords, c.packs, rival.codewords) && c.codewords * 2 >= c.packs;
}

PackSyndromes syndromes_of(std::span<const std::uint8_t, PACK_SIZE> group) {
  PackSyndromes s = 0;
  for (std::size_t i = 0; i < PACK_SIZE; ++i) s ^= SYNDROME_TABLE[i][group[i] & RW_MASK];
  return s;
}

void count_pack(Codewords& c, std::span<const std::uint8_t, PACK_SIZE> pack) {
  if (std::all_of(pack.begin(), pack.end(), [](std::uint8_t b) { return (b & RW_MASK) == 0; }))
    return;
  ++c.packs;
  if (p_parity_holds(syndromes_of(pack))) ++c.codewords;
}

// The packs that begin in each sector of `records` (in .subcode layout), read across the
// sectors they reach into.
void count_deinterleaved(Codewords& c, const std::vector<std::uint8_t>& records,
                         const std::vector<bool>& looked_at) {
  const std::size_t count = records.size() / SECTOR_SIZE;
  for (std::size_t s = 0; s + WINDOW_SECTORS <= count; ++s) {
    if (!looked_at[s]) continue;
    for (const Pack& pack :
         deinterleave_packs(SymbolWindow(records.data() + s * SECTOR_SIZE, WINDOW_SIZE))) {
      count_pack(c, std::span<const std::uint8_t, PACK_SIZE>(pack.data(), PACK_SIZE));
    }
  }
}

std::string of(std::uint64_t count, std::uint64_t total, const char* what) {
  return std::to_string(count) + " of " + std::to_string(total) + " " + what;
}

}  // namespace

LayoutEvidence gather_evidence(std::span<const std::uint8_t> records, std::uint64_t most) {
  LayoutEvidence e;
  const std::size_t count = records.size() / SECTOR_SIZE;
  std::vector<std::uint8_t> low(records.size()), merged(records.size());
  std::vector<bool> looked_at(count, false);
  for (std::size_t s = 0; s < count && e.sectors < most; ++s) {
    const SectorBytes sector(records.data() + s * SECTOR_SIZE, SECTOR_SIZE);
    if (std::all_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b == 0; })) continue;
    looked_at[s] = true;
    ++e.sectors;
    if (q_crc_holds(q_of_sector(sector))) ++e.q_interleaved;
    QBytes split{};
    std::copy_n(sector.begin() + CHANNEL_BLOCK_SIZE, Q_SIZE, split.begin());
    if (q_crc_holds(split)) ++e.q_split;
    if (std::none_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b & HIGH_BITS; }))
      ++e.six_bit_sectors;
    for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p)
      count_pack(e.as_packs, sector.subspan(p * PACK_SIZE).first<PACK_SIZE>());
  }
  for (std::size_t s = 0; s < count; ++s) {
    if (!looked_at[s]) continue;
    // The two sectors a window reaches beyond a looked-at one are taken as they are.
    for (std::size_t t = s; t < std::min(count, s + WINDOW_SECTORS); ++t) {
      const SectorBytes sector(records.data() + t * SECTOR_SIZE, SECTOR_SIZE);
      std::copy(sector.begin(), sector.end(), low.begin() + static_cast<long>(t * SECTOR_SIZE));
      merge_channels_into(sector, SubRecordSpan(merged.data() + t * SECTOR_SIZE, SECTOR_SIZE));
    }
  }
  count_deinterleaved(e.interleaved, low, looked_at);
  count_deinterleaved(e.split, merged, looked_at);
  return e;
}

LayoutChoice choose_layout(const LayoutEvidence& e) {
  const std::string q_counts = "the Q CRC holds in " + of(e.q_interleaved, e.sectors, "sectors") +
                               " read interleaved and in " + std::to_string(e.q_split) +
                               " read channel-split";
  const std::string as_packs = of(e.as_packs.codewords, e.as_packs.packs,
                                  "non-zero 24-byte groups are P codewords as they stand");
  const std::string interleaved = of(e.interleaved.codewords, e.interleaved.packs,
                                     "non-zero packs de-interleaved from it are P codewords");
  const std::string split =
      of(e.split.codewords, e.split.packs,
         "non-zero packs de-interleaved from its merged channels are P codewords");
  const bool six_bit = e.six_bit_sectors == e.sectors;
  if (convincing(e.q_interleaved, e.sectors, e.q_split)) {
    // Q in bit 6 of each byte: the R-W bits beside it are the disc's interleaved symbols or a
    // drive's packs, and the reading that gives far more codewords tells which. Without a
    // non-zero group that is a codeword as it stands, the disc's own interleaving is the one.
    if (convincing(e.as_packs, e.interleaved))
      return {SubchannelLayout::PACKS_WITH_PQ,
              q_counts + ", and " + as_packs + " (" + interleaved + ")"};
    if (e.as_packs.codewords == 0 && (e.interleaved.codewords > 0 || e.as_packs.packs == 0))
      return {SubchannelLayout::INTERLEAVED, q_counts};
    if (convincing(e.interleaved, e.as_packs))
      return {SubchannelLayout::INTERLEAVED, q_counts + ", and " + interleaved};
    return {std::nullopt, q_counts + ", but " + as_packs + " and " + interleaved};
  }
  if (convincing(e.q_split, e.sectors, e.q_interleaved))
    return {SubchannelLayout::CHANNEL_SPLIT, q_counts};
  // No Q to go by: the one reading of the R-W bits whose packs are P codewords, far more than
  // in any other reading.
  const auto beats = [](const Codewords& c, const Codewords& a, const Codewords& b) {
    return convincing(c, a.codewords > b.codewords ? a : b);
  };
  if (beats(e.as_packs, e.interleaved, e.split)) {
    if (six_bit)
      return {SubchannelLayout::PACKS, "every byte has bits 7 and 6 clear and " + as_packs};
    return {SubchannelLayout::PACKS_WITH_PQ, q_counts + ", and " + as_packs};
  }
  if (beats(e.interleaved, e.as_packs, e.split))
    return {SubchannelLayout::INTERLEAVED, q_counts + ", and " + interleaved};
  if (beats(e.split, e.as_packs, e.interleaved))
    return {SubchannelLayout::CHANNEL_SPLIT, q_counts + ", and " + split};
  return {std::nullopt, q_counts + ", " + as_packs + ", and " + interleaved};
}

const char* layout_name(SubchannelLayout layout) {
  switch (layout) {
    case SubchannelLayout::INTERLEAVED:
      return "interleaved P-W bytes";
    case SubchannelLayout::CHANNEL_SPLIT:
      return "channel-split P-W blocks";
    case SubchannelLayout::PACKS:
      return "R-W packs de-interleaved by the drive";
    case SubchannelLayout::PACKS_WITH_PQ:
      return "R-W packs de-interleaved by the drive, P and Q in bits 7 and 6";
  }
  return "";
}

SubRecord merge_channels(SectorBytes record) {
  SubRecord sector;
  merge_channels_into(record, sector);
  return sector;
}

void convert_records(SubchannelLayout layout, std::span<const std::uint8_t> records,
                     std::span<std::uint8_t> sectors) {
  const std::size_t count = records.size() / SECTOR_SIZE;
  switch (layout) {
    case SubchannelLayout::INTERLEAVED:
      std::copy(records.begin(), records.end(), sectors.begin());
      return;
    case SubchannelLayout::CHANNEL_SPLIT:
      for (std::size_t s = 0; s < count; ++s) {
        merge_channels_into(SectorBytes(records.data() + s * SECTOR_SIZE, SECTOR_SIZE),
                            SubRecordSpan(sectors.data() + s * SECTOR_SIZE, SECTOR_SIZE));
      }
      return;
    case SubchannelLayout::PACKS:
    case SubchannelLayout::PACKS_WITH_PQ: {
      std::vector<Pack> packs(count * PACKS_PER_SECTOR);
      for (std::size_t k = 0; k < packs.size(); ++k)
        for (std::size_t j = 0; j < PACK_SIZE; ++j)
          packs[k][j] = records[k * PACK_SIZE + j] & RW_MASK;
      std::fill(sectors.begin(), sectors.begin() + static_cast<long>(records.size()), 0);
      interleave_packs(packs, 0, sectors.first(records.size()));
      if (layout == SubchannelLayout::PACKS) return;
      for (std::size_t k = 0; k < records.size(); ++k)
        sectors[k] = static_cast<std::uint8_t>((sectors[k] & RW_MASK) | (records[k] & HIGH_BITS));
      return;
    }
  }
}

}  // namespace tolvex::rip
