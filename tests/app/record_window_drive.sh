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
#   mix3.wav      a third recording, made once two mail programs are declared
#                 by desktop entries: the list of mail programs shows, the
#                 second is chosen
#   satchel.args  the arguments (each ended by a NUL) the chosen program got
#   found.png     the record screen's "Play a recording..." list
#   sent.png      the mail-sent box over the list of mail programs
#   info.png      the 'i' key's box on the first recording of that list
#   records.png   the record screen's own list as it opened
#   replayed.txt  the milliseconds from Return on that recording until the
#                 record list came back at the recording's end
#   replay_start  the output's data bytes before that Return (the mix was
#                 stopped before the record screen opened)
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

# The program's PATH holds only stand-ins for the desktop's helper programs,
# and its desktop entries are only those made here.
standins="$out/standins"
mkdir -p "$standins" "$out/xdg/data/applications" "$out/xdg/system" "$out/xdg/config"
export XDG_DATA_HOME="$out/xdg/data" XDG_DATA_DIRS="$out/xdg/system"
export XDG_CONFIG_HOME="$out/xdg/config" XDG_CONFIG_DIRS="$out/xdg/system"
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
# The done message: OK; then back to the mixer from the share screen, when
# it shows again, with Escape. The message stands over the share screen's
# light list: its dark title row across the middle.
done_box() {
  shot "$out/done.png" && is_dark "$out/done.png" 240 214 && is_dark "$out/done.png" 440 214 &&
    is_light "$out/done.png" 100 300
}
until_ok 60 done_box || log "the forum export showed no done message"
xdotool key Return
list_or_clear() { seen clear || seen list; }
until_ok 60 list_or_clear || log "the forum export's message stayed"
seen clear || xdotool key Escape
wait_for clear 60 "the share screen stayed"

# Two mail programs declared by desktop entries: after the third recording
# the mail offer, then the list of programs; the second one takes the mail.
for name in inkpot satchel; do
  printf '%s\n' '#!/bin/sh' \
    "for a in \"\$@\"; do printf '%s\\0' \"\$a\" >> '$out/$name.args'; done" \
    > "$standins/$name"
  chmod +x "$standins/$name"
  printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s %%u\nMimeType=x-scheme-handler/mailto;\n' \
    "${name^}" "$name" > "$out/xdg/data/applications/$name.desktop"
done
# A message box over a list: its dark frame crosses the list's white left
# edge.
box_over_list() {
  shot "$out/box.png" &&
    [ "$(convert "$out/box.png" -crop 1x300+22+150 +repage -colorspace gray \
          -format '%[fx:int(255*minima)]' info: 2>/dev/null || echo 255)" -lt 80 ]
}
record mix3.wav
wait_for dialog 60 "no mail offer after mix3.wav"
xdotool key Return
wait_for list 60 "no list of mail programs after mix3.wav"
shot "$out/programs.png"
xdotool key Down Return
until_ok 60 test -s "$out/satchel.args" || log "the chosen mail program was never started"
until_ok 60 box_over_list || log "no sent message after mix3.wav"
cp "$out/box.png" "$out/sent.png"
xdotool key Return
wait_for clear 60 "the sent message stayed after mix3.wav"
[ -e "$out/inkpot.args" ] && log "the mail program not chosen was started"

# The mix stops (the play button comes back), so a recording played
# below is heard alone.
stopped_shown() { shot "$out/play.png" && is_green "$out/play.png" 10 53; }
xdotool mousemove --window "$win" 10 53 click 1
until_ok 60 stopped_shown || log "the play button did not stop the mix"
# The record screen finds the recordings: "Play a recording...", then 'i'
# on the first one tells its size and place.
xdotool mousemove --window "$win" "$recx" "$recy" click 1
wait_for list 60 "the record cell showed no record screen (finding)"
# The record list as it stands still: two shots alike. Shots are compared
# below the title bar, whose clock runs on.
differ() {
  compare -metric AE -fuzz 10% "$1[470x460+0+40]" "$2[470x460+0+40]" null: 2>&1 | cut -d' ' -f1
}
still() {
  shot "$out/records.png" && shot "$out/records2.png" &&
    [ "$(differ "$out/records.png" "$out/records2.png")" = 0 ]
}
until_ok 60 still || log "the record list never stood still"
xdotool key Down Return
wait_for list 60 "no list of recordings"
shot "$out/found.png"
xdotool key i
until_ok 60 box_over_list || log "the 'i' key showed no recording's box"
cp "$out/box.png" "$out/info.png"
xdotool key Return
wait_for list 60 "the recording's box stayed"
# Return plays that recording; at its end the record list comes back.
records_again() {
  shot "$out/now.png" && [ "$(differ "$out/records.png" "$out/now.png")" -lt 100 ] 2>/dev/null
}
records_again && log "the list of recordings looked like the record list"
played=$(now)
wav_bytes > "$out/replay_start"
xdotool key Return
if until_ok 60 records_again; then
  echo $(( ($(now) - played) / 1000000 )) > "$out/replayed.txt"
else
  log "the record list did not come back after the recording played"
fi

kill "$pid" 2>/dev/null
until_ok 30 bash -c "! kill -0 $pid 2>/dev/null" || kill -9 "$pid" 2>/dev/null
exit 0
