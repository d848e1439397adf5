#include "fx/tone_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/zv_dsp.h"
#include "audio/zv_fixed.h"
#include "fx/fx_factory.h"

namespace {

constexpr int32_t kOne = ZV_FIXED_ONE;

KSynthVoiceState State(int32_t position, int32_t previous, int32_t step, uint32_t stepFraction,
                       uint32_t fraction, int32_t frames, int32_t end) {
  KSynthVoiceState s;
  s.position = position;
  s.previous = previous;
  s.step = step;
  s.stepFraction = stepFraction;
  s.fraction = fraction;
  s.frames = frames;
  s.gain = kOne;
  s.endPosition = end;
  s.endEnable = 1;
  return s;
}

TEST(KSynthMixVoice, HandComputedCases) {
  struct Case {
    const char* name;
    std::vector<int16_t> data;
    KSynthVoiceState state;
    int32_t loopLength;  // > 0: a loop ending at the end position
    bool released;
    bool endEnable;
    int result;
    std::vector<int32_t> out;  // the destination starts at 1 everywhere
    int32_t position, previous;
  };
  const Case cases[] = {
      // Half a sample per frame: every other frame lies between two samples,
      // (b - a) >> 7 times the 7-bit fraction 64.
      {"interpolation", {0, 1000, 2000, 3000}, State(1, 0, 0, 0x800000, 0, 4, 4), 0, false, true,
       1, {1, 1 + 256000, 1 + 512000, 1 + 768000}, 3, 2},
      // Landing exactly on the loop end goes on at the loop start and
      // interpolates from the last sample before the end into the start.
      {"exact loop wrap", {100, 200, 300, 400}, State(3, 2, 1, 0, 0x800000, 3, 4), 3, false, false,
       1, {1 + 179200, 1 + 153600, 1 + 128000}, 3, 2},
      // Crossing the end by more than a sample keeps the distance.
      {"loop wrap past the end", {100, 200, 300, 400}, State(3, 2, 2, 0, 0, 2, 4), 3, false, false,
       1, {1 + 153600, 1 + 102400}, 1, 3},
      // A released voice with a loop ends at the end position when the end
      // may finish it; frames after the end stay untouched.
      {"end of release", {100, 200, 300, 400}, State(3, 2, 1, 0, 0, 4, 4), 4, true, true, 2,
       {1 + 153600, 1, 1, 1}, 4, 3},
      // Held, the same voice loops on.
      {"held voice loops", {100, 200, 300, 400}, State(3, 2, 1, 0, 0, 3, 4), 4, false, true, 1,
       {1 + 153600, 1 + 204800, 1 + 51200}, 2, 1},
      {"sample end", {5, 6}, State(1, 0, 1, 0, 0, 3, 2), 0, false, true, 2, {1 + 2560, 1, 1}, 2,
       1},
      {"full scale", {32767, 32767}, State(1, 0, 0, 0, 0, 1, 2), 0, false, true, 1,
       {1 + 16776704}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KSynthVoiceState s = c.state;
    s.loopLength = c.loopLength;
    s.hasLoop = c.loopLength > 0;
    s.released = c.released;
    s.endEnable = c.endEnable;
    std::vector<int32_t> dst(c.out.size(), 1);
    EXPECT_EQ(KSynthMixVoice16(dst.data(), c.data.data(), &s), c.result);
    EXPECT_EQ(dst, c.out);
    EXPECT_EQ(s.position, c.position);
    EXPECT_EQ(s.previous, c.previous);
  }
}

TEST(KSynthMixVoice, EightBitMidpointIsSilenceAndGainRamps) {
  const uint8_t silent[] = {128, 128, 128, 128};
  KSynthVoiceState s = State(1, 0, 1, 0, 0, 2, 4);
  std::vector<int32_t> dst(2, 0);
  EXPECT_EQ(KSynthMixVoice8(dst.data(), silent, &s), 1);
  EXPECT_EQ(dst, std::vector<int32_t>({0, 0}));

  // 255 is 127 << 17; the gain falls by a quarter per frame and is kept.
  const uint8_t loud[] = {255, 255, 255, 255};
  KSynthVoiceState r = State(1, 0, 0, 0, 0, 3, 4);
  r.gainStep = -kOne / 4;
  std::vector<int32_t> out(3, 0);
  EXPECT_EQ(KSynthMixVoice8(out.data(), loud, &r), 1);
  const int32_t v = 127 << 17;
  EXPECT_EQ(out, std::vector<int32_t>({v, v * 3 / 4, v / 2}));
  EXPECT_EQ(r.gain, kOne / 4);
}

TEST(KSynthMixVoice, ZeroFramesChangeNothing) {
  const int16_t data[] = {1, 2, 3};
  KSynthVoiceState s = State(1, 0, 1, 0, 123, 0, 3);
  int32_t dst = 7;
  EXPECT_EQ(KSynthMixVoice16(&dst, data, &s), 1);
  EXPECT_EQ(dst, 7);
  EXPECT_EQ(s.position, 1);
  EXPECT_EQ(s.fraction, 123u);
}

// The kernels frame by frame, as the voice mixing is defined: the fast runs
// must give the same bits.
template <typename Sample>
int ReferenceMix(int32_t* dst, const Sample* data, KSynthVoiceState* s) {
  auto fetch = [&](int64_t i) {
    return sizeof(Sample) == 2 ? static_cast<int32_t>(data[i]) * 512
                               : (static_cast<int32_t>(data[i]) - 128) * 131072;
  };
  if (s->frames <= 0) return 1;
  const bool mayEnd = s->endEnable && (!s->hasLoop || s->released);
  int64_t position = s->position, previous = s->previous;
  uint32_t fraction = s->fraction & 0xFFFFFF;
  int32_t gain = s->gain;
  int result = 1;
  for (int32_t i = 0; i < s->frames; ++i) {
    const int32_t a = fetch(previous), b = fetch(position);
    const int32_t v = a + ((b - a) >> 7) * static_cast<int32_t>(fraction >> 17);
    dst[i] = ZvAddWrap(dst[i], ZvWrap32((static_cast<int64_t>(v) * gain) >> 24));
    gain = ZvAddWrap(gain, s->gainStep);
    fraction += s->stepFraction & 0xFFFFFF;
    const int64_t advance = s->step + static_cast<int64_t>(fraction >> 24);
    fraction &= 0xFFFFFF;
    if (advance <= 0) continue;
    position += advance;
    previous = position - 1;
    if (position < s->endPosition) continue;
    if (mayEnd || s->loopLength <= 0) {
      result = 2;
      break;
    }
    while (position >= s->endPosition + s->loopLength) {
      position -= s->loopLength;
      previous -= s->loopLength;
    }
    const bool exact = position == s->endPosition;
    position -= s->loopLength;
    previous = exact ? s->endPosition - 1 : previous - s->loopLength;
  }
  s->position = static_cast<int32_t>(position);
  s->previous = static_cast<int32_t>(previous);
  s->fraction = fraction;
  s->gain = gain;
  return result;
}

TEST(KSynthMixVoice, RunsMatchTheFrameByFrameDefinition) {
  uint32_t seed = 20240613;
  auto next = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  std::vector<int16_t> wave16(4096);
  std::vector<uint8_t> wave8(4096);
  for (size_t i = 0; i < wave16.size(); ++i) {
    wave16[i] = static_cast<int16_t>(next(65536) - 32768);
    wave8[i] = static_cast<uint8_t>(next(256));
  }
  for (int lanes : {16, 8, 0}) {
    SCOPED_TRACE(lanes ? std::to_string(lanes) + " vector lanes" : std::string("scalar"));
    KSynthMixVoice_LimitVectorLanes(lanes);
    int mismatches = 0;
    for (int round = 0; round < 6000 && mismatches < 3; ++round) {
      // Short and long loops, steps from a crawl to far beyond the loop,
      // released and held voices, gains up to the 32-bit edge.
      KSynthVoiceState s;
      const int32_t length = 2 + static_cast<int32_t>(next(3000));
      s.hasLoop = next(4) != 0;
      const int32_t loopStart = s.hasLoop ? static_cast<int32_t>(next(uint32_t(length - 1))) : 0;
      s.loopLength = s.hasLoop ? 1 + static_cast<int32_t>(next(uint32_t(length - loopStart))) : 0;
      s.endPosition = s.hasLoop ? loopStart + s.loopLength : length;
      s.endEnable = static_cast<int32_t>(next(2));
      s.released = static_cast<int32_t>(next(2));
      s.position = static_cast<int32_t>(next(uint32_t(s.endPosition)));
      s.previous = next(3) == 0 ? static_cast<int32_t>(next(uint32_t(s.endPosition)))
                                : std::max(s.position - 1, 0);
      const uint32_t kind = next(4);
      s.step = kind == 0 ? 0 : kind == 1 ? 1 : static_cast<int32_t>(next(kind == 2 ? 4 : 200));
      s.stepFraction = next(1u << 24);
      s.fraction = next(1u << 24);
      s.gain = static_cast<int32_t>(next(1u << 25)) - kOne + (next(8) == 0 ? 0x7F000000 : 0);
      s.gainStep = static_cast<int32_t>(next(0x2000)) - 0x1000;
      s.frames = static_cast<int32_t>(next(700));
      std::vector<int32_t> want(700), got(700);
      for (size_t i = 0; i < want.size(); ++i)
        want[i] = got[i] = static_cast<int32_t>(next(1u << 30));
      KSynthVoiceState r = s, t = s;
      const bool sixteen = next(4) != 0;
      const int expected = sixteen ? ReferenceMix(want.data(), wave16.data(), &r)
                                   : ReferenceMix(want.data(), wave8.data(), &r);
      const int result = sixteen ? KSynthMixVoice16(got.data(), wave16.data(), &t)
                                 : KSynthMixVoice8(got.data(), wave8.data(), &t);
      const bool same = result == expected && got == want && t.position == r.position &&
                        t.previous == r.previous && t.fraction == r.fraction && t.gain == r.gain;
      if (!same) {
        ++mismatches;
        ADD_FAILURE() << "round " << round << ": step " << s.step << "+" << s.stepFraction
                      << ", position " << s.position << "/" << s.previous << ", end "
                      << s.endPosition << ", loop " << s.loopLength << ", frames " << s.frames;
      }
    }
  }
  KSynthMixVoice_AllowVectorUnits(true);
}

// Steps below about two samples a frame let the vector kernels take a
// group's samples from neighbouring loads rather than a gather. Each wave
// here is exactly as long as its end, so a load past the readable end would
// be caught by the address checker, and the ends and loop starts lie within
// a load's width of the play position. Every vector width is compared.
TEST(KSynthMixVoice, NearbySampleLoadsMatchTheFrameByFrameDefinition) {
  uint32_t seed = 20261213;
  auto next = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  int mismatches = 0;
  for (int round = 0; round < 6000 && mismatches < 3; ++round) {
    const int lanes = round % 3 == 0 ? 16 : round % 3 == 1 ? 8 : 0;
    KSynthMixVoice_LimitVectorLanes(lanes);
    KSynthVoiceState s;
    const int32_t length = 2 + static_cast<int32_t>(next(round % 4 == 0 ? 40 : 1200));
    std::vector<int16_t> wave(static_cast<size_t>(length));
    for (int16_t& x : wave) x = static_cast<int16_t>(next(65536) - 32768);
    s.hasLoop = next(3) != 0;
    const int32_t loopStart = s.hasLoop ? static_cast<int32_t>(next(uint32_t(length - 1))) : 0;
    s.loopLength = s.hasLoop ? length - loopStart : 0;
    s.endPosition = length;
    s.endEnable = static_cast<int32_t>(next(2));
    s.released = static_cast<int32_t>(next(2));
    // Near the end as often as anywhere.
    const int32_t back = static_cast<int32_t>(next(24));
    s.position = next(2) ? std::max(1, length - 1 - back)
                         : 1 + static_cast<int32_t>(next(uint32_t(length - 1)));
    s.previous = s.position - 1;
    s.step = static_cast<int32_t>(next(3));  // 0, 1 or 2 samples and a fraction
    s.stepFraction = next(1u << 24);
    s.fraction = next(1u << 24);
    s.gain = static_cast<int32_t>(next(1u << 25)) - kOne;
    s.gainStep = static_cast<int32_t>(next(0x2000)) - 0x1000;
    s.frames = 1 + static_cast<int32_t>(next(500));
    std::vector<int32_t> want(500), got(500);
    for (size_t i = 0; i < want.size(); ++i)
      want[i] = got[i] = static_cast<int32_t>(next(1u << 30));
    KSynthVoiceState r = s, t = s;
    const int expected = ReferenceMix(want.data(), wave.data(), &r);
    const int result = KSynthMixVoice16(got.data(), wave.data(), &t);
    const bool same = result == expected && got == want && t.position == r.position &&
                      t.previous == r.previous && t.fraction == r.fraction && t.gain == r.gain;
    if (!same) {
      ++mismatches;
      ADD_FAILURE() << "round " << round << " (" << lanes << " lanes): step " << s.step << "+"
                    << s.stepFraction << ", position " << s.position << ", end " << s.endPosition
                    << ", loop " << s.loopLength << ", frames " << s.frames;
    }
  }
  KSynthMixVoice_LimitVectorLanes(16);
}

TEST(QelFxTg, NoteFrequencyAndPitchRatio) {
  // Octaves are exact; note 69 lies within a hundredth of a hertz of 440.
  EXPECT_EQ(QelFxTg_NoteFrequency(81), 2 * QelFxTg_NoteFrequency(69));
  EXPECT_EQ(QelFxTg_NoteFrequency(45) * 4, QelFxTg_NoteFrequency(69) & ~int64_t{3});
  EXPECT_NEAR(QelFxTg_NoteFrequency(69) / 4096.0, 440.0, 0.01);
  EXPECT_EQ(QelFxTg_NoteFrequency(60), 1071595);

  struct Case {
    int64_t semitones20;
    int32_t octaves;
    double ratio;
  };
  const Case cases[] = {{0, 0, 1.0},
                        {12 << 20, 1, 1.0},
                        {-(12 << 20), -1, 1.0},
                        {int64_t{24} << 20, 2, 1.0},
                        {int64_t{96} << 20, 8, 1.0},
                        {7 << 20, 0, 1.4983},
                        {-(5 << 20), -1, 1.4983}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.semitones20);
    int32_t mantissa = 0, octaves = 0;
    QelFxTg_PitchRatio(c.semitones20, &mantissa, &octaves);
    EXPECT_EQ(octaves, c.octaves);
    EXPECT_NEAR(mantissa / double(kOne), c.ratio, 0.0005);
  }
}

// A tone generator with the voice pool's format: mono, 220 frames at
// 22,050 Hz, adding into the block.
struct Voice {
  ZvRef<QelFxP> unit;
  QelFxPTg* tg = nullptr;
  std::vector<int16_t> samples;
  QelFxTgWave wave;
  QelFxTgArticulation art;

