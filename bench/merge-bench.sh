#!/usr/bin/env bash
# tolvex-merge on three whole-disc reads (405,300 sectors each, 1 % symbol errors, 0.1 % P and Q
# bits, the second read two sectors late over 300 sectors) against tolvex on the same three
# reads one after another, run alternately, in a tmpfs directory where there is one: the median
# wall times, their ratio, and the merge's peak memory against the reads plus the output.
#   bench/merge-bench.sh [BUILD_DIR] [RUNS]       default: build/release 7
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
runs="${2:-7}"
work="$(mktemp -d "${TMPDIR:-/dev/shm}/tolvex-merge.XXXXXX" 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/tools/tolvex-mkdump" --seed 1 --program-sectors 360000 --symbol-errors 0.01 --pq-errors 0.001 \
  --reads 3 --slip 2:100000:300:2 r 2>/dev/null
now() { date +%s%N; }
merge_ms=() tolvex_ms=()
for ((k = 0; k < runs; ++k)); do
  s=$(now); "$build/tools/tolvex-merge" --force r-1 r-2 r-3 m 2>/dev/null; e=$(now)
  for r in r-1 r-2 r-3; do "$build/src/tolvex" "$r" o.cdg o.sub 2>/dev/null; done; f=$(now)
  merge_ms+=($(( (e - s) / 1000000 ))) tolvex_ms+=($(( (f - e) / 1000000 )))
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
m=$(median "${merge_ms[@]}") t=$(median "${tolvex_ms[@]}")
echo "merge of three reads: $m ms; tolvex on the three one after another: $t ms; ratio $(awk "BEGIN {printf \"%.2f\", $m / $t}")"
peak=$( { /usr/bin/time -f %M "$build/tools/tolvex-merge" --force r-1 r-2 r-3 m 2>&1 >/dev/null; } | tail -n 1)
inputs=$(( ($(stat -c %s r-1.subcode) + $(stat -c %s r-2.subcode) + $(stat -c %s r-3.subcode) + $(stat -c %s m.subcode)) / 1024 ))
echo "peak memory: $peak KiB; the reads and the output: $inputs KiB; beyond them: $(( (peak - inputs) / 1024 )) MiB"
"$build/src/tolvex" m m.cdg 2>&1 | sed -n 3p
