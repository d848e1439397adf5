// The window service: the zoom that fits a desktop, the headless backend's
// script and record (frame pixels at a zoom, clipped updates, one window at
// a time, refused opens), SDL's dummy driver, the program lock and the
// signal flags.
#include "platform/pf_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/pf_lock.h"
#include "platform/pf_signals.h"

namespace {

TEST(PfWindow, FitZoom) {
  struct Case {
    int32_t requested, w, h, dw, dh, want;
  };
  const Case cases[] = {
      {0, 480, 588, 1280, 1024, 1}, {0, 480, 588, 2560, 1440, 2}, {0, 240, 294, 1280, 1024, 3},
      {0, 480, 588, 800, 600, 1},   {0, 480, 588, 0, 0, 1},        {0, 10, 10, 10000, 10000, 8},
      {2, 480, 588, 800, 600, 2},   {12, 480, 588, 800, 600, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PfWindow_FitZoom(c.requested, c.w, c.h, c.dw, c.dh), c.want)
        << c.requested << " " << c.w << "x" << c.h << " on " << c.dw << "x" << c.dh;
  }
}

class Headless : public testing::Test {
 protected:
  void SetUp() override {
    PfWindowHeadless_Reset();
    PfWindow_SetDriver("headless");
  }
  void TearDown() override { PfWindow_SetDriver(nullptr); }
};

// Without a display SDL falls back to drivers nobody sees: those are
// refused unless SDL_VIDEODRIVER asked for them by name.
TEST(PfWindow, DriversNobodySeesAreRefusedUnlessAskedFor) {
  struct Case {
    const char* chosen;
    const char* requested;
    bool unseen;
  };
  const Case cases[] = {
      {"x11", nullptr, false},           {"wayland", nullptr, false},
      {"offscreen", nullptr, true},      {"dummy", nullptr, true},
      {"offscreen", "x11", true},        {"dummy", "", true},
      {"dummy", "dummy", false},         {"offscreen", "x11,offscreen", false},
      {"offscreen", "offscreenx", true}, {nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chosen ? c.chosen : "(none)") + " / " +
                 (c.requested ? c.requested : "(unset)"));
    EXPECT_EQ(PfWindow_IsUnseenDriver(c.chosen, c.requested), c.unseen);
  }
}

// Only an environment that names no display at all is refused before SDL
// looks (its Wayland driver would print a complaint of its own first).
TEST(PfWindow, NoDisplayNamedOnlyWithoutDisplayWaylandOrADriverAskedFor) {
  struct Case {
    const char* display;
    const char* wayland;
    const char* driver;
    bool none;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, true}, {"", "", "", true},
      {":0", nullptr, nullptr, false},   {nullptr, "wayland-0", nullptr, false},
      {nullptr, nullptr, "dummy", false}, {"", nullptr, "x11", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.display ? c.display : "(unset)") + " / " +
                 (c.wayland ? c.wayland : "(unset)") + " / " + (c.driver ? c.driver : "(unset)"));
    EXPECT_EQ(PfWindow_NoDisplayNamed(c.display, c.wayland, c.driver), c.none);
  }
}

// A display named alone is the only system tried, so one that does not
// answer is said once (found: DISPLAY naming a dead server gave the Wayland
// library's complaint before ours).
TEST(PfWindow, TheOnlyDisplaySystemNamedIsTheOneTried) {
  struct Case {
    const char* display;
    const char* wayland;
    const char* driver;
    const char* only;
  };
  const Case cases[] = {
      {":0", nullptr, nullptr, "x11"},      {":0", "", nullptr, "x11"},
      {nullptr, "wayland-0", nullptr, "wayland"}, {":0", "wayland-0", nullptr, nullptr},
      {":0", nullptr, "wayland", nullptr},  {nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.display ? c.display : "(unset)") + " / " +
                 (c.wayland ? c.wayland : "(unset)") + " / " + (c.driver ? c.driver : "(unset)"));
    const char* only = PfWindow_OnlyDisplaySystem(c.display, c.wayland, c.driver);
    EXPECT_EQ(std::string(only ? only : "(none)"), std::string(c.only ? c.only : "(none)"));
  }
}

