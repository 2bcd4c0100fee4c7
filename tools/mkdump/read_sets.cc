/*
 * Turns a string of choice bytes into a set of damaged reads of one disc, with the clean disc and
 * a table of which sector each record holds. draw_read_set spends the bytes through one Chooser,
 * whose position the draw helpers share, and fills one ReadPlan per read. make_read_set then
 * builds the disc and the reads from the plans, and also takes plans written by hand. Adding,
 * removing or moving a draw changes what the later bytes mean, so an old seed then gives another
 * set.
 */
#include "mkdump/read_sets.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "mkdump/sample_program.h"

namespace tolvex::mkdump {
namespace {

// The choices, one byte each, read in order.
struct Chooser {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  std::string drawn;

  // Past the end the position stays put and zeros come out, so even an empty span gives a complete
  // set.
  unsigned byte() { return at < bytes.size() ? bytes[at++] : 0; }
  // A number in [low, high].
  std::int64_t in(std::int64_t low, std::int64_t high) {
    // Both ends can be drawn. For in(1, 8) the span is 8, and two bytes of 1 make 257, whose
    // remainder 1 gives 2. Two bytes reach 65535, so a wider range would not be covered in full.
    const auto span = static_cast<std::uint64_t>(high - low + 1);
    const std::uint64_t v = (std::uint64_t{byte()} << 8) | byte();
    return low + static_cast<std::int64_t>(v % span);
  }
  // One of the listed values.
  template <typename T, std::size_t N>
  T one_of(const T (&values)[N]) {
    // A value listed twice comes up about twice as often, and the first one is what exhausted
    // choices give.
    return values[byte() % N];
  }
  // A zero byte is below any in_256 above zero, so once the choices run out each chance comes
  // true.
  bool chance(unsigned in_256) { return byte() < in_256; }
  void say(const std::string& clause) { drawn += (drawn.empty() ? "" : "; ") + clause; }
};

// Where a slip or a stretch begins: often at the program's very start or end, or in a pregap.
std::int64_t place_on_disc(Chooser& c, std::int64_t sectors, const std::vector<TrackPlan>& tracks,
                           std::int64_t length) {
  switch (c.byte() % 5) {
    case 0:
      return c.in(0, 4);
    case 1:
      // Ends 0 to 4 sectors short of the program's end: 120 sectors, a length of 30 and a draw of
      // 2 start at 88. A stretch longer than the program starts at 0.
      return std::max<std::int64_t>(0, sectors - length - c.in(0, 4));
    case 2: {
      const TrackPlan& t = tracks[c.byte() % tracks.size()];
      // Up to 20 sectors ahead of where the pregap starts, so a stretch can straddle its edge.
      return std::max<std::int64_t>(0, t.pregap - c.in(0, 20));
    }
    default:
      return c.in(0, sectors - 1);
  }
}

void draw_slips(Chooser& c, ReadPlan& plan, std::int64_t sectors,
                const std::vector<TrackPlan>& tracks, std::size_t k) {
  const std::size_t slips = c.byte() % 4 == 0 ? 1 + c.byte() % 2 : 0;
  for (std::size_t n = 0; n < slips; ++n) {
    const std::int64_t length = c.one_of({1, 2, 4, 30, 64, 150, 400});
    std::int64_t offset = c.in(1, 8);
    if (c.chance(128)) offset = -offset;
    // The start may still move: with a slip over 100 to 129 in place, a new one of 64 from 90
    // would meet it and goes to 130 + 10 = 140.
    std::int64_t lba = place_on_disc(c, sectors, tracks, length);
    // Two slips of one read do not meet: each stays within the bound.
    for (const Slip& s : plan.slips)
      if (lba < s.lba + static_cast<std::int64_t>(s.sectors) && s.lba < lba + length)
        lba = s.lba + static_cast<std::int64_t>(s.sectors) + 10;
    plan.slips.push_back({Slip::Kind::LATE, lba, static_cast<std::size_t>(length), offset});
    c.say("read " + std::to_string(k + 1) + " " + std::to_string(offset) + " over " +
          std::to_string(length) + " from " + std::to_string(lba));
  }
  if (c.chance(24)) {
    const auto kind = c.chance(128) ? Slip::Kind::DROP : Slip::Kind::REPEAT;
    const std::int64_t lba = c.in(0, sectors - 1);
    plan.slips.push_back({kind, lba, 1, 0});
    c.say("read " + std::to_string(k + 1) + (kind == Slip::Kind::DROP ? " drops " : " repeats ") +
          std::to_string(lba));
  }
}

void draw_q_damage(Chooser& c, ReadPlan& plan, std::int64_t sectors,
                   const std::vector<TrackPlan>& tracks, std::size_t k) {
  if (!c.chance(64)) return;
  const std::int64_t length = c.one_of({20, 100, 400, 1500});
  const std::int64_t lba = place_on_disc(c, sectors, tracks, length);
  const bool zero = c.chance(100);
  // Drawn whether or not zero is set, so both cases use the same number of bytes.
  const double rate = c.one_of({0.3, 0.4, 0.5});
  plan.q_damage.push_back({lba, static_cast<std::size_t>(length), rate, zero});
  c.say("read " + std::to_string(k + 1) + " Q " + (zero ? "zero" : std::to_string(rate)) +
        " over " + std::to_string(length) + " from " + std::to_string(lba));
}

void draw_blank_and_cut(Chooser& c, ReadPlan& plan, std::int64_t sectors, std::size_t k) {
  if (c.chance(24)) {
    const std::int64_t lba = c.in(0, sectors - 1);
    const auto length = static_cast<std::size_t>(c.one_of({10, 100, 300}));
    plan.blanks.push_back({lba, length});
    c.say("read " + std::to_string(k + 1) + " blank over " + std::to_string(length) + " from " +
          std::to_string(lba));
  }
  if (c.chance(20)) {
    plan.cut_at = c.in(sectors / 3, sectors + 10);
    c.say("read " + std::to_string(k + 1) + " cut at " + std::to_string(*plan.cut_at));
  }
}

// Which sector each record of a read holds: the plan's slips and cut applied to records that
// carry their own LBA.
std::vector<std::int64_t> sectors_held(const ReadPlan& plan, std::size_t records) {
  // Rather than work out the slips a second time, this sends numbered records through apply_slips
  // and reads the numbers back. Each number is the LBA plus 1, so LBA 0 is stored as 1 and differs
  // from the zero that means no sector.
  Bytes numbered(records * SECTOR_SIZE, 0);
  for (std::size_t i = 0; i < records; ++i) {
    const std::int64_t lba = static_cast<std::int64_t>(i) - SET_LEAD_IN + 1;  // 0: none
    std::memcpy(numbered.data() + i * SECTOR_SIZE, &lba, sizeof lba);
  }
  Bytes placed = apply_slips(numbered, plan.slips, SET_LEAD_IN);
  // Keeps the records below LBA cut_at: a cut at 50 leaves 50 + 40 = 90 records. The minimum stops
  // a late cut from making the read longer.
  if (plan.cut_at)
    placed.resize(std::min(placed.size(), static_cast<std::size_t>(std::max<std::int64_t>(
                                              *plan.cut_at + SET_LEAD_IN, 0)) *
                                              SECTOR_SIZE));
  // A record the drive returned blank holds none of its sector's R-W data: its zeros are the
  // drive's, right only where the disc is silent by chance.
  const auto blanked = [&](std::int64_t lba) {
    // Tested against the sector the record holds, not the place it ended up in. A blank of 0
    // sectors runs to the end.
    return std::any_of(plan.blanks.begin(), plan.blanks.end(), [&](const Blank& b) {
      return lba >= b.first_lba &&
             (b.sectors == 0 || lba < b.first_lba + static_cast<std::int64_t>(b.sectors));
    });
  };
  std::vector<std::int64_t> held;
  for (std::size_t i = 0; i < placed.size() / SECTOR_SIZE; ++i) {
    std::int64_t lba = 0;
    std::memcpy(&lba, placed.data() + i * SECTOR_SIZE, sizeof lba);
    held.push_back(lba == 0 || blanked(lba - 1) ? NO_SECTOR : lba - 1);
  }
  return held;
}

}  // namespace

std::vector<std::uint8_t> choices_of_seed(unsigned seed, std::size_t count) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(count);
  // The C++ standard fixes what mt19937 puts out, so a seed gives the same bytes on every
  // platform.
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

ReadSet make_read_set(DumpOptions options, std::size_t sectors, const std::vector<ReadPlan>& plans,
                      std::vector<bool> has_toc) {
  options.lead_in = SET_LEAD_IN;  // the lead-in's last records alone: the merge needs no more
  std::vector<Pack> program = sample_program();
  std::vector<Pack> filled(sectors * PACKS_PER_SECTOR);
  for (std::size_t k = 0; k < filled.size(); ++k) filled[k] = program[k % program.size()];
  ReadSet set;
  set.program_sectors = sectors;
  Dump clean = build_dump(filled, options);
  set.toc = clean.toc;
  set.clean = std::move(clean.subcode);
  set.reads = build_reads(filled, options, plans);
  // Counted on the clean dump, lead-in included. The loop needs copy_of to name an earlier read,
  // whose entry is already in place; the altered part of a near copy does not change holds.
  const std::size_t records = set.clean.size() / SECTOR_SIZE;
  // A copy holds what the read it copies holds, and that read may be a copy itself.
  for (std::size_t k = 0; k < set.reads.size(); ++k)
    set.holds.push_back(plans[k].copy_of ? set.holds[*plans[k].copy_of]
                                         : sectors_held(plans[k], records));
  set.has_toc = std::move(has_toc);
  return set;
}

ReadSet draw_read_set(std::span<const std::uint8_t> choices) {
  Chooser c{choices, 0, {}};
  DumpOptions options;
  options.seed = c.byte() << 8 | c.byte();
  options.lead_out_area = 60;
  options.tracks = static_cast<std::size_t>(c.one_of({1, 1, 2, 3, 8}));
  // With one track the test stops before chance, so no byte is spent here.
  options.data_track = options.tracks > 1 && c.chance(50);
  const std::int64_t sectors = c.one_of({120, 300, 600, 1000});
  c.say(std::to_string(sectors) + " sectors in " + std::to_string(options.tracks) + " tracks" +
        (options.data_track ? ", the last data" : "") + ", seed " + std::to_string(options.seed));
  if (c.chance(64)) {
    const double rate = c.one_of({0.05, 0.1, 0.2});
    const std::int64_t length = c.one_of({50, 200, 800});
    const std::int64_t lba = c.in(0, sectors - 1);
    options.shared.push_back({rate, lba, static_cast<std::size_t>(length)});
    c.say("a scratch of " + std::to_string(rate) + " over " + std::to_string(length) + " from " +
          std::to_string(lba) + " in every read");
  }
  const std::vector<TrackPlan> tracks =
      plan_tracks(static_cast<std::size_t>(sectors), options.tracks, options.data_track);

  const std::size_t count = 2 + c.byte() % 5;
  std::vector<ReadPlan> plans(count);
  for (std::size_t k = 0; k < count; ++k) {
    ReadPlan& plan = plans[k];
    if (k > 0 && c.chance(20)) {
      // The remainder stays below k, so a copy points to an earlier read, as make_read_set needs:
      // for k = 3 it is 0, 1 or 2.
      plan.copy_of = c.byte() % k;
      plan.copy_altered = static_cast<std::size_t>(c.one_of({0, 3, 20}));
      c.say("read " + std::to_string(k + 1) + " a copy of read " +
            std::to_string(*plan.copy_of + 1) + " but " + std::to_string(plan.copy_altered));
      continue;
    }
    plan.symbol_error_rate = c.one_of({0.0, 0.005, 0.01, 0.02, 0.04, 0.08, 0.12});
    plan.pq_error_rate = c.one_of({0.0, 0.01, 0.02, 0.04});
    c.say("read " + std::to_string(k + 1) + " at " + std::to_string(*plan.symbol_error_rate) +
          " and P/Q " + std::to_string(*plan.pq_error_rate));
    draw_slips(c, plan, sectors, tracks, k);
    draw_q_damage(c, plan, sectors, tracks, k);
    draw_blank_and_cut(c, plan, sectors, k);
  }
  std::vector<bool> has_toc;
  // Drawn after all the plans, one byte per read, copies included.
  for (std::size_t k = 0; k < count; ++k) has_toc.push_back(!c.chance(40));
  ReadSet set =
      make_read_set(std::move(options), static_cast<std::size_t>(sectors), plans, has_toc);
  set.drawn = std::move(c.drawn);
  return set;
}

}  // namespace tolvex::mkdump
