// The program window on the headless backend: the first frame, the tick
// (quit, coalesced repaints), boxes during start-up and while the
// window closes, a failed attach, one program per storage root, a window
// that cannot open, the frame dump, signals and the phone status.
#include "gui/msmobile/zv_host.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "gui/ave_qel_host_menu.h"
#include "gui/msmobile/zv_2d_component_msmobile.h"
#include "gui/msmobile/zv_host_dialogs.h"
#include "gui/msmobile/zv_png.h"
#include "gui/zv_text_entry.h"
#include "tests/gui/host_rig_helper.h"

namespace {

constexpr int32_t kW = ZV_HOST_WIDTH;
constexpr int32_t kH = ZV_HOST_HEIGHT;

struct FirstFrame {
  std::atomic<bool> taken{false};
  std::vector<uint16_t> pixels;
  int32_t w = 0, h = 0;
};

void TakeFirst(void* user, uint64_t presents) {
  auto* f = static_cast<FirstFrame*>(user);
  if (presents == 1) {
    PfWindowHeadless_CopyFrame(&f->pixels, &f->w, &f->h);
    f->taken.store(true);
  }
}

TEST(ZvHost, FirstFrameIsWhiteWithTheLoadingTextCentred) {
  HostRun run;
  FirstFrame first;
  PfWindowHeadless_SetPresentHook(TakeFirst, &first);
  run.Start(new ScriptRoot(&run.zv));
  ASSERT_TRUE(HostRun::WaitFor([&] { return first.taken.load(); }));
  ASSERT_EQ(first.w, kW);
  ASSERT_EQ(first.h, kH + 52);
  const uint16_t white = ZvRgb565_FromColour(0xFFFFFF);
  int32_t x0 = kW, y0 = kH, x1 = -1, y1 = -1, black = 0;
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      const uint16_t p = first.pixels[static_cast<size_t>(y) * kW + x];
      if (p == white) continue;
      if (p == 0) ++black;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  ASSERT_GE(x1, 0) << "no ink";
  EXPECT_GT(black, 20);
  EXPECT_LE(std::abs((x0 + x1) - (kW - 1)), 2) << x0 << ".." << x1;
  EXPECT_LE(std::abs((y0 + y1) - (kH - 1)), 2) << y0 << ".." << y1;
  // The bar under it: empty keys on the bar colour, the divider between.
  EXPECT_EQ(first.pixels[static_cast<size_t>(kH + 20) * kW + 30],
            ZvRgb565_FromColour(ZV_SOFTKEY_BACKGROUND));
  EXPECT_EQ(first.pixels[static_cast<size_t>(kH + 20) * kW + kW / 2],
            ZvRgb565_FromColour(ZV_SOFTKEY_DIVIDER));
}

TEST(ZvHost, AQuitPostedOnTheComponentThreadEndsTheLoopAtTheNextTick) {
  HostRun run;
  auto* root = new ScriptRoot(&run.zv);
  std::atomic<uint64_t> ticksAtPost{0};
  root->keyActions['q'] = [&] {
    root->GetHost()->PostMessage(ZV_MESSAGE_QUIT, nullptr, nullptr);
    ticksAtPost.store(ZvHost_GetStats().ticks);
  };
  run.Start(root);
  ASSERT_TRUE(HostRun::WaitTicks(2));
  HostRun::Text("q");
  ASSERT_TRUE(run.Join());
  EXPECT_EQ(run.Result(), ZV_HOST_RUN_DONE);
  ASSERT_GT(ticksAtPost.load(), 0u);
  EXPECT_LE(ZvHost_GetStats().ticks, ticksAtPost.load() + 1);
}

TEST(ZvHost, RepaintRequestsFromThreeThreadsGiveAtMostOnePaintPerTick) {
  HostRun run;
  auto* root = new ScriptRoot(&run.zv);
  // The tick in which the first paint from a count of paints on came (set
  // by the paint itself: the test's own look may come ticks later).
  std::atomic<uint64_t> watchFrom{UINT64_MAX}, paintedInTick{0};
  root->paintAction = [&] {
    const ZvHostStats now = ZvHost_GetStats();
    if (now.paints >= watchFrom.load() && paintedInTick.load() == 0) paintedInTick.store(now.ticks);
  };
  run.Start(root);
  // Generous deadlines: a loaded machine may keep the window's thread waiting.
  ASSERT_TRUE(HostRun::WaitTicks(2, 60000));
  ZvHostSurface* host = ZvHost_GetComponent()->GetHost();
  const ZvHostStats before = ZvHost_GetStats();
  std::atomic<bool> stop{false};
  std::vector<std::thread> askers;
  for (int i = 0; i < 3; ++i) {
    askers.emplace_back([&] {
      while (!stop.load()) {
        host->RequestRepaint();
        std::this_thread::yield();
      }
    });
  }
  ASSERT_TRUE(HostRun::WaitTicks(10, 60000));
  stop.store(true);
  for (auto& t : askers) t.join();
  const ZvHostStats after = ZvHost_GetStats();
  const uint64_t ticks = after.ticks - before.ticks;
  const uint64_t paints = after.paints - before.paints;
  EXPECT_LE(paints, ticks + 1);
  EXPECT_LE(after.presents - before.presents, ticks + 1);
  // And each tick serves the requests: asked from the three threads, a paint
  // follows within two ticks of the last of them, however long a loaded
  // machine takes for them. (The flood's last request is served first.)
  ASSERT_TRUE(HostRun::WaitTicks(2, 60000));
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    paintedInTick.store(0);
    const ZvHostStats asked = ZvHost_GetStats();
    watchFrom.store(asked.paints);
    std::vector<std::thread> once;
    for (int i = 0; i < 3; ++i) once.emplace_back([host] { host->RequestRepaint(); });
    for (auto& t : once) t.join();
    const uint64_t lastAsked = ZvHost_GetStats().ticks;
    ASSERT_TRUE(HostRun::WaitFor([&] { return paintedInTick.load() != 0; }));
    EXPECT_LE(paintedInTick.load(), lastAsked + 2);
  }
}

