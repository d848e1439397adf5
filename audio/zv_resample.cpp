#include "audio/zv_resample.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <utility>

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

// Limits that keep every 64-bit product below in range and the work of a
// sane size.
constexpr int64_t kMaxFactor = 256 * kOne;
constexpr int64_t kMaxWorkWords = int64_t{1} << 28;
// Samples a stage moves at a time.
constexpr int64_t kPiece = 4096;

// A window over a stream of samples: its indices [Base(), End()), in a
// buffer allocated once; samples are dropped at the front and added at the
// back.
class SampleWindow {
 public:
  bool Allocate(int64_t capacity) {
    capacity_ = capacity;
    data_.reset(new (std::nothrow) int32_t[static_cast<size_t>(capacity)]);
    return data_ != nullptr;
  }
  void Reset(int64_t base) {
    head_ = size_ = 0;
    base_ = base;
  }
  int64_t Base() const { return base_; }
  int64_t End() const { return base_ + size_; }
  int32_t* At(int64_t i) { return data_.get() + head_ + (i - base_); }
  // Drops the samples before index i (no more than there are).
  void DropBelow(int64_t i) {
    const int64_t d = std::min(i - base_, size_);
    if (d <= 0) return;
    head_ += d;
    size_ -= d;
    base_ += d;
  }
  // Where n samples after End() go (Grow(n) adds them), or null when they
  // do not fit.
  int32_t* Room(int64_t n) {
    if (size_ + n > capacity_) return nullptr;
    if (head_ + size_ + n > capacity_) {
      std::memmove(data_.get(), data_.get() + head_, static_cast<size_t>(size_) * 4);
      head_ = 0;
    }
    return data_.get() + head_ + size_;
  }
  void Grow(int64_t n) { size_ += n; }

 private:
  std::unique_ptr<int32_t[]> data_;
  int64_t capacity_ = 0;
  int64_t head_ = 0;
  int64_t size_ = 0;
  int64_t base_ = 0;
};

using ReadFn = ZvStretchStream::ReadFn;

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

// ZvResample::Process over a whole channel of n samples into m, at step
// (8.24), as its one call would make them, made in order and reading no
// further than the output has reached. n may be unknown (-1) until the
// input ends, as behind the segment stretcher; reads past the input hold its
// last sample, as the whole-buffer kernels' reads do.
class ResampleStage {
 public:
  bool Allocate() { return in_.Allocate(kPiece + 16); }

  void Start(ReadFn read, int64_t n, int64_t m, int64_t step) {
    read_ = std::move(read);
    m_ = m;
    step_ = step;
    j_ = 0;
    pos_ = step - kOne;
    ended_ = false;
    last_ = 0;
    in_.Reset(0);
    integer_ = (step & 0xFFFFFF) == 0;
    twice_ = !integer_ && step == kOne / 2 && n >= 0 && m <= 2 * n && m >= 2;
  }

  int64_t Read(int32_t* out, int64_t count) {
    int64_t k = 0;
    for (; k < count && j_ < m_; ++k, ++j_) out[k] = Next();
    return k;
  }

 private:
  // Input sample i (its last once it has ended before i), keeping the
  // samples from `keep` on.
  int32_t X(int64_t i, int64_t keep) {
    in_.DropBelow(keep);
    while (in_.End() <= i && !ended_) {
      int32_t* to = in_.Room(kPiece);
      const int64_t got = to ? read_(to, static_cast<int32_t>(kPiece)) : 0;
      if (got > 0) last_ = to[got - 1];
      in_.Grow(got);
      if (got < kPiece) ended_ = true;
      in_.DropBelow(keep);
    }
    return i >= in_.Base() && i < in_.End() ? *in_.At(i) : last_;
  }
  // The input's last sample: the rest of it is read and let go.
  int32_t Last() {
    while (!ended_) X(in_.End(), in_.End());
    return last_;
  }

  int32_t Next() {
    if (integer_) {
      const int64_t i = j_ * (step_ >> 24);
      return X(i, i);
    }
    // The last output frame is the last input frame.
    if (j_ == m_ - 1) return Last();
    if (twice_) {
      const int64_t i = j_ >> 1;
      if (j_ & 1) return X(i, i);
      const int32_t before = i == 0 ? 0 : X(i - 1, i - 1);
      return Half(before, X(i, i - 1));
    }
    const int64_t pos = pos_;
    pos_ += step_;
    // Positions before the first input frame start from the cleared history.
    if (pos < 0) return Lerp(0, X(0, 0), pos + kOne);
    const int64_t i = pos >> 24;
    const int32_t a = X(i, i);
    return Lerp(a, X(i + 1, i), pos & 0xFFFFFF);
  }

