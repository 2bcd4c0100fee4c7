#pragma once

// Names as a file system that ignores case compares them: two names are one there when their
// case keys are equal.

#include <string>
#include <string_view>

namespace tolvex {

/// The key of one code point: the simple case folding of its simple capital.
char32_t case_key(char32_t c);

/// The keys of a UTF-8 name's code points, as UTF-8; bytes that are no UTF-8 stay as they are.
std::string case_key_of(std::string_view name);

}  // namespace tolvex
