// Costs of the delay, the ten-band equaliser and the compressor on the audio
// thread: stereo blocks of 512 frames at 44.1 kHz, reported in nanoseconds
// per frame (the "ns/frame" counter).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fx/fx_factory.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kFrames = 512;

std::vector<int32_t> Music() {
  std::vector<int32_t> v(2 * kFrames);
  for (int32_t i = 0; i < kFrames; ++i) {
    double t = static_cast<double>(i) / kRate;
    v[2 * i] = static_cast<int32_t>(ZV_FIXED_ONE * (0.5 * std::sin(2 * 3.14159265 * 220 * t) +
                                                    0.3 * std::sin(2 * 3.14159265 * 3300 * t)));
    v[2 * i + 1] = static_cast<int32_t>(ZV_FIXED_ONE * 0.7 * std::sin(2 * 3.14159265 * 523 * t));
  }
  return v;
}

// Makes one unit by its type name, sets it up from text and times Process alone. Creation,
// parameter parsing and the test signal all come before the loop.
void RunUnit(benchmark::State& state, const char* type, const char* params) {
  // Registration comes first because the unit is then created by name.
  QelFxRegisterCoreUnits();
  ZvAudioFormat f{};
  ZvAudioFormat_Make(kRate, 2, kFrames, &f);
  auto made = QelFxP_CreateFromText(type, -1, &f);
  if (!made.ok()) {
    state.SkipWithError("unit could not be made");
    return;
  }
  ZvRef<QelFxP> unit = ZvRef<QelFxP>::Adopt(made.ptr);
  unit->SetParamsString(params, -1);
  const std::vector<int32_t> music = Music();
  std::vector<int32_t> block = music;
  for (auto _ : state) {
    unit->Process(block.data(), nullptr);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  // The rate is frames per second, and kInvert turns it into seconds per frame. For example, 1,000
  // iterations in 5.12 ms are 512,000 frames, so the value is 1e-8, or 10 ns.
  state.counters["ns/frame"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFrames,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_DelayDefaults(benchmark::State& state) { RunUnit(state, "delay", "0=.5"); }
BENCHMARK(BM_DelayDefaults);

void BM_DelayModulated(benchmark::State& state) {
  // Keeps the first setting of BM_DelayDefaults and adds three more, so the difference between the
  // two results is the cost of those.
  RunUnit(state, "delay", "0=.5;1040=.3;1043=.02;1044=.1");
}
BENCHMARK(BM_DelayModulated);

void BM_Equaliser10Bands(benchmark::State& state) {
  // The two literals join into one string of key=value pairs, so the semicolon that ends the first
  // one must stay.
  RunUnit(state, "equaliser",
          "1027=-2.;1050=3.;1051=-2.;1052=4.;1053=-1.;1054=2.;1055=6.;1056=-3.;1057=1.;1058=-4.;"
          "1059=2.");
}
BENCHMARK(BM_Equaliser10Bands);

void BM_CompressorPeak(benchmark::State& state) { RunUnit(state, "compressor", "1024=0"); }
BENCHMARK(BM_CompressorPeak);

void BM_CompressorRms(benchmark::State& state) {
  // Key 1024 is 1 here and 0 in BM_CompressorPeak.
  RunUnit(state, "compressor", "1024=1;1028=-20.;1027=4.");
}
BENCHMARK(BM_CompressorRms);

}  // namespace

BENCHMARK_MAIN();
