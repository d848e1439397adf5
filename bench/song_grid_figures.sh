#!/usr/bin/env bash
# bench/song_grid_figures.sh [SECONDS] BUILD_DIR...
#
# Whole-process figures of twelve long General MIDI songs in a grid: each
# build's tonmesh-play renders them offline (--grid T,0=songT.mid for T =
# 0..11, SECONDS of output, default 20) and the script prints its peak RSS
# and CPU seconds (user + system), one line per build, in one run, and
# whether each render is the same bytes as the first build's. The songs
# are bench/gm_songs.py's: long, dense multi-track songs of the size of
# commercial song files, which we do not have.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds=20
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
[ $# -ge 1 ] || set -- "$here/build"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/bench/gm_songs.py" "$work" 12
grid=()
for t in $(seq 0 11); do grid+=(--grid "$t,0=$work/song$(printf %02d $((t + 1))).mid"); done
first=
printf '%-40s %10s %8s %s\n' "build" "peak MB" "CPU s" "output"
for build in "$@"; do
  out="$work/$(echo "$build" | tr '/' '_').wav"
  /usr/bin/time -f '%M %U %S' -o "$work/time" "$build/bin/tonmesh-play" --wav "$out" \
    --seconds "$seconds" "${grid[@]}" > /dev/null
  read -r kb user sys < "$work/time"
  same="-"
  if [ -z "$first" ]; then first=$out; elif cmp -s "$first" "$out"; then same="same"; else same="differs"; fi
  awk -v b="$build" -v kb="$kb" -v u="$user" -v s="$sys" -v same="$same" \
    'BEGIN { printf "%-40s %10.1f %8.2f %s\n", b, kb / 1024, u + s, same }'
done
