// The program window on SDL's dummy video driver: it opens, ticks, paints,
// and ends on the application's quit and on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "gui/msmobile/zv_host.h"
#include "gui/zv_text_entry.h"
#include "tests/gui/host_rig_helper.h"

namespace {

class SdlDummy : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    PfWindow_SetDriver("sdl");
    qel.Init(&zv, &ZvGui_HostFactories());
  }
  void TearDown() override { PfWindow_SetDriver(nullptr); }
  ZvTempFolder folder{true};
  ZvContext zv;
  QelContext qel;
};

TEST_F(SdlDummy, TheWindowRunsUntilTheApplicationQuits) {
  auto* root = new ScriptRoot(&zv);
  int ticks = 0;
  root->tickAction = [&](ZvHostSurface* host) {
    if (++ticks == 1) host->RequestRepaint();
    if (ticks == 5) host->PostMessage(ZV_MESSAGE_QUIT, nullptr, nullptr);
  };
  EXPECT_EQ(ZvHost_Run(&zv, &qel, root, "Tonmesh"), ZV_HOST_RUN_DONE);
  EXPECT_EQ(ticks, 5);
  const ZvHostStats s = ZvHost_GetStats();
  EXPECT_GE(s.paints, 1u);
  EXPECT_GE(s.presents, 2u);  // the first frame, then the tree
}

TEST_F(SdlDummy, SigtermEndsTheRun) {
  auto* root = new ScriptRoot(&zv);
  int ticks = 0;
  root->tickAction = [&](ZvHostSurface*) {
    if (++ticks == 2) ::kill(::getpid(), SIGTERM);
  };
  EXPECT_EQ(ZvHost_Run(&zv, &qel, root, "Tonmesh"), ZV_HOST_RUN_DONE);
  EXPECT_GE(ticks, 2);
}

}  // namespace