// The frame fills the window with its aspect kept, centred: at a whole
// zoom with the nearest pixel where that leaves margins of at most 1% of
// the tighter side, else at the exact scale, smoothly.
TEST(PfWindow, TheFrameFillsTheWindowCentredWithItsAspectKept) {
  struct Case {
    int32_t frameW, frameH, windowW, windowH;
    PfWindowPlacement want;
  };
  const Case cases[] = {
      {480, 588, 480, 588, {0, 0, 480, 588, 1}},
      {480, 588, 960, 1176, {0, 0, 960, 1176, 2}},
      {480, 588, 961, 1180, {0, 2, 960, 1176, 2}},     // a few pixels over: still zoom 2
      {480, 588, 700, 800, {23, 0, 653, 800, 0}},      // taller than wide: the height fills
      {480, 588, 1200, 1000, {192, 0, 816, 1000, 0}},
      {480, 588, 959, 1175, {0, 0, 959, 1175, 0}},     // just short of zoom 2: smooth
      {480, 588, 2000, 588, {760, 0, 480, 588, 1}},    // only wider: zoom 1, centred
      {240, 294, 400, 2000, {0, 755, 400, 490, 0}},
      {240, 294, 120, 147, {0, 0, 120, 147, 0}},       // smaller than the frame
      {240, 294, 0, 100, {0, 0, 240, 294, 1}},         // no window yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.windowW) + "x" + std::to_string(c.windowH));
    const PfWindowPlacement p = PfWindow_Place(c.frameW, c.frameH, c.windowW, c.windowH);
    EXPECT_EQ(p.x, c.want.x);
    EXPECT_EQ(p.y, c.want.y);
    EXPECT_EQ(p.width, c.want.width);
    EXPECT_EQ(p.height, c.want.height);
    EXPECT_EQ(p.zoom, c.want.zoom);
  }
}

// A resize reaches the caller in window pixels; the frame then takes the
// size the caller chose, placed in the window as it now is, and the pen
// follows the placement (a point in the margins lies outside the frame).
TEST_F(Headless, AResizeIsReportedAndTheFrameTakesTheNewShape) {
  PfWindowSpec shape;
  shape.width = 480;
  shape.height = 588;
  shape.zoom = 1;
  std::string why;
  PfWindow* w = PfWindow_Open(&shape, &why);
  ASSERT_NE(w, nullptr) << why;
  PfWindowHeadless_PushResize(481, 601);
  PfWindowEvent e;
  ASSERT_TRUE(PfWindow_WaitEvent(w, &e, 1000));
  EXPECT_EQ(e.type, PF_WINDOW_RESIZE);
  EXPECT_EQ(e.x, 481);
  EXPECT_EQ(e.y, 601);
  EXPECT_FALSE(PfWindow_Reshape(w, 0, 294));
  EXPECT_EQ(PfWindow_Zoom(w), 1);
  ASSERT_TRUE(PfWindow_Reshape(w, 240, 294));
  EXPECT_EQ(PfWindow_Zoom(w), 2);
  const PfWindowPlacement placed = PfWindow_GetPlacement(w);
  EXPECT_EQ(placed.x, 0);
  EXPECT_EQ(placed.y, 6);  // (601 - 588) / 2
  PfWindowPlacement headless;
  ASSERT_TRUE(PfWindowHeadless_Placement(&headless));
  EXPECT_EQ(headless.y, 6);
  const std::vector<uint16_t> large(480 * 588, 0x001F);
  PfWindow_Update(w, 0, 0, 480, 588, large.data(), 480);  // cut to the new frame
  std::vector<uint16_t> frame(240 * 294, 0x07E0);
  PfWindow_Update(w, 0, 0, 240, 294, frame.data(), 240);
  PfWindow_Present(w);
  std::vector<uint16_t> shown;
  int32_t fw = 0, fh = 0;
  ASSERT_TRUE(PfWindowHeadless_CopyFrame(&shown, &fw, &fh));
  EXPECT_EQ(fw, 240);
  EXPECT_EQ(fh, 294);
  EXPECT_EQ(shown, frame);
  struct Point {
    int32_t windowX, windowY, frameX, frameY;
  };
  auto pen = [&](const Point& p) {
    SCOPED_TRACE(std::to_string(p.windowX) + "," + std::to_string(p.windowY));
    PfWindowEvent down;
    down.type = PF_WINDOW_MOUSE_DOWN;
    down.x = p.windowX;
    down.y = p.windowY;
    PfWindowHeadless_PushEvent(down);
    ASSERT_TRUE(PfWindow_WaitEvent(w, &e, 1000));
    EXPECT_EQ(e.x, p.frameX);
    EXPECT_EQ(e.y, p.frameY);
  };
  for (const Point& p : {Point{101, 57, 50, 25}, Point{0, 0, 0, -3}}) pen(p);
  // A window the frame fills at no whole zoom: 1200x1000 shows a 240x294
  // frame 816 pixels wide from x 192.
  PfWindowHeadless_PushResize(1200, 1000);
  ASSERT_TRUE(PfWindow_WaitEvent(w, &e, 1000));
  ASSERT_TRUE(PfWindow_Reshape(w, 240, 294));
  EXPECT_EQ(PfWindow_Zoom(w), 0);
  for (const Point& p : {Point{192, 0, 0, 0}, Point{1007, 999, 239, 293}, Point{100, 500, -28, 147},
                         Point{600, 500, 120, 147}})
    pen(p);
  PfWindow_Close(w);
}

