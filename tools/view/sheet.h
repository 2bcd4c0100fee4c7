#pragma once

// A contact sheet of a CD+G stream: the screen just before every clear (the page a singer has
// sung) and at least every ten seconds, each with its time beneath it, four to a row.

#include <cstdint>
#include <span>
#include <vector>

#include "subcode/format.h"

namespace tolvex::view {

inline constexpr std::size_t kSheetStep = 10 * 300;  // packs: ten seconds

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

/// The packs after which a frame is taken: before each screen clear, every ten seconds since
/// the last frame, and at the end.
std::vector<std::size_t> sheet_moments(std::span<const Pack> packs);

Image contact_sheet(std::span<const Pack> packs);

}  // namespace tolvex::view
