#!/usr/bin/env bash
# bench/synth_vs_peers.sh [BUILD_DIR]
#
# CPU time of the soft synthesiser against two peers, measured in one run on
# the same dense General MIDI file (written here with python3-mido: 16
# channels with drums and chords, five minutes and a half):
#   - tonmesh-play --wav with the TimGM6mb SoundFont converted to DLS by
#     tonmesh-sf2dls (22,050 Hz, 64 voices, no reverb or chorus), written at
#     22,050 Hz (--rate 22050: the same output as the peers) and, for the
#     output path, also mixed to 44,100 Hz stereo;
#   - fluidsynth -ni -F on the TimGM6mb SoundFont, once at its defaults
#     (44,100 Hz) and once at our settings: 22,050 Hz, 64 voices, reverb and
#     chorus off;
#   - Debian's libsonivox (the mobile DLS synthesiser) through
#     bench/sonivox_render.c at 22,050 Hz and 64 voices, with the converted
#     bank when the library takes it, else with its built-in sound set.
# As the library may refuse the converted bank, both DLS synthesisers also
# play our small generated bank (tonmesh-dlsgen), which it takes.
# Then the same on the long, dense multi-track songs of bench/gm_songs.py
# (the size and make of commercial song files, which we do not have),
# summed over four of them.
# Prints each one's user + system CPU seconds, our ratio to each, and the
# ratios with targets: at most 0.5 x the mobile synthesiser at equal output,
# at most 0.3 x FluidSynth at equal settings. The long songs are rendered
# ROUNDS times (default 3) by every renderer in turn, and each song's
# smallest user and user + system seconds are summed: on a shared machine
# the smallest is the one least disturbed. Their ratios are given in user
# time as well (the mobile synthesiser's built-in set: target <= 0.5;
# FluidSynth at equal settings: target <= 0.12).
#
# BUILD_DIR (default build-release) is configured as a Release build and the
# two tools are built there.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-release}"
sf2=/usr/share/sounds/sf2/TimGM6mb.sf2

for need in fluidsynth pkg-config cc /usr/bin/python3; do
  command -v "$need" >/dev/null || { echo "synth_vs_peers: $need is missing" >&2; exit 1; }
done
[ -r "$sf2" ] || { echo "synth_vs_peers: $sf2 is missing (timgm6mb-soundfont)" >&2; exit 1; }
pkg-config --exists sonivox || { echo "synth_vs_peers: libsonivox-dev is missing" >&2; exit 1; }

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tonmesh-play tonmesh-sf2dls tonmesh-dlsgen >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
cc -O2 -o "$work/sonivox-render" "$here/bench/sonivox_render.c" $(pkg-config --cflags --libs sonivox)
"$build/bin/tonmesh-sf2dls" "$sf2" "$work/timgm.dls" >/dev/null
"$build/bin/tonmesh-dlsgen" "$work/gen.dls"
/usr/bin/python3 "$here/bench/gm_songs.py" "$work" 4

/usr/bin/python3 - "$work" "$build/bin" "$sf2" <<'EOF'
import os, random, resource, subprocess, sys
import mido

work, bindir, sf2 = sys.argv[1:4]
song = work + "/dense.mid"

# Sixteen channels: fifteen melodic ones playing chords, arpeggios and bass
# lines on changing programs, and the drums on channel 9. 600,000 us per beat
# at 480 ticks (1.25 ms per tick), 550 beats: 5.5 minutes.
random.seed(20240613)
beats = 550
mid = mido.MidiFile(ticks_per_beat=480)
events = []  # (tick, order, message)
conductor = mido.MidiTrack()
conductor.append(mido.MetaMessage("set_tempo", tempo=600000))
mid.tracks.append(conductor)
for ch in range(16):
    if ch == 9:
        continue
    events.append((0, 0, mido.Message("program_change", channel=ch, program=(ch * 8 + 1) % 128)))
    events.append((0, 0, mido.Message("control_change", channel=ch, control=10, value=(ch * 37) % 128)))
    events.append((0, 0, mido.Message("control_change", channel=ch, control=91, value=40)))
