// A unit editor's small slider with the mouse, as a person uses it in an X
// server (xvfb-run): the opening mix's reverb chain cell opens its editor;
// a press on Dry's knob without movement changes nothing; the pen drags the
// Wet slider's enlarged copy past the band's left end and lifts (the copy
// closes, the knob is at the left end); Dry dragged to the screen's left
// end is 0 and Wet dragged to its right end 1; the first tap on OK closes
// the editor; back on the mixer the keys work (F8 opens the menu, Escape
// closes it); the backup SIGTERM leaves holds the chain's values. The steps
// are in slider_window_drive.sh.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

TEST(TonmeshSliderWindow, ThePenDragsTheCopyToTheMinimumAndTheKeysStayAlive) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert", "compare"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  // The reverb's chain cell of the opening mix: column 5, row 3 of the
  // shipped skin. The editor is designed at half the host.
  const std::string skin = ReadWholeFile(std::string(TONMESH_SOURCE_DIR) +
                                "/content/corvastrelle/tonmesh/skins/mesh480/skin.xml");
  const std::string gui = ReadWholeFile(std::string(TONMESH_SOURCE_DIR) +
                               "/content/corvastrelle/synvale/p/reverb/gui.xml");
  const int leftX = 2 * GuiNumber(gui, "wetslider", "x");
  // Dry stands at its maximum: its knob's centre half a knob (12 pixels)
  // inside the slider's right end.
  const int dryX = 2 * GuiNumber(gui, "dryslider", "x") + 2 * GuiNumber(gui, "dryslider", "w") - 6;
  const int dryY = 2 * GuiNumber(gui, "dryslider", "y") + GuiNumber(gui, "dryslider", "h");
  ASSERT_EQ(DriveProgram("tests/app/slider_window_drive.sh", out,
                         std::to_string(BoundsCentre(skin, "cellboundsx value", 5)) + " " +
                             std::to_string(BoundsCentre(skin, "cellboundsy value", 3)) + " " +
                             HostCentre(gui, "wetslider") + " " + std::to_string(leftX) + " " +
                             HostCentre(gui, "okbutton") + " " + std::to_string(dryX) + " " +
                             std::to_string(dryY)),
            0)
      << ReadWholeFile(out + "/xvfb.log");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << "stderr: " << ReadWholeFile(out + "/stderr");
  // The reverb's values as the mix's backup keeps them: Dry 0, Wet 1, the
  // rest as they were.
  std::string backup;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out + "/storage"))
    if (e.path().extension() == ".autosave") backup = ReadWholeFile(e.path().string());
  const size_t unit = backup.find("t=&quot;reverb&quot;");
  ASSERT_NE(unit, std::string::npos) << backup;
  const size_t p = backup.find("p=&quot;", unit);
  ASSERT_NE(p, std::string::npos) << backup;
  const std::string params = backup.substr(p + 8, backup.find("&quot;", p + 8) - p - 8);
  // Each pair "id=value" of the string, by id.
  auto value = [&](const std::string& id) {
    size_t at = 0;
    while (at < params.size()) {
      size_t end = params.find(';', at);
      if (end == std::string::npos) end = params.size();
      const std::string pair = params.substr(at, end - at);
      if (pair.compare(0, id.size() + 1, id + "=") == 0) return std::atof(pair.c_str() + id.size() + 1);
      at = end + 1;
    }
    return -1.0;
  };
  EXPECT_EQ(value("0"), 0.0) << "Dry at the left end: " << params;
  EXPECT_EQ(value("1"), 1.0) << "Wet at the right end: " << params;
}

// The keys as a person uses them on a unit editor and the title box: Left
// on a focused slider lowers it and the focus frame stays; the title box
// opens with its text selected, and Ctrl+A or Shift with Home or End select
// it again. The steps are in keys_window_drive.sh.
TEST(TonmeshSliderWindow, KeysMoveAFocusedSliderAndReplaceTheTitle) {
  for (const char* tool : {"xdotool", "import", "convert", "compare"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string gui = ReadWholeFile(std::string(TONMESH_SOURCE_DIR) +
                               "/content/corvastrelle/synvale/p/reverb/gui.xml");
  // The editor is designed at half the host.
  std::string dry;
  for (const char* a : {"x", "y", "w", "h"}) dry += " " + std::to_string(2 * GuiNumber(gui, "dryslider", a));
  ASSERT_EQ(DriveProgram("tests/app/keys_window_drive.sh", out, dry), 0)
      << ReadWholeFile(out + "/xvfb.log");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << "stderr: " << ReadWholeFile(out + "/stderr");
  EXPECT_EQ(ReadWholeFile(out + "/mixes.txt"), "FxEcho.tonmesh\nSecond.tonmesh\nThird.tonmesh\n");
  // Dry, lowered from its maximum by the keys, is saved so.
  const std::string mix =
      ReadWholeFile(out + "/storage/corvastrelle/tonmesh/mixes/Third.tonmesh");
  const size_t unit = mix.find("t=&quot;reverb&quot;");
  ASSERT_NE(unit, std::string::npos) << mix;
  const size_t p = mix.find("p=&quot;", unit);
  ASSERT_NE(p, std::string::npos) << mix;
  const size_t dryAt = mix.find(";0=", p);
  const double value = std::atof(mix.c_str() + (mix.compare(p + 8, 2, "0=") == 0 ? p + 10 : dryAt + 3));
  EXPECT_GT(value, 0.5) << mix.substr(p, 120);
  EXPECT_LT(value, 1.0) << mix.substr(p, 120);
}

}  // namespace
