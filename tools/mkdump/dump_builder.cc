/*
 * Builds synthetic subcode dumps with known content and known faults, all fixed by a seed.
 * lay_down encodes the program, interleaves it between a lead-in and a lead-out area, adds strays
 * and writes P and Q; inject_damage then spoils that layout. build_dump does both with one
 * generator, while build_reads lays the disc down once and spoils a fresh copy per read, or copies
 * an earlier read. An LBA becomes a record index by adding `lead_in`. The steps draw from a
 * generator handed along by reference, so adding, removing or reordering draws changes the bytes
 * that follow.
 */
#include "mkdump/dump_builder.h"

#include <algorithm>
#include <optional>
#include <random>
#include <set>

#include "disc/disc_time.h"
#include "ecc/encode.h"
#include "mkdump/chance.h"
#include "subcode/interleave.h"
#include "subcode/q_channel.h"
#include "toc/toc.h"
#include "toc/toc_bytes.h"

namespace tolvex::mkdump {
namespace {

constexpr std::size_t UNREAD_SECTORS = 2;  // sectors 0 and 1 of a whole dump hold nothing
constexpr std::size_t PACK_SPAN = 2;       // a pack's symbols reach two sectors on

// Upper limit for a planned pregap: at 75 frames a second it is 150 sectors, which plan_tracks
// reaches from tracks of 450 sectors up.
constexpr std::int64_t LONGEST_PREGAP = 2 * FRAMES_PER_SECOND;

// Where the unread sectors of a whole dump end, in one that keeps `lead_in` records of its
// lead-in: none of them is kept in a shorter one.
std::int64_t unread_end(std::int64_t lead_in) {
  // With LBA_OFFSET records of lead-in this gives 2, with one record fewer 1, and with two or more
  // fewer 0.
  return std::max<std::int64_t>(static_cast<std::int64_t>(UNREAD_SECTORS) - (LBA_OFFSET - lead_in),
                                0);
}

std::size_t records_before(std::int64_t lead_in) {
  // `lead_in` must not be negative, as the cast would turn it into a huge index.
  return static_cast<std::size_t>(lead_in);
}

// The track of a program sector; the last one takes any beyond.
const TrackPlan& track_at(const std::vector<TrackPlan>& tracks, std::int64_t lba) {
  for (const TrackPlan& t : tracks) {
    if (lba >= t.pregap && lba < t.end) return t;
  }
  // Lead-in sectors land here too, since their LBAs lie below the first track's pregap, so the
  // caller must tell lead-in and lead-out apart itself. `tracks` must not be empty.
  return tracks.back();
}

// Mode-1 position data in the Q channel, the pause flag in P; the R-W bits stay as they are.
void set_p_and_q(std::uint8_t* sector, std::int64_t lba, std::size_t program_sectors,
                 const std::vector<TrackPlan>& tracks) {
  const bool lead_in = lba < 0;
  const bool lead_out = lba >= static_cast<std::int64_t>(program_sectors);
  const bool program = !lead_in && !lead_out;
  const TrackPlan& track = track_at(tracks, lba);
  const bool pregap = program && lba < track.start;
  // Data control bits go to program sectors alone: lead-in and lead-out sectors get 0 even when
  // track_at hands back a data track for them.
  const auto control = static_cast<std::uint8_t>(program && track.data ? DATA_TRACK_CONTROL : 0);
  const std::uint8_t number = lead_in ? 0x00 : lead_out ? LEAD_OUT_TRACK : to_bcd(track.number);
  QBytes q{static_cast<std::uint8_t>((control << 4) | 0x01), number,
           static_cast<std::uint8_t>(pregap ? 0x00 : 0x01)};
  // Time runs down towards a start and up after it. With a track starting at 444, sector 443 gives
  // 1, 444 gives 0 and 445 gives 1; the lead-in likewise ends at 1 on LBA -1, and the lead-out
  // counts up from 0.
  const std::int64_t relative = lead_in    ? -lba
                                : lead_out ? lba - static_cast<std::int64_t>(program_sectors)
                                : pregap   ? track.start - lba
                                           : lba - track.start;
  put_bcd_msf(q.data() + 3, static_cast<int>(relative % MOST_DISC_SECTORS));
  // In the lead-in these three bytes stay zero, as LBAs there have no absolute program time.
  if (!lead_in) put_bcd_msf(q.data() + 7, static_cast<int>(lba) + PREGAP_FRAMES);
  // The CRC covers the fields above, so it has to be computed after the last of them is written.
  set_q_crc(q);
  // In the lead-out the flag flips every 37 sectors, half of 75 rounded down, and the phase
  // follows the absolute LBA, not the distance into the lead-out.
  const bool pause = lead_in || pregap || (lead_out && (lba / (FRAMES_PER_SECOND / 2)) % 2 == 0);
  const std::span<std::uint8_t, SECTOR_SIZE> record(sector, SECTOR_SIZE);
  put_q_in_sector(q, record);
  for (std::uint8_t& byte : record)
    byte = static_cast<std::uint8_t>((byte & ~P_BIT) | (pause ? P_BIT : 0));
}

// Zero is left out of the range so that an XOR with the result always changes the symbol; the
// limit of 63 keeps it within the six R-W bits, away from P and Q.
Gf64 random_error(std::mt19937& rng) {
  return static_cast<Gf64>(std::uniform_int_distribution<int>(1, 63)(rng));
}

// An offset past the end is dropped here, after the caller has drawn the error, so a short dump
// uses up as many random numbers as a long one.
void damage_stored_symbol(Bytes& subcode, std::size_t offset, Gf64 error) {
  if (offset < subcode.size()) subcode[offset] ^= error;
}

void inject_random_errors(Bytes& subcode, std::int64_t lead_in, std::size_t program_sectors,
                          double rate, std::mt19937& rng) {
  // Returning before any draw leaves the generator untouched, so a rate of zero does not shift the
  // damage injected after it.
  if (rate <= 0) return;
  const std::size_t first = records_before(lead_in);
  for (std::size_t i = first * SECTOR_SIZE; i < (first + program_sectors) * SECTOR_SIZE; ++i) {
    if (chance(rng, rate)) subcode[i] ^= random_error(rng);
  }
}

void inject_bursts(Bytes& subcode, std::int64_t lead_in, const std::vector<Burst>& bursts,
                   std::mt19937& rng) {
  for (const Burst& burst : bursts) {
    for (std::size_t s = 0; s < burst.sectors; ++s) {
      const std::int64_t index = burst.first_lba + lead_in + static_cast<std::int64_t>(s);
      // Skipping these keeps the unread sectors empty, and as unread_end is at least 0 it also
      // keeps a negative index from reaching the unsigned cast below.
      if (index < unread_end(lead_in)) continue;
      for (std::size_t k = 0; k < SECTOR_SIZE; ++k) {
        damage_stored_symbol(subcode, static_cast<std::size_t>(index) * SECTOR_SIZE + k,
                             random_error(rng));
      }
    }
  }
}

// Packs of the program, away from its last two sectors, each hit in distinct symbols.
std::vector<DamagedPack> inject_pack_damage(Bytes& subcode, std::int64_t lead_in,
                                            std::size_t program_sectors,
                                            const std::vector<PackDamage>& damage,
                                            std::mt19937& rng) {
  std::vector<DamagedPack> damaged;
  if (program_sectors <= PACK_SPAN) return damaged;
  // A pack beginning in the last two program sectors would spill into the lead-out, so those are
  // no candidates: 10 program sectors leave 8 * 4 = 32 packs, numbered 0 to 31.
  const std::size_t candidates = (program_sectors - PACK_SPAN) * PACKS_PER_SECTOR;
  // Shared by all the damage entries, so no pack is hit twice and a pack's recorded symbol count
  // stays true to one entry.
  std::set<std::size_t> used;
  std::uniform_int_distribution<std::size_t> pick(0, candidates - 1);
  for (const PackDamage& d : damage) {
    // The test on `used` is what ends the redraw loop below: once all candidates are taken, no
    // draw could find a free pack.
    for (std::size_t n = 0; n < d.packs && used.size() < candidates; ++n) {
      std::size_t pack = pick(rng);
      while (used.count(pack)) pack = pick(rng);
      used.insert(pack);
      std::vector<std::size_t> positions(PACK_SIZE);
      for (std::size_t j = 0; j < PACK_SIZE; ++j) positions[j] = j;
      // Taking the first few of a shuffled list gives distinct positions, so two errors cannot
      // fall on one symbol and cancel or merge.
      std::shuffle(positions.begin(), positions.end(), rng);
      // Packs are numbered from the start of the dump, lead-in included: with 150 lead-in records,
      // program pack 5 is number 605.
      const std::size_t number = records_before(lead_in) * PACKS_PER_SECTOR + pack;
      for (std::size_t j = 0; j < std::min(d.symbols, PACK_SIZE); ++j) {
        damage_stored_symbol(subcode, stored_offset(number, positions[j]), random_error(rng));
      }
      // The count covers the symbols hit here; random errors and bursts injected earlier may have
      // touched the same pack and are not included.
      damaged.push_back({number, std::min(d.symbols, PACK_SIZE)});
    }
  }
  // Packs were drawn in random order; the caller gets them by position in the dump.
  std::sort(damaged.begin(), damaged.end(), [](const DamagedPack& a, const DamagedPack& b) {
    return a.pack_number < b.pack_number;
  });
  return damaged;
}

// Symbols 4 to 19 get random data, and the parity is left to encode_pack, which must therefore run
// after they are filled.
Pack stray_pack(std::mt19937& rng) {
  Pack pack{9, 6};
  for (std::size_t j = 4; j < 20; ++j)
    pack[j] = static_cast<Gf64>(std::uniform_int_distribution<int>(0, 63)(rng));
  encode_pack(pack);
  return pack;
}

// Graphics packs laid wholly inside sectors [first, last) so that an outside window rebuilds them.
void place_strays(Bytes& subcode, std::size_t count, std::size_t first, std::size_t last,
                  std::mt19937& rng) {
  // Checked before the distribution is made, whose upper bound would otherwise fall below its
  // lower one.
  if (count == 0 || last <= first + PACK_SPAN) return;
  // The last start allowed is in sector last - 3, whose packs end in last - 1. For sectors 2 to 10
  // the numbers run from 8 to 31, that is, starts in sectors 2 to 7.
  std::uniform_int_distribution<std::size_t> pick(first * PACKS_PER_SECTOR,
                                                  (last - PACK_SPAN) * PACKS_PER_SECTOR - 1);
  for (std::size_t n = 0; n < count; ++n) {
    const Pack pack = stray_pack(rng);
    interleave_packs(std::span<const Pack>(&pack, 1), pick(rng), subcode);
  }
}

// P and Q bits of the program's sectors, flipped one by one: damage a drive reports in the Q
// CRC and in the P flag.
void inject_pq_errors(Bytes& subcode, std::int64_t lead_in, std::size_t program_sectors,
                      double rate, std::mt19937& rng) {
  if (rate <= 0) return;
  const std::size_t first = records_before(lead_in);
  for (std::size_t i = first * SECTOR_SIZE; i < (first + program_sectors) * SECTOR_SIZE; ++i) {
    // P and Q are drawn separately, so one byte may lose both, either or neither.
    if (chance(rng, rate)) subcode[i] ^= P_BIT;
    if (chance(rng, rate)) subcode[i] ^= Q_BIT;
  }
}

void dirty_file_ends(Bytes& subcode, const DumpOptions& options) {
  const std::size_t sectors = subcode.size() / SECTOR_SIZE;
  if (options.dirty_start) {
    subcode[10] |= P_BIT;
    subcode[SECTOR_SIZE + 50] |= 0x21;
  }
  // With fewer than two records, `sectors - 2` would wrap round to a huge index.
  if (options.dirty_end && sectors >= 2) {
    // XOR changes the byte whatever it holds, where the OR at the start can only set bits, which
    // shows on records that are still zero.
    subcode[(sectors - 2) * SECTOR_SIZE + 90] ^= 0x04;
    subcode[(sectors - 1) * SECTOR_SIZE + 95] ^= 0x01;
  }
}

}  // namespace

// Splits the program into contiguous tracks by integer division, so rounding leaves no gap or
// overlap. For 1000 sectors and 3 tracks they begin at 0, 333 and 666 and the last ends at 1000.
// The second has a pregap of min(150, 333 / 3) = 111 sectors and so starts at 444. A count of 0 is
// taken as 1, the first track has no pregap, and just the last can be a data track.
std::vector<TrackPlan> plan_tracks(std::size_t program_sectors, std::size_t tracks, bool data) {
  std::vector<TrackPlan> plan;
  const auto sectors = static_cast<std::int64_t>(program_sectors);
  const auto count = static_cast<std::int64_t>(std::max<std::size_t>(tracks, 1));
  for (std::int64_t k = 0; k < count; ++k) {
    TrackPlan t;
    t.number = static_cast<std::uint8_t>(k + 1);
    t.pregap = sectors * k / count;
    t.end = sectors * (k + 1) / count;
    const std::int64_t pregap = k == 0 ? 0 : std::min(LONGEST_PREGAP, (t.end - t.pregap) / 3);
    t.start = t.pregap + pregap;
    t.data = data && k + 1 == count;
    plan.push_back(t);
  }
  return plan;
}

// Entries point at each track's start, past its pregap. `lead_out` comes from the caller because
// it may differ on purpose from where the tracks end.
Bytes make_toc(std::uint32_t lead_out, const std::vector<TrackPlan>& tracks) {
  TableOfContents toc;
  for (const TrackPlan& t : tracks) {
    toc.tracks.push_back(
        {t.number, static_cast<std::uint8_t>(AUDIO_ADR_CONTROL | (t.data ? DATA_TRACK_CONTROL : 0)),
         static_cast<std::uint32_t>(t.start)});
  }
  // An empty plan still gets one audio track, which the back() below relies on.
  if (toc.tracks.empty()) toc.tracks.push_back({1, AUDIO_ADR_CONTROL, 0});
  toc.lead_out = lead_out;
  toc.lead_out_adr_control = toc.tracks.back().adr_control;  // the last track's control bits
  return toc_bytes(toc);
}

namespace {

// The program encoded and laid down with its P and Q, the strays placed: everything but damage.
Dump lay_down(std::vector<Pack> program, const DumpOptions& options, std::mt19937& rng) {
  // Fills the last sector up with zero packs, as the layout works in whole sectors: 5 packs become
  // 8, or two sectors.
  program.resize((program.size() + PACKS_PER_SECTOR - 1) / PACKS_PER_SECTOR * PACKS_PER_SECTOR);
  for (Pack& pack : program) {
    // P and Q bits in the caller's symbols are cleared before encoding, so that parity is computed
    // over six-bit values.
    for (Gf64& s : pack) s &= RW_MASK;
    encode_pack(pack);
  }
  Dump dump;
  dump.program_sectors = program.size() / PACKS_PER_SECTOR;
  dump.tracks = plan_tracks(dump.program_sectors, options.tracks, options.data_track);
  // A data track carries no graphics.
  for (const TrackPlan& t : dump.tracks) {
    if (!t.data) continue;
    // The pregap is emptied along with the track. Packs that begin in the two sectors before it
    // still reach into its first two, so those are not wholly silent.
    for (auto k = static_cast<std::size_t>(t.pregap) * PACKS_PER_SECTOR;
         k < static_cast<std::size_t>(t.end) * PACKS_PER_SECTOR; ++k)
      program[k] = Pack{};
  }
  const std::size_t lead_in = records_before(options.lead_in);
  const std::size_t sectors = lead_in + dump.program_sectors + options.lead_out_area;
  dump.subcode.assign(sectors * SECTOR_SIZE, 0);
  interleave_packs(program, lead_in * PACKS_PER_SECTOR, dump.subcode);
  // Copied after the data track is emptied, so it holds the packs as they were interleaved, before
  // any damage.
  dump.program = program;

  const auto unread = static_cast<std::size_t>(unread_end(options.lead_in));
  // Both ranges keep two sectors clear of the program: lead-in strays end before the last two
  // lead-in sectors, and lead-out strays begin after the tails of the last program packs.
  place_strays(dump.subcode, options.stray_lead_in, unread, lead_in - PACK_SPAN, rng);
  place_strays(dump.subcode, options.stray_lead_out, lead_in + dump.program_sectors + PACK_SPAN,
               sectors - PACK_SPAN, rng);
  // Starts past the unread sectors, which thereby stay zero in P and Q as well.
  for (std::size_t i = unread; i < sectors; ++i) {
    set_p_and_q(dump.subcode.data() + i * SECTOR_SIZE,
                static_cast<std::int64_t>(i) - options.lead_in, dump.program_sectors, dump.tracks);
  }
  // The shift moves the lead-out in the TOC alone: with 1000 program sectors and a shift of -1 the
  // TOC says 999, while P and Q still change at 1000.
  const std::int64_t lead_out =
      static_cast<std::int64_t>(dump.program_sectors) + options.lead_out_shift;
  dump.lead_out = static_cast<std::uint32_t>(std::clamp<std::int64_t>(lead_out, 0, UINT32_MAX));
  dump.toc = make_toc(dump.lead_out, dump.tracks);
  return dump;
}

// The order is part of what a seed means, since the steps share one generator. The dirty file ends
// draw nothing and come last.
void inject_damage(Dump& dump, const DumpOptions& options, std::mt19937& rng) {
  inject_random_errors(dump.subcode, options.lead_in, dump.program_sectors,
                       options.symbol_error_rate, rng);
  inject_bursts(dump.subcode, options.lead_in, options.bursts, rng);
  dump.damaged =
      inject_pack_damage(dump.subcode, options.lead_in, dump.program_sectors, options.damage, rng);
  inject_pq_errors(dump.subcode, options.lead_in, dump.program_sectors, options.pq_error_rate, rng);
  dirty_file_ends(dump.subcode, options);
}

// The sector a slipped read holds at record `index`, or nothing for a record it lacks.
std::optional<std::int64_t> slipped_index(std::int64_t index, const Slip& slip,
                                          std::int64_t lead_in) {
  // Slips are given by LBA but applied by record index, so the lead-in is added first.
  const std::int64_t at = slip.lba + lead_in;
  switch (slip.kind) {
    // With `at` 100, 10 sectors and an offset of 3, records 100 to 109 hold sectors 97 to 106 and
    // record 110 holds 110 again: 97 to 99 come twice, and 107 to 109 are lost.
    case Slip::Kind::LATE:
      if (index >= at && index < at + static_cast<std::int64_t>(slip.sectors))
        return index - slip.offset;
      return index;
    // With `at` 100, record 100 holds sector 101: sector 100 is gone and all after it stand one
    // record early.
    case Slip::Kind::DROP:
      return index >= at ? index + 1 : index;
    // With `at` 100, records 100 and 101 both hold sector 100, and all after it stand one record
    // late.
    case Slip::Kind::REPEAT:
      return index > at ? index - 1 : index;
  }
  return index;
}

}  // namespace

// One generator serves both halves, so the strays' draws come before those of the damage, and
// changing the number of strays moves the damage too.
Dump build_dump(std::vector<Pack> program, const DumpOptions& options) {
  std::mt19937 rng(options.seed);
  Dump dump = lay_down(std::move(program), options, rng);
  inject_damage(dump, options, rng);
  return dump;
}

// Slips are applied one after another, each to the result of the one before, so a later slip's LBA
// counts records in a read that has already slipped.
Bytes apply_slips(const Bytes& subcode, const std::vector<Slip>& slips, std::int64_t lead_in) {
  Bytes read = subcode;
  for (const Slip& slip : slips) {
    const auto records = static_cast<std::int64_t>(read.size() / SECTOR_SIZE);
    const std::int64_t length = slip.kind == Slip::Kind::DROP     ? records - 1
                                : slip.kind == Slip::Kind::REPEAT ? records + 1
                                                                  : records;
    // The lower limit matters for a DROP on an empty read, whose length would be -1. The zero fill
    // is what silent records are left with, P and Q included.
    Bytes out(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)) * SECTOR_SIZE, 0);
    for (std::int64_t index = 0; index < length; ++index) {
      const auto from = slipped_index(index, slip, lead_in);
      if (!from || *from < 0 || *from >= records) continue;  // silence where the read has nothing
      std::copy_n(read.begin() + *from * static_cast<std::int64_t>(SECTOR_SIZE), SECTOR_SIZE,
                  out.begin() + index * static_cast<std::int64_t>(SECTOR_SIZE));
    }
    read = std::move(out);
  }
  return read;
}

