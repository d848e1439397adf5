/*
 * Renders a percussion voice in 8.24 fixed point: two sine oscillators modulate each other's
 * pitch, filtered noise is added, and one-shot envelopes shape the sources. SetParam stores
 * parameter and modulation words in the voice, and a note on restarts its clock. Render then
 * freezes those words into a Block, refreshes the filter if its inputs changed, and runs the
 * sample loop until the envelopes end and the voice goes idle. SetFormat must come before
 * rendering, since the time step and phase increments derive from the sample rate. Modulation is
 * consumed by the block that uses it.
 */
#include "fx/drum_synth.h"

#include <cstring>
#include <new>

#include "foundation/zv_time.h"
#include "fx/fx_units_tg.h"

namespace {

constexpr int32_t kOne = ZV_FIXED_ONE;
constexpr int64_t kLeastAttack = 83886;             // 0.005 s
constexpr int64_t kLeastDecay = 167772;             // 0.01 s
constexpr int64_t kMostDecay = int64_t{10} * kOne;  // 10 s
constexpr int32_t kLeastQ = 5033164;                // 0.3
constexpr int32_t kMostQ = 40 * kOne;
constexpr float kTwo24 = 16777216.0f;

intptr_t Text(const char* s) { return reinterpret_cast<intptr_t>(s); }

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }
// The negated comparison also sends NaN to lo, which v < lo would let through.
float ClampF(float v, float lo, float hi) { return !(v >= lo) ? lo : v > hi ? hi : v; }
float ToFloat824(int64_t v) { return static_cast<float>(v) / kTwo24; }

// Pairs a parameter id with the id of its modulation input. The distance is 26 for the noise
// entries (1281 to 1307) but 24 from A Level1 on (1291 to 1315), because filter type and use-notes
// have no input. The order must match DrumMod, since SetParam stores a word at its id minus 1307.
const QelFxModEntry kDrumModEntries[] = {
    {QEL_FX_DRUM_F_ATT_LEVEL, 1307, "F Att Level", 1, {0, 0, kOne}},
    {QEL_FX_DRUM_F_ATTACK, 1308, "F Attack", 1, {0, 0, kOne}},
    {QEL_FX_DRUM_F_DECAY, 1309, "F Decay", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_F_DELAY, 1310, "F Delay", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_F_EMOD, 1311, "F EMod", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_F_FREQ, 1312, "F Freq", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_F_Q, 1313, "F Q", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_F_RATE, 1314, "F Rate", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_A_LEVEL1, 1315, "A Level1", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_ATTACK1, 1316, "Attack1", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_DECAY1, 1317, "Decay1", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_DELAY1, 1318, "Delay1", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_ENV_MOD1, 1319, "Env Mod1", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_FREQ1, 1320, "Freq1", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_OSC_MOD1, 1321, "Osc Mod1", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_RATE1, 1322, "Rate1", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_A_LEVEL2, 1323, "A Level2", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_ATTACK2, 1324, "Attack2", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_DECAY2, 1325, "Decay2", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_DELAY2, 1326, "Delay2", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_ENV_MOD2, 1327, "Env Mod2", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_FREQ2, 1328, "Freq2", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_OSC_MOD2, 1329, "Osc Mod2", 1, {0, kOne, kOne}},
    {QEL_FX_DRUM_RATE2, 1330, "Rate2", 1, {0, kOne, kOne}},
};
static_assert(sizeof kDrumModEntries / sizeof kDrumModEntries[0] == KSynthDrum::kModCount,
              "one modulation entry per input");
const QelFxModTable kDrumModTable = {KSynthDrum::kModCount,
                                     static_cast<int32_t>(sizeof(QelFxModEntry)),
                                     kDrumModEntries};

// Indices of the modulation words (input id - 1307).
enum DrumMod : int {
  kModFLevel, kModFAttack, kModFDecay, kModFDelay, kModFEmod, kModFFreq, kModFQ, kModFRate,
  kModLevel1, kModAttack1, kModDecay1, kModDelay1, kModEnvMod1, kModFreq1, kModOscMod1, kModRate1,
  kModLevel2, kModAttack2, kModDecay2, kModDelay2, kModEnvMod2, kModFreq2, kModOscMod2, kModRate2,
};

}  // namespace

