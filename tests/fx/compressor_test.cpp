#include "fx/compressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/fx/fx_units_a_test_util.h"

using namespace fxa_test;

namespace {

constexpr int32_t kRate = 44100;

// A constant input of the given level (dB) for half a second; returns the
// level of the last output sample of each channel, in dB.
std::vector<double> SettledDb(const char* params, std::vector<double> inDb, int32_t rate = kRate,
                              const int32_t* sideChain = nullptr) {
  const int32_t channels = static_cast<int32_t>(inDb.size());
  ZvAudioFormat f = Format(rate, channels, 512);
  ZvRef<QelFxPCompressor> comp = MakeUnit<QelFxPCompressor>("compressor", &f, params);
  std::vector<int32_t> block(static_cast<size_t>(f.samplesPerBlock));
  QelFxSideChainRecord record;
  std::vector<int32_t> side(block.size());
  if (sideChain) {
    for (size_t i = 0; i < side.size(); ++i) side[i] = sideChain[i % channels];
    record.sideChain = side.data();
  }
  for (int32_t done = 0; done < rate / 2; done += 512) {
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = Fx(std::pow(10.0, inDb[i % channels] / 20.0));
    comp->Process(block.data(), sideChain ? &record : nullptr);
  }
  std::vector<double> out;
  for (int32_t c = 0; c < channels; ++c)
    out.push_back(Db(Real(block[block.size() - static_cast<size_t>(channels - c)])));
  return out;
}

}  // namespace

TEST(QelFxPCompressor, StaticCurveAfterSettling) {
  struct Case {
    const char* params;
    double inDb;
    double outDb;
  } cases[] = {
      // Defaults: threshold -10 dB, ratio 2, limit -3 dB. Compression alone
      // reaches the limit at +4 dB in.
      {"", -40.0, -40.0},
      {"", -20.0, -20.0},
      {"", -10.0, -10.0},
      {"", -6.0, -8.0},
      {"", 0.0, -5.0},
      {"", 3.0, -3.5},
      {"", 6.0, -3.0},
      {"", 12.0, -3.0},
      // The RMS detector settles on the same level for a constant input.
      {"1024=1", -6.0, -8.0},
      {"1024=1", 0.0, -5.0},
      {"1024=1", 12.0, -3.0},
      // Ratio 4 from -20 dB; the limit at -1 dB lies beyond what
      // compression reaches below +42 dB.
      {"1027=4.;1028=-20.;1029=-1.", -8.0, -17.0},
      {"1027=4.;1028=-20.;1029=-1.", 20.0, -10.0},
      // A threshold above the limit: the limit holds from the limit up.
      {"1028=-3.;1029=-6.", -8.0, -8.0},
      {"1028=-3.;1029=-6.", 0.0, -6.0},
      // Ratio 1: no compression below the limit.
      {"1027=1.", -6.0, -6.0},
      {"1027=1.", 6.0, -3.0},
      // Ratios of 0 and below count as 1 instead of dividing by zero.
      {"1027=0.", -6.0, -6.0},
      {"1027=-2.", -6.0, -6.0},
      // Input and output gains around the curve.
      {"1030=10.;1031=-2.", -20.0, -12.0},
      {"1030=10.", -14.0, -7.0},
      // The live-input chain's setting: +6.4 dB in, threshold -20 dB, ratio
      // 2.6, limit -2 dB, +6.4 dB out.
      {"1024=0;1025=.022;1026=.344;1027=2.6;1028=-20.;1029=-2.;1030=6.4;1031=6.4", -30.0,
       -17.2},
      {"1024=0;1025=.022;1026=.344;1027=2.6;1028=-20.;1029=-2.;1030=6.4;1031=6.4", -10.0,
       -20.0 + 16.4 / 2.6 + 6.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.params) + " in " + std::to_string(c.inDb));
    EXPECT_NEAR(SettledDb(c.params, {c.inDb})[0], c.outDb, 0.1);
  }
}

