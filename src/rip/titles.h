#pragma once

// A titles file: one "Performer - Title" line a track, from track 1, in UTF-8; a line without
// " - " is a title alone. tolvex-tracks names songs from it, tolvex-mkdump writes titles from it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::rip {

struct TitleLine {
  std::string performer, title;
};

TitleLine title_line(std::string_view line);

struct TitlesFile {
  std::vector<TitleLine> lines;
  std::size_t line = 0;  // where it went wrong
  std::string error;
};
TitlesFile parse_titles(std::string_view text);

}  // namespace tolvex::rip
