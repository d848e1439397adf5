#include "fx/chorus.h"

#include <cstring>
#include <new>
#include <utility>

#include "audio/zv_simd.h"

namespace {

constexpr int32_t kBaseMs = 1000;
constexpr int32_t kMaxDepthUs = 50000;
constexpr int32_t kLog2Taps = 1;
// The line reaches this many samples further back than the deepest sweep.
constexpr int32_t kGuardSamples = 100;

struct Preset {
  int32_t rateMilliHz;
  int32_t depthUs;
  int32_t feedbackPercent;
};
// "0 - Chorus 1" .. "3 - Chorus 4", "4 - FB Chorus", "5 - Flange".
constexpr Preset kPresets[] = {
    {400, 1900, 0}, {1100, 6300, 4}, {400, 6300, 6},
    {1100, 5300, 12}, {200, 7800, 49}, {100, 1900, 86},
};

const QelFxModEntry kChorusMods[] = {
    {QEL_FX_PARAM_DRY, QEL_FX_CHORUS_DRY_MOD, "Dry Level", 1, {0, 0, ZV_FIXED_ONE}},
    {QEL_FX_PARAM_WET, QEL_FX_CHORUS_WET_MOD, "Wet Level", 1, {ZV_FIXED_ONE, 0, ZV_FIXED_ONE}},
};
const QelFxModTable kChorusModTable = {2, sizeof(QelFxModEntry), kChorusMods};

int32_t Clamp127(intptr_t v) { return v < 0 ? 0 : v > 127 ? 127 : static_cast<int32_t>(v); }

intptr_t Text(const char* s) { return reinterpret_cast<intptr_t>(s); }

}  // namespace

// ---------------------------------------------------------------------------
// ChorusModel

ChorusModel::ChorusModel(int32_t baseMs, int32_t maxDepthUs, int32_t log2Taps,
                         int32_t sampleRate, int32_t channels)
    : channels_(channels), sampleRate_(sampleRate), log2Taps_(log2Taps), maxDepthUs_(maxDepthUs) {
  maxDepth_ = static_cast<int32_t>(int64_t{maxDepthUs / 100} * sampleRate / 10000);
  baseOffset_ = static_cast<int32_t>(int64_t{baseMs} * sampleRate / 1000);
  length_ = maxDepth_ + baseOffset_ + kGuardSamples;
  const int32_t taps = 1 << log2Taps_;
  line_ = QelFxB_NewWords(int64_t{length_} * channels_);
  rising_ = QelFxB_NewWords(taps);
  position_ = QelFxB_NewWords(taps);
  step_ = QelFxB_NewWords(taps);
  if (!line_ || !rising_ || !position_ || !step_) {
    error_ = ZV_ERR_NOMEM;
    return;
  }
  for (int32_t i = 0; i < taps; ++i) rising_[i] = 1;
  depth_ = 6300 < maxDepthUs_ ? 6300 : maxDepthUs_;
  feedback_ = 0;
  SetRate(4505);  // 1.1 Hz
}

void ChorusModel::SetFeedbackPercent(int32_t percent) {
  feedback_ = static_cast<int32_t>((int64_t{percent} << 24) / 100);
}

void ChorusModel::SetDepth(int32_t microseconds) {
  depth_ = microseconds < 0 ? 0 : microseconds > maxDepthUs_ ? maxDepthUs_ : microseconds;
  Retune();
}

void ChorusModel::SetRate(int32_t rate) {
  rate_ = rate;
  Retune();
}

// The taps restart spread evenly over the sweep in whole samples, so that
// they read different parts of the line from the first block on; each sweeps
// at a slightly different speed.
void ChorusModel::Retune() {
  if (error_ != ZV_OK) return;
  depthSamples_ = static_cast<int32_t>(int64_t{depth_ / 100} * sampleRate_ / 10000);
  const int32_t taps = 1 << log2Taps_;
  for (int32_t i = 0; i < taps; ++i) {
    position_[i] = ((depthSamples_ * i) >> log2Taps_) << 12;
    int64_t perSample = (int64_t{10 * i + depthSamples_} << 12) / sampleRate_;
    step_[i] = ZvSaturate32((int64_t{rate_} * perSample) >> 12);
  }
}

void ChorusModel::Clear() {
  if (line_) std::memset(line_.get(), 0, sizeof(int32_t) * static_cast<size_t>(length_) * channels_);
  write_ = 0;
}

