/*
 * Shapes blocks of 8.24 samples in place with two units, one following a bent line and one an
 * exponential curve. Setters only store atomics; Process picks them up per block, between BeginMix
 * and EndMix, and then resets the modulation. The distortion caches its curve and recomputes it
 * when a parameter has changed, applying modulation to a local copy. The overdrive needs a
 * successful SetFormat first, because its two passes over the block go through a scratch buffer
 * allocated there.
 */
#include "fx/distortion.h"

#include <new>

#include "audio/zv_dsp.h"
#include "audio/zv_fixed.h"
#include "fx/fx_units_a.h"

namespace {

constexpr int32_t kOne = ZV_FIXED_ONE;
// These bounds keep x away from 0 and 1.0, the points where the divisors of the two slopes vanish.
// Modulation multiplies x by at most 1.0 and at least 0.125, so it stays between about 0.0156 and
// 0.875.
constexpr int32_t kCutoffLow = 0x200000;   // 0.125
constexpr int32_t kCutoffHigh = 0xE00000;  // 0.875
constexpr int32_t kOverMax = 0xE66666;     // 0.9: where an output above the limit lands
// Lower limit of both peaks the overdrive divides by, so a silent block causes no division by zero
// and a block quieter than 0.01 is treated as if it peaked there.
constexpr int32_t kPeakFloor = 167772;     // 0.01
constexpr int32_t kOverdriveMaxGain = 0x64000000;  // 100.0

intptr_t Text(const char* s) { return reinterpret_cast<intptr_t>(s); }

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Negating in 64 bits and saturating covers INT32_MIN, which has no positive counterpart.
int32_t Neg(int32_t v) { return ZvSaturate32(-int64_t{v}); }

const QelFxModEntry kDistortionMods[] = {
    {QEL_FX_DIST_CUTOFF_X, QEL_FX_DIST_CUTOFF_X_MOD, "Cutoff X", 1,
     {kCutoffLow, kCutoffHigh, 0x333333}},
    {QEL_FX_DIST_CUTOFF_Y, QEL_FX_DIST_CUTOFF_Y_MOD, "Cutoff Y", 1,
     {kCutoffLow, kCutoffHigh, 0xCCCCCC}},
    {QEL_FX_DIST_CUTOFF_MAX, QEL_FX_DIST_CUTOFF_MAX_MOD, "Cutoff Max Relative", 1,
     {0, kOne, 0xC00000}},
};
const QelFxModTable kDistortionModTable = {3, sizeof(QelFxModEntry), kDistortionMods};

const QelFxModEntry kOverdriveMods[] = {
    {QEL_FX_OD_GAIN, QEL_FX_OD_GAIN_MOD, "Gain", 1, {0, kOverdriveMaxGain, 50 * kOne}},
};
const QelFxModTable kOverdriveModTable = {1, sizeof(QelFxModEntry), kOverdriveMods};

}  // namespace

// ---------------------------------------------------------------------------
// QelFxPDistortion

int QelFxPDistortion::Init(const QelFxCreateRecord* record) {
  x_ = 0x333333;    // 0.2
  y_ = 0xCCCCCC;    // 0.8
  max_ = 0xB33333;  // 0.7
  // The modulation inputs are factors, so 1.0 is neutral; one that was not sent leaves its point
  // alone.
  modX_ = kOne;
  modY_ = kOne;
  modMax_ = kOne;
  modPending_ = 0;
  // Makes the first shaped block compute the slopes, which are still 0 in curve_.
  curveChanged_ = 1;
  return QelFxP::Init(record);
}

ZvResult QelFxPDistortion::SetFormat(const ZvAudioFormat* format) {
  if (!QelFx_IsUsableFormat(format)) return ZV_ERR_ARG;
  return QelFxP::SetFormat(format);
}

ZvResult QelFxPDistortion::SetParam(int32_t id, intptr_t value) {
  const int32_t v = static_cast<int32_t>(value);
  switch (id) {
    case QEL_FX_DIST_CUTOFF_X: x_ = Clamp(v, kCutoffLow, kCutoffHigh); break;
    case QEL_FX_DIST_CUTOFF_Y: y_ = Clamp(v, kCutoffLow, kCutoffHigh); break;
    case QEL_FX_DIST_CUTOFF_MAX: max_ = v; break;
    case QEL_FX_DIST_CUTOFF_X_MOD:
      modX_ = Clamp(v, kCutoffLow, kCutoffHigh);
      // Returns without setting curveChanged_: modulation works on a copy and leaves the cached
      // curve valid.
      modPending_ = 1;
      return ZV_OK;
    case QEL_FX_DIST_CUTOFF_Y_MOD:
      modY_ = Clamp(v, kCutoffLow, kCutoffHigh);
      modPending_ = 1;
      return ZV_OK;
    case QEL_FX_DIST_CUTOFF_MAX_MOD:
      modMax_ = v;
      modPending_ = 1;
      return ZV_OK;
    default: return QelFxP::SetParam(id, value);
  }
  curveChanged_ = 1;
  return ZV_OK;
}

