#!/usr/bin/env bash
# Copies onto the user's own files as a person does, in an X server, at the
# shipped skin's size. Open, "Copy a mix...", Demo named "B" where the
# user's own B.tonmesh is saved; then a cell's file list in copy mode (Right
# twice), "beat" named "mine" where the user's own mine.wav sits in the
# pack's folder. Each copy first asks about the file there: Enter (No, the
# default) keeps it, and F1 (Yes) replaces it. An empty name is refused in a
# box. Leaves in OUT for the test to judge:
#   B.no, B.yes          B.tonmesh after No and after Yes
#   mine.no, mine.yes    mine.wav after No and after Yes
#   question-mix.png, question-cell.png   the questions as shown
#   refused-mix.png, refused-cell.png     the refusals of an empty name
#   status               the exit status after SIGTERM
#   log.txt              one line per step that did not go as expected
# Every step waits for what the window shows (or a file) with a deadline.
# Usage (under xvfb_auto.sh): user_names_window_drive.sh OUT PROGRAM
set -u
out=$1
bin=$2
export TONMESH_STORAGE_ROOT="$out/storage" TONMESH_ZOOM=1 TONMESH_AUDIO=null
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
mixes="$out/storage/corvastrelle/tonmesh/mixes"
pack="$out/storage/corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj"
. "$(dirname "$0")/window_drive_lib.sh"

pid=
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null' EXIT
k() { xdotool key --window "$win" "$@"; }
typed() { xdotool type --window "$win" --delay 60 "$1"; }
# What the window shows over a list (the shipped skin at 480x536): a box
# has its dark title row across the middle; a question whose default is No
# frames its No button twice over (dark where a plain button is light).
#   entry     a box without a framed No: a text entry, or a box with OK alone
#   question  a box with its No framed
#   none      no box over the list
shows() {
  local f="$out/seen.png"
  shot "$f" || return 1
  case $1 in
    entry) is_dark "$f" 440 210 && is_light "$f" 252 311 ;;
    question) is_dark "$f" 440 210 && is_dark "$f" 252 311 ;;
    none) is_light "$f" 440 210 ;;
    *) return 1 ;;
  esac
}
wait_shows() { until_ok 60 shows "$1" && return 0; log "$2"; return 1; }
# The name typed into the entry, then Enter: what follows is a new look.
name_then_enter() {
  wait_shows entry "no name entry ($2)" || return 1
  [ -n "$1" ] && typed "$1"
  mark
  k Return
  until_ok 60 changed || log "Enter did not close the name entry ($2)"
}
differs() { ! cmp -s "$1" "$2"; }

cp "$mixes/B.tonmesh" "$out/B.before"
cp "$pack/mine.wav" "$out/mine.before"
start_run 1 || exit 0

# Open, "Copy a mix...", Demo: the rows of the list in mode 0 are "New mix",
# "Copy a mix...", "Delete a mix...", then the mixes (B, Demo); in the copy
# mode "Choose the mix to copy", B, Demo.
k F8
wait_for menu 60 "F8 opened no menu"
k Tab Return
wait_for list 60 "Open showed no mix list"
copy_demo() {
  key_then_change Down Return
  k Down Down Return
  name_then_enter "$1" "$2"
}
copy_demo B no
if wait_shows question "no question about B.tonmesh (No)"; then
  shot "$out/question-mix.png"
  k Return
  wait_shows none "Enter did not answer the question about B.tonmesh"
fi
cp "$mixes/B.tonmesh" "$out/B.no"
copy_demo B yes
if wait_shows question "no question about B.tonmesh (Yes)"; then
  k F1
  until_ok 60 differs "$mixes/B.tonmesh" "$out/B.before" || log "F1 (Yes) did not replace B.tonmesh"
fi
cp "$mixes/B.tonmesh" "$out/B.yes"
wait_shows none "a box stayed after Yes"
copy_demo "" empty
if wait_shows entry "no refusal of an empty name of a mix"; then
  shot "$out/refused-mix.png"
  k Return
  wait_shows none "Enter did not close the refusal of the mix's name"
fi

# A cell's file list: tap an empty cell of the first row; Right twice turns
# the file rows to copy mode, and "beat" is the file selected.
k Escape
wait_for clear 60 "Escape did not lead back to the mixer"
tap 245 93
wait_for list 60 "the empty cell opened no file list"
k Right Right Return
name_then_enter mine "beat, No"
if wait_shows question "no question about mine.wav (No)"; then
  shot "$out/question-cell.png"
  k Return
  wait_shows none "Enter did not answer the question about mine.wav"
fi
cp "$pack/mine.wav" "$out/mine.no"
k Return
name_then_enter mine "beat, Yes"
if wait_shows question "no question about mine.wav (Yes)"; then
  k F1
  until_ok 60 differs "$pack/mine.wav" "$out/mine.before" || log "F1 (Yes) did not replace mine.wav"
fi
cp "$pack/mine.wav" "$out/mine.yes"
wait_shows none "a box stayed after Yes on the file list"
k Return
name_then_enter "" "beat, empty"
if wait_shows entry "no refusal of an empty name of a copy"; then
  shot "$out/refused-cell.png"
  k Return
  wait_shows none "Enter did not close the refusal of the copy's name"
fi

end_program
exit 0
