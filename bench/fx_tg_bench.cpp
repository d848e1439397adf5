// Cost per block of the synthesising tone generators at 44.1 kHz, 512
// stereo frames a block: a particle cloud of 20 elements, and a matrix set of
// 16 drum-synth voices all sounding (long decays, noise on, retriggered
// before they end). The counter per_block (CPU time per block) is the figure
// to compare; a block lasts 11.6 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fx/fx_factory.h"
#include "fx/tone_generator.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kFrames = 512;

ZvRef<QelFxP> MakeFormatted(const std::string& text, ZvAudioFormat* f) {
  QelFxRegisterCoreUnits();
  if (ZvAudioFormat_Make(kRate, 2, kFrames, f) != ZV_OK) return ZvRef<QelFxP>();
  ZvPtrResult<QelFxP> made = QelFxP_CreateFromText(text.c_str(), -1, f);
  return made.ok() ? ZvRef<QelFxP>::Adopt(made.ptr) : ZvRef<QelFxP>();
}

void Counters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["per_block"] = benchmark::Counter(
      static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Particle20Elements(benchmark::State& state) {
  ZvAudioFormat f{};
  ZvRef<QelFxP> unit = MakeFormatted("tg/particle 1291=20;1282=0.3;", &f);
  if (!unit) {
    state.SkipWithError("no unit");
    return;
  }
  QelFxTgStartRecord note;
  note.note = 60;
  note.velocity = 100;
  unit->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&note));
  std::vector<int32_t> block(2 * kFrames);
  for (auto _ : state) {
    unit->Process(block.data(), nullptr);
    benchmark::DoNotOptimize(block.data());
  }
  Counters(state);
}
BENCHMARK(BM_Particle20Elements);

void BM_DrumSynthSet16Voices(benchmark::State& state) {
  ZvAudioFormat f{};
  // Decays of 2 s keep every voice sounding between the retriggers.
  ZvRef<QelFxP> set = MakeFormatted(
      "<fxms l=\"0\" p=\"16\"><fxm><unit t=\"tg/dsynth\" "
      "p=\"1283=2.;1301=2.;1291=0.5;1293=2.;1285=0.5;\"/></fxm></fxms>",
      &f);
  if (!set) {
    state.SkipWithError("no set");
    return;
  }
  QelFxTgStartRecord note;
  note.velocity = 100;
  std::vector<int32_t> block(2 * kFrames);
  int64_t blocks = 0;
  for (auto _ : state) {
    // Every 128 blocks (1.5 s) all sixteen voices start again.
    if (blocks++ % 128 == 0) {
      for (int v = 0; v < 16; ++v) {
        note.note = 36 + v;
        set->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&note));
      }
    }
    set->Process(block.data(), nullptr);
    benchmark::DoNotOptimize(block.data());
  }
  Counters(state);
}
BENCHMARK(BM_DrumSynthSet16Voices);

}  // namespace

BENCHMARK_MAIN();