// The voluntary context switches so far of this process's first thread
// named name (as the kernel keeps it, cut to 15 bytes), or -1.
int64_t SwitchesOfThread(const std::string& name) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return -1;
  int64_t switches = -1;
  while (dirent* d = ::readdir(tasks)) {
    const std::string task = std::string("/proc/self/task/") + d->d_name;
    std::string comm;
    std::getline(std::ifstream(task + "/comm"), comm);
    if (comm != name.substr(0, 15)) continue;
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches = std::atoll(line.c_str() + 24);
    }
    break;
  }
  ::closedir(tasks);
  return switches;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST(ZvHost, AnIdleWindowAndComponentThreadSleepUntilAskedAndAnswerAtOnce) {
  HostRun run;
  auto* root = new ScriptRoot(&run.zv);
  root->everyTick = false;
  std::atomic<int64_t> deliveredNs{0};
  root->keyActions['k'] = [&] { deliveredNs.store(NowNs()); };
  run.Start(root);
  // The component appears after the counts of an earlier run are reset.
  ASSERT_TRUE(HostRun::WaitFor(
      [] { return ZvHost_GetComponent() != nullptr && ZvHost_GetStats().paints >= 1; }));
  ZvHostSurface* host = ZvHost_GetComponent()->GetHost();

  // Left alone, neither the window nor the component thread keep running.
  const uint64_t ticks = ZvHost_GetStats().ticks;
  const int64_t switches = SwitchesOfThread("Component_Msmobile");
  ASSERT_GE(switches, 0);
  // The ticks are counted against the time that passed, however much
  // longer than asked a loaded machine made the sleep.
  const int64_t idleFrom = NowNs();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const int64_t idleMs = (NowNs() - idleFrom) / 1000000;
  EXPECT_LE(ZvHost_GetStats().ticks - ticks, uint64_t(idleMs / ZV_HOST_IDLE_WAIT_MS + 2))
      << idleMs << " ms";
  EXPECT_LE(SwitchesOfThread("Component_Msmobile") - switches, 10);

  // A key queued from another thread wakes the component thread: it reaches
  // the widgets long before the thread's longest wait (a second) would have
  // run out. The median of a few, bounded at a tenth of that wait: far above
  // the fraction of a millisecond an idle machine takes, however busy this
  // one is.
  std::vector<int64_t> waits;
  for (int i = 0; i < 21; ++i) {
    deliveredNs.store(0);
    auto* e = new ZvKeyEvent;
    e->keyCode = 'k';
    const int64_t queued = NowNs();
    host->QueueEvent(e);
    ASSERT_TRUE(HostRun::WaitFor([&] { return deliveredNs.load() != 0; }));
    waits.push_back(deliveredNs.load() - queued);
  }
  std::nth_element(waits.begin(), waits.begin() + 10, waits.end());
  std::printf("a queued key reached the widgets in a median of %lld us\n",
              static_cast<long long>(waits[10] / 1000));
  EXPECT_LT(waits[10], 100 * 1000000) << "ns";

  // A repaint asked from another thread is painted without waiting for an
  // idle check, and so is the quit.
  const uint64_t paints = ZvHost_GetStats().paints;
  const int64_t asked = NowNs();
  host->RequestRepaint();
  ASSERT_TRUE(HostRun::WaitFor([&] { return ZvHost_GetStats().paints > paints; }));
  EXPECT_LT(NowNs() - asked, int64_t{ZV_HOST_IDLE_WAIT_MS} * 1000000 / 2);
  const int64_t quit = NowNs();
  host->PostMessage(ZV_MESSAGE_QUIT, nullptr, nullptr);
  ASSERT_TRUE(run.Join());
  EXPECT_LT(NowNs() - quit, int64_t{ZV_HOST_IDLE_WAIT_MS} * 1000000 / 2);
}

