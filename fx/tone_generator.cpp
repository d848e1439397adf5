#include "fx/tone_generator.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <new>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "fx/fx_factory.h"

namespace {

constexpr int32_t kOne = ZV_FIXED_ONE;
constexpr int32_t kFraction24 = 0xFFFFFF;

// 2^(i/12) x 1071595 (note 60 at 261.63 Hz, in Hz x 4096).
constexpr int64_t kSemitoneFrequency[12] = {1071595, 1135315, 1202825, 1274348,
                                            1350125, 1430408, 1515464, 1605578,
                                            1701051, 1802201, 1909365, 2022902};

// Notes beyond these bounds give no audible difference and would leave the
// 64-bit range of the step arithmetic.
constexpr int32_t kLowestNote = -120;
constexpr int32_t kHighestNote = 180;

// The largest step the kernels take: 2^30 samples per frame.
constexpr int64_t kMaxStep = int64_t{1} << 54;
// A note's own level (velocity, region gain and envelope) under which it
// adds less than half a step of 16-bit output: 2^-16, about -96 dB.
constexpr int64_t kInaudible = int64_t{1} << 8;

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

int32_t ClampNote(int64_t n) {
  return static_cast<int32_t>(n < kLowestNote ? kLowestNote : n > kHighestNote ? kHighestNote : n);
}

int32_t Word(const QelFxTgArticulation& a, int index, int32_t fallback) {
  int32_t v = a.words[index];
  return v == QEL_FX_TG_ABSENT ? fallback : v;
}

// value / 2 + 1.0 in 8.24, saturated: the form of every modulation factor.
int32_t ModFactor(intptr_t value) {
  return ZvSaturate32(static_cast<int64_t>(static_cast<int32_t>(value)) / 2 + kOne);
}

// A sample fetched and scaled to 8.24 full scale.
struct Fetch16 {
  const int16_t* data;
  int32_t operator()(int32_t i) const { return static_cast<int32_t>(data[i]) * 512; }
};
struct Fetch8 {
  const uint8_t* data;
  int32_t operator()(int32_t i) const { return (static_cast<int32_t>(data[i]) - 128) * 131072; }
};

void Store(KSynthVoiceState* s, int64_t position, int64_t previous, uint32_t fraction,
           int32_t gain) {
  s->position = position > INT32_MAX ? INT32_MAX : static_cast<int32_t>(position);
  s->previous = previous > INT32_MAX ? INT32_MAX : static_cast<int32_t>(previous);
  s->fraction = fraction;
  s->gain = gain;
}

// Frames that cannot reach the end need no check per frame: the position
// and its fraction run as one number with 24 fraction bits ("phase"), and
// the sample before the position is the interpolation start. Returns the
// phase after the n frames; *gain is carried on.
template <typename Fetch>
int64_t MixRun(int32_t* dst, int32_t n, int64_t phase, int64_t increment, int32_t* gain,
               int32_t gainStep, int32_t /*end*/, Fetch fetch) {
  uint32_t g = static_cast<uint32_t>(*gain);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t at = static_cast<int32_t>(phase >> 24);
    const int32_t f = static_cast<int32_t>((phase >> 17) & 127);
    const int32_t a = fetch(at - 1);
    const int32_t b = fetch(at);
    const int32_t v = a + ((b - a) >> 7) * f;
    dst[i] = ZvAddWrap(dst[i], ZvWrap32((static_cast<int64_t>(v) * static_cast<int32_t>(g)) >> 24));
    g += static_cast<uint32_t>(gainStep);
    phase += increment;
  }
  *gain = static_cast<int32_t>(g);
  return phase;
}

// A looping voice's frames to the end of the block, wrapping at the loop
// end as it goes; false when this kind of sample has no such run.
template <typename Fetch>
bool MixLoopRun(int32_t*, int32_t, int64_t*, int64_t*, uint32_t*, int64_t, int32_t*, int32_t,
                int32_t, int32_t, Fetch) {
  return false;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same run for 16-bit samples, eight frames at a time with AVX2, giving
// the same bits. With x = the samples and f the 7-bit fraction, the
// interpolation a + ((b - a) >> 7) x f is exactly 4 x (x[p-1] x (128 - f) +
// x[p] x f), because a and b are multiples of 512: one 16-bit multiply-add
// of the two neighbouring samples, loaded as one 32-bit word. The gain
// product (4w x gain) >> 24 is then (w x gain) >> 22, taken from full 64-bit
// products.
// Asks for the cache lines of samples [from, to) (at most 4 KB) before the
// kernel reads them, so their loads from memory overlap instead of each
// waiting for the one before; a prefetch never faults.
inline void PrefetchSamples(const int16_t* data, int64_t from, int64_t to) {
  if (from < 0) from = 0;
  if (to - from > 2048) to = from + 2048;
  const char* p = reinterpret_cast<const char*>(data + from);
  const char* const e = reinterpret_cast<const char*>(data + to);
  for (; p < e; p += 64) __builtin_prefetch(p);
}

// The sample lines a looping voice reads in n frames from phase: up to the
// loop end, and from the loop start for the part beyond it.
inline void PrefetchLoopRun(const int16_t* data, int64_t phase, int32_t n, int64_t increment,
                            int32_t end, int32_t loop) {
  const int64_t last = ((phase + n * increment) >> 24) + 1;
  PrefetchSamples(data, (phase >> 24) - 1, last < end ? last : end);
  const int32_t loopStart = end - loop;
  if (last > end) PrefetchSamples(data, loopStart - 1, loopStart + (last - end));
}

// The pair a lane interpolates when it lands exactly on the loop start
// after a wrap: the loop's last sample, then its first.
inline int32_t LoopWrapPair(const int16_t* data, int32_t end, int32_t loop) {
  return static_cast<int32_t>(static_cast<uint16_t>(data[end - 1]) |
                              static_cast<uint32_t>(static_cast<uint16_t>(data[end - loop])) << 16);
}

// Ends a loop run: from a lane's sample position `at` (reached through a
// wrap when wrapped) and fraction, `frames` more frames one by one, then
// the state stored as the frame-by-frame kernel leaves it.
inline void FinishLoopRun(int64_t at, bool wrapped, uint32_t fr, int32_t frames,
                          int64_t increment, int32_t end, int32_t loop, int64_t* position,
                          int64_t* previous, uint32_t* fraction) {
  const int32_t loopStart = end - loop;
  int64_t prev = wrapped && at == loopStart ? end - 1 : at - 1;
  const int64_t step = increment >> 24;
  const uint32_t stepFraction = static_cast<uint32_t>(increment & kFraction24);
  for (int32_t k = 0; k < frames; ++k) {
    fr += stepFraction;
    const int64_t advance = step + (fr >> 24);
    fr &= kFraction24;
    if (advance <= 0) continue;
    at += advance;
    prev = at - 1;
    if (at >= end) {
      at -= loop;
      prev = at == loopStart ? end - 1 : prev - loop;
    }
  }
  *position = at;
  *previous = prev;
  *fraction = fr;
}

// The sample pairs of eight lanes whose "before" indices all lie within 16
// samples of the first lane's, taken from two overlapping loads instead of
// a gather: the pair at an even distance from the first index is a 32-bit
// word of the load at it, one at an odd distance a word of the load a
// sample on. False, leaving *pairs alone, when the lanes are spread wider,
// out of order (a loop's wrap among them) or the loads would pass the
// readable end; the caller then gathers.
__attribute__((target("avx2"))) inline bool NearPairs16(const int16_t* data, __m256i index,
                                                        int32_t end, __m256i* pairs) {
  const int32_t first = _mm256_cvtsi256_si32(index);
  if (first < 0 || first >= end - 16) return false;
  const __m256i distance = _mm256_sub_epi32(index, _mm256_set1_epi32(first));
  if (!_mm256_testz_si256(distance, _mm256_set1_epi32(~15))) return false;
  const __m256i words = _mm256_srli_epi32(distance, 1);
  const __m256i even = _mm256_permutevar8x32_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + first)), words);
  const __m256i odd = _mm256_permutevar8x32_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + first + 1)), words);
  *pairs =
      _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(even), _mm256_castsi256_ps(odd),
                                           _mm256_castsi256_ps(_mm256_slli_epi32(distance, 31))));
  return true;
}

