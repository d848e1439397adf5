/*
 * Filters audio blocks through cascaded second-order stages whose coefficients are worked out at
 * most once a block. SetParam stores settings and marks them dirty; Process picks the cutoff,
 * applies pending modulation, recomputes the coefficients if something moved, and runs each
 * channel through the work buffers that SetFormat prepared. SetFormat holds control_ while it
 * allocates and then takes lock_ for the swap. The private helpers take no lock and rely on the
 * caller holding lock_. Sweep phase and filter history carry over between blocks.
 */
#include "fx/filter.h"

#include <cstring>
#include <utility>

namespace {

constexpr int32_t kOne = ZV_FIXED_ONE;
constexpr uint32_t kPhaseMask = 0xFFFFF;  // the sweep phase has 20 bits

const QelFxModEntry kFilterMods[] = {
    {QEL_FX_PARAM_DRY, QEL_FX_FILTER_DRY_MOD, "Dry Level", 1, {0, 0, kOne}},
    {QEL_FX_PARAM_WET, QEL_FX_FILTER_WET_MOD, "Wet Level", 1, {kOne, 0, kOne}},
    {QEL_FX_FILTER_CUTOFF, QEL_FX_FILTER_CUTOFF_MOD, "Cutoff", 1, {0, kOne, 0}},
    {QEL_FX_FILTER_RESONANCE, QEL_FX_FILTER_RESONANCE_MOD, "Q (Resonance)", 1, {0, kOne, 0}},
};
const QelFxModTable kFilterModTable = {4, sizeof(QelFxModEntry), kFilterMods};

intptr_t Text(const char* s) { return reinterpret_cast<intptr_t>(s); }

// value / 2 + 1.0, saturated.
int32_t ModFactor(int32_t value) { return ZvSaturate32(int64_t{value >> 1} + kOne); }

int32_t Clamp(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v);
}

}  // namespace

QelFxPFilter::~QelFxPFilter() = default;

int QelFxPFilter::Init(const QelFxCreateRecord* record) {
  {
    ZvMutexLock guard(lock_);
    levels_ = QelFxLevelModulation{};
    type_ = 1;
    cutoff_ = 1500;
    resonance_ = 3100;
    sweepMin_ = 200;
    sweepRange_ = 4000;
    sweepRate_ = 200;
    phaseQuarters_ = 2;
    // Half a cycle of offset puts the sweep at its lowest point when phase_ is 0, so it starts at
    // sweepMin_.
    sweepOffset_ = 2 * 0x40000;
    sweepOn_ = 1;
    trackNote_ = restart_ = 0;
    trackSemitones_ = trackOctaves_ = trackCents_ = 0;
    cutoffFactor_ = resonanceFactor_ = kOne;
    modPending_ = false;
    stages_ = 1;
    ready_ = false;
    error_ = ZV_OK;
    phase_ = 0;
    step_ = 0;
    trackingCutoff_ = 0;
    dirty_ = true;
  }
  if (!lock_.IsValid() || !control_.IsValid()) return 0;
  return QelFxP::Init(record);
}

// Phase units per block: frames x 2^20 / 1000 x millihertz / sampleRate,
// in 64 bits so that short blocks and slow rates still move.
void QelFxPFilter::UpdateSweepStep() {
  if (format_.sampleRate <= 0) {
    step_ = 0;
    return;
  }
  // 1048 is 2^20 / 1000 cut to a whole number. With 480 frames at 48000 Hz and 200 millihertz the
  // step is 480 x 1048 x 200 / 48000 = 2096, a full cycle in about 500 blocks or 5 s. The mask
  // turns a negative rate into a step that runs the phase backwards.
  int64_t step = int64_t{format_.framesPerBlock} * 1048 * sweepRate_ / format_.sampleRate;
  step_ = static_cast<int32_t>(static_cast<uint64_t>(step) & kPhaseMask);
}

