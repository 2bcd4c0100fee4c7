#pragma once

// Every pack of the TOC range is counted in "All" and in one of six groups by mode and item.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "disc/cdg.h"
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

inline constexpr std::size_t STAT_GROUP_COUNT = 7;
/// The groups by their place: "All" first, then by mode and item.
enum StatGroupIndex : std::size_t {
  ALL_GROUP,
  ZERO_GROUP,
  LINE_GRAPHICS_GROUP,
  CD_PLUS_G_GROUP,
  CD_PLUS_EG_GROUP,
  OTHER_GRAPHICS_GROUP,
  OTHER_GROUP,
};

/// What a pack's command makes it for a player: CD+G (mode 1, item 1) or CD+EG (item 2), the
/// graphics a karaoke player draws, or neither.
enum class GraphicsKind { NONE, CD_PLUS_G, CD_PLUS_EG };
constexpr GraphicsKind graphics_kind(Gf64 command) {
  const unsigned symbol = command & (FIELD_SIZE - 1);
  if (cdg::mode_of(symbol) != cdg::MODE_GRAPHICS) return GraphicsKind::NONE;
  const unsigned item = cdg::item_of(symbol);
  return item == cdg::ITEM_CD_PLUS_G    ? GraphicsKind::CD_PLUS_G
         : item == cdg::ITEM_CD_PLUS_EG ? GraphicsKind::CD_PLUS_EG
                                        : GraphicsKind::NONE;
}

/// The same of a pack beyond repair, whose command is only as it was read: where the Q check
/// fails, the command that the Q parity gives from the instruction and the two Q symbols, where
/// they make a Q codeword with it, is taken too.
GraphicsKind graphics_kind_beyond_repair(std::span<const Gf64, 24> pack);
using StatGroups = std::array<StatGroup, STAT_GROUP_COUNT>;

StatGroups make_stat_groups();

void count_pack(StatGroups& groups, Gf64 command, bool corrected, bool uncorrected, bool q_failed);

/// Packs that passed both parity checks untouched, tallied by command and counted in bulk:
/// the same totals as one count_pack each with no flag set.
struct CleanPackTally {
  std::array<std::uint64_t, FIELD_SIZE> by_command{};
};
void count_clean_packs(StatGroups& groups, const CleanPackTally& tally);

/// The group's block of the closing report; empty when the group counted nothing.
std::string format_stat_group(const StatGroup& group);
std::optional<FatalError> print_stat_group(Console& console, const StatGroup& group);

}  // namespace tolvex
