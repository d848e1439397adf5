#include "fx/chorus.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/zv_simd.h"
#include "fx/fx_factory.h"
#include "tests/fx/fx_b_signals.h"

namespace {

QelFxPChorus* AsChorus(const ZvRef<QelFxP>& unit) {
  return static_cast<QelFxPChorus*>(unit.get());
}

bool RefuseAll(int64_t) { return true; }

}  // namespace

TEST(QelFxPChorus, ControlValuesConvertAndClamp) {
  ZvRef<QelFxP> unit = MakeFxB("chorus", 44100, 2, 64);
  ASSERT_TRUE(unit);
  struct Case {
    int32_t id;
    int32_t value;
    intptr_t stored;
  } cases[] = {
      {QEL_FX_CHORUS_FEEDBACK, 127, 96},     {QEL_FX_CHORUS_FEEDBACK, 0, 0},
      {QEL_FX_CHORUS_FEEDBACK, 300, 96},     {QEL_FX_CHORUS_FEEDBACK, 64, 48},
      {QEL_FX_CHORUS_DEPTH, 127, 40000},     {QEL_FX_CHORUS_DEPTH, 0, 312},
      {QEL_FX_CHORUS_DEPTH, -20, 312},       {QEL_FX_CHORUS_DEPTH, 1000, 40000},
      {QEL_FX_CHORUS_RATE, 127, 15494},      {QEL_FX_CHORUS_RATE, 9, 1098},
      {QEL_FX_CHORUS_RATE, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << "=" << c.value);
    unit->SetParam(c.id, c.value);
    EXPECT_EQ(unit->GetParam(c.id), c.stored);
  }
}

TEST(QelFxPChorus, PresetsSetRateDepthAndFeedback) {
  ZvRef<QelFxP> unit = MakeFxB("chorus", 44100, 1, 64);
  ASSERT_TRUE(unit);
  struct Case {
    int32_t preset;
    int32_t rate, depth, feedback;
  } cases[] = {
      {0, 400, 1900, 0},  {1, 1100, 6300, 4}, {2, 400, 6300, 6},
      {3, 1100, 5300, 12}, {4, 200, 7800, 49}, {5, 100, 1900, 86},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    unit->SetParam(QEL_FX_CHORUS_PRESET, c.preset);
    EXPECT_EQ(unit->GetParam(QEL_FX_CHORUS_RATE), c.rate);
    EXPECT_EQ(unit->GetParam(QEL_FX_CHORUS_DEPTH), c.depth);
    EXPECT_EQ(unit->GetParam(QEL_FX_CHORUS_FEEDBACK), c.feedback);
  }
  // Values outside 0..5 change nothing.
  for (int32_t bad : {6, -1, 1000}) {
    unit->SetParam(QEL_FX_CHORUS_PRESET, bad);
    EXPECT_EQ(unit->GetParam(QEL_FX_CHORUS_PRESET), 5);
    EXPECT_EQ(unit->GetParam(QEL_FX_CHORUS_FEEDBACK), 86);
  }
}

// Changes reach the line at the start of the next block, and survive a new
// format.
TEST(QelFxPChorus, ChangesReachTheModelAtTheNextBlockAndSurviveAFormatChange) {
  ZvRef<QelFxP> unit = MakeFxB("chorus", 44100, 1, 64, "1026=127;1027=127");
  ASSERT_TRUE(unit);
  QelFxPChorus* chorus = AsChorus(unit);
  EXPECT_EQ(chorus->ModelDepthSamples(), 63 * 44100 / 10000);  // the model's 6300 us
  std::vector<int32_t> block(64, 0);
  unit->Process(block.data(), nullptr);
  EXPECT_EQ(chorus->ModelDepthSamples(), 400 * 44100 / 10000);  // 40000 us
  EXPECT_EQ(chorus->ModelFeedback(), (96 << 24) / 100);

  ZvAudioFormat f{};
  ASSERT_EQ(ZvAudioFormat_Make(22050, 2, 128, &f), ZV_OK);
  ASSERT_EQ(unit->SetFormat(&f), ZV_OK);
  std::vector<int32_t> stereo(256, 0);
  unit->Process(stereo.data(), nullptr);
  EXPECT_EQ(chorus->ModelDepthSamples(), 400 * 22050 / 10000);
  EXPECT_EQ(chorus->ModelFeedback(), (96 << 24) / 100);
  EXPECT_EQ(chorus->ModelRate(), 1100 * 4096 / 1000);
}

