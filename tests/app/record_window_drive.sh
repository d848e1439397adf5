#!/usr/bin/env bash
# Drives the program inside an X server through the record and share
# screens, and leaves in OUT what happened:
#   mix1.wav, mix2.wav  (in the storage root's recordings folder) two
#                 recordings of the opening mix, each made by a tap on the
#                 record cell and F2
#   clip.txt      the clipboard after the share screen's forum export
#   log.txt       one line per step that did not go as expected
# Usage (under xvfb-run): record_window_drive.sh OUT PROGRAM RECX RECY SHAREX SHAREY
set -u
out=$1
bin=$2
recx=$3
recy=$4
sharex=$5
sharey=$6
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1
export TONMESH_AUDIO="wav:$out/out.wav"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
recordings="$out/storage/corvastrelle/tonmesh/recordings"

log() { echo "$*" >> "$out/log.txt"; }
now() { date +%s%N; }
until_ok() {
  local end=$(( $(now) + $1 * 1000000000 )); shift
  until "$@"; do
    [ "$(now)" -lt "$end" ] || return 1
    sleep 0.05
  done
}

"$bin" > "$out/stdout" 2> "$out/stderr" &
pid=$!
trap 'kill -9 $pid 2>/dev/null' EXIT

win=$(timeout 30 xdotool search --sync --name '^Tonmesh$' | head -n 1)
if [ -z "$win" ]; then log "no window"; exit 1; fi
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowactivate --sync "$win" 2>/dev/null
# A key ends the splash once the window shows.
sleep 2
xdotool key Down
sleep 1

record() {
  xdotool mousemove --window "$win" "$recx" "$recy" click 1
  sleep 0.5
  xdotool key F2
  if ! until_ok 40 test -f "$recordings/$1"; then log "no $1"; return; fi
  # The saved message: OK.
  sleep 0.5
  xdotool key Return
  sleep 0.5
}
record mix1.wav
record mix2.wav

# The main menu's Share, then the forum row of the share screen.
xdotool key F1
sleep 1
xdotool mousemove --window "$win" "$sharex" "$sharey" click 1
sleep 1
xdotool key Down
sleep 0.3
xdotool key Return
clip() {
  xclip -selection clipboard -o > "$out/clip.txt" 2>/dev/null || xclip -o > "$out/clip.txt" 2>/dev/null
  grep -q '\[tonmesh\]' "$out/clip.txt"
}
until_ok 20 clip || log "the clipboard holds no forum text"
# The done message: OK.
xdotool key Return
kill "$pid" 2>/dev/null
until_ok 10 bash -c "! kill -0 $pid 2>/dev/null" || kill -9 "$pid" 2>/dev/null
exit 0
