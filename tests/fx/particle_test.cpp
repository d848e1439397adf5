/*
 * Drives the tg/particle tone generator with short blocks and checks both the samples it writes
 * and the fields its engine exposes through Engine(). Make builds a unit from parameter text,
 * NoteOn sends it a note record, and Render runs Process and gathers the output. Levels, times and
 * gains are 8.24 fixed point, where kOne stands for 1.0, and pitches are phase steps in which 2^24
 * is one full cycle. An element has step 0 until its first cycle begins, so tests that read
 * elements render some blocks first.
 */
#include "fx/particle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fx/fx_factory.h"
#include "fx/fx_units_tg.h"
#include "platform/pf_clock.h"
#include "tests/common/alloc_count.h"

namespace {

constexpr int32_t kOne = ZV_FIXED_ONE;

// A failure is only recorded, because a fatal gtest assertion cannot be used in a function that
// returns a value.
ZvAudioFormat Format(int32_t rate, int32_t channels, int32_t frames) {
  ZvAudioFormat f{};
  EXPECT_EQ(ZvAudioFormat_Make(rate, channels, frames, &f), ZV_OK);
  return f;
}

// Adopt takes over the one reference that creation hands out, so the unit lives as long as the
// returned ref. The cast is unchecked and holds only because the text always begins with
// tg/particle.
ZvRef<QelFxPTgParticle> Make(const std::string& params, const ZvAudioFormat* format) {
  QelFxRegisterCoreUnits();
  std::string text = "tg/particle " + params;
  ZvPtrResult<QelFxP> made = QelFxP_CreateFromText(text.c_str(), -1, format);
  EXPECT_TRUE(made.ok()) << text;
  return ZvRef<QelFxPTgParticle>::Adopt(static_cast<QelFxPTgParticle*>(made.ptr));
}

// The record lives on this stack frame and travels as an integer, so its address means nothing
// after the call. The tests read the note back later, from the unit's own state.
ZvResult NoteOn(QelFxP* unit, int32_t note, int32_t velocity) {
  QelFxTgStartRecord r;
  r.note = note;
  r.velocity = velocity;
  return unit->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&r));
}

