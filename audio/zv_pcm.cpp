/*
 * Converts between integer PCM (8, 16 and 24 bits, G.711 bytes) and 8.24 samples, where integer
 * full scale maps to 1.0, and changes between mono and stereo on the way. The import path picks a
 * reader for the source width, then a compile-time weighting (none, gain or pan) and either
 * replaces or adds to the destination, so that the inner loop decides none of this per sample.
 * Fixed-point conversions average stereo down to mono, while the byte-to-byte and G.711 ones keep
 * the left sample. On x86 with AVX2 the larger loops first run a vector kernel and leave the
 * remainder to plain code. The only shared state is the pair of G.711 decode tables, constant once
 * built.
 */
#include "audio/zv_pcm.h"

#include <array>
#include <cstring>
#include <new>

#include "audio/zv_fixed.h"
#include "audio/zv_simd.h"

namespace {

#if defined(ZV_SIMD_X86)
// A gain split for WidenEight: its bits from 15 up, and the 15 below.
struct SplitGain {
  // The shift is arithmetic, so gain = high x 32768 + low holds for negative gains too: -1 splits
  // into -1 and 32767.
  __m256i high;
  __m256i low;
  // False at unity, where WidenEight needs only the shift by 9.
  bool weigh;
};

__attribute__((target("avx2"))) inline SplitGain Split(int32_t gain) {
  return {_mm256_set1_epi32(gain >> 15), _mm256_set1_epi32(gain & 0x7FFF),
          gain != ZV_FIXED_ONE};
}

// Eight 16-bit samples widened to 8.24 (x 512) and, unless unity, weighed.
// A 16-bit s weighed is (s x 512 x gain) >> 24, which is (s x gain) >> 15:
// with the gain split at bit 15 both products fit 32 bits, and their sum
// wraps as the plain loop's 64-bit product does, so the bits are the same.
__attribute__((target("avx2"))) inline __m256i WidenEight(const int16_t* src, const SplitGain& g) {
  const __m256i s = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
  if (!g.weigh) return _mm256_slli_epi32(s, 9);
  // With s = 100 and gain 50000, high is 1 and low 17232: 100 + (1723200 >> 15) = 100 + 52 = 152,
  // the same as 5000000 >> 15. Only the low product is shifted, since the high one is already a
  // multiple of 2^15 in the full product.
  return _mm256_add_epi32(_mm256_mullo_epi32(s, g.high),
                          _mm256_srai_epi32(_mm256_mullo_epi32(s, g.low), 15));
}

// The widening copies eight source samples a pass; each returns the source
// samples it did, the rest are the caller's.
__attribute__((target("avx2"))) int32_t S16ToFixedAvx2(int32_t count, int32_t* dst,
                                                       const int16_t* src16, int32_t gain) {
  const SplitGain g = Split(gain);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), WidenEight(src16 + i, g));
  return i;
}