// With the sweep stopped the two taps sit still: an impulse comes back as two
// halves, one from each tap, behind the longest sweep plus the guard.
TEST(QelFxPChorus, StillTapsEchoAnImpulseFromTwoPlaces) {
  for (int32_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    ZvRef<QelFxP> unit = MakeFxB("chorus", 44100, channels, 256, "1025=0;1027=0");
    ASSERT_TRUE(unit);
    const int32_t frames = 4000;
    std::vector<int32_t> in(static_cast<size_t>(frames) * channels, 0);
    for (int32_t c = 0; c < channels; ++c) in[c] = ZV_FIXED_ONE;
    std::vector<int32_t> out = RunFx(unit.get(), in);
    const int32_t deepest = 44100 / 20 + 100;    // 50 ms of sweep + 100 samples
    const int32_t second = deepest - 277 / 2;    // the second tap starts half a sweep in
    for (int32_t i = 0; i < frames; ++i) {
      int32_t expect = (i == deepest || i == second) ? ZV_FIXED_ONE / 2 : 0;
      for (int32_t c = 0; c < channels; ++c)
        ASSERT_EQ(out[static_cast<size_t>(i) * channels + c], expect) << "frame " << i;
    }
  }
}

TEST(QelFxPChorus, FullFeedbackStaysBoundedUnderFullScaleNoise) {
  ZvRef<QelFxP> unit = MakeFxB("chorus", 44100, 2, 512, "1024=5;1027=127;0=1.");
  ASSERT_TRUE(unit);
  TestNoise noise(7);
  std::vector<int32_t> in(44100 * 2 * 10);
  for (int32_t& s : in) s = noise.Sample(ZV_FIXED_ONE);
  in.resize(in.size() + 44100 * 2 * 12, 0);
  std::vector<int32_t> out = RunFx(unit.get(), in);
  // 96 % feedback: the line holds at most 1 / (1 - 0.96) = 25 times the
  // input, and the dry signal adds one more.
  EXPECT_LT(Peak(out, 0, out.size()), 26.5);
  const double level = Rms(out, 44100 * 2 * 9, 44100 * 2 * 10);
  EXPECT_GT(level, 0.5);
  // Each pass through the line (about 52 ms) keeps 96 %: 12 s after the input
  // stops the tail is far below -60 dB.
  EXPECT_LT(Db(Rms(out, out.size() - 44100 * 2, out.size()) / level), -60.0);
}

// A modulation counts for one block only and the levels stay in 0..1.0.
TEST(QelFxPChorus, LevelModulationIsClampedAndLastsOneBlock) {
  ZvRef<QelFxP> unit = MakeFxB("chorus", 44100, 1, 16, "0=1.;1=0.");
  ASSERT_TRUE(unit);
  const std::vector<int32_t> in(16, 0x400000);
  struct Case {
    int32_t dryMod;
    int32_t expect;
  } cases[] = {
      {ZV_FIXED_ONE / 2, 0x400000},  // 1.0 + 0.5 is held at 1.0
      {0, 0x400000},
      {-ZV_FIXED_ONE / 2, 0x200000},  // 0.5 for this block
      {0, 0x400000},                  // and back to 1.0
      {-ZV_FIXED_ONE * 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dryMod);
    if (c.dryMod != 0) unit->SetParam(QEL_FX_CHORUS_DRY_MOD, c.dryMod);
    std::vector<int32_t> block = in;
    EXPECT_EQ(unit->Process(block.data(), nullptr), ZV_OK);
    EXPECT_EQ(block[0], c.expect);
    EXPECT_EQ(block[15], c.expect);
  }
  EXPECT_EQ(unit->GetParam(QEL_FX_PARAM_DRY), ZV_FIXED_ONE);
}

TEST(QelFxPChorus, StopClearsTheLine) {
  ZvRef<QelFxP> unit = MakeFxB("chorus", 44100, 2, 256, "1024=4");
  ASSERT_TRUE(unit);
  TestNoise noise(3);
  std::vector<int32_t> in(44100);
  for (int32_t& s : in) s = noise.Sample(ZV_FIXED_ONE / 2);
  RunFx(unit.get(), in);
  unit->SetParam(QEL_FX_PARAM_NOTE_STOP, 0);
  std::vector<int32_t> out = RunFx(unit.get(), std::vector<int32_t>(44100, 0));
  EXPECT_EQ(Peak(out, 0, out.size()), 0.0);
}

