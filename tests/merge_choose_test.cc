// The choice of each pack from several reads of it, and the errors-and-erasures decoder under
// it, against plain slow forms and on simulated reads.

#include <gtest/gtest.h>

#include <random>

#include "ecc/encode.h"
#include "ecc/erasures.h"
#include "ecc/p_parity.h"
#include "merge/choose.h"

namespace tolvex {
namespace {

using merge::ReadWord;

Pack random_codeword(std::mt19937& rng) {
  Pack pack{};
  for (std::size_t j = 0; j < 20; ++j) pack[j] = static_cast<Gf64>(rng() % 64);
  encode_pack(pack);
  return pack;
}

std::vector<std::size_t> distinct_positions(std::mt19937& rng, std::size_t count) {
  std::vector<std::size_t> all(PACK_SIZE);
  for (std::size_t j = 0; j < PACK_SIZE; ++j) all[j] = j;
  std::shuffle(all.begin(), all.end(), rng);
  all.resize(count);
  return all;
}

TEST(DecodeWithErasures, RepairsEveryPatternWithinTwoErrorsPlusErasuresOfFour) {
  std::mt19937 rng(31);
  for (int trial = 0; trial < 20000; ++trial) {
    const Pack codeword = random_codeword(rng);
    const std::size_t f = trial % 5;
    const std::size_t e = (4 - f) / 2 == 0 ? 0 : trial % ((4 - f) / 2 + 1);
    const auto positions = distinct_positions(rng, f + e);
    Pack word = codeword;
    for (std::size_t k = 0; k < positions.size(); ++k)
      word[positions[k]] ^= static_cast<Gf64>(k < f ? rng() % 64 : 1 + rng() % 63);
    const std::vector<std::size_t> erasures(positions.begin(),
                                            positions.begin() + static_cast<long>(f));
    const auto repaired = decode_with_erasures(word, erasures);
    ASSERT_TRUE(repaired) << "trial " << trial << ": " << f << " erasures, " << e << " errors";
    ASSERT_EQ(*repaired, codeword) << "trial " << trial;
  }
}

// The plain slow form: every value at one or two erased slots, the codeword among them.
TEST(DecodeWithErasures, MatchesTrialOfEveryValueAtTheErasures) {
  std::mt19937 rng(32);
  for (int trial = 0; trial < 300; ++trial) {
    const Pack codeword = random_codeword(rng);
    const auto erasures = distinct_positions(rng, 1 + trial % 2);
    Pack word = codeword;
    for (std::size_t p : erasures) word[p] = static_cast<Gf64>(rng() % 64);
    std::optional<Pack> slow;
    for (unsigned v = 0; v < (erasures.size() == 1 ? 64U : 4096U); ++v) {
      Pack t = word;
      t[erasures[0]] = static_cast<Gf64>(v % 64);
      if (erasures.size() == 2) t[erasures[1]] = static_cast<Gf64>(v / 64);
      if (all_zero(p_parity_syndromes(t))) slow = t;
    }
    EXPECT_EQ(decode_with_erasures(word, erasures), slow) << "trial " << trial;
  }
}

TEST(ChoosePack, TheRules) {
  std::mt19937 rng(33);
  const Pack codeword = random_codeword(rng);
  // Every read alike and a codeword: agreed.
  const ReadWord same[] = {{codeword}, {codeword}};
  EXPECT_EQ(merge::choose_pack(same).verdict, merge::Verdict::AGREED);
  // Two reads, each beyond its own repair (three errors), in different slots: repaired from
  // what the other offers.
  Pack a = codeword, b = codeword;
  for (std::size_t p : {1, 5, 9}) a[p] ^= 0x11;
  for (std::size_t p : {2, 12, 20}) b[p] ^= 0x22;
  const ReadWord two[] = {{a}, {b}};
  const auto chosen = merge::choose_pack(two);
  EXPECT_EQ(chosen.verdict, merge::Verdict::REPAIRED);
  EXPECT_EQ(chosen.pack, codeword);
  EXPECT_EQ(chosen.unsupported, 0U);
  EXPECT_FALSE(chosen.weak());
  // Nothing to be had: the slot-wise majority, unrepairable.
  Pack noise{};
  for (Gf64& s : noise) s = static_cast<Gf64>(rng() % 64);
  const ReadWord lost[] = {{noise}, {noise}};
  const auto none = merge::choose_pack(lost);
  if (!all_zero(p_parity_syndromes(noise))) {
    EXPECT_EQ(none.verdict, merge::Verdict::UNREPAIRABLE);
    EXPECT_EQ(none.pack, noise);
  }
  // One read a symbol off: its own repair is the other's codeword, which wins.
  Pack c = codeword;
  c[7] ^= 0x01;  // one error: its own decode repairs it, so every candidate is the codeword
  const ReadWord copies[] = {{c}, {codeword}};
  EXPECT_EQ(merge::choose_pack(copies).pack, codeword);
  // Reads whose own repairs are different codewords: a conflict, unless most reads stand behind
  // the one chosen.
  const Pack other = random_codeword(rng);
  Pack near_one = codeword, near_other = other;
  near_one[3] ^= 0x05;
  near_other[17] ^= 0x09;
  const ReadWord split[] = {{near_one}, {near_other}};
  const auto disputed = merge::choose_pack(split);
  EXPECT_TRUE(disputed.conflict);
  EXPECT_EQ(disputed.chosen_side | disputed.other_side, 0b11U);
  const ReadWord outvoted[] = {{near_one}, {codeword}, {near_other}};
  const auto settled = merge::choose_pack(outvoted);
  EXPECT_FALSE(settled.conflict);
  EXPECT_EQ(settled.pack, codeword);
}

// Two reads each repairing to its own codeword, each as far from the other's word as the other
// from its: the symbols tie, and the less damaged read's codeword is the likelier. Still a
// conflict, both sides named.
TEST(ChoosePack, ATieGoesToTheLessDamagedRead) {
  std::mt19937 rng(35);
  const Pack one = random_codeword(rng);
  const Pack other = random_codeword(rng);
  // One symbol of each changed where the two codewords differ, to a value neither holds.
  std::vector<std::size_t> differ;
  for (std::size_t j = 0; j < PACK_SIZE; ++j) {
    if (one[j] != other[j]) differ.push_back(j);
  }
  ASSERT_GE(differ.size(), 2U);
  const auto neither = [&](std::size_t j) {
    Gf64 v = 0;
    while (v == one[j] || v == other[j]) ++v;
    return v;
  };
  Pack near_one = one, near_other = other;
  near_one[differ[0]] = neither(differ[0]);
  near_other[differ[1]] = neither(differ[1]);
  ASSERT_EQ(merge::distance(near_one, other), merge::distance(near_other, one));
  for (const bool one_first : {true, false}) {
    SCOPED_TRACE(one_first ? "the read of the first codeword first" : "it second");
    const std::uint32_t weak = 60, strong = 250;  // packs clean of the last 256 of each read
    for (const bool one_less_damaged : {true, false}) {
      const ReadWord a{near_one, one_less_damaged ? strong : weak};
      const ReadWord b{near_other, one_less_damaged ? weak : strong};
      const ReadWord both_orders[2][2] = {{a, b}, {b, a}};
      const auto chosen = merge::choose_pack(both_orders[one_first ? 0 : 1]);
      EXPECT_EQ(chosen.pack, one_less_damaged ? one : other);
      EXPECT_TRUE(chosen.conflict);
    }
  }
}

// The short cut for reads that all lie within two symbols of the first read's repair, against
// the choice made in full, on reads near and far from their codeword.
TEST(ChoosePack, TheShortCutChoosesAsTheFullChoice) {
  std::mt19937 rng(34);
  std::size_t both_ways = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const Pack codeword = random_codeword(rng);
    std::vector<ReadWord> words(2 + trial % 3, ReadWord{codeword});
    for (ReadWord& w : words) {
      const std::size_t errors = rng() % 4;  // zero to three: some reads beyond their own repair
      for (std::size_t p : distinct_positions(rng, errors))
        w.symbols[p] ^= static_cast<Gf64>(1 + rng() % 63);
    }
    const auto quick = merge::choose_pack(words);
    const auto full = merge::choose_pack_in_full(words);
    ASSERT_EQ(quick.pack, full.pack) << "trial " << trial;
    ASSERT_EQ(quick.verdict, full.verdict) << "trial " << trial;
    ASSERT_EQ(quick.unsupported, full.unsupported) << "trial " << trial;
    both_ways += quick.verdict == merge::Verdict::REPAIRED;
  }
  EXPECT_GT(both_ways, 2000U);
}

struct Simulation {
  std::size_t packs = 0, unrepairable = 0, wrong = 0, wrong_not_weak = 0, weak_right = 0;
};

Simulation simulate(std::size_t reads, double symbol_error_rate, std::size_t packs, unsigned seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution hit(symbol_error_rate);
  Simulation s;
  for (std::size_t n = 0; n < packs; ++n) {
    const Pack codeword = random_codeword(rng);
    std::vector<ReadWord> words(reads, ReadWord{codeword});
    for (ReadWord& w : words) {
      for (Gf64& sym : w.symbols) {
        if (hit(rng)) sym ^= static_cast<Gf64>(1 + rng() % 63);
      }
    }
    const auto chosen = merge::choose_pack(words);
    ++s.packs;
    if (chosen.verdict == merge::Verdict::UNREPAIRABLE) {
      ++s.unrepairable;
    } else if (chosen.pack != codeword) {
      ++s.wrong;
      s.wrong_not_weak += !chosen.weak();
    } else {
      s.weak_right += chosen.weak();
    }
  }
  return s;
}

// Independent damage per read at a 3 % symbol error rate, where one read alone leaves about
// 3 % of packs beyond P's reach.
TEST(ChoosePack, SimulatedReadsAtThreePercent) {
  const Simulation two = simulate(2, 0.03, 48000, 41);
  const Simulation three = simulate(3, 0.03, 48000, 42);
  RecordProperty("two_reads_unrepairable", static_cast<int>(two.unrepairable));
  RecordProperty("three_reads_unrepairable", static_cast<int>(three.unrepairable));
  EXPECT_LE(two.unrepairable, 20U) << "at most 200 per 480,000";
  EXPECT_EQ(three.unrepairable, 0U);
  EXPECT_EQ(two.wrong_not_weak + three.wrong_not_weak, 0U) << "every wrong pack is reported weak";
  std::printf("two reads: %zu of %zu unrepairable, %zu wrong, %zu weak but right\n",
              two.unrepairable, two.packs, two.wrong, two.weak_right);
  std::printf("three reads: %zu of %zu unrepairable, %zu wrong, %zu weak but right\n",
              three.unrepairable, three.packs, three.wrong, three.weak_right);
}

}  // namespace
}  // namespace tolvex
