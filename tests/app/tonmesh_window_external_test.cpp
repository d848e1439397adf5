// The program as a person meets it: started in an X server (xvfb-run) with
// a storage root holding a pack "t" and a mix of two sox tones that the
// stored state names, found by xdotool, looked at with ImageMagick's
// import, driven by keys and clicks (the splash, space, a tap on a cell, F1
// and Exit), and heard through TONMESH_AUDIO=wav:. A second start while it
// runs says so and leaves. The steps are in tonmesh_window_drive.sh.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "gui/msmobile/zv_png.h"
#include "tests/app/window_test.h"
#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

bool Decode(const std::string& path, ZvPngImage* out) {
  const std::string bytes = Read(path);
  return ZvPng_Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out) == ZV_OK;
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

// The n-th "a,b" pair of key="a,b:c,d:..." in the text.
std::pair<int, int> Pair(const std::string& text, const std::string& key, int n) {
  size_t p = text.find(key + "=\"");
  if (p == std::string::npos) return {0, 0};
  p += key.size() + 2;
  for (int i = 0; i < n; ++i) p = text.find(':', p) + 1;
  const int a = std::atoi(text.c_str() + p);
  const int b = std::atoi(text.c_str() + text.find(',', p) + 1);
  return {a, b};
}

// Upward zero crossings of the left channel, by linear interpolation.
std::vector<double> Crossings(const std::vector<int16_t>& left, size_t from) {
  std::vector<double> at;
  for (size_t i = from + 1; i < left.size(); ++i) {
    if (left[i - 1] < 0 && left[i] >= 0) {
      const double d = static_cast<double>(left[i]) - left[i - 1];
      at.push_back(static_cast<double>(i - 1) + (d > 0 ? -left[i - 1] / d : 0));
    }
  }
  return at;
}

