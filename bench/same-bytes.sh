#!/usr/bin/env bash
# Every form pair of this build against another build's tolvex, byte for byte: standard output,
# standard error, exit status, .cdg and .sub, on a clean disc (1e-4 of its symbols hit), a
# damaged one (1e-2), a heavy one (3e-2 and a burst) and one of random bytes.
#   bench/same-bytes.sh OTHER_TOLVEX [BUILD_DIR]       default: build/release
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
other="$(realpath "$1")"
build="$(cd "${2:-$root/build/release}" && pwd)"
work="$(mktemp -d "${TMPDIR:-/dev/shm}/tolvex-same.XXXXXX" 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdump="$build/tools/tolvex-mkdump"
"$mkdump" --seed 1 --symbol-errors 0.0001 --program-sectors 360000 clean 2>/dev/null
"$mkdump" --seed 2 --symbol-errors 0.01 --program-sectors 90000 damaged 2>/dev/null
"$mkdump" --seed 3 --symbol-errors 0.03 --burst 20000:500 --pq-errors 0.01 --program-sectors 60000 heavy 2>/dev/null
head -c $((96 * 50000)) /dev/urandom > random.subcode
failed=0
for disc in clean damaged heavy random; do
  status=0 before=$failed
  "$other" "$disc" want.cdg want.sub >want.out 2>want.err || status=$?
  for d in portable avx2 avx512; do
    for s in portable avx2 avx512; do
      got=0
      "$build/bench/forms_bench" "$disc" got.cdg got.sub --only "$d" "$s" --keep got.out got.err \
        2>/dev/null || got=$?
      [[ $got == 2 && ! -s got.err && ! -e got.cdg ]] && continue  # a form this CPU lacks
      for f in cdg sub out err; do
        if ! cmp -s "want.$f" "got.$f"; then
          echo "$disc $d $s: .$f differs"
          failed=$((failed + 1))
        fi
      done
      [[ $got == "$status" ]] || { echo "$disc $d $s: status $got, not $status"; failed=$((failed + 1)); }
      rm -f got.*
    done
  done
  [[ $failed == "$before" ]] &&
    echo "$disc: $(wc -l <want.err) report lines, status $status: every form the same"
done
[[ $failed == 0 ]]
