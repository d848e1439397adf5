#!/usr/bin/env bash
# Drives the program along one route, as a person would, and leaves in OUT
# what the test judges (the storage root OUT/storage; the program ends with
# SIGTERM, which writes its state and options):
#   column_key   direct entry to a cell of the second column, then 'l': the
#                stopped mix starts with the whole column (play_start: the
#                output's data bytes before the key)
#   column_pen   the cell action button, "Start a whole column" (armed, the
#                selected cell's column is framed in the skin's colour of
#                operation targets: armed.png), a tap on a cell of the
#                second column: the mix starts with it
#   pack_splash  the menu's New, a pack without a splash picture, New
#                again and the default pack: its splash shows (splash.png)
#                until a key, which does nothing else (after.png)
#   pack_info    'i': the pack's about box (info.png); a tap on its OK
#   eq_bypass    the equaliser button, 'b' (options: bypass on), a tap on
#                the help line (bypass off again)
#   options_ok   Settings (the options list), F1 (OK): back to the mixer
#   log.txt      one line per step that did not go as expected
# Every wait polls what the window shows (or a file) with a deadline.
# Usage (under xvfb-run): scene_window_drive.sh OUT PROGRAM ROUTE
set -u
out=$1
bin=$2
route=$3
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1
export TONMESH_AUDIO="wav:$out/out.wav"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
options="$out/storage/corvastrelle/tonmesh/configuration/options.xml"
. "$(dirname "$0")/window_drive_lib.sh"

# Waits for two seconds of output after play_start.
heard() {
  local start
  start=$(cat "$out/play_start")
  grown() { [ $(( $(wav_bytes) - start )) -gt 352800 ]; }
  until_ok 60 grown || log "nothing played after the column started ($route)"
}

start_program "$bin" || exit 1
wait_for painted 60 "the first frame was never painted"
xdotool key Down
wait_for grid 60 "the splash did not end on the mixer"

# The menu's New, then the pack list's row of a pack (rows in the order of
# their names; the current pack's row is selected as it opens).
new_pack() {
  key_then_change F8
  wait_for menu 60 "F8 opened no menu"
  tap 122 32
  wait_for list 60 "New opened no pack list"
  key_then_change "$@"
}

case $route in
  column_key)
    # Direct entry: the second column of cells (key 3), the first track's
    # row (key 2).
    key_then_change 7 3 2
    wav_bytes > "$out/play_start"
    key_then_change l
    heard
    shot "$out/column.png"
    ;;
  column_pen)
    tap 243 53
    wait_for list 60 "the cell action button opened no list"
    # "Start a whole column" is the ninth row.
    key_then_change Down Down Down Down Down Down Down Down Return
    wait_for clear 60 "the row did not go back to the mixer"
    # The selection to the second column's first track (direct entry): its
    # frame runs down past the tracks' empty cells (the Voice row).
    key_then_change 7 3 2
    framed() {
      shot "$out/armed.png" || return 1
      local x
      for x in $(seq 100 2 126); do is_green "$out/armed.png" "$x" 400 && return 0; done
      return 1
    }
    until_ok 60 framed || log "the armed column start framed no column"
    wav_bytes > "$out/play_start"
    tap 159 93
    heard
    shot "$out/column.png"
    ;;
  pack_splash)
    # Generative Mix 1 is the second row; Mesh in D (the default) the last.
    new_pack Home Down Return
    wait_for clear 60 "the pack did not open on the mixer"
    # The row first; its Return is looked after at once: the splash lasts
    # three seconds from when it shows, which a look for any change could
    # outlast.
    new_pack Home Down Down Down Down Down Down
    xdotool key --window "$win" Return
    # The program is held while each look is taken and judged, so that on a
    # loaded machine a slow look cannot outlast the splash (whose time runs
    # from when the window has shown it); between looks it runs for a while
    # (well under the splash's three seconds) to open the pack.
    # Seen, the key that ends it is sent before the program runs on.
    splash() {
      kill -STOP "$pid" || return 1
      shot "$out/splash.png" && is_dark "$out/splash.png" 20 300 && is_dark "$out/splash.png" 20 200
      local seen=$?
      if [ "$seen" = 0 ]; then
        cp "$out/splash.png" "$out/before.png"
        xdotool key --window "$win" Down
      fi
      kill -CONT "$pid"
      [ "$seen" = 0 ] || sleep 1
      return $seen
    }
    # (The program runs a fraction of the time meanwhile: a longer bound.)
    until_ok 120 splash || log "no splash picture"
    wait_for clear 60 "the key did not end the splash"
    shot "$out/after.png"
    ;;
  pack_info)
    key_then_change i
    # The dialog's grey title row over the pack's dark splash picture.
    about() { shot "$out/info.png" && is_grey "$out/info.png" 460 20 && is_dark "$out/info.png" 100 150; }
    until_ok 60 about || log "'i' showed no about box"
    # OK, designed at (88, 246) 64 x 20 at half the host.
    tap 240 512
    wait_for clear 60 "OK did not close the about box"
    ;;
  eq_bypass)
    tap 327 53
    key_then_change b
    on() { grep -q 'fxeqbypass value="1"' "$options" 2>/dev/null; }
    until_ok 60 on || log "'b' did not switch the equaliser off"
    shot "$out/eq_off.png"
    tap 170 523
    off() { grep -q 'fxeqbypass value="0"' "$options" 2>/dev/null; }
    until_ok 60 off || log "a tap on the help line did not switch the equaliser on"
    ;;
  options_ok)
    open_options
    shot "$out/options.png"
    key_then_change F1
    wait_for clear 60 "OK did not close the options"
    shot "$out/closed.png"
    ;;
  *)
    log "no route $route"
    ;;
esac

end_program
exit 0
