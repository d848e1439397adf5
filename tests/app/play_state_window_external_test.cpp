// What the mixer shows of playing is what is heard, in the real window under
// Xvfb, driven by play_state_window_drive.sh: a recording of the stopped
// mix shows it playing and stops it again at its end; Stop (Space or the
// soft key) falls to silence instead of cutting the sound, and Play rises
// from it. Judged with sox on all the program played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/window_test.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// Runs the walk; the folder's out.wav is what the program played.
void Walk(const ZvTempFolder& folder, const std::string& walk, const std::string& more = "") {
  const std::string out = folder.path();
  const std::string program = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh";
  const std::string script =
      std::string(TONMESH_SOURCE_DIR) + "/tests/app/play_state_window_drive.sh";
  ASSERT_EQ(CommandStatus("timeout 600 bash '" TONMESH_SOURCE_DIR
                       "/tests/common/xvfb_auto.sh' -s '-screen 0 1280x1024x24' bash '" +
                       script + "' '" + out + "' '" + program + "' " + walk + " " + more +
                       " > '" + out + "/xvfb.log' 2>&1"),
            0)
      << Read(out + "/xvfb.log");
  EXPECT_EQ(Read(out + "/log.txt"), "") << "stderr: " << Read(out + "/stderr");
}

// The left channel of `length` frames of out.wav from frame `from`, as sox
// reads them (-1..1).
std::vector<double> Samples(const std::string& out, long from, long length) {
  const std::string text = Output("sox '" + out + "/out.wav' -t dat - trim " +
                                      std::to_string(from) + "s " + std::to_string(length) + "s",
                                  out + "/dat.txt");
  std::vector<double> left;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == ';') continue;
    double time = 0, l = 0;
    std::istringstream(line) >> time >> l;
    left.push_back(l);
  }
  return left;
}

double Peak(const std::vector<double>& v, size_t from, size_t to) {
  double peak = 0;
  for (size_t i = from; i < to && i < v.size(); ++i) peak = std::max(peak, std::fabs(v[i]));
  return peak;
}

double RmsDb(const std::vector<double>& v, size_t from, size_t to) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = from; i < to && i < v.size(); ++i, ++n) sum += v[i] * v[i];
  return n && sum > 0 ? 10.0 * std::log10(sum / static_cast<double>(n)) : -200.0;
}

long Number(const std::string& path) { return std::atol(Read(path).c_str()); }

// The centre of the n-th "a,b" pair of key="a,b:c,d:..." in the text.
int Centre(const std::string& text, const std::string& key, int n) {
  size_t p = text.find(key + "=\"");
  if (p == std::string::npos) return 0;
  p += key.size() + 2;
  for (int i = 0; i < n; ++i) p = text.find(':', p) + 1;
  return (std::atoi(text.c_str() + p) + std::atoi(text.c_str() + text.find(',', p) + 1)) / 2;
}

}  // namespace

TEST(TonmeshPlayStateWindow, ARecordingOfTheStoppedMixShowsItPlayingAndStopsItAtItsEnd) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "sox", "soxi"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  folder.Write("storage/corvastrelle/tonmesh/configuration/options.xml",
               "<?xml version=\"1.0\"?>\n<options>\n<version value=\"2\"></version>\n"
               "<ringtone numberbars=\"2\" autonumber=\"1\" audiofilename=\"mix\" "
               "folderpath=\"corvastrelle/tonmesh/recordings\"></ringtone>\n</options>\n");
  ASSERT_EQ(CommandStatus("mkdir -p '" + out + "/storage/corvastrelle/tonmesh/recordings'"), 0);
  // The record cell is column 1 of row 0 in the shipped skin.
  const std::string skin = Read(std::string(TONMESH_SOURCE_DIR) +
                                "/content/corvastrelle/tonmesh/skins/mesh480/skin.xml");
  Walk(folder, "record",
       std::to_string(Centre(skin, "cellboundsx value", 1)) + " " +
           std::to_string(Centre(skin, "cellboundsy value", 0)));
  const std::string recording = out + "/storage/corvastrelle/tonmesh/recordings/mix1.wav";
  const std::string stat = Output("sox '" + recording + "' -n stat", out + "/stat.txt");
  const size_t at = stat.find("RMS     amplitude:");
  ASSERT_NE(at, std::string::npos) << stat;
  EXPECT_GT(std::atof(stat.c_str() + at + 18), 0.01) << "the recording holds the mix";
  // What was heard while recording is the mix, and it ends with the
  // recording: the output stood still from the saved message on.
  const long start = Number(out + "/rec_start"), end = Number(out + "/rec_end");
  ASSERT_GT(end, start + 44100);
  const std::vector<double> heard = Samples(out, start, end - start);
  EXPECT_GT(RmsDb(heard, 0, heard.size()), -30.0);
}

TEST(TonmeshPlayStateWindow, StopFallsToSilenceAndPlayRisesFromIt) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "sox", "soxi"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  Walk(folder, "stop");
  for (const char* stop : {"stop1", "stop2"}) {
    SCOPED_TRACE(stop);
    const long at = Number(out + "/" + stop);
    ASSERT_GT(at, 4410);
    // The 100 ms before the stop and what follows it.
    const std::vector<double> v = Samples(out, at - 4410, 4410 + 441);
    ASSERT_GE(v.size(), 4410u);
    size_t last = 4410;  // the last sample heard before silence
    while (last > 0 && v[last - 1] == 0.0) --last;
    ASSERT_GT(last, 441u) << "the mix was heard before the stop";
    EXPECT_GT(RmsDb(v, last - 441, last - 220), -40.0) << "the mix sounded until the fall";
    EXPECT_LT(std::fabs(v[last - 1]), 0.01) << "the last sample before silence";
    EXPECT_LT(Peak(v, last - 44, last), 0.1) << "the last millisecond before silence";
    // The next play starts from silence.
    if (v.size() > 4410) {
      EXPECT_LT(std::fabs(v[4410]), 0.01) << "the first sample of Play";
    }
  }
}