TEST(TonmeshWindow, PlaysTheStoredMixTakesATapAndEndsFromTheMenu) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert", "pngfix", "sox", "xmllint"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string pack = out + "/storage/corvastrelle/tonmesh/paks/t";
  ASSERT_EQ(CommandStatus("mkdir -p '" + pack + "'"), 0);
  folder.Write("storage/corvastrelle/tonmesh/paks/t/pak.xml",
               "<pak displayname=\"t\" tempo=\"120\" root=\"C\" scale=\"Major\"/>\n");
  // A bar at 120 bpm is 88200 frames at 44100 Hz.
  ASSERT_EQ(CommandStatus("sox -n -r 44100 -c 2 -b 16 '" + pack +
                       "/a.wav' synth 176400s sine 440 vol 0.4"),
            0);
  ASSERT_EQ(CommandStatus("sox -n -r 44100 -c 2 -b 16 '" + pack +
                       "/b.wav' synth 88200s sine 660 vol 0.4"),
            0);
  std::string mix =
      "<?xml version=\"1.0\"?>\n<tonmesh>\n<global type=\"0\" tempo=\"120\" root=\"C\">"
      "</global>\n<track id=\"0\">\n"
      "<cell id=\"0\" file=\"corvastrelle/tonmesh/paks/t/a.wav\"> </cell>\n"
      "<cell id=\"1\" file=\"corvastrelle/tonmesh/paks/t/b.wav\"> </cell>\n"
      "<cell id=\"2\" type=\"1\"> </cell>\n<cell id=\"3\" type=\"1\"> </cell>\n</track>\n"
      "</tonmesh>\n";
  folder.Write("storage/corvastrelle/tonmesh/paks/t/m.tonmesh", mix);
  folder.Write("storage/corvastrelle/tonmesh/configuration/state.xml",
               "<qmstate mode=\"mixer\" qmpath=\"corvastrelle/tonmesh/paks/t/m.tonmesh\" "
               "qmpak=\"t\"> </qmstate>");

  // Where to tap: cell 1 of track 0 (column 2, row 1) of the shipped skin,
  // and the menu's Exit button (its gui.xml is designed at half the host).
  const std::string skin = Read(std::string(TONMESH_SOURCE_DIR) +
                                "/content/corvastrelle/tonmesh/skins/mesh480/skin.xml");
  const auto xs = Pair(skin, "cellboundsx value", 2);
  const auto ys = Pair(skin, "cellboundsy value", 1);
  const int cellX = (xs.first + xs.second) / 2, cellY = (ys.first + ys.second) / 2;
  const auto cell0 = Pair(skin, "cellboundsx value", 1);
  const auto cell2 = Pair(skin, "cellboundsx value", 3);
  const std::string menu = Read(std::string(TONMESH_SOURCE_DIR) +
                                "/content/corvastrelle/gadgets/tonmesh_menu/gui.xml");
  const std::string exitAt = HostCentre(menu, "exitbutton");
  ASSERT_NE(exitAt, "");

  ASSERT_EQ(DriveProgram("tests/app/tonmesh_window_drive.sh", out,
                         std::to_string(cellX) + " " + std::to_string(cellY) + " " + exitAt),
            0)
      << Read(out + "/xvfb.log");
  EXPECT_EQ(Read(out + "/log.txt"), "") << "stderr: " << Read(out + "/first.stderr");

  // A 480x588 window: the host area over the 52-pixel bar, white ink in
  // both halves of the bar.
  std::map<std::string, int> g = Shell(Read(out + "/geometry.txt"));
  EXPECT_EQ(g["WIDTH"], 480);
  EXPECT_EQ(g["HEIGHT"], 588);
  const int X = g["X"], Y = g["Y"];
  ZvPngImage shot;
  ASSERT_TRUE(Decode(out + "/shot2.png", &shot));
  ASSERT_GE(shot.width, X + 480);
  ASSERT_GE(shot.height, Y + 588);
  int ink[2] = {0, 0};
  for (int y = Y + 536; y < Y + 588; ++y) {
    for (int x = X; x < X + 480; ++x) {
      const uint8_t* p = At(shot, x, y);
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++ink[x - X < 240 ? 0 : 1];
    }
  }
  EXPECT_GT(ink[0], 20) << "Menu";
  EXPECT_GT(ink[1], 20) << "Play";

  // The second start said so on stderr and left with a status that says
  // it did not start; Exit ended the first by itself (the drive script
  // answers no box, and waits a minute for the end).
  EXPECT_EQ(Read(out + "/second.status"), "1\n");
  EXPECT_EQ(Read(out + "/second.stderr"), "Tonmesh is already running\n");
  EXPECT_EQ(Read(out + "/second.stdout"), "");
  EXPECT_EQ(Read(out + "/status"), "0\n");
  std::printf("Exit ended the program in %d ms\n", std::atoi(Read(out + "/exit_ms").c_str()));

  // What was played: a from the start, b from a bar boundary after it.
  const std::string wav = Read(out + "/out.wav");
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
  ASSERT_EQ(CommandStatus("soxi -r '" + out + "/out.wav' > '" + out + "/rate.txt'"), 0);
  EXPECT_EQ(Read(out + "/rate.txt"), "44100\n");
  std::vector<int16_t> left;
  for (size_t i = 44; i + 3 < wav.size(); i += 4)
    left.push_back(static_cast<int16_t>(static_cast<uint16_t>(
        static_cast<uint8_t>(wav[i]) | (static_cast<uint16_t>(static_cast<uint8_t>(wav[i + 1])) << 8))));
  size_t first = 0;
  while (first < left.size() && std::abs(left[first]) < 40) ++first;
  ASSERT_LT(first, left.size()) << "nothing sounded";
  const std::vector<double> cross = Crossings(left, first > 2 ? first - 2 : 0);
  ASSERT_GT(cross.size(), 10u);
  // a starts at phase 0: its crossings lie whole periods after its start.
  const double period = 44100.0 / 440.0;
  double aStart = 0;
  int32_t n = 0;
  for (size_t i = 1; i < cross.size() && i <= 40; ++i) {
    aStart += cross[i] - std::round((cross[i] - (static_cast<double>(first) - 1)) / period) * period;
    ++n;
  }
  aStart /= n;
  double bStart = -1;
  for (size_t i = 1; i + 1 < cross.size(); ++i) {
    // 440 Hz crossings are 100.2 frames apart, 660 Hz ones 66.8.
    if (cross[i] - cross[i - 1] > 90 && cross[i + 1] - cross[i] < 75) {
      bStart = cross[i];
      break;
    }
  }
  ASSERT_GT(bStart, aStart) << "b never started";
  const double offset = bStart - aStart;
  const double bars = std::round(offset / 88200.0);
  RecordProperty("b_after_a_frames", std::to_string(offset));
  EXPECT_GE(bars, 1);
  EXPECT_NEAR(offset, bars * 88200.0, 4) << "b starts " << offset << " frames after a";

  // The volume turned down before the Exit: the options were written as a
  // well-formed document.
  EXPECT_EQ(CommandStatus("xmllint --noout '" + out +
                       "/storage/corvastrelle/tonmesh/configuration/options.xml'"),
            0);

  // The frame dump: a clean PNG of the host area, cell 0 of track 0 in the
  // track's colour (0xd04040), the empty cell 2 not.
  EXPECT_EQ(CommandStatus("pngfix '" + out + "/dump.png' > /dev/null 2>&1"), 0);
  ZvPngImage dump;
  ASSERT_TRUE(Decode(out + "/dump.png", &dump));
  ASSERT_EQ(dump.width, 480);
  ASSERT_EQ(dump.height, 536);
  auto trackColour = [&](int x, int y) {
    const uint8_t* p = At(dump, x, y);
    return std::abs(p[0] - 0xd0) < 12 && std::abs(p[1] - 0x40) < 12 && std::abs(p[2] - 0x40) < 12;
  };
  EXPECT_TRUE(trackColour(cell0.second - 3, cellY));
  EXPECT_FALSE(trackColour(cell2.second - 3, cellY));
}

}  // namespace
