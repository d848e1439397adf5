/*
 * Feeds a block through one or two circular lines of 8.24 samples, reads each line at several taps
 * and writes the input plus the decayed tap sum back. QelFxPDelay receives the parameters and owns
 * the locks, while KSynthDelay owns the lines and the sample loop. Parameters that alter the line
 * size build new lines first and swap them in under lock_; decay and panning are stored under
 * lock_, and levels and modulation are atomics stored without it. Whoever needs both mutexes takes
 * changeLock_ before lock_. Lines, their lengths and the write position change together, because
 * the sample loop derives its indices from them.
 */
#include "fx/delay.h"

#include <cmath>
#include <new>
#include <utility>

#include "audio/zv_dsp.h"
#include "audio/zv_fixed.h"
#include "fx/fx_units_a.h"

namespace {

constexpr int32_t kOne = ZV_FIXED_ONE;
// Bounds the feedback: at 0.65 the weights 0.65, 0.4225, 0.1785, ... sum to about 1.28, and times
// the decay again that is about 0.83 per pass, so echoes die away. At 0.7 the same product would
// be about 1.04 and they could grow.
constexpr int32_t kDecayMax = 0xA66666;  // 0.65
// 3.4 in 8.24: a tap-count modulation of 1.0 adds three taps.
constexpr int64_t kTapCountModScale = 57042536;
// Modulated blocks use at most the four taps the editors offer.
constexpr int32_t kModulatedTapsMax = 4;
// The span of a line, tapSpacing x tapCount, stays below 128.0 s: the range
// of the 8.24 product it is computed from.
constexpr int64_t kLineSpanLimit = int64_t{1} << 31;

// GetParam returns everything as intptr_t, so strings travel as addresses. Pass only literals or
// other static storage, since the caller keeps a bare pointer.
intptr_t Text(const char* s) { return reinterpret_cast<intptr_t>(s); }

// Takes 64 bits so that a base plus its modulation can be summed without wrapping before it is
// limited.
int32_t Clamp64(int64_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : v > hi ? hi : static_cast<int32_t>(v);
}

// The trailing () zeroes the words, so a new line starts silent; nothrow turns exhaustion into
// null, which BuildLines handles.
int32_t* DefaultLineAllocator(size_t words) { return new (std::nothrow) int32_t[words](); }

std::atomic<KSynthDelayLineAllocator> g_lineAllocator{DefaultLineAllocator};

// The arguments are 64-bit, so the product is exact. A spacing of 8.0 s passes with 15 taps (120
// s) and is refused with 16 (128 s).
bool LineTooLong(int64_t tapSpacing, int64_t tapCount) {
  return tapSpacing * tapCount >= kLineSpanLimit;
}

// The second field is the id that takes modulation for the parameter; it is 0 for the two time
// parameters, which have none.
const QelFxModEntry kDelayMods[] = {
    {QEL_FX_DELAY_TAP_COUNT, QEL_FX_DELAY_TAP_COUNT_MOD, "Number of Taps", 1, {4, 1, 4}},
    {QEL_FX_DELAY_TIME_MULTIPLIER, 0, "Delay Time Multiplier", 1, {9, 0, 10}},
    {QEL_FX_DELAY_TIME_FINE, 0, "Delay Time Fine", 1, {kOne, kOne, 2 * kOne}},
    {QEL_FX_PARAM_DRY, QEL_FX_DELAY_DRY_MOD, "Dry Level", 1, {0, 0, kOne}},
    {QEL_FX_PARAM_WET, QEL_FX_DELAY_WET_MOD, "Wet Level", 1, {kOne, 0, kOne}},
    {QEL_FX_DELAY_DECAY, QEL_FX_DELAY_DECAY_MOD, "Decay", 1, {0x99999A, 0, kOne}},
    {QEL_FX_DELAY_PING_PONG_FREQUENCY, QEL_FX_DELAY_PING_PONG_FREQUENCY_MOD,
     "Ping Pong Frequency", 1, {0x400000, 0, 0x800000}},
    {QEL_FX_DELAY_PING_PONG_PHASE, QEL_FX_DELAY_PING_PONG_PHASE_MOD, "Ping Pong Phase", 1,
     {0x800000, 0, kOne}},
};
// The 8 is written by hand and must match the number of rows above.
const QelFxModTable kDelayModTable = {8, sizeof(QelFxModEntry), kDelayMods};

}  // namespace