// Each tap runs up to the depth and back down, reflecting at both ends.
inline void ChorusModel::AdvanceTaps() {
  const int32_t taps = 1 << log2Taps_;
  const int64_t top = int64_t{depthSamples_} << 12;
  for (int32_t i = 0; i < taps; ++i) {
    int64_t p = position_[i];
    if (rising_[i]) {
      p += step_[i];
      if (p >= top) {
        p = 2 * top - p;
        rising_[i] = 0;
      }
    } else {
      p -= step_[i];
      if (p < 0) {
        p = -p;
        rising_[i] = 1;
      }
    }
    // A step longer than the whole sweep cannot reflect back inside it.
    position_[i] = static_cast<int32_t>(p < 0 ? 0 : p > top ? top : p);
  }
}

inline void ChorusModel::TapFrames(int32_t t, int32_t write, int32_t* read,
                                   int32_t* next) const {
  int32_t r = baseOffset_ + (position_[t] >> 12) + write;
  while (r >= length_) r -= length_;
  *read = r;
  *next = r + 1 == length_ ? 0 : r + 1;
}

void ChorusModel::ProcessFrame(int32_t* frame) {
  const int32_t taps = 1 << log2Taps_;
  const int32_t ch = channels_;
  int32_t* line = line_.get();
  AdvanceTaps();
  int64_t sum[2] = {0, 0};
  for (int32_t t = 0; t < taps; ++t) {
    const int32_t pos = position_[t];
    int32_t read, next;
    TapFrames(t, write_, &read, &next);
    if (ch == 1) {
      int64_t a = line[read], b = line[next];
      sum[0] += a + ((int64_t{pos & 0xFFF} * 4096 * (b - a)) >> 24);
    } else {
      const int64_t frac7 = (pos & 0xFE0) >> 5;
      for (int32_t c = 0; c < 2; ++c) {
        int64_t a = line[read * 2 + c], b = line[next * 2 + c];
        sum[c] += a + ((b - a) >> 7) * frac7;
      }
    }
  }
  for (int32_t c = 0; c < ch; ++c) {
    int32_t out = ZvWrap32(sum[c] >> log2Taps_);
    int32_t in = frame[c];
    frame[c] = out;
    line[write_ * ch + c] = ZvAddWrap(ZvMul824(out, feedback_), in);
  }
  if (++write_ == length_) write_ = 0;
}

namespace {

#if defined(ZV_SIMD_X86)
// Eight stereo frames of two taps: where each tap reads (line word index of
// the left sample of the frame and of the one after it) and its seven-bit
// fraction.
struct ChorusEight {
  alignas(32) int32_t read[2][8];
  alignas(32) int32_t next[2][8];
  alignas(32) int32_t frac[2][8];
};

// The two taps' sums of eight frames, per channel, as ProcessFrame takes
// them: a + ((b - a) >> 7) x frac7 in 64 bits, with (b - a) >> 7 found in 32
// bits as (b >> 7) - (a >> 7), less one where b's low seven bits lie below
// a's; then the sum halved (the low 32 bits of it).
__attribute__((target("avx2"))) void ChorusEightAvx2(const int32_t* line, const ChorusEight& e,
                                                     int32_t out[2][8]) {
  const __m256i low7 = _mm256_set1_epi32(127);
  __m256i sum[2][2] = {{_mm256_setzero_si256(), _mm256_setzero_si256()},
                       {_mm256_setzero_si256(), _mm256_setzero_si256()}};
  for (int t = 0; t < 2; ++t) {
    const __m256i read = _mm256_load_si256(reinterpret_cast<const __m256i*>(e.read[t]));
    const __m256i next = _mm256_load_si256(reinterpret_cast<const __m256i*>(e.next[t]));
    const __m256i frac = _mm256_load_si256(reinterpret_cast<const __m256i*>(e.frac[t]));
    for (int c = 0; c < 2; ++c) {
      const __m256i a = _mm256_i32gather_epi32(line + c, read, 4);
      const __m256i b = _mm256_i32gather_epi32(line + c, next, 4);
      const __m256i borrow =
          _mm256_cmpgt_epi32(_mm256_and_si256(a, low7), _mm256_and_si256(b, low7));
      const __m256i d = _mm256_add_epi32(
          _mm256_sub_epi32(_mm256_srai_epi32(b, 7), _mm256_srai_epi32(a, 7)), borrow);
      for (int h = 0; h < 2; ++h) {
        const __m256i a64 = _mm256_cvtepi32_epi64(h ? _mm256_extracti128_si256(a, 1)
                                                    : _mm256_castsi256_si128(a));
        const __m256i d64 = _mm256_cvtepi32_epi64(h ? _mm256_extracti128_si256(d, 1)
                                                    : _mm256_castsi256_si128(d));
        const __m256i f64 = _mm256_cvtepi32_epi64(h ? _mm256_extracti128_si256(frac, 1)
                                                    : _mm256_castsi256_si128(frac));
        sum[c][h] = _mm256_add_epi64(sum[c][h], _mm256_add_epi64(a64, _mm256_mul_epi32(d64, f64)));
      }
    }
  }
  const __m256i lowHalves = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  for (int c = 0; c < 2; ++c) {
    const __m256i lo = _mm256_permutevar8x32_epi32(_mm256_srli_epi64(sum[c][0], 1), lowHalves);
    const __m256i hi = _mm256_permutevar8x32_epi32(_mm256_srli_epi64(sum[c][1], 1), lowHalves);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[c]), _mm256_permute2x128_si256(lo, hi, 0x20));
  }
}

