#!/usr/bin/env bash
# Walks the program through its screens as a person would, at one skin
# size, and keeps a frame dump of each in SHOTS (NN-name.png): the mixer
# stopped and playing, the equaliser and its presets, the cell actions, the
# pack screen, the record screen, a cell's content list, a track's effect
# editor, the master effects list, the menu, the mix list, the pack list,
# the help, the share list, the settings, the synth screen of an imported
# piece and its wavetable editor on both of its pages, and the chords'
# effect cell passed by and chosen again. Leaves in OUT:
#   bypass        one line per look at that cell: "filled", "bypassed" (no
#                 fill inside, a frame in the fill's colour), "filled"
#   first.stdout, first.stderr  what the program printed
#   status        its exit status after the menu's Exit
#   log.txt       one line per step that did not go as expected
# Every wait polls the frame dump with a deadline; nothing waits a fixed
# time. Positions are the 240x268 design's, times K.
# Usage (under xvfb-run): screens_window_drive.sh OUT PROGRAM SCREEN K SHOTS WEBTEXT
set -u
out=$1 bin=$2 screen=$3 k=$4 shots=$5 web=$6
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_SCREEN="$screen"
export TONMESH_FRAME_DUMP="$out/dump.png" TONMESH_AUDIO="wav:$out/out.wav"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
. "$(dirname "$0")/window_drive_lib.sh"
mkdir -p "$shots"

# More probes of the design position (x, y) in the latest frame.
green() { is_green "$out/dump.png" $(at "$1" "$2"); }
white() {
  local r g b
  read -r r g b <<< "$(rgb "$out/dump.png" $(at "$1" "$2"))"
  [ "${r:-0}" -gt 248 ] && [ "${g:-0}" -gt 248 ] && [ "${b:-0}" -gt 248 ]
}
# STATE: what the frame shows.
shows() {
  frame || return 1
  case $1 in
    stopped) dark 120 150 && dark 120 200 && green 6 27 ;;
    playing) dark 120 150 && dark 120 200 && ! green 6 27 && light 8 27 ;;
    mixer) dark 120 150 && dark 120 200 ;;
    light) light 120 150 || light 120 200 ;;
    equaliser) dark 120 150 && dark 120 200 && light 100 220 ;;
    other) ! dark 120 150 ;;
    synth) grey 230 10 && grey 10 250 ;;
    wavetables) grey 230 10 && white 20 80 ;;
    *) return 1 ;;
  esac
}
# wait_shows STATE MESSAGE
wait_shows() { until_ok 60 shows "$1" && return 0; log "$2"; return 1; }
# keep NAME: the latest frame into SHOTS.
n=0
keep() { n=$((n + 1)); cp "$out/dump.png" "$shots/$(printf %02d $n)-$1.png"; }
# Back to the mixer with Escape, as many times as it takes (at most three),
# each given as long as a loaded machine needs: one Escape too many on the
# mixer would open its menu.
back() {
  for _ in 1 2 3; do
    shows mixer && return 0
    xdotool key Escape
    until_ok 60 shows mixer && return 0
  done
  log "Escape did not lead back to the mixer from $1"
}
# visit NAME X Y STATE: a click on a design position, the screen it opens
# kept, and back to the mixer.
visit() {
  click "$2" "$3"
  wait_shows "$4" "$1 did not open" && keep "$1"
  back "$1"
}
# from_menu NAME X Y STATE: the same for a button of the menu.
from_menu() {
  xdotool key F8
  wait_shows light "the menu did not open for $1" || return
  click "$2" "$3"
  wait_shows "$4" "$1 did not open from the menu" && keep "$1"
  back "$1"
}

"$bin" > "$out/first.stdout" 2> "$out/first.stderr" &
pid=$!
trap 'kill -9 $pid 2>/dev/null' EXIT
win=$(timeout 60 xdotool search --sync --name '^Tonmesh$' | head -n 1)
if [ -z "$win" ]; then log "no window"; exit 1; fi
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowactivate --sync "$win" 2>/dev/null
xdotool key Down
wait_shows stopped "the splash did not end on the stopped mixer" && keep mixer
xdotool key space
wait_shows playing "space did not start the mix" && keep playing
click 164 27
wait_shows equaliser "the equaliser did not open" && keep equaliser
click 115 230
wait_shows light "the equaliser presets did not open" && keep equaliser-presets
back equaliser-presets
visit cell-actions 122 27 light
visit pack-screen 80 27 light
visit record 38 27 light
visit content-list 122 148 light
visit track-effect 195 81 other
visit master-effects 223 27 light
xdotool key F8
wait_shows light "the menu did not open" && keep menu
back menu
from_menu mixes 179 16 light
from_menu packs 61 16 light
from_menu help 61 201 light
from_menu share 61 127 light
from_menu settings 179 201 other

# The synth screen of a piece imported from the clipboard, and its
# wavetable editor on both of its pages.
xclip -selection clipboard -i "$web"
xdotool key F8
wait_shows light "the menu did not open for the import"
click 179 53
if wait_shows synth "the import opened no synth screen"; then
  keep synth
  click 60 118
  wait_shows wavetables "the wavetable editor did not open" && keep wavetables
  click 40 24
  # The other page: still the editor, but not the frame kept of the first.
  turned() { shows wavetables && ! cmp -s "$out/dump.png" "$shots/$(printf %02d $n)-wavetables.png"; }
  if until_ok 60 turned; then keep wavetables-samples; else log "the samples page did not show"; fi
  click 210 256
  wait_shows synth "the wavetable editor did not close"
  xdotool key F1
  wait_shows mixer "F1 did not close the synth screen"
fi

# The chords' effect passed by from the effects list's first row ("Effect:
# heard") shows on its cell: no fill inside, framed in the fill's colour
# (the focus frame first moved off it); a chain chosen from the list then
# fills it again.
fx_fill() {
  local r g b
  read -r r g b <<< "$(rgb "$out/dump.png" $(at "$1" "$2"))"
  [ -n "${b:-}" ] && for v in "$r" "$g" "$b"; do [ "$v" -ge 150 ] && [ "$v" -le 175 ] || return 1; done
}
cell_filled() { frame && fx_fill 202 85; }
cell_bypassed() { frame && dark 202 85 && fx_fill 186 80; }
effects_list() {
  xdotool mousemove --window "$win" $(at 195 81) mousedown 1
  wait_shows light "a long press on the chords' effect cell opened no list"
  xdotool mouseup 1
}
{
  until_ok 30 cell_filled && echo filled
  effects_list
  click 50 24                       # "Effect: heard" becomes "Effect: bypassed"
  xdotool key Escape
  wait_shows mixer "Escape did not leave the effects list"
  xdotool key Down
  until_ok 30 cell_bypassed && echo bypassed
  keep bypassed
  effects_list
  click 50 56                       # the first chain row: echo
  wait_shows mixer "a chain row did not go back to the mixer"
  xdotool key Down
  until_ok 30 cell_filled && echo filled
} > "$out/bypass"

xdotool key F8
wait_shows light "the menu did not open for Exit"
click 61 238
if after_exit; then
  wait "$pid"
  echo $? > "$out/status"
else
  log "Exit did not end the program"
fi
exit 0
