#!/usr/bin/env bash
# Drives the program along one route to a screen, as a person would, and
# leaves in OUT what the test judges (the storage root OUT/storage is
# prepared by the test; the program ends with SIGTERM, which writes its
# state and options):
#   piece      More, "Open a synth piece...", the empty recent files' notice, Open, the
#              file dialog down to corvastrelle/media/midi and the shipped
#              piece; Return plays it (play_start: out.wav's data bytes
#              then)
#   option     a long press on the melody's cell, its content list's
#              "[The cell's option]", the notice's OK: the synth screen,
#              Return plays (play_start as for piece)
#   take       the take button, a file cell, F2: the folder selector (OK
#              on the takes folder it proposes), then the box that says the
#              input gives no sound (silent.png; Return), neither starting
#              a take (before_take: the takes folder then); F2 records the
#              take, F2 again stops it; 'c' opens the input's chain editor
#              (take.png) and Escape cancels it, back to the take screen
#   clipboard  direct entry to the melody's cell, Ctrl+C, to an empty cell
#              of its track, Ctrl+V (pasted.png)
#   folder     the record cell, "More settings", "Recordings folder...",
#              "[New folder]" named "live", "[Use this folder]", F2
#   bank       the options' "Sound bank...", the file dialog down to
#              corvastrelle/tonmesh/data and its bank
#   keys_back  the synth screen opened and closed twice (its Close button,
#              then the Close soft key); after each the mixer takes the keys
#              (F1 opens the menu, Escape closes it), and at the end Space
#              plays and the Stop soft key stops
#   keys_back_boxes  the same after the Save box (Escape), an effect editor
#              (Escape), the options (Escape) and the pack's about box
#              (Return)
#   log.txt    one line per step that did not go as expected
# Every wait polls what the window shows (or a file) with a deadline.
# Usage (under xvfb-run): routes_window_drive.sh OUT PROGRAM ROUTE
set -u
out=$1
bin=$2
route=$3
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1
export TONMESH_AUDIO="wav:$out/out.wav"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
tonmesh="$out/storage/corvastrelle/tonmesh"
. "$(dirname "$0")/window_drive_lib.sh"


start_program "$bin" || exit 1
wait_for painted 60 "the first frame was never painted"
xdotool key Down
wait_for grid 60 "the splash did not end on the mixer"

# The file dialog: each argument is the keys of one step (rows by their
# place, Return to open one), each waited on.
file_dialog_to() {
  wait_for toolkit 60 "no file dialog"
  for step in "$@"; do key_then_change $step; done
}

# The synth screen has the keys: Return plays its piece (play_start: the
# output's bytes then), for at least 2.5 s of output.
play() {
  wav_bytes > "$out/play_start"
  local start
  start=$(cat "$out/play_start")
  xdotool key --window "$win" Return
  played() { [ $(( $(wav_bytes) - start )) -gt 441000 ]; }
  until_ok 60 played || log "Return on the synth screen played nothing"
}

# The mixer has the keys back after what $1 names closed: F1, the Menu
# soft key, opens the menu and Escape closes it.
mixer_takes_keys() {
  wait_for clear 60 "$1 did not go back to the mixer" || return 1
  key_then_change F1
  wait_for menu 60 "F1 opened no menu after $1" || return 1
  key_then_change Escape
  wait_for clear 60 "Escape did not close the menu after $1"
}

# Space plays the mix (the play button is no longer green) and the Stop
# soft key stops it: the mixer has its keys and soft keys; $1 says after what.
space_plays_and_stop_stops() {
  xdotool key --window "$win" space
  playing() { shot "$out/seen.png" && ! is_green "$out/seen.png" 10 53; }
  until_ok 60 playing || log "Space did not play $1"
  xdotool key --window "$win" F2
  wait_for grid 60 "the Stop soft key did not stop $1"
}

