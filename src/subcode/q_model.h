#pragma once

// The Q channel a correct disc carries at each LBA, learnt from the reads' own Q records whose
// CRC holds and from the table of contents. In the program area a mode-1 Q names its track and
// index and carries two times: the absolute time, which counts up everywhere, and the time
// within the track, which counts up from 0 in index 1 and beyond, counts down to the track's
// start in its pregap (index 0), and counts up from 0 again in the lead-out (track AA).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "subcode/q_channel.h"
#include "toc/toc.h"

namespace tolvex {

/// One stretch of the disc where the Q follows one rule: its first four bytes (control and
/// ADR, track, index) are fixed, and the time within the track counts up from `zero_at` or
/// down to it.
struct QSegment {
  std::int64_t first = 0, last = 0;  // the LBAs it is known to cover
  std::uint8_t control_adr = 0x01;
  std::uint8_t track = 0x01;  // BCD, 0xAA for the lead-out
  std::uint8_t index = 0x01;  // BCD
  bool counts_down = false;   // a pregap
  std::int64_t zero_at = 0;   // the LBA whose time within the track is 0
  std::uint64_t records = 0;  // Q records that vouch for it; 0 when the TOC alone gives it
  // Where in the files the first of them stands, and whether another record stands elsewhere:
  // a copy of a read holds its records, chance CRCs among them, at the same places, and a read
  // that slipped may hold one record twice.
  std::size_t first_place = 0;
  std::uint64_t first_record = 0;  // a digest of that record's bytes
  bool elsewhere = false;
  // Seen at its first place in another read too, not byte for byte a copy's record.
  bool second_read = false;
  // How many of the 96 bits the Q of the records either side of its first place agree with
  // its own Q there, at the worse side: a damaged copy of the disc's Q agrees closely with the
  // disc's, a chance CRC's Q less.
  unsigned neighbour_fit = 0;
  bool operator==(const QSegment&) const = default;
};

/// Where a Q was first seen in the files, and whether another record shows it elsewhere: not
/// the same place (a copy of a read holds its records at the same places), nor the same bytes
/// (a read that slipped may return one record twice, its damage and all).
struct Sightings {
  std::size_t first_place = 0;
  std::uint64_t first_record = 0;  // a digest of that record's bytes
  bool elsewhere = false;
};

/// Good Q records of every read, by the rule each follows and the LBAs where it was seen.
struct QEvidence {
  std::vector<QSegment> rules;  // one per distinct rule, first..last over its records
  /// Mode-2 and mode-3 Qs (catalogue number, ISRC) whose CRC holds, by their first nine bytes.
  std::map<std::array<std::uint8_t, 9>, Sightings> other_modes;
};

/// A record's Q gathered from its bytes, and whether its CRC holds: what the model and the
/// placing of a read both look at, gathered once where the room for it can be had.
struct RecordQ {
  QBytes q{};
  bool crc_holds = false;
};

/// Adds the mode-1 Q records of the program area and the lead-out whose CRC holds, each at
/// the LBA its absolute time gives (not where the file puts it). With `gathered`, every
/// record's Q is kept there as well.
void gather_q_evidence(std::span<const std::uint8_t> subcode, QEvidence& evidence,
                       std::vector<RecordQ>* gathered = nullptr);

struct QModel {
  std::vector<QSegment> segments;  // by LBA, none overlapping
  /// The mode-2 and mode-3 Qs that two records or more carry: a disc's own repeat, a CRC that
  /// holds by chance does not.
  std::set<std::array<std::uint8_t, 9>> other_modes;
  bool every_track_known = false;  // from a TOC: no track begins where no segment shows it
};

/// A mode-2 or mode-3 Q whose CRC holds and that the disc carries elsewhere too.
bool model_knows_other_mode(const QModel& model, const QBytes& record);

/// The rules that a record at a second place in the files (not a copy's at the same place) or
/// the table of contents confirms, each stretched to where
/// its time within the track says it must begin; tracks the TOC lists and no record shows are
/// added from the TOC.
QModel build_q_model(const QEvidence& evidence, const TocResult* toc = nullptr);

/// What the model says of one LBA: nothing, one Q, or up to three between two segments where
/// the boundary is not known (the first going on, the second begun early, or the second's
/// pregap). `certain` when the one Q is vouched for by records or by where a track's time
/// begins.
struct QPrediction {
  std::uint8_t count = 0;
  QBytes q[3] = {};
  bool certain = false;
  bool holds(const QBytes& record) const {
    for (std::uint8_t k = 0; k < count; ++k) {
      if (record == q[k]) return true;
    }
    return false;
  }
};

QPrediction predict_q(const QModel& model, std::int64_t lba);

/// The Q of a segment at an LBA, its CRC set.
QBytes q_of_segment(const QSegment& segment, std::int64_t lba);

/// Whether the model carries exactly this Q at an LBA (one of its Qs there, when it offers
/// several): the first ten bytes compared, no CRC made.
bool model_carries(const QModel& model, std::int64_t lba, const QBytes& record);
/// The same, asked record after record: `hint` keeps the segment the last one fell in, which
/// nearly every next one falls in too.
bool model_carries(const QModel& model, std::int64_t lba, const QBytes& record, std::size_t& hint);

/// How many of the 96 bits of two Qs agree.
unsigned agreeing_bits(const QBytes& a, const QBytes& b);

/// The best agreement of a record's Q with what the model predicts at an LBA; 0 without a
/// prediction.
unsigned q_fit(const QModel& model, std::int64_t lba, const QBytes& record);

}  // namespace tolvex
