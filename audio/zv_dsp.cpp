#include "audio/zv_dsp.h"

#include <array>
#include <cmath>

#include "audio/zv_simd.h"

namespace {

#if defined(ZV_SIMD_X86)
// The per-track kernels, eight samples a pass; each returns how many samples
// it did, the rest are the caller's. Gains come as (even, odd) lanes so that
// one kernel serves a plain gain (both the same) and a stereo pan (left on
// the even samples, right on the odd ones).

// dst = src x gain >> 24 (dst may be src).
__attribute__((target("avx2"))) int32_t ScaledAvx2(int32_t count, int32_t* dst, const int32_t* src,
                                                   int32_t even, int32_t odd) {
  const __m256i g = _mm256_setr_epi32(even, odd, even, odd, even, odd, even, odd);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), ZvSimd_Mul824(x, g));
  }
  return i;
}

// dst += src x gain >> 24, the sum wrapping.
__attribute__((target("avx2"))) int32_t MixAddAvx2(int32_t count, int32_t* dst, const int32_t* src,
                                                   int32_t even, int32_t odd) {
  const __m256i g = _mm256_setr_epi32(even, odd, even, odd, even, odd, even, odd);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    auto* d = reinterpret_cast<__m256i*>(dst + i);
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    _mm256_storeu_si256(d, _mm256_add_epi32(_mm256_loadu_si256(d), ZvSimd_Mul824(x, g)));
  }
  return i;
}

// dst += src, wrapping.
__attribute__((target("avx2"))) int32_t AddAvx2(int32_t count, int32_t* dst, const int32_t* src) {
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    auto* d = reinterpret_cast<__m256i*>(dst + i);
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    _mm256_storeu_si256(d, _mm256_add_epi32(_mm256_loadu_si256(d), x));
  }
  return i;
}

// dst += (src >> 7) x gain7; the low 32 bits of the product are the wrapped
// 64-bit one.
__attribute__((target("avx2"))) int32_t MixAdd7Avx2(int32_t count, const int32_t* src, int32_t* dst,
                                                    int32_t gain7) {
  const __m256i g = _mm256_set1_epi32(gain7);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    auto* d = reinterpret_cast<__m256i*>(dst + i);
    const __m256i x =
        _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), 7);
    _mm256_storeu_si256(d, _mm256_add_epi32(_mm256_loadu_si256(d), _mm256_mullo_epi32(x, g)));
  }
  return i;
}
#endif

}  // namespace

void ZvDsp_MixAdd(int32_t count, int32_t* dst, const int32_t* src, int32_t gain) {
  if (gain == 0) return;
  int32_t i = 0;
  if (gain == ZV_FIXED_ONE) {
#if defined(ZV_SIMD_X86)
    if (ZvSimd_UseAvx2()) i = AddAvx2(count, dst, src);
#endif
    for (; i < count; ++i) dst[i] = ZvAddWrap(dst[i], src[i]);
    return;
  }
#if defined(ZV_SIMD_X86)
  if (ZvSimd_UseAvx2()) i = MixAddAvx2(count, dst, src, gain, gain);
#endif
  for (; i < count; ++i) dst[i] = ZvAddWrap(dst[i], ZvMul824(src[i], gain));
}

void ZvDsp_MixAdd7(int32_t count, const int32_t* src, int32_t* dst, int32_t gain7) {
  if (gain7 == 0) return;
  int32_t i = 0;
  if (gain7 == 127) {
#if defined(ZV_SIMD_X86)
    if (ZvSimd_UseAvx2()) i = AddAvx2(count, dst, src);
#endif
    for (; i < count; ++i) dst[i] = ZvAddWrap(dst[i], src[i]);
    return;
  }
#if defined(ZV_SIMD_X86)
  if (ZvSimd_UseAvx2()) i = MixAdd7Avx2(count, src, dst, gain7);
#endif
  for (; i < count; ++i)
    dst[i] = ZvAddWrap(dst[i], ZvWrap32(static_cast<int64_t>(src[i] >> 7) * gain7));
}

