#pragma once

// On the disc each pack symbol is delayed by up to seven packs and three pairs of positions are
// exchanged, so one pack spreads over eight stored packs. The window of the current sector and
// the two before it completes the four packs that begin two sectors back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ecc/syndrome_table.h"
#include "subcode/format.h"

namespace tolvex {

inline constexpr std::size_t WINDOW_SECTORS = 3;
inline constexpr std::size_t WINDOW_SIZE = WINDOW_SECTORS * SECTOR_SIZE;
inline constexpr std::size_t MAX_SYMBOL_DELAY = 7;  // in packs

/// The interleaver's exchange of positions 1<->18, 2<->5, 3<->23; its own inverse.
constexpr std::size_t swap_position(std::size_t j) {
  switch (j) {
    case 1:
      return 18;
    case 18:
      return 1;
    case 2:
      return 5;
    case 5:
      return 2;
    case 3:
      return 23;
    case 23:
      return 3;
    default:
      return j;
  }
}

/// Symbol j of output pack p is symbol swap(j) of the stored pack swap(j) mod 8 packs later.
constexpr std::array<std::uint16_t, SECTOR_SIZE> make_deinterleave_offsets() {
  std::array<std::uint16_t, SECTOR_SIZE> offsets{};
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
    for (std::size_t j = 0; j < PACK_SIZE; ++j) {
      const std::size_t s = swap_position(j);
      const std::size_t delay = s % (MAX_SYMBOL_DELAY + 1);
      offsets[PACK_SIZE * p + j] = static_cast<std::uint16_t>(PACK_SIZE * (p + delay) + s);
    }
  }
  return offsets;
}

inline constexpr auto DEINTERLEAVE_OFFSETS = make_deinterleave_offsets();

static_assert(DEINTERLEAVE_OFFSETS[0] == 0 && DEINTERLEAVE_OFFSETS[1] == 66 &&
              DEINTERLEAVE_OFFSETS[2] == 125 && DEINTERLEAVE_OFFSETS[3] == 191 &&
              DEINTERLEAVE_OFFSETS[23] == 75 && DEINTERLEAVE_OFFSETS[24] == 24 &&
              DEINTERLEAVE_OFFSETS[25] == 90 && DEINTERLEAVE_OFFSETS[95] == 147);
static_assert(DEINTERLEAVE_OFFSETS[3 * PACK_SIZE + 3] == 263);

using SymbolWindow = std::span<const std::uint8_t, WINDOW_SIZE>;
using SectorPacks = std::array<Pack, PACKS_PER_SECTOR>;

/// The four packs that the window completes, oldest first; every symbol is masked to six bits.
SectorPacks deinterleave_packs(SymbolWindow window);

/// The four packs' symbols, one after the other, as they go to the .cdg.
using SectorSymbols = std::span<Gf64, SECTOR_SIZE>;
/// The four packs' syndromes, and what the scan of a clean sector needs, taken while the
/// symbols are still in registers: the packs' commands (symbol 0) and whether all four hold.
/// Every form fills every field.
struct SectorSyndromes {
  std::array<PackSyndromes, PACKS_PER_SECTOR> pack;
  std::array<Gf64, PACKS_PER_SECTOR> commands;
  bool all_clean;
};

/// The most sectors one call of deinterleave_run takes.
inline constexpr std::size_t DEINTERLEAVE_RUN_SECTORS = 8;

/// The packs of a run of n sectors that follow one another, 1 <= n <= DEINTERLEAVE_RUN_SECTORS,
/// written to `out` (n * 96 symbols), with the P and Q syndromes of each gathered on the way into
/// `result` (n entries). `sectors` holds the two sectors before the run and then the run's own:
/// (n + 2) * 96 bytes. The fastest form this CPU runs, chosen at start-up (subcode/forms.h);
/// every form gives the same result.
using DeinterleaveRun = void (*)(std::span<const std::uint8_t> sectors, std::span<Gf64> out,
                                 std::span<SectorSyndromes> result);
extern DeinterleaveRun deinterleave_run;

/// Whether the spans given to deinterleave_run keep its contract; every form checks it first and
/// stops the process rather than read or write beyond them.
constexpr bool run_contract_holds(std::size_t sector_bytes, std::size_t out_symbols,
                                  std::size_t sectors) {
  return sectors >= 1 && sectors <= DEINTERLEAVE_RUN_SECTORS &&
         sector_bytes == (sectors + WINDOW_SECTORS - 1) * SECTOR_SIZE &&
         out_symbols >= sectors * SECTOR_SIZE;
}
void check_run_contract(std::span<const std::uint8_t> sectors, std::span<Gf64> out,
                        std::span<SectorSyndromes> result);

/// One sector through deinterleave_run.
SectorSyndromes deinterleave_checked(SymbolWindow window, SectorSymbols out);

/// The plain form of one sector, which the portable run repeats.
SectorSyndromes deinterleave_checked_portable(SymbolWindow window, SectorSymbols out);

/// The forms of deinterleave_run (their list: SIMD_FORMS).
void deinterleave_run_portable(std::span<const std::uint8_t> sectors, std::span<Gf64> out,
                               std::span<SectorSyndromes> result);
#ifdef TOLVEX_X86_FORMS
void deinterleave_run_avx2(std::span<const std::uint8_t> sectors, std::span<Gf64> out,
                           std::span<SectorSyndromes> result);
void deinterleave_run_avx512(std::span<const std::uint8_t> sectors, std::span<Gf64> out,
                             std::span<SectorSyndromes> result);
#endif

}  // namespace tolvex
