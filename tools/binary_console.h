#pragma once

// The companion programs write their messages with stdio. On Windows its text mode would turn
// each "\n" into "\r\n"; tolvex writes bytes as they are, and so do they.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

namespace tolvex {

inline void binary_console() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

}  // namespace tolvex
