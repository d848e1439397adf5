/*
 * Mixes enveloped sine oscillators in fixed point, one audio block at a time, and wraps that
 * engine as an effect unit. Parameters and notes only store values; Render joins them with the
 * block's modulation in a Working set, finds each element's level at the end of the block and
 * ramps to it. Pitch and durations reach an element only when Respawn starts its next cycle, while
 * the peak level is worked out afresh for each block. Init makes a new engine without a format, so
 * SetFormat has to follow it before anything sounds.
 */
#include "fx/particle.h"

#include <cmath>
#include <cstring>
#include <new>

#include "foundation/zv_time.h"
#include "fx/fx_units_tg.h"

namespace {

constexpr int32_t kOne = ZV_FIXED_ONE;
constexpr int32_t kLeastSetDuration = 167772;  // 0.01 s: the floor of attack and decay as set
constexpr int32_t kLeastRenderDuration = 16777;  // 0.001 s: the floor within a block
// The widest pitch range: multipliers up to 126 stay inside 8.24.
constexpr int64_t kMaxRange = int64_t{125} * kOne;
// Numerator of the envelope reciprocals. A duration of 1.0 s (2^24) gives 2^24, and the two shifts
// by 24 in Render take the 48 bits out again.
constexpr int64_t kReciprocalOne = int64_t{1} << 48;

intptr_t Text(const char* s) { return reinterpret_cast<intptr_t>(s); }

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Entry k describes mod[k]: SetParam turns an id into an index by subtracting 1293, and Render
// reads the slots in this same order.
const QelFxModEntry kParticleModEntries[] = {
    {QEL_FX_PARTICLE_FREQUENCY, 1293, "Frequency", 1, {0, kOne, kOne}},
    {QEL_FX_PARTICLE_HARMONICS, 1294, "Harmonics", 1, {0, kOne, kOne}},
    {QEL_FX_PARTICLE_VELOCITY, 1295, "Velocity", 1, {0, kOne, kOne}},
    {QEL_FX_PARTICLE_AMPLITUDE, 1296, "Amplitude", 1, {0, kOne, kOne}},
    {QEL_FX_PARTICLE_ATTACK, 1297, "Attack", 1, {0, kOne, kOne}},
    {QEL_FX_PARTICLE_SUSTAIN, 1298, "Sustain", 1, {0, kOne, kOne}},
    {QEL_FX_PARTICLE_DECAY, 1299, "Decay", 1, {0, kOne, kOne}},
    {QEL_FX_PARTICLE_PAUSE, 1300, "Pause", 1, {0, kOne, kOne}},
    {QEL_FX_PARTICLE_ELEMENTS, 1301, "Elements", 1, {0, kOne, kOne}},
};
const QelFxModTable kParticleModTable = {9, static_cast<int32_t>(sizeof(QelFxModEntry)),
                                         kParticleModEntries};

}  // namespace

// ---------------------------------------------------------------------------
// KSynthParticle

// The values one block works with, after modulation, floors and clamps.
struct KSynthParticle::Working {
  int64_t range = kOne;
  int32_t velocity = 0;
  int32_t attack = 0, sustain = 0, decay = 0, pause = 0, total = 0;
  int32_t step = 0;     // the base step with pitch ratio and frequency modulation
  int32_t spacing = 0;  // of the elements' attacks within a cycle
};

KSynthParticle::KSynthParticle() : seed(ZvTime_TickMs()) {
  // A short first cycle, after which each element respawns with the unit's
  // parameters.
  for (KSynthParticleElement& e : elements) {
    e.attack = 167772;  // 0.01 s
    e.sustain = 33554;  // 0.002 s
    e.decay = 167772;
    e.pause = 167772;
    e.attackReciprocal = kReciprocalOne / e.attack;
    e.decayReciprocal = kReciprocalOne / e.decay;
    e.attackEnd = e.attack;
    e.sustainEnd = e.attackEnd + e.sustain;
    e.decayEnd = e.sustainEnd + e.decay;
    e.cycleLength = e.decayEnd + e.pause;  // 0.032 s
  }
  RestoreDefaults();
  // Not among the defaults, so a parameter string leaves the gain of the last note in place.
  noteGain = kOne;
}