// One tap's reads for eight frames while its sweep runs straight (no end
// reached): frame k's position is pos + (k + 1) x delta, its line frame the
// one write + k behind the base offset and the position, wrapped as
// TapFrames wraps it.
__attribute__((target("avx2"))) void ChorusSweepEightAvx2(int32_t pos, int32_t delta,
                                                          int32_t base, int32_t write,
                                                          int32_t length, int32_t* read,
                                                          int32_t* next, int32_t* frac) {
  const __m256i k = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i len = _mm256_set1_epi32(length);
  const __m256i lastFrame = _mm256_set1_epi32(length - 1);
  const __m256i positions = _mm256_add_epi32(
      _mm256_set1_epi32(pos),
      _mm256_mullo_epi32(_mm256_add_epi32(k, _mm256_set1_epi32(1)), _mm256_set1_epi32(delta)));
  __m256i w = _mm256_add_epi32(_mm256_set1_epi32(write), k);
  w = _mm256_sub_epi32(w, _mm256_and_si256(_mm256_cmpgt_epi32(w, lastFrame), len));
  __m256i r = _mm256_add_epi32(_mm256_add_epi32(_mm256_set1_epi32(base),
                                                _mm256_srai_epi32(positions, 12)), w);
  r = _mm256_sub_epi32(r, _mm256_and_si256(_mm256_cmpgt_epi32(r, lastFrame), len));
  __m256i n = _mm256_add_epi32(r, _mm256_set1_epi32(1));
  n = _mm256_andnot_si256(_mm256_cmpeq_epi32(n, len), n);
  _mm256_store_si256(reinterpret_cast<__m256i*>(read), _mm256_add_epi32(r, r));
  _mm256_store_si256(reinterpret_cast<__m256i*>(next), _mm256_add_epi32(n, n));
  _mm256_store_si256(reinterpret_cast<__m256i*>(frac),
                     _mm256_srli_epi32(_mm256_and_si256(positions, _mm256_set1_epi32(0xFE0)), 5));
}

// The eight frames out and into the line, where the line does not wrap:
// each frame gets the mix, the line the mix fed back plus what the frame
// held.
__attribute__((target("avx2"))) void ChorusStoreEightAvx2(const int32_t out[2][8],
                                                          int32_t* frames, int32_t* line,
                                                          int32_t feedback) {
  const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out[0]));
  const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out[1]));
  const __m256i lo = _mm256_unpacklo_epi32(left, right);  // frames 0, 1, 4, 5
  const __m256i hi = _mm256_unpackhi_epi32(left, right);  // frames 2, 3, 6, 7
  const __m256i fb = _mm256_set1_epi32(feedback);
  // The lane selector must be an immediate at every optimisation level, so
  // each half names its own rather than choosing one in a loop.
  const __m256i halves[2] = {_mm256_permute2x128_si256(lo, hi, 0x20),
                             _mm256_permute2x128_si256(lo, hi, 0x31)};
  for (int h = 0; h < 2; ++h) {
    const __m256i mixed = halves[h];
    auto* f = reinterpret_cast<__m256i*>(frames + 8 * h);
    const __m256i in = _mm256_loadu_si256(f);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + 8 * h),
                        _mm256_add_epi32(ZvSimd_Mul824(mixed, fb), in));
    _mm256_storeu_si256(f, mixed);
  }
}
#endif

}  // namespace

