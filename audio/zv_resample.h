#pragma once
// A small linear resampler with a free 8.24 step, and the length and pitch
// changer built on it (used to fit audio loops to the tempo), whole-buffer
// and streamed.

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/zv_base.h"

// Linear interpolation of an interleaved block of 1 or 2 channels, all in one
// pass, each continuing from its history (history[c], the last input frame
// of the previous block): output frame j lies at input position
// (j + 1) x step - 1.0, where position -1.0 is the history; the last output
// frame is the last input frame, which becomes the new history. Reads never
// pass inFrames. Adds into out unless replace. An exact step of one half
// (twice the rate) has a kernel of its own. Runs on the audio thread: no
// allocation, no blocking.
void ZvDsp_InterpolateFrames(const int32_t* in, int64_t inFrames, int32_t* out, int64_t outFrames,
                             int32_t channels, int64_t step, int32_t* history, bool replace);

class ZvResample {
 public:
  ZvResample() = default;
  virtual ~ZvResample() = default;

  // Sets the step (input frames per output frame, 8.24) and clears the
  // history. Returns 1, or 0 (and stays unusable) for a step <= 0 or a channel
  // count other than 1 or 2.
  int Init(int32_t channels, int32_t step);
  // Writes outFrames frames from inFrames input frames: a fractional step
  // interpolates from the history, an integer step copies every step-th frame
  // (holding the last input frame should the input run out). ZV_ERR_ARG
  // before a successful Init, for null buffers or counts <= 0.
  // Runs on the audio thread: no allocation, no blocking.
  ZvResult Process(const int32_t* in, int32_t inFrames, int32_t* out, int32_t outFrames);
  // Clears the history, as between two independent channels.
  void ResetHistory();

  int32_t Step() const { return step_; }

 private:
  int32_t channels_ = 0;
  int32_t step_ = 0;      // 8.24
  int32_t stepInt_ = 0;
  int32_t stepFrac_ = 0;  // low 24 bits
  int32_t history_[2] = {0, 0};
};

// Makes outFrames frames from inFrames frames (1 or 2 interleaved channels)
// at pitch factor pitch (8.24; 1.0 keeps the pitch): the length changes by
// overlapping segments a pitch period apart, the pitch by resampling.
// Returns 1, or 0 when the arguments are unusable (counts, rate or pitch
// <= 0, a length or pitch factor beyond 256, a rate below 100 Hz) or a work
// buffer cannot be allocated. out may end a few frames early; those frames
// are zero. Works through ZvStretchStream, so it holds no more than in and
// out. Not for the audio thread (allocates).
int ZvStretchAndPitch(const int32_t* in, int32_t inFrames, int32_t channels, int32_t* out,
                      int32_t outFrames, int32_t sampleRate, int32_t pitch);

// What ZvStretchAndPitch makes, sample for sample, made one channel at a
// time and a piece at a time: the channel's input is asked for in order and
// its output given in order, so besides them only a few 20 ms windows are
// held, and the caller may stop between any two pieces. Not for the audio
// thread (Init allocates).
class ZvStretchStream {
 public:
  // Gives the channel's next input samples into out, at most count; returns
  // how many it gave (fewer only at the end of the input).
  using ReadFn = std::function<int32_t(int32_t* out, int32_t count)>;

  ZvStretchStream();
  ~ZvStretchStream();
  ZvStretchStream(const ZvStretchStream&) = delete;
  ZvStretchStream& operator=(const ZvStretchStream&) = delete;

  // The arguments of ZvStretchAndPitch, for one channel: 1, or 0 when they
  // are unusable or the work buffers cannot be allocated.
  int Init(int32_t inFrames, int32_t outFrames, int32_t sampleRate, int32_t pitch);
  // Starts a channel (the first, or the next from the beginning): read gives
  // its inFrames samples. 0 before a successful Init.
  int StartChannel(ReadFn read);
  // The channel's next output samples, at most count: returns how many were
  // written, fewer only once outFrames are given (0 after that).
  int32_t Read(int32_t* out, int32_t count);

 private:
  struct Work;
  std::unique_ptr<Work> work_;
};