TEST_F(Headless, InputArrivesInFramePixelsAndUpdatesAreClipped) {
  PfWindowHeadless_SetDesktop(1000, 1300);
  PfWindowSpec shape;
  shape.title = "T";
  shape.width = 480;
  shape.height = 588;
  std::string why;
  PfWindow* w = PfWindow_Open(&shape, &why);
  ASSERT_NE(w, nullptr) << why;
  EXPECT_EQ(PfWindow_Zoom(w), 2);
  EXPECT_STREQ(PfWindow_DriverOf(w), "headless");

  PfWindowEvent e;
  e.type = PF_WINDOW_MOUSE_DOWN;
  e.x = 101;
  e.y = -3;
  PfWindowHeadless_PushEvent(e);
  PfWindowEvent got;
  ASSERT_TRUE(PfWindow_WaitEvent(w, &got, 100));
  EXPECT_EQ(got.x, 50);
  EXPECT_EQ(got.y, -2);  // rounded down, also left of the window
  EXPECT_FALSE(PfWindow_WaitEvent(w, &got, 0));
  // Minimise and restore come through in order, as they are.
  PfWindowHeadless_PushMinimize(true);
  PfWindowHeadless_PushMinimize(false);
  ASSERT_TRUE(PfWindow_WaitEvent(w, &got, 100));
  EXPECT_EQ(got.type, PF_WINDOW_MINIMIZE);
  ASSERT_TRUE(PfWindow_WaitEvent(w, &got, 100));
  EXPECT_EQ(got.type, PF_WINDOW_RESTORE);

  const uint16_t block[4] = {1, 2, 3, 4};
  PfWindow_Update(w, 478, 586, 2, 2, block, 2);
  PfWindow_Update(w, -1, -1, 2, 2, block, 2);
  PfWindow_Update(w, 600, 0, 2, 2, block, 2);
  EXPECT_EQ(PfWindowHeadless_PresentCount(), 0u);
  PfWindow_Present(w);
  std::vector<uint16_t> frame;
  int32_t fw = 0, fh = 0;
  ASSERT_TRUE(PfWindowHeadless_CopyFrame(&frame, &fw, &fh));
  EXPECT_EQ(fw, 480);
  EXPECT_EQ(fh, 588);
  EXPECT_EQ(frame[586 * 480 + 478], 1);
  EXPECT_EQ(frame[587 * 480 + 479], 4);
  EXPECT_EQ(frame[0], 4);
  EXPECT_EQ(PfWindowHeadless_PresentCount(), 1u);

  // One window at a time.
  EXPECT_EQ(PfWindow_Open(&shape, &why), nullptr);
  PfWindow_Close(w);
  EXPECT_FALSE(PfWindowHeadless_IsOpen());
}