ZvResult QelFxPFilter::SetFormat(const ZvAudioFormat* format) {
  if (!format) return ZV_ERR_ARG;
  ZvMutexLock control(control_);
  std::unique_ptr<int32_t[]> work[4];
  std::unique_ptr<int32_t[]> dry;
  ZvResult result = ZV_ERR_ARG;
  if (QelFxB_FormatUsable(format)) {
    bool ok = true;
    for (auto& w : work) ok = ok && (w = QelFxB_NewWords(int64_t{format->framesPerBlock} + 2));
    if (ok) ok = (dry = QelFxB_NewWords(BufferSamples(*format))) != nullptr;
    result = ok ? ZV_OK : ZV_ERR_NOMEM;
  }
  {
    ZvMutexLock guard(lock_);
    format_ = *format;
    if (result == ZV_OK) {
      for (int k = 0; k < 4; ++k) work_[k].swap(work[k]);
      dryBuffer_.swap(dry);
      dryBufferSamples_ = BufferSamples(*format);
      maxCutoff_ = static_cast<int32_t>(int64_t{format->sampleRate} * 2 / 5);
    }
    // After a failure the old buffers stay but may not fit the new format_, so ready_ has to keep
    // Process off them.
    ready_ = result == ZV_OK;
    error_ = result == ZV_ERR_NOMEM ? ZV_ERR_NOMEM : ZV_OK;
    dirty_ = true;
    UpdateSweepStep();
  }
  return result;  // the old buffers are freed here, outside the processing lock
}

// Cutoff in hertz and resonance in thousandths -> b0, b1, b2, a1, a2. The
// sine table has 4096 steps a turn; the cutoff's step is kept to 1..2047 so
// that the poles stay inside the unit circle at 0 Hz and at the Nyquist rate.
void QelFxPFilter::ComputeCoefficients(int32_t cutoff, int32_t resonance) {
  const int32_t rate = format_.sampleRate;
  const int32_t q = resonance < 1000 ? 1000 : resonance;
  const int32_t f = Clamp(cutoff, 0, rate / 2);
  const int32_t invQ = static_cast<int32_t>((int64_t{1000} << 24) / q);
  const int64_t phase = (int64_t{f} << 24) / rate;
  // At 48000 Hz one step is about 11.7 Hz: 1500 Hz gives a phase of 524288 and index 128, or 11.25
  // degrees. Half the rate would give 2048, where the sine is 0.
  const int32_t index = Clamp((phase >> 12) & 0xFFF, 1, 2047);
  const int32_t* sine = ZvDsp_SineTable();
  const int32_t s = sine[index];
  const int32_t c = sine[(index + 1024) & 0xFFF];
  const int32_t alpha = ZvMul824(s, invQ) >> 1;
  // This is 1 / (1 + alpha), which scales the other coefficients so that a0 is 1.0. Q is at least
  // 1.0 by now, so alpha stays at or below 0.5. At 1500 Hz, 48000 Hz rate and Q 3.1, alpha is
  // about 0.0315, a1 about -1.902 and a2 about 0.939.
  const int32_t n = static_cast<int32_t>((int64_t{1} << 48) / (int64_t{kOne} + alpha));
  const int32_t a1 = -ZvMul824(2 * c, n);
  const int32_t a2 = ZvMul824(kOne - alpha, n);
  const int32_t g = ZvMul824(invQ, n);
  int32_t b0, b1, b2;
  switch (type_) {
    case 1:  // low-pass
      b1 = ZvMul824(kOne - c, g);
      b0 = b2 = b1 / 2;
      break;
    case 2:  // band-pass
      b0 = ZvMul824(s / 2, g);
      b1 = 0;
      b2 = -b0;
      break;
    case 3: {  // high-pass
      const int32_t t = ZvMul824(kOne + c, g);
      b1 = -t;
      b0 = b2 = t / 2;
      break;
    }
    // The notch leaves out g, so its gain away from the cutoff is 1.0 and not 1/Q.
    default:  // notch
      b0 = b2 = n;
      b1 = a1;
      break;
  }
  coef_[0] = b0;
  coef_[1] = b1;
  coef_[2] = b2;
  coef_[3] = a1;
  coef_[4] = a2;
  // The values are recorded as passed in, not as limited above. Otherwise a resonance of 500,
  // counted as 1000, would differ from the record at each block and force a recompute.
  lastCutoff_ = cutoff;
  lastResonance_ = resonance;
  lastType_ = type_;
  dirty_ = false;
}

