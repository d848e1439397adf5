/*
 * Checks resampling at four levels: a stepping resampler, a whole-buffer stretch and pitch change,
 * its streamed form that pulls input through a callback, and a rate converter fed block by block.
 * The inputs are sines, ramps and short hand-written frames whose right output can be worked out
 * or measured here. Objects that carry state are initialised first and then called several times,
 * since the end of one block takes part in the start of the next. Some outputs are filled with a
 * marker beforehand so that a sample left unwritten shows.
 */
#include "audio/zv_resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/zv_fixed.h"
#include "tests/common/alloc_count.h"

namespace {

// 1.0 in 8.24 fixed point, 1 << 24 = 16777216, so an int32_t sample spans -128 to just under 128.
constexpr int32_t kOne = ZV_FIXED_ONE;
constexpr double kPi = 3.14159265358979323846;

// The default amplitude gives a peak of 0.5 * 16777216 = 8388608, well inside int32_t, so the cast
// after rounding keeps the value.
std::vector<int32_t> Sine(double hz, double rate, int64_t n, double amplitude = 0.5) {
  std::vector<int32_t> v(n);
  for (int64_t i = 0; i < n; ++i)
    v[i] = static_cast<int32_t>(std::lround(amplitude * kOne * std::sin(2 * kPi * hz * i / rate)));
  return v;
}

// Upward zero crossings per sample over [from, to): the frequency / rate.
double CrossingRate(const std::vector<int32_t>& v, size_t from, size_t to, int channels = 1,
                    int channel = 0) {
  // Each test looks back one sample, so counting starts at from + 1. A 441 Hz sine at 22050 has 50
  // samples a cycle, and over 22050 samples this finds 440 crossings, not 441, because the start
  // at index 0 has nothing before it.
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i)
    if (v[(i - 1) * channels + channel] < 0 && v[i * channels + channel] >= 0) ++crossings;
  return double(crossings) / double(to - from);
}

double Rms(const std::vector<int32_t>& v, size_t from, size_t to) {
  // The squares are summed as doubles because they would overflow 32 bits. Dividing by kOne gives
  // the level in units of 1.0, so a sine of amplitude 0.5 yields about 0.354.
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
  return std::sqrt(sum / double(to - from)) / kOne;
}

TEST(ZvResample, InitRefusesUnusableSteps) {
  struct Case {
    int32_t channels, step;
    int want;
  };
  // The wanted Init result also decides what Process must return: after a refused Init the object
  // has to answer ZV_ERR_ARG, not run with a bad step. Steps below and above one are accepted;
  // zero and negative ones are not.
  const Case cases[] = {{1, kOne / 2, 1}, {2, 3 * kOne, 1}, {1, 0, 0},     {2, -kOne, 0},
                        {0, kOne, 0},     {3, kOne, 0},     {1, INT32_MIN, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " " << c.step);
    ZvResample r;
    EXPECT_EQ(r.Init(c.channels, c.step), c.want);
    int32_t in[2] = {1, 2}, out[2] = {};
    EXPECT_EQ(r.Process(in, 1, out, 1), c.want ? ZV_OK : ZV_ERR_ARG);
  }
  ZvResample r;
  ASSERT_EQ(r.Init(1, kOne / 2), 1);
  int32_t in[2] = {1, 2}, out[2] = {};
  // On a resampler that is set up, an empty input with output wanted, a negative output count and
  // a null input are each refused by the call itself.
  EXPECT_EQ(r.Process(in, 0, out, 2), ZV_ERR_ARG);
  EXPECT_EQ(r.Process(in, 2, out, -1), ZV_ERR_ARG);
  EXPECT_EQ(r.Process(nullptr, 2, out, 2), ZV_ERR_ARG);
}

