#pragma once
// Stateless 8.24 block arithmetic: mixing with gain, scaling, pan, the soft
// clip of the final mix, stereo (de)interleaving, a direct-form IIR filter, and
// the constant gain and function tables.
//
// Every routine here runs on the audio thread: no allocation, no blocking, no
// state; any thread may call them. Counts are 32-bit samples unless a
// parameter says frames; a count <= 0 does nothing. Products are 64-bit and
// shifted right 24 (ZvMul824); sums wrap in 32 bits; only the soft clip
// saturates.

#include <cstdint>

#include "audio/zv_fixed.h"

// gain 0: nothing; 2^24: dst += src; else dst += src x gain >> 24.
void ZvDsp_MixAdd(int32_t count, int32_t* dst, const int32_t* src, int32_t gain);
// 7-bit gain (127 = unity): gain7 0: nothing; 127: dst += src; else
// dst += (src >> 7) x gain7.
void ZvDsp_MixAdd7(int32_t count, const int32_t* src, int32_t* dst, int32_t gain7);
// gain 0: dst = 0; 2^24: copy; else dst = src x gain >> 24.
void ZvDsp_CopyScaled(int32_t count, int32_t* dst, const int32_t* src, int32_t gain);
// 2^24: nothing; 0: clear; else buf = buf x gain >> 24.
void ZvDsp_Scale(int32_t count, int32_t* buf, int32_t gain);
// Stereo gain and pan in place. gain 0 clears; pan 64 is ZvDsp_Scale; else
// each pair becomes L x (left x gain >> 24) >> 24, R x (right x gain >> 24) >> 24
// with (left, right) from ZvDsp_PanGains. count is in samples (pairs x 2).
void ZvDsp_ScalePan(int32_t count, int32_t* buf, int32_t pan, int32_t gain);

// ZvDsp_ScalePan of src and then ZvDsp_MixAdd of it at unity into dst (add)
// or a copy into dst (!add), in one pass and without changing src: the same
// bits as the two steps.
void ZvDsp_MixPanned(int32_t count, int32_t* dst, const int32_t* src, int32_t pan,
                     int32_t gain, bool add);

// Soft clip in place: unchanged within +-0.8, a parabola up to +-0.99296 at
// +-2.00463 with zero slope there, then a very slow linear tail.
void ZvDsp_SoftClip(int32_t* buf, int32_t count);

// Expands frames mono samples at the start of buf into frames stereo pairs.
void ZvDsp_MonoToStereoInPlace(int32_t frames, int32_t* buf);
void ZvDsp_Interleave(int32_t* dst, const int32_t* left, const int32_t* right, int32_t frames);
void ZvDsp_Deinterleave(const int32_t* src, int32_t* left, int32_t* right, int32_t frames);

// Pan law for pan 0..127 (64 = centre; values outside are clamped): returns
// the left gain and writes the right gain (both 8.24, at most 1.0). Below the
// centre right = sin(pan x pi/128); above it left = cos((pan - 63) x pi/128).
int32_t ZvDsp_PanGains(int32_t pan, int32_t* rightOut);

// Direct-form filter over one block:
//   y[n] = sum_{k=0..nb} (b[k] x x[n-k] >> 24) - sum_{k=1..na} (a[k] x y[n-k] >> 24).
// The caller keeps nb past inputs in front of input and na past outputs in
// front of output; a[0] is not read.
struct ZvIirFilter {
  const int32_t* input = nullptr;
  int32_t* output = nullptr;
  const int32_t* a = nullptr;  // feedback a[0..na]
  const int32_t* b = nullptr;  // feed-forward b[0..nb]
  int32_t na = 0;
  int32_t nb = 0;
  int32_t count = 0;
};
void ZvDsp_IirFilter(const ZvIirFilter* filter);

// Constant 8.24 tables, built once while the program starts.
constexpr int ZV_DSP_VOLUME_CURVE_SIZE = 128;  // (v/127)^2.0069, T[0] = 0, T[127] = 1.0
constexpr int ZV_DSP_FUNC_TABLE_SIZE = 4096;
constexpr int ZV_DSP_TAN_TABLE_SIZE = 256;
const int32_t* ZvDsp_VolumeCurve();
const int32_t* ZvDsp_ExpDecayTable();  // exp(-i/1024)
const int32_t* ZvDsp_ExpTable();       // exp(i/1024)
const int32_t* ZvDsp_Pow10Table();     // 10^(i/2048)
const int32_t* ZvDsp_SineTable();      // sin(2 pi i/4096)
const int32_t* ZvDsp_TanTable();       // tan(pi i/256); [128] = 2147483647, negative above