// The cutoff before modulation: swept, following the note, or as set; the
// sweep moves on by one block.
int32_t QelFxPFilter::BlockCutoff() {
  int64_t cutoff;
  // The sweep wins over note tracking, and tracking over cutoff_. Call this once per block,
  // because it advances phase_.
  if (sweepOn_) {
    const int32_t x = static_cast<int32_t>((phase_ + static_cast<uint32_t>(sweepOffset_)) & kPhaseMask) -
                      0x80000;
    // x runs from -0x80000 to 0x7FFFF, so the swing lies between 0 and 0x100000, which is 1.0 for
    // the shift by 20. With a minimum of 200 and a range of 4000, x = 0x40000 gives 200 + 2000 =
    // 2200 Hz.
    const int64_t swing = x < 0 ? -2 * int64_t{x} : 2 * int64_t{x};
    cutoff = sweepMin_ + ((swing * sweepRange_) >> 20);
    phase_ = (phase_ + static_cast<uint32_t>(step_)) & kPhaseMask;
  } else {
    cutoff = trackNote_ ? trackingCutoff_ : cutoff_;
  }
  // This ceiling, two fifths of the rate, holds before modulation; Process then allows up to half
  // the rate.
  if (cutoff > maxCutoff_) cutoff = maxCutoff_;
  return Clamp(cutoff, INT32_MIN, INT32_MAX);
}

// Runs the stages of one channel over the samples at a + 2, with b a second
// buffer of the same size; the result ends up at a + 2 again.
void QelFxPFilter::RunStages(int32_t* a, int32_t* b, int channel, int32_t frames) {
  const int32_t bCoef[3] = {coef_[0], coef_[1], coef_[2]};
  const int32_t aCoef[3] = {kOne, coef_[3], coef_[4]};
  for (int st = 0; st < stages_; ++st) {
    History& h = history_[st][channel];
    // The stages share two buffers, one's output being the next one's input, so the slots in front
    // are refilled for each stage.
    a[0] = h.x[0];
    a[1] = h.x[1];
    b[0] = h.y[0];
    b[1] = h.y[1];
    ZvIirFilter f;
    f.input = a + 2;
    f.output = b + 2;
    f.a = aCoef;
    f.b = bCoef;
    f.na = 2;
    f.nb = 2;
    f.count = frames;
    ZvDsp_IirFilter(&f);
    // Samples start at index 2, so the last two sit at frames and frames + 1. With a single frame
    // these are a[1] and a[2], the previous sample and the new one.
    h.x[0] = a[frames];
    h.x[1] = a[frames + 1];
    h.y[0] = b[frames];
    h.y[1] = b[frames + 1];
    std::swap(a, b);
  }
  // After an odd number of stages the result sits in the second buffer.
  if (stages_ % 2 == 1)
    std::memcpy(b + 2, a + 2, sizeof(int32_t) * static_cast<size_t>(frames));
}