TEST(ZvResample, MonoAndStereoGiveTheSameSamples) {
  const std::vector<int32_t> mono = Sine(1234, 44100, 1000);
  std::vector<int32_t> stereo(2 * mono.size());
  // Both channels carry the mono signal, so any difference in the output comes from the stereo
  // path alone.
  for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
  const int32_t steps[] = {kOne * 3 / 4, kOne + kOne / 3, 2 * kOne, 5 * kOne / 2};
  for (int32_t step : steps) {
    SCOPED_TRACE(step);
    // The shift needs 64 bits, as 1000 << 24 is about 16.8 billion. A step of 3/4 gives 1333
    // output frames, of which each half below asks for 666.
    const int32_t outFrames = static_cast<int32_t>((int64_t{1000} << 24) / step);
    ZvResample m, s;
    ASSERT_EQ(m.Init(1, step), 1);
    ASSERT_EQ(s.Init(2, step), 1);
    std::vector<int32_t> outM(outFrames), outS(2 * outFrames);
    // Two calls each, so that the history carries over too.
    for (int half = 0; half < 2; ++half) {
      // Counts are in frames but pointers move in samples, so the second half starts 500 values
      // into the mono data and 1000 into the stereo data.
      ASSERT_EQ(m.Process(mono.data() + 500 * half, 500, outM.data(), outFrames / 2), ZV_OK);
      ASSERT_EQ(s.Process(stereo.data() + 1000 * half, 500, outS.data(), outFrames / 2), ZV_OK);
      for (int32_t j = 0; j < outFrames / 2; ++j) {
        ASSERT_EQ(outS[2 * j], outM[j]) << j;
        ASSERT_EQ(outS[2 * j + 1], outM[j]) << j;
      }
    }
  }
}

TEST(ZvResample, IntegerStepCopiesEveryStepthFrame) {
  // Five stereo frames; the second channel is one above the first, so swapped or mixed channels
  // would show.
  const std::vector<int32_t> in = {10, 11, 20, 21, 30, 31, 40, 41, 50, 51};
  ZvResample r;
  ASSERT_EQ(r.Init(2, 2 * kOne), 1);
  std::vector<int32_t> out(8, 0);
  ASSERT_EQ(r.Process(in.data(), 5, out.data(), 4), ZV_OK);
  // Frames 0, 2, 4, then the input has run out: the last frame is held.
  EXPECT_EQ(out, (std::vector<int32_t>{10, 11, 30, 31, 50, 51, 50, 51}));
}

TEST(ZvResample, FractionalStepInterpolatesFromTheHistory) {
  ZvResample r;
  // With a step of one half, the outputs lie at -0.5, 0, 0.5 and 1 in input frames, where -1 is
  // the frame kept from the previous call.
  ASSERT_EQ(r.Init(1, kOne / 2), 1);
  const int32_t first[2] = {kOne, 3 * kOne};
  int32_t out[4];
  r.Process(first, 2, out, 4);
  EXPECT_EQ(out[0], kOne / 2);  // halfway from the cleared history
  EXPECT_EQ(out[1], kOne);
  EXPECT_EQ(out[2], 2 * kOne);
  EXPECT_EQ(out[3], 3 * kOne);
  const int32_t second[2] = {kOne, kOne};
  r.Process(second, 2, out, 4);
  EXPECT_EQ(out[0], 2 * kOne);  // halfway from the previous call's last frame
  // Only the kept frame is cleared. The step from Init still holds, so the next call needs no new
  // Init and starts halfway from zero again.
  r.ResetHistory();
  r.Process(second, 2, out, 4);
  EXPECT_EQ(out[0], kOne / 2);
}

TEST(ZvResample, ReadsStayInsideTheInput) {
  // A step that asks for more input than given holds the last frame.
  ZvResample r;
  // Four input frames at a step of 1.5 last for 4 / 1.5 = 2.67 outputs, so from out[3] on there is
  // nothing left to read and the value 4 must repeat.
  ASSERT_EQ(r.Init(1, kOne + kOne / 2), 1);
  std::vector<int32_t> in = {1, 2, 3, 4};
  std::vector<int32_t> out(10);
  ASSERT_EQ(r.Process(in.data(), 4, out.data(), 10), ZV_OK);
  for (int j = 3; j < 10; ++j) EXPECT_EQ(out[j], 4) << j;
}

TEST(ZvResample, ProcessDoesNotAllocate) {
  ZvResample r;
  ASSERT_EQ(r.Init(2, kOne * 3 / 4), 1);
  std::vector<int32_t> in(2048, 5), out(4096);
  // The count is taken after Init and after the vectors are built, since those may allocate; only
  // Process lies between the two readings.
  const int64_t before = ZvTestAllocationCount();
  r.Process(in.data(), 1024, out.data(), 1365);
  EXPECT_EQ(ZvTestAllocationCount(), before);
}