__attribute__((target("avx2"))) int64_t MixRun16Avx2(int32_t* dst, int32_t n, int64_t phase,
                                                     int64_t increment, int32_t* gain,
                                                     int32_t gainStep, int32_t end,
                                                     const int16_t* data) {
  if (n <= 0) return phase;
  PrefetchSamples(data, (phase >> 24) - 1, ((phase + n * increment) >> 24) + 1);
  const uint32_t g = static_cast<uint32_t>(*gain);
  alignas(32) int32_t before[8];  // the index of each lane's first sample
  alignas(32) int32_t fractions[8];
  alignas(32) uint32_t gains[8];
  const int32_t lanes = n < 8 ? n : 8;
  for (int k = 0; k < 8; ++k) {
    // Lanes beyond the run stay on its first frame, inside the wave.
    const int64_t p = phase + (k < lanes ? k : 0) * increment;
    before[k] = static_cast<int32_t>(p >> 24) - 1;
    fractions[k] = static_cast<int32_t>(p & kFraction24);
    gains[k] = g + static_cast<uint32_t>(k) * static_cast<uint32_t>(gainStep);
  }
  // Eight frames on. A run of eight or more stays below the end, so the
  // step of eight fits 32 bits; a shorter run never takes it.
  const int64_t eight = n >= 8 ? 8 * increment : 0;
  const __m256i stepOf8 = _mm256_set1_epi32(static_cast<int32_t>(eight >> 24));
  const __m256i fractionOf8 = _mm256_set1_epi32(static_cast<int32_t>(eight & kFraction24));
  const __m256i gainOf8 =
      _mm256_set1_epi32(static_cast<int32_t>(8u * static_cast<uint32_t>(gainStep)));
  const __m256i mask24 = _mm256_set1_epi32(kFraction24);
  const __m256i c128 = _mm256_set1_epi32(128);
  const __m256i laneNumbers = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(before));
  __m256i fraction = _mm256_load_si256(reinterpret_cast<const __m256i*>(fractions));
  __m256i gs = _mm256_load_si256(reinterpret_cast<const __m256i*>(gains));
  const int* words = reinterpret_cast<const int*>(data);
  for (int32_t i = 0; i < n; i += 8) {
    const __m256i f = _mm256_srli_epi32(fraction, 17);
    const __m256i weights = _mm256_or_si256(_mm256_slli_epi32(f, 16), _mm256_sub_epi32(c128, f));
    const int32_t left = n - i;
    // The last frames of a run that is not a multiple of eight touch only
    // their own samples and output words.
    const __m256i active = _mm256_cmpgt_epi32(_mm256_set1_epi32(left), laneNumbers);
    __m256i pairs;
    if (left < 8)
      pairs = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), words, index, active, 2);
    else if (!NearPairs16(data, index, end, &pairs))
      pairs = _mm256_i32gather_epi32(words, index, 2);
    const __m256i w = _mm256_madd_epi16(pairs, weights);
    const __m256i even = _mm256_mul_epi32(w, gs);
    const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(w, 32), _mm256_srli_epi64(gs, 32));
    const __m256i r =
        _mm256_blend_epi32(_mm256_srli_epi64(even, 22), _mm256_slli_epi64(odd, 10), 0xAA);
    if (left >= 8) {
      __m256i* out = reinterpret_cast<__m256i*>(dst + i);
      _mm256_storeu_si256(out, _mm256_add_epi32(_mm256_loadu_si256(out), r));
    } else {
      int* out = dst + i;
      _mm256_maskstore_epi32(out, active, _mm256_add_epi32(_mm256_maskload_epi32(out, active), r));
    }
    gs = _mm256_add_epi32(gs, gainOf8);
    fraction = _mm256_add_epi32(fraction, fractionOf8);
    index = _mm256_add_epi32(index, _mm256_add_epi32(stepOf8, _mm256_srli_epi32(fraction, 24)));
    fraction = _mm256_and_si256(fraction, mask24);
  }
  *gain = static_cast<int32_t>(g + static_cast<uint32_t>(n) * static_cast<uint32_t>(gainStep));
  return phase + n * increment;
}

