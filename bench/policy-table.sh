#!/usr/bin/env bash
# The treatments of packs beyond repair measured on screen: each stream laid down on a disc,
# read with a share of its symbols hit, rebuilt by tolvex, treated by each policy and drawn
# beside the clean stream at ten frames a second. The figure is wrong pixel-frames, summed over
# the seeds; the best of each row is starred.
#   bench/policy-table.sh [BUILD_DIR] [SEEDS]     default: build/release, 3 seeds
set -euo pipefail
build="$(cd "${1:-build/release}" && pwd)"
seeds="${2:-3}"
tools="$build/tools"
policies="$build/bench/screen_policies"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

"$tools/tolvex-mkdump" --write-program sample.cdg --program-sectors 18000 --force s >/dev/null 2>&1
"$policies" --lyrics lyrics.cdg 240

echo "| stream | symbols hit | beyond repair | as-read | drop | drop-unsure | mend |"
echo "|---|---|---|---|---|---|---|"
for stream in sample lyrics; do
  for rate in 0.01 0.03; do
    declare -A wrong=()
    beyond=0
    # The reference is tolvex's own stream of the undamaged disc: it names each pack by the
    # sector that completes it, two sectors after the program's own place.
    "$tools/tolvex-mkdump" --cdg "$stream.cdg" --force c >/dev/null 2>&1
    "$build/src/tolvex" c clean.cdg >/dev/null 2>&1
    for ((seed = 1; seed <= seeds; ++seed)); do
      "$tools/tolvex-mkdump" --cdg "$stream.cdg" --seed "$seed" --symbol-errors "$rate" --force d \
        >/dev/null 2>&1
      "$build/src/tolvex" d read.cdg >/dev/null 2>&1 || true
      while read -r name count _ _ figure; do
        wrong[$name]=$((${wrong[$name]:-0} + figure))
        [[ $name == as-read ]] && beyond=$((beyond + count))
      done < <("$policies" clean.cdg read.cdg)
    done
    best=$(for p in as-read drop drop-unsure mend; do echo "${wrong[$p]}"; done | sort -n | head -1)
    row="| $stream | $(awk -v r="$rate" 'BEGIN { print r * 100 }') % | $beyond |"
    for p in as-read drop drop-unsure mend; do
      cell="${wrong[$p]}"
      [[ $cell == "$best" ]] && cell="**$cell**"
      row+=" $cell |"
    done
    echo "$row"
    unset wrong
  done
done
