/*
 * Runs audio through a chain of peaking filters whose centres lie one or two octaves apart,
 * starting from a base frequency. Setters store values under the lock, and those that alter the
 * filters raise a recompute flag. The next Process call designs the bands before filtering, so
 * several changes between blocks cost one redesign. Process then separates the channels, and
 * RunBands passes each through the bands in series, keeping history per band and channel.
 */
#include "fx/equaliser.h"

#include <cmath>
#include <new>
#include <utility>

#include "audio/zv_dsp.h"
#include "audio/zv_fixed.h"
#include "fx/fx_units_a.h"

namespace {

constexpr int32_t kOne = ZV_FIXED_ONE;
constexpr int64_t kTwoPi = 105414360;      // 2 pi, 8.24
constexpr int32_t kSqrt2 = 23726566;       // the octave ratio of the ten-band layout
constexpr int32_t kDefaultBaseHz16 = 2048000;  // 31.25 Hz

intptr_t Text(const char* s) { return reinterpret_cast<intptr_t>(s); }

int32_t Mul(int64_t a, int64_t b) { return ZvSaturate32((a * b) >> 24); }

// A trigonometric value in 8.24, truncated.
int32_t Fixed(double v) { return ZvTruncToInt32(v * 16777216.0); }

}  // namespace

int QelFxPEqualiser::Init(const QelFxCreateRecord* record) {
  {
    ZvMutexLock guard(lock_);
    enabled_ = 1;
    recompute_ = true;
    step_ = 1;
    bandCount_ = 0;
    baseHz16_ = kDefaultBaseHz16;
    preGainDb_ = 0;
    preGain_ = kOne;
    for (Band& b : bands_) b = Band{};
  }
  return QelFxP::Init(record);
}

// For 48000 Hz over 31.25 Hz the ratio is 1536. Its 16.16 word read as 8.24 is 6.0, whose log2 of
// 2.585 plus 8 gives 10.585; times 0.98 and rounded, that makes 10 bands, the highest centred at
// 16 kHz.
int32_t QelFxPEqualiser::BandCountFor(int32_t sampleRate, int32_t baseHz16) {
  if (sampleRate <= 0 || baseHz16 <= 0) return 0;
  // rate / f0 in 16.16 (saturated), and its log2 from the 8.24 reading of that
  // number plus 8.0: shifting the quotient up to 8.24 would overflow.
  const int64_t ratio = (int64_t{sampleRate} << 32) / baseHz16;
  const int32_t ratio16 = ZvSaturate32(ratio);
  if (ratio16 <= 0) return 0;
  const int64_t log2 = int64_t{ZvFixed_Log2(ratio16)} + 8 * kOne;
  // round(0.98 x log2): 64225 is 0.98 with 16 fraction bits.
  const int64_t count = ((log2 * 64225 >> 16) + kOne / 2) >> 24;
  return count < 0 ? 0 : count > QEL_FX_EQ_MAX_BANDS ? QEL_FX_EQ_MAX_BANDS
                                                     : static_cast<int32_t>(count);
}