// ---------------------------------------------------------------------------
// KSynthDrum

// One source's envelope for a block: delay, then a linear attack to the
// level, then a linear fall to zero at the end whose scale (the peak) falls
// by the factor k every sample.
struct KSynthDrum::Envelope {
  int64_t delay = 0, attackEnd = 0, end = 0;
  int64_t slope = 0;          // (level << 24) / (attack << 6)
  int64_t decayReciprocal = 0;  // 2^48 / (decay << 4)
  int64_t k = kOne;

  // Takes times in 8.24 seconds. The attack and decay must be above 0 because both divide here;
  // WorkingValues ensures it. With level 1.0 and attack 0.5 s, slope is 2^48 / 2^29 = 2^19, and At
  // turns 0.5 s of attack back into (2^29 * 2^19) >> 24 = 2^24, which is 1.0.
  void Set(int64_t d, int64_t attack, int64_t decay, int64_t level, int64_t rate, int64_t dt) {
    delay = d;
    attackEnd = d + attack;
    end = attackEnd + decay;
    slope = level * kOne / (attack * 64);
    decayReciprocal = (int64_t{1} << 48) / (decay * 16);
    // The peak loses about 200 * rate^2 of itself per second. At 48 kHz dt is 349, so a rate of
    // 0.2 gives (671088 * 349) >> 24 = 13 and a fall of 2600 per sample. Shifting before the
    // multiplication by 200 rounds small rates down to no extra fall.
    int64_t fall = ((((rate * rate) >> 24) * dt) >> 24) * 200;
    k = Clamp64(int64_t{kOne} - fall, INT32_MIN, kOne);
  }

  // The value at time t; updates the source's active flag and peak.
  int32_t At(int64_t t, KSynthDrumSource* s) const {
    // Clearing active here is what lets Render find that the voice has finished.
    if (t > end) {
      s->active = 0;
      return 0;
    }
    if (t > attackEnd) {
      // Computes peak * (end - t) / decay without a division per sample. For a 0.5 s decay the
      // reciprocal times 16 is 2.0, so with 0.25 s left and a peak of 1.0 the result is 0.25 * 2.0
      // = 0.5.
      int64_t scaled = ((end - t) * s->peak) >> 24;
      int32_t e = ZvSaturate32(ZvMulShift64(decayReciprocal * 16, scaled, 24));
      // The shrunken peak applies from the next sample, so the linear fall and the exponential one
      // multiply.
      s->peak = ZvSaturate32((int64_t{s->peak} * k) >> 24);
      return e;
    }
    if (t > delay) {
      int32_t e = ZvSaturate32(ZvMulShift64((t - delay) * 64, slope, 24));
      // The last attack sample becomes the peak that the decay starts from, so a level changed
      // during the decay has no effect on the current note.
      s->peak = e;
      return e;
    }
    return 0;
  }
};

// The values one block renders with, after modulation and clamps.
struct KSynthDrum::Block {
  int32_t dt = 0;
  Envelope env1, env2, env3;
  int32_t envMod1 = 0, envMod2 = 0;
  int32_t d1 = 0, d2 = 0;      // FM depths
  int32_t inc1 = 0, inc2 = 0;  // phase increments
  int32_t fLevel = 0;
  // Filled in by Render, because it depends on the gain compensation that UpdateCoefficients sets.
  int32_t filterGain = 0;
  FilterInputs filter;
};

KSynthDrum::KSynthDrum() : randomState(ZvTime_TickMs()) {
  RestoreDefaults();
  velocityGain = kOne;
  gainCompensation = kOne;
  idle = 1;
}

