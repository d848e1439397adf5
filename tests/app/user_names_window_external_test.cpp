// Copies onto the user's own files through the program's window under
// Xvfb, as a person makes them (the steps are in
// user_names_window_drive.sh): Open, "Copy a mix...", Demo named "B" over
// the user's own B.tonmesh (tempo 77), and a cell's file list in copy mode,
// "beat" named "mine" over the user's own mine.wav (a 3 s tone) in the
// pack's folder. Each asks first; Enter (No, the default) keeps the user's
// file byte for byte, F1 (Yes) replaces it whole with the copy; an empty
// name is refused in a box and writes no hidden ".tonmesh" or ".wav".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// A 44,100 Hz stereo 16-bit WAV file of a 440 Hz tone.
std::string ToneWav(double seconds) {
  const uint32_t frames = static_cast<uint32_t>(seconds * 44100);
  const uint32_t bytes = frames * 4;
  std::string w;
  auto u32 = [&w](uint32_t v) {
    for (int i = 0; i < 4; ++i) w.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&w](uint16_t v) {
    w.push_back(static_cast<char>(v & 0xFF));
    w.push_back(static_cast<char>(v >> 8));
  };
  w = "RIFF";
  u32(36 + bytes);
  w += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(2);
  u32(44100);
  u32(44100 * 4);
  u16(4);
  u16(16);
  w += "data";
  u32(bytes);
  for (uint32_t f = 0; f < frames; ++f) {
    const auto s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * f / 44100.0));
    u16(static_cast<uint16_t>(s));
    u16(static_cast<uint16_t>(s));
  }
  return w;
}

std::vector<std::string> HiddenFiles(const std::string& root) {
  std::vector<std::string> hidden;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (name == ".tonmesh" || name == ".wav") hidden.push_back(e.path().string());
  }
  return hidden;
}

TEST(TonmeshUserNamesWindow, CopiesOntoTheUsersFilesAskAndEnterKeepsThem) {
  for (const char* tool : {"xdotool", "import", "convert", "Xvfb"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string mixes = "storage/corvastrelle/tonmesh/mixes/";
  const std::string pack = "storage/corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/";
  const std::string b =
      "<?xml version=\"1.0\"?>\n<tonmesh><version value=\"2\"> </version>"
      "<global tempo=\"77\"> </global></tonmesh>\n";
  const std::string mine = ToneWav(3.0);
  folder.Write(mixes + "B.tonmesh", b);
  folder.Write(pack + "mine.wav", mine);
  const std::string program = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh";
  const std::string script =
      std::string(TONMESH_SOURCE_DIR) + "/tests/app/user_names_window_drive.sh";
  ASSERT_EQ(RunShellCommand("timeout 900 bash '" TONMESH_SOURCE_DIR
                            "/tests/common/xvfb_auto.sh' -s '-screen 0 1280x1024x24' bash '" +
                            script + "' '" + out + "' '" + program + "' > '" + out +
                            "/xvfb.log' 2>&1"),
            0)
      << ReadWholeFile(out + "/xvfb.log");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "") << "stderr: " << ReadWholeFile(out + "/stderr1");
  EXPECT_EQ(ReadWholeFile(out + "/status"), "0\n") << ReadWholeFile(out + "/stderr1");

  // Enter, No: the user's files byte for byte.
  EXPECT_EQ(ReadWholeFile(out + "/B.no"), b);
  EXPECT_EQ(ReadWholeFile(out + "/mine.no"), mine);
  // F1, Yes: replaced whole by the copies, Demo (tempo 100) and the pack's
  // four-second beat.
  const std::string demo = ReadWholeFile(out + "/B.yes");
  EXPECT_NE(demo.find(" tempo=\"100\""), std::string::npos) << demo;
  EXPECT_EQ(ReadWholeFile(out + "/" + mixes + "B.tonmesh"), demo);
  if (HaveProgram("xmllint")) {
    EXPECT_EQ(RunShellCommand("xmllint --noout '" + out + "/B.yes'"), 0);
  }
  const std::string beat = ReadWholeFile(out + "/mine.yes");
  EXPECT_EQ(beat.size(), 705644u);
  EXPECT_EQ(beat.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(ReadWholeFile(out + "/" + pack + "mine.wav"), beat);
  // No hidden file from the empty names.
  EXPECT_EQ(HiddenFiles(out + "/storage"), std::vector<std::string>{});
}

}  // namespace