// samplesPerBlock counts the samples of all channels, so stereo output comes back interleaved. The
// buffer goes back in uncleared, and the unit has to overwrite it: the silence check after a
// velocity of 0 would otherwise find old samples.
std::vector<int32_t> Render(QelFxP* unit, const ZvAudioFormat& f, int blocks) {
  std::vector<int32_t> out;
  std::vector<int32_t> block(size_t(f.samplesPerBlock));
  for (int b = 0; b < blocks; ++b) {
    unit->Process(block.data(), nullptr);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// Counts rising zero crossings and divides the whole periods between the first and the last by the
// time they span; n crossings enclose n - 1 periods. Fewer than three give 0, which also keeps a
// zero span out of the division.
double Frequency(const std::vector<int32_t>& s, int32_t rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      // Places the crossing between two samples by linear interpolation: -100 followed by 300
      // crosses a quarter of a sample after the first.
      double t = double(i - 1) + double(-s[i - 1]) / (double(s[i]) - double(s[i - 1]));
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings < 3 ? 0.0 : (crossings - 1) * double(rate) / (last - first);
}

// An onset is a level that was 0 at the end of one block and above 0 at the end of the next, so
// its time is known only to one block. Two such times can put a gap off by up to a block either
// way, and the check on single gaps allows two.
TEST(QelFxPTgParticle, DefaultOnsetsAre30MsApart) {
  // 32 frames at 44.1 kHz: each element's level is seen every 0.73 ms.
  const ZvAudioFormat f = Format(44100, 1, 32);
  auto p = Make("", &f);
  const KSynthParticle* e = p->Engine();
  std::vector<int32_t> block(32);
  std::vector<double> onsets;
  std::vector<int32_t> previous(KSynthParticle::kMaxElements, 0);
  const double blockSeconds = 32.0 / 44100.0;
  for (int b = 0; b < 3000; ++b) {  // 2.2 s
    p->Process(block.data(), nullptr);
    double end = (b + 1) * blockSeconds;
    for (int i = 0; i < 10; ++i) {
      int32_t level = e->elements[i].level;
      // Rising from silence, after the short first cycles have passed.
      if (previous[size_t(i)] == 0 && level > 0 && end > 0.4) onsets.push_back(end);
      previous[size_t(i)] = level;
    }
  }
  std::sort(onsets.begin(), onsets.end());
  // About 1.78 s remain after the first 0.4 s, which holds some 59 onsets at 30.1 ms. The check
  // also keeps the mean below from being taken over too few gaps.
  ASSERT_GT(onsets.size(), 50u);
  double sum = 0;
  for (size_t k = 1; k < onsets.size(); ++k) {
    double gap = onsets[k] - onsets[k - 1];
    EXPECT_NEAR(gap, 0.0301, 2 * blockSeconds) << k;
    sum += gap;
  }
  // The gaps add up to the last onset minus the first, so the block rounding is shared by all of
  // them. That is why the mean is held to 0.2 ms while a single gap may be off by 1.45 ms.
  double mean = sum / double(onsets.size() - 1);
  EXPECT_NEAR(mean, 0.0301, 0.0002);
  RecordProperty("mean_onset_gap_s", std::to_string(mean));
  // At their first respawn, which all elements share, their starts lie the
  // cycle (0.05 + 0.05 + 0.2 + 0.001 s) divided by ten apart, in 8.24 seconds.
  auto fresh = Make("", &f);
  for (int b = 0; b < 50; ++b) fresh->Process(block.data(), nullptr);  // 36 ms
  const int32_t total = 838860 + 838860 + 3355443 + 16777;
  // Multiplies by a truncated tenth in 64 bits and shifts back to 8.24. The cycle is 5049940, and
  // since kOne / 10 falls just short of a tenth the result is 504993, not 504994.
  const int32_t spacing = int32_t((int64_t(total) * (kOne / 10)) >> 24);
  EXPECT_EQ(spacing, 504993);  // 30.1 ms
  for (int i = 1; i < 10; ++i)
    EXPECT_EQ(int64_t(fresh->Engine()->elements[i].start) - fresh->Engine()->elements[i - 1].start,
              spacing);
}

// Recovers each element's pitch multiplier as its step divided by the base step, and collects the
// values seen. Twenty elements with short envelopes over 11.6 s give enough draws for both ends of
// the range to turn up. At the default harmonics of 0.5 the range is 2 to 6.
TEST(QelFxPTgParticle, HarmonicsSetThePitchMultipliers) {
  struct Case {
    const char* params;
    int32_t lowest, highest;
  };
  const Case cases[] = {{"1281=0.;", 2, 2}, {"", 2, 6}, {"1281=1.;", 2, 11},
                        // Far beyond the range the multiplier still fits 8.24.
                        {"1281=100.;", 2, 126}};
  const ZvAudioFormat f = Format(44100, 1, 256);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    auto p = Make(std::string(c.params) + "1284=0.01;1285=0.;1286=0.01;1291=20;", &f);
    const KSynthParticle* e = p->Engine();
    std::set<int32_t> seen;
    std::vector<int32_t> block(256);
    for (int b = 0; b < 2000; ++b) {
      p->Process(block.data(), nullptr);
      for (const KSynthParticleElement& el : e->elements) {
        // An element that has not begun a cycle has step 0, which would enter the set as
        // multiplier 0 and spoil the lowest value.
        if (el.step == 0) continue;
        // Each step has to be a whole multiple of the base, otherwise the division below would
        // hide a remainder.
        ASSERT_EQ(el.step % e->baseStep, 0);
        seen.insert(el.step / e->baseStep);
      }
    }
    EXPECT_EQ(*seen.begin(), c.lowest);
    EXPECT_EQ(*seen.rbegin(), c.highest);
    // Only the narrow ranges must show every multiplier. The widest has 125 of them, and there
    // just the two ends are required.
    if (c.highest <= 11) {
      EXPECT_EQ(int32_t(seen.size()), c.highest - c.lowest + 1);
    }
  }
}

TEST(QelFxPTgParticle, HarmonicsZeroSoundsAtExactlyTwiceTheFrequency) {
  const ZvAudioFormat f = Format(44100, 1, 441);
  auto p = Make("1281=0.;", &f);
  Render(p.get(), f, 20);  // every element past its first short cycle
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p->Engine()->elements[i].step, 2 * p->Engine()->baseStep);
  EXPECT_EQ(p->Engine()->baseStep, 152174);  // 400 Hz at 44.1 kHz
  std::vector<int32_t> out = Render(p.get(), f, 100);
  double hz = Frequency(out, 44100);
  // The expected pitch comes from the whole-number step and not from 800 Hz: 2 * 152174 * 44100 /
  // 2^24 is 799.998 Hz.
  EXPECT_NEAR(hz, 2.0 * 152174 * 44100 / 16777216.0, 0.05);
  RecordProperty("harmonics0_hz", std::to_string(hz));
  // A pitch offset of an octave doubles it again.
  p->SetParam(QEL_FX_PARTICLE_OCTAVE, 1);
  EXPECT_EQ(p->Engine()->pitchRatio, 2 * kOne);
}

