#!/usr/bin/env bash
# Drives a unit editor's small slider with the mouse inside an X server and
# leaves in OUT what happened:
#   before.png, after.png  the editor before the drag and after the pen lifted
#   log.txt                one line per step that did not go as expected
#   pressed.png            the editor after a press and lift on Dry's knob
#                          (it must equal before.png: nothing changed)
# The steps: a tap on the opening mix's reverb chain cell opens its editor; a
# press without movement on Dry's knob; a drag on the Wet slider past the
# band's left end, then the pen lifts; Dry's knob dragged to the screen's
# left end, Wet's to its right end; a tap on the editor's OK; back on the
# mixer, F8 must open the menu and Escape close it; SIGTERM keeps the mix
# (with the chain's values) in its backup.
# Usage (under xvfb-run):
#   slider_window_drive.sh OUT PROGRAM CELLX CELLY SLIDERX SLIDERY LEFTX OKX OKY DRYX DRYY
# (LEFTX: the Wet slider's left end; DRYX, DRYY: the centre of Dry's knob at
# its maximum)
set -u
out=$1
bin=$2
cellx=$3 celly=$4 sliderx=$5 slidery=$6 leftx=$7 okx=$8 oky=$9 dryx=${10} dryy=${11}
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_AUDIO=null
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
. "$(dirname "$0")/window_drive_lib.sh"
mkdir -p "$out/storage"

"$bin" > "$out/stdout" 2> "$out/stderr" &
pid=$!
trap 'kill -9 $pid 2>/dev/null || true' EXIT
win=$(timeout 60 xdotool search --sync --name '^Tonmesh$' | head -n 1)
if [ -z "$win" ]; then log "no window"; exit 1; fi
xdotool getwindowgeometry --shell "$win" > "$out/geometry.txt"
. "$out/geometry.txt"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowactivate --sync "$win" 2>/dev/null
k() { xdotool key --window "$win" "$@"; }

wait_for painted 60 "the first frame was never painted"
# The splash ends on its own after three seconds: a key sent to end it
# reaches the grid when a slow start has let it end already.
wait_for grid 60 "the splash did not end on the mixer"
xdotool mousemove --window "$win" "$cellx" "$celly" click 1
wait_for unit 60 "the chain cell opened no editor"
# The editor as it stands: two shots in a row alike.
settled() {
  shot "$out/before.png" && shot "$out/again.png" &&
    [ "$(compare -metric AE "$out/before.png" "$out/again.png" null: 2>&1 | cut -d' ' -f1)" = 0 ]
}
until_ok 60 settled || log "the editor did not stand still"
# A press on Dry's knob without movement: the copy opens and closes with
# the pen, and nothing changes.
xdotool mousemove --window "$win" "$dryx" "$dryy" mousedown 1
xdotool mouseup 1
same() {
  shot "$out/pressed.png" &&
    [ "$(compare -metric AE "$out/before.png" "$out/pressed.png" null: 2>&1 | cut -d' ' -f1)" = 0 ]
}
until_ok 60 same || log "a press on Dry's knob without movement changed the editor"
# The pen goes down on the slider, drags past the band's left end, lifts.
xdotool mousemove --window "$win" "$sliderx" "$slidery" mousedown 1
xdotool mousemove --window "$win" $((sliderx / 2)) "$slidery"
xdotool mousemove --window "$win" 1 "$slidery"
xdotool mousemove --window "$win" 0 "$slidery" mouseup 1
# Pixels that differ between before.png and after.png in WxH+X+Y.
differ() {
  convert "$out/before.png" -crop "$1" +repage "$out/crop_before.png"
  convert "$out/after.png" -crop "$1" +repage "$out/crop_after.png"
  compare -metric AE "$out/crop_before.png" "$out/crop_after.png" null: 2>&1 | cut -d' ' -f1
}
# The drag is over once the knob shows at the slider's left end; the band
# is gone when the caption left of the slider shows as before.
row=$((slidery - 14))
moved() { shot "$out/after.png" && [ "$(differ "16x28+$leftx+$row")" != 0 ]; }
until_ok 60 moved || log "the knob did not reach the left end"
caption() { shot "$out/after.png" && [ "$(differ "150x28+4+$row")" = 0 ]; }
until_ok 60 caption || log "the enlarged copy stayed after the pen lifted"
# Dry to the screen's left end, then Wet (at its left end now) to the
# screen's right end: the minimum and the maximum.
drag() {
  xdotool mousemove --window "$win" "$1" "$2" mousedown 1
  xdotool mousemove --window "$win" $(( ($1 + $3) / 2 )) "$2"
  xdotool mousemove --window "$win" "$3" "$2" mouseup 1
}
drag "$dryx" "$dryy" 0
xdotool mousemove --window "$win" $(( leftx + 6 )) "$slidery" mousedown 1
xdotool mousemove --window "$win" 240 "$slidery"
xdotool mousemove --window "$win" $(( WIDTH - 1 )) "$slidery" mouseup 1
shot "$out/ends.png"
xdotool mousemove --window "$win" "$okx" "$oky" click 1
wait_for clear 60 "the first tap on OK did not close the editor"
k F8
wait_for menu 60 "F8 opened no menu after the editor"
k Escape
wait_for clear 60 "Escape did not close the menu"
kill -0 "$pid" 2>/dev/null || log "the program ended"
kill "$pid" 2>/dev/null
ended() { ! kill -0 "$pid" 2>/dev/null; }
until_ok 30 ended || log "SIGTERM did not end the program"
exit 0
