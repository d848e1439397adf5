// The program driven by the keyboard alone under Xvfb: the cell action
// screen and "randomise a track" on the selected cell, the mix saved from
// the menu under a typed title, "New Empty" opened from the mix list, the
// saved mix opened again and saved under another title, and Exit. The steps
// are in app_keys_window_drive.sh.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "gui/msmobile/zv_png.h"
#include "tests/app/window_test.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// The text without its filename attributes.
std::string WithoutNames(std::string text) {
  for (size_t p; (p = text.find(" filename=\"")) != std::string::npos;) {
    const size_t end = text.find('"', p + 11);
    if (end == std::string::npos) break;
    text.erase(p, end + 1 - p);
  }
  return text;
}

// The n-th "a,b" pair of key="a,b:c,d:..." in the text.
std::pair<int, int> Pair(const std::string& text, const std::string& key, int n) {
  size_t p = text.find(key + "=\"");
  if (p == std::string::npos) return {0, 0};
  p += key.size() + 2;
  for (int i = 0; i < n; ++i) p = text.find(':', p) + 1;
  return {std::atoi(text.c_str() + p), std::atoi(text.c_str() + text.find(',', p) + 1)};
}

TEST(TonmeshKeysWindow, KeyboardOnlySaveOpenNewAndExit) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "xmllint"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  ASSERT_EQ(CommandStatus("mkdir -p '" + out + "/storage'"), 0);
  const std::string program = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh";
  const std::string script =
      std::string(TONMESH_SOURCE_DIR) + "/tests/app/app_keys_window_drive.sh";
  ASSERT_EQ(CommandStatus("timeout 600 bash '" TONMESH_SOURCE_DIR "/tests/common/xvfb_auto.sh' -s '-screen 0 1280x1024x24' bash '" + script +
                       "' '" + out + "' '" + program + "' > '" + out + "/xvfb.log' 2>&1"),
            0)
      << Read(out + "/xvfb.log");
  EXPECT_EQ(Read(out + "/log.txt"), "") << "stderr: " << Read(out + "/stderr");
  EXPECT_EQ(Read(out + "/status"), "0\n") << "stderr: " << Read(out + "/stderr");

  const std::string mixes = out + "/storage/corvastrelle/tonmesh/mixes/";
  const std::string first = Read(mixes + "Keys Mix.tonmesh");
  const std::string second = Read(mixes + "Keys Mix 2.tonmesh");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(CommandStatus("xmllint --noout '" + mixes + "Keys Mix.tonmesh' '" + mixes +
                       "Keys Mix 2.tonmesh'"),
            0);
  // The default pack's files fill it, and it says which pack it is of.
  EXPECT_NE(first.find("file=\"corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/"), std::string::npos);
  EXPECT_NE(first.find("pak=\"ZV_GenMix1_DMaj\""), std::string::npos);
  // The copy is the same mix but for its name.
  EXPECT_EQ(WithoutNames(first), WithoutNames(second));
  EXPECT_NE(second.find("filename=\"Keys Mix 2.tonmesh\""), std::string::npos) << second;

  // "New Empty" emptied the grid: the first track's first cell shows no
  // content (its track colour, 0xd04040, is gone).
  const std::string skin = Read(std::string(TONMESH_SOURCE_DIR) +
                                "/content/corvastrelle/tonmesh/skins/mesh480/skin.xml");
  const auto xs = Pair(skin, "cellboundsx value", 1);
  const auto ys = Pair(skin, "cellboundsy value", 1);
  const std::string shotBytes = Read(out + "/shot_empty.png");
  ZvPngImage shot;
  ASSERT_EQ(ZvPng_Decode(reinterpret_cast<const uint8_t*>(shotBytes.data()), shotBytes.size(), &shot),
            ZV_OK);
  const int x = xs.second - 4, y = (ys.first + ys.second) / 2;
  ASSERT_LT(x, shot.width);
  ASSERT_LT(y, shot.height);
  const uint8_t* p = &shot.rgba[(static_cast<size_t>(y) * shot.width + x) * 4];
  EXPECT_FALSE(std::abs(p[0] - 0xd0) < 16 && std::abs(p[1] - 0x40) < 16 && std::abs(p[2] - 0x40) < 16)
      << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
}

}  // namespace
