/*
 * Checks the scalar fixed-point helpers: multiply, wrapping add and subtract, conversion from
 * double, bit length, and the exp2, log2 and square root approximations. Each approximation is
 * swept against the <cmath> function under an error bound, then pinned at exact points and at the
 * edges of its domain. Formats differ: most helpers use 24 fractional bits, while
 * ZvFixed_Exp2Double returns 20. The tests are independent and hold no shared state.
 */
#include "audio/zv_fixed.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// 2^24 as a double, so dividing an int32_t by it is exact and conversion adds no error to the
// measurements.
constexpr double kOne = 16777216.0;

double ToDouble(int32_t v) { return v / kOne; }
int32_t ToFixed(double v) { return static_cast<int32_t>(std::lround(v * kOne)); }

TEST(ZvFixed, Mul824RoundsTowardMinusInfinityAndWraps) {
  struct Case {
    int32_t a, b, want;
  };
  // In the last row the shifted product is 2^38 - 256, whose low 32 bits read as -256. Overflow
  // therefore keeps the low bits and does not clamp.
  const Case cases[] = {
      {ZV_FIXED_ONE, 12345, 12345},         // unity is exact
      {-3, ZV_FIXED_ONE / 2, -2},           // -1.5 rounds down
      {3, ZV_FIXED_ONE / 2, 1},             // 1.5 rounds down
      {INT32_MIN, ZV_FIXED_ONE, INT32_MIN}, // no overflow in the product
      {0x40000000, 0x40000000, 0},          // 2^36 keeps its low 32 bits
      {0x7FFFFFFF, 0x7FFFFFFF, ZvWrap32((int64_t{0x7FFFFFFF} * 0x7FFFFFFF) >> 24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " x " << c.b);
    EXPECT_EQ(ZvMul824(c.a, c.b), c.want);
  }
  EXPECT_EQ(ZvAddWrap(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(ZvSubWrap(INT32_MIN, 1), INT32_MAX);
}

TEST(ZvFixed, RoundAndTruncSaturate) {
  struct Case {
    double v;
    int32_t round, trunc;
  };
  // Halves round away from zero (-2.5 gives -3) and truncation goes toward zero. Out-of-range
  // values and infinities clamp and NaN gives 0; a bare cast of any of these to int32_t would be
  // undefined behaviour.
  const Case cases[] = {
      {2.5, 3, 2},       {-2.5, -3, -2},         {1e12, INT32_MAX, INT32_MAX},
      {-1e12, INT32_MIN, INT32_MIN},             {NAN, 0, 0},
      {INFINITY, INT32_MAX, INT32_MAX},          {-0.4, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(ZvRoundToInt32(c.v), c.round);
    EXPECT_EQ(ZvTruncToInt32(c.v), c.trunc);
  }
}

TEST(ZvFixed, HighestBitIsBitLength) {
  struct Case {
    uint32_t x;
    int want;
  };
  // The result counts from 1, so 0 is left to mean that no bit is set. 0x1000000, which is 1.0 in
  // 8.24, gives 25.
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {0xFFFFFF, 24}, {0x1000000, 25},
                        {0x80000000u, 32}, {0xFFFFFFFFu, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(ZvBits_HighestBit(c.x), c.want);
  }
}

TEST(ZvFixed, Exp2MatchesTheFunctionAndSaturates) {
  // Over the whole usable range, in steps of 1/4096: within 1e-5 relative,
  // or two units where the result is so small that its 24 fractional bits
  // are the limit.
  for (int64_t x = -24 * kOne; x < 7 * kOne; x += 4096) {
    const double want = std::exp2(x / kOne) * kOne;
    const double got = ZvFixed_Exp2(static_cast<int32_t>(x));
    // The relative bound takes over once the result exceeds 200000 units, about 0.012. Below that,
    // two units are the wider allowance.
    ASSERT_LE(std::fabs(got - want), std::max(want * 1e-5, 2.0)) << x;
  }

  struct Case {
    int32_t x, want;
  };
  // The smallest non-zero result is one unit, at -24.0. One step lower the true value is just
  // under a unit and is cut to 0, not rounded up.
  const Case cases[] = {
      {0, ZV_FIXED_ONE},
      {ZV_FIXED_ONE, 2 * ZV_FIXED_ONE},
      {-ZV_FIXED_ONE, ZV_FIXED_ONE / 2},
      {-24 * ZV_FIXED_ONE, 1},
      {-24 * ZV_FIXED_ONE - 1, 0},
      {INT32_MIN, 0},
      // 2^7 does not fit in 8.24: from 7.0 up the result saturates rather
      // than turning negative.
      {7 * ZV_FIXED_ONE - 1, ZvFixed_Exp2(7 * ZV_FIXED_ONE - 1)},
      {7 * ZV_FIXED_ONE, INT32_MAX},
      {8 * ZV_FIXED_ONE, INT32_MAX},
      {INT32_MAX, INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(ZvFixed_Exp2(c.x), c.want);
  }
  // The table row for this input takes its expected value from the function itself, so this bound
  // is what proves the result is still large and positive. The true value is about 2^31 - 89.
  EXPECT_GT(ZvFixed_Exp2(7 * ZV_FIXED_ONE - 1), 2147000000);
}

TEST(ZvFixed, Log2MatchesTheFunction) {
  double worst = 0;
  // Steps grow by a sixteenth, covering the range evenly on a log scale. The + 1 keeps x moving
  // below 16, where x * 17 / 16 truncates back to x. x is 64-bit so that it can pass INT32_MAX and
  // end the loop.
  for (int64_t x = 1; x <= INT32_MAX; x = x * 17 / 16 + 1) {
    const double got = ToDouble(ZvFixed_Log2(static_cast<int32_t>(x)));
    worst = std::max(worst, std::fabs(got - std::log2(x / kOne)));
  }
  EXPECT_LT(worst, 1e-5);

  struct Case {
    int32_t x, want;
  };
  // Zero and negative inputs have no logarithm and return INT32_MIN, well below the smallest real
  // result of -24.0.
  const Case cases[] = {
      {ZV_FIXED_ONE, 0},
      {2 * ZV_FIXED_ONE, ZV_FIXED_ONE},
      {ZV_FIXED_ONE / 2, -ZV_FIXED_ONE},
      {1, -24 * ZV_FIXED_ONE},
      {0, INT32_MIN},
      {-5, INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(ZvFixed_Log2(c.x), c.want);
  }
}

TEST(ZvFixed, SqrtMatchesTheFunction) {
  double worst = 0;
  // The sweep starts at 2^-12, whose root is 262144 units, so one unit is about 4e-6 of it. For
  // the smallest inputs a single unit would already exceed the 2e-5 relative bound: the root of
  // one unit is only 4096 units.
  for (int64_t x = 1 << 12; x <= INT32_MAX; x = x * 17 / 16 + 1) {
    const double want = std::sqrt(x / kOne);
    worst = std::max(worst, std::fabs(ToDouble(ZvFixed_Sqrt(static_cast<int32_t>(x))) - want) / want);
  }
  EXPECT_LT(worst, 2e-5);

  struct Case {
    double x, want;
  };
  const Case cases[] = {{1.0, 1.0}, {4.0, 2.0}, {0.25, 0.5}, {2.0, 1.41421356}, {100.0, 10.0},
                        {127.99, 11.3133}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_NEAR(ToDouble(ZvFixed_Sqrt(ToFixed(c.x))), c.want, 1e-4 * c.want);
  }
  // Zero and negative inputs both return 0, so callers get no separate error signal.
  EXPECT_EQ(ZvFixed_Sqrt(0), 0);
  EXPECT_EQ(ZvFixed_Sqrt(-ZV_FIXED_ONE), 0);
}

TEST(ZvFixed, Exp2DoubleHasTwentyFractionalBitsAndSaturates) {
  constexpr double kOne20 = 1048576.0;
  for (double x = -12.0; x < 10.99; x += 0.013) {
    SCOPED_TRACE(x);
    const double want = std::exp2(x);
    const double got = ZvFixed_Exp2Double(x) / kOne20;
    // The allowance is relative plus two units of the 20-bit result, since near x = -12 the value
    // is only 256 units and rounding dominates.
    EXPECT_NEAR(got, want, want * 2e-5 + 2.0 / kOne20);
  }
  struct Case {
    double x;
    int32_t want;
  };
  // 1.0 is 1 << 20, so 2^11 would need 2^31 units and saturation starts at 11.0. At the low end
  // -20 is exactly one unit and -40 falls to 0. NaN gives 0.
  const Case cases[] = {{0.0, 1 << 20}, {1.0, 1 << 21}, {-1.0, 1 << 19}, {-20.0, 1},
                        {-40.0, 0},     {11.0, INT32_MAX}, {1e300, INT32_MAX}, {NAN, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(ZvFixed_Exp2Double(c.x), c.want);
  }
}

}  // namespace
