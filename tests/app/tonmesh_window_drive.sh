#!/usr/bin/env bash
# Drives the program inside an X server as a person would, and leaves what
# it saw in OUT for the test to judge:
#   geometry.txt  the window's place and size (xdotool --shell form)
#   shot1.png     the screen once the program shows its first painted frame
#   second.*      stdout, stderr and status of a second start meanwhile
#   shot2.png     the screen after F2 (the About box)
#   shot3.png     the screen after Return (the box closed again)
#   status        the program's exit status after F1
#   log.txt       one line per step that did not go as expected
# Every wait polls with a deadline; nothing waits a fixed time.
# Usage (under xvfb-run): tonmesh_window_drive.sh OUT PROGRAM
set -u
out=$1
bin=$2
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_FRAME_DUMP="$out/dump.png"
# SDL's X11 driver leaves a D-Bus connection behind at exit; our own
# teardown is checked for leaks by the headless tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
mkdir -p "$TONMESH_STORAGE_ROOT"

log() { echo "$*" >> "$out/log.txt"; }
now() { date +%s%N; }
# until SECONDS COMMAND...: runs COMMAND until it succeeds, for at most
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

win=$(timeout 30 xdotool search --sync --name '^Tonmesh$' | head -n 1)
if [ -z "$win" ]; then log "no window"; exit 1; fi
xdotool getwindowgeometry --shell "$win" > "$out/geometry.txt"
. "$out/geometry.txt"

shot() { import -window root "$1" 2>/dev/null; }
# The pixel at (x, y) of the window in a screenshot, as "r,g,b".
pixel() {
  convert "$1" -crop "1x1+$((X + $2))+$((Y + $3))" -depth 8 -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:
}
# Pixels that differ between two screenshots.
differ() { compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1; }

painted() { shot "$out/shot1.png" && [ "$(pixel "$out/shot1.png" 5 5)" != "255,255,255" ]; }
until_ok 20 painted || log "the first frame was never painted"

timeout 10 "$bin" > "$out/second.stdout" 2> "$out/second.stderr"
echo $? > "$out/second.status"

xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowactivate --sync "$win" 2>/dev/null
xdotool key F2
box_open() { shot "$out/shot2.png" && [ "$(differ "$out/shot1.png" "$out/shot2.png")" != "0" ]; }
until_ok 10 box_open || log "F2 opened no box"

xdotool key Return
box_closed() { shot "$out/shot3.png" && [ "$(differ "$out/shot1.png" "$out/shot3.png")" = "0" ]; }
until_ok 10 box_closed || log "Return did not close the box"

xdotool key F1
ended() { ! kill -0 "$pid" 2>/dev/null; }
if until_ok 10 ended; then
  wait "$pid"
  echo $? > "$out/status"
else
  log "F1 did not end the program"
fi
exit 0
