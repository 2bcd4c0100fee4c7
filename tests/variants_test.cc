// Every fast form against the plain one it replaces: the de-interleave with its syndromes, the
// pack check from those syndromes, and the channel split, for each form this CPU can run.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ecc/encode.h"
#include "ecc/p_parity.h"
#include "ecc/q_parity.h"
#include "subcode/deinterleave.h"
#include "subcode/forms.h"
#include "subcode/interleave.h"
#include "subcode/scan.h"

namespace tolvex {
namespace {

constexpr unsigned SEED = 20261218;

// Each form of the list, as a test of its own: a form this CPU lacks is a skip with its reason.
class EveryForm : public ::testing::TestWithParam<FormInfo> {
 protected:
  void SetUp() override {
    if (!form_runs_here(GetParam().form))
      GTEST_SKIP() << GetParam().name << " needs " << GetParam().needs;
  }
};

std::string form_name(const ::testing::TestParamInfo<FormInfo>& info) {
  return info.param.name;
}

// The syndromes as the plain steps give them: four Horner passes for P, two over symbols 0..3
// for Q.
PackSyndromes plain_syndromes(const Pack& pack) {
  const PSyndromes p = p_parity_syndromes(pack);
  PackSyndromes s = 0;
  for (unsigned j = 0; j < P_PARITY_SYMBOLS; ++j) s |= PackSyndromes{p[j]} << (8 * j);
  const std::span<const Gf64> q(pack.data(), Q_COVERED_SYMBOLS);
  s |= PackSyndromes{gf_evaluate_at_alpha_pow(q, 0)} << 32;
  s |= PackSyndromes{gf_evaluate_at_alpha_pow(q, 1)} << 40;
  return s;
}

Pack damaged_codeword(std::mt19937& rng, int most_errors = 3) {
  std::uniform_int_distribution<int> symbol(0, 63);
  std::uniform_int_distribution<std::size_t> position(0, PACK_SIZE - 1);
  std::uniform_int_distribution<int> errors(0, most_errors);
  Pack pack{};
  for (Gf64& s : pack) s = static_cast<Gf64>(symbol(rng));
  encode_pack(pack);
  for (int e = errors(rng); e > 0; --e) pack[position(rng)] ^= static_cast<Gf64>(symbol(rng));
  return pack;
}

// A run of random bytes whose packs, once de-interleaved, are the given ones (four a sector).
std::vector<std::uint8_t> run_holding(const std::vector<Pack>& packs, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> run(SECTOR_SIZE * (packs.size() / PACKS_PER_SECTOR + 2));
  for (auto& b : run) b = static_cast<std::uint8_t>(byte(rng));
  for (std::size_t n = 0; n < SECTOR_SIZE * packs.size() / PACKS_PER_SECTOR; ++n) {
    std::uint8_t& b = run[SECTOR_SIZE * (n / SECTOR_SIZE) + DEINTERLEAVE_OFFSETS[n % SECTOR_SIZE]];
    b = static_cast<std::uint8_t>((b & 0xC0) | packs[n / PACK_SIZE][n % PACK_SIZE]);
  }
  return run;
}

// Runs of every length, of random bytes or of damaged codewords, clean now and then; each sector
// against the plain de-interleave of its own window and the plain syndromes of its packs.
TEST_P(EveryForm, DeinterleaveMatchesThePlainDeinterleaveAndSyndromes) {
  const FormInfo& form = GetParam();
  std::mt19937 rng(SEED);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int trial = 0; trial < 4000; ++trial) {
    const std::size_t n = 1 + static_cast<std::size_t>(trial) % DEINTERLEAVE_RUN_SECTORS;
    std::vector<std::uint8_t> run(SECTOR_SIZE * (n + 2));
    if (trial % 2 == 0) {
      for (auto& b : run) b = static_cast<std::uint8_t>(byte(rng));
    } else {
      std::vector<Pack> packs(PACKS_PER_SECTOR * n);
      const int most_errors = trial % 10 == 1 ? 0 : trial % 10 == 3 ? 1 : 3;  // some clean runs
      for (Pack& p : packs) p = damaged_codeword(rng, most_errors);
      run = run_holding(packs, rng);
    }
    std::vector<Gf64> symbols(SECTOR_SIZE * n);
    std::vector<SectorSyndromes> got(n);
    form.deinterleave(run, symbols, got);
    for (std::size_t t = 0; t < n; ++t) {
      const SectorPacks want =
          deinterleave_packs(SymbolWindow(run.data() + SECTOR_SIZE * t, WINDOW_SIZE));
      for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
        const auto at = symbols.begin() + static_cast<std::ptrdiff_t>(SECTOR_SIZE * t + 24 * p);
        ASSERT_TRUE(std::equal(want[p].begin(), want[p].end(), at))
            << form.name << " trial " << trial << " sector " << t << " pack " << p;
        ASSERT_EQ(got[t].pack[p], plain_syndromes(want[p]))
            << form.name << " trial " << trial << " sector " << t << " pack " << p;
        ASSERT_EQ(got[t].commands[p], want[p][0]) << form.name << " trial " << trial;
      }
      const bool all_clean = std::all_of(
          want.begin(), want.end(), [](const Pack& pack) { return plain_syndromes(pack) == 0; });
      ASSERT_EQ(got[t].all_clean, all_clean) << form.name << " trial " << trial << " sector " << t;
    }
  }
}