TEST(QelFxPChorus, OutOfMemoryPassesBlocksAndTheNextFormatTriesAgain) {
  QelFxRegisterEffectUnitsB();
  ZvRef<QelFxP> unit = ZvRef<QelFxP>::Adopt(QelFxP_CreateUnit("chorus", nullptr).ptr);
  ASSERT_TRUE(unit);
  std::vector<int32_t> block(32, 0x123456);
  EXPECT_EQ(unit->Process(block.data(), nullptr), ZV_ERR_ARG);  // no format yet
  EXPECT_EQ(block[0], 0x123456);

  ZvAudioFormat f{};
  ASSERT_EQ(ZvAudioFormat_Make(44100, 2, 16, &f), ZV_OK);
  QelFxB_SetAllocRefusal(RefuseAll);
  EXPECT_EQ(unit->SetFormat(&f), ZV_ERR_NOMEM);
  QelFxB_SetAllocRefusal(nullptr);
  EXPECT_EQ(unit->Process(block.data(), nullptr), ZV_ERR_NOMEM);
  EXPECT_EQ(block[0], 0x123456);

  EXPECT_EQ(unit->SetFormat(&f), ZV_OK);
  EXPECT_EQ(unit->Process(block.data(), nullptr), ZV_OK);
  EXPECT_EQ(block[0], 0);  // the delayed signal: nothing yet
}

TEST(QelFxPChorus, RefusesFormatsItCannotRun) {
  ZvRef<QelFxP> unit = MakeFxB("chorus", 44100, 1, 16);
  ASSERT_TRUE(unit);
  ZvAudioFormat bad[] = {
      {24, 44100, 3, 16, 48, 192},
      {24, 0, 1, 16, 16, 64},
      {24, 44100, 1, 0, 0, 0},
      {24, 44100, 2, 16, 16, 64},  // the sample count does not match
  };
  for (const ZvAudioFormat& f : bad) {
    SCOPED_TRACE(f.channels);
    EXPECT_EQ(unit->SetFormat(&f), ZV_ERR_ARG);
    std::vector<int32_t> block(64, 99);
    EXPECT_EQ(unit->Process(block.data(), nullptr), ZV_ERR_ARG);
    EXPECT_EQ(block[0], 99);
  }
}

TEST(QelFxPChorus, DescribesItself) {
  ZvRef<QelFxP> unit = MakeFxB("chorus", 44100, 1, 16);
  ASSERT_TRUE(unit);
  EXPECT_STREQ(unit->GetParamText(QEL_FX_PARAM_EDITOR_PATH), "corvastrelle/synvale/p/chorus/gui2");
  EXPECT_STREQ(unit->GetParamText(QEL_FX_PARAM_DISPLAY_NAME), "Chorus (Corvastrelle)");
  const QelFxModTable* table = unit->GetModTable();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->count, 2);
  EXPECT_EQ(table->entries[0].paramId, 0);
  EXPECT_EQ(table->entries[0].modId, 1041);
  EXPECT_STREQ(table->entries[0].name, "Dry Level");
  EXPECT_EQ(table->entries[1].paramId, 1);
  EXPECT_EQ(table->entries[1].modId, 1040);
  EXPECT_EQ(table->entries[1].range[0], ZV_FIXED_ONE);  // default first
  EXPECT_EQ(table->entries[1].range[2], ZV_FIXED_ONE);
}

// Eight stereo frames run at once on the vector units: the same bits as the
// plain frame-by-frame loop, for every preset, full feedback, the deepest
// sweep, mono, and blocks that are not whole eights.
TEST(QelFxPChorus, TheVectorUnitsGiveThePlainLoopsBits) {
  struct Case {
    const char* params;
    int32_t channels;
    int32_t frames;
  };
  const Case cases[] = {
      {"1024=0", 2, 512},        {"1024=1", 2, 37},         {"1024=4", 2, 1024},
      {"1024=5;0=.5", 2, 100},   {"1025=127;1026=127;1027=127", 2, 256},
      {"1024=3", 1, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    TestNoise noise(11);
    std::vector<int32_t> in(size_t(22050) * c.channels);
    for (int32_t& s : in) s = noise.Sample(4 * ZV_FIXED_ONE);
    std::vector<int32_t> outs[2];
    for (int way = 0; way < 2; ++way) {
      ZvSimd_AllowAvx2(way == 0);
      ZvRef<QelFxP> unit = MakeFxB("chorus", 44100, c.channels, c.frames, c.params);
      ASSERT_TRUE(unit);
      outs[way] = RunFx(unit.get(), in);
    }
    ZvSimd_AllowAvx2(true);
    EXPECT_EQ(outs[0], outs[1]);
  }
}
