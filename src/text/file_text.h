#pragma once

// The words every message uses for files: a file's trouble said the one way, a count with its
// unit, and a small file read whole or the line that says why it cannot be.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tolvex {

/// "\"path\": <action>: <system message> (os error N)", the way every message names a file.
std::string file_problem(const platform::NativeString& path, std::string_view action,
                         platform::SystemError error);

/// Why an input cannot be opened for reading: a directory said as such (Windows gives only
/// "access denied" for it), else the system's reason.
std::string open_problem(const platform::NativeString& path, platform::SystemError error);

/// "1 sector", "2 sectors".
std::string count_of(std::uint64_t n, const char* unit);

/// A whole small file, refused beyond `limit` bytes (a link to a device, a wrong file).
struct SmallRead {
  std::string text;
  std::optional<std::string> problem;
};
SmallRead read_small_file(const platform::NativeString& path, std::uint64_t limit);

}  // namespace tolvex
