/*
 * Builds the shared wording for file trouble and counts, and reads a small file into memory, with
 * any trouble handed back as text beside the data.
 */
#include "text/file_text.h"

#include "text/paths.h"

namespace tolvex {

std::string file_problem(const platform::NativeString& path, std::string_view action,
                         platform::SystemError error) {
  std::string text = show_path(path);
  text.append(": ").append(action);
  // A zero code carries no system reason, so the text ends after the action.
  if (error.code != 0) text.append(": ").append(platform::error_text(error));
  return text;
}

std::string open_problem(const platform::NativeString& path, platform::SystemError error) {
  if (platform::is_directory(path)) return show_path(path) + ": is a directory, not a file";
  return file_problem(path, "cannot read", error);
}

std::string count_of(std::uint64_t n, const char* unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

SmallRead read_small_file(const platform::NativeString& path, std::uint64_t limit) {
  const platform::OpenResult opened = platform::open_for_reading(path);
  // The one early return, as there is no open file to close; the later branches only set the
  // problem and run on to close_file.
  if (opened.error) return SmallRead{{}, open_problem(path, *opened.error)};
  SmallRead read;
  const platform::InfoResult info = platform::file_info(opened.file);
  if (info.error) {
    read.problem = file_problem(path, "cannot read", *info.error);
  } else if (info.info.directory) {
    read.problem = show_path(path) + ": is a directory, not a file";
  } else {
    // One byte beyond the limit tells a file that is too long from one that just fits.
    read.text.resize(static_cast<std::size_t>(limit) + 1);
    // With a limit of 100, 101 bytes are asked for: 100 read fits, 101 is too long.
    const platform::ReadSome got = platform::read_fully(
        opened.file, {reinterpret_cast<std::uint8_t*>(read.text.data()), read.text.size()});
    if (got.error) {
      read.problem = file_problem(path, "cannot read", *got.error);
    } else if (got.got > limit) {
      read.problem = show_path(path) + ": longer than " + count_of(limit, "byte") +
                     ", too long for what it should be";
    }
    // Drops the unused end of the buffer. This runs after a failed or overlong read too, so text
    // may hold partial data and problem must be tested first.
    read.text.resize(got.got);
  }
  platform::close_file(opened.file);
  return read;
}

}  // namespace tolvex
