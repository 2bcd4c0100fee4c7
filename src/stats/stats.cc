/*
 * Sorts packs into groups by their command, tallies how they fared in the P and Q checks, and
 * formats each group as a block of text. A table built at compile time maps a command to its
 * group. Packs are counted one by one with their flags or in bulk by command, and both ways use
 * that table, so the totals agree.
 */
#include "stats/stats.h"

#include "disc/cdg.h"
#include "ecc/q_parity.h"

namespace tolvex {
namespace {

constexpr std::size_t ALL = ALL_GROUP, ZERO = ZERO_GROUP, LINE_GRAPHICS = LINE_GRAPHICS_GROUP,
                      CDG = CD_PLUS_G_GROUP, CDEG = CD_PLUS_EG_GROUP,
                      OTHER_GRAPHICS = OTHER_GRAPHICS_GROUP, OTHER = OTHER_GROUP;

// The mode decides first; the item matters only in graphics mode, where an unlisted one counts as
// other graphics.
constexpr std::size_t group_of_trusted(Gf64 command) {
  const unsigned mode = cdg::mode_of(command);
  if (mode == cdg::MODE_ZERO) return ZERO;
  if (mode != cdg::MODE_GRAPHICS) return OTHER;
  switch (cdg::item_of(command)) {
    case cdg::ITEM_LINE_GRAPHICS:
      return LINE_GRAPHICS;
    case cdg::ITEM_CD_PLUS_G:
      return CDG;
    case cdg::ITEM_CD_PLUS_EG:
      return CDEG;
    default:
      return OTHER_GRAPHICS;
  }
}

static_assert(group_of_trusted(cdg::GRAPHICS_COMMAND) == CDG,
              "the renderer's command is the one counted as CD+G");

// The group of every command, looked up without a branch: a damaged sector's packs come in any
// order of commands.
constexpr std::array<std::uint8_t, FIELD_SIZE> make_command_groups() {
  std::array<std::uint8_t, FIELD_SIZE> groups{};
  for (unsigned command = 0; command < FIELD_SIZE; ++command)
    groups[command] = static_cast<std::uint8_t>(group_of_trusted(static_cast<Gf64>(command)));
  return groups;
}

constexpr auto COMMAND_GROUPS = make_command_groups();

// The mask drops the bits above the six-bit symbol, so the index stays inside the table.
std::size_t group_of(Gf64 command, bool q_failed) {
  // A command that fails its check cannot be trusted.
  return q_failed ? std::size_t{OTHER} : std::size_t{COMMAND_GROUPS[command & (FIELD_SIZE - 1)]};
}

}  // namespace

// The groups the statistics count and the kinds the map and the songs count agree.
static_assert([] {
  // graphics_kind and group_of_trusted each sort commands by tests of their own, so a change to
  // one alone stops the build here.
  for (unsigned command = 0; command < FIELD_SIZE; ++command) {
    const GraphicsKind kind = graphics_kind(static_cast<Gf64>(command));
    if ((kind == GraphicsKind::CD_PLUS_G) != (COMMAND_GROUPS[command] == CDG) ||
        (kind == GraphicsKind::CD_PLUS_EG) != (COMMAND_GROUPS[command] == CDEG))
      return false;
  }
  return true;
}());

GraphicsKind graphics_kind_beyond_repair(std::span<const Gf64, 24> pack) {
  const GraphicsKind read = graphics_kind(pack[0]);
  if (read != GraphicsKind::NONE) return read;
  if (q_parity_check(pack.first<Q_COVERED_SYMBOLS>())) return GraphicsKind::NONE;
  // The first Q sum is the XOR of the four symbols and is zero in a codeword, so the command must
  // be the XOR of the other three. That sum then holds by construction, and only the second one
  // tells whether the command fits.
  const std::array<Gf64, Q_COVERED_SYMBOLS> recovered{
      static_cast<Gf64>(pack[1] ^ pack[2] ^ pack[3]), pack[1], pack[2], pack[3]};
  return q_parity_check(recovered) ? graphics_kind(recovered[0]) : GraphicsKind::NONE;
}

namespace {

// Each flag adds 0 or 1, so one pack can raise several counts.
void add(StatGroup& group, bool corrected, bool uncorrected, bool q_failed) {
  ++group.total;
  group.p_corrected += corrected;
  group.p_uncorrected += uncorrected;
  group.q_errors += q_failed;
}

// Right-aligned in at least eight columns.
std::string column(std::uint64_t value) {
  std::string digits = std::to_string(value);
  if (digits.size() < 8) digits.insert(0, 8 - digits.size(), ' ');
  return digits;
}

}  // namespace

// The order must be that of StatGroupIndex, since the counting finds a group by its place alone.
StatGroups make_stat_groups() {
  return {StatGroup{"All"},  StatGroup{"zero"},  StatGroup{"line graphics"},
          StatGroup{"CD+G"}, StatGroup{"CD+EG"}, StatGroup{"other graphics"},
          StatGroup{"other"}};
}

// The pack goes into two groups, so the total of "All" is the sum of the other six and must not be
// added to them.
void count_pack(StatGroups& groups, Gf64 command, bool corrected, bool uncorrected, bool q_failed) {
  add(groups[ALL], corrected, uncorrected, q_failed);
  add(groups[group_of(command, q_failed)], corrected, uncorrected, q_failed);
}

void count_clean_packs(StatGroups& groups, const CleanPackTally& tally) {
  // Only totals rise, as these packs have no errors to count, and with no failed Q check the
  // command alone picks the group.
  for (unsigned command = 0; command < FIELD_SIZE; ++command) {
    const std::uint64_t packs = tally.by_command[command];
    groups[ALL].total += packs;
    groups[group_of(static_cast<Gf64>(command), false)].total += packs;
  }
}

std::string format_stat_group(const StatGroup& group) {
  if (group.total == 0) return {};
  std::string text;
  text.append(group.name).append(" packs:\n");
  text.append("  total:    ").append(column(group.total)).append("\n");
  text.append("  P errors: ").append(column(group.p_corrected)).append(" corrected");
  // The uncorrected part and the Q line appear only when there is something to report, while the
  // corrected count is printed even at 0.
  if (group.p_uncorrected != 0) {
    text.append(" / ").append(std::to_string(group.p_uncorrected)).append(" uncorrected");
  }
  text.append("\n");
  if (group.q_errors != 0) text.append("  Q errors: ").append(column(group.q_errors)).append("\n");
  text.append("\n");
  return text;
}

std::optional<FatalError> print_stat_group(Console& console, const StatGroup& group) {
  // An empty group ends here without a call to print, and that counts as success.
  if (group.total == 0) return std::nullopt;
  return print(console, format_stat_group(group));
}

}  // namespace tolvex
