#!/usr/bin/env bash
# bench/process_figures.sh [BUILD_DIR] [SECONDS]
#
# Whole-process figures of the program as a person leaves it: started in an
# X server (this script's DISPLAY, else its own Xvfb) with a fresh storage
# root, the splash ended by a key so the mixer shows the default pack, then
# measured for SECONDS (default 10) twice:
#   idle     the mixer shown, nothing playing;
#   playing  after the space key started the mix.
# For each: CPU % of one core (user + system of all threads, from
# /proc/PID/task/*/schedstat), wake-ups a second (voluntary context switches summed over
# /proc/PID/task/*/status), the thread count, and VmHWM (peak RSS) at the
# end. TONMESH_AUDIO is passed through (default null: the paced output
# without a sound card; wav:FILE also keeps what it played).
# BUILD_DIR defaults to build.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
seconds="${2:-10}"
bin="$build/bin/tonmesh"
[ -x "$bin" ] || { echo "process_figures: $bin is missing" >&2; exit 1; }
for need in xdotool; do
  command -v "$need" >/dev/null || { echo "process_figures: $need is missing" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$seconds"
fi

work="$(mktemp -d)"
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export TONMESH_STORAGE_ROOT="$work/storage" TONMESH_ZOOM=1
export TONMESH_AUDIO="${TONMESH_AUDIO:-null}"
mkdir -p "$TONMESH_STORAGE_ROOT"
"$bin" > "$work/stdout" 2> "$work/stderr" &
pid=$!

win=$(timeout 60 xdotool search --sync --name '^Tonmesh$' | head -n 1)
[ -n "$win" ] || { echo "process_figures: no window" >&2; exit 1; }
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowactivate --sync "$win" 2>/dev/null || true

# One line per thread: "tid ns switches name" (ns: time on a CPU, from
# schedstat, finer than the clock ticks of stat).
sample() {
  local t
  for t in /proc/"$pid"/task/*; do
    awk -v tid="${t##*/}" -v name="$(tr ' ' '_' < "$t/comm")" \
        -v sw="$(awk '/^voluntary_ctxt/ { print $2 }' "$t/status")" \
        '{ print tid, $1, sw, name }' "$t/schedstat" 2>/dev/null || true
  done
}
now_ns() { date +%s%N; }
# measure NAME: the process's figures over SECONDS, then the threads that
# used most CPU or woke most (the audio work is the device thread's line).
measure() {
  local t0 t1 hwm
  sample > "$work/before"
  t0=$(now_ns)
  sleep "$seconds"
  sample > "$work/after"
  t1=$(now_ns)
  hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
  awk -v name="$1" -v ns=$((t1 - t0)) -v hwm="$hwm" '
    FNR == NR { t0[$1] = $2; s0[$1] = $3; next }
    { dt = $2 - t0[$1]; ds = $3 - s0[$1]; ticks += dt; sw += ds; n++
      cpu[$4] += dt; wake[$4] += ds; count[$4]++ }
    END {
      s = ns / 1e9
      printf "%-8s CPU %6.2f %% of a core   wake-ups %7.1f /s   threads %3d   peak RSS %6.1f MB\n",
             name, 100 * ticks / 1e9 / s, sw / s, n, hwm / 1024
      for (k in cpu)
        if (cpu[k] > 0 || wake[k] / s >= 1)
          printf "           %-18s x%-2d CPU %6.2f %%   wake-ups %7.1f /s\n", k, count[k],
                 100 * cpu[k] / 1e9 / s, wake[k] / s
    }' "$work/before" "$work/after"
}

# The splash ends on a key; the grid shows the default pack. Let start-up
# settle (content loads, first paints) before measuring.
sleep 3
xdotool key Down
sleep 3
measure idle
xdotool key space
sleep 2
measure playing
