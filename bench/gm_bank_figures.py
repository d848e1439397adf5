#!/usr/bin/python3
# bench/gm_bank_figures.py BUILD_DIR [SONG.mid ...]
#
# The figures of docs/sound-bank.md: the built-in General MIDI bank played
# by BUILD_DIR/bin/tonmesh-play against the TimGM6mb SoundFont played by
# FluidSynth, both at 22,050 Hz without reverb and chorus (FluidSynth at
# gain 1, floating-point output). Three plans, each note measured from where
# it is heard to start (the first millisecond 10 dB over what still rings):
#
#   programs  all 128 programs at E2, G4 and C6 (keys 40, 67, 84), at
#             velocities 64 and 127, held 1.5 s with 2 s after each: per note
#             the level difference against the median of all notes, and the
#             release (note-off to 40 dB under the held level);
#   balance   the same programs at C3 and C5, velocity 100, and the kit's
#             keys 27-87 (held 0.9 s, 0.6 s after each): the kit's median
#             difference against the programs', and each key against the
#             kit's median (keys 35-81);
#   songs     each SONG.mid given, its drum channel (10) and its other
#             channels rendered apart: the drums' level against the rest,
#             ours less the SoundFont's.
#
# Needs fluidsynth, timgm6mb-soundfont and python3-mido.
import math
import os
import statistics
import struct
import subprocess
import sys
import tempfile
from array import array

import mido

SOUNDFONT = "/usr/share/sounds/sf2/TimGM6mb.sf2"
RATE = 22050
MS = RATE // 1000  # frames in a unit of the power profile (about 1 ms)


def render(build, mid, stem):
    ours, theirs = stem + "_ours.wav", stem + "_theirs.wav"
    subprocess.run([os.path.join(build, "bin", "tonmesh-play"), "--rate", str(RATE),
                    "--synth-reverb", "off", "--synth-chorus", "off", "--wav", ours, mid],
                   check=True, capture_output=True)
    subprocess.run(["fluidsynth", "-ni", "-q", "-r", str(RATE), "-g", "1",
                    "-o", "synth.reverb.active=0", "-o", "synth.chorus.active=0",
                    "-o", "audio.file.format=float",
                    "-o", "synth.default-soundfont=/nonexistent.sf2",
                    "-F", theirs, SOUNDFONT, mid], check=True, capture_output=True)
    return profile(ours), profile(theirs)


def profile(path):
    """Mean power per frame over the channels, summed per MS frames."""
    data = open(path, "rb").read()
    os.remove(path)
    pos, channels, bits, tag = 12, 0, 0, 0
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"fmt ":
            tag, channels = struct.unpack("<HH", data[pos + 8:pos + 12])
            bits = struct.unpack("<H", data[pos + 22:pos + 24])[0]
            if tag == 0xFFFE:
                tag = struct.unpack("<H", data[pos + 32:pos + 34])[0]
        if cid == b"data":
            raw = data[pos + 8:pos + 8 + min(size, len(data) - pos - 8)]
            if tag == 3:
                samples = array("f")
                samples.frombytes(raw[:len(raw) // 4 * 4])
                scale = 1.0
            else:
                samples = array("h")
                samples.frombytes(raw[:len(raw) // 2 * 2])
                scale = 1.0 / 32768.0
            width = MS * channels
            k = scale * scale / channels / MS
            out = array("d")
            for at in range(0, len(samples) - width + 1, width):
                chunk = samples[at:at + width]
                out.append(sum(x * x for x in chunk) * k)
            return out
        pos += 8 + size + (size & 1)
    raise ValueError(path)


def mean(p, a, b):
    a, b = max(a, 0), min(b, len(p))
    return sum(p[a:b]) / (b - a) if b > a else 0.0


def db(x):
    return 10.0 * math.log10(x) if x > 1e-20 else -200.0


def onset(p, at):
    before = mean(p, at - 50, at - 30)
    threshold = max(10.0 * before, 1e-8)
    for t in range(at - 30, at + 50):
        if 0 <= t < len(p) and p[t] > threshold:
            return t
    return at


def measure(p, note):
    """(level from the onset, release ms or None) of a planned note."""
    on, off, nxt = (int(round(x * 1000)) for x in (note["on"], note["off"], note["next"]))
    start = onset(p, on)
    level = db(mean(p, start, start + off - on))
    before = mean(p, off - 100, off)
    fall = min(40.0, db(before) - db(1e-9) - 6.0)
    release = None
    if fall >= 20.0:
        threshold = before * 10 ** (-fall / 10.0)
        for t in range(off, nxt - 10, 5):
            if mean(p, t, t + 10) < threshold:
                release = (t - off + 5) * 40.0 / fall
                break
    return level, release, (nxt - off)


def write_plan(plan, path):
    mid = mido.MidiFile(ticks_per_beat=1000)
    track = mido.MidiTrack()
    mid.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=1000000))  # a tick is 1 ms
    events = []
    for n in plan:
        on, off = round(n["on"] * 1000), round(n["off"] * 1000)
        if n["channel"] != 9:
            events.append((on, 1, mido.Message("program_change", channel=n["channel"],
                                               program=n["program"])))
        events.append((on, 2, mido.Message("note_on", channel=n["channel"], note=n["key"],
                                           velocity=n["velocity"])))
        events.append((off, 0, mido.Message("note_off", channel=n["channel"], note=n["key"])))
    events.append((round(plan[-1]["next"] * 1000), 3, mido.MetaMessage("end_of_track")))
    events.sort(key=lambda e: (e[0], e[1]))
    now = 0
    for at, _, message in events:
        track.append(message.copy(time=at - now))
        now = at
    mid.save(path)


def plan_notes(items, hold, gap, start=0.25):
    plan, t = [], start
    for channel, program, key, velocity in items:
        plan.append(dict(channel=channel, program=program, key=key, velocity=velocity,
                         on=t, off=t + hold, next=t + hold + gap))
        t += hold + gap
    return plan


def compare(build, plan, work, name):
    mid = os.path.join(work, name + ".mid")
    write_plan(plan, mid)
    ours, theirs = render(build, mid, os.path.join(work, name))
    return [(measure(ours, n), measure(theirs, n)) for n in plan]


def programs(build, work):
    # In files of 16 programs (under six minutes each), four rendered at once.
    from concurrent.futures import ThreadPoolExecutor
    parts = [plan_notes([(0, p, k, v) for p in range(first, first + 16) for v in (64, 127)
                         for k in (40, 67, 84)], 1.5, 2.0) for first in range(0, 128, 16)]
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda i: compare(build, parts[i], work, "programs%d" % i),
                                range(len(parts))))
    plan = [n for part in parts for n in part]
    got = [m for result in results for m in result]
    # Notes neither renderer sounds (out of a sample's range) tell nothing.
    kept = [i for i, (o, t) in enumerate(got) if o[0] > -100.0 or t[0] > -100.0]
    plan, got = [plan[i] for i in kept], [got[i] for i in kept]
    diffs = [o[0] - t[0] for o, t in got]
    median = statistics.median(diffs)
    for v in (64, 127):
        print("velocity %d: median difference %+.2f dB" % (
            v, statistics.median(d for d, n in zip(diffs, plan) if n["velocity"] == v)))
    worst = {}
    for d, n in zip(diffs, plan):
        off = d - median
        if abs(off) > abs(worst.get(n["program"], (0.0,))[0]):
            worst[n["program"]] = (off, n["key"], n["velocity"])
    beyond3 = sorted(p for p, w in worst.items() if abs(w[0]) > 3.0)
    beyond6 = sorted(p for p, w in worst.items() if abs(w[0]) > 6.0)
    print("programs with a note beyond 3 dB of the median: %d, beyond 6 dB: %d" % (
        len(beyond3), len(beyond6)))
    for p in beyond3:
        print("  program %3d: %+5.1f dB at key %d, velocity %d" % ((p,) + worst[p]))
    told, within2, within30 = 0, 0, 0
    for (o, t) in got:
        if o[1] is None or t[1] is None or t[1] <= 50.0 or t[1] > 0.7 * t[2]:
            continue
        told += 1
        ratio = o[1] / t[1]
        within2 += abs(ratio - 1.0) <= 0.02
        within30 += abs(ratio - 1.0) <= 0.30
    print("releases told (50 ms to 70 %% of the room): %d; within 2 %%: %d (%.0f %%), "
          "within 30 %%: %d (%.0f %%)" % (told, within2, 100.0 * within2 / told, within30,
                                         100.0 * within30 / told))


