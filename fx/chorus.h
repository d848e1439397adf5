#pragma once
// The chorus: a multi-tap modulated delay. Each tap reads the delay line at a
// position swept by its own triangle oscillator, the taps are averaged, and
// part of the result is fed back into the line. With the default levels
// (dry 0, wet 1.0) the output is the swept delay alone; the editors mix in
// the dry signal.

#include <cstdint>
#include <memory>

#include "foundation/zv_mutex.h"
#include "fx/fx_units_b.h"
#include "fx/qel_fx.h"

enum QelFxChorusId : int32_t {
  QEL_FX_CHORUS_PRESET = 1024,    // 0..5, others ignored
  QEL_FX_CHORUS_RATE = 1025,      // 0..127 -> x x 122 mHz
  QEL_FX_CHORUS_DEPTH = 1026,     // 0..127 -> (x + 1) x 312.5 us
  QEL_FX_CHORUS_FEEDBACK = 1027,  // 0..127 -> x x 0.763 %
  QEL_FX_CHORUS_WET_MOD = 1040,   // 8.24, added to the wet level for the next block
  QEL_FX_CHORUS_DRY_MOD = 1041,   // 8.24, added to the dry level for the next block
};

// The delay line and its taps. Positions count in 1/4096 samples; rates are
// hertz in 20.12. Not thread-safe: its unit's processing lock guards it.
class ChorusModel {
 public:
  // A line for sweeps of up to maxDepthUs behind a read offset of baseMs
  // milliseconds, 2^log2Taps taps. Error() tells whether memory ran out.
  ChorusModel(int32_t baseMs, int32_t maxDepthUs, int32_t log2Taps, int32_t sampleRate,
              int32_t channels);

  ZvResult Error() const { return error_; }
  int32_t Channels() const { return channels_; }
  int32_t LineFrames() const { return length_; }
  int32_t MaxDepthSamples() const { return maxDepth_; }
  int32_t DepthSamples() const { return depthSamples_; }
  int32_t Feedback() const { return feedback_; }
  int32_t Rate() const { return rate_; }
  int32_t TapPosition(int32_t tap) const { return position_[tap]; }
  int32_t TapStep(int32_t tap) const { return step_[tap]; }
  int32_t Taps() const { return 1 << log2Taps_; }

  void SetFeedbackPercent(int32_t percent);
  // Depth in microseconds (at most the maximum); retunes the taps.
  void SetDepth(int32_t microseconds);
  // Rate in hertz, 20.12; retunes the taps.
  void SetRate(int32_t rate);
  // Clears the line and the write index.
  void Clear();
  // Runs frames frames of interleaved samples in place (audio thread).
  void Process(int32_t* block, int32_t frames);

 private:
  void Retune();
  void AdvanceTaps();
  // The plain frame: the taps move on, read, mix and feed the line.
  void ProcessFrame(int32_t* frame);
  // Where tap t reads from while the line is written at `write`: the
  // line's frame and the one after it.
  void TapFrames(int32_t t, int32_t write, int32_t* read, int32_t* next) const;

  int32_t channels_ = 1;
  int32_t sampleRate_ = 0;
  int32_t log2Taps_ = 1;
  std::unique_ptr<int32_t[]> rising_;
  std::unique_ptr<int32_t[]> position_;
  std::unique_ptr<int32_t[]> step_;
  int32_t depthSamples_ = 0;
  int32_t write_ = 0;
  int32_t baseOffset_ = 0;
  int32_t length_ = 0;
  std::unique_ptr<int32_t[]> line_;
  int32_t maxDepth_ = 0;
  int32_t maxDepthUs_ = 0;
  int32_t feedback_ = 0;
  int32_t rate_ = 0;
  int32_t depth_ = 0;
  ZvResult error_ = ZV_OK;
};

class QelFxPChorus : public QelFxP {
 public:
  using QelFxP::Init;
  const char* GetClassName() const override { return "QelFxPChorus"; }
  ~QelFxPChorus() override;

  int Init(const QelFxCreateRecord* record) override;
  // Builds a new line for the format outside the processing lock and swaps
  // it in. Out of memory: ZV_ERR_NOMEM, and the unit passes blocks through
  // untouched until a later SetFormat succeeds. ZV_ERR_ARG for a format the
  // unit cannot run (it then passes blocks through too).
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // Audio thread: no allocation. ZV_ERR_NOMEM after a failed SetFormat,
  // ZV_ERR_ARG before any SetFormat; the block is then left as it was.
  ZvResult Process(int32_t* block, void* aux) override;
  // The ids above, 0, 1 and 514 (clears the line at the next block).
  ZvResult SetParam(int32_t id, intptr_t value) override;
  // 1024 the last preset (-1 none), 1025 millihertz, 1026 microseconds,
  // 1027 percent; 0 and 1 the levels as set.
  intptr_t GetParam(int32_t id) override;

  // For tests: the model's values (under the processing lock).
  int32_t ModelDepthSamples();
  int32_t ModelFeedback();
  int32_t ModelRate();

 private:
  enum Change : uint32_t { kRate = 1, kDepth = 2, kFeedback = 4, kStop = 8 };
  void SetPreset(int32_t preset);
  void ApplyChanges();

  ZvMutex lock_;     // held by Process and by every parameter store
  ZvMutex control_;  // serialises SetFormat
  std::unique_ptr<ChorusModel> model_;
  ZvResult error_ = ZV_OK;
  QelFxLevelModulation levels_;
  int32_t preset_ = -1;
  int32_t rateMilliHz_ = 1100;
  int32_t depthUs_ = 6300;
  int32_t feedbackPercent_ = 0;
  uint32_t changes_ = 0;
};
