#pragma once

// A song's .zip through the zip library: its .cdg deflated, its audio stored (players read it
// as it stands), both at the archive's root.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tolvex::tracks {

bool zip_available();

/// The archive's bytes, made in memory (no file of the zip library's own is left anywhere):
/// `cdg_name` from `cdg`, and `audio_name` from the file `audio` when there is one. The
/// failure's text, or nothing.
std::optional<std::string> zip_bytes(std::vector<std::uint8_t>& archive,
                                     const std::string& cdg_name, std::span<const std::uint8_t> cdg,
                                     const std::string& audio_name,
                                     const std::optional<platform::NativeString>& audio);

}  // namespace tolvex::tracks
