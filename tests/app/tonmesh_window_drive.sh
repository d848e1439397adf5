#!/usr/bin/env bash
# Drives the program inside an X server as a person would, and leaves what
# it saw and played in OUT for the test to judge:
#   geometry.txt  the window's place and size (xdotool --shell form)
#   shot1.png     the screen once the program shows its first painted frame
#   second.*      stdout, stderr and status of a second start meanwhile
#   shot2.png     the mixer after the splash
#   shot3.png     the menu after F1
#   out.wav       what the program played (TONMESH_AUDIO=wav:)
#   status        the program's exit status after Exit
#   exit_ms       milliseconds from the click on Exit to the program's end
#   log.txt       one line per step that did not go as expected
# The storage root OUT/storage is prepared by the test. Every wait polls
# with a deadline; nothing waits a fixed time.
# Usage (under xvfb-run): tonmesh_window_drive.sh OUT PROGRAM CELLX CELLY EXITX EXITY
set -u
out=$1
bin=$2
cellx=$3
celly=$4
exitx=$5
exity=$6
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_FRAME_DUMP="$out/dump.png"
export TONMESH_AUDIO="wav:$out/out.wav"
# SDL's X11 driver leaves a D-Bus connection behind at exit; our own
# teardown is checked for leaks by the headless tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

# The waits are this run's own.
log() { echo "$*" >> "$out/log.txt"; }
now() { date +%s%N; }
# until_ok SECONDS COMMAND...: runs COMMAND until it succeeds, for at most
# SECONDS; false when time runs out.
until_ok() {
  local end=$(( $(now) + $1 * 1000000000 )); shift
  until "$@"; do
    [ "$(now)" -lt "$end" ] || return 1
    sleep 0.02
  done
}

"$bin" > "$out/first.stdout" 2> "$out/first.stderr" &
pid=$!
trap 'kill -9 $pid 2>/dev/null' EXIT

win=$(timeout 60 xdotool search --sync --name '^Tonmesh$' | head -n 1)
if [ -z "$win" ]; then log "no window"; exit 1; fi
xdotool getwindowgeometry --shell "$win" > "$out/geometry.txt"
. "$out/geometry.txt"

shot() { import -window root "$1" 2>/dev/null; }
# The pixel at (x, y) of the window in a screenshot, as "r,g,b".
pixel() {
  convert "$1" -crop "1x1+$((X + $2))+$((Y + $3))" -depth 8 -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:
}
reddish() {
  local p r g b
  p=$(pixel "$1" "$2" "$3")
  IFS=, read -r r g b <<< "$p"
  [ "$r" -gt 150 ] && [ "$g" -lt 110 ] && [ "$b" -lt 110 ]
}
light() {
  local p r g b
  p=$(pixel "$1" "$2" "$3")
  IFS=, read -r r g b <<< "$p"
  [ "$r" -gt 200 ] && [ "$g" -gt 200 ] && [ "$b" -gt 200 ]
}
# Bytes of sound in the WAV file so far (its header patched as it grows).
wav_bytes() { local s; s=$(stat -c %s "$out/out.wav" 2>/dev/null || echo 0); echo $(( s > 44 ? s - 44 : 0 )); }
sounding() {
  local peak
  peak=$(sox "$out/out.wav" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
  [ -n "$peak" ] && awk -v p="$peak" 'BEGIN { exit !(p > 0.05) }'
}

painted() { shot "$out/shot1.png" && [ "$(pixel "$out/shot1.png" 5 5)" != "255,255,255" ]; }
until_ok 60 painted || log "the first frame was never painted"

timeout 60 "$bin" > "$out/second.stdout" 2> "$out/second.stderr"
echo $? > "$out/second.status"

xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowactivate --sync "$win" 2>/dev/null
# A key ends the splash; the grid of the stored mix shows (its first cell
# in the track's colour).
xdotool key Down
mixer() { shot "$out/shot2.png" && reddish "$out/shot2.png" $((cellx - 75)) "$celly"; }
until_ok 60 mixer || log "the splash did not end on the mix's grid"

xdotool key space
until_ok 60 sounding || log "space did not start the mix"
xdotool mousemove --window "$win" "$cellx" "$celly" click 1
# Long enough for the queued cell to follow at a bar's end and play a while.
start=$(wav_bytes)
long_enough() { [ $(( $(wav_bytes) - start )) -gt $(( 5 * 176400 )) ]; }
until_ok 90 long_enough || log "the mix stopped playing"
# The master volume turned down (direct entry 7, column 1, Down selects it):
# a change of the options, which the Exit writes.
xdotool key 7 1 Down Left

xdotool key F1
menu() { shot "$out/shot3.png" && light "$out/shot3.png" "$exitx" "$((exity - 12))"; }
until_ok 60 menu || log "F1 opened no menu"
t0=$(now)
xdotool mousemove --window "$win" "$exitx" "$exity" click 1
# Exit ends the program by itself (nothing here answers a box it might ask).
ended() { ! kill -0 "$pid" 2>/dev/null; }
if until_ok 60 ended; then
  echo $(( ($(now) - t0) / 1000000 )) > "$out/exit_ms"
  wait "$pid"
  echo $? > "$out/status"
else
  log "Exit did not end the program"
fi
exit 0