void KSynthParticle::RestoreDefaults() {
  SetFrequency(400.0f);
  // Gives a range of 5.0 in Render, so elements sound at 2 to 6 times the base frequency.
  harmonics = kOne / 2;
  velocity = 0;
  amplitude = kOne;
  attack = 838860;   // 0.05 s
  sustain = 838860;  // 0.05 s
  decay = 3355443;   // 0.2 s
  pause = 0;
  octave = semitone = micro = 0;
  pitchRatio = kOne;
  count = 10;
  useNotes = 1;
}

// 400 Hz at 48000 Hz gives 139810, the part of a 2^24 cycle that passes in one sample.
int32_t KSynthParticle::StepFor(float hz) const {
  float step = hz * reciprocalRate * 16777216.0f;
  return ZvTruncToInt32(static_cast<double>(step));
}

void KSynthParticle::SetFormat(const ZvAudioFormat* format) {
  framesPerBlock = format->framesPerBlock > 0 ? format->framesPerBlock : 0;
  reciprocalRate = format->sampleRate > 0 ? 1.0f / static_cast<float>(format->sampleRate) : 0.0f;
  reciprocalRate824 = ZvTruncToInt32(static_cast<double>(16777216.0f * reciprocalRate));
  // Has to come after reciprocalRate is set, because StepFor reads it.
  baseStep = StepFor(frequencyHz);
}

// One octave, or 12 semitones, makes x 1.0 after the scaling and returns 33554432, which is 2.0.
// The sum is taken in 64 bits so that a large octave cannot overflow.
int32_t KSynthParticle::PitchRatio(int32_t octave, int32_t semitone, int32_t micro) {
  float x = static_cast<float>(int64_t{12} * octave + semitone) +
            static_cast<float>(micro / 2) * (1.0f / 16777216.0f);
  x *= 0.083333336f;
  float ratio = static_cast<float>(std::exp2(static_cast<double>(x)));
  return ZvTruncToInt32(static_cast<double>(ratio * 16777216.0f));
}

// Starts the element's next cycle from this block's working values. The phase is left alone, so
// the waveform runs on from where it was.
void KSynthParticle::Respawn(KSynthParticleElement& e, int index, const Working& w) {
  e.time = 0;
  seed = seed * 1664525u + 1013904223u;
  e.glide = ZvMul824(w.velocity, reciprocalRate824);
  // floor(r x range) + 2 with r = (seed AND 0xFFFFFF) / 2^24: 2 up to
  // ceil(range) + 1.
  int64_t spread = (static_cast<int64_t>(seed & 0xFFFFFF) * w.range) >> 24;
  // The mask keeps whole multiples only: r = 0.5 with a range of 5.0 gives 2.5, cut to 2, so the
  // multiplier is 4. Because the range is at most 125, the sum ends at 126.0 and fits 32 bits.
  int32_t multiplier = static_cast<int32_t>(spread & 0x7F000000) + 2 * kOne;
  e.step = ZvMul824(multiplier, w.step);
  e.attack = w.attack;
  e.sustain = w.sustain;
  e.decay = w.decay;
  e.pause = w.pause;
  // The floors applied in Render keep both divisors above zero.
  e.attackReciprocal = kReciprocalOne / w.attack;
  e.decayReciprocal = kReciprocalOne / w.decay;
  e.cycleLength = w.total;
  // Truncating remainder: a late respawn (start below 0) enters partway into
  // its envelope, so the attacks stay spread evenly over the cycle.
  e.start = static_cast<int32_t>((int64_t{index} * w.spacing - clock) % w.total);
  e.attackEnd = e.start + w.attack;
  e.sustainEnd = e.attackEnd + w.sustain;
  e.decayEnd = e.sustainEnd + w.decay;
}