  Voice() {
    QelFxRegisterCoreUnits();
    ZvPtrResult<QelFxP> made = QelFxP_CreateUnit("corvastrelle/synvale/p/tg/class", nullptr);
    unit = ZvRef<QelFxP>::Adopt(made.ptr);
    tg = static_cast<QelFxPTg*>(unit.get());
    ZvAudioFormat f{24, 22050, 1, 220, 220, 880};
    unit->SetFormat(&f);
    unit->SetParam(QEL_FX_TG_ADD, 1);
    for (int i = 0; i < 64; ++i) samples.push_back(int16_t(i < 32 ? 10000 : -10000));
    wave.owner = this;
    wave.sampleRate = 28160;
    wave.unityNote = 69;
    wave.loopCount = 1;
    wave.loopLength = 64;
    wave.data = samples.data();
    wave.length = 64;
    for (int32_t& w : art.words) w = QEL_FX_TG_ABSENT;
    art.words[0] = 116;
    art.words[QEL_FX_TG_ART_ATTACK] = 0;
    art.words[QEL_FX_TG_ART_RELEASE] = 20;
    art.words[QEL_FX_TG_ART_SUSTAIN] = 100;
  }
  ZvResult On(int32_t note, int32_t velocity = 127, const QelFxTgShape* shape = nullptr) {
    QelFxTgStartRecord r;
    r.note = note;
    r.velocity = velocity;
    r.wave = &wave;
    r.articulation = &art;
    r.shape = shape;
    return unit->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&r));
  }
  int Block(std::vector<int32_t>* out = nullptr) {
    std::vector<int32_t> b(220, 0);
    int r = unit->Process(b.data(), nullptr);
    if (out) *out = b;
    return r;
  }
};

