// The whole run with each pair of forms forced, in this process: the de-interleave with its
// syndromes and the channel split, every pair this CPU runs, each run `runs` times in turn; the
// median wall and user time of each pair. `--only D S` runs one pair once, for callgrind, and
// `--keep OUT ERR` keeps that run's standard output and error in two files, so that every form
// can be compared with another build byte for byte.
//   forms_bench <image-name> <out.cdg> <out.sub> [runs] [--only D S [--keep OUT ERR]]

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "main/run.h"
#include "subcode/forms.h"

namespace {

using tolvex::SIMD_FORMS;

double user_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec);
}

struct Pair {
  const tolvex::FormInfo* deinterleave;
  const tolvex::FormInfo* split;
  std::vector<double> wall, user;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

const tolvex::FormInfo* form_named(const std::string& name) {
  for (const tolvex::FormInfo& form : SIMD_FORMS) {
    if (name == form.name && tolvex::form_runs_here(form.form)) return &form;
  }
  return nullptr;
}

// tolvex's report goes nowhere while the runs are timed, or to the files asked for.
int run_quietly(const std::vector<std::string>& args, const char* out_path, const char* err_path) {
  std::fflush(stdout);
  const int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
  const int out = out_path ? open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
  const int err = open(err_path ? err_path : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out >= 0) dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  const int status = tolvex::run_tolvex(args);
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  if (out >= 0) close(out);
  close(err);
  close(saved_out);
  close(saved_err);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: forms_bench <image-name> <out.cdg> <out.sub> [runs] [--only D S]\n");
    return 2;
  }
  const std::vector<std::string> args{"tolvex", argv[1], argv[2], argv[3]};
  int runs = 9;
  const char* keep_out = nullptr;
  const char* keep_err = nullptr;
  std::vector<Pair> pairs;
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--only" && i + 2 < argc) {
      const auto* d = form_named(argv[i + 1]);
      const auto* s = form_named(argv[i + 2]);
      if (!d || !s) {
        std::fprintf(stderr, "forms_bench: no such form on this CPU\n");
        return 2;
      }
      pairs.push_back({d, s, {}, {}});
      runs = 1;
      i += 2;
    } else if (arg == "--keep" && i + 2 < argc) {
      keep_out = argv[i + 1];
      keep_err = argv[i + 2];
      i += 2;
    } else {
      runs = std::stoi(arg);
    }
  }
  if (pairs.empty()) {
    for (const auto& d : SIMD_FORMS) {
      for (const auto& s : SIMD_FORMS) {
        if (tolvex::form_runs_here(d.form) && tolvex::form_runs_here(s.form))
          pairs.push_back({&d, &s, {}, {}});
      }
    }
  }
  // Round after round, every pair once a round: the machine's drift falls on all alike.
  for (int round = 0; round < runs; ++round) {
    for (Pair& pair : pairs) {
      tolvex::force_forms({pair.deinterleave->form, pair.split->form});
      const auto start = std::chrono::steady_clock::now();
      const double user = user_seconds();
      const int status = run_quietly(args, keep_out, keep_err);
      if (keep_out) return status;
      if (status != 0) {
        std::fprintf(stderr, "forms_bench: tolvex failed\n");
        return 1;
      }
      pair.user.push_back(user_seconds() - user);
      pair.wall.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::printf("%-12s %-10s %10s %10s\n", "deinterleave", "split", "wall ms", "user ms");
  for (const Pair& pair : pairs) {
    std::printf("%-12s %-10s %10.1f %10.1f\n", pair.deinterleave->name, pair.split->name,
                1e3 * median(pair.wall), 1e3 * median(pair.user));
  }
  return 0;
}
