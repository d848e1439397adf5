#include "audio/zv_fixed.h"

#include <array>
#include <cmath>

int32_t ZvRoundToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
  return ZvSaturate32(static_cast<int64_t>(r));
}

int32_t ZvTruncToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int ZvBits_HighestBit(uint32_t x) { return x == 0 ? 0 : 32 - __builtin_clz(x); }

namespace {

// Shifts an 8.24 value left (k >= 0) or right (k < 0); the callers bring the
// value to a known bit length first, so nothing is lost on the left.
int32_t ShiftBy(int32_t v, int k) { return k >= 0 ? (v << k) : (v >> -k); }

}  // namespace

int32_t ZvFixed_Exp2(int32_t x) {
  if (x >= 7 * ZV_FIXED_ONE) return INT32_MAX;
  if (x < -24 * ZV_FIXED_ONE) return 0;
  const int32_t f = x & 0xFFFFFF;
  const int n = x >> 24;
  // 2^f - 1 on [0, 1).
  int32_t q = 227427;
  for (int32_t c : {872957, 4049680, 11627149}) q = ZvMul824(q, f) + c;
  q = ZvMul824(q, f);
  const int64_t m = static_cast<int64_t>(q) + ZV_FIXED_ONE;
  if (n >= 1) return ZvSaturate32(m << n);
  if (n == 0) return static_cast<int32_t>(m);
  return -n >= 32 ? 0 : static_cast<int32_t>(m >> -n);
}

int32_t ZvFixed_Log2(int32_t x) {
  if (x <= 0) return INT32_MIN;
  // Normalise to [1.0, 2.0), where the polynomial for log2(1 + m) holds.
  const int k = 25 - ZvBits_HighestBit(static_cast<uint32_t>(x));
  const int32_t m = ShiftBy(x, k) - ZV_FIXED_ONE;
  int32_t q = -433542;
  for (int32_t c : {2043414, -4662459, 7676391, -12048475, 24201887}) q = ZvMul824(q, m) + c;
  q = ZvMul824(q, m);
  return q - k * ZV_FIXED_ONE;
}

int32_t ZvFixed_Sqrt(int32_t x) {
  if (x <= 0) return 0;
  // Normalise to [0.5, 1.0), where the polynomial for sqrt(v) holds; an odd
  // shift leaves a factor of sqrt(2) to put back.
  const int k = 24 - ZvBits_HighestBit(static_cast<uint32_t>(x));
  const int32_t v = ShiftBy(x, k);
  int32_t q = -2043458;
  for (int32_t c : {8438776, -15309803, 21856196}) q = ZvMul824(q, v) + c;
  q = ZvMul824(q, v) + 3835504;
  if (k >= 0) {
    q >>= (k >> 1);
    if (k & 1) q = ZvMul824(q, 11863283);  // sqrt(1/2)
  } else {
    q <<= ((-k) >> 1);
    if ((-k) & 1) q = ZvMul824(q, 23726566);  // sqrt(2)
  }
  return q;
}

namespace {

// E[j] = 2^(j/64) with 20 fractional bits, j = 0..64.
const std::array<int32_t, 65>& Exp2Table20() {
  static const std::array<int32_t, 65> table = [] {
    std::array<int32_t, 65> t{};
    for (int j = 0; j <= 64; ++j) t[j] = ZvRoundToInt32(std::exp2(j / 64.0) * 1048576.0);
    return t;
  }();
  return table;
}

// Built while the program starts, not on the first call from the audio thread.
[[maybe_unused]] const bool kExp2TableReady = (Exp2Table20(), true);

}  // namespace

int32_t ZvFixed_Exp2Double(double x) {
  if (std::isnan(x) || x < -32.0) return 0;
  // r < 2^21, so r << 11 no longer fits.
  if (x >= 11.0) return INT32_MAX;
  const auto& e = Exp2Table20();
  const double fl = std::floor(x);
  const int n = static_cast<int>(fl);
  const int32_t i = static_cast<int32_t>((x - fl) * 1048576.0);
  const int j = i >> 14;
  const int64_t step = static_cast<int64_t>(e[j + 1]) - e[j];
  const int64_t r = e[j] + ((static_cast<int64_t>(i & 0x3FFF) * 64 * step) >> 20);
  if (n >= 1) return ZvSaturate32(r << n);
  if (n == 0) return static_cast<int32_t>(r);
  return -n >= 32 ? 0 : static_cast<int32_t>(r >> -n);
}
