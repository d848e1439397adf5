/*
 * Creates reverb units at several rates, feeds them impulses, noise or silence, and compares the
 * output and the derived settings with values worked out here. The signal passes the pre-delay, a
 * set of parallel combs and then the allpasses, with separate lines for the second channel.
 * Changing a count, the time or the rate makes the unit recompute its gain, feedback and line
 * lengths, and the tests read those through AsReverb. Times and levels are 8.24 fixed point.
 */
#include "fx/reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/zv_simd.h"
#include "fx/fx_factory.h"
#include "tests/fx/fx_b_signals.h"

namespace {

// Borrows the pointer: the ref still owns the unit and has to outlive the result. The cast is
// unchecked, so the unit must have been created as "reverb".
QelFxPReverb* AsReverb(const ZvRef<QelFxP>& unit) { return static_cast<QelFxPReverb*>(unit.get()); }

// Refuses each allocation whatever its size, once it is installed with QelFxB_SetAllocRefusal.
bool RefuseAll(int64_t) { return true; }

// Cuts toward zero instead of rounding, so 0.01 becomes 167772. Expected values compared for
// equality depend on this.
constexpr int32_t Fx(double v) { return static_cast<int32_t>(v * 16777216.0); }

}  // namespace

// Time and damping are those of preset 0, but the rest is not: selecting that preset explicitly
// gives 6 combs and a low-pass of 0.73, where a new unit has one comb and the lowest low-pass,
// 0.02 or 335544.
TEST(QelFxPReverb, StartsAsPresetZeroWithOneCombAndTheLowestLowPass) {
  ZvRef<QelFxP> unit = MakeFxB("reverb", 44100, 2, 64);
  ASSERT_TRUE(unit);
  struct Case {
    int32_t id;
    intptr_t value;
  } cases[] = {
      {QEL_FX_REVERB_COMBS, 1},           {QEL_FX_REVERB_ALLPASSES, 2},
      {QEL_FX_REVERB_TIME, 18454937},     {QEL_FX_REVERB_DAMPING, Fx(0.17)},
      {QEL_FX_REVERB_LOWPASS, 335544},    {QEL_FX_REVERB_HIGHPASS, 0},
      {QEL_FX_REVERB_PREDELAY, 0},        {QEL_FX_REVERB_WIDTH, ZV_FIXED_ONE},
      {QEL_FX_PARAM_WET, ZV_FIXED_ONE},   {QEL_FX_PARAM_DRY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(unit->GetParam(c.id), c.value);
  }
  EXPECT_EQ(AsReverb(unit)->OutputGain(), ZV_FIXED_ONE);
  EXPECT_EQ(AsReverb(unit)->ActiveCombs(), 1);
}

// The low-pass coefficient is multiplied by 44100 / rate and then held between 0.02 and 1.0. At
// 48000 Hz 0.73 becomes 12247367 * 44100 / 48000 = 11252268, computed from the 8.24 value that was
// already cut off. Times and pre-delays are in seconds and stay the same at every rate.
TEST(QelFxPReverb, PresetsScaleTheirFiltersToTheRate) {
  struct Case {
    int32_t rate;
    int32_t preset;
    int32_t lowpass;
    int32_t time;
    int32_t predelay;
  } cases[] = {
      {44100, 0, Fx(0.73), Fx(1.1), 0},
      {48000, 0, 11252268, Fx(1.1), 0},
      {22050, 0, ZV_FIXED_ONE, Fx(1.1), 0},  // 1.46 is held at 1.0
      {44100, 17, ZV_FIXED_ONE, Fx(2.91), Fx(0.012)},
      {44100, 10, 335544, Fx(0.17), 0},      // 0.01 is raised to 0.02
      {44100, 19, Fx(0.59), Fx(10.05), Fx(0.025)},
      {44100, 31, Fx(0.08), Fx(1.49), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, preset " << c.preset);
    ZvRef<QelFxP> unit = MakeFxB("reverb", c.rate, 1, 64);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->SetParam(QEL_FX_REVERB_PRESET, c.preset), ZV_OK);
    EXPECT_EQ(unit->GetParam(QEL_FX_REVERB_PRESET), c.preset);
    EXPECT_EQ(unit->GetParam(QEL_FX_REVERB_LOWPASS), c.lowpass);
    EXPECT_EQ(unit->GetParam(QEL_FX_REVERB_TIME), c.time);
    EXPECT_EQ(unit->GetParam(QEL_FX_REVERB_PREDELAY), c.predelay);
    EXPECT_EQ(unit->GetParam(QEL_FX_REVERB_COMBS), 6);
    EXPECT_EQ(AsReverb(unit)->ActiveCombs(), 6);
    EXPECT_EQ(AsReverb(unit)->ActiveAllpasses(), 2);
    // The pre-delay in frames is cut to a whole number: 0.012 s at 44100 Hz is 529.
    EXPECT_EQ(AsReverb(unit)->PreDelayWords(), (int64_t{c.rate} * c.predelay) >> 24);
  }
  // Empty slots and values outside 0..31 change nothing.
  ZvRef<QelFxP> unit = MakeFxB("reverb", 44100, 1, 64, "1024=16");
  ASSERT_TRUE(unit);
  // Slots 5 to 7 are empty, and the other two lie just outside the table. The call still returns
  // ZV_OK, so only reading the preset back shows that it was ignored.
  for (int32_t bad : {5, 6, 7, 32, -1}) {
    EXPECT_EQ(unit->SetParam(QEL_FX_REVERB_PRESET, bad), ZV_OK);
    EXPECT_EQ(unit->GetParam(QEL_FX_REVERB_PRESET), 16);
    EXPECT_EQ(unit->GetParam(QEL_FX_REVERB_TIME), Fx(3.92));
  }
  // An empty slot has a record without a name, whereas an index past the table has no record at
  // all. Callers have to tell the two apart before they use the name.
  EXPECT_EQ(QelFxReverb_Preset(5)->name, nullptr);
  EXPECT_STREQ(QelFxReverb_Preset(16)->name, "16 - Concert Hall");
  EXPECT_EQ(QelFxReverb_Preset(32), nullptr);
}

// The lengths are set for 44100 Hz and scaled by rate / 44100, dropping the fraction: 248 * 8000 /
// 44100 is 44.99 and becomes 44. Rounding to the nearest would fail here.
TEST(QelFxPReverb, LineLengthsFollowTheRate) {
  struct Case {
    int32_t rate;
    int32_t comb00, comb17, allpass00, allpass13;
  } cases[] = {
      {44100, 1116, 1640, 556, 248},
      {22050, 558, 820, 278, 124},
      {8000, 202, 297, 100, 44},
      {48000, 1214, 1785, 605, 269},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    ZvRef<QelFxP> unit = MakeFxB("reverb", c.rate, 2, 64);
    ASSERT_TRUE(unit);
    QelFxPReverb* r = AsReverb(unit);
    EXPECT_EQ(r->CombLength(0, 0), c.comb00);
    EXPECT_EQ(r->CombLength(1, 7), c.comb17);
    EXPECT_EQ(r->AllpassLength(0, 0), c.allpass00);
    EXPECT_EQ(r->AllpassLength(1, 3), c.allpass13);
  }
}

// The combs are summed, so the gain is 1 over the number in use to keep the level from growing
// with the count. Combs are held to 1 through 8, which also keeps 0 out of that division, and
// allpasses to 0 through 4.
TEST(QelFxPReverb, CountsSetTheOutputGain) {
  ZvRef<QelFxP> unit = MakeFxB("reverb", 44100, 2, 64);
  ASSERT_TRUE(unit);
  struct Case {
    int32_t combs;
    int32_t active;
    int32_t gain;
  } cases[] = {
      {1, 1, ZV_FIXED_ONE}, {8, 8, ZV_FIXED_ONE / 8}, {3, 3, ZV_FIXED_ONE / 3},
      {0, 1, ZV_FIXED_ONE}, {-4, 1, ZV_FIXED_ONE},    {9, 8, ZV_FIXED_ONE / 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.combs);
    EXPECT_EQ(unit->SetParam(QEL_FX_REVERB_COMBS, c.combs), ZV_OK);
    EXPECT_EQ(AsReverb(unit)->ActiveCombs(), c.active);
    EXPECT_EQ(AsReverb(unit)->OutputGain(), c.gain);
  }
  unit->SetParam(QEL_FX_REVERB_ALLPASSES, 9);
  EXPECT_EQ(AsReverb(unit)->ActiveAllpasses(), 4);
  unit->SetParam(QEL_FX_REVERB_ALLPASSES, -1);
  EXPECT_EQ(AsReverb(unit)->ActiveAllpasses(), 0);
}

// The last comb in use loses 60 dB over the reverb time (1.5 times it when
// damped); damping is raised to the power 44100 / rate / 2.
TEST(QelFxPReverb, FeedbackAndDampingFollowTimeAndRate) {
  struct Case {
    int32_t rate;
    const char* params;
    // Length of the last comb in use at this rate: the sixth has 1491 samples at 44100 Hz and 745
    // at 22050 Hz.
    int32_t lastComb;
    double time;     // as used
    double damping;  // as set
  } cases[] = {
      {44100, "1033=6;1028=0;1027=2.91", 1491, 2.91, 0},
      {44100, "1024=17", 1491, 2.91, 0},
      {44100, "1024=16", 1491, 3.92 * 1.5, 0.3},
      {22050, "1024=16", 745, 3.92 * 1.5, 0.3},
      {48000, "1033=8;1028=0.5;1027=1.", 1760, 1.5, 0.5},
      {44100, "1033=1;1028=0;1027=0.01", 1116, 0.01, 0},
      {8000, "1033=2;1028=0.95;1027=100.", 215, 150.0, 0.95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.params);
    ZvRef<QelFxP> unit = MakeFxB("reverb", c.rate, 1, 64, c.params);
    ASSERT_TRUE(unit);
    QelFxPReverb* r = AsReverb(unit);
    // A drop of 60 dB is a factor of 0.001, spread over the number of passes through the comb. For
    // 1491 samples and 2.91 s the exponent is 1491 / 128331 = 0.0116, which gives a feedback of
    // about 0.923.
    const double feedback = std::pow(0.001, c.lastComb / (c.time * c.rate));
    EXPECT_NEAR(r->CombFeedback() / 16777216.0, feedback, 2e-4);
    // The exponent is 0.5 at 44100 Hz and 1 at 22050 Hz, so a damping of 0.3 acts as 0.548 at the
    // first rate and as 0.3 at the second.
    const double damp = c.damping > 0 ? std::pow(c.damping, 44100.0 / c.rate / 2) : 0.0;
    EXPECT_NEAR(r->Damp() / 16777216.0, damp, 2e-4);
  }
}

// The time is exp((control - 40) / 40) seconds: 40 gives 1 s and 127 gives about 8.8 s. At -1000
// the time is held at 0.01 s, yet the control still reads back as it was set.
TEST(QelFxPReverb, TimeControlIsExponential) {
  ZvRef<QelFxP> unit = MakeFxB("reverb", 44100, 1, 64);
  ASSERT_TRUE(unit);
  struct Case {
    int32_t control;
    double seconds;
  } cases[] = {{40, 1.0}, {0, std::exp(-1.0)}, {127, std::exp(87.0 / 40)}, {-1000, 0.01}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    unit->SetParam(QEL_FX_REVERB_TIME_CONTROL, c.control);
    EXPECT_NEAR(unit->GetParam(QEL_FX_REVERB_TIME) / 16777216.0, c.seconds, 1e-6);
    EXPECT_EQ(unit->GetParam(QEL_FX_REVERB_TIME_CONTROL), c.control);
  }
}

// One comb and no allpasses with the filters off: an impulse comes back once
// per comb length, first after the comb and the pre-delay, scaled by the DC
// blocker's 0.9995. The second channel uses the second, longer comb.
TEST(QelFxPReverb, ImpulseReturnsAfterTheCombAndThePreDelay) {
  struct Case {
    int32_t channels;
    const char* preDelay;
    // Whole frames with the fraction dropped: 44100 * 167772 / 2^24 is 440.9996, so 0.01 s gives
    // 440 frames and not 441.
    int64_t preDelayFrames;
  } cases[] = {
      {1, "0.", 0},
      {1, "0.01", (44100 * int64_t{167772}) >> 24},
      {2, "0.", 0},
      {2, "0.05", (44100 * int64_t{838860}) >> 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, pre-delay " << c.preDelay);
    std::string params = std::string("1033=1;1034=0;1031=1.;1032=0.;1030=") + c.preDelay;
    ZvRef<QelFxP> unit = MakeFxB("reverb", 44100, c.channels, 100, params.c_str());
    ASSERT_TRUE(unit);
    // Leaves room for the first return of the longer comb, at 1139 frames plus the pre-delay, and
    // ends before the second return of either.
    const int32_t frames = 2000 + static_cast<int32_t>(c.preDelayFrames);
    std::vector<int32_t> in(static_cast<size_t>(frames) * c.channels, 0);
    // A single 1.0 in frame 0 of each channel. The samples are interleaved, so the first frame is
    // the first c.channels entries.
    for (int32_t ch = 0; ch < c.channels; ++ch) in[ch] = ZV_FIXED_ONE;
    std::vector<int32_t> out = RunFx(unit.get(), in);
    // With a pre-delay of 440 frames the first channel answers at frame 1116 + 440 = 1556, and
    // every earlier frame must be exactly 0.
    const int32_t firsts[2] = {1116 + static_cast<int32_t>(c.preDelayFrames),
                               1139 + static_cast<int32_t>(c.preDelayFrames)};
    for (int32_t ch = 0; ch < c.channels; ++ch) {
      SCOPED_TRACE(ch);
      for (int32_t i = 0; i < firsts[ch]; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i) * c.channels + ch], 0) << "frame " << i;
      EXPECT_EQ(out[static_cast<size_t>(firsts[ch]) * c.channels + ch], 16768827);
    }
  }
}

