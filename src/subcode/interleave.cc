#include "subcode/interleave.h"

#include "subcode/deinterleave.h"

namespace tolvex {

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
