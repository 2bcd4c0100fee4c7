/*
 * Splits a text into lines and each line into performer and title; one line that isn't UTF-8
 * empties the result, leaving its number, counted from 1.
 */
#include "rip/titles.h"

#include "rip/encoding.h"

namespace tolvex::rip {

TitleLine title_line(std::string_view line) {
  // The first separator decides: "A - B - C" gives performer "A" and title "B - C".
  const auto dash = line.find(" - ");
  if (dash == std::string_view::npos) return {{}, std::string(line)};
  return {std::string(line.substr(0, dash)), std::string(line.substr(dash + 3))};
}

TitlesFile parse_titles(std::string_view text) {
  TitlesFile titles;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  for (std::size_t number = 1; !text.empty(); ++number) {
    const std::string_view line = take_line(text);
    if (!is_utf8(line)) {
      titles.line = number;
      titles.error = "not UTF-8 text; save it as UTF-8";
      titles.lines.clear();
      return titles;
    }
    titles.lines.push_back(title_line(line));
  }
  return titles;
}

}  // namespace tolvex::rip
