/*
 * Builds subcode images in memory: packs are encoded, interleaved into a zeroed buffer, then
 * corrupted through stored_offset, which must agree with interleave_packs.
 */
#include "support/dump.h"

#include <random>

#include "ecc/encode.h"
#include "subcode/interleave.h"

namespace tolvex::testing {

Bytes zero_subcode(std::size_t sectors) {
  return Bytes(sectors * SECTOR_SIZE, 0);
}

Pack graphics_pack(Gf64 command, Gf64 instruction, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> symbol(0, 63);
  Pack pack{command, instruction};
  // Symbols 4 to 19 are data; the rest past the instruction is parity, left to encode_pack.
  for (std::size_t i = 4; i < 20; ++i) pack[i] = static_cast<Gf64>(symbol(rng));
  encode_pack(pack);
  return pack;
}

void place_pack(Bytes& subcode, std::size_t pack_number, const Pack& pack) {
  interleave_packs(std::span<const Pack>(&pack, 1), pack_number, subcode);
}

void damage_symbol(Bytes& subcode, std::size_t pack_number, std::size_t j, Gf64 error) {
  // A zero error changes nothing, repeating one undoes it, and at() throws past the image's end.
  subcode.at(stored_offset(pack_number, j)) ^= error;
}

}  // namespace tolvex::testing
