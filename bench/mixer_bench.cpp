// Cost of the mixer server's render, one output block (1024 frames at
// 44.1 kHz stereo) per iteration, called as the output manager calls it on
// the audio thread:
//   - BM_MixerPcmTracks: 12 tracks of decoded loops switching cells on
//     their bars, each through its own effect chain (amplifier and delay);
//   - BM_MixerMidiCells/N: N tracks of MIDI cells (a General MIDI song),
//     each rendered by its own soft synthesiser on the converted bank;
//   - BM_MixerPcmTracksAgainstFloor/V: 12 plain tracks of decoded loops (no
//     effects, each panned off the centre, at the default volumes) against
//     their floor in the same run: each track's block of the same decoded
//     loop widened and copied into, or added to, the mix. V 1 lets the
//     vector kernels run (in both), V 0 keeps the plain loops. Counters:
//     mix_us and floor_us per track and block, and x_floor, the mix's cost
//     over its floor.
// "per_frame" is the time per output frame; "x_realtime" how many times
// faster than it plays the block is computed, on one core.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/zv_fixed.h"
#include "audio/zv_simd.h"
#include "foundation/zv_context.h"
#include "fx/fx_factory.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_core.h"
#include "mixer/tonmesh_svr.h"
#include "platform/pf_audio.h"
#include "sound/dls.h"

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
    // The loudest sample of a few blocks more, to show the mix sounds.
    int32_t peak = 0;
    for (int i = 0; i < 50; ++i) {
      TonmeshSvr::Render(nullptr, block.data(), server, nullptr);
      for (int32_t x : block) peak = std::max(peak, x < 0 ? -x : x);
    }
    state.counters["peak"] = static_cast<double>(peak) / 0x1000000;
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

// The floor of a track's mix: its block of 16-bit samples widened to 8.24
// and copied into the mix (the first track) or added to it.
#if defined(ZV_SIMD_X86)
__attribute__((target("avx2")))
#endif
void CopyAndAdd(const int16_t* src, int32_t* mix, size_t samples, bool first) {
  size_t i = 0;
#if defined(ZV_SIMD_X86)
  if (ZvSimd_UseAvx2()) {
    for (; i + 8 <= samples; i += 8) {
      const __m256i v = _mm256_slli_epi32(
          _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))), 9);
      auto* d = reinterpret_cast<__m256i*>(mix + i);
      _mm256_storeu_si256(d, first ? v : _mm256_add_epi32(_mm256_loadu_si256(d), v));
    }
  }
#endif
  for (; i < samples; ++i) mix[i] = first ? src[i] * 512 : ZvAddWrap(mix[i], src[i] * 512);
}