intptr_t QelFxPDistortion::GetParam(int32_t id) {
  switch (id) {
    case QEL_FX_PARAM_EDITOR_PATH: return Text("corvastrelle/synvale/p/distortion/gui2");
    case QEL_FX_PARAM_MOD_TABLE: return reinterpret_cast<intptr_t>(&kDistortionModTable);
    case QEL_FX_PARAM_DISPLAY_NAME: return Text("Distortion");
    default: return QelFxP::GetParam(id);
  }
}

int32_t QelFxPDistortion::Shape(int32_t s, int32_t x, int32_t y, int32_t max, int32_t slope1,
                                int32_t slope2) {
  int32_t out;
  if (s >= kOne) {
    out = max;
  } else if (s >= x) {
    const int32_t dx = s - x;
    if (max < slope1) {
      // Blend from the first slope into the second across the knee.
      const int32_t t = QelFx_Div824(dx, int64_t{kOne} - x);
      const int32_t slope = ZvAddWrap(ZvMul824(t, slope2), ZvMul824(kOne - t, slope1));
      out = ZvAddWrap(ZvMul824(slope, dx), y);
    } else {
      out = ZvAddWrap(ZvMul824(dx, slope1), y);
    }
  } else if (s >= -x) {
    out = ZvMul824(s, slope1);
  } else if (s < -kOne) {
    out = Neg(max);
  } else {
    // dx is negative here and so is x - 1.0, which makes t positive again; subtracting y mirrors
    // the upper half.
    const int32_t dx = s + x;
    if (int64_t{max} > -int64_t{slope1}) {
      const int32_t t = QelFx_Div824(dx, int64_t{x} - kOne);
      const int32_t slope = ZvAddWrap(ZvMul824(t, slope2), ZvMul824(kOne - t, slope1));
      out = ZvSubWrap(ZvMul824(slope, dx), y);
    } else {
      out = ZvSubWrap(ZvMul824(dx, slope1), y);
    }
  }
  // An output beyond the limit falls back below it instead of stopping there. With the points
  // above, 0.6 gives 1.9375 x 0.4 + 0.8 = 1.575 and returns 0.63, while exactly 0.7 passes
  // unchanged.
  if (out > max) return ZvMul824(max, kOverMax);
  if (int64_t{out} < -int64_t{max}) return Neg(ZvMul824(max, kOverMax));
  return out;
}