__attribute__((target("avx2"))) int32_t S16MonoToStereoAvx2(int32_t frames, int32_t* dst,
                                                            const int16_t* src16, int32_t gain) {
  const SplitGain g = Split(gain);
  int32_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    const __m256i v = WidenEight(src16 + i, g);
    // Each sample twice: (0 0 1 1 | 4 4 5 5) and (2 2 3 3 | 6 6 7 7), put in order.
    const __m256i lo = _mm256_unpacklo_epi32(v, v);
    const __m256i hi = _mm256_unpackhi_epi32(v, v);
    auto* d = reinterpret_cast<__m256i*>(dst + 2 * static_cast<int64_t>(i));
    // The unpacks work within each 128-bit half, so 0x20 joins the two low halves (samples 0 to 3,
    // doubled) and 0x31 the two high ones (samples 4 to 7). Eight frames in make sixteen samples
    // out, hence the second store.
    _mm256_storeu_si256(d, _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(d + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  return i;
}
#endif

}  // namespace

void ZvDsp_S16ToFixed(int32_t count, int32_t* dst, const int16_t* src16, int32_t gain) {
  if (gain == 0) {
    for (int32_t i = 0; i < count; ++i) dst[i] = 0;
    return;
  }
  // The kernel returns a multiple of eight, or i stays 0 without AVX2; either plain loop below
  // goes on from there. With count = 21 the kernel does 16 samples and the loop the last 5.
  int32_t i = 0;
#if defined(ZV_SIMD_X86)
  if (ZvSimd_UseAvx2()) i = S16ToFixedAvx2(count, dst, src16, gain);
#endif
  if (gain == ZV_FIXED_ONE) {
    for (; i < count; ++i) dst[i] = src16[i] * 512;
    return;
  }
  for (; i < count; ++i) dst[i] = ZvMul824(src16[i] * 512, gain);
}

// Here count is the number of destination samples, not of source samples: count / 2 mono samples
// are read. With an odd count the last destination sample is not written.
void ZvDsp_S16MonoToFixedStereo(int32_t count, int32_t* dst, const int16_t* src16,
                                int32_t gain) {
  const int32_t frames = count / 2;
  int32_t i = 0;
#if defined(ZV_SIMD_X86)
  // Zero gain skips the kernel and lets the loop below write the silence.
  if (gain != 0 && ZvSimd_UseAvx2()) i = S16MonoToStereoAvx2(frames, dst, src16, gain);
#endif
  for (; i < frames; ++i) {
    int32_t v = src16[i] * 512;
    if (gain != ZV_FIXED_ONE) v = gain == 0 ? 0 : ZvMul824(v, gain);
    dst[2 * static_cast<int64_t>(i)] = v;
    dst[2 * static_cast<int64_t>(i) + 1] = v;
  }
}

namespace {

#if defined(ZV_SIMD_X86)
// Sixteen samples a pass: the shift, then the pack that saturates to 16 bits
// as the clamp does (it packs within each half, hence the reorder). The
// samples from *done on are the caller's.
__attribute__((target("avx2"))) void To16Avx2(const int32_t* src, int32_t count, int16_t* dst16,
                                              int32_t* done) {
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i a = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), 9);
    const __m256i b =
        _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 8)), 9);
    // The pack yields the 64-bit quarters as a-low, b-low, a-high, b-high; 0xD8 swaps the middle
    // two so that the output keeps the source order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst16 + i), packed);
  }
  *done = i;
}
#endif

}  // namespace

