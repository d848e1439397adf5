#!/usr/bin/env bash
# The soak: the program in an X server for SECONDS, playing the default
# pack of a fresh storage root, driven by seeded random keys (digits,
# arrows, Return, Escape, F1, F2, F8, F9, space and the letters the key
# table uses), taps and drags anywhere in the window, and now and then the
# main menu, one of its buttons and a few keys that answer what it opens.
# Before every action the window must answer: SIGUSR1 writes the frame dump
# within 3 s. Leaves in OUT:
#   log.txt     one line per fault (empty: the soak passed)
#   steps.txt   every action taken, in order (to repeat a run: same seed)
#   stderr.N    what the N-th start of the program wrote
#   frames/     every 25th frame dump, named by the actions taken before it
# A tap on the main menu's Exit, or a key that presses it while it has the
# focus, is the program's own Exit: after it the program must end with
# status 0 and starts again on the same storage root. Any other end, a
# sanitizer report or a window that stops answering is a fault.
# Usage (under xvfb-run): soak_window_drive.sh OUT PROGRAM SECONDS SEED
set -u
out=$1
bin=$2
seconds=$3
seed=$4
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1
export TONMESH_AUDIO="wav:$out/out.wav"
export TONMESH_FRAME_DUMP="$out/frame.png"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:print_stacktrace=1:halt_on_error=1"
. "$(dirname "$0")/window_drive_lib.sh"
mkdir -p "$out/storage" "$out/bin" "$out/frames"
# Links and mail go to stand-ins that only note them: nothing outside the
# program is started.
for tool in xdg-open xdg-email zenity kdialog; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/handed_out.txt"\nexit 1\n' "$tool" "$out" \
    > "$out/bin/$tool"
  chmod +x "$out/bin/$tool"
done
export PATH="$out/bin:$PATH"

RANDOM=$seed
: > "$out/steps.txt"
step() { echo "$*" >> "$out/steps.txt"; }
fail() { log "$*"; }

# Anything a sanitizer or the runtime said about a fault.
reported() {
  grep -E -q 'ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|runtime error:|SUMMARY: UndefinedBehaviorSanitizer|terminate called|Segmentation fault' \
    "$out"/stderr.* 2>/dev/null
}

mixer_again() {
  shot "$out/seen.png" && is_green "$out/seen.png" 10 53 && is_dark "$out/seen.png" 60 15
}

runs=0
pid=0
win=
start() {
  runs=$((runs + 1))
  "$bin" > "$out/stdout.$runs" 2> "$out/stderr.$runs" &
  pid=$!
  win=$(timeout 60 xdotool search --sync --name '^Tonmesh$' | head -n 1)
  if [ -z "$win" ]; then fail "start $runs: no window"; return 1; fi
  xdotool getwindowgeometry --shell "$win" > "$out/geometry.txt"
  . "$out/geometry.txt"
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowactivate --sync "$win" 2>/dev/null
  wait_for painted 120 "start $runs: the first frame was never painted" || return 1
  xdotool key --window "$win" Down  # ends the splash
  # A later start comes back where the last run was left (a list, the synth
  # screen): back to the mixer by Escape or F1. Its grid may hold anything
  # the last run put there, so only the stopped play button and the dark
  # title bar tell it.
  local tries=0
  until until_ok $((runs == 1 ? 120 : 20)) mixer_again; do
    tries=$((tries + 1))
    if [ "$runs" -eq 1 ] || [ "$tries" -gt 6 ]; then
      fail "start $runs: the splash did not end on the mixer"
      return 1
    fi
    if [ $((tries % 2)) -eq 1 ]; then xdotool key --window "$win" Escape; else xdotool key --window "$win" F1; fi
  done
  xdotool key --window "$win" space  # the default pack's opening mix plays
  step "start $runs (pid $pid)"
  return 0
}
trap '[ "$pid" -gt 0 ] && kill -9 "$pid" 2>/dev/null' EXIT

