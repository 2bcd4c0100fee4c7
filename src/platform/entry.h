#pragma once

// The entry of every program of the project: the operands as native strings (on Windows through
// wmain, as UTF-16 held in WTF-8, so that no code page touches them) and the process prepared
// before anything runs. `run` takes std::vector<NativeString> and returns the exit status.

#include "platform/platform.h"

#ifdef _WIN32
#define TOLVEX_PROGRAM_ENTRY(run)                          \
  int wmain(int argc, wchar_t** argv) {                    \
    ::tolvex::platform::prepare_process();                 \
    return run(::tolvex::platform::arguments(argc, argv)); \
  }
#else
#define TOLVEX_PROGRAM_ENTRY(run)                          \
  int main(int argc, char** argv) {                        \
    ::tolvex::platform::prepare_process();                 \
    return run(::tolvex::platform::arguments(argc, argv)); \
  }
#endif
