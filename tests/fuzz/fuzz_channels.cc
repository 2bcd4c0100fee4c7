// The channel split and its inverse, the importer's merge: every fast form against the portable
// one on any record, the record ending right before a page that cannot be read; and the merge
// undoes the split.

#include <array>

#include "forms_differential.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvex;
  std::array<std::uint8_t, SECTOR_SIZE> bytes{};
  std::memcpy(bytes.data(), data, std::min(size, bytes.size()));
  const fuzz::GuardedCopy record(bytes);
  const SectorBytes view(record.data(), SECTOR_SIZE);
  SubRecord split{}, merged{};
  split_channels_portable(view, split);
  merge_channels_portable(view, merged);
  SubRecord back{};
  merge_channels_portable(SectorBytes(split), back);
  if (back != bytes) std::abort();
  fuzz::for_each_fast_form([&](const FormInfo& form) {
    SubRecord got{};
    form.split(view, got);
    if (got != split) fuzz::differs("split", form);
    form.merge(view, got);
    if (got != merged) fuzz::differs("merge", form);
  });
  return 0;
}