void KSynthDelay_SetLineAllocator(KSynthDelayLineAllocator allocator) {
  g_lineAllocator = allocator ? allocator : DefaultLineAllocator;
}

// ---------------------------------------------------------------------------
// KSynthDelay

KSynthDelay::KSynthDelay() : sineTable_(ZvDsp_SineTable()) {
  // The member initializers have already run here, so the defaults feed the size: 0.75 s x 4 taps
  // x 11025 Hz = 33075 frames. If this allocation fails the engine still exists, without lines.
  KSynthDelayLines lines = BuildLines(tapSpacing, tapCount, sampleRate_, channels_);
  InstallLines(lines, tapCount, tapSpacing, sampleRate_, channels_);
  // InstallLines has just counted these first lines; the reset makes the count cover later
  // replacements only.
  generation_ = 0;
}

KSynthDelay::~KSynthDelay() = default;

int32_t KSynthDelay::LineFramesFor(int32_t tapSpacing, int32_t tapCount, int32_t sampleRate) {
  const int64_t span = int64_t{tapSpacing} * tapCount;
  if (span <= 0 || sampleRate <= 0) return 16;
  const float frames = static_cast<float>(span) * (1.0f / 16777216.0f) *
                       static_cast<float>(sampleRate);
  // 2147483520 is the largest float below 2^31. Converting anything at or above 2^31 to int32_t
  // would be undefined, so the result saturates first.
  const int32_t l = frames >= 2147483520.0f ? INT32_MAX : static_cast<int32_t>(frames);
  return l <= 16 ? 16 : l;
}

KSynthDelayLines KSynthDelay::BuildLines(int32_t tapSpacing, int32_t tapCount, int32_t sampleRate,
                                         int32_t channels) {
  KSynthDelayLines lines;
  lines.frames = LineFramesFor(tapSpacing, tapCount, sampleRate);
  const int64_t length = int64_t{lines.frames} * (channels == 2 ? 2 : 1);
  if (length > INT32_MAX) return lines;  // frames alone say what was wanted
  lines.length = static_cast<int32_t>(length);
  // Read once, so both lines of a pair come from the same allocator even if it is replaced
  // meanwhile.
  KSynthDelayLineAllocator allocate = g_lineAllocator;
  lines.left.reset(allocate(static_cast<size_t>(length)));
  if (lines.left && channels == 2) {
    lines.right.reset(allocate(static_cast<size_t>(length)));
    // Lines come as a full pair or not at all; InstallLines relies on this when it tests only the
    // left one.
    if (!lines.right) lines.left.reset();
  }
  return lines;
}

int64_t KSynthDelay::SpacingFor(int32_t timeMultiplier, int32_t timeFine) {
  // 0xA000000 is 10.0, the multiplier that leaves the fine value unscaled. With 9.0 the factor is
  // 2^-1 = 0.5, so a fine value of 1.5 gives 0.75 s.
  const float exponent =
      static_cast<float>(int64_t{timeMultiplier} - 0xA000000) * (1.0f / 16777216.0f);
  const float factor = static_cast<float>(std::pow(2.0, static_cast<double>(exponent)));
  const int64_t f = ZvTruncToInt32(static_cast<double>(factor) * 16777216.0);
  // The largest accepted settings, 16.0 and 2.0, give 64 x 2.0 = 128.0, which is 2^31 and no
  // longer fits 32 bits; hence the 64-bit result.
  return (f * timeFine) >> 24;
}

