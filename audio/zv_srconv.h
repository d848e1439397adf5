#pragma once
// The block rate converter of the audio output and input managers and the
// encoders: for a pair of rates and a fixed block on one side it works out the
// block on the other side, then converts block after block, carrying one frame
// of history so that blocks join without clicks.

#include <cstdint>

#include "audio/zv_audio_format.h"
#include "foundation/zv_base.h"

// Set-up record: exactly one of the two frame counts is given, the other is 0
// and is filled in by Init.
struct ZvSrconvSetup {
  int32_t size;          // 24
  int32_t channels;      // 1 or 2
  int32_t inputRate;     // Hz
  int32_t inputFrames;
  int32_t outputRate;    // Hz
  int32_t outputFrames;
};
static_assert(sizeof(ZvSrconvSetup) == 24, "ZvSrconvSetup is a 24-byte record");

class ZvDspLibSrconv : public ZvBase {
 public:
  // Allocates, constructs and initialises; null when Init fails (the caller
  // owns one reference otherwise). Fills the missing frame count in *setup.
  static ZvDspLibSrconv* Create(ZvSrconvSetup* setup);

  ZvDspLibSrconv() = default;
  ~ZvDspLibSrconv() override = default;

  using ZvBase::Init;
  // Copies the record and fills in the missing frame count, in the caller's
  // record too: equal rates keep the given count; otherwise the other side is
  // (int)(its rate / given rate x given frames), rounded up to a multiple of 4
  // (8000 Hz into 1024 frames at 44100 Hz takes 188 frames). Returns 1, or 0
  // for a record smaller than 24 bytes, channels other than 1 or 2, a rate
  // <= 0, both or neither frame count given, a negative count, or a computed
  // count that is 0 or does not fit.
  virtual int Init(ZvSrconvSetup* setup);
  // Converts one block of InputFrames() frames at `in` into OutputFrames()
  // frames at `out`, writing (replace == 1) or adding. Equal rates copy; a
  // fractional step interpolates linearly from the previous block's last
  // frame; an integer step takes every step-th frame. ZV_ERR_ARG before a
  // successful Init or for null buffers.
  // Runs on the audio thread: no allocation, no blocking.
  virtual ZvResult Process(const int32_t* in, int32_t* out, int replace);

  int32_t InputFrames() const { return setup_.inputFrames; }
  int32_t OutputFrames() const { return setup_.outputFrames; }
  int32_t Channels() const { return setup_.channels; }
  // The interpolation step, input frames per output frame in 8.24.
  int64_t InterpolationStep() const { return interpStep_; }

 private:
  ZvResult Interpolate(const int32_t* in, int32_t* out, bool replace);
  void Decimate(const int32_t* in, int32_t* out, bool replace);

  ZvSrconvSetup setup_{};
  ZvSampleSpan src_{};
  ZvSampleSpan dst_{};
  int32_t stepInt_ = 0;     // integer part of input / output frames
  int32_t stepFrac_ = 0;    // its fraction x 2^24
  int64_t interpStep_ = 0;  // 8.24 step the interpolation walks with
  int32_t history_[2] = {0, 0};
  bool ready_ = false;
};
