#!/usr/bin/env bash
# A piece handed over through the clipboard where the user keeps a piece of
# its name, as a person meets it in an X server: the storage root holds the
# user's own corvastrelle/media/web/Song.synvale; the text on the clipboard
# (TonmeshPlugin.loadFile("Song.synvale", ...)) is imported from the main
# menu; a box says which name the piece took; OK opens it in the synth
# screen, whose soft key closes it, and the menu's Exit ends the program.
# Leaves in OUT: log.txt (one line per step that did not go as expected),
# box.png (the frame with the box), status (the exit status), stdout,
# stderr. Every wait polls the frame dump with a deadline. Positions are
# the 240x268 design's, times 2.
# Usage (under xvfb-run): import_names_window_drive.sh OUT PROGRAM TEXT
set -u
out=$1 bin=$2 text=$3 k=2
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_SCREEN=480x536
export TONMESH_FRAME_DUMP="$out/dump.png" TONMESH_AUDIO="wav:$out/out.wav"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
. "$(dirname "$0")/window_drive_lib.sh"

# STATE: what the frame shows.
#   mixer  the mixer's grid with nothing over it
#   menu   the main menu over it
#   box    a message box over the grid
#   synth  the synth screen
shows() {
  frame || return 1
  case $1 in
    mixer) dark 120 150 && dark 120 200 && dark 150 120 ;;
    menu) light 120 150 || light 120 200 ;;
    box) dark 120 200 && { light 120 139 || light 120 150; } ;;
    synth) grey 230 10 && grey 10 250 ;;
    *) return 1 ;;
  esac
}
wait_shows() { until_ok 60 shows "$1" && return 0; log "$2"; return 1; }

start_program "$bin" || exit 0
xdotool key Down
wait_shows mixer "the splash did not end on the mixer" || exit 0
xclip -selection clipboard -i "$text"
xdotool key F8
wait_shows menu "the menu did not open for the import" || exit 0
click 179 53
wait_shows box "the import showed no box naming the name it took" || exit 0
cp "$out/dump.png" "$out/box.png"
xdotool key Return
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
