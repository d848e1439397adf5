#pragma once
// QelFxPDelay ("delay"): a multi-tap feedback delay with ping-pong panning,
// run by the engine KSynthDelay. One circular line per channel; the taps read
// it at evenly spaced positions with weights d, d^2, d^4, ... (d the decay);
// the mean of the weighted taps is the wet output, and the input plus the tap
// sum times the decay goes back into the line. With two channels each tap is
// panned by a sine of its phase, and the line holds twice the words, so every
// delay time doubles: chains tuned by ear rely on that.
//
// Threads: Process holds the unit's lock for the whole block. A change that
// needs new lines (tap count, time multiplier or fine value, format) builds
// them with no lock held, swaps them in under the lock and frees the old ones
// after it, so the audio thread never waits for an allocation.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/zv_mutex.h"
#include "fx/qel_fx.h"

enum QelFxDelayId : int32_t {
  QEL_FX_DELAY_TAP_COUNT = 1024,         // 1 .. 20, whole number
  QEL_FX_DELAY_TIME_MULTIPLIER = 1025,   // m, whole number 1 .. 16: spacing x 2^(m - 10)
  QEL_FX_DELAY_TIME_FINE = 1026,         // 1.0 .. 2.0, 8.24
  QEL_FX_DELAY_DECAY = 1027,             // 8.24, stored at most 0.65
  QEL_FX_DELAY_PING_PONG_FREQUENCY = 1028,  // turns per tap, >= 0
  QEL_FX_DELAY_PING_PONG_PHASE = 1029,   // turns before the first tap
  QEL_FX_DELAY_TAP_COUNT_MOD = 1040,     // modulation inputs: for the next block only
  QEL_FX_DELAY_WET_MOD = 1041,
  QEL_FX_DELAY_DRY_MOD = 1042,
  QEL_FX_DELAY_DECAY_MOD = 1043,
  QEL_FX_DELAY_PING_PONG_FREQUENCY_MOD = 1044,
  QEL_FX_DELAY_PING_PONG_PHASE_MOD = 1045,
};

constexpr int32_t KSYNTH_DELAY_MAX_TAPS = 20;

// Allocates a zeroed line of the given number of words, releasable with
// delete[], or returns null.
using KSynthDelayLineAllocator = int32_t* (*)(size_t words);
// Replaces how lines are allocated (null restores new[]), so tests can make a
// rebuild fail.
void KSynthDelay_SetLineAllocator(KSynthDelayLineAllocator allocator);

// A pair of lines made outside the lock, and afterwards the pair it replaced.
struct KSynthDelayLines {
  std::unique_ptr<int32_t[]> left;
  std::unique_ptr<int32_t[]> right;
  int32_t frames = 0;  // L
  int32_t length = 0;  // L x channels: the words of each line
};

class KSynthDelay {
 public:
  // Defaults: 11025 Hz, one channel, 4 taps 0.75 s apart (a 33075-frame line).
  KSynthDelay();
  virtual ~KSynthDelay();

  // L = tapSpacing x tapCount x rate frames in single precision, at least 16.
  static int32_t LineFramesFor(int32_t tapSpacing, int32_t tapCount, int32_t sampleRate);
  // Allocates zeroed lines (a right one only for two channels). On failure the
  // lines are null but frames and length still describe the wanted size.
  static KSynthDelayLines BuildLines(int32_t tapSpacing, int32_t tapCount, int32_t sampleRate,
                                     int32_t channels);
  // tapSpacing for a multiplier m.0 and a fine value: fine x 2^(m - 10), in
  // 64 bits (callers refuse spacings whose line would not fit).
  static int64_t SpacingFor(int32_t timeMultiplier, int32_t timeFine);

  // Swaps lines in (the old ones end up in lines), sets the geometry, restarts
  // the write position and recomputes the pans. Under the unit's lock.
  void InstallLines(KSynthDelayLines& lines, int32_t tapCount, int32_t tapSpacing,
                    int32_t sampleRate, int32_t channels);
  void SetPingPongFrequency(int32_t v);  // ignored below 0
  void SetPingPongPhase(int32_t v);
  void SetDecay(int32_t v);              // above 0.65 stored as 0.65
  void Clear();                          // zeroes both lines, keeps the position
  // One block; runs on the audio thread under the unit's lock.
  void Process(QelFxP* unit, int32_t* samples, const ZvAudioFormat& format);
  void ClearModulation();

