#!/usr/bin/env bash
# Drives the program with the keyboard alone (no pointer) inside an X server
# and leaves what it saw in OUT for the test to judge:
#   shot_actions.png  the cell action screen after '9'
#   shot_empty.png    the grid after Open and "New Empty"
#   status            the program's exit status after Exit
#   log.txt           one line per step that did not go as expected
# The mixes it saves are in OUT/storage. The menu's buttons are reached with
# Tab from "New": Open 1, Save 2, Exit 10 (Share 6 comes before it). Every
# step waits for what the window shows (or a file) with a deadline; keys
# sent meanwhile are taken in turn.
# Usage (under xvfb-run): app_keys_window_drive.sh OUT PROGRAM
set -u
out=$1
bin=$2
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_AUDIO=null
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
mixes="$out/storage/corvastrelle/tonmesh/mixes"
. "$(dirname "$0")/window_drive_lib.sh"

start_program "$bin" || exit 1
k() { xdotool key --window "$win" "$@"; }
typed() { xdotool type --window "$win" --delay 60 "$1"; }
saved() { [ -s "$mixes/$1.tonmesh" ]; }
# The first track's second cell without its track colour: the grid is empty.
emptied() { seen clear && ! is_red "$out/seen.png" 111 93; }
wait_for painted 60 "no first frame"

# The splash ends on its own after three seconds: a key sent to end it
# reaches the grid when a slow start has let it end already.
wait_for grid 60 "the splash did not end on the mixer"
k 9                           # the cell action screen
wait_for list 60 "9 showed no cell action screen"
shot "$out/shot_actions.png"
k Down Down Down Down Return  # "Randomise a track"
wait_for clear 60 "the cell action screen stayed"
k 5                           # on the selected track cell
k F8                          # '*', Save
wait_for menu 60 "'*' opened no menu"
k Tab Tab Return
wait_for dialog 60 "Save opened no text entry"
k --repeat 24 BackSpace       # the entry starts with the mix's title
typed "Keys Mix"
k Return
until_ok 60 saved "Keys Mix" || log "Keys Mix was not saved"
wait_for clear 60 "the text entry stayed after Keys Mix"

k F8                          # '*', Open
wait_for menu 60 "'*' opened no menu for Open"
k Tab Return
wait_for list 60 "Open showed no mixes"
k Return                      # the first row, "New Empty": an empty mix
until_ok 60 emptied || log "New Empty did not empty the grid"
shot "$out/shot_empty.png"

k F8                          # '*', Open
wait_for menu 60 "'*' opened no menu for the second Open"
k Tab Return
wait_for list 60 "the second Open showed no mixes"
k Down Down Down Down Return  # "Keys Mix.tonmesh" (after Demo)
wait_for clear 60 "Keys Mix did not open"
k F8                          # '*', Save as "Keys Mix 2"
wait_for menu 60 "'*' opened no menu for the second Save"
k Tab Tab Return
wait_for dialog 60 "the second Save opened no text entry"
k End                         # the title it starts with, "Keys Mix", is selected:
typed " 2"                    # End keeps it, and " 2" goes after it
k Return
until_ok 60 saved "Keys Mix 2" || log "Keys Mix 2 was not saved"
wait_for clear 60 "the text entry stayed after Keys Mix 2"

k F8                          # '*', Exit
wait_for menu 60 "'*' opened no menu for Exit"
k Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
if after_exit; then
  wait "$pid"
  echo $? > "$out/status"
else
  log "Exit did not end the program"
fi
exit 0
