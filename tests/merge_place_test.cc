// Placing reads that slip, made by mkdump's reads with damaged Q: every record at the LBA it
// belongs to, every slip found where it is, and none invented.

#include <gtest/gtest.h>

#include <random>

#include "mkdump/dump_builder.h"
#include "mkdump/sample_program.h"
#include "subcode/format.h"
#include "subcode/place.h"
#include "subcode/q_channel.h"

namespace tolvex {
namespace {

using mkdump::Slip;

struct Case {
  const char* name;
  std::vector<Slip> slips;
  std::vector<Stretch> found;
};

mkdump::ReadPlan slipped(std::vector<Slip> slips) {
  mkdump::ReadPlan plan;
  plan.slips = std::move(slips);
  return plan;
}

// Where the file puts record i, moved as the slips move it: the truth the placement must find.
std::int64_t true_lba(std::size_t index, const std::vector<Slip>& slips) {
  auto lba = static_cast<std::int64_t>(index) - LBA_OFFSET;
  for (const Slip& s : slips) {
    if (s.kind == Slip::Kind::LATE && lba >= s.lba &&
        lba < s.lba + static_cast<std::int64_t>(s.sectors))
      lba -= s.offset;
    if (s.kind == Slip::Kind::DROP && lba >= s.lba) lba += 1;
    if (s.kind == Slip::Kind::REPEAT && lba > s.lba) lba -= 1;
  }
  return lba;
}

TEST(PlaceRead, SlipsAreFoundWhereTheyAreAndNoneIsInvented) {
  mkdump::DumpOptions options;
  options.seed = 5;
  options.pq_error_rate = 0.01;  // most Q CRCs fail: the placing leans on the damaged bits
  options.symbol_error_rate = 0.01;
  const Case cases[] = {
      {"no slip", {}, {}},
      {"late by 2", {{Slip::Kind::LATE, 100, 50, 2}}, {{100, 50, 2}}},
      {"early by 3", {{Slip::Kind::LATE, 150, 80, -3}}, {{150, 80, -3}}},
      {"dropped", {{Slip::Kind::DROP, 200, 1, 0}}, {{200, 253 + 150 - 1, -1}}},
      {"repeated", {{Slip::Kind::REPEAT, 300, 1, 0}}, {{301, 153 + 150, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reads = mkdump::build_reads(mkdump::sample_program(), options, {slipped(c.slips)});
    const Placement placed = place_read(reads[0], 8);
    ASSERT_FALSE(placed.failed_at);
    EXPECT_GT(placed.q_good, 0U);
    std::size_t wrong = 0;
    for (std::size_t i = static_cast<std::size_t>(LBA_OFFSET); i < placed.lba.size(); ++i)
      wrong += placed.lba[i] != true_lba(i, c.slips);
    EXPECT_EQ(wrong, 0U);
    ASSERT_EQ(placed.slips.size(), c.found.size());
    for (std::size_t k = 0; k < c.found.size(); ++k) {
      EXPECT_EQ(placed.slips[k].first_lba, c.found[k].first_lba);
      EXPECT_EQ(placed.slips[k].records, c.found[k].records);
      EXPECT_EQ(placed.slips[k].offset, c.found[k].offset);
    }
  }
}

// The Q bits gathered sixteen or eight bytes at a time, and the CRC by tables, against the
// plain loops.
TEST(QChannel, GatherAndCrcAsThePlainLoops) {
  std::mt19937 rng(9);
  for (int trial = 0; trial < 20000; ++trial) {
    std::array<std::uint8_t, SECTOR_SIZE> sector;
    for (auto& b : sector) b = static_cast<std::uint8_t>(rng());
    QBytes plain{};
    for (std::size_t k = 0; k < SECTOR_SIZE; ++k) {
      if (sector[k] & Q_BIT)
        plain[k / 8] = static_cast<std::uint8_t>(plain[k / 8] | (0x80 >> (k % 8)));
    }
    ASSERT_EQ(q_of_sector(SectorBytes(sector)), plain) << "trial " << trial;
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < 10; ++i) {
      crc = static_cast<std::uint16_t>(crc ^ (plain[i] << 8));
      for (int bit = 0; bit < 8; ++bit)
        crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    ASSERT_EQ(crc16_ccitt(std::span(plain).first(10)), crc) << "trial " << trial;
    // Stored inverted, and held only over those ten bytes.
    QBytes q = plain;
    set_q_crc(q);
    ASSERT_EQ(q[10], static_cast<std::uint8_t>(~crc >> 8)) << "trial " << trial;
    ASSERT_EQ(q[11], static_cast<std::uint8_t>(~crc)) << "trial " << trial;
    ASSERT_TRUE(q_crc_holds(q));
    q[trial % Q_SIZE] ^= static_cast<std::uint8_t>(1U << (trial % 8));
    ASSERT_FALSE(q_crc_holds(q)) << "trial " << trial;
  }
}

TEST(PlaceRead, BeyondTheBoundIsRefusedWithItsLba) {
  const auto reads = mkdump::build_reads(mkdump::sample_program(), {},
                                         {slipped({{Slip::Kind::LATE, 120, 40, 12}})});
  const Placement placed = place_read(reads[0], 8);
  ASSERT_TRUE(placed.failed_at);
  EXPECT_EQ(*placed.failed_at, 120);
}

}  // namespace
}  // namespace tolvex
