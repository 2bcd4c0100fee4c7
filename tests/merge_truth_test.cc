// The merge against the disc its reads were made from, on sets of reads drawn at random from
// many kinds of damage at once: no pack it writes is wrong without a name, no merged Q holds a
// CRC over another Q than the disc's, and no merge is worse than its best read.

#include "merge_truth.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tolvex {
namespace {

TEST(MergeTruth, NoSilentPackNoSilentQAndNeverWorseThanTheBestRead) {
  constexpr unsigned SETS = TOLVEX_TRUTH_SETS;
  std::uint64_t wrong = 0, named = 0, best = 0;
  unsigned worse = 0;
  for (unsigned seed = 1; seed <= SETS; ++seed) {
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
  EXPECT_EQ(worse, 0u);
  std::printf("%u sets: %llu packs wrong, %llu of them named; best reads %llu wrong; %u worse\n",
              SETS, static_cast<unsigned long long>(wrong), static_cast<unsigned long long>(named),
              static_cast<unsigned long long>(best), worse);
}

// Every read set the fuzz target once failed on (kept in its corpus as found-*), and the seeds
// that broke a rule on its way in: no silent pack, no silent Q, never worse than the best read.
TEST(MergeTruth, WhatFuzzingFoundStaysFixed) {
  std::size_t found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TOLVEX_MERGE_FINDINGS)) {
    if (entry.path().filename().string().rfind("found-", 0) != 0) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> choices((std::istreambuf_iterator<char>(file)), {});
    const auto set = mkdump::draw_read_set(choices);
    const testing::TruthCount count = testing::merge_against_truth(set);
    EXPECT_FALSE(count.refused || count.silent != 0 || count.q_silent != 0 ||
                 count.wrong > count.best_read_wrong)
        << entry.path().filename() << ": " << testing::describe(count) << "\n  " << set.drawn;
    ++found;
  }
  EXPECT_GT(found, 0u) << "no findings in " << TOLVEX_MERGE_FINDINGS;
}

// The reads that once made the merge silently wrong or worse than a read, one cause a row, on a
// disc of 1,000 sectors: none now.
struct CaseSetup {
  mkdump::DumpOptions options;
  std::size_t sectors = 1000;
  std::vector<mkdump::ReadPlan> plans;
  bool whole_third_read = false;  // the third read the disc itself
};

void reads_at(CaseSetup& setup, std::size_t reads, double symbols, double pq = 0) {
  setup.plans.resize(reads);
  for (mkdump::ReadPlan& plan : setup.plans) {
    plan.symbol_error_rate = symbols;
    plan.pq_error_rate = pq;
  }
}

