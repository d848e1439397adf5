#!/usr/bin/env bash
# Starts the program in an X server, ends the splash with a key, then
# resizes its window as a person drags its corner (xdotool windowsize) and
# leaves in OUT what the window showed at each size:
#   STEP.png      the window's area once it shows the frame of that size
#   STEP.dump.png the frame dump (SIGUSR1) at that moment
#   STEP.size     the dump's "WIDTHxHEIGHT"
#   here.box.png  the frame with Save's title box, menu and box opened at 480x588
#   there.box.png the same, the menu opened at 300x400 and the window made
#                 480x588 again before Save was chosen
#   box.diff      how many pixels of the two differ
#   status        the program's exit status after SIGTERM
#   log.txt       one line per step that did not go as expected
# STEP is large (the window as opened), small (240x294), zoom2 (960x1176),
# tall (700x800) and wide (1200x1000), which no whole zoom fills, and back
# (480x588 again). The storage root OUT/storage is made here
# (empty: the default pack).
# Usage (under xvfb-run): resize_window_drive.sh OUT PROGRAM
set -u
out=$1
bin=$2
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/window_drive_lib.sh"
mkdir -p "$out/storage"
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_AUDIO="wav:$out/out.wav"
export TONMESH_FRAME_DUMP="$out/dump.png"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

start_program "$bin" || exit 0
# At the screen's corner, so the largest size stays on the screen.
xdotool windowmove --sync "$win" 0 0 2>/dev/null || xdotool windowmove "$win" 0 0
at_corner() {
  xdotool getwindowgeometry --shell "$win" > "$out/geometry.txt" 2>/dev/null || return 1
  . "$out/geometry.txt"
  [ "$X" = 0 ] && [ "$Y" = 0 ]
}
until_ok 30 at_corner || log "the window did not move to the corner"
wait_for painted 120 "the first frame was never painted"
xdotool key --window "$win" Down  # ends the splash
wait_for grid 120 "the mixer did not show"