void KSynthDrum::RestoreDefaults() {
  addClick = 0;
  fLevel = 8388608;    // 0.5
  fAttack = 0;         // used as 0.005
  fDecay = 1677721;    // 0.1
  fDelay = 83886;      // 0.005
  fEmod = 0;
  fFreq = 6000.0f;
  fQ = 5033164;        // 0.3
  fRate = 838860;      // 0.05
  filterType = 2;
  useNotes = 1;
  level1 = 0;
  attack1 = 0;         // used as 0.005
  decay1 = 0;          // used as 0.01
  delay1 = 0;
  envMod1 = 0;
  oscMod1 = 1677721;   // 0.1
  rate1 = 1677721;     // 0.1
  level2 = 12582912;   // 0.75
  attack2 = 167772;    // 0.01
  decay2 = 3355443;    // 0.2
  delay2 = 83886;      // 0.005
  envMod2 = 3355443;   // 0.2
  freq2 = 2.0f;
  oscMod2 = 1677721;   // 0.1
  rate2 = 3355443;     // 0.2
}

void KSynthDrum::SetFormat(const ZvAudioFormat* format) {
  sampleRate = format->sampleRate;
  rate = static_cast<float>(format->sampleRate);
  // Caps the filter at about a third of the sample rate, the point where the blend in
  // UpdateCoefficients reaches 1.
  filterLimit = rate * 0.333f;
  reciprocalRate = format->sampleRate > 0 ? 1.0f / rate : 0.0f;
  framesPerBlock = format->framesPerBlock > 0 ? format->framesPerBlock : 0;
  samplesPerBlock = format->samplesPerBlock > 0 ? format->samplesPerBlock : 0;
  // One block's share of a fade from 1.0: 256 frames give 65536, so the last sample of the block
  // still has a weight of 1/256.
  rampStep = framesPerBlock > 0
                 ? ZvTruncToInt32(static_cast<double>(1.0f / static_cast<float>(framesPerBlock) * kTwo24))
                 : 0;
}

void KSynthDrum::NoteOn(int32_t note, int32_t velocity) {
  note = note < 0 ? 0 : note > 127 ? 127 : note;
  baseFrequency = useNotes == 1 ? QelFxTg_NoteFrequencyHz(note) : freq1;
  // Velocity 127 gives 16646144, about 0.992. Velocity 0 mutes the gain but returns below before
  // touching the sources, so a sounding note runs on silently until its envelopes end.
  velocityGain = ZvSaturate32(int64_t{velocity} * 131072);  // velocity << 17
  if (velocity <= 0) return;
  idle = 0;
  osc1.active = osc2.active = noise.active = 1;
  osc1.output = osc2.output = 0;
  osc1.phase = osc2.phase = 0;
  clickWritten = 0;
  // Resetting phases and outputs makes the waveform jump, so the next Render fades out the last
  // sample of the old sound under the new one.
  declickPending = 1;
  time = 0;
}

void KSynthDrum::Stop() {
  osc1.active = osc2.active = noise.active = 0;
  declickPending = 0;
  declickSample = 0;
  idle = 1;
}

