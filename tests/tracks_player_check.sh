#!/usr/bin/env bash
# The Windows tolvex-tracks under Wine, its songs checked by the Linux ffmpeg beside it (a player
# that does not run under Wine): a CloneCD rip of a three-track disc with CD-Text titles, some
# with letters beyond ASCII and some unsafe, cut in each audio form and zipped. WAV and FLAC
# decode to the .img's own samples of each song; MP3 to its length within one frame; each .cdg
# is its slice of tolvex's .cdg; the zip holds both files at its root.
#   tests/tracks_player_check.sh RUN MKDUMP TOLVEX TRACKS     (RUN: the emulator, or "")
set -euo pipefail
run="$1" mkdump="$2" tolvex="$3" tracks="$4"
ffmpeg="$(command -v ffmpeg || true)"
if [[ -z "$ffmpeg" ]]; then
  echo "ffmpeg is not installed (Debian package ffmpeg): skipped"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
x() { if [[ -n "$run" ]]; then "$run" "$@"; else "$@"; fi; }

printf 'The Singers - Caf\xc3\xa9 Lights\nThe Singers - Intro: Part 1/2\nx - CON\n' >titles.txt
x "$mkdump" --seed 4 --damage 10:1 --tracks 3 --rip ccd --titles titles.txt --album "The Singers - Hits" r \
  >/dev/null 2>&1 || fail "mkdump --rip ccd"
x "$mkdump" --seed 4 --damage 10:1 --tracks 3 d >/dev/null 2>&1 || fail "mkdump"
x "$tolvex" d d.cdg >/dev/null 2>&1 || fail "tolvex"
# The songs' sectors, as mkdump plans three tracks of the 453-sector sample.
firsts=(0 201 352)
ends=(201 352 453)
stems=("01 - The Singers - Café Lights" "02 - The Singers - Intro_ Part 1_2" "03 - x - CON")

skipped=()
for form in wav flac mp3; do
  if ! x "$tracks" --audio "$form" r.ccd "songs-$form" >"$form.log" 2>&1; then
    # A build without a format's library refuses it: what it lacks is skipped, and said.
    if grep -q "this build has no" "$form.log"; then
      skipped+=("$form")
      continue
    fi
    fail "tolvex-tracks --audio $form: $(cat "$form.log")"
  fi
  for k in 0 1 2; do
    stem="songs-$form/${stems[$k]}"
    [[ -f "$stem.cdg" && -f "$stem.$form" ]] || fail "missing $stem.cdg or .$form: $(ls "songs-$form")"
    sectors=$((ends[k] - firsts[k]))
    # tolvex's .cdg begins with the packs of LBA -2; past its end, empty packs.
    have=$(($(stat -c %s d.cdg) / 96 - firsts[k] - 2))
    ((have > sectors)) && have=$sectors
    { dd if=d.cdg bs=96 skip=$((firsts[k] + 2)) count=$have status=none
      head -c $(((sectors - have) * 96)) /dev/zero; } >want.cdg
    cmp -s want.cdg "$stem.cdg" || fail "$stem.cdg is not its slice of tolvex's .cdg"
    "$ffmpeg" -v error -y -i "$stem.$form" -f s16le -ac 2 -ar 44100 got.raw
    if [[ "$form" == mp3 ]]; then
      got=$(($(stat -c %s got.raw) / 4))
      want=$((sectors * 588))
      ((got - want <= 1152 && want - got <= 1152)) || fail "$stem.mp3: $got frames for $want"
    else
      dd if=r.img bs=2352 skip=${firsts[$k]} count=$sectors status=none >want.raw
      cmp -s want.raw got.raw || fail "$stem.$form does not decode to the rip's samples"
    fi
  done
done

zip_form=none
[[ " ${skipped[*]} " == *" wav "* ]] || zip_form=wav
if ! x "$tracks" --audio "$zip_form" --zip r.ccd zipped >zip.log 2>&1; then
  grep -q "this build has no" zip.log || fail "tolvex-tracks --zip: $(cat zip.log)"
  skipped+=(zip)
fi
python="$(command -v python3 || true)"
if [[ -n "$python" && " ${skipped[*]} " != *" zip "* && "$zip_form" == wav ]]; then
  listed="$("$python" -c 'import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.compress_type)' \
    "zipped/${stems[0]}.zip")"
  [[ "$listed" == "${stems[0]}.cdg 8"$'\n'"${stems[0]}.wav 0" ]] || fail "the zip holds: $listed"
fi
# Names Windows would refuse, made safe, are names it takes.
printf 'x - CON\ny - a/b:c?\nz - ...\n' >unsafe.txt
x "$tracks" --audio none --name %t --titles unsafe.txt r.ccd unsafe >unsafe.log 2>&1 ||
  fail "tolvex-tracks with unsafe titles: $(cat unsafe.log)"
[[ "$(LC_ALL=C ls unsafe | tr '\n' ' ')" == "03.cdg CON_.cdg a_b_c_.cdg " ]] || fail "unsafe names: $(ls unsafe)"
if ((${#skipped[@]})); then
  echo "this build has no library for: ${skipped[*]}; skipped those, the rest play back as the rip holds them"
  # Nothing of a song's form was checked at all: the test did not run.
  ((${#skipped[@]} < 4)) || exit 77
  exit 0
fi
echo "the songs of every form play back as the rip holds them"