void ZvSampleConvert_To16(const int32_t* src, int32_t count, int16_t* dst16) {
  int32_t i = 0;
#if defined(ZV_SIMD_X86)
  if (ZvSimd_UseAvx2()) To16Avx2(src, count, dst16, &i);
#endif
  for (; i < count; ++i) {
    // Undoes the x 512 of the widening, rounding toward minus infinity. 1.0 (16777216) becomes
    // 32768, one past the range, so the clamp is needed even for a sample of exactly full scale;
    // -1.0 becomes -32768 and fits.
    const int32_t v = src[i] >> 9;
    dst16[i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
  }
}

namespace {

// 8.24 down to signed 8 bits: 2^24 >> 17 is 128, which clamps to 127, while -1.0 gives exactly
// -128.
int32_t To8(int32_t x) {
  const int32_t v = x >> 17;
  return v > 127 ? 127 : v < -128 ? -128 : v;
}

}  // namespace

void ZvSampleConvert_To8(const int32_t* src, int32_t count, int8_t* dst8) {
  for (int32_t i = 0; i < count; ++i) dst8[i] = static_cast<int8_t>(To8(src[i]));
}

void ZvSampleConvert_ToU8(const int32_t* src, int32_t count, uint8_t* dst8) {
  // Flipping the top bit turns two's complement into offset binary: -128 becomes 0, 0 becomes 128
  // and 127 becomes 255.
  for (int32_t i = 0; i < count; ++i) dst8[i] = static_cast<uint8_t>((To8(src[i]) & 0xFF) ^ 0x80);
}

namespace {

bool ValidChannels(int32_t c) { return c == 1 || c == 2; }

// Channel conversion of widened samples; read(i) returns source sample i in
// 8.24.
template <typename Read>
ZvResult ConvertChannels(Read read, int32_t* dst, int32_t frames, int32_t srcCh, int32_t dstCh) {
  if (!ValidChannels(srcCh) || !ValidChannels(dstCh)) return ZV_ERR_ARG;
  if (srcCh == dstCh) {
    const int64_t n = static_cast<int64_t>(frames) * srcCh;
    for (int64_t i = 0; i < n; ++i) dst[i] = read(i);
  } else if (srcCh == 1) {
    for (int64_t i = 0; i < frames; ++i) dst[2 * i] = dst[2 * i + 1] = read(i);
  } else {
    // The sum is taken in 64 bits because two large 8.24 samples can pass 32; halved, it fits
    // again. The shift rounds down, so 3 and 4 give 3.
    for (int64_t i = 0; i < frames; ++i)
      dst[i] = static_cast<int32_t>((static_cast<int64_t>(read(2 * i)) + read(2 * i + 1)) >> 1);
  }
  return ZV_OK;
}

}  // namespace

ZvResult ZvSampleConvert_Channels32(const int32_t* src, int32_t* dst, int32_t frames,
                                   int32_t srcCh, int32_t dstCh) {
  return ConvertChannels([src](int64_t i) { return src[i]; }, dst, frames, srcCh, dstCh);
}

ZvResult ZvSampleConvert_S8ToFixed(const int8_t* src, int32_t* dst, int32_t frames,
                                  int32_t srcCh, int32_t dstCh) {
  // 131072 is 2^17, so -128 maps to exactly -1.0 (-16777216).
  return ConvertChannels([src](int64_t i) { return src[i] * 131072; }, dst, frames, srcCh,
                         dstCh);
}

ZvResult ZvSampleConvert_S16ToFixed(const int16_t* src, int32_t* dst, int32_t frames,
                                   int32_t srcCh, int32_t dstCh) {
  return ConvertChannels([src](int64_t i) { return src[i] * 512; }, dst, frames, srcCh, dstCh);
}

namespace {

enum class Weight { kNone, kGain, kPan };

// kReplace is fixed at compile time; the adding form wraps like the other sample sums instead of
// saturating.
template <bool kReplace>
inline void Put(int32_t* out, int64_t i, int32_t v) {
  out[i] = kReplace ? v : ZvAddWrap(out[i], v);
}

template <Weight kWeight, bool kReplace, typename Read>
void ImportLoop(Read read, int32_t srcCh, int32_t dstCh, int32_t* out, int64_t frames,
                int32_t gain, int32_t left, int32_t right) {
  // For kGain the per-channel argument is ignored, and for kPan the plain gain is, so
  // ImportWeighted passes 0 for those not in use.
  auto weigh = [&](int32_t v, int32_t panGain) {
    if (kWeight == Weight::kGain) return ZvMul824(v, gain);
    if (kWeight == Weight::kPan) return ZvMul824(v, panGain);
    return v;
  };
  if (srcCh == dstCh) {
    for (int64_t f = 0; f < frames; ++f) {
      for (int32_t c = 0; c < srcCh; ++c) {
        const int64_t i = f * srcCh + c;
        Put<kReplace>(out, i, weigh(read(i), c == 0 ? left : right));
      }
    }
  } else if (srcCh == 1) {
    for (int64_t f = 0; f < frames; ++f) {
      const int32_t v = read(f);
      Put<kReplace>(out, 2 * f, weigh(v, left));
      Put<kReplace>(out, 2 * f + 1, weigh(v, right));
    }
  } else {
    // Stereo to mono weighs the sum and halves last, which keeps more precision than weighing each
    // side: 1 and 3 at gain 0.5 give 4, then 2, then 1, whereas weighed separately they would give
    // 0 + 1 and then 0. kPan never gets here, as ImportWeighted uses it only for a stereo
    // destination.
    for (int64_t f = 0; f < frames; ++f) {
      const int64_t sum = static_cast<int64_t>(read(2 * f)) + read(2 * f + 1);
      const int64_t v = kWeight == Weight::kGain ? ZvMulShift64(sum, gain, 24) : sum;
      Put<kReplace>(out, f, ZvWrap32(v >> 1));
    }
  }
}

template <bool kReplace, typename Read>
void ImportWeighted(Read read, const ZvSampleSpan& src, const ZvSampleSpan& dst) {
  int32_t* out = static_cast<int32_t*>(dst.data);
  // The destination sets the length. The source span's own frame count is not consulted, so the
  // source must hold at least this many frames.
  const int64_t frames = dst.frames;
  // Pan gains already hold the gain; they only apply to a stereo destination.
  // A unity gain multiplies exactly, so it takes the plain path.
  if (src.panFlag && dst.channels == 2) {
    ImportLoop<Weight::kPan, kReplace>(read, src.channels, dst.channels, out, frames, 0,
                                       src.leftGain, src.rightGain);
  } else if (src.gainFlag && src.gain != ZV_FIXED_ONE) {
    ImportLoop<Weight::kGain, kReplace>(read, src.channels, dst.channels, out, frames, src.gain,
                                        0, 0);
  } else {
    ImportLoop<Weight::kNone, kReplace>(read, src.channels, dst.channels, out, frames, 0, 0, 0);
  }
}

template <typename Read>
void Import(Read read, const ZvSampleSpan& src, const ZvSampleSpan& dst, int replace) {
  if (replace) ImportWeighted<true>(read, src, dst);
  else ImportWeighted<false>(read, src, dst);
}

// The pointers are tested before anything behind them is read. The sample width is not checked
// here; each caller does that itself.
bool SpansUsable(const ZvSampleSpan* src, const ZvSampleSpan* dst) {
  return src && dst && src->data && dst->data && ValidChannels(src->channels) &&
         ValidChannels(dst->channels);
}

}  // namespace

// An empty destination returns ZV_OK before the width is looked at, so an unsupported width is
// reported only when there are frames to convert. 8-bit input is signed here, unlike the unsigned
// bytes of ZvDsp_ConvertPcm.
ZvResult ZvDsp_ImportPcm(const ZvSampleSpan* src, const ZvSampleSpan* dst, int replace) {
  if (!SpansUsable(src, dst)) return ZV_ERR_ARG;
  if (dst->frames <= 0) return ZV_OK;
  switch (src->bits) {
    case 8: {
      const int8_t* p = static_cast<const int8_t*>(src->data);
      Import([p](int64_t i) { return p[i] * 131072; }, *src, *dst, replace);
      return ZV_OK;
    }
    case 16: {
      const int16_t* p = static_cast<const int16_t*>(src->data);
      Import([p](int64_t i) { return p[i] * 512; }, *src, *dst, replace);
      return ZV_OK;
    }
    case 24: {
      const uint8_t* p = static_cast<const uint8_t*>(src->data);
      Import(
          [p](int64_t i) {
            // Three packed little-endian bytes per sample, put together bytewise so that no
            // alignment is needed. FF FF FF reads as 0xFFFFFF, has the sign bit 0x800000 set and
            // becomes -1, then -2 in 8.24; the doubling takes 2^23 full scale to 2^24.
            const uint8_t* s = p + 3 * i;
            int32_t v = static_cast<int32_t>(s[0] | (s[1] << 8) | (s[2] << 16));
            if (v & 0x800000) v -= 0x1000000;
            return v * 2;
          },
          *src, *dst, replace);
      return ZV_OK;
    }
    default:
      return ZV_ERR_ARG;
  }
}

namespace {

#if defined(ZV_SIMD_X86)
// The same channel counts on both sides, eight samples a pass, weighed as
// ImportWeighted weighs them: by the pan gains (left, right) for a stereo
// destination, else by the gain unless it is unity, else not at all. The
// samples from *done on are the caller's.
template <bool kReplace>
__attribute__((target("avx2"))) void CopySameAvx2(const int32_t* in, int32_t* out, int64_t n,
                                                  const ZvSampleSpan& src, int32_t channels,
                                                  int64_t* done) {
  const bool pan = src.panFlag && channels == 2;
  const bool gain = !pan && src.gainFlag && src.gain != ZV_FIXED_ONE;
  const __m256i weights = pan ? _mm256_setr_epi32(src.leftGain, src.rightGain, src.leftGain,
                                                  src.rightGain, src.leftGain, src.rightGain,
                                                  src.leftGain, src.rightGain)
                              : _mm256_set1_epi32(src.gain);
  // Eight is even, so each pass starts on a left sample and the weights stay lined up with the
  // channels.
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    if (pan || gain) v = ZvSimd_Mul824(v, weights);
    auto* o = reinterpret_cast<__m256i*>(out + i);
    _mm256_storeu_si256(o, kReplace ? v : _mm256_add_epi32(_mm256_loadu_si256(o), v));
  }
  *done = i;
}
#endif

}  // namespace