// A run whose spans do not hold (n + 2) sectors in and n sectors out is a fault of the caller:
// every form stops the process rather than read or write past them.
TEST_P(EveryForm, ARunThatBreaksItsContractStops) {
  const FormInfo& form = GetParam();
  struct Case {
    const char* name;
    std::size_t in_sectors, out_sectors, run;
  };
  const Case cases[] = {
      {"one sector in too many", 11, 8, 8},
      {"one sector in too few", 4, 3, 3},
      {"no room for the packs", 5, 2, 3},
      {"a run beyond the most", 11, 9, 9},
      {"an empty run", 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> in(c.in_sectors * SECTOR_SIZE);
    std::vector<Gf64> out(c.out_sectors * SECTOR_SIZE);
    std::vector<SectorSyndromes> result(c.run);
    EXPECT_DEATH(form.deinterleave(in, out, result), "");
  }
  EXPECT_TRUE(run_contract_holds(10 * SECTOR_SIZE, 8 * SECTOR_SIZE, 8));
}

TEST(DeinterleaveChecked, ZeroSyndromesMeanBothParitiesHold) {
  std::mt19937 rng(SEED + 1);
  for (int trial = 0; trial < 2000; ++trial) {
    const Pack pack = damaged_codeword(rng);
    const PackSyndromes s = plain_syndromes(pack);
    EXPECT_EQ(p_parity_holds(s), all_zero(p_parity_syndromes(pack)));
    EXPECT_EQ(q_parity_holds(s), q_parity_check(std::span<const Gf64>(pack).first(4)));
  }
}

// The pack check from table syndromes against the plain steps: Horner syndromes, the repair
// only when they are not zero, then the Q check on the pack as the repair left it.
TEST(CheckPack, MatchesThePlainStepsForZeroToThreeDamagedSymbols) {
  std::mt19937 rng(SEED + 2);
  int corrected = 0, uncorrected = 0, q_failed = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    Pack plain = damaged_codeword(rng);
    if (trial % 5 == 0) plain[1] ^= 0x21;  // some packs whose Q fails from the start
    Pack fast = plain;
    PackOutcome want;
    if (!all_zero(p_parity_syndromes(plain))) {
      const PCorrection result = p_parity_correct(plain);
      want.corrected = result == PCorrection::CORRECTED;
      want.uncorrected = result == PCorrection::UNCORRECTABLE;
    }
    want.q_failed = !q_parity_check(std::span<const Gf64>(plain).first(Q_COVERED_SYMBOLS));
    const PackOutcome got = check_pack(fast);
    ASSERT_EQ(fast, plain) << "trial " << trial;
    ASSERT_EQ(got.corrected, want.corrected) << "trial " << trial;
    ASSERT_EQ(got.uncorrected, want.uncorrected) << "trial " << trial;
    ASSERT_EQ(got.q_failed, want.q_failed) << "trial " << trial;
    corrected += got.corrected;
    uncorrected += got.uncorrected;
    q_failed += got.q_failed;
  }
  EXPECT_GT(corrected, 5000);
  EXPECT_GT(uncorrected, 1000);
  EXPECT_GT(q_failed, 3000);
}

