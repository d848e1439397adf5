#include "fx/chorus.h"

#include <cstring>
#include <new>
#include <utility>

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
void ChorusModel::AdvanceTaps() {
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

void ChorusModel::Process(int32_t* block, int32_t frames) {
  if (error_ != ZV_OK) return;
  const int32_t taps = 1 << log2Taps_;
  const int32_t ch = channels_;
  int32_t* line = line_.get();
  for (int32_t f = 0; f < frames; ++f) {
    AdvanceTaps();
    int64_t sum[2] = {0, 0};
    for (int32_t t = 0; t < taps; ++t) {
      const int32_t pos = position_[t];
      int32_t read = baseOffset_ + (pos >> 12) + write_;
      while (read >= length_) read -= length_;
      int32_t next = read + 1 == length_ ? 0 : read + 1;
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
      int32_t in = block[f * ch + c];
      block[f * ch + c] = out;
      line[write_ * ch + c] = ZvAddWrap(ZvMul824(out, feedback_), in);
    }
    if (++write_ == length_) write_ = 0;
  }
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
