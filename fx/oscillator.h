#pragma once
// QelFxPTgOsc, the oscillator tone generator: instead of a recorded sample it
// plays a single-cycle wave of 128 16-bit samples that it computes from one of
// seven shapes, scaled between a minimum and a maximum level. The tone
// generator base does the playing (pitch from the note or a fixed frequency,
// glide, offsets, envelope, volume, looping); the oscillator adds the wave, a
// white-noise shape that bypasses the base and ring modulation of the
// incoming block. At control rate (QelFxPCLfo) the same shapes are the LFO's
// waveforms.
//
// Shapes (id 1280): 0 sine, 1 saw rising from -1.0, 2 saw falling from 1.0,
// 3 triangle, 4 square, 5 STS (rise, top, fall, bottom; the up/down ratio is
// the part shared by rise, top and fall, the square ratio the top's share of
// it, the slant ratio the rise's share of the rest), 6 white noise.

#include <cstdint>
#include <memory>

#include "fx/tone_generator.h"

enum QelFxOscId : int32_t {
  QEL_FX_OSC_SHAPE = 1280,          // 0..6
  QEL_FX_OSC_AMPLITUDE = 1281,      // 8.24: the base's volume; scales the noise too
  QEL_FX_OSC_PHASE = 1282,          // 8.24 fraction of the cycle (the base's loop offset)
  QEL_FX_OSC_UP_DOWN = 1283,        // percent, 8.24 (the text "50." is 50 %)
  QEL_FX_OSC_SQUARE = 1284,         // percent, 8.24
  QEL_FX_OSC_SLANT = 1285,          // percent, 8.24
  QEL_FX_OSC_MINIMUM = 1288,        // 8.24 level of the wave's bottom
  QEL_FX_OSC_MAXIMUM = 1289,        // 8.24 level of the wave's top
  QEL_FX_OSC_SQUARE_MOD = 1290,     // 8.24 fraction of a cycle added to the square ratio
  QEL_FX_OSC_AMPLITUDE_MOD = 1292,  // the base's volume modulation, next block
  QEL_FX_OSC_UP_DOWN_MOD = 1293,
  QEL_FX_OSC_SLANT_MOD = 1294,
  QEL_FX_OSC_MINIMUM_MOD = 1295,    // accepted, changes nothing
  QEL_FX_OSC_MAXIMUM_MOD = 1296,    // accepted, changes nothing
  QEL_FX_OSC_RING = 1297,           // 1: the block is multiplied by the oscillator
};

constexpr int32_t QEL_FX_OSC_WAVE_SAMPLES = 128;
// The wave's own rate: at the unity step its 128 samples play 261.6 cycles a
// second, the frequency of note 60.
constexpr int32_t QEL_FX_OSC_WAVE_RATE = 33487;

class QelFxPTgOsc : public QelFxPTg {
 public:
  // A shape as a function of the phase (8.24, 0 <= x < 1.0), 8.24 result.
  using ShapeFunction = int32_t (*)(const QelFxPTgOsc& unit, int32_t phase);

  // Seeds the noise generator from the millisecond clock.
  QelFxPTgOsc();
  ~QelFxPTgOsc() override;

  using QelFxPTg::Init;
  const char* GetClassName() const override { return "QelFxPTgOsc"; }

  // Defaults, the wave record and its articulation; the base in add mode.
  int Init(const QelFxCreateRecord* record) override;
  // Formats the base and hands it the wave for the new rate; makes the ring
  // buffer here, so that the audio thread never allocates it.
  ZvResult SetFormat(const ZvAudioFormat* format) override;
  // Rebuilds the wave when marked, then plays it through the base (or fills
  // noise for shape 6). Returns the base's result (0 nothing to play, 1
  // sounding, 2 ended); ZV_ERR_NOMEM, with the block untouched, when ring
  // modulation is on and the ring buffer could not be made. Runs on the
  // audio thread: no allocation, no blocking.
  ZvResult Process(int32_t* block, void* aux) override;
  // The ids above, 6, 512 (a start record; the caller's record is copied,
  // never written) and the envelope ids 1040..1058 (articulation of the next
  // note); the rest go to the base.
  ZvResult SetParam(int32_t id, intptr_t value) override;
  intptr_t GetParam(int32_t id) override;

  // The wave as built by the last block (for tests and editors).
  const int16_t* WaveSamples() const { return waveSamples_; }

  static int32_t ShapeSawLeft(const QelFxPTgOsc& unit, int32_t phase);
  static int32_t ShapeSawRight(const QelFxPTgOsc& unit, int32_t phase);
  static int32_t ShapeTriangle(const QelFxPTgOsc& unit, int32_t phase);
  static int32_t ShapeSquare(const QelFxPTgOsc& unit, int32_t phase);
  static int32_t ShapeSts(const QelFxPTgOsc& unit, int32_t phase);

 protected:
  // Sends the wave record to the base (id 1025), which retakes its steps.
  void HandWaveToBase();
  const ZvAudioFormat& OwnFormat() const { return ownFormat_; }

 private:
  void SetShape(int32_t shape);
  void ComputeSegments();
  void BuildWave();
  void FillNoise(int32_t* block);
  int32_t BlockSamples() const;

  ZvAudioFormat ownFormat_{};
  int16_t waveSamples_[QEL_FX_OSC_WAVE_SAMPLES] = {};
  QelFxTgWave waveRecord_;
  QelFxTgArticulation ownArticulation_{};
  int32_t controlMode_ = 0;
  int32_t amplitude_ = 0;
  int32_t minimum_ = 0;
  int32_t maximum_ = 0;
  int32_t modulated_ = 0;
  int32_t upDownMod_ = 0, squareMod_ = 0, slantMod_ = 0;
  int32_t upDownRatio_ = 0, squareRatio_ = 0, slantRatio_ = 0;
  int32_t upDownLength_ = 0, squareLength_ = 0, riseLength_ = 0, fallLength_ = 0;
  int32_t topEnd_ = 0, topEndTwice_ = 0;
  ShapeFunction shapeFunction_ = nullptr;
  int32_t shape_ = 0;
  int32_t ringModulate_ = 0;
  std::unique_ptr<int32_t[]> ringBuffer_;
  int32_t ringSamples_ = 0;
  uint32_t randomState_ = 0;
  int32_t rebuildWave_ = 0;
};
