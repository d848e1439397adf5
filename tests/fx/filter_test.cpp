#include "fx/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fx/fx_factory.h"
#include "tests/fx/fx_b_signals.h"

namespace {

QelFxPFilter* AsFilter(const ZvRef<QelFxP>& unit) { return static_cast<QelFxPFilter*>(unit.get()); }

bool RefuseAll(int64_t) { return true; }

// Gain in dB of the unit for a sine at hz: one second through it, measured
// over the last half.
double GainDb(QelFxP* unit, double hz) {
  const ZvAudioFormat& f = unit->Format();
  std::vector<int32_t> in = Sine(hz, f.sampleRate, f.channels, f.sampleRate, ZV_FIXED_ONE / 2);
  std::vector<int32_t> out = RunFx(unit, in);
  size_t half = in.size() / 2;
  return Db(Rms(out, half, out.size()) / Rms(in, half, in.size()));
}

void NoteOn(QelFxP* unit, int32_t note) {
  QelFxNoteRecord rec{static_cast<int32_t>(sizeof(QelFxNoteRecord)), note};
  unit->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&rec));
}

}  // namespace

// The band-pass peaks at unity at its cutoff. (The same check through the
// player, against sox's measurement, waits for tonmesh-play --fx.)
TEST(QelFxPFilter, BandPassPassesItsCutoffAtUnity) {
  struct Case {
    int32_t rate;
    int32_t channels;
    int32_t frames;
  } cases[] = {
      {44100, 1, 512}, {44100, 2, 512}, {48000, 2, 480}, {22050, 1, 100},
      {8000, 2, 64},   {44100, 2, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz x " << c.channels << ", " << c.frames);
    ZvRef<QelFxP> unit = MakeFxB("filter", c.rate, c.channels, c.frames, "1024=2;1025=1000;1031=0");
    ASSERT_TRUE(unit);
    EXPECT_NEAR(GainDb(unit.get(), 1000.0), 0.0, 0.2);
    EXPECT_LT(GainDb(unit.get(), 100.0), -15.0);
  }
}

// Low-pass and high-pass pass their band at 1/Q; the notch removes its
// cutoff and passes the rest.
TEST(QelFxPFilter, PassBandsOfTheOtherTypes) {
  struct Case {
    const char* params;
    double hz;
    double db;
    double tolerance;
  } cases[] = {
      {"1024=1;1025=5000;1026=3100;1031=0", 100, -9.83, 0.1},  // Q 3.1
      {"1024=1;1025=5000;1026=500;1031=0", 100, 0.0, 0.1},     // below 1000 counts as Q 1
      {"1024=3;1025=200;1026=2000;1031=0", 10000, -6.02, 0.1},
      {"1024=4;1025=1000;1026=1000;1031=0", 100, 0.0, 0.2},
      {"1024=7;1025=1000;1026=1000;1031=0", 5000, 0.0, 0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    ZvRef<QelFxP> unit = MakeFxB("filter", 44100, 2, 256, c.params);
    ASSERT_TRUE(unit);
    EXPECT_NEAR(GainDb(unit.get(), c.hz), c.db, c.tolerance);
  }
  ZvRef<QelFxP> notch = MakeFxB("filter", 44100, 1, 256, "1024=0;1025=1000;1026=1000;1031=0");
  ASSERT_TRUE(notch);
  EXPECT_LT(GainDb(notch.get(), 1000.0), -25.0);
}

TEST(QelFxPFilter, ResonanceBelowOneThousandActsAsQOne) {
  ZvRef<QelFxP> a = MakeFxB("filter", 44100, 1, 64, "1026=500;1031=0");
  ZvRef<QelFxP> b = MakeFxB("filter", 44100, 1, 64, "1026=1000;1031=0");
  ASSERT_TRUE(a && b);
  std::vector<int32_t> block(64, 0);
  a->Process(block.data(), nullptr);
  b->Process(block.data(), nullptr);
  int32_t ca[5], cb[5];
  AsFilter(a)->Coefficients(ca);
  AsFilter(b)->Coefficients(cb);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(ca[k], cb[k]) << k;
}

// The sweep advances by frames x 1048 x rate / sampleRate phase units (of
// 2^20) a block, computed in 64 bits: short blocks move it too.
TEST(QelFxPFilter, SweepStepMovesForShortBlocks) {
  struct Case {
    int32_t frames;
    int32_t rate;
    const char* params;
    int32_t step;
  } cases[] = {
      {32, 44100, "", 152},          {1, 44100, "", 4},
      {41, 44100, "", 194},          {441, 44100, "", 2096},
      {512, 48000, "", 2235},        {64, 8000, "1029=15000", 125760},
      {1024, 44100, "1029=-200", 1043710},  // backwards, as a 20-bit step
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames at " << c.rate << " " << c.params);
    ZvRef<QelFxP> unit = MakeFxB("filter", c.rate, 1, c.frames, c.params);
    ASSERT_TRUE(unit);
    EXPECT_EQ(AsFilter(unit)->SweepStep(), c.step);
  }
  // 32-frame blocks at 44.1 kHz: within a second the sweep has left 200 Hz.
  ZvRef<QelFxP> unit = MakeFxB("filter", 44100, 2, 32);
  ASSERT_TRUE(unit);
  std::vector<int32_t> block(64, 0);
  int32_t highest = 0;
  for (int i = 0; i < 44100 / 32; ++i) {
    unit->Process(block.data(), nullptr);
    highest = std::max(highest, AsFilter(unit)->LastCutoff());
  }
  EXPECT_GT(highest, 1000);
}

// With the defaults the cutoff runs from 200 Hz up to 4200 Hz and back down
// once every five seconds.
TEST(QelFxPFilter, DefaultSweepSpansItsRangeEveryFiveSeconds) {
  ZvRef<QelFxP> unit = MakeFxB("filter", 44100, 1, 441);  // 10 ms blocks
  ASSERT_TRUE(unit);
  std::vector<int32_t> block(441, 0);
  std::vector<int32_t> cutoffs;
  for (int i = 0; i < 1000; ++i) {
    unit->Process(block.data(), nullptr);
    cutoffs.push_back(AsFilter(unit)->LastCutoff());
  }
  EXPECT_EQ(cutoffs[0], 200);
  EXPECT_EQ(*std::min_element(cutoffs.begin(), cutoffs.end()), 200);
  EXPECT_NEAR(*std::max_element(cutoffs.begin(), cutoffs.end()), 4200, 20);
  EXPECT_NEAR(cutoffs[250], 4200, 20);  // the top after 2.5 s
  EXPECT_NEAR(cutoffs[500], 200, 20);   // back at the bottom after 5 s
  EXPECT_NEAR(cutoffs[750], 4200, 20);
}

// Modulation may carry the cutoff past the Nyquist rate or below zero; it is
// held at 0..sampleRate / 2 for that block, and the filter stays bounded.
TEST(QelFxPFilter, ModulatedCutoffStaysBetweenZeroAndNyquist) {
  struct Case {
    const char* params;
    int32_t cutoffMod;
    int32_t resonanceMod;
    int32_t cutoff;  // used for the modulated block
  } cases[] = {
      {"1024=2;1025=20000;1031=0", 4 * ZV_FIXED_ONE, 0, 22050},  // 17640 x 3
      {"1024=1;1025=20000;1031=0", -4 * ZV_FIXED_ONE, 0, 0},     // 17640 x -1
      {"1024=1;1025=1000;1031=0", -2 * ZV_FIXED_ONE, 0, 0},      // x 0
      {"1024=3;1025=8000;1031=0", 100 * ZV_FIXED_ONE, 100 * ZV_FIXED_ONE, 22050},
      {"1024=4;1025=30000;1031=0", 0, -100 * ZV_FIXED_ONE, 17640},
  };
  TestNoise noise(17);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    ZvRef<QelFxP> unit = MakeFxB("filter", 44100, 2, 256, c.params);
    ASSERT_TRUE(unit);
    std::vector<int32_t> block(512);
    double peak = 0.0;
    for (int i = 0; i < 200; ++i) {
      for (int32_t& s : block) s = noise.Sample(ZV_FIXED_ONE);
      if (c.cutoffMod) unit->SetParam(QEL_FX_FILTER_CUTOFF_MOD, c.cutoffMod);
      if (c.resonanceMod) unit->SetParam(QEL_FX_FILTER_RESONANCE_MOD, c.resonanceMod);
      ASSERT_EQ(unit->Process(block.data(), nullptr), ZV_OK);
      ASSERT_EQ(AsFilter(unit)->LastCutoff(), c.cutoff);
      peak = std::max(peak, Peak(block, 0, block.size()));
    }
    EXPECT_LT(peak, 8.0);
    // Without a new modulation the next block is back at the cutoff as set.
    unit->Process(block.data(), nullptr);
    EXPECT_EQ(AsFilter(unit)->LastCutoff(), std::min<int32_t>(unit->GetParam(QEL_FX_FILTER_CUTOFF), 17640));
  }
}

TEST(QelFxPFilter, StagesAreClampedAndNoneLeavesTheInput) {
  ZvRef<QelFxP> unit = MakeFxB("filter", 44100, 2, 64, "1052=7");
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->GetParam(QEL_FX_FILTER_STAGES), 3);
  unit->SetParamsString("1052=-1", -1);
  EXPECT_EQ(unit->GetParam(QEL_FX_FILTER_STAGES), 0);
  TestNoise noise(2);
  std::vector<int32_t> in(128);
  for (int32_t& s : in) s = noise.Sample(ZV_FIXED_ONE);
  std::vector<int32_t> block = in;
  unit->Process(block.data(), nullptr);
  EXPECT_EQ(block, in);
  // Three stages cut 2 kHz above a 1 kHz low-pass three times as deep as one.
  ZvRef<QelFxP> one = MakeFxB("filter", 44100, 1, 256, "1024=1;1025=1000;1026=1000;1031=0");
  ZvRef<QelFxP> three =
      MakeFxB("filter", 44100, 1, 256, "1024=1;1025=1000;1026=1000;1031=0;1052=3");
  ASSERT_TRUE(one && three);
  EXPECT_NEAR(GainDb(three.get(), 2000.0), 3 * GainDb(one.get(), 2000.0), 0.1);
}

