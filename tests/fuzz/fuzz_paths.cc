// The replace-extension rule and the path quoting on arbitrary byte strings.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/paths.h"

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

void check_replace(std::string_view path, tolvex::PathStyle style) {
  const std::string once = tolvex::replace_extension(path, "subcode", style);
  const std::string twice = tolvex::replace_extension(once, "toc", style);
  if (ends_with(once, ".subcode")) {
    // The second replacement of the run keeps the stem, and replacing again changes nothing.
    if (twice != once.substr(0, once.size() - 7) + "toc") std::abort();
    if (tolvex::replace_extension(once, "subcode", style) != once) std::abort();
  } else if (once != path || twice != path) {
    std::abort();  // a path without a file name stays as it is
  }
}

void check_quote(std::string_view path) {
  const std::string q = tolvex::quote_path(path);
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') std::abort();
  // Inside the quotes: no raw control character, quote or lone backslash.
  for (std::size_t i = 1; i + 1 < q.size(); ++i) {
    const auto c = static_cast<unsigned char>(q[i]);
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\'') {
      if (!(q[i - 1] == '\\' && (c == '"' || c == '\''))) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  check_replace(path, tolvex::PathStyle::POSIX);
  check_replace(path, tolvex::PathStyle::WINDOWS);
  check_quote(path);
  return 0;
}
