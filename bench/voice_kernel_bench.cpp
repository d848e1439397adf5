// Cost per voice frame of the synthesiser's sample kernel (16-bit samples,
// a looping voice held, linear interpolation and a gain ramp) against its
// floor in the same run: a copy-and-add of as many 16-bit samples scaled
// into the 32-bit mix. One call renders a sub-block of 220 frames (10 ms at
// 22,050 Hz) from one of 64 voices in turn, each on its own part of a 2 MB
// bank, as the synthesiser does. The argument is the step in 1/256 samples
// per frame: 256 plays a wave at its own rate, 94 an octave and a half
// down, 683 an octave and a half up; the second argument is the widest
// vector the kernel may use in 32-bit lanes (16 AVX-512, 8 AVX2, 0 none),
// as far as the processor has it. items_per_second counts voice frames;
// ns_per_frame is the figure to compare with the floor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fx/tone_generator.h"

namespace {

constexpr int32_t kFrames = 220;
constexpr int32_t kVoices = 64;
constexpr int32_t kWaveLength = 16384;  // samples per voice: 32 KB, a 2 MB bank

std::vector<int16_t> MakeBank() {
  std::vector<int16_t> bank(size_t(kVoices) * kWaveLength);
  uint32_t seed = 1;
  for (int16_t& s : bank) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<int16_t>(seed >> 16);
  }
  return bank;
}

void PerFrame(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFrames) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_VoiceKernel16Loop(benchmark::State& state) {
  static const std::vector<int16_t> bank = MakeBank();
  std::vector<KSynthVoiceState> voices(kVoices);
  const int64_t step = (state.range(0) << 24) / 256;
  for (int32_t v = 0; v < kVoices; ++v) {
    KSynthVoiceState& s = voices[size_t(v)];
    s.position = 1 + v * 97;
    s.previous = s.position - 1;
    s.step = static_cast<int32_t>(step >> 24);
    s.stepFraction = static_cast<uint32_t>(step & 0xFFFFFF) + static_cast<uint32_t>(v) * 4099u;
    s.hasLoop = 1;
    s.loopLength = kWaveLength - 4096;
    s.endPosition = kWaveLength;
    s.endEnable = 0;
    s.gain = 0x400000;
    s.gainStep = 3;
  }
  std::vector<int32_t> mix(kFrames);
  KSynthMixVoice_LimitVectorLanes(static_cast<int>(state.range(1)));
  int32_t v = 0;
  for (auto _ : state) {
    KSynthVoiceState& s = voices[size_t(v)];
    s.frames = kFrames;
    benchmark::DoNotOptimize(
        KSynthMixVoice16(mix.data(), bank.data() + size_t(v) * kWaveLength, &s));
    s.gain = 0x400000;
    v = (v + 1) % kVoices;
    benchmark::ClobberMemory();
  }
  KSynthMixVoice_LimitVectorLanes(16);
  PerFrame(state);
}
BENCHMARK(BM_VoiceKernel16Loop)->ArgsProduct({{94, 256, 683}, {16, 8, 0}});

// The floor: every frame reads one sample, scales it and adds it to the mix.
void BM_VoiceFloorCopyAdd(benchmark::State& state) {
  static const std::vector<int16_t> bank = MakeBank();
  std::vector<int32_t> mix(kFrames);
  int32_t v = 0, at = 0;
  for (auto _ : state) {
    const int16_t* src = bank.data() + size_t(v) * kWaveLength + at;
    int32_t* dst = mix.data();
    for (int32_t i = 0; i < kFrames; ++i) dst[i] += static_cast<int32_t>(src[i]) * 256;
    v = (v + 1) % kVoices;
    at = (at + kFrames) % (kWaveLength - kFrames);
    benchmark::ClobberMemory();
  }
  PerFrame(state);
}
BENCHMARK(BM_VoiceFloorCopyAdd);

}  // namespace

BENCHMARK_MAIN();
