#pragma once

// The one command-line grammar of every companion: long options as `--name value` or
// `--name=value`, `-h`/`--help`, `--` ending the options, operands in any place before it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tolvex::companion {

using platform::NativeString;

struct KnownOption {
  std::string_view name;  // "--max-slip"
  bool takes_value = false;
};

struct GivenOption {
  std::string_view name;  // as the known option names it
  NativeString value;
};

struct CommandLine {
  std::vector<GivenOption> options;  // in the order given
  std::vector<NativeString> operands;
  bool help = false;
  std::optional<std::string> error;  // a usage error's one-line reason
};

CommandLine parse_command_line(const std::vector<NativeString>& argv,
                               std::span<const KnownOption> options);

bool given(const CommandLine& line, std::string_view option);

/// A whole number in [low, high], or the usage error that names the option and the range.
struct WholeNumber {
  std::int64_t value = 0;
  std::optional<std::string> error;
};
WholeNumber whole_number(std::string_view option, std::string_view text, std::int64_t low,
                         std::int64_t high);

/// A fraction in [0, 1], or the usage error that names the option.
struct Fraction {
  double value = 0;
  std::optional<std::string> error;
};
Fraction fraction(std::string_view option, std::string_view text);

}  // namespace tolvex::companion
