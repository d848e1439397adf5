#include "fx/control_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fx/fx_factory.h"
#include "platform/pf_clock.h"
#include "tests/fx/fx_test_units.h"

namespace {

template <typename T>
ZvRef<T> Make(const char* type) {
  auto made = QelFxP_CreateUnit(type, nullptr);
  EXPECT_TRUE(made.ok()) << type;
  return ZvRef<T>::Adopt(static_cast<T*>(made.ptr));
}

ZvRef<QelFxPCEnvelope> Envelope(int32_t frames, const char* params = nullptr) {
  ZvRef<QelFxPCEnvelope> env = Make<QelFxPCEnvelope>("c/envelope");
  ZvAudioFormat f = TestFormat(frames);
  env->SetFormat(&f);
  if (params) env->SetParamsString(params, -1);
  QelFxNoteRecord note{8, 60};
  env->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&note));
  return env;
}

int32_t At(QelFxPCEnvelope* env, int64_t t) {
  int32_t v = -1;
  env->ValueAt(t, &v);
  return v;
}

constexpr int32_t kFull = 100 * 167772;    // 0xFFFFF0
constexpr int32_t kHalf = 50 * 167772;     // 0x7FFFF8

}  // namespace

TEST(QelFxPCEnvelope, DefaultsAt44kHz) {
  ZvRef<QelFxPCEnvelope> env = Envelope(64);
  EXPECT_EQ(env->AttackLength(), 441);
  EXPECT_EQ(env->HoldLength(), 441);
  EXPECT_EQ(env->DecayStart(), 882);
  // The 50 % sustain is reached 275 samples into the decay: 2205 / 8.
  EXPECT_EQ(env->DecayTime(), 275);
  struct Case {
    int64_t t;
    int32_t level;
  } cases[] = {
      {0, 0},
      {1, kFull / 441},
      {441, 441 * (kFull / 441)},
      {442, kFull},                 // hold
      {882, kFull},
      {883, 0x1000000 - 0x800000 / 275},  // the decay starts from 1.0
      {882 + 275, 0x800000},
      {882 + 276, kHalf},           // sustain
      {100000, kHalf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(At(env.get(), c.t), c.level);
  }
}

TEST(QelFxPCEnvelope, DecayTimeFollowsTheSustainLevel) {
  struct Case {
    const char* params;
    int64_t decayTime;
  } cases[] = {
      {"1056=0", 2205},    // no sustain: the whole decay length
      {"1056=25", 550},    // just below 1/4: two halvings
      {"1056=12", 847},    // between 1/16 and 1/8: three steps and a part of the fourth
      {"1056=100", 0},     // just below 1.0: (2 - 2s) x step truncates to 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(Envelope(64, c.params)->DecayTime(), c.decayTime);
  }
  ZvRef<QelFxPCEnvelope> silent = Envelope(64, "1056=0");
  EXPECT_EQ(At(silent.get(), 882 + 2205 + 1), 0);
  EXPECT_EQ(At(silent.get(), 882 + 2205 + 5000), 0);
}

TEST(QelFxPCEnvelope, ReleaseHalvesFromTheSustainLevel) {
  ZvRef<QelFxPCEnvelope> env = Envelope(100);
  for (int i = 0; i < 20; ++i) env->Process(nullptr, nullptr);  // into the sustain
  ASSERT_EQ(env->Time(), 2000);
  QelFxNoteRecord note{8, 60};
  env->SetParam(QEL_FX_PARAM_NOTE_OFF, reinterpret_cast<intptr_t>(&note));
  // 400 ms = 17640 samples; the fall from just below 0.5 takes just under half.
  int64_t duration = (static_cast<int64_t>(kHalf) * 17640) >> 24;
  ASSERT_EQ(duration, 8819);
  int64_t step = duration / 8;
  EXPECT_EQ(env->ReleaseEnd(), 2000 + duration);
  EXPECT_EQ(At(env.get(), 2000), kHalf);
  EXPECT_EQ(At(env.get(), 2000 + step), kHalf / 2);
  EXPECT_EQ(At(env.get(), 2000 + 2 * step), ZvMul824(kHalf, 0x400000));
  int32_t v = -1;
  EXPECT_EQ(env->ValueAt(2000 + duration - 1, &v), 0);
  EXPECT_EQ(env->ValueAt(2000 + duration, &v), 1);
  EXPECT_EQ(v, 0);
}

TEST(QelFxPCEnvelope, ADecibelRangeMakesDecayAndReleaseStraightInDecibels) {
  // 96 dB over a decay of 1 s (44,100 samples after 882 of attack and hold)
  // to a sustain of 75 % of the range (-24 dB), and a release of 400 ms.
  ZvRef<QelFxPCEnvelope> env = Envelope(100, "1060=960;1046=1000;1056=75");
  auto db = [&](int64_t t) { return 20.0 * std::log10(At(env.get(), t) / 16777216.0); };
  EXPECT_EQ(env->DecayTime(), 11025);  // a quarter of the decay time
  EXPECT_NEAR(db(882 + 4410), -9.6, 0.01);
  EXPECT_NEAR(db(882 + 11025 + 1), -24.0, 0.01);
  EXPECT_NEAR(db(100000), -24.0, 0.01);
  for (int i = 0; i < 200; ++i) env->Process(nullptr, nullptr);  // into the sustain
  QelFxNoteRecord note{8, 60};
  env->SetParam(QEL_FX_PARAM_NOTE_OFF, reinterpret_cast<intptr_t>(&note));
  // From 75 % of the range the release takes 75 % of its time, 96 dB each
  // 17,640 samples: 9.6 dB in a tenth of it.
  EXPECT_EQ(env->ReleaseEnd(), 20000 + 13230);
  EXPECT_NEAR(db(20000 + 1764), -33.6, 0.01);
  int32_t v = -1;
  EXPECT_EQ(env->ValueAt(20000 + 13229, &v), 0);
  EXPECT_EQ(env->ValueAt(20000 + 13230, &v), 1);

  // Released in its attack, at half the amplitude (-6 dB, 93.7 % of the
  // range), it falls at the same rate.
  ZvRef<QelFxPCEnvelope> early = Envelope(441, "1060=960;1042=20");
  early->Process(nullptr, nullptr);
  early->SetParam(QEL_FX_PARAM_NOTE_OFF, reinterpret_cast<intptr_t>(&note));
  const double fraction = 1.0 + 20.0 * std::log10(0.5) / 96.0;
  EXPECT_NEAR(double(early->ReleaseEnd() - 441), fraction * 17640, 2.0);
  EXPECT_NEAR(20.0 * std::log10(At(early.get(), 441 + 1764) / 16777216.0), 20.0 * std::log10(0.5) - 9.6,
              0.05);
}

TEST(QelFxPCEnvelope, ADecibelEnvelopeEndsWhereItCanOnlyFallUnderItsFloor) {
  // A floor 48 dB down, half of a 96 dB range; 1 s of decay, 400 ms of
  // release at 44,100 Hz.
  const int32_t floor48 = int32_t(std::lround(16777216.0 * std::pow(10.0, -2.4)));
  const std::string floor = ";1064=" + std::to_string(floor48);
  QelFxNoteRecord note{8, 60};
  int32_t v = -1;

  // Released from a sustain of 75 % of the range, it ends a quarter of the
  // release on (the floor's half of the range is left out), not three.
  ZvRef<QelFxPCEnvelope> released = Envelope(100, ("1060=960;1046=1000;1056=75" + floor).c_str());
  for (int i = 0; i < 200; ++i) released->Process(nullptr, nullptr);
  released->SetParam(QEL_FX_PARAM_NOTE_OFF, reinterpret_cast<intptr_t>(&note));
  EXPECT_NEAR(double(released->ReleaseEnd()), 20000 + 4410, 1.0);
  EXPECT_EQ(released->ValueAt(released->ReleaseEnd() - 1, &v), 0);
  EXPECT_GE(v, floor48);
  EXPECT_EQ(released->ValueAt(released->ReleaseEnd(), &v), 1);

  // Held, with a sustain under the floor, it ends halfway down its decay
  // (882 samples of attack and hold, then 44,100 of decay).
  ZvRef<QelFxPCEnvelope> held = Envelope(100, ("1060=960;1046=1000;1056=0" + floor).c_str());
  EXPECT_EQ(held->ValueAt(882 + 22049, &v), 0);
  EXPECT_GE(v, floor48);
  EXPECT_EQ(held->ValueAt(882 + 22051, &v), 1);
  EXPECT_EQ(v, 0);
  int blocks = 0;
  while (blocks < 1000 && !held->GetParam(QEL_FX_ENV_DONE)) {
    held->Process(nullptr, nullptr);
    ++blocks;
  }
  EXPECT_EQ(blocks, (882 + 22050 + 99) / 100);
  EXPECT_EQ(held->GetParam(QEL_FX_ENV_BLOCK_END), 0);

  // A sustain above the floor holds as long as the note.
  ZvRef<QelFxPCEnvelope> sustained = Envelope(100, ("1060=960;1046=1000;1056=75" + floor).c_str());
  EXPECT_EQ(sustained->ValueAt(1000000, &v), 0);
  EXPECT_GT(v, floor48);
}

TEST(QelFxPCEnvelope, BlockLevelsOfAStraightEnvelopeFollowItsCourse) {
  // Decay, sustain, release after 200 blocks: every block's end level is
  // the level at that time, in decibels and in straight lines of level.
  for (const char* params : {"1060=960;1046=300;1056=40;1052=700",
                             "1062=1;1046=300;1056=40;1052=700"}) {
    SCOPED_TRACE(params);
    ZvRef<QelFxPCEnvelope> env = Envelope(100, params);
    QelFxNoteRecord note{8, 60};
    double worst = 0.0;
    int blocks = 0;
    for (; blocks < 1000 && !env->Done(); ++blocks) {
      if (blocks == 200) env->SetParam(QEL_FX_PARAM_NOTE_OFF, reinterpret_cast<intptr_t>(&note));
      env->Process(nullptr, nullptr);
      int32_t level = 0;
      if (env->ValueAt(env->Time(), &level)) break;
      // Apart from a rounding step, within a ten-thousandth of a decibel.
      worst = std::max(worst, (std::abs(env->BlockEnd() - level) - 1.0) / std::max(1, level));
    }
    EXPECT_LT(worst, 1e-5);
    EXPECT_EQ(blocks, (20000 + 12348) / 100);  // the release from 40 % of the range
  }
}

TEST(QelFxPCEnvelope, TheQuickCornerTestPassesEveryCornerAndStopsAfterTheAttack) {
  // Blocks of 100 frames at 44.1 kHz (a millisecond is 44.1 frames): delays,
  // attacks and holds shorter and longer than a block, one on a block's
  // edge, a note released in its attack, and an envelope without a range.
  struct Case {
    const char* params;
    int releaseAt;    // the block before which the note is released, or -1
    bool hasCorners;  // some block holds a corner
  } cases[] = {{"1060=960;1042=1", -1, true},
               {"1060=960;1040=3;1042=5;1044=2", -1, true},
               {"1060=960;1040=1;1042=20;1044=10", -1, true},
               {"1060=960;1044=4", -1, true},
               {"1060=960;1040=5;1042=40", 5, true},
               {"1042=1;1044=3", -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    ZvRef<QelFxPCEnvelope> env = Envelope(100, c.params);
    QelFxNoteRecord note{8, 60};
    bool found = false;
    for (int block = 0; block < 100; ++block) {
      if (block == c.releaseAt)
        env->SetParam(QEL_FX_PARAM_NOTE_OFF, reinterpret_cast<intptr_t>(&note));
      env->Process(nullptr, nullptr);
      int32_t offsets[3], levels[3];
      const int corners = env->BlockCorners(offsets, levels);
      found = found || corners > 0;
      SCOPED_TRACE(block);
      if (corners > 0) {
        EXPECT_TRUE(env->MayHoldCorners());
      }
      // Once a block starts past the hold's end no block is searched.
      if (env->Time() - 100 > env->DecayStart()) {
        EXPECT_FALSE(env->MayHoldCorners());
      }
    }
    EXPECT_EQ(found, c.hasCorners);
    EXPECT_FALSE(env->MayHoldCorners());
  }
}

TEST(QelFxPCEnvelope, AStraightEnvelopeMovesInStraightLinesOfLevel) {
  ZvRef<QelFxPCEnvelope> env = Envelope(100, "1062=1;1046=1000;1056=75");
  EXPECT_EQ(env->DecayTime(), 11025);
  EXPECT_NEAR(At(env.get(), 882 + 4410), 0.9 * 16777216, 2);
  EXPECT_NEAR(At(env.get(), 50000), 0.75 * 16777216, 2);
  for (int i = 0; i < 200; ++i) env->Process(nullptr, nullptr);
  QelFxNoteRecord note{8, 60};
  env->SetParam(QEL_FX_PARAM_NOTE_OFF, reinterpret_cast<intptr_t>(&note));
  EXPECT_EQ(env->ReleaseEnd(), 20000 + 13230);
  EXPECT_NEAR(At(env.get(), 20000 + 1764), 0.65 * 16777216, 2);
  // A decibel range comes first; neither changes a note already sounding.
  env->SetParam(QEL_FX_ENV_DECIBEL_RANGE, 960);
  EXPECT_NEAR(At(env.get(), 20000 + 1764), 0.65 * 16777216, 2);
}

TEST(QelFxPCEnvelope, PostAttackStagesComeBeforeTheRelease) {
  // Post-attack 10 ms ramps to 80 %, holds 10 ms, then releases from 80 %.
  ZvRef<QelFxPCEnvelope> env = Envelope(100, "1048=10;1050=10;1058=80");
  for (int i = 0; i < 20; ++i) env->Process(nullptr, nullptr);
  QelFxNoteRecord note{8, 60};
  env->SetParam(QEL_FX_PARAM_NOTE_OFF, reinterpret_cast<intptr_t>(&note));
  int32_t level80 = 80 * 167772;
  EXPECT_EQ(At(env.get(), 2000), kHalf);
  int32_t mid = At(env.get(), 2000 + 220);
  EXPECT_GT(mid, kHalf);
  EXPECT_LT(mid, level80);
  EXPECT_EQ(At(env.get(), 2000 + 441), level80);
  EXPECT_EQ(At(env.get(), 2000 + 882), level80);
  EXPECT_EQ(env->ReleaseEnd(), 2000 + 882 + ((static_cast<int64_t>(level80) * 17640) >> 24));
}

TEST(QelFxPCEnvelope, ProcessReportsTheBlockRamp) {
  ZvRef<QelFxPCEnvelope> env = Envelope(147);  // three blocks of attack
  int32_t value = -1;
  env->Process(&value, nullptr);
  EXPECT_EQ(value, 0);
  int32_t end = static_cast<int32_t>(env->GetParam(QEL_FX_ENV_BLOCK_END));
  EXPECT_EQ(end, 147 * (kFull / 441));
  EXPECT_EQ(env->GetParam(QEL_FX_ENV_INCREMENT), end / 147);
  EXPECT_EQ(env->GetParam(QEL_FX_ENV_DONE), 0);
  env->Process(&value, nullptr);
  EXPECT_EQ(value, end);
}

TEST(QelFxPCEnvelope, ReleaseNoteEndsWithinOneBlock) {
  ZvRef<QelFxPCEnvelope> env = Envelope(64);
  for (int i = 0; i < 30; ++i) env->Process(nullptr, nullptr);
  env->ReleaseNote();
  int32_t value = -1;
  env->Process(&value, nullptr);
  EXPECT_EQ(env->GetParam(QEL_FX_ENV_DONE), 1);
  EXPECT_EQ(env->GetParam(QEL_FX_ENV_BLOCK_END), 0);
  // 515 does the same.
  ZvRef<QelFxPCEnvelope> other = Envelope(64);
  other->SetParam(QEL_FX_PARAM_NOTE_RELEASE, 0);
  other->Process(&value, nullptr);
  EXPECT_EQ(other->GetParam(QEL_FX_ENV_DONE), 1);
  // A new note starts it again.
  QelFxNoteRecord note{8, 61};
  other->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&note));
  other->Process(&value, nullptr);
  EXPECT_EQ(other->GetParam(QEL_FX_ENV_DONE), 0);
}

