#pragma once
// QelFxPTgDsynth, the drum synth: a tone generator that synthesises
// percussion. Three sources are summed: two sine oscillators that
// frequency-modulate each other and bend their own pitch with their own
// envelope, and white noise through two cascaded resonant second-order
// sections whose frequency can follow the noise envelope. Each source has a
// one-shot delay / attack / decay envelope; a note off does not shorten the
// sound. The unit keeps the tone generator's note state current, but its
// sound comes only from its one voice, KSynthDrum: a new note restarts it
// (polyphony comes from a matrix set, one graph copy per note).
//
// Times are 8.24 seconds, levels 8.24; the per-sample loop is integer with
// 64-bit products and table sines.

#include <cstdint>
#include <memory>

#include "foundation/zv_mutex.h"
#include "fx/tone_generator.h"

enum QelFxDrumId : int32_t {
  QEL_FX_DRUM_CLICK = 1280,        // 1: a click at the start of each note
  QEL_FX_DRUM_F_ATT_LEVEL = 1281,  // noise envelope peak; 0 or below: no noise
  QEL_FX_DRUM_F_ATTACK = 1282,
  QEL_FX_DRUM_F_DECAY = 1283,
  QEL_FX_DRUM_F_DELAY = 1284,
  QEL_FX_DRUM_F_EMOD = 1285,       // filter frequency modulation by the noise envelope
  QEL_FX_DRUM_F_FREQ = 1286,       // whole hertz
  QEL_FX_DRUM_F_Q = 1287,          // 8.24, used within 0.3..40
  QEL_FX_DRUM_F_RATE = 1288,       // extra exponential fall of the noise decay
  QEL_FX_DRUM_F_TYPE = 1289,       // 0 low pass, 1 high pass, 2 band pass, else low pass
  QEL_FX_DRUM_USE_NOTES = 1290,    // 1: oscillator 1 takes the note's frequency
  QEL_FX_DRUM_A_LEVEL1 = 1291,
  QEL_FX_DRUM_ATTACK1 = 1292,
  QEL_FX_DRUM_DECAY1 = 1293,
  QEL_FX_DRUM_DELAY1 = 1294,
  QEL_FX_DRUM_ENV_MOD1 = 1295,
  QEL_FX_DRUM_FREQ1 = 1296,        // millihertz: oscillator 1 without notes
  QEL_FX_DRUM_OSC_MOD1 = 1297,     // depth of FM by oscillator 2 (used x 5)
  QEL_FX_DRUM_RATE1 = 1298,
  QEL_FX_DRUM_A_LEVEL2 = 1299,
  QEL_FX_DRUM_ATTACK2 = 1300,
  QEL_FX_DRUM_DECAY2 = 1301,
  QEL_FX_DRUM_DELAY2 = 1302,
  QEL_FX_DRUM_ENV_MOD2 = 1303,
  QEL_FX_DRUM_FREQ2 = 1304,        // 8.24 multiple of oscillator 1's frequency
  QEL_FX_DRUM_OSC_MOD2 = 1305,
  QEL_FX_DRUM_RATE2 = 1306,
  // 1307..1330: modulation of 1281..1288 and 1291..1306, for one block.
  QEL_FX_DRUM_MOD_FIRST = 1307,
  QEL_FX_DRUM_MOD_LAST = 1330,
};

// One enveloped source's state.
struct KSynthDrumSource {
  int32_t active = 0;
  int32_t peak = 0;    // 8.24, falls by the rate factor during the decay
  int32_t output = 0;  // 8.24, the last sample (the other oscillator's modulator)
  int32_t phase = 0;   // 24 bits
};

class KSynthDrum {
 public:
  static constexpr int kModCount = 24;

  // Every field 0 but the defaults; the noise generator seeded from the
  // millisecond clock; idle.
  KSynthDrum();
  virtual ~KSynthDrum() = default;