// Builds the block's values from the stored parameters without changing them, so modulation
// offsets do not accumulate from block to block. Sums are made in 64 bits, so a parameter plus its
// offset cannot overflow before it is clamped.
void KSynthDrum::WorkingValues(Block* b) const {
  int64_t fl = fLevel, fa = fAttack, fd = fDecay, fdl = fDelay, fem = fEmod, fq = fQ, fr = fRate;
  float ff = fFreq;
  int64_t l1 = level1, a1 = attack1, d1 = decay1, dl1 = delay1, em1 = envMod1, om1 = oscMod1,
          r1 = rate1;
  int64_t l2 = level2, a2 = attack2, d2 = decay2, dl2 = delay2, em2 = envMod2, om2 = oscMod2,
          r2 = rate2;
  // With notes in use the frequency is the one fixed at the note on; otherwise a new Freq1 is
  // heard from the next block.
  float f1 = useNotes == 1 ? baseFrequency : freq1;
  float f2 = freq2;
  if (modulated) {
    // A block with modulation clamps every parameter to its range.
    const int32_t* m = mod;
    fl = Clamp64(fl + m[kModFLevel], 0, kOne);
    fa += m[kModFAttack];
    fd += m[kModFDecay];
    fdl = Clamp64(fdl + m[kModFDelay], 0, INT64_MAX);
    fem = Clamp64(fem + m[kModFEmod], -2 * kOne, 2 * kOne);
    // A modulation word of 1.0 adds 5000 Hz here, 20 to Q, 500 Hz to oscillator 1 and 5 to
    // oscillator 2's ratio.
    ff = ClampF(ff + ToFloat824(m[kModFFreq]) * 5000.0f, 10.0f, 15000.0f);
    fq = Clamp64(fq + int64_t{m[kModFQ]} * 20, kLeastQ, kMostQ);
    fr = Clamp64(fr + m[kModFRate], 0, kOne);
    l1 = Clamp64(l1 + m[kModLevel1], 0, kOne);
    a1 += m[kModAttack1];
    d1 += m[kModDecay1];
    dl1 += m[kModDelay1];
    em1 = Clamp64(em1 + m[kModEnvMod1], -kOne, kOne);
    f1 = ClampF(f1 + ToFloat824(m[kModFreq1]) * 500.0f, 30.0f, 16000.0f);
    om1 = Clamp64(om1 + m[kModOscMod1], 0, kOne);
    r1 = Clamp64(r1 + m[kModRate1], 0, kOne);
    l2 = Clamp64(l2 + m[kModLevel2], 0, kOne);
    a2 += m[kModAttack2];
    d2 += m[kModDecay2];
    dl2 += m[kModDelay2];
    em2 = Clamp64(em2 + m[kModEnvMod2], -kOne, kOne);
    f2 = ClampF(f2 + ToFloat824(m[kModFreq2]) * 5.0f, 1.0f, 10.0f);
    om2 = Clamp64(om2 + m[kModOscMod2], 0, kOne);
    r2 = Clamp64(r2 + m[kModRate2], 0, kOne);
  }
  // The time floors hold in every block; Q too, since 10 Q + 0.01 divides
  // the filter gain below.
  if (dl1 < 0) dl1 = 0;
  if (dl2 < 0) dl2 = 0;
  // Envelope::Set divides by the attack and decay times, so a stored 0 must be raised before the
  // Set calls below.
  a1 = Clamp64(a1, kLeastAttack, INT32_MAX);
  a2 = Clamp64(a2, kLeastAttack, INT32_MAX);
  fa = Clamp64(fa, kLeastAttack, INT32_MAX);
  d1 = Clamp64(d1, kLeastDecay, kMostDecay);
  d2 = Clamp64(d2, kLeastDecay, kMostDecay);
  fd = Clamp64(fd, kLeastDecay, INT32_MAX);
  fq = Clamp64(fq, kLeastQ, kMostQ);

  // Truncated, so envelope time runs slightly slow: 349 * 48000 is 16752000, about 0.9985 s for
  // one second of samples at 48 kHz.
  b->dt = ZvTruncToInt32(static_cast<double>(reciprocalRate * kTwo24));
  b->env1.Set(dl1, a1, d1, l1, r1, b->dt);
  b->env2.Set(dl2, a2, d2, l2, r2, b->dt);
  b->env3.Set(fdl, fa, fd, fl, fr, b->dt);
  b->envMod1 = static_cast<int32_t>(Clamp64(em1, INT32_MIN, INT32_MAX));
  b->envMod2 = static_cast<int32_t>(Clamp64(em2, INT32_MIN, INT32_MAX));
  b->d1 = ZvSaturate32(om1 * 5);
  b->d2 = ZvSaturate32(om2 * 5);
  // One full turn is 2^24, so 440 Hz at 48 kHz advances the phase by about 153791 per sample.
  // Oscillator 2 multiplies the same frequency by its ratio and so follows the note: a ratio of
  // 2.0 is one octave higher.
  b->inc1 = ZvTruncToInt32(static_cast<double>(reciprocalRate * f1 * kTwo24));
  b->inc2 = ZvTruncToInt32(static_cast<double>(reciprocalRate * f2 * f1 * kTwo24));
  b->fLevel = static_cast<int32_t>(Clamp64(fl, INT32_MIN, INT32_MAX));
  // The envelope left by the previous block moves the filter, so the cutoff is updated once per
  // block and lags the noise envelope by one block.
  b->filter.envelope = filterInputs_.envelope;
  b->filter.type = filterType;
  b->filter.frequency = ff;
  b->filter.q = static_cast<int32_t>(fq);
  b->filter.emod = static_cast<int32_t>(Clamp64(fem, INT32_MIN, INT32_MAX));
}

