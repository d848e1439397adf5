# Shared by the window drive scripts (sourced): waits that poll what the
# window shows, or a file, until a deadline; nothing waits a fixed time, so
# a slow machine (two cores, AddressSanitizer) only makes the run longer.
# Needs $out; shot and seen need the window's geometry ($X, $Y, $WIDTH,
# $HEIGHT, as `xdotool getwindowgeometry --shell` writes it).

log() { echo "$*" >> "$out/log.txt"; }
now() { date +%s%N; }
# until_ok SECONDS COMMAND...: runs COMMAND until it succeeds, for at most
# SECONDS; false when time runs out.
until_ok() {
  local end=$(( $(now) + $1 * 1000000000 )); shift
  until "$@"; do
    [ "$(now)" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# The window's area (the host and its soft-key bar) into FILE.
shot() { import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$1" 2>/dev/null; }
# "r g b" of the pixel (x, y) of a shot.
rgb() {
  convert "$1" -crop "1x1+$2+$3" -depth 8 \
    -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info: 2>/dev/null
}
is_light() {
  local r g b
  read -r r g b <<< "$(rgb "$@")"
  [ "${r:-0}" -gt 200 ] && [ "${g:-0}" -gt 200 ] && [ "${b:-0}" -gt 200 ]
}
is_dark() {
  local r g b
  read -r r g b <<< "$(rgb "$@")"
  [ -n "${b:-}" ] && [ "$r" -lt 90 ] && [ "$g" -lt 90 ] && [ "$b" -lt 90 ]
}
is_red() {
  local r g b
  read -r r g b <<< "$(rgb "$@")"
  [ -n "${b:-}" ] && [ "$r" -gt 150 ] && [ "$g" -lt 110 ] && [ "$b" -lt 110 ]
}
# The synth screen's and the toolkit dialogs' plain grey face.
is_grey() {
  local r g b
  read -r r g b <<< "$(rgb "$@")"
  [ -n "${b:-}" ] && for v in "$r" "$g" "$b"; do [ "$v" -ge 225 ] && [ "$v" -le 245 ] || return 1; done
}
is_green() {
  local r g b
  read -r r g b <<< "$(rgb "$@")"
  [ -n "${b:-}" ] && [ "$r" -lt 140 ] && [ "$g" -gt 150 ] && [ "$b" -lt 150 ]
}

# seen STATE: the window shows STATE now (the shipped skin at 480x536):
#   painted  anything but the blank window
#   clear    the mixer's grid with nothing over it (dark at three points)
#   grid     clear, with the play button (the splash is over)
#   list     a list screen: white rows, the first one selected (dark)
#   unit     a unit editor over the whole screen (light where the grid and
#            its bar are dark), whichever of its rows is marked
#   menu     the main menu: white buttons where a list's first row would be
#   dialog   a message box or text entry over the grid
#   editor   the synth screen (grey from its title row to its foot)
#   toolkit  a toolkit dialog (a grey title row over the dark soft keys)
seen() {
  local f="$out/seen.png"
  shot "$f" || return 1
  case $1 in
    painted) ! is_light "$f" 5 5 && [ -n "$(rgb "$f" 5 5)" ] ;;
    clear) is_dark "$f" 240 400 && is_dark "$f" 240 278 && is_dark "$f" 400 300 ;;
    grid) is_green "$f" 10 53 && is_dark "$f" 240 400 && is_dark "$f" 240 278 &&
          is_dark "$f" 400 300 ;;
    list) is_light "$f" 240 400 && { is_dark "$f" 62 40 || is_dark "$f" 62 20; } ;;
    unit) is_light "$f" 240 300 && is_light "$f" 400 20 ;;
    menu) is_light "$f" 240 400 && is_light "$f" 62 40 ;;
    dialog) is_dark "$f" 240 400 && { is_light "$f" 240 278 || is_light "$f" 400 300; } ;;
    editor) is_grey "$f" 460 20 && is_grey "$f" 20 500 ;;
    toolkit) is_grey "$f" 460 20 && ! is_grey "$f" 20 500 ;;
    *) return 1 ;;
  esac
}
# wait_for STATE SECONDS MESSAGE: waits until the window shows STATE; logs
# MESSAGE (and answers false) when it does not in time.
wait_for() {
  until_ok "$2" seen "$1" && return 0
  log "$3"
  return 1
}

# start_program PROGRAM: runs it in the background ($pid; its output in
# $out/stdout and $out/stderr; killed when the script ends), waits for its
# window ($win, its place and size in $X, $Y, $WIDTH, $HEIGHT) and gives it
# the keyboard. Logs and answers false when no window comes. With
# $program_path set, the program (only) runs with that PATH.
start_program() {
  env ${program_path:+PATH="$program_path"} "$1" > "$out/stdout" 2> "$out/stderr" &
  pid=$!
  trap 'kill -9 $pid 2>/dev/null' EXIT
  win=$(timeout 60 xdotool search --sync --name '^Tonmesh$' | head -n 1)
  if [ -z "$win" ]; then log "no window"; return 1; fi
  xdotool getwindowgeometry --shell "$win" > "$out/geometry.txt"
  . "$out/geometry.txt"
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowactivate --sync "$win" 2>/dev/null
}

