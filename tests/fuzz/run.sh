#!/usr/bin/env bash
# Runs libFuzzer targets for a chosen time each.
#   tests/fuzz/run.sh [SECONDS] [TARGET...]     default: 25 seconds, every target
# Builds the fuzz preset first (clang). Findings land in build/fuzz/findings/<target>/; the
# grown corpus in build/fuzz/corpus/<target>/, seeded from tests/fuzz/corpus/<target>/.
# TOLVEX_FUZZ_SEED fixes libFuzzer's seed, so that a run from the same corpus explores alike
# (CI sets it: what it reports is then what anyone sees again); unset, every run explores anew.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-25}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(toc scan p_parity paths ccd cue cdtext layout names deinterleave channels map merge view verify)

# Inputs up to the largest that reaches each target's deepest branch: a .ccd may be as long as
# the importer reads one (1 MiB); a run of eight sectors and the two before it, with a byte for
# its length, is 961 bytes and a record 96; the map takes 64
# sectors and four header bytes; the merge takes a change per four bytes; the others' deepest
# paths lie within 4 KiB.
# a cue sheet's deepest paths lie within 8 KiB; 100 tracks' CD-Text fills 4 KiB of packs; the
# layout's disc is at most 18 sectors, its raw reading 64 records; a hundred packs reach every
# instruction of the renderer and its sheet.
declare -A max_len=([ccd]=1048576 [cue]=8192 [cdtext]=4096 [layout]=6144 [deinterleave]=961
                    [channels]=96 [map]=6148 [merge]=4096 [view]=2400)

cmake --workflow --preset fuzz >/dev/null
for t in "${targets[@]}"; do
  bin="$root/build/fuzz/tests/fuzz/fuzz_$t"
  work="$root/build/fuzz/corpus/$t"
  findings="$root/build/fuzz/findings/$t"
  mkdir -p "$work" "$findings"
  echo "== fuzz_$t for ${seconds}s"
  "$bin" -max_total_time="$seconds" -seed="${TOLVEX_FUZZ_SEED:-0}" -print_final_stats=1 \
    -artifact_prefix="$findings/" \
    -max_len="${max_len[$t]:-4096}" "$work" "$root/tests/fuzz/corpus/$t" 2>"$root/build/fuzz/$t.log" || {
      tail -n 40 "$root/build/fuzz/$t.log"
      echo "fuzz_$t found a failure; its input is in $findings" >&2
      exit 1
    }
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$root/build/fuzz/$t.log" || true
done
