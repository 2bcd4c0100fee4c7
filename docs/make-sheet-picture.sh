#!/usr/bin/env bash
# Makes docs/sheet-example.png, the contact sheet in the README: a minute of mkdump's sample
# program drawn by tolvex-view --sheet. Needs the Release build.
#   docs/make-sheet-picture.sh [BUILD_DIR]       default: build/release
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/tools/tolvex-mkdump" --program-sectors 4500 --write-program minute.cdg minute 2>/dev/null
"$build/tools/tolvex-view" --sheet minute.cdg "$root/docs/sheet-example.png"
echo "wrote $root/docs/sheet-example.png"
