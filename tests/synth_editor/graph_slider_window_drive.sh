#!/usr/bin/env bash
# Moves a scale slider of the effect-graph editor by keys as a person would,
# in an X server on a fresh storage root, where it has nothing to scale.
# Leaves in OUT:
#   slider        "focused" once the controllers' scale slider shows the
#                 focus, then "kept" when three Right presses left its knob
#                 and its value ("0.000") as they were
#   before.png, after.png   the slider and its value before and after
#   lists         the lists seen framed in the focus colour on the way:
#                 "unitlist" as the editor opens (the focus starts there),
#                 then "controllerlist", "controllerunitlist" and
#                 "controllerparamlist" as Tab reaches them, empty as they
#                 are
#   overdrive     where the Overdrive editor shows the focus: "gain" (its
#                 top slider) when it opens, "wet" (the bottom one) after
#                 Up, "gain" again after Down
#   log.txt       one line per step that did not go as expected
# Steps: the splash ends; a long press on the chords' effect cell opens the
# effects list; its level_trim row (units without editors of their own);
# a tap on the cell opens the graph editor on its first unit, the random
# controller, which has no controller link; Tab until the slider shows the
# focus, each Tab showing the focus somewhere else; Right three times, then Tab, whose moved focus shows the Rights
# were taken; the slider's inside and its value are compared. Then Escape;
# a long press again, the overdrive row (a chain file of one overdrive unit
# put in the storage root's effects folder before the start); a tap on the
# cell opens the Overdrive editor; Up, then Down.
# Usage (under xvfb-run): graph_slider_window_drive.sh OUT PROGRAM CELLX CELLY
set -u
out=$1
bin=$2
cellx=$3 celly=$4
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_AUDIO=null
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
. "$(dirname "$0")/../app/window_drive_lib.sh"
mkdir -p "$out/storage/corvastrelle/tonmesh/fx"
echo '<fxm><unit t="overdrive" p="1=.6"/></fxm>' > "$out/storage/corvastrelle/tonmesh/fx/overdrive.fxm"

start_program "$bin" || exit 0
k() { xdotool key --window "$win" "$@"; }
# The scale slider (designed at 4,212 150x13 on 240x268) at 480x536, and
# its value beside it.
sx=8 sy=424 sw=300 sh=26
# The focus frame's top edge, three quarters along: no knob stands there.
fx=$((sx + sw * 3 / 4))
focused() { shot "$out/seen.png" && is_red "$out/seen.png" "$fx" "$sy"; }
# Inside the slider's focus frame, and the value.
inside() {
  shot "$out/seen.png" &&
    convert "$out/seen.png" \( +clone -crop $((sw - 4))x$((sh - 4))+$((sx + 2))+$((sy + 2)) +repage \) \
      \( -clone 0 -crop 156x26+316+424 +repage \) -delete 0 +append "$1" 2>/dev/null
}
# open_chain Y NAME AGAIN: a long press on the effect cell opens the effects
# list; a tap on its row at height Y chooses that chain (NAME in the log,
# and AGAIN after "opened no list"), back on the mixer; then a tap on the
# cell opens the chain's editor.
open_chain() {
  xdotool mousemove --window "$win" "$cellx" "$celly" mousedown 1
  wait_for list 60 "a long press on the effect cell opened no list$3"
  xdotool mouseup 1
  tap 100 "$1"
  wait_for clear 60 "the $2 row did not go back to the mixer"
  tap "$cellx" "$celly"
}

wait_for grid 60 "the splash did not end on the mixer"
open_chain 177 chain ""              # level_trim, the third chain row
graph() { shot "$out/seen.png" && is_grey "$out/seen.png" 460 20 && is_light "$out/seen.png" 240 60; }
until_ok 60 graph || { log "the effect cell opened no graph editor"; exit 0; }
# The lists' top edges at 480x536, three quarters along: the unit list
# (designed at 2,59 34 wide) and the controllers' three lists (at 4, 36 and
# 70,160; 30, 32 and 108 wide).
list_names=(unitlist controllerlist controllerunitlist controllerparamlist)
list_x=(55 53 120 302)
list_y=(118 320 320 320)
# framed_lists: the names of the lists framed in the last shot.
framed_lists() {
  local i
  for i in "${!list_names[@]}"; do
    is_red "$out/seen.png" "${list_x[$i]}" "${list_y[$i]}" && echo "${list_names[$i]}"
  done
}
{
  # Tab by Tab: every gadget shows the focus, so each Tab changes the
  # picture; a lap missed on a slow machine comes round again.
  unit_framed() { shot "$out/seen.png" && is_red "$out/seen.png" "${list_x[0]}" "${list_y[0]}"; }
  until_ok 10 unit_framed
  framed_lists > "$out/framed"
  for _ in $(seq 80); do
    mark
    k Tab
    until_ok 10 changed
    shot "$out/seen.png" && framed_lists >> "$out/framed"
    focused && break
  done
  awk '!seen[$0]++' "$out/framed" > "$out/lists"
  focused && echo focused
  inside "$out/before.png"
  k Right Right Right Tab
  moved_on() { shot "$out/seen.png" && ! is_red "$out/seen.png" "$fx" "$sy"; }
  until_ok 30 moved_on || log "Tab did not move the focus on"
  inside "$out/after.png"
  [ "$(compare -metric AE "$out/before.png" "$out/after.png" null: 2>&1)" = "0" ] && echo kept
} > "$out/slider"

# The Overdrive editor: its sliders (designed at 80,30 / 80,62 / 80,94,
# 112x14) framed red at the top edge of the one with the focus, three
# quarters along, where no knob stands.
k Escape
wait_for clear 60 "Escape did not leave the graph editor"
open_chain 209 overdrive " again"   # overdrive, the fourth chain row
framed() { is_red "$out/seen.png" 328 "$1"; }
only() {
  shot "$out/seen.png" || return 1
  for y in 60 124 188; do
    if [ "$y" = "$1" ]; then framed "$y" || return 1; else ! framed "$y" || return 1; fi
  done
}
{
  until_ok 60 only 60 && echo gain
  k Up
  until_ok 30 only 188 && echo wet
  k Down
  until_ok 30 only 60 && echo gain
} > "$out/overdrive"
exit 0
