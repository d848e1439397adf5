#!/usr/bin/env bash
# Drives the program inside an X server and leaves in OUT what was heard
# (out.wav, all the program played) and what the window showed with it:
#   walk record: the mix stopped, the record cell tapped and F2 pressed (a
#     recording of 2 bars). While it records the play button shows playing
#     (recording.png); when the saved message shows the output has
#     stopped and stays stopped; after OK the mixer shows it stopped. Then
#     Space plays and one Space stops what is heard.
#       rec_start, rec_end  the output's frames when the recording showed
#                   and when the saved message showed
#   walk stop: Space plays the mix for 3 s, Space stops it; then Space plays
#     it again for 1 s and the Stop soft key stops it.
#       stop1, stop2  the output's frames once each stop was shown
#   log.txt       one line per step that did not go as expected
# Every step waits for what the window shows (or a file) with a deadline.
# Usage (under xvfb_auto.sh): play_state_window_drive.sh OUT PROGRAM WALK RECX RECY
set -u
out=$1
bin=$2
walk=$3
recx=${4:-0}
recy=${5:-0}
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1
export TONMESH_AUDIO="wav:$out/out.wav"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
. "$(dirname "$0")/window_drive_lib.sh"

start_program "$bin" || exit 1
wait_for painted 60 "the first frame was never painted"
xdotool key Down
wait_for grid 60 "the splash did not end on the mixer"

frames() { soxi -s "$out/out.wav" 2>/dev/null || echo 0; }
# The output grows (by a second of sound) / stands still for a second.
grows() {
  local from; from=$(frames)
  grown() { [ "$(frames)" -ge $((from + 44100)) ]; }
  until_ok 30 grown
}
still() {
  local from; from=$(frames)
  sleep 1
  [ "$(frames)" = "$from" ]
}
playing() { shot "$out/seen.png" && ! is_green "$out/seen.png" 10 53; }
stopped() { shot "$out/seen.png" && is_green "$out/seen.png" 10 53; }
# stop_with KEY NAME: the key stops the mix: shown stopped, heard stopped;
# the output's frames then go to OUT/NAME.
stop_with() {
  xdotool key --window "$win" "$1"
  until_ok 60 stopped || log "$1 did not show the mix stopped ($2)"
  until_ok 30 still || log "$1 did not stop the sound ($2)"
  frames > "$out/$2"
}
# play_with KEY WHAT: the key plays the mix: shown playing, heard playing.
play_with() {
  xdotool key --window "$win" "$1"
  until_ok 60 playing || log "$1 did not show the mix playing ($2)"
  grows || log "$1 did not sound ($2)"
}

case $walk in
  record)
    until_ok 10 still || log "the stopped mix sounded"
    tap "$recx" "$recy"
    wait_for list 60 "the record cell showed no record screen"
    xdotool key F2
    recording() { shot "$out/rec.png" && is_red "$out/rec.png" 76 54; }
    until_ok 60 recording || log "no recording shown"
    frames > "$out/rec_start"
    wait_for clear 60 "the record screen stayed while recording"
    until_ok 10 playing || log "the mix sounded for the recording while the mixer showed it stopped"
    cp "$out/seen.png" "$out/recording.png"
    wait_for dialog 120 "no saved message"
    frames > "$out/rec_end"
    until_ok 10 still || log "the mix sounded on under the saved message"
    xdotool key Return
    wait_for clear 60 "the saved message stayed"
    until_ok 60 stopped || log "the mixer did not show the mix stopped after the recording"
    still || log "the mix sounded on after the recording"
    play_with space "after the recording"
    stop_with space stop1
    ;;
  stop)
    play_with space "the first time"
    grows
    grows
    stop_with space stop1
    play_with space "the second time"
    stop_with F2 stop2
    ;;
esac

end_program
exit 0
