#pragma once
// A small linear resampler with a free 8.24 step, the length and pitch
// changer built on it (used to fit audio loops to the tempo), whole-buffer
// and streamed, and a rate converter whose length is exact.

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

// The frames that `frames` frames at rate `from` make at rate `to`: the
// exact count rounded up, frames x to / from; -1 for a rate <= 0 or a count
// beyond 63 bits. ZvRateStream makes exactly this many, and whoever judges
// a length before converting it asks this.
int64_t ZvFramesAtRate(int64_t frames, int32_t from, int32_t to);

// Converts a stream of 8.24 frames (1 or 2 channels) from one rate to
// another by linear interpolation at exact positions: output frame j lies
// at input position j x from / to, counted from the first frame, so n frames
// make ZvFramesAtRate(n, from, to) frames however they are cut into blocks
// (the block converter of the managers rounds every block up instead). The
// last frame is held for positions past it. No allocation.
class ZvRateStream {
 public:
  // 1, or 0 for channels other than 1 or 2, or a rate <= 0.
  int Init(int32_t channels, int32_t from, int32_t to);
  // The most frames one Process of inFrames frames writes (Finish writes at
  // most MaxOutputFrames(1)); -1 beyond 63 bits.
  int64_t MaxOutputFrames(int64_t inFrames) const;
  // Takes inFrames more frames and writes the output frames that lie before
  // the last of them; returns how many.
  int64_t Process(const int32_t* in, int32_t inFrames, int32_t* out);
  // Writes the output frames left once the input has ended; returns how many.
  int64_t Finish(int32_t* out);

 private:
  int32_t channels_ = 0;
  int64_t from_ = 0;  // the rates reduced to lowest terms
  int64_t to_ = 0;
  int64_t stepWhole_ = 0;  // from_ / to_
  int64_t stepRest_ = 0;   // from_ % to_
  int64_t next_ = 0;       // input frame before the next output's position
  int64_t rest_ = 0;       // its fraction, in to_ths
  int64_t seen_ = 0;       // input frames taken so far
  int32_t last_[2] = {0, 0};  // the last of them
};
