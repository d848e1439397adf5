// The built-in General MIDI bank against the SoundFont it is made from,
// rendered by tonmesh-play with the built-in bank and by FluidSynth with the
// SoundFont (see bank_comparison.h): a program of each General MIDI family
// (two notes, C3 and C5), every key of the General MIDI kit against them,
// and the parts of a song against its piano. Levels are compared after
// taking out the two renderers' overall gain (the median difference). The
// tests print their tables; every program is compared by the slow test of
// the same name.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/sound/bank_comparison.h"
#include "tests/sound/dls_test_helper.h"

namespace {

using bankcmp::Comparison;
using bankcmp::Recording;

// A program of each General MIDI family; the organs, ensembles and pads
// among them were the furthest off.
const std::vector<int> kFamilies = {0,  11, 18, 19, 24, 33, 40,  48,
                                    49, 56, 65, 73, 80, 91, 105, 116};

TEST(GmBankFluidsynth, AProgramOfEachFamilySoundsAsInTheSoundFont) {
  if (!bankcmp::HaveOracle()) GTEST_SKIP() << "fluidsynth or " << bankcmp::kSoundFont << " missing";
  const Comparison c =
      bankcmp::Compare(bankcmp::ProgramPlan(kFamilies, {48, 72}, 1.5, 2.0), "gm_families", true);
  // A sixth of them beyond 3 dB at most, as for all 128.
  bankcmp::ExpectProgramsAsInTheSoundFont(c, 3);
}

// A program of each family (C3 and C5) and then every key of the kit from
// 27 to 87, in one file: the kit's level against the instruments' is
// measured where both renderers play them the same way. Each note is
// measured from where it is heard to start.
const Comparison& KitAndPrograms() {
  static const Comparison c = [] {
    std::vector<bankcmp::PlannedNote> plan =
        bankcmp::ProgramPlan(kFamilies, {48, 72}, 1.5, 2.0);
    const double after = plan.back().next;
    for (bankcmp::PlannedNote n : bankcmp::DrumPlan(27, 87, 0.9, 0.6)) {
      n.on += after;
      n.off += after;
      n.next += after;
      plan.push_back(n);
    }
    return bankcmp::Compare(plan, "gm_kit", false);
  }();
  return c;
}

double OnsetDifference(const bankcmp::Measured& m) {
  return m.ours.levelFromOnsetDb - m.theirs.levelFromOnsetDb;
}

// The median level difference of the kit's keys first..last (on the drum
// channel) or of the programs.
double MedianDifference(const Comparison& c, bool kit, int first = 0, int last = 127) {
  std::vector<double> d;
  for (size_t i = 0; i < c.notes.size(); ++i) {
    const bankcmp::PlannedNote& n = c.plan[i];
    if ((n.channel == 9) == kit && (!kit || (n.key >= first && n.key <= last)))
      d.push_back(OnsetDifference(c.notes[i]));
  }
  return bankcmp::Median(d);
}

TEST(GmBankFluidsynth, EveryDrumKeyPlaysAtTheSoundFontsLevel) {
  if (!bankcmp::HaveOracle()) GTEST_SKIP() << "fluidsynth or " << bankcmp::kSoundFont << " missing";
  const Comparison& c = KitAndPrograms();
  ASSERT_EQ(c.error, "");
  const double median = MedianDifference(c, true, 35, 81);
  int beyond3 = 0;
  for (size_t i = 0; i < c.notes.size(); ++i) {
    if (c.plan[i].channel != 9) continue;
    const double off = OnsetDifference(c.notes[i]) - median;
    std::printf("key %d %+6.1f dB\n", c.plan[i].key, off);
    beyond3 += std::fabs(off) > 3.0;
    EXPECT_LE(std::fabs(off), 6.0) << "drum key " << c.plan[i].key;
  }
  std::printf("drum keys 27-87 beyond 3 dB of the median of 35-81: %d (median %+.1f dB)\n",
              beyond3, median);
  EXPECT_LE(beyond3, 8);
}

TEST(GmBankFluidsynth, TheKitSitsAgainstTheInstrumentsAsInTheSoundFont) {
  if (!bankcmp::HaveOracle()) GTEST_SKIP() << "fluidsynth or " << bankcmp::kSoundFont << " missing";
  const Comparison& c = KitAndPrograms();
  ASSERT_EQ(c.error, "");
  const double kit = MedianDifference(c, true, 35, 81), programs = MedianDifference(c, false);
  std::printf("level against the SoundFont's: the kit (keys 35-81) %+.2f dB, the programs "
              "%+.2f dB\n", kit, programs);
  EXPECT_NEAR(kit, programs, 1.0);
}

// A General MIDI song of four parts and drums, written by python3-mido:
// piano (melody and chords), church organ and string ensemble (held chords),
// fingered bass and the kit, eight bars at 100 beats a minute. The file
// plays the song once for each part alone, one after the other with two
// seconds between them, and the script prints each part's program and span
// in seconds.
const char* kSongScript = R"(
import sys, mido
tempo, beat = 600000, 480
parts = [('piano', 0, 0, 92), ('organ', 1, 19, 80), ('strings', 2, 48, 84),
         ('bass', 3, 33, 100), ('drums', 9, 0, 100)]
chords = [(48, 52, 55), (53, 57, 60), (55, 59, 62), (48, 52, 55),
          (45, 48, 52), (53, 57, 60), (55, 59, 62), (48, 52, 55)]
melody = [72, 74, 76, 77, 79, 77, 76, 74]

def notes(part):
    out = []  # (beat start, beats, key)
    for bar, chord in enumerate(chords):
        t = bar * 4
        if part == 'piano':
            for b in range(4):
                out.append((t + b, 0.9, melody[(bar + b) % 8]))
            for k in chord:
                out.append((t, 1.9, k + 12))
                out.append((t + 2, 1.9, k + 12))
        elif part in ('organ', 'strings'):
            for k in chord:
                out.append((t, 3.9, k))
        elif part == 'bass':
            for b in range(4):
                out.append((t + b, 0.8, chord[0] - 12 if b % 2 == 0 else chord[2] - 12))
        else:
            for b in range(8):
                out.append((t + b * 0.5, 0.2, 42))
                if b % 4 == 0: out.append((t + b * 0.5, 0.2, 36))
                if b % 4 == 2: out.append((t + b * 0.5, 0.2, 38))
    return out

mid = mido.MidiFile(ticks_per_beat=beat)
track = mido.MidiTrack(); mid.tracks.append(track)
track.append(mido.MetaMessage('set_tempo', tempo=tempo))
events = []
seconds = lambda beats: beats * tempo / 1e6
song = 32
start = 0.0
for name, ch, program, velocity in parts:
    offset = start / seconds(1)
    if ch != 9:
        events.append((offset, 0, mido.Message('program_change', channel=ch, program=program)))
    for at, length, key in notes(name):
        events.append((offset + at, 2, mido.Message('note_on', channel=ch, note=key, velocity=velocity)))
        events.append((offset + at + length, 1, mido.Message('note_off', channel=ch, note=key)))
    print(name, program, start, start + seconds(song))
    start += seconds(song) + 2.0
events.append((start / seconds(1), 3, mido.MetaMessage('end_of_track')))
events.sort(key=lambda e: (e[0], e[1]))
now = 0
for at, _, message in events:
    tick = round(at * beat)
    track.append(message.copy(time=tick - now))
    now = tick
mid.save(sys.argv[1])
)";

