#pragma once

// The 96 subchannel bytes of a raw+96 rip come in several layouts, and nothing in the file
// names it: the interleaved P-W bytes of a .subcode record, the channel-split record of a
// CloneCD .sub, or the R-W packs a drive has already de-interleaved (with its P and Q bits in
// bits 7 and 6, or none). The bytes themselves tell: where the Q channel's CRC holds, and which
// reading of the R-W symbols gives packs that are P codewords.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "subcode/format.h"

namespace tolvex::rip {

enum class SubchannelLayout {
  INTERLEAVED,    // one byte per slot, P in bit 7 ... W in bit 0
  CHANNEL_SPLIT,  // eight 12-byte blocks, P first
  PACKS,          // the four packs that begin in the sector, six-bit symbols, P and Q absent
  PACKS_WITH_PQ,  // the same packs in bits 5..0, the slots' P and Q bits in bits 7 and 6
};

struct Codewords {
  std::uint64_t packs = 0;      // non-zero packs
  std::uint64_t codewords = 0;  // of those, P codewords
};

struct LayoutEvidence {
  std::uint64_t sectors = 0;          // non-zero records looked at
  std::uint64_t q_interleaved = 0;    // sectors whose Q CRC holds, Q taken from bit 6 of each byte
  std::uint64_t q_split = 0;          // the same, Q taken from bytes 12..23
  std::uint64_t six_bit_sectors = 0;  // every byte below 64
  Codewords as_packs;                 // the 24-byte groups of bits 5..0 as they stand
  Codewords interleaved;              // bits 5..0 de-interleaved across sectors
  Codewords split;                    // the R-W blocks merged, then de-interleaved
};

/// `records`: consecutive 96-byte records in the rip's own layout. All-zero records tell
/// nothing and are passed over; at most the first `most` others are looked at.
LayoutEvidence gather_evidence(std::span<const std::uint8_t> records, std::uint64_t most);

struct LayoutChoice {
  std::optional<SubchannelLayout> layout;
  std::string evidence;  // what decided, or why nothing did
};
LayoutChoice choose_layout(const LayoutEvidence& evidence);

const char* layout_name(SubchannelLayout layout);

/// A rip's records turned into as many .subcode records. Packs reach two sectors beyond the one
/// they begin in: the symbols of the last ones that reach beyond `sectors` are not kept.
void convert_records(SubchannelLayout layout, std::span<const std::uint8_t> records,
                     std::span<std::uint8_t> sectors);

/// A .sub record (eight 12-byte channel blocks, P first) back in the .subcode layout: the
/// inverse of split_channels.
SubRecord merge_channels(SectorBytes record);

}  // namespace tolvex::rip
