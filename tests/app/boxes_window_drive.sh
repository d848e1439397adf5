#!/usr/bin/env bash
# Drives the program inside an X server, on a fresh storage root, through
# boxes the top-level window owns, and leaves in OUT what happened:
#   mix1.wav      (in the storage root's recordings folder) the recording
#                 made after OK on the folder selector
#   under_saved   "clock" when the clock moved on under the saved message
#   clip.txt      the clipboard after the forum export
#   status        the exit status after the menu's Exit
#   log.txt       one line per step that did not go as expected
# The journeys: Space, the record cell, F2, the folder selector's caption,
# its OK soft key, the saved message (the clock counting under it) and its
# OK; the menu's Export, "Export for Forum Post", Enter on "Done!"; the
# menu's Help and back. After each box the program must still be there and
# answer. Every step waits for what the window shows
# (or a file) with a deadline.
# Usage (under xvfb-run): boxes_window_drive.sh OUT PROGRAM RECX RECY EXPORTX EXPORTY HELPX HELPY EXITX EXITY
set -u
out=$1
bin=$2
recx=$3 recy=$4 exportx=$5 exporty=$6 helpx=$7 helpy=$8 exitx=$9 exity=${10}
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1
export TONMESH_AUDIO="wav:$out/out.wav" TONMESH_FRAME_DUMP="$out/dump.png"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
recordings="$out/storage/corvastrelle/tonmesh/recordings"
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
tap() { xdotool mousemove --window "$win" "$1" "$2" click 1; }
# Still running, and its window answers: a frame dump on SIGUSR1.
answers() {
  rm -f "$out/dump.png"
  kill -USR1 "$pid" 2>/dev/null || return 1
  until_ok 30 test -s "$out/dump.png"
}
still_there() {
  answers && return 0
  kill -0 "$pid" 2>/dev/null && { log "the window stopped answering after $1"; exit 0; }
  wait "$pid"
  log "the program ended (status $?) after $1"
  exit 0
}

wait_for painted 60 "the first frame was never painted"
# The splash ends on its own after three seconds: a key sent to end it
# reaches the grid when a slow start has let it end already.
wait_for grid 60 "the splash did not end on the mixer"

# Space plays; the record cell, F2: a fresh storage root asks for the
# folder first.
k space
tap "$recx" "$recy"
wait_for list 60 "the record cell showed no record screen"
k F2
wait_for list 60 "F2 showed no folder selector"
# Its caption line says what the folder is for: wider than "Select Folder"
# alone (the dark pixels of its line, 127 wide in this skin).
captioned() {
  shot "$out/seen.png" || return 1
  local w
  w=$(convert "$out/seen.png" -crop 464x32+8+4 +repage -colorspace gray -threshold 50% \
        -negate -trim -format '%w' info: 2>/dev/null)
  [ "${w:-0}" -gt 250 ]
}
until_ok 60 captioned || log "the folder selector did not say what the folder is for"
k F1                          # its OK
until_ok 120 test -f "$recordings/mix1.wav" || log "no mix1.wav after OK on Select Folder"
wait_for dialog 60 "no saved message"
# The mix plays on under the saved message, and its clock at the top right
# counts on while the message waits.
clock() { convert "$out/seen.png" -crop 124x32+356+0 +repage "$1" 2>/dev/null; }
seen dialog && clock "$out/clock0.png"
clock_moved() {
  seen dialog && clock "$out/clock1.png" &&
    [ "$(compare -metric AE "$out/clock0.png" "$out/clock1.png" null: 2>&1)" != "0" ]
}
{ until_ok 60 clock_moved && echo clock; } > "$out/under_saved"
k Return
wait_for clear 60 "the saved message stayed"
still_there "OK on Select Folder and the saved message"

# The menu's Export, its forum row, Enter on "Done!".
k F8
wait_for menu 60 "F8 opened no menu"
tap "$exportx" "$exporty"
wait_for list 60 "Export showed no choice of texts"
k Down Return                 # "Export for Forum Post"
wait_for dialog 60 "the forum export showed no Done! box"
k Return
wait_for clear 60 "the Done! box stayed"
still_there "Enter on Done!"
xclip -selection clipboard -o > "$out/clip.txt" 2>/dev/null

# The menu's Help shows its page; Done goes back.
k F8
wait_for menu 60 "F8 opened no menu for Help"
tap "$helpx" "$helpy"
# The page: white rows under the screen's dark title bar.
help_shown() { shot "$out/seen.png" && is_dark "$out/seen.png" 240 10 && is_light "$out/seen.png" 240 300; }
until_ok 60 help_shown || log "Help showed no page"
still_there "Help"
k F1
wait_for clear 60 "Done did not leave Help"

# Only the menu's Exit ends it.
k F8
wait_for menu 60 "F8 opened no menu for Exit"
tap "$exitx" "$exity"
if after_exit; then
  wait "$pid"
  echo $? > "$out/status"
else
  log "Exit did not end the program"
fi
exit 0
