#pragma once

// Several reads of one damaged disc made into one dump: each read placed at the LBAs its records
// belong to, each pack chosen from what the reads hold, the chosen symbols written back into the
// slots they came from, P by majority and Q from a read whose CRC holds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "subcode/format.h"

namespace tolvex::merge {

using platform::NativeString;

struct ReadInput {
  NativeString name;  // as the user gave it
  platform::FileBytes subcode;
  std::optional<std::vector<std::uint8_t>> toc;
};

struct MergeResult {
  std::vector<std::uint8_t> subcode;
  std::optional<std::vector<std::uint8_t>> toc;
  std::vector<std::string> lines;    // the report, one line each, without the program's name
  std::uint64_t beyond_repair = 0;   // packs written that are no codeword
  std::optional<std::string> error;  // why nothing can be written
};

/// The most reads one merge takes.
inline constexpr std::size_t MOST_READS = 16;

/// How the merge goes: with the short cuts for what nearly every disc is made of (packs every
/// read holds alike or nearly, sectors whose P and Q the records agree on), or the plain form
/// they must agree with: every pack chosen by the chooser, every sector's P and Q bit by bit.
enum class MergePath { SHORT_CUTS, PLAIN };

/// `reads` holds two to MOST_READS reads, each with `lead_in` records before LBA 0 (a dump
/// holds the whole lead-in).
MergeResult merge_reads(const std::vector<ReadInput>& reads, std::int64_t max_slip,
                        std::int64_t lead_in = LBA_OFFSET, MergePath path = MergePath::SHORT_CUTS);

}  // namespace tolvex::merge