namespace {

// The same positions and values in every read: one generator, seeded alike for each.
void inject_shared_damage(Bytes& subcode, const DumpOptions& options) {
  // The XOR gives a stream apart from the one that lays out the disc. No draw below depends on the
  // read's contents, which is what keeps the damage alike in all reads.
  std::mt19937 rng(options.seed ^ 0x5CA7C4u);
  for (const SharedDamage& d : options.shared) {
    for (std::size_t s = 0; s < d.sectors; ++s) {
      const std::int64_t index = d.first_lba + options.lead_in + static_cast<std::int64_t>(s);
      if (index < unread_end(options.lead_in)) continue;
      for (std::size_t k = 0; k < SECTOR_SIZE; ++k) {
        if (chance(rng, d.rate))
          damage_stored_symbol(subcode, static_cast<std::size_t>(index) * SECTOR_SIZE + k,
                               random_error(rng));
      }
    }
  }
}

void blank_stretches(Bytes& subcode, std::int64_t lead_in, const std::vector<Blank>& blanks) {
  const auto records = static_cast<std::int64_t>(subcode.size() / SECTOR_SIZE);
  for (const Blank& b : blanks) {
    const std::int64_t from = std::max<std::int64_t>(b.first_lba + lead_in, 0);
    // A length of 0 means to the end of the read; other lengths stop at the end if they would pass
    // it.
    const std::int64_t to =
        b.sectors == 0
            ? records
            : std::min<std::int64_t>(records, from + static_cast<std::int64_t>(b.sectors));
    for (std::int64_t i = from; i < to; ++i) {
      for (std::size_t k = 0; k < SECTOR_SIZE; ++k)
        subcode[static_cast<std::size_t>(i) * SECTOR_SIZE + k] &=
            static_cast<std::uint8_t>(~RW_MASK);
    }
  }
}

// Q bits of a stretch flipped at `rate`, or all zero: a drive that loses the Q channel there.
void damage_q_stretches(Bytes& subcode, std::int64_t lead_in, const std::vector<QDamage>& stretches,
                        std::mt19937& rng) {
  const auto records = static_cast<std::int64_t>(subcode.size() / SECTOR_SIZE);
  for (const QDamage& d : stretches) {
    const std::int64_t from = std::max<std::int64_t>(d.first_lba + lead_in, 0);
    const std::int64_t to =
        std::min<std::int64_t>(records, from + static_cast<std::int64_t>(d.sectors));
    for (auto i = static_cast<std::size_t>(from) * SECTOR_SIZE;
         i < static_cast<std::size_t>(std::max(from, to)) * SECTOR_SIZE; ++i) {
      // Zeroing draws nothing from the generator, unlike flipping.
      if (d.zero)
        subcode[i] &= static_cast<std::uint8_t>(~Q_BIT);
      else if (chance(rng, d.rate))
        subcode[i] ^= Q_BIT;
    }
  }
}

// A few program records of a copy damaged again, each in a few symbols: what a second pass of
// the same drive over a cached read gives.
void alter_records(Bytes& subcode, std::int64_t lead_in, std::size_t program_sectors,
                   std::size_t count, std::mt19937& rng) {
  // Without program sectors the upper bound below would wrap round.
  if (program_sectors == 0) return;
  std::uniform_int_distribution<std::size_t> pick_sector(0, program_sectors - 1);
  std::uniform_int_distribution<std::size_t> pick_byte(0, SECTOR_SIZE - 1);
  // Sectors and bytes are drawn with repeats allowed, so `count` is the most records that can
  // change, and 3 the most symbols changed per draw of a sector.
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t sector = records_before(lead_in) + pick_sector(rng);
    for (int k = 0; k < 3; ++k)
      damage_stored_symbol(subcode, sector * SECTOR_SIZE + pick_byte(rng), random_error(rng));
  }
}