struct SongPart {
  std::string name;
  double from = 0.0, to = 0.0;
};

TEST(GmBankFluidsynth, SongPartsKeepTheirBalanceAgainstThePiano) {
  if (!bankcmp::HaveOracle()) GTEST_SKIP() << "fluidsynth or " << bankcmp::kSoundFont << " missing";
  const std::string mid = dlstest::TempPath("gm_song.mid");
  const std::string ourWav = dlstest::TempPath("gm_song_ours.wav");
  const std::string theirWav = dlstest::TempPath("gm_song_theirs.wav");
  std::string printed;
  ASSERT_EQ(dlstest::RunProgram({"/usr/bin/python3", "-c", kSongScript, mid}, &printed), 0)
      << printed;
  std::vector<SongPart> parts;
  char name[32];
  int program = 0;
  double from = 0.0, to = 0.0;
  for (const char* p = printed.c_str();
       std::sscanf(p, "%31s %d %lf %lf", name, &program, &from, &to) == 4;) {
    parts.push_back({name, from, to});
    p = std::strchr(p, '\n');
    if (!p) break;
    ++p;
  }
  ASSERT_EQ(parts.size(), 5u) << printed;
  ASSERT_EQ(bankcmp::RenderOurs(mid, ourWav), "");
  ASSERT_EQ(bankcmp::RenderTheirs(mid, theirWav), "");
  Recording ours, theirs;
  ASSERT_TRUE(bankcmp::ReadRecording(ourWav, &ours));
  ASSERT_TRUE(bankcmp::ReadRecording(theirWav, &theirs));
  for (const std::string& f : {mid, ourWav, theirWav}) std::remove(f.c_str());
  const double ourLatency = bankcmp::Latency(ours, 0.0), theirLatency = bankcmp::Latency(theirs, 0.0);
  auto level = [](const Recording& r, const SongPart& p, double latency) {
    return bankcmp::LevelDb(r, p.from + latency, p.to + latency);
  };
  const double ourPiano = level(ours, parts[0], ourLatency);
  const double theirPiano = level(theirs, parts[0], theirLatency);
  for (const SongPart& p : parts) {
    const double ourPart = level(ours, p, ourLatency) - ourPiano;
    const double theirPart = level(theirs, p, theirLatency) - theirPiano;
    std::printf("%-8s against the piano: ours %+5.1f dB, the SoundFont's %+5.1f dB\n",
                p.name.c_str(), ourPart, theirPart);
    EXPECT_NEAR(ourPart, theirPart, 2.0) << p.name;
  }
}

}  // namespace
