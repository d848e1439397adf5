// Recording and sharing as a person does it, in an X server (xvfb-run): a
// storage root whose options record 2 bars, the mix played, the record cell
// tapped and F2 pressed, twice (the mix plays on after each; the second time
// with a stand-in mail program on the program's PATH, whose mail offer is
// accepted); then the main menu's Share and the forum row; then a third
// recording once two mail programs are declared by desktop entries (the
// second is chosen from the list), and the record screen's list of
// recordings with the 'i' key's box, and one of them played to its end,
// which gives back the record list. Judged with soxi
// and sox (the recordings and all the program played), the stand-in's record
// of its arguments, xclip (the clipboard), tonmesh-text (the clipboard text
// imports as a mix) and xmllint (the mix). The steps are in
// record_window_drive.sh.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/app/window_test.h"
#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

TEST(TonmeshRecordWindow, RecordsTwoBarsTwiceMailsTheSecondAndSharesAForumText) {
  for (const char* tool : {"xvfb-run", "xdotool", "xclip", "sox", "soxi", "xmllint"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  folder.Write("storage/corvastrelle/tonmesh/configuration/options.xml",
               "<?xml version=\"1.0\"?>\n<options>\n<version value=\"2\"></version>\n"
               "<ringtone numberbars=\"2\" autonumber=\"1\" audiofilename=\"mix\" "
               "folderpath=\"corvastrelle/tonmesh/recordings\"></ringtone>\n</options>\n");
  ASSERT_EQ(CommandStatus("mkdir -p '" + out + "/storage/corvastrelle/tonmesh/recordings'"), 0);
  const std::string share = MainMenuButton("sharebutton");
  ASSERT_NE(share, "");
  // The walk's longest (three recordings, a replay) took nine minutes on a
  // loaded machine: its outer deadline, against a hang, is twenty.
  ASSERT_EQ(DriveProgram("tests/app/record_window_drive.sh", out,
                         ShippedRecordCell() + " " + share, 1200),
            0)
      << Read(out + "/xvfb.log");
  EXPECT_EQ(Read(out + "/log.txt"), "") << "stderr: " << Read(out + "/stderr");

  // The mix plays on after the first recording: the 10 s after its saved
  // message are as loud as the 4 s before it (the recording's two bars).
  const long saved = std::atol(Read(out + "/saved.txt").c_str());
  ASSERT_GT(saved, 4 * 44100L);
  auto rms = [&](long from, long length) {
    const std::string stat = Output("sox '" + out + "/out.wav' -n trim " + std::to_string(from) +
                                        "s " + std::to_string(length) + "s stat",
                                    out + "/window.txt");
    const size_t at = stat.find("RMS     amplitude:");
    return at == std::string::npos ? 0.0 : std::atof(stat.c_str() + at + 18);
  };
  const double before = rms(saved - 4 * 44100L, 4 * 44100L);
  const double after = rms(saved, 10 * 44100L);
  ASSERT_GT(before, 0.0);
  ASSERT_GT(after, 0.0);
  EXPECT_NEAR(20.0 * std::log10(after / before), 0.0, 3.0) << before << " then " << after;

  const std::string recordings = out + "/storage/corvastrelle/tonmesh/recordings/";
  for (const char* name : {"mix1.wav", "mix2.wav"}) {
    SCOPED_TRACE(name);
    const std::string wav = recordings + name;
    EXPECT_EQ(Output("soxi -r '" + wav + "'", out + "/r.txt"), "44100\n");
    EXPECT_EQ(Output("soxi -s '" + wav + "'", out + "/s.txt"), "176400\n");
    const std::string stat = Output("sox '" + wav + "' -n stat", out + "/stat.txt");
    const size_t rms = stat.find("RMS     amplitude:");
    ASSERT_NE(rms, std::string::npos) << stat;
    EXPECT_GT(std::atof(stat.c_str() + rms + 18), 0.0) << stat;
  }

  // The second recording went to the mail program by its file, with the
  // shipped subject and body.
  const std::string args = Read(out + "/xdg-email.args");
  const std::string want = std::string("--subject") + '\0' + "A Tonmesh recording" + '\0' +
                           "--body" + '\0' + "Made with Tonmesh.\r\n";
  EXPECT_EQ(args.substr(0, want.size()), want);
  const std::string attach = std::string("--attach") + '\0' + recordings + "mix2.wav" + '\0';
  ASSERT_GE(args.size(), attach.size());
  EXPECT_EQ(args.substr(args.size() - attach.size()), attach);

  // The third recording went to the second of the two declared mail
  // programs, started on a mailto address that attaches it; the first one
  // was never started.
  const std::string satchel = Read(out + "/satchel.args");
  std::string encoded;
  for (unsigned char c : recordings + "mix3.wav") {
    const bool plain = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    encoded += plain ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  const std::string start = "mailto:?subject=A%20Tonmesh%20recording&body=Made%20with%20Tonmesh.%0D%0A";
  const std::string end = "&attach=" + encoded + '\0';
  EXPECT_EQ(satchel.substr(0, start.size()), start);
  ASSERT_GE(satchel.size(), end.size());
  EXPECT_EQ(satchel.substr(satchel.size() - end.size()), end);
  EXPECT_FALSE(std::filesystem::exists(out + "/inkpot.args"));
  for (const char* shot : {"programs.png", "sent.png", "found.png", "info.png"})
    EXPECT_TRUE(std::filesystem::exists(out + "/" + shot)) << shot;
  // A recording of two bars (4 s) played from that list gives back the
  // record list at its end, not before (a busy machine only makes it later;
  // that it comes back at all, the drive script waits for up to a minute).
  const long replayed = std::atol(Read(out + "/replayed.txt").c_str());
  std::printf("the record list came back %ld ms after the recording started\n", replayed);
  EXPECT_GE(replayed, 3500) << "ms";
  // It was heard at the level it was recorded at: from its first sound on,
  // the output's RMS and peak are the file's, within 0.5 dB (the list's
  // first row is one of the three recordings).
  struct Level {
    double rms = 0, peak = 0;
  };
  auto level = [&](const std::string& soxArgs) {
    const std::string stat = Output("sox " + soxArgs + " stat", out + "/level.txt");
    auto field = [&](const char* name) {
      const size_t at = stat.find(name);
      return at == std::string::npos ? 0.0 : std::fabs(std::atof(stat.c_str() + stat.find(':', at) + 1));
    };
    return Level{field("RMS     amplitude"),
                 std::max(field("Maximum amplitude"), field("Minimum amplitude"))};
  };
  const long replayStart = std::atol(Read(out + "/replay_start").c_str()) / 4;
  bool atItsLevel = false;
  std::string levels;
  for (const char* name : {"mix1.wav", "mix2.wav", "mix3.wav"}) {
    const std::string wav = recordings + name;
    const long frames = std::atol(Output("soxi -s '" + wav + "'", out + "/s.txt").c_str());
    const Level file = level("'" + wav + "' -n");
    const Level heard = level("'" + out + "/out.wav' -n trim " + std::to_string(replayStart) +
                              "s silence 1 1 0.1% trim 0 " + std::to_string(frames) + "s");
    const double rmsDb = 20 * std::log10(heard.rms / file.rms);
    const double peakDb = 20 * std::log10(heard.peak / file.peak);
    levels += std::string(name) + ": RMS " + std::to_string(rmsDb) + " dB, peak " +
              std::to_string(peakDb) + " dB\n";
    if (std::fabs(rmsDb) <= 0.5 && std::fabs(peakDb) <= 0.5) atItsLevel = true;
  }
  EXPECT_TRUE(atItsLevel) << "the played recording against each file:\n" << levels;

  // The forum text imports as a mix that is a well-formed document.
  const std::string clip = Read(out + "/clip.txt");
  ASSERT_NE(clip.find("[tonmesh]"), std::string::npos) << clip;
  const std::string imported = out + "/import";
  ASSERT_EQ(CommandStatus("mkdir -p '" + imported + "'"), 0);
  const std::string tool = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-text";
  ASSERT_EQ(CommandStatus("TONMESH_STORAGE_ROOT='" + imported + "' '" + tool + "' import - < '" +
                       out + "/clip.txt' > '" + out + "/written.txt' 2> '" + out + "/import.err'"),
            0)
      << Read(out + "/import.err");
  std::string written = Read(out + "/written.txt");
  ASSERT_FALSE(written.empty());
  written = written.substr(0, written.find('\n'));
  EXPECT_EQ(CommandStatus("xmllint --noout '" + written + "'"), 0) << written;
}

}  // namespace
