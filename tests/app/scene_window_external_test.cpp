// Routes of the performer in an X server (xvfb-run): a whole column started
// by its key and by the armed cell action, the pack's splash picture as the
// pack becomes current, the pack's about box, the equaliser switched off
// and on again, and OK on the options list. The steps are in
// scene_window_drive.sh; what they left is judged with sox and xmllint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// The RMS amplitude sox reports for the WAV file from a byte offset of its
// data, or -1.
double RmsFrom(const std::string& wav, const std::string& scratch, long skipBytes) {
  const std::string trim = skipBytes > 0 ? " trim " + std::to_string(skipBytes / 4) + "s" : "";
  RunShellCommand("sox '" + wav + "' -n" + trim + " stat > '" + scratch + "' 2>&1");
  const std::string stat = ReadWholeFile(scratch);
  const size_t at = stat.find("RMS     amplitude:");
  return at == std::string::npos ? -1 : std::atof(stat.c_str() + at + 18);
}

class SceneWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xvfb-run", "xdotool", "import", "convert", "compare", "sox", "xmllint"}) {
      if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    out_ = folder_.path();
    ASSERT_EQ(RunShellCommand("mkdir -p '" + out_ + "/storage/corvastrelle/tonmesh/configuration'"), 0);
  }
  void Drive(const char* route) {
    const std::string program = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh";
    const std::string script = std::string(TONMESH_SOURCE_DIR) + "/tests/app/scene_window_drive.sh";
    ASSERT_EQ(RunShellCommand("timeout 600 bash '" TONMESH_SOURCE_DIR "/tests/common/xvfb_auto.sh' -s '-screen 0 1280x1024x24' bash '" + script +
                              "' '" + out_ + "' '" + program + "' " + route + " > '" + out_ +
                              "/xvfb.log' 2>&1"),
              0)
        << ReadWholeFile(out_ + "/xvfb.log");
    EXPECT_EQ(ReadWholeFile(out_ + "/log.txt"), "") << "stderr: " << ReadWholeFile(out_ + "/stderr");
    EXPECT_EQ(ReadWholeFile(out_ + "/status"), "0\n");
  }
  // The mix was silent before the column started and plays after it.
  void ExpectTheColumnPlays() {
    const long start = std::atol(ReadWholeFile(out_ + "/play_start").c_str());
    EXPECT_GT(RmsFrom(out_ + "/out.wav", out_ + "/stat.txt", start), 0.003);
  }
  std::string Options() const {
    return ReadWholeFile(out_ + "/storage/corvastrelle/tonmesh/configuration/options.xml");
  }

  ZvTempFolder folder_;
  std::string out_;
};

TEST_F(SceneWindow, TheKeyLOnACellStartsItsWholeColumn) {
  Drive("column_key");
  ExpectTheColumnPlays();
}

TEST_F(SceneWindow, ATapWithTheColumnActionArmedStartsTheWholeColumn) {
  Drive("column_pen");
  ExpectTheColumnPlays();
}

TEST_F(SceneWindow, TheDefaultPackShowsItsSplashWhenItBecomesCurrentUntilAKey) {
  Drive("pack_splash");
}

TEST_F(SceneWindow, TheKeyIShowsThePacksAboutBoxAndOkClosesIt) { Drive("pack_info"); }

TEST_F(SceneWindow, TheEqualiserGoesOffAndOnAgainAndTheOptionsKeepIt) {
  Drive("eq_bypass");
  EXPECT_NE(Options().find("<fxeqbypass value=\"0\">"), std::string::npos) << Options();
  EXPECT_EQ(RunShellCommand("xmllint --noout '" + out_ +
                            "/storage/corvastrelle/tonmesh/configuration/options.xml'"),
            0);
}

TEST_F(SceneWindow, OkOnTheOptionsListGoesBackToTheMixer) { Drive("options_ok"); }

}  // namespace
