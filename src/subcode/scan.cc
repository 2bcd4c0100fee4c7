#include "subcode/scan.h"

#include <algorithm>
#include <cstdio>

#include "ecc/p_parity.h"
#include "ecc/q_parity.h"
#include "subcode/deinterleave.h"

namespace tolvex {
namespace {

constexpr std::int64_t kFramesPerSecond = 75;
constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::int64_t kFramesPerMinute = kFramesPerSecond * kSecondsPerMinute;
constexpr std::size_t kUnwindowedSectors = WINDOW_SECTORS - 1;  // sectors 0 and 1
constexpr Gf64 kHighestModeZeroCommand = 7;
constexpr std::uint8_t kRwBits = 0x3F;

using Bytes = std::span<const std::uint8_t>;

Bytes sector_at(Bytes infile, std::size_t index) {
  return infile.subspan(SECTOR_SIZE * index, SECTOR_SIZE);
}

bool any_bits(Bytes bytes, std::uint8_t mask) {
  return std::any_of(bytes.begin(), bytes.end(),
                     [mask](std::uint8_t b) { return (b & mask) != 0; });
}

std::optional<FatalError> report(AnomalyReporter& reporter, const std::string& line) {
  reporter.anomaly_reported = true;
  return print(reporter.console, line);
}

// "<LBA in at least six columns>.<pack>"
std::string pack_place(std::size_t index, std::size_t pack) {
  char text[48];
  std::snprintf(text, sizeof text, "%6lld.%zu", static_cast<long long>(lba_of_index(index)), pack);
  return text;
}

std::string q_symbols_hex(const Pack& pack) {
  const std::uint32_t value = (std::uint32_t{pack[0]} << 24) | (std::uint32_t{pack[1]} << 16) |
                              (std::uint32_t{pack[2]} << 8) | pack[3];
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

std::optional<FatalError> check_start_sector(Bytes infile, std::size_t index,
                                             AnomalyReporter& reporter) {
  if (!any_bits(sector_at(infile, index), 0xFF)) return std::nullopt;
  return report(reporter, "non-zero sector at start of .subcode: " +
                              std::to_string(lba_of_index(index)) + "\n");
}

SectorPacks window_packs(Bytes infile, std::size_t index) {
  const Bytes window = infile.subspan(SECTOR_SIZE * (index - kUnwindowedSectors), WINDOW_SIZE);
  return deinterleave_packs(SymbolWindow(window.data(), WINDOW_SIZE));
}

std::optional<FatalError> check_outside_sector(Bytes infile, std::size_t index,
                                               AnomalyReporter& reporter) {
  SectorPacks packs = window_packs(infile, index);
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
    const PackOutcome outcome = check_pack(packs[p]);
    if (!outcome.uncorrected && !outcome.q_failed && packs[p][0] <= kHighestModeZeroCommand) {
      continue;
    }
    if (auto fatal =
            report(reporter, "non-zero pack outside TOC at " + pack_place(index, p) + "\n")) {
      return fatal;
    }
  }
  return std::nullopt;
}

std::optional<FatalError> report_pack(std::size_t index, std::size_t p, const Pack& pack,
                                      const PackOutcome& outcome, AnomalyReporter& reporter) {
  if (outcome.uncorrected) {
    const std::string line =
        msf_text(lba_of_index(index)) + ": P uncorrected " + pack_place(index, p) + "\n";
    if (auto fatal = report(reporter, line)) return fatal;
  }
  if (outcome.q_failed) {
    const std::string line = msf_text(lba_of_index(index)) + ": Q error " + pack_place(index, p) +
                             ": " + q_symbols_hex(pack) + "\n";
    if (auto fatal = report(reporter, line)) return fatal;
  }
  return std::nullopt;
}

std::optional<FatalError> scan_inside_sector(Bytes infile, std::size_t index, ScanOutputs outputs,
                                             StatGroups& groups, AnomalyReporter& reporter) {
  SectorPacks packs = window_packs(infile, index);
  for (std::size_t p = 0; p < PACKS_PER_SECTOR; ++p) {
    const PackOutcome outcome = check_pack(packs[p]);
    if (auto fatal = report_pack(index, p, packs[p], outcome, reporter)) return fatal;
    count_pack(groups, packs[p][0], outcome.corrected, outcome.uncorrected, outcome.q_failed);
    if (auto fatal = write_cdg_pack(outputs.cdg, packs[p])) return fatal;
  }
  if (outputs.sub == nullptr) return std::nullopt;
  return write_sub_sector(*outputs.sub, SectorBytes(sector_at(infile, index).data(), SECTOR_SIZE));
}

}  // namespace

PackOutcome check_pack(Pack& pack) {
  PackOutcome outcome;
  if (!all_zero(p_parity_syndromes(pack))) {
    const bool uncorrected = p_parity_correct(pack);
    outcome.corrected = !uncorrected;
    outcome.uncorrected = uncorrected;
  }
  outcome.q_failed = !q_parity_check(std::span<const Gf64>(pack).first(kQCoveredSymbols));
  return outcome;
}

std::string msf_text(std::int64_t lba) {
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld.%02lld",
                static_cast<long long>(lba / kFramesPerMinute),
                static_cast<long long>((lba / kFramesPerSecond) % kSecondsPerMinute),
                static_cast<long long>(lba % kFramesPerSecond));
  return text;
}

std::optional<FatalError> scan_sector(std::span<const std::uint8_t> infile, std::size_t index,
                                      const SectorRange& range, ScanOutputs outputs,
                                      StatGroups& groups, AnomalyReporter& reporter) {
  if (index < kUnwindowedSectors) return check_start_sector(infile, index, reporter);
  if (!contains(range, index)) return check_outside_sector(infile, index, reporter);
  return scan_inside_sector(infile, index, outputs, groups, reporter);
}

std::optional<FatalError> scan_sectors(std::span<const std::uint8_t> infile,
                                       const SectorRange& range, ScanOutputs outputs,
                                       StatGroups& groups, AnomalyReporter& reporter) {
  const std::size_t sector_count = infile.size() / SECTOR_SIZE;
  for (std::size_t index = 0; index < sector_count; ++index) {
    if (auto fatal = scan_sector(infile, index, range, outputs, groups, reporter)) return fatal;
  }
  return std::nullopt;
}

std::optional<FatalError> check_subcode_tail(std::span<const std::uint8_t> infile,
                                             AnomalyReporter& reporter) {
  const std::size_t sector_count = infile.size() / SECTOR_SIZE;
  // A file of fewer than two sectors has its tail checked over the sectors it has.
  const std::size_t first =
      sector_count < kUnwindowedSectors ? 0 : sector_count - kUnwindowedSectors;
  for (std::size_t index = first; index < sector_count; ++index) {
    if (!any_bits(sector_at(infile, index), kRwBits)) continue;
    if (auto fatal = report(reporter, "non-zero RW in sector at end of .subcode: " +
                                          std::to_string(lba_of_index(index)) + "\n")) {
      return fatal;
    }
  }
  return std::nullopt;
}

}  // namespace tolvex
