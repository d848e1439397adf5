#!/usr/bin/env bash
# The synth screen's "Save as..." onto a name the user's files hold, as a
# person meets it in an X server: the program starts in the synth screen
# on corvastrelle/media/web/p.synvale, beside the user's own mine.synvale
# and mine.wav. "mine.wav" typed into the save dialog is asked about as
# mine.synvale; No (Enter: the default) brings the dialog back, which is
# cancelled; then "mine" typed is asked about again and Yes (F1) replaces
# mine.synvale; the menu's Exit ends the program. Leaves in OUT: log.txt
# (one line per step that did not go as expected), asked-1.png and
# asked-2.png (the frames with the questions), after-no.txt and
# after-yes.txt (sha256sum of the web folder's files after each answer),
# status, stdout, stderr. Every wait polls the frame dump with a deadline.
# Positions are the 240x268 design's, times 2.
# Usage (under xvfb-run): synth_save_as_window_drive.sh OUT PROGRAM
set -u
out=$1 bin=$2 k=2
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_SCREEN=480x536
export TONMESH_FRAME_DUMP="$out/dump.png" TONMESH_AUDIO="wav:$out/out.wav"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
. "$(dirname "$0")/window_drive_lib.sh"
web="$out/storage/corvastrelle/media/web"

# STATE: what the frame shows.
#   synth  the synth screen, nothing over it
#   save   the save dialog (its white file list)
#   box    a box over the synth screen (its dark title row)
#   mixer  the mixer's grid
#   menu   the main menu over it
shows() {
  frame || return 1
  case $1 in
    synth) grey 230 10 && grey 10 250 && grey 120 107 ;;
    save) light 120 120 && ! grey 120 120 && light 60 80 && ! grey 60 80 ;;
    box) dark 120 107 && grey 10 250 ;;
    mixer) dark 120 150 && dark 120 200 ;;
    menu) light 120 150 || light 120 200 ;;
    *) return 1 ;;
  esac
}
wait_shows() { until_ok "${3:-60}" shows "$1" && return 0; log "$2"; return 1; }
files() { (cd "$web" && sha256sum -- *) > "$out/$1"; }

start_program "$bin" || exit 0
wait_shows synth "the start did not open the synth screen" 180 || exit 0
click 180 170
wait_shows save "Save as... showed no save dialog" || exit 0
xdotool type --window "$win" "mine.wav"
xdotool key F1
wait_shows box "a name of the user's files was not asked about" || exit 0
cp "$out/dump.png" "$out/asked-1.png"
xdotool key Return
wait_shows save "No did not bring the save dialog back" || exit 0
files after-no.txt
xdotool key F2
wait_shows synth "the save dialog's Cancel did not end on the synth screen" || exit 0
click 180 170
wait_shows save "Save as... showed no save dialog the second time" || exit 0
xdotool type --window "$win" "mine"
xdotool key F1
wait_shows box "mine was not asked about" || exit 0
cp "$out/dump.png" "$out/asked-2.png"
xdotool key F1
wait_shows synth "Yes did not end on the synth screen" || exit 0
files after-yes.txt
xdotool key F1
wait_shows mixer "F1 did not close the synth screen"
xdotool key F8
wait_shows menu "the menu did not open for Exit"
click 61 238
if after_exit; then
  wait "$pid"
  echo $? > "$out/status"
else
  log "Exit did not end the program"
fi
exit 0
