#include "audio/zv_resample.h"

#include <algorithm>
#include <memory>
#include <new>

#include "audio/zv_fixed.h"
#include "audio/zv_simd.h"

namespace {

constexpr int64_t kOne = ZV_FIXED_ONE;

int32_t Lerp(int32_t a, int32_t b, int64_t frac) {
  // The result lies between a and b, so it fits although b - a may not.
  return static_cast<int32_t>(a + ZvMulShift64(static_cast<int64_t>(b) - a, frac, 24));
}

}  // namespace

namespace {

// Lerp(a, b, one half) without a 64-bit product: the floor of (a + b) / 2,
// taken without a sum that could overflow.
inline int32_t Half(int32_t a, int32_t b) { return (a >> 1) + (b >> 1) + (a & b & 1); }

template <bool kReplace>
inline void Put(int32_t* o, int32_t v) {
  *o = kReplace ? v : ZvAddWrap(*o, v);
}

#if defined(ZV_SIMD_X86)
inline __m128i HalfX4(__m128i a, __m128i b) {
  const __m128i odd = _mm_and_si128(_mm_and_si128(a, b), _mm_set1_epi32(1));
  return _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(a, 1), _mm_srai_epi32(b, 1)), odd);
}

template <bool kReplace>
inline void Put4(int32_t* o, __m128i v) {
  auto* p = reinterpret_cast<__m128i*>(o);
  _mm_storeu_si128(p, kReplace ? v : _mm_add_epi32(_mm_loadu_si128(p), v));
}

// Output frames [2k, 2k + 4) from input frames k - 1 .. k + 1 (stereo) or
// [2k, 2k + 8) from k - 1 .. k + 3 (mono), for k >= 1; the frames written
// and the next k.
template <bool kReplace>
int64_t TwiceVector(const int32_t* in, int32_t* out, int32_t channels, int64_t k, int64_t last) {
  const int64_t perPass = channels == 2 ? 2 : 4;  // input frames per pass
  for (; 2 * (k + perPass) <= last; k += perPass) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k * channels));
    const __m128i p =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (k - 1) * channels));
    const __m128i m = HalfX4(p, x);
    int32_t* o = out + 2 * k * channels;
    if (channels == 2) {
      Put4<kReplace>(o, _mm_unpacklo_epi64(m, x));
      Put4<kReplace>(o + 4, _mm_unpackhi_epi64(m, x));
    } else {
      Put4<kReplace>(o, _mm_unpacklo_epi32(m, x));
      Put4<kReplace>(o + 4, _mm_unpackhi_epi32(m, x));
    }
  }
  return k;
}
#endif

// Twice the rate: output 2k + 1 is input k, output 2k lies halfway between
// inputs k - 1 and k (the history for k = 0), and the last output is the
// last input. With at least two outputs and no more than twice the inputs,
// no read passes the block.
template <bool kReplace>
void InterpolateTwice(const int32_t* in, int64_t inFrames, int32_t* out, int64_t outFrames,
                      int32_t channels, int32_t* history) {
  const int64_t last = outFrames - 1;
  for (int32_t c = 0; c < channels; ++c) Put<kReplace>(out + c, Half(history[c], in[c]));
  int64_t k = 1;
  if (last > 1)
    for (int32_t c = 0; c < channels; ++c) Put<kReplace>(out + channels + c, in[c]);
#if defined(ZV_SIMD_X86)
  k = TwiceVector<kReplace>(in, out, channels, k, last);
#endif
  for (int64_t j = 2 * k; j < last; ++j) {
    const int64_t i = j >> 1;
    for (int32_t c = 0; c < channels; ++c) {
      const int32_t v = (j & 1) ? in[i * channels + c]
                                : Half(in[(i - 1) * channels + c], in[i * channels + c]);
      Put<kReplace>(out + j * channels + c, v);
    }
  }
  for (int32_t c = 0; c < channels; ++c) {
    history[c] = in[(inFrames - 1) * channels + c];
    Put<kReplace>(out + last * channels + c, history[c]);
  }
}

