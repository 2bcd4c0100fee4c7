#include "main/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  tolvex::platform::prepare_process();
  return tolvex::run_tolvex(tolvex::platform::arguments(argc, argv));
}
