// The application's costs, on the program's built content (the default
// pack's opening mix on the mesh skins):
//   - BM_PaintMixer/W: one paint of the whole tree at the 240x268 and
//     480x536 hosts (targets 2 ms and 6 ms);
//   - BM_LockHold: the longest the screens' code held the application lock
//     while cells load, chains change and the mixing format changes, with 8
//     tracks playing (target 100 us), each kind on its own counter, timed by
//     the mutex probe from the outermost Lock to its Unlock on the screens'
//     thread (at real-time priority where allowed, "realtime" 1, so that
//     other processes do not stretch a hold). A render thread pumps the
//     Offline device meanwhile. A format change stops the output before it
//     holds the lock long: no render waits for what format_us shows;
//   - BM_DeadlineMisses: the Null device plays the mix in real time while
//     the tree is painted at 50 Hz; a deadline is missed when two renders
//     lie further apart than the audio the device holds ahead (4 blocks,
//     93 ms) (target 0). TONMESH_BENCH_SECONDS sets its length (60).
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/tonmesh_app.h"
#include "app/tonmesh_app_adaptor.h"
#include "audio/zv_device_audio.h"
#include "foundation/zv_context.h"
#include "foundation/zv_mutex.h"
#include "foundation/zv_mutex_probe.h"
#include "gui/msmobile/zv_back_buffer565.h"
#include "gui/msmobile/zv_gui_adaptor_msmobile.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"
#include "gui/zv_graphics_context.h"
#include "mixer/qel_context.h"
#include "platform/pf_audio.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPack = "corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/";

// The application on an in-memory host in a temporary storage root.
class BenchApp {
 public:
  BenchApp(int32_t w, int32_t h) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tonmesh-bench-XXXXXX").string();
    if (char* p = ::mkdtemp(&tmpl[0])) root_ = p;
    ::setenv("TONMESH_STORAGE_ROOT", root_.c_str(), 1);
    ::setenv("TONMESH_APP_DIR", (std::string(TONMESH_BINARY_DIR) + "/bin").c_str(), 1);
    qel_.Init(&context_);
    adaptor_ = ZvGuiAdaptor_Msmobile::Create(&context_, root_.c_str(), "/");
    if (adaptor_) host_ = static_cast<ZvHostSurface_Msmobile*>(adaptor_->CreateHostSurface(nullptr));
    if (!host_) return;
    host_->SetClientSize(w, h);
    buffer_.Create(w, h);
    root_widget_ = new Tonmesh_AppAdaptor(&qel_, 0);
    root_widget_->SetTimerless(true);
    if (!root_widget_->Attach(host_)) {
      root_widget_ = nullptr;
      return;
    }
    root_widget_->SetSize(w, h);
    if (Core()) Core()->EndSplash();
  }
  ~BenchApp() {
    if (host_) {
      host_->ReleaseRoot();
      host_->Release();
    }
    if (adaptor_) adaptor_->Release();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  QelAppTonmeshCoreScreens* Core() const {
    return root_widget_ && root_widget_->Application() ? root_widget_->Application()->Core()
                                                       : nullptr;
  }
  void Paint() {
    ZvGraphicsContext gc(&buffer_, host_, 0, 0, buffer_.width, buffer_.height);
    host_->Paint(&gc);
  }
  ZvDeviceAudioWin32* Device() { return qel_.GetAudioDevice(); }
  // Fills tracks 5-7 so that 8 tracks play.
  void EightTracks() {
    const char* const more[] = {"bassb.wav", "d_fill.wav", "chords.wav"};
    for (int32_t t = 0; t < 3; ++t)
      Core()->SetCellText(1, 6 + t, (std::string(kPack) + more[t]).c_str());
  }

 private:
  std::string root_;
  ZvContext context_;
  QelContext qel_;
  ZvGuiAdaptor_Msmobile* adaptor_ = nullptr;
  ZvHostSurface_Msmobile* host_ = nullptr;
  ZvBackBuffer565 buffer_;
  Tonmesh_AppAdaptor* root_widget_ = nullptr;
};

bool ContentBuilt() {
  return std::filesystem::exists(std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip");
}

void BM_PaintMixer(benchmark::State& state) {
  if (!ContentBuilt()) {
    state.SkipWithError("content not built");
    return;
  }
  PfAudio_SetDriver("offline");
  const int32_t w = static_cast<int32_t>(state.range(0));
  BenchApp app(w, w == 240 ? 268 : 536);
  if (!app.Core()) {
    state.SkipWithError("the application did not start");
    return;
  }
  app.Core()->Resume();
  for (auto _ : state) app.Paint();
  app.Core()->StopPlayback(1);
}
BENCHMARK(BM_PaintMixer)->Arg(240)->Arg(480)->Unit(benchmark::kMicrosecond);

// Real-time priority for the calling thread, on a processor of its own,
// where the system allows it: other processes on the machine then cannot
// preempt it while it holds the lock. 1 when granted.
int32_t RealTimePriority(int32_t priority) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    for (int32_t cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      break;
    }
  }
  sched_param p{};
  p.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0 ? 1 : 0;
}

void NormalPriority() {
  sched_param p{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &p);
  cpu_set_t all;
  CPU_ZERO(&all);
  for (int32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &all);
  pthread_setaffinity_np(pthread_self(), sizeof all, &all);
}

// The holds of the application lock by the thread that measures, as the
// mutex probe sees them: outermost Lock to its Unlock, the worst of each
// kind of work the screens were doing.
enum HoldKind : int32_t { kIdle, kLoad, kChain, kFormat, kHoldKinds };
ZvMutex* g_measuredLock = nullptr;
std::atomic<int32_t> g_doing{kIdle};
int64_t g_worstHoldNs[kHoldKinds] = {};
thread_local bool t_measuring = false;
thread_local int32_t t_depth = 0;
thread_local Clock::time_point t_since;
thread_local int32_t t_kind = kIdle;

