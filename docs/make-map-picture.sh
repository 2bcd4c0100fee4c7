#!/usr/bin/env bash
# Makes docs/map-example.png, the picture in the README: three reads of one 20-minute disc of
# four tracks, the first with a scratch in track 2 and scattered damage, the second a poor read
# at 1 % of its symbols, the third cut short in track 4, mapped by tolvex-map and rendered by
# rsvg-convert (Debian: librsvg2-bin). Needs the Release build.
#   docs/make-map-picture.sh [BUILD_DIR]       default: build/release
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdump="$build/tools/tolvex-mkdump"
disc=(--program-sectors 90000 --tracks 4)
"$mkdump" "${disc[@]}" --seed 3 --symbol-errors 0.0002 --burst 30000:300 --damage 40:3 read1 2>/dev/null
"$mkdump" "${disc[@]}" --seed 4 --symbol-errors 0.01 read2 2>/dev/null
"$mkdump" "${disc[@]}" --seed 5 --symbol-errors 0.00005 read3 2>/dev/null
head -c $(( (45150 + 80000) * 96 )) read3.subcode > cut && mv cut read3.subcode
"$build/tools/tolvex-map" read1 read2 read3 map.svg
rsvg-convert -o "$root/docs/map-example.png" map.svg
echo "wrote $root/docs/map-example.png"
