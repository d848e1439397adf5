// The window resized as a person drags its corner: started in an X server
// (xvfb-run) with the default pack, the splash ended by a key, then made
// 240x294, 960x1176, 700x800, 1200x1000 and 480x588 with xdotool. At each
// size the window shows the host area that fits, filling the window with
// its shape kept: the small skin at 240x268 under its 26-pixel bar, the
// large one at 480x536 twice over, each screenshot equal to the frame dump
// at its zoom; then scaled smoothly and centred between black margins,
// near the dump scaled so; and once again. The steps are in
// resize_window_drive.sh. Then Save chosen from a menu opened at 300x400,
// the window made 480x588 again while it was open: its box is drawn as
// one opened at 480x588.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gui/msmobile/zv_png.h"
#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// The RGB of a decoded image's pixel.
uint32_t PixelAt(const ZvPngImage& image, int32_t x, int32_t y) {
  const size_t at = (static_cast<size_t>(y) * image.width + x) * 4;
  return static_cast<uint32_t>(image.rgba[at]) << 16 | image.rgba[at + 1] << 8 |
         image.rgba[at + 2];
}

TEST(TonmeshResizeWindow, EachSizeShowsTheSkinThatFitsFillingTheWindow) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert", "compare", "identify"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string program = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh";
  const std::string script =
      std::string(TONMESH_SOURCE_DIR) + "/tests/app/resize_window_drive.sh";
  ASSERT_EQ(RunShellCommand("timeout 600 bash '" TONMESH_SOURCE_DIR "/tests/common/xvfb_auto.sh' -s '-screen 0 1280x1280x24' bash '" + script +
                            "' '" + out + "' '" + program + "' > '" + out + "/xvfb.log' 2>&1"),
            0)
      << ReadWholeFile(out + "/xvfb.log");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << "stderr: " << ReadWholeFile(out + "/stderr");
  EXPECT_EQ(ReadWholeFile(out + "/stderr"), "");
  EXPECT_EQ(ReadWholeFile(out + "/status"), "0\n") << "SIGTERM ended it";
  struct Step {
    const char* name;
    const char* size;
  };
  for (const Step& s : {Step{"large", "480x536\n"}, Step{"small", "240x268\n"},
                        Step{"zoom2", "480x536\n"}, Step{"tall", "480x536\n"},
                        Step{"wide", "480x536\n"}, Step{"back", "480x536\n"}}) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(ReadWholeFile(out + "/" + s.name + ".size"), s.size);
  }
  // A menu opened at 300x400 follows the window back to 480x588, and the
  // title box Save opens from it then is drawn as one opened at 480x588:
  // the frames differ in no more than a few blinking pixels.
  ASSERT_FALSE(ReadWholeFile(out + "/there.box.png").empty());
  const std::string diff = ReadWholeFile(out + "/box.diff");
  ASSERT_FALSE(diff.empty());
  EXPECT_LT(std::atof(diff.c_str()), 2000) << diff;
  // The small frame is the small skin's mixer, not the large one's corner:
  // the same grid at half the size (its play button's green at half the
  // place, the grid dark at half the places).
  ZvPngImage large, small;
  const std::string a = ReadWholeFile(out + "/large.dump.png");
  const std::string b = ReadWholeFile(out + "/small.dump.png");
  ASSERT_EQ(ZvPng_Decode(reinterpret_cast<const uint8_t*>(a.data()), a.size(), &large), ZV_OK);
  ASSERT_EQ(ZvPng_Decode(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &small), ZV_OK);
  auto green = [](uint32_t c) {
    return (c >> 16) < 140 && ((c >> 8) & 0xFF) > 150 && (c & 0xFF) < 150;
  };
  auto dark = [](uint32_t c) {
    return (c >> 16) < 90 && ((c >> 8) & 0xFF) < 90 && (c & 0xFF) < 90;
  };
  EXPECT_TRUE(green(PixelAt(large, 10, 53)));
  EXPECT_TRUE(green(PixelAt(small, 5, 26)));
  // (At half the place a one-pixel line may fall on the point: a pixel
  // below is the cell's.)
  for (const auto& p : {std::pair<int, int>{240, 400}, {240, 280}, {400, 300}}) {
    SCOPED_TRACE(std::to_string(p.first) + "," + std::to_string(p.second));
    EXPECT_TRUE(dark(PixelAt(large, p.first, p.second)));
    EXPECT_TRUE(dark(PixelAt(small, p.first / 2, p.second / 2)));
  }
}

}  // namespace
