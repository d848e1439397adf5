#pragma once
// QelFxPTgParticle, the particle tone generator: a cloud of short sine grains
// ("elements"), up to 20 sine oscillators each repeating a cycle of attack,
// sustain, decay and pause, their cycles staggered evenly over the cycle
// length. At every respawn an element takes a new random pitch, a whole
// multiple (2 and up) of the base frequency, and may glide while it sounds.
// The unit keeps the tone generator's note bookkeeping but renders with its
// own engine, KSynthParticle; it sounds from its first format until it is
// destroyed, a note only retuning it and setting its gain.
//
// Durations are 8.24 seconds; every product written a x b >> 24 is taken in
// 64 bits.

#include <cstdint>
#include <memory>

#include "foundation/zv_mutex.h"
#include "fx/tone_generator.h"

enum QelFxParticleId : int32_t {
  QEL_FX_PARTICLE_FREQUENCY = 1280,  // whole hertz
  QEL_FX_PARTICLE_HARMONICS = 1281,  // 8.24: pitches up to 10 x harmonics + 1 times the base
  QEL_FX_PARTICLE_VELOCITY = 1282,   // 8.24 glide per second (-1.0 falls to about 0.37)
  QEL_FX_PARTICLE_AMPLITUDE = 1283,  // 8.24
  QEL_FX_PARTICLE_ATTACK = 1284,     // duration, at least 0.01 s
  QEL_FX_PARTICLE_SUSTAIN = 1285,
  QEL_FX_PARTICLE_DECAY = 1286,      // at least 0.01 s
  QEL_FX_PARTICLE_PAUSE = 1287,
  QEL_FX_PARTICLE_OCTAVE = 1288,
  QEL_FX_PARTICLE_SEMITONE = 1289,
  QEL_FX_PARTICLE_MICRO = 1290,      // 8.24; 1.0 is half a semitone
  QEL_FX_PARTICLE_ELEMENTS = 1291,   // used clamped to 1..20
  QEL_FX_PARTICLE_USE_NOTES = 1292,  // 1: a note on retunes the base frequency
  // 1293..1301: modulation of 1280..1287 and 1291, for the next block only.
  QEL_FX_PARTICLE_MOD_FIRST = 1293,
  QEL_FX_PARTICLE_MOD_ELEMENTS = 1301,
};

// One grain oscillator. Times are 8.24 seconds on the element's own time
// line, which restarts at 0 at each respawn.
struct KSynthParticleElement {
  int32_t step = 0;    // 2^-24 of a cycle per sample
  int32_t phase = 0;   // 24 bits
  int32_t glide = 0;   // 8.24 growth of the step per sample
  int32_t attack = 0, sustain = 0, decay = 0, pause = 0;
  // 2^48 / duration: durations below 0.0078 s, which modulation can reach,
  // give reciprocals beyond 32 bits.
  int64_t attackReciprocal = 0;
  int64_t decayReciprocal = 0;
  int32_t start = 0;  // may be negative: a late respawn enters partway
  int32_t attackEnd = 0, sustainEnd = 0, decayEnd = 0;
  int32_t cycleLength = 0;
  int32_t level = 0;  // 8.24 at the end of the last block
  int32_t time = 0;   // since the last respawn
};

class KSynthParticle {
 public:
  static constexpr int kMaxElements = 20;
  static constexpr int kModCount = 9;
  // The longest duration the engine uses, so that a whole cycle and every
  // stage end stay inside 32 bits (the parameter range ends at 1 s).
  static constexpr int32_t kMaxDuration = 8 << 24;

  // Seeds the random source from the millisecond clock; every element starts
  // silent with a first cycle of 0.032 s.
  KSynthParticle();
  virtual ~KSynthParticle() = default;

  // Keeps frames per block and the reciprocal of the rate; retakes the base
  // step for the new rate.
  void SetFormat(const ZvAudioFormat* format);
  // Adds framesPerBlock mono samples into block; nothing before a format.
  // Runs on the audio thread: integer only, no allocation.
  void Render(int32_t* block);
  // 2^((12 octave + semitone + micro / 2) / 12) in 8.24.
  static int32_t PitchRatio(int32_t octave, int32_t semitone, int32_t micro);
  // The parameter defaults (Frequency 400 Hz with the current rate).
  void RestoreDefaults();
  // truncate(hz x (1 / rate) x 2^24) in single precision; 0 before a format.
  int32_t StepFor(float hz) const;
  // Sets the base frequency; the base step follows it now and at every
  // format, so that a frequency given before the format sounds and a new rate
  // keeps the pitch.
  void SetFrequency(float hz) {
    frequencyHz = hz;
    baseStep = StepFor(hz);
  }
  void UpdatePitchRatio() { pitchRatio = PitchRatio(octave, semitone, micro); }

  KSynthParticleElement elements[kMaxElements];
  float frequencyHz = 0.0f;
  int32_t baseStep = 0;
  int32_t harmonics = 0, amplitude = 0, velocity = 0;
  int32_t attack = 0, sustain = 0, decay = 0, pause = 0;
  int32_t count = 0;
  int32_t useNotes = 0;
  int32_t octave = 0, semitone = 0, micro = 0;
  int32_t pitchRatio = 0;
  int32_t noteGain = 0;
  int32_t clock = 0;
  int32_t framesPerBlock = 0;
  float reciprocalRate = 0.0f;
  int32_t reciprocalRate824 = 0;
  uint32_t seed = 0;
  int32_t modulated = 0;
  int32_t mod[kModCount] = {};

 private:
  struct Working;
  void Respawn(KSynthParticleElement& e, int index, const Working& w);
};

class QelFxPTgParticle : public QelFxPTg {
 public:
  QelFxPTgParticle();
  ~QelFxPTgParticle() override;

  using QelFxPTg::Init;
  const char* GetClassName() const override { return "QelFxPTgParticle"; }

  // Makes the engine, the tone-generator part and the lock; 0 when any of
  // them cannot be made.
  int Init(const QelFxCreateRecord* record) override;
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // Replaces the block with the cloud (mono, copied to both channels of a
  // two-channel format); returns 0. Audio thread: no allocation.
  ZvResult Process(int32_t* block, void* aux) override;
  // The ids above and 512 (a start record: note, velocity); the rest go to
  // the tone-generator base. No lock: each value is one word.
  ZvResult SetParam(int32_t id, intptr_t value) override;
  intptr_t GetParam(int32_t id) override;
  intptr_t Command(int32_t id, intptr_t argument) override;
  // Restores every default of the table, then applies the text; under the
  // lock, so a block never sees half a string.
  ZvResult SetParamsString(const char* text, int32_t length) override;
  ZvResult SetNodeParams(int32_t node, const char* text, int32_t length) override;

  // For tests.
  const KSynthParticle* Engine() const { return engine_.get(); }

 private:
  ZvResult NoteOn(const QelFxNoteRecord* record);

  ZvAudioFormat ownFormat_{};
  std::unique_ptr<KSynthParticle> engine_;
  std::unique_ptr<ZvMutex> lock_;
};
