#!/usr/bin/env bash
# Starts the program in an X server while tonmesh-play records the storage
# root's recordings/mix.wav, and leaves in OUT what happened:
#   play_status   tonmesh-play's exit status
#   part_seen     "part" when mix.wav.part held sound before the window came
#   box           "box" when a box (the "Last mix not opened" one) was over
#                 the window after its splash, and its Return cleared it
#   box.png       the window with that box
#   stderr        what the program said; its state is written by SIGTERM
#   log.txt       one line per step that did not go as expected
# tonmesh-play is held (SIGSTOP) from the moment its part holds sound until
# the window's start is over (its box is shown), so the start meets the
# recording under way however slow the machine; then it records on to its
# end. Every step waits for what the window shows (or a file) with a
# deadline.
# Usage (under xvfb-run): recording_lock_window_drive.sh OUT PROGRAM PLAY SINE
set -u
out=$1
bin=$2
play=$3
sine=$4
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1
export TONMESH_AUDIO="wav:$out/out.wav"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
recordings="$out/storage/corvastrelle/tonmesh/recordings"
. "$(dirname "$0")/window_drive_lib.sh"

# Four bars at 120 beats a minute: eight seconds.
TONMESH_AUDIO=null "$play" --grid "0,0=$sine" --record "$recordings/mix.wav" --tempo 120 \
  --record-format 'WAV 16-bit,wav,16,;' --record-rate '44100,2;' --bars 4 \
  > "$out/play_stdout" 2> "$out/play_stderr" &
player=$!
trap 'kill -9 $player 2>/dev/null' EXIT
sounding() { [ "$(stat -c %s "$recordings/mix.wav.part" 2>/dev/null || echo 0)" -gt 10000 ]; }
if until_ok 60 sounding; then
  kill -STOP "$player"
  # Its header states what it holds once the tool's tick has run: held now,
  # it may still state nothing, which no start takes either.
  echo part > "$out/part_seen"
else
  log "tonmesh-play's part did not grow"
fi

start_program "$bin" || { kill -CONT "$player"; exit 0; }
trap 'kill -9 $pid $player 2>/dev/null' EXIT
wait_for painted 60 "the first frame was never painted"
if until_ok 60 seen dialog; then
  shot "$out/box.png"
  xdotool key --window "$win" Return
  wait_for grid 60 "the box did not go on Return" && echo box > "$out/box"
else
  log "no box after the splash"
fi
kill -CONT "$player"
wait "$player"
echo $? > "$out/play_status"
end_program
exit 0
