/*
 * Computes one cycle of a wave into a small sample array and lets the tone generator base play it
 * as a looped sample. Parameter changes update levels and segment lengths and mark the wave; the
 * next Process rebuilds it before playing, so several changes between blocks cost one rebuild.
 * Noise takes a separate path that writes the block directly. The base adds its output to the
 * buffer it is given, so Process has to clear that buffer first unless the incoming signal is to
 * be kept. SetFormat must run before Process to size the ring buffer and hand over the wave.
 */
#include "fx/oscillator.h"

#include <cmath>
#include <cstring>
#include <new>

#include "foundation/zv_time.h"
#include "fx/control_units.h"
#include "fx/fx_units_tg.h"

namespace {

constexpr int32_t kOne = ZV_FIXED_ONE;
constexpr int32_t kPercent = 167772;      // 1 % of a cycle in 8.24 (100 % is 0xFFFFF0)
constexpr int32_t kLeastSegment = 167772;  // the shortest rise or fall of the STS shape
constexpr int32_t kFifty = 50 * kOne;
constexpr double kPi = 3.14159265358979323846;

intptr_t Text(const char* s) { return reinterpret_cast<intptr_t>(s); }

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// One cycle of a sine, 32768 x sin(2 pi i / 128) truncated and kept inside
// the 16-bit range.
struct SineWave {
  int16_t s[QEL_FX_OSC_WAVE_SAMPLES];
  SineWave() {
    for (int i = 0; i < QEL_FX_OSC_WAVE_SAMPLES; ++i) {
      // Sample 32 comes to 32768 and sample 96 to -32768; they are clipped to 32767 and -32767,
      // which keeps the two halves symmetrical.
      double v = std::trunc(32768.0 * std::sin(2.0 * kPi * i / QEL_FX_OSC_WAVE_SAMPLES));
      s[i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32767 ? -32767 : v);
    }
  }
};

const int16_t* Sine() {
  static const SineWave wave;
  return wave.s;
}

// An 8.24 level stored as a 16-bit sample: divided by 512 (truncating toward
// zero) and kept inside the 16-bit range, so that a full-scale 1.0 or a level
// beyond +-1.0 cannot wrap into the opposite sign.
int16_t ToSample(int64_t level) {
  // For example 1.0 is 16777216, and 16777216 / 512 = 32768, which is clipped to 32767.
  return static_cast<int16_t>(Clamp64(level / 512, -32768, 32767));
}

const QelFxModEntry kOscModEntries[] = {
    {QEL_FX_OSC_SQUARE, QEL_FX_OSC_SQUARE_MOD, "Square Ratio", 1, {0, 100 * kOne, kFifty}},
    {QEL_FX_TG_FIXED_FREQUENCY, QEL_FX_TG_PITCH_MOD, "Frequency", 1, {0, 5 * kOne, 0x666666}},
    {QEL_FX_OSC_AMPLITUDE, QEL_FX_OSC_AMPLITUDE_MOD, "Amplitude", 1, {0, kOne, kOne}},
    {QEL_FX_OSC_UP_DOWN, QEL_FX_OSC_UP_DOWN_MOD, "Up/Down Ratio", 1, {0, 100 * kOne, kFifty}},
    {QEL_FX_OSC_SLANT, QEL_FX_OSC_SLANT_MOD, "Slant Ratio", 1, {0, 100 * kOne, kFifty}},
    {QEL_FX_OSC_MINIMUM, QEL_FX_OSC_MINIMUM_MOD, "Minimum", 1, {-kOne, kOne, -kOne}},
    {QEL_FX_OSC_MAXIMUM, QEL_FX_OSC_MAXIMUM_MOD, "Maximum", 1, {-kOne, kOne, kOne}},
    {QEL_FX_TG_GLIDE, QEL_FX_TG_GLIDE_MOD, "Portamento", 1, {0, 100 * kOne, kFifty}},
};
// The leading 8 is the number of rows above and must change with them.
const QelFxModTable kOscModTable = {8, static_cast<int32_t>(sizeof(QelFxModEntry)),
                                    kOscModEntries};

// Envelope ids and the articulation words they fill.
struct EnvelopeWord {
  int32_t id;
  int word;
};
const EnvelopeWord kEnvelopeWords[] = {
    {QEL_FX_ENV_DELAY, QEL_FX_TG_ART_DELAY},
    {QEL_FX_ENV_ATTACK, QEL_FX_TG_ART_ATTACK},
    {QEL_FX_ENV_HOLD, QEL_FX_TG_ART_HOLD},
    {QEL_FX_ENV_DECAY, QEL_FX_TG_ART_DECAY},
    {QEL_FX_ENV_POST_ATTACK, QEL_FX_TG_ART_POST_ATTACK},
    {QEL_FX_ENV_POST_HOLD, QEL_FX_TG_ART_POST_HOLD},
    {QEL_FX_ENV_RELEASE, QEL_FX_TG_ART_RELEASE},
    {QEL_FX_ENV_ATTACK_PERCENT, QEL_FX_TG_ART_ATTACK_PERCENT},
    {QEL_FX_ENV_SUSTAIN_PERCENT, QEL_FX_TG_ART_SUSTAIN},
    {QEL_FX_ENV_POST_ATTACK_PERCENT, QEL_FX_TG_ART_POST_ATTACK_PERCENT},
};

}  // namespace