TEST(QelFxPReverb, WidthZeroMakesBothOutputsEqual) {
  ZvRef<QelFxP> unit = MakeFxB("reverb", 44100, 2, 256, "1024=2;1029=0.");
  ASSERT_TRUE(unit);
  TestNoise noise(21);
  std::vector<int32_t> in(44100 * 2);
  for (int32_t& s : in) s = noise.Sample(ZV_FIXED_ONE / 2);
  std::vector<int32_t> out = RunFx(unit.get(), in);
  for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]) << i;
  // Two silent channels would be equal as well, so the output also has to carry a signal.
  EXPECT_GT(Rms(out, 0, out.size()), 0.01);
}

// Ten seconds of full-scale stereo noise through every filled preset: no
// wrap-around anywhere (the output stays far inside the 8.24 range), and once
// the input stops the tail falls 60 dB below the playing level within the
// decay the preset implies: its reverb time (1.5 times it when damped) plus
// the pre-delay, with half a second for the allpasses and the second set's
// longer combs.
TEST(QelFxPReverb, EveryPresetStaysStableAndItsTailDecays) {
  const int32_t rate = 44100;
  for (int32_t preset = 0; preset < QEL_FX_REVERB_PRESETS; ++preset) {
    const QelFxReverbPreset* p = QelFxReverb_Preset(preset);
    // Empty slots leave the unit on its former preset, so there is nothing to measure for them.
    if (!p->name) continue;
    SCOPED_TRACE(p->name);
    ZvRef<QelFxP> unit = MakeFxB("reverb", rate, 2, 512);
    ASSERT_TRUE(unit);
    ASSERT_EQ(unit->SetParam(QEL_FX_REVERB_PRESET, preset), ZV_OK);
    // Preset 16 has a time of 3.92 s and damping above 0, so its decay counts as 5.88 s before the
    // pre-delay and the half second are added.
    const double time = (p->time / 16777216.0) * (p->damping > 0 ? 1.5 : 1.0);
    const double decay = time + p->predelay / 16777216.0 + 0.5;
    const size_t noise = size_t{10} * rate * 2;
    // The frames are made whole before doubling, which keeps the index on the first sample of a
    // stereo frame.
    const size_t tail = noise + static_cast<size_t>(decay * rate) * 2;
    // A further quarter second of silence follows the decay, and the tail is measured over that
    // stretch.
    std::vector<int32_t> in(tail + size_t{rate} / 4 * 2, 0);
    // A fixed seed for each preset gives different noise from one to the next, but the same noise
    // on each run.
    TestNoise gen(static_cast<uint32_t>(preset) + 100);
    for (size_t i = 0; i < noise; ++i) in[i] = gen.Sample(ZV_FIXED_ONE);
    std::vector<int32_t> out = RunFx(unit.get(), in);
    EXPECT_LT(Peak(out, 0, out.size()), 16.0);
    // The playing level is taken over the last second of noise, when the reverb has had nine
    // seconds to build up.
    const double level = Rms(out, noise - size_t{rate} * 2, noise);
    // Must hold for the ratio below to mean anything: it is the divisor there.
    EXPECT_GT(level, 0.01);
    EXPECT_LT(Db(Rms(out, tail, out.size()) / level), -60.0) << "level " << Db(level);
  }
}

