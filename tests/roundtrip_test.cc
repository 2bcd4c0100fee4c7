// mkdump, then tolvex: random pack streams with random damage come back exactly while the damage
// is within reach of the P parity, and the report accounts for every damaged pack beyond it.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "mkdump/dump_builder.h"
#include "support/files.h"

namespace tolvex {
namespace {

using mkdump::DumpOptions;
using testing::Bytes;

struct Counters {
  std::uint64_t total = 0, p_corrected = 0, p_uncorrected = 0, q_errors = 0;
};

// The closing report, group by group.
std::map<std::string, Counters> parse_report(const std::string& err) {
  std::map<std::string, Counters> groups;
  std::istringstream lines(err.substr(err.rfind("----\n") + 5));
  std::string line;
  Counters* current = nullptr;
  while (std::getline(lines, line)) {
    if (line.size() > 7 && line.compare(line.size() - 7, 7, " packs:") == 0) {
      current = &groups[line.substr(0, line.size() - 7)];
    } else if (current && line.rfind("  total:", 0) == 0) {
      current->total = std::stoull(line.substr(8));
    } else if (current && line.rfind("  P errors:", 0) == 0) {
      current->p_corrected = std::stoull(line.substr(11));
      const auto slash = line.find(" / ");
      if (slash != std::string::npos) current->p_uncorrected = std::stoull(line.substr(slash + 3));
    } else if (current && line.rfind("  Q errors:", 0) == 0) {
      current->q_errors = std::stoull(line.substr(11));
    }
  }
  return groups;
}

std::vector<Pack> random_stream(std::mt19937& rng, std::size_t sectors) {
  std::uniform_int_distribution<int> symbol(0, 63);
  std::bernoulli_distribution command_here(0.3);
  std::vector<Pack> packs(sectors * PACKS_PER_SECTOR);
  // The packs of the last two sectors are zero: the range never writes them.
  for (std::size_t k = 0; k + 2 * PACKS_PER_SECTOR < packs.size(); ++k) {
    if (!command_here(rng)) continue;
    for (Gf64& s : packs[k]) s = static_cast<Gf64>(symbol(rng));
  }
  return packs;
}

struct Extraction {
  testing::ProgramResult run;
  Bytes cdg;
};

Extraction extract(const mkdump::Dump& dump) {
  testing::TempDir dir;
  testing::write_bytes(dir.path() / "disc.subcode", dump.subcode);
  testing::write_bytes(dir.path() / "disc.toc", dump.toc);
  Extraction e;
  e.run = testing::run_program(TOLVEX_BINARY, {"disc", "out.cdg"}, dir.path());
  e.cdg = testing::read_bytes(dir.path() / "out.cdg");
  return e;
}

// What tolvex writes: the packs that begin at LBA -2 and -1 (none here), then the program
// up to its last two sectors.
Bytes expected_cdg(const std::vector<Pack>& program) {
  Bytes out(2 * SECTOR_SIZE, 0);
  for (std::size_t k = 0; k + 2 * PACKS_PER_SECTOR < program.size(); ++k) {
    out.insert(out.end(), program[k].begin(), program[k].end());
  }
  return out;
}

TEST(RoundTrip, DamageWithinReachIsUndoneExactly) {
  for (unsigned seed : {1U, 2U, 3U, 4U}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    DumpOptions options;
    options.seed = seed;
    options.damage = {{40, 1}, {40, 2}};
    options.stray_lead_in = 3;
    const mkdump::Dump dump = mkdump::build_dump(random_stream(rng, 120), options);
    const Extraction e = extract(dump);
    EXPECT_EQ(e.run.status, 0) << e.run.err;
    ASSERT_EQ(e.cdg, expected_cdg(dump.program));
    const auto groups = parse_report(e.run.err);
    EXPECT_EQ(groups.at("All").p_corrected, 80U);
    EXPECT_EQ(groups.at("All").p_uncorrected, 0U);
  }
}

TEST(RoundTrip, ReportAccountsForHeavierDamage) {
  const char* GROUPS[] = {"zero", "line graphics", "CD+G", "CD+EG", "other graphics", "other"};
  for (unsigned seed : {11U, 12U, 13U}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    DumpOptions options;
    options.seed = seed;
    options.damage = {{25, 1}, {25, 2}, {30, 3}, {30, 4}};
    const mkdump::Dump dump = mkdump::build_dump(random_stream(rng, 150), options);
    const Extraction e = extract(dump);
    EXPECT_EQ(e.run.status, 0);
    const auto groups = parse_report(e.run.err);
    const Counters& all = groups.at("All");
    // Distance 5: a pack with one to four damaged symbols is never a codeword.
    EXPECT_EQ(all.p_corrected + all.p_uncorrected, 110U);
    EXPECT_GE(all.p_corrected, 50U) << "one or two damaged symbols are always repaired";
    EXPECT_GE(all.p_uncorrected, 40U) << "most packs with three or four are beyond reach";
    EXPECT_EQ(all.total, 150U * PACKS_PER_SECTOR);
    Counters sum;
    for (const char* name : GROUPS) {
      if (!groups.count(name)) continue;
      const Counters& g = groups.at(name);
      sum.total += g.total;
      sum.p_corrected += g.p_corrected;
      sum.p_uncorrected += g.p_uncorrected;
      sum.q_errors += g.q_errors;
    }
    EXPECT_EQ(sum.total, all.total);
    EXPECT_EQ(sum.p_corrected, all.p_corrected);
    EXPECT_EQ(sum.p_uncorrected, all.p_uncorrected);
    EXPECT_EQ(sum.q_errors, all.q_errors);
    // Every unrepaired pack has its line.
    std::size_t p_lines = 0;
    for (std::size_t at = e.run.err.find(": P uncorrected "); at != std::string::npos;
         at = e.run.err.find(": P uncorrected ", at + 1)) {
      ++p_lines;
    }
    EXPECT_EQ(p_lines, all.p_uncorrected);
  }
}

}  // namespace
}  // namespace tolvex
