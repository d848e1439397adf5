#!/usr/bin/env bash
# Drives the program into the synth editor as a person would: first the
# mixer plays the opening mix (the storage root's state names one with the
# piece in a cell) for the piece's length and stops; then the web text of
# the piece on the clipboard (xclip), F8 for the menu and its Import
# button, the editor's Play button, its Save as... button with the name
# "copy", F1 to close it. Leaves in OUT for the test to judge:
#   mix_start     bytes of out.wav when the mixer's play button was clicked
#   opened.png    the screen once the piece file has been written
#   play_start    bytes of out.wav when Play was clicked
#   out.wav       what the program played (TONMESH_AUDIO=wav:)
#   closed.png    the screen after F1 closed the editor
#   log.txt       one line per step that did not go as expected
# Every wait polls with a deadline.
#   menu.png      the mixer's menu opened by a second F1
#   status        the program's exit status after the menu's Exit
# Usage (under xvfb-run): vrq_window_drive.sh OUT PROGRAM WEBTEXT MILLISECONDS
#   IMPORTX IMPORTY PLAYX PLAYY SAVEASX SAVEASY EXITX EXITY
set -u
out=$1 bin=$2 text=$3 ms=$4
importx=$5 importy=$6 playx=$7 playy=$8 saveasx=$9 saveasy=${10} exitx=${11} exity=${12}
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_FRAME_DUMP="$out/dump.png"
export TONMESH_AUDIO="wav:$out/out.wav"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
web="$out/storage/corvastrelle/media/web"

. "$(dirname "$0")/../app/window_drive_lib.sh"
# The synth screen: its plain grey face where the mixer is dark and the
# menu's buttons are white.
editor() { seen editor; }
# The file dialog over it: the same grey title, its first row selected.
file_dialog() { shot "$out/seen.png" && is_grey "$out/seen.png" 460 20 && is_dark "$out/seen.png" 200 95; }
wav_bytes() { local s; s=$(stat -c %s "$out/out.wav" 2>/dev/null || echo 0); echo $(( s > 44 ? s - 44 : 0 )); }

xclip -selection clipboard -i "$text"
"$bin" > "$out/first.stdout" 2> "$out/first.stderr" &
pid=$!
trap 'kill -9 $pid 2>/dev/null' EXIT
win=$(timeout 60 xdotool search --sync --name '^Tonmesh$' | head -n 1)
if [ -z "$win" ]; then log "no window"; exit 1; fi
xdotool getwindowgeometry --shell "$win" > "$out/geometry.txt"
. "$out/geometry.txt"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowactivate --sync "$win" 2>/dev/null
started() { [ -s "$out/out.wav" ]; }
until_ok 60 started || log "the program did not start its output"
wait_for painted 60 "no first frame"
# A key ends the splash; the play button (top left, green while stopped)
# plays the mix for the piece's length, and stops it.
xdotool key Down
wait_for grid 60 "the splash did not end on the mixer"
wav_bytes > "$out/mix_start"
start=$(cat "$out/mix_start")
xdotool mousemove --window "$win" 10 53 click 1
# The piece's length of output: at least 95 % of it (the player ends at the
# last event; the file's length may hold a tail after it).
enough() { [ $(( $(wav_bytes) - start )) -gt $(( ms * 95 / 100 * 1764 / 10 )) ]; }
# (A loaded machine may play slower than the clock: twice its length and a
# minute.)
until_ok $(( 2 * ms / 1000 + 60 )) enough || log "the mixer's output stopped growing"
xdotool mousemove --window "$win" 10 53 click 1
wait_for grid 60 "the play button did not stop the mixer"
# F8 ('*') opens the menu, Import takes the clipboard.
xdotool key F8
wait_for menu 60 "F8 opened no menu"
xdotool mousemove --window "$win" "$importx" "$importy" click 1
imported() { [ -s "$web/redshift_effects.synvale" ]; }
until_ok 60 imported || log "the import wrote no piece"
until_ok 60 editor || log "the import opened no synth screen"
shot "$out/opened.png"

# The output stands still until Play: its length before the click is where
# the piece starts (a loaded machine may play a while before a later look).
wav_bytes > "$out/play_start"
start=$(cat "$out/play_start")
xdotool mousemove --window "$win" "$playx" "$playy" click 1
until_ok $(( 2 * ms / 1000 + 60 )) enough || log "the output stopped growing"

xdotool mousemove --window "$win" "$saveasx" "$saveasy" click 1
until_ok 60 file_dialog || log "Save as opened no file dialog"
xdotool type --delay 50 copy
xdotool key F1
saved() { [ -s "$web/copy.synvale" ]; }
until_ok 60 saved || log "save as wrote no copy"
until_ok 60 editor || log "the synth screen did not come back after save as"
# F1 on the editor closes it; F1 again on the mixer opens its menu.
xdotool key F1
wait_for clear 60 "F1 did not close the synth screen"
shot "$out/closed.png"
xdotool key F1
wait_for menu 60 "F1 opened no menu on the mixer"
shot "$out/menu.png"
xdotool mousemove --window "$win" "$exitx" "$exity" click 1
if after_exit; then
  wait "$pid"
  echo $? > "$out/status"
else
  log "Exit did not end the program"
fi
exit 0
