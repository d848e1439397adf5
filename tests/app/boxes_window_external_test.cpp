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

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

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

}  // namespace
