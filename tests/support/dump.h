#pragma once

// Small synthetic dumps for the tests: zero sectors, encoded packs interleaved into them, and
// damage at chosen pack symbols.

#include <cstdint>
#include <string>
#include <vector>

#include "subcode/format.h"

namespace tolvex::testing {

using Bytes = std::vector<std::uint8_t>;

/// A .subcode image of `sectors` zero sectors.
Bytes zero_subcode(std::size_t sectors);

/// A codeword with the given command and instruction and data from the seed.
Pack graphics_pack(Gf64 command, Gf64 instruction, unsigned seed);

/// The pack number whose window is completed at sector `index`, for pack p of that window.
constexpr std::size_t pack_number_at(std::size_t index, std::size_t p) {
  return PACKS_PER_SECTOR * (index - 2) + p;
}

/// Interleaves one pack into the image at the given pack number.
void place_pack(Bytes& subcode, std::size_t pack_number, const Pack& pack);

/// XORs `error` into symbol j of the pack with that number, where the image stores it.
void damage_symbol(Bytes& subcode, std::size_t pack_number, std::size_t j, Gf64 error);

}  // namespace tolvex::testing
