#!/usr/bin/env bash
# tolvex-tracks's videos against ffmpeg encoding the same frames and samples with the same
# encoders and settings (libx264, preset medium, CRF 18, a key frame every 300 frames, one
# thread; AAC at 192 kbit/s), on a two-song rip: the CPU time of tolvex-tracks making the videos
# alone from the rip, against ffmpeg's for the songs one after another, and their ratio. The
# frames are tolvex-tracks's own (a lossless rawvideo Matroska turned into raw RGB first).
#   bench/video-bench.sh [BUILD_DIR]       default: build/release
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
work="$(mktemp -d "${TMPDIR:-/dev/shm}/tolvex-video.XXXXXX" 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/tools/tolvex-mkdump" --seed 3 --program-sectors 9000 --tracks 2 --symbol-errors 0.01 \
  --rip ccd disc 2>/dev/null
cpu() { /usr/bin/time -f %U "$@" 2>&1 >/dev/null | tail -n 1; }
ours=$(cpu "$build/tools/tolvex-tracks" --audio none --video mp4 --jobs 1 disc.ccd videos)
"$build/tools/tolvex-tracks" --audio wav disc.ccd wav >/dev/null 2>&1
"$build/tools/tolvex-tracks" --audio none --video mkv --video-codec rawvideo disc.ccd raw >/dev/null 2>&1
theirs=0
for song in raw/*.mkv; do
  name=$(basename "$song" .mkv)
  ffmpeg -v error -y -i "$song" -map 0:v -f rawvideo -pix_fmt rgb24 frames.rgb
  t=$(cpu ffmpeg -v error -y -threads 1 -f rawvideo -pix_fmt rgb24 -s 300x216 -r 30 -i frames.rgb \
        -i "wav/$name.wav" -c:v libx264 -preset medium -crf 18 -g 300 -pix_fmt yuv420p \
        -c:a aac -b:a 192k -threads 1 "ffmpeg-$name.mp4")
  theirs=$(awk "BEGIN {print $theirs + $t}")
  rm -f frames.rgb
done
echo "videos of 2 songs (2:00): tolvex-tracks ${ours} s of CPU from the rip; ffmpeg ${theirs} s from the frames and samples; ratio $(awk "BEGIN {printf \"%.2f\", $ours / $theirs}")"
