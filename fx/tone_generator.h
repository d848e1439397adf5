#pragma once
// QelFxPTg, the sample tone generator: the voice of the soft synthesiser. It
// plays one wave at a pitch derived from a note, loops it, shapes it with its
// own envelope unit and adds (or writes) the result into a mono block. The
// synthesiser's voice pool owns one per voice and drives it with a start
// record at note on and a modulation record per block; the two mix kernels
// below do the sample-by-sample work.
//
// The records here are what the unit consumes; the sound engine fills them
// from its DLS bank (the unit knows nothing of banks or MIDI).

#include <cstdint>

#include "foundation/zv_base.h"
#include "fx/control_units.h"
#include "fx/qel_fx.h"

// ---------------------------------------------------------------------------
// Records

// The wave a voice plays: mono 8-bit unsigned or 16-bit signed samples.
struct QelFxTgWave {
  const void* owner = nullptr;  // the sample set it belongs to (id 1060 forgets it)
  int32_t bitsPerSample = 16;   // 8 or 16
  int32_t sampleRate = 0;       // Hz
  int32_t unityNote = 60;       // the note at which the wave plays at its own rate
  int32_t fineTune = 0;         // cents
  uint32_t loopCount = 0;       // 0: no loop
  uint32_t loopType = 0;        // 0 loops always, 1 loops until the note is released
  uint32_t loopStart = 0;       // samples
  uint32_t loopLength = 0;      // samples
  const void* data = nullptr;
  uint32_t length = 0;          // samples
};

// Articulation of a voice: 29 words, word 0 its size in bytes (116), every
// other word QEL_FX_TG_ABSENT when it carries no value. Times in ms, levels
// in percent, gain 8.24, LFO frequencies in millihertz, depths in thousandths
// of a cent, cutoff in Hz.
constexpr int QEL_FX_TG_ART_WORDS = 29;
constexpr int32_t QEL_FX_TG_ABSENT = -201;

struct QelFxTgArticulation {
  int32_t words[QEL_FX_TG_ART_WORDS];
};

enum QelFxTgArticulationWord : int {
  QEL_FX_TG_ART_GAIN = 1,
  QEL_FX_TG_ART_DELAY = 2,
  QEL_FX_TG_ART_ATTACK = 3,
  QEL_FX_TG_ART_HOLD = 4,
  QEL_FX_TG_ART_DECAY = 5,
  QEL_FX_TG_ART_RELEASE = 6,
  QEL_FX_TG_ART_SUSTAIN = 7,
  QEL_FX_TG_ART_PITCH_DELAY = 8,  // the second envelope, as words 2-7
  QEL_FX_TG_ART_PITCH_ATTACK = 9,
  QEL_FX_TG_ART_PITCH_HOLD = 10,
  QEL_FX_TG_ART_PITCH_DECAY = 11,
  QEL_FX_TG_ART_PITCH_RELEASE = 12,
  QEL_FX_TG_ART_PITCH_SUSTAIN = 13,
  QEL_FX_TG_ART_LFO_A_FREQUENCY = 14,
  QEL_FX_TG_ART_LFO_A_DELAY = 15,
  QEL_FX_TG_ART_LFO_A_DEPTH = 16,
  QEL_FX_TG_ART_LFO_A_WHEEL_DEPTH = 17,
  QEL_FX_TG_ART_LFO_B_FREQUENCY = 18,
  QEL_FX_TG_ART_LFO_B_DELAY = 19,
  QEL_FX_TG_ART_LFO_B_DEPTH = 20,
  QEL_FX_TG_ART_LFO_B_WHEEL_DEPTH = 21,
  QEL_FX_TG_ART_CUTOFF = 22,
  QEL_FX_TG_ART_PAN = 24,
  QEL_FX_TG_ART_ATTACK_PERCENT = 25,
  QEL_FX_TG_ART_POST_ATTACK_PERCENT = 26,
  QEL_FX_TG_ART_POST_ATTACK = 27,
  QEL_FX_TG_ART_POST_HOLD = 28,
};

// What a bank asks of a voice beyond the articulation words.
struct QelFxTgShape {
  // Centibels over which the amplitude envelope moves in decibels: the
  // decay falls the whole range in the decay time to the sustain level, a
  // fraction of the range, and the release the whole range in the release
  // time from wherever it starts; the note ends once it can only fall and
  // is under 2^-16 of full scale (about -96 dB). 0: the envelope's own curves.
  int32_t envelopeRange = 0;
  // Cents by which the second envelope (words 8-13, in straight lines) moves
  // the pitch at its peak; 0: no second envelope.
  int32_t pitchEnvelope = 0;
  // The note's exclusive group (answered by id 1061); 0: none.
  int32_t keyGroup = 0;
};

