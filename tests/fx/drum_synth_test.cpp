/*
 * Exercises the drum synthesiser unit from outside and through its voice state. Each test builds a
 * unit from a text such as "tg/dsynth 1280=1;", starts notes by passing a record to SetParam, and
 * then pulls audio block by block with Process. Results are checked either as exact fixed-point
 * samples, often against a second unit given equivalent settings, or by reading the fields that
 * Voice() exposes. A note has to be started before its blocks are rendered, and modulation inputs
 * must be set again for each block that should hear them.
 */
#include "fx/drum_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fx/fx_factory.h"
#include "platform/pf_clock.h"
#include "tests/common/alloc_count.h"

namespace {

// 1.0 in 8.24 fixed point, 16777216; a level of 0.75 is therefore 12582912.
constexpr int32_t kOne = ZV_FIXED_ONE;

ZvAudioFormat Format(int32_t rate, int32_t channels, int32_t frames) {
  ZvAudioFormat f{};
  EXPECT_EQ(ZvAudioFormat_Make(rate, channels, frames, &f), ZV_OK);
  return f;
}

// The core units are registered first so that the factory can resolve the name. The cast is
// unchecked and relies on the text starting with "tg/dsynth".
ZvRef<QelFxPTgDsynth> Make(const std::string& params, const ZvAudioFormat& format) {
  QelFxRegisterCoreUnits();
  std::string text = "tg/dsynth " + params;
  ZvPtrResult<QelFxP> made = QelFxP_CreateFromText(text.c_str(), -1, &format);
  EXPECT_TRUE(made.ok()) << text;
  return ZvRef<QelFxPTgDsynth>::Adopt(static_cast<QelFxPTgDsynth*>(made.ptr));
}

// The record is a local, so the unit must take what it needs from it before SetParam returns.
ZvResult NoteOn(QelFxP* unit, int32_t note, int32_t velocity) {
  QelFxTgStartRecord r;
  r.note = note;
  r.velocity = velocity;
  return unit->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&r));
}

// The buffer starts with a non-zero fill and is reused between blocks, so samples the unit fails
// to overwrite show up as the fill or as old audio. Output is interleaved and samplesPerBlock
// counts all channels.
std::vector<int32_t> Render(QelFxP* unit, const ZvAudioFormat& f, int blocks) {
  std::vector<int32_t> out;
  std::vector<int32_t> block(size_t(f.samplesPerBlock), 0x5A5A5A);
  for (int b = 0; b < blocks; ++b) {
    EXPECT_EQ(unit->Process(block.data(), nullptr), 0);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

int64_t LastNonZero(const std::vector<int32_t>& s) {
  for (size_t i = s.size(); i-- > 0;)
    if (s[i] != 0) return int64_t(i);
  return -1;
}

// Measures pitch from rising zero crossings, placing each between two samples by linear
// interpolation: from -1 to 3 the crossing lies 0.25 of a sample after the first. N crossings span
// N - 1 periods; fewer than three give 0.
double Frequency(const std::vector<int32_t>& s, int32_t rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      double t = double(i - 1) + double(-s[i - 1]) / (double(s[i]) - double(s[i - 1]));
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings < 3 ? 0.0 : (crossings - 1) * double(rate) / (last - first);
}

TEST(QelFxPTgDsynth, ClickThenSilenceFromAbout215Ms) {
  struct Case {
    int32_t channels;
    const char* params;
  };
  const Case cases[] = {{1, "1280=1;"}, {2, "1280=1;"}, {1, "1280=1;1281=0.;"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " " + c.params);
    const ZvAudioFormat f = Format(44100, c.channels, 256);
    auto d = Make(c.params, f);
    ASSERT_EQ(NoteOn(d.get(), 60, 127), ZV_OK);
    std::vector<int32_t> out = Render(d.get(), f, 172);  // 1 s
    // The click is exactly +1.0, -1.0, whatever the velocity.
    for (int ch = 0; ch < c.channels; ++ch) {
      EXPECT_EQ(out[size_t(ch)], kOne);
      EXPECT_EQ(out[size_t(c.channels + ch)], -kOne);
    }
    // Dividing the interleaved index by the channel count gives the last sounding frame, and
    // adding 1 gives the first silent one.
    double silentFrom = double(LastNonZero(out) / c.channels + 1) / 44100.0;
    // Oscillator 2 ends last: delay 0.005 + attack 0.01 + decay 0.2 s, on a
    // clock of 380 / 2^24 s per sample (0.1 % slow at 44.1 kHz).
    EXPECT_GT(silentFrom, 0.210);
    // 0.215 s on the slow clock takes about 9493 samples, or 0.2153 s of real time, hence a limit
    // slightly above the nominal length.
    EXPECT_LE(silentFrom, 0.2155);
    EXPECT_TRUE(d->Voice()->IsIdle());
    RecordProperty("silent_from_s_" + std::to_string(c.channels), std::to_string(silentFrom));
  }
}

TEST(QelFxPTgDsynth, VelocityZeroRestartsNothing) {
  const ZvAudioFormat f = Format(22050, 1, 128);
  auto d = Make("", f);
  NoteOn(d.get(), 60, 0);
  EXPECT_TRUE(d->Voice()->IsIdle());
  EXPECT_EQ(d->Voice()->velocityGain, 0);
  for (int32_t v : Render(d.get(), f, 4)) ASSERT_EQ(v, 0);
  // During a note it silences the voice without restarting it.
  NoteOn(d.get(), 60, 100);
  Render(d.get(), f, 2);
  const int64_t time = d->Voice()->time;
  NoteOn(d.get(), 60, 0);
  std::vector<int32_t> out = Render(d.get(), f, 1);
  // The voice clock keeps running through the silenced block. Its step is truncated to a whole
  // number: 2^24 / 22050 is about 760.9, so each sample adds 760 and the block adds 97280.
  EXPECT_EQ(d->Voice()->time, time + 128 * int64_t(ZvTruncToInt32(double(1.0f / 22050.0f * 16777216.0f))));
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], 0) << i;
}

