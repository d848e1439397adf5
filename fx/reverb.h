#pragma once
// The reverb: the input, cleaned by a DC blocker and optional one-pole
// low-pass and high-pass filters, feeds up to eight parallel damped comb
// filters whose sum runs through up to four allpass filters in series. Two
// channels use a second, slightly longer set of combs and allpasses, held to
// the first set's level, and a width control; an optional pre-delay line
// delays the result. Thirty-two
// preset slots, 29 of them filled.

#include <cstdint>
#include <memory>

#include "foundation/zv_mutex.h"
#include "fx/fx_units_b.h"
#include "fx/qel_fx.h"

enum QelFxReverbId : int32_t {
  QEL_FX_REVERB_PRESET = 1024,       // 0..31; empty slots (5..7) and others do nothing
  QEL_FX_REVERB_TIME_CONTROL = 1025, // 0..127 control: seconds = e^((x - 40) / 40)
  QEL_FX_REVERB_TIME = 1027,         // seconds, 8.24, at least 0.01
  QEL_FX_REVERB_DAMPING = 1028,      // 0 .. 0.95
  QEL_FX_REVERB_WIDTH = 1029,        // 0 (both outputs equal) .. 1.0 (fully separate)
  QEL_FX_REVERB_PREDELAY = 1030,     // seconds, 8.24; 0 none
  QEL_FX_REVERB_LOWPASS = 1031,      // cutoff as a fraction, 0.02 .. 1.0 (1.0 off)
  QEL_FX_REVERB_HIGHPASS = 1032,     // cutoff as a fraction, 0 .. 0.95
  QEL_FX_REVERB_COMBS = 1033,        // 1..8 per channel
  QEL_FX_REVERB_ALLPASSES = 1034,    // 0..4 per channel
  QEL_FX_REVERB_WET_MOD = 1040,
  QEL_FX_REVERB_DRY_MOD = 1041,
};

constexpr int QEL_FX_REVERB_MAX_COMBS = 8;
constexpr int QEL_FX_REVERB_MAX_ALLPASSES = 4;
constexpr int QEL_FX_REVERB_PRESETS = 32;

// One preset: counts, then 8.24 values (the filters at 44.1 kHz).
struct QelFxReverbPreset {
  const char* name;  // null for an empty slot
  int32_t combs;
  int32_t allpasses;
  int32_t time;
  int32_t damping;
  int32_t lowpass;
  int32_t highpass;
  int32_t predelay;
  int32_t width;
};
// Slot 0..31, or null outside that range.
const QelFxReverbPreset* QelFxReverb_Preset(int32_t index);
// The room a new unit plays until a preset or a room value is set: preset 0
// with one comb, the low-pass at its lowest (0.02) and no high-pass, the
// filters as the unit holds them (not scaled by the rate). No name.
QelFxReverbPreset QelFxReverb_StartRoom();

class QelFxPReverb : public QelFxP {
 public:
  using QelFxP::Init;
  const char* GetClassName() const override { return "QelFxPReverb"; }
  ~QelFxPReverb() override;

  // Preset 0 with the filters unscaled, then one comb (two allpasses).
  int Init(const QelFxCreateRecord* record) override;
  // Builds every line and scratch buffer for the format outside the
  // processing lock and swaps them in. Out of memory: ZV_ERR_NOMEM and blocks
  // pass through untouched until a later SetFormat succeeds; ZV_ERR_ARG for a
  // format the unit cannot run.
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // Audio thread: no allocation. Without its lines the block is left as it
  // was and the result is the SetFormat failure (ZV_ERR_ARG before any
  // format).
  ZvResult Process(int32_t* block, void* aux) override;
  // The ids above, 0, 1 and 514 (clears every line and filter state at the
  // next block). A preset or a change of counts or pre-delay builds the lines
  // it needs on the calling thread and swaps them in; when memory runs out
  // the lines in use stay and the result is ZV_ERR_NOMEM (the next SetFormat
  // tries again).
  ZvResult SetParam(int32_t id, intptr_t value) override;
  // The ids above as stored; 0 and 1 the levels as set.
  intptr_t GetParam(int32_t id) override;