ZvResult QelFxPFilter::Process(int32_t* block, void*) {
  ZvMutexLock guard(lock_);
  if (!ready_ || !block) return error_ != ZV_OK ? error_ : ZV_ERR_ARG;
  levels_.Apply(this);
  int mix = BeginMix(block);
  if (mix != 0) {
    int64_t cutoff = BlockCutoff();
    int64_t resonance = resonance_;
    // A modulation of 1.0 gives a factor of 1.5, so 1500 Hz becomes 2250 Hz; -2.0 gives 0.
    if (modPending_) {
      cutoff = (cutoff * cutoffFactor_) >> 24;
      resonance = (resonance * resonanceFactor_) >> 24;
    }
    // Modulation may carry the cutoff below 0 Hz or past the Nyquist rate.
    const int32_t f = Clamp(cutoff, 0, format_.sampleRate / 2);
    const int32_t q = Clamp(resonance, INT32_MIN, INT32_MAX);
    if (dirty_ || f != lastCutoff_ || q != lastResonance_ || type_ != lastType_)
      ComputeCoefficients(f, q);

    const int32_t frames = format_.framesPerBlock;
    if (stages_ > 0) {
      if (format_.channels == 1) {
        std::memcpy(work_[0].get() + 2, block, sizeof(int32_t) * static_cast<size_t>(frames));
        RunStages(work_[0].get(), work_[1].get(), 0, frames);
        std::memcpy(block, work_[0].get() + 2, sizeof(int32_t) * static_cast<size_t>(frames));
      } else {
        ZvDsp_Deinterleave(block, work_[0].get() + 2, work_[2].get() + 2, frames);
        RunStages(work_[0].get(), work_[1].get(), 0, frames);
        RunStages(work_[2].get(), work_[3].get(), 1, frames);
        ZvDsp_Interleave(block, work_[0].get() + 2, work_[2].get() + 2, frames);
      }
    }
    if (mix == 2) EndMix(block);
  }
  levels_.Clear();
  // Reset even when mix was 0, so that a modulation does not leak into a later block.
  modPending_ = false;
  cutoffFactor_ = resonanceFactor_ = kOne;
  return ZV_OK;
}

ZvResult QelFxPFilter::SetParam(int32_t id, intptr_t value) {
  ZvMutexLock guard(lock_);
  const int32_t v = static_cast<int32_t>(value);
  if (levels_.Set(id, v, QEL_FX_FILTER_WET_MOD, QEL_FX_FILTER_DRY_MOD)) {
    if (id == QEL_FX_PARAM_DRY || id == QEL_FX_PARAM_WET) return QelFxP::SetParam(id, value);
    return ZV_OK;
  }
  switch (id) {
    case QEL_FX_PARAM_NOTE_ON: {
      const auto* note = reinterpret_cast<const QelFxNoteRecord*>(value);
      if (!note || note->size < static_cast<int32_t>(sizeof(QelFxNoteRecord))) return ZV_ERR_ARG;
      if (trackNote_) {
        // 440 Hz x 2^(semitones from A4 / 12), in hundredths of a semitone.
        int64_t cents = (int64_t{note->note} + int64_t{trackOctaves_} * 12 + trackSemitones_ - 69) * 100 +
                        trackCents_;
        cents = Clamp(cents, -40000, 10000);
        // Cents become octaves in 8.24: note 81 without offsets is 1200 cents above A4, or 1.0,
        // giving 880 Hz. The result is worked out only at a note on, so changed tracking offsets
        // wait for the next note.
        int64_t e = Clamp(cents * kOne / 1200, -25 * int64_t{kOne}, 7 * int64_t{kOne});
        trackingCutoff_ = static_cast<int32_t>((int64_t{440} * ZvFixed_Exp2(static_cast<int32_t>(e))) >> 24);
      }
      // sweepOffset_ is added when the phase is read, so a restart begins at the chosen quarter.
      if (restart_) phase_ = 0;
      return ZV_OK;
    }
    case QEL_FX_PARAM_NOTE_STOP: return ZV_OK;
    case QEL_FX_FILTER_TYPE: type_ = v; break;
    case QEL_FX_FILTER_CUTOFF: cutoff_ = v; break;
    case QEL_FX_FILTER_RESONANCE: resonance_ = v; break;
    case QEL_FX_FILTER_SWEEP_MIN: sweepMin_ = v; break;
    case QEL_FX_FILTER_SWEEP_RANGE: sweepRange_ = v; break;
    case QEL_FX_FILTER_SWEEP_RATE:
      sweepRate_ = v;
      UpdateSweepStep();
      break;
    case QEL_FX_FILTER_SWEEP_PHASE:
      phaseQuarters_ = v;
      // A negative v leaves a negative remainder, which the mask in BlockCutoff brings into range:
      // -1 acts as 3 quarters.
      sweepOffset_ = (v % 4) * 0x40000;
      break;
    case QEL_FX_FILTER_SWEEP_ON: sweepOn_ = v == 1; break;
    case QEL_FX_FILTER_TRACK_NOTE: trackNote_ = v == 1; break;
    case QEL_FX_FILTER_RESTART: restart_ = v == 1; break;
    case QEL_FX_FILTER_TRACK_SEMITONES: trackSemitones_ = v; break;
    case QEL_FX_FILTER_TRACK_OCTAVES: trackOctaves_ = v; break;
    case QEL_FX_FILTER_TRACK_CENTS: trackCents_ = v; break;
    case QEL_FX_FILTER_CUTOFF_MOD:
      cutoffFactor_ = ModFactor(v);
      modPending_ = true;
      break;
    case QEL_FX_FILTER_RESONANCE_MOD:
      resonanceFactor_ = ModFactor(v);
      modPending_ = true;
      break;
    case QEL_FX_FILTER_STAGES: stages_ = Clamp(v, 0, QEL_FX_FILTER_MAX_STAGES); break;
    default: return QelFxP::SetParam(id, value);
  }
  // Notes and levels return earlier; Process notices a new tracked cutoff by comparing it with
  // lastCutoff_.
  dirty_ = true;
  return ZV_OK;
}

