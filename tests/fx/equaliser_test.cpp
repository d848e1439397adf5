/*
 * Feeds sines and constant blocks through the equaliser and checks level, band count, settings and
 * allocation. Each unit is made from a type name, in most tests with a format and a parameter
 * string of id=value pairs, and Process then overwrites its block in place. Ids 1050 to 1059 set
 * the gains in dB of bands 0 to 9, whose centres double from the base: band 3 lies at 31.25 x 8 =
 * 250 Hz. Filtered levels are compared as RMS within a tolerance, while settings that should do
 * nothing are compared sample for sample.
 */
#include "fx/equaliser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/fx/fx_units_a_test_util.h"

using namespace fxa_test;

namespace {

// Level change in dB of a sine through a chain of equalisers (each with its
// parameter string), measured on the second half second of one second.
double GainDb(std::vector<const char*> chain, double hz, int32_t rate, int32_t channels) {
  ZvAudioFormat f = Format(rate, channels, 441);
  std::vector<int32_t> signal = Sine(hz, 0.25, rate, channels, rate);
  const std::vector<int32_t> in = signal;
  // Each unit is new and takes the whole output of the one before, so the gains in dB add up along
  // the chain.
  for (const char* params : chain) {
    ZvRef<QelFxPEqualiser> eq = MakeUnit<QelFxPEqualiser>("equaliser", &f, params);
    signal = RunUnit(eq.get(), signal, f);
  }
  // Leaving out the first half second keeps the start-up transient of the filters out of the
  // average: at 44100 Hz, frames 22050 to 44099 count.
  const size_t from = static_cast<size_t>(rate / 2), to = static_cast<size_t>(rate);
  // In stereo this is the second channel, so a unit that filtered only the first would show 0 dB
  // here.
  const int32_t last = channels - 1;
  return RmsDb(signal, channels, last, from, to) - RmsDb(in, channels, last, from, to);
}

}  // namespace

TEST(QelFxPEqualiser, BoostAtTheBandCentre) {
  // Band 5 of a 31.25 Hz base sits at 1000 Hz, at every rate.
  struct Case {
    int32_t rate;
    int32_t channels;
    const char* params;
    double hz;
    double db;
  } cases[] = {
      {44100, 1, "1055=6.", 1000.0, 6.0},
      {44100, 2, "1055=6.", 1000.0, 6.0},
      {48000, 2, "1055=6.", 1000.0, 6.0},
      {22050, 1, "1055=6.", 1000.0, 6.0},
      {44100, 2, "1055=-6.", 1000.0, -6.0},
      {44100, 2, "1053=12.", 250.0, 12.0},
      {44100, 1, "1058=-9.", 8000.0, -9.0},
      // The five-band layout: band 4 still centred at 500 Hz.
      {44100, 2, "1028=2;1054=6.", 500.0, 6.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.params) + " at " + std::to_string(c.rate) + " Hz, " +
                 std::to_string(c.channels) + " channels");
    EXPECT_NEAR(GainDb({c.params}, c.hz, c.rate, c.channels), c.db, 0.3);
  }
}

// A cut has to be the inverse of the boost away from the band centres too: 700 and 3000 Hz lie on
// the slopes around 1000 Hz, 40 Hz between bands 0 and 1, and 15000 Hz just below band 9 at 16000
// Hz. Whatever the boost amounts to there, the cut must take it back, so 0 dB is expected in each
// row.
TEST(QelFxPEqualiser, ACutUndoesTheSameBoost) {
  struct Case {
    const char* boost;
    const char* cut;
    double hz;
  } cases[] = {
      {"1055=6.", "1055=-6.", 1000.0},
      {"1055=6.", "1055=-6.", 700.0},
      {"1055=6.", "1055=-6.", 3000.0},
      {"1052=9.;1057=-4.", "1052=-9.;1057=4.", 125.0},
      {"1052=9.;1057=-4.", "1052=-9.;1057=4.", 4000.0},
      {"1050=12.;1059=12.", "1050=-12.;1059=-12.", 40.0},
      {"1050=12.;1059=12.", "1050=-12.;1059=-12.", 15000.0},
  };
  for (const Case& c : cases) {
    for (int32_t channels : {1, 2}) {
      SCOPED_TRACE(std::string(c.boost) + " at " + std::to_string(c.hz) + " Hz, " +
                   std::to_string(channels) + " channels");
      EXPECT_NEAR(GainDb({c.boost, c.cut}, c.hz, 44100, channels), 0.0, 0.1);
    }
  }
}

