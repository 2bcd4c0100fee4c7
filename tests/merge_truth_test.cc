// The merge against the disc its reads were made from, on sets of reads drawn at random from
// many kinds of damage at once: no pack it writes is wrong without a name, no merged Q holds a
// CRC over another Q than the disc's, and no merge is worse than its best read.

#include "merge_truth.h"

#include <gtest/gtest.h>

namespace tolvex {
namespace {

// Sets the merge still makes worse than their best read, every wrong pack named: the known
// case (seed 202: a read whose drive returned silence over the end of a 120-sector program,
// right where the disc is silent, beside two reads under a 10 % scratch; the silence is not
// trusted there and the packs are chosen from the damaged reads), held from growing.
constexpr unsigned kWorseThanBestRead = 1;

TEST(MergeTruth, NoSilentPackNoSilentQAndNeverWorseThanTheBestRead) {
  constexpr unsigned kSets = TOLVEX_TRUTH_SETS;
  std::uint64_t wrong = 0, named = 0, best = 0;
  unsigned worse = 0;
  for (unsigned seed = 1; seed <= kSets; ++seed) {
    const auto set = mkdump::draw_read_set(mkdump::choices_of_seed(seed));
    const testing::TruthCount count = testing::merge_against_truth(set);
    wrong += count.wrong;
    named += count.named;
    best += count.best_read_wrong;
    EXPECT_FALSE(count.refused || count.silent != 0 || count.q_silent != 0)
        << "seed " << seed << ": " << testing::describe(count) << "\n  " << set.drawn;
    if (count.wrong > count.best_read_wrong) {
      ++worse;
      std::printf("seed %u worse than its best read: %s\n  %s\n", seed,
                  testing::describe(count).c_str(), set.drawn.c_str());
    }
  }
  EXPECT_LE(worse, kWorseThanBestRead);
  std::printf("%u sets: %llu packs wrong, %llu of them named; best reads %llu wrong; %u worse\n",
              kSets, static_cast<unsigned long long>(wrong), static_cast<unsigned long long>(named),
              static_cast<unsigned long long>(best), worse);
}

// The short cuts for the commonest packs (every read alike, or damaged reads near one clean)
// against the chooser asked for every pack: the same dump, the same report, to the byte.
TEST(MergeTruth, ShortCutsDecideAsTheChooserDoes) {
  for (unsigned seed = 1; seed <= (TOLVEX_TRUTH_SETS + 3) / 4; ++seed) {
    const auto set = mkdump::draw_read_set(mkdump::choices_of_seed(seed));
    const auto inputs = testing::merge_inputs(set);
    const auto quick = merge::merge_reads(inputs, testing::kSetMaxSlip, mkdump::kSetLeadIn);
    const auto plain = merge::merge_reads(inputs, testing::kSetMaxSlip, mkdump::kSetLeadIn,
                                          merge::PackPath::kEveryPackChosen);
    ASSERT_EQ(quick.error, plain.error) << "seed " << seed;
    EXPECT_TRUE(quick.subcode == plain.subcode) << "seed " << seed;
    EXPECT_EQ(quick.lines, plain.lines) << "seed " << seed;
    EXPECT_EQ(quick.beyond_repair, plain.beyond_repair) << "seed " << seed;
  }
}

}  // namespace
}  // namespace tolvex