case $route in
  keys_back)
    # The melody from the recent files (its OK: the piece is listed after
    # the first time), or from the packs through Open the first time.
    synth_screen() {
      key_then_change F8
      wait_for menu 60 "F8 opened no menu"
      tap 358 180
      wait_for toolkit 60 "More opened no list"
      key_then_change Down Down Down Return
      wait_for toolkit 60 "no recent files"
      if [ "${1:-}" = listed ]; then
        tap 296 504
      else
        key_then_change Return
        key_then_change Return
        file_dialog_to Return "Down Down Down Down Down Down Down Return" "Down Return"
      fi
      wait_for editor 60 "the melody opened no synth screen"
    }
    synth_screen
    tap 358 442
    mixer_takes_keys "the synth screen's Close button" || { end_program; exit 0; }
    synth_screen listed
    xdotool key --window "$win" F1
    mixer_takes_keys "the synth screen's Close soft key" || { end_program; exit 0; }
    space_plays_and_stop_stops "after the synth screen"
    ;;
  keys_back_boxes)
    # The menu's Save asks the title; Escape cancels it.
    key_then_change F1
    wait_for menu 60 "F1 opened no menu"
    tap 120 106
    wait_for dialog 60 "Save asked no title"
    xdotool key --window "$win" Escape
    mixer_takes_keys "the Save box" || { end_program; exit 0; }
    # The chords' effect cell opens its editor.
    tap 391 161
    wait_for unit 60 "the effect cell opened no editor"
    xdotool key --window "$win" Escape
    mixer_takes_keys "the effect editor" || { end_program; exit 0; }
    open_options
    xdotool key --window "$win" Escape
    mixer_takes_keys "the options" || { end_program; exit 0; }
    key_then_change i
    xdotool key --window "$win" Return
    mixer_takes_keys "the pack's about box" || { end_program; exit 0; }
    space_plays_and_stop_stops "after the boxes"
    ;;
  piece)
    key_then_change F8
    wait_for menu 60 "F8 opened no menu"
    # The menu's More (designed at half the host).
    tap 358 180
    wait_for toolkit 60 "More opened no list"
    key_then_change Down Down Down Return
    wait_for toolkit 60 "no recent files"
    # The start's own mix is not a recent file: the empty list says so and
    # its OK leaves the focus on Open.
    key_then_change Return
    # Open browses from its home page: the packs, up twice to
    # "corvastrelle", media, midi, the piece.
    key_then_change Return
    file_dialog_to Return Return Return "Down Down Return" "Down Return" "Down Return"
    wait_for editor 60 "the piece opened no synth screen"
    shot "$out/piece.png"
    play
    ;;
  option)
    # The melody: track 4's first cell (column 1, row 4).
    mark
    xdotool mousemove --window "$win" 75 195 mousedown 1
    content_list() { changed && is_light "$out/now.png" 240 400; }
    until_ok 60 content_list || log "a long press opened no content list"
    xdotool mouseup 1
    # A tap on "[The cell's option]", the eighth row of the list, chooses
    # it: the notice of a MIDI file shows; OK.
    mark
    tap 120 274
    until_ok 60 changed || log "the option row showed no notice"
    xdotool key --window "$win" Return
    wait_for editor 60 "the option opened no synth screen"
    shot "$out/option.png"
    play
    ;;
  take)
    tap 391 53
    tap 243 127
    wait_for list 60 "the take button and a cell showed no take screen"
    xdotool key --window "$win" F2
    wait_for toolkit 60 "no folder selector for the takes"
    mark
    xdotool key --window "$win" Return
    until_ok 60 changed || log "OK did not close the folder selector"
    # The stand-in input of wav: gives no sound: a box says so (its dark
    # title row over the take screen's white rows).
    said() { shot "$out/silent.png" && is_dark "$out/silent.png" 100 204 && is_light "$out/silent.png" 100 250; }
    until_ok 60 said || log "nothing said that the input gives no sound"
    xdotool key --window "$win" Return
    wait_for list 60 "the take screen did not come back after the box"
    takes=$tonmesh/takes
    ls -A "$takes" > "$out/before_take" 2>&1
    xdotool key --window "$win" F2
    grown() { local f; f=$(ls "$takes"/take*.wav 2>/dev/null | head -n 1); [ -n "$f" ] && [ "$(stat -c %s "$f")" -gt 20000 ]; }
    until_ok 60 grown || log "the take did not record"
    xdotool key --window "$win" F2
    wait_for list 60 "the take screen did not stay after the take"
    key_then_change c
    shot "$out/take.png"
    key_then_change Escape
    wait_for list 60 "Cancel on the chain editor did not go back to the take screen"
    ;;
  clipboard)
    # Direct entry (7, the column from 1, the row): the melody at column 1
    # of row 4, then the empty cell two columns right of it.
    key_then_change 7 2 4
    xdotool key --window "$win" ctrl+c
    key_then_change 7 4 4
    xdotool key --window "$win" ctrl+v
    pasted() { shot "$out/seen.png" && is_green "$out/seen.png" 240 208; }
    until_ok 60 pasted || log "Ctrl+V filled no cell"
    shot "$out/pasted.png"
    ;;
  folder)
    tap 75 53
    wait_for list 60 "the record cell showed no record screen"
    # "More settings", then "Recordings folder...".
    key_then_change Down Down Return
    key_then_change Down Down Down Return
    wait_for list 60 "no folder browser"
    # "[New folder]": its name entry.
    key_then_change Down Return
    xdotool type --delay 50 live
    key_then_change Return
    shot "$out/folder.png"
    key_then_change Return
    xdotool key --window "$win" F2
    recorded() { [ -n "$(ls "$tonmesh"/recordings/live/*.wav 2>/dev/null)" ]; }
    until_ok 120 recorded || log "no recording in the new folder"
    wait_for dialog 120 "no saved message"
    xdotool key --window "$win" Return
    ;;
  bank)
    # The menu's Settings: the options list; "Sound bank..." is its second
    # row.
    open_options
    key_then_change Down Return
    # It opens on "corvastrelle": its tonmesh folder, data, the bank.
    file_dialog_to "Down Down Down Down Return" "Down Down Return" "Down Return"
    loaded() { grep -q 'zv_gm.dls' "$tonmesh/configuration/options.xml" 2>/dev/null; }
    until_ok 60 loaded || log "the bank was not kept in the options"
    ;;
  *)
    log "no route $route"
    ;;
esac

end_program
exit 0