// The expected count is the number of whole octaves from the base up to the sample rate, held at
// ten: 44100 / 31.25 = 1411.2 lies between 2^10 and 2^11 and gives 10, while 8000 / 31.25 = 256
// gives exactly 8. A step of 2 keeps every other band from band 0 on, so the count is halved and
// rounded up: 9 becomes 5. Parameter 1026 is in kHz, so "10." means 10000 Hz.
TEST(QelFxPEqualiser, BandCount) {
  struct Case {
    int32_t rate;
    const char* params;
    int32_t inUse;
  } cases[] = {
      {44100, "", 10},
      {48000, "", 10},
      {22050, "", 9},
      {11025, "", 8},
      {8000, "", 8},
      {44100, "1028=2", 5},
      {22050, "1028=2", 5},
      {11025, "1028=2", 4},
      {44100, "1028=3", 10},        // other steps are ignored
      {44100, "1026=.0625", 9},     // 62.5 Hz: one octave less
      {44100, "1026=0.", 10},       // ignored
      {44100, "1026=-1.", 10},      // ignored
      {44100, "1026=.000001", 10},  // at most ten bands
      {8000, "1026=10.", 0},        // a base above the rate leaves no band
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " " + c.params);
    ZvAudioFormat f = Format(c.rate, 2, 64);
    ZvRef<QelFxPEqualiser> eq = MakeUnit<QelFxPEqualiser>("equaliser", &f, c.params);
    EXPECT_EQ(eq->GetParam(QEL_FX_EQ_BANDS_IN_USE), c.inUse);
  }
  // The default base frequency: rate / 31.25 Hz in 16.16 overflows if it is
  // shifted up to 8.24; the count comes out the same from its logarithm.
  EXPECT_EQ(QelFxPEqualiser::BandCountFor(44100, 2048000), 10);
  EXPECT_EQ(QelFxPEqualiser::BandCountFor(22050, 2048000), 9);
  // A base of zero has no ratio to take and must give no band; the smallest step above it, 1/65536
  // Hz, spans far more than ten octaves and is held at ten.
  EXPECT_EQ(QelFxPEqualiser::BandCountFor(44100, 0), 0);
  EXPECT_EQ(QelFxPEqualiser::BandCountFor(44100, 1), 10);
}

TEST(QelFxPEqualiser, FlatBandsDisabledUnitAndSkippedBandsPassBlocksUnchanged) {
  struct Case {
    const char* params;
  } cases[] = {
      {""},
      {"1024=0;1055=6.;1027=-3."},
      {"1028=2;1051=12.;1053=-6.;1059=3."},  // odd bands are not in the five-band layout
      {"1025=7"},
  };
  ZvAudioFormat f = Format(44100, 2, 300);
  std::vector<int32_t> in = Sine(997.0, 0.9, 44100, 2, 3000);
  // The lowest 32-bit value cannot be negated or amplified in 32 bits, so it shows up arithmetic
  // on a path that should leave samples alone.
  in[1] = INT32_MIN;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    ZvRef<QelFxPEqualiser> eq = MakeUnit<QelFxPEqualiser>("mom", &f, c.params);
    EXPECT_EQ(RunUnit(eq.get(), in, f), in);
  }
}

