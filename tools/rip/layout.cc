/*
 * Works out which of three layouts a rip's subchannel bytes are in and turns them into .subcode
 * records. Evidence is counted sector by sector in add_evidence, choose_layout weighs the totals,
 * and convert_records then rewrites the data by the layout chosen. For packs the LayoutConverter
 * holds state between calls, so chunks must come in disc order through one converter for the whole
 * rip.
 */
#include "import/layout.h"

#include <algorithm>

#include "companion/q_channel.h"
#include "ecc/syndrome_table.h"
#include "encode/encode.h"

namespace tolvex::import {
namespace {

constexpr std::uint8_t kHighBits = 0xC0;
constexpr std::uint8_t kRwMask = 0x3F;
constexpr std::uint64_t kPackSectorSpan = 2;  // a pack's last symbols land two sectors on

// A layout's evidence is taken when it holds in this share of the sectors (or groups), and
// the other Q placement holds in at most an eighth as many.
constexpr std::uint64_t kConvincingShareDivisor = 4;
constexpr std::uint64_t kOtherPlacementFactor = 8;

// With 1000 sectors, a count of 900 convinces against a rival of 100 (3600 >= 1000 and 900 >= 800)
// but not against one of 120, which asks for 960. A count of zero never convinces, even out of
// zero.
bool convincing(std::uint64_t count, std::uint64_t of, std::uint64_t rival) {
  return count > 0 && count * kConvincingShareDivisor >= of &&
         count >= rival * kOtherPlacementFactor;
}

// The code is linear, so the XOR of what each symbol adds at its position gives the syndromes of
// the whole group. The caller has made sure that the bytes are below 64.
PackSyndromes syndromes_of(std::span<const std::uint8_t, PACK_SIZE> group) {
  PackSyndromes s = 0;
  for (std::size_t i = 0; i < PACK_SIZE; ++i) s ^= SYNDROME_TABLE[i][group[i]];
  return s;
}

std::string of(std::uint64_t count, std::uint64_t total, const char* what) {
  return std::to_string(count) + " of " + std::to_string(total) + " " + what;
}

}  // namespace

void add_evidence(LayoutEvidence& evidence, SectorBytes sector) {
  ++evidence.sectors;
  if (q_crc_holds(q_of_sector(sector))) ++evidence.q_interleaved;
  QBytes split{};
  std::copy_n(sector.begin() + CHANNEL_BLOCK_SIZE, Q_SIZE, split.begin());
  if (q_crc_holds(split)) ++evidence.q_split;
  if (std::none_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b & kHighBits; })) {
    ++evidence.six_bit_sectors;
    for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
      const auto group = sector.subspan(p * PACK_SIZE).first<PACK_SIZE>();
      // An all-zero group is a codeword of every linear code and so says nothing about the layout.
      if (std::all_of(group.begin(), group.end(), [](std::uint8_t b) { return b == 0; })) continue;
      ++evidence.groups;
      if (p_parity_holds(syndromes_of(group))) ++evidence.codewords;
    }
  }
}

LayoutChoice choose_layout(const LayoutEvidence& e) {
  const std::string q_counts = "the Q CRC holds in " + of(e.q_interleaved, e.sectors, "sectors") +
                               " read interleaved and in " + std::to_string(e.q_split) +
                               " read channel-split";
  // This comes before the Q tests: with bit 6 clear throughout, the interleaved reading finds only
  // zeros for Q. At least half the non-zero groups must be codewords, a stricter share than the
  // quarter in convincing, whose part here is to turn down a count of zero.
  if (e.six_bit_sectors == e.sectors && convincing(e.codewords, e.groups, 0) &&
      e.codewords * 2 >= e.groups) {
    return {SubchannelLayout::kPacks,
            "every byte has bits 7 and 6 clear and " +
                of(e.codewords, e.groups, "non-zero 24-byte groups are P codewords as they stand")};
  }
  if (convincing(e.q_interleaved, e.sectors, e.q_split))
    return {SubchannelLayout::kInterleaved, q_counts};
  if (convincing(e.q_split, e.sectors, e.q_interleaved))
    return {SubchannelLayout::kChannelSplit, q_counts};
  // Evidence of no sectors at all ends here too, as its counts are all zero.
  if (e.six_bit_sectors == e.sectors && e.groups == 0) {
    // Zero R-W symbols and no P or Q: every layout gives the same .subcode.
    return {SubchannelLayout::kInterleaved,
            "every subchannel byte is zero, which reads alike in any layout"};
  }
  return {std::nullopt, q_counts + ", and " +
                            of(e.codewords, e.groups, "non-zero 24-byte groups are P codewords")};
}

const char* layout_name(SubchannelLayout layout) {
  switch (layout) {
    case SubchannelLayout::kInterleaved:
      return "interleaved P-W bytes";
    case SubchannelLayout::kChannelSplit:
      return "channel-split P-W blocks";
    case SubchannelLayout::kPacks:
      return "R-W packs de-interleaved by the drive";
  }
  return "";
}

SubRecord merge_channels(SectorBytes record) {
  SubRecord sector;
  merge_channels_into(record, sector);
  return sector;
}

void convert_records(LayoutConverter& converter, std::span<const std::uint8_t> records,
                     std::span<std::uint8_t> sectors) {
  const std::size_t count = records.size() / SECTOR_SIZE;
  switch (converter.layout) {
    case SubchannelLayout::kInterleaved:
      std::copy(records.begin(), records.end(), sectors.begin());
      return;
    case SubchannelLayout::kChannelSplit:
      for (std::size_t s = 0; s < count; ++s) {
        merge_channels_into(SectorBytes(records.data() + s * SECTOR_SIZE, SECTOR_SIZE),
                            SubRecordSpan(sectors.data() + s * SECTOR_SIZE, SECTOR_SIZE));
      }
      return;
    case SubchannelLayout::kPacks: {
      // The chunk's own sectors plus the two its packs reach into, which start with what the
      // packs of the chunk before left there.
      std::vector<std::uint8_t> work((count + kPackSectorSpan) * SECTOR_SIZE, 0);
      // For a chunk of 10 sectors, work has 12: the first 10 go out and the last 2 become the next
      // carry.
      std::copy(converter.carry.begin(), converter.carry.end(), work.begin());
      std::vector<Pack> packs(count * PACKS_PER_SECTOR);
      for (std::size_t k = 0; k < packs.size(); ++k)
        for (std::size_t j = 0; j < PACK_SIZE; ++j)
          packs[k][j] = records[k * PACK_SIZE + j] & kRwMask;
      interleave_packs(packs, 0, work);
      std::copy_n(work.begin(), count * SECTOR_SIZE, sectors.begin());
      // Taken from the end of work, so that even a chunk of one sector passes on what earlier
      // packs left in the second carried sector.
      std::copy(work.end() - static_cast<std::ptrdiff_t>(converter.carry.size()), work.end(),
                converter.carry.begin());
      return;
    }
  }
}

}  // namespace tolvex::import
