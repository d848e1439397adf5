#pragma once
// The few audio-format and 8.24 block routines the effect units use. When the
// audio library's headers are present they are used as they are; until then
// this file carries small inline stand-ins with the same names, arguments and
// rounding, so switching is only a matter of deleting the stand-ins.

#if __has_include("audio/zv_audio_format.h") && __has_include("audio/zv_dsp.h") && \
    __has_include("audio/zv_fixed.h")

#include "audio/zv_audio_format.h"
#include "audio/zv_dsp.h"
#include "audio/zv_fixed.h"

#else

#include <cmath>
#include <cstdint>

#include "foundation/zv_base.h"

constexpr int32_t ZV_FIXED_ONE = 0x1000000;
constexpr int32_t ZV_AUDIO_FORMAT_SIZE = 24;

// Size-prefixed block format handed from the device to its clients and to
// effect units; all zero means "no format yet".
struct ZvAudioFormat {
  int32_t size;             // 24
  int32_t sampleRate;       // Hz
  int32_t channels;         // 1 or 2
  int32_t framesPerBlock;
  int32_t samplesPerBlock;  // framesPerBlock x channels
  int32_t bytesPerBlock;    // samplesPerBlock x 4
};
static_assert(sizeof(ZvAudioFormat) == 24, "ZvAudioFormat is a 24-byte record");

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

// a x b >> 24 with a 64-bit product; a result beyond 32 bits wraps.
inline int32_t ZvMul824(int32_t a, int32_t b) {
  return ZvWrap32((static_cast<int64_t>(a) * b) >> 24);
}

// Truncates toward zero and saturates to the int32 range; NaN gives 0.
inline int32_t ZvTruncToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

inline void ZvDsp_MixAdd(int32_t count, int32_t* dst, const int32_t* src, int32_t gain) {
  if (gain == 0) return;
  for (int32_t i = 0; i < count; ++i)
    dst[i] = ZvAddWrap(dst[i], gain == ZV_FIXED_ONE ? src[i] : ZvMul824(src[i], gain));
}

inline void ZvDsp_CopyScaled(int32_t count, int32_t* dst, const int32_t* src, int32_t gain) {
  for (int32_t i = 0; i < count; ++i)
    dst[i] = gain == 0 ? 0 : gain == ZV_FIXED_ONE ? src[i] : ZvMul824(src[i], gain);
}

inline void ZvDsp_Scale(int32_t count, int32_t* buf, int32_t gain) {
  if (gain == ZV_FIXED_ONE) return;
  for (int32_t i = 0; i < count; ++i) buf[i] = gain == 0 ? 0 : ZvMul824(buf[i], gain);
}

// Left gain for pan 0..127 (64 centre); the right gain goes to *rightOut.
inline int32_t ZvDsp_PanGains(int32_t pan, int32_t* rightOut) {
  const double pi = 3.14159265358979323846;
  if (pan < 0) pan = 0;
  if (pan > 127) pan = 127;
  int32_t left = ZV_FIXED_ONE, right = ZV_FIXED_ONE;
  if (pan < 64) right = static_cast<int32_t>(std::sin(pan * pi / 128.0) * ZV_FIXED_ONE);
  if (pan > 64) left = static_cast<int32_t>(std::cos((pan - 63) * pi / 128.0) * ZV_FIXED_ONE);
  if (rightOut) *rightOut = right;
  return left;
}

inline void ZvDsp_ScalePan(int32_t count, int32_t* buf, int32_t pan, int32_t gain) {
  if (gain == 0) {
    for (int32_t i = 0; i < count; ++i) buf[i] = 0;
    return;
  }
  if (pan == 64) {
    ZvDsp_Scale(count, buf, gain);
    return;
  }
  int32_t right = 0;
  int32_t left = ZvDsp_PanGains(pan, &right);
  int32_t gl = ZvMul824(left, gain), gr = ZvMul824(right, gain);
  for (int32_t i = 0; i + 1 < count; i += 2) {
    buf[i] = ZvMul824(buf[i], gl);
    buf[i + 1] = ZvMul824(buf[i + 1], gr);
  }
}

#endif
