#include "subcode/deinterleave.h"

#include <algorithm>

namespace tolvex {

static_assert(*std::max_element(DEINTERLEAVE_OFFSETS.begin(), DEINTERLEAVE_OFFSETS.end()) <
              WINDOW_SIZE);

SectorPacks deinterleave_packs(SymbolWindow window) {
  SectorPacks packs;
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
    for (std::size_t j = 0; j < PACK_SIZE; ++j) {
      packs[p][j] = rw_symbol(window[DEINTERLEAVE_OFFSETS[PACK_SIZE * p + j]]);
    }
  }
  return packs;
}

}  // namespace tolvex
