#pragma once
// The fast reverb: one circular line as long as the reverb time, read at
// seven fixed fractions of its length; each sample adds the seven taps to the
// input, scales the sum by depth / 7 and writes it back. Eight additions and
// one multiplication per sample.

#include <cstdint>
#include <memory>

#include "foundation/zv_mutex.h"
#include "fx/fx_units_b.h"
#include "fx/qel_fx.h"

enum QelFxFastReverbId : int32_t {
  QEL_FX_FASTREVERB_PRESET = 1024,   // 0..5 or 8; others answer ZV_ERR_ARG
  QEL_FX_FASTREVERB_TIME_MS = 1026,  // whole milliseconds; read back as seconds in 8.24
  QEL_FX_FASTREVERB_DEPTH = 1027,    // 8.24, kept in 0..QEL_FX_FASTREVERB_MAX_DEPTH
  QEL_FX_FASTREVERB_WET_MOD = 1040,
  QEL_FX_FASTREVERB_DRY_MOD = 1041,
};

// Depth ceiling. The taps feed back depth in all, so the line decays for any
// depth below 1.0; at 0.99 a full-scale input keeps the sum of input and taps
// below 100.0 and the output below 57.0, inside the 8.24 range.
constexpr int32_t QEL_FX_FASTREVERB_MAX_DEPTH = 16609443;  // 0.99
// Lines shorter than this time are made this long.
constexpr int32_t QEL_FX_FASTREVERB_MIN_TIME = 1677721;  // 0.1 s

class QelFxPFastReverb : public QelFxP {
 public:
  using QelFxP::Init;
  const char* GetClassName() const override { return "QelFxPFastReverb"; }
  ~QelFxPFastReverb() override;

  int Init(const QelFxCreateRecord* record) override;
  // Builds the line for the format (outside the processing lock). Out of
  // memory: ZV_ERR_NOMEM and blocks pass through untouched until a later
  // SetFormat succeeds; ZV_ERR_ARG for a format the unit cannot run.
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // Audio thread: no allocation. Without a line the block is left as it was
  // and the result is the SetFormat failure (ZV_ERR_ARG before any format).
  ZvResult Process(int32_t* block, void* aux) override;
  // A new time (1024, 1026) rebuilds the line on the calling thread and
  // swaps it in; it then sounds from the next block on. When that build runs
  // out of memory the old line stays and the result is ZV_ERR_NOMEM.
  ZvResult SetParam(int32_t id, intptr_t value) override;
  // 1024 the last preset (-1 none), 1026 the time in seconds (8.24),
  // 1027 the depth; 0 and 1 the levels as set.
  intptr_t GetParam(int32_t id) override;

  // For tests: frames of the line in use (0 without one).
  int32_t LineFrames();

 private:
  struct Line {
    std::unique_ptr<int32_t[]> words;
    int32_t length = 0;  // words
    int32_t frames = 0;
    int32_t taps[7] = {};  // read offsets in words ahead of the write position
  };
  // A zeroed line for the time at the rate and channels; words null when
  // memory ran out.
  static Line BuildLine(int32_t time, int32_t sampleRate, int32_t channels);
  ZvResult SetTime(int32_t time);

  ZvMutex lock_;     // held by Process and by every parameter store
  ZvMutex control_;  // serialises line builds
  Line line_;
  int32_t write_ = 0;
  int32_t read_[7] = {};
  bool formatReady_ = false;
  ZvResult error_ = ZV_OK;
  QelFxLevelModulation levels_;
  int32_t preset_ = -1;
  int32_t time_ = 0;
  int32_t depth_ = 0;
};
