#include "fx/reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "audio/zv_pcm.h"
#include "audio/zv_simd.h"

namespace {

// Decimal -> 8.24, truncated, as the preset table stores its values.
constexpr int32_t Fx(double v) { return static_cast<int32_t>(v * 16777216.0); }

constexpr int32_t kOne = ZV_FIXED_ONE;
constexpr int32_t kMinTime = 167772;       // 0.01 s
constexpr int32_t kMaxDamping = 0xF33333;  // 0.95
constexpr int32_t kMinLowpass = 335544;    // 0.02
constexpr int32_t kLowpassOn = 16441671;   // below 0.98 the low-pass runs
constexpr int32_t kHighpassOn = 335544;    // above 0.02 the high-pass runs
constexpr int32_t kAllpassGain = 0x999999;  // 0.6
constexpr int32_t kDcGain = 16768827;       // 0.9995
constexpr int32_t kDcPole = 16760438;       // 0.999
// log2(0.001): the combs fall by 60 dB over the reverb time.
constexpr int64_t kLog2Milli = -167198116;
constexpr int32_t kMinExponent = -25 * kOne;  // 2^-25 is 0 in 8.24
// The two sets' block energies are smoothed over about 2^4 blocks; the
// second set's gain stays within 1/8 .. 8 and is left alone while either set
// is near silence.
constexpr int kBalanceShift = 4;
constexpr int32_t kMinSecondGain = kOne / 8;
constexpr int32_t kMaxSecondGain = 8 * kOne;
constexpr int64_t kBalanceFloor = int64_t{1} << 12;  // about -66 dBFS

// Line lengths at 44.1 kHz: combs and allpasses of the first set, then of the
// second (used by the second channel).
constexpr int32_t kCombLengths[2][QEL_FX_REVERB_MAX_COMBS] = {
    {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
    {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640}};
constexpr int32_t kAllpassLengths[2][QEL_FX_REVERB_MAX_ALLPASSES] = {{556, 441, 341, 225},
                                                                     {579, 464, 364, 248}};

#define ROW(name, time, damping, lowpass, predelay) \
  {name, 6, 2, Fx(time), Fx(damping), Fx(lowpass), 0, Fx(predelay), kOne}
#define EMPTY \
  { nullptr, 0, 0, 0, 0, 0, 0, 0, 0 }
const QelFxReverbPreset kPresets[QEL_FX_REVERB_PRESETS] = {
    ROW("0  - Small Room", 1.1, 0.17, 0.73, 0),
    ROW("1  - Medium Room", 1.3, 0.17, 0.73, 0.005),
    ROW("2  - Large Room", 1.5, 0.17, 0.73, 0.035),
    ROW("3  - Medium Hall", 1.8, 0.3, 0.73, 0.02),
    ROW("4  - Large Hall", 1.8, 0.3, 0.73, 0.065),
    EMPTY,
    EMPTY,
    EMPTY,
    ROW("8  - Plate", 1.3, 0.1, 0.9, 0.02),
    ROW("9  - Generic", 1.49, 0.17, 0.95, 0),
    ROW("10 - Padded Cell", 0.17, 0.9, 0.01, 0),
    ROW("11 - Room", 0.4, 0.17, 0.79, 0),
    ROW("12 - Bathroom", 1.49, 0.46, 0.53, 0),
    ROW("13 - Livingroom", 0.5, 0.9, 0.01, 0),
    ROW("14 - Stone Room", 2.31, 0.36, 0.86, 0.004),
    ROW("15 - Auditorium", 4.32, 0.41, 0.78, 0.025),
    ROW("16 - Concert Hall", 3.92, 0.3, 0.77, 0.024),
    ROW("17 - Cave", 2.91, 0, 1.0, 0.012),
    ROW("18 - Arena", 7.24, 0.67, 0.7, 0.025),
    ROW("19 - Hangar", 10.05, 0.77, 0.59, 0.025),
    ROW("20 - Carpeted Hallway", 0.3, 0.9, 0.7, 0.007),
    ROW("21 - Hallway", 1.49, 0.41, 0.86, 0),
    ROW("22 - Stone Corridor", 2.7, 0.21, 0.89, 0.008),
    ROW("23 - Alley", 1.49, 0.14, 0.87, 0),
    ROW("24 - Forest", 1.49, 0.46, 0.14, 0.225),
    ROW("25 - City", 1.49, 0.33, 0.66, 0),
    ROW("26 - Mountains", 1.49, 0.79, 0.24, 0.375),
    ROW("27 - Quarry", 1.49, 0.17, 0.59, 0.061),
    ROW("28 - Plain", 1.49, 0.5, 0.33, 0.254),
    ROW("29 - Parking Lot", 1.65, 0, 1.0, 0),
    ROW("30 - Sewer Pipe", 2.81, 0.86, 0.59, 0.01),
    ROW("31 - Underwater", 1.49, 0.9, 0.08, 0),
};
#undef ROW
#undef EMPTY

const QelFxModEntry kReverbMods[] = {
    {QEL_FX_PARAM_DRY, QEL_FX_REVERB_DRY_MOD, "Dry Level", 1, {0, 0, ZV_FIXED_ONE}},
    {QEL_FX_PARAM_WET, QEL_FX_REVERB_WET_MOD, "Wet Level", 1, {ZV_FIXED_ONE, 0, ZV_FIXED_ONE}},
};
const QelFxModTable kReverbModTable = {2, sizeof(QelFxModEntry), kReverbMods};

intptr_t Text(const char* s) { return reinterpret_cast<intptr_t>(s); }

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The one-pole coefficient (t - 1) / (t + 1) for t = tan(pi x cutoff / 2).
int32_t PoleFor(int32_t t) {
  return static_cast<int32_t>((int64_t{t} - kOne) * kOne / (int64_t{t} + kOne));
}

int32_t TanOf(int32_t cutoff) { return ZvDsp_TanTable()[(cutoff >> 17) & 255]; }

// a x b / 2^24 rounded toward zero. The filters' feedback products round
// this way so that, once the input stops, their state dies away to 0: rounded
// down, the DC blocker would settle on an offset of up to -1000 steps, which
// the combs then multiply by their DC gain (up to 500 for the long presets)
// into a lasting offset at the output.
int32_t MulTowardZero(int32_t a, int32_t b) { return ZvWrap32(int64_t{a} * b / kOne); }

}  // namespace

const QelFxReverbPreset* QelFxReverb_Preset(int32_t index) {
  if (index < 0 || index >= QEL_FX_REVERB_PRESETS) return nullptr;
  return &kPresets[index];
}

QelFxPReverb::~QelFxPReverb() = default;

QelFxReverbPreset QelFxReverb_StartRoom() {
  QelFxReverbPreset r = kPresets[0];
  r.name = nullptr;
  r.combs = 1;
  r.lowpass = kMinLowpass;
  r.highpass = 0;
  return r;
}

// ---------------------------------------------------------------------------
// Parameters

// Caller holds the processing lock.
void QelFxPReverb::ApplyPreset(int32_t index) {
  const QelFxReverbPreset* p = QelFxReverb_Preset(index);
  if (!p || !p->name) return;
  preset_ = index;
  combs_ = Clamp(p->combs, 1, QEL_FX_REVERB_MAX_COMBS);
  allpasses_ = Clamp(p->allpasses, 0, QEL_FX_REVERB_MAX_ALLPASSES);
  time_ = p->time < kMinTime ? kMinTime : p->time;
  damping_ = Clamp(p->damping, 0, kMaxDamping);
  lowpass_ = Clamp(ZvMul824(p->lowpass, invRateFactor_), kMinLowpass, kOne);
  highpass_ = Clamp(ZvMul824(p->highpass, invRateFactor_), 0, kMaxDamping);
  preDelay_ = p->predelay < 0 ? 0 : p->predelay;
  width_ = Clamp(p->width, 0, kOne);
  changes_ |= kDerived;
}

int QelFxPReverb::Init(const QelFxCreateRecord* record) {
  {
    ZvMutexLock guard(lock_);
    levels_ = QelFxLevelModulation{};
    ready_ = false;
    error_ = ZV_OK;
    lines_ = Lines{};
    activeCombs_ = 0;
    activeAllpasses_ = 0;
    // Preset 0 while the rate factor is still 0: its low-pass becomes the
    // lowest cutoff until a preset or a cutoff is set.
    rateFactor_ = 0;
    invRateFactor_ = 0;
    ApplyPreset(0);
    preset_ = -1;
    timeControl_ = 0;
    combs_ = 1;
    rateFactor_ = kOne;
    invRateFactor_ = kOne;
    gain_ = kOne;
    dc_ = lp_ = hp_ = Section{};
    firstEnergy_ = secondEnergy_ = 0;
    secondGain_ = kOne;
    changes_ = kDerived;
  }
  if (!lock_.IsValid() || !control_.IsValid()) return 0;
  return QelFxP::Init(record);
}

ZvResult QelFxPReverb::SetParam(int32_t id, intptr_t value) {
  const int32_t v = static_cast<int32_t>(value);
  switch (id) {
    case QEL_FX_REVERB_PRESET: {
      const QelFxReverbPreset* p = QelFxReverb_Preset(value < 0 || value > INT32_MAX ? -1 : v);
      if (!p || !p->name) return ZV_OK;
      ZvMutexLock control(control_);
      {
        ZvMutexLock guard(lock_);
        ApplyPreset(v);
      }
      ZvResult lines = RebuildLineSet();
      ZvResult preDelay = RebuildPreDelay();
      return lines != ZV_OK ? lines : preDelay;
    }
    case QEL_FX_REVERB_PREDELAY: {
      ZvMutexLock control(control_);
      {
        ZvMutexLock guard(lock_);
        preDelay_ = v < 0 ? 0 : v;
      }
      return RebuildPreDelay();
    }
    case QEL_FX_REVERB_COMBS:
    case QEL_FX_REVERB_ALLPASSES: {
      ZvMutexLock control(control_);
      {
        ZvMutexLock guard(lock_);
        if (id == QEL_FX_REVERB_COMBS) combs_ = Clamp(v, 1, QEL_FX_REVERB_MAX_COMBS);
        else allpasses_ = Clamp(v, 0, QEL_FX_REVERB_MAX_ALLPASSES);
        changes_ |= kDerived;
      }
      return RebuildLineSet();
    }
    default:
      break;
  }
  ZvMutexLock guard(lock_);
  if (levels_.Set(id, v, QEL_FX_REVERB_WET_MOD, QEL_FX_REVERB_DRY_MOD)) {
    if (id == QEL_FX_PARAM_DRY || id == QEL_FX_PARAM_WET) return QelFxP::SetParam(id, value);
    return ZV_OK;
  }
  switch (id) {
    case QEL_FX_PARAM_NOTE_STOP: changes_ |= kClear; return ZV_OK;
    case QEL_FX_REVERB_TIME_CONTROL: {
      timeControl_ = v;
      int32_t t = ZvTruncToInt32(std::exp((static_cast<double>(v) - 40.0) / 40.0) * 16777216.0);
      time_ = t < kMinTime ? kMinTime : t;
      break;
    }
    case QEL_FX_REVERB_TIME: time_ = v < kMinTime ? kMinTime : v; break;
    case QEL_FX_REVERB_DAMPING: damping_ = Clamp(v, 0, kMaxDamping); break;
    case QEL_FX_REVERB_WIDTH: width_ = Clamp(v, 0, kOne); break;
    case QEL_FX_REVERB_LOWPASS: lowpass_ = Clamp(v, kMinLowpass, kOne); break;
    case QEL_FX_REVERB_HIGHPASS: highpass_ = Clamp(v, 0, kMaxDamping); break;
    default: return QelFxP::SetParam(id, value);
  }
  changes_ |= kDerived;
  return ZV_OK;
}

intptr_t QelFxPReverb::GetParam(int32_t id) {
  ZvMutexLock guard(lock_);
  switch (id) {
    case QEL_FX_PARAM_DRY: return levels_.dryBase;
    case QEL_FX_PARAM_WET: return levels_.wetBase;
    case QEL_FX_PARAM_EDITOR_PATH: return Text("corvastrelle/synvale/p/reverb/gui2");
    case QEL_FX_PARAM_MOD_TABLE: return reinterpret_cast<intptr_t>(&kReverbModTable);
    case QEL_FX_PARAM_DISPLAY_NAME: return Text("Reverb (Corvastrelle)");
    case QEL_FX_REVERB_PRESET: return preset_;
    case QEL_FX_REVERB_TIME_CONTROL: return timeControl_;
    case QEL_FX_REVERB_TIME: return time_;
    case QEL_FX_REVERB_DAMPING: return damping_;
    case QEL_FX_REVERB_WIDTH: return width_;
    case QEL_FX_REVERB_PREDELAY: return preDelay_;
    case QEL_FX_REVERB_LOWPASS: return lowpass_;
    case QEL_FX_REVERB_HIGHPASS: return highpass_;
    case QEL_FX_REVERB_COMBS: return combs_;
    case QEL_FX_REVERB_ALLPASSES: return allpasses_;
    case QEL_FX_REVERB_WET_MOD: return levels_.wetMod;
    case QEL_FX_REVERB_DRY_MOD: return levels_.dryMod;
    default: return QelFxP::GetParam(id);
  }
}

// ---------------------------------------------------------------------------
// Building lines (control side: the control lock is held, the processing
// lock is not)

QelFxPReverb::Lengths QelFxPReverb::LengthsFor(int32_t sampleRate) {
  Lengths len;
  for (int s = 0; s < 2; ++s) {
    for (int i = 0; i < QEL_FX_REVERB_MAX_COMBS; ++i) {
      int64_t n = int64_t{kCombLengths[s][i]} * sampleRate / 44100;
      len.combs[s][i] = n < 1 ? 1 : static_cast<int32_t>(n);
    }
    for (int i = 0; i < QEL_FX_REVERB_MAX_ALLPASSES; ++i) {
      int64_t n = int64_t{kAllpassLengths[s][i]} * sampleRate / 44100;
      len.allpasses[s][i] = n < 1 ? 1 : static_cast<int32_t>(n);
    }
  }
  return len;
}

// Makes zeroed comb and allpass lines for the first combs / allpasses slots
// of channels sets, leaving out the slots that existing (when given) holds.
bool QelFxPReverb::BuildLineSet(Lines* into, const Lines* existing, const Lengths& len,
                                int32_t combs, int32_t allpasses, int32_t channels) {
  for (int s = 0; s < channels; ++s) {
    for (int i = 0; i < combs; ++i) {
      if (existing && existing->combs[s][i].data) continue;
      DelayLine& line = into->combs[s][i];
      line.length = len.combs[s][i];
      line.data = QelFxB_NewWords(line.length);
      if (!line.data) return false;
    }
    for (int i = 0; i < allpasses; ++i) {
      if (existing && existing->allpasses[s][i].data) continue;
      DelayLine& line = into->allpasses[s][i];
      line.length = len.allpasses[s][i];
      line.data = QelFxB_NewWords(line.length);
      if (!line.data) return false;
    }
  }
  return true;
}

// A zeroed pre-delay ring for the pre-delay as set; none for a pre-delay
// shorter than one frame.
bool QelFxPReverb::BuildPreDelay(DelayLine* into, int32_t sampleRate, int32_t channels) const {
  *into = DelayLine{};
  int64_t words = ((int64_t{sampleRate} * preDelay_) >> 24) * channels;
  if (words <= 0) return true;
  if (words > INT32_MAX) return false;
  into->length = static_cast<int32_t>(words);
  into->data = QelFxB_NewWords(words);
  return into->data != nullptr;
}

ZvResult QelFxPReverb::SetFormat(const ZvAudioFormat* format) {
  if (!format) return ZV_ERR_ARG;
  ZvMutexLock control(control_);
  if (!QelFxB_FormatUsable(format)) {
    Lines old;
    {
      ZvMutexLock guard(lock_);
      format_ = *format;
      std::swap(lines_, old);
      ready_ = false;
      error_ = ZV_OK;
    }
    return ZV_ERR_ARG;
  }
  const int32_t rate = format->sampleRate, channels = format->channels;
  const int32_t frames = format->framesPerBlock;
  const Lengths lengths = LengthsFor(rate);
  Lines fresh;
  bool ok = BuildLineSet(&fresh, nullptr, lengths, combs_, allpasses_, channels) &&
            BuildPreDelay(&fresh.preDelay, rate, channels);
  for (int k = 0; k < 3 && ok; ++k) ok = (fresh.scratch[k] = QelFxB_NewWords(frames)) != nullptr;
  if (ok) ok = (fresh.scratch[3] = QelFxB_NewWords(format->samplesPerBlock)) != nullptr;
  std::unique_ptr<int32_t[]> dry = ok ? QelFxB_NewWords(BufferSamples(*format)) : nullptr;
  ok = ok && dry;
  if (!ok) fresh = Lines{};
  {
    ZvMutexLock guard(lock_);
    format_ = *format;
    lengths_ = lengths;
    std::swap(lines_, fresh);
    if (dry) {
      dryBuffer_.swap(dry);
      dryBufferSamples_ = BufferSamples(*format);
    }
    rateFactor_ = static_cast<int32_t>((int64_t{rate} << 24) / 44100);
    invRateFactor_ = static_cast<int32_t>((int64_t{44100} << 24) / rate);
    activeCombs_ = ok ? combs_ : 0;
    activeAllpasses_ = ok ? allpasses_ : 0;
    ready_ = ok;
    error_ = ok ? ZV_OK : ZV_ERR_NOMEM;
    dc_.x1 = dc_.y1 = lp_.x1 = lp_.y1 = hp_.x1 = hp_.y1 = 0;
    firstEnergy_ = secondEnergy_ = 0;
    secondGain_ = kOne;
    changes_ = (changes_ | kDerived) & ~static_cast<uint32_t>(kClear);
  }
  return ok ? ZV_OK : ZV_ERR_NOMEM;  // the old lines are freed here
}

ZvResult QelFxPReverb::RebuildLineSet() {
  if (!ready_) return ZV_OK;  // the next SetFormat builds them
  Lines fresh;
  if (!BuildLineSet(&fresh, &lines_, lengths_, combs_, allpasses_, format_.channels))
    return ZV_ERR_NOMEM;
  {
    ZvMutexLock guard(lock_);
    for (int s = 0; s < 2; ++s) {
      for (int i = 0; i < QEL_FX_REVERB_MAX_COMBS; ++i)
        if (i >= combs_ || fresh.combs[s][i].data) std::swap(lines_.combs[s][i], fresh.combs[s][i]);
      for (int i = 0; i < QEL_FX_REVERB_MAX_ALLPASSES; ++i)
        if (i >= allpasses_ || fresh.allpasses[s][i].data)
          std::swap(lines_.allpasses[s][i], fresh.allpasses[s][i]);
    }
    activeCombs_ = combs_;
    activeAllpasses_ = allpasses_;
    changes_ |= kDerived;
  }
  return ZV_OK;  // lines beyond the new counts are freed here
}

ZvResult QelFxPReverb::RebuildPreDelay() {
  if (!ready_) return ZV_OK;
  DelayLine fresh;
  if (!BuildPreDelay(&fresh, format_.sampleRate, format_.channels)) return ZV_ERR_NOMEM;
  {
    ZvMutexLock guard(lock_);
    std::swap(lines_.preDelay, fresh);
  }
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// Audio thread

// Damping, comb feedback, output gain and the filter coefficients.
void QelFxPReverb::Recompute() {
  int64_t time = time_;
  damp_ = 0;
  if (damping_ > 0) {
    // damping^(44100 / sampleRate / 2): the same damping per second at any rate.
    int64_t e = (int64_t{ZvFixed_Log2(damping_)} * (invRateFactor_ >> 1)) >> 24;
    damp_ = ZvFixed_Exp2(static_cast<int32_t>(e < kMinExponent ? kMinExponent : e));
    time = time * 3 / 2;
  }
  const int32_t combs = activeCombs_ > 0 ? activeCombs_ : 1;
  const int64_t last = lengths_.combs[0][combs - 1];
  const int64_t samples = (time * format_.sampleRate) >> 12;  // 20.12
  int64_t e = samples > 0 ? kLog2Milli * last * 4096 / samples : kMinExponent;
  feedback_ = ZvFixed_Exp2(static_cast<int32_t>(e < kMinExponent ? kMinExponent : e));
  if (feedback_ >= kOne) feedback_ = kOne - 1;
  gain_ = kOne / combs;

  dc_.b[0] = kDcGain;
  dc_.b[1] = -kDcGain;
  dc_.a[1] = -kDcPole;
  lpOn_ = lowpass_ < kLowpassOn;
  const int32_t tl = TanOf(lowpass_);
  lp_.b[0] = lp_.b[1] = static_cast<int32_t>((int64_t{tl} << 24) / (int64_t{kOne} + tl));
  lp_.a[1] = PoleFor(tl);
  hpOn_ = highpass_ > kHighpassOn;
  hp_.b[0] = kOne;
  hp_.b[1] = -kOne;
  hp_.a[1] = PoleFor(TanOf(highpass_));
}

void QelFxPReverb::ClearState() {
  auto zero = [](DelayLine& l) {
    if (l.data) std::memset(l.data.get(), 0, sizeof(int32_t) * static_cast<size_t>(l.length));
    l.store = 0;
  };
  for (int s = 0; s < 2; ++s) {
    for (DelayLine& l : lines_.combs[s]) zero(l);
    for (DelayLine& l : lines_.allpasses[s]) zero(l);
  }
  zero(lines_.preDelay);
  dc_.x1 = dc_.y1 = lp_.x1 = lp_.y1 = hp_.x1 = hp_.y1 = 0;
  firstEnergy_ = secondEnergy_ = 0;
  secondGain_ = kOne;
}

// One first-order section in place: y = b0 x + b1 x[n-1] - a1 y[n-1].
void QelFxPReverb::RunSection(Section* s, int32_t* io, int32_t frames) {
  int32_t x1 = s->x1, y1 = s->y1;
  for (int32_t i = 0; i < frames; ++i) {
    const int32_t x = io[i];
    const int32_t y = ZvSubWrap(ZvAddWrap(ZvMul824(s->b[0], x), ZvMul824(s->b[1], x1)),
                                MulTowardZero(s->a[1], y1));
    io[i] = y;
    x1 = x;
    y1 = y;
  }
  s->x1 = x1;
  s->y1 = y1;
}

namespace {

// The longest run of a comb taken at once: its low-pass states wait on the
// stack.
constexpr int32_t kCombRun = 64;

// A run of a comb that does not wrap: each output goes into acc and through
// the low-pass, which feeds back into the line with the input.
void CombRun(int32_t* line, const int32_t* in, int32_t* acc, int32_t n, int32_t* store,
             int32_t damp, int32_t undamp, int32_t feedback) {
  int32_t s = *store;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t out = line[i];
    s = ZvAddWrap(ZvMul824(out, undamp), ZvMul824(s, damp));
    acc[i] = ZvAddWrap(acc[i], out);
    line[i] = ZvAddWrap(in[i], ZvMul824(s, feedback));
  }
  *store = s;
}

void AllpassRun(int32_t* line, int32_t* acc, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t b = line[i];
    const int32_t v = ZvAddWrap(acc[i], ZvMul824(b, kAllpassGain));
    acc[i] = ZvSubWrap(b, ZvMul824(v, kAllpassGain));
    line[i] = v;
  }
}

#if defined(ZV_SIMD_X86)
// CombRun with its serial part (the low-pass, sample by sample) apart from
// the rest, which runs eight samples at once: a run never wraps and is no
// longer than the line, so no sample of it reads what another wrote.
__attribute__((target("avx2"))) void CombRunAvx2(int32_t* line, const int32_t* in, int32_t* acc,
                                                 int32_t n, int32_t* store, int32_t damp,
                                                 int32_t undamp, int32_t feedback) {
  alignas(32) int32_t states[kCombRun];
  int32_t s = *store;
  for (int32_t i = 0; i < n; ++i) {
    s = ZvAddWrap(ZvMul824(line[i], undamp), ZvMul824(s, damp));
    states[i] = s;
  }
  *store = s;
  const __m256i fb = _mm256_set1_epi32(feedback);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    auto* l = reinterpret_cast<__m256i*>(line + i);
    auto* a = reinterpret_cast<__m256i*>(acc + i);
    const __m256i out = _mm256_loadu_si256(l);
    _mm256_storeu_si256(a, _mm256_add_epi32(_mm256_loadu_si256(a), out));
    const __m256i fed = ZvSimd_Mul824(_mm256_load_si256(reinterpret_cast<__m256i*>(states + i)), fb);
    _mm256_storeu_si256(
        l, _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), fed));
  }
  for (; i < n; ++i) {
    acc[i] = ZvAddWrap(acc[i], line[i]);
    line[i] = ZvAddWrap(in[i], ZvMul824(states[i], feedback));
  }
}

