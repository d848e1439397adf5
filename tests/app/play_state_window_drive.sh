#!/usr/bin/env bash
# Drives the program inside an X server and leaves in OUT what was heard
# (out.wav, all the program played) and what the window showed with it:
#   walk record: the mix stopped, the record cell tapped and F2 pressed (a
#     recording of the bars the test's options set). While it records the play button shows playing
#     (recording.png, looked for until the saved message); when the saved message shows the output has
#     stopped and stays stopped; after OK the mixer shows it stopped. Then
#     Space plays and one Space stops what is heard.
#       rec_press   the output's frames before F2
#       rec_start, rec_end  the output's frames before F2 (the mix stopped;
#                   in walk record_playing: when the recording showed)
#                   and when the saved message showed
#   walk stop: Space plays the mix for 3 s, Space stops it; then Space plays
#     it again for 1 s and the Stop soft key stops it.
#       stop1, stop2  the output's frames once each stop was shown
#   walk record_playing: Space plays the mix, then the record cell and F2
#     record it (it starts again from its beginning); after the saved
#     message the mix plays on; Space stops it.
#       rec_press, rec_start, rec_end  as in walk record; stop1 as in walk stop
#   walk record_early: the mix stopped, the record cell and F2 record it
#     (the test's options make the recording long); after a second of sound
#     Space stops the mix and the recording (the saved message follows; OK).
#       rec_press, rec_start; stop1 as in walk stop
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
# The record cell's red dot: a recording runs.
recording() { shot "$out/rec.png" && is_red "$out/rec.png" 76 54; }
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
    frames > "$out/rec_press"
    # The mix is stopped: the recording's sound starts here.
    frames > "$out/rec_start"
    xdotool key F2
    # While it records, the mixer shows the record cell red and the mix
    # playing: looked for until it shows, or until the saved message (the
    # recording's end) comes first. The program is held while each look is
    # taken and judged, so that on a loaded machine a slow look cannot
    # outlast the recording's four seconds; between looks it runs a little.
    recorded= shown=
    looked() {
      kill -STOP "$pid" || return 1
      local found=1
      if shot "$out/rec.png" && is_red "$out/rec.png" 76 54 && is_dark "$out/rec.png" 240 400 &&
         is_dark "$out/rec.png" 240 278 && is_dark "$out/rec.png" 400 300; then
        recorded=1
        if ! is_green "$out/rec.png" 10 53; then
          shown=1
          cp "$out/rec.png" "$out/recording.png"
          found=0
        fi
      fi
      [ "$found" = 0 ] || ! seen dialog || found=0
      kill -CONT "$pid"
      [ "$found" = 0 ] || sleep 0.2
      return $found
    }
    until_ok 120 looked
    if [ -z "$recorded" ]; then
      log "no recording shown"
    elif [ -z "$shown" ]; then
      log "the mix sounded for the recording while the mixer showed it stopped"
    fi
    wait_for dialog 120 "no saved message"
    frames > "$out/rec_end"
    until_ok 10 still || log "the mix sounded on under the saved message"
    xdotool key Return
    wait_for clear 60 "the saved message stayed"
    until_ok 60 stopped || log "the mixer did not show the mix stopped after the recording"
    until_ok 10 still || log "the mix sounded on after the recording"
    play_with space "after the recording"
    stop_with space stop1
    ;;
  record_playing)
    play_with space "before the recording"
    tap "$recx" "$recy"
    wait_for list 60 "the record cell showed no record screen"
    frames > "$out/rec_press"
    xdotool key F2
    until_ok 60 recording || log "no recording shown"
    frames > "$out/rec_start"
    wait_for clear 60 "the record screen stayed while recording"
    wait_for dialog 120 "no saved message"
    frames > "$out/rec_end"
    grows || log "the mix did not play on after the recording"
    xdotool key Return
    wait_for clear 60 "the saved message stayed"
    stop_with space stop1
    ;;
  record_early)
    until_ok 10 still || log "the stopped mix sounded"
    tap "$recx" "$recy"
    wait_for list 60 "the record cell showed no record screen"
    frames > "$out/rec_press"
    xdotool key F2
    until_ok 60 recording || log "no recording shown"
    frames > "$out/rec_start"
    wait_for clear 60 "the record screen stayed while recording"
    grows || log "the recording's mix did not sound"
    xdotool key --window "$win" space
    until_ok 30 still || log "Space did not stop the sound"
    frames > "$out/stop1"
    wait_for dialog 60 "no saved message after Space"
    xdotool key Return
    wait_for clear 60 "the saved message stayed"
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
