// What the module sets screen costs when it sends every line to the piece's
// synthesiser (SendLine, control 17): 16 lines at polyphony 15, each a graph
// of N units (amplifier, filter, overdrive, chorus repeated). One iteration
// sends the 16 lines; the time per line is the component thread's.
//
// The synthesiser builds each line's 15 graphs outside its engine lock and
// swaps them in under it. While the lines are sent a probe thread keeps
// taking the engine lock and notes the longest wait: a swap holds the lock
// no longer than that. Goal: under 50 us whatever the graph size, as the
// audio thread waits that long at most. The counters give the waits longer
// than a microsecond (median, 99th percentile, longest, how many passed
// 50 us); graph size 0 runs the probe alone, which shows the measurement's
// own noise (the scheduler may stop either thread at any moment).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "fx/fx_factory.h"
#include "fx/fx_units_a.h"
#include "fx/fx_units_b.h"
#include "fx/fx_units_tg.h"
#include "sound/dls.h"
#include "sound/dls_writer.h"
#include "sound/qel_mom_rsoft.h"
#include "sound/synth_engine.h"
#include "synth_editor/effect_texts.h"

namespace {

// A bank of one looped sine instrument: the synthesiser needs one; the
// lines' graphs are what is measured.
ZvRef<QelMomDls> SineBank() {
  DlsWriterWave w;
  std::vector<int16_t> period(64);
  for (size_t i = 0; i < period.size(); ++i)
    period[i] = static_cast<int16_t>(16000.0 * std::sin(6.283185307179586 * double(i) / 64.0));
  w.SetPcm16(period);
  w.hasSample = true;
  w.sample.unityNote = 69;
  w.sample.loopCount = 1;
  w.sample.loopType = WLOOP_TYPE_FORWARD;
  w.sample.loopLength = 64;
  DlsWriter bank;
  bank.waves.push_back(w);
  DlsWriterInstrument ins;
  ins.regions.push_back(DlsWriterRegion());
  bank.instruments.push_back(ins);
  const std::vector<uint8_t> bytes = bank.Write();
  return ZvRef<QelMomDls>::Adopt(QelMomDls::Create(bytes.data(), bytes.size(), nullptr));
}

ZvRef<QelMomRSoftDls1> MakeSynth(QelMomDls* bank) {
  QelFxRegisterCoreUnits();
  QelFxRegisterEffectUnitsA();
  QelFxRegisterEffectUnitsB();
  QelFxRegisterToneGenerators();
  if (!bank) return ZvRef<QelMomRSoftDls1>();
  QelMomConfig config;
  config.dls = bank;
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
  ZvRef<QelMomDls> bank = SineBank();
  ZvRef<QelMomRSoftDls1> synth = MakeSynth(bank.get());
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
  // Waits of more than a microsecond: the lock was held (or a thread was
  // stopped by the scheduler).
  std::vector<int64_t> waits;
  waits.reserve(1 << 20);
  std::thread probe([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      const auto t0 = std::chrono::steady_clock::now();
      lock.Lock();
      const auto t1 = std::chrono::steady_clock::now();
      lock.Unlock();
      const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
      if (ns > 1000 && waits.size() < waits.capacity()) waits.push_back(ns);
      std::this_thread::yield();
    }
  });
  int64_t lines = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (units == 0) {
      // The probe alone: the measurement's own noise.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } else {
      for (int32_t line = 0; line < QelSynvaleFxms::kLines; ++line) {
        if (QelSynvale_SendFxmsLine(synth.get(), sets, line) != ZV_OK) {
          state.SkipWithError("a line was refused");
          break;
        }
        ++lines;
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  stop.store(true);
  probe.join();
  state.counters["us_per_line"] = lines ? seconds * 1e6 / static_cast<double>(lines) : 0;
  std::sort(waits.begin(), waits.end());
  auto at = [&](double q) {
    return waits.empty() ? 0.0
                         : static_cast<double>(waits[size_t(q * double(waits.size() - 1))]) / 1000.0;
  };
  state.counters["lock_p50_us"] = at(0.5);
  state.counters["lock_p99_us"] = at(0.99);
  state.counters["lock_max_us"] = at(1.0);
  state.counters["waits_over_50us"] = static_cast<double>(
      waits.end() - std::upper_bound(waits.begin(), waits.end(), int64_t{50000}));
  state.counters["swaps"] = static_cast<double>(lines);
  state.counters["set_units"] = static_cast<double>(units * 15);
}
BENCHMARK(BM_SendLines)->Arg(0)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
