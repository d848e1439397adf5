#pragma once
// Signals and unit set-up shared by the chorus, filter, reverb and fast
// reverb tests.

#include <cstdint>
#include <vector>

#include "foundation/zv_base.h"
#include "fx/qel_fx.h"

// Makes a registered unit (the effect units are registered first), gives it
// a format of rate, channels and frames, and applies params when not null.
// Fails the calling test through ADD_FAILURE and returns null on error.
ZvRef<QelFxP> MakeFxB(const char* type, int32_t rate, int32_t channels, int32_t frames,
                      const char* params = nullptr);

// Deterministic noise, uniform over -amplitude..amplitude (8.24).
class TestNoise {
 public:
  explicit TestNoise(uint32_t seed) : state_(seed) {}
  uint32_t Next() { return state_ = state_ * 1664525u + 1013904223u; }
  int32_t Sample(int32_t amplitude);

 private:
  uint32_t state_;
};

// Runs the unit over input in blocks of its format (the last block is
// padded with zeros) and returns the output, input.size() samples long.
std::vector<int32_t> RunFx(QelFxP* unit, const std::vector<int32_t>& input);

// frames x channels samples of a sine at hz, amplitude in 8.24, the same
// on every channel.
std::vector<int32_t> Sine(double hz, int32_t rate, int32_t channels, int32_t frames,
                          int32_t amplitude);

// RMS of samples [begin, end) as a fraction of 1.0, and its level in dB.
double Rms(const std::vector<int32_t>& v, size_t begin, size_t end);
double Db(double ratio);
// Largest |sample| of [begin, end), as a fraction of 1.0.
double Peak(const std::vector<int32_t>& v, size_t begin, size_t end);