QelFxPTgOsc::QelFxPTgOsc() : randomState_(ZvTime_TickMs()) {}

QelFxPTgOsc::~QelFxPTgOsc() = default;

int QelFxPTgOsc::Init(const QelFxCreateRecord* record) {
  ownFormat_ = ZvAudioFormat{};
  ringBuffer_.reset();
  ringSamples_ = 0;

  waveRecord_ = QelFxTgWave();
  waveRecord_.bitsPerSample = 16;
  waveRecord_.sampleRate = QEL_FX_OSC_WAVE_RATE;
  waveRecord_.unityNote = 60;
  waveRecord_.loopCount = 1;
  waveRecord_.loopType = 0;  // loops for as long as the note plays
  waveRecord_.loopStart = 0;
  waveRecord_.loopLength = QEL_FX_OSC_WAVE_SAMPLES;
  // The record points into this object, so BuildWave changes the samples in place and the record
  // itself needs no update.
  waveRecord_.data = waveSamples_;
  waveRecord_.length = QEL_FX_OSC_WAVE_SAMPLES;

  int32_t* w = ownArticulation_.words;
  // Words not set below stay 0, not QEL_FX_TG_ABSENT.
  std::memset(w, 0, sizeof ownArticulation_.words);
  w[0] = static_cast<int32_t>(sizeof(QelFxTgArticulation));
  w[QEL_FX_TG_ART_GAIN] = kOne;
  w[QEL_FX_TG_ART_ATTACK] = 10;
  w[QEL_FX_TG_ART_HOLD] = 10;
  w[QEL_FX_TG_ART_DECAY] = 50;
  w[QEL_FX_TG_ART_RELEASE] = 500;
  w[QEL_FX_TG_ART_SUSTAIN] = 70;
  w[QEL_FX_TG_ART_LFO_A_DELAY] = 100;
  w[QEL_FX_TG_ART_LFO_B_DELAY] = 100;
  w[QEL_FX_TG_ART_ATTACK_PERCENT] = 100;
  w[QEL_FX_TG_ART_POST_ATTACK_PERCENT] = 70;

  minimum_ = -kOne;
  maximum_ = kOne;
  amplitude_ = kOne;
  upDownRatio_ = squareRatio_ = slantRatio_ = kFifty;
  ringModulate_ = 0;
  SetShape(0);

  if (!QelFxPTg::Init(record)) return 0;
  // In add mode the base mixes into what the buffer already holds, which is why Process clears it
  // beforehand.
  QelFxPTg::SetParam(QEL_FX_TG_ADD, 1);
  return 1;
}

int32_t QelFxPTgOsc::BlockSamples() const {
  // Zero before a format is set. A negative count must not get through, since Process converts it
  // to size_t for memset.
  return ownFormat_.samplesPerBlock > 0 ? ownFormat_.samplesPerBlock : 0;
}

void QelFxPTgOsc::HandWaveToBase() {
  // rec lasts for this call only, while the wave and articulation it points to are members that
  // live as long as the unit.
  QelFxTgStartRecord rec;
  rec.wave = &waveRecord_;
  rec.articulation = &ownArticulation_;
  rec.drum = 0;
  QelFxPTg::SetParam(QEL_FX_TG_CHANGE_WAVE, reinterpret_cast<intptr_t>(&rec));
}

