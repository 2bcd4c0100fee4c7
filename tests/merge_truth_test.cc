// The merge against the disc its reads were made from, on sets of reads drawn at random from
// many kinds of damage at once: no pack it writes is wrong without a name, no merged Q holds a
// CRC over another Q than the disc's, and no merge is worse than its best read.

#include <gtest/gtest.h>

#include <cstdlib>

#include "merge/choose.h"
#include "merge_truth.h"
#include "subcode/deinterleave.h"

namespace tolvex {
namespace {

TEST(MergeTruth, DebugOneSeed) {
  const char* seed = std::getenv("TRUTH_SEED");
  if (!seed) GTEST_SKIP();
  const auto set = mkdump::draw_read_set(mkdump::choices_of_seed(static_cast<unsigned>(std::atoi(seed))));
  std::printf("%s\n", set.drawn.c_str());
  std::vector<merge::ReadInput> inputs;
  for (std::size_t k = 0; k < set.reads.size(); ++k) {
    merge::ReadInput input;
    input.name = "r-" + std::to_string(k + 1);
    input.subcode.assign(set.reads[k].begin(), set.reads[k].end());
    if (set.has_toc[k]) input.toc = set.toc;
    inputs.push_back(std::move(input));
  }
  const auto merged = merge::merge_reads(inputs, 12, mkdump::kSetLeadIn);
  for (const auto& line : merged.lines) std::printf("%s\n", line.c_str());
  const auto count = testing::count_against_truth(set, merged);
  std::printf("%s\n", testing::describe(count).c_str());
  if (const char* at = std::getenv("TRUTH_PACK")) {
    long long lba = 0;
    std::size_t p = 0;
    std::sscanf(at, "%lld.%zu", &lba, &p);
    const std::size_t n = static_cast<std::size_t>(lba + mkdump::kSetLeadIn - 2) * 4 + p;
    const auto show = [&](const char* name, const std::vector<std::uint8_t>& sub, long long d) {
      Pack w{};
      const std::size_t m = n + static_cast<std::size_t>(4 * d);
      for (std::size_t j = 0; j < 24; ++j)
        w[j] = sub[(m / 4) * 96 + DEINTERLEAVE_OFFSETS[24 * (m % 4) + j]] & 0x3F;
      std::printf("%-8s", name);
      for (auto v : w) std::printf(" %2d", v);
      std::printf("  codeword %d\n", merge::is_codeword(w));
    };
    show("clean", set.clean, 0);
    show("merged", merged.subcode, 0);
    for (std::size_t k = 0; k < set.reads.size(); ++k)
      for (long long d = -1; d <= 1; ++d) {
        char name[48];
        std::snprintf(name, sizeof name, "r%zu%+lld", k + 1, d);
        show(name, set.reads[k], d);
      }
  }
}

TEST(MergeTruth, NoSilentPackNoSilentQAndNeverWorseThanTheBestRead) {
  constexpr unsigned kSets = 300;
  std::uint64_t wrong = 0, named = 0, best = 0;
  unsigned failed = 0;
  for (unsigned seed = 1; seed <= kSets; ++seed) {
    const auto set = mkdump::draw_read_set(mkdump::choices_of_seed(seed));
    const testing::TruthCount count = testing::merge_against_truth(set);
    wrong += count.wrong;
    named += count.named;
    best += count.best_read_wrong;
    if (testing::broken(count)) {
      ++failed;
      ADD_FAILURE() << "seed " << seed << ": " << testing::describe(count) << "\n  " << set.drawn;
    }
  }
  std::printf("%u sets: %llu packs wrong, %llu of them named; best reads %llu wrong; %u broken\n",
              kSets, static_cast<unsigned long long>(wrong), static_cast<unsigned long long>(named),
              static_cast<unsigned long long>(best), failed);
}

}  // namespace
}  // namespace tolvex
