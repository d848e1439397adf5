#!/usr/bin/env bash
# Starts the program once inside an X server over a storage root the test
# filled with things that are not the program's (a user's files named like
# temporary files, another writer's file, an options file and a recent-files
# list it cannot read, a FIFO named like an archive), waits until its window
# shows the mixer, ends it with SIGTERM and leaves in OUT:
#   stdout, stderr  what it wrote
#   status          its exit status after SIGTERM
#   ms              milliseconds from SIGTERM to its end
#   log.txt         one line per step that did not go as expected
# With KEYS set, those keys are pressed on the mixer first, one by one, each
# waited for on the window; with BEFORE_END set, that shell command runs
# just before the SIGTERM.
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
if [ -n "${BEFORE_END:-}" ]; then bash -c "$BEFORE_END" || log "$BEFORE_END failed"; fi
start=$(now)
kill -TERM "$pid"
if until_ok 60 ended; then
  wait "$pid"
  echo $? > "$out/status"
  echo $(( ($(now) - start) / 1000000 )) > "$out/ms"
else
  log "SIGTERM did not end the program"
fi
exit 0