  ReadFn read_;
  SampleWindow in_;
  int64_t m_ = 0;
  int64_t step_ = kOne;
  int64_t j_ = 0;    // the next output sample
  int64_t pos_ = 0;  // its input position (8.24) when it interpolates
  bool ended_ = false;
  int32_t last_ = 0;
  bool integer_ = false;
  bool twice_ = false;
};

// The segment stretcher of one channel: n input samples stretched by f
// (8.24) into at most `room` samples. Segments a pitch period (lag) apart are
// cross-faded: compressing removes lag samples per overlap, expanding
// repeats lag samples; between overlaps audio is copied straight, as much as
// keeps output / input at f. The input sits in a window from `window`
// samples before the read position (silence before the first sample and
// after the last); the output is held back by `window` samples, which a
// compressing overlap may still rewrite, and given in order.
class StretchStage {
 public:
  bool Allocate(int32_t window) {
    const int64_t samples = 2 * int64_t{window} + 2 * kPiece + 16;
    return x_.Allocate(samples) && y_.Allocate(samples);
  }

  void Start(ReadFn read, int64_t n, int64_t f, int32_t window, int32_t minLag, int64_t room) {
    read_ = std::move(read);
    n_ = n;
    f_ = f;
    window_ = window;
    minLag_ = minLag;
    i_ = o_ = 0;
    x_.Reset(-int64_t{window});
    int32_t* pad = x_.Room(window);
    std::fill(pad, pad + window, 0);
    x_.Grow(window);
    y_.Reset(0);
    if (f == kOne) {
      // Length kept: a copy.
      capacity_ = room;
      state_ = kLastCopy;
      left_ = Clamp(n);
      return;
    }
    capacity_ = std::min(room, static_cast<int64_t>(static_cast<double>(n) *
                                                    static_cast<double>(f) /
                                                    static_cast<double>(kOne)));
    // Two windows go straight through first: every overlap then compares and
    // mixes audio of this channel, not the silence in front of it, and the
    // first window (a loop's attack) is never overlapped at all.
    state_ = kFirstCopy;
    left_ = Clamp(2 * int64_t{window});
  }

  int64_t Read(int32_t* out, int64_t count) {
    int64_t done = 0;
    while (done < count) {
      const int64_t ready = (state_ == kDone ? o_ : o_ - window_) - y_.Base();
      if (ready > 0) {
        const int64_t take = std::min(ready, count - done);
        std::memcpy(out + done, y_.At(y_.Base()), static_cast<size_t>(take) * 4);
        y_.DropBelow(y_.Base() + take);
        done += take;
        continue;
      }
      if (state_ == kDone) break;
      Step();
    }
    return done;
  }

 private:
  enum State { kFirstCopy, kTop, kStraight, kLastCopy, kDone };

  // The samples a straight copy of count may take.
  int64_t Clamp(int64_t count) const {
    return std::max<int64_t>(0, std::min({count, n_ - i_, capacity_ - o_}));
  }

  // The input window reaches index upTo (exclusive).
  bool EnsureInput(int64_t upTo) {
    while (x_.End() < upTo) {
      const int64_t at = x_.End();
      const int64_t want = std::min(upTo - at, kPiece);
      int32_t* to = x_.Room(want);
      if (!to) return false;
      const int64_t got =
          at < n_ ? std::max<int64_t>(read_(to, static_cast<int32_t>(std::min(want, n_ - at))), 0)
                  : 0;
      std::fill(to + got, to + want, 0);
      x_.Grow(want);
    }
    return true;
  }

  // One bounded piece of work: a piece of a straight copy, or one overlap.
  void Step() {
    if (state_ == kTop) {
      Overlap();
      return;
    }
    if (left_ == 0) {
      state_ = state_ == kLastCopy ? kDone : kTop;
      return;
    }
    const int64_t piece = std::min(left_, kPiece);
    int32_t* to = EnsureInput(i_ + piece) ? y_.Room(piece) : nullptr;
    if (!to) {
      state_ = kDone;
      return;
    }
    std::memcpy(to, x_.At(i_), static_cast<size_t>(piece) * 4);
    y_.Grow(piece);
    i_ += piece;
    o_ += piece;
    left_ -= piece;
    x_.DropBelow(i_ - window_);
  }

