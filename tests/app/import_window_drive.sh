#!/usr/bin/env bash
# Imports, as a person does in an X server, a mix text over a mix that was
# never changed, at one skin size, and leaves in OUT for the test to judge:
#   storage/     the storage root (the program ends with SIGTERM, which
#                keeps the imported mix's backup and writes the state)
#   clip.txt     the clipboard after the export
#   STATE-N.png  the frame each step waited for (clear-1.png, light-2.png...)
#   status       the exit status after SIGTERM
#   log.txt      one line per step that did not go as expected
# The steps, from an empty storage root: the start shows the default pack's
# opening mix ("Mesh in D"); the menu's Export, "Export for Forum Post", its
# box closed; the menu's New, the pack list's first row ("Demo"), whose
# opening mix is left untouched; the menu's Import, a key that ends the
# pack's splash; then the imported mix's backup is waited for. Every wait polls the frame dump with a deadline.
# Positions are the 240x268 design's, times K.
# Usage (under xvfb-run): import_window_drive.sh OUT PROGRAM SCREEN K
set -u
out=$1 bin=$2 screen=$3 k=$4
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_SCREEN="$screen"
export TONMESH_FRAME_DUMP="$out/dump.png" TONMESH_AUDIO=null
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
. "$(dirname "$0")/window_drive_lib.sh"
mkdir -p "$out/storage"
mixes="$out/storage/corvastrelle/tonmesh/mixes"

# STATE: what the frame shows.
#   clear  the mixer's grid with nothing over it
#   light  a list or the menu over it
#   box    a message box over the grid
shows() {
  frame || return 1
  case $1 in
    clear) dark 120 150 && dark 120 200 && dark 150 120 ;;
    light) light 120 150 || light 120 200 ;;
    box) dark 120 200 && { light 120 139 || light 120 150; } ;;
    *) return 1 ;;
  esac
}
# wait_shows STATE MESSAGE: the frame that shows it is kept as STATE-N.png.
n=0
wait_shows() {
  until_ok 60 shows "$1" || { log "$2"; return 1; }
  n=$((n + 1))
  cp "$out/dump.png" "$out/$1-$n.png"
}
k() { xdotool key --window "$win" "$@"; }
# The menu's button at a design position.
from_menu() {
  k F8
  wait_shows light "the menu did not open for $1" || return 1
  click "$2" "$3"
}

start_program "$bin" || exit 0
k Down
wait_shows clear "the splash did not end on the mixer" || exit 0

# The default pack's mix, exported for a forum post.
from_menu Export 61 90 || exit 0
wait_shows light "Export showed no choice of texts" || exit 0
k Down Return
wait_shows box "the export showed no box" || exit 0
k Return
wait_shows clear "a box stayed after the export" || exit 0
xclip -selection clipboard -o > "$out/clip.txt" 2>/dev/null

# New, the first pack of the list ("Demo"): its mix, never changed.
from_menu New 61 16 || exit 0
wait_shows light "New opened no pack list" || exit 0
k Home Return
wait_shows clear "the pack did not open on the mixer" || exit 0

# Import: the text on the clipboard, over the untouched mix.
from_menu Import 179 53 || exit 0
wait_shows clear "the import did not end on the mixer"
# The pack's splash picture may show over it: a key ends it (and does
# nothing else; a selection that moves is no change of the mix).
k Down
wait_shows clear "the imported mix is not shown"
backed_up() { compgen -G "$mixes/*.autosave" > /dev/null; }
until_ok 60 backed_up || log "the imported mix was never backed up"
end_program
exit 0
