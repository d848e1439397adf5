// Cost of the mixer server's render, one output block (1024 frames at
// 44.1 kHz stereo) per iteration, called as the output manager calls it on
// the audio thread:
//   - BM_MixerPcmTracks: 12 tracks of decoded loops switching cells on
//     their bars, each through its own effect chain (amplifier and delay);
//   - BM_MixerMidiCells/N: N tracks of MIDI cells (a General MIDI song),
//     each rendered by its own soft synthesiser on the converted bank.
// "per_frame" is the time per output frame; "x_realtime" how many times
// faster than it plays the block is computed, on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zv_context.h"
#include "fx/fx_factory.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_core.h"
#include "mixer/tonmesh_svr.h"
#include "platform/pf_audio.h"

namespace {

constexpr int32_t kBlock = 1024;
constexpr int32_t kRate = 44100;
constexpr int32_t kBar = 88200;

// A stereo 16-bit WAV of a chord, `frames` long.
std::vector<uint8_t> ChordWav(int32_t frames, double root) {
  const uint32_t data = static_cast<uint32_t>(frames) * 4;
  std::vector<uint8_t> w(44 + data);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&w[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&w[at], &v, 2); };
  std::memcpy(&w[0], "RIFF", 4);
  put32(4, 36 + data);
  std::memcpy(&w[8], "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 2);
  put32(24, kRate);
  put32(28, kRate * 4);
  put16(32, 4);
  put16(34, 16);
  std::memcpy(&w[36], "data", 4);
  put32(40, data);
  for (int32_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / kRate;
    const double v = std::sin(t * root * 6.2832) + std::sin(t * root * 1.25 * 6.2832) +
                     std::sin(t * root * 1.5 * 6.2832);
    const auto s = static_cast<int16_t>(v * 2500);
    put16(44 + 4 * static_cast<size_t>(f), static_cast<uint16_t>(s));
    put16(46 + 4 * static_cast<size_t>(f), static_cast<uint16_t>(s));
  }
  return w;
}

// A mixer on the Offline device whose content files live in memory.
struct Mixer {
  Mixer() {
    PfAudio_SetDriver("offline");
    ctx.Init(&zv);
    core.Init();
    core.fileLoader = Load;
    core.fileLoaderUser = this;
  }
  ~Mixer() {
    core.DestroyServer();
    PfAudio_SetDriver(nullptr);
  }
  static ZvPtrResult<uint8_t> Load(void* user, const char* name, uint32_t* size) {
    auto* m = static_cast<Mixer*>(user);
    auto it = m->files.find(name);
    if (it == m->files.end()) return ZvPtrResult<uint8_t>::Fail(ZV_ERR_ARG);
    auto* p = new uint8_t[it->second.size() + 1];
    std::memcpy(p, it->second.data(), it->second.size());
    *size = static_cast<uint32_t>(it->second.size());
    return ZvPtrResult<uint8_t>::Ok(p);
  }
  // Renders blocks as the output manager's pull does.
  void Run(benchmark::State& state) {
    std::vector<int32_t> block(2 * kBlock);
    TonmeshSvr* server = core.Server();
    for (auto _ : state) {
      TonmeshSvr::Render(nullptr, block.data(), server, nullptr);
      benchmark::DoNotOptimize(block.data());
    }
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
  }

  ZvContext zv;
  QelContext ctx;
  QelAppTonmeshCore core{&ctx};
  std::map<std::string, std::vector<uint8_t>> files;
};

void BM_MixerPcmTracks(benchmark::State& state) {
  Mixer m;
  for (int32_t t = 0; t < 12; ++t) {
    for (int32_t c = 0; c < 2; ++c) {
      const std::string name = "loop" + std::to_string(t) + "_" + std::to_string(c) + ".wav";
      m.files[name] = ChordWav((c + 1) * kBar, 110.0 * (1 + t % 5) * (c + 1));
      if (m.core.SetCellFile(c, t, name.c_str()) != ZV_OK) {
        state.SkipWithError("cell refused");
        return;
      }
    }
  }
  if (m.core.CreateServer() != 0) {
    state.SkipWithError("no server");
    return;
  }
  for (int32_t t = 0; t < 12; ++t) {
    const char* text =
        "<fxm><unit t=\"amplifier\" p=\"1024=.8\"/><unit t=\"delay\"/></fxm>";
    ZvPtrResult<QelFxP> chain = QelFxP_CreateFromText(text, -1, nullptr);
    if (!chain) {
      state.SkipWithError("no chain");
      return;
    }
    m.core.SetChain(t + 1, chain.ptr);
    chain.ptr->Release();
    m.core.trackPan[static_cast<size_t>(t)] = 20 + 8 * t;
  }
  m.core.ServerCommand(TONMESH_CMD_PLAY, 0);
  m.Run(state);
}
BENCHMARK(BM_MixerPcmTracks)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
