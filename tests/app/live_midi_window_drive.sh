#!/usr/bin/env bash
# Live MIDI into the running program, as a person plays it: the program
# reads the FIFO OUT/in.midi (TONMESH_MIDI_IN), and its storage root
# OUT/storage is prepared by the test. The program ends with SIGTERM, which
# writes its state and options. Routes:
#   switch   the synth screen opened from the state (a silent piece, the
#            external-MIDI option off): Play, then a note with the option
#            off, a tap on "External MIDI" (on), a note, a tap (off), a
#            note, a tap (on) for the saved state
#   listen   the synth screen opened from the state (a generative piece
#            whose Listening voice answers on channel 6, the option on):
#            Play, then a note of velocity 1 on channel 6
#   filters  the menu's Settings, the options' fifth row "Synth filters"
#            (Return flips it)
#   piece    the synth screen opened from the state (a piece that sounds,
#            the option on): Play, two seconds of it ticked, then a tap
#            (off), Stop, Play and two seconds more
#   latency  the synth screen opened from the state (a silent piece, the
#            option on): Play, then twenty notes, each message written by
#            a writer of its own that opens the FIFO, writes and closes
#   flood    as latency, with INPUT (random bytes) read instead of the
#            FIFO: the program's resident memory (kB) once it said its
#            queue is full, before Play (rss.before), after two seconds of
#            output (rss.early) and after four more (rss.late)
#   start    the first frame, then the end (for what the start says)
#   stopped  as latency, but five notes are written (a writer each) and
#            left sounding before Play: the output from its start (stopped)
#            to a second after Play's first half second (held)
# Leaves in OUT: marks.txt (lines "NAME BYTES": out.wav's data bytes when
# a note was written and when its sound was over), log.txt (one line per
# step that did not go as expected), status (the exit status), stdout,
# stderr. Every wait polls the window, the output or a file with a
# deadline. Positions are the 240x268 design's, times 2.
# Usage (under xvfb-run): live_midi_window_drive.sh OUT PROGRAM ROUTE [INPUT]
# (INPUT: TONMESH_MIDI_IN instead of OUT/in.midi)
set -u
out=$1 bin=$2 route=$3
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_SCREEN=480x536
export TONMESH_AUDIO="wav:$out/out.wav" TONMESH_MIDI_IN="${4:-$out/in.midi}"
# Freed memory is given back at once under the address sanitizer too, so
# the resident memory shows what the program holds.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0:quarantine_size_mb=0"
. "$(dirname "$0")/window_drive_lib.sh"

mark_at() { echo "$1 $(wav_bytes)" >> "$out/marks.txt"; }
# Waits until the output has grown by BYTES from now (44,100 Hz stereo
# 16-bit: 176,400 a second).
grow_by() {
  local from
  from=$(wav_bytes)
  _grown() { [ $(( $(wav_bytes) - from )) -ge "$1" ]; }
  until_ok 60 _grown "$1" || log "the output did not grow by $1 bytes"
}
# note NAME ON OFF: writes the note-on bytes, holds them a second of output,
# writes the note-off bytes and lets the sound die away for two seconds;
# marks NAME.start and NAME.end.
note() {
  mark_at "$1.start"
  printf "$2" >&3
  grow_by 176400
  printf "$3" >&3
  grow_by 352800
  mark_at "$1.end"
}
# The synth screen's "External MIDI" check box, ticked (its tick's dark
# blue) or not.
ticked() {
  local r g b
  shot "$out/box.png" || return 1
  read -r r g b <<< "$(rgb "$out/box.png" 17 492)"
  [ -n "${b:-}" ] && [ "$r" -lt 90 ] && [ "$g" -lt 110 ] && [ "$b" -gt 100 ]
}
unticked() { shot "$out/box.png" && is_light "$out/box.png" 17 492; }
tap_box() {
  tap 60 490
  until_ok 60 "$1" || log "the check box is not $1 after its tap"
}
# Play on the synth screen, then wait for the output to run.
play() {
  wait_for editor 60 "the start did not open the synth screen"
  tap 60 88
  grow_by 88200
}

# short NAME ON OFF: a note whose every message has a writer of its own
# (ON in hex, OFF as printf takes it);
# NAME.start marks the output when the note-on is written. The note-on's
# writer reads the output's length right before it writes (python3: a
# separate stat and printf are far enough apart on a loaded machine for a
# block to be played between them).
short() {
  /usr/bin/python3 -c 'import os, sys
at = max(os.stat(sys.argv[1]).st_size - 44, 0)
w = os.open(sys.argv[2], os.O_WRONLY)
os.write(w, bytes.fromhex(sys.argv[3]))
os.close(w)
print(sys.argv[4], at)' "$out/out.wav" "$out/in.midi" "$2" "$1.start" >> "$out/marks.txt"
  grow_by 52920
  printf "$3" > "$out/in.midi"
  grow_by 141120
}

start_program "$bin" || exit 1
case $route in
  switch)
    play
    exec 3> "$out/in.midi"
    until_ok 30 unticked || log "the option opened ticked"
    note off1 '\x90\x45\x64' '\x80\x45\x40'
    tap_box ticked
    note on '\x90\x45\x64' '\x80\x45\x40'
    tap_box unticked
    note off2 '\x90\x45\x64' '\x80\x45\x40'
    tap_box ticked
    exec 3>&-
    ;;
  listen)
    play
    mark_at played
    exec 3> "$out/in.midi"
    until_ok 30 ticked || log "the option opened unticked"
    note quiet '\x95\x40\x01' '\x85\x40\x40'
    exec 3>&-
    ;;
  piece)
    play
    until_ok 30 ticked || log "the option opened unticked"
    mark_at ticked.start
    grow_by 352800
    mark_at ticked.end
    tap_box unticked
    tap 180 88
    tap 60 88
    grow_by 88200
    mark_at unticked.start
    grow_by 352800
    mark_at unticked.end
    ;;
  latency)
    play
    for i in $(seq 1 20); do short "n$i" 904564 '\200\105\100'; done
    ;;
  flood)
    wait_for editor 60 "the start did not open the synth screen"
    # The screen takes live input from its start: the queue fills.
    _dropping() { grep -q "sends more than can be played" "$out/stderr"; }
    until_ok 60 _dropping || log "the full queue was not said"
    echo "rss.before $(ps -o rss= -p "$pid")" >> "$out/marks.txt"
    play
    grow_by 352800
    echo "rss.early $(ps -o rss= -p "$pid")" >> "$out/marks.txt"
    grow_by 705600
    echo "rss.late $(ps -o rss= -p "$pid")" >> "$out/marks.txt"
    ;;
  stopped)
    wait_for editor 60 "the start did not open the synth screen"
    for n in '\074' '\100' '\103' '\110' '\114'; do printf "\\220$n\\177" > "$out/in.midi"; done
    mark_at stopped
    play
    grow_by 176400
    mark_at held
    ;;
  start)
    wait_for painted 60 "the first frame was never painted"
    ;;
  filters)
    wait_for painted 60 "the first frame was never painted"
    xdotool key Down
    wait_for grid 60 "the splash did not end on the mixer"
    open_options
    key_then_change Down Down Down Down
    key_then_change Return
    shot "$out/options.png"
    ;;
  *)
    log "no route $route"
    ;;
esac

end_program
exit 0
