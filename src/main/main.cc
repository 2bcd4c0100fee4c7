/*
 * Hands run_tolvex, which does the whole run, to the platform's entry macro.
 */
#include "main/run.h"
#include "platform/entry.h"

TOLVEX_PROGRAM_ENTRY(tolvex::run_tolvex)
