#pragma once

// What the differential targets share: every form the CPU runs, from the one list, against the
// portable form on the fuzzer's bytes, each given a buffer that ends exactly where its input
// ends, right before a page that cannot be read, so that a load beyond the input faults (and
// ASan sees it in its own way).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "subcode/forms.h"

namespace tolvex::fuzz {

/// A copy of `bytes` that ends where a page without access begins.
class GuardedCopy {
 public:
  explicit GuardedCopy(std::span<const std::uint8_t> bytes) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = 2 * page_;
    base_ = static_cast<std::uint8_t*>(
        mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED || bytes.size() > page_) std::abort();
    mprotect(base_ + page_, page_, PROT_NONE);
    data_ = base_ + page_ - bytes.size();
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedCopy() { munmap(base_, mapped_); }
  GuardedCopy(const GuardedCopy&) = delete;
  GuardedCopy& operator=(const GuardedCopy&) = delete;
  const std::uint8_t* data() const { return data_; }

 private:
  std::size_t page_ = 0, mapped_ = 0;
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
};

[[noreturn]] inline void differs(const char* stage, const FormInfo& form) {
  std::fprintf(stderr, "%s: the %s form differs from the portable one\n", stage, form.name);
  std::abort();
}

/// Calls `check(form)` for every form but the portable one that this CPU runs.
template <typename Check>
void for_each_fast_form(Check check) {
  for (const FormInfo& form : SIMD_FORMS) {
    if (form.form != SimdForm::PORTABLE && form_runs_here(form.form)) check(form);
  }
}

}  // namespace tolvex::fuzz