void ChorusModel::Process(int32_t* block, int32_t frames) {
  if (error_ != ZV_OK) return;
  const int32_t ch = channels_;
  int32_t f = 0;
#if defined(ZV_SIMD_X86)
  // Eight stereo frames at once: the line is written at least a hundred
  // frames behind where the taps read, so the eight reads come before the
  // eight writes as they would frame by frame.
  if (ch == 2 && log2Taps_ == 1 && ZvSimd_UseAvx2()) {
    int32_t* line = line_.get();
    ChorusEight e;
    int32_t out[2][8];
    const int64_t top = int64_t{depthSamples_} << 12;
    for (; f + 8 <= frames; f += 8) {
      // While no tap reaches an end of its sweep in these frames, the sweep
      // is a straight line.
      bool straight = true;
      for (int t = 0; t < 2; ++t) {
        const int64_t reach = int64_t{position_[t]} + (rising_[t] ? 8 : -8) * int64_t{step_[t]};
        straight = straight && (rising_[t] ? reach < top : reach >= 0);
      }
      int32_t write = write_;
      for (int t = 0; t < 2 && straight; ++t) {
        const int32_t delta = rising_[t] ? step_[t] : -step_[t];
        ChorusSweepEightAvx2(position_[t], delta, baseOffset_, write_, length_, e.read[t],
                             e.next[t], e.frac[t]);
        position_[t] += 8 * delta;
      }
      for (int k = 0; k < 8 && !straight; ++k) {
        AdvanceTaps();
        for (int t = 0; t < 2; ++t) {
          int32_t read, next;
          TapFrames(t, write, &read, &next);
          e.read[t][k] = 2 * read;
          e.next[t][k] = 2 * next;
          e.frac[t][k] = (position_[t] & 0xFE0) >> 5;
        }
        if (++write == length_) write = 0;
      }
      ChorusEightAvx2(line, e, out);
      if (write_ + 8 < length_) {
        ChorusStoreEightAvx2(out, block + static_cast<int64_t>(f) * 2, line + write_ * 2,
                             feedback_);
        write_ += 8;
        continue;
      }
      for (int k = 0; k < 8; ++k) {
        int32_t* frame = block + static_cast<int64_t>(f + k) * 2;
        for (int c = 0; c < 2; ++c) {
          const int32_t in = frame[c];
          frame[c] = out[c][k];
          line[write_ * 2 + c] = ZvAddWrap(ZvMul824(out[c][k], feedback_), in);
        }
        if (++write_ == length_) write_ = 0;
      }
    }
  }
#endif
  for (; f < frames; ++f) ProcessFrame(block + static_cast<int64_t>(f) * ch);
}

// ---------------------------------------------------------------------------
// QelFxPChorus

QelFxPChorus::~QelFxPChorus() = default;

int QelFxPChorus::Init(const QelFxCreateRecord* record) {
  {
    ZvMutexLock guard(lock_);
    model_.reset();
    error_ = ZV_OK;
    levels_ = QelFxLevelModulation{};
    preset_ = -1;
    rateMilliHz_ = 1100;
    depthUs_ = 6300;
    feedbackPercent_ = 0;
    changes_ = 0;
  }
  if (!lock_.IsValid() || !control_.IsValid()) return 0;
  return QelFxP::Init(record);
}

ZvResult QelFxPChorus::SetFormat(const ZvAudioFormat* format) {
  if (!format) return ZV_ERR_ARG;
  ZvMutexLock control(control_);
  std::unique_ptr<ChorusModel> model;
  std::unique_ptr<int32_t[]> dry;
  ZvResult result = ZV_ERR_ARG;
  if (QelFxB_FormatUsable(format)) {
    model.reset(new (std::nothrow) ChorusModel(kBaseMs, kMaxDepthUs, kLog2Taps,
                                               format->sampleRate, format->channels));
    dry = QelFxB_NewWords(BufferSamples(*format));
    result = (model && model->Error() == ZV_OK && dry) ? ZV_OK : ZV_ERR_NOMEM;
    if (result != ZV_OK) model.reset();
  }
  {
    ZvMutexLock guard(lock_);
    format_ = *format;
    model_.swap(model);
    if (dry) {
      dryBuffer_.swap(dry);
      dryBufferSamples_ = BufferSamples(*format);
    }
    error_ = result == ZV_ERR_NOMEM ? ZV_ERR_NOMEM : ZV_OK;
    // The new line starts from the model's defaults: hand it the unit's values.
    changes_ |= kRate | kDepth | kFeedback;
    changes_ &= ~static_cast<uint32_t>(kStop);
  }
  return result;  // the old model and buffer are freed here, outside the lock
}