void HoldProbe(ZvMutex* mutex, int locked) {
  if (!t_measuring || mutex != g_measuredLock) return;
  if (locked) {
    if (t_depth++ == 0) {
      t_since = Clock::now();
      t_kind = g_doing.load();
    }
  } else if (t_depth > 0 && --t_depth == 0) {
    const int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t_since).count();
    g_worstHoldNs[t_kind] = std::max(g_worstHoldNs[t_kind], ns);
  }
}

void BM_LockHold(benchmark::State& state) {
  if (!ContentBuilt()) {
    state.SkipWithError("content not built");
    return;
  }
  PfAudio_SetDriver("offline");
  BenchApp app(480, 536);
  QelAppTonmeshCoreScreens* c = app.Core();
  if (!c) {
    state.SkipWithError("the application did not start");
    return;
  }
  app.EightTracks();
  c->Resume();
  std::atomic<bool> stop{false};
  std::atomic<bool> pause{false};
  std::atomic<bool> paused{false};
  std::atomic<int64_t> blocks{0};
  ZvDeviceAudioWin32* device = app.Device();
  // The render pumps the Offline device block by block, as the output
  // thread would, taking the lock for each block.
  std::thread render([&] {
    while (!stop.load()) {
      // A format change closes the device: the render stays off it then.
      if (pause.load()) {
        paused.store(true);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      } else {
        paused.store(false);
        if (device->PumpOutput(nullptr, 1024) > 0) blocks.fetch_add(1);
      }
    }
  });
  const int32_t realTime = RealTimePriority(10);
  g_measuredLock = &c->Engine().appLock;
  std::fill(std::begin(g_worstHoldNs), std::end(g_worstHoldNs), 0);
  t_measuring = true;
  ZvMutex_SetProbe(&HoldProbe);
  const char* const files[] = {"bass.wav", "chords.wav", "melody.mid", "bassb.wav", "[NONE]"};
  const char* const chains[] = {"<fxm><unit t=\"delay\"/></fxm>",
                                "<fxm><unit t=\"reverb\" p=\"0=1.;1=.3\"/></fxm>", ""};
  int64_t rounds = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < 20; ++i, ++rounds) {
      g_doing.store(kLoad);
      c->SetCellText(2 + i % 3, 1 + i % 8, (std::string(kPack) + files[i % 5]).c_str());
      g_doing.store(kChain);
      c->Glue().chainText[1 + i % 8] = chains[i % 3];
      c->ApplyFxCell(5, 1 + i % 8, 1);
      g_doing.store(kIdle);
      if (i % 10 == 9) {
        pause.store(true);
        while (!paused.load()) std::this_thread::yield();
        g_doing.store(kFormat);
        c->ChangeMixFormat(44100, 2);
        g_doing.store(kIdle);
        pause.store(false);
      }
    }
  }
  t_measuring = false;
  stop.store(true);
  render.join();
  ZvMutex_SetProbe(nullptr);
  NormalPriority();
  c->StopPlayback(1);
  auto us = [](int32_t k) { return static_cast<double>(g_worstHoldNs[k]) / 1000.0; };
  state.counters["load_us"] = us(kLoad);
  state.counters["chain_us"] = us(kChain);
  state.counters["format_us"] = us(kFormat);
  // What a playing render can wait for.
  state.counters["worst_hold_us"] = std::max(us(kLoad), us(kChain));
  state.counters["render_blocks"] = static_cast<double>(blocks.load());
  state.counters["edits"] = static_cast<double>(rounds);
  state.counters["realtime"] = realTime;
}
BENCHMARK(BM_LockHold)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_DeadlineMisses(benchmark::State& state) {
  if (!ContentBuilt()) {
    state.SkipWithError("content not built");
    return;
  }
  const char* env = std::getenv("TONMESH_BENCH_SECONDS");
  const int64_t seconds = env && std::atoi(env) > 0 ? std::atoi(env) : 60;
  PfAudio_SetDriver("null");
  BenchApp app(480, 536);
  QelAppTonmeshCoreScreens* c = app.Core();
  if (!c) {
    state.SkipWithError("the application did not start");
    return;
  }
  app.EightTracks();
  const double lookaheadMs = 4.0 * 1024 * 1000 / 44100;
  int64_t misses = 0;
  double worstGapMs = 0;
  int64_t paints = 0;
  for (auto _ : state) {
    c->Resume();
    std::atomic<bool> stop{false};
    std::thread painter([&] {
      auto next = Clock::now();
      while (!stop.load()) {
        app.Paint();
        ++paints;
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
      }
    });
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    int64_t last = c->Engine().clockFrames.load();
    auto lastChange = Clock::now();
    bool started = false;
    while (Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const int64_t now = c->Engine().clockFrames.load();
      const auto t = Clock::now();
      if (now != last) {
        const double gap = std::chrono::duration<double, std::milli>(t - lastChange).count();
        if (started) {
          worstGapMs = std::max(worstGapMs, gap);
          if (gap > lookaheadMs) ++misses;
        }
        started = true;
        last = now;
        lastChange = t;
      }
    }
    stop.store(true);
    painter.join();
    c->StopPlayback(1);
  }
  state.counters["misses"] = static_cast<double>(misses);
  state.counters["worst_gap_ms"] = worstGapMs;
  state.counters["paints"] = static_cast<double>(paints);
}
BENCHMARK(BM_DeadlineMisses)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