// The loop run of 16-bit samples with AVX2. Each lane wraps at the loop end
// as the frame-by-frame kernel does: a lane that lands exactly on the loop
// start after a wrap interpolates from the loop's last sample, a pair that
// is the same for every such lane. The caller keeps eight frames' advance
// below the loop length, so one wrap per step suffices, and the position
// starts below the end with the sample before it as interpolation start.
__attribute__((target("avx2"))) void MixLoop16Avx2(int32_t* dst, int32_t n, int64_t* position,
                                                   int64_t* previous, uint32_t* fraction,
                                                   int64_t increment, int32_t* gain,
                                                   int32_t gainStep, int32_t end, int32_t loop,
                                                   const int16_t* data) {
  const int32_t loopStart = end - loop;
  const uint32_t g = static_cast<uint32_t>(*gain);
  const int64_t phase = (*position << 24) | *fraction;
  PrefetchLoopRun(data, phase, n, increment, end, loop);
  alignas(32) int32_t before[8];
  alignas(32) int32_t fractions[8];
  alignas(32) uint32_t gains[8];
  alignas(32) int32_t wrapped[8];
  for (int k = 0; k < 8; ++k) {
    const int64_t p = phase + k * increment;
    int32_t at = static_cast<int32_t>(p >> 24);
    wrapped[k] = at >= end ? -1 : 0;
    if (at >= end) at -= loop;
    before[k] = at - 1;
    fractions[k] = static_cast<int32_t>(p & kFraction24);
    gains[k] = g + static_cast<uint32_t>(k) * static_cast<uint32_t>(gainStep);
  }
  const int64_t eight = 8 * increment;
  const __m256i stepOf8 = _mm256_set1_epi32(static_cast<int32_t>(eight >> 24));
  const __m256i fractionOf8 = _mm256_set1_epi32(static_cast<int32_t>(eight & kFraction24));
  const __m256i gainOf8 =
      _mm256_set1_epi32(static_cast<int32_t>(8u * static_cast<uint32_t>(gainStep)));
  const __m256i mask24 = _mm256_set1_epi32(kFraction24);
  const __m256i c128 = _mm256_set1_epi32(128);
  const __m256i laneNumbers = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i lastBefore = _mm256_set1_epi32(end - 2);  // before > it: at the end
  const __m256i loopLength = _mm256_set1_epi32(loop);
  const __m256i startBefore = _mm256_set1_epi32(loopStart - 1);
  const __m256i wrapPair = _mm256_set1_epi32(LoopWrapPair(data, end, loop));
  __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(before));
  __m256i frac = _mm256_load_si256(reinterpret_cast<const __m256i*>(fractions));
  __m256i gs = _mm256_load_si256(reinterpret_cast<const __m256i*>(gains));
  __m256i wraps = _mm256_load_si256(reinterpret_cast<const __m256i*>(wrapped));
  const int* words = reinterpret_cast<const int*>(data);
  int32_t i = 0;
  for (;; i += 8) {
    const __m256i f = _mm256_srli_epi32(frac, 17);
    const __m256i weights = _mm256_or_si256(_mm256_slli_epi32(f, 16), _mm256_sub_epi32(c128, f));
    const int32_t left = n - i;
    const __m256i active = _mm256_cmpgt_epi32(_mm256_set1_epi32(left), laneNumbers);
    const __m256i exact = _mm256_and_si256(wraps, _mm256_cmpeq_epi32(index, startBefore));
    __m256i fetched;
    if (left < 8 || !NearPairs16(data, index, end, &fetched))
      fetched = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), words, index,
                                            _mm256_andnot_si256(exact, active), 2);
    const __m256i pairs = _mm256_blendv_epi8(fetched, wrapPair, exact);
    const __m256i w = _mm256_madd_epi16(pairs, weights);
    const __m256i even = _mm256_mul_epi32(w, gs);
    const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(w, 32), _mm256_srli_epi64(gs, 32));
    const __m256i r =
        _mm256_blend_epi32(_mm256_srli_epi64(even, 22), _mm256_slli_epi64(odd, 10), 0xAA);
    if (left >= 8) {
      __m256i* out = reinterpret_cast<__m256i*>(dst + i);
      _mm256_storeu_si256(out, _mm256_add_epi32(_mm256_loadu_si256(out), r));
    } else {
      int* out = dst + i;
      _mm256_maskstore_epi32(out, active, _mm256_add_epi32(_mm256_maskload_epi32(out, active), r));
    }
    if (left <= 8) break;
    gs = _mm256_add_epi32(gs, gainOf8);
    frac = _mm256_add_epi32(frac, fractionOf8);
    index = _mm256_add_epi32(index, _mm256_add_epi32(stepOf8, _mm256_srli_epi32(frac, 24)));
    frac = _mm256_and_si256(frac, mask24);
    const __m256i over = _mm256_cmpgt_epi32(index, lastBefore);
    index = _mm256_sub_epi32(index, _mm256_and_si256(over, loopLength));
    wraps = _mm256_or_si256(wraps, over);
  }
  // The state after the last frame: from the last group's first lane, the
  // remaining frames one by one.
  FinishLoopRun(int64_t{_mm256_cvtsi256_si32(index)} + 1, _mm256_cvtsi256_si32(wraps) != 0,
                static_cast<uint32_t>(_mm256_cvtsi256_si32(frac)), n - i, increment, end, loop,
                position, previous, fraction);
  *gain = static_cast<int32_t>(g + static_cast<uint32_t>(n) * static_cast<uint32_t>(gainStep));
}

// The loop run with AVX-512, sixteen frames at a time, giving the same bits
// as the frame-by-frame kernel by the same reasoning as MixLoop16Avx2. When
// a group's sixteen frames lie within 31 samples of its first, their sample
// pairs come from one 64-byte load by one word permute: each lane picks the
// 16-bit samples at its distance d and d + 1; a voice of two to four
// samples a frame picks them from two such loads (within 63 samples). The
// caller keeps sixteen frames' advance below the loop length, so one wrap
// per step suffices.
__attribute__((target("avx512f,avx512bw"))) void MixLoop16Avx512(
    int32_t* dst, int32_t n, int64_t* position, int64_t* previous, uint32_t* fraction,
    int64_t increment, int32_t* gain, int32_t gainStep, int32_t end, int32_t loop,
    const int16_t* data) {
  // Shifts and products name their (full) masks: the plain forms of gcc 12's
  // headers read an undefined register and warn.
  constexpr __mmask16 kAll16 = 0xFFFF;
  constexpr __mmask8 kAll8 = 0xFF;
  if (n <= 0) return;  // nothing to play: the state stays as it is
  const int32_t loopStart = end - loop;
  const uint32_t g = static_cast<uint32_t>(*gain);
  const int64_t phase = (*position << 24) | *fraction;
  PrefetchLoopRun(data, phase, n, increment, end, loop);
  alignas(64) int32_t lanes[3][16];  // "before" index, fraction, gain
  __mmask16 wraps = 0;
  for (int k = 0; k < 16; ++k) {
    const int64_t p = phase + k * increment;
    int32_t at = static_cast<int32_t>(p >> 24);
    if (at >= end) {
      at -= loop;
      wraps = static_cast<__mmask16>(wraps | (1u << k));
    }
    lanes[0][k] = at - 1;
    lanes[1][k] = static_cast<int32_t>(p & kFraction24);
    lanes[2][k] =
        static_cast<int32_t>(g + static_cast<uint32_t>(k) * static_cast<uint32_t>(gainStep));
  }
  const int64_t sixteen = 16 * increment;
  const __m512i stepOf16 = _mm512_set1_epi32(static_cast<int32_t>(sixteen >> 24));
  const __m512i fractionOf16 = _mm512_set1_epi32(static_cast<int32_t>(sixteen & kFraction24));
  const __m512i gainOf16 =
      _mm512_set1_epi32(static_cast<int32_t>(16u * static_cast<uint32_t>(gainStep)));
  const __m512i mask24 = _mm512_set1_epi32(kFraction24);
  const __m512i c128 = _mm512_set1_epi32(128);
  // Two loads for voices of two samples a frame or more.
  const bool wide = increment >= int64_t{2} << 24;
  const int32_t span = wide ? 64 : 32;  // samples loaded
  const __m512i widest = _mm512_set1_epi32(span - 2);
  const __m512i lastBefore = _mm512_set1_epi32(end - 2);  // before > it: at the end
  const __m512i loopLength = _mm512_set1_epi32(loop);
  const __m512i startBefore = _mm512_set1_epi32(loopStart - 1);
  const __m512i wrapPair = _mm512_set1_epi32(LoopWrapPair(data, end, loop));
  __m512i index = _mm512_load_si512(lanes[0]);
  __m512i frac = _mm512_load_si512(lanes[1]);
  __m512i gs = _mm512_load_si512(lanes[2]);
  int32_t i = 0;
  for (;; i += 16) {
    const __m512i f = _mm512_maskz_srli_epi32(kAll16, frac, 17);
    const __m512i weights =
        _mm512_or_si512(_mm512_maskz_slli_epi32(kAll16, f, 16), _mm512_sub_epi32(c128, f));
    const int32_t left = n - i;
    const __mmask16 active =
        left >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << left) - 1);
    const __mmask16 exact = wraps & _mm512_cmpeq_epi32_mask(index, startBefore);
    const int32_t first = _mm512_cvtsi512_si32(index);
    const __m512i distance = _mm512_sub_epi32(index, _mm512_set1_epi32(first));
    __m512i pairs;
    if (first >= 0 && first <= end - span &&
        (_mm512_cmple_epu32_mask(distance, widest) | static_cast<__mmask16>(~active)) == 0xFFFF) {
      // Lanes past the run's end pick any sample of the loads; they are not stored.
      const __m512i next = _mm512_add_epi32(distance, _mm512_set1_epi32(1));
      const __m512i picks = _mm512_or_si512(distance, _mm512_maskz_slli_epi32(kAll16, next, 16));
      const __m512i low = _mm512_loadu_si512(data + first);
      pairs = wide ? _mm512_permutex2var_epi16(low, picks, _mm512_loadu_si512(data + first + 32))
                   : _mm512_permutexvar_epi16(picks, low);
    } else {
      pairs = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(),
                                          static_cast<__mmask16>(active & ~exact), index, data, 2);
    }
    pairs = _mm512_mask_blend_epi32(exact, pairs, wrapPair);
    const __m512i w = _mm512_madd_epi16(pairs, weights);
    const __m512i even = _mm512_maskz_mul_epi32(kAll8, w, gs);
    const __m512i odd = _mm512_maskz_mul_epi32(kAll8, _mm512_maskz_srli_epi64(kAll8, w, 32),
                                               _mm512_maskz_srli_epi64(kAll8, gs, 32));
    const __m512i r = _mm512_mask_blend_epi32(static_cast<__mmask16>(0xAAAA),
                                              _mm512_maskz_srli_epi64(kAll8, even, 22),
                                              _mm512_maskz_slli_epi64(kAll8, odd, 10));
    int32_t* out = dst + i;
    if (left >= 16) {
      _mm512_storeu_si512(out, _mm512_add_epi32(_mm512_loadu_si512(out), r));
    } else {
      _mm512_mask_storeu_epi32(out, active,
                               _mm512_add_epi32(_mm512_maskz_loadu_epi32(active, out), r));
    }
    if (left <= 16) break;
    gs = _mm512_add_epi32(gs, gainOf16);
    frac = _mm512_add_epi32(frac, fractionOf16);
    index = _mm512_add_epi32(index,
                             _mm512_add_epi32(stepOf16, _mm512_maskz_srli_epi32(kAll16, frac, 24)));
    frac = _mm512_and_si512(frac, mask24);
    const __mmask16 over = _mm512_cmpgt_epi32_mask(index, lastBefore);
    index = _mm512_mask_sub_epi32(index, over, index, loopLength);
    wraps = static_cast<__mmask16>(wraps | over);
  }
  // The state after the last frame: the last frame's lane, advanced once.
  const int32_t j = n - i - 1;
  _mm512_store_si512(lanes[0], index);
  _mm512_store_si512(lanes[1], frac);
  FinishLoopRun(int64_t{lanes[0][j]} + 1, (wraps >> j) & 1, static_cast<uint32_t>(lanes[1][j]), 1,
                increment, end, loop, position, previous, fraction);
  *gain = static_cast<int32_t>(g + static_cast<uint32_t>(n) * static_cast<uint32_t>(gainStep));
}

