#pragma once
// QelFxPCompressor ("compressor"): a feed-forward compressor and limiter. A
// peak or RMS detector follows the input (or a side chain); levels above the
// compression threshold are reduced by the ratio, levels that compression
// would take above the limit are held at the limit. Input and output gains
// surround it. It has no dry/wet stage.

#include <cstdint>

#include "foundation/zv_mutex.h"
#include "fx/qel_fx.h"

enum QelFxCompressorId : int32_t {
  QEL_FX_COMP_DETECTOR = 1024,     // 0 peak, any other value RMS
  QEL_FX_COMP_ATTACK = 1025,       // seconds, 8.24; at least one sample
  QEL_FX_COMP_RELEASE = 1026,      // seconds, 8.24; at least one sample
  QEL_FX_COMP_RATIO = 1027,        // 8.24; at least 1.0
  QEL_FX_COMP_THRESHOLD = 1028,    // compression threshold, dB 8.24
  QEL_FX_COMP_LIMIT = 1029,        // limit threshold, dB 8.24
  QEL_FX_COMP_INPUT_GAIN = 1030,   // dB 8.24; 0 is not applied
  QEL_FX_COMP_OUTPUT_GAIN = 1031,  // dB 8.24; 0 is not applied
};

// The auxiliary record a caller may hand to Process: laid out like the
// output adaptor's event record (size, event list, five words), whose last
// field may point to a side-chain block interleaved like the processed block.
// The side chain is read only when size covers the whole record.
struct QelFxSideChainRecord {
  int32_t size = sizeof(QelFxSideChainRecord);
  void* events = nullptr;
  intptr_t words[5] = {};
  const int32_t* sideChain = nullptr;
};

class QelFxPCompressor : public QelFxP {
 public:
  // What the detector and the gain stage work with, derived from the
  // parameters and the rate (exposed for tests).
  struct Coefficients {
    int32_t attack = 0;          // aA, 8.24
    int32_t release = 0;         // aR, 8.24
    int32_t inverseRatio = 0;    // 1/ratio, 8.24
    int32_t slope = 0;           // 1/ratio - 1, 8.24
    int64_t inverseThreshold = 0;  // 1/compression threshold, 12 fraction bits
    int32_t threshold = 0;       // compression threshold, linear 8.24
    int32_t limit = 0;           // limit threshold, linear 8.24
    int32_t limitStart = 0;      // detector level above which the limit holds
    int32_t inputGain = 0;       // linear 8.24
    int32_t outputGain = 0;      // linear 8.24
  };

  using QelFxP::Init;
  const char* GetClassName() const override { return "QelFxPCompressor"; }

  int Init(const QelFxCreateRecord* record) override;
  // Keeps the rate for the time constants. ZV_ERR_ARG for a format these
  // units cannot process (the unit keeps its old one).
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // Runs on the audio thread: no allocation; holds the unit's lock for the
  // block, which parameter setters hold only for a few stores. aux may be a
  // QelFxSideChainRecord.
  ZvResult Process(int32_t* block, void* aux) override;
  // 1024-1031 (any id marks the coefficients for recomputation).
  ZvResult SetParam(int32_t id, intptr_t value) override;
  intptr_t GetParam(int32_t id) override;

  // The coefficients for the current parameters and rate.
  Coefficients CurrentCoefficients();

 private:
  struct Params {
    int32_t detector = 0;
    int32_t attack = 0;
    int32_t release = 0;
    int32_t ratio = 0;
    int32_t thresholdDb = 0;
    int32_t limitDb = 0;
    int32_t inputDb = 0;
    int32_t outputDb = 0;
  };
  static Coefficients Derive(const Params& p, int32_t sampleRate);
  void RunDetector(int32_t* block, const int32_t* detect, int32_t count, int32_t channels);

  ZvMutex lock_;            // guards params_, recompute_, rate and coefficients
  Params params_;
  Coefficients coeffs_;
  bool recompute_ = true;
  int32_t sampleRate_ = 0;  // 0 until SetFormat
  // Detector state per channel: the level and, for the RMS detector, the mean
  // square. Touched only by Process.
  int32_t level_[2] = {0, 0};
  int32_t meanSquare_[2] = {0, 0};
};
