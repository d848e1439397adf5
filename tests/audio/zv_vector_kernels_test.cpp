// The output path's sample kernels give the same bits as the plain loops
// that define them (kept here as they were written), with the vector units
// and without: interpolation (any step, and twice the rate), the soft clip,
// the narrowing to 16 bits, the channel copy, and the mixer's per-track gain,
// pan, add and widening loops (and the pan and add in one pass), over samples from the whole 32-bit range and
// runs of every length around the vector widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "audio/zv_dsp.h"
#include "audio/zv_fixed.h"
#include "audio/zv_pcm.h"
#include "audio/zv_resample.h"
#include "audio/zv_simd.h"

namespace {

// 64 bits wide, since positions grow to more than a thousand frames times 1 << 24.
constexpr int64_t kOne = ZV_FIXED_ONE;

// ---------------------------------------------------------------------------
// The definitions

int32_t RefLerp(int32_t a, int32_t b, int64_t frac) {
  // The difference of two samples can need 33 bits, so it is taken in 64. frac runs from 0 to just
  // under 1 << 24: from 10 to 20 with frac at one half gives 15.
  return static_cast<int32_t>(a + ZvMulShift64(static_cast<int64_t>(b) - a, frac, 24));
}

// One channel at a time, as the interpolation was first written.
void RefInterpolateChannel(const int32_t* in, int64_t inFrames, int32_t* out, int64_t outFrames,
                           int32_t channels, int32_t c, int64_t step, int32_t* history,
                           bool replace) {
  // With nothing to do, both the output and the history stay as they were.
  if (inFrames <= 0 || outFrames <= 0 || step <= 0) return;
  // Only the upper end is clamped, which holds the last frame; the loops below must not pass a
  // negative index.
  auto x = [&](int64_t i) { return in[std::min(i, inFrames - 1) * channels + c]; };
  auto put = [&](int64_t j, int32_t v) {
    int32_t& o = out[j * channels + c];
    o = replace ? v : ZvAddWrap(o, v);
  };
  // Kept before the output is written, because *history is replaced at the end with this block's
  // last frame.
  const int32_t h = *history;
  const int64_t last = outFrames - 1;
  // Position 0 is input frame 0 and -1 is the history. A step of one half starts at -0.5, between
  // the two; a step of one or more starts at 0 or later and skips the first loop.
  int64_t pos = step - kOne;
  int64_t j = 0;
  for (; j < last && pos < 0; ++j, pos += step) put(j, RefLerp(h, x(0), pos + kOne));
  // The top bits of pos pick the frame and the low 24 bits weigh it against the next one: 2.25
  // blends frames 2 and 3 with a weight of one quarter.
  for (; j < last; ++j, pos += step) {
    const int64_t i = pos >> 24;
    put(j, RefLerp(x(i), x(i + 1), pos & 0xFFFFFF));
  }
  // The last output is the last input frame whatever pos says. That same frame becomes the
  // history, so the next block carries on from the value just put out.
  put(last, x(inFrames - 1));
  *history = x(inFrames - 1);
}

int32_t RefSoftClipOne(int32_t x) {
  // In units of 1.0 the knee is about 0.8, the limit 2.005 and the ceiling 0.993.
  constexpr int32_t kKnee = 13421772, kLimit = 33632110, kCeiling = 16659104;
  constexpr int32_t kCurve = 2230866, kTailSlope = 125;
  if (x >= -kKnee && x <= kKnee) return x;
  // The tail rises very slowly: the largest int32_t adds about 16000 to the ceiling, giving
  // roughly 16675104, still below 1.0.
  if (x > kLimit) return ZvMul824(x, kTailSlope) + kCeiling;
  if (x < -kLimit) return ZvMul824(x, kTailSlope) - kCeiling;
  if (x > 0) {
    // A parabola with its top at the limit. For x = 1.0, d is -1.005, its square times 0.133 is
    // 0.134, and the result is 0.859. At the knee it comes to 0.8, so the curve meets the straight
    // part.
    const int32_t d = x - kLimit;
    return kCeiling - ZvMul824(ZvMul824(d, d), kCurve);
  }
  const int32_t d = x + kLimit;
  return ZvMul824(ZvMul824(d, d), kCurve) - kCeiling;
}

// The mixer's per-track loops, one sample at a time.
int32_t RefMixAdd(int32_t d, int32_t s, int32_t gain) {
  // Zero and unity are cases of their own: zero leaves d alone, unity adds s without a
  // multiplication. The sum wraps and does not saturate.
  if (gain == 0) return d;
  return ZvAddWrap(d, gain == ZV_FIXED_ONE ? s : ZvMul824(s, gain));
}

int32_t RefMixAdd7(int32_t d, int32_t s, int32_t gain7) {
  if (gain7 == 0) return d;
  // 127 counts as full gain and passes s whole. Other gains shift first and lose the low 7 bits: s
  // = 1000 at gain 64 gives 7 * 64 = 448, not 500. Large gains wrap to 32 bits.
  return ZvAddWrap(d, gain7 == 127 ? s : ZvWrap32(static_cast<int64_t>(s >> 7) * gain7));
}

int32_t RefScaled(int32_t s, int32_t gain) {
  return gain == 0 ? 0 : gain == ZV_FIXED_ONE ? s : ZvMul824(s, gain);
}

// The pan's pairs; an odd last sample is left as it is.
void RefScalePan(std::vector<int32_t>* buf, int32_t pan, int32_t gain) {
  // On this path the gain applies to every sample, so an odd last one is scaled or silenced too;
  // only the paired loop below leaves it alone.
  if (gain == 0 || pan == 64) {
    for (int32_t& x : *buf) x = RefScaled(x, gain);
    return;
  }
  int32_t right = 0;
  // Gain and pan are multiplied together once, before the loop. Scaling each sample twice instead
  // would round differently and change the bits.
  const int32_t left = ZvMul824(ZvDsp_PanGains(pan, &right), gain);
  right = ZvMul824(right, gain);
  for (size_t i = 0; i + 1 < buf->size(); i += 2) {
    (*buf)[i] = ZvMul824((*buf)[i], left);
    (*buf)[i + 1] = ZvMul824((*buf)[i + 1], right);
  }
}

int16_t RefTo16(int32_t x) {
  // 1.0 shifts down to 32768 and is clamped to 32767, while -1.0 gives -32768 and fits. The shift
  // rounds down, so -1 stays -1.
  const int32_t v = x >> 9;
  return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// ---------------------------------------------------------------------------

// Samples over the whole range, with runs of quiet ones (below the clip's
// knee) and the extremes.
std::vector<int32_t> Samples(size_t n, uint32_t seed) {
  // A fixed seed gives the same samples each time, so both kernel settings see equal data.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int32_t> quiet(-13421772, 13421772);
  std::uniform_int_distribution<int32_t> near(-40000000, 40000000);
  std::vector<int32_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    // Runs of 16 samples repeat every 64: one quiet, one reaching a little past the clip's limit,
    // two over the full range. The runs are long enough to fill whole vectors with one kind, and
    // their borders mix kinds.
    const size_t run = (i / 16) % 4;
    v[i] = run == 0 ? quiet(rng) : run == 1 ? near(rng) : any(rng);
  }
  // Lengths 1 and 2 keep their quiet values, so they never see the extremes.
  if (n > 2) {
    v[0] = INT32_MIN;
    v[1] = INT32_MAX;
  }
  return v;
}

// Lengths just below, at and above 8 and 16 exercise the leftover samples after the last whole
// vector; the long ones exercise the main loop.
const int64_t kLengths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 511, 1024, 1117};

