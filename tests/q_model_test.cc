// The disc's Q as the model learns it from the records whose CRC holds, against every Q record
// of mkdump's discs: one track or many, pregaps, a data track, the lead-out; all records vouched
// for, or one in fifty, with and without the TOC.

#include "subcode/q_model.h"

#include <gtest/gtest.h>

#include <random>

#include "disc/disc_time.h"
#include "mkdump/dump_builder.h"
#include "mkdump/sample_program.h"
#include "toc/toc.h"

namespace tolvex {
namespace {

struct Disc {
  const char* name;
  std::size_t tracks;
  bool data;
};

// The records whose Q is kept as it stands; every other one is damaged in one bit.
std::vector<std::uint8_t> thinned(std::vector<std::uint8_t> subcode, std::size_t keep_one_in) {
  for (std::size_t i = 0; i < subcode.size() / SECTOR_SIZE; ++i) {
    if (i % keep_one_in != 0) subcode[i * SECTOR_SIZE + 20] ^= Q_BIT;
  }
  return subcode;
}

TEST(QModel, PredictsEveryQRecordOfTheDisc) {
  const Disc discs[] = {{"one track", 1, false},
                        {"three tracks", 3, false},
                        {"eight tracks, the last data", 8, true}};
  for (const Disc& d : discs) {
    mkdump::DumpOptions options;
    options.tracks = d.tracks;
    options.data_track = d.data;
    auto program = mkdump::sample_program();
    program.resize(program.size() * 2);
    const mkdump::Dump dump = mkdump::build_dump(program, options);
    const TocResult toc = parse_toc(dump.toc);
    ASSERT_TRUE(toc.ok);
    for (const std::size_t keep : {std::size_t{1}, std::size_t{50}}) {
      for (const bool with_toc : {true, false}) {
        SCOPED_TRACE(std::string(d.name) + (with_toc ? ", with the TOC" : ", without") +
                     ", one record in " + std::to_string(keep));
        QEvidence evidence;
        gather_q_evidence(thinned(dump.subcode, keep), evidence);
        const QModel model = build_q_model(evidence, with_toc ? &toc : nullptr);
        std::size_t records = 0, certain = 0, wrong = 0, missed = 0;
        for (std::size_t i = static_cast<std::size_t>(LBA_OFFSET);
             i < dump.subcode.size() / SECTOR_SIZE; ++i) {
          const QBytes q =
              q_of_sector(SectorBytes(dump.subcode.data() + i * SECTOR_SIZE, SECTOR_SIZE));
          const std::int64_t lba = static_cast<std::int64_t>(i) - LBA_OFFSET;
          const QPrediction p = predict_q(model, lba);
          ++records;
          certain += p.certain;
          wrong += p.certain && p.q[0] != q;  // sure and wrong: never
          missed += !p.holds(q);
        }
        EXPECT_EQ(wrong, 0U);
        if (keep == 1) {
          EXPECT_EQ(certain, records) << "every record vouched for: every Q known";
        } else {
          // Only where a pregap begins between two records vouched for is the model unsure,
          // and then the disc's Q is one of the two it offers.
          // Without the TOC, nothing says that no track begins between the last track's last
          // record and the lead-out's first.
          EXPECT_EQ(missed, 0U);
          EXPECT_GE(certain + 50 * (d.tracks - 1) + (with_toc ? 0 : 50), records);
        }
      }
    }
  }
}

// Where no record shows a track's index 1, the model is sure of nothing there: a pregap's time
// does not run on to 0 (index 1 begins at 0), and before the lead-out another track may begin
// unless the TOC lists every track. With the TOC the track's Q is what it offers there.
TEST(QModel, WhatNoRecordShowsIsNeverSure) {
  mkdump::DumpOptions options;
  options.tracks = 3;
  auto program = mkdump::sample_program();
  program.resize(program.size() * 2);
  const mkdump::Dump dump = mkdump::build_dump(program, options);
  const mkdump::TrackPlan& second = dump.tracks[1];
  const mkdump::TrackPlan& third = dump.tracks[2];
  ASSERT_LT(second.pregap, second.start);
  const auto lead_out = static_cast<std::int64_t>(dump.lead_out);
  const auto disc_q = [&](std::int64_t lba) {
    return q_of_sector(
        SectorBytes(dump.subcode.data() + static_cast<std::size_t>(lba + LBA_OFFSET) * SECTOR_SIZE,
                    SECTOR_SIZE));
  };
  // The evidence of the dump with its Q lost over [from, to).
  const auto evidence_without = [&](std::int64_t from, std::int64_t to) {
    std::vector<std::uint8_t> subcode = dump.subcode;
    for (std::int64_t lba = from; lba < to; ++lba)
      subcode[static_cast<std::size_t>(lba + LBA_OFFSET) * SECTOR_SIZE + 20] ^= Q_BIT;
    QEvidence evidence;
    gather_q_evidence(subcode, evidence);
    return evidence;
  };
  // Track 2's index 1 unseen: its pregap's time does not run on.
  QSegment pregap;
  pregap.track = 0x02;
  pregap.index = 0x00;
  pregap.counts_down = true;
  pregap.zero_at = second.start;
  const QModel unseen_index = build_q_model(evidence_without(second.start, third.pregap + 3));
  EXPECT_FALSE(predict_q(unseen_index, second.start).holds(q_of_segment(pregap, second.start)));
  EXPECT_TRUE(predict_q(unseen_index, second.start - 1).holds(disc_q(second.start - 1)));
  // Track 3 unseen: track 2 going on to the lead-out is not sure.
  const QEvidence evidence = evidence_without(third.pregap - 5, lead_out);
  const QModel blind = build_q_model(evidence);
  for (const std::int64_t lba : {third.start, lead_out - 1})
    EXPECT_FALSE(predict_q(blind, lba).certain) << lba;
  const TocResult toc = parse_toc(dump.toc);
  const QModel model = build_q_model(evidence, &toc);
  for (const std::int64_t lba : {third.start, lead_out - 1}) {
    const QPrediction p = predict_q(model, lba);
    EXPECT_TRUE(p.count == 1 && p.q[0] == disc_q(lba)) << lba;
  }
}

// A mode-3 Q (an ISRC) that the disc carries at two places is the disc's; one record alone is
// taken for a CRC that held by chance, and so is one its copy carries at the same place.
// A CRC that held by chance on damaged bits, in a read and at the same place in its copies, is
// one record seen three times: no rule of the disc, and no Q the model is sure of.
TEST(QModel, AChanceCrcInAReadAndItsCopiesIsNoRule) {
  constexpr std::size_t RECORDS = 60;
  std::vector<std::uint8_t> subcode(RECORDS * SECTOR_SIZE, 0);
  const auto put = [&](std::size_t i, const QBytes& q) {
    put_q_in_sector(
        q, std::span<std::uint8_t, SECTOR_SIZE>(subcode.data() + i * SECTOR_SIZE, SECTOR_SIZE));
  };
  // Track 1 from LBA 0, its records at 0..39 good; at 50 a CRC over bytes of another index.
  QSegment track;
  track.first = 0;
  track.last = 39;
  for (std::size_t i = 0; i < 40; ++i) put(i, q_of_segment(track, static_cast<std::int64_t>(i)));
  QSegment stray = track;
  stray.index = 0x03;
  stray.zero_at = -92850;
  const QBytes chance = q_of_segment(stray, 50);
  put(50, chance);
  QEvidence evidence;
  for (int copy = 0; copy < 3; ++copy) gather_q_evidence(subcode, evidence);
  const QModel model = build_q_model(evidence);
  EXPECT_FALSE(predict_q(model, 50).holds(chance));
  EXPECT_FALSE(predict_q(model, 50).certain);
}

// One record alone at a track's start is taken where the TOC lists that start, but only when
// it names the track as the TOC does (audio or data): a chance CRC over damaged control bits
// names the start all the same.
TEST(QModel, TheTocVouchesOnlyForTheTrackItLists) {
  constexpr std::size_t RECORDS = 60;
  QSegment track;
  track.first = 0;
  track.last = 39;
  TocResult toc;
  toc.ok = true;
  toc.tracks = {{1, 0, 0}, {2, 0, 50}};
  toc.lead_out = RECORDS;
  struct Case {
    const char* name;
    std::uint8_t control_adr;
    bool taken;
  };
  for (const Case& c : {Case{"as listed", 0x01, true}, Case{"a data track", 0x41, false}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> subcode(RECORDS * SECTOR_SIZE, 0);
    const auto put = [&](std::size_t i, const QBytes& q) {
      put_q_in_sector(
          q, std::span<std::uint8_t, SECTOR_SIZE>(subcode.data() + i * SECTOR_SIZE, SECTOR_SIZE));
    };
    for (std::size_t i = 0; i < 40; ++i) put(i, q_of_segment(track, static_cast<std::int64_t>(i)));
    QSegment second = track;
    second.track = 0x02;
    second.control_adr = c.control_adr;
    second.zero_at = 50;
    const QBytes alone = q_of_segment(second, 50);
    put(50, alone);
    QEvidence evidence;
    gather_q_evidence(subcode, evidence);
    const QPrediction p = predict_q(build_q_model(evidence, &toc), 50);
    EXPECT_EQ(p.holds(alone), c.taken);
    EXPECT_EQ(p.certain, c.taken);
  }
}

TEST(QModel, AnotherModesQCountsWhereTwoPlacesCarryIt) {
  std::vector<std::uint8_t> subcode(10 * SECTOR_SIZE, 0);
  QBytes isrc{0x03, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x70, 0x00, 0x05};
  set_q_crc(isrc);
  QBytes chance{0x03, 0x09, 0x01, 0x00, 0x02, 0x06, 0x00, 0x00, 0x01, 0x06};
  set_q_crc(chance);
  const auto put = [&](std::size_t i, const QBytes& q) {
    put_q_in_sector(
        q, std::span<std::uint8_t, SECTOR_SIZE>(subcode.data() + i * SECTOR_SIZE, SECTOR_SIZE));
  };
  put(2, isrc);
  put(7, isrc);
  subcode[7 * SECTOR_SIZE + 30] |= 0x01;  // another sector's record: its R-W data differ
  put(4, chance);
  // A slip that returned one record twice, its damage and all: the same bytes at two places.
  QBytes twice{0x02, 0x19, 0x28, 0x37, 0x46, 0x55, 0x64, 0x70, 0x00, 0x07};
  set_q_crc(twice);
  put(5, twice);
  put(9, twice);
  QEvidence evidence;
  gather_q_evidence(subcode, evidence);
  gather_q_evidence(subcode, evidence);  // a copy of the read: the same places again
  const QModel model = build_q_model(evidence);
  EXPECT_TRUE(model_knows_other_mode(model, isrc));
  EXPECT_FALSE(model_knows_other_mode(model, chance));
  EXPECT_FALSE(model_knows_other_mode(model, twice));
}

// A BCD time stepped a frame on or back in place, against put_bcd_msf of the next and the last
// frame count, over every time a disc can hold.
TEST(DiscTime, StepsAsTheWrittenTimeDoes) {
  for (std::int64_t f = 0; f < MOST_DISC_SECTORS; ++f) {
    std::uint8_t on[3], back[3], want[3];
    put_bcd_msf(on, f);
    put_bcd_msf(back, f);
    ASSERT_EQ(step_bcd_msf(on, true), f + 1 < MOST_DISC_SECTORS) << f;
    if (f + 1 < MOST_DISC_SECTORS) {
      put_bcd_msf(want, f + 1);
      ASSERT_TRUE(std::equal(on, on + 3, want)) << f;
    }
    ASSERT_EQ(step_bcd_msf(back, false), f > 0) << f;
    if (f > 0) {
      put_bcd_msf(want, f - 1);
      ASSERT_TRUE(std::equal(back, back + 3, want)) << f;
    }
  }
}

// Whether the model carries a record is read from the record's own bytes; it must say what the
// byte-for-byte comparison with the segment's Q says, on Qs near it and on bytes that are no BCD.
TEST(QModel, CarriesExactlyTheBytesItWouldWrite) {
  std::mt19937 rng(4);
  for (int trial = 0; trial < 50000; ++trial) {
    QSegment s;
    s.counts_down = rng() % 2 != 0;
    s.track =
        static_cast<std::uint8_t>(rng() % 3 == 0 ? 0xAA : to_bcd(static_cast<int>(rng() % 99 + 1)));
    s.index = s.counts_down ? 0 : 1;
    s.control_adr = rng() % 2 ? 0x01 : 0x41;
    s.zero_at = static_cast<std::int64_t>(rng() % 400000) - 150;
    s.first = -150;
    s.last = 449999;
    s.records = 1;
    QModel model;
    model.segments = {s};
    const auto lba = static_cast<std::int64_t>(rng() % 450000) - 150;
    QBytes record = q_of_segment(s, lba);
    if (trial % 4 != 0) {
      // One byte of the ten changed, to any value or by one.
      const std::size_t k = rng() % 10;
      record[k] = static_cast<std::uint8_t>(trial % 3 ? rng() : record[k] + (rng() % 2 ? 1 : -1));
    }
    const QBytes written = q_of_segment(s, lba);
    const bool same = std::equal(written.begin(), written.begin() + 10, record.begin());
    ASSERT_EQ(model_carries(model, lba, record), same) << "trial " << trial;
  }
}

}  // namespace
}  // namespace tolvex
