#pragma once

// The inverse of the de-interleave: packs spread into the R-W bits of sectors. Tests and
// companion programs use it to make dumps; the tool never links it.

#include <cstdint>
#include <span>

#include "subcode/format.h"

namespace tolvex {

/// Interleaves packs into the R-W bits of sectors, the exact inverse of deinterleave_packs.
/// Pack k of `packs` is pack number first_pack + k of the stream, which begins in sector
/// (first_pack + k) / 4. The P and Q bits of `sectors` are left as they are, and so are the
/// R-W symbols that none of these packs reaches; symbols beyond the sectors are dropped.
void interleave_packs(std::span<const Pack> packs, std::size_t first_pack,
                      std::span<std::uint8_t> sectors);

/// The byte offset in the sectors at which symbol j of pack number `pack` is stored.
std::size_t stored_offset(std::size_t pack, std::size_t j);

}  // namespace tolvex