// Any step, every channel per output frame.
template <bool kReplace>
void InterpolateAny(const int32_t* in, int64_t inFrames, int32_t* out, int64_t outFrames,
                    int32_t channels, int64_t step, int32_t* history) {
  auto x = [&](int64_t i, int32_t c) { return in[std::min(i, inFrames - 1) * channels + c]; };
  const int64_t last = outFrames - 1;
  int64_t pos = step - kOne;  // input position of the first output, from x[0]
  int64_t j = 0;
  // Positions before x[0] interpolate from the previous block's last frame.
  for (; j < last && pos < 0; ++j, pos += step)
    for (int32_t c = 0; c < channels; ++c)
      Put<kReplace>(out + j * channels + c, Lerp(history[c], x(0, c), pos + kOne));
  // While both neighbours lie inside the block no bound needs checking.
  const int64_t inside = (inFrames - 1) << 24;
  for (; j < last && pos < inside; ++j, pos += step) {
    const int32_t* p = in + (pos >> 24) * channels;
    const int64_t frac = pos & 0xFFFFFF;
    int32_t* o = out + j * channels;
    Put<kReplace>(o, Lerp(p[0], p[channels], frac));
    if (channels == 2) Put<kReplace>(o + 1, Lerp(p[1], p[3], frac));
  }
  for (; j < last; ++j, pos += step) {
    const int64_t i = pos >> 24;
    for (int32_t c = 0; c < channels; ++c)
      Put<kReplace>(out + j * channels + c, Lerp(x(i, c), x(i + 1, c), pos & 0xFFFFFF));
  }
  for (int32_t c = 0; c < channels; ++c) {
    history[c] = x(inFrames - 1, c);
    Put<kReplace>(out + last * channels + c, history[c]);
  }
}

}  // namespace

void ZvDsp_InterpolateFrames(const int32_t* in, int64_t inFrames, int32_t* out, int64_t outFrames,
                             int32_t channels, int64_t step, int32_t* history, bool replace) {
  if (inFrames <= 0 || outFrames <= 0 || step <= 0 || (channels != 1 && channels != 2)) return;
  if (step == kOne / 2 && outFrames <= 2 * inFrames && outFrames >= 2) {
    if (replace) InterpolateTwice<true>(in, inFrames, out, outFrames, channels, history);
    else InterpolateTwice<false>(in, inFrames, out, outFrames, channels, history);
    return;
  }
  if (replace) InterpolateAny<true>(in, inFrames, out, outFrames, channels, step, history);
  else InterpolateAny<false>(in, inFrames, out, outFrames, channels, step, history);
}

int ZvResample::Init(int32_t channels, int32_t step) {
  channels_ = 0;
  step_ = stepInt_ = stepFrac_ = 0;
  ResetHistory();
  if ((channels != 1 && channels != 2) || step <= 0) return 0;
  channels_ = channels;
  step_ = step;
  stepInt_ = step >> 24;
  stepFrac_ = step & 0xFFFFFF;
  return 1;
}

void ZvResample::ResetHistory() { history_[0] = history_[1] = 0; }

ZvResult ZvResample::Process(const int32_t* in, int32_t inFrames, int32_t* out,
                             int32_t outFrames) {
  if (channels_ == 0 || !in || !out || inFrames <= 0 || outFrames <= 0) return ZV_ERR_ARG;
  if (stepFrac_ != 0) {
    ZvDsp_InterpolateFrames(in, inFrames, out, outFrames, channels_, step_, history_, true);
    return ZV_OK;
  }
  for (int64_t j = 0; j < outFrames; ++j) {
    const int64_t i = std::min<int64_t>(j * stepInt_, inFrames - 1);
    for (int32_t c = 0; c < channels_; ++c) out[j * channels_ + c] = in[i * channels_ + c];
  }
  return ZV_OK;
}

namespace {

// Limits that keep every 64-bit product below in range and the work buffers
// of a sane size.
constexpr int64_t kMaxFactor = 256 * kOne;
constexpr int64_t kMaxWorkWords = int64_t{1} << 28;

// One channel of work: `pad` zero samples in front of and behind `room`
// samples, so that lagged and look-ahead reads near the ends stay inside.
class WorkBuffer {
 public:
  bool Allocate(int64_t room, int64_t pad) {
    pad_ = pad;
    size_ = room + 2 * pad;
    words_.reset(new (std::nothrow) int32_t[static_cast<size_t>(size_)]);
    return words_ != nullptr;
  }
  void Clear() { std::fill(words_.get(), words_.get() + size_, 0); }
  int32_t* data() { return words_.get() + pad_; }

