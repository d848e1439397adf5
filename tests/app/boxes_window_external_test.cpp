// Boxes the top-level window owns, as a person meets them in an X server
// (xvfb-run) on a fresh storage root: the folder selector after F2 on the
// record cell of a playing mix, which says what the folder is for, its OK,
// then the saved message, under which the clock counts on; Enter on the forum export's "Done!";
// the Help page. None of them ends the program: it records the whole
// recording, keeps the clipboard text, answers after each, and only the
// menu's Exit ends it (status 0). Judged with soxi (the recording) and
// xclip (the clipboard). The steps are in boxes_window_drive.sh.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "gui/msmobile/zv_host_dialogs.h"
#include "gui/msmobile/zv_png.h"
#include "tests/app/tonmesh_app_rig_helper.h"
#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

TEST(TonmeshBoxesWindow, OkOnTheWindowsOwnBoxesKeepsTheProgramRunning) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert", "xclip", "soxi"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  // The record cell is column 1 of row 0 in the shipped skin; the menu's
  // buttons are designed at half the host.
  const std::string skin = ReadWholeFile(std::string(TONMESH_SOURCE_DIR) +
                                "/content/corvastrelle/tonmesh/skins/mesh480/skin.xml");
  const int recX = BoundsCentre(skin, "cellboundsx value", 1);
  const int recY = BoundsCentre(skin, "cellboundsy value", 0);
  const std::string menu = ReadWholeFile(std::string(TONMESH_SOURCE_DIR) +
                                "/content/corvastrelle/gadgets/tonmesh_menu/gui.xml");
  ASSERT_EQ(DriveProgram("tests/app/boxes_window_drive.sh", out,
                         std::to_string(recX) + " " + std::to_string(recY) + " " +
                             HostCentre(menu, "exportbutton") + " " +
                             HostCentre(menu, "helpbutton") + " " + HostCentre(menu, "exitbutton"),
                         900),
            0)
      << ReadWholeFile(out + "/xvfb.log");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << "stderr: " << ReadWholeFile(out + "/stderr");
  EXPECT_EQ(ReadWholeFile(out + "/status"), "0\n") << "only Exit ended it";
  EXPECT_EQ(ReadWholeFile(out + "/under_saved"), "clock\n")
      << "the clock of the playing mix counts under the saved message";
  // The whole recording: the default 8 bars at 120 beats a minute.
  const std::string wav = out + "/storage/corvastrelle/tonmesh/recordings/mix1.wav";
  ASSERT_EQ(RunShellCommand("soxi -D '" + wav + "' > '" + out + "/length.txt'"), 0);
  EXPECT_NEAR(std::atof(ReadWholeFile(out + "/length.txt").c_str()), 16.0, 0.1);
  EXPECT_NE(ReadWholeFile(out + "/clip.txt").find("[tonmesh]"), std::string::npos) << "the forum text stayed";
}

// "Save changes?" at Exit: Escape backs out (the program goes on, the
// changed mix's backup stays), only "Don't save" (the right soft key) ends
// the program and drops the backup. The steps are in exit_window_drive.sh.
TEST(TonmeshBoxesWindow, EscapeOnSaveChangesBacksOutOfTheExit) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  ASSERT_EQ(DriveProgram("tests/app/exit_window_drive.sh", out, ""), 0)
      << ReadWholeFile(out + "/xvfb.log");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << "stderr: " << ReadWholeFile(out + "/stderr");
  EXPECT_EQ(ReadWholeFile(out + "/after_escape"), "running\nbackup\n");
  EXPECT_EQ(ReadWholeFile(out + "/status"), "0\n");
  EXPECT_FALSE(std::ifstream(out + "/storage/corvastrelle/tonmesh/mixes/opening.autosave").good())
      << "Don't save drops the backup";
}

