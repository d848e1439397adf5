#!/usr/bin/env bash
# Opens a mix that names a missing cell file over a saved mix, as a person
# does, in an X server, and holds its "Problem loading file" box well past
# the backup delay before OK; then the program ends in one of three ways
# and starts again. Leaves in OUT for the test to judge:
#   old.tonmesh    Old.tonmesh as the first run saved it
#   new.tonmesh    New.tonmesh as it was made
#   asked          present when the second run's Exit asked to save
#   during/        the mixes folder and state.xml while the box was open
#   after/         the same after OK
#   storage/       every file as the second run left it
#   log.txt        one line per step that did not go as expected
# Steps: the splash ends (on its own); F8, Save (Tab Tab from "New"), the
# title replaced by "Old", Enter. New.tonmesh is made from Old.tonmesh:
# tempo 100 and the first track's second cell named d_fill_gone.wav, a file
# that is not there. F8, Open (Tab from "New"), the mix list; End selects
# its last row, Up the one before it (New.tonmesh, above Old.tonmesh),
# Enter: the box. It stays open until a file the test writes after it
# opened is more than 6 seconds older than the newest file (time passing is
# judged on files). Enter answers it. Then, by END:
#   exit   the menu's Exit (Tab x10 from "New")
#   kill   SIGKILL
#   term   SIGTERM while the box is still open (OK is never pressed)
# The second start: OK on its box, Exit, and Save (keeping the title
# offered) should Exit ask "Save changes?".
# Usage (under xvfb-run): document_backup_window_drive.sh OUT PROGRAM END
set -u
out=$1
bin=$2
end=$3
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_AUDIO=null
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
mixes="$out/storage/corvastrelle/tonmesh/mixes"
state="$out/storage/corvastrelle/tonmesh/configuration/state.xml"
. "$(dirname "$0")/window_drive_lib.sh"

pid=
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null' EXIT
k() { xdotool key --window "$win" "$@"; }
# A box over the mix list: its dark title row and light face over the
# list's light rows.
box_over_list() {
  local f="$out/seen.png"
  shot "$f" && is_dark "$f" 100 214 && is_light "$f" 100 260 && is_light "$f" 100 400
}
ended() { ! kill -0 "$pid" 2>/dev/null; }
finish() {
  if until_ok 60 ended; then
    wait "$pid" 2>/dev/null
  else
    log "the program did not end ($1)"
    kill -9 "$pid" 2>/dev/null
  fi
  pid=
}
# keep DIR: a copy of the mixes folder and the state as they are now.
keep() {
  mkdir -p "$out/$1"
  cp -p "$mixes"/* "$out/$1/" 2>/dev/null
  cp -p "$state" "$out/$1/state.xml" 2>/dev/null
}
# older_than SECONDS: the marker file is that much older than a file
# written now.
older_than() {
  touch "$out/tick"
  [ $(( $(stat -c %Y "$out/tick") - $(stat -c %Y "$out/marker") )) -gt "$1" ]
}

start_run 1 || exit 0
k F8
wait_for menu 60 "F8 opened no menu (save)"
k Tab Tab Return
wait_for dialog 60 "Save opened no text entry"
k --repeat 24 BackSpace
xdotool type --window "$win" --delay 60 "Old"
k Return
saved() { [ -s "$mixes/Old.tonmesh" ]; }
until_ok 60 saved || { log "Old was not saved"; exit 0; }
wait_for clear 60 "the text entry stayed after the save"
cp -p "$mixes/Old.tonmesh" "$out/old.tonmesh"
sed -e 's/tempo="120"/tempo="100"/' -e 's#ZV_GenMix1_DMaj/d_fill\.wav#ZV_GenMix1_DMaj/d_fill_gone.wav#' \
  "$mixes/Old.tonmesh" > "$mixes/New.tonmesh.part" && mv "$mixes/New.tonmesh.part" "$mixes/New.tonmesh"
grep -q d_fill_gone "$mixes/New.tonmesh" || log "New.tonmesh names no missing cell"
cp -p "$mixes/New.tonmesh" "$out/new.tonmesh"

k F8
wait_for menu 60 "F8 opened no menu (open)"
k Tab Return
wait_for list 60 "Open showed no mix list"
k End
k Up
k Return
until_ok 60 box_over_list || log "opening New.tonmesh showed no box"
touch "$out/marker"
until_ok 60 older_than 6 || log "time did not pass"
keep during
if [ "$end" = term ]; then
  kill -TERM "$pid"
  finish term
else
  k Return
  wait_for clear 60 "OK did not close the box"
  # The open has ended once the box has gone; its state follows at once.
  names_new() { grep -q 'New\.tonmesh' "$state" 2>/dev/null; }
  until_ok 20 names_new
  keep after
  if [ "$end" = kill ]; then
    kill -9 "$pid"
    finish kill
  else
    k F8
    wait_for menu 60 "F8 opened no menu (exit)"
    k Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
    finish exit
  fi
fi

# The second start shows the missing cell's box again once its splash has
# gone; OK, then Exit. Should Exit ask "Save changes?", the person answers
# Save (F1) and keeps the title offered (Enter), as in the fault's report.
"$bin" > "$out/stdout2" 2> "$out/stderr2" &
pid=$!
win=$(timeout 60 xdotool search --sync --name '^Tonmesh$' | head -n 1)
[ -n "$win" ] || { log "no window (2)"; exit 0; }
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowactivate --sync "$win" 2>/dev/null
wait_for dialog 60 "the second start showed no box"
k Return
wait_for clear 60 "OK did not close the second start's box"
k F8
wait_for menu 60 "F8 opened no menu (second exit)"
k Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
if ! until_ok 10 ended; then
  echo asked > "$out/asked"
  k F1
  wait_for dialog 60 "Save opened no title entry"
  k Return
fi
finish 2
exit 0
