#include "ecc/encode.h"

#include <vector>

#include "ecc/q_parity.h"

namespace tolvex {
namespace {

// Remainder of message(x) * x^parity_count divided by the generator with the roots
// alpha^0..alpha^(parity_count-1); written into the parity positions, highest degree first.
void systematic_parity(std::span<Gf64> codeword, std::size_t parity_count) {
  // g(x) = prod (x + alpha^j), highest degree first
  std::vector<Gf64> generator{1};
  for (unsigned j = 0; j < parity_count; ++j) {
    std::vector<Gf64> next(generator.size() + 1, 0);
    for (std::size_t k = 0; k < generator.size(); ++k) {
      next[k] ^= generator[k];
      next[k + 1] ^= gf_mul_alpha_pow(generator[k], j);
    }
    generator = next;
  }
  const std::size_t message_length = codeword.size() - parity_count;
  std::vector<Gf64> remainder(codeword.begin(), codeword.end());
  for (std::size_t k = message_length; k < remainder.size(); ++k) remainder[k] = 0;
  for (std::size_t k = 0; k < message_length; ++k) {
    const Gf64 factor = remainder[k];
    if (factor == 0) continue;
    for (std::size_t g = 0; g < generator.size(); ++g)
      remainder[k + g] ^= gf_mul(generator[g], factor);
  }
  for (std::size_t k = message_length; k < codeword.size(); ++k) codeword[k] = remainder[k];
}

}  // namespace

void encode_pack(std::span<Gf64, PACK_SYMBOLS> pack) {
  systematic_parity(pack.first(Q_COVERED_SYMBOLS), Q_PARITY_SYMBOLS);
  encode_p_parity(pack);
}

void encode_p_parity(std::span<Gf64, PACK_SYMBOLS> pack) {
  systematic_parity(pack, P_PARITY_SYMBOLS);
}

}  // namespace tolvex