ZvResult QelFxPTgOsc::SetFormat(const ZvAudioFormat* format) {
  if (!format) return ZV_ERR_ARG;
  ownFormat_ = *format;
  ZvResult r = QelFxPTg::SetFormat(format);
  // The ring buffer holds one block of the oscillator's own output; made
  // here (at least one word, the control value) rather than on the audio
  // thread.
  int32_t samples = BufferSamples(ownFormat_);
  if (samples < 1) samples = 1;
  ringBuffer_.reset(new (std::nothrow) int32_t[static_cast<size_t>(samples)]);
  // A failed allocation does not change the result of SetFormat. It shows up in Process as
  // ZV_ERR_NOMEM, and only while ring modulation is on.
  ringSamples_ = ringBuffer_ ? samples : 0;
  HandWaveToBase();
  return r;
}

// ---------------------------------------------------------------------------
// Shapes

void QelFxPTgOsc::SetShape(int32_t shape) {
  shape_ = shape;
  switch (shape) {
    case 1: shapeFunction_ = ShapeSawLeft; break;
    case 2: shapeFunction_ = ShapeSawRight; break;
    case 3: shapeFunction_ = ShapeTriangle; break;
    case 4: shapeFunction_ = ShapeSquare; break;
    case 5: shapeFunction_ = ShapeSts; break;
    default: shapeFunction_ = nullptr; break;
  }
  // The other shapes do not read the segment lengths.
  if (shape == 4 || shape == 5) ComputeSegments();
  rebuildWave_ = 1;
}

void QelFxPTgOsc::ComputeSegments() {
  // Percent to a fraction of a cycle (100 % is 0xFFFFF0).
  int64_t a = (int64_t{upDownRatio_} * kPercent) >> 24;
  int64_t b = (int64_t{squareRatio_} * kPercent) >> 24;
  int64_t c = (int64_t{slantRatio_} * kPercent) >> 24;
  if (modulated_) {
    // The offsets are already fractions of a cycle, so they are added after the percent
    // conversion: an offset of 0.1 moves a ratio of 50 % to about 60 %.
    a += upDownMod_;
    b += squareMod_;
    c += slantMod_;
  }
  a = Clamp64(a, 0, kOne);
  b = Clamp64(b, 0, kOne);
  if (c > kOne) c = kOne;
  // c has no lower limit; the rise below is raised to its least length.
  if (c < -kOne) c = -kOne;
  int64_t square = (b * a) >> 24;
  int64_t rise = ((a - square) * c) >> 24;
  // The least length keeps the divisors in ShapeSts above zero. Raised segments can add up to more
  // than the up part; with an up/down ratio of 0 the wave rises for 1 % of the cycle and then
  // drops straight to the bottom.
  if (rise < kLeastSegment) rise = kLeastSegment;
  int64_t fall = a - rise - square;
  if (fall < kLeastSegment) fall = kLeastSegment;
  upDownLength_ = static_cast<int32_t>(a);
  squareLength_ = static_cast<int32_t>(square);
  riseLength_ = static_cast<int32_t>(rise);
  fallLength_ = static_cast<int32_t>(fall);
  topEnd_ = static_cast<int32_t>(rise + square);
  topEndTwice_ = 2 * topEnd_;
}

int32_t QelFxPTgOsc::ShapeSawLeft(const QelFxPTgOsc&, int32_t x) {
  // Phase 0 gives -1.0, 0.5 gives 0 and 0.75 gives 0.5.
  return ZvSaturate32((int64_t{x} - kOne / 2) * 2);
}

int32_t QelFxPTgOsc::ShapeSawRight(const QelFxPTgOsc&, int32_t x) {
  return ZvSaturate32((kOne / 2 - int64_t{x}) * 2);
}

int32_t QelFxPTgOsc::ShapeTriangle(const QelFxPTgOsc&, int32_t x) {
  int64_t p = x;
  // Climbs from -1.0 at phase 0 through 0 at 0.25 to 1.0 at 0.5, then falls back through 0 at
  // 0.75.
  return ZvSaturate32(p < kOne / 2 ? (p - kOne / 4) * 4 : (3 * (kOne / 4) - p) * 4);
}

int32_t QelFxPTgOsc::ShapeSquare(const QelFxPTgOsc& u, int32_t x) {
  // The duty cycle comes from the up/down ratio alone; the square and slant ratios do not affect
  // this shape.
  return x < u.upDownLength_ ? kOne : -kOne;
}