  void Overlap() {
    if (!(i_ < n_ && o_ < capacity_) || !EnsureInput(i_ + window_)) {
      state_ = kLastCopy;
      left_ = Clamp(n_ - i_);
      return;
    }
    const int32_t lag = FindLag(x_.At(i_), 0, window_, minLag_);
    if (i_ + lag > n_) {
      state_ = kLastCopy;
      left_ = Clamp(n_ - i_);
      return;
    }
    const int32_t ramp = static_cast<int32_t>(kOne / lag);
    const int32_t* x = x_.At(i_);
    int64_t straight = 0;
    if (f_ < kOne) {
      // The last lag output samples (x[i - lag .. i)) fade into x[i .. i + lag).
      int32_t* y = y_.At(o_ - lag);
      for (int32_t k = 0; k < lag; ++k) {
        const int32_t r = k * ramp;
        y[k] = ZvAddWrap(ZvMul824(x[k], r), ZvMul824(x[k - lag], ZV_FIXED_ONE - r));
      }
      i_ += lag;
      straight = (i_ * f_ - (o_ << 24)) / (kOne - f_);
    } else {
      // lag new samples fade from x[i ..] back to x[i - lag ..]; the input
      // then continues at x[i].
      const int64_t count = std::min<int64_t>(lag, capacity_ - o_);
      int32_t* y = y_.Room(count);
      if (!y) {
        state_ = kDone;
        return;
      }
      for (int32_t k = 0; k < count; ++k) {
        const int32_t r = k * ramp;
        y[k] = ZvAddWrap(ZvMul824(x[k], ZV_FIXED_ONE - r), ZvMul824(x[k - lag], r));
      }
      y_.Grow(count);
      o_ += count;
      straight = ((o_ << 24) - i_ * f_) / (f_ - kOne);
    }
    x_.DropBelow(i_ - window_);
    state_ = kStraight;
    left_ = Clamp(straight);
  }

  ReadFn read_;
  SampleWindow x_;  // input from i - window on
  SampleWindow y_;  // output not yet given; its end is o
  int64_t n_ = 0;
  int64_t f_ = kOne;
  int64_t capacity_ = 0;
  int32_t window_ = 0;
  int32_t minLag_ = 0;
  int64_t i_ = 0;  // input read position
  int64_t o_ = 0;  // output write position
  State state_ = kDone;
  int64_t left_ = 0;  // of the straight copy under way
};

}  // namespace

struct ZvStretchStream::Work {
  int64_t inFrames = 0;
  int64_t outFrames = 0;
  int64_t pitch = kOne;
  int64_t f = kOne;
  int64_t q = kOne;
  int64_t room = 0;
  int32_t window = 0;
  int32_t minLag = 0;
  ResampleStage resample;
  StretchStage stretch;
  bool started = false;
  int64_t given = 0;  // output samples of the channel given so far
};

ZvStretchStream::ZvStretchStream() = default;
ZvStretchStream::~ZvStretchStream() = default;

int ZvStretchStream::Init(int32_t inFrames, int32_t outFrames, int32_t sampleRate, int32_t pitch) {
  work_.reset();
  if (inFrames <= 0 || outFrames <= 0 || sampleRate < 100 || pitch <= 0) return 0;
  const int64_t r = (static_cast<int64_t>(outFrames) << 24) / inFrames;
  if (r <= 0 || r > kMaxFactor) return 0;
  const int64_t f = (r * pitch) >> 24;      // combined stretch
  const int64_t q = (kOne << 24) / pitch;   // inverse pitch
  if (f <= 0 || f > kMaxFactor || q > kMaxFactor) return 0;
  const int32_t window = sampleRate / 50;   // 20 ms
  const int32_t minLag = sampleRate / 100;  // 10 ms
  const int64_t frames = std::max(inFrames, outFrames);
  // The most samples a stage may make, as the whole-buffer work buffers held.
  const int64_t room = (std::max({f, q, kOne}) * frames) >> 24;
  if (room + 2 * static_cast<int64_t>(window) > kMaxWorkWords) return 0;
  std::unique_ptr<Work> w(new (std::nothrow) Work);
  if (!w || !w->resample.Allocate() || !w->stretch.Allocate(window)) return 0;
  w->inFrames = inFrames;
  w->outFrames = outFrames;
  w->pitch = pitch;
  w->f = f;
  w->q = q;
  w->room = room;
  w->window = window;
  w->minLag = minLag;
  work_ = std::move(w);
  return 1;
}

int ZvStretchStream::StartChannel(ReadFn read) {
  if (!work_ || !read) return 0;
  Work& w = *work_;
  w.given = 0;
  w.started = true;
  if (w.pitch == kOne) {
    w.stretch.Start(std::move(read), w.inFrames, w.f, w.window, w.minLag, w.room);
  } else if (w.pitch < kOne) {
    // Lower: resampled to more samples first, then stretched to the length.
    const int64_t slowFrames = (w.inFrames * w.q) >> 24;
    w.resample.Start(std::move(read), w.inFrames, slowFrames, w.pitch);
    ResampleStage* resample = &w.resample;
    w.stretch.Start([resample](int32_t* out, int32_t count) {
      return static_cast<int32_t>(resample->Read(out, count));
    }, slowFrames, w.f, w.window, w.minLag, w.room);
  } else {
    // Higher: stretched first, then resampled to fewer samples.
    w.stretch.Start(std::move(read), w.inFrames, w.f, w.window, w.minLag, w.room);
    StretchStage* stretch = &w.stretch;
    w.resample.Start([stretch](int32_t* out, int32_t count) {
      return static_cast<int32_t>(stretch->Read(out, count));
    }, -1, w.outFrames, w.pitch);
  }
  return 1;
}