// Out-of-range Q must sound exactly like the nearest limit, 0.3 or 40. Noise is left on, so the
// clock is pinned to make the two units comparable sample by sample.
TEST(QelFxPTgDsynth, QIsHeldWithinItsRangeInEveryBlock) {
  PfFakeClock clock(4242);
  PfClockOverride pin(&clock);
  const ZvAudioFormat f = Format(22050, 1, 128);
  struct Case {
    const char* q;
    const char* same;
  };
  // Q -0.001 once made 10 Q + 0.01 zero, a division by zero.
  const Case cases[] = {{"1287=-0.001;", "1287=0.3;"}, {"1287=100.;", "1287=40.;"}};
  for (const char* type : {"1289=0;", "1289=1;", "1289=2;"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(type) + c.q);
      auto a = Make(std::string(type) + c.q, f);
      auto b = Make(std::string(type) + c.same, f);
      NoteOn(a.get(), 50, 127);
      NoteOn(b.get(), 50, 127);
      EXPECT_EQ(Render(a.get(), f, 40), Render(b.get(), f, 40));
    }
  }
}

// Type 2 serves as the control: it must differ, otherwise the equality of types 3 and 0 could also
// come from a type setting that has no effect.
TEST(QelFxPTgDsynth, FilterTypesOtherThanOneAndTwoAreLowPass) {
  PfFakeClock clock(99);
  PfClockOverride pin(&clock);
  const ZvAudioFormat f = Format(22050, 1, 128);
  auto three = Make("1289=3;", f);
  auto zero = Make("1289=0;", f);
  auto band = Make("1289=2;", f);
  for (QelFxP* u : {static_cast<QelFxP*>(three.get()), static_cast<QelFxP*>(zero.get()),
                    static_cast<QelFxP*>(band.get())})
    NoteOn(u, 40, 127);
  std::vector<int32_t> lowPass = Render(zero.get(), f, 20);
  EXPECT_EQ(Render(three.get(), f, 20), lowPass);
  EXPECT_NE(Render(band.get(), f, 20), lowPass);
}

TEST(QelFxPTgDsynth, EmptyAndOneFrameBlocks) {
  // No frames: the block and the voice are left alone.
  ZvAudioFormat empty{24, 22050, 1, 0, 0, 0};
  // The unit is created with a valid format and then switched, so the zero-frame case reaches
  // Process itself.
  auto d = Make("1280=1;", Format(22050, 1, 8));
  d->SetFormat(&empty);
  NoteOn(d.get(), 60, 127);
  int32_t sentinel[4] = {9, 9, 9, 9};
  EXPECT_EQ(d->Process(sentinel, nullptr), 0);
  EXPECT_EQ(sentinel[0], 9);
  EXPECT_EQ(d->Voice()->time, 0);
  // One frame: the click writes its first sample only.
  ZvAudioFormat one = Format(22050, 1, 1);
  d->SetFormat(&one);
  NoteOn(d.get(), 60, 127);
  EXPECT_EQ(d->Process(sentinel, nullptr), 0);
  EXPECT_EQ(sentinel[0], kOne);
  EXPECT_EQ(sentinel[1], 9);
  EXPECT_EQ(d->Process(sentinel, nullptr), 0);
  // The click's second sample is dropped when the block has no room for it, not carried into the
  // next block.
  EXPECT_NE(sentinel[0], -kOne);
  EXPECT_EQ(sentinel[1], 9);
}

