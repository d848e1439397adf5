// The program's stand-in root in a headless window: its look, its soft keys
// on the dialog stack, the About box and the way out.
#include "app/tonmesh_stand_in_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "foundation/zv_context.h"
#include "gui/msmobile/zv_back_buffer565.h"
#include "gui/msmobile/zv_host.h"
#include "gui/msmobile/zv_host_dialogs.h"
#include "gui/zv_text_entry.h"
#include "mixer/qel_context.h"
#include "platform/pf_window.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// Tests pred before the deadline, so a condition that already holds returns at once; otherwise it
// polls every 2 ms and gives up after about five seconds.
bool WaitFor(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void Key(int32_t key) {
  PfWindowEvent e;
  e.type = PF_WINDOW_KEY_DOWN;
  e.key = key;
  PfWindowHeadless_PushEvent(e);
}

bool Keys(const char* left, const char* right) {
  const ZvHostSoftKeys k = ZvHost_GetSoftKeys();
  return k.left == left && k.right == right;
}

// The host loop runs on the ui thread while the test body pushes events and polls from its own, so
// the two flags they share are atomic. result is stored before done: whoever sees done true reads
// the final result, not the initial -1.
class StandIn : public testing::Test {
 protected:
  void SetUp() override {
    PfWindowHeadless_Reset();
    PfWindow_SetDriver("headless");
    qel.Init(&zv, &ZvGui_HostFactories());
    ui = std::thread([this] {
      result.store(ZvHost_Run(&zv, &qel, new Tonmesh_StandInRoot(&zv), "Tonmesh"));
      done.store(true);
    });
  }
  void TearDown() override {
    // A run that has not ended gets a close event, since join would otherwise wait for it forever.
    // The join comes before the driver is unset and the contexts the thread uses are destroyed.
    if (!done.load()) {
      PfWindowEvent e;
      e.type = PF_WINDOW_CLOSE;
      PfWindowHeadless_PushEvent(e);
    }
    ui.join();
    PfWindow_SetDriver(nullptr);
  }
  ZvTempFolder folder{true};
  ZvContext zv;
  QelContext qel;
  std::thread ui;
  std::atomic<int> result{-1};
  std::atomic<bool> done{false};
};

TEST_F(StandIn, ShowsItselfWithExitAndAbout) {
  ASSERT_TRUE(WaitFor([] { return Keys("Exit", "About"); }));
  EXPECT_EQ(ZvHost_GetSoftKeys().leftId, TONMESH_STANDIN_EXIT);
  EXPECT_EQ(ZvHost_GetSoftKeys().rightId, TONMESH_STANDIN_ABOUT);
  // The labels can be set before the first paint, so this polls the frame too. The && keeps f[5]
  // from being read when no frame was copied.
  ASSERT_TRUE(WaitFor([] {
    std::vector<uint16_t> f;
    return PfWindowHeadless_CopyFrame(&f, nullptr, nullptr) &&
           f[5] == ZvRgb565_FromColour(TONMESH_STANDIN_BACKGROUND);
  }));
  // "Tonmesh" in the middle, nothing near the edges.
  std::vector<uint16_t> f;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(PfWindowHeadless_CopyFrame(&f, &w, &h));
  const uint16_t bg = ZvRgb565_FromColour(TONMESH_STANDIN_BACKGROUND);
  int ink = 0, stray = 0;
  // Stops at the host height, not h, so rows below the host area are not counted as stray ink.
  for (int32_t y = 0; y < ZV_HOST_HEIGHT; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (f[static_cast<size_t>(y) * w + x] == bg) continue;
      // Both bounds are strict: in a 480-wide frame, x from 121 to 359 is middle.
      const bool middle = std::abs(x - w / 2) < 120 && std::abs(y - ZV_HOST_HEIGHT / 2) < 40;
      ++(middle ? ink : stray);
    }
  }
  EXPECT_GT(ink, 100);
  EXPECT_EQ(stray, 0);
}

TEST_F(StandIn, AboutOpensABoxAndTheKeysComeBack) {
  ASSERT_TRUE(WaitFor([] { return Keys("Exit", "About"); }));
  Key(PF_KEY_F2);
  ASSERT_TRUE(WaitFor([] { return ZvHost_OpenBoxCount() == 1; }));
  std::string caption;
  EXPECT_TRUE(ZvHost_GetOpenBoxCaption(&caption));
  EXPECT_EQ(caption, "About Tonmesh");
  ASSERT_TRUE(WaitFor([] { return Keys("OK", ""); }));
  Key(PF_KEY_RETURN);
  ASSERT_TRUE(WaitFor([] { return ZvHost_OpenBoxCount() == 0; }));
  EXPECT_TRUE(WaitFor([] { return Keys("Exit", "About"); }));
  // Return closed only the box; the program still runs.
  EXPECT_FALSE(done.load());
}

// Takes the atomics by reference to see the ui thread's later stores.
void EndsWith(int32_t key, const std::atomic<bool>& done, const std::atomic<int>& result) {
  ASSERT_TRUE(WaitFor([] { return Keys("Exit", "About"); }));
  Key(key);
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  EXPECT_EQ(result.load(), ZV_HOST_RUN_DONE);
}

TEST_F(StandIn, ExitEndsTheProgram) { EndsWith(PF_KEY_F1, done, result); }

TEST_F(StandIn, EscapeEndsTheProgram) { EndsWith(PF_KEY_ESCAPE, done, result); }

}  // namespace