// The widest vectors the kernels may use, in 32-bit lanes: 16 (AVX-512),
// 8 (AVX2) or 0 (none); the machine's own limit applies as well.
std::atomic<int> gVectorLanes{16};

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have && gVectorLanes.load(std::memory_order_relaxed) >= 8;
}

bool HaveAvx512() {
  static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return have && gVectorLanes.load(std::memory_order_relaxed) >= 16;
}

int64_t MixRun(int32_t* dst, int32_t n, int64_t phase, int64_t increment, int32_t* gain,
               int32_t gainStep, int32_t end, Fetch16 fetch) {
  if (HaveAvx2()) return MixRun16Avx2(dst, n, phase, increment, gain, gainStep, end, fetch.data);
  return MixRun<Fetch16>(dst, n, phase, increment, gain, gainStep, end, fetch);
}

bool MixLoopRun(int32_t* dst, int32_t n, int64_t* position, int64_t* previous,
                uint32_t* fraction, int64_t increment, int32_t* gain, int32_t gainStep,
                int32_t end, int32_t loop, Fetch16 fetch) {
  // Below four samples a frame sixteen frames lie within two loads; faster
  // voices gather, which the narrower kernel does better.
  if (HaveAvx512() && increment < int64_t{4} << 24 && 16 * increment <= (int64_t{loop} - 1) << 24) {
    MixLoop16Avx512(dst, n, position, previous, fraction, increment, gain, gainStep, end, loop,
                    fetch.data);
    return true;
  }
  if (!HaveAvx2()) return false;
  MixLoop16Avx2(dst, n, position, previous, fraction, increment, gain, gainStep, end, loop,
                fetch.data);
  return true;
}
#endif

template <typename Fetch>
int MixVoice(int32_t* dst, KSynthVoiceState* s, Fetch fetch) {
  const int32_t frames = s->frames;
  if (frames <= 0) return 1;
  const int32_t step = s->step;
  const uint32_t stepFraction = s->stepFraction & kFraction24;
  const int32_t gainStep = s->gainStep;
  const int64_t end = s->endPosition;
  const int64_t loop = s->loopLength;
  // Reaching the end finishes a voice without a loop, or a released voice
  // whose loop only lasts while the note is held.
  const bool mayEnd = s->endEnable && (!s->hasLoop || s->released);
  const int64_t increment = step >= 0 ? (static_cast<int64_t>(step) << 24) + stepFraction : -1;
  // A loop that eight frames cannot cross whole is run to the end of the
  // block in one go.
  const bool loops = !mayEnd && loop >= 2 && increment >= 0 && end <= INT32_MAX &&
                     8 * increment <= (loop - 1) << 24;

  int64_t position = s->position;
  int64_t previous = s->previous;
  uint32_t fraction = s->fraction & kFraction24;
  int32_t gain = s->gain;
  for (int32_t i = 0;;) {
    if (loops && previous == position - 1 &&
        MixLoopRun(dst + i, frames - i, &position, &previous, &fraction, increment, &gain,
                   gainStep, static_cast<int32_t>(end), static_cast<int32_t>(loop), fetch)) {
      break;
    }
    if (increment >= 0 && previous == position - 1) {
      // The frames whose advance keeps the position below the end.
      const int64_t phase = (position << 24) | fraction;
      const int64_t distance = (end << 24) - phase - 1;
      int32_t n = frames - i;
      if (static_cast<__int128>(n) * increment > distance) {
        const int64_t room = distance / increment;
        n = room < n ? static_cast<int32_t>(room) : n;
      }
      if (n > 0) {
        const int64_t after =
            MixRun(dst + i, n, phase, increment, &gain, gainStep, static_cast<int32_t>(end), fetch);
        i += n;
        position = after >> 24;
        previous = position - 1;
        fraction = static_cast<uint32_t>(after & kFraction24);
      }
    }
    if (i >= frames) break;
    // One frame with every check: linear interpolation with a 7-bit
    // fraction; (b - a) >> 7 keeps the product inside 32 bits.
    const int32_t a = fetch(static_cast<int32_t>(previous));
    const int32_t b = fetch(static_cast<int32_t>(position));
    int32_t v = a + ((b - a) >> 7) * static_cast<int32_t>(fraction >> 17);
    dst[i] = ZvAddWrap(dst[i], ZvWrap32((static_cast<int64_t>(v) * gain) >> 24));
    ++i;
    gain = ZvAddWrap(gain, gainStep);
    fraction += stepFraction;
    int64_t advance = static_cast<int64_t>(step) + (fraction >> 24);
    fraction &= kFraction24;
    if (advance <= 0) continue;
    position += advance;
    previous = position - 1;
    if (position >= end) {
      if (mayEnd || loop <= 0) {
        Store(s, position, previous, fraction, gain);
        return 2;
      }
      int64_t over = position - end;
      if (over >= loop) {
        int64_t whole = (over / loop) * loop;
        position -= whole;
        previous -= whole;
      }
      // Landing exactly on the loop end keeps the last sample before it as
      // the interpolation start, so the wave runs from the loop's last sample
      // into its first.
      bool exact = position == end;
      position -= loop;
      previous = exact ? end - 1 : previous - loop;
    }
  }
  Store(s, position, previous, fraction, gain);
  return 1;
}