void KSynthDelay::InstallLines(KSynthDelayLines& lines, int32_t count, int32_t spacing,
                               int32_t sampleRate, int32_t channels) {
  std::swap(leftLine_, lines.left);
  std::swap(rightLine_, lines.right);
  std::swap(lineFrames_, lines.frames);
  std::swap(lineLength_, lines.length);
  // Without lines the block keeps no geometry the loops could walk.
  if (!leftLine_) lineLength_ = 0;
  tapCount = count;
  tapSpacing = spacing;
  sampleRate_ = sampleRate;
  channels_ = channels;
  // The new lines may be shorter than the old position, so it cannot be carried over.
  writeIndex_ = 0;
  ++generation_;
  // A larger tap count brings in entries of tapPan_ that were not computed for the old one.
  ComputePans(pingPongFrequency_, pingPongPhase_, tapCount);
}

void KSynthDelay::ComputePans(int32_t frequency, int32_t phase, int32_t count) {
  // Phase and frequency count in turns: tap i sits at
  // sin(2 pi (phase + (i + 1) frequency)).
  uint32_t acc = static_cast<uint32_t>(phase) + static_cast<uint32_t>(frequency);
  if (count > KSYNTH_DELAY_MAX_TAPS) count = KSYNTH_DELAY_MAX_TAPS;
  for (int32_t i = 0; i < count; ++i) {
    // The top 12 fraction bits pick one of 4096 table steps per turn, and the mask drops whole
    // turns, which also makes negative phases work. With phase 0.5 and frequency 0.25 the taps sit
    // at 0.75, 1.0, 1.25 and 1.5 turns: left, centre, right, centre.
    tapPan_[i] = sineTable_[(acc >> 12) & 4095];
    acc += static_cast<uint32_t>(frequency);
  }
}

void KSynthDelay::SetPingPongFrequency(int32_t v) {
  if (v < 0) return;
  pingPongFrequency_ = v;
  ComputePans(pingPongFrequency_, pingPongPhase_, tapCount);
}

void KSynthDelay::SetPingPongPhase(int32_t v) {
  pingPongPhase_ = v;
  ComputePans(pingPongFrequency_, pingPongPhase_, tapCount);
}

// Only the upper end is limited here; a negative value is stored and Process raises it to 0.
void KSynthDelay::SetDecay(int32_t v) { decay_ = v > kDecayMax ? kDecayMax : v; }

// The caller holds the unit's lock, as Process writes the same words. Without lines lineLength_ is
// 0 and nothing is touched.
void KSynthDelay::Clear() {
  for (int32_t i = 0; i < lineLength_; ++i) {
    if (leftLine_) leftLine_[i] = 0;
    if (rightLine_) rightLine_[i] = 0;
  }
}

// Runs after each block, including one whose wet level was 0, so a modulation value does not wait
// for a later block.
void KSynthDelay::ClearModulation() {
  modulationPending = 0;
  tapCountModulation = 0;
  wetModulation = 0;
  dryModulation = 0;
  decayModulation = 0;
  pingPongFrequencyModulation = 0;
  pingPongPhaseModulation = 0;
}

void KSynthDelay::RunWetSilent(int32_t* samples, int32_t count) {
  for (int32_t i = 0; i < count; ++i) samples[i] = 0;
}

