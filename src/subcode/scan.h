#pragma once

// One pass over the .subcode data: packs of the TOC range are repaired, checked, reported,
// counted and written; everything else is only watched for data that should not be there.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ecc/syndrome_table.h"
#include "platform/io.h"
#include "stats/stats.h"
#include "subcode/format.h"
#include "toc/toc.h"

namespace tolvex {

struct PackOutcome {
  bool corrected = false;
  bool uncorrected = false;
  bool q_failed = false;
};

/// P-parity repair in place, then the Q check on the pack as the repair left it.
PackOutcome check_pack(Pack& pack);

/// The same for a pack whose syndromes the de-interleave gathered (SectorSyndromes): the repair
/// runs only where P fails.
PackOutcome check_pack(std::span<Gf64, PACK_SIZE> pack, PackSyndromes syndromes);

/// Prints anomaly lines and remembers that one was printed.
struct AnomalyReporter {
  Console& console;
  bool anomaly_reported = false;
};

struct ScanOutputs {
  OutputSink& cdg;
  OutputSink* sub = nullptr;  // only when a .sub output was asked for
};

/// One step of the scan: the checks, lines and writes of sector `index`, which must lie in
/// `infile`.
std::optional<FatalError> scan_sector(std::span<const std::uint8_t> infile, std::size_t index,
                                      const SectorRange& range, ScanOutputs outputs,
                                      StatGroups& groups, AnomalyReporter& reporter);

/// Every sector of the data, in order.
std::optional<FatalError> scan_sectors(std::span<const std::uint8_t> infile,
                                       const SectorRange& range, ScanOutputs outputs,
                                       StatGroups& groups, AnomalyReporter& reporter);

/// The packs that begin in the last two sectors are never rebuilt: their R-W bits must be clear.
std::optional<FatalError> check_subcode_tail(std::span<const std::uint8_t> infile,
                                             AnomalyReporter& reporter);

/// A dump cut short: the range a .toc gave runs beyond the data's last sector. Only for a range
/// from a .toc; without one the range always runs on past the data.
std::optional<FatalError> check_subcode_length(std::span<const std::uint8_t> infile,
                                               const SectorRange& range, AnomalyReporter& reporter);

}  // namespace tolvex
