#include "fx/compressor.h"

#include <cmath>

#include "audio/zv_dsp.h"
#include "audio/zv_fixed.h"
#include "fx/fx_units_a.h"

namespace {

constexpr int32_t kOne = ZV_FIXED_ONE;
// +-42.08 dB with 16 fraction bits: beyond it 10^(dB/20) leaves the 8.24 range.
constexpr int64_t kGainRangeDb16 = 2757497;

intptr_t Text(const char* s) { return reinterpret_cast<intptr_t>(s); }

// 1 - 2^(-1 / (rate x seconds)): the share of the way a one-pole follower
// moves towards its target in one sample. Times shorter than one sample
// count as one sample (the follower then moves half way), so a zero or
// negative time cannot divide by zero. Never below 1, so the level can move.
int32_t FollowerCoefficient(int32_t rate, int32_t seconds) {
  double samples = static_cast<double>(rate) * seconds / 16777216.0;
  if (!(samples >= 1.0)) samples = 1.0;
  int32_t a = ZvRoundToInt32((1.0 - std::exp2(-1.0 / samples)) * 16777216.0);
  return a < 1 ? 1 : a;
}

// The input level in decibels at which compression alone reaches the limit:
// (limit - threshold x (1 - 1/ratio)) / (1/ratio), 16 fraction bits.
int64_t LimitStartDb16(int32_t thresholdDb, int32_t limitDb, int32_t inverseRatio) {
  int64_t limit16 = limitDb / 256;
  int64_t compressed16 = (static_cast<int64_t>(thresholdDb / 256) * (kOne - inverseRatio)) >> 24;
  return (limit16 - compressed16) * kOne / inverseRatio;
}

}  // namespace

int QelFxPCompressor::Init(const QelFxCreateRecord* record) {
  {
    ZvMutexLock guard(lock_);
    params_.detector = 0;
    params_.attack = 16777;         // 0.001 s
    params_.release = 0x199999;     // 0.1 s
    params_.ratio = 2 * kOne;
    params_.thresholdDb = -10 * kOne;
    params_.limitDb = -3 * kOne;
    params_.inputDb = 0;
    params_.outputDb = 0;
    recompute_ = true;
    sampleRate_ = 0;
  }
  level_[0] = level_[1] = 0;
  meanSquare_[0] = meanSquare_[1] = 0;
  return QelFxP::Init(record);
}

ZvResult QelFxPCompressor::SetFormat(const ZvAudioFormat* format) {
  if (!QelFx_IsUsableFormat(format)) return ZV_ERR_ARG;
  ZvMutexLock guard(lock_);
  format_ = *format;
  // The time constants depend on the rate.
  sampleRate_ = format->sampleRate;
  recompute_ = true;
  return ZV_OK;
}

ZvResult QelFxPCompressor::SetParam(int32_t id, intptr_t value) {
  const int32_t v = static_cast<int32_t>(value);
  ZvMutexLock guard(lock_);
  switch (id) {
    case QEL_FX_COMP_DETECTOR: params_.detector = v; break;
    case QEL_FX_COMP_ATTACK: params_.attack = v; break;
    case QEL_FX_COMP_RELEASE: params_.release = v; break;
    case QEL_FX_COMP_RATIO: params_.ratio = v; break;
    case QEL_FX_COMP_THRESHOLD: params_.thresholdDb = v; break;
    case QEL_FX_COMP_LIMIT: params_.limitDb = v; break;
    case QEL_FX_COMP_INPUT_GAIN: params_.inputDb = v; break;
    case QEL_FX_COMP_OUTPUT_GAIN: params_.outputDb = v; break;
    default: QelFxP::SetParam(id, value); break;
  }
  recompute_ = true;
  return ZV_OK;
}

intptr_t QelFxPCompressor::GetParam(int32_t id) {
  switch (id) {
    case QEL_FX_PARAM_EDITOR_PATH: return Text("corvastrelle/synvale/p/compressor/gui2");
    case QEL_FX_PARAM_DISPLAY_NAME: return Text("Compressor");
    default: return QelFxP::GetParam(id);
  }
}

QelFxPCompressor::Coefficients QelFxPCompressor::CurrentCoefficients() {
  ZvMutexLock guard(lock_);
  return Derive(params_, sampleRate_ > 0 ? sampleRate_ : 44100);
}