// Runs body once with the AVX2 kernels allowed and once without.
template <typename Body>
void BothWays(Body body) {
  // A failed ASSERT returns from body only, so the other setting still runs and the switch is
  // still put back below.
  for (bool avx2 : {true, false}) {
    SCOPED_TRACE(avx2 ? "vector units" : "plain loops");
    ZvSimd_AllowAvx2(avx2);
    body();
  }
  // The switch outlasts the test, so it is left on for whatever runs next.
  ZvSimd_AllowAvx2(true);
}

TEST(ZvVectorKernels, InterpolationGivesTheBitsOfTheChannelByChannelDefinition) {
  struct Case {
    const char* name;
    int64_t step;
    int64_t outPerIn;  // outFrames = inFrames x outPerIn / 2 (+ extra)
    int64_t extra;
  };
  // 22050.0f / 44100.0f is exactly 0.5, so this step comes out equal to kOne / 2.
  const int64_t halfFloat = static_cast<int64_t>(static_cast<double>(22050.0f / 44100.0f) * kOne);
  const Case cases[] = {
      {"twice the rate", kOne / 2, 4, 0},
      {"twice the rate, fewer outputs", kOne / 2, 3, 0},
      {"twice the rate, more outputs", kOne / 2, 4, 5},
      {"22050 to 44100 as the converter steps", halfFloat, 4, 0},
      {"22050 to 32000", static_cast<int64_t>(22050.0 / 32000.0 * kOne), 3, 0},
      {"48000 to 44100", static_cast<int64_t>(48000.0 / 44100.0 * kOne), 2, 0},
      {"a step of 1.75", kOne * 7 / 4, 1, 0},
  };
  BothWays([&] {
    for (const Case& c : cases) {
      for (int32_t channels : {1, 2}) {
        for (int64_t inFrames : kLengths) {
          for (bool replace : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << channels << " channels, "
                                            << inFrames << " frames, replace " << replace);
            // One input frame at outPerIn 1 would give 0 outputs, hence the floor of 1. The extra
            // 5 outputs run past the input, where the last frame is held.
            const int64_t outFrames = std::max<int64_t>(1, inFrames * c.outPerIn / 2 + c.extra);
            const std::vector<int32_t> in = Samples(size_t(inFrames * channels), 7);
            std::vector<int32_t> want = Samples(size_t(outFrames * channels), 11);
            // Both start from the same old content, which the adding mode needs for a fair
            // comparison.
            std::vector<int32_t> got = want;
            // Nonzero and different for each channel, so a swapped or ignored history shows. With
            // one channel the second entry must come back untouched.
            int32_t wantHistory[2] = {-123456789, 987654321};
            int32_t gotHistory[2] = {-123456789, 987654321};
            for (int32_t ch = 0; ch < channels; ++ch)
              RefInterpolateChannel(in.data(), inFrames, want.data(), outFrames, channels, ch,
                                    c.step, &wantHistory[ch], replace);
            ZvDsp_InterpolateFrames(in.data(), inFrames, got.data(), outFrames, channels, c.step,
                                    gotHistory, replace);
            ASSERT_EQ(got, want);
            EXPECT_EQ(gotHistory[0], wantHistory[0]);
            EXPECT_EQ(gotHistory[1], wantHistory[1]);
          }
        }
      }
    }
  });
}