TEST(QelFxPTg, StepFollowsTheNoteExactly) {
  Voice v;
  const int64_t unity = (int64_t{28160} << 24) / 22050;
  struct Case {
    int32_t note;
    int64_t step;
  };
  const Case cases[] = {{69, unity}, {81, (int64_t{2 * 28160} << 24) / 22050},
                        {93, (int64_t{4 * 28160} << 24) / 22050}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    ASSERT_EQ(v.On(c.note), ZV_OK);
    EXPECT_EQ(v.tg->CurrentStep(), c.step);
  }
}

TEST(QelFxPTg, ReportsItsStateThroughTheQueries) {
  Voice v;
  EXPECT_EQ(v.unit->GetParam(QEL_FX_PARAM_TONE_GENERATOR), 1);
  ASSERT_EQ(v.On(72), ZV_OK);
  EXPECT_EQ(v.unit->GetParam(QEL_FX_TG_NOTE), 72);
  EXPECT_EQ(v.unit->GetParam(QEL_FX_TG_PLAYING), 1);
  EXPECT_EQ(v.unit->GetParam(QEL_FX_TG_HELD), 1);
  EXPECT_EQ(v.unit->GetParam(QEL_FX_PARAM_NOTE_RELEASE), 0);
  std::vector<int32_t> out;
  EXPECT_EQ(v.Block(&out), 1);
  EXPECT_GT(*std::max_element(out.begin(), out.end()), 0);

  v.unit->SetParam(QEL_FX_PARAM_NOTE_OFF, 0);
  EXPECT_EQ(v.unit->GetParam(QEL_FX_TG_RELEASING), 1);
  EXPECT_EQ(v.unit->GetParam(QEL_FX_TG_HELD), 0);
  // A 20 ms release ends within a few blocks; then the voice reports it.
  int result = 1;
  for (int i = 0; i < 10 && result == 1; ++i) result = v.Block();
  EXPECT_EQ(result, 2);
  EXPECT_EQ(v.unit->GetParam(QEL_FX_TG_PLAYING), 0);
  EXPECT_EQ(v.unit->GetParam(QEL_FX_PARAM_NOTE_RELEASE), 1);
  EXPECT_EQ(v.Block(), 2);
}

