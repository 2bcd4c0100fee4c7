#include "subcode/format.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvex {
namespace {

using Sector = std::array<std::uint8_t, SECTOR_SIZE>;

Sector filled(std::uint8_t value) {
  Sector s;
  s.fill(value);
  return s;
}

SubRecord split(const Sector& s) {
  return split_channels(SectorBytes(s));
}

// The rule itself, bit by bit: bit 7-j of byte 12b+k is bit 7-b of input byte 8k+j.
TEST(SplitChannels, FollowsTheBitRuleForEverySingleBit) {
  for (std::size_t byte = 0; byte < SECTOR_SIZE; ++byte) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      Sector s{};
      s[byte] = static_cast<std::uint8_t>(1U << bit);
      const SubRecord out = split(s);
      const std::size_t block = 7 - bit;
      const std::size_t k = byte / 8;
      const std::size_t j = byte % 8;
      SubRecord expected{};
      expected[12 * block + k] = static_cast<std::uint8_t>(1U << (7 - j));
      ASSERT_EQ(out, expected) << "byte " << byte << " bit " << bit;
    }
  }
}

TEST(SplitChannels, WorkedValues) {
  struct Case {
    const char* name;
    Sector input;
    std::size_t byte;  // the one non-zero output byte, or all bytes when ALL
    std::uint8_t value;
  };
  Sector p0{};
  p0[0] = 0x80;
  Sector q9{};
  q9[9] = 0x40;
  Sector w95{};
  w95[95] = 0x01;
  for (const Case& c : {Case{"P of byte 0", p0, 0, 0x80}, Case{"Q of byte 9", q9, 13, 0x40},
                        Case{"W of byte 95", w95, 95, 0x01}}) {
    SCOPED_TRACE(c.name);
    SubRecord expected{};
    expected[c.byte] = c.value;
    EXPECT_EQ(split(c.input), expected);
  }
  EXPECT_EQ(split(filled(0xFF)), filled(0xFF));
  SubRecord w_block{};
  for (std::size_t k = 84; k < 96; ++k) w_block[k] = 0xFF;
  EXPECT_EQ(split(filled(0x01)), w_block);
  SubRecord p_block{};
  for (std::size_t k = 0; k < 12; ++k) p_block[k] = 0xFF;
  EXPECT_EQ(split(filled(0x80)), p_block);
}

TEST(RwSymbol, OnlyTheLowSixBits) {
  for (std::uint8_t b : {0x80, 0x40, 0xC0}) EXPECT_EQ(rw_symbol(b), 0);
  EXPECT_EQ(rw_symbol(0xFF), 63);
  EXPECT_EQ(rw_symbol(0x2A), 0x2A);
  EXPECT_EQ(lba_of_index(0), -45150);
  EXPECT_EQ(lba_of_index(45150), 0);
  EXPECT_EQ(lba_of_index(45151), 1);
}

TEST(RecordWriters, AppendPacksAndSplitSectorsInOrderThroughTheBuffer) {
  std::vector<std::uint8_t> cdg_bytes;
  std::vector<std::uint8_t> sub_bytes;
  OutputSink cdg;
  cdg.memory = &cdg_bytes;
  OutputSink sub;
  sub.memory = &sub_bytes;
  std::vector<std::uint8_t> expected_cdg;
  std::vector<std::uint8_t> expected_sub;
  // Enough records to drain the 8192-byte buffers several times, at record boundaries.
  for (unsigned n = 0; n < 1000; ++n) {
    Pack pack{};
    for (std::size_t i = 0; i < PACK_SIZE; ++i) pack[i] = static_cast<Gf64>((n + i) & 63);
    ASSERT_FALSE(write_cdg_pack(cdg, pack));
    expected_cdg.insert(expected_cdg.end(), pack.begin(), pack.end());
    Sector sector = filled(static_cast<std::uint8_t>(n));
    ASSERT_FALSE(write_sub_sector(sub, SectorBytes(sector)));
    const SubRecord record = split(sector);
    expected_sub.insert(expected_sub.end(), record.begin(), record.end());
  }
  EXPECT_LT(cdg_bytes.size(), expected_cdg.size()) << "the tail stays buffered until the flush";
  ASSERT_FALSE(sink_flush(cdg));
  ASSERT_FALSE(sink_flush(sub));
  EXPECT_EQ(cdg_bytes, expected_cdg);
  EXPECT_EQ(sub_bytes, expected_sub);
}

// A buffer filled into its slack, as a run of packs fills it: the drain writes the buffer's
// worth and keeps the rest in order, and what follows it lands after the rest.
TEST(RecordWriters, ABufferFilledIntoItsSlackDrainsItsSizeAndKeepsTheRest) {
  std::vector<std::uint8_t> written;
  OutputSink sink;
  sink.memory = &written;
  constexpr std::size_t PAST = 700;
  std::vector<std::uint8_t> expected(OUTPUT_BUFFER_SIZE + PAST);
  for (std::size_t k = 0; k < expected.size(); ++k) expected[k] = static_cast<std::uint8_t>(k * 7);
  std::copy(expected.begin(), expected.end(), sink.buffer.begin());
  sink.used = expected.size();
  ASSERT_FALSE(sink_drain_full(sink));
  EXPECT_EQ(written.size(), OUTPUT_BUFFER_SIZE);
  EXPECT_EQ(sink.used, PAST);
  const std::vector<std::uint8_t> more{1, 2, 3};
  ASSERT_FALSE(sink_append(sink, more));
  expected.insert(expected.end(), more.begin(), more.end());
  ASSERT_FALSE(sink_flush(sink));
  EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace tolvex
