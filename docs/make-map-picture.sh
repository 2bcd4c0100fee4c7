#!/usr/bin/env bash
# Makes docs/map-example.png, the picture in the README: two reads of one three-minute disc of
# three tracks, the first with a scratch and scattered damage, the second cut short, mapped by
# tolvex-map and rendered by rsvg-convert (Debian: librsvg2-bin). Needs the Release build.
#   docs/make-map-picture.sh [BUILD_DIR]       default: build/release
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdump="$build/tools/tolvex-mkdump"
"$mkdump" --seed 3 --program-sectors 13500 --symbol-errors 0.0004 --burst 5200:300 --damage 40:3 read1 2>/dev/null
"$mkdump" --seed 4 --program-sectors 13500 --symbol-errors 0.0002 read2 2>/dev/null
head -c $(( (45150 + 9000) * 96 )) read2.subcode > cut && mv cut read2.subcode
# Tracks 1..3 at LBA 0, 4500 and 9000, lead-out 13500: a READ TOC response, big-endian.
toc() { printf '\x00\x22\x01\x03'
        printf '\x00\x10\x01\x00\x00\x00\x00\x00'
        printf '\x00\x10\x02\x00\x00\x00\x11\x94'
        printf '\x00\x10\x03\x00\x00\x00\x23\x28'
        printf '\x00\x10\xaa\x00\x00\x00\x34\xbc'; }
toc > read1.toc
toc > read2.toc
"$build/tools/tolvex-map" read1 read2 map.svg
rsvg-convert -o "$root/docs/map-example.png" map.svg
echo "wrote $root/docs/map-example.png"