TEST(QelFxPTg, StopSilencesAtOnceAndKillFadesWithinABlock) {
  Voice stop;
  ASSERT_EQ(stop.On(69), ZV_OK);
  stop.Block();
  stop.unit->SetParam(QEL_FX_PARAM_NOTE_STOP, 0);
  std::vector<int32_t> out;
  EXPECT_EQ(stop.Block(&out), 2);
  EXPECT_EQ(out, std::vector<int32_t>(220, 0));

  Voice kill;
  ASSERT_EQ(kill.On(69), ZV_OK);
  kill.Block();
  kill.unit->SetParam(QEL_FX_PARAM_NOTE_RELEASE, 0);
  EXPECT_EQ(kill.unit->GetParam(QEL_FX_PARAM_NOTE_RELEASE), 1);
  EXPECT_EQ(kill.Block(&out), 2);
  EXPECT_NE(out[0], 0);                // the last block fades out
  EXPECT_LT(std::abs(out[219]), std::abs(out[0]) / 8 + 1);
}

TEST(QelFxPTg, ForgettingItsSetDropsTheWave) {
  Voice v;
  ASSERT_EQ(v.On(69), ZV_OK);
  v.unit->SetParam(QEL_FX_TG_FORGET_SET, reinterpret_cast<intptr_t>(&v.samples));  // other set
  EXPECT_EQ(v.Block(), 1);
  v.unit->SetParam(QEL_FX_TG_FORGET_SET, reinterpret_cast<intptr_t>(&v));
  // Finished once, so its owner frees it; never reads the wave again.
  EXPECT_EQ(v.Block(), 2);
  EXPECT_EQ(v.Block(), 0);
}

