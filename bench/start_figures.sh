#!/usr/bin/env bash
# bench/start_figures.sh BUILD_DIR...
#
# The fixed cost of a start, for each build named, measured side by side in
# one run (ROUNDS rounds, default 3, the builds in turn; medians printed,
# then the smallest figures, the ones least disturbed on a shared machine):
#   play    user and system CPU seconds of tonmesh-play writing a one-second
#           General MIDI file (three notes, written here with python3-mido)
#           to a WAV file with the program's own bank from the content zip;
#   window  milliseconds from the program's start until its window is
#           mapped, until its first frame shows (the white loading frame)
#           and until its own screen shows, in an X server (this script's
#           DISPLAY, else its own Xvfb), with a fresh storage root and no
#           sound card. bench/window_watch.c watches: the server tells it
#           of the map, and it reads one pixel a millisecond (polling with
#           xdotool and screenshots kept Xvfb so busy that the start it
#           measured took twice as long).
#   libs    the shared libraries each program loads at its start.
# A machine busy with other work inflates every figure: compare the builds
# of one run with each other.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: bench/start_figures.sh BUILD_DIR..." >&2; exit 2; }
for need in cc /usr/bin/python3; do
  command -v "$need" >/dev/null || { echo "start_figures: $need is missing" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
rounds="${ROUNDS:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work/one.mid" <<'EOF'
import sys
import mido
m = mido.MidiFile(ticks_per_beat=480)
t = mido.MidiTrack()
m.tracks.append(t)
t.append(mido.Message("program_change", program=0, time=0))
for n in (60, 64, 67):
    t.append(mido.Message("note_on", note=n, velocity=90, time=0))
t.append(mido.Message("note_off", note=60, time=960))
t.append(mido.MetaMessage("end_of_track", time=0))
m.save(sys.argv[1])
EOF

cc -O2 -o "$work/window_watch" "$(dirname "$0")/window_watch.c" -lX11
# window BUILD: "mapped_ms first_ms ready_ms"
window() {
  local root
  root="$(mktemp -d -p "$work")"
  # The watcher prints -1 for a figure it did not see (and then fails).
  TONMESH_STORAGE_ROOT="$root" TONMESH_AUDIO=null "$work/window_watch" Tonmesh "$1/bin/tonmesh" \
    2> /dev/null || true
  # The server forgets the last window before the next start.
  sleep 0.3
}

for r in $(seq "$rounds"); do
  for b in "$@"; do
    /usr/bin/python3 - "$b/bin/tonmesh-play" "$work/one.mid" "$work/out.wav" <<'EOF' >> "$work/play.$(echo "$b" | md5sum | cut -c1-8)"
import resource, subprocess, sys
before = resource.getrusage(resource.RUSAGE_CHILDREN)
subprocess.run([sys.argv[1], "--wav", sys.argv[3], sys.argv[2]], check=True,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
after = resource.getrusage(resource.RUSAGE_CHILDREN)
print(after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime)
EOF
    window "$b" >> "$work/window.$(echo "$b" | md5sum | cut -c1-8)"
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
smallest() { sort -g | head -n 1; }
# table TITLE PICK: one row a build, each figure taken by PICK over the rounds.
table() {
  printf "%-40s %7s %7s %7s %10s %9s %9s\n" "build ($1 of $rounds)" "user s" "sys s" "CPU s" \
    "mapped ms" "first ms" "ready ms"
  for b in "${builds[@]}"; do
    k="$(echo "$b" | md5sum | cut -c1-8)"
    printf "%-40s %7.3f %7.3f %7.3f %10d %9d %9d\n" "$b" \
      "$(awk '{ print $1 }' "$work/play.$k" | $2)" \
      "$(awk '{ print $2 }' "$work/play.$k" | $2)" \
      "$(awk '{ print $1 + $2 }' "$work/play.$k" | $2)" \
      "$(awk '{ print $1 }' "$work/window.$k" | $2)" \
      "$(awk '{ print $2 }' "$work/window.$k" | $2)" \
      "$(awk '{ print $3 }' "$work/window.$k" | $2)"
  done
}
builds=("$@")
table medians median
table smallest smallest
for b in "${builds[@]}"; do
  printf "%-40s libs at start: tonmesh-play %d, tonmesh %d\n" "$b" \
    "$(ldd "$b/bin/tonmesh-play" | wc -l)" "$(ldd "$b/bin/tonmesh" | wc -l)"
done
