#pragma once

// Every pack of the TOC range is counted in "All" and in one of six groups by mode and item.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ecc/gf64.h"
#include "platform/io.h"

namespace tolvex {

struct StatGroup {
  std::string_view name;
  std::uint64_t total = 0;
  std::uint64_t p_corrected = 0;
  std::uint64_t p_uncorrected = 0;
  std::uint64_t q_errors = 0;
};

inline constexpr std::size_t kStatGroupCount = 7;
using StatGroups = std::array<StatGroup, kStatGroupCount>;

StatGroups make_stat_groups();

void count_pack(StatGroups& groups, Gf64 command, bool corrected, bool uncorrected, bool q_failed);

/// Packs that passed both parity checks untouched, tallied by command and counted in bulk:
/// the same totals as one count_pack each with no flag set.
struct CleanPackTally {
  std::array<std::uint64_t, kFieldSize> by_command{};
};
void count_clean_packs(StatGroups& groups, const CleanPackTally& tally);

/// The group's block of the closing report; empty when the group counted nothing.
std::string format_stat_group(const StatGroup& group);
std::optional<FatalError> print_stat_group(Console& console, const StatGroup& group);

}  // namespace tolvex