// The record of a note on (id 512); also read by id 1025 for the wave,
// articulation and drum flag. It begins like every note record (size, note)
// and fits the bytes a graph copies.
struct QelFxTgStartRecord {
  int32_t size = static_cast<int32_t>(sizeof(QelFxTgStartRecord));
  int32_t note = 0;
  int32_t lastNote = -1;  // the channel's previous note, the start of a glide
  int32_t velocity = 0;
  const QelFxTgWave* wave = nullptr;
  const void* region = nullptr;
  const QelFxTgArticulation* articulation = nullptr;
  int32_t drum = 0;
  int32_t option = 0;     // the engine's option word: semitones added to melodic notes
  const void* set = nullptr;
  const QelFxTgShape* shape = nullptr;  // null: the envelope's own curves, no pitch envelope
};
static_assert(sizeof(QelFxTgStartRecord) <= QEL_FX_NOTE_RECORD_MAX,
              "a graph copies at most QEL_FX_NOTE_RECORD_MAX bytes of a note record");

// The per-block modulation record (the auxiliary argument of Process).
// Pitch words count 2^20 per semitone.
struct QelFxTgModRecord {
  int32_t size = static_cast<int32_t>(sizeof(QelFxTgModRecord));
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
  int32_t lfoB = 0;        // faded in over the LFO B delay
  int32_t lfoA = 0;        // faded in over the LFO A delay
  int32_t bend = 0;        // applied at once
  int32_t expression = 0x1000000;  // 8.24 gain
  int32_t reserved7 = 0;
};

// Parameter ids of the tone generator (besides the note commands 512-520).
enum QelFxTgParamId : int32_t {
  QEL_FX_TG_ADD = 13,              // 1: add into the block instead of replacing it
  QEL_FX_TG_RELEASING = 516,       // get: 1 once the note is no longer held
  QEL_FX_TG_PLAYING = 519,         // get
  QEL_FX_TG_HELD = 520,            // get
  QEL_FX_TG_NOTE = 1024,           // get: the note of the last note on
  QEL_FX_TG_CHANGE_WAVE = 1025,    // const QelFxTgStartRecord*: wave, articulation, drum flag
  QEL_FX_TG_GLIDE = 1026,          // coefficient (100 - value) / 100; 0: no glide
  QEL_FX_TG_GLIDE_MOD = 1027,      // factor value / 2 + 1.0, next block only
  QEL_FX_TG_FIXED_FREQUENCY = 1028,  // millihertz, used when 1030 is 0
  QEL_FX_TG_PITCH_MOD = 1029,      // factor value / 2 + 1.0, next block only
  QEL_FX_TG_FOLLOW_NOTE = 1030,    // 1: pitch follows the note
  QEL_FX_TG_ENVELOPE_ON = 1031,    // 1: the amplitude envelope is in use
  QEL_FX_TG_SEMITONES = 1033,
  QEL_FX_TG_OCTAVES = 1034,
  QEL_FX_TG_FINE = 1035,           // cents
  QEL_FX_TG_POSITION = 1036,       // get: play position in samples
  QEL_FX_TG_FORGET_SET = 1060,     // clears a wave that belongs to this set
  QEL_FX_TG_KEY_GROUP = 1061,      // get: the exclusive group of the last note on (0: none)
  QEL_FX_TG_VOLUME = 1281,         // 8.24
  QEL_FX_TG_LOOP_OFFSET = 1282,    // 8.24 fraction of the loop length
  QEL_FX_TG_VOLUME_MOD = 1292,     // 8.24 factor, next block only
};

// ---------------------------------------------------------------------------
// Mix kernels

// The voice state the kernels work on. Positions index samples; the step is
// an integer part and a 24-bit fraction per output frame.
struct KSynthVoiceState {
  int32_t position = 0;      // the next sample
  int32_t previous = 0;      // the sample before it (interpolation start)
  int32_t step = 0;
  uint32_t stepFraction = 0; // 24 bits
  int32_t reserved4 = 0;
  int32_t reserved5 = 0;
  uint32_t fraction = 0;     // 24 bits
  int32_t released = 0;
  int32_t frames = 0;        // frames to render
  int32_t gain = 0;          // 8.24
  int32_t gainStep = 0;      // added to the gain after every frame
  int32_t loopLength = 0;
  int32_t endPosition = 0;   // loop end or sample end
  int32_t endEnable = 0;     // 1: reaching the end may finish the voice
  int32_t hasLoop = 0;
};

// Adds frames of the voice into dst (32-bit 8.24) with linear interpolation,
// looping and a gain ramp. Returns 2 when the voice has ended (its state
// stored at that frame), else 1. The caller guarantees 0 <= previous,
// position < endPosition <= the sample count, and loopLength <= endPosition.
// Run on the audio thread: integer only, no allocation.
int KSynthMixVoice16(int32_t* dst, const int16_t* data, KSynthVoiceState* state);
// The same for 8-bit unsigned samples (128 is silence).
int KSynthMixVoice8(int32_t* dst, const uint8_t* data, KSynthVoiceState* state);
// Whether the kernels may use the processor's vector units where it has
// them (the default). The results are the same bits either way; the switch
// lets a test compare the two.
void KSynthMixVoice_AllowVectorUnits(bool allow);
// The same with a limit on the vectors' width in 32-bit lanes: 16 lets the
// kernels use AVX-512 where the processor has it, 8 AVX2 at most, below 8
// none. A test compares each width with the frame-by-frame definition.
void KSynthMixVoice_LimitVectorLanes(int lanes);

