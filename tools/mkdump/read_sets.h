#pragma once

// Random sets of reads of one disc, drawn from many kinds of damage at once, beside the disc
// itself undamaged: the ground truth a merge of the reads is held against.

#include <climits>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mkdump/dump_builder.h"

namespace tolvex::mkdump {

/// The records before LBA 0 each read of a set keeps: room for a slip at the program's start.
inline constexpr std::int64_t SET_LEAD_IN = 40;
inline constexpr std::int64_t NO_SECTOR = INT64_MIN;

struct ReadSet {
  Bytes clean;  // the disc undamaged, its lead-in cut to SET_LEAD_IN records
  Bytes toc;
  std::vector<Bytes> reads;  // cut alike
  std::vector<bool> has_toc;
  /// Per read, per record: the LBA of the sector it holds, or NO_SECTOR for a record of
  /// silence where the read slipped past its end or its drive returned no R-W data.
  std::vector<std::vector<std::int64_t>> holds;
  std::size_t program_sectors = 0;
  std::string drawn;  // what was drawn, one clause a choice, for a failure to say
};

/// Draws a set from `choices`, each byte one choice (past the end, zeros): a disc of one to
/// eight tracks, perhaps a data track, two to six reads, each with its own symbol and P/Q
/// damage, stretches of lost Q, slips of 1 to 8 sectors over 1 to 400 anywhere, drops,
/// repeats, blank stretches, cuts and near copies, and scratches every read meets alike.
ReadSet draw_read_set(std::span<const std::uint8_t> choices);

/// The set of one disc of `sectors` program sectors made as `options` says, one read a plan,
/// each with its .toc where `has_toc` says so: the cases a test names.
ReadSet make_read_set(DumpOptions options, std::size_t sectors, const std::vector<ReadPlan>& plans,
                      std::vector<bool> has_toc);

/// `count` choice bytes from a seed.
std::vector<std::uint8_t> choices_of_seed(unsigned seed, std::size_t count = 256);

}  // namespace tolvex::mkdump
