// The built-in General MIDI bank against the SoundFont it is made from: every
// melodic program (two notes, C3 and C5) and every drum key of the General
// MIDI kit, rendered by tonmesh-play with the built-in bank and by FluidSynth
// with the SoundFont, each without reverb and chorus at 22,050 Hz. Levels are
// compared after taking out the two renderers' overall gain (the median
// difference); pitch, sustain and release note by note. The test prints the
// whole table.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/sound/bank_comparison.h"
#include "tests/sound/dls_test_helper.h"

namespace {

using bankcmp::NoteFigures;
using bankcmp::Partial;
using bankcmp::PlannedNote;
using bankcmp::Recording;

const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
const std::vector<int> kKeys = {48, 72};  // C3 and C5
constexpr double kHold = 1.5;
constexpr double kRelease = 2.0;

struct Measured {
  NoteFigures ours, theirs;
  Partial ourPartial, theirPartial;
};

struct Rendered {
  std::vector<PlannedNote> plan;
  std::vector<Measured> notes;
  std::string error;
};

bool HaveOracle() {
  return dlstest::FileExists("/usr/bin/fluidsynth") && dlstest::FileExists(kSoundFont);
}

std::string RenderOurs(const std::string& mid, const std::string& wav) {
  std::string log;
  if (dlstest::RunProgram({dlstest::ToolPath("tonmesh-play"), "--rate", "22050", "--synth-reverb",
                           "off", "--synth-chorus", "off", "--wav", wav, mid},
                          &log) != 0)
    return "tonmesh-play failed: " + log;
  return "";
}

std::string RenderTheirs(const std::string& mid, const std::string& wav) {
  std::string log;
  // Floating-point samples at full gain: the releases' last 40 dB stay
  // clear of the quantisation and dither of a 16-bit file at FluidSynth's
  // default gain of 0.2.
  if (dlstest::RunProgram({"timeout", "300", "fluidsynth", "-ni", "-q", "-r", "22050", "-g", "1",
                           "-o", "synth.reverb.active=0", "-o", "synth.chorus.active=0", "-o",
                           "audio.file.format=float", "-o",
                           "synth.default-soundfont=/nonexistent.sf2", "-F", wav, kSoundFont, mid},
                          &log) != 0)
    return "fluidsynth failed: " + log;
  return "";
}

Rendered Render(const std::vector<PlannedNote>& plan, const std::string& stem, bool pitch) {
  Rendered out;
  out.plan = plan;
  const std::string mid = dlstest::TempPath(stem + ".mid");
  const std::string ourWav = dlstest::TempPath(stem + "_ours.wav");
  const std::string theirWav = dlstest::TempPath(stem + "_theirs.wav");
  const std::vector<uint8_t> bytes = bankcmp::PlanMidi(plan);
  FILE* f = std::fopen(mid.c_str(), "wb");
  if (!f) {
    out.error = "cannot write " + mid;
    return out;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  out.error = RenderOurs(mid, ourWav);
  if (out.error.empty()) out.error = RenderTheirs(mid, theirWav);
  Recording ours, theirs;
  if (out.error.empty() &&
      (!bankcmp::ReadRecording(ourWav, &ours) || !bankcmp::ReadRecording(theirWav, &theirs)))
    out.error = "cannot read the renders";
  std::remove(mid.c_str());
  std::remove(ourWav.c_str());
  std::remove(theirWav.c_str());
  if (!out.error.empty()) return out;
  const double ourLatency = bankcmp::Latency(ours, plan.front().on);
  const double theirLatency = bankcmp::Latency(theirs, plan.front().on);
  for (const PlannedNote& n : plan) {
    Measured m;
    m.ours = bankcmp::MeasureNote(ours, n, ourLatency);
    m.theirs = bankcmp::MeasureNote(theirs, n, theirLatency);
    if (pitch) {
      m.theirPartial = bankcmp::StrongestPartial(theirs, n, theirLatency, 0.0);
      m.ourPartial = bankcmp::StrongestPartial(ours, n, ourLatency, m.theirPartial.hz);
    }
    out.notes.push_back(m);
  }
  return out;
}

const Rendered& Programs() {
  static const Rendered r = Render(bankcmp::ProgramPlan(kKeys, kHold, kRelease), "gm_programs", true);
  return r;
}

const Rendered& Kit() {
  static const Rendered r = Render(bankcmp::DrumPlan(35, 81, 0.9, 0.6), "gm_kit", false);
  return r;
}

double LevelDifference(const Measured& m) { return m.ours.levelDb - m.theirs.levelDb; }

// Per program the level difference averaged over its notes.
std::vector<double> ProgramDifferences(const Rendered& r) {
  std::vector<double> sum(128, 0.0);
  std::vector<int> count(128, 0);
  for (size_t i = 0; i < r.notes.size(); ++i) {
    sum[size_t(r.plan[i].program)] += LevelDifference(r.notes[i]);
    ++count[size_t(r.plan[i].program)];
  }
  for (size_t p = 0; p < 128; ++p) sum[p] = count[p] ? sum[p] / count[p] : 0.0;
  return sum;
}

double Cents(const Measured& m) {
  if (m.theirPartial.hz <= 0.0 || m.ourPartial.hz <= 0.0) return 9999.0;
  return 1200.0 * std::log2(m.ourPartial.hz / m.theirPartial.hz);
}

// A note whose level while held stays within 3 dB of its loudest in the
// SoundFont's render sustains.
bool Sustains(const NoteFigures& f) { return f.holdDropDb > -3.0; }

void PrintProgramTable(const Rendered& r) {
  const std::vector<double> d = ProgramDifferences(r);
  const double median = bankcmp::Median(d);
  std::printf("program  level-vs-median(dB)  per note: level diff, hold drop ours/sf2 (dB), "
              "release to -40 dB ours/sf2 (ms), pitch (cents)\n");
  for (int p = 0; p < 128; ++p) {
    std::printf("%3d %+6.1f", p, d[size_t(p)] - median);
    for (size_t i = 0; i < r.notes.size(); ++i) {
      if (r.plan[i].program != p) continue;
      const Measured& m = r.notes[i];
      std::printf(" | k%d %+5.1f %+5.1f/%+5.1f %5.0f/%5.0f %+6.1f (%2.0f)", r.plan[i].key,
                  LevelDifference(m), m.ours.holdDropDb, m.theirs.holdDropDb, m.ours.releaseMs,
                  m.theirs.releaseMs, Cents(m), m.theirPartial.prominenceDb);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

TEST(GmBankFluidsynth, EveryProgramPlaysAtTheSoundFontsLevel) {
  if (!HaveOracle()) GTEST_SKIP() << "fluidsynth or " << kSoundFont << " missing";
  const Rendered& r = Programs();
  ASSERT_EQ(r.error, "");
  PrintProgramTable(r);
  const std::vector<double> d = ProgramDifferences(r);
  const double median = bankcmp::Median(d);
  int beyond3 = 0, beyond6 = 0;
  for (int p = 0; p < 128; ++p) {
    const double off = std::fabs(d[size_t(p)] - median);
    beyond3 += off > 3.0;
    beyond6 += off > 6.0;
    EXPECT_LE(off, 6.0) << "program " << p;
  }
  std::printf("programs beyond 3 dB of the median: %d, beyond 6 dB: %d (median %+.1f dB)\n",
              beyond3, beyond6, median);
  EXPECT_LE(beyond3, 24);
}

TEST(GmBankFluidsynth, EveryDrumKeyPlaysAtTheSoundFontsLevel) {
  if (!HaveOracle()) GTEST_SKIP() << "fluidsynth or " << kSoundFont << " missing";
  const Rendered& r = Kit();
  ASSERT_EQ(r.error, "");
  std::vector<double> d;
  for (const Measured& m : r.notes) d.push_back(LevelDifference(m));
  const double median = bankcmp::Median(d);
  int beyond3 = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    const double off = std::fabs(d[i] - median);
    std::printf("key %d %+6.1f dB\n", r.plan[i].key, d[i] - median);
    beyond3 += off > 3.0;
    EXPECT_LE(off, 6.0) << "drum key " << r.plan[i].key;
  }
  std::printf("drum keys beyond 3 dB of the median: %d (median %+.1f dB)\n", beyond3, median);
  EXPECT_LE(beyond3, 8);
}

TEST(GmBankFluidsynth, HeldNotesKeepTheSoundFontsPitch) {
  if (!HaveOracle()) GTEST_SKIP() << "fluidsynth or " << kSoundFont << " missing";
  const Rendered& r = Programs();
  ASSERT_EQ(r.error, "");
  for (size_t i = 0; i < r.notes.size(); ++i) {
    const Measured& m = r.notes[i];
    // Noises (no partial 40 dB over the spectrum's median) and sounds gone
    // before the measured span have no pitch.
    if (!Sustains(m.theirs) || m.theirs.levelDb < -60.0 || m.theirPartial.prominenceDb < 40.0)
      continue;
    EXPECT_GT(m.ourPartial.relativeDb, -20.0)
        << "program " << r.plan[i].program << " key " << r.plan[i].key
        << ": no partial of ours where the SoundFont's strongest lies";
    EXPECT_LE(std::fabs(Cents(m)), 10.0)
        << "program " << r.plan[i].program << " key " << r.plan[i].key << ": "
        << m.ourPartial.hz << " Hz against " << m.theirPartial.hz << " Hz";
  }
}

TEST(GmBankFluidsynth, HeldNotesSustainWhereTheSoundFontSustains) {
  if (!HaveOracle()) GTEST_SKIP() << "fluidsynth or " << kSoundFont << " missing";
  const Rendered& r = Programs();
  ASSERT_EQ(r.error, "");
  for (size_t i = 0; i < r.notes.size(); ++i) {
    const Measured& m = r.notes[i];
    if (!Sustains(m.theirs)) continue;
    EXPECT_GT(m.ours.holdDropDb, m.theirs.holdDropDb - 3.0)
        << "program " << r.plan[i].program << " key " << r.plan[i].key;
  }
}

// Programs whose release the SoundFont shortens with the voice's filter,
// which its modulation envelope closes after the note-off: Fantasia, Bowed
// Glass and Atmosphere. Our synthesiser's filter is one per channel, set
// when a note starts, so these releases last longer in our render.
bool FilterShortensTheRelease(int program) { return program == 88 || program == 92 || program == 99; }

TEST(GmBankFluidsynth, ReleasesTakeTheSoundFontsTime) {
  if (!HaveOracle()) GTEST_SKIP() << "fluidsynth or " << kSoundFont << " missing";
  const Rendered& r = Programs();
  ASSERT_EQ(r.error, "");
  for (size_t i = 0; i < r.notes.size(); ++i) {
    const Measured& m = r.notes[i];
    const std::string where =
        "program " + std::to_string(r.plan[i].program) + " key " + std::to_string(r.plan[i].key);
    if (!m.ours.releaseTold || !m.theirs.releaseTold) continue;
    const double room = m.theirs.releaseRoomMs;
    if (m.theirs.releaseMs < 0.0 || m.theirs.releaseMs > 0.7 * room) {
      // Too long for the room the plan leaves to be told exactly: ours must
      // not be much shorter.
      const double least = 0.7 * (m.theirs.releaseMs < 0.0 ? room : m.theirs.releaseMs);
      EXPECT_TRUE(m.ours.releaseMs < 0.0 || m.ours.releaseMs >= least)
          << where << ": " << m.ours.releaseMs << " ms against " << m.theirs.releaseMs << " ms";
      continue;
    }
    if (m.theirs.releaseMs <= 50.0) continue;
    const double tolerance = FilterShortensTheRelease(r.plan[i].program) ? 0.7 : 0.3;
    EXPECT_NEAR(m.ours.releaseMs / m.theirs.releaseMs, 1.0, tolerance)
        << where << ": " << m.ours.releaseMs << " ms against " << m.theirs.releaseMs << " ms";
  }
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
  if (!HaveOracle()) GTEST_SKIP() << "fluidsynth or " << kSoundFont << " missing";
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
  ASSERT_EQ(RenderOurs(mid, ourWav), "");
  ASSERT_EQ(RenderTheirs(mid, theirWav), "");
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
    EXPECT_NEAR(ourPart, theirPart, 3.0) << p.name;
  }
}

}  // namespace