ZvResult QelFxPDistortion::Process(int32_t* block, void*) {
  const int r = BeginMix(block);
  // curveChanged_ stays set on this way out, so the next shaped block still picks up the new
  // points.
  if (r == 0) return ZV_OK;
  // The flag is cleared before the points are read: a setter that stores during the rebuild raises
  // it again and the next block takes the value.
  if (curveChanged_.exchange(0)) {
    curve_ = Curve{x_, y_, max_, 0, 0};
    curve_.slope1 = QelFx_Div824(curve_.y, curve_.x);
    curve_.slope2 = QelFx_Div824(int64_t{curve_.max} - curve_.y, int64_t{kOne} - curve_.x);
  }
  // Local copies, so the next block starts again from the parameters' curve.
  int32_t x = curve_.x, y = curve_.y, max = curve_.max;
  int32_t slope1 = curve_.slope1, slope2 = curve_.slope2;
  if (modPending_) {
    x = ZvMul824(x, modX_);
    y = ZvMul824(y, modY_);
    max = ZvMul824(max, modMax_);
    // Moving a point invalidates both slopes: a factor of 0.5 on x 0.2 with y 0.8 raises the first
    // from 4.0 to 8.0.
    slope1 = QelFx_Div824(y, x);
    slope2 = QelFx_Div824(int64_t{max} - y, int64_t{kOne} - x);
  }
  const int32_t n = format_.samplesPerBlock;
  if (block)
    for (int32_t i = 0; i < n; ++i) block[i] = Shape(block[i], x, y, max, slope1, slope2);
  modPending_ = 0;
  modX_ = kOne;
  modY_ = kOne;
  modMax_ = kOne;
  if (r == 2) EndMix(block);
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// QelFxPOverdrive

int QelFxPOverdrive::Init(const QelFxCreateRecord* record) {
  gain_ = 50 * kOne;
  mod_ = 0;
  modPending_ = 0;
  scratch_.reset();
  scratchSamples_ = 0;
  pow10_ = ZvDsp_Pow10Table();
  expDecay_ = ZvDsp_ExpDecayTable();
  return QelFxP::Init(record);
}

ZvResult QelFxPOverdrive::SetFormat(const ZvAudioFormat* format) {
  if (!QelFx_IsUsableFormat(format)) return ZV_ERR_ARG;
  QelFxP::SetFormat(format);
  scratch_.reset();
  // Stays 0 until the allocation has succeeded; Process compares the block size with it before
  // writing.
  scratchSamples_ = 0;
  const int32_t n = format->samplesPerBlock;
  if (n > 0) {
    scratch_.reset(new (std::nothrow) int32_t[static_cast<size_t>(n)]());
    if (!scratch_) return ZV_ERR_NOMEM;
    scratchSamples_ = n;
  }
  return ZV_OK;
}

ZvResult QelFxPOverdrive::SetParam(int32_t id, intptr_t value) {
  const int32_t v = static_cast<int32_t>(value);
  switch (id) {
    case QEL_FX_OD_GAIN: gain_ = Clamp(v, 0, kOverdriveMaxGain); return ZV_OK;
    case QEL_FX_OD_GAIN_MOD: mod_ = v; modPending_ = 1; return ZV_OK;
    default: return QelFxP::SetParam(id, value);
  }
}

intptr_t QelFxPOverdrive::GetParam(int32_t id) {
  switch (id) {
    case QEL_FX_PARAM_EDITOR_PATH: return Text("corvastrelle/synvale/p/overdrive/gui2");
    case QEL_FX_PARAM_MOD_TABLE: return reinterpret_cast<intptr_t>(&kOverdriveModTable);
    case QEL_FX_PARAM_DISPLAY_NAME: return Text("Overdrive");
    default: return QelFxP::GetParam(id);
  }
}

// exp(-a) for a >= 0 in 8.24, from the table of exp(-i/1024); beyond the
// table's 4.0 one factor of its last entry for each whole 4.0.
int32_t QelFxPOverdrive::ExpMinus(int32_t a) const {
  // One table step is 1/1024, which is 2^14 in 8.24. The argument must not be negative, as it
  // becomes the index.
  const int32_t index = a >> 14;
  if (index < ZV_DSP_FUNC_TABLE_SIZE) return expDecay_[index];
  int32_t r = kOne;
  // For 9.0 the loop multiplies twice for the two whole 4.0s, and the remaining index 1024
  // supplies exp(-1). It stops early once the product has reached 0.
  for (int32_t k = a >> 26; k > 0 && r != 0; --k)
    r = ZvMul824(r, expDecay_[ZV_DSP_FUNC_TABLE_SIZE - 1]);
  return ZvMul824(r, expDecay_[index & 0xFFF]);
}

ZvResult QelFxPOverdrive::Process(int32_t* block, void*) {
  const int r = BeginMix(block);
  const int32_t n = format_.samplesPerBlock;
  // Leaves without EndMix, so the block stays as BeginMix made it. The size test keeps the passes
  // below inside the scratch buffer.
  if (r == 0 || !scratch_ || !block || n > scratchSamples_) return ZV_OK;

  // The input peak is taken over every second sample (the left channel of a
  // stereo block).
  int32_t peak = kPeakFloor;
  for (int32_t i = 0; i < n; i += 2) {
    const int32_t a = QelFx_AbsSat(block[i]);
    if (a > peak) peak = a;
  }

  // Drive G = 10^(gain / 50).
  int64_t g = gain_ / 100;
  if (modPending_) g = (g * QelFx_AbsSat(mod_)) >> 24;
  const int64_t d = 2 * g;
  const int64_t index = d >> 13;
  const int32_t drive = d < 1 ? pow10_[0] : index >= ZV_DSP_FUNC_TABLE_SIZE ? kOverdriveMaxGain
                                                                             : pow10_[index];

  int32_t outPeak = kPeakFloor;
  int32_t* shaped = scratch_.get();
  for (int32_t i = 0; i < n; ++i) {
    // Dividing by the peak makes the curve independent of the block's level: at a drive of 10 and
    // a peak of 0.5, an input of 0.05 gives v = 1.0 and s = -0.632.
    const int64_t u = (int64_t{block[i]} * drive) >> 24;
    // A loud right channel over a quiet left one takes u far above the peak:
    // the quotient is formed in 64 bits and saturated.
    const int32_t v = QelFx_Div824(u, peak);
    const int32_t rise = kOne - ExpMinus(QelFx_AbsSat(v));
    const int32_t s = v > 0 ? -rise : rise;
    shaped[i] = s;
    const int32_t a = QelFx_AbsSat(s);
    if (a > outPeak) outPeak = a;
  }
  // Needs a second pass because outPeak is known only after the whole block. In the example above,
  // with outPeak near 1.0, the 0.05 comes out as about -0.316.
  for (int32_t i = 0; i < n; ++i)
    block[i] = QelFx_Div824((int64_t{peak} * shaped[i]) >> 24, outPeak);

  // Cleared after use, so the following block returns to the plain gain unless a new value
  // arrives.
  modPending_ = 0;
  mod_ = 0;
  if (r == 2) EndMix(block);
  return ZV_OK;
}