 private:
  std::unique_ptr<int32_t[]> words_;
  int64_t pad_ = 0;
  int64_t size_ = 0;
};

// The lag in [minLag, window] at which the window starting at x[i] best
// matches the audio lag samples earlier; ties go to the smallest lag.
int32_t FindLag(const int32_t* x, int64_t i, int32_t window, int32_t minLag) {
  int64_t best = INT64_MAX;
  int32_t bestLag = minLag;
  for (int32_t lag = minLag; lag <= window; ++lag) {
    int64_t sum = 0;
    for (int32_t k = 0; k < window && sum < best; ++k) {
      const int64_t d = static_cast<int64_t>(x[i + k]) - x[i + k - lag];
      sum += (d < 0 ? -d : d) >> 16;
    }
    if (sum < best) {
      best = sum;
      bestLag = lag;
    }
  }
  return bestLag;
}

// Stretches n samples of x by f (8.24) into y, which holds `room` samples;
// x has `window` zero samples before and after it. Returns the samples
// written. Segments a pitch period (lag) apart are cross-faded: compressing
// removes lag samples per overlap, expanding repeats lag samples; between
// overlaps audio is copied straight, as much as keeps output / input at f.
int64_t StretchChannel(const int32_t* x, int64_t n, int64_t f, int32_t window, int32_t minLag,
                       int32_t* y, int64_t room) {
  if (f == kOne) {
    const int64_t m = std::min(n, room);
    std::copy(x, x + m, y);
    return m;
  }
  const int64_t capacity =
      std::min(room, static_cast<int64_t>(static_cast<double>(n) * static_cast<double>(f) /
                                          static_cast<double>(kOne)));
  int64_t i = 0;
  int64_t o = 0;
  auto copy = [&](int64_t count) {
    count = std::min({count, n - i, capacity - o});
    if (count <= 0) return;
    std::copy(x + i, x + i + count, y + o);
    i += count;
    o += count;
  };
  // Two windows go straight through first: every overlap then compares and
  // mixes audio of this buffer, not the silence in front of it, and the first
  // window (a loop's attack) is never overlapped at all.
  copy(2 * static_cast<int64_t>(window));
  const bool compress = f < kOne;
  while (i < n && o < capacity) {
    const int32_t lag = FindLag(x, i, window, minLag);
    if (i + lag > n) break;
    const int32_t ramp = static_cast<int32_t>(kOne / lag);
    int64_t straight = 0;
    if (compress) {
      // The last lag output samples (x[i - lag .. i)) fade into x[i .. i + lag).
      for (int32_t k = 0; k < lag; ++k) {
        const int32_t r = k * ramp;
        y[o - lag + k] = ZvAddWrap(ZvMul824(x[i + k], r), ZvMul824(x[i - lag + k], ZV_FIXED_ONE - r));
      }
      i += lag;
      straight = (i * f - (o << 24)) / (kOne - f);
    } else {
      // lag new samples fade from x[i ..] back to x[i - lag ..]; the input
      // then continues at x[i].
      const int64_t count = std::min<int64_t>(lag, capacity - o);
      for (int32_t k = 0; k < count; ++k) {
        const int32_t r = k * ramp;
        y[o + k] = ZvAddWrap(ZvMul824(x[i + k], ZV_FIXED_ONE - r), ZvMul824(x[i - lag + k], r));
      }
      o += count;
      straight = ((o << 24) - i * f) / (f - kOne);
    }
    copy(straight);
  }
  copy(n - i);
  return o;
}

}  // namespace

int ZvStretchAndPitch(const int32_t* in, int32_t inFrames, int32_t channels, int32_t* out,
                      int32_t outFrames, int32_t sampleRate, int32_t pitch) {
  if (!in || !out || inFrames <= 0 || outFrames <= 0 || (channels != 1 && channels != 2) ||
      sampleRate < 100 || pitch <= 0)
    return 0;
  const int64_t r = (static_cast<int64_t>(outFrames) << 24) / inFrames;
  if (r <= 0 || r > kMaxFactor) return 0;
  const int64_t f = (r * pitch) >> 24;      // combined stretch
  const int64_t q = (kOne << 24) / pitch;   // inverse pitch
  if (f <= 0 || f > kMaxFactor || q > kMaxFactor) return 0;
  const int32_t window = sampleRate / 50;   // 20 ms
  const int32_t minLag = sampleRate / 100;  // 10 ms
  const int64_t frames = std::max(inFrames, outFrames);
  const int64_t room = (std::max({f, q, kOne}) * frames) >> 24;
  if (room + 2 * static_cast<int64_t>(window) > kMaxWorkWords) return 0;

  WorkBuffer a, b, c;
  if (!a.Allocate(room, window) || !b.Allocate(room, window) || !c.Allocate(room, window))
    return 0;
  ZvResample resample;
  for (int32_t ch = 0; ch < channels; ++ch) {
    a.Clear();
    b.Clear();
    c.Clear();
    for (int64_t i = 0; i < inFrames; ++i) a.data()[i] = in[i * channels + ch];
    const int32_t* result = c.data();
    if (pitch == kOne) {
      StretchChannel(a.data(), inFrames, f, window, minLag, b.data(), room);
      result = b.data();
    } else if (pitch < kOne) {
      const int64_t slowFrames = (inFrames * q) >> 24;
      resample.Init(1, pitch);
      resample.Process(a.data(), inFrames, b.data(), static_cast<int32_t>(slowFrames));
      StretchChannel(b.data(), slowFrames, f, window, minLag, c.data(), room);
    } else {
      const int64_t stretched = StretchChannel(a.data(), inFrames, f, window, minLag, b.data(), room);
      resample.Init(1, pitch);
      if (stretched > 0)
        resample.Process(b.data(), static_cast<int32_t>(stretched), c.data(), outFrames);
    }
    for (int64_t i = 0; i < outFrames; ++i) out[i * channels + ch] = result[i];
  }
  return 1;
}