# start_run N: the Nth start of $bin in one walk: the program in the
# background ($pid; its output in $out/stdoutN and $out/stderrN), its window
# found ($win, its place and size in $X, $Y, $WIDTH, $HEIGHT) and given the
# keyboard, its first frame painted and its splash ended (on its own) on the
# mixer's grid. Logs and answers false when no window comes.
start_run() {
  "$bin" > "$out/stdout$1" 2> "$out/stderr$1" &
  pid=$!
  win=$(timeout 60 xdotool search --sync --name '^Tonmesh$' | head -n 1)
  if [ -z "$win" ]; then log "no window ($1)"; return 1; fi
  xdotool getwindowgeometry --shell "$win" > "$out/geometry.txt"
  . "$out/geometry.txt"
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowactivate --sync "$win" 2>/dev/null
  wait_for painted 60 "no first frame ($1)"
  # The splash ends on its own after three seconds: a key sent to end it
  # reaches the grid when a slow start has let it end already.
  wait_for grid 60 "the splash did not end on the mixer ($1)"
}

# after_exit: after the program's own Exit, true once it has ended. A mix
# with unsaved changes asks "Save changes?" first: when the program is
# still there after a while, the right soft key (F2) answers "Don't save",
# which ends it without saving (the changes and their backup are dropped).
after_exit() {
  _exit_done() { ! kill -0 "$pid" 2>/dev/null; }
  until_ok 10 _exit_done && return 0
  xdotool key --window "$win" F2 2>/dev/null
  until_ok 60 _exit_done
}
# changed: the window differs from the last shot taken by `mark`.
mark() { shot "$out/mark.png"; }
changed() {
  shot "$out/now.png" || return 1
  [ "$(compare -metric AE "$out/mark.png" "$out/now.png" null: 2>&1)" != "0" ]
}
# key_then_change KEYS...: presses the keys and waits for the window to
# show their effect ($route, when set, names the walk in the log).
key_then_change() {
  mark
  xdotool key --window "$win" "$@"
  until_ok 60 changed || log "no change after $* (${route:-})"
}
tap() { xdotool mousemove --window "$win" "$1" "$2" click 1; }
# The data bytes of the output WAV file written so far.
wav_bytes() { local s; s=$(stat -c %s "$out/out.wav" 2>/dev/null || echo 0); echo $(( s > 44 ? s - 44 : 0 )); }
# open_options: the main menu (F8), then its Settings: the options list.
open_options() {
  key_then_change F8
  wait_for menu 60 "F8 opened no menu"
  tap 358 402
  wait_for toolkit 60 "Settings opened no options"
}
# end_program: SIGTERM (the program writes its state and options and ends),
# waited for; its exit status goes into $out/status.
end_program() {
  kill "$pid" 2>/dev/null
  until_ok 30 bash -c "! kill -0 $pid 2>/dev/null" || { log "the program did not end"; kill -9 "$pid"; }
  wait "$pid" 2>/dev/null
  echo $? > "$out/status"
}

# For scripts that look at the program's frame dump ($out/dump.png, the
# program started with TONMESH_FRAME_DUMP set to it) and give positions in
# the 240x268 design, times $k:
# frame: the frame as the program holds it, fresh: dumped on SIGUSR1.
frame() {
  local before
  before=$(stat -c %y "$out/dump.png" 2>/dev/null || echo none)
  kill -USR1 "$pid" 2>/dev/null || return 1
  fresh() { [ "$(stat -c %y "$out/dump.png" 2>/dev/null || echo none)" != "$before" ]; }
  until_ok 20 fresh
}
# at X Y: the design position in the window's pixels.
at() { echo "$(( $1 * k )) $(( $2 * k ))"; }
# Probes of the design position (x, y) in the latest frame.
dark() { is_dark "$out/dump.png" $(at "$1" "$2"); }
light() { is_light "$out/dump.png" $(at "$1" "$2"); }
# The synth screen's grey.
grey() {
  local r g b
  read -r r g b <<< "$(rgb "$out/dump.png" $(at "$1" "$2"))"
  [ -n "${b:-}" ] && for v in "$r" "$g" "$b"; do [ "$v" -ge 220 ] && [ "$v" -le 245 ] || return 1; done
}
# click X Y: a tap at the design position.
click() { xdotool mousemove --window "$win" $(at "$1" "$2") click 1; }