void KSynthParticle::Render(int32_t* block) {
  const int32_t n = framesPerBlock;
  // Modulation is dropped here too, so values sent before a format do not pile up for a later
  // block.
  if (n <= 0 || !block) {
    modulated = 0;
    std::memset(mod, 0, sizeof mod);
    return;
  }
  // Length of the block in 8.24 seconds: 480 frames at 48000 Hz give 480 x 349 = 167520, about
  // 0.01 s.
  const int64_t dt = int64_t{n} * reciprocalRate824;

  // 1. Working values, with this block's modulation.
  Working w;
  int64_t h = int64_t{10} * harmonics;
  int64_t vel = velocity, amp = amplitude;
  int64_t att = attack, sus = sustain, dec = decay, pau = pause;
  int64_t cnt = count;
  int32_t frequencyFactor = kOne;
  if (modulated) {
    // Frequency modulation multiplies, at half depth: 1.0 gives a factor of 1.5 and -1.0 gives
    // 0.5. The other slots are added to their parameters.
    frequencyFactor = ZvSaturate32(int64_t{mod[0] / 2} + kOne);
    h += int64_t{10} * mod[1];
    vel += mod[2];
    amp += mod[3];
    att += mod[4];
    sus += mod[5];
    dec += mod[6];
    pau += mod[7];
    // 1.0 of element modulation adds ten elements; fractions count toward
    // zero.
    cnt += int64_t{10} * mod[8] / kOne;
  }

  // 2. Floors and clamps.
  w.range = Clamp64(h, kOne, kMaxRange);
  w.velocity = ZvSaturate32(vel);
  w.attack = static_cast<int32_t>(Clamp64(att, kLeastRenderDuration, kMaxDuration));
  w.sustain = static_cast<int32_t>(Clamp64(sus, 0, kMaxDuration));
  w.decay = static_cast<int32_t>(Clamp64(dec, kLeastRenderDuration, kMaxDuration));
  w.pause = static_cast<int32_t>(Clamp64(pau, kLeastRenderDuration, kMaxDuration));
  // Four durations of at most 8 s make 2^29, so a start plus a whole cycle still fits 32 bits. The
  // floors keep the total above zero for the remainders taken by it.
  w.total = w.attack + w.sustain + w.decay + w.pause;
  const int32_t elementCount = static_cast<int32_t>(Clamp64(cnt, 1, kMaxElements));
  const int32_t amplitudeNow = static_cast<int32_t>(Clamp64(amp, 0, INT32_MAX));

  // 3. Level, pitch and spacing shared by the elements.
  const int32_t q = kOne / elementCount;
  const int32_t peak =
      ZvSaturate32((int64_t{ZvMul824(noteGain, q)} * amplitudeNow) >> 24);
  w.step = ZvMul824(ZvMul824(baseStep, pitchRatio), frequencyFactor);
  w.spacing = ZvMul824(w.total, q);

  // 4. Each element.
  const int32_t* sine = ZvDsp_SineTable();
  for (int32_t i = 0; i < elementCount; ++i) {
    KSynthParticleElement& e = elements[i];
    const int32_t old = e.level;
    int64_t level = 0;
    int64_t t = int64_t{e.time} + dt;
    // The cap only keeps the cast in range: a t that large lies past the cycle's end and respawns
    // the element.
    e.time = static_cast<int32_t>(t < INT32_MAX ? t : INT32_MAX);
    // The latest stage is tested first, since each test checks only a lower bound. Only the
    // block's end is examined, so a stage shorter than a block can be stepped over. A respawn
    // leaves the level at 0 for this block.
    if (t > int64_t{e.start} + e.cycleLength) {
      Respawn(e, i, w);
    } else if (t > e.decayEnd) {
      level = 0;
    } else if (t > e.sustainEnd) {
      // With 0.25 s left of a 1.0 s decay the level is a quarter of the peak. The first shift must
      // come before the reciprocal, or the product would outgrow 64 bits.
      level = (((e.decayEnd - t) * peak) >> 24) * e.decayReciprocal >> 24;
    } else if (t > e.attackEnd) {
      level = peak;
    } else if (t > e.start) {
      level = (((t - e.start) * peak) >> 24) * e.attackReciprocal >> 24;
    }
    e.level = ZvSaturate32(level);

    int32_t ramp = old;
    // The division truncates: 0 to 1677721 over 480 frames steps by 3495 and stops 121 short. The
    // next block starts from e.level, not from the ramp, so this error does not build up.
    const int32_t levelStep = static_cast<int32_t>((int64_t{e.level} - old) / n);
    uint32_t phase = static_cast<uint32_t>(e.phase);
    int32_t step = e.step;
    const int32_t glide = e.glide;
    for (int32_t k = 0; k < n; ++k) {
      // The top 12 of the 24 phase bits pick one of 4096 table entries; phase 0x800000 reads entry
      // 2048, half a cycle in.
      block[k] = ZvAddWrap(block[k], ZvMul824(sine[(phase >> 12) & 0xFFF], ramp));
      ramp = ZvAddWrap(ramp, levelStep);
      // The growth compounds per sample, so a velocity of 1.0 multiplies the pitch by about 2.7 in
      // a second.
      if (glide != 0) step = ZvAddWrap(step, ZvMul824(step, glide));
      phase = (phase + static_cast<uint32_t>(step)) & 0xFFFFFF;
    }
    e.step = step;
    e.phase = static_cast<int32_t>(phase);
  }

  // 5. The clock runs over the cycle; 6. modulation lasts one block.
  clock = static_cast<int32_t>((int64_t{clock} + dt) % w.total);
  modulated = 0;
  std::memset(mod, 0, sizeof mod);
}