def balance(build, work):
    families = [(0, p, k, 100) for p in range(128) for k in (48, 72)]
    plan = plan_notes(families, 1.5, 2.0)
    plan += plan_notes([(9, 0, k, 100) for k in range(27, 88)], 0.9, 0.6, plan[-1]["next"])
    got = compare(build, plan, work, "balance")
    diffs = [o[0] - t[0] for o, t in got]
    progs = statistics.median(d for d, n in zip(diffs, plan) if n["channel"] != 9)
    kit = statistics.median(d for d, n in zip(diffs, plan)
                            if n["channel"] == 9 and 35 <= n["key"] <= 81)
    print("programs' median difference %+.2f dB, the kit's (35-81) %+.2f dB: the kit %+.2f dB "
          "against the instruments" % (progs, kit, kit - progs))
    keys = [(n["key"], d - kit) for d, n in zip(diffs, plan) if n["channel"] == 9]
    print("keys 27-87 beyond 3 dB of the kit's median: %s" % (
        ", ".join("%d %+.1f" % k for k in keys if abs(k[1]) > 3.0) or "none"))
    print("keys 27-87 beyond 6 dB: %d" % sum(abs(k[1]) > 6.0 for k in keys))


def songs(build, work, paths):
    for path in paths:
        song = mido.MidiFile(path)
        levels = []
        for drums in (True, False):
            part = mido.MidiFile(type=song.type, ticks_per_beat=song.ticks_per_beat)
            for track in song.tracks:
                kept, carry = mido.MidiTrack(), 0
                for m in track:
                    on_drums = hasattr(m, "channel") and m.channel == 9
                    if hasattr(m, "channel") and on_drums != drums and m.type in (
                            "note_on", "note_off"):
                        carry += m.time
                        continue
                    kept.append(m.copy(time=m.time + carry))
                    carry = 0
                part.tracks.append(kept)
            mid = os.path.join(work, "part.mid")
            part.save(mid)
            ours, theirs = render(build, mid, os.path.join(work, "part"))
            levels.append((db(mean(ours, 0, len(ours))), db(mean(theirs, 0, len(theirs)))))
        ours = levels[0][0] - levels[1][0]
        theirs = levels[0][1] - levels[1][1]
        print("%s: drums against the rest: ours %+.1f dB, the SoundFont's %+.1f dB, "
              "difference %+.1f dB" % (os.path.basename(path), ours, theirs, ours - theirs))


def main():
    if len(sys.argv) < 2:
        print("usage: gm_bank_figures.py BUILD_DIR [SONG.mid ...]", file=sys.stderr)
        return 2
    build = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        if len(sys.argv) > 2:
            songs(build, work, sys.argv[2:])
            return 0
        if os.environ.get("FIGURES") != "programs":
            balance(build, work)
        programs(build, work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