# The frame dump now, and its size.
dump() {
  rm -f "$out/dump.png"
  kill -USR1 "$pid" 2>/dev/null || return 1
  until_ok 30 test -s "$out/dump.png" || return 1
  identify -format '%wx%h' "$out/dump.png" 2>/dev/null
}
# shows STEP HOSTW HOSTH ZOOM: the window is WINDOWW x WINDOWH, its frame
# dump is HOSTW x HOSTH, and a screenshot of its top left corner is that
# dump, each pixel ZOOM x ZOOM times.
shows() {
  xdotool getwindowgeometry --shell "$win" > "$out/geometry.txt" 2>/dev/null || return 1
  . "$out/geometry.txt"
  [ "$WIDTH" = "$5" ] && [ "$HEIGHT" = "$6" ] || return 1
  [ "$(dump)" = "$2x$3" ] || return 1
  shot "$out/$1.png" || return 1
  convert "$out/dump.png" -filter point -resize "$(($4 * 100))%" "$out/zoomed.png" &&
    convert "$out/$1.png" -crop "$(($2 * $4))x$(($3 * $4))+0+0" +repage "$out/host.png" &&
    [ "$(compare -metric AE "$out/zoomed.png" "$out/host.png" null: 2>&1)" = "0" ] || return 1
  cp "$out/dump.png" "$out/$1.dump.png"
  echo "$2x$3" > "$out/$1.size"
}
# step NAME WINDOWW WINDOWH HOSTW HOSTH ZOOM
step() {
  [ "$1" = large ] || xdotool windowsize "$win" "$2" "$3"
  until_ok 60 shows "$1" "$4" "$5" "$6" "$2" "$3" || log "$1: the window did not show a ${4}x$5 frame at zoom $6"
}
# shows_scaled STEP HOSTW HOSTH WINDOWW WINDOWH X Y W H: the window is
# WINDOWW x WINDOWH, its frame dump HOSTW x HOSTH, and the frame (the host
# area over its bar) shows at X,Y scaled to W x H: the host area there
# looks like the dump scaled so (a smooth scale: near, not equal), and the
# margins beside or above and below it are black.
shows_scaled() {
  xdotool getwindowgeometry --shell "$win" > "$out/geometry.txt" 2>/dev/null || return 1
  . "$out/geometry.txt"
  [ "$WIDTH" = "$4" ] && [ "$HEIGHT" = "$5" ] || return 1
  [ "$(dump)" = "$2x$3" ] || return 1
  shot "$out/$1.png" || return 1
  local bar=$(( $2 == 480 ? 52 : 26 ))
  local hostH=$(( ($3 * $9 + ($3 + bar) / 2) / ($3 + bar) ))
  convert "$out/dump.png" -resize "$8x$hostH!" "$out/scaled.png" &&
    convert "$out/$1.png" -crop "$8x$hostH+$6+$7" +repage "$out/host.png" || return 1
  local rmse
  rmse=$(compare -metric RMSE "$out/scaled.png" "$out/host.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
  awk -v e="$rmse" 'BEGIN { exit !(e + 0 < 0.08) }' || return 1
  black() { [ "$(convert "$out/$1.png" -crop "$2" +repage -format '%[max]' info: 2>/dev/null)" = 0 ]; }
  if [ "$6" -gt 0 ]; then
    black "$1" "$6x$5+0+0" && black "$1" "$(($4 - $6 - $8))x$5+$(($6 + $8))+0" || return 1
  fi
  if [ "$7" -gt 0 ]; then
    black "$1" "$4x$7+0+0" && black "$1" "$4x$(($5 - $7 - $9))+0+$(($7 + $9))" || return 1
  fi
  cp "$out/dump.png" "$out/$1.dump.png"
  echo "$2x$3" > "$out/$1.size"
}
# scaled NAME WINDOWW WINDOWH HOSTW HOSTH X Y W H
scaled() {
  xdotool windowsize "$win" "$2" "$3"
  until_ok 60 shows_scaled "$1" "$4" "$5" "$2" "$3" "$6" "$7" "$8" "$9" ||
    log "$1: the window did not show a ${4}x$5 frame scaled to $8x$9 at $6,$7"
}
step large 480 588 480 536 1
step small 240 294 240 268 1
step zoom2 960 1176 480 536 2
# Sizes no whole zoom fills: the frame scaled smoothly, centred.
scaled tall 700 800 480 536 23 0 653 800
scaled wide 1200 1000 480 536 192 0 816 1000
step back 480 588 480 536 1

# A box chosen from a menu that was opened at another size: the menu
# follows the window back to 480x588, and the title box that Save opens
# then looks as one opened at this size does (here.box.png, there.box.png;
# box.diff: how many pixels differ).
k() { xdotool key --window "$win" "$@"; }
# sized W H: the window's frame dump is W x H (the geometry read again).
sized() {
  xdotool getwindowgeometry --shell "$win" > "$out/geometry.txt" 2>/dev/null || return 1
  . "$out/geometry.txt"
  [ "$(dump)" = "$1x$2" ]
}
title_box() {
  k Down Return
  wait_for dialog 60 "Save showed no title box ($1)"
  kept() { [ -n "$(dump)" ] && cp "$out/dump.png" "$out/$1.box.png"; }
  until_ok 60 kept "$1" || log "no frame dump of the title box ($1)"
  k Escape
  wait_for clear 60 "Escape did not close the title box ($1)"
}
k F8
wait_for menu 60 "F8 opened no menu"
title_box here
xdotool windowsize "$win" 300 400
until_ok 60 sized 240 268 || log "300x400 did not show the small frame"
key_then_change F8
xdotool windowsize "$win" 480 588
until_ok 60 sized 480 536 || log "480x588 did not show the large frame"
wait_for menu 60 "the open menu did not follow the window to 480x588"
title_box there
compare -metric AE "$out/here.box.png" "$out/there.box.png" null: 2> "$out/box.diff"
kill -TERM "$pid"
ended() { ! kill -0 "$pid" 2>/dev/null; }
if until_ok 60 ended; then
  wait "$pid"
  echo $? > "$out/status"
else
  log "the program did not end after SIGTERM"
fi
