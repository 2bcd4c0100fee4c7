#pragma once

#include <vector>

#include "platform/platform.h"

namespace tolvex {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitReportedFailure = 1;
inline constexpr int kExitFatal = 101;

/// The whole run, from the argument list (program name first) to the exit status.
int run_tolvex(const std::vector<platform::NativeString>& args);

}  // namespace tolvex
