#include "encode/encode.h"

#include "ecc/gf64.h"
#include "subcode/deinterleave.h"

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

constexpr std::size_t kQParityEnd = 4;
constexpr std::size_t kPParityCount = 4;
constexpr std::size_t kQParityCount = 2;

}  // namespace

void encode_pack(Pack& pack) {
  systematic_parity(std::span<Gf64>(pack).first(kQParityEnd), kQParityCount);
  encode_p_parity(pack);
}

void encode_p_parity(Pack& pack) {
  systematic_parity(pack, kPParityCount);
}

std::size_t stored_offset(std::size_t pack, std::size_t j) {
  // Symbol j of pack P is stored as symbol swap(j) of stored pack P + swap(j) mod 8.
  const std::size_t s = swap_position(j);
  return (pack + s % (MAX_SYMBOL_DELAY + 1)) * PACK_SIZE + s;
}

void interleave_packs(std::span<const Pack> packs, std::size_t first_pack,
                      std::span<std::uint8_t> sectors) {
  for (std::size_t k = 0; k < packs.size(); ++k) {
    for (std::size_t j = 0; j < PACK_SIZE; ++j) {
      const std::size_t offset = stored_offset(first_pack + k, j);
      if (offset >= sectors.size()) continue;
      std::uint8_t& byte = sectors[offset];
      byte = static_cast<std::uint8_t>((byte & 0xC0) | packs[k][j]);
    }
  }
}

}  // namespace tolvex