TEST(QelFxPTgParticle, NoteOnRetunesAndSetsTheGain) {
  const ZvAudioFormat f = Format(22050, 1, 64);
  auto p = Make("", &f);
  const KSynthParticle* e = p->Engine();
  EXPECT_EQ(e->noteGain, kOne);
  struct Case {
    int32_t note, velocity;
    float hz;
    int32_t gain;
  };
  // The gain is the velocity shifted left by 17, so 127 gives 0xFE0000, just under 1.0, and 128
  // gives exactly kOne. Notes outside 0 to 127 sound as the nearest end: 200 plays as 127 and -3
  // as 0.
  const Case cases[] = {{60, 127, QelFxTg_NoteFrequencyHz(60), 0xFE0000},
                        {200, 64, QelFxTg_NoteFrequencyHz(127), 64 << 17},
                        {-3, 128, QelFxTg_NoteFrequencyHz(0), kOne}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(NoteOn(p.get(), c.note, c.velocity), ZV_OK);
    EXPECT_EQ(e->baseStep, e->StepFor(c.hz));
    EXPECT_EQ(e->noteGain, c.gain);
  }
  EXPECT_NEAR(QelFxTg_NoteFrequencyHz(60), 261.63, 0.01);
  EXPECT_NEAR(QelFxTg_NoteFrequencyHz(127), 12543.85, 0.1);
  // The base keeps the note state; a note off and a release leave the
  // sound going.
  NoteOn(p.get(), 62, 100);
  EXPECT_EQ(p->GetParam(QEL_FX_TG_NOTE), 62);
  EXPECT_EQ(p->GetParam(QEL_FX_TG_HELD), 1);
  p->SetParam(QEL_FX_PARAM_NOTE_OFF, 0);
  p->ReleaseNote();
  EXPECT_EQ(p->GetParam(QEL_FX_PARAM_NOTE_RELEASE), 1);
  int64_t peak = 0;
  // The magnitude is taken in 64 bits, since that of the lowest 32-bit sample does not fit 32
  // bits.
  for (int32_t v : Render(p.get(), f, 40)) peak = std::max<int64_t>(peak, std::llabs(v));
  EXPECT_GT(peak, kOne / 100);
  // Use notes 0: a note sets the gain but keeps the frequency.
  p->SetParam(QEL_FX_PARTICLE_USE_NOTES, 0);
  p->SetParam(QEL_FX_PARTICLE_FREQUENCY, 1000);
  // Read after the frequency is set, so that the note sent next is the only thing that could
  // change it.
  int32_t step = e->baseStep;
  NoteOn(p.get(), 30, 50);
  EXPECT_EQ(e->baseStep, step);
  EXPECT_EQ(e->noteGain, 50 << 17);
}

