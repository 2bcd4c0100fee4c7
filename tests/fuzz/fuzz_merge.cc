// The merge's placing and choosing on two or three reads of a short disc, damaged, slipped and
// cut as the input says: it never crashes or reads outside a read (ASan), its output is whole
// sectors no longer than the longest read placed, the memory it takes beyond the reads stays
// within the output and 16 MiB, and every pack it writes that is no codeword is one it reports
// beyond repair.

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "merge/merge.h"
#include "mkdump/dump_builder.h"
#include "mkdump/sample_program.h"
#include "subcode/deinterleave.h"
#include "subcode/format.h"

namespace {

using tolvex::mkdump::Slip;

constexpr std::int64_t kMaxSlip = 8;
constexpr std::size_t kMemoryAllowance = std::size_t{16} << 20;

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

const int kHooksInstalled = __sanitizer_install_malloc_and_free_hooks(on_allocation, on_release);
// Records of the lead-in the reads keep: enough for a slip at the start, few enough that every
// input costs the program area only.
constexpr std::int64_t kLeadIn = 12;

// The disc, read cleanly once: a few seconds of the sample program and a short lead-out.
const std::vector<std::uint8_t>& clean_disc() {
  static const std::vector<std::uint8_t> disc = [] {
    tolvex::mkdump::DumpOptions options;
    options.lead_out_area = 8;
    auto program = tolvex::mkdump::sample_program();
    program.resize(4 * 16);
    std::vector<std::uint8_t> dump = tolvex::mkdump::build_dump(program, options).subcode;
    dump.erase(dump.begin(), dump.begin() + (tolvex::LBA_OFFSET - kLeadIn) * tolvex::SECTOR_SIZE);
    return dump;
  }();
  return disc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvex;
  if (size < 2) return 0;
  const std::size_t read_count = 2 + data[0] % 2;
  const std::vector<std::uint8_t>& disc = clean_disc();
  const std::size_t program_start = static_cast<std::size_t>(kLeadIn) * SECTOR_SIZE;
  const std::size_t program_bytes = disc.size() - program_start;
  std::vector<merge::ReadInput> reads(read_count);
  std::vector<std::vector<Slip>> slips(read_count);
  for (std::size_t r = 0; r < read_count; ++r) {
    reads[r].name = "read" + std::to_string(r + 1);
    reads[r].subcode.assign(disc.begin(), disc.end());
    reads[r].toc = mkdump::make_toc(16);
  }
  // Four bytes a change: which read, what, where, how much.
  for (std::size_t at = 1; at + 4 <= size; at += 4) {
    const std::size_t r = data[at] % read_count;
    const std::size_t where = (std::size_t{data[at + 2]} << 8 | data[at + 3]) % program_bytes;
    switch (data[at + 1] % 8) {
      case 0:
        slips[r].push_back({Slip::Kind::kLate, static_cast<std::int64_t>(where / SECTOR_SIZE),
                            1 + data[at + 3] % 40U, static_cast<std::int8_t>(data[at + 2]) % 12});
        break;
      case 1:
        slips[r].push_back(
            {Slip::Kind::kDrop, static_cast<std::int64_t>(where / SECTOR_SIZE), 1, 0});
        break;
      case 2:
        slips[r].push_back(
            {Slip::Kind::kRepeat, static_cast<std::int64_t>(where / SECTOR_SIZE), 1, 0});
        break;
      case 3:
        reads[r].subcode.resize(program_start + where - where % SECTOR_SIZE);  // a read cut short
        break;
      default:
        if (program_start + where < reads[r].subcode.size())
          reads[r].subcode[program_start + where] ^= data[at + 1];
    }
  }
  for (std::size_t r = 0; r < read_count; ++r) {
    if (slips[r].empty()) continue;
    const std::vector<std::uint8_t> bytes(reads[r].subcode.begin(), reads[r].subcode.end());
    const auto slipped = mkdump::apply_slips(bytes, slips[r], kLeadIn);
    reads[r].subcode.assign(slipped.begin(), slipped.end());
  }
  if (kHooksInstalled == 0) std::abort();
  heap_peak = heap_live;
  const std::size_t held_before = heap_live;
  const merge::MergeResult merged = merge::merge_reads(reads, kMaxSlip, kLeadIn);
  if (heap_peak - held_before > merged.subcode.size() + kMemoryAllowance) std::abort();
  if (merged.error) return 0;
  if (merged.subcode.size() % SECTOR_SIZE != 0) std::abort();
  std::size_t longest = 0;
  for (const auto& r : reads) longest = std::max(longest, r.subcode.size());
  if (merged.subcode.size() > longest + kMaxSlip * SECTOR_SIZE) std::abort();
  // Every pack the merge wrote whole, rebuilt as tolvex rebuilds it.
  const std::size_t sectors = merged.subcode.size() / SECTOR_SIZE;
  std::uint64_t not_codewords = 0;
  for (std::size_t s = 0; s + WINDOW_SECTORS <= sectors; ++s) {
    for (Pack& pack :
         deinterleave_packs(SymbolWindow(merged.subcode.data() + s * SECTOR_SIZE, WINDOW_SIZE))) {
      PackSyndromes syndromes = 0;
      for (std::size_t j = 0; j < PACK_SIZE; ++j) syndromes ^= SYNDROME_TABLE[j][pack[j]];
      not_codewords += syndromes != 0;
    }
  }
  if (not_codewords > merged.beyond_repair) std::abort();
  return 0;
}
