#!/usr/bin/env bash
# Exports, as a person does in an X server, a mix one of whose cells plays
# a loop of the user's own storage, and leaves in OUT for the test to judge:
#   box1.png, box2.png   the boxes shown after "Export for Forum Post"
#   clip.txt             the clipboard after the export
#   status               the exit status after SIGTERM
#   log.txt              one line per step that did not go as expected
# The storage root starts with that mix (the pack's opening mix with the
# loop in the chords track's second cell) and a state that reopens it. The
# steps: the menu's Export, its forum row, Enter on each box shown; every
# step waits for what the window shows with a deadline.
# Usage (under xvfb-run): export_window_drive.sh OUT PROGRAM PACKMIX EXPORTX EXPORTY
set -u
out=$1
bin=$2
packmix=$3 exportx=$4 exporty=$5
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_AUDIO=null
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
. "$(dirname "$0")/window_drive_lib.sh"
data="$out/storage/corvastrelle/tonmesh"
mkdir -p "$data/mixes" "$data/recordings" "$data/configuration"
sox -n -r 44100 -c 2 -b 16 "$data/recordings/mine.wav" synth 2 sine 220 vol 0.2 ||
  { log "sox made no loop"; exit 0; }
sed -e 's|filename="opening.tonmesh"|filename="Own.tonmesh"|' \
    -e '/<track id="2"/,/<\/track>/s|<cell id="1" type="1">|<cell id="1" file="corvastrelle/tonmesh/recordings/mine.wav">|' \
    "$packmix" > "$data/mixes/Own.tonmesh"
printf '<qmstate mode="mixer" qmpath="corvastrelle/tonmesh/mixes/Own.tonmesh" qmpak="ZV_GenMix1_DMaj"> </qmstate>' \
  > "$data/configuration/state.xml"

start_program "$bin" || exit 0
k() { xdotool key --window "$win" "$@"; }
wait_for painted 60 "the first frame was never painted"
wait_for grid 60 "the splash did not end on the mixer"
k F8
wait_for menu 60 "F8 opened no menu"
tap "$exportx" "$exporty"
wait_for list 60 "Export showed no choice of texts"
k Down Return                 # "Export for Forum Post"
wait_for dialog 60 "the export showed no box"
shot "$out/box1.png"
key_then_change Return
if until_ok 60 seen dialog; then
  shot "$out/box2.png"
  k Return
else
  log "one box only: the export named no cell"
fi
wait_for clear 60 "a box stayed after the export"
xclip -selection clipboard -o > "$out/clip.txt" 2>/dev/null
end_program
exit 0