TEST(QelFxPReverb, ClearEmptiesEveryLine) {
  ZvRef<QelFxP> unit = MakeFxB("reverb", 32000, 2, 200, "1024=4");
  ASSERT_TRUE(unit);
  TestNoise noise(9);
  std::vector<int32_t> in(32000);
  for (int32_t& s : in) s = noise.Sample(ZV_FIXED_ONE);
  RunFx(unit.get(), in);
  // The note stop empties the lines. One second of silence follows, many times the longest comb,
  // so a sample left behind in any of them would reach the output, which has to be exactly 0.
  unit->SetParam(QEL_FX_PARAM_NOTE_STOP, 0);
  std::vector<int32_t> out = RunFx(unit.get(), std::vector<int32_t>(64000, 0));
  EXPECT_EQ(Peak(out, 0, out.size()), 0.0);
}

TEST(QelFxPReverb, OutOfMemoryKeepsTheLinesInUseOrWaitsForTheNextFormat) {
  ZvRef<QelFxP> unit = MakeFxB("reverb", 44100, 2, 64, "1024=0");
  ASSERT_TRUE(unit);
  QelFxPReverb* r = AsReverb(unit);
  // The refusal names no unit, so it has to be lifted again or later units would fail to get their
  // lines.
  QelFxB_SetAllocRefusal(RefuseAll);
  EXPECT_EQ(unit->SetParam(QEL_FX_REVERB_COMBS, 8), ZV_ERR_NOMEM);
  EXPECT_EQ(unit->SetParam(QEL_FX_REVERB_PREDELAY, Fx(0.1)), ZV_ERR_NOMEM);
  QelFxB_SetAllocRefusal(nullptr);
  // The refused calls leave the six combs of preset 0 and their gain in use, so the unit goes on
  // playing. The 8 combs and the 0.1 s are still remembered as wanted, and the last part of the
  // test relies on that.
  EXPECT_EQ(r->ActiveCombs(), 6);
  EXPECT_EQ(r->OutputGain(), ZV_FIXED_ONE / 6);
  EXPECT_EQ(r->PreDelayWords(), 0);
  std::vector<int32_t> block(128, ZV_FIXED_ONE / 8);
  EXPECT_EQ(unit->Process(block.data(), nullptr), ZV_OK);

  ZvAudioFormat f{};
  ASSERT_EQ(ZvAudioFormat_Make(22050, 1, 32, &f), ZV_OK);
  QelFxB_SetAllocRefusal(RefuseAll);
  // Unlike a refused count, a refused format leaves no usable lines. Process then reports the
  // error and leaves the block as it was until a later SetFormat succeeds.
  EXPECT_EQ(unit->SetFormat(&f), ZV_ERR_NOMEM);
  QelFxB_SetAllocRefusal(nullptr);
  block.assign(32, 0x77);
  EXPECT_EQ(unit->Process(block.data(), nullptr), ZV_ERR_NOMEM);
  EXPECT_EQ(block[0], 0x77);
  // The next format builds what was asked for meanwhile.
  EXPECT_EQ(unit->SetFormat(&f), ZV_OK);
  EXPECT_EQ(r->ActiveCombs(), 8);
  // 0.1 s at 22050 Hz comes to 2204.999 and is cut to 2204.
  EXPECT_EQ(r->PreDelayWords(), (22050 * int64_t{Fx(0.1)}) >> 24);
  EXPECT_EQ(unit->Process(block.data(), nullptr), ZV_OK);
}