TEST(ZvStretchAndPitch, UnityLeavesTheInputUnchanged) {
  for (int channels = 1; channels <= 2; ++channels) {
    SCOPED_TRACE(channels);
    std::vector<int32_t> in = Sine(300, 22050, 5000 * channels);
    // Prefilled with 42, so a sample the call skips cannot pass for a copied one.
    std::vector<int32_t> out(in.size(), 42);
    ASSERT_EQ(ZvStretchAndPitch(in.data(), 5000, channels, out.data(), 5000, 22050, kOne), 1);
    EXPECT_EQ(out, in);
  }
}

TEST(ZvStretchAndPitch, LengthAndPitchChangeIndependently) {
  const int rate = 22050;
  const int inFrames = 22050;
  const std::vector<int32_t> in = Sine(441, rate, inFrames);
  // Measured with the same counter as the output, so the counter's small bias at the start largely
  // cancels in the ratio.
  const double inRate = CrossingRate(in, 0, inFrames);
  struct Case {
    const char* name;
    int outFrames;
    double pitch;
  };
  const Case cases[] = {
      {"twice as long", 2 * inFrames, 1.0},   {"half as long", inFrames / 2, 1.0},
      {"a third longer", inFrames * 4 / 3, 1.0}, {"octave up", inFrames, 2.0},
      {"octave down", inFrames, 0.5},         {"longer and higher", inFrames * 3 / 2, 1.5},
      {"shorter and lower", inFrames * 3 / 4, 0.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> out(c.outFrames, 0);
    const int32_t pitch = static_cast<int32_t>(std::lround(c.pitch * kOne));
    ASSERT_EQ(ZvStretchAndPitch(in.data(), inFrames, 1, out.data(), c.outFrames, rate, pitch), 1);
    // Judge the body, away from the ends.
    const size_t from = rate / 10, to = c.outFrames - rate / 10;
    EXPECT_NEAR(CrossingRate(out, from, to) / inRate, c.pitch, 0.03 * c.pitch);
    // Pieces overlapped out of phase would partly cancel and pull the level below 0.354.
    EXPECT_NEAR(Rms(out, from, to), 0.5 / std::sqrt(2.0), 0.03);
    // The output fills (nearly) the whole length asked for.
    size_t last = out.size();
    while (last > 0 && out[last - 1] == 0) --last;
    // out began as zeros, so the scan back finds the last sample really written; at most 441
    // samples, a fiftieth of a second, may stay silent at the end.
    EXPECT_GE(last, out.size() - rate / 50);
  }
}

TEST(ZvStretchAndPitch, TheStartOfTheBufferPassesStraight) {
  // A click in the first samples (a loop's attack) survives stretching either way.
  std::vector<int32_t> in = Sine(200, 22050, 11025, 0.25);
  // The ramp runs from 8388608 up by 1000 a sample, above the sine's peak of 4194304, so the click
  // stands out from what follows.
  for (int i = 0; i < 50; ++i) in[i] = kOne / 2 + i * 1000;
  for (int outFrames : {5000, 20000}) {
    SCOPED_TRACE(outFrames);
    std::vector<int32_t> out(outFrames);
    ASSERT_EQ(ZvStretchAndPitch(in.data(), 11025, 1, out.data(), outFrames, 22050, kOne), 1);
    // The first 441 samples must match exactly, which is well beyond the 50 of the click.
    for (int i = 0; i < 22050 / 50; ++i) ASSERT_EQ(out[i], in[i]) << i;
  }
}

TEST(ZvStretchAndPitch, StereoEqualsEachChannelAlone) {
  const int frames = 8000;
  // The tones differ, so if one channel influenced how the other is cut and joined, the stereo
  // result would part from the mono ones.
  const std::vector<int32_t> left = Sine(300, 16000, frames), right = Sine(517, 16000, frames);
  std::vector<int32_t> stereo(2 * frames);
  for (int i = 0; i < frames; ++i) {
    stereo[2 * i] = left[i];
    stereo[2 * i + 1] = right[i];
  }
  const int outFrames = 11000;
  const int32_t pitch = kOne * 5 / 4;
  std::vector<int32_t> out(2 * outFrames), outL(outFrames), outR(outFrames);
  ASSERT_EQ(ZvStretchAndPitch(stereo.data(), frames, 2, out.data(), outFrames, 16000, pitch), 1);
  ASSERT_EQ(ZvStretchAndPitch(left.data(), frames, 1, outL.data(), outFrames, 16000, pitch), 1);
  ASSERT_EQ(ZvStretchAndPitch(right.data(), frames, 1, outR.data(), outFrames, 16000, pitch), 1);
  for (int i = 0; i < outFrames; ++i) {
    ASSERT_EQ(out[2 * i], outL[i]) << i;
    ASSERT_EQ(out[2 * i + 1], outR[i]) << i;
  }
}

TEST(ZvStretchAndPitch, RefusesUnusableArguments) {
  // One output buffer serves every refused call and its first sample is checked once at the end,
  // so a refusal must come before anything is written there.
  std::vector<int32_t> in(1000, 1), out(4000, 7);
  struct Case {
    const char* name;
    int32_t inFrames, channels, outFrames, rate, pitch;
  };
  const Case cases[] = {
      {"zero pitch", 1000, 1, 1000, 22050, 0},
      {"negative pitch", 1000, 1, 1000, 22050, -kOne},
      {"zero input", 0, 1, 1000, 22050, kOne},
      {"negative input", -1000, 1, 1000, 22050, kOne},
      {"zero output", 1000, 1, 0, 22050, kOne},
      {"negative output", 1000, 1, -5, 22050, kOne},
      {"three channels", 1000, 3, 1000, 22050, kOne},
      {"no rate", 1000, 1, 1000, 0, kOne},
      {"stretch beyond 256", 10, 1, 4000, 22050, kOne},
      {"pitch below 1/256", 1000, 1, 1000, 22050, kOne / 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZvStretchAndPitch(in.data(), c.inFrames, c.channels, out.data(), c.outFrames,
                                c.rate, c.pitch),
              0);
  }
  EXPECT_EQ(ZvStretchAndPitch(nullptr, 1000, 1, out.data(), 1000, 22050, kOne), 0);
  EXPECT_EQ(out[0], 7);
}

// The stretcher streamed gives the same samples however its output is asked
// for (one sample at a time, odd pieces, whole), and once set up it takes no
// memory while it works, whatever the length: it holds windows, not copies.
TEST(ZvStretchStream, GivesTheSameSamplesInAnyPiecesWithoutAllocating) {
  const int rate = 22050;
  const int inFrames = 3 * rate;
  const std::vector<int32_t> in = Sine(441, rate, inFrames);
  struct Case {
    const char* name;
    int outFrames;
    double pitch;
  };
  const Case cases[] = {
      {"longer", inFrames * 5 / 4, 1.0},       {"shorter", inFrames * 4 / 5, 1.0},
      {"kept", inFrames, 1.0},                 {"octave up", inFrames, 2.0},
      {"octave down", inFrames, 0.5},          {"longer and higher", inFrames * 3 / 2, 1.5},
      {"shorter and lower", inFrames * 3 / 4, 0.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t pitch = static_cast<int32_t>(std::lround(c.pitch * kOne));
    std::vector<int32_t> whole(c.outFrames);
    ASSERT_EQ(ZvStretchAndPitch(in.data(), inFrames, 1, whole.data(), c.outFrames, rate, pitch), 1);
    // The last piece size asks for everything in one Read; the others split the same output at
    // very different places and must still match whole.
    for (int piece : {1, 7, 4096, c.outFrames}) {
      SCOPED_TRACE(piece);
      ZvStretchStream stream;
      ASSERT_EQ(stream.Init(inFrames, c.outFrames, rate, pitch), 1);
      int64_t at = 0;
      int64_t asked = 0;
      // The source hands over up to count samples and returns how many it gave: fewer near the
      // end, then 0. It holds at, asked and in by reference, so they must stay alive as long as
      // Read is called.
      ASSERT_EQ(stream.StartChannel([&](int32_t* out, int32_t count) {
        asked += count;
        const int64_t n = std::min<int64_t>(count, inFrames - at);
        std::copy(in.begin() + at, in.begin() + at + n, out);
        at += n;
        return static_cast<int32_t>(n);
      }), 1);
      // The five spare samples give the Read past the end somewhere to write; they are cut off
      // again before the comparison with whole.
      std::vector<int32_t> out(c.outFrames + 5, 42);
      // Taken after Init and StartChannel, which may set memory aside. From here on only Read
      // runs, and it must work with what it has.
      const int64_t before = ZvTestThreadAllocationCount();
      int32_t done = 0;
      while (done < c.outFrames) {
        const int32_t n = stream.Read(out.data() + done, std::min(piece, c.outFrames - done));
        // Read may return less than asked, so the loop adds up what came. A zero before the end
        // would otherwise loop forever.
        ASSERT_GT(n, 0);
        done += n;
      }
      EXPECT_EQ(ZvTestThreadAllocationCount(), before);
      EXPECT_EQ(stream.Read(out.data() + done, 5), 0) << "nothing past the length asked for";
      out.resize(c.outFrames);
      EXPECT_EQ(out, whole);
      // asked counts requests, not deliveries, so it may run past the input by up to 8192 samples;
      // fetching the input again would go far beyond that.
      EXPECT_LE(asked, inFrames + 4096 * 2) << "the input is read once";
    }
  }
}

// A rate changed at exact positions: n frames make n x to / from frames,
// rounded up, however the input is cut into blocks; a straight line stays on
// it, and positions past the last frame hold it.
TEST(ZvRateStream, MakesTheExactLengthInAnyBlocks) {
  struct Case {
    int32_t from, to, channels;
    int64_t frames;
  };
  const Case cases[] = {
      {48000, 44100, 2, 48000 * 3 + 17}, {8000, 44100, 1, 8000 * 2 + 1},
      {22050, 44100, 1, 10001},          {44100, 22050, 2, 10001},
      {96000, 44100, 2, 96001},          {44100, 48000, 1, 44100},
      {11025, 44100, 2, 1},              {32000, 44100, 1, 32000 + 3},
  };
  constexpr int32_t kSlope = 1000;  // 8.24 units a frame
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << ", " << c.frames);
    // Division rounded up: 10001 frames from 44100 to 22050 give (220522050 + 44099) / 44100 =
    // 5001, where the plain quotient is 5000.5.
    const int64_t exact = (c.frames * c.to + c.from - 1) / c.from;
    EXPECT_EQ(ZvFramesAtRate(c.frames, c.from, c.to), exact);
    // The second channel falls as the first rises, so the two cannot be confused. The longest case
    // reaches 144016 * 1000, which still fits int32_t.
    std::vector<int32_t> in(static_cast<size_t>(c.frames * c.channels));
    for (int64_t i = 0; i < c.frames; ++i)
      for (int32_t ch = 0; ch < c.channels; ++ch)
        in[i * c.channels + ch] = static_cast<int32_t>(i * kSlope * (ch ? -1 : 1));
    std::vector<int32_t> first;
    for (int64_t block : {int64_t{1}, int64_t{7}, int64_t{4096}, c.frames}) {
      SCOPED_TRACE(block);
      ZvRateStream rate;
      ASSERT_EQ(rate.Init(c.channels, c.from, c.to), 1);
      std::vector<int32_t> out;
      // Sized for a full block and reused for each one, including a shorter last block.
      std::vector<int32_t> piece(static_cast<size_t>(rate.MaxOutputFrames(block) * c.channels));
      for (int64_t at = 0; at < c.frames; at += block) {
        const int32_t n = static_cast<int32_t>(std::min(block, c.frames - at));
        // The result is a frame count and may be 0: at 96000 to 44100 with one frame a block,
        // there are more calls than output frames.
        const int64_t made = rate.Process(in.data() + at * c.channels, n, piece.data());
        ASSERT_LE(made, rate.MaxOutputFrames(n));
        out.insert(out.end(), piece.begin(), piece.begin() + made * c.channels);
      }
      std::vector<int32_t> tail(static_cast<size_t>(rate.MaxOutputFrames(1) * c.channels));
      // Finish comes once, after the last block. Only the blocks and this tail together have to
      // reach the exact length.
      const int64_t made = rate.Finish(tail.data());
      out.insert(out.end(), tail.begin(), tail.begin() + made * c.channels);
      ASSERT_EQ(static_cast<int64_t>(out.size()), exact * c.channels);
      // The output of one-frame blocks becomes the reference for the other block sizes.
      if (first.empty()) first = out;
      EXPECT_EQ(out, first) << "the blocks do not change the samples";
      const double last = static_cast<double>(c.frames - 1) * kSlope;
      for (int64_t j = 0; j < exact; ++j) {
        // From 22050 to 44100 with 10001 frames, output 20001 lies at 10000.5, past the last frame
        // 10000, so the expected value is capped at 10000 * 1000.
        const double at = std::min(static_cast<double>(j) * c.from / c.to * kSlope, last);
        ASSERT_NEAR(out[j * c.channels], at, 2.0) << j;
        if (c.channels == 2) {
          ASSERT_NEAR(out[j * c.channels + 1], -at, 2.0) << j;
        }
      }
    }
  }
}

}  // namespace
