/*
 * Exercises the 8.24 fixed-point block routines (mixing, gain, pan, soft clipping, interleaving,
 * IIR filtering) and the lookup tables behind them. Expected values come from three places:
 * literal numbers, formulas evaluated in double, and the integer helpers ZvMul824, ZvAddWrap and
 * ZvWrap32 where a result must match to the last bit. The tests share only constants and Fx, with
 * no fixture, and each builds its own buffers. The allocation test also touches the volume table
 * before it starts counting.
 */
#include "audio/zv_dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/common/alloc_count.h"

namespace {

constexpr int32_t kOne = ZV_FIXED_ONE;
constexpr double kPi = 3.14159265358979323846;

// Rounds to the nearest 8.24 unit. The integer part has eight bits including the sign, so v must
// stay below 128; 127.99 is the largest value used here.
int32_t Fx(double v) { return static_cast<int32_t>(std::lround(v * kOne)); }

TEST(ZvDsp, BlockGainRoutinesFollowTheirFastPaths) {
  const std::vector<int32_t> src = {kOne, -kOne, 3, -3, INT32_MAX, 123456789};
  const std::vector<int32_t> base = {1, 2, 3, 4, 1, -5};
  const int32_t n = static_cast<int32_t>(src.size());
  // Reference for one sample: a 64-bit product, an arithmetic shift that rounds down, then a wrap
  // to 32 bits. With the double gain INT32_MAX becomes 2^32 - 2, which wraps to -2, so the
  // expected result is a wrap and not a saturation.
  auto mul = [](int32_t a, int32_t g) { return ZvWrap32((int64_t{a} * g) >> 24); };
  struct Case {
    const char* name;
    int32_t gain;
  };
  const Case cases[] = {{"zero", 0}, {"unity", kOne}, {"half", kOne / 2}, {"double", 2 * kOne},
                        {"negative", -kOne / 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 77s show up any element CopyScaled skips. At zero gain it must still write zeros,
    // whereas MixAdd leaves its destination as it was.
    std::vector<int32_t> mix = base, copy(n, 77), scale = src;
    ZvDsp_MixAdd(n, mix.data(), src.data(), c.gain);
    ZvDsp_CopyScaled(n, copy.data(), src.data(), c.gain);
    ZvDsp_Scale(n, scale.data(), c.gain);
    for (int32_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      const int32_t scaled = mul(src[i], c.gain);
      EXPECT_EQ(mix[i], c.gain == 0 ? base[i] : ZvAddWrap(base[i], scaled));
      EXPECT_EQ(copy[i], scaled);
      EXPECT_EQ(scale[i], scaled);
    }
  }
  // Unity adds bit-exactly, wrapping like 32-bit hardware.
  std::vector<int32_t> mix = {INT32_MAX};
  const int32_t one = 1;
  // The sum is one more than INT32_MAX, so the result lands on INT32_MIN. A saturating add would
  // fail here.
  ZvDsp_MixAdd(1, mix.data(), &one, kOne);
  EXPECT_EQ(mix[0], INT32_MIN);
}

TEST(ZvDsp, MixAdd7UsesSevenBitGains) {
  const std::vector<int32_t> src = {kOne, -kOne, 1000, -129};
  struct Case {
    int32_t gain7;
    std::vector<int32_t> want;
  };
  // Gain 127 is treated as exact unity: kOne comes through whole, where (kOne >> 7) * 127 would
  // lose 1/128 of it. Other gains shift the sample first and multiply afterwards, which drops its
  // low seven bits. At gain 64, 1000 gives 7 * 64 = 448 and not 500, and -129 gives -2 * 64 =
  // -128, so the sums with 10 are 458 and -118.
  const Case cases[] = {
      {0, {10, 10, 10, 10}},
      {127, {10 + kOne, 10 - kOne, 1010, 10 - 129}},
      {64, {10 + (kOne >> 7) * 64, 10 + (-kOne >> 7) * 64, 10 + (1000 >> 7) * 64,
            10 + (-129 >> 7) * 64}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gain7);
    std::vector<int32_t> dst(src.size(), 10);
    ZvDsp_MixAdd7(static_cast<int32_t>(src.size()), src.data(), dst.data(), c.gain7);
    EXPECT_EQ(dst, c.want);
  }
}

TEST(ZvDsp, PanGainsFollowTheSineLaw) {
  struct Case {
    int32_t pan;
    double left, right;
  };
  // One channel stays at unity while the other fades. Below centre the right gain is sin(pan * pi
  // / 128). Above it the left gain is cos((pan - 63) * pi / 128), so 65 gives cos(2 * pi / 128) =
  // 0.99880 and 127 reaches exactly zero. Centre is unity on both sides.
  const Case cases[] = {
      {0, 1.0, 0.0},         // hard left: right silent
      {32, 1.0, 0.70711},    // sin(pi/4)
      {63, 1.0, std::sin(63 * kPi / 128)},
      {64, 1.0, 1.0},        // centre
      {65, 0.99880, 1.0},
      {96, std::cos(33 * kPi / 128), 1.0},
      {127, 0.0, 1.0},       // hard right: left silent
      {-20, 1.0, 0.0},       // clamped
      {300, 0.0, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pan);
    int32_t right = -1;
    const int32_t left = ZvDsp_PanGains(c.pan, &right);
    EXPECT_NEAR(left / double(kOne), c.left, 1e-5);
    EXPECT_NEAR(right / double(kOne), c.right, 1e-5);
  }
  // The end points and centre must be exact, since the 1e-5 tolerance above would let about 167
  // units of leakage through on a silent channel.
  int32_t right = -1;
  EXPECT_EQ(ZvDsp_PanGains(0, &right), kOne);
  EXPECT_EQ(right, 0);
  EXPECT_EQ(ZvDsp_PanGains(127, &right), 0);
  EXPECT_EQ(right, kOne);
  EXPECT_EQ(ZvDsp_PanGains(64, &right), kOne);
  EXPECT_EQ(right, kOne);
}

TEST(ZvDsp, ScalePanAppliesPanTimesGainPerChannel) {
  // Three interleaved frames, left first. ScalePan receives the number of samples, 6, and not the
  // number of frames.
  const std::vector<int32_t> stereo = {kOne, kOne, -kOne / 2, kOne / 4, 1000, -1000};
  struct Case {
    int32_t pan, gain;
  };
  const Case cases[] = {{0, kOne}, {32, kOne}, {64, kOne / 2}, {100, kOne / 3}, {127, 2 * kOne},
                        {40, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pan " << c.pan << " gain " << c.gain);
    std::vector<int32_t> buf = stereo;
    ZvDsp_ScalePan(static_cast<int32_t>(buf.size()), buf.data(), c.pan, c.gain);
    int32_t right = 0;
    int32_t left = ZvDsp_PanGains(c.pan, &right);
    if (c.pan == 64) left = right = kOne;  // centre takes the plain scale
    for (size_t i = 0; i < buf.size(); ++i) {
      // Pan and gain are combined into one 8.24 factor before the sample is multiplied.
      // Multiplying the sample twice would round down at another point and could differ in the
      // last bit, which EXPECT_EQ would catch.
      const int32_t g = ZvMul824(i % 2 ? right : left, c.gain);
      EXPECT_EQ(buf[i], c.gain == 0 ? 0 : ZvMul824(stereo[i], c.pan == 64 ? c.gain : g)) << i;
    }
  }
}

TEST(ZvDsp, SoftClipLimits) {
  struct Case {
    double in, out, tolerance;
  };
  const Case cases[] = {
      {0.0, 0.0, 0},
      {0.5, 0.5, 0},
      {2.00462997, 0.99295998, 1e-7},
      {100.0, 0.99370, 1e-5},      // the tail keeps rising very slowly
      {127.99, 0.99391, 1e-5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    int32_t v[2] = {Fx(c.in), -Fx(c.in)};
    ZvDsp_SoftClip(v, 2);
    EXPECT_NEAR(v[0] / double(kOne), c.out, c.tolerance);
    // The negative side gets one extra unit because rounding down is not symmetric about zero.
    EXPECT_NEAR(v[1] / double(kOne), -c.out, c.tolerance + 1.0 / kOne);
  }
  // 0.8 itself (13421772) passes unchanged.
  int32_t knee[4] = {13421772, -13421772, 13421773, -13421773};
  ZvDsp_SoftClip(knee, 4);
  EXPECT_EQ(knee[0], 13421772);
  EXPECT_EQ(knee[1], -13421772);
  // Continuous at the knee to within 3e-6 (the constants' own precision).
  EXPECT_LE(std::abs(knee[2] - 13421773), 50);
  EXPECT_LE(std::abs(knee[3] + 13421773), 50);

  // Monotonic, odd-symmetric to one unit, never above 1.0 in the audible
  // range, and no overflow at the extremes.
  int32_t prev = INT32_MIN;
  // x is 64-bit because 130 * kOne exceeds INT32_MAX; the stretch beyond +-128 tests the saturated
  // ends. The step is one more than 2^16, so the low bits change from sample to sample and the
  // sweep does not stay on round values.
  for (int64_t x = -130LL * kOne; x <= 130LL * kOne; x += 65537) {
    int32_t v[2] = {ZvSaturate32(x), ZvSaturate32(-x)};
    ZvDsp_SoftClip(v, 2);
    EXPECT_GE(v[0], prev) << x;
    prev = v[0];
    EXPECT_LE(std::abs(v[0] + v[1]), 1) << x;
    EXPECT_LT(std::abs(v[0]), kOne) << x;
  }
  int32_t ends[2] = {INT32_MAX, INT32_MIN};
  ZvDsp_SoftClip(ends, 2);
  // The far tail is a line of slope 125 / 2^24 over an offset. INT32_MAX adds 15999, giving
  // 16675103, and INT32_MIN gives -16000 - 16659104 = -16675104. The one-unit difference again
  // comes from the shift rounding down.
  EXPECT_EQ(ends[0], ((int64_t{INT32_MAX} * 125) >> 24) + 16659104);
  EXPECT_EQ(ends[1], ((int64_t{INT32_MIN} * 125) >> 24) - 16659104);
}

TEST(ZvDsp, VolumeCurveEndpointsAndRows) {
  const int32_t* t = ZvDsp_VolumeCurve();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[127], kOne);
  struct Case {
    int v;
    int32_t want;
  };
  const Case rows[] = {{1, 1006},       {8, 65320},       {16, 262527},      {32, 1055119},
                       {64, 4240613},   {96, 9567983},    {112, 13036880},   {126, 16513151}};
  const int32_t tolerance = 168;  // 0.00001 in 8.24
  for (const auto& c : rows) {
    SCOPED_TRACE(c.v);
    EXPECT_NEAR(t[c.v], c.want, tolerance);
  }
  // Strict growth is tested apart from closeness, because a tolerance of 168 units is coarse next
  // to the first entries (t[1] is about 1006). The curve is (v / 127)^2.0069, so 64 gives about
  // 0.2528.
  for (int v = 1; v < 128; ++v) {
    SCOPED_TRACE(v);
    EXPECT_GT(t[v], t[v - 1]);
    EXPECT_NEAR(t[v], std::pow(v / 127.0, 2.0069) * kOne, tolerance);
  }
}

TEST(ZvDsp, FunctionTablesFollowTheirRules) {
  struct Case {
    const char* name;
    const int32_t* table;
    int size;
    // A plain function pointer is enough because the lambdas below capture nothing.
    double (*rule)(int);
  };
  const Case cases[] = {
      {"exp decay", ZvDsp_ExpDecayTable(), 4096, [](int i) { return std::exp(-i / 1024.0); }},
      {"exp", ZvDsp_ExpTable(), 4096, [](int i) { return std::exp(i / 1024.0); }},
      {"pow10", ZvDsp_Pow10Table(), 4096, [](int i) { return std::pow(10.0, i / 2048.0); }},
      {"sine", ZvDsp_SineTable(), 4096, [](int i) { return std::sin(2 * kPi * i / 4096); }},
      {"tan", ZvDsp_TanTable(), 256, [](int i) { return std::tan(kPi * i / 256); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.size; ++i) {
      // Index 128 is tan(pi / 2), where the double formula yields a huge number that 8.24 cannot
      // hold. The table stores INT32_MAX there, checked below. The neighbour at 127 is about 81.5
      // and still fits.
      if (c.table == ZvDsp_TanTable() && i == 128) continue;
      ASSERT_NEAR(c.table[i], c.rule(i) * kOne, 2.0) << i;
    }
  }
  const int32_t* tan = ZvDsp_TanTable();
  EXPECT_EQ(tan[0], 0);
  EXPECT_EQ(tan[64], kOne);
  EXPECT_EQ(tan[128], INT32_MAX);
  // Past the pole the angle lies in the second quadrant, so each remaining entry is negative.
  for (int i = 129; i < 256; ++i) EXPECT_LT(tan[i], 0) << i;
  EXPECT_EQ(ZvDsp_SineTable()[1024], kOne);
  EXPECT_EQ(ZvDsp_ExpDecayTable()[0], kOne);
  EXPECT_EQ(ZvDsp_Pow10Table()[2048], 10 * kOne);
}

TEST(ZvDsp, InterleaveAndMonoToStereo) {
  const std::vector<int32_t> left = {1, 2, 3}, right = {-1, -2, -3};
  std::vector<int32_t> both(6, 0);
  ZvDsp_Interleave(both.data(), left.data(), right.data(), 3);
  EXPECT_EQ(both, (std::vector<int32_t>{1, -1, 2, -2, 3, -3}));
  std::vector<int32_t> l(3), r(3);
  ZvDsp_Deinterleave(both.data(), l.data(), r.data(), 3);
  EXPECT_EQ(l, left);
  EXPECT_EQ(r, right);

  std::vector<int32_t> buf = {5, 6, 7, 99, 99, 99};
  // The count is in frames and the buffer must hold twice as many values. The expansion has to
  // protect samples not yet read: a simple front-to-back pass would write the second 5 over the 6
  // and lose it.
  ZvDsp_MonoToStereoInPlace(3, buf.data());
  EXPECT_EQ(buf, (std::vector<int32_t>{5, 5, 6, 6, 7, 7}));
}

TEST(ZvDsp, IirFilterUsesHistoryInFrontOfTheArrays) {
  // y[n] = 0.5 x[n] + 0.25 x[n-1] - (-0.5) y[n-1]: a leaky integrator fed by
  // a two-tap average, with one past input and one past output.
  const int32_t b[2] = {kOne / 2, kOne / 4};
  const int32_t a[2] = {12345 /* not read */, -kOne / 2};
  std::vector<int32_t> x = {kOne /* past input */, kOne, 0, 0, -kOne};
  std::vector<int32_t> y = {kOne / 8 /* past output */, 0, 0, 0, 0};
  ZvIirFilter f;
  // The pointers address the first current sample, so index -1 must be valid memory holding the
  // history. Without the leading element in x and y the filter would read in front of the arrays.
  f.input = x.data() + 1;
  f.output = y.data() + 1;
  f.a = a;
  f.b = b;
  // na and nb count past terms only. With nb = 1 the filter uses b[0] and b[1], and with na = 1 it
  // uses a[1] alone.
  f.na = 1;
  f.nb = 1;
  f.count = 4;
  ZvDsp_IirFilter(&f);
  std::vector<int32_t> want(5, 0);
  want[0] = kOne / 8;
  for (int n = 1; n < 5; ++n)
    want[n] = ZvMul824(b[0], x[n]) + ZvMul824(b[1], x[n - 1]) - ZvMul824(a[1], want[n - 1]);
  EXPECT_EQ(y, want);
  // First output traced by hand: 0.5 * 1 + 0.25 * 1 + 0.5 * 0.125 = 0.8125.
  EXPECT_EQ(y[1], kOne / 2 + kOne / 4 + kOne / 16);
}

TEST(ZvDsp, BlockRoutinesDoNotAllocate) {
  std::vector<int32_t> a(2048, kOne / 3), b(2048, -kOne / 5);
  ZvDsp_VolumeCurve();  // tables exist before the count starts
  // The vectors are built before this reading too, so their own storage is not counted.
  const int64_t before = ZvTestAllocationCount();
  ZvDsp_MixAdd(2048, a.data(), b.data(), kOne / 2);
  ZvDsp_ScalePan(2048, a.data(), 20, kOne / 2);
  ZvDsp_SoftClip(a.data(), 2048);
  ZvDsp_MonoToStereoInPlace(1024, a.data());
  EXPECT_EQ(ZvTestAllocationCount(), before);
}

TEST(ZvDsp, ZeroAndNegativeCountsDoNothing) {
  // The values and gains are chosen so that processing even one element would mostly show: MixAdd
  // would turn 7 into 8, a zero gain would clear it, and MonoToStereoInPlace would copy 7 over the
  // 8.
  int32_t v[2] = {7, 8};
  const int32_t s[2] = {1, 1};
  ZvDsp_MixAdd(0, v, s, kOne);
  ZvDsp_MixAdd(-5, v, s, kOne);
  ZvDsp_Scale(-1, v, 0);
  ZvDsp_SoftClip(v, -3);
  ZvDsp_ScalePan(-2, v, 0, 0);
  ZvDsp_MonoToStereoInPlace(-1, v);
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(v[1], 8);
}

}  // namespace