QelFxPCompressor::Coefficients QelFxPCompressor::Derive(const Params& p, int32_t rate) {
  Coefficients c;
  c.attack = FollowerCoefficient(rate, p.attack);
  if (p.detector == 0) {
    c.release = FollowerCoefficient(rate, p.release);
  } else {
    // The mean square already follows the attack; the level then falls with
    // what remains of the release, or at once when nothing remains.
    c.release = p.release > p.attack
                    ? FollowerCoefficient(rate, ZvSaturate32(int64_t{p.release} - p.attack))
                    : kOne;
  }
  c.threshold = QelFx_DbToGain(p.thresholdDb);
  c.limit = QelFx_DbToGain(p.limitDb);
  c.inputGain = QelFx_DbToGain(p.inputDb);
  c.outputGain = QelFx_DbToGain(p.outputDb);
  // A threshold of 0 (far below -144 dB) would leave nothing to divide by.
  if (c.threshold < 1) c.threshold = 1;
  c.inverseThreshold = (int64_t{1} << 36) / c.threshold;
  // A ratio below 1 would expand, and 0 or less divide by zero.
  const int32_t ratio = p.ratio < kOne ? kOne : p.ratio;
  c.inverseRatio = static_cast<int32_t>((int64_t{1} << 48) / ratio);
  c.slope = c.inverseRatio - kOne;

  if (p.thresholdDb >= p.limitDb) {
    c.limitStart = c.limit;
  } else {
    int64_t x = LimitStartDb16(p.thresholdDb, p.limitDb, c.inverseRatio);
    if (x >= kGainRangeDb16) {
      c.limitStart = INT32_MAX;  // compression never reaches the limit
    } else {
      // Far below the range the gain is tiny but not zero: a start of 0 would
      // make the limiter lift quiet input up to the limit.
      if (x < -300 * 65536) x = -300 * 65536;
      c.limitStart = QelFx_DbToGain(static_cast<int32_t>(x * 256));
    }
  }
  return c;
}

ZvResult QelFxPCompressor::Process(int32_t* block, void* aux) {
  ZvMutexLock guard(lock_);
  if (recompute_) {
    coeffs_ = Derive(params_, sampleRate_ > 0 ? sampleRate_ : 44100);
    recompute_ = false;
  }
  const int32_t n = format_.samplesPerBlock;
  if (!block || n <= 0) return ZV_OK;
  if (params_.inputDb != 0) ZvDsp_Scale(n, block, coeffs_.inputGain);

  const int32_t* detect = block;
  if (aux) {
    const auto* record = static_cast<const QelFxSideChainRecord*>(aux);
    if (record->size >= static_cast<int32_t>(sizeof(QelFxSideChainRecord)) && record->sideChain)
      detect = record->sideChain;
  }
  RunDetector(block, detect, n, format_.channels);

  if (params_.outputDb != 0) ZvDsp_Scale(n, block, coeffs_.outputGain);
  return ZV_OK;
}

void QelFxPCompressor::RunDetector(int32_t* block, const int32_t* detect, int32_t count,
                                   int32_t channels) {
  const Coefficients& c = coeffs_;
  const bool rms = params_.detector != 0;
  for (int32_t i = 0; i < count; ++i) {
    const int ch = channels == 2 ? (i & 1) : 0;
    const int32_t x = QelFx_AbsSat(detect[i]);
    int32_t level = level_[ch];
    if (!rms) {
      const int32_t a = x > level ? c.attack : c.release;
      level = ZvMul824(kOne - a, level) + ZvMul824(a, x);
    } else {
      // x^2 saturates at 128.0, some 21 dB above full scale.
      const int32_t square = ZvSaturate32((int64_t{x} * x) >> 24);
      meanSquare_[ch] = ZvMul824(kOne - c.attack, meanSquare_[ch]) + ZvMul824(c.attack, square);
      const int32_t r = ZvFixed_Sqrt(meanSquare_[ch]);
      level = r > level ? r : ZvMul824(kOne - c.release, level) + ZvMul824(c.release, r);
    }
    level_[ch] = level;

    int32_t gain;
    if (level > c.limitStart) {
      // A limiter only ever lowers the level.
      gain = level > c.limit ? QelFx_Div824(c.limit, level) : kOne;
    } else if (level > c.threshold) {
      // (level / threshold)^(1/ratio - 1): the quotient has 12 fraction bits,
      // hence the 12.0 added to its logarithm.
      int64_t q = (int64_t{level} * c.inverseThreshold) >> 24;
      int32_t log = 12 * kOne;
      while (q > INT32_MAX) {
        q >>= 1;
        log += kOne;
      }
      log += ZvFixed_Log2(static_cast<int32_t>(q));
      gain = ZvFixed_Exp2(ZvMul824(log, c.slope));
      if (gain > kOne) gain = kOne;
    } else {
      continue;
    }
    block[i] = ZvMul824(block[i], gain);
  }
}
