// What the module sets screen costs when it sends every line to the piece's
// synthesiser (SendLine, control 17): 16 lines at polyphony 15, each a graph
// of N units (amplifier, filter, overdrive, chorus repeated). One iteration
// sends the 16 lines; the time per line is the component thread's.
//
// The synthesiser builds each line's 15 graphs outside its engine lock and
// swaps them in under it. While the lines are sent a probe thread keeps
// taking the engine lock and notes the longest wait: a swap holds the lock
// no longer than that. Goal: under 50 us whatever the graph size (the
// counter lock_max_us), as the audio thread waits that long at most.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "fx/fx_factory.h"
#include "fx/fx_units_a.h"
#include "fx/fx_units_b.h"
#include "fx/fx_units_tg.h"
#include "sound/qel_mom_rsoft.h"
#include "sound/synth_engine.h"
#include "synth_editor/effect_texts.h"

namespace {

ZvRef<QelMomRSoftDls1> MakeSynth() {
  QelFxRegisterCoreUnits();
  QelFxRegisterEffectUnitsA();
  QelFxRegisterEffectUnitsB();
  QelFxRegisterToneGenerators();
  QelMomConfig config;
  config.mode = 1;
  config.sampleRate = 22050;
  config.channels = 2;
  config.output.framesPerBlock = 1024;
  auto* r = new QelMomRSoftDls1;
  if (!r->Init(nullptr, &config)) {
    r->Destroy(1);
    return ZvRef<QelMomRSoftDls1>();
  }
  return ZvRef<QelMomRSoftDls1>::Adopt(r);
}

std::string Graph(int32_t units) {
  const char* kinds[] = {"<unit t=\"amplifier\" p=\"1024=.9;\"/>", "<unit t=\"filter\"/>",
                         "<unit t=\"overdrive\"/>", "<unit t=\"chorus\"/>"};
  std::string g = "<fxm>";
  for (int32_t i = 0; i < units; ++i) g += kinds[i % 4];
  return g + "</fxm>";
}

void BM_SendLines(benchmark::State& state) {
  const int32_t units = static_cast<int32_t>(state.range(0));
  ZvRef<QelMomRSoftDls1> synth = MakeSynth();
  if (!synth || !synth->Engine()) {
    state.SkipWithError("no synthesiser");
    return;
  }
  QelSynvaleFxms sets;
  const std::string graph = Graph(units);
  for (int32_t line = 0; line < QelSynvaleFxms::kLines; ++line) {
    sets.SetText(line, graph.data(), graph.size());
    sets.SetPoly(line, 15);
  }
  // The probe: how long the engine lock keeps it waiting.
  ZvMutex& lock = synth->Engine()->Lock();
  std::atomic<bool> stop{false};
  std::atomic<int64_t> longest{0};
  std::thread probe([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      const auto t0 = std::chrono::steady_clock::now();
      lock.Lock();
      const auto t1 = std::chrono::steady_clock::now();
      lock.Unlock();
      const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
      if (ns > longest.load(std::memory_order_relaxed)) longest.store(ns);
      std::this_thread::yield();
    }
  });
  int64_t lines = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int32_t line = 0; line < QelSynvaleFxms::kLines; ++line) {
      if (QelSynvale_SendFxmsLine(synth.get(), sets, line) != ZV_OK) {
        state.SkipWithError("a line was refused");
        break;
      }
      ++lines;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  stop.store(true);
  probe.join();
  state.counters["us_per_line"] = lines ? seconds * 1e6 / static_cast<double>(lines) : 0;
  state.counters["lock_max_us"] = static_cast<double>(longest.load()) / 1000.0;
  state.counters["set_units"] = static_cast<double>(units * 15);
}
BENCHMARK(BM_SendLines)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
