#include "companion/companion.h"

#include "text/file_text.h"
#include "text/paths.h"

namespace tolvex::companion {

void say(std::string_view program, std::string_view text) {
  std::string line(program);
  line.append(": ").append(text).append("\n");
  platform::write_stderr(line);
}

int usage_error(std::string_view program, std::string_view text, std::string_view usage) {
  std::string line(program);
  line.append(": ").append(text).append("\n").append(usage);
  platform::write_stderr(line);
  return EXIT_USAGE;
}

int show_help(std::string_view usage) {
  if (platform::write_stdout(usage)) return EXIT_BAD_INPUT;
  return EXIT_WRITTEN;
}

std::optional<std::string> output_clash(const std::vector<Named>& inputs,
                                        const std::vector<NativeString>& outputs) {
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    std::vector<Named> others = inputs;
    // Only earlier outputs are added, so an output is never compared with itself. With outputs A,
    // B, A the clash is found at k = 2 against j = 0.
    for (std::size_t j = 0; j < k; ++j) others.push_back(Named{"output", outputs[j]});
    for (const Named& other : others) {
      if (platform::same_file(outputs[k], other.path))
        return "output " + show_path(outputs[k]) + " is the same file as " + other.role + " " +
               show_path(other.path);
    }
  }
  return std::nullopt;
}

std::vector<Named> dump_inputs(const std::vector<NativeString>& names) {
  std::vector<Named> inputs;
  for (const NativeString& name : names) {
    const NativeString subcode = replace_extension(name, "subcode");
    inputs.push_back({"input", subcode});
    // Listed whether or not the .toc exists.
    inputs.push_back({"input", replace_extension(subcode, "toc")});
  }
  return inputs;
}

DumpFiles read_dump_files(const NativeString& name) {
  DumpFiles dump;
  dump.subcode_path = replace_extension(name, "subcode");
  dump.toc_path = replace_extension(dump.subcode_path, "toc");
  platform::ReadResult subcode = platform::read_whole_file(dump.subcode_path);
  // Tested before error, so the message that gives the size wins if both are set.
  if (subcode.unallocated_size) {
    dump.problem = show_path(dump.subcode_path) + ": too large for memory (" +
                   count_of(*subcode.unallocated_size, "byte") + ")";
    return dump;
  }
  if (subcode.error) {
    dump.problem = open_problem(dump.subcode_path, *subcode.error);
    return dump;
  }
  dump.subcode = std::move(subcode.bytes);
  const platform::ReadResult toc = platform::read_whole_file(dump.toc_path);
  // A .toc that is not found leaves toc unset and is no problem. Another error sets problem even
  // though subcode is already filled.
  if (!toc.error) {
    dump.toc = std::vector<std::uint8_t>(toc.bytes.begin(), toc.bytes.end());
  } else if (!platform::is_not_found(*toc.error)) {
    dump.problem = open_problem(dump.toc_path, *toc.error);
  }
  return dump;
}

}  // namespace tolvex::companion
