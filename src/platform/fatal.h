#pragma once

#include <string>

namespace tolvex {

/// A condition that ends the run with exit status 101. Returned by value wherever a stage can
/// meet one; thrown only for the arithmetic invariants that no input can break.
struct FatalError {
  std::string text;
  /// What the error concerns, for the report's frame: the file and what was found there.
  std::string subject{};
};

}  // namespace tolvex
