#pragma once

// A song's .zip through the zip library: its .cdg deflated, its audio stored (players read it
// as it stands), both at the archive's root.

#include <optional>
#include <span>
#include <string>

#include "platform/platform.h"

namespace tolvex::tracks {

bool zip_available();

/// Writes the archive at `archive` (a scratch file the caller removes): `cdg_name` from `cdg`,
/// and `audio_name` from the file `audio` when there is one. The failure's text, or nothing.
std::optional<std::string> write_zip(const platform::NativeString& archive,
                                     const std::string& cdg_name, std::span<const std::uint8_t> cdg,
                                     const std::string& audio_name,
                                     const std::optional<platform::NativeString>& audio);

}  // namespace tolvex::tracks
