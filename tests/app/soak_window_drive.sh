#!/usr/bin/env bash
# The soak: the program in an X server for SECONDS, playing the default
# pack of a fresh storage root, driven by seeded random keys (digits,
# arrows, Return, Escape, F1, F2, F8, F9, space and the letters the key
# table uses) and taps anywhere in the window, with now and then a visit to
# the main menu and one of its buttons. Before every action the window must
# answer: SIGUSR1 writes the frame dump within 3 s. Leaves in OUT:
#   log.txt     one line per fault (empty: the soak passed)
#   steps.txt   every action taken, in order (to repeat a run: same seed)
#   stderr.N    what the N-th start of the program wrote
#   frames/     every 25th frame dump, named by the actions taken before it
# A run that ends with status 0 right after the main menu was shown is the
# program's own Exit: it starts again on the same storage root. Any other
# end, a sanitizer report or a window that stops answering is a fault.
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
  grep -E -q 'ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|SUMMARY: UndefinedBehaviorSanitizer|terminate called|Segmentation fault' \
    "$out"/stderr.* 2>/dev/null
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
  wait_for grid 120 "start $runs: the splash did not end on the mixer" || return 1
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
# The main menu on the last frame dump (the host area at zoom 1).
menu_shown() { is_light "$out/frame.png" 240 400 && is_light "$out/frame.png" 62 40; }

keys=(0 1 2 3 4 5 6 7 8 9 Up Down Left Right Return Escape F1 F2 F8 F9 space t m e Tab
      Page_Up Page_Down BackSpace)
act() {
  local r=$((RANDOM % 100)) x y key
  if [ "$r" -lt 55 ]; then
    key=${keys[$((RANDOM % ${#keys[@]}))]}
    step "key $key"
    xdotool key --window "$win" "$key"
  elif [ "$r" -lt 90 ]; then
    x=$((RANDOM % WIDTH)); y=$((RANDOM % HEIGHT))
    step "tap $x,$y"
    xdotool mousemove --window "$win" "$x" "$y" click 1
  elif [ "$r" -lt 96 ]; then
    # A drag: a slider's copy, a list's grabber, a volume cell.
    x=$((RANDOM % WIDTH)); y=$((RANDOM % HEIGHT))
    local x2=$((RANDOM % WIDTH))
    step "drag $x,$y -> $x2,$y"
    xdotool mousemove --window "$win" "$x" "$y" mousedown 1 \
      mousemove --window "$win" "$(( (x + x2) / 2 ))" "$y" \
      mousemove --window "$win" "$x2" "$y" mouseup 1
  else
    # The main menu and one of its buttons (the menu lies in the host's
    # middle; its buttons fill it). Its Exit ends the program by right.
    x=$((40 + RANDOM % 400)); y=$((40 + RANDOM % 460))
    step "menu, tap $x,$y"
    xdotool key --window "$win" F8
    local end=$(( $(now) + 2000000000 ))
    while [ "$(now)" -lt "$end" ]; do
      answers || break
      if menu_shown; then menu=1; break; fi
      sleep 0.1
    done
    xdotool mousemove --window "$win" "$x" "$y" click 1
  fi
}

# Checks after an action: the program ended (how), or a report appeared.
# 0 to go on, 1 when the soak must stop.
check() {
  local menu=$1
  if reported; then fail "a sanitizer or runtime report (see stderr.$runs)"; return 1; fi
  if kill -0 "$pid" 2>/dev/null; then return 0; fi
  wait "$pid"
  local status=$?
  pid=0
  if reported; then fail "a sanitizer or runtime report (see stderr.$runs)"; return 1; fi
  if [ "$status" -eq 0 ] && [ "$menu" -eq 1 ]; then
    step "the program's own Exit; starting again"
    start || return 1
    return 0
  fi
  if [ "$status" -eq 0 ]; then
    fail "the program ended with status 0 without its Exit (last step: $(tail -n 1 "$out/steps.txt"))"
  else
    fail "the program ended with status $status (last step: $(tail -n 1 "$out/steps.txt"))"
  fi
  return 1
}

start || exit 0
deadline=$(( $(date +%s) + seconds ))
actions=0
while [ "$(date +%s)" -lt "$deadline" ]; do
  answers
  case $? in
    1) fail "the window stopped answering: no frame dump within 3 s of SIGUSR1 (last step: $(tail -n 1 "$out/steps.txt"))"
       exit 0 ;;
  esac
  # Whether the main menu was up before the action (then status 0 is its
  # Exit); the menu visit sets it too.
  menu=0
  [ -s "$out/frame.png" ] && menu_shown && menu=1
  # Every 25th frame is kept, to see where the soak went.
  [ $((actions % 25)) -eq 0 ] && [ -s "$out/frame.png" ] && cp "$out/frame.png" "$out/frames/$actions.png"
  act
  actions=$((actions + 1))
  # Give the program a moment to take the action before looking.
  sleep 0.1
  check "$menu" || exit 0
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
