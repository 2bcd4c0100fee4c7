/*
 * Picks, once during static initialization, which implementation of each stage the program calls,
 * and publishes it through three global function pointers. The table drives everything: selection
 * walks it against the CPU checks, and the pointers are then filled from the chosen entry. Forcing
 * forms rewrites the same pointers, and the query reads them back.
 */
#include "subcode/forms.h"

#include "platform/cpu.h"

namespace tolvex {

const std::array<FormInfo, FORM_COUNT> SIMD_FORMS = {{
    {SimdForm::PORTABLE, "portable", "", deinterleave_run_portable, split_channels_portable,
     merge_channels_portable},
#ifdef TOLVEX_X86_FORMS
    {SimdForm::AVX2, "avx2", "AVX2", deinterleave_run_avx2, split_channels_avx2,
     merge_channels_avx2},
    {SimdForm::AVX512, "avx512", "AVX-512 with VBMI and GFNI", deinterleave_run_avx512,
     split_channels_avx512, merge_channels_avx512},
#endif
}};

namespace {

const FormInfo& info_of(SimdForm form) {
  for (const FormInfo& info : SIMD_FORMS) {
    if (info.form == form) return info;
  }
  // A form left out of this build has no entry, so it resolves to the portable one.
  return SIMD_FORMS.front();
}

}  // namespace

bool form_runs_here(SimdForm form) {
  switch (form) {
    case SimdForm::PORTABLE:
      return true;
    case SimdForm::AVX2:
      return FORM_COUNT > 1 && platform::cpu_has_avx2();
    case SimdForm::AVX512:
      return FORM_COUNT > 1 && platform::cpu_has_avx512_gfni();
  }
  return false;
}

StageForms startup_forms() {
  // The last form of the list that the CPU runs is the fastest.
  SimdForm best = SimdForm::PORTABLE;
  for (const FormInfo& info : SIMD_FORMS) {
    // Later matches overwrite earlier ones, so entries must stay ordered slowest to fastest.
    if (form_runs_here(info.form)) best = info.form;
  }
  return StageForms{best, best};
}

DeinterleaveRun deinterleave_run = info_of(startup_forms().deinterleave).deinterleave;
SplitChannels split_channels_into = info_of(startup_forms().split).split;
MergeChannels merge_channels_into = info_of(startup_forms().split).merge;

StageForms stage_forms() {
  StageForms forms;
  for (const FormInfo& info : SIMD_FORMS) {
    if (info.deinterleave == deinterleave_run) forms.deinterleave = info.form;
    // Merge needs no comparison, since it is always set from the same entry as split.
    if (info.split == split_channels_into) forms.split = info.form;
  }
  return forms;
}

void force_forms(StageForms forms) {
  deinterleave_run = info_of(forms.deinterleave).deinterleave;
  split_channels_into = info_of(forms.split).split;
  merge_channels_into = info_of(forms.split).merge;
}

}  // namespace tolvex