TEST(QelFxPFilter, CutoffFollowsTheNote) {
  ZvRef<QelFxP> unit = MakeFxB("filter", 44100, 1, 64, "1031=0;1032=1");
  ASSERT_TRUE(unit);
  struct Case {
    const char* params;
    int32_t note;
    int32_t cutoff;
  } cases[] = {
      {"", 69, 440},       {"", 81, 880},          {"", 57, 220},
      {"1043=-1", 81, 440}, {"1043=0;1042=12", 69, 880}, {"1042=0;1044=50", 69, 452},
      {"1044=0", 200, 56320},  // 2^7 is as high as it goes
  };
  std::vector<int32_t> block(64, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.params << " note " << c.note);
    unit->SetParamsString(c.params, -1);
    NoteOn(unit.get(), c.note);
    EXPECT_NEAR(AsFilter(unit)->TrackingCutoff(), c.cutoff, 1);
    unit->Process(block.data(), nullptr);
    EXPECT_EQ(AsFilter(unit)->LastCutoff(), std::min(AsFilter(unit)->TrackingCutoff(), 17640));
  }
  QelFxNoteRecord small{4, 60};
  EXPECT_EQ(unit->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&small)), ZV_ERR_ARG);
  EXPECT_EQ(unit->SetParam(QEL_FX_PARAM_NOTE_ON, 0), ZV_ERR_ARG);
}

