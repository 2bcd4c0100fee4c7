// The songs' names from any pattern and titles: every stem safe on Linux and Windows alike,
// never empty, within both length limits, and no two alike as Windows compares them.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "rip/encoding.h"
#include "text/case_key.h"
#include "tracks/names.h"
#include "tracks/tracks.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

// Tells whether Windows would take the stem for a device name, which it does whatever the case or
// extension. "com1 .x" is cut at the first dot to "com1 ", loses the space and becomes "COM1",
// whose rest "1" matches; "COM10" leaves two digits and passes.
bool device(std::string stem) {
  stem = stem.substr(0, stem.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  // The lambda takes unsigned char because toupper is undefined for negative values, which bytes
  // above 0x7F can be as plain char.
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  if (stem.rfind("COM", 0) != 0 && stem.rfind("LPT", 0) != 0) return false;
  const std::string rest = stem.substr(3);
  // The superscript digits take two bytes each in UTF-8, so they are compared as strings and not
  // as one character.
  return (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') || rest == "\u00B9" ||
         rest == "\u00B2" || rest == "\u00B3";
}

// A C1 control (U+0080..U+009F) or a bidirectional embedding, override or isolate, as UTF-8.
bool steering(const std::string& stem) {
  for (const char* c :
       {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"}) {
    if (stem.find(c) != std::string::npos) return true;
  }
  // Writing the bound as k + 1 keeps an empty stem from wrapping size() - 1 around.
  for (std::size_t k = 0; k + 1 < stem.size(); ++k) {
    if (static_cast<unsigned char>(stem[k]) == 0xC2 &&
        static_cast<unsigned char>(stem[k + 1]) >= 0x80 &&
        static_cast<unsigned char>(stem[k + 1]) <= 0x9F)
      return true;
  }
  return false;
}

std::size_t utf16_units(const std::string& text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes count nothing. A lead byte from 0xF0 up starts a character beyond U+FFFF,
    // which needs a surrogate pair, so one-, two- and four-byte characters together give 1 + 1 + 2
    // = 4 units.
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto newline = text.find('\n');
  const std::string pattern = text.substr(0, newline);
  // Without a newline the whole input is the pattern; npos + 1 would wrap to 0 and read it again
  // as titles.
  const tolvex::tracks::TitlesFile titles =
      tolvex::tracks::parse_titles(newline == std::string::npos ? "" : text.substr(newline + 1));
  require(titles.error.empty() == (titles.line == 0));
  for (const auto& line : titles.lines)
    require(tolvex::rip::is_utf8(line.title) && tolvex::rip::is_utf8(line.performer));
  const bool usable = !tolvex::tracks::pattern_problem(pattern);
  std::vector<std::string> stems;
  // At least two stems are made even without titles, so that distinct_stems has a possible clash
  // to settle.
  for (std::size_t k = 0; k < titles.lines.size() || k < 2; ++k) {
    tolvex::tracks::NameFields fields;
    fields.number = static_cast<unsigned>(k + 1);
    fields.count = static_cast<unsigned>(titles.lines.size());
    if (k < titles.lines.size()) {
      fields.title = titles.lines[k].title;
      fields.performer = titles.lines[k].performer;
    }
    // A refused pattern goes to safe_stem as raw bytes, so that function must cope with any input.
    const std::string name = usable ? tolvex::tracks::expand_pattern(pattern, fields) : pattern;
    stems.push_back(tolvex::tracks::safe_stem(name, std::to_string(k + 1)));
  }
  // The checks below run on the result of this step, so a stem changed to be distinct must still
  // meet every rule.
  stems = tolvex::tracks::distinct_stems(stems);
  std::set<std::string> seen;
  for (const std::string& stem : stems) {
    require(!stem.empty() && tolvex::rip::is_utf8(stem));
    require(stem.back() != '.' && stem.back() != ' ');
    require(stem.find_first_of("<>:\"/\\|?*") == std::string::npos);
    require(std::none_of(stem.begin(), stem.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }));
    require(!device(stem));
    require(!steering(stem));
    require(stem.size() + tolvex::tracks::LONGEST_EXTENSION <= 255);
    require(utf16_units(stem) + tolvex::tracks::LONGEST_EXTENSION <= 255);
    require(seen.insert(tolvex::case_key_of(stem)).second);
  }
  return 0;
}