TEST(QelFxPTg, RefusesARecordWithoutWaveOrArticulation) {
  Voice v;
  QelFxTgStartRecord r;
  r.note = 60;
  r.wave = &v.wave;
  EXPECT_EQ(v.unit->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&r)), ZV_ERR_ARG);
  EXPECT_EQ(v.unit->SetParam(QEL_FX_PARAM_NOTE_ON, 0), ZV_ERR_ARG);
  EXPECT_EQ(v.Block(), 0);
}

TEST(QelFxPTg, ALoopOutsideTheWavePlaysAsNoLoop) {
  Voice v;
  v.wave.loopStart = 60;
  v.wave.loopLength = 10;  // past the 64 samples
  ASSERT_EQ(v.On(69), ZV_OK);
  EXPECT_EQ(v.tg->State().hasLoop, 0);
  EXPECT_EQ(v.tg->State().endPosition, 64);
  // 64 samples at 1.28 per frame end within the first block.
  EXPECT_EQ(v.Block(), 2);
}

TEST(QelFxPTg, BendOfTheModulationRecordMovesThePitch) {
  Voice v;
  ASSERT_EQ(v.On(69), ZV_OK);
  QelFxTgModRecord mod;
  mod.bend = 12 << 20;  // an octave up
  std::vector<int32_t> b(220, 0);
  v.unit->Process(b.data(), &mod);
  EXPECT_EQ(int64_t{v.tg->State().step} << 24 | v.tg->State().stepFraction,
            2 * v.tg->CurrentStep());
}

