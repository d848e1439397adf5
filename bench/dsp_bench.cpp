// Costs of the per-sample DSP routines on the audio thread, each over one
// million samples: the soft clip of the final mix, mixing with gain, and the
// conversions between PCM and 8.24 blocks and between rates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/zv_dsp.h"
#include "audio/zv_pcm.h"
#include "audio/zv_srconv.h"

namespace {

constexpr int32_t kSamples = 1 << 20;

// A loud two-tone mix that crosses the soft clip's knee about half the time.
std::vector<int32_t> LoudMix() {
  std::vector<int32_t> v(kSamples);
  for (int32_t i = 0; i < kSamples; ++i)
    v[i] = static_cast<int32_t>(ZV_FIXED_ONE * (1.2 * std::sin(i * 0.031) + 0.5 * std::sin(i * 0.17)));
  return v;
}

void BM_SoftClip(benchmark::State& state) {
  const std::vector<int32_t> mix = LoudMix();
  std::vector<int32_t> buf(kSamples);
  for (auto _ : state) {
    state.PauseTiming();
    buf = mix;
    state.ResumeTiming();
    ZvDsp_SoftClip(buf.data(), kSamples);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_SoftClip)->Unit(benchmark::kMicrosecond);

void BM_MixAdd(benchmark::State& state) {
  const int32_t gain = static_cast<int32_t>(state.range(0));
  const std::vector<int32_t> src = LoudMix();
  std::vector<int32_t> dst(kSamples, 0);
  for (auto _ : state) {
    ZvDsp_MixAdd(kSamples, dst.data(), src.data(), gain);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_MixAdd)->Arg(ZV_FIXED_ONE)->Arg(ZV_FIXED_ONE / 3)->Unit(benchmark::kMicrosecond);

void BM_ScalePan(benchmark::State& state) {
  std::vector<int32_t> buf = LoudMix();
  for (auto _ : state) {
    ZvDsp_ScalePan(kSamples, buf.data(), 40, ZV_FIXED_ONE);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_ScalePan)->Unit(benchmark::kMicrosecond);

void BM_To16(benchmark::State& state) {
  const std::vector<int32_t> src = LoudMix();
  std::vector<int16_t> dst(kSamples);
  for (auto _ : state) {
    ZvSampleConvert_To16(src.data(), kSamples, dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_To16)->Unit(benchmark::kMicrosecond);

// The output manager's member mix: 16-bit stereo with pan gains into a
// stereo block (argument 1: add, 0: replace).
void BM_ImportPcm16Pan(benchmark::State& state) {
  std::vector<int16_t> pcm(kSamples);
  for (int32_t i = 0; i < kSamples; ++i) pcm[i] = static_cast<int16_t>(i * 37);
  std::vector<int32_t> block(kSamples);
  ZvSampleSpan src;
  src.channels = 2;
  src.bits = 16;
  src.panFlag = 1;
  src.leftGain = ZV_FIXED_ONE / 2;
  src.rightGain = ZV_FIXED_ONE / 3;
  src.data = pcm.data();
  ZvSampleSpan dst;
  dst.channels = 2;
  dst.frames = kSamples / 2;
  dst.data = block.data();
  const int replace = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ZvDsp_ImportPcm(&src, &dst, replace);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_ImportPcm16Pan)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_StereoToMono32(benchmark::State& state) {
  const std::vector<int32_t> src = LoudMix();
  std::vector<int32_t> dst(kSamples / 2);
  for (auto _ : state) {
    ZvSampleConvert_Channels32(src.data(), dst.data(), kSamples / 2, 2, 1);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_StereoToMono32)->Unit(benchmark::kMicrosecond);

void BM_EncodeULaw(benchmark::State& state) {
  std::vector<int16_t> pcm(kSamples);
  for (int32_t i = 0; i < kSamples; ++i) pcm[i] = static_cast<int16_t>(i * 37);
  std::vector<uint8_t> out(kSamples);
  for (auto _ : state) {
    ZvDsp_EncodeULaw(pcm.data(), kSamples, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_EncodeULaw)->Unit(benchmark::kMicrosecond);

// Rate conversion of stereo blocks into 1024 device frames at 44100 Hz; the
// argument is the source rate. Items are output samples.
void BM_Srconv(benchmark::State& state) {
  ZvSrconvSetup setup{24, 2, static_cast<int32_t>(state.range(0)), 0, 44100, 1024};
  ZvDspLibSrconv* conv = ZvDspLibSrconv::Create(&setup);
  if (!conv) {
    state.SkipWithError("converter refused the set-up");
    return;
  }
  const int32_t blocks = kSamples / 2048;
  std::vector<int32_t> in(2 * static_cast<size_t>(setup.inputFrames));
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int32_t>(i * 4099);
  std::vector<int32_t> out(2048);
  for (auto _ : state) {
    for (int32_t b = 0; b < blocks; ++b) conv->Process(in.data(), out.data(), 1);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * blocks * 2048);
  conv->Release();
}
BENCHMARK(BM_Srconv)->Arg(22050)->Arg(48000)->Arg(88200)->Unit(benchmark::kMicrosecond);

// A stereo block added into a stereo mix, as the output manager adds a
// client at its own rate: plain, and weighed by pan gains. Items are samples.
void BM_CopyChannels(benchmark::State& state) {
  std::vector<int32_t> in(kSamples), out(kSamples);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int32_t>(i * 2654435761u) >> 6;
  ZvSampleSpan src;
  src.channels = 2;
  src.frames = kSamples / 2;
  src.panFlag = static_cast<int32_t>(state.range(0));
  src.leftGain = 0x0B504F3;
  src.rightGain = 0x0B504F3;
  src.data = in.data();
  ZvSampleSpan dst;
  dst.channels = 2;
  dst.frames = kSamples / 2;
  dst.data = out.data();
  for (auto _ : state) {
    ZvDspLibSrconv_CopyChannels(&src, &dst, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_CopyChannels)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
