#!/usr/bin/env bash
# Drives the program with the keyboard alone (no pointer) inside an X server
# and leaves what it saw in OUT for the test to judge:
#   shot_actions.png  the cell action screen after '9'
#   shot_empty.png    the grid after Open and "New Empty"
#   status            the program's exit status after Exit
#   log.txt           one line per step that did not go as expected
# The mixes it saves are in OUT/storage. The menu's buttons are reached with
# Tab from "New": Open 1, Save 2, Exit 10 (Share 6 comes before it).
# Usage (under xvfb-run): app_keys_window_drive.sh OUT PROGRAM
set -u
out=$1
bin=$2
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_AUDIO=null
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
mixes="$out/storage/corvastrelle/tonmesh/mixes"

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
xdotool getwindowgeometry --shell "$win" > "$out/geometry.txt"
. "$out/geometry.txt"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowactivate --sync "$win" 2>/dev/null
shot() { import -window root -crop "480x588+$X+$Y" +repage "$1" 2>/dev/null; }
# Keys are given time to be taken: the component thread takes them in turn.
k() { xdotool key --window "$win" "$@"; sleep 0.4; }
typed() { xdotool type --window "$win" --delay 60 "$1"; sleep 0.4; }
saved() { [ -s "$mixes/$1.tonmesh" ]; }
painted() { shot "$out/first.png" && [ -s "$out/first.png" ]; }
until_ok 20 painted || log "no first frame"
sleep 1

k Down                      # ends the splash
k 9                         # the cell action screen
shot "$out/shot_actions.png"
k Down Down Down Down Return  # "Randomise a track"
k 5                         # on the selected track cell
k F8 Tab Tab Return         # '*', Save
sleep 0.8                   # the text entry opens
typed "Keys Mix"
k Return
until_ok 10 saved "Keys Mix" || log "Keys Mix was not saved"

k F8 Tab Return             # '*', Open
sleep 0.5
k Down Down Down Down Return  # "New Empty.tonmesh"
sleep 1
shot "$out/shot_empty.png"

k F8 Tab Return             # '*', Open
sleep 0.5
k Down Down Down Return     # "Keys Mix.tonmesh"
sleep 1
k F8 Tab Tab Return         # '*', Save as "Keys Mix 2"
sleep 0.8
typed "Keys Mix 2"
k Return
until_ok 10 saved "Keys Mix 2" || log "Keys Mix 2 was not saved"

k F8 Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Return  # '*', Exit
ended() { ! kill -0 "$pid" 2>/dev/null; }
if until_ok 10 ended; then
  wait "$pid"
  echo $? > "$out/status"
else
  log "Exit did not end the program"
fi
exit 0