  // Modulation inputs and level bases, stored by the setter thread.
  std::atomic<int32_t> modulationPending{0};
  std::atomic<int32_t> tapCountModulation{0}, wetModulation{0}, dryModulation{0};
  std::atomic<int32_t> decayModulation{0}, pingPongFrequencyModulation{0};
  std::atomic<int32_t> pingPongPhaseModulation{0};
  std::atomic<int32_t> wetBase{ZV_FIXED_ONE}, dryBase{0};

  // Settings: changed only under the unit's change lock; tapCount and
  // tapSpacing, which Process reads, also under its block lock.
  int32_t tapCount = 4;
  int32_t timeMultiplier = 9 * ZV_FIXED_ONE;
  int32_t timeFine = ZV_FIXED_ONE;
  int32_t tapSpacing = 0xC00000;  // 0.75 s

  int32_t LineFrames() const { return lineFrames_; }
  int32_t LineLength() const { return lineLength_; }
  const int32_t* LeftLine() const { return leftLine_.get(); }
  const int32_t* RightLine() const { return rightLine_.get(); }
  int32_t TapPan(int32_t i) const { return tapPan_[i]; }
  int32_t Decay() const { return decay_; }
  int32_t SampleRate() const { return sampleRate_; }
  int32_t Channels() const { return channels_; }
  // Counts the line installs: a change that leaves it alone kept the lines.
  int32_t Generation() const { return generation_; }

 private:
  void ComputePans(int32_t frequency, int32_t phase, int32_t count);
  void RunWetSilent(int32_t* samples, int32_t count);

  const int32_t* sineTable_;
  int32_t lineFrames_ = 0;
  int32_t lineLength_ = 0;
  int32_t writeIndex_ = 0;
  std::unique_ptr<int32_t[]> leftLine_;
  std::unique_ptr<int32_t[]> rightLine_;
  int32_t tapPan_[KSYNTH_DELAY_MAX_TAPS] = {};
  int32_t tapOffset_[KSYNTH_DELAY_MAX_TAPS] = {};
  int32_t decay_ = 0x99999A;            // 0.6
  int32_t pingPongFrequency_ = 0x400000;  // 0.25
  int32_t pingPongPhase_ = 0x800000;      // 0.5
  int32_t sampleRate_ = 11025;
  int32_t channels_ = 1;
  int32_t generation_ = 0;
};

class QelFxPDelay : public QelFxP {
 public:
  QelFxPDelay();
  ~QelFxPDelay() override;
  using QelFxP::Init;
  const char* GetClassName() const override { return "QelFxPDelay"; }

  // Makes the engine; 0 when that fails.
  int Init(const QelFxCreateRecord* record) override;
  // Rebuilds the lines for the rate and channel count (built outside the
  // lock, swapped in under it). ZV_ERR_ARG for a format these units cannot
  // process. A failed line allocation leaves the wet output silent until the
  // next rebuild succeeds.
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // Runs on the audio thread: no allocation.
  ZvResult Process(int32_t* block, void* aux) override;
  ZvResult SetParam(int32_t id, intptr_t value) override;
  intptr_t GetParam(int32_t id) override;

  // For tests and editors: the engine (null only when Init failed).
  const KSynthDelay* Engine() const { return engine_.get(); }

 private:
  void Rebuild(int32_t tapCount, int32_t tapSpacing, int32_t sampleRate, int32_t channels,
               const ZvAudioFormat* format);
  void ChangeSpacing(int32_t timeMultiplier, int32_t timeFine);

  ZvAudioFormat delayFormat_{};
  std::unique_ptr<KSynthDelay> engine_;
  ZvMutex lock_;        // held by Process for the block
  ZvMutex changeLock_;  // serialises line changes; the audio thread never takes it
};