// Skips the work while the inputs match those of the last computation. A setting that newly
// affects the coefficients must join FilterInputs and its comparison, or changes to it will go
// unnoticed.
void KSynthDrum::UpdateCoefficients(const FilterInputs& in) {
  if (coefficientsValid_ && in == previousInputs_) return;
  previousInputs_ = in;
  coefficientsValid_ = true;

  const int32_t* sine = ZvDsp_SineTable();
  // With emod 1.0 and an envelope of 0.5, a 6000 Hz setting becomes 9000 Hz before the limits
  // apply.
  float f = in.frequency * (1.0f + ToFloat824((int64_t{in.emod} * in.envelope) >> 24));
  f = ClampF(f, 10.0f, filterLimit > 10.0f ? filterLimit : 10.0f);
  const float w = f * reciprocalRate;
  // Rises from 0 at a tenth of the sample rate to 1 at 0.333 of it. Over that range the gain
  // compensation drops from 1.0 to 0.6 and the Q divisor grows by up to 0.038.
  const float blend = w < 0.1f ? 0.0f : (w - 0.1f) * 4.291846f;
  float q = ToFloat824(int64_t{in.q} * 4);
  if (q < 0.04f) q = 0.04f;
  gainCompensation = kOne - ZvTruncToInt32(static_cast<double>(blend * 0.4f * kTwo24));

  const uint32_t phase =
      static_cast<uint32_t>(ZvTruncToInt32(static_cast<double>(reciprocalRate * f * kTwo24))) &
      0xFFFFFF;
  const int64_t s = sine[phase >> 12];
  // The cosine is the sine a quarter turn ahead (0x400000 of 2^24); the mask wraps the index
  // within the 4096 entries.
  const int64_t c = sine[((phase + 0x400000) >> 12) & 0xFFF];
  const float denominator = (q + 0.038f) * blend + (1.0f - blend) * q;
  const int64_t alpha =
      ZvTruncToInt32(static_cast<double>(ToFloat824(s / 2) / denominator * kTwo24));

  int64_t b0, b1, b2;
  // Usual second-order high-pass, band-pass and low-pass numerators, all sharing the feedback
  // terms -2c and 1 - alpha. They are divided by 1 + alpha at the end, so the sample loop needs no
  // division.
  if (in.type == 1) {
    b0 = b2 = (kOne + c) / 2;
    b1 = -(kOne + c);
  } else if (in.type == 2) {
    b0 = alpha;
    b1 = 0;
    b2 = -alpha;
  } else {
    b0 = b2 = (kOne - c) / 2;
    b1 = kOne - c;
  }
  // 1 / (1 + alpha) in 8.24; alpha is not negative below the filter limit.
  const int64_t a0 = kOne + alpha > 0 ? kOne + alpha : kOne;
  const int64_t n = (int64_t{1} << 48) / a0;
  coef[0] = ZvSaturate32((n * b0) >> 24);
  coef[1] = ZvSaturate32((n * b1) >> 24);
  coef[2] = ZvSaturate32((n * b2) >> 24);
  coef[3] = ZvSaturate32((n * (-2 * c)) >> 24);
  coef[4] = ZvSaturate32((n * (kOne - alpha)) >> 24);
}

