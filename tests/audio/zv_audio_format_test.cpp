/*
 * Runs a table of rate, channel and frame combinations through ZvAudioFormat_Make, checking the
 * result code and then either the filled fields or that size stayed zero.
 */
#include "audio/zv_audio_format.h"

#include <gtest/gtest.h>

namespace {

TEST(ZvAudioFormat, MakeFillsTheDerivedCountsAndRefusesBadBlocks) {
  struct Case {
    int32_t rate, channels, frames;
    ZvResult result;
    // Samples are frames times channels, at four bytes each: 1024 stereo frames give 2048 and
    // 8192. Refused rows never compare these two.
    int32_t samples, bytes;
  };
  const Case cases[] = {
      {44100, 2, 1024, ZV_OK, 2048, 8192},
      {22050, 1, 1024, ZV_OK, 1024, 4096},
      {8000, 2, 268435455, ZV_OK, 536870910, 2147483640},
      {8000, 2, 268435456, ZV_ERR_ARG, 0, 0},  // 2^31 bytes do not fit
      {0, 2, 1024, ZV_ERR_ARG, 0, 0},
      {44100, 3, 1024, ZV_ERR_ARG, 0, 0},
      {44100, 0, 1024, ZV_ERR_ARG, 0, 0},
      {44100, 2, 0, ZV_ERR_ARG, 0, 0},
      {44100, 2, -4, ZV_ERR_ARG, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.channels << " " << c.frames);
    // Zeroed afresh for each row, so a nonzero size after a refusal can only come from the call.
    ZvAudioFormat f{};
    EXPECT_EQ(ZvAudioFormat_Make(c.rate, c.channels, c.frames, &f), c.result);
    if (c.result != ZV_OK) {
      EXPECT_EQ(f.size, 0);  // untouched
      continue;
    }
    EXPECT_EQ(f.size, 24);
    EXPECT_EQ(f.sampleRate, c.rate);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.framesPerBlock, c.frames);
    EXPECT_EQ(f.samplesPerBlock, c.samples);
    EXPECT_EQ(f.bytesPerBlock, c.bytes);
  }
}

}  // namespace
