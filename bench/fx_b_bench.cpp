// Cost per stereo frame at 44.1 kHz of the reverb (preset 16, "Concert
// Hall"), the chorus and the filter, in blocks of 512 frames of noise. The
// counter per_frame (CPU time per stereo frame) is the figure to compare.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fx/fx_factory.h"
#include "fx/fx_units_b.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kFrames = 512;

void RunUnit(benchmark::State& state, const char* type, const char* params) {
  QelFxRegisterEffectUnitsB();
  ZvRef<QelFxP> unit = ZvRef<QelFxP>::Adopt(QelFxP_CreateUnit(type, nullptr).ptr);
  ZvAudioFormat f{};
  if (!unit || ZvAudioFormat_Make(kRate, 2, kFrames, &f) != ZV_OK || unit->SetFormat(&f) != ZV_OK) {
    state.SkipWithError("no unit");
    return;
  }
  unit->SetParamsString(params, -1);
  std::vector<int32_t> noise(2 * kFrames);
  uint32_t x = 1;
  for (int32_t& s : noise) {
    x = x * 1664525u + 1013904223u;
    s = static_cast<int32_t>(x) >> 8;  // full scale
  }
  std::vector<int32_t> block(2 * kFrames);
  for (auto _ : state) {
    block = noise;
    unit->Process(block.data(), nullptr);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  // Seconds per frame, printed with its prefix ("36.6ns").
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFrames,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ReverbConcertHallStereo(benchmark::State& state) {
  RunUnit(state, "reverb", "1024=16;0=0.7;1=0.3");
}
BENCHMARK(BM_ReverbConcertHallStereo);

void BM_ChorusStereo(benchmark::State& state) { RunUnit(state, "chorus", "1024=1;0=1.;1=0.5"); }
BENCHMARK(BM_ChorusStereo);

// One stage, swept (the coefficients change every block).
void BM_FilterSweptStereo(benchmark::State& state) { RunUnit(state, "filter", "1024=1"); }
BENCHMARK(BM_FilterSweptStereo);

void BM_FilterThreeStagesStereo(benchmark::State& state) {
  RunUnit(state, "filter", "1024=2;1052=3;1031=0;1025=2000");
}
BENCHMARK(BM_FilterThreeStagesStereo);

}  // namespace
BENCHMARK_MAIN();