int64_t Mul824(int64_t a, int32_t b) {
  return static_cast<int64_t>((static_cast<__int128>(a) * b) >> 24);
}

int64_t ClampStep(int64_t step) { return step < 0 ? 0 : step > kMaxStep ? kMaxStep : step; }

// step x 2^(semitones / 12).
int64_t ApplyPitch(int64_t step, int64_t semitones20) {
  if (semitones20 == 0) return step;
  int32_t mantissa = kOne, octaves = 0;
  QelFxTg_PitchRatio(semitones20, &mantissa, &octaves);
  int64_t s = Mul824(step, mantissa);
  if (octaves >= 0) {
    if (octaves >= 40 || s > (kMaxStep >> octaves)) return kMaxStep;
    return s << octaves;
  }
  return octaves < -62 ? 0 : s >> -octaves;
}

}  // namespace

void KSynthMixVoice_AllowVectorUnits(bool allow) {
  KSynthMixVoice_LimitVectorLanes(allow ? 16 : 0);
}

void KSynthMixVoice_LimitVectorLanes(int lanes) {
#if defined(__x86_64__) && defined(__GNUC__)
  gVectorLanes.store(lanes);
#else
  (void)lanes;
#endif
}

int KSynthMixVoice16(int32_t* dst, const int16_t* data, KSynthVoiceState* state) {
  return MixVoice(dst, state, Fetch16{data});
}

int KSynthMixVoice8(int32_t* dst, const uint8_t* data, KSynthVoiceState* state) {
  return MixVoice(dst, state, Fetch8{data});
}

int64_t QelFxTg_NoteFrequency(int32_t note) {
  int32_t d = Clamp(note, kLowestNote, kHighestNote) - 60;
  int32_t octave = d >= 0 ? d / 12 : -((11 - d) / 12);
  int64_t f = kSemitoneFrequency[d - 12 * octave];
  return octave >= 0 ? f << octave : f >> -octave;
}

void QelFxTg_PitchRatio(int64_t semitones20, int32_t* mantissa, int32_t* octaves) {
  // Octaves in 8.24: semitones x 2^20 / 12 x 2^4.
  int64_t octaves824 = semitones20 * 4 / 3;
  int64_t whole = octaves824 >> 24;  // floors, so the fraction is not negative
  int32_t fraction = static_cast<int32_t>(octaves824 & kFraction24);
  *mantissa = fraction == 0 ? kOne : ZvFixed_Exp2(fraction);
  *octaves = whole > 64 ? 64 : whole < -64 ? -64 : static_cast<int32_t>(whole);
}

// ---------------------------------------------------------------------------
// QelFxPTg

QelFxPTg::QelFxPTg() = default;

QelFxPTg::~QelFxPTg() {
  if (envelope_) envelope_->Release();
  if (pitchEnvelope_) pitchEnvelope_->Release();
}

namespace {

// Makes an envelope unit unless there is one; false when memory runs out.
bool MakeEnvelope(QelFxPCEnvelope** envelope) {
  if (*envelope) return true;
  *envelope = new (std::nothrow) QelFxPCEnvelope();
  if (!*envelope) return false;
  if (!(*envelope)->Init(static_cast<const QelFxCreateRecord*>(nullptr))) {
    (*envelope)->Destroy(1);
    *envelope = nullptr;
    return false;
  }
  return true;
}

}  // namespace

int QelFxPTg::Init(const QelFxCreateRecord* record) {
  // Both made now: a note that needs the pitch envelope starts on the audio
  // thread, which must not allocate.
  if (!MakeEnvelope(&envelope_) || !MakeEnvelope(&pitchEnvelope_)) return 0;
  return QelFxP::Init(record);
}

ZvResult QelFxPTg::SetFormat(const ZvAudioFormat* format) {
  ZvResult r = QelFxP::SetFormat(format);
  if (r != ZV_OK) return r;
  if (envelope_) {
    ZvAudioFormat own{};
    own.size = ZV_AUDIO_FORMAT_SIZE;
    own.sampleRate = format->sampleRate;
    own.channels = 1;
    own.framesPerBlock = format->framesPerBlock;
    own.samplesPerBlock = format->framesPerBlock;
    own.bytesPerBlock = format->framesPerBlock * 4;
    envelope_->SetFormat(&own);
    if (pitchEnvelope_) pitchEnvelope_->SetFormat(&own);
  }
  return ZV_OK;
}

inline int32_t QelFxPTg::Frames() const {
  int32_t f = format_.framesPerBlock;
  return f > 0 ? f : 0;
}

bool QelFxPTg::TakesRecord(int32_t id) const {
  return id == QEL_FX_TG_CHANGE_WAVE || QelFxP::TakesRecord(id);
}