// AllpassRun eight samples at once (no sample of a run reads what another
// wrote); the samples from *done on are the caller's.
__attribute__((target("avx2"))) void AllpassRunAvx2(int32_t* line, int32_t* acc, int32_t n,
                                                    int32_t* done) {
  const __m256i g = _mm256_set1_epi32(kAllpassGain);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    auto* l = reinterpret_cast<__m256i*>(line + i);
    auto* a = reinterpret_cast<__m256i*>(acc + i);
    const __m256i b = _mm256_loadu_si256(l);
    const __m256i v = _mm256_add_epi32(_mm256_loadu_si256(a), ZvSimd_Mul824(b, g));
    _mm256_storeu_si256(a, _mm256_sub_epi32(b, ZvSimd_Mul824(v, g)));
    _mm256_storeu_si256(l, v);
  }
  *done = i;
}

// The two sets spread over the stereo width, eight frames at once; the
// frames from *done on are the caller's.
__attribute__((target("avx2"))) void WidenAvx2(const int32_t* first, const int32_t* second,
                                               int32_t* out, int32_t frames, int32_t w1,
                                               int32_t w2, int32_t* done) {
  const __m256i v1 = _mm256_set1_epi32(w1);
  const __m256i v2 = _mm256_set1_epi32(w2);
  int32_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + i));
    const __m256i left = _mm256_add_epi32(ZvSimd_Mul824(a, v1), ZvSimd_Mul824(b, v2));
    const __m256i right = _mm256_add_epi32(ZvSimd_Mul824(a, v2), ZvSimd_Mul824(b, v1));
    const __m256i lo = _mm256_unpacklo_epi32(left, right);  // frames 0, 1, 4, 5
    const __m256i hi = _mm256_unpackhi_epi32(left, right);  // frames 2, 3, 6, 7
    auto* o = reinterpret_cast<__m256i*>(out + 2 * i);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  *done = i;
}
#endif

}  // namespace