TEST(QelFxPReverb, DescribesItself) {
  ZvRef<QelFxP> unit = MakeFxB("reverb", 44100, 1, 16);
  ASSERT_TRUE(unit);
  EXPECT_STREQ(unit->GetParamText(QEL_FX_PARAM_EDITOR_PATH), "corvastrelle/synvale/p/reverb/gui2");
  EXPECT_STREQ(unit->GetParamText(QEL_FX_PARAM_DISPLAY_NAME), "Reverb (Corvastrelle)");
  const QelFxModTable* table = unit->GetModTable();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->count, 2);
  // The entries are not in order of their ids: 1041 comes before 1040.
  EXPECT_EQ(table->entries[0].modId, 1041);
  EXPECT_EQ(table->entries[1].modId, 1040);
}

// The combs, allpasses and stereo spread run in runs on the vector units:
// the same bits as the plain loops, for several presets and times, mono and
// stereo, with and without the pre-delay, in blocks that are not whole
// eights.
TEST(QelFxPReverb, TheVectorUnitsGiveThePlainLoopsBits) {
  struct Case {
    const char* params;
    int32_t channels;
    int32_t frames;
  };
  const Case cases[] = {
      {"1024=0", 2, 512},         {"1024=2", 2, 37},          {"1024=4;1028=.9", 2, 1024},
      {"1024=16;1027=4.", 2, 100}, {"1024=1", 1, 256},         {"1027=.05", 2, 64},
      {"1030=.01;1033=8;1034=4", 2, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    TestNoise noise(5);
    std::vector<int32_t> in(size_t(22050) * c.channels);
    // Peaks of 8.0 are far above full scale, so the comparison also covers large intermediate
    // values.
    for (int32_t& s : in) s = noise.Sample(8 * ZV_FIXED_ONE);
    std::vector<int32_t> outs[2];
    for (int way = 0; way < 2; ++way) {
      // Set before the unit is created, so that its whole life runs one way: the first pass may
      // use AVX2 and the second may not. The noise is made once and shared, which leaves the code
      // path as the only difference.
      ZvSimd_AllowAvx2(way == 0);
      ZvRef<QelFxP> unit = MakeFxB("reverb", 44100, c.channels, c.frames, c.params);
      ASSERT_TRUE(unit);
      outs[way] = RunFx(unit.get(), in);
    }
    // The switch is not tied to a unit, so it is turned back on for the tests that follow.
    ZvSimd_AllowAvx2(true);
    EXPECT_EQ(outs[0], outs[1]);
  }
}
