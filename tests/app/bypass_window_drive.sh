#!/usr/bin/env bash
# Passes a track's effect by and chooses another one as a person would, in
# an X server on a fresh storage root, and leaves in OUT what the window
# showed:
#   cell          one line per look at the chords' effect cell: "filled"
#                 (heard: the skin's fill), then "bypassed" (no fill inside,
#                 framed in the fill's colour) after "Effect: heard" was
#                 chosen, then "filled" again after echo was chosen
#   shot_bypassed.png, shot_chosen.png   the mixer at those two moments
#   log.txt       one line per step that did not go as expected
# Steps: the splash ends; a long press on the cell opens the effects list;
# its first row ("Effect: heard") passes the chain by; Escape; the cell is
# looked at; a long press again, the list's first chain row (echo); the
# cell is looked at. Every step waits for what the window shows.
# Usage (under xvfb-run): bypass_window_drive.sh OUT PROGRAM LEFT TOP RIGHT BOTTOM
set -u
out=$1
bin=$2
left=$3 top=$4 right=$5 bottom=$6
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_AUDIO=null
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
. "$(dirname "$0")/window_drive_lib.sh"
mkdir -p "$out/storage"

start_program "$bin" || exit 0
cx=$(( (left + right) / 2 )) cy=$(( (top + bottom) / 2 ))
# The skin's effect fill (0xa0a0a0) at a pixel of the last shot.
is_fill() {
  local r g b
  read -r r g b <<< "$(rgb "$out/seen.png" "$1" "$2")"
  [ -n "${b:-}" ] && for v in "$r" "$g" "$b"; do [ "$v" -ge 150 ] && [ "$v" -le 175 ] || return 1; done
}
# Heard: filled inside. Bypassed: dark inside, the fill's colour on its
# left edge. The focus frame stands on the cell, so the selection goes
# down a row first.
filled() { shot "$out/seen.png" && is_fill $((right - 3)) $((bottom - 3)); }
bypassed() {
  shot "$out/seen.png" && is_dark "$out/seen.png" $((right - 3)) $((bottom - 3)) &&
    is_fill "$left" "$cy"
}
# A long press on the cell: the effects list opens while the pen is down.
effects_list() {
  xdotool mousemove --window "$win" "$cx" "$cy" mousedown 1
  wait_for list 60 "a long press on the effect cell opened no list"
  xdotool mouseup 1
}
k() { xdotool key --window "$win" "$@"; }

wait_for grid 60 "the splash did not end on the mixer"
{
  until_ok 30 filled && echo filled
  effects_list
  tap 100 49                         # "Effect: heard" becomes "Effect: bypassed"
  k Escape
  wait_for clear 60 "Escape did not leave the effects list"
  k Down
  until_ok 30 bypassed && echo bypassed
  shot "$out/shot_bypassed.png"
  effects_list
  tap 100 113                        # the first chain row: echo
  wait_for clear 60 "a chain row did not go back to the mixer"
  k Down
  until_ok 30 filled && echo filled
  shot "$out/shot_chosen.png"
} > "$out/cell"
exit 0
