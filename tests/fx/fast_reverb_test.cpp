#include "fx/fast_reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fx/fx_factory.h"
#include "tests/fx/fx_b_signals.h"

namespace {

QelFxPFastReverb* AsFast(const ZvRef<QelFxP>& unit) {
  return static_cast<QelFxPFastReverb*>(unit.get());
}

bool RefuseAll(int64_t) { return true; }

// Frames of the line for a time in seconds (8.24): at least 0.1 s, 64 frames.
int32_t LineFramesFor(int32_t time, int32_t rate) {
  if (time < QEL_FX_FASTREVERB_MIN_TIME) time = QEL_FX_FASTREVERB_MIN_TIME;
  int64_t f = (int64_t{time} * rate) >> 24;
  return static_cast<int32_t>(f < 64 ? 64 : f);
}

}  // namespace

TEST(QelFxPFastReverb, PresetsSetTheReverbTime) {
  ZvRef<QelFxP> unit = MakeFxB("fastreverb", 44100, 1, 64);
  ASSERT_TRUE(unit);
  struct Case {
    int32_t preset;
    ZvResult result;
    int32_t time;  // stored afterwards
  } cases[] = {
      {0, ZV_OK, 503316},       {1, ZV_OK, 1342177},     {2, ZV_OK, 2516582},
      {3, ZV_OK, 5872025},      {4, ZV_OK, 7717519},     {5, ZV_OK, 3858759},
      {6, ZV_ERR_ARG, 3858759}, {7, ZV_ERR_ARG, 3858759}, {8, ZV_OK, 3858759},
      {9, ZV_ERR_ARG, 3858759}, {-1, ZV_ERR_ARG, 3858759}, {4, ZV_OK, 7717519},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    EXPECT_EQ(unit->SetParam(QEL_FX_FASTREVERB_PRESET, c.preset), c.result);
    EXPECT_EQ(unit->GetParam(QEL_FX_FASTREVERB_TIME_MS), c.time);
    EXPECT_EQ(AsFast(unit)->LineFrames(), LineFramesFor(c.time, 44100));
  }
  EXPECT_EQ(unit->GetParam(QEL_FX_FASTREVERB_PRESET), 4);
}

TEST(QelFxPFastReverb, TimeInMillisecondsAndShortLines) {
  struct Case {
    const char* params;
    int32_t rate;
    int32_t time;
    int32_t frames;
  } cases[] = {
      {"1026=460", 44100, 7717519, 20285},
      {"1026=200", 48000, 3355443, 9599},
      {"1024=0", 44100, 503316, 4409},   // 0.03 s makes the 0.1 s line
      {"1024=1", 44100, 1342177, 4409},  // and so does 0.08 s
      {"1026=0", 8000, 0, 799},
      {"1026=-5000", 8000, -83886080, 799},
      {"", 44100, 3355443, 8819},  // 0.2 s by default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    ZvRef<QelFxP> unit = MakeFxB("fastreverb", c.rate, 2, 64, c.params);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->GetParam(QEL_FX_FASTREVERB_TIME_MS), c.time);
    EXPECT_EQ(AsFast(unit)->LineFrames(), c.frames);
  }
}

TEST(QelFxPFastReverb, DepthIsKeptBelowOne) {
  ZvRef<QelFxP> unit = MakeFxB("fastreverb", 44100, 1, 64);
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->GetParam(QEL_FX_FASTREVERB_DEPTH), 0x99999A);
  struct Case {
    const char* text;
    int32_t depth;
  } cases[] = {
      {"1027=0.5", ZV_FIXED_ONE / 2},
      {"1027=1.", QEL_FX_FASTREVERB_MAX_DEPTH},
      {"1027=1.5", QEL_FX_FASTREVERB_MAX_DEPTH},
      {"1027=100.0", QEL_FX_FASTREVERB_MAX_DEPTH},
      {"1027=-0.5", 0},
      {"1027=0.99", QEL_FX_FASTREVERB_MAX_DEPTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unit->SetParamsString(c.text, -1);
    EXPECT_EQ(unit->GetParam(QEL_FX_FASTREVERB_DEPTH), c.depth);
  }
}