void KSynthDelay::Process(QelFxP* unit, int32_t* samples, const ZvAudioFormat& format) {
  int64_t d = decay_;
  int32_t n = tapCount;
  if (modulationPending) {
    // The shift rounds down, so +1.0 adds three taps while -1.0 (-3.4) removes four; the lower
    // limit further down catches a result of 0 or less.
    n = ZvSaturate32(tapCount + ((int64_t{tapCountModulation} * kTapCountModScale) >> 48));
    d = int64_t{decay_} + decayModulation;
    // The levels stay modulated until the next modulated block or the next
    // level parameter; the bases keep what the parameters set.
    unit->QelFxP::SetParam(QEL_FX_PARAM_DRY,
                           Clamp64(int64_t{dryBase} + dryModulation, 0, kOne));
    // The qualified call bypasses QelFxPDelay::SetParam, which would store the modulated level as
    // the new base and let modulation pile up from block to block.
    unit->QelFxP::SetParam(QEL_FX_PARAM_WET,
                           Clamp64(int64_t{wetBase} + wetModulation, 0, kOne));
    if (channels_ == 2 && n > 0) {
      const int32_t f =
          Clamp64(int64_t{pingPongFrequency_} + pingPongFrequencyModulation, 0, kOne);
      const int32_t p = Clamp64(int64_t{pingPongPhase_} + pingPongPhaseModulation, 0, kOne);
      // n is not limited to four yet, but ComputePans stops at the size of tapPan_.
      ComputePans(f, p, n);
    }
    // The lower bound protects the divisions by n below. The upper one applies whichever input was
    // modulated: 12 taps become 4, spread over the same line.
    n = n < 1 ? 1 : n > kModulatedTapsMax ? kModulatedTapsMax : n;
  }

  // A result of 2 has to be matched by EndMix on every later way out, the silent one included.
  const int r = unit->BeginMix(samples);
  if (r == 0) return;  // wet level 0: the lines keep their content
  const int32_t decay = Clamp64(d, 0, kDecayMax);
  // A null block still takes the level and pan changes above, but no sample is read and the write
  // position stays.
  const int32_t count = samples ? format.samplesPerBlock : 0;
  const int32_t len = lineLength_;

  if (!leftLine_ || (channels_ == 2 && !rightLine_) || len <= 0) {
    // Lines that could not be allocated: the wet path is silent until a
    // rebuild succeeds.
    RunWetSilent(samples, count);
    if (r == 2) unit->EndMix(samples);
    return;
  }

  // Per block: tap weights d^(2^i), positions, and with two channels the
  // gains that keep the nearer side of each tap at unity.
  int32_t weight[KSYNTH_DELAY_MAX_TAPS];
  int32_t leftGain[KSYNTH_DELAY_MAX_TAPS];
  int32_t rightGain[KSYNTH_DELAY_MAX_TAPS];
  const float s = static_cast<float>(lineFrames_) / static_cast<float>(n);
  // Scales the tap sum to its mean, so the output level does not rise with the number of taps.
  const int32_t inverse = kOne / n;
  int32_t g = decay;
  for (int32_t i = 0; i < n; ++i) {
    // Squaring each time makes the weights fall quickly: a decay of 0.6 gives 0.6, 0.36, 0.1296
    // and 0.0168.
    weight[i] = g;
    g = ZvMul824(g, g);
    const int32_t pan = tapPan_[i];
    // A pan of -1.0 gives gains 1.0 left and 0 right, +1.0 the reverse, and 0 leaves both at 1.0.
    leftGain[i] = pan >= 0 ? kOne - pan : kOne;
    rightGain[i] = pan >= 0 ? kOne : kOne + pan;
    // The last tap lands on the line's end and is pulled back one frame. For 33075 mono frames and
    // 4 taps the offsets are 8268, 16537, 24806 and 33074, so tap 0 hears 24807 frames back and
    // tap 3 the frame just before.
    int32_t o = static_cast<int32_t>(static_cast<float>(i + 1) * s);
    if (o >= lineFrames_) o = lineFrames_ - 1;
    // Reading o frames ahead of the write position hears what was written
    // lineLength - o words (frames) ago.
    tapOffset_[i] = o * channels_;
  }

  int32_t* left = leftLine_.get();
  int32_t* right = rightLine_.get();
  int32_t w = writeIndex_;
  if (channels_ == 2) {
    for (int32_t k = 0; k + 1 < count; k += 2) {
      // The position moves one word per frame, also with two channels, where each line has its own
      // channel's samples.
      if (++w >= len) w = 0;
      int32_t sumL = 0, sumR = 0;
      for (int32_t i = 0; i < n; ++i) {
        int32_t idx = w + tapOffset_[i];
        // Position and offset are both below len, so one subtraction is enough to wrap.
        if (idx >= len) idx -= len;
        sumL = ZvAddWrap(sumL, ZvMul824(ZvMul824(left[idx], weight[i]), leftGain[i]));
        sumR = ZvAddWrap(sumR, ZvMul824(ZvMul824(right[idx], weight[i]), rightGain[i]));
      }
      // The input is saved first because the output replaces it in the same buffer and the line
      // still needs it.
      const int32_t xl = samples[k], xr = samples[k + 1];
      samples[k] = ZvMul824(sumL, inverse);
      samples[k + 1] = ZvMul824(sumR, inverse);
      // Written after the taps are read: an offset of 0, possible when 20 taps share 16 frames,
      // reads the very word replaced here. The feedback takes the full sum, not the mean.
      left[w] = ZvAddWrap(xl, ZvMul824(sumL, decay));
      right[w] = ZvAddWrap(xr, ZvMul824(sumR, decay));
    }
  } else {
    for (int32_t k = 0; k < count; ++k) {
      if (++w >= len) w = 0;
      int32_t sum = 0;
      for (int32_t i = 0; i < n; ++i) {
        int32_t idx = w + tapOffset_[i];
        if (idx >= len) idx -= len;
        sum = ZvAddWrap(sum, ZvMul824(left[idx], weight[i]));
      }
      const int32_t x = samples[k];
      samples[k] = ZvMul824(sum, inverse);
      left[w] = ZvAddWrap(x, ZvMul824(sum, decay));
    }
  }
  writeIndex_ = w;
  if (r == 2) unit->EndMix(samples);
}

