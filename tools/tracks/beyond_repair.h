#pragma once

// What a song's .cdg does with a pack whose P parity cannot repair it: drawn as read, dropped,
// or its command mended by its Q parity first. A player draws what it is given; a dropped colour
// table or memory preset costs the whole screen, a pack drawn as read mostly one tile.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolvex::tracks {

enum class BeyondRepair {
  AS_READ,      // every pack as tolvex wrote it
  DROP,         // every pack beyond repair made empty
  DROP_UNSURE,  // made empty where its command and instruction fail the Q check
  MEND,         // where they fail it, mended by Q when one of the four is wrong, else made empty
};

/// Measured on screen against the clean disc (bench/policy-table.sh), mending gets the fewest
/// pixels wrong in three of four cases and is within 21 % of the best in the fourth; drawing as
/// read is 1.7 to 120 times worse.
inline constexpr BeyondRepair DEFAULT_BEYOND_REPAIR = BeyondRepair::MEND;

std::optional<BeyondRepair> beyond_repair_named(std::string_view name);
std::string_view name_of(BeyondRepair policy);

struct Treated {
  std::uint64_t beyond_repair = 0;  // packs the P parity does not make whole
  std::uint64_t dropped = 0;
  std::uint64_t mended = 0;
  bool operator==(const Treated&) const = default;
};

/// The packs of a .cdg whose P parity fails, treated in place as the policy says.
Treated treat_beyond_repair(std::span<std::uint8_t> cdg, BeyondRepair policy);

}  // namespace tolvex::tracks