// noteRatio: the frequency of a note in Hz x 4096 (note 60 at 261.63 Hz, note
// 69 at 440 Hz), built from the twelve equal-tempered ratios and octave
// shifts so that octaves are exact.
int64_t QelFxTg_NoteFrequency(int32_t note);

// 2^(semitones / 12) for semitones counted 2^20 per semitone, as an 8.24
// mantissa in [1.0, 2.0) and an octave shift.
void QelFxTg_PitchRatio(int64_t semitones20, int32_t* mantissa, int32_t* octaves);

// ---------------------------------------------------------------------------
// The unit

class QelFxPTg : public QelFxP {
 public:
  QelFxPTg();
  ~QelFxPTg() override;

  using QelFxP::Init;
  const char* GetClassName() const override { return "QelFxPTg"; }

  // Makes the envelope unit; 0 when memory runs out.
  int Init(const QelFxCreateRecord* record) override;
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // Renders one block; aux is a QelFxTgModRecord or null. Returns 0 without
  // a sample, 2 once the voice has finished (the pool frees it), else 1.
  // Runs on the audio thread: no allocation, no blocking.
  ZvResult Process(int32_t* block, void* aux) override;
  // The ids of QelFxTgParamId and the note commands; other ids are ignored
  // (dry and wet included) and answer 0.
  ZvResult SetParam(int32_t id, intptr_t value) override;
  // Notes and the wave record of QEL_FX_TG_CHANGE_WAVE.
  bool TakesRecord(int32_t id) const override;
  intptr_t GetParam(int32_t id) override;
  // As a note off, then the envelope ends within the next block; the voice
  // reports finished at once.
  void ReleaseNote() override;

  // For tests.
  const KSynthVoiceState& State() const { return state_; }
  int64_t CurrentStep() const { return currentStep_; }
  QelFxPCEnvelope* Envelope() const { return envelope_; }

 private:
  ZvResult NoteOn(const QelFxTgStartRecord* record);
  void NoteOff();
  void SetUpLoop();
  void ComputeSteps(int32_t note, int32_t lastNote);
  void SetUpEnvelope(const QelFxTgArticulation& art, int32_t range);
  void SetUpPitchEnvelope(const QelFxTgArticulation& art, int32_t cents);
  int32_t Frames() const;
  int32_t EndOfPlay() const;
  int Mix(int32_t* block, KSynthVoiceState* state, const QelFxTgWave& wave);
  int MixShifted(int32_t* block);
  int MixThroughCorners(int32_t* block, int32_t gain);
  int32_t LfoFade(int32_t word, int32_t delay) const;

  QelFxPCEnvelope* envelope_ = nullptr;  // owned
  QelFxPCEnvelope* pitchEnvelope_ = nullptr;  // owned
  int32_t pitchEnvelopeDepth_ = 0;  // 2^20 per semitone at the envelope's peak
  int32_t keyGroup_ = 0;
  QelFxTgWave wave_;
  bool hasWave_ = false;
  KSynthVoiceState state_;

  // The note before a retrigger, faded out over one block.
  KSynthVoiceState fade_;
  QelFxTgWave fadeWave_;
  bool fadePending_ = false;

  int32_t controlMode_ = 0;
  int32_t addMode_ = 0;
  int32_t envelopeOn_ = 1;
  int32_t followNote_ = 1;
  int32_t semitones_ = 0, octaves_ = 0, fine_ = 0;
  int32_t fixedFrequency_ = 0;   // Hz x 4096
  int32_t glide_ = 1 << 20;      // 12.20
  int32_t glideMod_ = 0x1000000; // 8.24
  int32_t pitchMod_ = 0x1000000;
  int32_t volume_ = 0x1000000;
  int32_t volumeMod_ = 0x1000000;
  int32_t loopOffset_ = 0;

  int32_t note_ = 0;
  int32_t drum_ = 0;
  int32_t option_ = 0;
  int32_t velocityGain_ = 0;
  int64_t currentStep_ = 0;  // 24-bit fraction
  int64_t targetStep_ = 0;
  int32_t previousGain_ = 0x1000000;
  int32_t keptExpression_ = 0x1000000;
  int64_t framesSinceOn_ = 0;
  int32_t lfoADelay_ = 0;  // frames
  int32_t lfoBDelay_ = 0;
  int32_t held_ = 0, playing_ = 0, finished_ = 1, firstBlock_ = 0;
  int32_t dropped_ = 0;  // a started note had no playable wave
};

// Registers "tg", "com/corvastrelle/tg", "corvastrelle/synvale/p/tg/class"
// and "ave/qel/fx/p/tg/class".
void QelFxPTg_Register();
