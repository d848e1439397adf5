#include "fx/distortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/fx/fx_units_a_test_util.h"

using namespace fxa_test;

namespace {

constexpr int32_t kRate = 44100;

// One block of the given samples through a unit; returns them shaped.
std::vector<int32_t> Through(QelFxP* unit, std::vector<int32_t> samples) {
  unit->Process(samples.data(), nullptr);
  return samples;
}

std::vector<int32_t> Fixed(std::initializer_list<double> values) {
  std::vector<int32_t> v;
  for (double x : values) v.push_back(Fx(x));
  return v;
}

}  // namespace

TEST(QelFxPDistortion, TransferCurve) {
  struct Case {
    const char* params;
    double in;
    double out;
  } cases[] = {
      // Defaults: bend at (0.2, 0.8), limit 0.7; slopes 4 and -0.125.
      {"", 0.1, 0.4},
      {"", -0.1, -0.4},
      {"", 0.0, 0.0},
      {"", 0.15, 0.6},
      // Beyond the limit an output lands on 0.9 of it...
      {"", 0.19, 0.63},
      {"", 0.5, 0.63},
      {"", -0.5, -0.63},
      // ...and only inputs at or beyond full scale reach the limit itself.
      {"", 1.0, 0.7},
      {"", 2.0, 0.7},
      {"", -1.5, -0.7},
      // Bend at (0.5, 0.5) with limit 1.0: the identity below full scale.
      {"1024=.5;1025=.5;1026=1.", 0.75, 0.75},
      {"1024=.5;1025=.5;1026=1.", -0.3, -0.3},
      // Bend at (0.25, 0.75), limit 0.9: slopes 3 and 0.2, blended across
      // the knee by (s - x) / (1 - x).
      {"1024=.25;1025=.75;1026=.9", 0.3, 0.75 + 0.05 * (0.05 / 0.75 * 0.2 + (1 - 0.05 / 0.75) * 3)},
      {"1024=.25;1025=.75;1026=.9", -0.3,
       -0.75 - 0.05 * (0.05 / 0.75 * 0.2 + (1 - 0.05 / 0.75) * 3)},
      {"1024=.25;1025=.75;1026=.9", 0.625, 0.81},
      // The bend points are clamped to 0.125 .. 0.875.
      {"1024=.01;1025=2.", 0.1, 0.7 * 0.9},
      {"1024=.01;1025=.01;1026=1.", 0.1, 0.1},
  };
  ZvAudioFormat f = Format(kRate, 1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.params) + " in " + std::to_string(c.in));
    ZvRef<QelFxPDistortion> dist = MakeUnit<QelFxPDistortion>("distortion", &f, c.params);
    EXPECT_NEAR(Real(Through(dist.get(), Fixed({c.in}))[0]), c.out, 1e-4);
  }
}

TEST(QelFxPDistortion, ModulationLastsOneBlock) {
  ZvAudioFormat f = Format(kRate, 2, 2);
  ZvRef<QelFxPDistortion> dist =
      MakeUnit<QelFxPDistortion>("distortion", &f, "1024=.5;1025=.5;1026=1.");
  // x x 0.5 = 0.25 with y = 0.5: slope 2 below the bend for one block.
  dist->SetParamsString("1027=.5", -1);
  std::vector<int32_t> out = Through(dist.get(), Fixed({0.1, -0.1, 0.2, 0.0}));
  EXPECT_NEAR(Real(out[0]), 0.2, 1e-6);
  EXPECT_NEAR(Real(out[1]), -0.2, 1e-6);
  EXPECT_NEAR(Real(out[2]), 0.4, 1e-6);
  out = Through(dist.get(), Fixed({0.1, -0.1, 0.2, 0.0}));
  EXPECT_NEAR(Real(out[0]), 0.1, 1e-6);
  EXPECT_NEAR(Real(out[2]), 0.2, 1e-6);
  // A factor on the limit: 0.5 of 1.0 pulls 0.75 down to 0.9 x 0.5.
  dist->SetParamsString("1029=.5", -1);
  out = Through(dist.get(), Fixed({0.75, 0.3, 0.0, 0.0}));
  EXPECT_NEAR(Real(out[0]), 0.45, 1e-6);
}

TEST(QelFxPDistortion, DryWetStage) {
  ZvAudioFormat f = Format(kRate, 1, 3);
  struct Case {
    const char* params;
    double out;  // for an input of 0.1
  } cases[] = {
      {"0=1.;1=0.", 0.1},        // the effect is skipped
      {"0=0.;1=0.", 0.0},        // silence
      {"0=.5;1=1.", 0.4 + 0.05},
      {"0=0.;1=.5", 0.2},        // the curve sees 0.05
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    ZvRef<QelFxPDistortion> dist = MakeUnit<QelFxPDistortion>("distortion", &f, c.params);
    EXPECT_NEAR(Real(Through(dist.get(), Fixed({0.1, 0.1, 0.1}))[2]), c.out, 1e-6);
  }
}

TEST(QelFxPDistortion, GettersAndModulationTable) {
  ZvRef<QelFxPDistortion> dist = MakeUnit<QelFxPDistortion>("distortion");
  EXPECT_STREQ(dist->GetParamText(QEL_FX_PARAM_DISPLAY_NAME), "Distortion");
  EXPECT_STREQ(dist->GetParamText(QEL_FX_PARAM_EDITOR_PATH),
               "corvastrelle/synvale/p/distortion/gui2");
  const QelFxModTable* t = dist->GetModTable();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->count, 3);
  EXPECT_STREQ(t->entries[2].name, "Cutoff Max Relative");
  EXPECT_EQ(t->entries[2].modId, 1029);
  EXPECT_EQ(t->entries[0].range[2], 0x333333);  // lower, upper, default
}