// ---------------------------------------------------------------------------
// QelFxPDelay

QelFxPDelay::QelFxPDelay() = default;

QelFxPDelay::~QelFxPDelay() = default;

int QelFxPDelay::Init(const QelFxCreateRecord* record) {
  delayFormat_ = ZvAudioFormat{};
  // Null only if the engine object itself cannot be allocated; missing lines do not make Init
  // fail.
  engine_.reset(new (std::nothrow) KSynthDelay());
  if (!engine_) return 0;
  return QelFxP::Init(record);
}

// The caller holds changeLock_, so the settings passed in cannot change between building and
// installing. A null format keeps the current one.
void QelFxPDelay::Rebuild(int32_t count, int32_t spacing, int32_t sampleRate, int32_t channels,
                          const ZvAudioFormat* format) {
  KSynthDelayLines lines = KSynthDelay::BuildLines(spacing, count, sampleRate, channels);
  {
    ZvMutexLock guard(lock_);
    // Format and lines change in one locked step, so no block runs with a new channel count on old
    // lines.
    if (format) {
      delayFormat_ = *format;
      QelFxP::SetFormat(format);
    }
    engine_->InstallLines(lines, count, spacing, sampleRate, channels);
  }
  // lines now holds the old pair, released here after the lock.
}

ZvResult QelFxPDelay::SetFormat(const ZvAudioFormat* format) {
  if (!QelFx_IsUsableFormat(format)) return ZV_ERR_ARG;
  if (!engine_) return QelFxP::SetFormat(format);
  ZvMutexLock change(changeLock_);
  // Spacing is kept in seconds, so only the frame count follows the rate: 3.0 s is 33075 frames at
  // 11025 Hz and 132300 at 44100 Hz.
  Rebuild(engine_->tapCount, engine_->tapSpacing, format->sampleRate, format->channels, format);
  return ZV_OK;
}

// Runs under changeLock_. Past the length check the spacing is below 2^31, so the narrowing cast
// loses nothing.
void QelFxPDelay::ChangeSpacing(int32_t multiplier, int32_t fine) {
  KSynthDelay& e = *engine_;
  const int64_t spacing = KSynthDelay::SpacingFor(multiplier, fine);
  // A change that would make the line span 128 s or more is refused whole.
  if (spacing >= 0 && LineTooLong(spacing, e.tapCount)) return;
  e.timeMultiplier = multiplier;
  e.timeFine = fine;
  // Different settings can mean the same spacing, such as 9.0 with 2.0 and 10.0 with 1.0 (both 1.0
  // s); then the lines and their content stay.
  if (spacing >= 0 && spacing != e.tapSpacing)
    Rebuild(e.tapCount, static_cast<int32_t>(spacing), e.SampleRate(), e.Channels(), nullptr);
}