TEST(MergeTruth, TheCausesOfSilenceGiveNone) {
  using mkdump::Slip;
  struct Case {
    const char* name;
    void (*shape)(CaseSetup&);
    // Where both reads' Q is lost over a slip, nothing tells which of the two stands out of
    // place: the packs they hold unlike are named, and either may be chosen.
    bool may_be_worse = false;
  };
  const Case cases[] = {
      {"A: 8 tracks with pregaps, no slip",
       [](CaseSetup& c) {
         reads_at(c, 3, 0.02, 0.02);
         c.options.tracks = 8;
       }},
      {"A: two of three one early over the first 30 sectors",
       [](CaseSetup& c) {
         reads_at(c, 3, 0.08);
         c.plans[0].slips = c.plans[1].slips = {{Slip::Kind::LATE, 0, 30, -1}};
       }},
      {"A: two of three one early over the last 30 sectors",
       [](CaseSetup& c) {
         reads_at(c, 3, 0.08);
         c.plans[0].slips = c.plans[1].slips = {{Slip::Kind::LATE, 970, 30, -1}};
       }},
      {"B: Q zero over 600 sectors in both reads",
       [](CaseSetup& c) {
         reads_at(c, 2, 0.01);
         c.plans[0].q_damage = c.plans[1].q_damage = {{100, 600, 0, true}};
       }},
      {"B: the same, read 1 three late over 100 of them",
       [](CaseSetup& c) {
         reads_at(c, 2, 0.01);
         c.plans[0].q_damage = c.plans[1].q_damage = {{100, 600, 0, true}};
         c.plans[0].slips = {{Slip::Kind::LATE, 300, 100, 3}};
       },
       true},
      {"C: read 1 cut at 700, read 2 blank over 600..799",
       [](CaseSetup& c) {
         reads_at(c, 2, 0.02);
         c.plans[0].cut_at = 700;
         c.plans[1].blanks = {{600, 200}};
       }},
      {"D: three reads sharing a 10 % scratch",
       [](CaseSetup& c) {
         reads_at(c, 3, 0.02);
         c.options.shared = {{0.1, 400, 200}};
       }},
      {"E: two reads sharing a 20 % scratch, and a whole read",
       [](CaseSetup& c) {
         reads_at(c, 3, 0);
         c.options.shared = {{0.2, 200, 600}};
         c.whole_third_read = true;
       }},
      {"F: a near copy",
       [](CaseSetup& c) {
         reads_at(c, 2, 0.02);
         c.plans[1].copy_of = 0;
         c.plans[1].copy_altered = 3;
       }},
      {"G: read 1's Q zero where read 2 is blank",
       [](CaseSetup& c) {
         reads_at(c, 2, 0.02);
         c.plans[0].q_damage = {{400, 200, 0, true}};
         c.plans[1].blanks = {{400, 200}};
       }},
      {"read 1 alone past 300, its Q noise over 300..989, a drop at 990",
       [](CaseSetup& c) {
         reads_at(c, 2, 0.005, 0.01);
         c.options.tracks = 8;
         c.plans[0].q_damage = {{300, 690, 0.3, false}};
         c.plans[0].slips = {{Slip::Kind::DROP, 990, 0, 0}};
         c.plans[1].cut_at = 300;
       }},
      {"H: a 30-sector program at 10 %",
       [](CaseSetup& c) {
         reads_at(c, 2, 0.1);
         c.sectors = 30;
       }},
  };
  for (const Case& c : cases) {
    CaseSetup setup;
    setup.options.seed = 5;
    setup.options.lead_out_area = 60;
    c.shape(setup);
    auto set = mkdump::make_read_set(setup.options, setup.sectors, setup.plans,
                                     std::vector<bool>(setup.plans.size(), true));
    if (setup.whole_third_read) {
      set.reads[2] = set.clean;
      set.holds[2] = set.holds[0];
    }
    const testing::TruthCount count = testing::merge_against_truth(set);
    EXPECT_FALSE(count.refused || count.silent != 0 || count.q_silent != 0)
        << c.name << ": " << testing::describe(count);
    if (!c.may_be_worse) {
      EXPECT_LE(count.wrong, count.best_read_wrong) << c.name << ": " << testing::describe(count);
    }
  }
}

// The short cuts for the commonest packs (every read alike, or damaged reads near one clean)
// and sectors (P and Q bits the records agree on, or the first record's Q fitting) against the
// plain forms, the chooser asked for every pack and every sector's P and Q merged bit by bit:
// the same dump, the same report, to the byte.
TEST(MergeTruth, ShortCutsDecideAsThePlainFormsDo) {
  for (unsigned seed = 1; seed <= (TOLVEX_TRUTH_SETS + 3) / 4; ++seed) {
    const auto set = mkdump::draw_read_set(mkdump::choices_of_seed(seed));
    const auto inputs = testing::merge_inputs(set);
    const auto quick = merge::merge_reads(inputs, testing::SET_MAX_SLIP, mkdump::SET_LEAD_IN);
    const auto plain = merge::merge_reads(inputs, testing::SET_MAX_SLIP, mkdump::SET_LEAD_IN,
                                          merge::MergePath::PLAIN);
    ASSERT_EQ(quick.error, plain.error) << "seed " << seed;
    EXPECT_TRUE(quick.subcode == plain.subcode) << "seed " << seed;
    EXPECT_EQ(quick.lines, plain.lines) << "seed " << seed;
    EXPECT_EQ(quick.beyond_repair, plain.beyond_repair) << "seed " << seed;
  }
}

}  // namespace
}  // namespace tolvex