TEST(QelFxPTg, TheSecondEnvelopeMovesThePitchByItsDepth) {
  Voice v;
  // Up 700 cents for 20 ms, then straight down over 100 ms to 40 % of it.
  v.art.words[QEL_FX_TG_ART_PITCH_ATTACK] = 0;
  v.art.words[QEL_FX_TG_ART_PITCH_HOLD] = 20;
  v.art.words[QEL_FX_TG_ART_PITCH_DECAY] = 100;
  v.art.words[QEL_FX_TG_ART_PITCH_SUSTAIN] = 40;
  QelFxTgShape shape;
  shape.pitchEnvelope = 700;
  ASSERT_EQ(v.On(69, 127, &shape), ZV_OK);
  auto cents = [&] {
    const int64_t step = int64_t{v.tg->State().step} << 24 | v.tg->State().stepFraction;
    return 1200.0 * std::log2(double(step) / double(v.tg->CurrentStep()));
  };
  v.Block();  // the block starts before the attack's first sample
  v.Block();
  EXPECT_NEAR(cents(), 700.0, 1.0);
  for (int i = 0; i < 20; ++i) v.Block();
  EXPECT_NEAR(cents(), 280.0, 1.0);
  // Without a depth the note stays on its pitch, whatever the words say.
  Voice plain;
  plain.art = v.art;
  ASSERT_EQ(plain.On(69), ZV_OK);
  for (int i = 0; i < 3; ++i) plain.Block();
  EXPECT_EQ(int64_t{plain.tg->State().step} << 24 | plain.tg->State().stepFraction,
            plain.tg->CurrentStep());
}