TEST(ZvHost, ABoxOpenedInsideTheAttachAnswersAScriptedReturn) {
  HostRun run;
  auto* root = new ScriptRoot(&run.zv);
  std::atomic<int> answer{-1};
  std::atomic<bool> uiThread{false};
  root->attachAction = [&] {
    uiThread.store(ZvHost_IsUiThread());
    answer.store(ZvMessageBoxImpl(nullptr, nullptr, "Start", "A question at start", 1));
  };
  HostRun::Key(PF_KEY_RETURN);
  run.Start(root);
  ASSERT_TRUE(HostRun::WaitFor([&] { return answer.load() >= 0; }));
  EXPECT_TRUE(uiThread.load());
  EXPECT_EQ(answer.load(), 1);
  // The application then runs as usual.
  ASSERT_TRUE(HostRun::WaitTicks(2));
  EXPECT_EQ(FramePixel(5, 5), Rgb565(root->colour));
}

TEST(ZvHost, ABoxAskedInATickPausesTheRootsTicksUntilAnswered) {
  HostRun run;
  auto* root = new ScriptRoot(&run.zv);
  std::atomic<int> depth{0}, deepest{0}, ticks{0}, answer{-1};
  root->tickAction = [&](ZvHostSurface*) {
    deepest.store(std::max(deepest.load(), ++depth));
    if (++ticks == 3) answer.store(ZvMessageBoxImpl(nullptr, nullptr, "Tick", "From a tick", 1));
    --depth;
  };
  run.Start(root);
  ASSERT_TRUE(HostRun::WaitFor([] { return ZvHost_OpenBoxCount() == 1; }));
  ASSERT_TRUE(HostRun::WaitTicks(5));
  EXPECT_EQ(ticks.load(), 3);
  HostRun::Key(PF_KEY_RETURN);
  ASSERT_TRUE(HostRun::WaitFor([&] { return ticks.load() > 3; }));
  EXPECT_EQ(answer.load(), 1);
  EXPECT_EQ(deepest.load(), 1);
}

// A box's loop runs nested in the handler that opened it: the messages of
// the codes given to DeliverInBoxes (the application's tick) reach their
// widget while it waits; the others after it.
TEST(ZvHost, ABoxOnTheComponentThreadDeliversTheCodesGivenToBoxesWhileItWaits) {
  constexpr int32_t kDuty = 0x7001;
  constexpr int32_t kOther = 0x7002;
  HostRun run;
  auto* root = new ScriptRoot(&run.zv);
  std::atomic<int> answer{-1};
  root->keyActions['b'] = [&] {
    answer.store(ZvMessageBoxImpl(nullptr, nullptr, "Busy", "Answer with Return", 1));
  };
  run.Start(root);
  ASSERT_TRUE(HostRun::WaitTicks(1));
  ZvHostSurface* host = root->GetHost();
  ASSERT_NE(host, nullptr);
  host->DeliverInBoxes(kDuty);
  HostRun::Text("b");
  ASSERT_TRUE(HostRun::WaitFor([] { return ZvHost_OpenBoxCount() == 1; }));
  const std::string duty = "message:" + std::to_string(kDuty);
  const std::string other = "message:" + std::to_string(kOther);
  auto count = [&](const std::string& entry) {
    const std::vector<std::string> log = root->Log();
    return std::count(log.begin(), log.end(), entry);
  };
  for (int i = 1; i <= 3; ++i) {
    host->PostMessage(kOther, root, nullptr);
    host->PostMessage(kDuty, root, nullptr);
    EXPECT_TRUE(HostRun::WaitFor([&] { return count(duty) == i; })) << "the duty waits for the box";
  }
  EXPECT_EQ(count(other), 0);
  EXPECT_EQ(ZvHost_OpenBoxCount(), 1);
  HostRun::Key(PF_KEY_RETURN);
  ASSERT_TRUE(HostRun::WaitFor([&] { return count(other) == 3; }));
  EXPECT_EQ(answer.load(), 1);
}

