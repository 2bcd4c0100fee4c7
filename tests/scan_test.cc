/*
 * Runs the sector scan on dumps built in memory and compares the exact messages, the anomaly flag,
 * the .cdg and .sub bytes and the counts of each group. A test starts from zero sectors, places
 * packs, damages symbols, and hands the dump to a helper that scans it, checks its tail and
 * flushes the sinks. Dumps are addressed by record index but messages give LBAs, and LBA_ZERO
 * leads from one to the other. The last test forces SIMD forms and has to restore the startup ones
 * when it is done.
 */
#include "subcode/scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "disc/disc_time.h"
#include "ecc/encode.h"
#include "subcode/forms.h"
#include "support/dump.h"
#include "support/files.h"

namespace tolvex {
namespace {

using testing::Bytes;
using testing::damage_symbol;
using testing::graphics_pack;
using testing::pack_number_at;
using testing::place_pack;
using testing::zero_subcode;

// Record 0 is LBA -45150, as the start check's messages show, so a dump needs this many sectors
// before its program begins.
constexpr auto LBA_ZERO = static_cast<std::size_t>(LBA_OFFSET);  // the record of LBA 0

struct ScanRun {
  std::string messages;
  bool anomaly = false;
  Bytes cdg;
  Bytes sub;
  // Index 0 counts all packs of the range and index 1 the zero packs; the table of wanted counts
  // further down gives the full order.
  StatGroups groups = make_stat_groups();
};

ScanRun scan(const Bytes& subcode, std::uint64_t lead_out, bool with_sub = true) {
  // The console and both sinks write through pointers into this object, so it is declared before
  // them and must stay in place until the last flush.
  ScanRun run;
  Console console{&run.messages};
  AnomalyReporter reporter{console};
  OutputSink cdg;
  cdg.memory = &run.cdg;
  OutputSink sub;
  sub.memory = &run.sub;
  EXPECT_FALSE(scan_sectors(subcode, make_range(lead_out), {cdg, with_sub ? &sub : nullptr},
                            run.groups, reporter));
  // The tail check can report an anomaly of its own, so it has to run before the flag is read from
  // the reporter.
  EXPECT_FALSE(check_subcode_tail(subcode, reporter));
  // A sink may still hold buffered bytes after the scan; without the flush run.cdg could come out
  // short.
  EXPECT_FALSE(sink_flush(cdg));
  EXPECT_FALSE(sink_flush(sub));
  run.anomaly = reporter.anomaly_reported;
  return run;
}

Bytes packs_written_at(const ScanRun& run, std::size_t index, std::size_t p) {
  // Takes a record index at or after LBA_ZERO and inside the scanned range. LBA 77, pack 1 is pack
  // 77 * 4 + 1 = 309 of the output, at byte 309 * 24 = 7416.
  const std::size_t offset = ((index - LBA_ZERO) * PACKS_PER_SECTOR + p) * PACK_SIZE;
  return Bytes(run.cdg.begin() + static_cast<std::ptrdiff_t>(offset),
               run.cdg.begin() + static_cast<std::ptrdiff_t>(offset + PACK_SIZE));
}

// A minute is 60 * 75 = 4500 frames, so 4653 frames are one minute, two seconds (150 frames) and
// three frames. Minutes do not wrap into hours: 100 of them simply take a third digit. The last
// helper counts in seconds, not frames, so 3605 gives 60:05.
TEST(MsfText, MinutesSecondsFrames) {
  EXPECT_EQ(msf_text(0), "00:00.00");
  EXPECT_EQ(msf_text(4500 + 2 * 75 + 3), "01:02.03");
  EXPECT_EQ(msf_text(100 * 4500), "100:00.00");
  EXPECT_EQ(msf_text(74), "00:00.74");
  EXPECT_EQ(cue_msf_text(4500 + 2 * 75 + 3), "01:02:03");
  EXPECT_EQ(cue_msf_text(79 * 4500 + 59 * 75 + 74), "79:59:74");
  EXPECT_EQ(minutes_seconds_text(0), "0:00");
  EXPECT_EQ(minutes_seconds_text(59), "0:59");
  EXPECT_EQ(minutes_seconds_text(3600 + 5), "60:05");
}

TEST(ScanSectors, CleanZeroDumpWritesZeroRecordsAndSaysNothing) {
  const Bytes subcode = zero_subcode(LBA_ZERO + 10);
  const ScanRun run = scan(subcode, 10);
  EXPECT_EQ(run.messages, "");
  EXPECT_FALSE(run.anomaly);
  EXPECT_EQ(run.cdg, Bytes(10 * SECTOR_SIZE, 0));
  EXPECT_EQ(run.sub, Bytes(10 * SECTOR_SIZE, 0));
  // Ten sectors of four packs: the same 40 packs count once under "All" and once under "zero".
  EXPECT_EQ(run.groups[0].total, 40U);
  EXPECT_EQ(run.groups[1].total, 40U);
  EXPECT_EQ(scan(subcode, 10, false).sub, Bytes{});
}

TEST(ScanSectors, StartAndTailChecks) {
  struct Case {
    const char* name;
    std::size_t sector;  // from the start, or from the end when negative offsets are wanted
    bool from_end;
    // Each subcode byte carries one bit per channel, from P at 0x80 and Q at 0x40 down to W at
    // 0x01. The start check objects to any of them, the tail check only to R through W.
    std::uint8_t byte;
    std::string messages;
  };
  const std::size_t sectors = 20;  // all outside, no TOC range reaches them
  const Case cases[] = {
      {"P bit in sector 0", 0, false, 0x80, "non-zero sector at start of .subcode: -45150\n"},
      {"Q bit in sector 1", 1, false, 0x40, "non-zero sector at start of .subcode: -45149\n"},
      {"P bit at the end is fine", 1, true, 0x80, ""},
      {"W bit in the last sector", 1, true, 0x01,
       "non-zero RW in sector at end of .subcode: -45131\n"},
      {"R bit in the second last", 2, true, 0x20,
       "non-zero RW in sector at end of .subcode: -45132\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes subcode = zero_subcode(sectors);
    // Counted from the end, 1 is the last sector: index 20 - 1 = 19, reported as -45150 + 19 =
    // -45131.
    const std::size_t index = c.from_end ? sectors - c.sector : c.sector;
    // The newest stored pack of a sector (bytes 72..95) belongs to no pack rebuilt so far.
    subcode[index * SECTOR_SIZE + 95] = c.byte;
    const ScanRun run = scan(subcode, 0);
    EXPECT_EQ(run.messages, c.messages);
    EXPECT_EQ(run.anomaly, !c.messages.empty());
  }
}

// With one or two sectors the start and the end are the same records, so one sector can be
// reported by both checks. In the two-sector dump the second holds only a P bit, which the start
// check reports and the tail check ignores.
TEST(ScanSectors, FewerThanTwoSectorsCheckWhatIsThere) {
  EXPECT_EQ(scan(zero_subcode(0), 0).messages, "");
  Bytes one(SECTOR_SIZE, 0);
  one[5] = 0x41;
  EXPECT_EQ(scan(one, 0).messages,
            "non-zero sector at start of .subcode: -45150\n"
            "non-zero RW in sector at end of .subcode: -45150\n");
  Bytes two = zero_subcode(2);
  two[SECTOR_SIZE + 1] = 0x80;
  two[2] = 0x02;
  EXPECT_EQ(scan(two, 0).messages,
            "non-zero sector at start of .subcode: -45150\n"
            "non-zero sector at start of .subcode: -45149\n"
            "non-zero RW in sector at end of .subcode: -45150\n");
}

// Outside the range a pack passes in silence when, after any repair, it is zero or a mode 0 pack
// whose Q parity checks. The repair itself is not reported, and nothing is counted or written.
TEST(ScanSectors, OutsidePacks) {
  struct Case {
    const char* name;
    Pack pack;
    std::size_t damaged_symbols;
    std::string messages;
  };
  const std::size_t index = 100;
  // A mode-0 P codeword whose Q parity belongs to another instruction.
  Pack mode_zero_bad_q = graphics_pack(3, 1, 4);
  mode_zero_bad_q[1] ^= 0x10;
  // P has to be computed again over the changed symbol. Otherwise the pack would have a single
  // wrong symbol, which P repairs, and the Q failure would vanish.
  encode_p_parity(mode_zero_bad_q);
  const Case cases[] = {
      {"mode 0 codeword", graphics_pack(7, 3, 1), 0, ""},
      {"mode 0, Q fails", mode_zero_bad_q, 0, "non-zero pack outside TOC at -45050.2\n"},
      {"mode 0, repaired, Q fails", mode_zero_bad_q, 1, "non-zero pack outside TOC at -45050.2\n"},
      {"mode 0 codeword repaired", graphics_pack(5, 3, 2), 2, ""},
      {"line graphics", graphics_pack(8, 0, 3), 0, "non-zero pack outside TOC at -45050.2\n"},
      {"uncorrectable zero pack", Pack{}, 3, "non-zero pack outside TOC at -45050.2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes subcode = zero_subcode(200);
    const std::size_t number = pack_number_at(index, 2);
    place_pack(subcode, number, c.pack);
    for (std::size_t d = 0; d < c.damaged_symbols; ++d)
      damage_symbol(subcode, number, 4 + 5 * d, 9);
    const ScanRun run = scan(subcode, 0);
    EXPECT_EQ(run.messages, c.messages);
    EXPECT_EQ(run.cdg, Bytes{});
    EXPECT_EQ(run.groups[0].total, 0U);
  }
}

std::string q_hex(const Pack& pack) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", pack[0], pack[1], pack[2], pack[3]);
  return text;
}

TEST(ScanSectors, InsidePacksAreRepairedReportedCountedAndWritten) {
  const std::size_t lead_out = 300;
  Bytes subcode = zero_subcode(LBA_ZERO + lead_out + 4);
  const std::size_t index = LBA_ZERO + 77;  // LBA 77 is 00:01.02
  const Pack corrected = graphics_pack(9, 6, 10);
  place_pack(subcode, pack_number_at(index, 0), corrected);
  damage_symbol(subcode, pack_number_at(index, 0), 0, 0x11);
  damage_symbol(subcode, pack_number_at(index, 0), 22, 0x05);

  // Three wrong symbols are one more than P can repair, so the pack is reported and written still
  // damaged. Its Q symbols are intact, so it still counts as CD+G.
  const Pack beyond_repair = graphics_pack(9, 2, 11);
  place_pack(subcode, pack_number_at(index, 1), beyond_repair);
  for (std::size_t j : {4, 9, 14}) damage_symbol(subcode, pack_number_at(index, 1), j, 0x21);
  Pack as_left = beyond_repair;  // the damage lies outside the Q symbols, which still check
  for (std::size_t j : {4, 9, 14}) as_left[j] ^= 0x21;

  // Damage in symbols 0 to 2 defeats P and Q together, which gives two messages for one pack. The
  // copy takes the same changes after placing, since both the Q message and the .cdg show the
  // damaged symbols.
  Pack both = graphics_pack(9, 4, 13);
  place_pack(subcode, pack_number_at(index, 2), both);
  for (std::size_t j : {0, 1, 2}) {
    damage_symbol(subcode, pack_number_at(index, 2), j, 0x0C);
    both[j] ^= 0x0C;
  }

  // A P codeword whose Q parity belongs to another instruction.
  Pack bad_q = graphics_pack(9, 1, 12);
  bad_q[1] = 5;
  encode_p_parity(bad_q);
  place_pack(subcode, pack_number_at(index, 3), bad_q);

  // Begins two sectors before the end of the range: rebuilt only by an outside window.
  place_pack(subcode, pack_number_at(LBA_ZERO + lead_out, 1), graphics_pack(9, 6, 14));

  const ScanRun run = scan(subcode, lead_out);
  // Messages follow pack order, with P before Q for the same pack. Pack 77.0 is missing because a
  // successful repair is only counted.
  EXPECT_EQ(run.messages,
            "00:01.02: P uncorrected     77.1\n"
            "00:01.02: P uncorrected     77.2\n"
            "00:01.02: Q error     77.2: " +
                q_hex(both) +
                "\n"
                "00:01.02: Q error     77.3: " +
                q_hex(bad_q) +
                "\n"
                "non-zero pack outside TOC at    300.1\n");
  EXPECT_TRUE(run.anomaly);
  EXPECT_EQ(packs_written_at(run, index, 0), Bytes(corrected.begin(), corrected.end()));
  EXPECT_EQ(packs_written_at(run, index, 1), Bytes(as_left.begin(), as_left.end()));
  EXPECT_EQ(packs_written_at(run, index, 2), Bytes(both.begin(), both.end()));
  EXPECT_EQ(packs_written_at(run, index, 3), Bytes(bad_q.begin(), bad_q.end()));
  // The pack at 300.1 is reported but adds no bytes: the output ends at the lead-out.
  EXPECT_EQ(run.cdg.size(), lead_out * SECTOR_SIZE);
  EXPECT_EQ(run.sub.size(), lead_out * SECTOR_SIZE);

  struct Want {
    const char* name;
    std::uint64_t total, p_corrected, p_uncorrected, q_errors;
  };
  // Of 1200 packs, four are not zero. Packs 77.0 and 77.1 are CD+G, one repaired and one not; 77.2
  // and 77.3 fail Q and so fall under "other", whatever their instruction says.
  const Want want[] = {{"All", lead_out * 4, 1, 2, 2}, {"zero", lead_out * 4 - 4, 0, 0, 0},
                       {"line graphics", 0, 0, 0, 0},  {"CD+G", 2, 1, 1, 0},
                       {"CD+EG", 0, 0, 0, 0},          {"other graphics", 0, 0, 0, 0},
                       {"other", 2, 0, 1, 2}};
  for (std::size_t g = 0; g < run.groups.size(); ++g) {
    SCOPED_TRACE(want[g].name);
    EXPECT_EQ(run.groups[g].name, want[g].name);
    EXPECT_EQ(run.groups[g].total, want[g].total);
    EXPECT_EQ(run.groups[g].p_corrected, want[g].p_corrected);
    EXPECT_EQ(run.groups[g].p_uncorrected, want[g].p_uncorrected);
    EXPECT_EQ(run.groups[g].q_errors, want[g].q_errors);
  }
}

TEST(ScanSectors, TheSubRecordIsTheRawSectorItself) {
  Bytes subcode = zero_subcode(LBA_ZERO + 3);
  Bytes sector(SECTOR_SIZE);
  // Sets P and Q in every byte while R to W count from 0 to 63 and start over, so k = 70 gives
  // 0xC6. A swapped channel or shifted byte would show.
  for (std::size_t k = 0; k < SECTOR_SIZE; ++k) sector[k] = static_cast<std::uint8_t>(0xC0 | k);
  std::copy(sector.begin(), sector.end(), subcode.begin() + (LBA_ZERO + 1) * SECTOR_SIZE);
  const ScanRun run = scan(subcode, 3);
  const SubRecord record = split_channels(SectorBytes(sector.data(), SECTOR_SIZE));
  EXPECT_EQ(Bytes(run.sub.begin() + SECTOR_SIZE, run.sub.begin() + 2 * SECTOR_SIZE),
            Bytes(record.begin(), record.end()));
  EXPECT_EQ(run.sub.size(), 3 * SECTOR_SIZE);
}

// With the lead-out at 0 even LBA 2 lies outside, so its CD+G pack is reported rather than
// written.
TEST(ScanSectors, EmptyRangeWritesNothingAndWatchesEverySector) {
  Bytes subcode = zero_subcode(LBA_ZERO + 10);
  place_pack(subcode, pack_number_at(LBA_ZERO + 2, 0), graphics_pack(9, 6, 20));
  const ScanRun run = scan(subcode, 0);
  EXPECT_EQ(run.messages, "non-zero pack outside TOC at      2.0\n");
  EXPECT_EQ(run.cdg, Bytes{});
  EXPECT_EQ(run.sub, Bytes{});
  EXPECT_EQ(run.groups[0].total, 0U);
}

TEST(ScanSectors, WriteFailureStopsTheScan) {
  const Bytes subcode = zero_subcode(LBA_ZERO + 200);
  std::string messages;
  Console console{&messages};
  AnomalyReporter reporter{console};
  OutputSink cdg;
  cdg.file = platform::NO_FILE;  // no such file: the first drain fails
  StatGroups groups = make_stat_groups();
  // No sink_flush follows, so the error has to come out of scan_sectors itself.
  const auto fatal = scan_sectors(subcode, make_range(200), {cdg, nullptr}, groups, reporter);
  ASSERT_TRUE(fatal);
  EXPECT_EQ(fatal->text,
            "write cdg output: " +
                testing::os_error_record("(bad file descriptor): Bad file descriptor", 9,
                                         6 /* ERROR_INVALID_HANDLE */, "bad file descriptor"));
}

// The same scan one sector at a time, as scan_sector takes it.
ScanRun scan_one_by_one(const Bytes& subcode, std::uint64_t lead_out) {
  ScanRun run;
  Console console{&run.messages};
  AnomalyReporter reporter{console};
  OutputSink cdg, sub;
  cdg.memory = &run.cdg;
  sub.memory = &run.sub;
  // The tail check waits until the loop has passed every whole sector, the same order as in scan,
  // so the messages can be compared as one string.
  for (std::size_t i = 0; i < subcode.size() / SECTOR_SIZE; ++i)
    EXPECT_FALSE(scan_sector(subcode, i, make_range(lead_out), {cdg, &sub}, run.groups, reporter));
  EXPECT_FALSE(check_subcode_tail(subcode, reporter));
  EXPECT_FALSE(sink_flush(cdg));
  EXPECT_FALSE(sink_flush(sub));
  run.anomaly = reporter.anomaly_reported;
  return run;
}

// Several sectors de-interleaved in one call give what one at a time gives, with every form:
// clean and damaged sectors, the .cdg buffer filling in the middle of a run, the range ending
// anywhere in one, and a dump that stops before the lead-out.
TEST(ScanSectors, RunsOfSectorsGiveWhatOneAtATimeGives) {
  constexpr std::size_t PROGRAM = 700;
  Bytes subcode = zero_subcode(LBA_ZERO + PROGRAM);
  // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
  std::mt19937 rng(20261219);
  for (std::size_t index = LBA_ZERO; index < LBA_ZERO + PROGRAM; ++index) {
    for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
      const std::size_t n = pack_number_at(index, p);
      place_pack(subcode, n, graphics_pack(9, 6, static_cast<unsigned>(n)));
      // About one pack in five is picked and takes up to three hits, which spans clean, repairable
      // and unrepairable packs. The added value runs from 1 to 63, never 0, so each hit changes
      // its symbol.
      if (rng() % 5 == 0) {
        for (unsigned e = rng() % 4; e > 0; --e)
          damage_symbol(subcode, n, rng() % PACK_SIZE, static_cast<Gf64>(1 + rng() % 63));
      }
    }
  }
  const StageForms startup = startup_forms();
  for (const FormInfo& form : SIMD_FORMS) {
    if (!form_runs_here(form.form)) continue;
    // Only the first stage varies; the split stage keeps its startup form. Both scans below run
    // under the same forced form, so this compares runs with single sectors, not one form with
    // another.
    force_forms({form.form, startup.split});
    // The dump holds 700 program sectors: the range ends with it, 50 sectors past it, inside it,
    // and after only nine sectors or one.
    for (const std::uint64_t lead_out : {std::uint64_t{PROGRAM}, std::uint64_t{PROGRAM + 50},
                                         std::uint64_t{333}, std::uint64_t{9}, std::uint64_t{1}}) {
      const ScanRun runs = scan(subcode, lead_out);
      const ScanRun one = scan_one_by_one(subcode, lead_out);
      EXPECT_EQ(runs.messages, one.messages) << form.name << " lead-out " << lead_out;
      EXPECT_EQ(runs.cdg, one.cdg) << form.name << " lead-out " << lead_out;
      EXPECT_EQ(runs.sub, one.sub) << form.name << " lead-out " << lead_out;
      for (std::size_t g = 0; g < runs.groups.size(); ++g) {
        EXPECT_EQ(runs.groups[g].total, one.groups[g].total) << form.name << " group " << g;
        EXPECT_EQ(runs.groups[g].p_corrected, one.groups[g].p_corrected) << form.name;
        EXPECT_EQ(runs.groups[g].p_uncorrected, one.groups[g].p_uncorrected) << form.name;
        EXPECT_EQ(runs.groups[g].q_errors, one.groups[g].q_errors) << form.name;
      }
    }
  }
  // Tests that run later would otherwise inherit the last forced form. The loop uses EXPECT, not
  // ASSERT, so a mismatch does not return before this line.
  force_forms(startup);
}

}  // namespace
}  // namespace tolvex