ZvResult ZvDspLibSrconv_CopyChannels(const ZvSampleSpan* src, const ZvSampleSpan* dst,
                                     int replace) {
  if (!SpansUsable(src, dst) || src->bits != 32) return ZV_ERR_ARG;
  if (dst->frames <= 0) return ZV_OK;
  const int32_t* p = static_cast<const int32_t*>(src->data);
#if defined(ZV_SIMD_X86)
  if (ZvSimd_UseAvx2() && src->channels == dst->channels) {
    const int64_t n = dst->frames * dst->channels;
    int32_t* out = static_cast<int32_t*>(dst->data);
    int64_t done = 0;
    if (replace) CopySameAvx2<true>(p, out, n, *src, dst->channels, &done);
    else CopySameAvx2<false>(p, out, n, *src, dst->channels, &done);
    // The rest, fewer than eight samples (whole frames), the plain way.
    if (done == n) return ZV_OK;
    // The copies keep the gains and flags while the data and length move on. The reader goes
    // through p, so p has to advance as well. For example, 13 stereo frames are 26 samples: the
    // kernel does 24, and one frame is left for Import.
    ZvSampleSpan restSrc = *src;
    ZvSampleSpan restDst = *dst;
    restSrc.data = const_cast<int32_t*>(p + done);
    restDst.data = out + done;
    restDst.frames = static_cast<int32_t>((n - done) / dst->channels);
    p += done;
    Import([p](int64_t i) { return p[i]; }, restSrc, restDst, replace);
    return ZV_OK;
  }
#endif
  Import([p](int64_t i) { return p[i]; }, *src, *dst, replace);
  return ZV_OK;
}