ZvResult QelFxPTg::SetParam(int32_t id, intptr_t value) {
  int32_t v = static_cast<int32_t>(value);
  switch (id) {
    case QEL_FX_PARAM_CONTROL_RATE: controlMode_ = v != 0; return ZV_OK;
    case QEL_FX_TG_ADD: addMode_ = v != 0; return ZV_OK;
    case QEL_FX_PARAM_NOTE_ON:
      return NoteOn(reinterpret_cast<const QelFxTgStartRecord*>(value));
    case QEL_FX_PARAM_NOTE_OFF: NoteOff(); return ZV_OK;
    case QEL_FX_PARAM_NOTE_STOP:
      NoteOff();
      if (envelope_) envelope_->SetParam(QEL_FX_PARAM_NOTE_RELEASE, 0);
      finished_ = 1;
      playing_ = 0;
      fadePending_ = false;
      return ZV_OK;
    case QEL_FX_PARAM_NOTE_RELEASE: ReleaseNote(); return ZV_OK;
    case QEL_FX_TG_CHANGE_WAVE: {
      auto* rec = reinterpret_cast<const QelFxTgStartRecord*>(value);
      if (!rec || rec->size < static_cast<int32_t>(sizeof(QelFxTgStartRecord)) || !rec->wave)
        return ZV_ERR_ARG;
      wave_ = *rec->wave;
      drum_ = rec->drum;
      SetUpLoop();
      if (hasWave_) ComputeSteps(note_, note_);
      return ZV_OK;
    }
    case QEL_FX_TG_GLIDE: {
      // (100 - value) / 100 in 12.20; 0 gives 1.0, no glide.
      int64_t g = (int64_t{100} - v) * (1 << 20) / 100;
      glide_ = ZvSaturate32(g);
      return ZV_OK;
    }
    case QEL_FX_TG_GLIDE_MOD: glideMod_ = ModFactor(value); return ZV_OK;
    case QEL_FX_TG_FIXED_FREQUENCY:
      fixedFrequency_ = ZvSaturate32(static_cast<int64_t>(v) * 4096 / 1000);
      return ZV_OK;
    case QEL_FX_TG_PITCH_MOD: pitchMod_ = ModFactor(value); return ZV_OK;
    case QEL_FX_TG_FOLLOW_NOTE: followNote_ = v != 0; return ZV_OK;
    case QEL_FX_TG_ENVELOPE_ON: envelopeOn_ = v != 0; return ZV_OK;
    case QEL_FX_TG_SEMITONES: semitones_ = v; return ZV_OK;
    case QEL_FX_TG_OCTAVES: octaves_ = v; return ZV_OK;
    case QEL_FX_TG_FINE: fine_ = v; return ZV_OK;
    case QEL_FX_TG_FORGET_SET:
      if (hasWave_ && wave_.owner && wave_.owner == reinterpret_cast<const void*>(value)) {
        // The set is going away: the voice must never read its waves again.
        hasWave_ = false;
        wave_ = QelFxTgWave();
        dropped_ = playing_;
        playing_ = 0;
        finished_ = 1;
      }
      if (fadePending_ && fadeWave_.owner == reinterpret_cast<const void*>(value))
        fadePending_ = false;
      return ZV_OK;
    case QEL_FX_TG_VOLUME: volume_ = v; return ZV_OK;
    case QEL_FX_TG_LOOP_OFFSET: loopOffset_ = v; return ZV_OK;
    case QEL_FX_TG_VOLUME_MOD: volumeMod_ = v; return ZV_OK;
    default: return ZV_OK;
  }
}

intptr_t QelFxPTg::GetParam(int32_t id) {
  switch (id) {
    case QEL_FX_PARAM_CONTROL_RATE: return controlMode_;
    case QEL_FX_PARAM_TONE_GENERATOR: return 1;
    case QEL_FX_PARAM_NOTE_RELEASE: return finished_;
    case QEL_FX_TG_RELEASING: return held_ ? 0 : 1;
    case QEL_FX_TG_PLAYING: return playing_;
    case QEL_FX_TG_HELD: return held_;
    case QEL_FX_TG_NOTE: return note_;
    case QEL_FX_TG_POSITION: return state_.position;
    case QEL_FX_TG_KEY_GROUP: return keyGroup_;
    default: return QelFxP::GetParam(id);
  }
}

void QelFxPTg::NoteOff() {
  if (!held_) return;
  if (envelope_) envelope_->SetParam(QEL_FX_PARAM_NOTE_OFF, 0);
  if (pitchEnvelopeDepth_) pitchEnvelope_->SetParam(QEL_FX_PARAM_NOTE_OFF, 0);
  held_ = 0;
  state_.released = 1;
}

void QelFxPTg::ReleaseNote() {
  NoteOff();
  if (envelope_) envelope_->SetParam(QEL_FX_PARAM_NOTE_RELEASE, 0);
  finished_ = 1;
}

void QelFxPTg::SetUpLoop() {
  const QelFxTgWave& w = wave_;
  hasWave_ = w.data && w.length > 0 && w.length <= INT32_MAX &&
             (w.bitsPerSample == 8 || w.bitsPerSample == 16) && w.sampleRate > 0;
  if (!hasWave_) return;
  // A loop outside the wave plays as no loop, so the kernels never read
  // beyond the samples.
  bool loop = w.loopCount > 0 && w.loopLength > 0 && w.loopStart < w.length &&
              w.loopLength <= w.length - w.loopStart;
  state_.hasLoop = loop ? 1 : 0;
  state_.loopLength = loop ? static_cast<int32_t>(w.loopLength) : 0;
  state_.endEnable = loop ? (w.loopType == 1 ? 1 : 0) : 1;
  state_.endPosition = EndOfPlay();
}

inline int32_t QelFxPTg::EndOfPlay() const {
  if (state_.hasLoop && (held_ || wave_.loopType != 1))
    return static_cast<int32_t>(wave_.loopStart + wave_.loopLength);
  return static_cast<int32_t>(wave_.length);
}

void QelFxPTg::ComputeSteps(int32_t note, int32_t lastNote) {
  int64_t target, start;
  if (followNote_) {
    int64_t offset = int64_t{semitones_} + int64_t{12} * octaves_ + (drum_ ? 0 : option_);
    int32_t n = ClampNote(note + offset);
    int32_t last = lastNote < 0 ? n : ClampNote(lastNote + offset);
    int64_t fineFactor = 4096 + int64_t{fine_} * 244 / 100;
    target = QelFxTg_NoteFrequency(n) * fineFactor >> 12;
    start = QelFxTg_NoteFrequency(last) * fineFactor >> 12;
  } else {
    target = start = fixedFrequency_;
  }
  int64_t unity = QelFxTg_NoteFrequency(Clamp(wave_.unityNote, 0, 127));
  if (!drum_ && wave_.fineTune != 0) {
    int32_t e = ZvFixed_Exp2(ZvSaturate32(-int64_t{wave_.fineTune} * kOne / 1200));
    unity = Mul824(unity, e);
  }
  if (unity < 1) unity = 1;
  int32_t rate = format_.sampleRate > 0 ? format_.sampleRate : wave_.sampleRate;
  // step = frequency / unity frequency x wave rate / output rate, with a
  // 24-bit fraction; the 128-bit product keeps every note exact to 2^-24.
  auto stepFor = [&](int64_t frequency) {
    if (frequency < 0) frequency = 0;
    __int128 num = static_cast<__int128>(frequency) * wave_.sampleRate * (int64_t{1} << 24);
    __int128 den = static_cast<__int128>(unity) * rate;
    __int128 s = num / den;
    return ClampStep(s > kMaxStep ? kMaxStep : static_cast<int64_t>(s));
  };
  targetStep_ = stepFor(target);
  currentStep_ = glide_ < (1 << 20) ? stepFor(start) : targetStep_;
  if (controlMode_) {
    int64_t frames = Frames() > 0 ? Frames() : 1;
    auto scaled = [&](int64_t s) { return s > kMaxStep / frames ? kMaxStep : s * frames; };
    targetStep_ = scaled(targetStep_);
    currentStep_ = scaled(currentStep_);
  }
}