TEST(ZvHost, ClosingWhileABoxRunsOnTheComponentThreadEndsTheRun) {
  HostRun run;
  auto* root = new ScriptRoot(&run.zv);
  std::atomic<int> answer{-1};
  std::atomic<bool> handlerDone{false};
  std::atomic<bool> rootGone{false};
  root->destroyed = &rootGone;
  root->keyActions['b'] = [&] {
    answer.store(ZvMessageBoxImpl(nullptr, nullptr, "Busy", "Close the window now", 1));
    handlerDone.store(true);
  };
  run.Start(root);
  HostRun::Text("b");
  ASSERT_TRUE(HostRun::WaitFor([] { return ZvHost_OpenBoxCount() == 1; }));
  HostRun::Close();
  ASSERT_TRUE(run.Join()) << "the run did not end with a box open";
  EXPECT_EQ(run.Result(), ZV_HOST_RUN_DONE);
  // Joined: the handler had returned and the tree was released.
  EXPECT_TRUE(handlerDone.load());
  EXPECT_EQ(answer.load(), 0);
  EXPECT_TRUE(rootGone.load());
  EXPECT_EQ(ZvHost_OpenBoxCount(), 0);
}

// A program that cannot start says why in one line and ends: an empty
// window would say nothing.
TEST(ZvHost, AFailedAttachReleasesTheRootOnceAndEndsTheRunWithOneLine) {
  for (bool beforeCounting : {false, true}) {
    SCOPED_TRACE(beforeCounting);
    HostRun run;
    auto* root = new ScriptRoot(&run.zv);
    std::atomic<bool> gone{false};
    root->destroyed = &gone;
    root->attachResult = 0;
    root->attachFailsBeforeCounting = beforeCounting;
    testing::internal::CaptureStderr();
    run.Start(root);
    const bool joined = run.Join();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(joined);
    EXPECT_EQ(run.Result(), ZV_HOST_RUN_FAILED);
    EXPECT_TRUE(gone.load());
    EXPECT_EQ(err, "Tonmesh: the application did not start\n");
  }
}

TEST(ZvHost, OneProgramPerStorageRoot) {
  HostRun run;
  run.Start(new ScriptRoot(&run.zv));
  ASSERT_TRUE(HostRun::WaitTicks(1));
  EXPECT_TRUE(run.folder.Exists("corvastrelle/tonmesh/tonmesh.lock"));
  std::atomic<bool> gone{false};
  auto* second = new ScriptRoot(&run.zv);
  second->destroyed = &gone;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int r = ZvHost_Run(&run.zv, &run.qel, second, "Tonmesh");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tonmesh is already running\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(r, ZV_HOST_RUN_ALREADY_RUNNING);
  EXPECT_TRUE(gone.load());
  EXPECT_FALSE(run.Finished());
}

