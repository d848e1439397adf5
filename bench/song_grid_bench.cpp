// Cost of opening a mix of long General MIDI songs, as the application
// opens one: every song loaded into a cell of its own track (the load makes
// the cell's MIDI stream), then the mixer server made (it attaches every
// cell's stream) and one output block rendered.
//   - BM_OpenSongGrid/N: N songs, one iteration per whole opening.
//   - BM_PlaySongGrid/N: one output block (1024 frames at 44.1 kHz) of the
//     N songs playing, as the audio thread renders it.
// The songs are bench/gm_songs.py's (long, dense multi-track songs of the
// size of commercial song files, which we do not have): read from the
// folder TONMESH_BENCH_SONGS (song01.mid ...), else written by the script
// into a temporary folder. The General MIDI bank is the build's converted
// one (TONMESH_GM_DLS overrides).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "foundation/zv_context.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_core.h"
#include "mixer/tonmesh_svr.h"
#include "platform/pf_audio.h"
#include "sound/dls.h"

namespace {

constexpr int32_t kBlock = 1024;
constexpr int32_t kRate = 44100;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

std::string ProgramFolder() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  exe[n] = 0;
  std::string path = exe;
  return path.substr(0, path.rfind('/'));
}

// The songs, song01.mid ... in their folder; empty when none can be had.
const std::vector<std::vector<uint8_t>>& Songs() {
  static std::vector<std::vector<uint8_t>> songs = [] {
    std::vector<std::vector<uint8_t>> out;
    std::string folder;
    if (const char* env = std::getenv("TONMESH_BENCH_SONGS")) {
      folder = env;
    } else {
      char tmp[] = "/tmp/tonmesh_songs_XXXXXX";
      if (!mkdtemp(tmp)) return out;
      folder = tmp;
      const std::string cmd = "/usr/bin/python3 '" + std::string(TONMESH_SOURCE_DIR) +
                              "/bench/gm_songs.py' '" + folder + "' 12";
      if (std::system(cmd.c_str()) != 0) return out;
    }
    for (int i = 1; i <= 12; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/song%02d.mid", i);
      std::vector<uint8_t> bytes = ReadAll(folder + name);
      if (bytes.empty()) break;
      out.push_back(std::move(bytes));
    }
    return out;
  }();
  return songs;
}

std::vector<uint8_t> GeneralMidiBank() {
  const char* env = std::getenv("TONMESH_GM_DLS");
  return ReadAll(env ? std::string(env)
                     : ProgramFolder() + "/../content/stage/corvastrelle/tonmesh/data/zv_gm.dls");
}

// A mixer on the Offline device whose content files live in memory.
struct Mixer {
  explicit Mixer(QelMomDls* bank) {
    PfAudio_SetDriver("offline");
    ctx.Init(&zv);
    core.Init();
    core.fileLoader = Load;
    core.fileLoaderUser = this;
    core.bank = bank;
  }
  ~Mixer() {
    core.DestroyServer();
    PfAudio_SetDriver(nullptr);
  }
  static ZvPtrResult<uint8_t> Load(void* user, const char* name, uint32_t* size) {
    auto* m = static_cast<Mixer*>(user);
    auto it = m->files.find(name);
    if (it == m->files.end()) return ZvPtrResult<uint8_t>::Fail(ZV_ERR_ARG);
    auto* p = new uint8_t[it->second->size() + 1];
    std::memcpy(p, it->second->data(), it->second->size());
    *size = static_cast<uint32_t>(it->second->size());
    return ZvPtrResult<uint8_t>::Ok(p);
  }
  // Loads song i into track i; false when a cell refuses it.
  bool Open(int32_t n) {
    const auto& songs = Songs();
    for (int32_t t = 0; t < n; ++t) {
      const std::string name = "song" + std::to_string(t) + ".mid";
      files[name] = &songs[static_cast<size_t>(t) % songs.size()];
      if (core.SetCellFile(0, t, name.c_str()) != ZV_OK) return false;
    }
    return core.CreateServer() == 0 && core.ServerCommand(TONMESH_CMD_PLAY, 0) == ZV_OK;
  }
  void Block(int32_t* out) { TonmeshSvr::Render(nullptr, out, core.Server(), nullptr); }

  ZvContext zv;
  QelContext ctx;
  QelAppTonmeshCore core{&ctx};
  std::map<std::string, const std::vector<uint8_t>*> files;
};

ZvRef<QelMomDls> Bank(benchmark::State& state) {
  static const std::vector<uint8_t> bytes = GeneralMidiBank();
  ZvRef<QelMomDls> bank = ZvRef<QelMomDls>::Adopt(
      bytes.empty() ? nullptr : QelMomDls::Create(bytes.data(), bytes.size(), nullptr));
  if (!bank) state.SkipWithError("no General MIDI bank (build the content, or set TONMESH_GM_DLS)");
  if (Songs().empty()) state.SkipWithError("no songs (python3-mido, or TONMESH_BENCH_SONGS)");
  return bank;
}

void BM_OpenSongGrid(benchmark::State& state) {
  ZvRef<QelMomDls> bank = Bank(state);
  if (!bank || Songs().empty()) return;
  const int32_t n = static_cast<int32_t>(state.range(0));
  std::vector<int32_t> block(2 * kBlock);
  for (auto _ : state) {
    Mixer m(bank.get());
    if (!m.Open(n)) {
      state.SkipWithError("the grid did not open");
      return;
    }
    m.Block(block.data());
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(BM_OpenSongGrid)->Arg(12)->Unit(benchmark::kMillisecond);

void BM_PlaySongGrid(benchmark::State& state) {
  ZvRef<QelMomDls> bank = Bank(state);
  if (!bank || Songs().empty()) return;
  Mixer m(bank.get());
  if (!m.Open(static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("the grid did not open");
    return;
  }
  std::vector<int32_t> block(2 * kBlock);
  for (auto _ : state) {
    m.Block(block.data());
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlaySongGrid)->Arg(12)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