void QelFxPTg::SetUpEnvelope(const QelFxTgArticulation& art, int32_t range) {
  if (!envelope_) return;
  struct Row {
    int32_t id;
    int word;
    int32_t fallback;
  };
  static const Row kRows[] = {
      {QEL_FX_ENV_DELAY, QEL_FX_TG_ART_DELAY, 0},
      {QEL_FX_ENV_ATTACK, QEL_FX_TG_ART_ATTACK, 10},
      {QEL_FX_ENV_HOLD, QEL_FX_TG_ART_HOLD, 10},
      {QEL_FX_ENV_DECAY, QEL_FX_TG_ART_DECAY, 50},
      {QEL_FX_ENV_POST_ATTACK, QEL_FX_TG_ART_POST_ATTACK, 0},
      {QEL_FX_ENV_POST_HOLD, QEL_FX_TG_ART_POST_HOLD, 0},
      {QEL_FX_ENV_RELEASE, QEL_FX_TG_ART_RELEASE, 500},
      {QEL_FX_ENV_ATTACK_PERCENT, QEL_FX_TG_ART_ATTACK_PERCENT, 100},
      {QEL_FX_ENV_SUSTAIN_PERCENT, QEL_FX_TG_ART_SUSTAIN, 70},
      {QEL_FX_ENV_POST_ATTACK_PERCENT, QEL_FX_TG_ART_POST_ATTACK_PERCENT, 70},
  };
  for (const Row& r : kRows) envelope_->SetParam(r.id, Word(art, r.word, r.fallback));
  envelope_->SetParam(QEL_FX_ENV_DECIBEL_RANGE, range);
  // The envelope level at which the note falls under the inaudible level.
  int64_t floor = 0;
  if (range > 0)
    floor = velocityGain_ > 0 ? std::min<int64_t>((kInaudible << 24) / velocityGain_, INT32_MAX)
                              : INT32_MAX;
  envelope_->SetParam(QEL_FX_ENV_FLOOR, static_cast<intptr_t>(floor));
  envelope_->SetParam(QEL_FX_PARAM_NOTE_ON, 0);
}

void QelFxPTg::SetUpPitchEnvelope(const QelFxTgArticulation& art, int32_t cents) {
  pitchEnvelopeDepth_ = 0;
  if (!pitchEnvelope_ || cents == 0) return;
  struct Row {
    int32_t id;
    int word;
    int32_t fallback;
  };
  static const Row kRows[] = {
      {QEL_FX_ENV_DELAY, QEL_FX_TG_ART_PITCH_DELAY, 0},
      {QEL_FX_ENV_ATTACK, QEL_FX_TG_ART_PITCH_ATTACK, 0},
      {QEL_FX_ENV_HOLD, QEL_FX_TG_ART_PITCH_HOLD, 0},
      {QEL_FX_ENV_DECAY, QEL_FX_TG_ART_PITCH_DECAY, 0},
      {QEL_FX_ENV_RELEASE, QEL_FX_TG_ART_PITCH_RELEASE, 0},
      {QEL_FX_ENV_SUSTAIN_PERCENT, QEL_FX_TG_ART_PITCH_SUSTAIN, 100},
  };
  for (const Row& r : kRows) pitchEnvelope_->SetParam(r.id, Word(art, r.word, r.fallback));
  pitchEnvelope_->SetParam(QEL_FX_ENV_ATTACK_PERCENT, 100);
  pitchEnvelope_->SetParam(QEL_FX_ENV_POST_ATTACK, 0);
  pitchEnvelope_->SetParam(QEL_FX_ENV_POST_HOLD, 0);
  pitchEnvelope_->SetParam(QEL_FX_ENV_STRAIGHT, 1);
  pitchEnvelope_->SetParam(QEL_FX_PARAM_NOTE_ON, 0);
  pitchEnvelopeDepth_ = ZvSaturate32(int64_t{cents} * (1 << 20) / 100);
}

ZvResult QelFxPTg::NoteOn(const QelFxTgStartRecord* rec) {
  if (!rec || rec->size < static_cast<int32_t>(sizeof(QelFxTgStartRecord)) || !rec->wave ||
      !rec->articulation)
    return ZV_ERR_ARG;
  int32_t frames = Frames();

  // A retriggered note fades the old one out over the next block.
  if (playing_ && hasWave_ && envelopeOn_ && !fadePending_ && frames > 0) {
    fade_ = state_;
    fade_.gainStep = -(fade_.gain / frames);
    fadeWave_ = wave_;
    fadePending_ = true;
  }

  int32_t velocity = Clamp(rec->velocity, 0, 127);
  const QelFxTgArticulation& art = *rec->articulation;
  note_ = rec->note;
  drum_ = rec->drum;
  option_ = rec->option;
  held_ = 1;
  finished_ = 0;
  firstBlock_ = 1;
  playing_ = 1;
  framesSinceOn_ = 0;

  wave_ = *rec->wave;
  SetUpLoop();
  if (envelopeOn_ || !hasWave_) {
    state_.position = hasWave_ && state_.endPosition > 1 ? 1 : 0;
    state_.previous = 0;
    state_.fraction = 0;
  }
  state_.released = 0;
  if (!hasWave_) {
    playing_ = 0;
    finished_ = 1;
    dropped_ = 1;
    return ZV_OK;
  }

  ComputeSteps(rec->note, rec->lastNote);
  velocityGain_ = ZvMul824(ZvDsp_VolumeCurve()[velocity], Word(art, QEL_FX_TG_ART_GAIN, kOne));
  previousGain_ = ZvMul824(volume_, volumeMod_);
  keptExpression_ = kOne;
  SetUpEnvelope(art, rec->shape ? rec->shape->envelopeRange : 0);
  SetUpPitchEnvelope(art, rec->shape ? rec->shape->pitchEnvelope : 0);
  keyGroup_ = rec->shape ? rec->shape->keyGroup : 0;

  int32_t rate = format_.sampleRate;
  auto delayFrames = [&](int word) {
    int64_t ms = Word(art, word, 0);
    int64_t f = ms > 0 ? int64_t{rate} * ms / 1000 : 0;
    return f > INT32_MAX ? INT32_MAX : static_cast<int32_t>(f);
  };
  lfoADelay_ = delayFrames(QEL_FX_TG_ART_LFO_A_DELAY);
  lfoBDelay_ = delayFrames(QEL_FX_TG_ART_LFO_B_DELAY);
  return ZV_OK;
}

// A pitch word faded in linearly while the note is younger than its delay.
inline int32_t QelFxPTg::LfoFade(int32_t word, int32_t delay) const {
  if (delay <= 0 || framesSinceOn_ >= delay) return word;
  return static_cast<int32_t>(static_cast<int64_t>(word) * framesSinceOn_ / delay);
}

inline int QelFxPTg::Mix(int32_t* block, KSynthVoiceState* state, const QelFxTgWave& wave) {
  // The kernels trust the positions; a state that would read outside the
  // wave ends the voice instead.
  if (state->position < 0 || state->previous < 0 || state->position >= state->endPosition ||
      state->previous >= static_cast<int32_t>(wave.length) ||
      state->endPosition > static_cast<int32_t>(wave.length))
    return 2;
  if (wave.bitsPerSample == 16)
    return KSynthMixVoice16(block, static_cast<const int16_t*>(wave.data), state);
  return KSynthMixVoice8(block, static_cast<const uint8_t*>(wave.data), state);
}

