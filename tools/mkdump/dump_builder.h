#pragma once

// Synthetic disc dumps: a lead-in, a program of packs from LBA 0 and a lead-out area, with the
// faults a damaged disc shows injected on request.

#include <cstdint>
#include <optional>
#include <vector>

#include "subcode/format.h"

namespace tolvex::mkdump {

using Bytes = std::vector<std::uint8_t>;

struct Burst {
  std::int64_t first_lba = 0;
  std::size_t sectors = 0;
};

struct PackDamage {
  std::size_t packs = 0;    // how many packs
  std::size_t symbols = 0;  // damaged symbols in each
};

/// Damage that every read of the disc meets alike: a scratch each drive reads the same way.
struct SharedDamage {
  double rate = 0;  // share of the stretch's R-W symbols hit
  std::int64_t first_lba = 0;
  std::size_t sectors = 0;
};

struct DumpOptions {
  unsigned seed = 1;
  std::size_t lead_out_area = 150;  // sectors recorded after the program
  double symbol_error_rate = 0;     // share of the program's R-W symbols hit at random
  std::vector<Burst> bursts;
  std::vector<PackDamage> damage;
  std::size_t stray_lead_in = 0;     // graphics packs in the lead-in
  std::size_t stray_lead_out = 0;    // graphics packs after the lead-out
  bool dirty_start = false;          // non-zero bytes in the first two sectors
  bool dirty_end = false;            // R-W bits in the last two sectors
  std::int64_t lead_out_shift = 0;   // the TOC's lead-out minus the program's length
  double pq_error_rate = 0;          // share of the program's P and Q bits flipped at random
  std::vector<SharedDamage> shared;  // for several reads: the same in each
  std::size_t tracks = 1;            // the program cut into this many tracks
  bool data_track = false;           // the last of them a data track
  /// Records before LBA 0: a whole dump holds the lead-in; tests that look at the program
  /// alone keep fewer, and get the same records as a whole dump cut to them.
  std::int64_t lead_in = LBA_OFFSET;
};

/// A track of the synthetic disc: its pregap (index 0) from `pregap` up to `start`, where its
/// index 1 begins.
struct TrackPlan {
  std::uint8_t number = 1;
  std::int64_t pregap = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;  // the next track's pregap, or the lead-out
  bool data = false;
};

/// The program's sectors cut into `tracks` tracks of (nearly) one length; every track after
/// the first begins with a pregap of up to two seconds, a third of it at most.
std::vector<TrackPlan> plan_tracks(std::size_t program_sectors, std::size_t tracks, bool data);

/// The most reads of one disc made at once.
inline constexpr std::int64_t MOST_READS = 16;

/// Where a read of the disc is out of step with the disc: its records hold other sectors.
struct Slip {
  enum class Kind {
    LATE,    // `sectors` records from `lba` on hold the sectors `offset` before them, then it
             // catches up
    DROP,    // the record of `lba` is missing: every later one comes a record early
    REPEAT,  // the record of `lba` comes twice: every later one comes a record late
  };
  Kind kind = Kind::LATE;
  std::int64_t lba = 0;
  std::size_t sectors = 0;
  std::int64_t offset = 0;
};

/// Several reads of one disc: each its own damage (the seed's own random choices), its slips,
/// or a byte copy of an earlier read.
/// A stretch of sectors where a read holds no R-W data: the drive returned zeros there.
struct Blank {
  std::int64_t first_lba = 0;
  std::size_t sectors = 0;  // 0: to the end of the read
};

/// A stretch where a read's Q bits are damaged much more than elsewhere: `rate` of them
/// flipped, or every one read as zero.
struct QDamage {
  std::int64_t first_lba = 0;
  std::size_t sectors = 0;
  double rate = 0;
  bool zero = false;
};

struct ReadPlan {
  std::vector<Slip> slips;
  std::optional<std::size_t> copy_of;  // index of an earlier read
  std::vector<Blank> blanks;
  std::size_t copy_altered = 0;  // records of a copy damaged anew: a near-copy
  std::vector<QDamage> q_damage;
  std::optional<std::int64_t> cut_at;  // the read ends before the record of this LBA
  // This read's own rates, where they are not the options' (one drive reads worse).
  std::optional<double> symbol_error_rate, pq_error_rate;
};

struct DamagedPack {
  std::size_t pack_number = 0;  // in the file's pack sequence
  std::size_t symbols = 0;
};

struct Dump {
  Bytes subcode;
  Bytes toc;
  std::uint32_t lead_out = 0;  // as the TOC gives it
  std::size_t program_sectors = 0;
  std::vector<Pack> program;         // as laid down: parity set, whole sectors
  std::vector<DamagedPack> damaged;  // the packs of --damage, in pack order
  std::vector<TrackPlan> tracks;
};

/// The program is encoded (Q, then P parity) and laid down from LBA 0 on.
Dump build_dump(std::vector<Pack> program, const DumpOptions& options);

/// The same disc read once per plan: the program laid down once, then for read k the damage of
/// `options` drawn with seed `options.seed + k`, then its slips.
std::vector<Bytes> build_reads(std::vector<Pack> program, const DumpOptions& options,
                               const std::vector<ReadPlan>& plans);

/// The records of a read placed as its slips place them; `lead_in` records precede LBA 0.
Bytes apply_slips(const Bytes& subcode, const std::vector<Slip>& slips,
                  std::int64_t lead_in = LBA_OFFSET);

/// A READ TOC response: the tracks (none: track 1 at LBA 0), then the lead-out.
Bytes make_toc(std::uint32_t lead_out, const std::vector<TrackPlan>& tracks = {});

/// The pack number of the first pack that begins at LBA 0.
constexpr std::size_t first_program_pack() {
  return static_cast<std::size_t>(LBA_OFFSET) * PACKS_PER_SECTOR;
}

}  // namespace tolvex::mkdump