# The window answers: the frame dump is written again within 3 s of SIGUSR1.
answers() {
  # The old dump goes first, so only a new one counts.
  rm -f "$out/frame.png"
  kill -USR1 "$pid" 2>/dev/null || return 2
  local end=$(( $(now) + 3000000000 ))
  until [ -s "$out/frame.png" ]; do
    [ "$(now)" -lt "$end" ] || return 1
    kill -0 "$pid" 2>/dev/null || return 2
    sleep 0.05
  done
  return 0
}
# The main menu on the last frame dump (the host area at zoom 1): the light
# faces of its bottom buttons (their shading keeps them just under white)
# either side of the darker grey between them, and its first row.
face() {
  local r g b
  read -r r g b <<< "$(rgb "$@")"
  [ "${r:-0}" -ge 243 ] && [ "${g:-0}" -ge 238 ] && [ "${b:-0}" -ge 243 ]
}
main_menu() {
  local f="$out/frame.png" r g b
  face "$f" 200 476 && face "$f" 460 476 && face "$f" 200 30 || return 1
  read -r r g b <<< "$(rgb "$f" 240 476)"
  [ "${r:-0}" -gt 220 ] && [ "$r" -lt 242 ]
}

keys=(0 1 2 3 4 5 6 7 8 9 Up Down Left Right Return Escape F1 F2 F8 F9 space t m e Tab
      Page_Up Page_Down BackSpace)
# Keys that press the focused button.
presses=" Return space 5 F1 F2 "
# The main menu's buttons on the 480x536 host (the menu is designed at half
# of it): their centres, and the Exit button's box.
menu_xml="$(dirname "$0")/../../content/corvastrelle/gadgets/tonmesh_menu/gui.xml"
buttons=()
exit_box="8 452 228 48"
while read -r name x y w h; do
  buttons+=("$((2 * x + w)) $((2 * y + h))")
  [ "$name" = exitbutton ] && exit_box="$((2 * x)) $((2 * y)) $((2 * w)) $((2 * h))"
done < <(grep -o 'name="[a-z]*button" x="[0-9]*" y="[0-9]*" w="[0-9]*" h="[0-9]*"' "$menu_xml" |
         sed 's/name="\([a-z]*\)" x="\([0-9]*\)" y="\([0-9]*\)" w="\([0-9]*\)" h="\([0-9]*\)"/\1 \2 \3 \4 \5/')
[ "${#buttons[@]}" -gt 0 ] || buttons=("240 300")
read -r ex ey ew eh <<< "$exit_box"
on_exit() { [ "$1" -ge "$ex" ] && [ "$1" -lt $((ex + ew)) ] && [ "$2" -ge "$ey" ] && [ "$2" -lt $((ey + eh)) ]; }
# The focus frame (red) on the Exit button's left edge.
exit_focused() { is_red "$out/frame.png" "$ex" $((ey + eh / 2)); }
# What usually follows a menu button: a choice, an answer.
follow=(Down Down Return Return Return F1 Escape)

