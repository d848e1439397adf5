// DLS unit conversions: time cents, absolute pitch, the table logarithm and
// gains.
#include <gtest/gtest.h>

#include <cmath>

#include "sound/dls.h"

namespace {

// A time cent value is 1200 * log2(seconds) in 16.16 fixed point, so 2 s gives 1200 * 65536 =
// 78643200. Zero and negative times have no logarithm and give INT32_MIN. Results beyond 32 bits
// saturate: 1e-30 s would need about -7.8e9.
TEST(DlsConversion, SecondsToTimeCents) {
  struct Case {
    double seconds;
    int32_t expected;
  };
  const Case cases[] = {
      {0.0, INT32_MIN},       {-1.0, INT32_MIN},        {1.0, 0},
      {2.0, 78643200},        {0.5, -78643200},         {0.001, -783741167},
      {1e-30, INT32_MIN},     {1e30, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(DlsSecondsToTimeCents(c.seconds), c.expected);
  }
}

TEST(DlsConversion, TimeCentsToMilliseconds) {
  struct Case {
    int32_t tc;
    double ms;
  };
  // INT32_MIN stands for exactly 0 ms, while the next value up is still computed as a power of
  // two. -12000 cents is ten octaves down, 1000 / 1024 ms.
  const Case cases[] = {
      {INT32_MIN, 0.0},        {0, 1000.0},        {78643200, 2000.0},
      {-78643200, 500.0},      {-12000 * 65536, 0.9765625}, {INT32_MIN + 1, 6.0238515e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tc);
    EXPECT_NEAR(DlsTimeCentsToMs(c.tc), c.ms, c.ms * 1e-3 + 1e-9);
  }
  // Round trip through both directions.
  for (double s : {0.001, 0.01, 0.25, 3.0, 20.0})
    EXPECT_NEAR(DlsTimeCentsToMs(DlsSecondsToTimeCents(s)), s * 1000.0, s * 1e-3);
}

TEST(DlsConversion, FrequencyAndAbsolutePitch) {
  struct Case {
    double hz;
    double cents;  // absolute pitch in cents
  };
  // Absolute pitch is 6900 + 1200 * log2(hz / 440), so 880 Hz lies one octave up at 8100.
  const Case cases[] = {
      {440.0, 6900.0}, {880.0, 8100.0}, {220.0, 5700.0}, {5.0, -851.318}, {8.176, 0.0},
      {1000.0, 8321.309},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    int32_t p = DlsFrequencyToAbsolutePitch(c.hz);
    // The table logarithm is good to a fifth of a cent.
    EXPECT_NEAR(p / 65536.0, c.cents, 0.2);
    EXPECT_NEAR(DlsAbsolutePitchToFrequency(p), c.hz, c.hz * 1e-4);
  }
  EXPECT_EQ(DlsFrequencyToAbsolutePitch(440.0), 6900 * 65536);
  EXPECT_EQ(DlsFrequencyToAbsolutePitch(0.0), INT32_MIN);
  // The exponent is clamped to -20..10 octaves around 440 Hz.
  EXPECT_DOUBLE_EQ(DlsAbsolutePitchToFrequency(INT32_MAX), 440.0 * 1024.0);
  // INT32_MIN is -32768 cents, about 33 octaves below 440 Hz, so the lower clamp decides the
  // result.
  EXPECT_DOUBLE_EQ(DlsAbsolutePitchToFrequency(INT32_MIN), 440.0 * std::exp2(-20.0));
}

TEST(DlsConversion, TableLogarithm) {
  struct Case {
    uint64_t x;
    double expected;
  };
  // The argument has 20 fraction bits: 1 << 20 is 1.0 and 3 << 19 is 1.5. Zero gives a large
  // negative but finite number.
  const Case cases[] = {
      {0, -1000000.0},     {1, -20.0},         {1u << 20, 0.0},     {1u << 21, 1.0},
      {3u << 19, std::log2(1.5)}, {1u << 30, 10.0}, {(1u << 20) + 1, 1.4e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_NEAR(DlsLog2(c.x), c.expected, 5e-5);
  }
}

TEST(DlsConversion, PercentsCentsAndGains) {
  EXPECT_EQ(DlsPercentToDls(100.0), 65536000);
  EXPECT_EQ(DlsPercentToDls(-50.0), -32768000);
  EXPECT_EQ(DlsTo1616(12800.0), 12800 * 65536);
  EXPECT_DOUBLE_EQ(DlsCentsToRatio(1200.0), 2.0);
  EXPECT_DOUBLE_EQ(DlsCentsToRatio(-2400.0), 0.25);
  struct Case {
    int32_t attenuation;
    int32_t gain;
  };
  // 655360 units are one decibel and 1 << 24 is unity gain. A step of 6 dB is an exact factor of
  // two here, so -96 dB shifts unity right by 16.
  const Case cases[] = {
      {0, 1 << 24},           {-6 * 655360, 1 << 23}, {6 * 655360, 1 << 25},
      {-96 * 655360, 1 << 8}, {INT32_MAX, INT32_MAX}, {INT32_MIN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attenuation);
    EXPECT_EQ(DlsAttenuationToGain(c.attenuation), c.gain);
  }
}

TEST(DlsConversion, TransformWordPacksBothInputs) {
  EXPECT_EQ(DlsMakeTransform(CONN_TRN_CONCAVE, false, true, 0, false, false, 0), 0x8400);
  // Source flags sit at bits 14 and 15, control flags at 8 and 9, the control curve at bit 4 and
  // the output curve lowest: 0x4000 | 0x0300 | 0x30 | 2.
  EXPECT_EQ(DlsMakeTransform(0, true, false, CONN_TRN_SWITCH, true, true, CONN_TRN_CONVEX), 0x4332);
}

}  // namespace
