/*
 * Tests the block rate converter, which is created from a setup record with one frame count left
 * at zero, works that count out, and then turns input blocks of fixed size into output blocks of
 * fixed size. Process carries the last input frame over to the next call, so blocks given in order
 * join like one long run. Its last argument selects between replacing the output and adding to it.
 * Create returns null for a setup it refuses, and a converter it does return is given back with
 * Release.
 */
#include "audio/zv_srconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/zv_resample.h"
#include "tests/common/alloc_count.h"

namespace {

constexpr int32_t kOne = ZV_FIXED_ONE;
constexpr double kPi = 3.14159265358979323846;

// The first field is 24 in all valid setups here; the refusal table passes 20 there as its short
// record.
ZvSrconvSetup MakeSetup(int32_t channels, int32_t inRate, int32_t inFrames, int32_t outRate,
                    int32_t outFrames) {
  return ZvSrconvSetup{24, channels, inRate, inFrames, outRate, outFrames};
}

// Holds the one reference Create gives and releases it at the end of the scope, so keep one
// Converter to a pointer. The setup is taken by value because Create writes the computed count
// into it. p is null after a refusal, so tests check it before use.
struct Converter {
  ZvDspLibSrconv* p = nullptr;
  explicit Converter(ZvSrconvSetup s) : p(ZvDspLibSrconv::Create(&s)) {}
  ~Converter() {
    if (p) p->Release();
  }
};

// A sine of amplitude 0.5 at `hz`, sampled at `rate`, frames [start, start + n).
std::vector<int32_t> Sine(double hz, double rate, int64_t start, int64_t n, int channels = 1) {
  std::vector<int32_t> v(n * channels);
  // The second channel is the first with its sign turned, so a channel mix-up changes the samples.
  for (int64_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c)
      v[i * channels + c] = static_cast<int32_t>(
          std::lround((c ? -0.5 : 0.5) * kOne * std::sin(2 * kPi * hz * (start + i) / rate)));
  return v;
}

TEST(ZvDspLibSrconv, ComputesTheMissingFrameCount) {
  struct Case {
    int32_t inRate, inFrames, outRate, outFrames;
    int32_t wantIn, wantOut;
  };
  // The computed counts fit rounding up to a multiple of four: 1024 * 8000 / 44100 = 185.8 becomes
  // 188, 1024 * 48000 / 44100 = 1114.6 becomes 1116, and 371.5 becomes 372.
  const Case cases[] = {
      {8000, 0, 44100, 1024, 188, 1024},
      {11025, 0, 44100, 1024, 256, 1024},
      {22050, 0, 44100, 1024, 512, 1024},
      {48000, 0, 44100, 1024, 1116, 1024},
      {44100, 0, 44100, 1024, 1024, 1024},
      {44100, 1024, 16000, 0, 1024, 372},
      {44100, 1024, 22050, 0, 1024, 512},
      {44100, 1023, 44100, 0, 1023, 1023},  // equal rates keep the count as given
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inRate << " -> " << c.outRate);
    ZvSrconvSetup s = MakeSetup(2, c.inRate, c.inFrames, c.outRate, c.outFrames);
    ZvDspLibSrconv* conv = ZvDspLibSrconv::Create(&s);
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv->GetRefCount(), 1);
    EXPECT_EQ(s.inputFrames, c.wantIn);  // the caller's record is filled in
    EXPECT_EQ(s.outputFrames, c.wantOut);
    EXPECT_EQ(conv->InputFrames(), c.wantIn);
    EXPECT_EQ(conv->OutputFrames(), c.wantOut);
    conv->Release();
  }
}

