#!/usr/bin/env bash
# A start from a state left in the synth screen: the program opens the
# piece's synth screen again, its soft key closes it, a piece imported from
# the clipboard opens and closes the same way, and the menu's Exit ends the
# program. Leaves in OUT: log.txt (one line per step that did not go as
# expected), status (the exit status), stdout, stderr. Every wait polls the
# frame dump with a deadline. Positions are the 240x268 design's, times 2.
# Usage (under xvfb-run): synth_state_window_drive.sh OUT PROGRAM WEBTEXT
set -u
out=$1 bin=$2 web=$3 k=2
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_SCREEN=480x536
export TONMESH_FRAME_DUMP="$out/dump.png" TONMESH_AUDIO="wav:$out/out.wav"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
. "$(dirname "$0")/window_drive_lib.sh"

shows() {
  frame || return 1
  case $1 in
    mixer) is_dark "$out/dump.png" $(at 120 150) && is_dark "$out/dump.png" $(at 120 200) ;;
    menu) is_light "$out/dump.png" $(at 120 150) || is_light "$out/dump.png" $(at 120 200) ;;
    synth) grey 230 10 && grey 10 250 ;;
    *) return 1 ;;
  esac
}
wait_shows() { until_ok 60 shows "$1" && return 0; log "$2"; return 1; }

start_program "$bin" || exit 0
wait_shows synth "the start did not open the synth screen it was left in"
xdotool key F1
wait_shows mixer "F1 did not close the synth screen opened at start"
xclip -selection clipboard -i "$web"
xdotool key F8
wait_shows menu "the menu did not open for the import"
click 179 53
wait_shows synth "the import opened no synth screen"
xdotool key F1
wait_shows mixer "F1 did not close the imported synth screen"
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