// ---------------------------------------------------------------------------
// QelFxPTgParticle

QelFxPTgParticle::QelFxPTgParticle() = default;
QelFxPTgParticle::~QelFxPTgParticle() = default;

int QelFxPTgParticle::Init(const QelFxCreateRecord* record) {
  ownFormat_ = ZvAudioFormat{};
  engine_.reset(new (std::nothrow) KSynthParticle());
  if (!engine_) return 0;
  if (!QelFxPTg::Init(record)) return 0;
  lock_.reset(new (std::nothrow) ZvMutex());
  if (!lock_ || !lock_->IsValid()) return 0;
  return 1;
}

ZvResult QelFxPTgParticle::SetFormat(const ZvAudioFormat* format) {
  if (!format) return ZV_ERR_ARG;
  ownFormat_ = *format;
  if (engine_) engine_->SetFormat(format);
  return QelFxPTg::SetFormat(format);
}

// Render adds mono frames at the front of the block, so the block is cleared first and spread to
// two channels last. For 480 stereo frames, 960 samples are cleared and the first 480 rendered.
ZvResult QelFxPTgParticle::Process(int32_t* block, void*) {
  if (!block || !engine_ || !lock_) return ZV_ERR_ARG;
  const int32_t samples = ownFormat_.samplesPerBlock > 0 ? ownFormat_.samplesPerBlock : 0;
  std::memset(block, 0, sizeof(int32_t) * static_cast<size_t>(samples));
  ZvMutexLock guard(*lock_);
  engine_->Render(block);
  if (ownFormat_.channels == 2) ZvDsp_MonoToStereoInPlace(engine_->framesPerBlock, block);
  return 0;
}

// An unusable record changes nothing. Elements are not restarted: the gain acts from the next
// block, the new frequency as each element respawns.
ZvResult QelFxPTgParticle::NoteOn(const QelFxNoteRecord* record) {
  QelFxTgStartRecord start;
  if (!QelFxTg_CopyStartRecord(record, &start)) return ZV_ERR_ARG;
  if (engine_) {
    int32_t note = start.note < 0 ? 0 : start.note > 127 ? 127 : start.note;
    if (engine_->useNotes) engine_->SetFrequency(QelFxTg_NoteFrequencyHz(note));
    // Velocity 128 would be 1.0, so 127 gives about 0.992.
    engine_->noteGain = ZvSaturate32(int64_t{start.velocity} * 131072);  // velocity << 17
  }
  QelFxTgStartRecord scratch;
  const QelFxTgStartRecord* base = QelFxTg_BaseNoteRecord(record, &scratch);
  // The base is named explicitly, because this class's own SetParam would send the id straight
  // back here.
  return QelFxPTg::SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(base));
}