// One noise sample through the two sections, scaled by the filter gain and
// the noise envelope.
int32_t KSynthDrum::NoiseSample(const Block& b, int32_t e3) {
  randomState = randomState * 1664525u + 1013904223u;
  // Keeps 25 random bits, 0 to 33554431, and centres them, giving noise from -1.0 to just below
  // 1.0.
  int32_t x = static_cast<int32_t>(randomState & 0x1FFFFFF) - kOne;
  for (int section = 0; section < 2; ++section) {
    int32_t* h = history + 4 * section;  // x[n-1], x[n-2], y[n-1], y[n-2]
    // Both sections use the same coefficients but separate history, and the output of the first is
    // the input of the second, which doubles the filter's slope.
    int32_t y = ZvMul824(coef[0], x);
    y = ZvAddWrap(y, ZvMul824(coef[1], h[0]));
    y = ZvAddWrap(y, ZvMul824(coef[2], h[1]));
    y = ZvSubWrap(y, ZvMul824(coef[3], h[2]));
    y = ZvSubWrap(y, ZvMul824(coef[4], h[3]));
    // The older slots must be filled before the newer ones are overwritten.
    h[1] = h[0];
    h[0] = x;
    h[3] = h[2];
    h[2] = y;
    x = y;
  }
  noise.output = ZvMul824(ZvMul824(x, b.filterGain), e3);
  return noise.output;
}

void KSynthDrum::Render(int32_t* block) {
  const int32_t n = framesPerBlock;
  if (n <= 0 || !block) return;
  if (idle) {
    std::memset(block, 0, sizeof(int32_t) * static_cast<size_t>(samplesPerBlock));
    return;
  }

  // The order matters: the coefficients need the block's filter inputs, and the filter gain below
  // needs the compensation they produce.
  Block b;
  WorkingValues(&b);
  UpdateCoefficients(b.filter);
  filterInputs_ = b.filter;
  const int64_t q = b.filter.q;
  if (b.filter.type == 2) {
    // The band pass gains level as its band narrows: Q 0.3 gives 1.3 before compensation. The
    // other types are turned down as their resonance grows: Q 0.3 gives 1 / 3.01, about 0.33.
    b.filterGain = ZvSaturate32(((q + kOne) * gainCompensation) >> 24);
  } else {
    int64_t denominator = ((q * 10 * kOne) >> 24) + 167772;  // 10 Q + 0.01
    b.filterGain = ZvSaturate32(int64_t{gainCompensation} * kOne / denominator);
  }

  const int32_t* sine = ZvDsp_SineTable();
  const bool noiseOn = b.fLevel > 0;
  int32_t e3 = filterInputs_.envelope;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t t = time;
    // Oscillator 1, frequency-modulated by oscillator 2's last sample.
    int32_t e1 = b.env1.At(t, &osc1);
    // A factor on the phase increment, with 1.0 meaning unmodulated pitch. An envelope at 0.5 with
    // envMod1 at 0.2 gives 1.1, so the pitch starts high and sinks with the decay. Using
    // oscillator 2's previous sample breaks the circular dependency between the two.
    int64_t m1 = int64_t{kOne} + ((int64_t{e1} * b.envMod1) >> 24) +
                 ((int64_t{osc2.output} * b.d1) >> 24);
    // Unsigned addition and the mask wrap the phase within one turn, even when strong modulation
    // makes the step negative.
    osc1.phase = static_cast<int32_t>(
        (static_cast<uint32_t>(osc1.phase) + static_cast<uint32_t>(ZvMulShift64(m1, b.inc1, 24))) &
        0xFFFFFF);
    osc1.output = ZvMul824(sine[osc1.phase >> 12], e1);
    // Oscillator 2, modulated by this sample of oscillator 1.
    int32_t e2 = b.env2.At(t, &osc2);
    int64_t m2 = int64_t{kOne} + ((int64_t{e2} * b.envMod2) >> 24) +
                 ((int64_t{osc1.output} * b.d2) >> 24);
    osc2.phase = static_cast<int32_t>(
        (static_cast<uint32_t>(osc2.phase) + static_cast<uint32_t>(ZvMulShift64(m2, b.inc2, 24))) &
        0xFFFFFF);
    osc2.output = ZvMul824(sine[osc2.phase >> 12], e2);
    // Noise: the costliest part, skipped when its level is 0; its envelope
    // still ends by time.
    int32_t noiseOut = 0;
    if (noiseOn) {
      e3 = b.env3.At(t, &noise);
      noiseOut = NoiseSample(b, e3);
    } else if (t > b.env3.end) {
      // NoteOn marks the noise active even at level 0, so without this the voice would not go
      // idle.
      noise.active = 0;
    }
    int64_t sum = int64_t{noiseOut} + osc2.output + osc1.output;
    block[i] = ZvWrap32(ZvMulShift64(sum, velocityGain, 24));
    time = t + b.dt;
  }
  filterInputs_.envelope = e3;

  if (declickPending) {
    // The previous note's last sample fades out over this block.
    int32_t f = kOne;
    for (int32_t i = 0; i < n; ++i) {
      block[i] = ZvAddWrap(block[i], ZvMul824(declickSample, f));
      f -= rampStep;
    }
    declickPending = 0;
  }
  // Taken after the fade, so a quick retrigger continues from what was actually heard.
  declickSample = block[n - 1];
  if (addClick == 1 && !clickWritten) {
    // Replaces the first two samples with full-scale +1.0 and -1.0, independent of velocity, once
    // per note.
    block[0] = kOne;
    if (n > 1) block[1] = -kOne;
    clickWritten = 1;
  }
  if (!osc1.active && !osc2.active && !noise.active) idle = 1;
  // An idle block returns before this point, so modulation set while idle waits for the next block
  // that sounds.
  modulated = 0;
  std::memset(mod, 0, sizeof mod);
}