// An impulse comes out at once as 4 x depth / 7, then again where each tap
// meets it: a tap at fraction f of the line reads what was written
// (1 - f) of the line earlier.
TEST(QelFxPFastReverb, ImpulseComesBackFromTheTaps) {
  for (int32_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    ZvRef<QelFxP> unit = MakeFxB("fastreverb", 44100, channels, 100, "1024=0");
    ASSERT_TRUE(unit);
    const int32_t frames = 4409;  // the 0.1 s line
    ASSERT_EQ(AsFast(unit)->LineFrames(), frames);
    std::vector<int32_t> in(static_cast<size_t>(frames) * channels, 0);
    in[0] = ZV_FIXED_ONE;  // left (or only) channel
    std::vector<int32_t> out = RunFx(unit.get(), in);

    const int32_t gain = static_cast<int32_t>((int64_t{0x99999A} * 2396745) >> 24);
    const int32_t first = 4 * gain;
    const int32_t echo = 4 * ZvMul824(gain, gain);
    // The two shortest taps (0.85 and 0.73): their echoes come before any
    // echo of an echo (at twice the shortest delay).
    const int32_t d85 = frames - static_cast<int32_t>(frames * 0.85);
    const int32_t d73 = frames - static_cast<int32_t>(frames * 0.73);
    for (int32_t i = 0; i < 2 * d85; ++i) {
      int32_t expect = i == 0 ? first : (i == d85 || i == d73) ? echo : 0;
      ASSERT_EQ(out[static_cast<size_t>(i) * channels], expect) << "frame " << i;
      if (channels == 2) {
        ASSERT_EQ(out[static_cast<size_t>(i) * 2 + 1], 0) << "frame " << i;
      }
    }
    // Every tap answers: the longest (0.1) too.
    const int32_t d10 = frames - static_cast<int32_t>(frames * 0.1);
    EXPECT_NE(out[static_cast<size_t>(d10) * channels], 0);
  }
}

TEST(QelFxPFastReverb, DepthZeroLeavesOnlyTheDryPart) {
  ZvRef<QelFxP> unit = MakeFxB("fastreverb", 22050, 2, 128, "1027=0.;0=0.5");
  ASSERT_TRUE(unit);
  TestNoise noise(5);
  std::vector<int32_t> in(22050 * 2);
  for (int32_t& s : in) s = noise.Sample(ZV_FIXED_ONE);
  std::vector<int32_t> out = RunFx(unit.get(), in);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], ZvMul824(in[i], ZV_FIXED_ONE / 2)) << i;
}

