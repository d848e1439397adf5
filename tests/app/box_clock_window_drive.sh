#!/usr/bin/env bash
# Keeps a box open over a playing mix with a change not saved, as a person
# may while thinking of a title, in an X server on a fresh storage root.
# Leaves in OUT for the test to judge:
#   under_box   one line each: "clock" when the clock at the top right moved
#               on while the box stayed open, "backup" when the mix's backup
#               appeared while it stayed open, "box" when the box was still
#               open after both
#   box.png     the window with the box open
#   log.txt     one line per step that did not go as expected
# Steps: the splash ends (on its own); Space plays; `m` (the change: the
# first track muted) and F8 at once, then the menu's Save: its title box;
# the clock and the backup are waited for; then SIGKILL, as a crash would
# end it. Every step waits for what the window shows (or a file) with a
# deadline.
# Usage (under xvfb-run): box_clock_window_drive.sh OUT PROGRAM SAVEX SAVEY
set -u
out=$1
bin=$2
savex=$3 savey=$4
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_AUDIO=null
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
backup="$out/storage/corvastrelle/tonmesh/mixes/opening.autosave"
. "$(dirname "$0")/window_drive_lib.sh"
mkdir -p "$out/storage"

start_program "$bin" || exit 0
k() { xdotool key --window "$win" "$@"; }
# The clock's box at the top right of the 480x536 screen.
clock() { convert "$out/now.png" -crop 124x32+356+0 +repage "$1" 2>/dev/null; }
wait_for painted 60 "the first frame was never painted"
wait_for grid 60 "the splash did not end on the mixer"
k space
k m F8
wait_for menu 60 "F8 opened no menu"
tap "$savex" "$savey"
wait_for dialog 60 "Save opened no title box" || exit 0
shot "$out/box.png"
shot "$out/now.png" && clock "$out/clock0.png"
moved() {
  seen dialog || return 1
  shot "$out/now.png" && clock "$out/clock1.png" || return 1
  [ "$(compare -metric AE "$out/clock0.png" "$out/clock1.png" null: 2>&1)" != "0" ]
}
backed_up() { seen dialog && test -s "$backup"; }
{
  until_ok 60 moved && echo clock
  until_ok 60 backed_up && echo backup
  seen dialog && echo box
} > "$out/under_box"
kill -9 "$pid"
wait "$pid" 2>/dev/null
exit 0
