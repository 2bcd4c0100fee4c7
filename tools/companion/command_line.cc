/*
 * Sorts a companion's arguments into options and operands against a table of known options, and
 * reads option values as bounded numbers. Parsing stops at the first usage error or help request,
 * so the result then covers only the arguments before it. Option values stay text until
 * whole_number or fraction converts them, and both of these report a bad value through their error
 * field.
 */
#include "companion/command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "text/paths.h"

namespace tolvex::companion {
namespace {

const KnownOption* find_option(std::span<const KnownOption> options, std::string_view name) {
  const auto found = std::find_if(options.begin(), options.end(),
                                  [&](const KnownOption& o) { return o.name == name; });
  return found == options.end() ? nullptr : &*found;
}

std::string range_text(std::int64_t low, std::int64_t high) {
  return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

}  // namespace

CommandLine parse_command_line(const std::vector<NativeString>& argv,
                               std::span<const KnownOption> options) {
  CommandLine line;
  bool options_end = false;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" or an empty argument is an operand, but "-5" is taken for an option unless "--"
    // came before it.
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      line.operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      line.help = true;
      return line;
    }
    // The first '=' splits, so "--a=b=c" gives the value "b=c"; with none, npos makes substr keep
    // the whole argument.
    const auto equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const KnownOption* known = arg.starts_with("--") ? find_option(options, name) : nullptr;
    if (known == nullptr) {
      line.error = "unknown option " + show_path(name) + " (--help lists them)";
      return line;
    }
    if (!known->takes_value) {
      if (equals != std::string_view::npos) {
        line.error = std::string(name) + " takes no value";
        return line;
      }
      // The stored name is a view of the table's text, which must outlive the result.
      line.options.push_back(GivenOption{known->name, {}});
      continue;
    }
    if (equals != std::string_view::npos) {
      line.options.push_back(GivenOption{known->name, NativeString(arg.substr(equals + 1))});
    } else if (i + 1 < argv.size()) {
      // The next argument is the value even if it starts with '-', and ++i keeps the loop from
      // reading it again.
      line.options.push_back(GivenOption{known->name, argv[++i]});
    } else {
      line.error = std::string(name) + " needs a value";
      return line;
    }
  }
  return line;
}

bool given(const CommandLine& line, std::string_view option) {
  return std::any_of(line.options.begin(), line.options.end(),
                     [&](const GivenOption& o) { return o.name == option; });
}

WholeNumber whole_number(std::string_view option, std::string_view text, std::int64_t low,
                         std::int64_t high) {
  std::int64_t value = 0;
  // from_chars stops at the first character that doesn't fit, so "12x" fails the end test; a value
  // too big for 64 bits sets error.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < low ||
      value > high)
    return WholeNumber{0, "bad " + std::string(option) + ": " + show_path(text) + " (" +
                              range_text(low, high) + ")"};
  return WholeNumber{value, std::nullopt};
}

Fraction fraction(std::string_view option, std::string_view text) {
  // strtod needs a terminating null, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // "nan" parses and passes both range comparisons, so isfinite has to reject it.
  if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(value) || value < 0 ||
      value > 1)
    return Fraction{
        0, "bad " + std::string(option) + ": " + show_path(text) + " (a fraction from 0 to 1)"};
  return Fraction{value, std::nullopt};
}

}  // namespace tolvex::companion
