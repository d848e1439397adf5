#pragma once
// 8.24 fixed-point arithmetic shared by every sample loop: the one
// multiply-and-shift helper, wrapping sums, saturating conversions, and the
// exp2/log2/sqrt approximations.

#include <cstdint>

// 1.0 in 8.24.
constexpr int32_t ZV_FIXED_ONE = 0x1000000;

// The low 32 bits of v as a signed value. Sums of samples wrap like the
// hardware the mixer was designed for, without signed-overflow undefined
// behaviour.
inline int32_t ZvWrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

inline int32_t ZvAddWrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t ZvSubWrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline int32_t ZvSaturate32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// a x b >> 24: the product in 64 bits, shifted arithmetically (rounds toward
// minus infinity). Every 8.24 product goes through here so that rounding is
// the same everywhere; a result that does not fit in 32 bits wraps.
inline int32_t ZvMul824(int32_t a, int32_t b) {
  return ZvWrap32((static_cast<int64_t>(a) * b) >> 24);
}

// a x b >> shift for a 64-bit a (a sum of two samples, say). The product is
// taken modulo 2^64, so even the one pathological pair that passes 63 bits
// wraps instead of overflowing.
inline int64_t ZvMulShift64(int64_t a, int64_t b, int shift) {
  uint64_t p = static_cast<uint64_t>(a) * static_cast<uint64_t>(b);
  return static_cast<int64_t>(p) >> shift;
}

// Rounds half away from zero and saturates to the int32 range; NaN gives 0.
int32_t ZvRoundToInt32(double v);
// Truncates toward zero and saturates to the int32 range; NaN gives 0.
int32_t ZvTruncToInt32(double v);

// The bit length of x: the number of significant bits, 0 for 0.
int ZvBits_HighestBit(uint32_t x);

// 2^x for 8.24 x, 8.24 result. x >= 7.0 saturates to 2147483647 (2^7 does
// not fit); x < -24.0 gives 0.
int32_t ZvFixed_Exp2(int32_t x);
// log2 x for 8.24 x > 0, 8.24 result; x <= 0 gives -2^31.
int32_t ZvFixed_Log2(int32_t x);
// The square root of 8.24 x, 8.24 result; x <= 0 gives 0.
int32_t ZvFixed_Sqrt(int32_t x);
// 2^x for a double x, result with 20 fractional bits; saturates to
// 2147483647 where the result does not fit, 0 far below and for NaN.
int32_t ZvFixed_Exp2Double(double x);
