// tonmesh-skingen checked from outside: two runs write the same bytes, pngfix
// (libpng-tools) passes every image, and every image the gadgets load is
// there with the shape they rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/msmobile/zv_png.h"
#include "tests/audio/command_helper.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

const std::string kSkingen = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-skingen";

std::string Quote(const std::string& path) { return "'" + path + "'"; }

std::vector<std::string> PngsBelow(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().extension() == ".png")
      out.push_back(std::filesystem::relative(e.path(), root).string());
  }
  return out;
}

ZvPngImage Decode(const std::string& bytes) {
  ZvPngImage image;
  ZvPng_Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image);
  return image;
}

TEST(SkingenExternal, RepeatableImagesThatPngfixPasses) {
  ZvTempFolder a;
  ZvTempFolder b;
  ASSERT_EQ(RunCommand(Quote(kSkingen) + " " + Quote(a.path()) + " 2>&1").status, 0);
  ASSERT_EQ(RunCommand(Quote(kSkingen) + " " + Quote(b.path()) + " 2>&1").status, 0);
  const std::vector<std::string> pngs = PngsBelow(a.path());
  EXPECT_EQ(pngs.size(), PngsBelow(b.path()).size());
  EXPECT_GE(pngs.size(), 15u);
  for (const std::string& p : pngs) {
    SCOPED_TRACE(p);
    const std::string first = a.Read(p);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, b.Read(p));
    const CommandRun fix = RunCommand("/usr/bin/pngfix " + Quote(a / p) + " 2>&1");
    EXPECT_EQ(fix.status, 0) << fix.out;
  }
}

TEST(SkingenExternal, EveryGadgetImageIsThere) {
  ZvTempFolder out;
  ASSERT_EQ(RunCommand(Quote(kSkingen) + " " + Quote(out.path()) + " 2>&1").status, 0);
  struct Case {
    const char* path;
    bool wide;  // wider than high (horizontal slider parts)
    bool tall;
  };
  const std::string g = "corvastrelle/gadgets/";
  const Case cases[] = {
      {"slider/tnm_slider_hor_knob.png", false, true},
      {"slider/tnm_slider_hor_left.png", false, true},
      {"slider/tnm_slider_hor_middle.png", false, true},
      {"slider/tnm_slider_hor_right.png", false, true},
      {"slider/tnm_slider_ver_bottom.png", true, false},
      {"slider/tnm_slider_ver_knob.png", true, false},
      {"slider/tnm_slider_ver_middle.png", true, false},
      {"slider/tnm_slider_ver_top.png", true, false},
      {"knob/knob.png", false, false},
      {"checkbox/checked.png", false, false},
      {"checkbox/unchecked.png", false, false},
      {"radio/checked.png", false, false},
      {"radio/unchecked.png", false, false},
      {"list/tnm_listsb_grabback.png", false, true},
      {"list/tnm_listsb_grabber.png", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ZvPngImage image = Decode(out.Read(g + c.path));
    ASSERT_GT(image.width, 0);
    EXPECT_TRUE(image.hasAlpha);
    if (c.wide) {
      EXPECT_GT(image.width, image.height);
    } else if (c.tall) {
      EXPECT_GT(image.height, image.width);
    } else {
      EXPECT_EQ(image.width, image.height);
    }
  }
  // The checked images differ from the unchecked ones.
  EXPECT_NE(out.Read(g + "checkbox/checked.png"), out.Read(g + "checkbox/unchecked.png"));
  EXPECT_NE(out.Read(g + "radio/checked.png"), out.Read(g + "radio/unchecked.png"));
}

// The images of every button preset the gadget base loads, up and down, in
// the gadgets' own folder and in each skin's at its scale, for the menu's
// buttons (114 x 24 at 240x268, less the button's edge).
TEST(SkingenExternal, EveryButtonPresetHasItsImages) {
  ZvTempFolder out;
  ASSERT_EQ(RunCommand(Quote(kSkingen) + " " + Quote(out.path()) + " 2>&1").status, 0);
  const char* const presets[][2] = {
      {"ok.png", "ok_d.png"},           {"cancel.png", "cancel_d.png"},
      {"open.png", "open_d.png"},       {"help.png", "help_d.png"},
      {"about.png", "about_d.png"},     {"exit.png", "exit_d.png"},
      {"close.png", "close_d.png"},     {"home.png", "home_d.png"},
      {"refresh.png", "refresh_d.png"}, {"qel/app/tools/gadgets/reset.png", "reset_d.png"},
      {"up.png", "up_d.png"},           {"down.png", "down_d.png"},
      {"save.png", "save_d.png"},       {"play.png", "play_d.png"},
      {"stop.png", "stop_d.png"},       {"rewind.png", "rewind_d.png"},
      {"forward.png", "forward_d.png"}, {"export.png", "export_d.png"},
      {"import.png", "import_d.png"},
  };
  const std::pair<std::string, int> folders[] = {
      {"", 1}, {"corvastrelle/tonmesh/skins/mesh240/", 1}, {"corvastrelle/tonmesh/skins/mesh480/", 2}};
  for (const auto& folder : folders) {
    for (const auto& preset : presets) {
      SCOPED_TRACE(folder.first + preset[0]);
      const std::string res = folder.first + "corvastrelle/gadgets/res/";
      const std::string upBytes = out.Read(res + preset[0]);
      const ZvPngImage up = Decode(upBytes);
      const ZvPngImage down = Decode(out.Read(res + preset[1]));
      EXPECT_EQ(up.width, 114 * folder.second - 2);
      EXPECT_EQ(up.height, 24 * folder.second - 2);
      EXPECT_EQ(down.width, up.width);
      EXPECT_EQ(down.height, up.height);
      EXPECT_NE(upBytes, out.Read(res + preset[1]));
      // Dark ink of the label on the light face.
      int ink = 0;
      for (int i = 0; i < up.width * up.height; ++i) ink += up.rgba[static_cast<size_t>(i) * 4] < 60;
      EXPECT_GT(ink, up.height);
    }
  }
}

// Light pixels of an opaque RGB image inside a box (inclusive bounds).
int LightPixels(const ZvPngImage& image, int left, int top, int right, int bottom) {
  int n = 0;
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
      if (std::max({p[0], p[1], p[2]}) > 140) ++n;
    }
  }
  return n;
}

