// The mixer screen in the real window under Xvfb, driven by
// mixer_window_drive.sh: the volume column's names and levels, the master
// volume moved by the keys on its row and by the pen through its slider
// pop-up (the knob follows, options.xml keeps the level), and the content
// list's preview of a shipped pack's file measured with sox.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/common/window_test_support.h"
#include "gui/msmobile/zv_png.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

struct Shot {
  ZvPngImage png;
  bool ok = false;
  explicit Shot(const std::string& path) {
    const std::string bytes = ReadWholeFile(path);
    ok = ZvPng_Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &png) == ZV_OK;
  }
  const uint8_t* At(int x, int y) const {
    return &png.rgba[(static_cast<size_t>(y) * png.width + x) * 4];
  }
  bool Near(int x, int y, uint32_t rgb, int tolerance = 24) const {
    const uint8_t* p = At(x, y);
    return std::abs(p[0] - int(rgb >> 16 & 0xFF)) < tolerance &&
           std::abs(p[1] - int(rgb >> 8 & 0xFF)) < tolerance &&
           std::abs(p[2] - int(rgb & 0xFF)) < tolerance;
  }
  // The middle of the knob's green run along row y, or -1.
  int KnobCentre(int y) const {
    int first = -1, last = -1;
    for (int x = 0; x < png.width; ++x) {
      if (!Near(x, y, 0x4CC060, 40)) continue;
      if (first < 0) first = x;
      last = x;
    }
    return first < 0 ? -1 : (first + last) / 2;
  }
};

TEST(TonmeshMixerWindow, VolumesByKeysAndPenAndAListPreviewThatSounds) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "compare", "sox"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  ASSERT_EQ(RunShellCommand("mkdir -p '" + out + "/storage'"), 0);
  const std::string program = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh";
  const std::string script = std::string(TONMESH_SOURCE_DIR) + "/tests/app/mixer_window_drive.sh";
  ASSERT_EQ(RunShellCommand("timeout 600 bash '" TONMESH_SOURCE_DIR "/tests/common/xvfb_auto.sh' -s '-screen 0 1280x1024x24' bash '" + script +
                       "' '" + out + "' '" + program + "' > '" + out + "/xvfb.log' 2>&1"),
            0)
      << ReadWholeFile(out + "/xvfb.log");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << "stderr: " << ReadWholeFile(out + "/stderr");
  EXPECT_EQ(ReadWholeFile(out + "/status"), "0\n");

  // The mesh480 skin: track 0's volume cell spans x 416-475, y 78-109; the
  // master volume's box y 488-511 with a 24-pixel knob.
  const Shot mixer(out + "/shot_mixer.png");
  ASSERT_TRUE(mixer.ok);
  int level = 0;
  for (int x = 416; x <= 475; ++x) level += mixer.Near(x, 108, 0x60C060);
  EXPECT_GT(level, 10) << "track 0's level line";
  int name = 0;
  for (int y = 80; y < 106; ++y)
    for (int x = 416; x <= 475; ++x) name += mixer.Near(x, y, 0xFFFFFF, 40);
  EXPECT_GT(name, 20) << "track 0's name";
  const int start = mixer.KnobCentre(505);
  const Shot keys(out + "/shot_keys.png");
  const Shot pen(out + "/shot_pen.png");
  ASSERT_TRUE(keys.ok && pen.ok);
  const int afterKeys = keys.KnobCentre(505);
  const int afterPen = pen.KnobCentre(505);
  EXPECT_GT(start, 420) << "the knob starts at the loud end";
  EXPECT_NEAR(afterKeys, start - 3 * 8 * 447 / 127, 6) << "three steps of 8";
  EXPECT_LT(afterPen, 40) << "a tap at the pop-up's left end";
  const std::string options = ReadWholeFile(out + "/storage/corvastrelle/tonmesh/configuration/options.xml");
  const size_t v = options.find("<volume midi=\"");
  ASSERT_NE(v, std::string::npos) << options;
  EXPECT_LE(std::atoi(options.c_str() + v + 14), 10);

  // The preview: the only sound of the stopped mixer, well above silence.
  const std::string stats = Output("sox '" + out + "/out.wav' -n stats 2>&1");
  const size_t rms = stats.find("RMS lev dB");
  const size_t length = stats.find("Length s");
  ASSERT_NE(rms, std::string::npos) << stats;
  ASSERT_NE(length, std::string::npos) << stats;
  EXPECT_GT(std::strtod(stats.c_str() + rms + 10, nullptr), -40.0) << stats;
  EXPECT_GT(std::strtod(stats.c_str() + length + 8, nullptr), 1.4) << stats;
}

}  // namespace
