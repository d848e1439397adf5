#!/usr/bin/env bash
# Leaves a changed mix through the menu's Exit as a person does, in an X
# server on a fresh storage root, and answers "Save changes?" twice: first
# Escape, which backs out, then the right soft key, "Don't save". Leaves in
# OUT for the test to judge:
#   after_escape  "running" and "backup" when, once the box has gone, the
#                 program still answers and the mix's backup is still there
#   box.png       the window with "Save changes?" open
#   status        the exit status after "Don't save"
#   log.txt       one line per step that did not go as expected
# Steps: the splash ends (on its own); `m` mutes the first track (a change
# not saved); the backup is waited for; F8, Exit (Tab x10 from "New"),
# Escape; then F8, Exit, F2. Every step waits for what the window shows (or
# a file) with a deadline.
# Usage (under xvfb-run): exit_window_drive.sh OUT PROGRAM
set -u
out=$1
bin=$2
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_AUDIO=null
export TONMESH_FRAME_DUMP="$out/dump.png"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
backup="$out/storage/corvastrelle/tonmesh/mixes/opening.autosave"
. "$(dirname "$0")/window_drive_lib.sh"
mkdir -p "$out/storage"

start_program "$bin" || exit 0
k() { xdotool key --window "$win" "$@"; }
wait_for painted 60 "the first frame was never painted"
wait_for grid 60 "the splash did not end on the mixer"
k m
until_ok 60 test -s "$backup" || log "no backup after the mute"
ask_exit() {
  k F8
  wait_for menu 60 "F8 opened no menu ($1)"
  k Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
  wait_for dialog 60 "Exit did not ask to save the changes ($1)"
}
ask_exit escape
shot "$out/box.png"
k Escape
wait_for clear 60 "Escape did not close the box"
answers() {
  rm -f "$out/dump.png"
  kill -USR1 "$pid" 2>/dev/null || return 1
  until_ok 30 test -s "$out/dump.png"
}
{
  answers && echo running
  test -s "$backup" && echo backup
} > "$out/after_escape"
ask_exit "don't save"
k F2
ended() { ! kill -0 "$pid" 2>/dev/null; }
if until_ok 60 ended; then
  wait "$pid"
  echo $? > "$out/status"
else
  log "\"Don't save\" did not end the program"
fi
exit 0