TEST(QelFxPTg, ANoteInDecibelsEndsOnceItFallsUnderHalfAStepOf16Bits) {
  // A region 40 dB down: the note passes 2^-16 of full scale (-96.3 dB)
  // 56.3 dB into a 96 dB fall, 58.7 % of the way. Decay and release take
  // 1 s, 100 blocks of 220 frames; the hold 10 ms, one block.
  const double way = (20.0 * std::log10(65536.0) - 40.0) / 96.0;
  struct Case {
    const char* name;
    int32_t range;    // centibels; 0: the halving envelope
    int32_t sustain;  // percent
    bool release;     // let go after five blocks
    double blocks;    // until the voice ends (0: it still plays after 300)
  } cases[] = {
      {"released in decibels", 960, 100, true, 5 + 100 * way},
      {"held, decaying to silence", 960, 0, false, 1 + 100 * way},
      {"held above the floor", 960, 50, false, 0},
      {"released, halving", 0, 100, true, 5 + 100},
      {"held at a silent sustain, halving", 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Voice v;
    // With the velocity's own gain, 0.01 of full scale.
    v.art.words[QEL_FX_TG_ART_GAIN] =
        static_cast<int32_t>((int64_t{167772} << 24) / ZvDsp_VolumeCurve()[127]);
    v.art.words[QEL_FX_TG_ART_HOLD] = 10;
    v.art.words[QEL_FX_TG_ART_DECAY] = 1000;
    v.art.words[QEL_FX_TG_ART_RELEASE] = 1000;
    v.art.words[QEL_FX_TG_ART_SUSTAIN] = c.sustain;
    QelFxTgShape shape;
    shape.envelopeRange = c.range;
    ASSERT_EQ(v.On(69, 127, &shape), ZV_OK);
    int blocks = 0, result = 1;
    while (result == 1 && blocks < 300) {
      if (c.release && blocks == 5) v.unit->SetParam(QEL_FX_PARAM_NOTE_OFF, 0);
      result = v.Block();
      ++blocks;
    }
    if (c.blocks == 0) {
      EXPECT_EQ(result, 1);
    } else {
      EXPECT_EQ(result, 2);
      EXPECT_NEAR(blocks, c.blocks, 1.5);
    }
  }
}

TEST(QelFxPTg, AnAttackInDecibelsPeaksAfterItsOwnTimeWithinTheFirstBlock) {
  // A 1 ms attack (22 frames) in a block of 220: in decibels the note is at
  // its peak from there on, as a drum hit or a click needs; the halving
  // envelope keeps rising over the whole block.
  struct Case {
    const char* name;
    int32_t range;  // centibels; 0: the halving envelope
    bool peaks;     // at its peak over frames 30-80
  } cases[] = {{"in decibels", 960, true}, {"halving", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Voice v;
    v.art.words[QEL_FX_TG_ART_ATTACK] = 1;
    QelFxTgShape shape;
    shape.envelopeRange = c.range;
    ASSERT_EQ(v.On(69, 127, &shape), ZV_OK);
    std::vector<int32_t> first, second;
    v.Block(&first);
    v.Block(&second);
    auto peak = [](const std::vector<int32_t>& b, int from, int to) {
      int32_t most = 0;
      for (int i = from; i < to; ++i) most = std::max(most, std::abs(b[size_t(i)]));
      return double(most);
    };
    const double early = peak(first, 30, 80), held = peak(second, 0, 220);
    ASSERT_GT(held, 0.0);
    if (c.peaks)
      EXPECT_GT(early, 0.95 * held);
    else
      EXPECT_LT(early, 0.5 * held);
  }
}

TEST(QelFxPTg, AnswersTheKeyGroupOfItsNote) {
  Voice v;
  QelFxTgShape shape;
  shape.keyGroup = 3;
  ASSERT_EQ(v.On(69, 127, &shape), ZV_OK);
  EXPECT_EQ(v.unit->GetParam(QEL_FX_TG_KEY_GROUP), 3);
  ASSERT_EQ(v.On(70), ZV_OK);
  EXPECT_EQ(v.unit->GetParam(QEL_FX_TG_KEY_GROUP), 0);
}

TEST(QelFxPTg, IgnoresDryAndWet) {
  Voice v;
  v.unit->SetParam(QEL_FX_PARAM_WET, 0);
  ASSERT_EQ(v.On(69), ZV_OK);
  std::vector<int32_t> out;
  v.Block(&out);
  EXPECT_GT(*std::max_element(out.begin(), out.end()), 0);
}

}  // namespace

TEST(QelFxPTg, GlideBetweenExtremeStepsStaysDefined) {
  // A huge wave rate puts the target step at its ceiling while the glide
  // starts far below it: the glide product must not overflow.
  Voice v;
  v.wave.sampleRate = 1 << 30;
  v.unit->SetParam(QEL_FX_TG_GLIDE, 50);
  QelFxTgStartRecord r;
  r.note = 127;
  r.lastNote = 0;  // glide up from the lowest note
  r.velocity = 127;
  r.wave = &v.wave;
  r.articulation = &v.art;
  ASSERT_EQ(v.unit->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&r)), ZV_OK);
  const int64_t before = v.tg->CurrentStep();
  for (int i = 0; i < 4; ++i) v.Block();
  EXPECT_GT(v.tg->CurrentStep(), before);
}