// Ten seconds of full-scale noise at every preset, at the default depth and at
// the ceiling. Every word in the line is an earlier output / 4, so a peak
// output P bounds every sum by 1 + 7 P / 4: below 128 nothing can have
// wrapped. For depth d the output cannot pass 4 d / (7 (1 - d)).
TEST(QelFxPFastReverb, FullScaleNoiseNeverWrapsAndTheTailDecays) {
  const double kMaxDepth = QEL_FX_FASTREVERB_MAX_DEPTH / 16777216.0;
  struct Case {
    const char* params;
    double depth;
    bool checkTail;
  } cases[] = {
      {"1024=0", 0.6, true},        {"1024=2", 0.6, true},        {"1024=3", 0.6, true},
      {"1024=4", 0.6, true},        {"1024=5", 0.6, true},        {"1024=0;1027=0.9", 0.9, true},
      {"1024=0;1027=1.", kMaxDepth, false}, {"1024=4;1027=1.5", kMaxDepth, false},
  };
  const int32_t rate = 44100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    ZvRef<QelFxP> unit = MakeFxB("fastreverb", rate, 2, 512, c.params);
    ASSERT_TRUE(unit);
    const int32_t lineFrames = AsFast(unit)->LineFrames();
    const size_t noiseSamples = size_t{10} * rate * 2;
    // Frames after which the slowest path (a tap at 0.9 of the line) has
    // lost 60 dB: each pass keeps at most depth.
    const int32_t decay = static_cast<int32_t>(
        std::ceil(lineFrames * std::log(1000.0) / std::log(1.0 / c.depth)));
    std::vector<int32_t> in(noiseSamples);
    TestNoise noise(11);
    for (int32_t& s : in) s = noise.Sample(ZV_FIXED_ONE);
    if (c.checkTail) in.resize(noiseSamples + (static_cast<size_t>(decay) + lineFrames) * 2, 0);
    std::vector<int32_t> out = RunFx(unit.get(), in);

    const double peak = Peak(out, 0, out.size());
    EXPECT_LT(1.0 + 7.0 * peak / 4.0, 128.0);
    EXPECT_LE(peak, 4.0 * c.depth / (7.0 * (1.0 - c.depth)) + 1e-6);
    if (!c.checkTail) continue;
    const double level = Rms(out, noiseSamples - size_t{rate} * 2, noiseSamples);
    const size_t tail = noiseSamples + static_cast<size_t>(decay) * 2;
    EXPECT_LT(Db(Rms(out, tail, out.size()) / level), -60.0) << "level " << Db(level);
  }
}

TEST(QelFxPFastReverb, OutOfMemoryKeepsTheOldLineOrWaitsForTheNextFormat) {
  ZvRef<QelFxP> unit = MakeFxB("fastreverb", 44100, 1, 32, "1024=4");
  ASSERT_TRUE(unit);
  QelFxB_SetAllocRefusal(RefuseAll);
  EXPECT_EQ(unit->SetParam(QEL_FX_FASTREVERB_PRESET, 2), ZV_ERR_NOMEM);
  QelFxB_SetAllocRefusal(nullptr);
  EXPECT_EQ(AsFast(unit)->LineFrames(), 20285);  // the preset 4 line plays on
  std::vector<int32_t> block(32, ZV_FIXED_ONE / 4);
  EXPECT_EQ(unit->Process(block.data(), nullptr), ZV_OK);

  ZvAudioFormat f{};
  ASSERT_EQ(ZvAudioFormat_Make(48000, 2, 16, &f), ZV_OK);
  QelFxB_SetAllocRefusal(RefuseAll);
  EXPECT_EQ(unit->SetFormat(&f), ZV_ERR_NOMEM);
  QelFxB_SetAllocRefusal(nullptr);
  block.assign(32, 0x55);
  EXPECT_EQ(unit->Process(block.data(), nullptr), ZV_ERR_NOMEM);
  EXPECT_EQ(block[0], 0x55);
  EXPECT_EQ(unit->SetFormat(&f), ZV_OK);
  // The time set while memory was short is the one built now.
  EXPECT_EQ(AsFast(unit)->LineFrames(), (int64_t{2516582} * 48000) >> 24);
  EXPECT_EQ(unit->Process(block.data(), nullptr), ZV_OK);
}

TEST(QelFxPFastReverb, DescribesItself) {
  ZvRef<QelFxP> unit = MakeFxB("fastreverb", 44100, 1, 16);
  ASSERT_TRUE(unit);
  EXPECT_STREQ(unit->GetParamText(QEL_FX_PARAM_EDITOR_PATH),
               "corvastrelle/synvale/p/fastreverb/gui2");
  EXPECT_STREQ(unit->GetParamText(QEL_FX_PARAM_DISPLAY_NAME), "Fast Reverb (Corvastrelle)");
  const QelFxModTable* table = unit->GetModTable();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->count, 2);
  EXPECT_EQ(table->entries[0].modId, 1041);
  EXPECT_EQ(table->entries[1].modId, 1040);
}