int32_t ZvStretchStream::Read(int32_t* out, int32_t count) {
  if (!work_ || !work_->started || !out || count <= 0) return 0;
  Work& w = *work_;
  const int64_t n = std::min<int64_t>(count, w.outFrames - w.given);
  if (n <= 0) return 0;
  const int64_t got = w.pitch > kOne ? w.resample.Read(out, n) : w.stretch.Read(out, n);
  // Past what the stretcher made the output is silence.
  std::fill(out + got, out + n, 0);
  w.given += n;
  return static_cast<int32_t>(n);
}

int ZvStretchAndPitch(const int32_t* in, int32_t inFrames, int32_t channels, int32_t* out,
                      int32_t outFrames, int32_t sampleRate, int32_t pitch) {
  if (!in || !out || (channels != 1 && channels != 2)) return 0;
  ZvStretchStream stream;
  if (!stream.Init(inFrames, outFrames, sampleRate, pitch)) return 0;
  std::unique_ptr<int32_t[]> block(new (std::nothrow) int32_t[kPiece]);
  if (!block) return 0;
  for (int32_t ch = 0; ch < channels; ++ch) {
    int64_t at = 0;
    stream.StartChannel([&](int32_t* o, int32_t count) {
      const int64_t n = std::min<int64_t>(count, inFrames - at);
      for (int64_t k = 0; k < n; ++k) o[k] = in[(at + k) * channels + ch];
      at += n;
      return static_cast<int32_t>(n);
    });
    for (int64_t done = 0; done < outFrames;) {
      const int32_t want = static_cast<int32_t>(std::min<int64_t>(kPiece, outFrames - done));
      const int32_t n = stream.Read(block.get(), want);
      if (n <= 0) break;
      for (int32_t k = 0; k < n; ++k) out[(done + k) * channels + ch] = block[k];
      done += n;
    }
  }
  return 1;
}

int64_t ZvFramesAtRate(int64_t frames, int32_t from, int32_t to) {
  if (from <= 0 || to <= 0 || frames < 0) return -1;
  if (frames > (INT64_MAX - from) / to) return -1;
  return (frames * to + from - 1) / from;
}

int ZvRateStream::Init(int32_t channels, int32_t from, int32_t to) {
  *this = ZvRateStream();
  if ((channels != 1 && channels != 2) || from <= 0 || to <= 0) return 0;
  const int64_t g = std::gcd(int64_t{from}, int64_t{to});
  channels_ = channels;
  from_ = from / g;
  to_ = to / g;
  stepWhole_ = from_ / to_;
  stepRest_ = from_ % to_;
  return 1;
}

int64_t ZvRateStream::MaxOutputFrames(int64_t inFrames) const {
  if (channels_ == 0) return 0;
  const int64_t n =
      ZvFramesAtRate(inFrames, static_cast<int32_t>(from_), static_cast<int32_t>(to_));
  return n < 0 ? -1 : n + 1;
}

int64_t ZvRateStream::Process(const int32_t* in, int32_t inFrames, int32_t* out) {
  if (channels_ == 0 || !in || !out || inFrames <= 0) return 0;
  const int64_t ch = channels_;
  const int64_t end = seen_ + inFrames;
  int64_t made = 0;
  // An output frame is made once both input frames around its position are
  // here; the one before this block is the previous block's last.
  for (; next_ + 1 < end; ++made) {
    const int64_t frac = (rest_ << 24) / to_;
    const int32_t* b = in + (next_ + 1 - seen_) * ch;
    for (int64_t c = 0; c < ch; ++c) {
      const int32_t a = next_ < seen_ ? last_[c] : b[c - ch];
      out[made * ch + c] = Lerp(a, b[c], frac);
    }
    next_ += stepWhole_;
    rest_ += stepRest_;
    if (rest_ >= to_) {
      rest_ -= to_;
      ++next_;
    }
  }
  for (int64_t c = 0; c < ch; ++c) last_[c] = in[(inFrames - 1) * ch + c];
  seen_ = end;
  return made;
}

int64_t ZvRateStream::Finish(int32_t* out) {
  if (channels_ == 0 || !out) return 0;
  int64_t made = 0;
  // Positions between the last frame and the end hold the last frame.
  for (; next_ < seen_; ++made) {
    for (int64_t c = 0; c < channels_; ++c) out[made * channels_ + c] = last_[c];
    next_ += stepWhole_;
    rest_ += stepRest_;
    if (rest_ >= to_) {
      rest_ -= to_;
      ++next_;
    }
  }
  return made;
}
