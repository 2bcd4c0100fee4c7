#!/usr/bin/env bash
# The table of form pairs: for each pair of de-interleave and split forms this CPU runs, the
# median wall and user time of a whole-disc run (360,000 program sectors, both outputs, outputs
# in a tmpfs directory where there is one) and its instructions and mispredicted branches a
# sector under callgrind with its branch model (whose CPU offers AVX2 without AVX-512, so there
# only portable and avx2 pairs run).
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
echo "== a sector under callgrind: instructions, mispredicted branches (conditional + indirect)"
for d in portable avx2; do
  for s in portable avx2; do
    # With the branch model the events are Ir Bc Bcm Bi Bim.
    read -r ir _ bcm _ bim < <(valgrind --tool=callgrind --branch-sim=yes --callgrind-out-file=/dev/null \
        "$build/bench/forms_bench" disc out.cdg out.sub --only $d $s 2>&1 | sed -n 's/.*Collected : //p')
    echo "$d $s $(( ir / sectors )) instructions, $(awk -v m=$(( bcm + bim )) -v n="$sectors" \
        'BEGIN { printf "%.3f", m / n }') mispredicted"
  done
done
