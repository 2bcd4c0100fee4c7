#include "main/run.h"
#include "platform/platform.h"

// Windows hands the operands over as UTF-16 only through wmain.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  tolvex::platform::prepare_process();
  return tolvex::run_tolvex(tolvex::platform::arguments(argc, argv));
}