intptr_t QelFxPFilter::GetParam(int32_t id) {
  ZvMutexLock guard(lock_);
  switch (id) {
    case QEL_FX_PARAM_DRY: return levels_.dryBase;
    case QEL_FX_PARAM_WET: return levels_.wetBase;
    case QEL_FX_PARAM_EDITOR_PATH: return Text("corvastrelle/synvale/p/filter/gui2");
    case QEL_FX_PARAM_MOD_TABLE: return reinterpret_cast<intptr_t>(&kFilterModTable);
    case QEL_FX_PARAM_DISPLAY_NAME: return Text("Filter (Corvastrelle)");
    case QEL_FX_FILTER_TYPE: return type_;
    case QEL_FX_FILTER_CUTOFF: return cutoff_;
    case QEL_FX_FILTER_RESONANCE: return resonance_;
    case QEL_FX_FILTER_SWEEP_MIN: return sweepMin_;
    case QEL_FX_FILTER_SWEEP_RANGE: return sweepRange_;
    case QEL_FX_FILTER_SWEEP_RATE: return sweepRate_;
    case QEL_FX_FILTER_SWEEP_PHASE: return phaseQuarters_;
    case QEL_FX_FILTER_SWEEP_ON: return sweepOn_;
    case QEL_FX_FILTER_TRACK_NOTE: return trackNote_;
    case QEL_FX_FILTER_RESTART: return restart_;
    case QEL_FX_FILTER_WET_MOD: return levels_.wetMod;
    case QEL_FX_FILTER_DRY_MOD: return levels_.dryMod;
    case QEL_FX_FILTER_TRACK_SEMITONES: return trackSemitones_;
    case QEL_FX_FILTER_TRACK_OCTAVES: return trackOctaves_;
    case QEL_FX_FILTER_TRACK_CENTS: return trackCents_;
    // Reads back the factor, not the value set: 1.0 reads as 1.5 until the next processed block
    // resets it to 1.0.
    case QEL_FX_FILTER_CUTOFF_MOD: return cutoffFactor_;
    case QEL_FX_FILTER_RESONANCE_MOD: return resonanceFactor_;
    case QEL_FX_FILTER_STAGES: return stages_;
    default: return QelFxP::GetParam(id);
  }
}

int32_t QelFxPFilter::SweepStep() {
  ZvMutexLock guard(lock_);
  return step_;
}

int32_t QelFxPFilter::TrackingCutoff() {
  ZvMutexLock guard(lock_);
  return trackingCutoff_;
}

int32_t QelFxPFilter::LastCutoff() {
  ZvMutexLock guard(lock_);
  return lastCutoff_;
}

// This is the value after modulation but before the floor of 1000, and -1 on a new object until
// coefficients are first computed.
int32_t QelFxPFilter::LastResonance() {
  ZvMutexLock guard(lock_);
  return lastResonance_;
}

void QelFxPFilter::Coefficients(int32_t out[5]) {
  ZvMutexLock guard(lock_);
  for (int k = 0; k < 5; ++k) out[k] = coef_[k];
}
