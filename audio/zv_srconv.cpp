/*
 * Init fixes both block sizes and the step, and Process then takes one of three paths for the
 * whole block: a span copy for equal rates, interpolation for a step with a fraction, or frame
 * picking for a whole step. Only the interpolating path uses the history, so its blocks have to
 * arrive in stream order. Until an Init succeeds, Process refuses to run.
 */
#include "audio/zv_srconv.h"

#include <cmath>
#include <new>

#include "audio/zv_fixed.h"
#include "audio/zv_pcm.h"
#include "audio/zv_resample.h"

ZvDspLibSrconv* ZvDspLibSrconv::Create(ZvSrconvSetup* setup) {
  return ZvCreate(new (std::nothrow) ZvDspLibSrconv(), [setup](ZvDspLibSrconv* c) {
    return c->ZvBase::Init() && c->Init(setup);
  });
}

namespace {

// (int)(rate / givenRate x givenFrames), rounded up to a multiple of 4; 0
// when it is 0 or does not fit.
int32_t OtherSideFrames(int32_t rate, int32_t givenRate, int32_t givenFrames) {
  // The limit below leaves room for the rounding, which adds at most 3. For 8000 Hz against 1024
  // frames at 44100 Hz, 185.76 is cut to 185 and rounded up to 188.
  const double exact = static_cast<double>(rate) / givenRate * givenFrames;
  if (!(exact < static_cast<double>(INT32_MAX - 3))) return 0;
  const int64_t n = static_cast<int64_t>(exact);
  return static_cast<int32_t>((n + 3) / 4 * 4);
}

}  // namespace

int ZvDspLibSrconv::Init(ZvSrconvSetup* setup) {
  // Cleared first, so that a failed second Init also stops a converter that worked before.
  ready_ = false;
  if (!setup || setup->size < static_cast<int32_t>(sizeof(ZvSrconvSetup))) return 0;
  ZvSrconvSetup s = *setup;
  s.size = sizeof(ZvSrconvSetup);
  if ((s.channels != 1 && s.channels != 2) || s.inputRate <= 0 || s.outputRate <= 0) return 0;
  if (s.inputFrames < 0 || s.outputFrames < 0) return 0;
  if ((s.inputFrames == 0) == (s.outputFrames == 0)) return 0;  // exactly one is given
  if (s.inputFrames == 0) {
    s.inputFrames = s.inputRate == s.outputRate
                        ? s.outputFrames
                        : OtherSideFrames(s.inputRate, s.outputRate, s.outputFrames);
    setup->inputFrames = s.inputFrames;
  } else {
    s.outputFrames = s.inputRate == s.outputRate
                         ? s.inputFrames
                         : OtherSideFrames(s.outputRate, s.inputRate, s.inputFrames);
    setup->outputFrames = s.outputFrames;
  }
  if (s.inputFrames <= 0 || s.outputFrames <= 0) return 0;

  setup_ = s;
  src_ = ZvSampleSpan{};
  src_.channels = s.channels;
  src_.frames = s.inputFrames;
  dst_ = ZvSampleSpan{};
  dst_.channels = s.channels;
  dst_.frames = s.outputFrames;

  // 188 frames into 1024 give 0.18359375: whole part 0, fraction 3080192. 1024 into 512 give 2 and
  // 0, and the zero fraction sends Process to Decimate.
  const double step = static_cast<double>(s.inputFrames) / s.outputFrames;
  const double whole = std::floor(step);
  stepInt_ = static_cast<int32_t>(whole);
  stepFrac_ = static_cast<int32_t>((step - whole) * 16777216.0);
  // The interpolation walks with the single-precision ratio, truncated.
  const float ratio = static_cast<float>(s.inputFrames) / static_cast<float>(s.outputFrames);
  interpStep_ = static_cast<int64_t>(static_cast<double>(ratio) * 16777216.0);
  // A ratio below 2^-24 truncates to 0, and Interpolate may divide by this step.
  if (interpStep_ <= 0) return 0;
  history_[0] = history_[1] = 0;
  ready_ = true;
  return 1;
}

ZvResult ZvDspLibSrconv::Process(const int32_t* in, int32_t* out, int replace) {
  if (!ready_ || !in || !out) return ZV_ERR_ARG;
  // Only the value 1 overwrites; other nonzero values add, as 0 does.
  const bool write = replace == 1;
  if (setup_.inputRate == setup_.outputRate) {
    src_.data = const_cast<int32_t*>(in);  // read only
    dst_.data = out;
    const ZvResult r = ZvDspLibSrconv_CopyChannels(&src_, &dst_, write ? 1 : 0);
    src_.data = dst_.data = nullptr;
    return r;
  }
  if (stepFrac_ != 0) return Interpolate(in, out, write);
  Decimate(in, out, write);
  return ZV_OK;
}

ZvResult ZvDspLibSrconv::Interpolate(const int32_t* in, int32_t* out, bool replace) {
  const int64_t inFrames = setup_.inputFrames;
  // The end position is compared in 16.16 with half a frame of tolerance, so a slight overshoot
  // keeps the full count.
  int64_t outFrames = setup_.outputFrames;
  // A step rounded up could walk past the block; then fewer frames come out.
  if (((outFrames * interpStep_) >> 8) > (inFrames << 16) + 32768)
    outFrames = (inFrames << 24) / interpStep_;
  ZvDsp_InterpolateFrames(in, inFrames, out, outFrames, setup_.channels, interpStep_, history_,
                          replace);
  return ZV_OK;
}

void ZvDspLibSrconv::Decimate(const int32_t* in, int32_t* out, bool replace) {
  const int64_t channels = setup_.channels;
  const int64_t step = stepInt_;
  for (int64_t j = 0; j < setup_.outputFrames && j * step < setup_.inputFrames; ++j) {
    for (int64_t c = 0; c < channels; ++c) {
      // For stereo at step 2, channel 1 of output frame 3 goes from in[13] to out[7].
      const int32_t v = in[j * step * channels + c];
      int32_t& o = out[j * channels + c];
      o = replace ? v : ZvAddWrap(o, v);
    }
  }
}