TEST(ZvVectorKernels, SoftClipAndNarrowingGiveTheBitsOfTheirDefinitions) {
  BothWays([] {
    for (int64_t n : kLengths) {
      SCOPED_TRACE(n);
      const std::vector<int32_t> in = Samples(size_t(n), uint32_t(n));
      std::vector<int32_t> clipped = in;
      ZvDsp_SoftClip(clipped.data(), static_cast<int32_t>(n));
      std::vector<int16_t> narrow(static_cast<size_t>(n));
      // Narrowing reads the unclipped input, so values far outside 16 bits reach its clamp.
      ZvSampleConvert_To16(in.data(), static_cast<int32_t>(n), narrow.data());
      for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(clipped[i], RefSoftClipOne(in[i])) << i << ": " << in[i];
        ASSERT_EQ(narrow[i], RefTo16(in[i])) << i << ": " << in[i];
      }
    }
  });
}

TEST(ZvVectorKernels, ChannelCopyGivesTheBitsOfTheWeighedCopy) {
  struct Case {
    const char* name;
    int32_t gainFlag, panFlag, gain, left, right;
  };
  const Case cases[] = {
      {"plain", 0, 0, ZV_FIXED_ONE, 0, 0},
      {"unity gain", 1, 0, ZV_FIXED_ONE, 0, 0},
      {"gain", 1, 0, 0x0C00000, 0, 0},
      {"loud gain", 1, 0, 0x7FFFFFFF, 0, 0},
      {"pan", 0, 1, 0, 0x0B504F3, 0x0400000},
      {"negative pan gains", 0, 1, 0, -0x1000000, -0x7FFFFFFF},
  };
  BothWays([&] {
    for (const Case& c : cases) {
      for (int32_t channels : {1, 2}) {
        for (int64_t frames : kLengths) {
          for (int replace : {1, 0}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << channels << " channels, "
                                            << frames << " frames, replace " << replace);
            std::vector<int32_t> in = Samples(size_t(frames * channels), 3);
            const std::vector<int32_t> before = Samples(size_t(frames * channels), 5);
            std::vector<int32_t> got = before;
            ZvSampleSpan src;
            src.channels = channels;
            src.frames = static_cast<int32_t>(frames);
            src.gainFlag = c.gainFlag;
            src.panFlag = c.panFlag;
            src.gain = c.gain;
            src.leftGain = c.left;
            src.rightGain = c.right;
            src.data = in.data();
            ZvSampleSpan dst;
            dst.channels = channels;
            dst.frames = static_cast<int32_t>(frames);
            dst.data = got.data();
            ASSERT_EQ(ZvDspLibSrconv_CopyChannels(&src, &dst, replace), ZV_OK);
            for (size_t i = 0; i < in.size(); ++i) {
              // Pan weights count only for stereo. A mono span in a pan case has gain 0 but its
              // gain flag is off, so the samples must be copied as they are, not silenced.
              const bool pan = c.panFlag && channels == 2;
              const int32_t w = pan ? (i % 2 ? c.right : c.left) : c.gain;
              const int32_t v =
                  pan || (c.gainFlag && c.gain != ZV_FIXED_ONE) ? ZvMul824(in[i], w) : in[i];
              ASSERT_EQ(got[i], replace ? v : ZvAddWrap(before[i], v)) << i;
            }
          }
        }
      }
    }
  });
}

