#pragma once

// The stages that have fast forms, and the forms themselves: one list, portable first, that the
// start-up choice, the tests and the benchmarks all take. The AVX2 and AVX-512 forms exist only
// in an x86-64 build.

#include <array>
#include <cstddef>

#include "subcode/deinterleave.h"
#include "subcode/format.h"

namespace tolvex {

enum class SimdForm { PORTABLE, AVX2, AVX512 };

struct FormInfo {
  SimdForm form;
  const char* name;
  const char* needs;  // what a CPU must offer, for a skip's reason
  DeinterleaveRun deinterleave;
  SplitChannels split;
  MergeChannels merge;
};

#ifdef TOLVEX_X86_FORMS
inline constexpr std::size_t FORM_COUNT = 3;
#else
inline constexpr std::size_t FORM_COUNT = 1;
#endif
extern const std::array<FormInfo, FORM_COUNT> SIMD_FORMS;

/// Whether this CPU runs the form.
bool form_runs_here(SimdForm form);

/// The form of each stage in use: the start-up choice, or what a test or benchmark forced.
struct StageForms {
  SimdForm deinterleave = SimdForm::PORTABLE;
  SimdForm split = SimdForm::PORTABLE;  // and its inverse, the merge
};
StageForms stage_forms();
/// The forms the program takes at start-up on this CPU.
StageForms startup_forms();
/// For tests and benchmarks only (the program itself has no way to choose): every later
/// de-interleave, channel split and merge runs these forms, which the CPU must run.
void force_forms(StageForms forms);

}  // namespace tolvex
