#pragma once

// A picture as PNG, through libpng.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvex::screen {

bool png_available();

/// RGB rows, 8 bits a channel: the PNG's bytes, or why it could not be made.
struct PngBytes {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> problem;
};
PngBytes png_of(std::span<const std::uint8_t> rgb, int width, int height);

}  // namespace tolvex::screen
