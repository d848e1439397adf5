#pragma once
// The block format every audio path shares, and the descriptor of one side of
// a channel conversion.
//
// Sample blocks (ZvSampleBlock) are interleaved int32_t samples in 8.24 fixed
// point, left first: 1.0 = 2^24. A 16-bit sample s enters as s << 9 and a
// signed 8-bit sample as s << 17, so full-scale PCM spans +-1.0 and leaves
// seven bits of headroom for sums.

#include <cstdint>

#include "audio/zv_fixed.h"
#include "foundation/zv_base.h"

constexpr int32_t ZV_AUDIO_FORMAT_SIZE = 24;

// Size-prefixed block format handed from the device to its clients and to
// effect units. All fields are 32-bit; the record stays 24 bytes. A
// value-initialised record ({}) is all zero: "no format yet".
struct ZvAudioFormat {
  int32_t size;             // 24
  int32_t sampleRate;       // Hz
  int32_t channels;         // 1 or 2
  int32_t framesPerBlock;
  int32_t samplesPerBlock;  // framesPerBlock x channels
  int32_t bytesPerBlock;    // samplesPerBlock x 4
};
static_assert(sizeof(ZvAudioFormat) == 24, "ZvAudioFormat is a 24-byte record");

// Fills *out with {24, rate, channels, frames, frames x channels,
// frames x channels x 4}. ZV_ERR_ARG (and *out untouched) for a rate or frame
// count <= 0, a channel count other than 1 or 2, or a block whose byte count
// does not fit in 32 bits.
ZvResult ZvAudioFormat_Make(int32_t sampleRate, int32_t channels, int32_t framesPerBlock,
                            ZvAudioFormat* out);

// One side of a channel conversion (the PCM importer, the channel copy and the
// rate converter). The destination's frames word gives the frame count for
// both sides. Pan gains already include any gain.
constexpr int32_t ZV_SAMPLE_SPAN_SIZE = 44;

struct ZvSampleSpan {
  int32_t channels = 0;              // 1 or 2
  int32_t bits = 32;                 // 8 (signed), 16, 24 (packed) or 32 (8.24)
  int32_t frames = 0;
  int32_t gainFlag = 0;              // 1: apply gain
  int32_t panFlag = 0;               // 1: apply leftGain / rightGain
  int32_t gain = ZV_FIXED_ONE;       // 8.24
  int32_t leftGain = ZV_FIXED_ONE;   // 8.24
  int32_t rightGain = ZV_FIXED_ONE;  // 8.24
  void* data = nullptr;
  int32_t size = ZV_SAMPLE_SPAN_SIZE;
};
