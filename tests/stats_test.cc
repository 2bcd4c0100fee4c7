/*
 * Checks how packs are sorted into the report's groups and how a group is turned into text. Each
 * counting case starts from fresh groups, counts one pack and then looks at all the groups, so a
 * count that lands in a wrong place fails as well as one that is missing. The formatting cases
 * compare whole blocks of text, spaces and blank lines included.
 */
#include "stats/stats.h"

#include <gtest/gtest.h>

namespace tolvex {
namespace {

// Returns groups.size() for an unknown name. That matches no index, so a misspelt group in a case
// makes the test fail instead of reading out of bounds.
std::size_t group_index(const StatGroups& groups, std::string_view name) {
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].name == name) return i;
  }
  return groups.size();
}

TEST(MakeStatGroups, SevenGroupsInReportOrder) {
  const StatGroups groups = make_stat_groups();
  const char* names[] = {"All",   "zero",           "line graphics", "CD+G",
                         "CD+EG", "other graphics", "other"};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i].name, names[i]);
    EXPECT_EQ(
        groups[i].total + groups[i].p_corrected + groups[i].p_uncorrected + groups[i].q_errors, 0U);
  }
}

// The command's upper three bits are the mode and its lower three the item: 9 is mode 1, item 1,
// hence CD+G, and 16 is mode 2, hence "other". A failed Q check sends the pack to "other" whatever
// its command, while a P failure alone does not move it.
TEST(CountPack, ChoosesTheGroupByModeItemAndQCheck) {
  struct Case {
    Gf64 command;
    bool corrected, uncorrected, q_failed;
    const char* group;
  };
  const Case cases[] = {
      {0, false, false, false, "zero"},
      {7, false, false, false, "zero"},
      {8, false, false, false, "line graphics"},
      {9, true, false, false, "CD+G"},
      {10, false, false, false, "CD+EG"},
      {11, false, false, false, "other graphics"},
      {15, false, false, false, "other graphics"},
      {16, false, false, false, "other"},
      {63, false, false, false, "other"},
      {9, false, false, true, "other"},
      {9, false, true, false, "CD+G"},
      {0, false, true, true, "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("command ") + std::to_string(c.command));
    StatGroups groups = make_stat_groups();
    count_pack(groups, c.command, c.corrected, c.uncorrected, c.q_failed);
    const std::size_t chosen = group_index(groups, c.group);
    for (std::size_t i = 0; i < groups.size(); ++i) {
      // Index 0 is "All", which takes every pack on top of the chosen group.
      const bool counted = i == 0 || i == chosen;
      EXPECT_EQ(groups[i].total, counted ? 1U : 0U) << groups[i].name;
      EXPECT_EQ(groups[i].p_corrected, counted && c.corrected ? 1U : 0U);
      EXPECT_EQ(groups[i].p_uncorrected, counted && c.uncorrected ? 1U : 0U);
      EXPECT_EQ(groups[i].q_errors, counted && c.q_failed ? 1U : 0U);
    }
  }
}

// Numbers are right-aligned in eight columns and push the line wider when longer. The uncorrected
// part and the Q line appear only when their counts are not zero; the P line appears in any group
// that has packs.
TEST(FormatStatGroup, ReportLayout) {
  struct Case {
    const char* name;
    StatGroup group;
    const char* text;
  };
  const Case cases[] = {
      {"empty group prints nothing", {"zero", 0, 0, 0, 0}, ""},
      {"short P line without Q line",
       {"zero", 12, 3, 0, 0},
       "zero packs:\n  total:          12\n  P errors:        3 corrected\n\n"},
      {"worked example",
       {"CD+G", 1234, 5, 2, 0},
       "CD+G packs:\n  total:        1234\n  P errors:        5 corrected / 2 uncorrected\n\n"},
      {"Q line",
       {"other", 4, 0, 0, 4},
       "other packs:\n  total:           4\n  P errors:        0 corrected\n  Q errors:        "
       "4\n\n"},
      {"wide numbers take their room",
       {"All", 1234567890, 123456789, 1, 12345678},
       "All packs:\n  total:    1234567890\n  P errors: 123456789 corrected / 1 uncorrected\n"
       "  Q errors: 12345678\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_stat_group(c.group), c.text);
  }
}

TEST(PrintStatGroup, OneCallPerNonEmptyGroup) {
  std::string captured;
  Console console{&captured};
  // Only the name is given, so the counters are zero and the group counts as empty: success, with
  // no output.
  EXPECT_FALSE(print_stat_group(console, StatGroup{"zero"}));
  EXPECT_EQ(captured, "");
  EXPECT_FALSE(print_stat_group(console, StatGroup{"zero", 1, 0, 0, 0}));
  EXPECT_EQ(captured, "zero packs:\n  total:           1\n  P errors:        0 corrected\n\n");
}

}  // namespace
}  // namespace tolvex