# One action. Sets exiting=1 when it is the main menu's Exit: a tap on the
# button, or a key that presses it while it has the focus.
act() {
  local r=$((RANDOM % 100)) x y key
  local menu=0
  [ -s "$out/frame.png" ] && main_menu && menu=1
  if [ "$r" -lt 55 ]; then
    key=${keys[$((RANDOM % ${#keys[@]}))]}
    step "key $key"
    [ "$menu" -eq 1 ] && [[ $presses == *" $key "* ]] && exit_focused && exiting=1
    xdotool key --window "$win" "$key"
  elif [ "$r" -lt 90 ]; then
    x=$((RANDOM % WIDTH)); y=$((RANDOM % HEIGHT))
    step "tap $x,$y"
    [ "$menu" -eq 1 ] && on_exit "$x" "$y" && exiting=1
    xdotool mousemove --window "$win" "$x" "$y" click 1
  elif [ "$r" -lt 96 ]; then
    # A drag: a slider's copy, a list's grabber, a volume cell.
    x=$((RANDOM % WIDTH)); y=$((RANDOM % HEIGHT))
    local x2=$((RANDOM % WIDTH))
    step "drag $x,$y -> $x2,$y"
    [ "$menu" -eq 1 ] && on_exit "$x" "$y" && on_exit "$x2" "$y" && exiting=1
    xdotool mousemove --window "$win" "$x" "$y" mousedown 1 \
      mousemove --window "$win" "$(( (x + x2) / 2 ))" "$y" \
      mousemove --window "$win" "$x2" "$y" mouseup 1
  else
    # The main menu, one of its buttons and a few keys that answer what it
    # opens.
    read -r x y <<< "${buttons[$((RANDOM % ${#buttons[@]}))]}"
    local n=$((RANDOM % 4))
    step "menu, tap $x,$y"
    xdotool key --window "$win" F8
    menu=0
    local end=$(( $(now) + 3000000000 ))
    while [ "$(now)" -lt "$end" ]; do
      answers || break
      if main_menu; then menu=1; break; fi
      sleep 0.1
    done
    [ "$menu" -eq 1 ] && on_exit "$x" "$y" && exiting=1
    xdotool mousemove --window "$win" "$x" "$y" click 1
    [ "$exiting" -eq 1 ] && return
    while [ "$n" -gt 0 ]; do
      key=${follow[$((RANDOM % ${#follow[@]}))]}
      step "key $key"
      sleep 0.3
      xdotool key --window "$win" "$key"
      n=$((n - 1))
    done
  fi
}

ended() { ! kill -0 "$pid" 2>/dev/null; }
# Checks after an action: the program ended (how), or a report appeared.
# 0 to go on, 1 when the soak must stop.
check() {
  if reported; then fail "a sanitizer or runtime report (see stderr.$runs)"; return 1; fi
  if [ "$exiting" -eq 1 ]; then
    # The Exit takes effect at the next tick (after "Save changes?" for a
    # changed mix, answered "Don't save"); no signal meanwhile, as the program
    # lets go of its handlers on the way out.
    exiting=0
    if after_exit; then
      wait "$pid"
      local status=$?
      pid=0
      if reported; then fail "a sanitizer or runtime report (see stderr.$runs)"; return 1; fi
      if [ "$status" -ne 0 ]; then fail "Exit ended the program with status $status"; return 1; fi
      step "the program's own Exit; starting again"
      start || return 1
    fi
    return 0
  fi
  ended || return 0
  wait "$pid"
  local status=$?
  pid=0
  if reported; then fail "a sanitizer or runtime report (see stderr.$runs)"; return 1; fi
  local last
  last=$(tail -n 1 "$out/steps.txt")
  case $status in
    0) fail "the program ended with status 0 without its Exit (last step: $last)" ;;
    138) fail "the program was ending by itself (SIGUSR1 reached it on its way out; last step: $last)" ;;
    *) fail "the program ended with status $status (last step: $last)" ;;
  esac
  return 1
}

start || exit 0
deadline=$(( $(date +%s) + seconds ))
actions=0
exiting=0
while [ "$(date +%s)" -lt "$deadline" ]; do
  answers
  case $? in
    1) fail "the window stopped answering: no frame dump within 3 s of SIGUSR1 (last step: $(tail -n 1 "$out/steps.txt"))"
       exit 0 ;;
  esac
  # Every 25th frame is kept, to see where the soak went.
  [ $((actions % ${TONMESH_SOAK_EVERY:-25})) -eq 0 ] && [ -s "$out/frame.png" ] && cp "$out/frame.png" "$out/frames/$actions.png"
  act
  actions=$((actions + 1))
  # Give the program a moment to take the action before looking.
  sleep 0.1
  check || exit 0
done
echo "$actions actions, $runs starts" > "$out/summary.txt"
# The end: the program's close (SIGTERM) must end it cleanly.
kill -TERM "$pid" 2>/dev/null
if until_ok 60 bash -c "! kill -0 $pid 2>/dev/null"; then
  wait "$pid"
  status=$?
  pid=0
  [ "$status" -eq 0 ] || fail "SIGTERM ended the program with status $status"
else
  fail "SIGTERM did not end the program within 60 s"
fi
reported && fail "a sanitizer or runtime report (see stderr.$runs)"
exit 0
