#!/usr/bin/env bash
# Starts the program once inside an X server over a storage root the test
# filled with things that are not the program's (a user's files named like
# temporary files, another writer's file, an options file and a recent-files
# list it cannot read, a FIFO named like an archive), waits until its window
# shows the mixer, ends it with SIGTERM and leaves in OUT:
#   stdout, stderr  what it wrote
#   status          its exit status after the signal
#   ms              milliseconds from the signal to its end
#   log.txt         one line per step that did not go as expected
# With KEYS set, those keys are pressed on the mixer first, one by one, each
# waited for on the window; with SAVE_AS set, the mix is then saved under
# that title (F8, Save, the title typed over the old one, Enter) and waited
# for on the disk (the file there, the backups it replaces gone); with BEFORE_END set, that shell command runs just before
# the end. SIGNAL names the signal that ends it (TERM unless set: HUP, INT,
# KILL...).
# Usage (under xvfb-run): storage_safety_drive.sh OUT PROGRAM STORAGE
set -u
out=$1
bin=$2
export TONMESH_STORAGE_ROOT=$3 TONMESH_ZOOM=1 TONMESH_AUDIO=wav:$out/out.wav
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
. "$(dirname "$0")/window_drive_lib.sh"

start_program "$bin" || exit 0
ended() { ! kill -0 "$pid" 2>/dev/null; }
wait_for painted 120 "the first frame was never painted"
xdotool key --window "$win" Down  # ends the splash
wait_for grid 120 "the mixer did not show"
for k in ${KEYS:-}; do key_then_change "$k"; done
if [ -n "${SAVE_AS:-}" ]; then
  xdotool key --window "$win" F8
  wait_for menu 60 "F8 opened no menu"
  xdotool key --window "$win" Tab Tab Return
  wait_for dialog 60 "Save opened no text entry"
  xdotool key --window "$win" --repeat 24 BackSpace
  xdotool type --window "$win" --delay 60 "$SAVE_AS"
  xdotool key --window "$win" Return
  mixes="$TONMESH_STORAGE_ROOT/corvastrelle/tonmesh/mixes"
  saved() { [ -s "$mixes/$SAVE_AS.tonmesh" ] && ! ls "$mixes"/*.autosave > /dev/null 2>&1; }
  until_ok 60 saved || log "$SAVE_AS was not saved, or its backup stayed"
fi
if [ -n "${BEFORE_END:-}" ]; then bash -c "$BEFORE_END" || log "$BEFORE_END failed"; fi
start=$(now)
kill -"${SIGNAL:-TERM}" "$pid"
if until_ok 60 ended; then
  wait "$pid"
  echo $? > "$out/status"
  echo $(( ($(now) - start) / 1000000 )) > "$out/ms"
else
  log "SIG${SIGNAL:-TERM} did not end the program"
fi
exit 0