TEST(QelFxPTgParticle, MissingOrZeroedNoteRecordsNeverCrash) {
  const ZvAudioFormat f = Format(22050, 2, 64);
  auto p = Make("", &f);
  // A null record is refused and leaves the gain as it was.
  EXPECT_EQ(p->SetParam(QEL_FX_PARAM_NOTE_ON, 0), ZV_ERR_ARG);
  EXPECT_EQ(p->Engine()->noteGain, kOne);
  // A record of 36 bytes whose first field holds its size and whose other fields are 0. Writing
  // the size through the first byte works on little-endian machines, and the alignment lets the
  // bytes be read as a record.
  alignas(16) unsigned char zeroed[36] = {};
  zeroed[0] = 36;
  EXPECT_EQ(p->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(zeroed)), ZV_OK);
  // Eight bytes hold only the size and the note. The velocity lies beyond the stated size and
  // counts as 0, which the silence check below depends on.
  QelFxNoteRecord shortRecord{8, 60};
  EXPECT_EQ(p->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&shortRecord)), ZV_OK);
  EXPECT_EQ(p->GetParam(QEL_FX_TG_NOTE), 60);
  // Velocity 0: the cloud falls silent within a block.
  Render(p.get(), f, 2);
  for (int32_t v : Render(p.get(), f, 20)) ASSERT_EQ(v, 0);
}

TEST(QelFxPTgParticle, BeforeAFormatNothingDividesAndTheFrequencyWaits) {
  QelFxRegisterCoreUnits();
  auto made = QelFxP_CreateUnit("tg/particle", nullptr);
  ASSERT_TRUE(made.ok());
  ZvRef<QelFxPTgParticle> p = ZvRef<QelFxPTgParticle>::Adopt(static_cast<QelFxPTgParticle*>(made.ptr));
  p->SetParam(QEL_FX_PARTICLE_FREQUENCY, 1000);
  EXPECT_EQ(p->Engine()->baseStep, 0);
  int32_t block[4] = {5, 5, 5, 5};
  // Without a format Process returns 0 and leaves the caller's samples alone, so the fives
  // survive.
  EXPECT_EQ(p->Process(block, nullptr), 0);
  EXPECT_EQ(block[0], 5);
  // The frequency given before the format sounds once the format arrives (a
  // graph configures its units before it formats them), and a new rate
  // keeps the pitch.
  ZvAudioFormat f = Format(22050, 1, 4);
  p->SetFormat(&f);
  // 2^24 / 22050 is 760.87, cut to 760. A step built from this short reciprocal would be 760000,
  // or 998.9 Hz, which the 0.01 Hz tolerance below would reject.
  EXPECT_EQ(p->Engine()->reciprocalRate824, 760);
  EXPECT_EQ(p->Engine()->baseStep, p->Engine()->StepFor(1000.0f));
  const double hz = p->Engine()->baseStep * 22050.0 / 16777216.0;
  f = Format(44100, 1, 4);
  p->SetFormat(&f);
  EXPECT_NEAR(p->Engine()->baseStep * 44100.0 / 16777216.0, hz, 0.01);
  EXPECT_NEAR(hz, 1000.0, 0.01);
}