progression = [0, 5, 7, 3, 8, 5, 2, 7]
for beat in range(beats):
    t = beat * 480
    root = 48 + progression[(beat // 4) % len(progression)]
    for ch in range(16):
        if ch == 9:
            continue
        if beat % 16 == 0 and ch % 4 == 0:
            events.append((t, 0, mido.Message("program_change", channel=ch,
                                              program=random.randrange(0, 120))))
        kind = ch % 3
        if kind == 0:    # chords, held for the beat
            notes = [root + 12 + i for i in (0, 4, 7)]
            step, length = 480, 460
        elif kind == 1:  # arpeggio in eighths
            notes = [root + 24 + (0, 4, 7, 12)[(beat * 2 + k) % 4] for k in range(2)]
            step, length = 240, 220
        else:            # bass
            notes = [root - 12]
            step, length = 480, 400
        for k, n in enumerate(notes):
            start = t + (k * step if kind == 1 else 0)
            v = 60 + random.randrange(0, 50)
            events.append((start, 1, mido.Message("note_on", channel=ch, note=n, velocity=v)))
            events.append((start + length, 0, mido.Message("note_off", channel=ch, note=n)))
    for k in range(4):  # drums in sixteenths
        start = t + 120 * k
        for n in ((36 if k == 0 else 42), (38 if beat % 2 and k == 0 else 0)):
            if n:
                events.append((start, 1, mido.Message("note_on", channel=9, note=n, velocity=100)))
                events.append((start + 100, 0, mido.Message("note_off", channel=9, note=n)))
track = mido.MidiTrack()
last = 0
for tick, _, msg in sorted(events, key=lambda e: (e[0], e[1])):
    track.append(msg.copy(time=tick - last))
    last = tick
track.append(mido.MetaMessage("end_of_track", time=480))
mid.tracks.append(track)
mid.save(song)
length = mido.MidiFile(song).length
notes = sum(1 for _, _, m in events if m.type == "note_on")


def times(cmd):
    """(user seconds, system seconds, standard error) of one run of cmd."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("synth_vs_peers: %s failed: %s" % (cmd[0], done.stderr.strip()))
    return after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime, done.stderr


def cpu(cmd):
    user, system, said = times(cmd)
    return user + system, said


ours, _ = cpu([bindir + "/tonmesh-play", "--rate", "22050", "--wav", work + "/ours.wav",
               "--bank", work + "/timgm.dls", song])
ours44, _ = cpu([bindir + "/tonmesh-play", "--wav", work + "/ours44.wav", "--bank",
                 work + "/timgm.dls", song])
fluid, _ = cpu(["fluidsynth", "-ni", "-q", "-F", work + "/fluid.wav", "-r", "44100", sf2, song])
fluidEqual, _ = cpu(["fluidsynth", "-ni", "-q", "-F", work + "/fluid22.wav", "-r", "22050",
                     "-o", "synth.polyphony=64", "-R", "0", "-C", "0", sf2, song])
sonivox, said = cpu([work + "/sonivox-render", "--dls", work + "/timgm.dls", song,
                     work + "/sonivox.raw"])
print("dense GM file: %.1f s, %d notes, 16 channels" % (length, notes))
for line in said.strip().splitlines():
    print("  " + line)
print("%-46s %8s %8s" % ("renderer", "CPU s", "ours/it"))
print("%-46s %8.2f %8s" % ("tonmesh-play (22050 Hz, 64 voices)", ours, "-"))
print("%-46s %8.2f %8s" % ("tonmesh-play, mixed to 44100 Hz", ours44, "-"))
print("%-46s %8.2f %8.3f" % ("fluidsynth -ni -F (44100 Hz)", fluid, ours / fluid))
print("%-46s %8.2f %8.3f" % ("fluidsynth (22050 Hz, 64 voices, no rev./cho.)", fluidEqual,
                              ours / fluidEqual))
print("%-46s %8.2f %8.3f" % ("sonivox (22050 Hz, 64 voices)", sonivox, ours / sonivox))
oursGen, _ = cpu([bindir + "/tonmesh-play", "--rate", "22050", "--wav",
                  work + "/ours_gen.wav", "--bank", work + "/gen.dls", song])
sonivoxGen, saidGen = cpu([work + "/sonivox-render", "--dls", work + "/gen.dls", song,
                           work + "/sonivox_gen.raw"])
print("with the generated bank in both DLS synthesisers (%s):" % saidGen.strip().split(", ")[-1])
print("%-46s %8.2f %8s" % ("tonmesh-play (generated bank)", oursGen, "-"))
print("%-46s %8.2f %8.3f" % ("sonivox (generated bank)", sonivoxGen, oursGen / sonivoxGen))
mobile = oursGen / sonivoxGen
equal = ours / fluidEqual

# The long songs, each rendered whole by every renderer, ROUNDS times in
# turn; per song the smallest user and the smallest user + system seconds.
rounds = max(1, int(os.environ.get("ROUNDS", "3")))
renderers = {
    "ours": lambda s: [bindir + "/tonmesh-play", "--rate", "22050", "--wav", work + "/s.wav",
                       "--bank", work + "/timgm.dls", s],
    "ours44": lambda s: [bindir + "/tonmesh-play", "--wav", work + "/s.wav", "--bank",
                         work + "/timgm.dls", s],
    "oursGen": lambda s: [bindir + "/tonmesh-play", "--rate", "22050", "--wav", work + "/s.wav",
                          "--bank", work + "/gen.dls", s],
    "sonivox": lambda s: [work + "/sonivox-render", "--dls", work + "/timgm.dls", s,
                          work + "/s.raw"],
    "sonivoxGen": lambda s: [work + "/sonivox-render", "--dls", work + "/gen.dls", s,
                             work + "/s.raw"],
    "fluid22": lambda s: ["fluidsynth", "-ni", "-q", "-F", work + "/s22.wav", "-r", "22050",
                          "-o", "synth.polyphony=64", "-R", "0", "-C", "0", sf2, s],
}
totals = {name: 0.0 for name in renderers}
users = {name: 0.0 for name in renderers}
for n in range(1, 5):
    s = "%s/song%02d.mid" % (work, n)
    best = {name: (float("inf"), float("inf")) for name in renderers}
    for _ in range(rounds):
        for name, command in renderers.items():
            user, system, _ = times(command(s))
            best[name] = (min(best[name][0], user), min(best[name][1], user + system))
    for name in renderers:
        users[name] += best[name][0]
        totals[name] += best[name][1]
print("four long General MIDI songs (bench/gm_songs.py), smallest of %d rounds, summed:" % rounds)
print("%-46s %8s %8s" % ("", "CPU s", "user s"))
for name, label in (("ours", "tonmesh-play (22050 Hz, TimGM6mb)"),
                    ("ours44", "tonmesh-play, mixed to 44100 Hz"),
                    ("oursGen", "tonmesh-play (22050 Hz, generated bank)"),
                    ("sonivox", "sonivox (TimGM6mb, else its own set)"),
                    ("sonivoxGen", "sonivox (generated bank)"),
                    ("fluid22", "fluidsynth (22050 Hz, 64 voices, no rev./cho.)")):
    print("%-46s %8.2f %8.2f" % (label, totals[name], users[name]))
songsMobile = totals["oursGen"] / totals["sonivoxGen"]
songsEqual = totals["ours"] / totals["fluid22"]
print("ours / mobile DLS synthesiser, generated bank: %.3f (target <= 0.5: %s)" % (
    mobile, "met" if mobile <= 0.5 else "missed"))
print("  the same on the long songs:                  %.3f (%s)" % (
    songsMobile, "met" if songsMobile <= 0.5 else "missed"))
print("  the long songs, each with its own bank:      %.3f" % (totals["ours"] / totals["sonivox"]))
print("ours / fluidsynth at equal settings:           %.3f (target <= 0.3: %s)" % (
    equal, "met" if equal <= 0.3 else "missed"))
print("  the same on the long songs:                  %.3f (%s)" % (
    songsEqual, "met" if songsEqual <= 0.3 else "missed"))
userMobile = users["ours"] / users["sonivox"]
userEqual = users["ours"] / users["fluid22"]
print("user time on the long songs:")
print("  ours / mobile synthesiser (its set):         %.3f (target <= 0.5: %s)" % (
    userMobile, "met" if userMobile <= 0.5 else "missed"))
print("  ours / fluidsynth at equal settings:         %.3f (target <= 0.12: %s)" % (
    userEqual, "met" if userEqual <= 0.12 else "missed"))
EOF
