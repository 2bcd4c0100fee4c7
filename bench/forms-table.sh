#!/usr/bin/env bash
# The table of form pairs: for each pair of de-interleave and split forms this CPU runs, the
# median wall and user time of a whole-disc run (360,000 program sectors, both outputs, outputs
# in a tmpfs directory where there is one) and its instructions a sector under callgrind (whose
# CPU offers AVX2 without AVX-512, so there only portable and avx2 pairs run).
#   bench/forms-table.sh [BUILD_DIR] [RUNS] [SYMBOL_ERRORS]     default: build/release 9 0.0001
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
runs="${2:-9}"
errors="${3:-0.0001}"
work="$(mktemp -d "${TMPDIR:-/dev/shm}/tolvex-forms.XXXXXX" 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/tools/tolvex-mkdump" --force --seed 1 --symbol-errors "$errors" --program-sectors 360000 disc 2>/dev/null
sectors=$(( $(stat -c %s disc.subcode) / 96 ))
echo "== wall and user time, median of $runs (disc of $sectors sectors, symbol errors $errors)"
"$build/bench/forms_bench" disc out.cdg out.sub "$runs"
echo "== instructions a sector under callgrind"
for d in portable avx2; do
  for s in portable avx2; do
    total=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$build/bench/forms_bench" disc out.cdg out.sub --only $d $s 2>&1 |
            sed -n 's/.*Collected : //p')
    echo "$d $s $(( total / sectors ))"
  done
done
