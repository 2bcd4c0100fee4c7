#pragma once

// The inverse of the repair: the Q and P parity of a pack computed from its symbols. Tests and
// companion programs use it to make codewords; the tool never links it.

#include <span>

#include "ecc/gf64.h"
#include "ecc/p_parity.h"

namespace tolvex {

/// Sets symbols 2 and 3 (Q parity over symbols 0..1), then symbols 20..23 (P parity over 0..19).
void encode_pack(std::span<Gf64, PACK_SYMBOLS> pack);

/// Sets symbols 20..23 only, leaving the Q symbols as they are.
void encode_p_parity(std::span<Gf64, PACK_SYMBOLS> pack);

}  // namespace tolvex