// The combs of one set summed into acc, then the allpasses in series; each
// line in runs that do not wrap.
void QelFxPReverb::RunSet(int set, const int32_t* in, int32_t* acc, int32_t frames) {
  std::memset(acc, 0, sizeof(int32_t) * static_cast<size_t>(frames));
  const int32_t damp = damp_, undamp = kOne - damp_, feedback = feedback_;
  const bool avx2 = ZvSimd_UseAvx2();
  for (int c = 0; c < activeCombs_; ++c) {
    DelayLine& l = lines_.combs[set][c];
    for (int32_t i = 0; i < frames;) {
      const int32_t n = std::min({frames - i, l.length - l.pos, kCombRun});
      int32_t* line = l.data.get() + l.pos;
#if defined(ZV_SIMD_X86)
      if (avx2) {
        CombRunAvx2(line, in + i, acc + i, n, &l.store, damp, undamp, feedback);
      } else
#endif
      {
        CombRun(line, in + i, acc + i, n, &l.store, damp, undamp, feedback);
      }
      i += n;
      l.pos += n;
      if (l.pos == l.length) l.pos = 0;
    }
  }
  for (int a = 0; a < activeAllpasses_; ++a) {
    DelayLine& l = lines_.allpasses[set][a];
    for (int32_t i = 0; i < frames;) {
      const int32_t n = std::min(frames - i, l.length - l.pos);
      int32_t* line = l.data.get() + l.pos;
      int32_t done = 0;
#if defined(ZV_SIMD_X86)
      if (avx2) AllpassRunAvx2(line, acc + i, n, &done);
#endif
      AllpassRun(line + done, acc + i + done, n - done);
      i += n;
      l.pos += n;
      if (l.pos == l.length) l.pos = 0;
    }
  }
}