TEST_F(Headless, RefusedOpensAndBadSpecsSayWhy) {
  PfWindowSpec shape;
  shape.width = 0;
  shape.height = 10;
  std::string why;
  EXPECT_EQ(PfWindow_Open(&shape, &why), nullptr);
  EXPECT_FALSE(why.empty());
  shape.width = 10;
  PfWindowHeadless_FailNextOpens(1);
  why.clear();
  EXPECT_EQ(PfWindow_Open(&shape, &why), nullptr);
  EXPECT_NE(why.find("no display"), std::string::npos);
  PfWindow* w = PfWindow_Open(&shape, &why);
  ASSERT_NE(w, nullptr);
  PfWindow_Close(w);
  PfWindow_SetDriver("nonesuch");
  EXPECT_EQ(PfWindow_Open(&shape, &why), nullptr);
  EXPECT_NE(why.find("nonesuch"), std::string::npos);
}

TEST(PfWindowSdl, TheDummyDriverOpensPresentsAndCloses) {
  ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  PfWindow_SetDriver("sdl");
  PfWindowSpec shape;
  shape.title = "Tonmesh";
  shape.width = 480;
  shape.height = 588;
  std::string why;
  PfWindow* w = PfWindow_Open(&shape, &why);
  ASSERT_NE(w, nullptr) << why;
  EXPECT_GE(PfWindow_Zoom(w), 1);
  std::vector<uint16_t> frame(480 * 588, 0xF800);
  PfWindow_Update(w, 0, 0, 480, 588, frame.data(), 480);
  PfWindow_Present(w);
  PfWindowEvent e;
  while (PfWindow_WaitEvent(w, &e, 0)) {
  }
  EXPECT_FALSE(PfWindow_WaitEvent(w, &e, 10));
  // SDL widens a 565 channel to 8 bits in its own way: from 0 up to the
  // top, always rising.
  uint8_t l5[32], l6[64];
  PfWindow_ChannelLevels(w, l5, l6);
  EXPECT_EQ(l5[0], 0);
  EXPECT_EQ(l6[0], 0);
  EXPECT_GE(l5[31], 248);
  EXPECT_GE(l6[63], 252);
  for (int v = 1; v < 32; ++v) EXPECT_GT(l5[v], l5[v - 1]);
  for (int v = 1; v < 64; ++v) EXPECT_GT(l6[v], l6[v - 1]);
  // A new shape: a new frame at another zoom, then scaled smoothly in a
  // window it fills at no whole zoom.
  ASSERT_TRUE(PfWindow_Reshape(w, 240, 294));
  EXPECT_EQ(PfWindow_Zoom(w), PfWindow_Place(240, 294, w->windowWidth, w->windowHeight).zoom);
  PfWindow_Update(w, 0, 0, 240, 294, frame.data(), 240);
  PfWindow_Present(w);
  w->windowWidth = 700;
  w->windowHeight = 800;
  ASSERT_TRUE(PfWindow_Reshape(w, 240, 294));
  EXPECT_EQ(PfWindow_Zoom(w), 0);
  PfWindow_Update(w, 0, 0, 240, 294, frame.data(), 240);
  PfWindow_Update(w, 10, 10, 20, 20, frame.data(), 240);
  PfWindow_Present(w);
  PfWindow_Close(w);
  PfWindow_SetDriver(nullptr);
}

// A wake from another thread ends the wait under way at once and without
// an event; wakes before a wait count once.
void ExpectWakesEndWaits(PfWindow* w) {
  using Clock = std::chrono::steady_clock;
  PfWindowEvent e;
  while (PfWindow_WaitEvent(w, &e, 0)) {
  }
  std::thread waker([w] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PfWindow_Wake(w);
  });
  auto t0 = Clock::now();
  EXPECT_FALSE(PfWindow_WaitEvent(w, &e, 5000));
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2000));
  waker.join();
  PfWindow_Wake(w);
  PfWindow_Wake(w);
  t0 = Clock::now();
  EXPECT_FALSE(PfWindow_WaitEvent(w, &e, 5000));
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2000));
  t0 = Clock::now();
  EXPECT_FALSE(PfWindow_WaitEvent(w, &e, 100));
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(90));
}