// Designs one peaking band centred at angle w, with its lower edge at w divided by octaveRatio.
// The boost is designed from the absolute gain and inverted for a cut, so +6 dB and -6 dB on the
// same band cancel.
QelFxPEqualiser::BandFilter QelFxPEqualiser::DesignBand(int64_t w, int32_t octaveRatio,
                                                        int32_t db) {
  BandFilter f;
  // Angles far beyond a turn only come from bands the rate leaves unused.
  if (w <= 0 || w > (int64_t{1} << 36) || octaveRatio <= 0) return f;
  const int32_t inverseRatio = QelFx_Div824(kOne, octaveRatio);
  const double wr = static_cast<double>(w) / 16777216.0;
  const double vr = static_cast<double>((w * inverseRatio) >> 24) / 16777216.0;
  const int32_t c = Fixed(std::cos(wr));
  const int32_t s = Fixed(std::sin(vr));
  const int64_t d = int64_t{Fixed(std::cos(vr))} - c;
  // A band whose width vanishes (an angle that rounds to 0) stays flat.
  if (d + s <= 0) return f;
  const int32_t beta = QelFx_Div824(s - d, 2 * (d + s));

  const int64_t absDb = db < 0 ? -int64_t{db} : db;
  const int32_t g = QelFx_DbToGain(static_cast<int32_t>(absDb > INT32_MAX ? INT32_MAX : absDb));
  const int64_t gainAbove = int64_t{g} - kOne;
  // p carries the gain: it is added to b0 and subtracted from b2, so it cancels at 0 Hz and at
  // half the sample rate, where the band has unity gain. At 0 dB p is 0 and the numerator equals
  // the denominator.
  const int32_t p = Mul(int64_t{kOne / 2} - beta, gainAbove);
  const int32_t b0 = ZvSaturate32(int64_t{kOne} + p);
  const int32_t k = Mul(-2 * (int64_t{beta} + kOne / 2), c);
  const int32_t q = ZvSaturate32(2 * int64_t{beta} - p);
  const int32_t twoBeta = ZvSaturate32(2 * int64_t{beta});

  if (db >= 0) {
    f.a[1] = k;
    f.a[2] = twoBeta;
    f.b[0] = b0;
    f.b[1] = k;
    f.b[2] = q;
  } else {
    // The inverse of the boost: numerator and denominator swapped, scaled so
    // that the leading feedback term is 1.
    if (b0 <= 0) return BandFilter{};
    f.a[1] = QelFx_Div824(k, b0);
    f.a[2] = QelFx_Div824(q, b0);
    f.b[0] = QelFx_Div824(kOne, b0);
    f.b[1] = QelFx_Div824(k, b0);
    f.b[2] = QelFx_Div824(twoBeta, b0);
  }
  return f;
}

ZvResult QelFxPEqualiser::SetFormat(const ZvAudioFormat* format) {
  if (!QelFx_IsUsableFormat(format)) return ZV_ERR_ARG;
  const int32_t frames = format->samplesPerBlock / format->channels;
  // Room for two buffers of one channel, each with two history slots in front. Allocating before
  // taking the lock keeps Process from waiting on it, and a failure leaves the old format and
  // buffers in use.
  std::unique_ptr<int32_t[]> fresh(new (std::nothrow)
                                       int32_t[2 * (static_cast<size_t>(frames) + 2)]());
  if (!fresh) return ZV_ERR_NOMEM;
  {
    ZvMutexLock guard(lock_);
    format_ = *format;
    std::swap(work_, fresh);
    workFrames_ = frames;
    recompute_ = true;
  }
  return ZV_OK;  // the old buffers are freed here, outside the lock
}

ZvResult QelFxPEqualiser::SetParam(int32_t id, intptr_t value) {
  const int32_t v = static_cast<int32_t>(value);
  ZvMutexLock guard(lock_);
  if (id >= QEL_FX_EQ_BAND_GAIN && id < QEL_FX_EQ_BAND_GAIN + QEL_FX_EQ_MAX_BANDS) {
    bands_[id - QEL_FX_EQ_BAND_GAIN].db = v;
    recompute_ = true;
    return ZV_OK;
  }
  switch (id) {
    case QEL_FX_EQ_ENABLED: enabled_ = v; break;
    case QEL_FX_EQ_RESERVED: break;
    case QEL_FX_EQ_BASE_FREQUENCY:
      if (v > 0) {
        // kHz (8.24) to Hz (16.16): x 1000 / 256.
        baseHz16_ = ZvSaturate32((int64_t{v} * 65536000) >> 24);
        recompute_ = true;
      }
      break;
    case QEL_FX_EQ_PRE_GAIN:
      preGainDb_ = v;
      // The pre-gain is applied apart from the bands, so it needs no recompute.
      preGain_ = QelFx_DbToGain(v);
      break;
    case QEL_FX_EQ_BAND_STEP:
      if (v == 1 || v == 2) {
        step_ = v;
        recompute_ = true;
      }
      break;
    default: return QelFxP::SetParam(id, value);
  }
  return ZV_OK;
}