void ZvDsp_CopyScaled(int32_t count, int32_t* dst, const int32_t* src, int32_t gain) {
  if (gain == 0) {
    for (int32_t i = 0; i < count; ++i) dst[i] = 0;
    return;
  }
  if (gain == ZV_FIXED_ONE) {
    for (int32_t i = 0; i < count; ++i) dst[i] = src[i];
    return;
  }
  int32_t i = 0;
#if defined(ZV_SIMD_X86)
  if (ZvSimd_UseAvx2()) i = ScaledAvx2(count, dst, src, gain, gain);
#endif
  for (; i < count; ++i) dst[i] = ZvMul824(src[i], gain);
}

void ZvDsp_Scale(int32_t count, int32_t* buf, int32_t gain) {
  if (gain == ZV_FIXED_ONE) return;
  if (gain == 0) {
    for (int32_t i = 0; i < count; ++i) buf[i] = 0;
    return;
  }
  int32_t i = 0;
#if defined(ZV_SIMD_X86)
  if (ZvSimd_UseAvx2()) i = ScaledAvx2(count, buf, buf, gain, gain);
#endif
  for (; i < count; ++i) buf[i] = ZvMul824(buf[i], gain);
}

void ZvDsp_ScalePan(int32_t count, int32_t* buf, int32_t pan, int32_t gain) {
  if (gain == 0) {
    for (int32_t i = 0; i < count; ++i) buf[i] = 0;
    return;
  }
  if (pan == 64) {
    ZvDsp_Scale(count, buf, gain);
    return;
  }
  int32_t right = 0;
  const int32_t left = ZvMul824(ZvDsp_PanGains(pan, &right), gain);
  right = ZvMul824(right, gain);
  int32_t i = 0;
#if defined(ZV_SIMD_X86)
  // Whole pairs only: an odd last sample stays as it is.
  if (ZvSimd_UseAvx2()) i = ScaledAvx2(count & ~1, buf, buf, left, right);
#endif
  for (; i + 1 < count; i += 2) {
    buf[i] = ZvMul824(buf[i], left);
    buf[i + 1] = ZvMul824(buf[i + 1], right);
  }
}

void ZvDsp_MixPanned(int32_t count, int32_t* dst, const int32_t* src, int32_t pan,
                     int32_t gain, bool add) {
  if (gain == 0 || pan == 64) {
    if (add) {
      ZvDsp_MixAdd(count, dst, src, gain);
    } else {
      ZvDsp_CopyScaled(count, dst, src, gain);
    }
    return;
  }
  int32_t right = 0;
  const int32_t left = ZvMul824(ZvDsp_PanGains(pan, &right), gain);
  right = ZvMul824(right, gain);
  const int32_t pairs = count & ~1;
  int32_t i = 0;
#if defined(ZV_SIMD_X86)
  if (ZvSimd_UseAvx2())
    i = add ? MixAddAvx2(pairs, dst, src, left, right) : ScaledAvx2(pairs, dst, src, left, right);
#endif
  for (; i < pairs; ++i) {
    const int32_t v = ZvMul824(src[i], i % 2 ? right : left);
    dst[i] = add ? ZvAddWrap(dst[i], v) : v;
  }
  // An odd last sample is not panned, as ZvDsp_ScalePan leaves it.
  if (pairs < count) dst[pairs] = add ? ZvAddWrap(dst[pairs], src[pairs]) : src[pairs];
}

