#!/usr/bin/env bash
# Starts the program once inside an X server with the storage root and
# program folder given and leaves in OUT what happened:
#   stdout, stderr  what it wrote
#   started         present when its window showed the mixer
#   notice.png      the window after the splash (a box over the grid)
#   status          its exit status: of its own accord when it did not
#                   start, else after the box's OK and SIGTERM
#   log.txt         one line per step that did not go as expected
# With NODISPLAY=1 it runs with neither DISPLAY nor WAYLAND_DISPLAY; with
# NODISPLAY=2 without XDG_RUNTIME_DIR too.
# Usage (under xvfb-run): start_window_drive.sh OUT PROGRAM STORAGE APPDIR
set -u
out=$1
bin=$2
export TONMESH_STORAGE_ROOT=$3 TONMESH_ZOOM=1 TONMESH_AUDIO=null
[ -n "$4" ] && export TONMESH_APP_DIR=$4
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
. "$(dirname "$0")/window_drive_lib.sh"

if [ "${NODISPLAY:-0}" = 1 ]; then
  # A login session's runtime folder, as a desktop without a display has.
  mkdir -p -m 700 "$out/run"
  XDG_RUNTIME_DIR="$out/run" env -u DISPLAY -u WAYLAND_DISPLAY "$bin" \
    > "$out/stdout" 2> "$out/stderr" &
elif [ "${NODISPLAY:-0}" = 2 ]; then
  # No session at all (a shell over ssh, a service): no runtime folder either.
  env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR "$bin" \
    > "$out/stdout" 2> "$out/stderr" &
else
  "$bin" > "$out/stdout" 2> "$out/stderr" &
fi
pid=$!
trap 'kill -9 $pid 2>/dev/null || true' EXIT
ended() { ! kill -0 "$pid" 2>/dev/null; }
shown() { ended || xdotool search --name '^Tonmesh$' > "$out/win.txt" 2>/dev/null; }
until_ok 120 shown || log "neither a window nor an end"
if ended; then
  wait "$pid"
  echo $? > "$out/status"
  exit 0
fi
win=$(head -n 1 "$out/win.txt")
if ! xdotool getwindowgeometry --shell "$win" > "$out/geometry.txt" 2>/dev/null; then
  # The window went again at once: a start that ended just after showing it.
  if until_ok 60 ended; then
    wait "$pid"
    echo $? > "$out/status"
  else
    log "the window went but the program runs on"
  fi
  exit 0
fi
. "$out/geometry.txt"
# A start that goes wrong may end only after its window showed: every wait
# below also ends when the program has, which then leaves its status.
end_if_ended() {
  ended || return 0
  wait "$pid"
  echo $? > "$out/status"
  exit 0
}
seen_or_ended() { ended || seen "$1"; }
wait_or_end() {
  local ok=0
  until_ok "$2" seen_or_ended "$1" || { log "$3"; ok=1; }
  end_if_ended
  return $ok
}
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowactivate --sync "$win" 2>/dev/null
wait_or_end painted 120 "the first frame was never painted"
xdotool key --window "$win" Down  # ends the splash
if wait_or_end dialog 120 "no box after the splash"; then
  shot "$out/notice.png"
  xdotool key --window "$win" Return
fi
wait_or_end grid 120 "the mixer did not show" && touch "$out/started"
kill -TERM "$pid"
if until_ok 60 ended; then
  wait "$pid"
  echo $? > "$out/status"
else
  log "SIGTERM did not end the program"
fi
exit 0
