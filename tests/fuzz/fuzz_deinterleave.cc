// The de-interleave with its syndromes: every fast form against the portable one on any window,
// the window ending right before a page that cannot be read.

#include <array>

#include "forms_differential.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvex;
  std::array<std::uint8_t, WINDOW_SIZE> bytes{};
  std::memcpy(bytes.data(), data, std::min(size, bytes.size()));
  const fuzz::GuardedCopy window(bytes);
  const SymbolWindow view(window.data(), WINDOW_SIZE);
  std::array<Gf64, SECTOR_SIZE> want{};
  const SectorSyndromes want_syndromes = deinterleave_checked_portable(view, want);
  fuzz::for_each_fast_form([&](const FormInfo& form) {
    std::array<Gf64, SECTOR_SIZE> got{};
    const SectorSyndromes s = form.deinterleave(view, got);
    if (got != want || s.pack != want_syndromes.pack || s.commands != want_syndromes.commands ||
        s.all_clean != want_syndromes.all_clean)
      fuzz::differs("deinterleave", form);
  });
  return 0;
}
