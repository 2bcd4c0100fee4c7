// The de-interleave with its syndromes: every fast form against the portable one on any run of
// one to eight sectors, the run ending right before a page that cannot be read.

#include <algorithm>
#include <vector>

#include "forms_differential.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvex;
  // The first byte says how many sectors the run has; the rest are its bytes.
  if (size < 1) return 0;
  const std::size_t n = 1 + data[0] % DEINTERLEAVE_RUN_SECTORS;
  std::vector<std::uint8_t> bytes(SECTOR_SIZE * (n + 2), 0);
  std::memcpy(bytes.data(), data + 1, std::min(size - 1, bytes.size()));
  const fuzz::GuardedCopy run(bytes);
  const std::span<const std::uint8_t> view(run.data(), bytes.size());
  std::vector<Gf64> want(SECTOR_SIZE * n);
  std::vector<SectorSyndromes> want_syndromes(n);
  deinterleave_run_portable(view, want, want_syndromes);
  fuzz::for_each_fast_form([&](const FormInfo& form) {
    std::vector<Gf64> got(SECTOR_SIZE * n);
    std::vector<SectorSyndromes> s(n);
    form.deinterleave(view, got, s);
    if (got != want) fuzz::differs("deinterleave", form);
    for (std::size_t t = 0; t < n; ++t) {
      if (s[t].pack != want_syndromes[t].pack || s[t].commands != want_syndromes[t].commands ||
          s[t].all_clean != want_syndromes[t].all_clean)
        fuzz::differs("deinterleave", form);
    }
  });
  return 0;
}
