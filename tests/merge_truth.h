#pragma once

// A merge held against the disc its reads were made from: every pack tolvex would write from
// the merged dump compared with the disc's, and every Q whose CRC holds with the disc's Q.

#include <cstdint>
#include <string>

#include "merge/merge.h"
#include "mkdump/read_sets.h"

namespace tolvex::testing {

/// Two slips of a read may meet, and a drop add one: the bound the merge is given.
inline constexpr std::int64_t SET_MAX_SLIP = 12;

struct TruthCount {
  bool refused = false;
  std::string refusal;           // why the merge refused
  std::uint64_t wrong = 0;       // packs tolvex writes from the merged dump that are not the disc's
  std::uint64_t named = 0;       // of those, named by tolvex or by the merge
  std::uint64_t silent = 0;      // of those, named by neither, where some read holds it right
  std::uint64_t unknowable = 0;  // named by neither, and no read gives tolvex the disc's pack
  std::uint64_t best_read_wrong = 0;  // the fewest any one read gives tolvex wrong
  std::uint64_t q_silent = 0;         // merged Qs whose CRC holds over another Q than the disc's
  std::string first_silent;           // the first silent pack or Q, as "LBA.pack" or "Q at LBA"
};

/// The set's reads as the merge takes them, named r-1, r-2, ..., each with the TOC where it
/// has one.
std::vector<merge::ReadInput> merge_inputs(const mkdump::ReadSet& set);

/// Merges the set's reads and counts against its clean disc.
TruthCount merge_against_truth(const mkdump::ReadSet& set);

/// The same for a merge already made.
TruthCount count_against_truth(const mkdump::ReadSet& set, const merge::MergeResult& merged);

/// Whether the count breaks the merge's promise: a silent pack or Q, or worse than a read.
bool broken(const TruthCount& count);

std::string describe(const TruthCount& count);

}  // namespace tolvex::testing
