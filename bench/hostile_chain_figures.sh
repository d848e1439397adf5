#!/usr/bin/env bash
# bench/hostile_chain_figures.sh BUILD_DIR...
#
# The CPU of tonmesh-play playing one second of the demo mix whose first
# track's effect chain holds N stray '<' (written "&lt;" in the mix, four
# bytes each) before one filter unit, for each build named, side by side in
# one run (ROUNDS rounds, default 3, the builds in turn; the smallest user
# seconds printed, the least disturbed on a shared machine):
#   graph N   "<fxm>", N '<', the unit, "</fxm>" (N = 400k, 1.6M, 3.2M);
#   set N     the same graph as the graph of a set of 64 voices;
#   name N    N '<' in the chain's name instead, beside a plain chain: the
#             reading of the mix alone, for comparison.
# A chain read in time linear in its length costs about as much more for
# four times N as its name does. A build whose reading is quadratic takes
# minutes at the larger sizes: SIZES="400000" keeps to the smallest.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: bench/hostile_chain_figures.sh BUILD_DIR..." >&2; exit 2; }
command -v /usr/bin/python3 >/dev/null || { echo "hostile_chain_figures: python3 is missing" >&2; exit 1; }
rounds="${ROUNDS:-3}"
sizes="${SIZES:-400000 1600000 3200000}"
here="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# mix KIND N OUT
mix() {
  /usr/bin/python3 - "$here/content/corvastrelle/tonmesh/paks/demo/demo.tonmesh" "$1" "$2" "$3" <<'EOF'
import sys
source, kind, n, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
text = open(source).read()
track = '<track id="0" midivol="88"'
unit = '&lt;unit t=&quot;filter&quot; p=&quot;0=1000&quot;/&gt;'
stray = '&lt;' * n
if kind == 'graph':
    attributes = ' fx="&lt;fxm&gt;' + stray + unit + '&lt;/fxm&gt;"'
elif kind == 'set':
    attributes = (' fx="&lt;fxms l=&quot;0&quot; p=&quot;64&quot;&gt;&lt;fxm&gt;' + stray + unit +
                  '&lt;/fxm&gt;&lt;/fxms&gt;"')
else:
    attributes = ' fx="&lt;fxm&gt;' + unit + '&lt;/fxm&gt;" fxname="' + stray + '"'
open(out, 'w').write(text.replace(track, track + attributes, 1))
EOF
}

# play BUILD MIX: user seconds
play() {
  local root
  root="$(mktemp -d -p "$work")"
  TONMESH_STORAGE_ROOT="$root" /usr/bin/time -f "%U" -o "$work/time" \
    "$1/bin/tonmesh-play" --wav "$work/out.wav" --seconds 1 "$2" > /dev/null 2>&1 || true
  cat "$work/time"
}

declare -A best
for kind in graph set name; do
  for n in $sizes; do mix "$kind" "$n" "$work/$kind-$n.tonmesh"; done
done
for r in $(seq "$rounds"); do
  for kind in graph set name; do
    for n in $sizes; do
      for b in "$@"; do
        s="$(play "$b" "$work/$kind-$n.tonmesh")"
        key="$kind $n $b"
        if [ -z "${best[$key]:-}" ] || awk -v a="$s" -v b="${best[$key]}" 'BEGIN{exit !(a<b)}'; then
          best[$key]="$s"
        fi
      done
    done
  done
done

printf '%-6s %9s %10s  %s\n' kind N "mix bytes" "user seconds (smallest of $rounds), per build"
for kind in graph set name; do
  for n in $sizes; do
    line="$(printf '%-6s %9s %10s ' "$kind" "$n" "$(stat -c %s "$work/$kind-$n.tonmesh")")"
    for b in "$@"; do line="$line $(printf '%8s' "${best[$kind $n $b]}")"; done
    echo "$line"
  done
done
echo "builds: $*"