void QelFxPChorus::ApplyChanges() {
  if (changes_ & kFeedback) model_->SetFeedbackPercent(feedbackPercent_);
  if (changes_ & kDepth) model_->SetDepth(depthUs_);
  if (changes_ & kRate) model_->SetRate(static_cast<int32_t>(int64_t{rateMilliHz_} * 4096 / 1000));
  if (changes_ & kStop) model_->Clear();
  changes_ = 0;
}

ZvResult QelFxPChorus::Process(int32_t* block, void*) {
  ZvMutexLock guard(lock_);
  if (error_ != ZV_OK) return error_;
  if (!model_ || !block) return ZV_ERR_ARG;
  levels_.Apply(this);
  int mix = BeginMix(block);
  if (mix != 0) {
    ApplyChanges();
    model_->Process(block, format_.framesPerBlock);
    if (mix == 2) EndMix(block);
  }
  levels_.Clear();
  return ZV_OK;
}

void QelFxPChorus::SetPreset(int32_t preset) {
  if (preset < 0 || preset > 5) return;
  preset_ = preset;
  rateMilliHz_ = kPresets[preset].rateMilliHz;
  depthUs_ = kPresets[preset].depthUs;
  feedbackPercent_ = kPresets[preset].feedbackPercent;
  changes_ |= kRate | kDepth | kFeedback;
}

ZvResult QelFxPChorus::SetParam(int32_t id, intptr_t value) {
  ZvMutexLock guard(lock_);
  const int32_t v = static_cast<int32_t>(value);
  if (levels_.Set(id, v, QEL_FX_CHORUS_WET_MOD, QEL_FX_CHORUS_DRY_MOD)) {
    if (id == QEL_FX_PARAM_DRY || id == QEL_FX_PARAM_WET) return QelFxP::SetParam(id, value);
    return ZV_OK;
  }
  switch (id) {
    case QEL_FX_CHORUS_PRESET:
      SetPreset(v);
      return ZV_OK;
    case QEL_FX_CHORUS_RATE:
      rateMilliHz_ = Clamp127(value) * 122;
      changes_ |= kRate;
      return ZV_OK;
    case QEL_FX_CHORUS_DEPTH: {
      int32_t us = (Clamp127(value) + 1) * 625 / 2;
      depthUs_ = us < kMaxDepthUs ? us : kMaxDepthUs;
      changes_ |= kDepth;
      return ZV_OK;
    }
    case QEL_FX_CHORUS_FEEDBACK:
      feedbackPercent_ = Clamp127(value) * 763 / 1000;
      changes_ |= kFeedback;
      return ZV_OK;
    case QEL_FX_PARAM_NOTE_STOP:
      changes_ |= kStop;
      return ZV_OK;
    default:
      return QelFxP::SetParam(id, value);
  }
}

intptr_t QelFxPChorus::GetParam(int32_t id) {
  ZvMutexLock guard(lock_);
  switch (id) {
    case QEL_FX_PARAM_DRY: return levels_.dryBase;
    case QEL_FX_PARAM_WET: return levels_.wetBase;
    case QEL_FX_PARAM_EDITOR_PATH: return Text("corvastrelle/synvale/p/chorus/gui2");
    case QEL_FX_PARAM_MOD_TABLE: return reinterpret_cast<intptr_t>(&kChorusModTable);
    case QEL_FX_PARAM_DISPLAY_NAME: return Text("Chorus (Corvastrelle)");
    case QEL_FX_CHORUS_PRESET: return preset_;
    case QEL_FX_CHORUS_RATE: return rateMilliHz_;
    case QEL_FX_CHORUS_DEPTH: return depthUs_;
    case QEL_FX_CHORUS_FEEDBACK: return feedbackPercent_;
    case QEL_FX_CHORUS_WET_MOD: return levels_.wetMod;
    case QEL_FX_CHORUS_DRY_MOD: return levels_.dryMod;
    default: return QelFxP::GetParam(id);
  }
}

int32_t QelFxPChorus::ModelDepthSamples() {
  ZvMutexLock guard(lock_);
  return model_ ? model_->DepthSamples() : 0;
}

int32_t QelFxPChorus::ModelFeedback() {
  ZvMutexLock guard(lock_);
  return model_ ? model_->Feedback() : 0;
}

int32_t QelFxPChorus::ModelRate() {
  ZvMutexLock guard(lock_);
  return model_ ? model_->Rate() : 0;
}