TEST(ZvVectorKernels, TheMixersTrackLoopsGiveTheBitsOfTheirPlainLoops) {
  // Gains from silence through unity to the extremes of both signs.
  const int32_t gains[] = {0,          ZV_FIXED_ONE, ZV_FIXED_ONE / 3, 1, -1, -ZV_FIXED_ONE,
                           0x7FFFFFFF, INT32_MIN,    0x0B504F3,        0x2000000};
  const int32_t gains7[] = {0, 127, 1, 64, 126, 128, -3, 0x7FFFFFFF, INT32_MIN};
  // 64 is the centre, with 63 and 65 beside it; -5 and 200 lie outside 0 to 127 and must give the
  // same result in the kernel as in the reference.
  const int32_t pans[] = {0, 1, 40, 63, 64, 65, 100, 127, -5, 200};
  BothWays([&] {
    for (int64_t n : kLengths) {
      const auto count = static_cast<int32_t>(n);
      const std::vector<int32_t> src = Samples(size_t(n), uint32_t(n) + 100);
      const std::vector<int32_t> before = Samples(size_t(n), uint32_t(n) + 200);
      // The first two samples are the 16-bit extremes; the rest are the top halves of src.
      std::vector<int16_t> pcm(static_cast<size_t>(n));
      for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(i == 0 ? -32768 : i == 1 ? 32767 : src[i] >> 16);
      for (int32_t gain : gains) {
        SCOPED_TRACE(testing::Message() << n << " samples, gain " << gain);
        // mixed starts from old content because it is added to, copied from a marker that must be
        // overwritten, and scaled from the source because it is changed in place.
        std::vector<int32_t> mixed = before, copied(size_t(n), 77), scaled = src;
        ZvDsp_MixAdd(count, mixed.data(), src.data(), gain);
        ZvDsp_CopyScaled(count, copied.data(), src.data(), gain);
        ZvDsp_Scale(count, scaled.data(), gain);
        for (size_t i = 0; i < src.size(); ++i) {
          ASSERT_EQ(mixed[i], RefMixAdd(before[i], src[i], gain)) << "mix add at " << i;
          ASSERT_EQ(copied[i], RefScaled(src[i], gain)) << "copy at " << i;
          ASSERT_EQ(scaled[i], RefScaled(src[i], gain)) << "scale at " << i;
        }
        std::vector<int32_t> wide(size_t(n), 77), stereo(2 * size_t(n), 77);
        ZvDsp_S16ToFixed(count, wide.data(), pcm.data(), gain);
        // The count here is of output samples, two for each mono input sample.
        ZvDsp_S16MonoToFixedStereo(2 * count, stereo.data(), pcm.data(), gain);
        for (size_t i = 0; i < pcm.size(); ++i) {
          // Times 512 undoes the 9-bit shift of the narrowing: -32768 becomes -16777216, which is
          // -1.0.
          const int32_t want = RefScaled(pcm[i] * 512, gain);
          ASSERT_EQ(wide[i], want) << "widening at " << i;
          ASSERT_EQ(stereo[2 * i], want) << "mono to stereo at " << i;
          ASSERT_EQ(stereo[2 * i + 1], want) << "mono to stereo at " << i;
        }
        for (int32_t pan : pans) {
          SCOPED_TRACE(testing::Message() << "pan " << pan);
          std::vector<int32_t> got = src, want = src;
          ZvDsp_ScalePan(count, got.data(), pan, gain);
          RefScalePan(&want, pan, gain);
          ASSERT_EQ(got, want);
          // The pan on the way into a mix: the two steps in one.
          for (bool add : {false, true}) {
            std::vector<int32_t> into = before;
            // Must equal panning first and then copying or adding. With an odd count, an
            // off-centre pan and a nonzero gain, the last sample goes in unscaled, as RefScalePan
            // leaves it.
            ZvDsp_MixPanned(count, into.data(), src.data(), pan, gain, add);
            for (size_t i = 0; i < src.size(); ++i)
              ASSERT_EQ(into[i], add ? ZvAddWrap(before[i], want[i]) : want[i])
                  << (add ? "panned add at " : "panned copy at ") << i;
          }
        }
      }
      for (int32_t gain7 : gains7) {
        SCOPED_TRACE(testing::Message() << n << " samples, 7-bit gain " << gain7);
        std::vector<int32_t> mixed = before;
        // The source comes before the destination here, the other way round from ZvDsp_MixAdd.
        ZvDsp_MixAdd7(count, src.data(), mixed.data(), gain7);
        for (size_t i = 0; i < src.size(); ++i)
          ASSERT_EQ(mixed[i], RefMixAdd7(before[i], src[i], gain7)) << i;
      }
    }
  });
}

}  // namespace