// A lock that cannot be taken on a root that can be written: the program
// runs, and its one line names the cause and what it means.
TEST(ZvHost, ALockThatCannotBeTakenIsSaidWithWhatItMeans) {
  HostRun run;
  ASSERT_EQ(std::filesystem::create_directories(run.folder / "corvastrelle/tonmesh/tonmesh.lock"),
            true);
  testing::internal::CaptureStderr();
  run.Start(new ScriptRoot(&run.zv));
  const bool ticked = HostRun::WaitTicks(1);
  HostRun::Close();
  const bool joined = run.Join();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ticked);
  ASSERT_TRUE(joined);
  EXPECT_EQ(run.Result(), ZV_HOST_RUN_DONE);
  EXPECT_EQ(err.find("anyway"), std::string::npos) << err;
  EXPECT_NE(err.find("tonmesh.lock (Is a directory): a second Tonmesh on this storage root would "
                     "not be noticed\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(ZvHost, AWindowThatCannotOpenFailsWithOneLine) {
  ZvTempFolder folder(true);
  ZvContext zv;
  QelContext qel;
  qel.Init(&zv, &ZvGui_HostFactories());
  PfWindowHeadless_Reset();
  PfWindow_SetDriver("headless");
  PfWindowHeadless_FailNextOpens(1);
  std::atomic<bool> gone{false};
  auto* root = new ScriptRoot(&zv);
  root->destroyed = &gone;
  testing::internal::CaptureStderr();
  const int r = ZvHost_Run(&zv, &qel, root, "Tonmesh");
  const std::string err = testing::internal::GetCapturedStderr();
  PfWindow_SetDriver(nullptr);
  EXPECT_EQ(r, ZV_HOST_RUN_FAILED);
  EXPECT_TRUE(gone.load());
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("no window"), std::string::npos) << err;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(ZvHost, TheFrameDumpIsWrittenOnSigusr1AndAtExit) {
  HostRun run;
  auto* root = new ScriptRoot(&run.zv);
  root->colour = 0x123456;
  ZvHostOptions o;
  o.frameDump = run.folder / "dump.png";
  run.Start(root, o);
  ASSERT_TRUE(HostRun::WaitFor([] { return FramePixel(3, 3) == Rgb565(0x123456); }));
  ::kill(::getpid(), SIGUSR1);
  ASSERT_TRUE(HostRun::WaitFor([&] { return run.folder.Exists("dump.png"); }));
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const std::vector<uint8_t> bytes = ReadFile(o.frameDump);
    ZvPngImage png;
    ASSERT_EQ(ZvPng_Decode(bytes.data(), bytes.size(), &png), ZV_OK);
    EXPECT_EQ(png.width, kW);
    EXPECT_EQ(png.height, kH);
    EXPECT_FALSE(png.hasAlpha);
    // 0x123456 in 565 is (2, 13, 10): widened by repeating bits.
    const uint8_t* p = &png.rgba[(static_cast<size_t>(100) * kW + 100) * 4];
    EXPECT_EQ(p[0], (2 << 3) | (2 >> 2));
    EXPECT_EQ(p[1], (13 << 2) | (13 >> 4));
    EXPECT_EQ(p[2], (10 << 3) | (10 >> 2));
    if (pass == 0) {
      std::remove(o.frameDump.c_str());
      HostRun::Close();
      ASSERT_TRUE(run.Join());
      ASSERT_TRUE(run.folder.Exists("dump.png"));
    }
  }
}

TEST(ZvHost, SigtermClosesTheWindow) {
  HostRun run;
  run.Start(new ScriptRoot(&run.zv));
  ASSERT_TRUE(HostRun::WaitTicks(1));
  ::kill(::getpid(), SIGTERM);
  ASSERT_TRUE(run.Join());
  EXPECT_EQ(run.Result(), ZV_HOST_RUN_DONE);
}

class RecordingView : public ZvBase, public QelStackView {
 public:
  intptr_t ActivateView(intptr_t a, intptr_t b) override {
    calls.push_back({a, b});
    return 7;
  }
  std::vector<std::pair<intptr_t, intptr_t>> calls;
};

TEST(ZvHost, OnlyAPhoneStatusWithBit0x10000DeactivatesTheTopView) {
  HostRun run;
  RecordingView view;
  run.qel.PushView(&view);
  run.Start(new ScriptRoot(&run.zv));
  ASSERT_TRUE(HostRun::WaitTicks(1));
  EXPECT_EQ(ZvHost_OnPhoneStatus(0x1), 0);
  EXPECT_EQ(ZvHost_OnPhoneStatus(0x10001), 7);
  ASSERT_EQ(view.calls.size(), 1u);
  EXPECT_EQ(view.calls[0].first, 0);
  EXPECT_EQ(view.calls[0].second, 0x10001);
  run.qel.RemoveView(&view);
}