intptr_t QelFxPEqualiser::GetParam(int32_t id) {
  switch (id) {
    case QEL_FX_PARAM_EDITOR_PATH: return Text("corvastrelle/synvale/p/equaliser/gui2");
    case QEL_FX_PARAM_DISPLAY_NAME: return Text("Equaliser");
    case QEL_FX_EQ_BANDS_IN_USE: {
      ZvMutexLock guard(lock_);
      int32_t count = BandCountFor(format_.sampleRate, baseHz16_);
      // Counts the bands visited with the current step: 10 bands at step 2 use indices 0, 2, 4, 6
      // and 8, so 5.
      return count <= 0 ? 0 : (count - 1) / step_ + 1;
    }
    default: return QelFxP::GetParam(id);
  }
}

void QelFxPEqualiser::Recompute() {
  // The lower edge lies half the band spacing below the centre: half an octave for step 1, a full
  // octave for step 2.
  const int32_t ratio = step_ == 2 ? 2 * kOne : kSqrt2;
  bandCount_ = BandCountFor(format_.sampleRate, baseHz16_);
  if (format_.sampleRate <= 0) return;
  // 2 pi f0 / rate in 8.24; f0 has 16 fraction bits.
  const int64_t w0 = kTwoPi * baseHz16_ / format_.sampleRate >> 16;
  for (int32_t i = 0; i < bandCount_; i += step_)
    bands_[i].filter = DesignBand(w0 << i, ratio, bands_[i].db);
}

ZvResult QelFxPEqualiser::Process(int32_t* block, void*) {
  ZvMutexLock guard(lock_);
  // Done before the enabled test, so changes made while disabled are already in the filters when
  // it is switched on.
  if (recompute_) {
    recompute_ = false;
    Recompute();
  }
  if (!enabled_) return ZV_OK;
  const int32_t n = format_.samplesPerBlock;
  if (!block || n <= 0 || !work_) return ZV_OK;
  if (preGainDb_ != 0) ZvDsp_Scale(n, block, preGain_);

  const int32_t channels = format_.channels;
  const int32_t frames = n / channels;
  if (frames > workFrames_) return ZV_OK;
  int32_t* in = work_.get() + 2;
  for (int32_t c = 0; c < channels; ++c) {
    for (int32_t i = 0; i < frames; ++i) in[i] = block[i * channels + c];
    RunBands(c, frames);
    for (int32_t i = 0; i < frames; ++i) block[i * channels + c] = in[i];
  }
  return ZV_OK;
}

// Runs one channel, held in the first work buffer behind its two history
// slots, through the bands in use; the result ends in the first buffer again.
void QelFxPEqualiser::RunBands(int32_t channel, int32_t frames) {
  int32_t* a = work_.get();
  int32_t* b = a + frames + 2;
  bool swapped = false;
  for (int32_t i = 0; i < bandCount_; i += step_) {
    Band& band = bands_[i];
    // A band at 0 dB is skipped, and its history stays as it was when the band last ran.
    if (band.db == 0) continue;
    History& h = band.history[channel];
    // The two slots before the samples give the filter its past input and output, so blocks join
    // without a break.
    a[0] = h.x[0];
    a[1] = h.x[1];
    b[0] = h.y[0];
    b[1] = h.y[1];
    ZvIirFilter filter;
    filter.input = a + 2;
    filter.output = b + 2;
    filter.a = band.filter.a;
    filter.b = band.filter.b;
    filter.na = 2;
    filter.nb = 2;
    filter.count = frames;
    ZvDsp_IirFilter(&filter);
    // Samples start at index 2, so these are the block's last two. They must be saved before the
    // swap, since the next band overwrites the front slots.
    h.x[0] = a[frames];
    h.x[1] = a[frames + 1];
    h.y[0] = b[frames];
    h.y[1] = b[frames + 1];
    // The output becomes the next band's input without copying.
    std::swap(a, b);
    swapped = !swapped;
  }
  // After an odd number of filtered bands the result is in the second buffer, now called a, and
  // must go back to where Process reads it.
  if (swapped)
    for (int32_t i = 0; i < frames; ++i) b[i + 2] = a[i + 2];
}
