#pragma once

// Placing a read: the LBA each of its records belongs to. A drive's subchannel may run late for
// a stretch and catch up, drop a sector or repeat one; the mode-1 Q channel says, where its CRC
// holds, which sector a record really is, and between two such anchors that disagree the
// damaged Q bits of the records tell where the read slipped.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "companion/q_channel.h"
#include "subcode/format.h"

namespace tolvex {

/// A stretch of records that lie `offset` sectors from where their place in the file says:
/// record index i holds the sector of LBA i - lead_in - offset.
struct Stretch {
  std::int64_t first_lba = 0;  // of the first record, where the file puts it
  std::uint64_t records = 0;
  std::int64_t offset = 0;
};

struct Placement {
  std::vector<std::int32_t> lba;  // per record
  std::vector<bool> q_crc_holds;  // per record
  /// Per record: its CRC holds and its Q's time is the LBA it is placed at, or it is of the
  /// lead-in, whose Q carries no such time.
  std::vector<bool> q_fits_place;
  std::vector<Stretch> slips;  // the stretches whose offset is not 0
  std::uint64_t q_good = 0;    // records whose mode-1 Q carries a time that its CRC vouches for
  std::optional<std::int64_t> failed_at;  // the LBA where no offset within the bound fits
};

/// The Q a sector `frames` further on carries: both times moved on, the CRC set.
QBytes q_moved(QBytes q, std::int64_t frames);

/// The LBA a mode-1 Q of the program area gives, its CRC known to hold; nothing for another
/// mode or the lead-in.
std::optional<std::int64_t> q_time(const QBytes& q);

/// `lead_in`: the records before LBA 0 in the file; a dump holds the whole lead-in.
Placement place_read(std::span<const std::uint8_t> subcode, std::int64_t max_slip,
                     std::int64_t lead_in = LBA_OFFSET);

}  // namespace tolvex