  // For tests (under the processing lock): derived values as the next block
  // uses them.
  int32_t CombFeedback();
  int32_t Damp();
  int32_t OutputGain();
  int32_t CombLength(int set, int index);
  int32_t AllpassLength(int set, int index);
  int32_t ActiveCombs();
  int32_t ActiveAllpasses();
  int32_t PreDelayWords();

 private:
  struct DelayLine {
    std::unique_ptr<int32_t[]> data;
    int32_t length = 0;
    int32_t pos = 0;
    int32_t store = 0;  // a comb's one-pole low-pass state
  };
  // A first-order section: b0, b1, a1 and one sample of history each side.
  struct Section {
    int32_t b[2] = {0, 0};
    int32_t a[2] = {ZV_FIXED_ONE, 0};
    int32_t x1 = 0;
    int32_t y1 = 0;
  };
  // Everything a rebuild hands over to the audio thread.
  struct Lines {
    DelayLine combs[2][QEL_FX_REVERB_MAX_COMBS];
    DelayLine allpasses[2][QEL_FX_REVERB_MAX_ALLPASSES];
    DelayLine preDelay;
    // The mono input, the two sets' sums (framesPerBlock words each) and the
    // interleaved result ahead of the pre-delay (samplesPerBlock).
    std::unique_ptr<int32_t[]> scratch[4];
  };
  struct Lengths {
    int32_t combs[2][QEL_FX_REVERB_MAX_COMBS] = {};
    int32_t allpasses[2][QEL_FX_REVERB_MAX_ALLPASSES] = {};
  };
  enum Change : uint32_t { kDerived = 1, kClear = 2 };

  static Lengths LengthsFor(int32_t sampleRate);
  static bool BuildLineSet(Lines* into, const Lines* existing, const Lengths& len, int32_t combs,
                           int32_t allpasses, int32_t channels);

  void ApplyPreset(int32_t index);
  void SetCounts(int32_t combs, int32_t allpasses);
  ZvResult RebuildLineSet();
  ZvResult RebuildPreDelay();
  bool BuildPreDelay(DelayLine* into, int32_t sampleRate, int32_t channels) const;
  void Recompute();
  void ClearState();
  static void RunSection(Section* s, int32_t* io, int32_t frames);
  void RunSet(int set, const int32_t* in, int32_t* acc, int32_t frames);
  void RunPreDelay(const int32_t* in, int32_t* out, int32_t count);
  void BalanceSecondSet(const int32_t* first, int32_t* second, int32_t frames);

  ZvMutex lock_;     // held by Process and by every parameter store
  ZvMutex control_;  // serialises line builds

  // Parameters as set.
  QelFxLevelModulation levels_;
  int32_t preset_ = -1;
  int32_t timeControl_ = 0;
  int32_t time_ = 0;
  int32_t damping_ = 0;
  int32_t width_ = 0;
  int32_t preDelay_ = 0;
  int32_t lowpass_ = 0;
  int32_t highpass_ = 0;
  int32_t combs_ = 1;
  int32_t allpasses_ = 2;
  int32_t rateFactor_ = ZV_FIXED_ONE;     // sampleRate / 44100
  int32_t invRateFactor_ = ZV_FIXED_ONE;  // 44100 / sampleRate
  uint32_t changes_ = 0;

  // Format-dependent, written only under both locks.
  bool ready_ = false;
  ZvResult error_ = ZV_OK;
  Lengths lengths_;
  Lines lines_;
  int32_t activeCombs_ = 0;
  int32_t activeAllpasses_ = 0;

  // Derived values and filter state (audio thread).
  int32_t feedback_ = 0;
  int32_t damp_ = 0;
  int32_t gain_ = ZV_FIXED_ONE;
  Section dc_;
  Section lp_;
  Section hp_;
  bool lpOn_ = false;
  bool hpOn_ = false;
  // The second set's level held to the first's: smoothed block energies of
  // the two sets and the gain that the second set's output takes.
  int64_t firstEnergy_ = 0;
  int64_t secondEnergy_ = 0;
  int32_t secondGain_ = ZV_FIXED_ONE;
};