namespace {

constexpr int32_t kClipKnee = 13421772;      // 0.8
constexpr int32_t kClipLimit = 33632110;     // 2.00462997
constexpr int32_t kClipCeiling = 16659104;   // 0.99295998
constexpr int32_t kClipCurve = 2230866;      // 0.13296998
constexpr int32_t kClipTailSlope = 125;      // about 7.45e-6

int32_t SoftClipOne(int32_t x) {
  if (x >= -kClipKnee && x <= kClipKnee) return x;
  if (x > kClipLimit) return ZvMul824(x, kClipTailSlope) + kClipCeiling;
  if (x < -kClipLimit) return ZvMul824(x, kClipTailSlope) - kClipCeiling;
  // Between the knee and the limit: a parabola that meets the ceiling with
  // zero slope at the limit. The distance to the limit stays below 1.3, so
  // its square >> 24 fits in 32 bits.
  if (x > 0) {
    const int32_t d = x - kClipLimit;
    return kClipCeiling - ZvMul824(ZvMul824(d, d), kClipCurve);
  }
  const int32_t d = x + kClipLimit;
  return ZvMul824(ZvMul824(d, d), kClipCurve) - kClipCeiling;
}

#if defined(ZV_SIMD_X86)
// SoftClipOne of eight samples: every branch's value, then each lane takes
// its own.
__attribute__((target("avx2"))) __m256i SoftClipEight(__m256i x) {
  const __m256i limit = _mm256_set1_epi32(kClipLimit);
  const __m256i ceiling = _mm256_set1_epi32(kClipCeiling);
  const __m256i curve = _mm256_set1_epi32(kClipCurve);
  const __m256i tail = ZvSimd_Mul824(x, _mm256_set1_epi32(kClipTailSlope));
  const __m256i dUp = _mm256_sub_epi32(x, limit);
  const __m256i dDown = _mm256_add_epi32(x, limit);
  const __m256i up = _mm256_sub_epi32(ceiling, ZvSimd_Mul824(ZvSimd_Mul824(dUp, dUp), curve));
  const __m256i down = _mm256_sub_epi32(ZvSimd_Mul824(ZvSimd_Mul824(dDown, dDown), curve), ceiling);
  __m256i r = _mm256_blendv_epi8(down, up, _mm256_cmpgt_epi32(x, _mm256_setzero_si256()));
  r = _mm256_blendv_epi8(r, _mm256_add_epi32(tail, ceiling), _mm256_cmpgt_epi32(x, limit));
  r = _mm256_blendv_epi8(r, _mm256_sub_epi32(tail, ceiling),
                         _mm256_cmpgt_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), limit), x));
  const __m256i inside =
      _mm256_and_si256(_mm256_cmpgt_epi32(x, _mm256_set1_epi32(-kClipKnee - 1)),
                       _mm256_cmpgt_epi32(_mm256_set1_epi32(kClipKnee + 1), x));
  return _mm256_blendv_epi8(r, x, inside);
}

// Eight samples a pass; a run below the knee is left as it is. The samples
// from *done on are the caller's.
__attribute__((target("avx2"))) void SoftClipAvx2(int32_t* buf, int32_t count, int32_t* done) {
  const __m256i low = _mm256_set1_epi32(-kClipKnee - 1);
  const __m256i high = _mm256_set1_epi32(kClipKnee + 1);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    auto* p = reinterpret_cast<__m256i*>(buf + i);
    const __m256i x = _mm256_loadu_si256(p);
    const __m256i inside =
        _mm256_and_si256(_mm256_cmpgt_epi32(x, low), _mm256_cmpgt_epi32(high, x));
    if (_mm256_movemask_epi8(inside) == -1) continue;
    _mm256_storeu_si256(p, SoftClipEight(x));
  }
  *done = i;
}
#endif

}  // namespace

void ZvDsp_SoftClip(int32_t* buf, int32_t count) {
  int32_t i = 0;
#if defined(ZV_SIMD_X86)
  if (ZvSimd_UseAvx2()) {
    SoftClipAvx2(buf, count, &i);
    for (; i < count; ++i) buf[i] = SoftClipOne(buf[i]);
    return;
  }
#endif
  // Most blocks lie below the knee: a run of eight samples that does is
  // left as it is, found with a check that needs no branch per sample.
  for (; i + 8 <= count; i += 8) {
    bool inside = true;
    for (int32_t k = 0; k < 8; ++k)
      inside &= buf[i + k] >= -kClipKnee && buf[i + k] <= kClipKnee;
    if (inside) continue;
    for (int32_t k = 0; k < 8; ++k) buf[i + k] = SoftClipOne(buf[i + k]);
  }
  for (; i < count; ++i) buf[i] = SoftClipOne(buf[i]);
}

void ZvDsp_MonoToStereoInPlace(int32_t frames, int32_t* buf) {
  // From the end, so that no mono sample is overwritten before it is read.
  for (int64_t i = static_cast<int64_t>(frames) - 1; i >= 0; --i) {
    const int32_t v = buf[i];
    buf[2 * i] = v;
    buf[2 * i + 1] = v;
  }
}

void ZvDsp_Interleave(int32_t* dst, const int32_t* left, const int32_t* right, int32_t frames) {
  for (int32_t i = 0; i < frames; ++i) {
    dst[2 * static_cast<int64_t>(i)] = left[i];
    dst[2 * static_cast<int64_t>(i) + 1] = right[i];
  }
}