TEST_F(Headless, AWakeEndsAWaitWithoutAnEvent) {
  PfWindowSpec shape;
  shape.width = 48;
  shape.height = 58;
  std::string why;
  PfWindow* w = PfWindow_Open(&shape, &why);
  ASSERT_NE(w, nullptr) << why;
  ExpectWakesEndWaits(w);
  PfWindow_Close(w);
}

TEST(PfWindowSdl, AWakeEndsAWaitOnTheDummyDriver) {
  ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  PfWindow_SetDriver("sdl");
  PfWindowSpec shape;
  shape.title = "Tonmesh";
  shape.width = 48;
  shape.height = 58;
  std::string why;
  PfWindow* w = PfWindow_Open(&shape, &why);
  ASSERT_NE(w, nullptr) << why;
  ExpectWakesEndWaits(w);
  PfWindow_Close(w);
  PfWindow_SetDriver(nullptr);
}

TEST(PfFileLock, ASecondHolderIsTurnedAwayUntilTheFirstLetsGo) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("pf-lock-" + std::to_string(::getpid()))).string();
  PfFileLock a, b;
  std::string why;
  EXPECT_EQ(a.TryLock(path.c_str(), &why), PfFileLock::kLocked);
  EXPECT_EQ(b.TryLock(path.c_str(), &why), PfFileLock::kBusy);
  a.Unlock();
  EXPECT_EQ(b.TryLock(path.c_str(), &why), PfFileLock::kLocked);
  EXPECT_EQ(a.TryLock("/nonexistent-folder/x.lock", &why), PfFileLock::kError);
  EXPECT_FALSE(why.empty());
  b.Unlock();
  std::filesystem::remove(path);
}

TEST(PfSignals, TermHupAndIntAskToQuitUsr1ForADump) {
  PfSignals_Install();
  EXPECT_FALSE(PfSignals_TakeQuit());
  ::kill(::getpid(), SIGUSR1);
  EXPECT_TRUE(PfSignals_TakeDump());
  EXPECT_FALSE(PfSignals_TakeDump());
  // Each alone: a closed terminal (SIGHUP) ends the program as SIGTERM does,
  // keeping its work, instead of ending it at once.
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    ::kill(::getpid(), sig);
    EXPECT_TRUE(PfSignals_TakeQuit());
    EXPECT_FALSE(PfSignals_TakeQuit());
  }
  PfSignals_Restore();
}

// A window idle for a second wakes as soon as a signal comes: the loop
// waiting on it takes SIGTERM (or a dump request) at once, not at the end
// of its wait.
PfWindow* gWokenWindow = nullptr;
void WakeTheWindow() { PfWindow_Wake(gWokenWindow); }

TEST_F(Headless, ASignalWakesTheWindowsWaitAtOnce) {
  PfWindowSpec shape;
  shape.width = 480;
  shape.height = 588;
  shape.zoom = 1;
  std::string why;
  gWokenWindow = PfWindow_Open(&shape, &why);
  ASSERT_NE(gWokenWindow, nullptr) << why;
  PfSignals_Install(WakeTheWindow);
  for (const int sig : {SIGTERM, SIGUSR1}) {
    SCOPED_TRACE(sig);
    std::thread sender([sig] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::kill(::getpid(), sig);
    });
    const auto start = std::chrono::steady_clock::now();
    PfWindowEvent e;
    PfWindow_WaitEvent(gWokenWindow, &e, 5000);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    sender.join();
    EXPECT_LT(waited, 2000) << "the wait ran on to its end";
    EXPECT_TRUE(sig == SIGTERM ? PfSignals_TakeQuit() : PfSignals_TakeDump());
  }
  PfSignals_Restore();
  PfWindow_Close(gWokenWindow);
  gWokenWindow = nullptr;
}

// Started under nohup, or as a background job (SIGINT ignored), the
// program keeps running through those signals, as its starter asked.
TEST(PfSignals, HupAndIntIgnoredByTheStarterStayIgnored) {
  for (const int sig : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(sig, &ignore, &old), 0);
    PfSignals_Install();
    ::kill(::getpid(), sig);
    EXPECT_FALSE(PfSignals_TakeQuit());
    PfSignals_Restore();
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << "the starter's choice is put back";
    ::sigaction(sig, &old, nullptr);
  }
}

}  // namespace