void BM_MixerPcmTracksAgainstFloor(benchmark::State& state) {
  constexpr int32_t kTracks = 12;
  ZvSimd_AllowAvx2(state.range(0) == 1);
  Mixer m;
  for (int32_t t = 0; t < kTracks; ++t) {
    for (int32_t c = 0; c < 2; ++c) {
      const std::string name = "loop" + std::to_string(t) + "_" + std::to_string(c) + ".wav";
      m.files[name] = ChordWav((c + 1) * kBar, 110.0 * (1 + t % 5) * (c + 1));
      if (m.core.SetCellFile(c, t, name.c_str()) != ZV_OK) {
        state.SkipWithError("cell refused");
        ZvSimd_AllowAvx2(true);
        return;
      }
    }
    m.core.trackPan[static_cast<size_t>(t)] = 20 + 8 * t;
  }
  if (m.core.CreateServer() != 0) {
    state.SkipWithError("no server");
    ZvSimd_AllowAvx2(true);
    return;
  }
  m.core.ServerCommand(TONMESH_CMD_PLAY, 0);
  // The floor reads the same buffers: each track's loop as it was decoded
  // (16-bit stereo, a bar long), block after block, widened to 8.24 and
  // added to the mix, in vector instructions where the processor has them.
  std::vector<std::vector<int16_t>> loops;
  for (int32_t t = 0; t < kTracks; ++t) {
    const std::vector<uint8_t>& wav = m.files["loop" + std::to_string(t) + "_0.wav"];
    std::vector<int16_t> pcm((wav.size() - 44) / 2);
    std::memcpy(pcm.data(), wav.data() + 44, pcm.size() * 2);
    loops.push_back(std::move(pcm));
  }
  const size_t samples = 2 * kBlock;
  std::vector<int32_t> block(samples), mix(samples);
  TonmeshSvr* server = m.core.Server();
  using Clock = std::chrono::steady_clock;
  Clock::duration mixTime{}, floorTime{};
  size_t at = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    TonmeshSvr::Render(nullptr, block.data(), server, nullptr);
    benchmark::DoNotOptimize(block.data());
    const Clock::time_point t1 = Clock::now();
    for (int32_t t = 0; t < kTracks; ++t)
      CopyAndAdd(loops[static_cast<size_t>(t)].data() + at, mix.data(), samples, t == 0);
    benchmark::DoNotOptimize(mix.data());
    const Clock::time_point t2 = Clock::now();
    at = (at + samples) % (loops[0].size() - samples);
    mixTime += t1 - t0;
    floorTime += t2 - t1;
  }
  ZvSimd_AllowAvx2(true);
  const double perTrack = static_cast<double>(state.iterations()) * kTracks;
  const double mixUs = std::chrono::duration<double, std::micro>(mixTime).count() / perTrack;
  const double floorUs = std::chrono::duration<double, std::micro>(floorTime).count() / perTrack;
  state.counters["mix_us"] = mixUs;
  state.counters["floor_us"] = floorUs;
  state.counters["x_floor"] = floorUs > 0 ? mixUs / floorUs : 0;
}
BENCHMARK(BM_MixerPcmTracksAgainstFloor)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void Vlq(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t b[5];
  int n = 0;
  b[n++] = static_cast<uint8_t>(v & 0x7F);
  while ((v >>= 7) != 0) b[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
  while (n > 0) out->push_back(b[--n]);
}

// A General MIDI song of `bars` bars at 120 bpm: a melody in eighths with
// triads held for each bar, a bass line and drums, the melody's program
// chosen by `program`.
std::vector<uint8_t> BusySong(int32_t bars, uint8_t program) {
  std::vector<uint8_t> t;
  const uint8_t setup[] = {0, 0xC0, program, 0, 0xC1, 48, 0, 0xC2, 33};
  t.insert(t.end(), std::begin(setup), std::end(setup));
  for (int32_t bar = 0; bar < bars; ++bar) {
    const uint8_t root = static_cast<uint8_t>(48 + (bar % 4) * 2);
    for (uint8_t n : {root, static_cast<uint8_t>(root + 4), static_cast<uint8_t>(root + 7)})
      t.insert(t.end(), {0, 0x91, static_cast<uint8_t>(n + 12), 70});
    t.insert(t.end(), {0, 0x92, static_cast<uint8_t>(root - 12), 90});
    for (int32_t e = 0; e < 8; ++e) {
      const uint8_t note = static_cast<uint8_t>(root + 24 + (e * 5) % 12);
      t.insert(t.end(), {0, 0x90, note, 100, 0, 0x99, static_cast<uint8_t>(e % 2 ? 42 : 36), 110});
      Vlq(&t, 240);
      t.insert(t.end(), {0x80, note, 0, 0, 0x89, static_cast<uint8_t>(e % 2 ? 42 : 36), 0});
    }
    for (uint8_t n : {root, static_cast<uint8_t>(root + 4), static_cast<uint8_t>(root + 7)})
      t.insert(t.end(), {0, 0x81, static_cast<uint8_t>(n + 12), 0});
    t.insert(t.end(), {0, 0x82, static_cast<uint8_t>(root - 12), 0});
  }
  t.insert(t.end(), {0, 0xFF, 0x2F, 0});
  std::vector<uint8_t> smf = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                              'M', 'T', 'r', 'k'};
  const uint32_t n = static_cast<uint32_t>(t.size());
  smf.insert(smf.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                         static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  smf.insert(smf.end(), t.begin(), t.end());
  return smf;
}

// The General MIDI bank converted from the TimGM6mb SoundFont by the build:
// TONMESH_GM_DLS, else the build's staged copy beside this program.
std::vector<uint8_t> GeneralMidiBank() {
  std::string path;
  if (const char* env = std::getenv("TONMESH_GM_DLS")) {
    path = env;
  } else {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    exe[n] = 0;
    path = exe;
    path = path.substr(0, path.rfind('/')) +
           "/../content/stage/corvastrelle/tonmesh/data/zv_gm.dls";
  }
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

void BM_MixerMidiCells(benchmark::State& state) {
  const int32_t cells = static_cast<int32_t>(state.range(0));
  const std::vector<uint8_t> bankBytes = GeneralMidiBank();
  ZvRef<QelMomDls> bank = ZvRef<QelMomDls>::Adopt(
      bankBytes.empty() ? nullptr : QelMomDls::Create(bankBytes.data(), bankBytes.size(), nullptr));
  if (!bank) {
    state.SkipWithError("no General MIDI bank (build the content, or set TONMESH_GM_DLS)");
    return;
  }
  Mixer m;
  m.core.bank = bank.get();
  m.core.midiVoices = 32;
  for (int32_t t = 0; t < cells; ++t) {
    const std::string name = "song" + std::to_string(t) + ".mid";
    m.files[name] = BusySong(64, static_cast<uint8_t>((t * 8) % 128));
    if (m.core.SetCellFile(0, t, name.c_str()) != ZV_OK) {
      state.SkipWithError("cell refused");
      return;
    }
  }
  if (m.core.CreateServer() != 0) {
    state.SkipWithError("no server");
    return;
  }
  m.core.ServerCommand(TONMESH_CMD_PLAY, 0);
  m.Run(state);
}
BENCHMARK(BM_MixerMidiCells)->Arg(4)->Arg(12)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