TEST(QelFxPCompressor, StereoChannelsKeepTheirOwnDetector) {
  std::vector<double> out = SettledDb("", {-6.0, -20.0});
  EXPECT_NEAR(out[0], -8.0, 0.1);
  EXPECT_NEAR(out[1], -20.0, 0.1);
  out = SettledDb("1024=1", {-30.0, 0.0});
  EXPECT_NEAR(out[0], -30.0, 0.1);
  EXPECT_NEAR(out[1], -5.0, 0.1);
}

TEST(QelFxPCompressor, SinePeaksFollowTheCurve) {
  // With the defaults compression alone reaches the -3 dB limit at +4 dB in,
  // so a full-scale sine leaves at -5 dB and only a louder one is held at
  // the limit. The peak follower settles a few percent under the crests of
  // a sine, so limited crests pass the limit by about a quarter decibel.
  struct Case {
    double inDb;
    double outDb;
    double tolerance;
  } cases[] = {{-20.0, -20.0, 0.1}, {0.0, -5.0, 0.15}, {6.0, -2.72, 0.1}};
  for (const Case& c : cases) {
    for (int32_t channels : {1, 2}) {
      SCOPED_TRACE(std::to_string(c.inDb) + " dB, channels " + std::to_string(channels));
      ZvAudioFormat f = Format(kRate, channels, 256);
      ZvRef<QelFxPCompressor> comp = MakeUnit<QelFxPCompressor>("compressor", &f);
      std::vector<int32_t> in = Sine(100.0, std::pow(10.0, c.inDb / 20.0), kRate, channels, kRate);
      std::vector<int32_t> out = RunUnit(comp.get(), in, f);
      double peak = 0;
      for (size_t i = out.size() / 2; i < out.size(); ++i)
        peak = std::max(peak, std::fabs(Real(out[i])));
      EXPECT_NEAR(Db(peak), c.outDb, c.tolerance);
    }
  }
}

TEST(QelFxPCompressor, SideChainDrivesTheGain) {
  // The block sits below the threshold; a 0 dB side chain pulls it down by
  // the 5 dB that a 0 dB signal itself would lose.
  const int32_t loud[] = {ZV_FIXED_ONE};
  EXPECT_NEAR(SettledDb("", {-20.0})[0], -20.0, 0.1);
  EXPECT_NEAR(SettledDb("", {-20.0}, kRate, loud)[0], -25.0, 0.1);
  // A record too short to hold the side-chain field is not read beyond its size.
  ZvAudioFormat f = Format(kRate, 1, 64);
  ZvRef<QelFxPCompressor> comp = MakeUnit<QelFxPCompressor>("compressor", &f);
  std::vector<int32_t> block(64, Fx(0.1));
  std::vector<int32_t> side(64, ZV_FIXED_ONE);
  QelFxSideChainRecord shortRecord;
  shortRecord.size = 8;
  shortRecord.sideChain = side.data();
  for (int i = 0; i < 100; ++i) {
    std::fill(block.begin(), block.end(), Fx(0.1));
    comp->Process(block.data(), &shortRecord);
  }
  EXPECT_EQ(block[63], Fx(0.1));
}

TEST(QelFxPCompressor, TimesOfZeroCountAsOneSample) {
  struct Case {
    const char* params;
    int32_t attack;
    int32_t release;
  } cases[] = {
      {"1025=0.;1026=0.", ZV_FIXED_ONE / 2, ZV_FIXED_ONE / 2},
      {"1025=-1.;1026=-1.", ZV_FIXED_ONE / 2, ZV_FIXED_ONE / 2},
      // Half a sample is still one sample.
      {"1025=.00001", ZV_FIXED_ONE / 2, -1},
      // RMS: a release no longer than the attack lets the level fall at once.
      {"1024=1;1025=.01;1026=.01", -1, ZV_FIXED_ONE},
      {"1024=1;1025=.1;1026=.01", -1, ZV_FIXED_ONE},
  };
  ZvAudioFormat f = Format(kRate, 1, 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    ZvRef<QelFxPCompressor> comp = MakeUnit<QelFxPCompressor>("compressor", &f, c.params);
    QelFxPCompressor::Coefficients k = comp->CurrentCoefficients();
    if (c.attack >= 0) {
      EXPECT_EQ(k.attack, c.attack);
    }
    if (c.release >= 0) {
      EXPECT_EQ(k.release, c.release);
    }
  }
  // The usual time constants: 1 - 2^(-1 / (rate x seconds)).
  ZvRef<QelFxPCompressor> comp = MakeUnit<QelFxPCompressor>("compressor", &f);
  QelFxPCompressor::Coefficients k = comp->CurrentCoefficients();
  EXPECT_NEAR(Real(k.attack), 1.0 - std::exp2(-1.0 / 44.1), 1e-6);
  EXPECT_NEAR(Real(k.release), 1.0 - std::exp2(-1.0 / 4410.0), 1e-6);
  // And a zero attack still compresses a step within a few samples.
  EXPECT_NEAR(SettledDb("1025=0.;1026=0.", {0.0})[0], -5.0, 0.1);
}

