#!/usr/bin/env bash
# Drives the mixer screen inside an X server as a person would and leaves
# what it saw and heard in OUT for the test to judge:
#   shot_mixer.png   the mixer after the splash (the volume column's names
#                    and levels, the master volume's knob)
#   shot_keys.png    after direct entry to the master volume's row and three
#                    Left presses
#   shot_popup.png   the master volume's slider pop-up after a tap on it
#   shot_pen.png     after a tap near the pop-up slider's left end and one
#                    beside it (closed again)
#   shot_list.png    the content list of a cell, opened by a long press
#   out.wav          what the program played (TONMESH_AUDIO=wav:): the
#                    mixer is stopped, so only the list's preview sounds
#   status           the program's exit status after Exit
#   log.txt          one line per step that did not go as expected
# Usage (under xvfb-run): mixer_window_drive.sh OUT PROGRAM
set -u
out=$1
bin=$2
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_AUDIO="wav:$out/out.wav"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
. "$(dirname "$0")/window_drive_lib.sh"

"$bin" > "$out/stdout" 2> "$out/stderr" &
pid=$!
trap 'kill -9 $pid 2>/dev/null' EXIT
win=$(timeout 60 xdotool search --sync --name '^Tonmesh$' | head -n 1)
if [ -z "$win" ]; then log "no window"; exit 1; fi
xdotool getwindowgeometry --shell "$win" > "$out/geometry.txt"
. "$out/geometry.txt"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowactivate --sync "$win" 2>/dev/null
k() { xdotool key --window "$win" "$@"; }
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; }
# Two shots in a row that differ nowhere below the title row (whose text
# changes every four seconds, between two slow shots too): the window has
# settled.
settled() {
  local below="${WIDTH}x$((HEIGHT - 30))+0+30"
  shot "$out/a.png" && shot "$out/b.png" &&
    [ "$(compare -metric AE "$out/a.png[$below]" "$out/b.png[$below]" null: 2>&1)" = "0" ]
}
keep() { until_ok 30 settled || log "$2: the window did not settle"; cp "$out/b.png" "$out/$1"; }
wait_for painted 60 "no first frame"

# The splash ends on its own after three seconds: a key sent to end it
# reaches the grid when a slow start has let it end already.
wait_for grid 60 "the splash did not end on the mixer"
keep shot_mixer.png "the mixer"

# The master volume by the keys: direct entry to its row, then Left.
k 7 1 Down
k Left Left Left
knob_moved() { shot "$out/seen.png" && ! is_green "$out/seen.png" 462 505; }
until_ok 30 knob_moved || log "Left on the master volume's row did not move the knob"
# Keys are taken in turn: once the menu F8 opens after them has shown, all
# three Lefts have been taken (the knob moves with the first already).
k F8
wait_for menu 60 "F8 opened no menu after the Lefts"
k Escape
wait_for clear 60 "Escape did not close the menu after the Lefts"
keep shot_keys.png "the keys"

# The master volume by the pen: a tap opens the pop-up, a tap on its
# slider sets the volume, a tap beside it closes it.
click 240 500
# The pop-up's slider has the focus: its red outline runs above the box.
# Its red outline runs along one row between 486 and 492 (the skin's
# rounding decides which).
outlined() { local y; for y in 486 487 488 489 490 491 492; do is_red "$out/seen.png" 240 $y && return 0; done; return 1; }
popup() { shot "$out/seen.png" && outlined; }
until_ok 30 popup || log "a tap on the master volume opened no pop-up"
keep shot_popup.png "the pop-up"
click 20 500
click 240 300
closed() { shot "$out/seen.png" && ! outlined && seen clear; }
until_ok 30 closed || log "a tap beside the pop-up did not close it"
keep shot_pen.png "the pen"

# A long press on the bass cell (track 1) opens its content list; the row
# rested on plays.
xdotool mousemove --window "$win" 75 127 mousedown 1
# The list's rows are light from its header to its foot.
held() { shot "$out/seen.png" && is_light "$out/seen.png" 240 450 && is_light "$out/seen.png" 20 40; }
until_ok 30 held || log "a long press opened no content list"
xdotool mouseup 1
keep shot_list.png "the content list"
k Down Down
# A second and a half of the preview in the file (the mixer is stopped).
wav_bytes() { local s; s=$(stat -c %s "$out/out.wav" 2>/dev/null || echo 0); echo $(( s > 44 ? s - 44 : 0 )); }
heard() { [ "$(wav_bytes)" -gt $(( 3 * 88200 )) ]; }
until_ok 60 heard || log "the rested row played no preview"
k Escape
wait_for clear 30 "Escape did not return to the mixer"

k F8                               # '*', Exit
wait_for menu 60 "'*' opened no menu for Exit"
k Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
if after_exit; then
  wait "$pid"
  echo $? > "$out/status"
else
  log "Exit did not end the program"
fi
exit 0