// bit 7-j of output byte 12b+k is bit 7-b of input byte 8k+j, one bit at a time.
SubRecord plain_split(SectorBytes sector) {
  SubRecord record{};
  for (std::size_t b = 0; b < CHANNEL_COUNT; ++b) {
    for (std::size_t k = 0; k < CHANNEL_BLOCK_SIZE; ++k) {
      unsigned byte = 0;
      for (std::size_t j = 0; j < 8; ++j)
        byte = (byte << 1) | ((sector[8 * k + j] >> (7 - b)) & 1U);
      record[CHANNEL_BLOCK_SIZE * b + k] = static_cast<std::uint8_t>(byte);
    }
  }
  return record;
}

TEST_P(EveryForm, SplitChannelsMatchesTheBitRuleAndMergeUndoesIt) {
  const FormInfo& form = GetParam();
  std::mt19937 rng(SEED + 3);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::array<std::uint8_t, SECTOR_SIZE>> sectors;
  for (std::size_t bit = 0; bit < 8 * SECTOR_SIZE; ++bit) {
    std::array<std::uint8_t, SECTOR_SIZE> s{};
    s[bit / 8] = static_cast<std::uint8_t>(1U << (bit % 8));
    sectors.push_back(s);
  }
  for (int trial = 0; trial < 5000; ++trial) {
    std::array<std::uint8_t, SECTOR_SIZE> s;
    for (auto& b : s) b = static_cast<std::uint8_t>(byte(rng));
    sectors.push_back(s);
  }
  for (std::size_t n = 0; n < sectors.size(); ++n) {
    SubRecord out{};
    form.split(SectorBytes(sectors[n]), out);
    ASSERT_EQ(out, plain_split(SectorBytes(sectors[n]))) << form.name << " sector " << n;
    // The merge undoes it, and undone by the split it gives its input back.
    SubRecord back{};
    form.merge(SectorBytes(out), back);
    ASSERT_EQ(back, sectors[n]) << form.name << " merge, sector " << n;
    form.merge(SectorBytes(sectors[n]), back);
    form.split(SectorBytes(back), out);
    ASSERT_EQ(out, sectors[n]) << form.name << " split of the merge, sector " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, EveryForm, ::testing::ValuesIn(SIMD_FORMS), form_name);

// The start-up choice is the fastest form the CPU runs, and a test can force each one.
TEST(Forms, TheStartupChoiceRunsHereAndEachFormCanBeForced) {
  const StageForms startup = startup_forms();
  EXPECT_TRUE(form_runs_here(startup.deinterleave) && form_runs_here(startup.split));
  EXPECT_EQ(stage_forms().deinterleave, startup.deinterleave);
  for (const FormInfo& form : SIMD_FORMS) {
    if (!form_runs_here(form.form)) continue;
    force_forms({form.form, form.form});
    EXPECT_EQ(deinterleave_run, form.deinterleave) << form.name;
    EXPECT_EQ(split_channels_into, form.split) << form.name;
  }
  force_forms(startup);
  EXPECT_EQ(stage_forms().split, startup.split);
}

}  // namespace
}  // namespace tolvex