TEST(QelFxPCEnvelope, ModulationFactorsScaleTimes) {
  // m = 1.0 gives the factor 1.5; m = -1.0 gives 0.5.
  ZvRef<QelFxPCEnvelope> env = Envelope(64, "1043=1.;1045=-1.");
  EXPECT_EQ(env->AttackLength(), 661);
  EXPECT_EQ(env->HoldLength(), 220);
}

TEST(QelFxPCEnvelope, AnswersItsQueries) {
  ZvRef<QelFxPCEnvelope> env = Envelope(64);
  EXPECT_EQ(env->GetParam(QEL_FX_PARAM_CONTROL_RATE), 1);
  EXPECT_STREQ(env->GetParamText(QEL_FX_PARAM_DISPLAY_NAME), "Control: Envelope");
  EXPECT_STREQ(env->GetParamText(QEL_FX_PARAM_EDITOR_PATH),
               "corvastrelle/synvale/p/c/envelope/gui2");
  const QelFxModTable* t = env->GetModTable();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->count, 6);
  EXPECT_EQ(t->entrySize, static_cast<int32_t>(sizeof(QelFxModEntry)));
  EXPECT_STREQ(t->entries[5].name, "Sustain Percent");
  EXPECT_EQ(t->entries[5].paramId, 1056);
  EXPECT_EQ(t->entries[5].modId, 1057);
}

