#pragma once

// The byte formats: .subcode sector records in, .cdg pack records and .sub split sectors out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "disc/disc_time.h"
#include "ecc/gf64.h"
#include "ecc/p_parity.h"
#include "platform/fatal.h"
#include "platform/io.h"

namespace tolvex {

inline constexpr std::size_t SECTOR_SIZE = 96;
inline constexpr std::size_t PACK_SIZE = PACK_SYMBOLS;
inline constexpr std::size_t PACKS_PER_SECTOR = SECTOR_SIZE / PACK_SIZE;
inline constexpr std::size_t CHANNEL_COUNT = 8;  // P, Q, R, S, T, U, V, W
inline constexpr std::size_t CHANNEL_BLOCK_SIZE = SECTOR_SIZE / CHANNEL_COUNT;

using Pack = std::array<Gf64, PACK_SIZE>;
using SectorBytes = std::span<const std::uint8_t, SECTOR_SIZE>;
using SubRecord = std::array<std::uint8_t, SECTOR_SIZE>;

// A subchannel byte holds one bit of the P and Q channels each and the six R-W bits of a symbol.
inline constexpr std::uint8_t P_BIT = 0x80;
inline constexpr std::uint8_t Q_BIT = 0x40;
inline constexpr std::uint8_t RW_MASK = 0x3F;

/// The six R-W bits of a subchannel byte; P and Q never enter a symbol.
constexpr Gf64 rw_symbol(std::uint8_t byte) {
  return static_cast<Gf64>(byte & RW_MASK);
}

using SubRecordSpan = std::span<std::uint8_t, SECTOR_SIZE>;

/// Eight bytes as an 8x8 bit matrix, the first byte in the top eight bits as the top row and bit
/// 7 as the left column, transposed. Bytes 8k..8k+7 of a sector give channel c's byte k in row c;
/// the transpose is its own inverse, so the channel bytes give the sector bytes back.
constexpr std::uint64_t transpose_bit_matrix(std::uint64_t x) {
  std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
  x ^= t ^ (t << 28);
  return x;
}

/// The sector's bits regrouped into one 12-byte block per channel, P first.
SubRecord split_channels(SectorBytes sector);
/// The same, written to `out`: the fastest form this CPU runs, chosen at start-up
/// (subcode/forms.h).
using SplitChannels = void (*)(SectorBytes sector, SubRecordSpan out);
extern SplitChannels split_channels_into;

/// The forms of split_channels_into (their list: SIMD_FORMS).
void split_channels_portable(SectorBytes sector, SubRecordSpan out);
#ifdef TOLVEX_X86_FORMS
void split_channels_avx2(SectorBytes sector, SubRecordSpan out);
void split_channels_avx512(SectorBytes sector, SubRecordSpan out);
#endif

/// The inverse: a record of eight channel blocks back to one byte per slot, P in bit 7, as a
/// CloneCD .sub is turned into a .subcode. The same transpose of 8x8 bits, which is its own
/// inverse, after the inverse regrouping.
using MergeChannels = void (*)(SectorBytes record, SubRecordSpan out);
extern MergeChannels merge_channels_into;
void merge_channels_portable(SectorBytes record, SubRecordSpan out);
#ifdef TOLVEX_X86_FORMS
void merge_channels_avx2(SectorBytes record, SubRecordSpan out);
void merge_channels_avx512(SectorBytes record, SubRecordSpan out);
#endif

std::optional<FatalError> write_cdg_pack(OutputSink& cdg, std::span<const Gf64, PACK_SIZE> pack);
std::optional<FatalError> write_sub_sector(OutputSink& sub, SectorBytes sector);

}  // namespace tolvex
