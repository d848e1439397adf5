// The program as a person meets it: started in an X server (xvfb-run), found
// by xdotool, looked at with ImageMagick's import, driven by keys; a second
// start while it runs; its frame dump checked by pngfix and against the
// screenshot. The steps are in tonmesh_window_drive.sh.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "gui/msmobile/zv_png.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Decode(const std::string& path, ZvPngImage* out) {
  const std::string bytes = Read(path);
  return ZvPng_Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out) == ZV_OK;
}

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, int> Shell(const std::string& text) {
  std::map<std::string, int> values;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    start = end + 1;
  }
  return values;
}

const uint8_t* At(const ZvPngImage& img, int x, int y) {
  return &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
}

TEST(TonmeshWindow, StartsShowsItsBarAnswersKeysAndEndsWithItsFrameDump) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "compare", "convert", "pngfix"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string program = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh";
  const std::string script =
      std::string(TONMESH_SOURCE_DIR) + "/tests/app/tonmesh_window_drive.sh";
  ASSERT_EQ(RunCommand("timeout 120 xvfb-run -a -s '-screen 0 1280x1024x24' bash '" + script + "' '" +
                out + "' '" + program + "' > '" + out + "/xvfb.log' 2>&1"),
            0)
      << Read(out + "/xvfb.log");
  EXPECT_EQ(Read(out + "/log.txt"), "") << "stderr: " << Read(out + "/first.stderr");

  // A 480x588 window: the host area over the 52-pixel bar.
  std::map<std::string, int> g = Shell(Read(out + "/geometry.txt"));
  EXPECT_EQ(g["WIDTH"], 480);
  EXPECT_EQ(g["HEIGHT"], 588);
  const int X = g["X"], Y = g["Y"];

  ZvPngImage shot;
  ASSERT_TRUE(Decode(out + "/shot1.png", &shot));
  ASSERT_GE(shot.width, X + 480);
  ASSERT_GE(shot.height, Y + 588);
  // White ink in both halves of the bar, on the bar's dark grey.
  int ink[2] = {0, 0};
  for (int y = Y + 536; y < Y + 588; ++y) {
    for (int x = X; x < X + 480; ++x) {
      const uint8_t* p = At(shot, x, y);
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++ink[x - X < 240 ? 0 : 1];
    }
  }
  EXPECT_GT(ink[0], 20);
  EXPECT_GT(ink[1], 20);
  EXPECT_LT(At(shot, X + 5, Y + 540)[0], 0x40);

  // The second start said so and left.
  EXPECT_EQ(Read(out + "/second.status"), "0\n");
  EXPECT_EQ(Read(out + "/second.stdout"), "Tonmesh is already running\n");
  EXPECT_EQ(Read(out + "/status"), "0\n");

  // The dump: a clean PNG of the host area, equal to what the screen showed.
  EXPECT_EQ(RunCommand("pngfix '" + out + "/dump.png' > /dev/null 2>&1"), 0);
  ZvPngImage dump;
  ASSERT_TRUE(Decode(out + "/dump.png", &dump));
  ASSERT_EQ(dump.width, 480);
  ASSERT_EQ(dump.height, 536);
  int differing = 0;
  for (int y = 0; y < 536; ++y) {
    for (int x = 0; x < 480; ++x) {
      const uint8_t* a = At(dump, x, y);
      const uint8_t* b = At(shot, X + x, Y + y);
      if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