TEST(QelFxPCompressor, LimiterNeverLiftsQuietInput) {
  // Compression alone would reach a -50 dB limit only at -45 dB in, below the
  // range of the gain formula; quiet input must not be raised to the limit.
  const char* params = "1028=-55.;1029=-50.";
  EXPECT_NEAR(SettledDb(params, {-80.0})[0], -80.0, 0.1);
  EXPECT_NEAR(SettledDb(params, {-53.0})[0], -54.0, 0.1);
  EXPECT_NEAR(SettledDb(params, {-20.0})[0], -50.0, 0.1);
}

TEST(QelFxPCompressor, ARateChangeRecomputesTheTimeConstants) {
  ZvAudioFormat f = Format(22050, 1, 64);
  ZvRef<QelFxPCompressor> comp = MakeUnit<QelFxPCompressor>("compressor", &f);
  EXPECT_NEAR(Real(comp->CurrentCoefficients().attack), 1.0 - std::exp2(-1.0 / 22.05), 1e-6);
  f = Format(48000, 1, 64);
  EXPECT_EQ(comp->SetFormat(&f), ZV_OK);
  EXPECT_NEAR(Real(comp->CurrentCoefficients().attack), 1.0 - std::exp2(-1.0 / 48.0), 1e-6);
  ZvAudioFormat bad = f;
  bad.channels = 3;
  EXPECT_EQ(comp->SetFormat(&bad), ZV_ERR_ARG);
  EXPECT_EQ(comp->Format().channels, 1);
}

TEST(QelFxPCompressor, NamesAndNoDryWetStage) {
  ZvAudioFormat f = Format(kRate, 1, 16);
  ZvRef<QelFxPCompressor> comp = MakeUnit<QelFxPCompressor>("Compressor", &f, "0=1.;1=0.");
  EXPECT_STREQ(comp->GetParamText(QEL_FX_PARAM_DISPLAY_NAME), "Compressor");
  EXPECT_STREQ(comp->GetParamText(QEL_FX_PARAM_EDITOR_PATH),
               "corvastrelle/synvale/p/compressor/gui2");
  EXPECT_EQ(comp->GetModTable(), nullptr);
  // A wet level of 0 does not silence it: the compressor has no dry/wet stage.
  std::vector<int32_t> block(16, Fx(0.01));
  comp->Process(block.data(), nullptr);
  EXPECT_EQ(block[15], Fx(0.01));
}

TEST(QelFxPCompressor, ProcessAllocatesNothing) {
  if (!AllocProbe::Available()) GTEST_SKIP() << "needs the sanitizer allocation hooks";
  ZvAudioFormat f = Format(kRate, 2, 256);
  ZvRef<QelFxPCompressor> comp = MakeUnit<QelFxPCompressor>("compressor", &f, "1024=1");
  std::vector<int32_t> block = Sine(440.0, 1.0, kRate, 2, 256);
  comp->Process(block.data(), nullptr);
  comp->SetParamsString("1027=3.", -1);
  AllocProbe probe;
  for (int i = 0; i < 8; ++i) comp->Process(block.data(), nullptr);
  EXPECT_EQ(probe.Count(), 0);
}
