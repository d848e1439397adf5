#!/usr/bin/env bash
# Edits and saves a mix as a person does, in an X server, then leaves the
# program with changes unsaved, twice: once by SIGTERM, once by the menu's
# Exit after the next start. Leaves in OUT for the test to judge:
#   storage/      every document the program wrote
#   editor.png    the reverb's editor after its sliders were dragged
#   saved.png     the mixer after the save
#   status1       the exit status after SIGTERM
#   backup1       a copy of the backup the first run left
#   status2       the exit status after the second run's Exit
#   log.txt       one line per step that did not go as expected
# Steps: the splash ends (on its own); Down Down and Right x4 select the chords track's
# reverb cell, `e` opens its editor, three sliders are dragged, OK; F8, Save
# (Tab Tab from "New"), the title replaced by "Edited", Enter; Left x4 and
# `m` mute the chords track, F8 and Escape show that the keys were taken,
# and SIGTERM ends the program. The second start
# reopens the edited mix from its backup; F8, Save and Enter keep its title
# "Edited"; Exit is Tab x10 from "New". Every step waits for what the window
# shows (or a file) with a deadline.
# Usage (under xvfb-run): documents_window_drive.sh OUT PROGRAM
set -u
out=$1
bin=$2
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_AUDIO=null
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
mixes="$out/storage/corvastrelle/tonmesh/mixes"
. "$(dirname "$0")/window_drive_lib.sh"

pid=
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null' EXIT
k() { xdotool key --window "$win" "$@"; }
typed() { xdotool type --window "$win" --delay 60 "$1"; }
# Drags a slider of the editor at height y: a press gives it the focus, a
# drag moves it.
drag() {
  xdotool mousemove --window "$win" 250 "$1" click 1
  xdotool mousemove --window "$win" 250 "$1" mousedown 1 mousemove --window "$win" 290 "$1" \
    mousemove --window "$win" 330 "$1" mouseup 1
}
save_as_shown() {
  k F8
  wait_for menu 60 "F8 opened no menu ($1)"
  k Tab Tab Return
  wait_for dialog 60 "Save opened no text entry ($1)"
}
ended() { ! kill -0 "$pid" 2>/dev/null; }
finish() {
  if until_ok 60 ended; then
    wait "$pid"
    echo $? > "$out/status$1"
  else
    log "the program did not end ($1)"
  fi
  pid=
}

start_run 1 || exit 0
k Down Down Right Right Right Right
k e
wait_for unit 60 "e opened no editor on the reverb cell"
for y in 197 229 261; do drag "$y"; done
shot "$out/editor.png"
k F1                          # the left soft key: the editor's OK
wait_for clear 60 "OK did not close the editor"
save_as_shown 1
k --repeat 24 BackSpace       # the entry starts with the mix's title
typed "Edited"
k Return
saved() { [ -s "$mixes/Edited.tonmesh" ]; }
until_ok 60 saved || log "Edited was not saved"
wait_for clear 60 "the text entry stayed after the save"
shot "$out/saved.png"
k Left Left Left Left m       # mutes the chords track: a change not saved
# Keys take effect in order: once the menu that F8 opens after them shows,
# the mute has been made, and the program can be ended.
k F8
wait_for menu 60 "F8 opened no menu after the mute"
k Escape
wait_for clear 60 "Escape did not close the menu"
kill -TERM "$pid"
finish 1
cp "$mixes/Edited.autosave" "$out/backup1" 2>/dev/null || log "SIGTERM left no backup"

start_run 2 || exit 0
save_as_shown 2
k Return                      # the title it starts with: the mix's own
unsaved() { [ ! -e "$mixes/Edited.autosave" ]; }
until_ok 60 unsaved || log "saving the reopened mix kept its backup"
wait_for clear 60 "the text entry stayed after the second save"
k F8
wait_for menu 60 "F8 opened no menu for Exit"
k Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
finish 2
exit 0