void ZvDsp_Deinterleave(const int32_t* src, int32_t* left, int32_t* right, int32_t frames) {
  for (int32_t i = 0; i < frames; ++i) {
    left[i] = src[2 * static_cast<int64_t>(i)];
    right[i] = src[2 * static_cast<int64_t>(i) + 1];
  }
}

void ZvDsp_IirFilter(const ZvIirFilter* f) {
  if (!f) return;
  const int32_t* x = f->input;
  int32_t* y = f->output;
  for (int32_t n = 0; n < f->count; ++n) {
    int32_t acc = 0;
    for (int32_t k = 0; k <= f->nb; ++k) acc = ZvAddWrap(acc, ZvMul824(f->b[k], x[n - k]));
    for (int32_t k = 1; k <= f->na; ++k) acc = ZvSubWrap(acc, ZvMul824(f->a[k], y[n - k]));
    y[n] = acc;
  }
}

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kOne = 16777216.0;

struct DspTables {
  std::array<int32_t, 129> pan;  // cos(j pi/256), j = 0..128
  std::array<int32_t, ZV_DSP_VOLUME_CURVE_SIZE> volume;
  std::array<int32_t, ZV_DSP_FUNC_TABLE_SIZE> expDecay;
  std::array<int32_t, ZV_DSP_FUNC_TABLE_SIZE> exp;
  std::array<int32_t, ZV_DSP_FUNC_TABLE_SIZE> pow10;
  std::array<int32_t, ZV_DSP_FUNC_TABLE_SIZE> sine;
  std::array<int32_t, ZV_DSP_TAN_TABLE_SIZE> tan;
};

// Every entry is the double-precision function value times 2^24, rounded to
// nearest (ZvRoundToInt32 saturates the pole of the tangent).
DspTables BuildTables() {
  DspTables t{};
  for (int j = 0; j <= 128; ++j) t.pan[j] = ZvRoundToInt32(std::cos(j * kPi / 256.0) * kOne);
  t.pan[128] = 0;
  t.volume[0] = 0;
  for (int v = 1; v < ZV_DSP_VOLUME_CURVE_SIZE - 1; ++v)
    t.volume[v] = ZvRoundToInt32(std::pow(v / 127.0, 2.0069) * kOne);
  t.volume[127] = ZV_FIXED_ONE;
  for (int i = 0; i < ZV_DSP_FUNC_TABLE_SIZE; ++i) {
    t.expDecay[i] = ZvRoundToInt32(std::exp(-i / 1024.0) * kOne);
    t.exp[i] = ZvRoundToInt32(std::exp(i / 1024.0) * kOne);
    t.pow10[i] = ZvRoundToInt32(std::pow(10.0, i / 2048.0) * kOne);
    t.sine[i] = ZvRoundToInt32(std::sin(2.0 * kPi * i / 4096.0) * kOne);
  }
  for (int i = 0; i < ZV_DSP_TAN_TABLE_SIZE; ++i)
    t.tan[i] = ZvRoundToInt32(std::tan(kPi * i / 256.0) * kOne);
  t.tan[128] = INT32_MAX;
  return t;
}

const DspTables& Tables() {
  static const DspTables tables = BuildTables();
  return tables;
}

// Built while the program starts, not on the first call from the audio thread.
[[maybe_unused]] const bool kTablesReady = (Tables(), true);

}  // namespace

int32_t ZvDsp_PanGains(int32_t pan, int32_t* rightOut) {
  const auto& p = Tables().pan;
  if (pan < 0) pan = 0;
  if (pan > 127) pan = 127;
  int32_t left = ZV_FIXED_ONE;
  int32_t right = ZV_FIXED_ONE;
  if (pan < 64) right = p[128 - 2 * pan];
  else if (pan > 64) left = p[2 * (pan - 63)];
  if (rightOut) *rightOut = right;
  return left;
}

const int32_t* ZvDsp_VolumeCurve() { return Tables().volume.data(); }
const int32_t* ZvDsp_ExpDecayTable() { return Tables().expDecay.data(); }
const int32_t* ZvDsp_ExpTable() { return Tables().exp.data(); }
const int32_t* ZvDsp_Pow10Table() { return Tables().pow10.data(); }
const int32_t* ZvDsp_SineTable() { return Tables().sine.data(); }
const int32_t* ZvDsp_TanTable() { return Tables().tan.data(); }
