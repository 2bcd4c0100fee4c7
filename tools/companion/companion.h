#pragma once

// What every companion program shares: its exit statuses, its message lines, the files it reads
// and the rule for outputs that name an input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output_set.h"
#include "platform/platform.h"

namespace tolvex::companion {

using platform::NativeString;

inline constexpr int EXIT_WRITTEN = 0;
inline constexpr int EXIT_USAGE = 1;
inline constexpr int EXIT_BAD_INPUT = 2;

/// One line on standard error, "<program>: <text>\n", written with one call.
void say(std::string_view program, std::string_view text);
/// A usage error: the line, then the usage text; the status to exit with.
int usage_error(std::string_view program, std::string_view text, std::string_view usage);
/// --help: the usage text on standard output; a text that cannot be printed is a failure.
int show_help(std::string_view usage);

/// A set that is not (wholly) in place: the file, the reason and what stands.
std::string failure_text(const platform::SetFailure& failure);

struct Named {
  const char* role;  // "input", "output"
  NativeString path;
};
/// An output that leads where an input or an earlier output leads, in any spelling: the line
/// that refuses it.
std::optional<std::string> output_clash(const std::vector<Named>& inputs,
                                        const std::vector<NativeString>& outputs);

/// The files of each dump named as tolvex names them, <name>.subcode and <name>.toc, as inputs.
std::vector<Named> dump_inputs(const std::vector<NativeString>& names);

/// A dump named as tolvex names it: <name>.subcode whole, and <name>.toc when there is one.
struct DumpFiles {
  NativeString subcode_path, toc_path;
  platform::FileBytes subcode;
  std::optional<std::vector<std::uint8_t>> toc;
  std::optional<std::string> problem;  // the line that says why it cannot be read
};
DumpFiles read_dump_files(const NativeString& name);

}  // namespace tolvex::companion
