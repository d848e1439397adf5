// Export as a person meets it in an X server (xvfb-run): a mix whose
// chords track plays, besides the pack's loop, a loop of the user's own
// storage is exported for a forum post. Before the text goes to the
// clipboard a box names the cell that will not travel, then the Done! box
// follows; the text still holds the whole mix. Judged with ImageMagick
// (the two boxes differ) and xclip (the clipboard). The steps are in
// export_window_drive.sh.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

TEST(TonmeshExportWindow, ExportNamesTheCellsThatDoNotTravelBeforeDone) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "compare", "xclip", "sox"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  // The menu's buttons are designed at half the host.
  const std::string menu = ReadWholeFile(std::string(TONMESH_SOURCE_DIR) +
                                         "/content/corvastrelle/gadgets/tonmesh_menu/gui.xml");
  const std::string button = HostCentre(menu, "exportbutton");
  ASSERT_NE(button, "");
  const std::string packMix = std::string(TONMESH_SOURCE_DIR) +
                              "/content/corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/opening.tonmesh";
  ASSERT_EQ(DriveProgram("tests/app/export_window_drive.sh", out, "'" + packMix + "' " + button, 900),
            0)
      << ReadWholeFile(out + "/xvfb.log");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << "stderr: " << ReadWholeFile(out + "/stderr");
  EXPECT_EQ(ReadWholeFile(out + "/status"), "0\n");
  // Two boxes, one after the other: the cells left behind, then Done!.
  EXPECT_NE(RunShellCommand("compare -metric AE '" + out + "/box1.png' '" + out +
                            "/box2.png' null: 2>/dev/null"),
            0);
  const std::string clip = ReadWholeFile(out + "/clip.txt");
  EXPECT_NE(clip.find("[tonmesh]"), std::string::npos) << clip.substr(0, 400);
}

}  // namespace