// The mixer's background pictures the buttons the skin.xml in the output
// folder places, a take button (kind 6) among them, and leaves content
// cells empty; a folder without a skin.xml gets the mesh layout's buttons.
TEST(SkingenExternal, TheMixerBackgroundPicturesTheSkinsButtons) {
  ZvTempFolder out;
  const std::string skin = "corvastrelle/tonmesh/skins/mesh240/";
  out.Write(skin + "skin.xml",
            "<skin><screen size=\"240,268\"></screen>"
            "<celllist value=\"0,0,6:1,0,23:2,0,15:0-2,1,15\"></celllist>"
            "<cellboundsx value=\"2,41:44,83:86,125\"></cellboundsx>"
            "<cellboundsy value=\"17,36:39,54\"></cellboundsy></skin>");
  ASSERT_EQ(RunCommand(Quote(kSkingen) + " " + Quote(out.path()) + " 2>&1").status, 0);
  const ZvPngImage own = Decode(out.Read(skin + "screens/mxr_background.png"));
  ASSERT_EQ(own.width, 240);
  EXPECT_GT(LightPixels(own, 2, 17, 41, 36), 20) << "take";
  EXPECT_GT(LightPixels(own, 44, 17, 83, 36), 20) << "menu";
  EXPECT_EQ(LightPixels(own, 86, 17, 125, 36), 0) << "a content cell";
  EXPECT_EQ(LightPixels(own, 2, 39, 125, 54), 0) << "a row of content cells";
  // The 480 skin had no skin.xml: the mesh layout's menu button (column 5
  // of row 0 at twice the size).
  const ZvPngImage mesh =
      Decode(out.Read("corvastrelle/tonmesh/skins/mesh480/screens/mxr_background.png"));
  ASSERT_EQ(mesh.width, 480);
  EXPECT_GT(LightPixels(mesh, 372, 34, 411, 73), 20);
}

TEST(SkingenExternal, BadUsageFailsWithOneLine) {
  const CommandRun none = RunCommand(Quote(kSkingen) + " 2>&1");
  EXPECT_NE(none.status, 0);
  EXPECT_EQ(none.out.find('\n'), std::string::npos);
  EXPECT_NE(none.out.find("usage"), std::string::npos);
  const CommandRun blocked = RunCommand(Quote(kSkingen) + " /proc/no/such/place 2>&1");
  EXPECT_NE(blocked.status, 0);
  EXPECT_EQ(blocked.out.find('\n'), std::string::npos);
}

}  // namespace
