#pragma once

// The inverse of the decode path: parity for packs and the interleaving of packs into sectors.
// Tests and companion programs use it to make codewords and dumps; the tool never links it.

#include <cstdint>
#include <span>
#include <vector>

#include "subcode/format.h"

namespace tolvex {

/// Sets symbols 2 and 3 (Q parity over symbols 0..1), then symbols 20..23 (P parity over 0..19).
void encode_pack(Pack& pack);

/// Sets symbols 20..23 only, leaving the Q symbols as they are.
void encode_p_parity(Pack& pack);

/// Interleaves packs into the R-W bits of sectors, the exact inverse of deinterleave_packs.
/// Pack k of `packs` is pack number first_pack + k of the stream, which begins in sector
/// (first_pack + k) / 4. The P and Q bits of `sectors` are left as they are, and so are the
/// R-W symbols that none of these packs reaches; symbols beyond the sectors are dropped.
void interleave_packs(std::span<const Pack> packs, std::size_t first_pack,
                      std::span<std::uint8_t> sectors);

/// The byte offset in the sectors at which symbol j of pack number `pack` is stored.
std::size_t stored_offset(std::size_t pack, std::size_t j);

}  // namespace tolvex