// count words through the pre-delay ring: out receives what went in the
// ring's length earlier.
void QelFxPReverb::RunPreDelay(const int32_t* in, int32_t* out, int32_t count) {
  DelayLine& l = lines_.preDelay;
  int32_t* ring = l.data.get();
  int32_t pos = l.pos;
  int32_t done = 0;
  while (done < count) {
    int32_t n = l.length - pos;
    if (n > count - done) n = count - done;
    std::memcpy(out + done, ring + pos, sizeof(int32_t) * static_cast<size_t>(n));
    std::memcpy(ring + pos, in + done, sizeof(int32_t) * static_cast<size_t>(n));
    done += n;
    pos += n;
    if (pos == l.length) pos = 0;
  }
  l.pos = pos;
}

namespace {

// Sum of squares of a block of a set's output, scaled so that blocks of the
// largest words cannot overflow (1.0 gives 2^24 a frame).
int64_t BlockEnergy(const int32_t* s, int32_t frames) {
  int64_t e = 0;
  for (int32_t i = 0; i < frames; ++i) {
    const int64_t v = s[i] >> 8;
    e += (v * v) >> 8;
  }
  return e;
}

}  // namespace

// A few combs ring at their own pitches, so the same chord can excite the
// second, longer set far more or far less than the first: left alone, one
// side of a centred source would sound many dB louder than the other. The
// second set follows the first set's smoothed level, so the sides differ in
// detail only.
void QelFxPReverb::BalanceSecondSet(const int32_t* first, int32_t* second, int32_t frames) {
  // The gain the earlier blocks measured; this block's energies are for the
  // next one.
  firstEnergy_ += (BlockEnergy(first, frames) - firstEnergy_) >> kBalanceShift;
  secondEnergy_ += (BlockEnergy(second, frames) - secondEnergy_) >> kBalanceShift;
  if (secondGain_ != kOne) ZvDsp_Scale(frames, second, secondGain_);
  if (firstEnergy_ > kBalanceFloor && secondEnergy_ > kBalanceFloor) {
    const double ratio = std::sqrt(static_cast<double>(firstEnergy_) /
                                   static_cast<double>(secondEnergy_));
    const double g = ratio * kOne;
    secondGain_ = g < kMinSecondGain ? kMinSecondGain
                  : g > kMaxSecondGain ? kMaxSecondGain
                                       : static_cast<int32_t>(g);
  }
}

