/*
 * Checks how parse_toc takes a READ TOC response apart and how make_range turns a lead-out address
 * into a half-open sector range. toc_bytes builds well-formed responses whose last descriptor
 * carries the address under test; the rejection cases use such responses cut, lengthened or
 * wrongly ended, or bytes written by hand. Error texts are compared whole, so a change of wording
 * in the parser breaks these tests. The range is tested apart from the parser, on plain numbers.
 */
#include "toc/toc.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A READ TOC response: header, then one 8-byte descriptor per track number given.
Bytes toc_bytes(std::vector<std::uint8_t> tracks, std::uint32_t last_address) {
  // The length leaves out its own two bytes: it counts the two after it plus 8 a descriptor, so
  // one descriptor gives 10 in a response of 12 bytes.
  const std::size_t length = 2 + 8 * tracks.size();
  Bytes b{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 1, 1};
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    // Descriptors before the last get an address of four different bytes, so a wrong byte order,
    // or a lead-out taken from the wrong descriptor, shows.
    const std::uint32_t address = t + 1 == tracks.size() ? last_address : 0x11223344;
    b.insert(b.end(),
             {0, 0x14, tracks[t], 0, static_cast<std::uint8_t>(address >> 24),
              static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
              static_cast<std::uint8_t>(address)});
  }
  return b;
}

TEST(ParseToc, AcceptsAndReadsTheLeadOut) {
  struct Case {
    const char* name;
    Bytes toc;
    std::uint32_t lead_out;
  };
  const Case cases[] = {
      {"lead-out only", toc_bytes({0xAA}, 200000), 200000},
      {"one track, its number unread", toc_bytes({0x55, 0xAA}, 0x00030D40), 200000},
      {"three tracks", toc_bytes({1, 2, 3, 0xAA}, 1234), 1234},
      {"no sign", toc_bytes({0xAA}, 0xFFFFFFFF), 4294967295U},
      {"zero", toc_bytes({0xAA}, 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TocResult r = parse_toc(c.toc);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.lead_out, c.lead_out);
  }
  EXPECT_EQ(toc_bytes({0xAA}, 0).size(), 12U);
  EXPECT_EQ(toc_bytes({1, 0xAA}, 0).size(), 20U);
}

TEST(ParseToc, RejectsEachBrokenConditionWithItsValues) {
  Bytes trailing = toc_bytes({0xAA}, 5);
  trailing.push_back(0);
  Bytes short_by_one = toc_bytes({0xAA}, 5);
  short_by_one.pop_back();
  // A data length of 13 agrees with the 15 bytes, so the length check passes; (13 - 2) / 8 gives
  // one descriptor, and 4 + 8 is 12, not 15.
  Bytes l13(15, 0);
  l13[1] = 13;
  struct Case {
    const char* name;
    Bytes toc;
    const char* error;
  };
  const Case cases[] = {
      {"empty", {}, "assertion failed: toc.len() >= 2 (toc length 0)"},
      {"one byte", {0}, "assertion failed: toc.len() >= 2 (toc length 1)"},
      {"bytes after the data", trailing,
       "assertion failed: data_length + 2 == toc.len() (expected length 12, actual length 13)"},
      {"data cut short", short_by_one,
       "assertion failed: data_length + 2 == toc.len() (expected length 12, actual length 11)"},
      {"data length 0", {0, 0}, "assertion failed: track_count > 0"},
      {"data length 1", {0, 1, 0}, "assertion failed: track_count > 0"},
      {"data length 9", Bytes{0, 9, 1, 1, 0, 0, 0xAA, 0, 0, 0, 0},
       "assertion failed: track_count > 0"},
      {"not whole descriptors", l13,
       "assertion failed: 4 + 8 * track_count == toc.len() (expected length 12, actual length 15)"},
      {"last is no lead-out", toc_bytes({0xAA, 0x02}, 7),
       "assertion failed: last track number == 0xAA (found 0x02, expected 0xAA)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TocResult r = parse_toc(c.toc);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
}

// Every descriptor before the lead-out, as listed: its number, its control nibble, its start.
TEST(ParseToc, ListsEveryTrackBeforeTheLeadOut) {
  // The offsets below are 4 header bytes, 8 for each descriptor before, then 1 to reach the
  // control byte. toc_bytes writes 0x14 there, so tracks 1 and 3 are set to 0x10 for track 2 to
  // stand out.
  Bytes toc = toc_bytes({1, 2, 3, 0xAA}, 9000);
  toc[4 + 8 + 1] = 0x14;  // track 2: ADR 1, a data track
  toc[4 + 1] = 0x10;
  toc[4 + 16 + 1] = 0x10;
  const TocResult r = parse_toc(toc);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.tracks,
            (std::vector<TocTrack>{
                {1, 0x0, 0x11223344}, {2, DATA_TRACK_CONTROL, 0x11223344}, {3, 0x0, 0x11223344}}));
  EXPECT_TRUE(parse_toc(toc_bytes({0xAA}, 5)).tracks.empty());
}

TEST(SectorRange, StartsAtLbaZeroAndIsNotClipped) {
  const SectorRange r = make_range(200000);
  EXPECT_EQ(r.start, 45150U);
  EXPECT_EQ(r.end, 245150U);
  EXPECT_EQ(r.total, 200000U);
  EXPECT_FALSE(contains(r, 45149));
  EXPECT_TRUE(contains(r, 45150));
  EXPECT_TRUE(contains(r, 245149));
  EXPECT_FALSE(contains(r, 245150));
  // 4294967295 + 45150 is 4295012445, past 32 bits: the end must be held in a wider type, not
  // wrapped or cut.
  const SectorRange wide = make_range(0xFFFFFFFFULL);
  EXPECT_EQ(wide.end, 0xFFFFFFFFULL + 45150);
  const SectorRange empty = make_range(0);
  EXPECT_EQ(empty.end, empty.start);
  EXPECT_FALSE(contains(empty, 45150));
}

}  // namespace
}  // namespace tolvex