int32_t QelFxPTgOsc::ShapeSts(const QelFxPTgOsc& u, int32_t x) {
  // The segments are never shorter than kLeastSegment once computed; a unit
  // whose segments were never computed holds the bottom.
  if (u.riseLength_ <= 0 || u.fallLength_ <= 0) return -kOne;
  const int64_t x2 = int64_t{x} * 2;
  int64_t v;
  if (x > u.topEnd_ && x > u.upDownLength_) {
    v = -kOne;
  } else if (x > u.topEnd_) {
    // The distance into the fall is doubled because the level travels 2.0, from 1.0 to -1.0.
    // Halfway through the fall the quotient is 1.0 and the level 0. The rise below works the same
    // way, starting from -1.0.
    v = kOne - (x2 - u.topEndTwice_) * kOne / u.fallLength_;
  } else if (x > u.riseLength_) {
    v = kOne;
  } else {
    v = x2 * kOne / u.riseLength_ - kOne;
  }
  return ZvSaturate32(v);
}

void QelFxPTgOsc::BuildWave() {
  // Each shape spans -1.0 to 1.0 and is scaled by half and shifted by mid. A minimum of 0 and a
  // maximum of 1.0 make both 0.5, so -1.0 maps to 0 and 1.0 to 1.0. A minimum above the maximum
  // makes half negative and turns the wave upside down.
  const int64_t half = (int64_t{maximum_} - minimum_) >> 1;
  const int64_t mid = minimum_ + half;
  const int16_t* sine = Sine();
  if (shape_ == 0) {
    // At full range the scaling would give back the same samples, so the table is copied.
    if (minimum_ == -kOne && maximum_ == kOne) {
      std::memcpy(waveSamples_, sine, sizeof waveSamples_);
      return;
    }
    for (int i = 0; i < QEL_FX_OSC_WAVE_SAMPLES; ++i)
      waveSamples_[i] = ToSample(((int64_t{sine[i]} * 512 * half) >> 24) + mid);
    return;
  }
  ShapeFunction f = shapeFunction_;
  if (!f) return;  // noise, or an unknown shape: the wave built last plays on
  for (int i = 0; i < QEL_FX_OSC_WAVE_SAMPLES; ++i) {
    // Shifting by 17 spreads the 128 samples over one cycle of 2^24: sample 64 is at phase 0.5,
    // and the last one stays below 1.0.
    int64_t v = f(*this, i << 17);
    if (v >= kOne) v = kOne - 1;
    waveSamples_[i] = ToSample(((v * half) >> 24) + mid);
  }
}

void QelFxPTgOsc::FillNoise(int32_t* block) {
  const int32_t n = controlMode_ ? 1 : BlockSamples();
  const bool full = minimum_ == -kOne && maximum_ == kOne;
  const int64_t half = (int64_t{maximum_} - minimum_) >> 1;
  const int64_t mid = minimum_ + half;
  for (int32_t i = 0; i < n; ++i) {
    randomState_ = randomState_ * 1664525u + 1013904223u;
    // The low 25 bits give 0..33554431; taking off 1.0 leaves -1.0 up to one step below 1.0. The
    // generator's unsigned arithmetic wraps by design.
    int32_t value = static_cast<int32_t>(randomState_ & 0x1FFFFFF) - kOne;
    block[i] = full ? value : ZvSaturate32(((int64_t{value} * half) >> 24) + mid);
  }
  // Noise never reaches the base, so the amplitude has to be applied here; the base's envelope and
  // volume modulation do not act on it.
  if (amplitude_ != kOne) ZvDsp_Scale(n, block, amplitude_);
}

// ---------------------------------------------------------------------------

ZvResult QelFxPTgOsc::Process(int32_t* block, void* aux) {
  if (!block) return ZV_ERR_ARG;
  if (shape_ == 6) {
    FillNoise(block);
    return 0;
  }
  if (rebuildWave_) {
    rebuildWave_ = 0;
    BuildWave();
  }
  const int32_t samples = BlockSamples();
  // Checked before the block is cleared, so that the caller's samples survive the error.
  if (ringModulate_ == 1 && !ringBuffer_) return ZV_ERR_NOMEM;
  if (controlMode_) {
    block[0] = 0;
  } else if (ringModulate_ == 0) {
    std::memset(block, 0, sizeof(int32_t) * static_cast<size_t>(samples));
  }
  if (ringModulate_ != 1) return QelFxPTg::Process(block, aux);

  int32_t* ring = ringBuffer_.get();
  std::memset(ring, 0, sizeof(int32_t) * static_cast<size_t>(ringSamples_));
  ZvResult r = QelFxPTg::Process(ring, aux);
  // The smaller count keeps the loop inside both the block and the ring buffer.
  const int32_t n = controlMode_ ? 1 : (samples < ringSamples_ ? samples : ringSamples_);
  for (int32_t i = 0; i < n; ++i) block[i] = ZvMul824(ring[i], block[i]);
  return r;
}