ZvResult QelFxPReverb::Process(int32_t* block, void*) {
  ZvMutexLock guard(lock_);
  if (!ready_ || !block) return error_ != ZV_OK ? error_ : ZV_ERR_ARG;
  levels_.Apply(this);
  int mix = BeginMix(block);
  if (mix != 0) {
    if (changes_ & kDerived) Recompute();
    if (changes_ & kClear) ClearState();
    changes_ = 0;
    const int32_t frames = format_.framesPerBlock;
    int32_t* in = lines_.scratch[0].get();
    int32_t* first = lines_.scratch[1].get();
    int32_t* second = lines_.scratch[2].get();
    int32_t* staged = lines_.scratch[3].get();
    const bool stereo = format_.channels == 2;
    const bool preDelay = lines_.preDelay.data != nullptr;

    if (stereo) ZvSampleConvert_Channels32(block, in, frames, 2, 1);
    else std::memcpy(in, block, sizeof(int32_t) * static_cast<size_t>(frames));
    RunSection(&dc_, in, frames);
    if (lpOn_) RunSection(&lp_, in, frames);
    if (hpOn_) RunSection(&hp_, in, frames);

    RunSet(0, in, first, frames);
    if (!stereo) {
      ZvDsp_Scale(frames, first, gain_);
      if (preDelay) RunPreDelay(first, block, frames);
      else std::memcpy(block, first, sizeof(int32_t) * static_cast<size_t>(frames));
    } else {
      RunSet(1, in, second, frames);
      BalanceSecondSet(first, second, frames);
      const int32_t w1 = ZvMul824((width_ + kOne) >> 1, gain_);
      const int32_t w2 = ZvMul824((kOne - width_) >> 1, gain_);
      int32_t* out = preDelay ? staged : block;
      int32_t widened = 0;
#if defined(ZV_SIMD_X86)
      if (ZvSimd_UseAvx2()) WidenAvx2(first, second, out, frames, w1, w2, &widened);
#endif
      for (int32_t i = widened; i < frames; ++i) {
        const int32_t a = first[i], b = second[i];
        out[2 * i] = ZvAddWrap(ZvMul824(a, w1), ZvMul824(b, w2));
        out[2 * i + 1] = ZvAddWrap(ZvMul824(a, w2), ZvMul824(b, w1));
      }
      if (preDelay) RunPreDelay(staged, block, 2 * frames);
    }
    if (mix == 2) EndMix(block);
  }
  levels_.Clear();
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// For tests

int32_t QelFxPReverb::CombFeedback() {
  ZvMutexLock guard(lock_);
  if (changes_ & kDerived) Recompute();
  changes_ &= ~static_cast<uint32_t>(kDerived);
  return feedback_;
}

int32_t QelFxPReverb::Damp() {
  CombFeedback();
  ZvMutexLock guard(lock_);
  return damp_;
}

int32_t QelFxPReverb::OutputGain() {
  CombFeedback();
  ZvMutexLock guard(lock_);
  return gain_;
}

int32_t QelFxPReverb::CombLength(int set, int index) {
  ZvMutexLock guard(lock_);
  if (set < 0 || set > 1 || index < 0 || index >= QEL_FX_REVERB_MAX_COMBS) return 0;
  return lengths_.combs[set][index];
}

int32_t QelFxPReverb::AllpassLength(int set, int index) {
  ZvMutexLock guard(lock_);
  if (set < 0 || set > 1 || index < 0 || index >= QEL_FX_REVERB_MAX_ALLPASSES) return 0;
  return lengths_.allpasses[set][index];
}

int32_t QelFxPReverb::ActiveCombs() {
  ZvMutexLock guard(lock_);
  return activeCombs_;
}

int32_t QelFxPReverb::ActiveAllpasses() {
  ZvMutexLock guard(lock_);
  return activeAllpasses_;
}

int32_t QelFxPReverb::PreDelayWords() {
  ZvMutexLock guard(lock_);
  return lines_.preDelay.data ? lines_.preDelay.length : 0;
}