TEST(QelFxPOverdrive, ShapesAndRenormalisesToTheInputPeak) {
  // Gain 0 still shapes (drive 1.0): v = s / peak, shaped = -sign(v) (1 - e^-|v|),
  // scaled so that the largest shaped value lands on the input peak.
  const double top = 1.0 - std::exp(-1.0);
  const double half = 1.0 - std::exp(-0.5);
  struct Case {
    const char* params;
    std::vector<double> in;
    std::vector<double> out;
  } cases[] = {
      {"1024=0.", {0.5, 0.25, -0.25, 0.0}, {-0.5, -0.5 * half / top, 0.5 * half / top, 0.0}},
      // Gain 50: drive 10; every sample at or above a tenth of the peak
      // saturates towards the peak.
      {"", {0.5, 0.05, -0.5, 0.0},
       {-0.5, -0.5 * (1 - std::exp(-1.0)) / (1 - std::exp(-10.0)), 0.5, 0.0}},
      // A silent block stays silent.
      {"", {0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0}},
  };
  ZvAudioFormat f = Format(kRate, 1, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    ZvRef<QelFxPOverdrive> od = MakeUnit<QelFxPOverdrive>("overdrive", &f, c.params);
    std::vector<int32_t> in;
    for (double x : c.in) in.push_back(Fx(x));
    std::vector<int32_t> out = Through(od.get(), in);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(Real(out[i]), c.out[i], 2e-3) << i;
  }
}

TEST(QelFxPOverdrive, LoudRightChannelOverQuietLeftSaturates) {
  // The peak is taken from the left samples only; a full-scale right channel
  // over a silent left one drives the quotient far past 32 bits.
  ZvAudioFormat f = Format(kRate, 2, 4);
  for (const char* params : {"", "1024=100."}) {
    SCOPED_TRACE(params);
    ZvRef<QelFxPOverdrive> od = MakeUnit<QelFxPOverdrive>("overdrive", &f, params);
    std::vector<int32_t> in = {0, ZV_FIXED_ONE, 0, -ZV_FIXED_ONE, 0, INT32_MAX, 0, INT32_MIN};
    std::vector<int32_t> out = Through(od.get(), in);
    // The peak floor of 0.01 becomes the output's peak, inverted.
    EXPECT_NEAR(Real(out[1]), -0.01, 1e-4);
    EXPECT_NEAR(Real(out[3]), 0.01, 1e-4);
    EXPECT_NEAR(Real(out[5]), -0.01, 1e-4);
    EXPECT_NEAR(Real(out[7]), 0.01, 1e-4);
    EXPECT_EQ(out[0], 0);
  }
}

TEST(QelFxPOverdrive, GainModulationLastsOneBlock) {
  ZvAudioFormat f = Format(kRate, 1, 64);
  std::vector<int32_t> in = Sine(441.0, 0.5, kRate, 1, 64);
  ZvRef<QelFxPOverdrive> plain = MakeUnit<QelFxPOverdrive>("overdrive", &f, "1024=0.");
  ZvRef<QelFxPOverdrive> od = MakeUnit<QelFxPOverdrive>("overdrive", &f, "1024=100.");
  const std::vector<int32_t> driven = Through(od.get(), in);
  // |-0.0| multiplies the gain: drive 1.0 for one block, as with gain 0.
  od->SetParamsString("1027=-0.", -1);
  EXPECT_EQ(Through(od.get(), in), Through(plain.get(), in));
  EXPECT_EQ(Through(od.get(), in), driven);
  // Gains beyond 100 are held at 100.
  ZvRef<QelFxPOverdrive> over = MakeUnit<QelFxPOverdrive>("overdrive", &f, "1024=120.");
  EXPECT_EQ(Through(over.get(), in), driven);
}

TEST(QelFxPOverdrive, FormatsAndGetters) {
  ZvRef<QelFxPOverdrive> od = MakeUnit<QelFxPOverdrive>("overdrive");
  ZvAudioFormat f = Format(kRate, 2, 32);
  EXPECT_EQ(od->SetFormat(&f), ZV_OK);
  ZvAudioFormat bad = f;
  bad.channels = 4;
  EXPECT_EQ(od->SetFormat(&bad), ZV_ERR_ARG);
  EXPECT_EQ(od->SetFormat(nullptr), ZV_ERR_ARG);
  EXPECT_STREQ(od->GetParamText(QEL_FX_PARAM_DISPLAY_NAME), "Overdrive");
  EXPECT_STREQ(od->GetParamText(QEL_FX_PARAM_EDITOR_PATH), "corvastrelle/synvale/p/overdrive/gui2");
  const QelFxModTable* t = od->GetModTable();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->count, 1);
  EXPECT_EQ(t->entries[0].range[1], 0x64000000);
}

TEST(QelFxPOverdrive, ProcessAllocatesNothing) {
  if (!AllocProbe::Available()) GTEST_SKIP() << "needs the sanitizer allocation hooks";
  ZvAudioFormat f = Format(kRate, 2, 256);
  ZvRef<QelFxPOverdrive> od = MakeUnit<QelFxPOverdrive>("overdrive", &f, "0=.5");
  ZvRef<QelFxPDistortion> dist = MakeUnit<QelFxPDistortion>("distortion", &f, "0=.5;1027=.5");
  std::vector<int32_t> block = Sine(440.0, 1.0, kRate, 2, 256);
  od->Process(block.data(), nullptr);
  AllocProbe probe;
  for (int i = 0; i < 4; ++i) {
    od->Process(block.data(), nullptr);
    dist->Process(block.data(), nullptr);
  }
  EXPECT_EQ(probe.Count(), 0);
}
