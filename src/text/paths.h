#pragma once

// Path text handling of the run driver: input names from the image name, and paths as they are
// shown in messages.

#include <string>
#include <string_view>

namespace tolvex {

enum class PathStyle {
  POSIX,    // '/' separates; no drive prefix
  WINDOWS,  // '/' and '\' separate; a drive prefix such as "C:" belongs to the root
};

#ifdef _WIN32
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::WINDOWS;
#else
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::POSIX;
#endif

/// The path with the extension of its last component replaced; a path without a file name
/// (empty, only a root, or ending in "..") comes back unchanged.
std::string replace_extension(std::string_view path, std::string_view extension,
                              PathStyle style = NATIVE_PATH_STYLE);

/// A path a file names from inside it (a cue sheet's FILE), taken from the folder that file is
/// in; an absolute one, or one with a drive on Windows, stands as it is.
std::string path_beside(std::string_view file, std::string_view named,
                        PathStyle style = NATIVE_PATH_STYLE);

/// The path in double quotes, escaped so that every byte of it can be told from the message:
/// \\ \" \' \t \r \n \0, \u{...} for characters that do not print or that combine (on Windows
/// also for an unpaired surrogate, which the WTF-8 path carries as a code point), and \xHH for
/// bytes that are not UTF-8.
std::string quote_path(std::string_view path, PathStyle style = NATIVE_PATH_STYLE);

/// The path in double quotes as the user typed it, for the companions' messages: the same
/// escapes, but for backslashes and single quotes, which stand as they are.
std::string show_path(std::string_view path, PathStyle style = NATIVE_PATH_STYLE);

/// Whether the code point shows as itself inside a quoted path.
bool prints_as_itself(char32_t code_point);

}  // namespace tolvex
