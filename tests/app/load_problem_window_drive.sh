#!/usr/bin/env bash
# Starts the program in an X server on a storage root the test has filled
# (a state naming a mix whose cells cannot be loaded), waits for the box the
# start shows once its splash has gone, keeps a frame dump of it, answers it
# with Enter and ends the program with SIGTERM. Leaves in OUT:
#   box.png     the frame dump with the box open
#   stderr      what the program printed
#   status      its exit status
#   log.txt     one line per step that did not go as expected
# Every wait polls the window or the frame dump with a deadline.
# Usage (under xvfb-run): load_problem_window_drive.sh OUT PROGRAM
set -u
out=$1
bin=$2
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1
export TONMESH_AUDIO="wav:$out/out.wav" TONMESH_FRAME_DUMP="$out/dump.png"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
. "$(dirname "$0")/window_drive_lib.sh"

start_program "$bin" || exit 0
wait_for painted 60 "the first frame was never painted" || exit 0
# The frame the program holds, once the box is in it: whatever its height,
# the box (centred) covers the host's middle row, light in its margins
# left and right of its text, where the grid is dark.
boxed() { frame && is_light "$out/dump.png" 25 268 && is_light "$out/dump.png" 455 268; }
if until_ok 120 boxed; then
  cp "$out/dump.png" "$out/box.png"
else
  log "the start showed no box"
  end_program
  exit 0
fi
xdotool key --window "$win" Return
wait_for clear 60 "Enter did not close the box"
end_program
exit 0
