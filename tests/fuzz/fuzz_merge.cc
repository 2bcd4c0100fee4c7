// The merge's placing and choosing on two or three reads of a short disc, damaged, slipped,
// cut, blank for a stretch, damaged alike in every read, or read from another disc, as the input
// says: it never crashes or reads outside a read (ASan), its output is whole sectors no longer
// than the longest read placed, the memory it takes beyond the reads stays within the output and
// 16 MiB, and every pack of the program area it writes is either named in its report or a
// codeword that some read's own repair gives near that place.

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "ecc/p_parity.h"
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
constexpr std::size_t kProgramSectors = 16;

// A disc read cleanly once: a few seconds of the sample program, turned by `turn` packs (another
// disc of the same length), and a short lead-out.
std::vector<std::uint8_t> disc_of(std::size_t turn) {
  tolvex::mkdump::DumpOptions options;
  options.lead_out_area = 8;
  auto program = tolvex::mkdump::sample_program();
  program.resize(tolvex::PACKS_PER_SECTOR * kProgramSectors);
  std::rotate(program.begin(), program.begin() + static_cast<std::ptrdiff_t>(turn), program.end());
  std::vector<std::uint8_t> dump = tolvex::mkdump::build_dump(program, options).subcode;
  dump.erase(dump.begin(), dump.begin() + (tolvex::LBA_OFFSET - kLeadIn) * tolvex::SECTOR_SIZE);
  return dump;
}

const std::vector<std::uint8_t>& clean_disc() {
  static const std::vector<std::uint8_t> disc = disc_of(0);
  return disc;
}

const std::vector<std::uint8_t>& other_disc() {
  static const std::vector<std::uint8_t> disc = disc_of(37);
  return disc;
}

// The packs the report names, as (LBA, place in the window).
std::set<std::pair<long long, std::size_t>> named_packs(const std::vector<std::string>& lines) {
  std::set<std::pair<long long, std::size_t>> named;
  for (const std::string& line : lines) {
    for (const char* kind : {"beyond repair ", "conflict ", "weak "}) {
      if (line.rfind(kind, 0) != 0) continue;
      long long lba = 0;
      std::size_t p = 0;
      if (std::sscanf(line.c_str() + std::string(kind).size(), "%*d:%*d.%*d %lld.%zu", &lba, &p) ==
          2)
        named.insert({lba, p});
    }
  }
  return named;
}

// Whether some read's own repair of a pack within the slip bound of pack n gives `pack`.
bool supported(const std::vector<tolvex::merge::ReadInput>& reads, std::size_t n,
               const tolvex::Pack& pack) {
  using namespace tolvex;
  const std::size_t reach = (kMaxSlip + 2) * PACKS_PER_SECTOR;
  for (const merge::ReadInput& read : reads) {
    const std::size_t sectors = read.subcode.size() / SECTOR_SIZE;
    for (std::size_t m = n > reach ? n - reach : 0; m <= n + reach; ++m) {
      const std::size_t first = m / PACKS_PER_SECTOR;
      if (first + WINDOW_SECTORS > sectors) break;
      Pack word = deinterleave_packs(SymbolWindow(read.subcode.data() + first * SECTOR_SIZE,
                                                  WINDOW_SIZE))[m % PACKS_PER_SECTOR];
      if (p_parity_correct(word) != PCorrection::kUncorrectable && word == pack) return true;
    }
  }
  return false;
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
    reads[r].toc = mkdump::make_toc(kProgramSectors);
  }
  // Four bytes a change: which read, what, where, how much.
  for (std::size_t at = 1; at + 4 <= size; at += 4) {
    const std::size_t r = data[at] % read_count;
    const std::size_t where = (std::size_t{data[at + 2]} << 8 | data[at + 3]) % program_bytes;
    switch (data[at + 1] % 10) {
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
      case 4:  // a stretch the drive returned without R-W bits
        for (std::size_t k = 0; k < SECTOR_SIZE * (1 + data[at + 3] % 24U); ++k) {
          if (program_start + where + k < reads[r].subcode.size())
            reads[r].subcode[program_start + where + k] &= 0xC0;
        }
        break;
      case 5:  // damage every read meets alike
        for (auto& read : reads) {
          if (program_start + where < read.subcode.size())
            read.subcode[program_start + where] ^= data[at + 3] | 1;
        }
        break;
      case 6:  // a read of another disc
        reads[r].subcode.assign(other_disc().begin(), other_disc().end());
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
  const std::size_t sectors = merged.subcode.size() / SECTOR_SIZE;
  // Every pack tolvex will write, rebuilt as it rebuilds it: one the report does not name is a
  // codeword some read's own repair gives near its place, and those that are no codeword are
  // no more than the report counts beyond repair.
  const auto named = named_packs(merged.lines);
  std::uint64_t not_codewords = 0;
  const std::size_t program_end = std::min<std::size_t>(sectors, kLeadIn + kProgramSectors);
  for (std::size_t s = kLeadIn; s < program_end; ++s) {
    const std::size_t first = s - (WINDOW_SECTORS - 1);
    const auto packs =
        deinterleave_packs(SymbolWindow(merged.subcode.data() + first * SECTOR_SIZE, WINDOW_SIZE));
    for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
      PackSyndromes syndromes = 0;
      for (std::size_t j = 0; j < PACK_SIZE; ++j) syndromes ^= SYNDROME_TABLE[j][packs[p][j]];
      not_codewords += syndromes != 0;
      const long long lba = static_cast<long long>(s) - kLeadIn;
      if (named.count({lba, p})) continue;
      if (syndromes != 0 || !supported(reads, first * PACKS_PER_SECTOR + p, packs[p])) std::abort();
    }
  }
  if (not_codewords > merged.beyond_repair) std::abort();
  return 0;
}