  void SetFormat(const ZvAudioFormat* format);
  // Note word and velocity of a note on: a velocity above 0 restarts the
  // sources; any velocity sets the gain (0 silences).
  void NoteOn(int32_t note, int32_t velocity);
  void Stop();
  // Writes framesPerBlock mono samples from the start of the block (clears
  // the whole block when idle). Audio thread: no allocation.
  void Render(int32_t* block);
  void RestoreDefaults();  // every parameter 1280..1306 but Freq1
  bool IsIdle() const { return idle != 0; }

  // Parameters.
  float baseFrequency = 0.0f;
  float freq1 = 0.0f;
  int32_t oscMod1 = 0, envMod1 = 0, delay1 = 0, attack1 = 0, level1 = 0, decay1 = 0, rate1 = 0;
  KSynthDrumSource osc1;
  float freq2 = 0.0f;
  int32_t oscMod2 = 0, envMod2 = 0, delay2 = 0, attack2 = 0, level2 = 0, decay2 = 0, rate2 = 0;
  KSynthDrumSource osc2;
  int32_t fDelay = 0, fAttack = 0, fLevel = 0, fDecay = 0, fRate = 0;
  float fFreq = 0.0f;
  int32_t fEmod = 0, fQ = 0;
  int32_t filterType = 0;
  int32_t addClick = 0;
  int32_t useNotes = 0;
  // Modulation for the next block.
  int32_t modulated = 0;
  int32_t mod[kModCount] = {};

  // Voice state.
  int32_t coef[5] = {};     // b0, b1, b2, a1, a2 over a0
  int32_t history[8] = {};  // per section x[n-1], x[n-2], y[n-1], y[n-2]
  KSynthDrumSource noise;
  int32_t gainCompensation = 0;
  int32_t clickWritten = 0;
  int32_t declickPending = 0, declickSample = 0;
  int32_t velocityGain = 0;
  int64_t time = 0;  // 8.24 seconds since the note on
  uint32_t randomState = 0;
  int32_t framesPerBlock = 0, samplesPerBlock = 0, idle = 1, sampleRate = 0;
  float rate = 0.0f, filterLimit = 0.0f, reciprocalRate = 0.0f;
  int32_t rampStep = 0;

 private:
  // The inputs the filter coefficients were computed from.
  struct FilterInputs {
    int32_t envelope = 0;
    int32_t type = 0;
    float frequency = 0.0f;
    int32_t q = 0;
    int32_t emod = 0;
    bool operator==(const FilterInputs& o) const {
      return envelope == o.envelope && type == o.type && frequency == o.frequency && q == o.q &&
             emod == o.emod;
    }
  };
  struct Envelope;
  struct Block;
  void WorkingValues(Block* b) const;
  void UpdateCoefficients(const FilterInputs& in);
  int32_t NoiseSample(const Block& b, int32_t e3);

  FilterInputs filterInputs_;
  FilterInputs previousInputs_;
  bool coefficientsValid_ = false;
};

class QelFxPTgDsynth : public QelFxPTg {
 public:
  QelFxPTgDsynth();
  ~QelFxPTgDsynth() override;

  using QelFxPTg::Init;
  const char* GetClassName() const override { return "QelFxPTgDsynth"; }

  // Makes the drum voice, the tone-generator part and the lock; 0 when any of
  // them cannot be made.
  int Init(const QelFxCreateRecord* record) override;
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // Overwrites the block with the drum voice (mono, copied to both channels
  // of a two-channel format); returns 0. Audio thread: no allocation.
  ZvResult Process(int32_t* block, void* aux) override;
  // The ids above, 512 (a start record: note, velocity) and 514; the rest go
  // to the tone-generator base. No lock: each value is one word.
  ZvResult SetParam(int32_t id, intptr_t value) override;
  intptr_t GetParam(int32_t id) override;
  // Restores every default but Freq1, then applies the text; under the lock.
  ZvResult SetParamsString(const char* text, int32_t length) override;

  // For tests.
  const KSynthDrum* Voice() const { return voice_.get(); }

 private:
  ZvResult NoteOn(const QelFxNoteRecord* record);

  ZvAudioFormat ownFormat_{};
  std::unique_ptr<KSynthDrum> voice_;
  std::unique_ptr<ZvMutex> lock_;
};
