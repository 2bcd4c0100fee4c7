#include "companion/companion.h"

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
  return kExitUsage;
}

int show_help(std::string_view usage) {
  platform::write_stdout(usage);
  return kExitWritten;
}

std::string file_problem(const NativeString& path, std::string_view action,
                         platform::SystemError error) {
  std::string text = quote_path(path);
  text.append(": ").append(action);
  if (error.code != 0) text.append(": ").append(platform::error_text(error));
  return text;
}

std::string failure_text(const platform::OutputFailure& failure) {
  std::string text = file_problem(failure.path, failure.action, failure.error);
  if (failure.restore_failed) {
    text += "; the old file could not be put back and is kept as " +
            quote_path(*failure.restore_failed);
  } else if (std::string_view(failure.action) != "cannot sync the directory of") {
    text += "; no file was changed";
  }
  return text;
}

std::optional<std::string> output_clash(const std::vector<Named>& inputs,
                                        const std::vector<NativeString>& outputs) {
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    std::vector<Named> others = inputs;
    for (std::size_t j = 0; j < k; ++j) others.push_back(Named{"output", outputs[j]});
    for (const Named& other : others) {
      if (platform::same_file(outputs[k], other.path))
        return "output " + quote_path(outputs[k]) + " is the same file as " + other.role + " " +
               quote_path(other.path);
    }
  }
  return std::nullopt;
}

std::string open_problem(const NativeString& path, platform::SystemError error) {
  if (platform::is_directory(path)) return quote_path(path) + ": is a directory, not a file";
  return file_problem(path, "cannot read", error);
}

SmallRead read_small_file(const NativeString& path, std::uint64_t limit) {
  const platform::OpenResult opened = platform::open_for_reading(path);
  if (opened.error) return SmallRead{{}, open_problem(path, *opened.error)};
  SmallRead read;
  const platform::InfoResult info = platform::file_info(opened.file);
  if (info.error) {
    read.problem = file_problem(path, "cannot read", *info.error);
  } else if (info.info.directory) {
    read.problem = quote_path(path) + ": is a directory, not a file";
  } else {
    // One byte beyond the limit tells a file that is too long from one that just fits.
    read.text.resize(static_cast<std::size_t>(limit) + 1);
    const platform::ReadSome got = platform::read_fully(
        opened.file, {reinterpret_cast<std::uint8_t*>(read.text.data()), read.text.size()});
    if (got.error) {
      read.problem = file_problem(path, "cannot read", *got.error);
    } else if (got.got > limit) {
      read.problem = quote_path(path) + ": longer than " + count_of(limit, "byte") +
                     ", too long for what it should be";
    }
    read.text.resize(got.got);
  }
  platform::close_file(opened.file);
  return read;
}

DumpFiles read_dump_files(const NativeString& name) {
  DumpFiles dump;
  dump.subcode_path = replace_extension(name, "subcode");
  dump.toc_path = replace_extension(dump.subcode_path, "toc");
  platform::ReadResult subcode = platform::read_whole_file(dump.subcode_path);
  if (subcode.unallocated_size) {
    dump.problem = quote_path(dump.subcode_path) + ": too large for memory (" +
                   count_of(*subcode.unallocated_size, "byte") + ")";
    return dump;
  }
  if (subcode.error) {
    dump.problem = open_problem(dump.subcode_path, *subcode.error);
    return dump;
  }
  dump.subcode = std::move(subcode.bytes);
  const platform::ReadResult toc = platform::read_whole_file(dump.toc_path);
  if (!toc.error) {
    dump.toc = std::vector<std::uint8_t>(toc.bytes.begin(), toc.bytes.end());
  } else if (!platform::is_not_found(*toc.error)) {
    dump.problem = open_problem(dump.toc_path, *toc.error);
  }
  return dump;
}

std::vector<std::string> leftover_lines(const std::vector<NativeString>& targets) {
  std::vector<std::string> lines;
  for (const NativeString& target : targets) {
    for (const NativeString& left : platform::leftovers_beside(target)) {
      lines.push_back(quote_path(left) + " was left by an earlier run that stopped before " +
                      quote_path(target) +
                      " was in place; it is not used (remove it once checked)");
    }
  }
  return lines;
}

std::optional<std::string> write_output_set(const std::vector<OutputBytes>& outputs) {
  std::vector<platform::StagedOutput> set;
  std::optional<platform::OutputFailure> failure;
  for (const OutputBytes& output : outputs) {
    platform::StageResult staged = platform::stage_output(output.target);
    if (staged.failure) {
      failure = staged.failure;
      break;
    }
    set.push_back(*staged.output);
    failure = platform::write_staged(set.back(), *output.bytes);
    if (failure) break;
  }
  if (!failure)
    failure = platform::replace_files(set);
  else
    platform::discard_staged(set);
  if (failure) return failure_text(*failure);
  return std::nullopt;
}

std::string count_of(std::uint64_t n, const char* unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

}  // namespace tolvex::companion
