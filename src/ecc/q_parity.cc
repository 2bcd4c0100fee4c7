/*
 * Evaluates the symbols at both Q roots; a codeword gives zero twice.
 */
#include "ecc/q_parity.h"

namespace tolvex {

bool q_parity_check(std::span<const Gf64> symbols) {
  const Gf64 q0 = gf_evaluate_at_alpha_pow(symbols, 0);
  const Gf64 q1 = gf_evaluate_at_alpha_pow(symbols, 1);
  // An empty span passes too.
  return q0 == 0 && q1 == 0;
}

}  // namespace tolvex
