#pragma once

// Q parity: command, instruction and the two Q symbols, p0 x^3 + p1 x^2 + p2 x + p3, have the
// roots alpha^0 and alpha^1. It only detects; nothing is repaired with it.

#include <span>

#include "ecc/gf64.h"

namespace tolvex {

inline constexpr unsigned Q_COVERED_SYMBOLS = 4;
inline constexpr unsigned Q_PARITY_SYMBOLS = 2;  // symbols 2 and 3, one a root

/// True when the symbols are a Q codeword.
bool q_parity_check(std::span<const Gf64> symbols);

}  // namespace tolvex