// ---------------------------------------------------------------------------
// QelFxPTgDsynth

QelFxPTgDsynth::QelFxPTgDsynth() = default;
QelFxPTgDsynth::~QelFxPTgDsynth() = default;

// Returns 0 at the first failure. Process refuses to run until both the voice and the lock exist.
int QelFxPTgDsynth::Init(const QelFxCreateRecord* record) {
  ownFormat_ = ZvAudioFormat{};
  voice_.reset(new (std::nothrow) KSynthDrum());
  if (!voice_) return 0;
  if (!QelFxPTg::Init(record)) return 0;
  lock_.reset(new (std::nothrow) ZvMutex());
  if (!lock_ || !lock_->IsValid()) return 0;
  return 1;
}

ZvResult QelFxPTgDsynth::SetFormat(const ZvAudioFormat* format) {
  if (!format) return ZV_ERR_ARG;
  ownFormat_ = *format;
  if (voice_) voice_->SetFormat(format);
  return QelFxPTg::SetFormat(format);
}

ZvResult QelFxPTgDsynth::Process(int32_t* block, void*) {
  if (!block || !voice_ || !lock_) return ZV_ERR_ARG;
  ZvMutexLock guard(*lock_);
  voice_->Render(block);
  // Render leaves mono samples at the front of the block, so they are spread to both channels in
  // place.
  if (ownFormat_.channels == 2) ZvDsp_MonoToStereoInPlace(voice_->framesPerBlock, block);
  return 0;
}

// The voice gets the note first, then the base gets its own form of the record. The scratch record
// is declared at this level so that its storage lasts through the base call.
ZvResult QelFxPTgDsynth::NoteOn(const QelFxNoteRecord* record) {
  QelFxTgStartRecord start;
  if (!QelFxTg_CopyStartRecord(record, &start)) return ZV_ERR_ARG;
  if (voice_) voice_->NoteOn(start.note, start.velocity);
  QelFxTgStartRecord scratch;
  const QelFxTgStartRecord* base = QelFxTg_BaseNoteRecord(record, &scratch);
  return QelFxPTg::SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(base));
}