TEST(ZvHost, SoftKeysSetDuringTheAttachChangeNothing) {
  HostRun run;
  auto* root = new ScriptRoot(&run.zv);
  root->attachAction = [&] {
    AveQelHostMenuClass_Of(&run.qel)->SetMenu("Early", nullptr, 1, "Keys", nullptr, 2);
  };
  run.Start(root);
  ASSERT_TRUE(HostRun::WaitTicks(2));
  EXPECT_EQ(ZvHost_GetSoftKeys().left, "");
  AveQelHostMenuClass_Of(&run.qel)->SetMenu("Later", nullptr, 1, "Keys", nullptr, 2);
  EXPECT_EQ(ZvHost_GetSoftKeys().left, "Later");
}

TEST(ZvHost, ScreenAndZoomFromOptionsAndEnvironment) {
  struct Case {
    const char* screen;
    const char* zoom;
    int32_t w, h, wantZoom;
  };
  const Case cases[] = {
      {nullptr, nullptr, 480, 536, 0}, {"240x268", "2", 240, 268, 2},
      {"480x536", "8", 480, 536, 8},   {"320x240", "0", 480, 536, 0},
      {"", "nine", 480, 536, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen ? c.screen : "(unset)");
    c.screen ? ::setenv("TONMESH_SCREEN", c.screen, 1) : ::unsetenv("TONMESH_SCREEN");
    c.zoom ? ::setenv("TONMESH_ZOOM", c.zoom, 1) : ::unsetenv("TONMESH_ZOOM");
    testing::internal::CaptureStderr();
    const ZvHostOptions o = ZvHostOptions_FromEnvironment();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(o.hostWidth, c.w);
    EXPECT_EQ(o.hostHeight, c.h);
    EXPECT_EQ(o.zoom, c.wantZoom);
  }
  ::unsetenv("TONMESH_SCREEN");
  ::unsetenv("TONMESH_ZOOM");

  // 240x268 under its 26-pixel bar fits three times into 1280x1024.
  HostRun run;
  ZvHostOptions o;
  o.hostWidth = 240;
  o.hostHeight = 268;
  run.Start(new ScriptRoot(&run.zv), o);
  ASSERT_TRUE(HostRun::WaitTicks(1));
  PfWindowSpec shape;
  std::string title;
  int32_t zoom = 0;
  ASSERT_TRUE(PfWindowHeadless_OpenedSpec(&shape, &title, &zoom));
  EXPECT_EQ(title, "Tonmesh");
  EXPECT_EQ(shape.width, 240);
  EXPECT_EQ(shape.height, 268 + 26);
  EXPECT_EQ(zoom, 3);
}

}  // namespace

// ---------------------------------------------------------------------------
// Soft keys in order with the other keys

struct SoftPresses {
  std::mutex lock;
  std::vector<std::string> seen;  // "soft:<id>" and "key:<char>", in order
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(lock);
    seen.push_back(s);
  }
  std::vector<std::string> Copy() {
    std::lock_guard<std::mutex> g(lock);
    return seen;
  }
};

void RecordSoftPress(intptr_t context, int32_t id, const char*) {
  reinterpret_cast<SoftPresses*>(context)->Add("soft:" + std::to_string(id));
}

