/*
 * Fills a name pattern in from a track's fields and turns the result into file name stems that are
 * legal, short enough and distinct. pattern_problem vets a pattern first; pattern_parts then
 * splits it at its one slash, so that the folder and the file part can be expanded, tidied and
 * passed through safe_stem separately. distinct_stems comes last, over the whole set, since a
 * clash shows only there. Nothing is kept between calls.
 */
#include "tracks/names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <set>

#include "rip/encoding.h"
#include "text/case_key.h"

namespace tolvex::tracks {
namespace {

constexpr std::size_t MOST_BYTES = 255;
constexpr std::size_t MOST_UNITS = 255;
constexpr std::string_view REFUSED = "<>:\"/\\|?*";
constexpr std::array<std::string_view, 4> DEVICES = {"CON", "PRN", "AUX", "NUL"};

// Pads to at least two digits: 7 gives "07", 12 stays "12", 100 keeps its three.
std::string two_digits(unsigned n) {
  std::string text = std::to_string(n);
  if (n < 10) text.insert(text.begin(), '0');
  return text;
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// COM and LPT take a digit 0 to 9, or the superscripts one to three (U+00B9, U+00B2, U+00B3).
bool port_number(std::string_view rest) {
  if (rest.size() == 1) return rest[0] >= '0' && rest[0] <= '9';
  // Each superscript takes two bytes in UTF-8, so the one-byte test above cannot match it.
  return rest == "\u00B9" || rest == "\u00B2" || rest == "\u00B3";
}

// Judges what stands before the first dot, in capitals and without trailing spaces: "nul .txt"
// counts as "NUL". The port must be all that follows the three letters, so "COM1" is a device and
// "COM10" is not.
bool device_name(std::string_view stem) {
  const std::string first = upper_ascii(stem.substr(0, stem.find('.')));
  std::string_view name = first;
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (std::find(DEVICES.begin(), DEVICES.end(), name) != DEVICES.end()) return true;
  return name.size() >= 4 && (name.substr(0, 3) == "COM" || name.substr(0, 3) == "LPT") &&
         port_number(name.substr(3));
}

// The code point of a well-formed UTF-8 sequence of `length` bytes.
char32_t code_point(std::string_view bytes) {
  const auto b = [&](std::size_t k) {
    // Through unsigned char, or a byte above 0x7F could be sign-extended into the high bits.
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[k]));
  };
  switch (bytes.size()) {
    case 1:
      return b(0);
    case 2:
      // The bytes C3 A9 give 0x03 << 6 | 0x29, which is 0xE9.
      return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3:
      return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default:
      return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

// Characters that steer a terminal or turn the text a reader sees: controls, C0 and C1 (CSI
// and NEL among them), and the bidirectional embeddings, overrides and isolates.
bool steers(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

void trim_end(std::string& text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
}

// Cut at a character's boundary so that the stem, `more` bytes of ASCII after it and the
// longest extension fit both limits.
void cut_to_fit(std::string& stem, std::size_t more = 0) {
  std::size_t bytes = 0, units = 0, at = 0;
  while (at < stem.size()) {
    // A length of 0 still counts as one byte, or the loop would stand still.
    const std::size_t length = std::max<std::size_t>(rip::utf8_length_at(stem, at), 1);
    const std::size_t char_units = length == 4 ? 2 : 1;
    // With the extension's 5 bytes kept free, a stem holds 250 bytes. A three-byte character
    // starting at 249 would need 249 + 3 + 5 = 257, so the cut falls before it.
    if (bytes + length + more + LONGEST_EXTENSION > MOST_BYTES ||
        units + char_units + more + LONGEST_EXTENSION > MOST_UNITS)
      break;
    bytes += length;
    units += char_units;
    at += length;
  }
  stem.resize(at);
}

}  // namespace

std::optional<std::string> pattern_problem(std::string_view pattern) {
  const auto slash = pattern.find('/');
  if (slash != std::string_view::npos) {
    if (pattern.find('/', slash + 1) != std::string_view::npos)
      return std::string("a pattern holds one folder level at most");
    if (slash == 0 || slash + 1 == pattern.size())
      return std::string("a folder level needs a name on both sides of its /");
  }
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    if (pattern[k] != '%') continue;
    if (k + 1 == pattern.size()) return std::string("a pattern may not end in a lone %");
    if (std::string_view("nNtaAd%").find(pattern[k + 1]) == std::string_view::npos)
      return "unknown escape %" + std::string(1, pattern[k + 1]) +
             " (%n %N %t %a %A %d %% are known)";
    // Steps over the escape's letter, so that "%%" is one pair and the last sign of "%%%" is a
    // lone one.
    ++k;
  }
  return std::nullopt;
}

// Both parts are views into the caller's text, which has to outlive them.
PatternParts pattern_parts(std::string_view pattern) {
  const auto slash = pattern.find('/');
  if (slash == std::string_view::npos) return {{}, pattern};
  return {pattern.substr(0, slash), pattern.substr(slash + 1)};
}

// Literal text does not count: "Side %t" without a title is true. A part with no field in it is
// false, so plain text is kept as written.
bool fields_all_empty(std::string_view part, const NameFields& f) {
  bool fields = false;
  for (std::size_t k = 0; k + 1 < part.size(); ++k) {
    if (part[k] != '%') continue;
    switch (part[++k]) {
      case 'n':
      case 'N':
        return false;
      case 't':
      case 'a':
      case 'A':
      case 'd': {
        const std::string& value = part[k] == 't'   ? f.title
                                   : part[k] == 'a' ? f.performer
                                   : part[k] == 'A' ? f.album
                                                    : f.disc_id;
        if (!value.empty()) return false;
        fields = true;
        break;
      }
      default:
        break;
    }
  }
  return fields;
}

// Values are appended and not read again, so a % inside a title stays as it is.
std::string expand_pattern(std::string_view pattern, const NameFields& f) {
  std::string out;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    if (pattern[k] != '%' || k + 1 == pattern.size()) {
      out += pattern[k];
      continue;
    }
    switch (pattern[++k]) {
      case 'n':
        out += two_digits(f.number);
        break;
      case 'N':
        out += two_digits(f.count);
        break;
      case 't':
        out += f.title;
        break;
      case 'a':
        out += f.performer;
        break;
      case 'A':
        out += f.album;
        break;
      case 'd':
        out += f.disc_id;
        break;
      default:
        out += pattern[k];
    }
  }
  return out;
}

std::string tidy_separators(std::string name) {
  constexpr std::string_view SEPARATOR = " - ", DOUBLED = " -  - ";
  // Searched again from the start after each cut, since several empty fields in a row leave a
  // chain: "01 -  -  - Title" takes two rounds to become "01 - Title".
  for (auto at = name.find(DOUBLED); at != std::string::npos; at = name.find(DOUBLED))
    name.erase(at, SEPARATOR.size());
  while (name.starts_with(SEPARATOR)) name.erase(0, SEPARATOR.size());
  // Half a separator can be left at an edge too: "- Title" becomes "Title", and below "01 -"
  // becomes "01".
  if (name.starts_with("- ")) name.erase(0, 2);
  while (name.ends_with(SEPARATOR)) name.resize(name.size() - SEPARATOR.size());
  if (name.ends_with(" -")) name.resize(name.size() - 2);
  return name;
}

std::string safe_stem(std::string_view name, std::string_view fallback) {
  std::string out;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = rip::utf8_length_at(name, at);
    if (length == 0) {
      out += '_';
      // One byte on, not a whole sequence: a valid character right after a stray byte is still
      // kept.
      ++at;
      continue;
    }
    const bool refused = steers(code_point(name.substr(at, length))) ||
                         (length == 1 && REFUSED.find(name[at]) != std::string_view::npos);
    out += refused ? std::string("_") : std::string(name.substr(at, length));
    at += length;
  }
  // Cut before trimming, since the cut may leave a dot or a space at the end.
  cut_to_fit(out);
  trim_end(out);
  if (out.empty()) out = std::string(fallback);
  // Tested after the trimming and the fallback, on the name as it would be used: "con.txt" becomes
  // "con_.txt".
  if (device_name(out)) {
    // The device's part, '_', then the rest: built by appending, which GCC 12 reads right.
    const auto dot = std::min(out.find('.'), out.size());
    std::string marked = out.substr(0, dot);
    marked += '_';
    marked.append(out, dot, std::string::npos);
    out = std::move(marked);
    // The added '_' may push a stem of full length over the limit.
    cut_to_fit(out);
  }
  return out;
}

std::vector<std::string> distinct_stems(std::vector<std::string> stems) {
  // Told apart as a file system that ignores case tells them: Ω and ω, été and ÉTÉ are one.
  std::set<std::string> taken;
  for (std::string& stem : stems) {
    // The first holder of a name keeps it. "X", "X", "X (2)" become "X", "X (2)", "X (2) (2)",
    // since the names given out here are taken as well.
    std::string candidate = stem;
    for (unsigned n = 2; taken.count(case_key_of(candidate)); ++n) {
      std::string suffix = " (";
      suffix += std::to_string(n);
      suffix += ')';
      // Starts from the stem each time, so that a failed " (2)" is replaced by " (3)" and not
      // followed by it.
      std::string base = stem;
      cut_to_fit(base, suffix.size());
      trim_end(base);
      candidate = base + suffix;
    }
    taken.insert(case_key_of(candidate));
    stem = candidate;
  }
  return stems;
}

}  // namespace tolvex::tracks
