#!/usr/bin/env bash
# tolvex on a dump of random bytes, where nearly every pack has a line to say, against the floor
# that reads the dump, writes both outputs through 8 KiB buffers and writes tolvex's own report
# lines to standard error one call a line. Standard error goes to a pipe, as users run it. Runs
# alternate; the median of each and their ratio are printed.
#   bench/lines-floor.sh [BUILD_DIR] [RUNS] [SECTORS]     default: build/release 15 405300
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
runs="${2:-15}"
sectors="${3:-405300}"
work="$(mktemp -d "${TMPDIR:-/dev/shm}/tolvex-lines.XXXXXX" 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c $((96 * sectors)) /dev/urandom >random.subcode
# One track from LBA 0, the lead-out at the dump's end.
python3 - "$((sectors - 45150))" <<'PY'
import struct, sys
lead_out = int(sys.argv[1])
body = bytes([0, 0x10, 1, 0]) + struct.pack(">I", 0) + bytes([0, 0x10, 0xAA, 0]) + struct.pack(">I", lead_out)
open("random.toc", "wb").write(struct.pack(">H", len(body) + 2) + bytes([1, 1]) + body)
PY
"$build/src/tolvex" random a.cdg a.sub 2>lines.txt >/dev/null || true
echo "$(wc -l <lines.txt) report lines"
ms() { local t0 t1; t0=$(date +%s%N); "$@" 2>&1 >/dev/null | cat >/dev/null; t1=$(date +%s%N); echo $(((t1 - t0) / 1000000)); }
ours=() floor=()
for ((k = 0; k < runs; ++k)); do
  ours+=("$(ms "$build/src/tolvex" random a.cdg a.sub)")
  floor+=("$(ms "$build/bench/io_floor" random b.cdg b.sub --lines lines.txt)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
m_ours=$(median "${ours[@]}") m_floor=$(median "${floor[@]}")
echo "tolvex ${m_ours} ms, floor ${m_floor} ms, ratio $(awk -v a="$m_ours" -v b="$m_floor" 'BEGIN { printf "%.2f", a / b }')"
