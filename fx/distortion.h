#pragma once
// Two wave shapers with the dry/wet stage:
//   QelFxPDistortion ("distortion") bends each sample through a piecewise
//   linear curve set by three points;
//   QelFxPOverdrive ("overdrive") drives the block into an exponential
//   saturation and scales the result back to the block's input peak. Its wet
//   signal comes out inverted, which chains that mix it with the dry signal
//   rely on.
//
// Parameters arrive from the user-interface thread as single-word stores and
// take effect at the start of the next block; modulation values last one
// block.

#include <atomic>
#include <cstdint>
#include <memory>

#include "fx/qel_fx.h"

enum QelFxDistortionId : int32_t {
  QEL_FX_DIST_CUTOFF_X = 1024,        // input level of the bend, 0.125 .. 0.875
  QEL_FX_DIST_CUTOFF_Y = 1025,        // output level at the bend, 0.125 .. 0.875
  QEL_FX_DIST_CUTOFF_MAX = 1026,      // output limit
  QEL_FX_DIST_CUTOFF_X_MOD = 1027,    // factor on x for the next block, 0.125 .. 0.875
  QEL_FX_DIST_CUTOFF_Y_MOD = 1028,    // factor on y for the next block, 0.125 .. 0.875
  QEL_FX_DIST_CUTOFF_MAX_MOD = 1029,  // factor on the limit for the next block
};

class QelFxPDistortion : public QelFxP {
 public:
  using QelFxP::Init;
  const char* GetClassName() const override { return "QelFxPDistortion"; }

  int Init(const QelFxCreateRecord* record) override;
  // ZV_ERR_ARG for a format these units cannot process.
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // Runs on the audio thread: no allocation, no lock.
  ZvResult Process(int32_t* block, void* aux) override;
  ZvResult SetParam(int32_t id, intptr_t value) override;
  intptr_t GetParam(int32_t id) override;

  // The transfer curve for one sample with the given points and slopes.
  static int32_t Shape(int32_t s, int32_t x, int32_t y, int32_t max, int32_t slope1,
                       int32_t slope2);

 private:
  std::atomic<int32_t> x_{0}, y_{0}, max_{0};
  std::atomic<int32_t> modX_{0}, modY_{0}, modMax_{0};
  std::atomic<int32_t> modPending_{0};
  std::atomic<int32_t> curveChanged_{0};
  // The curve Process works with: the points as last taken over from the
  // parameters, and their slopes y / x and (max - y) / (1.0 - x).
  struct Curve {
    int32_t x, y, max, slope1, slope2;
  };
  Curve curve_{};
};

enum QelFxOverdriveId : int32_t {
  QEL_FX_OD_GAIN = 1024,      // 0 .. 100.0, 8.24
  QEL_FX_OD_GAIN_MOD = 1027,  // |value| multiplies the gain for the next block
};

class QelFxPOverdrive : public QelFxP {
 public:
  using QelFxP::Init;
  const char* GetClassName() const override { return "QelFxPOverdrive"; }

  int Init(const QelFxCreateRecord* record) override;
  // Reallocates the scratch block: ZV_ERR_NOMEM when that fails (the unit
  // then passes its wet-scaled input), ZV_ERR_ARG for an unusable format.
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // Runs on the audio thread: no allocation, no lock.
  ZvResult Process(int32_t* block, void* aux) override;
  ZvResult SetParam(int32_t id, intptr_t value) override;
  intptr_t GetParam(int32_t id) override;

 private:
  int32_t ExpMinus(int32_t a) const;

  std::atomic<int32_t> gain_{0};
  std::atomic<int32_t> mod_{0};
  std::atomic<int32_t> modPending_{0};
  std::unique_ptr<int32_t[]> scratch_;
  int32_t scratchSamples_ = 0;
  const int32_t* pow10_ = nullptr;    // 10^(i/2048)
  const int32_t* expDecay_ = nullptr; // exp(-i/1024)
};