namespace {

// One PCM sample as a 16-bit pattern, so that 8 -> 8 and 16 -> 16 copy exactly.
uint16_t ReadPcm(const uint8_t* p, int64_t i, int32_t bits) {
  // 8-bit samples are unsigned with silence at 0x80; the flip gives two's complement in the high
  // byte, so 0x80 reads as 0 and 0xFF as 0x7F00.
  if (bits == 8) return static_cast<uint16_t>((p[i] ^ 0x80) << 8);
  return static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}

void WritePcm(uint8_t* p, int64_t i, int32_t bits, uint16_t v) {
  if (bits == 8) {
    // Narrowing keeps the high byte and drops the low one, without rounding: 0x12FF is written as
    // 0x92.
    p[i] = static_cast<uint8_t>((v >> 8) ^ 0x80);
  } else {
    p[2 * i] = static_cast<uint8_t>(v & 0xFF);
    p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

bool PcmArgsValid(int32_t srcBits, int32_t srcCh, int32_t dstBits, int32_t dstCh) {
  return (srcBits == 8 || srcBits == 16) && (dstBits == 8 || dstBits == 16) &&
         ValidChannels(srcCh) && ValidChannels(dstCh);
}

}  // namespace

ZvResult ZvDsp_ConvertPcm(const void* src, void* dst, int32_t frames, int32_t srcBits,
                          int32_t srcCh, int32_t dstBits, int32_t dstCh) {
  // The order of the checks matters to callers: a bad format fails even for an empty block, but
  // null buffers are accepted when there are no frames.
  if (!PcmArgsValid(srcBits, srcCh, dstBits, dstCh)) return ZV_ERR_ARG;
  if (frames <= 0) return ZV_OK;
  if (!src || !dst) return ZV_ERR_ARG;
  const uint8_t* in = static_cast<const uint8_t*>(src);
  uint8_t* out = static_cast<uint8_t*>(dst);
  for (int64_t f = 0; f < frames; ++f) {
    const uint16_t l = ReadPcm(in, f * srcCh, srcBits);
    if (dstCh == 1) {
      WritePcm(out, f, dstBits, l);  // 2 -> 1 keeps the left sample
    } else {
      const uint16_t r = srcCh == 2 ? ReadPcm(in, f * 2 + 1, srcBits) : l;
      WritePcm(out, 2 * f, dstBits, l);
      WritePcm(out, 2 * f + 1, dstBits, r);
    }
  }
  return ZV_OK;
}

// Returns a new buffer that passes to the caller, or null on bad arguments or a failed allocation.
uint8_t* ZvDsp_ConvertPcmAlloc(const void* src, int32_t frames, int32_t srcBits, int32_t srcCh,
                               int32_t dstBits, int32_t dstCh) {
  if (!PcmArgsValid(srcBits, srcCh, dstBits, dstCh) || frames < 0 || (frames > 0 && !src))
    return nullptr;
  // Widened to size_t before multiplying, so the product is not formed in 32-bit int. 100 frames
  // of 16-bit stereo take 400 bytes.
  const size_t bytes = static_cast<size_t>(frames) * dstCh * (dstBits / 8);
  uint8_t* out = ZvAllocZeroed(bytes, 1);
  if (!out) return nullptr;
  ZvDsp_ConvertPcm(src, out, frames, srcBits, srcCh, dstBits, dstCh);
  return out;
}

namespace {

// Decoded 16-bit sample for each code byte; ZvDsp_ExpandG711 indexes the tables directly.
struct G711Tables {
  std::array<int16_t, 256> ulaw;
  std::array<int16_t, 256> alaw;
};

G711Tables BuildG711() {
  G711Tables t{};
  for (int code = 0; code < 256; ++code) {
    // mu-law: bits are stored inverted; magnitude ((mantissa << 3) + 132) << segment, less the bias 132.
    const int u = ~code & 0xFF;
    // Code 0x00 inverts to 0xFF: mantissa 15 and segment 7 give (120 + 132) << 7 = 32256, and with
    // the bias taken off -32124. Codes 0xFF and 0x7F both decode to 0.
    const int mag = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    t.ulaw[code] = static_cast<int16_t>((u & 0x80) ? 0x84 - mag : mag - 0x84);
    // A-law: even bits inverted; segment 0 is linear, the others double per segment.
    const int a = code ^ 0x55;
    const int seg = (a & 0x70) >> 4;
    int v = (a & 0x0F) << 4;
    if (seg == 0) v += 8;
    else v = (v + 0x108) << (seg - 1);
    t.alaw[code] = static_cast<int16_t>((a & 0x80) ? v : -v);
  }
  return t;
}

const G711Tables& G711() {
  static const G711Tables tables = BuildG711();
  return tables;
}

// Built while the program starts, not on the first call from the audio thread.
[[maybe_unused]] const bool kG711Ready = (G711(), true);

// Takes a 16-bit value. For s = 1000, mag is 250 and b is 283, nine bits long, so seg is 3 and the
// step (283 >> 4) & 15 = 1; code 0x31 is inverted to 0xCE, which the table expands to 988.
uint8_t EncodeULawOne(int32_t s) {
  int32_t mag = (s < 0 ? -s : s) >> 2;  // 14-bit magnitude, symmetric around 0
  if (mag > 8159) mag = 8159;
  // Biased magnitude 33..8192; 8192 (the clip level) still codes as the top
  // step of the last segment.
  int32_t b = mag + 33;
  if (b > 8191) b = 8191;
  int seg = ZvBits_HighestBit(static_cast<uint32_t>(b)) - 6;
  if (seg < 0) seg = 0;
  const int code = (seg << 4) | ((b >> (seg + 1)) & 0x0F);
  // Samples -1 to -3 have magnitude 0 and take the positive zero 0xFF rather than the negative
  // one, 0x7F.
  return static_cast<uint8_t>(code ^ (s < -3 ? 0x7F : 0xFF));
}

uint8_t EncodeALawOne(int32_t s) {
  const bool neg = s < 0;
  // ~s rather than -s keeps the range even: -1 gives 0 and -32768 gives 4095, so no clamp is
  // needed.
  const int32_t mag = (neg ? ~s : s) >> 3;  // 13-bit magnitude, 0..4095
  int seg = ZvBits_HighestBit(static_cast<uint32_t>(mag)) - 5;
  if (seg < 0) seg = 0;
  // Segments 0 and 1 share one step size, hence the same shift. For s = 1000, mag is 125, seg 2
  // and mant 15; 0x2F ^ 0xD5 = 0xFA, which expands to 1008.
  const int mant = (mag >> (seg < 2 ? 1 : seg)) & 0x0F;
  return static_cast<uint8_t>(((seg << 4) | mant) ^ (neg ? 0x55 : 0xD5));
}

}  // namespace

// Here count is in frames, not samples. Stereo to mono keeps the left code and skips the right
// one.
ZvResult ZvDsp_ExpandG711(int alaw, const uint8_t* src, int32_t count, int16_t* dst16,
                          int32_t srcCh, int32_t dstCh) {
  if (!ValidChannels(srcCh) || !ValidChannels(dstCh)) return ZV_ERR_ARG;
  const int16_t* table = alaw ? G711().alaw.data() : G711().ulaw.data();
  for (int64_t f = 0; f < count; ++f) {
    if (srcCh == dstCh) {
      for (int32_t c = 0; c < srcCh; ++c) dst16[f * srcCh + c] = table[src[f * srcCh + c]];
    } else if (srcCh == 1) {
      dst16[2 * f] = dst16[2 * f + 1] = table[src[f]];
    } else {
      dst16[f] = table[src[2 * f]];
    }
  }
  return ZV_OK;
}

void ZvDsp_EncodeALaw(const int16_t* src16, int32_t count, uint8_t* dst) {
  for (int32_t i = 0; i < count; ++i) dst[i] = EncodeALawOne(src16[i]);
}

void ZvDsp_EncodeULaw(const int16_t* src16, int32_t count, uint8_t* dst) {
  for (int32_t i = 0; i < count; ++i) dst[i] = EncodeULawOne(src16[i]);
}