// Out-of-range, unchanged or refused line settings are ignored and still answer ZV_OK, so the
// result does not tell whether a change was made.
ZvResult QelFxPDelay::SetParam(int32_t id, intptr_t value) {
  const int32_t v = static_cast<int32_t>(value);
  if (!engine_) return QelFxP::SetParam(id, value);
  KSynthDelay& e = *engine_;
  switch (id) {
    case QEL_FX_PARAM_DRY:
      // Kept apart from the level in QelFxP, which Process overwrites with modulated values; the
      // next modulation starts again from here.
      e.dryBase = v;
      return QelFxP::SetParam(id, value);
    case QEL_FX_PARAM_WET:
      e.wetBase = v;
      return QelFxP::SetParam(id, value);
    case QEL_FX_PARAM_NOTE_STOP: {
      ZvMutexLock guard(lock_);
      e.Clear();
      return ZV_OK;
    }
    case QEL_FX_DELAY_TAP_COUNT: {
      ZvMutexLock change(changeLock_);
      // Compared under changeLock_, since another thread may be changing the tap count.
      if (v < 1 || v > KSYNTH_DELAY_MAX_TAPS || v == e.tapCount) return ZV_OK;
      if (LineTooLong(e.tapSpacing, v)) return ZV_OK;
      Rebuild(v, e.tapSpacing, e.SampleRate(), e.Channels(), nullptr);
      return ZV_OK;
    }
    case QEL_FX_DELAY_TIME_MULTIPLIER: {
      // 2^(m - 10) must stay below 128.0.
      if (v < 1 || v > 16) return ZV_OK;
      ZvMutexLock change(changeLock_);
      const int32_t m = v << 24;
      if (m != e.timeMultiplier) ChangeSpacing(m, e.timeFine);
      return ZV_OK;
    }
    case QEL_FX_DELAY_TIME_FINE: {
      if (v < kOne || v > 2 * kOne) return ZV_OK;
      ZvMutexLock change(changeLock_);
      if (v != e.timeFine) ChangeSpacing(e.timeMultiplier, v);
      return ZV_OK;
    }
    case QEL_FX_DELAY_DECAY: {
      ZvMutexLock guard(lock_);
      e.SetDecay(v);
      return ZV_OK;
    }
    case QEL_FX_DELAY_PING_PONG_FREQUENCY: {
      ZvMutexLock guard(lock_);
      e.SetPingPongFrequency(v);
      return ZV_OK;
    }
    case QEL_FX_DELAY_PING_PONG_PHASE: {
      ZvMutexLock guard(lock_);
      e.SetPingPongPhase(v);
      return ZV_OK;
    }
    case QEL_FX_DELAY_TAP_COUNT_MOD: e.tapCountModulation = v; break;
    case QEL_FX_DELAY_WET_MOD: e.wetModulation = v; break;
    case QEL_FX_DELAY_DRY_MOD: e.dryModulation = v; break;
    case QEL_FX_DELAY_DECAY_MOD: e.decayModulation = v; break;
    case QEL_FX_DELAY_PING_PONG_FREQUENCY_MOD: e.pingPongFrequencyModulation = v; break;
    case QEL_FX_DELAY_PING_PONG_PHASE_MOD: e.pingPongPhaseModulation = v; break;
    default: return QelFxP::SetParam(id, value);
  }
  // Set after the value is stored, so a block that sees the flag also finds the value that raised
  // it.
  e.modulationPending = 1;
  return ZV_OK;
}

intptr_t QelFxPDelay::GetParam(int32_t id) {
  switch (id) {
    case QEL_FX_PARAM_EDITOR_PATH: return Text("corvastrelle/synvale/p/delay/gui2");
    // Points to static data: the caller must not free it.
    case QEL_FX_PARAM_MOD_TABLE: return reinterpret_cast<intptr_t>(&kDelayModTable);
    case QEL_FX_PARAM_DISPLAY_NAME: return Text("Delay");
    default: return QelFxP::GetParam(id);
  }
}

ZvResult QelFxPDelay::Process(int32_t* block, void*) {
  if (!engine_) return ZV_OK;
  ZvMutexLock guard(lock_);
  engine_->Process(this, block, delayFormat_);
  // Still under the lock, so clearing belongs to the block that used the values.
  engine_->ClearModulation();
  return ZV_OK;
}
