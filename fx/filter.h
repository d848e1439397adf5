#pragma once
// The filter: a resonant second-order low-pass, band-pass, high-pass or notch
// of up to three identical cascaded stages, whose cutoff is fixed, follows
// the played note, or is swept by a built-in triangle oscillator. The
// low-pass and high-pass have pass-band gain 1/Q; the band-pass peaks at
// unity at the cutoff.

#include <cstdint>
#include <memory>

#include "foundation/zv_mutex.h"
#include "fx/fx_units_b.h"
#include "fx/qel_fx.h"

enum QelFxFilterId : int32_t {
  QEL_FX_FILTER_TYPE = 1024,          // 1 low-pass, 2 band-pass, 3 high-pass, else notch
  QEL_FX_FILTER_CUTOFF = 1025,        // hertz
  QEL_FX_FILTER_RESONANCE = 1026,     // thousandths of Q; below 1000 counts as 1000
  QEL_FX_FILTER_SWEEP_MIN = 1027,     // hertz
  QEL_FX_FILTER_SWEEP_RANGE = 1028,   // hertz
  QEL_FX_FILTER_SWEEP_RATE = 1029,    // millihertz
  QEL_FX_FILTER_SWEEP_PHASE = 1030,   // quarters of a cycle (value mod 4)
  QEL_FX_FILTER_SWEEP_ON = 1031,      // 1 on
  QEL_FX_FILTER_TRACK_NOTE = 1032,    // 1: the cutoff follows the note
  QEL_FX_FILTER_RESTART = 1033,       // 1: a note on restarts the sweep
  QEL_FX_FILTER_WET_MOD = 1040,
  QEL_FX_FILTER_DRY_MOD = 1041,
  QEL_FX_FILTER_TRACK_SEMITONES = 1042,
  QEL_FX_FILTER_TRACK_OCTAVES = 1043,
  QEL_FX_FILTER_TRACK_CENTS = 1044,   // hundredths of a semitone
  QEL_FX_FILTER_CUTOFF_MOD = 1050,    // 8.24 m: cutoff x (m / 2 + 1.0) for the next block
  QEL_FX_FILTER_RESONANCE_MOD = 1051, // 8.24 m: resonance x (m / 2 + 1.0) for the next block
  QEL_FX_FILTER_STAGES = 1052,        // 0..3 (0 passes the signal through)
};

constexpr int QEL_FX_FILTER_MAX_STAGES = 3;

class QelFxPFilter : public QelFxP {
 public:
  using QelFxP::Init;
  const char* GetClassName() const override { return "QelFxPFilter"; }
  ~QelFxPFilter() override;

  int Init(const QelFxCreateRecord* record) override;
  // Builds the work buffers for the format outside the processing lock and
  // swaps them in. Out of memory: ZV_ERR_NOMEM and blocks pass through
  // untouched until a later SetFormat succeeds; ZV_ERR_ARG for a format the
  // unit cannot run.
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // Audio thread: no allocation. Without buffers the block is left as it
  // was and the result is the SetFormat failure (ZV_ERR_ARG before any
  // format).
  ZvResult Process(int32_t* block, void* aux) override;
  // The ids above, 0, 1, 512 (note on: value points at a QelFxNoteRecord)
  // and 514 (does nothing).
  ZvResult SetParam(int32_t id, intptr_t value) override;
  intptr_t GetParam(int32_t id) override;

  // For tests (under the processing lock).
  int32_t SweepStep();
  int32_t TrackingCutoff();
  // The cutoff and resonance the last block's coefficients were made from.
  int32_t LastCutoff();
  int32_t LastResonance();
  // b0, b1, b2, a1, a2 of the last block.
  void Coefficients(int32_t out[5]);

 private:
  struct History {
    int32_t x[2] = {0, 0};  // x[n-2], x[n-1]
    int32_t y[2] = {0, 0};
  };
  void ComputeCoefficients(int32_t cutoff, int32_t resonance);
  void UpdateSweepStep();
  int32_t BlockCutoff();
  void RunStages(int32_t* a, int32_t* b, int channel, int32_t frames);

  ZvMutex lock_;     // held by Process and by every parameter store
  ZvMutex control_;  // serialises SetFormat

  QelFxLevelModulation levels_;
  int32_t type_ = 1;
  int32_t cutoff_ = 1500;
  int32_t resonance_ = 3100;
  int32_t sweepMin_ = 200;
  int32_t sweepRange_ = 4000;
  int32_t sweepRate_ = 200;
  int32_t sweepOffset_ = 0;  // 20-bit phase units
  int32_t phaseQuarters_ = 2;
  int32_t sweepOn_ = 1;
  int32_t trackNote_ = 0;
  int32_t restart_ = 0;
  int32_t trackSemitones_ = 0;
  int32_t trackOctaves_ = 0;
  int32_t trackCents_ = 0;
  int32_t cutoffFactor_ = ZV_FIXED_ONE;
  int32_t resonanceFactor_ = ZV_FIXED_ONE;
  bool modPending_ = false;
  int32_t stages_ = 1;

  bool ready_ = false;
  ZvResult error_ = ZV_OK;
  std::unique_ptr<int32_t[]> work_[4];  // framesPerBlock + 2 words each
  int32_t maxCutoff_ = 0;
  uint32_t phase_ = 0;
  int32_t step_ = 0;
  int32_t trackingCutoff_ = 0;
  bool dirty_ = true;
  int32_t lastCutoff_ = -1;
  int32_t lastResonance_ = -1;
  int32_t lastType_ = 0;
  int32_t coef_[5] = {0, 0, 0, 0, 0};  // b0, b1, b2, a1, a2
  History history_[QEL_FX_FILTER_MAX_STAGES][2];
};
