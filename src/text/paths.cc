/*
 * Splits and joins path text without asking the file system, and renders paths for messages.
 * Replacing an extension sets the root apart, finds the last real component after it and then that
 * component's stem, working on offsets into the caller's view. Both renderings share one loop that
 * decodes a character at a time and picks a short escape, a numeric escape or the character
 * itself. The separator rules follow the PathStyle argument rather than the system the code runs
 * on.
 */
#include "text/paths.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/wtf8.h"
#include "text/printable_table.h"

namespace tolvex {
namespace {

bool is_separator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::WINDOWS && c == '\\');
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Counts a drive prefix and the separators right after it: on Windows "C:\x" gives 3 and "C:x"
// gives 2, while "//x" gives 2 in both styles.
std::size_t root_length(std::string_view path, PathStyle style) {
  std::size_t length = 0;
  if (style == PathStyle::WINDOWS && path.size() >= 2 && is_ascii_letter(path[0]) &&
      path[1] == ':') {
    length = 2;
  }
  while (length < path.size() && is_separator(path[length], style)) ++length;
  return length;
}

struct FileName {
  std::size_t begin;
  std::size_t end;
};

// The last component, skipping trailing separators and "." components.
std::optional<FileName> find_file_name(std::string_view path, PathStyle style) {
  const std::size_t root = root_length(path, style);
  std::size_t end = path.size();
  for (;;) {
    while (end > root && is_separator(path[end - 1], style)) --end;
    // Only the root, separators and "." components were there, as in "/./", so there is no name to
    // return.
    if (end == root) return std::nullopt;
    std::size_t begin = end;
    while (begin > root && !is_separator(path[begin - 1], style)) --begin;
    const std::string_view name = path.substr(begin, end - begin);
    if (name == "..") return std::nullopt;
    if (name != ".") return FileName{begin, end};
    // Looks again before the "." component. For "a/b/./" the first round finds "." and the second
    // finds "b", offsets 2 to 3.
    end = begin;
  }
}

// Length of the name without its extension; a leading dot alone does not start one.
std::size_t stem_length(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name.size();
  return dot;
}

// Well-formed UTF-8; on Windows the text is WTF-8, where an unpaired surrogate of the UTF-16 it
// came from is a code point of its own.
platform::Wtf8Char decode_char(std::string_view text, std::size_t at, bool surrogates_allowed) {
  const platform::Wtf8Char c = platform::decode_wtf8(text, at);
  const bool surrogate = c.code_point >= 0xD800 && c.code_point <= 0xDFFF;
  if (surrogate && !surrogates_allowed) return {};
  return c;
}

void append_hex(std::string& out, const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

std::optional<const char*> short_escape(char32_t c) {
  switch (c) {
    case '\\':
      return "\\\\";
    case '"':
      return "\\\"";
    case '\'':
      return "\\'";
    case '\t':
      return "\\t";
    case '\r':
      return "\\r";
    case '\n':
      return "\\n";
    case '\0':
      return "\\0";
    default:
      return std::nullopt;
  }
}

// Every byte told apart, or a path as it was typed: backslashes and single quotes as they are.
std::string quoted(std::string_view path, PathStyle style, bool every_byte) {
  std::string out = "\"";
  for (std::size_t at = 0; at < path.size();) {
    const platform::Wtf8Char c = decode_char(path, at, style == PathStyle::WINDOWS);
    if (c.length == 0) {
      // Without the cast a negative char would be sign-extended and print as eight hex digits
      // instead of two.
      append_hex(out, "\\x%02X", static_cast<unsigned char>(path[at]));
      ++at;
      continue;
    }
    // Double quotes are not exempt, since a bare one would look like the end of the quoted path.
    const bool as_typed = !every_byte && (c.code_point == '\\' || c.code_point == '\'');
    if (auto escape = short_escape(c.code_point); escape && !as_typed) {
      out += *escape;
    } else if (!prints_as_itself(c.code_point)) {
      append_hex(out, "\\u{%x}", static_cast<unsigned>(c.code_point));
    } else {
      out.append(path.substr(at, c.length));
    }
    at += c.length;
  }
  out += '"';
  return out;
}

}  // namespace

std::string replace_extension(std::string_view path, std::string_view extension, PathStyle style) {
  const auto name = find_file_name(path, style);
  if (!name) return std::string(path);
  const std::size_t stem = stem_length(path.substr(name->begin, name->end - name->begin));
  // Cutting at the stem also drops whatever followed the name: "a/disc.bin/." with extension "toc"
  // becomes "a/disc.toc".
  std::string out(path.substr(0, name->begin + stem));
  out += '.';
  out += extension;
  return out;
}

std::string path_beside(std::string_view file, std::string_view named, PathStyle style) {
  const bool windows = style == PathStyle::WINDOWS;
  const auto separator = [windows](char c) { return c == '/' || (windows && c == '\\'); };
  const bool absolute =
      (!named.empty() && separator(named[0])) || (windows && named.size() >= 2 && named[1] == ':');
  if (absolute) return std::string(named);
  std::size_t folder = file.size();
  while (folder > 0 && !separator(file[folder - 1])) --folder;
  // "C:disc.cue" has no separator, yet its drive must be kept: "x.bin" beside it is "C:x.bin".
  if (folder == 0 && windows && file.size() >= 2 && file[1] == ':') folder = 2;
  return std::string(file.substr(0, folder)) + std::string(named);
}

bool prints_as_itself(char32_t code_point) {
  const auto after = std::upper_bound(
      PRINTABLE_RANGES.begin(), PRINTABLE_RANGES.end(), code_point,
      [](char32_t value, const CodePointRange& range) { return value < range.first; });
  // The range before the first one that starts past the code point is the only one that can hold
  // it. This needs the table sorted by first and without overlaps; last is inclusive.
  return after != PRINTABLE_RANGES.begin() && code_point <= std::prev(after)->last;
}

std::string quote_path(std::string_view path, PathStyle style) {
  return quoted(path, style, true);
}

std::string show_path(std::string_view path, PathStyle style) {
  return quoted(path, style, false);
}

}  // namespace tolvex
