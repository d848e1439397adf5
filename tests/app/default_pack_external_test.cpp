// The default pack as built: its loops are whole bars at its 120 bpm
// (soxi), its opening mix is well-formed (xmllint) and sounds when played
// (tonmesh-play, sox).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

const std::string kPack =
    std::string(TONMESH_BINARY_DIR) + "/content/stage/corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj";

// The command's standard output, or "" with ok false when it failed.
std::string Output(const std::string& command, bool* ok) {
  ZvTempFolder t;
  const int status = std::system(("(" + command + ") > '" + (t / "out") + "' 2>/dev/null").c_str());
  *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::ifstream in(t / "out");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DefaultPack, LoopsAreWholeBarsAndTheOpeningMixPlays) {
  for (const char* tool : {"sox", "soxi", "xmllint"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  std::ifstream probe(kPack + "/pak.xml");
  if (!probe) GTEST_SKIP() << "content not built";
  for (const char* loop : {"d_beat.wav", "d_fill.wav", "bass.wav", "bassb.wav", "chords.wav"}) {
    SCOPED_TRACE(loop);
    bool ok = false;
    const long frames = std::atol(Output("soxi -s '" + kPack + "/" + loop + "'", &ok).c_str());
    ASSERT_TRUE(ok);
    EXPECT_GT(frames, 0);
    EXPECT_EQ(frames % 88200, 0);
    const long bars = frames / 88200;
    EXPECT_TRUE(bars == 1 || bars == 2 || bars == 4) << bars;
    EXPECT_EQ(Output("soxi -r '" + kPack + "/" + loop + "'", &ok), "44100\n");
  }
  bool ok = false;
  Output("xmllint --noout '" + kPack + "/opening.tonmesh' '" + kPack + "/pak.xml'", &ok);
  EXPECT_TRUE(ok);
  for (const char* file : {"melody.mid", "pad.genwold", "splash.png", "license.txt"}) {
    std::ifstream f(kPack + "/" + file);
    EXPECT_TRUE(f.good()) << file;
  }

  ZvTempFolder root;
  const std::string wav = root / "opening.wav";
  Output("TONMESH_STORAGE_ROOT='" + root.path() + "' '" + std::string(TONMESH_BINARY_DIR) +
             "/bin/tonmesh-play' --wav '" + wav + "' --seconds 6 '" + kPack + "/opening.tonmesh'",
         &ok);
  ASSERT_TRUE(ok);
  const std::string stat = Output("sox '" + wav + "' -n stat 2>&1", &ok);
  const size_t at = stat.find("RMS     amplitude:");
  ASSERT_NE(at, std::string::npos) << stat;
  EXPECT_GT(std::atof(stat.c_str() + at + 18), 0.01) << stat;
}

}  // namespace
