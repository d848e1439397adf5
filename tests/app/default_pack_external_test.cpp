// The shipped packs as built: the default pack's loops are whole bars at its
// 120 bpm (soxi), its opening mix is well-formed (xmllint) and sounds when
// played (tonmesh-play, sox); every pack's opening mix and the synth
// editor's piece play about equally loud and never clip; every part plays
// on the row the skins name after it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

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

// A figure of sox's "stat" output ("RMS     amplitude:"), -1 when missing.
double SoxStat(const std::string& stat, const std::string& label) {
  const size_t at = stat.find(label);
  return at == std::string::npos ? -1.0 : std::atof(stat.c_str() + at + label.size());
}

double Dbfs(double amplitude) { return amplitude > 0 ? 20.0 * std::log10(amplitude) : -999.0; }

// The label of each row of a skin's grid ("colour,label:colour,label...").
std::vector<std::string> TrackLabels(const std::string& skin) {
  std::vector<std::string> labels;
  const size_t at = skin.find(" tracks=\"");
  if (at == std::string::npos) return labels;
  const size_t from = at + 9;
  const std::string list = skin.substr(from, skin.find('"', from) - from);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(start, end - start);
    const size_t comma = entry.find(',');
    labels.push_back(comma == std::string::npos ? "" : entry.substr(comma + 1));
    start = end + 1;
  }
  return labels;
}

// What a shipped file plays, by its name: the label its row must carry.
std::string RoleOf(const std::string& file) {
  const std::string name = file.substr(file.rfind('/') + 1);
  static const std::pair<const char*, const char*> kRoles[] = {
      {"d_", "Drums"}, {"drums", "Drums"}, {"fill", "Drums"}, {"bass", "Bass"},
      {"chords", "Chords"}, {"melody", "Lead"}, {"pad", "Pad"}};
  for (const auto& r : kRoles)
    if (name.rfind(r.first, 0) == 0) return r.second;
  return "?";
}

}  // namespace

// Every shipped mix puts each part on the row the skins name after it: the
// drums on "Drums", the bass on "Bass", the melody on "Lead" and so on.
TEST(DefaultPack, EveryShippedMixPlaysEachPartOnTheRowNamedForIt) {
  const std::string content = std::string(TONMESH_SOURCE_DIR) + "/content/corvastrelle/tonmesh/";
  std::vector<std::vector<std::string>> skins;
  for (const char* skin : {"mesh240", "mesh480"}) {
    skins.push_back(TrackLabels(ReadWholeFile(content + "skins/" + skin + "/skin.xml")));
    ASSERT_EQ(skins.back().size(), 12u) << skin;
  }
  int mixes = 0;
  for (const auto& pack : std::filesystem::directory_iterator(content + "paks")) {
    for (const auto& entry : std::filesystem::directory_iterator(pack.path())) {
      if (entry.path().extension() != ".tonmesh") continue;
      SCOPED_TRACE(entry.path().string());
      ++mixes;
      const std::string mix = ReadWholeFile(entry.path().string());
      int parts = 0;
      for (size_t at = mix.find("<track id=\""); at != std::string::npos;
           at = mix.find("<track id=\"", at + 1)) {
        const size_t track = static_cast<size_t>(std::atoi(mix.c_str() + at + 11));
        const size_t end = mix.find("</track>", at);
        ASSERT_LT(track, 12u);
        for (size_t f = mix.find("file=\"", at); f < end; f = mix.find("file=\"", f + 1)) {
          const std::string file = mix.substr(f + 6, mix.find('"', f + 6) - f - 6);
          ++parts;
          for (const auto& labels : skins) EXPECT_EQ(labels[track], RoleOf(file)) << file;
        }
      }
      EXPECT_GT(parts, 0);
    }
  }
  EXPECT_EQ(mixes, 7) << "the opening mixes of the seven packs";
}

// A musician going from pack to pack hears no jump in loudness: 30 s of
// every pack's opening mix, and the synth editor's piece, rendered as the
// program plays them, lie within 3 dB RMS of each other, and no peak
// reaches -1 dBFS.
TEST(DefaultPack, EveryPacksOpeningMixPlaysAsLoudAsTheOthersWithoutClipping) {
  if (!HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
  const std::string stage = std::string(TONMESH_BINARY_DIR) + "/content/stage/corvastrelle/";
  const std::string paks = stage + "tonmesh/paks/";
  std::ifstream probe(paks + "genmix1/opening.tonmesh");
  if (!probe) GTEST_SKIP() << "content not built";
  const std::vector<std::string> pieces = {
      paks + "ZV_GenMix1_DMaj/opening.tonmesh", paks + "demo/demo.tonmesh",
      paks + "genmix1/opening.tonmesh",         paks + "genmix2/opening.tonmesh",
      paks + "genmix3/opening.tonmesh",         paks + "genmix4/opening.tonmesh",
      paks + "genmix5/opening.tonmesh",         stage + "media/midi/redshift_effects.synvale"};
  ZvTempFolder root;
  std::string renders;
  for (size_t i = 0; i < pieces.size(); ++i) {
    renders += "TONMESH_STORAGE_ROOT='" + root.path() + "' '" + std::string(TONMESH_BINARY_DIR) +
               "/bin/tonmesh-play' --seed 1 --wav '" + (root / (std::to_string(i) + ".wav")) +
               "' --seconds 30 '" + pieces[i] + "' & ";
  }
  bool ok = false;
  Output(renders + "wait", &ok);
  double loudest = -999.0, quietest = 999.0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE(pieces[i]);
    const std::string stat =
        Output("sox '" + (root / (std::to_string(i) + ".wav")) + "' -n stat 2>&1", &ok);
    ASSERT_TRUE(ok) << stat;
    // The mixes play on; the piece ends after its four bars (10 s) and
    // its last notes ring out.
    const bool piece = i + 1 == pieces.size();
    const double length = SoxStat(stat, "Length (seconds):");
    if (piece) {
      EXPECT_GE(length, 9.5);
      EXPECT_LE(length, 14.0);
    } else {
      EXPECT_NEAR(length, 30.0, 0.01);
    }
    const double rms = Dbfs(SoxStat(stat, "RMS     amplitude:"));
    const double peak = std::max(Dbfs(SoxStat(stat, "Maximum amplitude:")),
                                 Dbfs(-SoxStat(stat, "Minimum amplitude:")));
    std::printf("%-60s RMS %6.1f dBFS, peak %5.1f dBFS\n",
                pieces[i].substr(stage.size()).c_str(), rms, peak);
    EXPECT_LT(peak, -1.0);
    loudest = std::max(loudest, rms);
    quietest = std::min(quietest, rms);
  }
  EXPECT_LE(loudest - quietest, 3.0) << "loudest " << loudest << " dBFS, quietest " << quietest;
}
