#!/usr/bin/python3
# bench/gm_songs.py OUTDIR [COUNT]
#
# Writes COUNT (default 12) long, dense General MIDI songs, song01.mid ...,
# of the size and make of commercial song files (which we do not have):
# format 1, a conductor track and fourteen instrument tracks, about four
# minutes each, about 130 KB. Drums in sixteenths with fills, a bass line,
# two chord pads held with the sustain pedal, strings, a lead with pitch
# bends and vibrato, an arpeggio, brass stabs, a counter-melody, and the
# controllers a sequenced song carries: volume, pan, reverb and chorus
# sends, expression swells, modulation, sustain, program changes between
# sections and tempo changes. Each song has its own seed, key, tempo and
# instruments, so the files differ.
import random
import sys

import mido

TPB = 480


def song(index, path):
    rng = random.Random(7919 * (index + 1))
    key = rng.randrange(0, 12)
    bpm = rng.choice([96, 104, 112, 120, 128, 136])
    bars = int(bpm * 4.1 / 4)  # about four minutes
    minor = index % 2 == 1
    scale = [0, 2, 3, 5, 7, 8, 10] if minor else [0, 2, 4, 5, 7, 9, 11]
    progression = rng.choice([[0, 5, 3, 4], [0, 3, 4, 4], [0, 5, 1, 4], [5, 3, 0, 4]])

    mid = mido.MidiFile(type=1, ticks_per_beat=TPB)
    conductor = mido.MidiTrack()
    conductor.append(mido.MetaMessage("track_name", name="Song %02d" % (index + 1)))
    conductor.append(mido.MetaMessage("time_signature", numerator=4, denominator=4))
    names = (["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "Bb", "B"] if minor else
             ["C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"])
    conductor.append(mido.MetaMessage("key_signature", key=names[key] + ("m" if minor else "")))
    last = 0
    for bar in range(0, bars, 16):
        t = bar * 4 * TPB
        tempo = mido.bpm2tempo(bpm + (4 if bar // 16 % 2 else 0))
        conductor.append(mido.MetaMessage("set_tempo", tempo=tempo, time=t - last))
        last = t
    mid.tracks.append(conductor)

    def degree(d, octave):
        return 12 * octave + key + scale[d % 7] + 12 * (d // 7)

    def chord(bar):
        return progression[bar % len(progression)]

    tracks = []

    def track(name, channel, program, volume, pan, reverb=40, chorus=0):
        events = []
        events.append((0, 0, mido.Message("program_change", channel=channel, program=program)))
        for cc, v in ((7, volume), (10, pan), (91, reverb), (93, chorus), (11, 127), (1, 0)):
            events.append((0, 0, mido.Message("control_change", channel=channel, control=cc,
                                              value=v)))
        tracks.append((name, events))
        return events

    def note(events, channel, start, length, pitch, velocity):
        pitch = max(0, min(127, pitch))
        events.append((start, 2, mido.Message("note_on", channel=channel, note=pitch,
                                              velocity=max(1, min(127, velocity)))))
        events.append((start + length, 1, mido.Message("note_off", channel=channel, note=pitch,
                                                       velocity=64)))

    def cc(events, channel, at, control, value):
        events.append((at, 0, mido.Message("control_change", channel=channel, control=control,
                                           value=max(0, min(127, value)))))

    sections = [rng.choice([0, 1, 2]) for _ in range(bars // 8 + 1)]
    drums = track("Drums", 9, 0, 110, 64, 30)
    bass = track("Bass", 0, rng.choice([33, 34, 35, 38]), 105, 60, 10)
    pad1 = track("Pad", 1, rng.choice([88, 89, 90, 91]), 80, 40, 80, 60)
    pad2 = track("Piano", 2, rng.choice([0, 1, 4, 5]), 90, 88, 50, 20)
    strings = track("Strings", 3, rng.choice([48, 49, 50]), 85, 30, 90, 30)
    lead = track("Lead", 4, rng.choice([80, 81, 56, 65, 73]), 100, 70, 50, 30)
    arp = track("Arpeggio", 5, rng.choice([8, 11, 12, 46]), 75, 96, 60, 40)
    brass = track("Brass", 6, rng.choice([61, 62, 57]), 90, 54, 40)
    counter = track("Counter", 7, rng.choice([68, 71, 40, 41]), 80, 24, 60, 20)
    guitar = track("Guitar", 8, rng.choice([25, 26, 27, 29]), 85, 100, 40, 50)
    organ = track("Organ", 10, rng.choice([16, 17, 18]), 70, 80, 50, 40)
    perc = track("Percussion", 11, rng.choice([112, 113, 115, 116]), 70, 110, 40)
    choir = track("Choir", 12, rng.choice([52, 53, 54]), 70, 20, 100, 50)
    fx = track("Effects", 13, rng.choice([95, 96, 99, 100]), 60, 64, 110, 80)

    for bar in range(bars):
        t0 = bar * 4 * TPB
        section = sections[bar // 8]
        root = chord(bar)
        fill = bar % 8 == 7
        # Drums: kick, snare, hats in sixteenths, fills at phrase ends.
        for s in range(16):
            t = t0 + s * TPB // 4
            v = 70 + (20 if s % 4 == 0 else 0) + rng.randrange(0, 15)
            note(drums, 9, t, 60, 42 if s % 2 else 44, v - 10)
            if s in (0, 8) or (section == 2 and s in (6, 10)):
                note(drums, 9, t, 100, 36, 115)
            if s in (4, 12):
                note(drums, 9, t, 100, 38, 110)
            if fill and s >= 8:
                note(drums, 9, t, 80, rng.choice([45, 47, 48, 50]), 100)
        if bar % 8 == 0:
            note(drums, 9, t0, 400, 49, 110)
        # Bass in eighths with passing notes.
        for e in range(8):
            d = root + (rng.choice([0, 0, 4, 2, 7]) if e % 2 else 0)
            note(bass, 0, t0 + e * TPB // 2, TPB // 2 - 30, degree(d, 2), 90 + rng.randrange(0, 20))
        # Pad: held triad with the pedal and an expression swell.
        cc(pad1, 1, t0, 64, 127)
        for d in (0, 2, 4):
            note(pad1, 1, t0, 4 * TPB - 20, degree(root + d, 4), 70)
        for k in range(16):
            cc(pad1, 1, t0 + k * TPB // 4, 11, 70 + (k * 57) // 15)
        cc(pad1, 1, t0 + 4 * TPB - 10, 64, 0)
        # Piano: broken chords in eighths.
        for e in range(8):
            d = root + (0, 2, 4, 7)[e % 4]
            note(pad2, 2, t0 + e * TPB // 2, TPB // 2, degree(d, 4), 75 + rng.randrange(0, 20))
        # Strings: two-beat notes, volume swells.
        for h in range(2):
            for d in (0, 4):
                note(strings, 3, t0 + h * 2 * TPB, 2 * TPB - 10, degree(root + d + h, 4), 65)
        for k in range(8):
            cc(strings, 3, t0 + k * TPB // 2, 7, 70 + 5 * (k % 4))
        # Lead: a melody in eighths and quarters, bent into some notes, with
        # vibrato by modulation.
        if section != 0 or bar % 2:
            t = t0
            while t < t0 + 4 * TPB:
                length = rng.choice([TPB // 2, TPB // 2, TPB, TPB // 4])
                pitch = degree(root + rng.choice([0, 2, 4, 5, 7, 9]), 5)
                if rng.random() < 0.3:
                    for k in range(8):
                        bend = -2048 + 256 * k
                        lead.append((t + k * 10, 0, mido.Message("pitchwheel", channel=4,
                                                                 pitch=bend)))
                    lead.append((t + 90, 0, mido.Message("pitchwheel", channel=4, pitch=0)))
                note(lead, 4, t, length - 20, pitch, 90 + rng.randrange(0, 30))
                if length >= TPB:
                    for k in range(6):
                        cc(lead, 4, t + k * length // 6, 1, 20 * k)
                    cc(lead, 4, t + length - 10, 1, 0)
                t += length
        # Arpeggio in sixteenths.
        for s in range(16):
            d = root + (0, 2, 4, 7, 9, 7, 4, 2)[s % 8]
            note(arp, 5, t0 + s * TPB // 4, TPB // 4 - 15, degree(d, 5), 60 + 3 * (s % 4))
        # Brass stabs on the offbeats in busy sections.
        if section == 2:
            for b in (1, 3):
                for d in (0, 2, 4):
                    note(brass, 6, t0 + b * TPB + TPB // 2, TPB // 3, degree(root + d, 4), 100)
        # Counter-melody in quarters.
        if section >= 1:
            for q in range(4):
                note(counter, 7, t0 + q * TPB, TPB - 30, degree(root + rng.choice([2, 4, 6]), 4),
                     80)
        # Guitar strums: six strings a little apart on beats 2 and 4.
        for b in (1, 3):
            for k, d in enumerate((0, 4, 7, 9, 11, 14)):
                note(guitar, 8, t0 + b * TPB + 12 * k, TPB - 40, degree(root + d, 3), 70)
        # Organ with a slow pan sweep.
        for d in (0, 2, 4, 6):
            note(organ, 10, t0, 4 * TPB - 20, degree(root + d, 3), 55)
        for k in range(8):
            cc(organ, 10, t0 + k * TPB // 2, 10, 64 + (40 if (bar + k) % 2 else -40) * k // 8)
        # Percussion in triplets.
        for k in range(12):
            note(perc, 11, t0 + k * TPB // 3, 60, 60 + (k % 5), 50 + 5 * (k % 3))
        # Choir and effects in the busy sections, every second bar.
        if section and bar % 2 == 0:
            for d in (0, 4):
                note(choir, 12, t0, 8 * TPB - 40, degree(root + d, 4), 60)
            note(fx, 13, t0, 2 * TPB, degree(root, 5), 50)

    for name, events in tracks:
        mt = mido.MidiTrack()
        mt.append(mido.MetaMessage("track_name", name=name))
        last = 0
        for tick, _, msg in sorted(events, key=lambda e: (e[0], e[1])):
            mt.append(msg.copy(time=tick - last))
            last = tick
        mt.append(mido.MetaMessage("end_of_track", time=TPB))
        mid.tracks.append(mt)
    mid.save(path)


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 12
    for i in range(count):
        song(i, "%s/song%02d.mid" % (out, i + 1))


main()