// A box over a playing mix with a change not saved (Save's title box): the
// clock goes on counting and the change reaches its backup while the box
// waits for its answer, so a program killed then keeps it. The steps are in
// box_clock_window_drive.sh.
TEST(TonmeshBoxesWindow, UnderSavesTitleBoxTheClockCountsAndTheBackupComes) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert", "compare"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  // The menu's buttons are designed at half the host.
  const std::string menu = ReadWholeFile(std::string(TONMESH_SOURCE_DIR) +
                                         "/content/corvastrelle/gadgets/tonmesh_menu/gui.xml");
  const std::string save = HostCentre(menu, "savebutton");
  ASSERT_NE(save, "");
  ASSERT_EQ(DriveProgram("tests/app/box_clock_window_drive.sh", out, save), 0)
      << ReadWholeFile(out + "/xvfb.log");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << "stderr: " << ReadWholeFile(out + "/stderr");
  EXPECT_EQ(ReadWholeFile(out + "/under_box"), "clock\nbackup\nbox\n");
  // The backup holds the change (the first track muted) and the state names
  // it, so the next start opens it.
  const std::string backup = ReadWholeFile(out + "/storage/corvastrelle/tonmesh/mixes/opening.autosave");
  EXPECT_NE(backup.find("mutesolo=\"2\""), std::string::npos) << backup;
  EXPECT_NE(ReadWholeFile(out + "/storage/corvastrelle/tonmesh/configuration/state.xml").find("opening.autosave"),
            std::string::npos);
}

// A start on a mix whose cells cannot be loaded: once its splash has gone
// the window shows one "Problem loading file" box that names each file with
// why, one a line. The box is read back from the program's frame dump: its
// pixels are those of the box the toolkit paints with that caption and text
// at the window's size. The steps are in load_problem_window_drive.sh.
TEST(TonmeshBoxesWindow, TheStartsBoxNamesEachFileThatWasNotLoadedWithWhy) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  REQUIRE_CONTENT();
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::vector<UnloadableCell> cells = WriteUnloadableMix(out + "/storage");
  ASSERT_FALSE(cells.empty());
  std::string text;
  for (const UnloadableCell& c : cells) text += (text.empty() ? "" : "\n") + c.path + ": " + c.why;
  ASSERT_EQ(DriveProgram("tests/app/load_problem_window_drive.sh", out, ""), 0)
      << ReadWholeFile(out + "/xvfb.log");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << "stderr: " << ReadWholeFile(out + "/stderr");
  const std::string err = ReadWholeFile(out + "/stderr");
  for (const UnloadableCell& c : cells)
    EXPECT_NE(err.find("Tonmesh: " + c.path + " " + c.why + ";"), std::string::npos) << err;
  const std::string png = ReadWholeFile(out + "/box.png");
  ZvPngImage shown;
  ASSERT_EQ(ZvPng_Decode(reinterpret_cast<const uint8_t*>(png.data()), png.size(), &shown), ZV_OK);

  // The box as the toolkit paints it over the program's host, on a colour
  // no box uses: where it differs from that colour is the box.
  TonmeshAppHarness h(shown.width, shown.height);
  ASSERT_TRUE(h.Start());
  auto* box = new ZvHostBox("Problem loading file", text.c_str(), false);
  ASSERT_TRUE(box->Attach(h.App()->GetHost()));
  box->SetPosition(0, 0);
  box->SetSize(shown.width, shown.height);
  const uint32_t ground = AppRig::As565(0xFF00FF);
  std::fill(h.rig.buffer.pixels.begin(), h.rig.buffer.pixels.end(), ZvRgb565_FromColour(0xFF00FF));
  box->Paint(h.rig.Context().get());
  box->Release();
  int32_t left = shown.width, top = shown.height, right = -1, bottom = -1;
  for (int32_t y = 0; y < shown.height; ++y)
    for (int32_t x = 0; x < shown.width; ++x)
      if (h.rig.Pixel(x, y) != ground)
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
        bottom = std::max(bottom, y);
  ASSERT_LT(left, right);
  int differ = 0;
  for (int32_t y = top; y <= bottom; ++y)
    for (int32_t x = left; x <= right; ++x) {
      const uint32_t want = h.rig.Pixel(x, y);
      const uint8_t* got = &shown.rgba[(static_cast<size_t>(y) * shown.width + x) * 4];
      for (int ch = 0; ch < 3; ++ch) {
        const int w = static_cast<int>((want >> (16 - 8 * ch)) & 0xFF);
        if (std::abs(w - got[ch]) > 12) {
          ++differ;
          break;
        }
      }
    }
  EXPECT_EQ(differ, 0) << "pixels of the box [" << left << "," << top << "," << right << ","
                       << bottom << "] that differ from one showing:\n"
                       << text;
  h.Stop();
}

}  // namespace