ZvResult QelFxPTgDsynth::SetParam(int32_t id, intptr_t value) {
  if (id == QEL_FX_PARAM_NOTE_ON) return NoteOn(reinterpret_cast<const QelFxNoteRecord*>(value));
  KSynthDrum* d = voice_.get();
  // The stop id lies below the drum range, so it also reaches the base through the next test.
  if (id == QEL_FX_PARAM_NOTE_STOP && d) d->Stop();
  if (!d || id < QEL_FX_DRUM_CLICK || id > QEL_FX_DRUM_MOD_LAST)
    return QelFxPTg::SetParam(id, value);
  const int32_t v = static_cast<int32_t>(value);
  if (id >= QEL_FX_DRUM_MOD_FIRST) {
    // Replaces an earlier word for the same input; offsets do not add up within a block.
    d->mod[id - QEL_FX_DRUM_MOD_FIRST] = v;
    d->modulated = 1;
    return ZV_OK;
  }
  switch (id) {
    case QEL_FX_DRUM_CLICK: d->addClick = v; break;
    case QEL_FX_DRUM_F_ATT_LEVEL: d->fLevel = v; break;
    case QEL_FX_DRUM_F_ATTACK: d->fAttack = v; break;
    case QEL_FX_DRUM_F_DECAY: d->fDecay = v; break;
    case QEL_FX_DRUM_F_DELAY: d->fDelay = v; break;
    case QEL_FX_DRUM_F_EMOD: d->fEmod = v; break;
    // The three frequency values arrive in different units: 6000 here means 6000 Hz, 440000 for
    // Freq1 means 440 Hz, and 33554432 for Freq2 means a ratio of 2.0.
    case QEL_FX_DRUM_F_FREQ: d->fFreq = static_cast<float>(v); break;
    case QEL_FX_DRUM_F_Q: d->fQ = v; break;
    case QEL_FX_DRUM_F_RATE: d->fRate = v; break;
    case QEL_FX_DRUM_F_TYPE: d->filterType = v; break;
    case QEL_FX_DRUM_USE_NOTES: d->useNotes = v; break;
    case QEL_FX_DRUM_A_LEVEL1: d->level1 = v; break;
    case QEL_FX_DRUM_ATTACK1: d->attack1 = v; break;
    case QEL_FX_DRUM_DECAY1: d->decay1 = v; break;
    case QEL_FX_DRUM_DELAY1: d->delay1 = v; break;
    case QEL_FX_DRUM_ENV_MOD1: d->envMod1 = v; break;
    case QEL_FX_DRUM_FREQ1: d->freq1 = static_cast<float>(v) * 0.001f; break;
    case QEL_FX_DRUM_OSC_MOD1: d->oscMod1 = v; break;
    case QEL_FX_DRUM_RATE1: d->rate1 = v; break;
    case QEL_FX_DRUM_A_LEVEL2: d->level2 = v; break;
    case QEL_FX_DRUM_ATTACK2: d->attack2 = v; break;
    case QEL_FX_DRUM_DECAY2: d->decay2 = v; break;
    case QEL_FX_DRUM_DELAY2: d->delay2 = v; break;
    case QEL_FX_DRUM_ENV_MOD2: d->envMod2 = v; break;
    case QEL_FX_DRUM_FREQ2: d->freq2 = ToFloat824(v); break;
    case QEL_FX_DRUM_OSC_MOD2: d->oscMod2 = v; break;
    case QEL_FX_DRUM_RATE2: d->rate2 = v; break;
    default: break;
  }
  return ZV_OK;
}

intptr_t QelFxPTgDsynth::GetParam(int32_t id) {
  switch (id) {
    case QEL_FX_PARAM_EDITOR_PATH: return Text("corvastrelle/synvale/p/tg/dsynth/gui2");
    case QEL_FX_PARAM_MOD_TABLE: return reinterpret_cast<intptr_t>(&kDrumModTable);
    case QEL_FX_PARAM_TONE_GENERATOR: return 1;
    case QEL_FX_PARAM_DISPLAY_NAME: return Text("Tone: DSynth");
    default: return QelFxPTg::GetParam(id);
  }
}

ZvResult QelFxPTgDsynth::SetParamsString(const char* text, int32_t length) {
  if (!voice_ || !lock_) return ZV_ERR_ARG;
  // Held through the reset and the parsing, so Process cannot render a block from half-restored
  // settings.
  ZvMutexLock guard(*lock_);
  // A parameter string always describes the whole sound; only Freq1 and
  // pending modulation survive.
  voice_->RestoreDefaults();
  return QelFxP_ParseParamString(this, text, length, QelFxP_OnParamPair);
}