TEST(QelFxPTgParticle, ParametersAreFlooredAndClamped) {
  const ZvAudioFormat f = Format(22050, 1, 64);
  auto p = Make("", &f);
  const KSynthParticle* e = p->Engine();
  p->SetParam(QEL_FX_PARTICLE_ATTACK, 0);
  p->SetParam(QEL_FX_PARTICLE_DECAY, -5);
  // 167772 is 0.01 s in 8.24, the shortest attack and decay that can be set. Modulation can go
  // lower, to 0.001 s.
  EXPECT_EQ(e->attack, 167772);
  EXPECT_EQ(e->decay, 167772);
  struct Case {
    int32_t count;
    int sounding;
  };
  const Case cases[] = {{0, 1}, {-4, 1}, {3, 3}, {25, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    auto q = Make("1291=" + std::to_string(c.count) + ";", &f);
    // 200 blocks of 64 frames last 0.58 s, longer than the default cycle of 0.301 s, so each
    // element in use has begun. Unused ones keep step 0, which is how they are told apart.
    Render(q.get(), f, 200);
    int moving = 0;
    for (const KSynthParticleElement& el : q->Engine()->elements) moving += el.step != 0;
    EXPECT_EQ(moving, c.sounding);
  }
}

TEST(QelFxPTgParticle, ShortModulatedEnvelopesStayWithinThePeak) {
  // Attack and decay brought down to 0.001 s by modulation in every block:
  // 2^48 / duration no longer fits 32 bits, and the level must still ramp
  // between 0 and the peak.
  const ZvAudioFormat f = Format(44100, 1, 16);
  auto p = Make("1284=0.01;1285=0.;1286=0.01;1287=0.001;1291=2;", &f);
  const KSynthParticle* e = p->Engine();
  const int32_t peak = kOne / 2;  // amplitude 1.0 and note gain 1.0 over 2 elements
  std::vector<int32_t> block(16);
  int32_t highest = 0;
  for (int b = 0; b < 3000; ++b) {
    // Modulation lasts for one block and has to be sent again before each. Here -0.01 meets a set
    // time of 0.01 s, and the time used ends at 0.001 s, the 16777 checked below.
    p->SetParam(1297, -(kOne / 100));
    p->SetParam(1299, -(kOne / 100));
    p->Process(block.data(), nullptr);
    for (int i = 0; i < 2; ++i) {
      ASSERT_GE(e->elements[i].level, 0) << b;
      ASSERT_LE(e->elements[i].level, peak) << b;
      highest = std::max(highest, e->elements[i].level);
    }
  }
  EXPECT_EQ(e->elements[0].attack, 16777);
  // 2^48 / 16777 is about 1.7e10, beyond 32 bits. At the 0.01 s floor for set values the
  // reciprocal is about 1.7e9 and would still fit.
  EXPECT_EQ(e->elements[0].attackReciprocal, (int64_t(1) << 48) / 16777);
  // A level stuck at 0 would pass the range checks above, so it must also climb past half the
  // peak.
  EXPECT_GT(highest, peak / 2);
}

TEST(QelFxPTgParticle, ParameterStringRestoresEveryDefault) {
  const ZvAudioFormat f = Format(22050, 1, 64);
  auto p = Make("1280=1000;1291=3;1281=0.9;1288=2;", &f);
  const KSynthParticle* e = p->Engine();
  EXPECT_EQ(e->count, 3);
  EXPECT_EQ(e->pitchRatio, 4 * kOne);
  // A parameter string sets the values it names and puts the others back to their defaults, so the
  // four values given at creation are gone afterwards.
  p->SetParamsString("1283=0.5;", -1);
  EXPECT_EQ(e->amplitude, kOne / 2);
  EXPECT_EQ(e->count, 10);
  EXPECT_EQ(e->harmonics, kOne / 2);
  EXPECT_EQ(e->pitchRatio, kOne);
  EXPECT_EQ(e->baseStep, e->StepFor(400.0f));
  EXPECT_EQ(e->attack, 838860);
  EXPECT_EQ(e->decay, 3355443);
  EXPECT_EQ(e->useNotes, 1);
}

TEST(QelFxPTgParticle, ModulationActsForOneBlock) {
  const ZvAudioFormat f = Format(22050, 1, 64);
  auto p = Make("1281=0.;", &f);
  Render(p.get(), f, 20);
  // Frequency modulation 1.0 raises the pitch by half for one block; set
  // twice, the last value counts.
  const int32_t phase = p->Engine()->elements[0].phase;
  const int32_t step = p->Engine()->elements[0].step;
  p->SetParam(1293, kOne / 2);
  p->SetParam(1293, 0);
  // Setting a modulation raises this flag, and Process uses the values, zeroes them and lowers it
  // again.
  EXPECT_EQ(p->Engine()->modulated, 1);
  Render(p.get(), f, 1);
  EXPECT_EQ(p->Engine()->modulated, 0);
  for (int32_t m : p->Engine()->mod) EXPECT_EQ(m, 0);
  // The phase is 24 bits wide and wraps. At this pitch 64 steps of about 608,700 cover 2.3 cycles,
  // and the mask keeps the remainder. Had the first modulation value counted, the phase would land
  // elsewhere.
  EXPECT_EQ(p->Engine()->elements[0].phase, (phase + 64 * step) & 0xFFFFFF);
  // Amplitude modulation -1.0 silences the next block's end only.
  p->SetParam(1296, -kOne);
  Render(p.get(), f, 1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p->Engine()->elements[i].level, 0);
  Render(p.get(), f, 1);
  // Summed over all elements, because a single one may be in the silent part of its cycle.
  int32_t sum = 0;
  for (int i = 0; i < 10; ++i) sum += p->Engine()->elements[i].level;
  EXPECT_GT(sum, 0);
}

// The seed is the monotonic clock in milliseconds, so units created in the same millisecond play
// the same cloud. Both must be made before the clock moves on, or the sample comparison fails.
TEST(QelFxPTgParticle, SeededFromTheClockAndStereoIsTwoCopies) {
  PfFakeClock clock(777);
  PfClockOverride pin(&clock);
  const ZvAudioFormat mono = Format(22050, 1, 128);
  const ZvAudioFormat stereo = Format(22050, 2, 128);
  auto a = Make("", &mono);
  auto b = Make("", &stereo);
  EXPECT_EQ(a->Engine()->seed, 777u);
  std::vector<int32_t> ma = Render(a.get(), mono, 50);
  std::vector<int32_t> sb = Render(b.get(), stereo, 50);
  for (size_t i = 0; i < ma.size(); ++i) {
    ASSERT_EQ(sb[2 * i], ma[i]) << i;
    ASSERT_EQ(sb[2 * i + 1], ma[i]) << i;
  }
  clock.SetMonotonicMs(778);
  auto c = Make("", &mono);
  EXPECT_NE(Render(c.get(), mono, 50), ma);
}

TEST(QelFxPTgParticle, NamesModulationTableAndNoAllocation) {
  const ZvAudioFormat f = Format(22050, 2, 256);
  auto p = Make("1291=20;", &f);
  EXPECT_STREQ(p->GetParamText(QEL_FX_PARAM_DISPLAY_NAME), "Tone: Particle");
  EXPECT_STREQ(p->GetParamText(QEL_FX_PARAM_EDITOR_PATH),
               "corvastrelle/synvale/p/tg/particle/gui2");
  EXPECT_EQ(p->GetParam(QEL_FX_PARAM_TONE_GENERATOR), 1);
  const QelFxModTable* t = p->GetModTable();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->count, 9);
  EXPECT_STREQ(t->entries[8].name, "Elements");
  EXPECT_EQ(t->entries[8].modId, 1301);
  std::vector<int32_t> block(512);
  // Counted after the unit and the buffer exist, so only modulation and rendering can add to it.
  int64_t before = ZvTestAllocationCount();
  for (int b = 0; b < 100; ++b) {
    p->SetParam(1301, kOne / 2);
    p->Process(block.data(), nullptr);
  }
  EXPECT_EQ(ZvTestAllocationCount(), before);
}

}  // namespace
