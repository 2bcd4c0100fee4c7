#pragma once

#include <vector>

#include "platform/platform.h"

namespace tolvex {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_REPORTED_FAILURE = 1;
inline constexpr int EXIT_FATAL = 101;

/// The whole run, from the argument list (program name first) to the exit status.
int run_tolvex(const std::vector<platform::NativeString>& args);

}  // namespace tolvex
