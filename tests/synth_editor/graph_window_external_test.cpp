// The effect editors in the real window under Xvfb, driven by
// graph_slider_window_drive.sh: in the effect-graph editor the unit list
// and the controllers' three lists are framed while they have the focus, a
// scale slider with no link to scale stands at the value its label shows,
// 0.000, and the arrows leave it there; in the Overdrive editor Up and Down
// go round its sliders, the focus always shown on one of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

TEST(GraphEditorWindow, AScaleSliderStaysAtItsValueAndUpGoesRoundTheOverdrivesSliders) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert", "compare"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  // The chords' effect cell: the skin's effect column in the third track's
  // row.
  const std::string skin = ReadWholeFile(std::string(TONMESH_SOURCE_DIR) +
                                         "/content/corvastrelle/tonmesh/skins/mesh480/skin.xml");
  const size_t col = skin.find("fxcolind=\"");
  ASSERT_NE(col, std::string::npos);
  const int column = std::atoi(skin.c_str() + col + 10);
  const int x = BoundsCentre(skin, "cellboundsx value", column);
  const int y = BoundsCentre(skin, "cellboundsy value", 3);
  ASSERT_EQ(DriveProgram("tests/synth_editor/graph_slider_window_drive.sh", out,
                         std::to_string(x) + " " + std::to_string(y)),
            0)
      << ReadWholeFile(out + "/xvfb.log");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << "stderr: " << ReadWholeFile(out + "/stderr");
  EXPECT_EQ(ReadWholeFile(out + "/lists"),
            "unitlist\ncontrollerlist\ncontrollerunitlist\ncontrollerparamlist\n");
  EXPECT_EQ(ReadWholeFile(out + "/slider"), "focused\nkept\n");
  EXPECT_EQ(ReadWholeFile(out + "/overdrive"), "gain\nwet\ngain\n");
}

}  // namespace
