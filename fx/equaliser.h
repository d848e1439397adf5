#pragma once
// QelFxPEqualiser ("equaliser", also "mom"): a graphic equaliser of up to ten
// peaking bands an octave (or, in the five-band layout, two octaves) apart
// from a base frequency. Each band is a second-order recursive filter; a cut
// is the exact inverse of the boost by the same amount. It has no dry/wet
// stage.

#include <cstdint>
#include <memory>

#include "foundation/zv_mutex.h"
#include "fx/qel_fx.h"

enum QelFxEqualiserId : int32_t {
  QEL_FX_EQ_ENABLED = 1024,         // 0 passes blocks untouched
  QEL_FX_EQ_RESERVED = 1025,        // accepted and ignored
  QEL_FX_EQ_BASE_FREQUENCY = 1026,  // kHz, 8.24; 0 or less ignored
  QEL_FX_EQ_PRE_GAIN = 1027,        // dB, 8.24; 0 is not applied
  QEL_FX_EQ_BAND_STEP = 1028,       // 1 (ten-band layout) or 2 (five-band layout)
  QEL_FX_EQ_BANDS_IN_USE = 1029,    // get: (band count - 1) / step + 1
  QEL_FX_EQ_BAND_GAIN = 1050,       // 1050 .. 1059: band 0 .. 9, dB, 8.24; 0 leaves it out
};

constexpr int32_t QEL_FX_EQ_MAX_BANDS = 10;

class QelFxPEqualiser : public QelFxP {
 public:
  // One band's filter: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 (8.24).
  struct BandFilter {
    int32_t a[3] = {ZV_FIXED_ONE, 0, 0};
    int32_t b[3] = {ZV_FIXED_ONE, 0, 0};
  };

  using QelFxP::Init;
  const char* GetClassName() const override { return "QelFxPEqualiser"; }

  int Init(const QelFxCreateRecord* record) override;
  // Makes the work buffers outside the lock and swaps them in under it:
  // ZV_ERR_NOMEM when that fails (the unit keeps its old format and buffers),
  // ZV_ERR_ARG for a format these units cannot process.
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // Runs on the audio thread: no allocation; holds the unit's lock for the
  // block, which the setters hold only for a few stores, so a change never
  // meets a half-processed block.
  ZvResult Process(int32_t* block, void* aux) override;
  ZvResult SetParam(int32_t id, intptr_t value) override;
  intptr_t GetParam(int32_t id) override;

  // Bands the rate and base frequency allow: round(0.98 x log2(rate / f0)),
  // 0 .. 10. f0 is in hertz, 16.16.
  static int32_t BandCountFor(int32_t sampleRate, int32_t baseHz16);
  // The filter of one band with centre angle w (radians, 8.24), octave ratio
  // r (8.24, the square root of 2 or 2.0) and gain in dB (8.24).
  static BandFilter DesignBand(int64_t w, int32_t octaveRatio, int32_t db);

 private:
  struct History {
    int32_t x[2] = {0, 0};  // x[n-2], x[n-1]
    int32_t y[2] = {0, 0};  // y[n-2], y[n-1]
  };
  struct Band {
    int32_t db = 0;
    BandFilter filter;
    History history[2];  // per channel
  };

  void Recompute();
  void RunBands(int32_t channel, int32_t frames);

  ZvMutex lock_;  // guards everything below
  int32_t enabled_ = 1;
  bool recompute_ = true;
  int32_t step_ = 1;
  int32_t bandCount_ = 0;
  int32_t baseHz16_ = 0;
  int32_t preGainDb_ = 0;
  int32_t preGain_ = ZV_FIXED_ONE;
  Band bands_[QEL_FX_EQ_MAX_BANDS];
  // Two work buffers of frames + 2 words: two history slots, then a channel.
  std::unique_ptr<int32_t[]> work_;
  int32_t workFrames_ = 0;
};
