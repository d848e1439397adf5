#!/usr/bin/env bash
# Drives the program inside an X server through the record and share
# screens, and leaves in OUT what happened:
#   mix1.wav, mix2.wav  (in the storage root's recordings folder) two
#                 recordings of the opening mix, each made by a tap on the
#                 record cell and F2, the first while the mix plays
#   out.wav       all the program played
#   saved.txt     the samples (per channel) in out.wav when the first saved
#                 message showed; out.wav then grows 10 s past it
#   xdg-email.args  the arguments (each ended by a NUL) the stand-in of the
#                 mail program got: there is none while the first recording
#                 is made; the second one's mail offer is accepted
#   clip.txt      the clipboard after the share screen's forum export
#   log.txt       one line per step that did not go as expected
# Every step waits for what the window shows (or a file) with a deadline.
# Usage (under xvfb-run): record_window_drive.sh OUT PROGRAM RECX RECY SHAREX SHAREY
set -u
out=$1
bin=$2
recx=$3
recy=$4
sharex=$5
sharey=$6
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1
export TONMESH_AUDIO="wav:$out/out.wav"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
recordings="$out/storage/corvastrelle/tonmesh/recordings"
. "$(dirname "$0")/window_drive_lib.sh"

# The program's PATH holds only stand-ins for the desktop's helper programs.
standins="$out/standins"
mkdir -p "$standins"
program_path="$standins" start_program "$bin" || exit 1
wait_for painted 60 "the first frame was never painted"
# A key ends the splash.
xdotool key Down
wait_for grid 60 "the splash did not end on the mixer"

# The play button (top left, green) goes when the mix plays.
playing_shown() { shot "$out/play.png" && ! is_green "$out/play.png" 10 53; }
xdotool mousemove --window "$win" 10 53 click 1
until_ok 60 playing_shown || log "the play button did not start the mix"
samples() { soxi -s "$out/out.wav" 2>/dev/null || echo 0; }
# While recording (the red dot on the record cell), the empty track of row 6
# shows no playing underline.
recording_shown() { shot "$out/rec.png" && is_red "$out/rec.png" 76 54; }
record() {
  xdotool mousemove --window "$win" "$recx" "$recy" click 1
  wait_for list 60 "the record cell showed no record screen ($1)"
  xdotool key F2
  if until_ok 60 recording_shown; then
    is_light "$out/rec.png" 75 278 && log "an empty track showed the playing underline ($1)"
  else
    log "no recording shown ($1)"
  fi
  until_ok 120 test -f "$recordings/$1" || log "no $1"
}
# Without a mail program: the saved message, OK.
record mix1.wav
wait_for dialog 60 "no saved message after mix1.wav"
# The mix plays on under the saved message for 10 s.
saved=$(samples)
echo "$saved" > "$out/saved.txt"
grown() { [ "$(samples)" -ge $((saved + 441000)) ]; }
until_ok 60 grown ||
  log "the mix stopped after mix1.wav (out.wav: $saved then $(samples) samples)"
xdotool key Return
wait_for clear 60 "the saved message stayed after mix1.wav"
# With one: the mail offer, OK; then the sent message, OK.
printf '%s\n' '#!/bin/sh' \
  "for a in \"\$@\"; do printf '%s\\0' \"\$a\" >> '$out/xdg-email.args'; done" \
  > "$standins/xdg-email"
chmod +x "$standins/xdg-email"
record mix2.wav
wait_for dialog 60 "no mail offer after mix2.wav"
xdotool key Return
until_ok 60 test -s "$out/xdg-email.args" || log "the mail program was never asked"
wait_for dialog 60 "no sent message after mix2.wav"
xdotool key Return
wait_for clear 60 "the sent message stayed after mix2.wav"

# The main menu's Share, then the forum row of the share screen.
xdotool key F1
wait_for menu 60 "F1 opened no menu"
xdotool mousemove --window "$win" "$sharex" "$sharey" click 1
wait_for list 60 "Share showed no share screen"
xdotool key Down
xdotool key Return
clip() {
  xclip -selection clipboard -o > "$out/clip.txt" 2>/dev/null || xclip -o > "$out/clip.txt" 2>/dev/null
  grep -q '\[tonmesh\]' "$out/clip.txt"
}
until_ok 60 clip || log "the clipboard holds no forum text"
# The done message: OK.
xdotool key Return
kill "$pid" 2>/dev/null
until_ok 30 bash -c "! kill -0 $pid 2>/dev/null" || kill -9 "$pid" 2>/dev/null
exit 0