// Mixes with the play positions moved by the loop offset, keeping them
// inside the loop.
inline int QelFxPTg::MixShifted(int32_t* block) {
  int32_t loopStart = static_cast<int32_t>(wave_.loopStart);
  int32_t loopEnd = loopStart + state_.loopLength;
  int32_t shift = 0;
  if (loopOffset_ != 0 && state_.hasLoop && state_.endPosition == loopEnd &&
      state_.position >= loopStart && state_.previous >= loopStart) {
    int64_t s = (static_cast<int64_t>(loopOffset_) * state_.loopLength) >> 24;
    s %= state_.loopLength;
    if (s < 0) s += state_.loopLength;
    shift = static_cast<int32_t>(s);
  }
  auto move = [&](int32_t p, int32_t by) {
    int64_t q = int64_t{p} + by;
    if (q >= loopEnd) q -= state_.loopLength;
    if (q < loopStart) q += state_.loopLength;
    return static_cast<int32_t>(q);
  };
  if (shift) {
    state_.position = move(state_.position, shift);
    state_.previous = move(state_.previous, shift);
  }
  int r = Mix(block, &state_, wave_);
  if (shift && r == 1) {
    state_.position = move(state_.position, -shift);
    state_.previous = move(state_.previous, -shift);
  }
  return r;
}

// Mixes the block in straight pieces between the corners of the attack that
// fall inside it, so a drum hit or a plucked note reaches its peak after its
// own attack, not at the end of the block. Without corners it is one piece,
// as every block after the attack is mixed without asking.
int QelFxPTg::MixThroughCorners(int32_t* block, int32_t gain) {
  int32_t offsets[3], levels[3];
  const int corners = envelope_->BlockCorners(offsets, levels);
  if (corners == 0) return MixShifted(block);
  const int32_t frames = state_.frames;
  const int32_t endGain = static_cast<int32_t>(state_.gain + int64_t{state_.gainStep} * frames);
  int32_t from = 0, fromGain = state_.gain;
  int r = 1;
  for (int i = 0; i <= corners && r != 2; ++i) {
    const int32_t to = i < corners ? offsets[i] : frames;
    const int32_t toGain =
        i < corners ? ZvMul824(velocityGain_, ZvMul824(gain, levels[i])) : endGain;
    if (to > from) {
      state_.gain = fromGain;
      state_.gainStep = static_cast<int32_t>((int64_t{toGain} - fromGain) / (to - from));
      state_.frames = to - from;
      r = MixShifted(block + from);
    }
    from = to;
    fromGain = toGain;
  }
  state_.frames = frames;
  return r;
}

ZvResult QelFxPTg::Process(int32_t* block, void* aux) {
  if (!block) return ZV_ERR_ARG;
  const int32_t frames = Frames();
  if (!controlMode_ && !addMode_)
    for (int32_t i = 0; i < frames; ++i) block[i] = 0;
  if (!hasWave_) {
    // A voice whose wave was dropped reports finished once, so its owner
    // frees it.
    if (dropped_) {
      dropped_ = 0;
      return 2;
    }
    return 0;
  }

  const QelFxTgModRecord kNoModulation;
  const QelFxTgModRecord& mod = aux ? *static_cast<const QelFxTgModRecord*>(aux) : kNoModulation;

  int32_t pitchFactor = pitchMod_;
  int32_t glide = ZvMul824(glide_, glideMod_);  // 12.20 x an 8.24 factor
  glide = Clamp(glide, 0, 1 << 20);
  int32_t targetGain = ZvMul824(volume_, volumeMod_);
  pitchMod_ = glideMod_ = volumeMod_ = kOne;

  const int32_t renderFrames = controlMode_ ? 1 : frames;
  if (renderFrames <= 0) return 1;
  int64_t step;
  if (!envelopeOn_ || controlMode_) {
    step = Mul824(currentStep_, pitchFactor);
    int32_t from = controlMode_ ? previousGain_ : previousGain_ / 4;
    int32_t to = controlMode_ ? targetGain : targetGain / 4;
    state_.gain = from;
    state_.gainStep = static_cast<int32_t>((static_cast<int64_t>(to) - from) / renderFrames);
  } else {
    if (!playing_) return 2;
    int32_t startValue = 0;
    // The envelopes are this unit's own: called directly, not through the
    // unit interface.
    envelope_->QelFxPCEnvelope::Process(&startValue, nullptr);
    int32_t endValue = envelope_->BlockEnd();
    int32_t expression = mod.expression;
    int32_t startGain =
        ZvMul824(ZvMul824(previousGain_, firstBlock_ ? expression : keptExpression_), startValue);
    int32_t endGain = ZvMul824(ZvMul824(targetGain, expression), endValue);
    state_.gain = ZvMul824(velocityGain_, startGain);
    int64_t span = static_cast<int64_t>(ZvMul824(velocityGain_, endGain)) - state_.gain;
    state_.gainStep = static_cast<int32_t>(span / renderFrames);
    int64_t semitones = int64_t{mod.bend} + LfoFade(mod.lfoA, lfoADelay_) +
                        LfoFade(mod.lfoB, lfoBDelay_);
    if (pitchEnvelopeDepth_) {
      int32_t level = 0;
      pitchEnvelope_->QelFxPCEnvelope::Process(&level, nullptr);
      semitones += (int64_t{level} * pitchEnvelopeDepth_) >> 24;
    }
    step = Mul824(ApplyPitch(currentStep_, semitones), pitchFactor);
  }
  step = ClampStep(step);
  state_.step = static_cast<int32_t>(step >> 24);
  state_.stepFraction = static_cast<uint32_t>(step & kFraction24);
  state_.frames = renderFrames;
  state_.released = held_ ? 0 : 1;
  state_.endPosition = EndOfPlay();

  int r;
  if (controlMode_) {
    int32_t value = 0;
    r = MixShifted(&value);
    *block = value;
  } else if (envelopeOn_ && renderFrames == envelope_->FramesPerBlock() &&
             envelope_->MayHoldCorners()) {
    r = MixThroughCorners(block, ZvMul824(targetGain, mod.expression));
  } else {
    r = MixShifted(block);
  }

  if (fadePending_) {
    fadePending_ = false;
    fade_.frames = renderFrames;
    if (!controlMode_) Mix(block, &fade_, fadeWave_);
  }

  // A 128-bit product: steps of very high fixed frequencies times the 12.20
  // glide coefficient pass 64 bits.
  currentStep_ += static_cast<int64_t>(
      (static_cast<__int128>(targetStep_ - currentStep_) * glide) >> 20);
  if (r != 2) {
    framesSinceOn_ += renderFrames;
    keptExpression_ = mod.expression;
    previousGain_ = targetGain;
    firstBlock_ = 0;
    if (envelopeOn_ && !controlMode_ && envelope_->Done()) r = 2;
  }
  if (r == 2) {
    playing_ = 0;
    finished_ = 1;
  }
  if (format_.channels == 2 && !controlMode_) ZvDsp_MonoToStereoInPlace(frames, block);
  return r;
}

// ---------------------------------------------------------------------------

namespace {
QelFxP* MakeTg() { return new (std::nothrow) QelFxPTg(); }
}  // namespace

void QelFxPTg_Register() {
  QelFxP_RegisterVendorType("tg", MakeTg);
  QelFxP_RegisterType("corvastrelle/synvale/p/tg/class", MakeTg);
  QelFxP_RegisterType("ave/qel/fx/p/tg/class", MakeTg);
}