ZvResult QelFxPTgOsc::SetParam(int32_t id, intptr_t value) {
  const int32_t v = static_cast<int32_t>(value);
  // Envelope ids are caught before the switch and stored only in the articulation, without a call
  // to the base.
  for (const EnvelopeWord& e : kEnvelopeWords) {
    if (e.id == id) {
      ownArticulation_.words[e.word] = v;
      return ZV_OK;
    }
  }
  switch (id) {
    case QEL_FX_PARAM_CONTROL_RATE:
      // Once at control rate, always: any value switches it on.
      controlMode_ = 1;
      return QelFxPTg::SetParam(QEL_FX_PARAM_CONTROL_RATE, 1);
    case QEL_FX_PARAM_NOTE_ON: {
      // The caller's record stays as it was: the oscillator's wave and
      // articulation go into a copy.
      QelFxTgStartRecord start;
      if (!QelFxTg_CopyStartRecord(reinterpret_cast<const QelFxNoteRecord*>(value), &start))
        return ZV_ERR_ARG;
      start.wave = &waveRecord_;
      start.articulation = &ownArticulation_;
      // A bank region's shape reads the region's articulation (its decibel
      // range, pitch envelope and key group); the oscillator plays its own.
      start.shape = nullptr;
      return QelFxPTg::SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&start));
    }
    case QEL_FX_OSC_SHAPE: SetShape(v); return ZV_OK;
    case QEL_FX_OSC_AMPLITUDE:
      // Kept here for FillNoise as well as passed on, since the base applies the volume to the
      // other shapes.
      amplitude_ = v;
      QelFxPTg::SetParam(QEL_FX_TG_VOLUME, value);
      return ZV_OK;
    case QEL_FX_OSC_UP_DOWN:
    case QEL_FX_OSC_SQUARE:
    case QEL_FX_OSC_SLANT:
    case QEL_FX_OSC_MINIMUM:
    case QEL_FX_OSC_MAXIMUM:
      if (id == QEL_FX_OSC_UP_DOWN) upDownRatio_ = v;
      if (id == QEL_FX_OSC_SQUARE) squareRatio_ = v;
      if (id == QEL_FX_OSC_SLANT) slantRatio_ = v;
      if (id == QEL_FX_OSC_MINIMUM) minimum_ = v;
      if (id == QEL_FX_OSC_MAXIMUM) maximum_ = v;
      // Segments are recomputed at once, but the samples wait for the next Process. A new level
      // limit leaves the segment lengths as they were and needs only the rebuild.
      ComputeSegments();
      rebuildWave_ = 1;
      return ZV_OK;
    case QEL_FX_OSC_SQUARE_MOD:
    case QEL_FX_OSC_AMPLITUDE_MOD:
    case QEL_FX_OSC_UP_DOWN_MOD:
    case QEL_FX_OSC_SLANT_MOD:
    case QEL_FX_OSC_MINIMUM_MOD:
    case QEL_FX_OSC_MAXIMUM_MOD:
      // The flag stays set, so the ratio offsets remain in force until new values replace them;
      // sending 0 removes one.
      modulated_ = 1;
      if (id == QEL_FX_OSC_SQUARE_MOD) squareMod_ = v;
      if (id == QEL_FX_OSC_UP_DOWN_MOD) upDownMod_ = v;
      if (id == QEL_FX_OSC_SLANT_MOD) slantMod_ = v;
      ComputeSegments();
      rebuildWave_ = 1;
      if (id == QEL_FX_OSC_AMPLITUDE_MOD) QelFxPTg::SetParam(QEL_FX_TG_VOLUME_MOD, value);
      return ZV_OK;
    case QEL_FX_OSC_RING: ringModulate_ = v; return ZV_OK;
    default: return QelFxPTg::SetParam(id, value);
  }
}

intptr_t QelFxPTgOsc::GetParam(int32_t id) {
  switch (id) {
    case QEL_FX_PARAM_EDITOR_PATH: return Text("corvastrelle/synvale/p/tg/osc/gui2");
    case QEL_FX_PARAM_MOD_TABLE: return reinterpret_cast<intptr_t>(&kOscModTable);
    case QEL_FX_PARAM_CONTROL_RATE: return controlMode_;
    case QEL_FX_PARAM_DISPLAY_NAME: return Text("Tone: Osc");
    default: return QelFxPTg::GetParam(id);
  }
}