// Unlike a retrigger, a stop followed by a silent block leaves no tail to fade, so the next note
// must match a new unit exactly.
TEST(QelFxPTgDsynth, StopSilencesAndTheNextNoteStartsClean) {
  // Without noise the voice is deterministic.
  const ZvAudioFormat f = Format(22050, 1, 128);
  const std::string params = "1281=0.;1291=0.5;";
  auto d = Make(params, f);
  auto fresh = Make(params, f);
  NoteOn(d.get(), 45, 127);
  Render(d.get(), f, 3);
  d->SetParam(QEL_FX_PARAM_NOTE_STOP, 0);
  for (int32_t v : Render(d.get(), f, 1)) ASSERT_EQ(v, 0);
  EXPECT_EQ(d->GetParam(QEL_FX_TG_PLAYING), 0);
  NoteOn(d.get(), 45, 127);
  NoteOn(fresh.get(), 45, 127);
  EXPECT_EQ(Render(d.get(), f, 3), Render(fresh.get(), f, 3));
}

TEST(QelFxPTgDsynth, ARetriggerFadesThePreviousBlocksLastSample) {
  const ZvAudioFormat f = Format(22050, 1, 128);
  const std::string params = "1281=0.;1291=0.5;";
  auto d = Make(params, f);
  auto fresh = Make(params, f);
  NoteOn(d.get(), 45, 127);
  std::vector<int32_t> before = Render(d.get(), f, 3);
  const int32_t last = before.back();
  ASSERT_NE(last, 0);
  NoteOn(d.get(), 45, 127);
  NoteOn(fresh.get(), 45, 127);
  std::vector<int32_t> got = Render(d.get(), f, 1);
  std::vector<int32_t> clean = Render(fresh.get(), f, 1);
  // The old sample fades linearly over the block: sample 0 adds all of it, sample 64 half, and
  // sample 127 the last 1/128.
  const int32_t ramp = d->Voice()->rampStep;
  EXPECT_EQ(ramp, kOne / 128);
  for (int i = 0; i < 128; ++i)
    EXPECT_EQ(got[size_t(i)], clean[size_t(i)] + ZvMul824(last, kOne - i * ramp)) << i;
}

TEST(QelFxPTgDsynth, WithoutNotesOscillatorOneRunsAtFreq1) {
  const ZvAudioFormat f = Format(44100, 1, 441);
  // Oscillator 1 alone, long and undamped, at 440 Hz whatever the note.
  auto d = Make("1290=0;1296=440000;1291=1.;1299=0.;1281=0.;1293=10.;1297=0.;1298=0.;", f);
  NoteOn(d.get(), 30, 127);
  std::vector<int32_t> out = Render(d.get(), f, 50);
  // The first 0.1 s is skipped so that the start of the note does not affect the reading. The
  // tolerance is tight enough to notice pitch derived from the truncated voice clock, which would
  // read about 439.5 Hz.
  EXPECT_NEAR(Frequency(std::vector<int32_t>(out.begin() + 4410, out.end()), 44100), 440.0, 0.2);
  // A new Freq1 is heard from the next block.
  d->SetParam(QEL_FX_DRUM_FREQ1, 880000);
  out = Render(d.get(), f, 50);
  EXPECT_NEAR(Frequency(out, 44100), 880.0, 0.4);
}

