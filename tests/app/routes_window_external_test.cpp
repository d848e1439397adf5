// The routes to screens as a person takes them, in an X server (xvfb-run):
// the synth screen on a piece from the recent files and on a cell's file,
// the take screen from the take button, the cell clipboard's keys, the
// folder browser of the record screen and the options' sound bank; the
// mixer's keys after each screen and box that closes over it. The
// steps are in routes_window_drive.sh; what they left is judged with soxi,
// sox and xmllint.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/app/window_test.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// The RMS amplitude sox reports for a WAV file (from a byte offset of its
// data), or -1.
double Rms(const std::string& wav, const std::string& scratch, long skipBytes = 0) {
  const std::string trim = skipBytes > 0 ? " trim " + std::to_string(skipBytes / 4) + "s" : "";
  const std::string stat = Output("sox '" + wav + "' -n" + trim + " stat", scratch);
  const size_t at = stat.find("RMS     amplitude:");
  return at == std::string::npos ? -1 : std::atof(stat.c_str() + at + 18);
}

// A storage root in a temporary folder, the route driven over it.
class RouteWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xvfb-run", "xdotool", "import", "compare", "sox", "soxi", "xmllint"}) {
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    out_ = folder_.path();
    ASSERT_EQ(CommandStatus("mkdir -p '" + out_ + "/storage/corvastrelle/tonmesh/configuration'"), 0);
  }
  void Drive(const char* route) {
    const std::string program = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh";
    const std::string script =
        std::string(TONMESH_SOURCE_DIR) + "/tests/app/routes_window_drive.sh";
    ASSERT_EQ(CommandStatus("timeout 600 bash '" TONMESH_SOURCE_DIR "/tests/common/xvfb_auto.sh' -s '-screen 0 1280x1024x24' bash '" + script +
                         "' '" + out_ + "' '" + program + "' " + route + " > '" + out_ +
                         "/xvfb.log' 2>&1"),
              0)
        << Read(out_ + "/xvfb.log");
    EXPECT_EQ(Read(out_ + "/log.txt"), "") << "stderr: " << Read(out_ + "/stderr");
    EXPECT_EQ(Read(out_ + "/status"), "0\n");
  }
  std::string Tonmesh(const std::string& path) const {
    return out_ + "/storage/corvastrelle/tonmesh/" + path;
  }
  std::string State() const { return Read(Tonmesh("configuration/state.xml")); }

  ZvTempFolder folder_;
  std::string out_;
};

TEST_F(RouteWindow, TheShippedPieceOpensFromTheRecentFilesAndPlays) {
  Drive("piece");
  const std::string piece = "/corvastrelle/media/midi/redshift_effects.synvale";
  EXPECT_NE(State().find("mode=\"synvale\""), std::string::npos) << State();
  EXPECT_NE(State().find("svpath=\"" + piece + "\""), std::string::npos) << State();
  // The recent files hold the piece alone: the start's own mix is none.
  const std::string mru = Read(Tonmesh("mru.xml"));
  ASSERT_NE(mru.find(piece), std::string::npos) << mru;
  EXPECT_EQ(mru.find("opening.tonmesh"), std::string::npos) << mru;
  EXPECT_EQ(CommandStatus("xmllint --noout '" + Tonmesh("mru.xml") + "'"), 0);
  const long start = std::atol(Read(out_ + "/play_start").c_str());
  EXPECT_GT(Rms(out_ + "/out.wav", out_ + "/stat.txt", start), 0.003);
}

TEST_F(RouteWindow, ACellsOptionOpensItsMidiFileInTheSynthScreenWithTheKeys) {
  Drive("option");
  EXPECT_NE(State().find("<synvale svpath=\"corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/melody.mid\""),
            std::string::npos)
      << State();
  const long start = std::atol(Read(out_ + "/play_start").c_str());
  EXPECT_GT(Rms(out_ + "/out.wav", out_ + "/stat.txt", start), 0.003);
}

TEST_F(RouteWindow, TheTakeButtonRecordsATakeForTheCell) {
  Drive("take");
  // The folder question and the word on the silent input came before the
  // take and started none: the folder held nothing then.
  EXPECT_EQ(Read(out_ + "/before_take"), "");
  // Column 3 of track 2; no takes folder was chosen, so the selector's
  // first offer, the takes folder: one take there, nothing set aside.
  EXPECT_EQ(Output("ls '" + Tonmesh("takes") + "' | grep -c . ", out_ + "/n.txt"), "2\n")
      << Output("ls -la '" + Tonmesh("takes") + "'", out_ + "/ls.txt");
  const std::string take = Tonmesh("takes/take2_3_opening_ZV_GenMix1_DMaj");
  EXPECT_NE(Output("soxi -t '" + take + ".wav'", out_ + "/t.txt"), "") << "a WAV file";
  EXPECT_GT(std::atof(Output("soxi -D '" + take + ".wav'", out_ + "/d.txt").c_str()), 0.0);
  EXPECT_EQ(CommandStatus("xmllint --noout '" + take + "_tonmesh.xml'"), 0);
}

TEST_F(RouteWindow, CtrlCAndCtrlVCopyACell) { Drive("clipboard"); }

// The synth screen and the boxes are two walks, so that each takes its own
// time on a loaded machine.
TEST_F(RouteWindow, TheSynthScreenThatClosesGivesTheMixerItsKeysBack) { Drive("keys_back"); }

TEST_F(RouteWindow, EveryBoxThatClosesGivesTheMixerItsKeysBack) { Drive("keys_back_boxes"); }

TEST_F(RouteWindow, TheFolderBrowserMakesAndChoosesTheRecordingsFolder) {
  std::ofstream(Tonmesh("configuration/options.xml"))
      << "<?xml version=\"1.0\"?>\n<options>\n<version value=\"2\"></version>\n"
         "<ringtone showadv=\"1\" numberbars=\"2\" autonumber=\"1\" audiofilename=\"mix\">"
         "</ringtone>\n</options>\n";
  Drive("folder");
  const std::string wav = Tonmesh("recordings/live/mix1.wav");
  EXPECT_EQ(Output("soxi -s '" + wav + "'", out_ + "/s.txt"), "176400\n") << "two bars";
  EXPECT_GT(Rms(wav, out_ + "/stat.txt"), 0.0);
  const std::string options = Read(Tonmesh("configuration/options.xml"));
  EXPECT_NE(options.find("folderpath=\"corvastrelle/tonmesh/recordings/live\""), std::string::npos)
      << options;
  EXPECT_EQ(CommandStatus("xmllint --noout '" + Tonmesh("configuration/options.xml") + "'"), 0);
}

TEST_F(RouteWindow, TheSoundBankRowKeepsTheChosenBank) {
  Drive("bank");
  const std::string options = Read(Tonmesh("configuration/options.xml"));
  EXPECT_NE(options.find("file=\"corvastrelle/tonmesh/data/zv_gm.dls\""), std::string::npos)
      << options;
  EXPECT_EQ(CommandStatus("xmllint --noout '" + Tonmesh("configuration/options.xml") + "'"), 0);
}

}  // namespace