TEST(QelFxPCEnvelope, HugeTimesStayBounded) {
  ZvRef<QelFxPCEnvelope> env = Envelope(64, "1040=2147483647;1042=2147483647;1043=127.;1054=2147483647");
  int32_t v = 0;
  env->Process(&v, nullptr);
  EXPECT_EQ(v, 0);
  EXPECT_GE(env->AttackLength(), 0);
}

TEST(QelFxPCRandom, ValuesFollowTheSeedAndStayBelowOne) {
  PfFakeClock clock(12345);
  PfClockOverride pin(&clock);
  ZvRef<QelFxPCRandom> r = Make<QelFxPCRandom>("c/random");
  EXPECT_EQ(r->GetParam(QEL_FX_PARAM_CONTROL_RATE), 1);
  EXPECT_STREQ(r->GetParamText(QEL_FX_PARAM_DISPLAY_NAME), "Control: Random");
  uint32_t x = 12345;
  for (int i = 0; i < 1000; ++i) {
    int32_t v = -1;
    r->Process(&v, nullptr);
    x = x * 1664525u + 1013904223u;
    ASSERT_EQ(v, static_cast<int32_t>(x & 0xFFFFFF));
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 0xFFFFFF);
  }
}

TEST(QelFxPAmplifier, PanGainAndPhase) {
  struct Case {
    const char* params;
    int32_t left, right;
  } cases[] = {
      {"", 0x400000, 0x400000},
      {"1024=.5", 0x200000, 0x200000},
      {"1026=1", -0x400000, -0x400000},
      {"1027=1.", 0, 0x400000},          // hard right
      {"1027=1.;1029=1", 0x400000, 0},   // mirrored: hard left
      {"1027=-1.", 0x400000, 0},
      {"1027=1.;1024=.5", 0, 0x200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    ZvRef<QelFxPAmplifier> amp = Make<QelFxPAmplifier>("amplifier");
    ZvAudioFormat f = TestFormat(2, 2);
    amp->SetFormat(&f);
    amp->SetParamsString(c.params, -1);
    std::vector<int32_t> block(4, 0x400000);
    amp->Process(block.data(), nullptr);
    EXPECT_EQ(block, (std::vector<int32_t>{c.left, c.right, c.left, c.right}));
  }
}

TEST(QelFxPAmplifier, ModulationLastsOneBlock) {
  ZvRef<QelFxPAmplifier> amp = Make<QelFxPAmplifier>("amplifier");
  ZvAudioFormat f = TestFormat(2, 1);
  amp->SetFormat(&f);
  amp->SetParam(QEL_FX_AMP_SCALE_MOD, 0x800000);
  std::vector<int32_t> block(2, 0x400000);
  amp->Process(block.data(), nullptr);
  EXPECT_EQ(block[0], 0x200000);
  block.assign(2, 0x400000);
  amp->Process(block.data(), nullptr);
  EXPECT_EQ(block[0], 0x400000);
  // A mono block is scaled without pan.
  amp->SetParam(QEL_FX_AMP_PAN, 0x1000000);
  amp->SetParam(QEL_FX_AMP_SCALE, 0x800000);
  amp->Process(block.data(), nullptr);
  EXPECT_EQ(block, (std::vector<int32_t>{0x200000, 0x200000}));
}

TEST(QelFxPCAmplifier, ScalesOneValue) {
  ZvRef<QelFxPCAmplifier> amp = Make<QelFxPCAmplifier>("c/amplifier");
  EXPECT_EQ(amp->GetParam(QEL_FX_PARAM_CONTROL_RATE), 1);
  ZvAudioFormat f = TestFormat(64, 2);
  amp->SetFormat(&f);
  amp->SetParamsString("1024=.5;1027=1.", -1);
  int32_t guard[2] = {0x400000, 0x7777};
  amp->Process(guard, nullptr);
  EXPECT_EQ(guard[0], 0x200000);
  EXPECT_EQ(guard[1], 0x7777);  // only one value is touched
  EXPECT_STREQ(amp->GetParamText(QEL_FX_PARAM_DISPLAY_NAME), "Amplifier");
  EXPECT_EQ(amp->GetModTable()->count, 2);
}