// A parameter string first puts back the defaults of settings it does not name, here level 2,
// filter frequency and click. Freq1 is the exception and keeps 1500 thousandths, 1.5 Hz.
TEST(QelFxPTgDsynth, ParameterStringRestoresAllButFreq1) {
  const ZvAudioFormat f = Format(22050, 1, 64);
  auto d = Make("1296=1500;1299=0.1;1286=200;1280=1;", f);
  const KSynthDrum* v = d->Voice();
  EXPECT_EQ(v->level2, ZvTruncToInt32(0.1 * kOne));
  d->SetParam(1315, kOne / 4);  // pending modulation stays
  d->SetParamsString("1291=0.5;", -1);
  EXPECT_EQ(v->level1, kOne / 2);
  EXPECT_EQ(v->level2, 12582912);
  EXPECT_EQ(v->fFreq, 6000.0f);
  EXPECT_EQ(v->addClick, 0);
  EXPECT_FLOAT_EQ(v->freq1, 1.5f);
  EXPECT_EQ(v->modulated, 1);
  // Input 1315 is entry 8 of the modulation table, so its value sits in mod[8].
  EXPECT_EQ(v->mod[8], kOne / 4);
}

// The default 6000 Hz plus 5000 Hz must give the same filter as a unit set to 11000 Hz. Comparing
// coefficients instead of samples keeps the noise out of the result.
TEST(QelFxPTgDsynth, FilterFrequencyModulationLastsOneBlock) {
  const ZvAudioFormat f = Format(44100, 1, 64);
  auto d = Make("", f);
  auto high = Make("1286=11000;", f);
  NoteOn(d.get(), 60, 127);
  NoteOn(high.get(), 60, 127);
  Render(d.get(), f, 1);
  Render(high.get(), f, 1);
  int32_t plain[5];
  std::memcpy(plain, d->Voice()->coef, sizeof plain);
  // 1.0 on input 1312 adds 5000 Hz for one block.
  d->SetParam(1312, kOne);
  Render(d.get(), f, 1);
  EXPECT_EQ(std::memcmp(d->Voice()->coef, high->Voice()->coef, sizeof plain), 0);
  Render(d.get(), f, 1);
  EXPECT_EQ(std::memcmp(d->Voice()->coef, plain, sizeof plain), 0);
  EXPECT_EQ(d->Voice()->modulated, 0);
}

TEST(QelFxPTgDsynth, RecordsNamesAndNoAllocation) {
  const ZvAudioFormat f = Format(22050, 2, 256);
  auto d = Make("1280=1;", f);
  EXPECT_EQ(d->SetParam(QEL_FX_PARAM_NOTE_ON, 0), ZV_ERR_ARG);
  // The mixer's chain notification: 36 zero bytes with the size in front.
  alignas(16) unsigned char zeroed[36] = {};
  zeroed[0] = 36;
  // Note and velocity both read as zero here, so the record is accepted but the voice stays idle.
  EXPECT_EQ(d->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(zeroed)), ZV_OK);
  EXPECT_TRUE(d->Voice()->IsIdle());
  // This record holds only its size, 8, and a note. The note is stored, but without a velocity
  // nothing sounds, not even the enabled click.
  QelFxNoteRecord shortRecord{8, 64};
  EXPECT_EQ(d->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&shortRecord)), ZV_OK);
  EXPECT_EQ(d->GetParam(QEL_FX_TG_NOTE), 64);
  for (int32_t v : Render(d.get(), f, 2)) ASSERT_EQ(v, 0);

  EXPECT_STREQ(d->GetParamText(QEL_FX_PARAM_DISPLAY_NAME), "Tone: DSynth");
  EXPECT_STREQ(d->GetParamText(QEL_FX_PARAM_EDITOR_PATH), "corvastrelle/synvale/p/tg/dsynth/gui2");
  EXPECT_EQ(d->GetParam(QEL_FX_PARAM_TONE_GENERATOR), 1);
  const QelFxModTable* t = d->GetModTable();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->count, 24);
  EXPECT_STREQ(t->entries[0].name, "F Att Level");
  EXPECT_EQ(t->entries[8].paramId, QEL_FX_DRUM_A_LEVEL1);
  EXPECT_EQ(t->entries[8].modId, 1315);
  EXPECT_EQ(t->entries[23].modId, 1330);

  // A full note with click, noise and modulation: no allocation per block.
  std::vector<int32_t> block(512);
  // Counting starts after the unit and block exist. The loop then covers SetParam as well as
  // Process, with a new note every tenth block and the modulation renewed each time because it
  // lasts one block.
  int64_t before = ZvTestAllocationCount();
  for (int b = 0; b < 40; ++b) {
    if (b % 10 == 0) NoteOn(d.get(), 40 + b, 127);
    d->SetParam(1312, kOne / 8);
    d->Process(block.data(), nullptr);
  }
  EXPECT_EQ(ZvTestAllocationCount(), before);
}

}  // namespace
