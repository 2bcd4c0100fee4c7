#pragma once

// Errors-and-erasures decoding of the P code, RS(24, 20): where the places of some damaged
// symbols are known (the slots where several reads disagree), each costs one parity symbol
// instead of two.

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "ecc/gf64.h"
#include "ecc/p_parity.h"

namespace tolvex {

using PCodeword = std::array<Gf64, PACK_SYMBOLS>;

/// The symbols at `erasures` are unknown and up to e more may be wrong, 2e + erasures <= 4:
/// the repaired word, or nothing.
std::optional<PCodeword> decode_with_erasures(const PCodeword& word,
                                              std::span<const std::size_t> erasures);

}  // namespace tolvex
