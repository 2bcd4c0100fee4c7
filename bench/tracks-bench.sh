#!/usr/bin/env bash
# tolvex-tracks's cost beyond the encoder: six one-minute tracks to MP3, against ffmpeg's own
# LAME encoder on the same six WAVs run side by side on every core; then a whole disc (74
# minutes, 20 tracks) in each audio form, with the peak memory of each run.
#   bench/tracks-bench.sh [BUILD_DIR] [RUNS]     default: build/release, 5 runs (median)
set -euo pipefail
build="$(cd "${1:-build/release}" && pwd)"
runs="${2:-5}"
tools="$build/tools"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() { /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -n 1; }

"$tools/tolvex-mkdump" --program-sectors 27000 --tracks 6 --symbol-errors 0.0001 --rip cue six \
  >/dev/null 2>&1
"$tools/tolvex-tracks" --audio wav six.cue wavs >/dev/null 2>&1
encode_wavs() {
  for wav in wavs/*.wav; do
    ffmpeg -v error -y -i "$wav" -c:a libmp3lame -b:a 320k "${wav%.wav}.mp3" &
  done
  wait
}
export -f encode_wavs
ours=() theirs=()
for ((k = 0; k < runs; ++k)); do
  theirs+=("$(seconds bash -c encode_wavs | cut -d' ' -f1)")
  rm -rf mp3s
  ours+=("$(seconds "$tools/tolvex-tracks" six.cue mp3s | cut -d' ' -f1)")
done
t="$(printf '%s\n' "${theirs[@]}" | median)"
o="$(printf '%s\n' "${ours[@]}" | median)"
echo "six one-minute tracks to MP3: ffmpeg (LAME, 6 at once) ${t} s, tolvex-tracks ${o} s," \
     "ratio $(awk -v o="$o" -v t="$t" 'BEGIN { printf "%.2f", o / t }')"

"$tools/tolvex-mkdump" --program-sectors 333000 --tracks 20 --symbol-errors 0.0001 --rip cue whole \
  >/dev/null 2>&1
subchannel=$((378150 * 96 / 1024))
echo "whole disc (333000 sectors, 20 tracks; its subchannel as a .subcode: ${subchannel} KiB):"
for form in mp3 flac wav none; do
  rm -rf "songs-$form"
  read -r s kib < <(seconds "$tools/tolvex-tracks" --audio "$form" whole.cue "songs-$form")
  echo "  $form: ${s} s, peak RSS ${kib} KiB ($(( (kib - subchannel) / 1024 )) MiB beyond the subchannel)"
done
