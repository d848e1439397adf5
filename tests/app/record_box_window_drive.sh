#!/usr/bin/env bash
# Records a stopped mix in an X server on a storage root whose options
# record 8 bars (16 s) but name no recordings folder, and leaves in OUT what
# happened:
#   folder_kept   "folder" when the options held the folder chosen at the
#                 first Record right after its OK
#   under_box     one line each: "finished" when mix1.wav (and no
#                 mix1.wav.part) was there while Save's title box, opened
#                 during the recording, stayed open; "box" when the box was
#                 still open after that
#   told          "told" when, the title box closed by Escape, a box (the
#                 saved message) came, and its Return cleared the window
#   killed_size   the bytes of mix2.wav.part when a second recording was
#                 ended by SIGKILL
#   stderr2       what the program said on its next start
#   kept_box      "kept" when that start showed a box (naming the recording
#                 it kept) and its Return cleared it
#   log.txt       one line per step that did not go as expected
# On that next start, Record and at once Space (Stop) make a third
# recording that is stopped before anything of it is heard; a box follows
# (its Return clears it); then SIGTERM.
# Every step waits for what the window shows (or a file) with a deadline.
# Usage (under xvfb-run): record_box_window_drive.sh OUT PROGRAM RECX RECY SAVEX SAVEY
set -u
out=$1
bin=$2
recx=$3 recy=$4
savex=$5 savey=$6
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1
export TONMESH_AUDIO="wav:$out/out.wav"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
recordings="$out/storage/corvastrelle/tonmesh/recordings"
options="$out/storage/corvastrelle/tonmesh/configuration/options.xml"
. "$(dirname "$0")/window_drive_lib.sh"

start_program "$bin" || exit 0
k() { xdotool key --window "$win" "$@"; }
wait_for painted 60 "the first frame was never painted"
wait_for grid 60 "the splash did not end on the mixer"

# The record cell, F2: the folder selector first; its OK starts the
# recording, and the options keep the folder at once.
tap "$recx" "$recy"
wait_for list 60 "the record cell showed no record screen"
k F2
wait_for list 60 "F2 showed no folder selector"
k F1
part_there() { test -s "$recordings/mix1.wav.part"; }
until_ok 60 part_there || log "the first recording did not start"
grep -q 'folderpath="corvastrelle/tonmesh/recordings"' "$options" 2>/dev/null &&
  echo folder > "$out/folder_kept"

# Save's title box, while the recording runs; it ends under the box.
wait_for clear 60 "the mixer did not come back after Record"
k F8
wait_for menu 60 "F8 opened no menu"
tap "$savex" "$savey"
wait_for dialog 60 "Save opened no title box"
test -e "$recordings/mix1.wav" && log "the recording ended before the title box opened"
finished() { seen dialog && test -s "$recordings/mix1.wav" && ! test -e "$recordings/mix1.wav.part"; }
{
  until_ok 120 finished && echo finished
  seen dialog && echo box
} > "$out/under_box"
shot "$out/under_box.png"
# Escape closes the title box; the recording's saved message follows.
mark
k Escape
until_ok 60 changed || log "Escape did not close the title box"
if until_ok 60 seen dialog; then
  shot "$out/told.png"
  k Return
  wait_for clear 60 "the saved message stayed" && echo told > "$out/told"
else
  log "no saved message after the title box"
fi

# A second recording, ended by SIGKILL while it runs.
tap "$recx" "$recy"
wait_for list 60 "the record cell showed no second record screen"
k F2
grown() { [ "$(stat -c %s "$recordings/mix2.wav.part" 2>/dev/null || echo 0)" -gt 100000 ]; }
until_ok 60 grown || log "the second recording did not grow"
kill -9 "$pid"
wait "$pid" 2>/dev/null
stat -c %s "$recordings/mix2.wav.part" > "$out/killed_size" 2>/dev/null

# The next start keeps it; Record and Stop at once keep nothing.
mv "$out/stderr" "$out/stderr1"
start_program "$bin" || exit 0
wait_for painted 60 "the first frame was never painted (again)"
# The start names the recording it kept in a box once its splash is gone.
if until_ok 60 seen dialog; then
  shot "$out/kept.png"
  k Return
  wait_for grid 60 "the kept recording's box did not go on Return" && echo kept > "$out/kept_box"
else
  log "no box named the recording the start kept"
fi
cp "$out/stderr" "$out/stderr2"
tap "$recx" "$recy"
wait_for list 60 "the record cell showed no third record screen"
k F2 space
if until_ok 60 seen dialog; then
  shot "$out/empty.png"
  k Return
  wait_for clear 60 "the box after the stopped recording stayed"
else
  log "no box after the recording stopped at once"
fi
end_program
exit 0
