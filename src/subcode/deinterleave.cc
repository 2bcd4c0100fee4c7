/*
 * Gathers the scattered symbols of each pack through a precomputed offset table, either as plain
 * packs or with their syndromes computed in the same pass. The portable run checks its spans, then
 * slides a three-sector window forward one sector at a time. The single-sector entry goes through
 * the selected run form instead.
 */
#include "subcode/deinterleave.h"

#include <algorithm>
#include <cstdlib>

namespace tolvex {

// The largest offset is 263, for symbol 3 of pack 3, inside the 288-byte window.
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

SectorSyndromes deinterleave_checked_portable(SymbolWindow window, SectorSymbols out) {
  SectorSyndromes syndromes;
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
    PackSyndromes s = 0;
#pragma GCC unroll 24
    for (std::size_t j = 0; j < PACK_SIZE; ++j) {
      const Gf64 symbol = rw_symbol(window[DEINTERLEAVE_OFFSETS[PACK_SIZE * p + j]]);
      out[PACK_SIZE * p + j] = symbol;
      // Each table entry is one symbol's share of all the syndromes, packed in one value, so XOR
      // accumulates them together.
      s ^= SYNDROME_TABLE[j][symbol];
    }
    syndromes.pack[p] = s;
    syndromes.commands[p] = out[PACK_SIZE * p];
  }
  const auto& all = syndromes.pack;
  // OR is needed here: with XOR, two equal nonzero syndromes would cancel and look clean.
  syndromes.all_clean = (all[0] | all[1] | all[2] | all[3]) == 0;
  return syndromes;
}

void check_run_contract(std::span<const std::uint8_t> sectors, std::span<Gf64> out,
                        std::span<SectorSyndromes> result) {
  if (!run_contract_holds(sectors.size(), out.size(), result.size())) [[unlikely]]
    std::abort();
}

void deinterleave_run_portable(std::span<const std::uint8_t> sectors, std::span<Gf64> out,
                               std::span<SectorSyndromes> result) {
  check_run_contract(sectors, out, result);
  for (std::size_t t = 0; t < result.size(); ++t) {
    // Windows overlap by two sectors; the last of n starts at 96(n - 1) and ends exactly at the
    // input's 96(n + 2) bytes.
    result[t] =
        deinterleave_checked_portable(SymbolWindow(sectors.data() + SECTOR_SIZE * t, WINDOW_SIZE),
                                      SectorSymbols(out.data() + SECTOR_SIZE * t, SECTOR_SIZE));
  }
}

SectorSyndromes deinterleave_checked(SymbolWindow window, SectorSymbols out) {
  SectorSyndromes result;
  // One window is three sectors, just what the contract demands for a run of one.
  deinterleave_run(window, out, std::span<SectorSyndromes>(&result, 1));
  return result;
}

}  // namespace tolvex