// A box closed by a key still waiting for the component thread, then F1: the
// press means what the keys say once the box has gone (the screen below's
// key), and it takes effect before the keys typed after it.
TEST(ZvHost, ASoftKeyPressMeansWhatTheKeysSayAfterTheKeysBeforeIt) {
  HostRun run;
  auto* root = new ScriptRoot(&run.zv);
  SoftPresses presses;
  const auto context = reinterpret_cast<intptr_t>(&presses);
  std::atomic<bool> holding{false}, release{false};
  // 'b' opens a box (its key is 1), 'c' closes it (the screen's key 2
  // comes back), 'h' keeps the component thread busy until released.
  root->keyActions['b'] = [&] {
    ZvHost_SetSoftKeyLabels(nullptr, RecordSoftPress, context, 1, "OK", 0, nullptr);
  };
  root->keyActions['c'] = [&] {
    ZvHost_SetSoftKeyLabels(nullptr, RecordSoftPress, context, 2, "Menu", 0, nullptr);
  };
  root->keyActions['h'] = [&] {
    holding.store(true);
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  root->keyActions['z'] = [&] { presses.Add("key:z"); };
  run.Start(root);
  ASSERT_TRUE(HostRun::WaitTicks(1));
  HostRun::Text("b");
  ASSERT_TRUE(HostRun::WaitFor([] { return ZvHost_GetSoftKeys().left == "OK"; }));
  HostRun::Text("h");
  ASSERT_TRUE(HostRun::WaitFor([&] { return holding.load(); }));
  // The close, the press and a key after it all reach the window while the
  // component thread is busy.
  HostRun::Text("c");
  HostRun::Key(PF_KEY_F1);
  HostRun::Text("z");
  ASSERT_TRUE(HostRun::WaitTicks(2));
  release.store(true);
  ASSERT_TRUE(HostRun::WaitFor([&] { return presses.Copy().size() >= 2; }));
  EXPECT_EQ(presses.Copy(), (std::vector<std::string>{"soft:2", "key:z"}));
}

// A box on the component thread answered by Return, with F1 and a key
// typed right behind it: the box takes only its answer; the press and the
// key reach the screen below once the box has gone and that screen has set
// its keys again.
TEST(ZvHost, KeysTypedRightAfterABoxsAnswerReachTheScreenBelow) {
  HostRun run;
  auto* root = new ScriptRoot(&run.zv);
  SoftPresses presses;
  const auto context = reinterpret_cast<intptr_t>(&presses);
  std::atomic<bool> holding{false}, release{false};
  std::atomic<int> answer{-1};
  root->keyActions['b'] = [&] {
    // Busy until every key of the script is queued, then the box.
    holding.store(true);
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    answer.store(ZvMessageBoxImpl(nullptr, nullptr, "Box", "Answer with Return", 1));
    ZvHost_SetSoftKeyLabels(nullptr, RecordSoftPress, context, 2, "Menu", 0, nullptr);
  };
  root->keyActions['z'] = [&] { presses.Add("key:z"); };
  run.Start(root);
  ASSERT_TRUE(HostRun::WaitTicks(1));
  HostRun::Text("b");
  HostRun::Key(PF_KEY_RETURN);
  HostRun::Key(PF_KEY_F1);
  HostRun::Text("z");
  ASSERT_TRUE(HostRun::WaitFor([&] { return holding.load(); }));
  ASSERT_TRUE(HostRun::WaitTicks(2));
  release.store(true);
  ASSERT_TRUE(HostRun::WaitFor([&] { return presses.Copy().size() >= 2; }))
      << "seen: " << presses.Copy().size();
  EXPECT_EQ(answer.load(), 1);
  EXPECT_EQ(presses.Copy(), (std::vector<std::string>{"soft:2", "key:z"}));
}

// ---------------------------------------------------------------------------
// Window size

TEST(ZvHost, TheHostAreaFollowsTheWindowsSizeAndItsFrameFillsTheWindow) {
  struct Case {
    int32_t w, h, pinnedW, pinnedH;
    int32_t hostW, hostH;
    PfWindowPlacement placement;
  };
  const Case cases[] = {
      {480, 588, 0, 0, 480, 536, {0, 0, 480, 588, 1}},  // the large area and its bar, exactly
      {479, 588, 0, 0, 240, 268, {0, 0, 479, 587, 0}},  // a pixel less: the small area, scaled
      {240, 294, 0, 0, 240, 268, {0, 0, 240, 294, 1}},  // the small area and its bar
      {240, 268, 0, 0, 240, 268, {10, 0, 219, 268, 0}}, // smaller still: scaled down
      {959, 1175, 0, 0, 480, 536, {0, 0, 959, 1175, 0}},  // short of zoom 2: smooth
      {960, 1176, 0, 0, 480, 536, {0, 0, 960, 1176, 2}},
      {700, 800, 0, 0, 480, 536, {23, 0, 653, 800, 0}},   // centred, the height fills
      {1200, 1000, 0, 0, 480, 536, {192, 0, 816, 1000, 0}},
      {720, 882, 0, 0, 480, 536, {0, 0, 720, 882, 0}},    // the large area, though the small fits at 3
      {470, 600, 0, 0, 240, 268, {0, 12, 470, 576, 0}},
      {960, 1176, 240, 268, 240, 268, {0, 0, 960, 1176, 4}},  // a pinned area keeps its size
      {240, 294, 480, 536, 480, 536, {0, 0, 240, 294, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const ZvHostShape s = ZvHost_ShapeForWindow(c.w, c.h, c.pinnedW, c.pinnedH);
    EXPECT_EQ(s.hostWidth, c.hostW);
    EXPECT_EQ(s.hostHeight, c.hostH);
    EXPECT_EQ(s.placement.x, c.placement.x);
    EXPECT_EQ(s.placement.y, c.placement.y);
    EXPECT_EQ(s.placement.width, c.placement.width);
    EXPECT_EQ(s.placement.height, c.placement.height);
    EXPECT_EQ(s.placement.zoom, c.placement.zoom);
  }
}

TEST(ZvHost, AResizedWindowTakesItsNewAreaTellsTheRootAndRepaints) {
  HostRun run;
  auto* root = new ScriptRoot(&run.zv);
  root->colour = 0x0000FF;
  ZvHostOptions o;
  o.zoom = 1;
  run.Start(root, o);
  ASSERT_TRUE(HostRun::WaitFor([] { return FramePixel(3, 3) == Rgb565(0x0000FF); }));
  const std::string resized = "message:" + std::to_string(ZV_MESSAGE_WINDOW_RESIZED);
  auto frameSize = [](int32_t* w, int32_t* h) {
    std::vector<uint16_t> pixels;
    return PfWindowHeadless_CopyFrame(&pixels, w, h);
  };
  struct Step {
    int32_t windowW, windowH;
    int32_t hostW, hostH, bar, zoom;
    size_t messages;  // resize messages the root has had by then
  };
  const Step steps[] = {
      {240, 294, 240, 268, 26, 1, 1},
      {960, 1176, 480, 536, 52, 2, 2},
      {1000, 1200, 480, 536, 52, 0, 2},  // only more room: no new area, a smooth scale
      {480, 588, 480, 536, 52, 1, 2},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(std::to_string(st.windowW) + "x" + std::to_string(st.windowH));
    PfWindowHeadless_PushResize(st.windowW, st.windowH);
    // (A step that keeps the area shows the same frame: its zoom tells it
    // was taken.)
    ASSERT_TRUE(HostRun::WaitFor([&] {
      int32_t w = 0, h = 0, zoom = 0;
      const auto log = root->Log();
      return PfWindowHeadless_OpenedSpec(nullptr, nullptr, &zoom) && zoom == st.zoom &&
             frameSize(&w, &h) && w == st.hostW && h == st.hostH + st.bar &&
             static_cast<size_t>(std::count(log.begin(), log.end(), resized)) == st.messages &&
             FramePixel(st.hostW - 1, st.hostH - 1) == Rgb565(0x0000FF) &&
             FramePixel(5, st.hostH + st.bar / 2) == Rgb565(ZV_SOFTKEY_BACKGROUND);
    }));
    const ZvSize area = ZvHost_GetComponent()->GetHost()->GetSize();
    EXPECT_EQ(area.width, st.hostW);
    EXPECT_EQ(area.height, st.hostH);
  }
  // The pen is read at the zoom now in use.
  PfWindowHeadless_PushResize(960, 1176);
  ASSERT_TRUE(HostRun::WaitFor([] {
    int32_t zoom = 0;
    return PfWindowHeadless_OpenedSpec(nullptr, nullptr, &zoom) && zoom == 2;
  }));
  HostRun::Down(200, 100);
  ASSERT_TRUE(HostRun::WaitFor([&] {
    const auto log = root->Log();
    return std::find(log.begin(), log.end(), "down:100,50") != log.end();
  }));
  // And at a smooth scale, centred: 1200x1000 shows the 480x588 frame 816
  // pixels wide from x 192.
  PfWindowHeadless_PushResize(1200, 1000);
  ASSERT_TRUE(HostRun::WaitFor([] {
    PfWindowPlacement p;
    return PfWindowHeadless_Placement(&p) && p.zoom == 0 && p.x == 192 && p.width == 816;
  }));
  HostRun::Down(600, 500);
  ASSERT_TRUE(HostRun::WaitFor([&] {
    const auto log = root->Log();
    return std::find(log.begin(), log.end(), "down:240,294") != log.end();
  }));
}

// A run leaves nothing behind for the next one or for boxes asked without a
// window.
TEST(ZvHost, AClosedRunLeavesTheHostNotClosing) {
  {
    HostRun run;
    run.Start(new ScriptRoot(&run.zv));
    ASSERT_TRUE(HostRun::WaitTicks(1));
    HostRun::Close();
    ASSERT_TRUE(run.Join());
  }
  EXPECT_FALSE(ZvHost_IsClosing());
}
