#pragma once

// What a reading or a plan cannot go on with, said in one line: thrown where it is found, and
// caught by the function that hands the result back, where it becomes a value (an error text, a
// step that failed). Nothing below that function prints or decides the exit status.

#include <string>
#include <utility>

namespace tolvex {

struct Failure {
  std::string text;
};

[[noreturn]] inline void fail(std::string text) {
  throw Failure{std::move(text)};
}

}  // namespace tolvex
