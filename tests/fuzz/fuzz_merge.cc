// The merge against the disc its reads were made from, the fuzzer choosing the damage: every
// choice byte picks a disc (tracks, a data track), the reads (symbol and P/Q damage, lost Q,
// slips, drops, repeats, blanks, cuts, near copies) and scratches they share. It never crashes
// or reads outside a read (ASan), the memory it takes beyond the reads stays within the output
// and 16 MiB, no pack tolvex writes from the merged dump is wrong without a name, nor any
// merged Q a CRC that holds over another Q than the disc's, and the merged dump is never worse
// than its best read.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "merge/merge.h"
#include "merge_truth.h"
#include "mkdump/read_sets.h"

// The heap hooks come with AddressSanitizer; a build with coverage alone (several times faster,
// for long campaigns) checks everything but the memory bound.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVEX_FUZZ_HEAP_HOOKS 1
#endif
#endif

#ifdef TOLVEX_FUZZ_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace {

constexpr std::size_t MEMORY_ALLOWANCE = std::size_t{16} << 20;

#ifdef TOLVEX_FUZZ_HEAP_HOOKS
// Bytes held by the heap now, and the most held since the last reset; the hooks run on every
// allocation and before every release.
std::size_t heap_live = 0, heap_peak = 0;

void on_allocation(const volatile void*, std::size_t size) {
  heap_live += size;
  heap_peak = std::max(heap_peak, heap_live);
}

void on_release(const volatile void* block) {
  heap_live -= __sanitizer_get_allocated_size(const_cast<const void*>(block));
}

const int HOOKS_INSTALLED = __sanitizer_install_malloc_and_free_hooks(on_allocation, on_release);
#else
std::size_t heap_live = 0, heap_peak = 0;
const int HOOKS_INSTALLED = 1;
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvex;
  if (HOOKS_INSTALLED == 0) std::abort();
  const mkdump::ReadSet set = mkdump::draw_read_set(std::span(data, size));
  const std::vector<merge::ReadInput> inputs = testing::merge_inputs(set);
  heap_peak = heap_live;
  const std::size_t held_before = heap_live;
  const merge::MergeResult merged =
      merge::merge_reads(inputs, testing::SET_MAX_SLIP, mkdump::SET_LEAD_IN);
  if (heap_peak - held_before > merged.subcode.size() + MEMORY_ALLOWANCE) std::abort();
  if (merged.subcode.size() % SECTOR_SIZE != 0) std::abort();
  const testing::TruthCount count = testing::count_against_truth(set, merged);
  if (count.silent != 0 || count.q_silent != 0 || count.wrong > count.best_read_wrong) {
    std::fprintf(stderr, "%s\n%s\n", testing::describe(count).c_str(), set.drawn.c_str());
    std::abort();
  }
  return 0;
}
