#!/usr/bin/env bash
# Drives a unit editor's slider and the title box by keys inside an X server
# and leaves in OUT what happened:
#   focused.png, moved.png  the editor with Dry focused, and after Left x3
#   log.txt                 one line per step that did not go as expected
# The steps: Enter on the opening mix's reverb chain cell opens its editor;
# Down gives Dry the focus; Left x3 lower it, the focus frame staying on it
# (Right x2 and Left x2 must not take it away either); F1 (OK) closes the
# editor. Save asks the title: "FxEcho" typed over it saves FxEcho; the next
# Save, End, "x", Ctrl+A and "Second" saves Second; the next, End,
# Shift+Home and "Third" saves Third. SIGTERM keeps the mix (with the
# chain's values) in its backup.
# Usage (under xvfb-run): keys_window_drive.sh OUT PROGRAM DRYX DRYY DRYW DRYH
set -u
out=$1 bin=$2 dryx=$3 dryy=$4 dryw=$5 dryh=$6
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_AUDIO=null
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
mixes="$out/storage/corvastrelle/tonmesh/mixes"
. "$(dirname "$0")/window_drive_lib.sh"
mkdir -p "$out/storage"

start_program "$bin" || exit 0
k() { xdotool key --window "$win" "$@"; }
typed() { xdotool type --window "$win" --delay 60 "$1"; }
wait_for painted 60 "the first frame was never painted"
wait_for grid 60 "the splash did not end on the mixer"
k Down Down Right Right Right Right Return
wait_for unit 60 "Enter opened no editor on the reverb cell"
# Red pixels of the focus frame in the slider's box.
framed() {
  shot "$1" || return 1
  local n
  n=$(convert "$1" -crop "${dryw}x${dryh}+$dryx+$dryy" +repage -fx '(r>0.6&&g<0.4&&b<0.4)?1:0' \
      -format '%[fx:int(mean*w*h+0.5)]' info: 2>/dev/null)
  [ "${n:-0}" -gt 10 ]
}
k Down
until_ok 30 framed "$out/focused.png" || log "Down did not give Dry the focus frame"
k Left Left Left
differs() {
  framed "$out/moved.png" || return 1
  [ "$(compare -metric AE "$out/focused.png" "$out/moved.png" null: 2>&1 | cut -d' ' -f1)" != 0 ]
}
until_ok 30 differs || log "Left did not move Dry, or its focus frame went"
k Right Right Left Left
until_ok 30 framed "$out/after.png" || log "Right and Left took the focus from Dry"
k F1
wait_for clear 60 "OK did not close the editor"

save() {
  k F8
  wait_for menu 60 "F8 opened no menu ($1)"
  k Tab Tab Return
  wait_for dialog 60 "Save opened no text entry ($1)"
}
saved() { [ -s "$mixes/$1.tonmesh" ]; }
save 1
typed "FxEcho"
k Return
until_ok 60 saved FxEcho || log "typing FxEcho over the title did not save FxEcho"
wait_for clear 60 "the text entry stayed after the first save"
save 2
k End
typed "x"
k ctrl+a
typed "Second"
k Return
until_ok 60 saved Second || log "Ctrl+A and Second did not save Second"
wait_for clear 60 "the text entry stayed after the second save"
save 3
k End shift+Home
typed "Third"
k Return
until_ok 60 saved Third || log "End, Shift+Home and Third did not save Third"
wait_for clear 60 "the text entry stayed after the third save"
ls "$mixes" > "$out/mixes.txt" 2>/dev/null
kill "$pid" 2>/dev/null
ended() { ! kill -0 "$pid" 2>/dev/null; }
until_ok 30 ended || log "SIGTERM did not end the program"
exit 0