void cut_read(Bytes& subcode, std::int64_t lead_in, std::optional<std::int64_t> cut_at) {
  if (!cut_at) return;
  // A cut at LBA 1000 with 150 lead-in records keeps 1150 records; one at or before the first
  // record empties the read. The min below keeps a cut past the end from lengthening it.
  const std::int64_t records = std::max<std::int64_t>(*cut_at + lead_in, 0);
  subcode.resize(std::min(subcode.size(), static_cast<std::size_t>(records) * SECTOR_SIZE));
}

}  // namespace

std::vector<Bytes> build_reads(std::vector<Pack> program, const DumpOptions& options,
                               const std::vector<ReadPlan>& plans) {
  // Seeded as in build_dump, so the same program and options give the same clean disc in both.
  std::mt19937 layout_rng(options.seed);
  const Dump clean = lay_down(std::move(program), options, layout_rng);
  std::vector<Bytes> reads;
  for (std::size_t k = 0; k < plans.size(); ++k) {
    // A seed per read, counted from options.seed + 1, so changing one plan leaves the draws of the
    // other reads as they were.
    std::mt19937 rng(options.seed + static_cast<unsigned>(k) + 1);
    // Only an earlier read can be copied, since later ones do not exist yet; any other index makes
    // the plan an ordinary read. The copy is taken with its slips and cut already applied, and the
    // plan's own rates, blanks, slips and cut are ignored.
    if (plans[k].copy_of && *plans[k].copy_of < k) {
      reads.push_back(reads[*plans[k].copy_of]);
      alter_records(reads.back(), options.lead_in, clean.program_sectors, plans[k].copy_altered,
                    rng);
      continue;
    }
    Dump read = clean;
    DumpOptions own = options;
    own.symbol_error_rate = plans[k].symbol_error_rate.value_or(options.symbol_error_rate);
    own.pq_error_rate = plans[k].pq_error_rate.value_or(options.pq_error_rate);
    inject_damage(read, own, rng);
    // Shared damage, blanks and Q damage come before the slips, so their LBAs mean places on the
    // disc. The cut comes after, so its LBA counts records of the slipped read.
    inject_shared_damage(read.subcode, options);
    blank_stretches(read.subcode, options.lead_in, plans[k].blanks);
    damage_q_stretches(read.subcode, options.lead_in, plans[k].q_damage, rng);
    Bytes placed = apply_slips(read.subcode, plans[k].slips, options.lead_in);
    cut_read(placed, options.lead_in, plans[k].cut_at);
    reads.push_back(std::move(placed));
  }
  return reads;
}

}  // namespace tolvex::mkdump
