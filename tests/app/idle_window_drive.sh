#!/usr/bin/env bash
# Starts the program in an X server as a person would, ends the splash with
# a key and leaves the mixer of the default pack idle, then writes to OUT:
#   geometry.txt  the window's place and size (xdotool --shell form)
#   dump.png      the frame dump (SIGUSR1) of the idle mixer
#   shot.png      the window's area, once it shows exactly that frame
#   figures.txt   "threads T", "switches N SECONDS" (voluntary context
#                 switches of all threads while idle for SECONDS),
#                 "peak_kb K" (VmHWM), "dump_ms_max M" (the longest of six
#                 times from a SIGUSR1 to its frame dump) and "end_ms E"
#                 (from SIGTERM to the program's end)
#   log.txt       one line per step that did not go as expected
# The storage root OUT/storage is made here (empty: the default pack).
# Usage (under xvfb-run): idle_window_drive.sh OUT PROGRAM ZOOM
set -u
out=$1
bin=$2
zoom=$3
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/window_drive_lib.sh"
mkdir -p "$out/storage"
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM="$zoom" TONMESH_AUDIO=null
export TONMESH_FRAME_DUMP="$out/dump.png"
# SDL's X11 driver leaves a D-Bus connection behind at exit; our own
# teardown is checked for leaks by the headless tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

"$bin" > "$out/stdout" 2> "$out/stderr" &
pid=$!
trap 'kill -9 $pid 2>/dev/null' EXIT

win=$(timeout 60 xdotool search --sync --name '^Tonmesh$' | head -n 1)
if [ -z "$win" ]; then log "no window"; exit 1; fi
xdotool getwindowgeometry --shell "$win" > "$out/geometry.txt"
. "$out/geometry.txt"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowactivate --sync "$win" 2>/dev/null

painted() { shot "$out/shot.png" && ! is_light "$out/shot.png" 5 5; }
until_ok 60 painted || log "the first frame was never painted"
xdotool key Down

# The window shows the back buffer when a screenshot of the host area is
# the frame dump, each pixel zoom x zoom times.
shows_dump() {
  rm -f "$out/dump.png"
  kill -USR1 "$pid" 2>/dev/null || return 1
  until_ok 10 test -s "$out/dump.png" || return 1
  shot "$out/shot.png" || return 1
  convert "$out/dump.png" -filter point -resize "$((zoom * 100))%" "$out/zoomed.png" &&
    convert "$out/shot.png" -crop "$((WIDTH))x$((536 * zoom))+0+0" +repage "$out/host.png" &&
    [ "$(compare -metric AE "$out/zoomed.png" "$out/host.png" null: 2>&1)" = "0" ]
}
until_ok 60 shows_dump || log "the window never showed the frame dump"

# Idle: nothing plays, nobody types.
threads=$(awk '/^Threads/ { print $2 }' "/proc/$pid/status")
switches() { cat /proc/"$pid"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt/ { s += $2 } END { print s }'; }
# Counted over the time that passed (a loaded machine may make the sleep
# longer than asked).
a=$(switches)
from=$(now)
sleep 2
b=$(switches)
ms=$(( ($(now) - from) / 1000000 ))
{
  echo "threads $threads"
  echo "switches $((b - a)) $((ms / 1000)).$(printf %03d $((ms % 1000)))"
  echo "peak_kb $(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")"
} > "$out/figures.txt"

# Signals while idle: each is taken at once, not at the loop's next look.
most=0
for n in 1 2 3 4 5 6; do
  rm -f "$out/dump.png"
  s=$(now)
  kill -USR1 "$pid"
  until_ok 10 test -s "$out/dump.png" || log "SIGUSR1 $n wrote no dump"
  ms=$(( ($(now) - s) / 1000000 ))
  [ "$ms" -gt "$most" ] && most=$ms
done
echo "dump_ms_max $most" >> "$out/figures.txt"
s=$(now)
kill -TERM "$pid"
wait "$pid"
echo "end_ms $(( ($(now) - s) / 1000000 ))" >> "$out/figures.txt"
exit 0