TEST(QelFxPEqualiser, PreGainScalesTheBlock) {
  ZvAudioFormat f = Format(44100, 1, 100);
  ZvRef<QelFxPEqualiser> eq = MakeUnit<QelFxPEqualiser>("equaliser", &f, "1027=-6.");
  // With the bands flat, a constant block shows the pre-gain alone: -6 dB is a factor of 0.501, so
  // 0.5 comes out near 0.251.
  std::vector<int32_t> block(100, Fx(0.5));
  eq->Process(block.data(), nullptr);
  EXPECT_NEAR(Db(Real(block[50]) / 0.5), -6.0, 0.02);
  // Back to 0 dB: not applied at all.
  eq->SetParamsString("1027=0.", -1);
  // The block still holds the attenuated samples, so it is filled again before the exact
  // comparison.
  std::fill(block.begin(), block.end(), Fx(0.5));
  eq->Process(block.data(), nullptr);
  EXPECT_EQ(block[50], Fx(0.5));
}

TEST(QelFxPEqualiser, ChangesTakeEffectAtTheNextBlock) {
  ZvAudioFormat f = Format(44100, 1, 441);
  ZvRef<QelFxPEqualiser> eq = MakeUnit<QelFxPEqualiser>("equaliser", &f);
  std::vector<int32_t> in = Sine(1000.0, 0.25, 44100, 1, 44100);
  // The flat pass comes first so that the gain reaches a unit already running, not one set up with
  // it.
  std::vector<int32_t> flat = RunUnit(eq.get(), in, f);
  EXPECT_EQ(flat, in);
  eq->SetParamsString("1055=6.", -1);
  std::vector<int32_t> boosted = RunUnit(eq.get(), in, f);
  EXPECT_NEAR(RmsDb(boosted, 1, 0, 22050, 44100) - RmsDb(in, 1, 0, 22050, 44100), 6.0, 0.3);
  // A new format keeps the settings.
  ZvAudioFormat stereo = Format(44100, 2, 256);
  // No parameter is sent again after this, so the 6 dB measured below can only come from the kept
  // setting.
  EXPECT_EQ(eq->SetFormat(&stereo), ZV_OK);
  std::vector<int32_t> in2 = Sine(1000.0, 0.25, 44100, 2, 44100);
  std::vector<int32_t> out2 = RunUnit(eq.get(), in2, stereo);
  EXPECT_NEAR(RmsDb(out2, 2, 0, 22050, 44100) - RmsDb(in2, 2, 0, 22050, 44100), 6.0, 0.3);
  ZvAudioFormat bad = stereo;
  bad.sampleRate = 0;
  EXPECT_EQ(eq->SetFormat(&bad), ZV_ERR_ARG);
}

TEST(QelFxPEqualiser, Getters) {
  ZvRef<QelFxPEqualiser> eq = MakeUnit<QelFxPEqualiser>("equaliser");
  EXPECT_STREQ(eq->GetParamText(QEL_FX_PARAM_DISPLAY_NAME), "Equaliser");
  EXPECT_STREQ(eq->GetParamText(QEL_FX_PARAM_EDITOR_PATH), "corvastrelle/synvale/p/equaliser/gui2");
  EXPECT_EQ(eq->GetModTable(), nullptr);
  EXPECT_EQ(eq->GetParam(QEL_FX_EQ_BANDS_IN_USE), 0);  // no rate yet
}

TEST(QelFxPEqualiser, ProcessAllocatesNothing) {
  if (!AllocProbe::Available()) GTEST_SKIP() << "needs the sanitizer allocation hooks";
  ZvAudioFormat f = Format(44100, 2, 256);
  ZvRef<QelFxPEqualiser> eq = MakeUnit<QelFxPEqualiser>(
      "equaliser", &f, "1027=2.;1050=3.;1051=-3.;1052=3.;1053=-3.;1054=3.;1055=-3.;1056=3.;"
                       "1057=-3.;1058=3.;1059=-3.");
  std::vector<int32_t> block = Sine(440.0, 0.5, 44100, 2, 256);
  // Runs before the probe exists, so that work done once for the first block is not counted.
  eq->Process(block.data(), nullptr);
  eq->SetParamsString("1055=6.", -1);
  // Placed between the parameter change and the next block: the change takes effect there, so the
  // first of the eight counted blocks includes taking up the new gain.
  AllocProbe probe;
  for (int i = 0; i < 8; ++i) eq->Process(block.data(), nullptr);
  EXPECT_EQ(probe.Count(), 0);
}
