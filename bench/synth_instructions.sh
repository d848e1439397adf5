#!/usr/bin/env bash
# bench/synth_instructions.sh REFERENCE [BUILD_DIR]
#
# The soft synthesiser's cost on real songs against a reference build, in
# instructions counted by valgrind's callgrind (the same count on a busy
# machine as on a quiet one), then in user time against Sonivox EAS.
#
# REFERENCE is a build directory whose bin/ holds tonmesh-play and its
# content (bin/ui), or a commit, which is checked out into a temporary
# worktree and built there (Release: tonmesh-play and the content), and
# removed at the end. BUILD_DIR (default build-release) is configured as a
# Release build of this tree and the same two targets are built there
# (JOBS=N limits the build's parallel jobs).
#
# The songs are music001 and music005 of Debian's planetblupi-music-midi
# (General MIDI songs of a released game), or the files SONGS names
# (blank-separated paths). Without either, the long songs of
# bench/gm_songs.py stand in, written here. Each song is rendered whole by
# both builds, each with its own program bank (or BANK=FILE.dls for both):
#   tonmesh-play --rate 22050 --voices 64 --synth-reverb off
#                --synth-chorus off --wav OUT SONG
# Prints per song the instructions of each build and their ratio (target
# <= 1.05).
#
# Then, unless ROUNDS=0, each song is rendered ROUNDS times (default 6) by
# both builds and by Sonivox EAS with its built-in sound set
# (bench/sonivox_render.c over Debian's libsonivox-dev, at its own 22,050 Hz
# and 64 voices), in turn; the smallest user seconds of each are printed
# (on a shared machine the smallest is the least disturbed), with ours over
# the reference and ours over EAS (target <= 0.5). User time depends on the
# machine's load: compare the figures of one run with each other.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: bench/synth_instructions.sh REFERENCE_BUILD_DIR|COMMIT [BUILD_DIR]" >&2
  exit 2
fi
reference="$1"
build="${2:-$here/build-release}"
rounds="${ROUNDS:-6}"
for need in valgrind cmake git /usr/bin/python3; do
  command -v "$need" >/dev/null || { echo "synth_instructions: $need is missing" >&2; exit 1; }
done

work="$(mktemp -d)"
worktree=""
cleanup() {
  if [ -n "$worktree" ]; then git -C "$here" worktree remove --force "$worktree" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

build_play() {  # SOURCE_DIR BUILD_DIR
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$2" ${JOBS:+-j "$JOBS"} --target tonmesh-play tonmesh_content >/dev/null
}

if [ -x "$reference/bin/tonmesh-play" ]; then
  refbin="$(cd "$reference/bin" && pwd)"
  reflabel="$reference"
else
  commit="$(git -C "$here" rev-parse --verify --quiet "$reference^{commit}")" || {
    echo "synth_instructions: $reference is neither a build directory nor a commit" >&2
    exit 1
  }
  worktree="$work/reference"
  git -C "$here" worktree add --detach --quiet "$worktree" "$commit"
  echo "building the reference ${commit:0:12} in a temporary worktree" >&2
  build_play "$worktree" "$worktree/build"
  refbin="$worktree/build/bin"
  reflabel="${commit:0:12}"
fi
build_play "$here" "$build"
ourbin="$build/bin"

songs=()
if [ -n "${SONGS:-}" ]; then
  read -r -a songs <<<"$SONGS"
else
  for n in 001 005; do
    s="/usr/share/planetblupi/music/music$n.mid"
    [ -r "$s" ] && songs+=("$s")
  done
  if [ ${#songs[@]} -eq 0 ]; then
    echo "planetblupi-music-midi is not installed: the songs of bench/gm_songs.py stand in" >&2
    /usr/bin/python3 "$here/bench/gm_songs.py" "$work" 4
    songs=("$work"/song0*.mid)
  fi
fi

sonivox=""
if command -v cc >/dev/null && pkg-config --exists sonivox 2>/dev/null; then
  # shellcheck disable=SC2046
  cc -O2 -o "$work/sonivox-render" "$here/bench/sonivox_render.c" $(pkg-config --cflags --libs sonivox)
  sonivox="$work/sonivox-render"
else
  echo "libsonivox-dev is missing: no EAS figures" >&2
fi

/usr/bin/python3 - "$work" "$refbin" "$ourbin" "$reflabel" "$rounds" "$sonivox" \
  "${BANK:-}" "${songs[@]}" <<'EOF'
import os, resource, subprocess, sys

work, refbin, ourbin, reflabel, rounds, sonivox, bank = sys.argv[1:8]
songs = sys.argv[8:]
rounds = int(rounds)


def play(bindir, song, out):
    cmd = [bindir + "/tonmesh-play", "--rate", "22050", "--voices", "64",
           "--synth-reverb", "off", "--synth-chorus", "off", "--wav", out]
    if bank:
        cmd += ["--bank", bank]
    return cmd + [song]


def instructions(tag, bindir, song):
    """The callgrind run of one render, started; its count is read later."""
    out = "%s/%s.callgrind" % (work, tag)
    cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + \
          play(bindir, song, "%s/%s.wav" % (work, tag))
    return out, subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 text=True)


def count(out, proc):
    _, said = proc.communicate()
    if proc.returncode != 0:
        sys.exit("synth_instructions: a render failed under callgrind: " + said.strip()[-400:])
    with open(out) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    sys.exit("synth_instructions: no count in " + out)


def user(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("synth_instructions: %s failed: %s" % (cmd[0], done.stderr.strip()))
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime - before


name = lambda s: os.path.splitext(os.path.basename(s))[0]
print("instructions (callgrind), reference %s against this tree:" % reflabel)
print("%-12s %16s %16s %8s" % ("song", "reference", "ours", "ratio"))
worst = 0.0
for k, song in enumerate(songs):
    # Both builds under callgrind at once: the counts do not depend on it.
    a = instructions("ref%d" % k, refbin, song)
    b = instructions("ours%d" % k, ourbin, song)
    ref, ours = count(*a), count(*b)
    for f in (a[0], b[0]):
        os.remove(f)
    ratio = ours / ref
    worst = max(worst, ratio)
    print("%-12s %16d %16d %8.3f" % (name(song), ref, ours, ratio))
print("largest ratio %.3f (target <= 1.05: %s)" % (worst, "met" if worst <= 1.05 else "missed"))

if rounds <= 0:
    sys.exit(0)
renderers = [("reference", lambda s: play(refbin, s, work + "/t.wav")),
             ("ours", lambda s: play(ourbin, s, work + "/t.wav"))]
if sonivox:
    renderers.append(("EAS", lambda s: [sonivox, s, work + "/t.raw"]))
print("user seconds, the smallest of %d rounds:" % rounds)
print("%-12s" % "song" + "".join("%11s" % r for r, _ in renderers) +
      "  ours/ref" + ("  ours/EAS" if sonivox else ""))
for song in songs:
    best = {r: float("inf") for r, _ in renderers}
    for _ in range(rounds):
        for r, cmd in renderers:
            best[r] = min(best[r], user(cmd(song)))
    line = "%-12s" % name(song) + "".join("%11.2f" % best[r] for r, _ in renderers)
    line += "%10.3f" % (best["ours"] / best["reference"])
    if sonivox:
        e = best["ours"] / best["EAS"]
        line += "%10.3f (target <= 0.5: %s)" % (e, "met" if e <= 0.5 else "missed")
    print(line)
EOF