TEST(ZvDspLibSrconv, RefusesInconsistentSetups) {
  struct Case {
    const char* name;
    ZvSrconvSetup s;
  };
  // Exactly one count has to be zero. In the too large case the missing count would be 2000000000
  // * 1024, far beyond int32_t.
  const Case cases[] = {
      {"both counts", MakeSetup(2, 22050, 512, 44100, 1024)},
      {"neither count", MakeSetup(2, 22050, 0, 44100, 0)},
      {"zero input rate", MakeSetup(2, 0, 0, 44100, 1024)},
      {"zero output rate", MakeSetup(2, 22050, 512, 0, 0)},
      {"both rates zero", MakeSetup(2, 0, 0, 0, 1024)},
      {"negative rate", MakeSetup(2, -22050, 0, 44100, 1024)},
      {"negative count", MakeSetup(2, 22050, -512, 44100, 0)},
      {"negative other count", MakeSetup(2, 22050, 0, 44100, -1024)},
      {"no channels", MakeSetup(0, 22050, 0, 44100, 1024)},
      {"three channels", MakeSetup(3, 22050, 0, 44100, 1024)},
      {"computed count too large", MakeSetup(2, 2000000000, 0, 1, 1024)},
      {"short record", ZvSrconvSetup{20, 2, 22050, 0, 44100, 1024}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Create takes a pointer it can write through, so each const case is copied first.
    ZvSrconvSetup s = c.s;
    EXPECT_EQ(ZvDspLibSrconv::Create(&s), nullptr);
  }
  EXPECT_EQ(ZvDspLibSrconv::Create(nullptr), nullptr);
  // A converter made without Create has no setup, and Process must refuse it.
  ZvDspLibSrconv idle;
  int32_t buf[4] = {};
  EXPECT_EQ(idle.Process(buf, buf, 1), ZV_ERR_ARG);
}

TEST(ZvDspLibSrconv, DoublingTheRateJoinsBlocksWithoutSteps) {
  Converter conv(MakeSetup(1, 22050, 0, 44100, 1024));
  ASSERT_NE(conv.p, nullptr);
  ASSERT_EQ(conv.p->InputFrames(), 512);
  EXPECT_EQ(conv.p->InterpolationStep(), kOne / 2);
  const int blocks = 8;
  const std::vector<int32_t> in = Sine(997, 22050, 0, 512 * blocks);
  std::vector<int32_t> out(1024 * blocks);
  for (int b = 0; b < blocks; ++b)
    ASSERT_EQ(conv.p->Process(in.data() + 512 * b, out.data() + 1024 * b, 1), ZV_OK);

  // Every second output frame is an input frame.
  for (int i = 0; i < 512 * blocks; ++i) ASSERT_EQ(out[2 * i + 1], in[i]) << i;

  // Compares the largest jump between neighbouring samples across a block border with the largest
  // inside a block. The difference is taken in 64 bits so that it cannot overflow.
  int64_t worstJoin = 0, worstInside = 0;
  for (size_t n = 1; n < out.size(); ++n) {
    const int64_t d = std::llabs(int64_t{out[n]} - out[n - 1]);
    // Sample 1024 is the first of the second block and lies halfway between the last frame of the
    // block before and the new one. Without the carried frame it would start halfway from zero and
    // make a larger step.
    if (n % 1024 == 0) worstJoin = std::max(worstJoin, d);
    else worstInside = std::max(worstInside, d);
  }
  EXPECT_GT(worstInside, 0);
  EXPECT_LE(worstJoin, worstInside);

  // Block by block gives what one long run through the same interpolation gives.
  std::vector<int32_t> whole(out.size());
  // Zero matches the state of a newly created converter, so the single run starts from the same
  // point.
  int32_t history = 0;
  ZvDsp_InterpolateFrames(in.data(), in.size(), whole.data(), whole.size(), 1, kOne / 2,
                          &history, true);
  EXPECT_EQ(out, whole);
}

TEST(ZvDspLibSrconv, StereoChannelsAreConvertedIndependently) {
  Converter stereo(MakeSetup(2, 48000, 0, 44100, 1024));
  Converter left(MakeSetup(1, 48000, 0, 44100, 1024));
  Converter right(MakeSetup(1, 48000, 0, 44100, 1024));
  ASSERT_TRUE(stereo.p && left.p && right.p);
  const int32_t inFrames = stereo.p->InputFrames();
  ASSERT_EQ(inFrames, 1116);
  for (int b = 0; b < 3; ++b) {
    // Each block continues the sine where the last one stopped, so from the second block on the
    // carried frame of each channel counts too.
    const std::vector<int32_t> in = Sine(440, 48000, b * inFrames, inFrames, 2);
    std::vector<int32_t> l(inFrames), r(inFrames);
    for (int i = 0; i < inFrames; ++i) {
      l[i] = in[2 * i];
      r[i] = in[2 * i + 1];
    }
    std::vector<int32_t> out(2048), outL(1024), outR(1024);
    ASSERT_EQ(stereo.p->Process(in.data(), out.data(), 1), ZV_OK);
    left.p->Process(l.data(), outL.data(), 1);
    right.p->Process(r.data(), outR.data(), 1);
    for (int i = 0; i < 1024; ++i) {
      ASSERT_EQ(out[2 * i], outL[i]) << i;
      ASSERT_EQ(out[2 * i + 1], outR[i]) << i;
    }
    EXPECT_EQ(out[2046], in[2 * inFrames - 2]);  // the last frame is the last input frame
  }
}

TEST(ZvDspLibSrconv, IntegerStepDecimatesAndEqualRatesCopy) {
  struct Case {
    const char* name;
    int32_t inRate, outRate, outFrames;
  };
  const Case cases[] = {{"halve", 44100, 22050, 512}, {"quarter", 44100, 11025, 256},
                        {"equal", 44100, 44100, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Converter conv(MakeSetup(2, c.inRate, 0, c.outRate, c.outFrames));
    ASSERT_NE(conv.p, nullptr);
    const int32_t inFrames = conv.p->InputFrames();
    const int32_t step = inFrames / c.outFrames;
    std::vector<int32_t> in(2 * inFrames);
    // All values differ, so a wrong frame or channel is caught. The index is unsigned; the cast
    // brings the first value back as -7.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int32_t>(i * 1000 - 7);
    // Both outputs start at 5: replacing must wipe it out, adding must keep it.
    std::vector<int32_t> written(2 * c.outFrames, 5), added(2 * c.outFrames, 5);
    ASSERT_EQ(conv.p->Process(in.data(), written.data(), 1), ZV_OK);
    ASSERT_EQ(conv.p->Process(in.data(), added.data(), 0), ZV_OK);
    for (int32_t j = 0; j < c.outFrames; ++j) {
      for (int ch = 0; ch < 2; ++ch) {
        // Output j is the first frame of its group of step frames. When halving, output 3 takes
        // frame 6, samples 12 and 13. The second Process call expects the same values, so whole
        // steps take nothing from the call before.
        const int32_t want = in[2 * j * step + ch];
        ASSERT_EQ(written[2 * j + ch], want) << j;
        ASSERT_EQ(added[2 * j + ch], want + 5) << j;
      }
    }
  }
}

TEST(ZvDspLibSrconv, AnyReplaceValueOtherThanOneAdds) {
  Converter conv(MakeSetup(1, 22050, 0, 44100, 8));
  ASSERT_NE(conv.p, nullptr);
  std::vector<int32_t> in(conv.p->InputFrames(), kOne / 4), out(8, 100);
  conv.p->Process(in.data(), out.data(), 2);
  // The last output equals the last input frame exactly, giving 4194304 + 100. The first would not
  // do, as it is interpolated from the cleared history.
  EXPECT_EQ(out[7], kOne / 4 + 100);
}

TEST(ZvDspLibSrconv, ProcessDoesNotAllocate) {
  Converter conv(MakeSetup(2, 22050, 0, 44100, 1024));
  Converter down(MakeSetup(2, 48000, 0, 44100, 1024));
  ASSERT_TRUE(conv.p && down.p);
  // Sized for the larger input block of 1116 frames; the doubling converter reads only the first
  // 512. The two calls cover replacing and adding.
  std::vector<int32_t> in(2 * 1116, kOne / 3), out(2048);
  const int64_t before = ZvTestAllocationCount();
  conv.p->Process(in.data(), out.data(), 1);
  down.p->Process(in.data(), out.data(), 0);
  EXPECT_EQ(ZvTestAllocationCount(), before);
}

}  // namespace