ZvResult QelFxPTgParticle::SetParam(int32_t id, intptr_t value) {
  if (id == QEL_FX_PARAM_NOTE_ON) return NoteOn(reinterpret_cast<const QelFxNoteRecord*>(value));
  KSynthParticle* e = engine_.get();
  // This test leaves only 1293..1301 for the default case below, which keeps its index within the
  // nine slots of mod.
  if (!e || id < QEL_FX_PARTICLE_FREQUENCY || id > QEL_FX_PARTICLE_MOD_ELEMENTS)
    return QelFxPTg::SetParam(id, value);
  const int32_t v = static_cast<int32_t>(value);
  switch (id) {
    case QEL_FX_PARTICLE_FREQUENCY: e->SetFrequency(static_cast<float>(v)); break;
    case QEL_FX_PARTICLE_HARMONICS: e->harmonics = v; break;
    case QEL_FX_PARTICLE_VELOCITY: e->velocity = v; break;
    case QEL_FX_PARTICLE_AMPLITUDE: e->amplitude = v; break;
    case QEL_FX_PARTICLE_ATTACK: e->attack = v > kLeastSetDuration ? v : kLeastSetDuration; break;
    case QEL_FX_PARTICLE_SUSTAIN: e->sustain = v; break;
    case QEL_FX_PARTICLE_DECAY: e->decay = v > kLeastSetDuration ? v : kLeastSetDuration; break;
    case QEL_FX_PARTICLE_PAUSE: e->pause = v; break;
    case QEL_FX_PARTICLE_OCTAVE:
    case QEL_FX_PARTICLE_SEMITONE:
    case QEL_FX_PARTICLE_MICRO:
      if (id == QEL_FX_PARTICLE_OCTAVE) e->octave = v;
      if (id == QEL_FX_PARTICLE_SEMITONE) e->semitone = v;
      if (id == QEL_FX_PARTICLE_MICRO) e->micro = v;
      e->UpdatePitchRatio();
      break;
    case QEL_FX_PARTICLE_ELEMENTS: e->count = v; break;
    case QEL_FX_PARTICLE_USE_NOTES: e->useNotes = v; break;
    default:  // 1293..1301
      e->mod[id - QEL_FX_PARTICLE_MOD_FIRST] = v;
      // A second value for the same id before the next block replaces the first.
      e->modulated = 1;
      break;
  }
  return ZV_OK;
}

intptr_t QelFxPTgParticle::GetParam(int32_t id) {
  switch (id) {
    case QEL_FX_PARAM_EDITOR_PATH: return Text("corvastrelle/synvale/p/tg/particle/gui2");
    case QEL_FX_PARAM_MOD_TABLE: return reinterpret_cast<intptr_t>(&kParticleModTable);
    case QEL_FX_PARAM_TONE_GENERATOR: return 1;
    case QEL_FX_PARAM_DISPLAY_NAME: return Text("Tone: Particle");
    default: return QelFxPTg::GetParam(id);
  }
}

intptr_t QelFxPTgParticle::Command(int32_t, intptr_t) { return 0; }

ZvResult QelFxPTgParticle::SetNodeParams(int32_t, const char*, int32_t) { return ZV_OK; }

// The parser comes back through SetParam for each pair, which is why SetParam must not take this
// lock itself. "1280=440;1288=1" gives 440 Hz raised by an octave, with the rest at defaults; a
// null text leaves just the defaults. The result counts the pairs left out beyond the parser's
// limit.
ZvResult QelFxPTgParticle::SetParamsString(const char* text, int32_t length) {
  if (!engine_ || !lock_) return ZV_ERR_ARG;
  ZvMutexLock guard(*lock_);
  // A text names only what differs from the defaults.
  engine_->RestoreDefaults();
  return QelFxP_ParseParamString(this, text, length, QelFxP_OnParamPair);
}
