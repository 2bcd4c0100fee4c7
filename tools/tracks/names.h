#pragma once

// The names of the songs' files: a pattern filled in from the titles, then made safe on Linux
// and Windows alike, and told apart where two songs would share one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::tracks {

struct NameFields {
  unsigned number = 0;  // the track's
  unsigned count = 0;   // tracks on the disc
  std::string title, performer, album, disc_id;
};

/// The escapes a pattern may hold and its one folder level at most ("%A/%n - %t"), or why it
/// cannot be used.
std::optional<std::string> pattern_problem(std::string_view pattern);

/// A pattern's folder part and file part: the folder part empty where it has none.
struct PatternParts {
  std::string_view folder, file;
};
PatternParts pattern_parts(std::string_view pattern);

/// Whether a part of a pattern is made of fields all of which are empty here: a title, a
/// performer, an album or a disc id, and no track number (" - " of "%a - %t" with no titles).
bool fields_all_empty(std::string_view part, const NameFields& fields);

/// %n the track's number in two digits, %N the count, %t the title, %a the performer, %A the
/// album, %d the disc id, %% a percent sign.
std::string expand_pattern(std::string_view pattern, const NameFields& fields);

/// The " - " separators that empty fields leave alone cut: "01 -  - Title" is "01 - Title",
/// "01 - " is "01", " - Title" is "Title".
std::string tidy_separators(std::string name);

/// Longest extension a song's files get, dot included: ".flac".
inline constexpr std::size_t LONGEST_EXTENSION = 5;

/// A file name stem any file system takes: the characters Windows refuses and control
/// characters become '_', as do bytes that are not UTF-8; no trailing dot or space; no device
/// name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension) as its first part; short
/// enough that with an extension it stays within 255 bytes of UTF-8 and 255 UTF-16 units, cut
/// at a character's boundary; `fallback` where nothing is left.
std::string safe_stem(std::string_view name, std::string_view fallback);

/// Stems that no two of a case-blind file system takes for one: a second "X" becomes "X (2)".
std::vector<std::string> distinct_stems(std::vector<std::string> stems);

}  // namespace tolvex::tracks
