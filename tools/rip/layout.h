#pragma once

// The 96 subchannel bytes of a raw+96 rip come in three layouts, and nothing in the file names
// it: the interleaved P-W bytes of a .subcode record, the channel-split record of a CloneCD
// .sub, or the R-W packs a drive has already de-interleaved. The bytes themselves tell: where
// the Q channel's CRC holds, and whether 24-byte groups are P codewords as they stand.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "subcode/format.h"

namespace tolvex::import {

enum class SubchannelLayout {
  kInterleaved,   // one byte per slot, P in bit 7 ... W in bit 0
  kChannelSplit,  // eight 12-byte blocks, P first
  kPacks,         // the four packs that begin in the sector, six-bit symbols, P and Q absent
};

struct LayoutEvidence {
  std::uint64_t sectors = 0;
  std::uint64_t q_interleaved = 0;    // sectors whose Q CRC holds, Q taken from bit 6 of each byte
  std::uint64_t q_split = 0;          // the same, Q taken from bytes 12..23
  std::uint64_t six_bit_sectors = 0;  // every byte below 64
  std::uint64_t groups = 0;           // non-zero 24-byte groups of six-bit symbols
  std::uint64_t codewords = 0;        // of those, P codewords as they stand
};

void add_evidence(LayoutEvidence& evidence, SectorBytes sector);

struct LayoutChoice {
  std::optional<SubchannelLayout> layout;
  std::string evidence;  // what decided, or why nothing did
};
LayoutChoice choose_layout(const LayoutEvidence& evidence);

const char* layout_name(SubchannelLayout layout);

/// Turns a rip's subchannel records into .subcode records, chunk after chunk from LBA 0: packs
/// reach two sectors beyond the one they begin in, so the converter carries those over.
struct LayoutConverter {
  SubchannelLayout layout = SubchannelLayout::kInterleaved;
  std::vector<std::uint8_t> carry = std::vector<std::uint8_t>(2 * SECTOR_SIZE, 0);
};
/// `records` and `sectors` hold the same number of 96-byte records.
void convert_records(LayoutConverter& converter, std::span<const std::uint8_t> records,
                     std::span<std::uint8_t> sectors);

/// A .sub record (eight 12-byte channel blocks, P first) back in the .subcode layout: the
/// inverse of split_channels.
SubRecord merge_channels(SectorBytes record);

}  // namespace tolvex::import