TEST(QelFxPFilter, NoteOnRestartsTheSweepWhenAsked) {
  ZvRef<QelFxP> unit = MakeFxB("filter", 44100, 1, 441, "1033=1");
  ASSERT_TRUE(unit);
  std::vector<int32_t> block(441, 0);
  for (int i = 0; i < 100; ++i) unit->Process(block.data(), nullptr);
  EXPECT_GT(AsFilter(unit)->LastCutoff(), 1000);
  NoteOn(unit.get(), 60);
  unit->Process(block.data(), nullptr);
  EXPECT_EQ(AsFilter(unit)->LastCutoff(), 200);
}

TEST(QelFxPFilter, OutOfMemoryPassesBlocksAndTheNextFormatTriesAgain) {
  ZvRef<QelFxP> unit = MakeFxB("filter", 44100, 1, 32);
  ASSERT_TRUE(unit);
  ZvAudioFormat f{};
  ASSERT_EQ(ZvAudioFormat_Make(48000, 2, 64, &f), ZV_OK);
  QelFxB_SetAllocRefusal(RefuseAll);
  EXPECT_EQ(unit->SetFormat(&f), ZV_ERR_NOMEM);
  QelFxB_SetAllocRefusal(nullptr);
  std::vector<int32_t> block(128, 0x99);
  EXPECT_EQ(unit->Process(block.data(), nullptr), ZV_ERR_NOMEM);
  EXPECT_EQ(block[0], 0x99);
  EXPECT_EQ(unit->SetFormat(&f), ZV_OK);
  EXPECT_EQ(unit->Process(block.data(), nullptr), ZV_OK);
  EXPECT_NE(block[0], 0x99);
}

TEST(QelFxPFilter, DescribesItself) {
  ZvRef<QelFxP> unit = MakeFxB("filter", 44100, 1, 16);
  ASSERT_TRUE(unit);
  EXPECT_STREQ(unit->GetParamText(QEL_FX_PARAM_EDITOR_PATH), "corvastrelle/synvale/p/filter/gui2");
  EXPECT_STREQ(unit->GetParamText(QEL_FX_PARAM_DISPLAY_NAME), "Filter (Corvastrelle)");
  const QelFxModTable* table = unit->GetModTable();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->count, 4);
  EXPECT_EQ(table->entries[2].paramId, QEL_FX_FILTER_CUTOFF);
  EXPECT_EQ(table->entries[2].modId, QEL_FX_FILTER_CUTOFF_MOD);
  EXPECT_STREQ(table->entries[3].name, "Q (Resonance)");
  EXPECT_EQ(table->entries[3].range[1], ZV_FIXED_ONE);
  EXPECT_EQ(unit->GetParam(QEL_FX_FILTER_TYPE), 1);
  EXPECT_EQ(unit->GetParam(QEL_FX_FILTER_CUTOFF), 1500);
  EXPECT_EQ(unit->GetParam(QEL_FX_FILTER_RESONANCE), 3100);
  EXPECT_EQ(unit->GetParam(QEL_FX_FILTER_SWEEP_PHASE), 2);
}
