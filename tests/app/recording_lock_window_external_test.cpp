// The start of the program, as a person meets it in an X server (xvfb-run),
// while tonmesh-play records into the same recordings folder: the recording
// under way is left to its writer, which finishes it whole under its name
// over the user's older file; other programs' files of recording names, an
// empty one and bytes of no format stay byte for byte and are not named;
// a last mix whose pack is not installed is named in a line and in the
// "Last mix not opened" box, and the state still names it after the run.
// Judged with soxi and xmllint. The steps are in
// recording_lock_window_drive.sh.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/app/window_test.h"
#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// The canonical header of a 16-bit stereo WAV stating data bytes.
std::string WavHeader(uint32_t data) {
  std::string h = "RIFF....WAVEfmt ";
  auto le = [&h](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h += static_cast<char>(v >> (8 * i));
  };
  le(16, 4);
  le(1, 2);
  le(2, 2);
  le(44100, 4);
  le(176400, 4);
  le(4, 2);
  le(16, 2);
  h += "data";
  le(data, 4);
  const uint32_t riff = 36 + data;
  std::memcpy(&h[4], &riff, 4);
  return h;
}

TEST(TonmeshRecordingLockWindow, TheStartLeavesARecordingUnderWayAndOtherProgramsFiles) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert", "soxi", "sox", "xmllint"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string tree = "storage/corvastrelle/tonmesh/";
  folder.Write(tree + "configuration/options.xml",
               "<?xml version=\"1.0\"?>\n<options>\n<version value=\"2\"></version>\n"
               "<ringtone autonumber=\"0\" audiofilename=\"mix\"></ringtone>\n</options>\n");
  // The user's older recording of the name tonmesh-play writes.
  std::filesystem::create_directories(out + "/" + tree + "recordings");
  ASSERT_EQ(CommandStatus("sox -n -r 44100 -c 2 -b 16 '" + out + "/" + tree +
                          "recordings/mix.wav' synth 3 sine 330 2>/dev/null"),
            0);
  ASSERT_EQ(CommandStatus("sox -n -r 44100 -c 2 -b 16 '" + out +
                          "/sine.wav' synth 6 sine 440 vol 0.5 2>/dev/null"),
            0);
  // Other programs' files under recording names: a download cut short
  // (its header states more than it holds), an empty file, random bytes.
  std::string noise(1000, '\0');
  uint32_t x = 1234;
  for (char& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  const struct {
    const char* name;
    std::string bytes;
  } foreign[] = {{"mix7.wav.part", WavHeader(5000000) + std::string(30000, '\x10')},
                 {"mix8.wav.part", ""},
                 {"mix9.wav.part", noise}};
  for (const auto& f : foreign) folder.Write(tree + "recordings/" + f.name, f.bytes);
  // The last mix, of a pack on a card that is not inserted.
  const std::string alpha = "corvastrelle/tonmesh/mixes/Alpha.tonmesh";
  folder.Write("storage/" + alpha,
               "<?xml version=\"1.0\"?>\n<tonmesh><global tempo=\"90\" pak=\"OnTheCard\">"
               "</global></tonmesh>\n");
  folder.Write(tree + "configuration/state.xml", "<qmstate mode=\"mixer\" qmpath=\"" + alpha +
                                       "\" qmpak=\"OnTheCard\"> </qmstate>");

  ASSERT_EQ(DriveProgram("tests/app/recording_lock_window_drive.sh", out,
                         "'" TONMESH_BINARY_DIR "/bin/tonmesh-play' '" + out + "/sine.wav'", 600),
            0)
      << Read(out + "/xvfb.log");
  const std::string said = Read(out + "/stderr");
  EXPECT_EQ(Read(out + "/log.txt"), "") << said;
  EXPECT_EQ(Read(out + "/part_seen"), "part\n");
  EXPECT_EQ(Read(out + "/box"), "box\n") << "the last mix's box came and went";

  // tonmesh-play finished its recording whole, under its own name.
  const std::string recordings = out + "/" + tree + "recordings/";
  EXPECT_EQ(Read(out + "/play_status"), "0\n") << Read(out + "/play_stderr");
  EXPECT_EQ(Output("soxi -s '" + recordings + "mix.wav'", out + "/s.txt"), "352800\n")
      << "eight seconds";
  EXPECT_FALSE(std::filesystem::exists(recordings + "mix1.wav"));
  EXPECT_FALSE(std::filesystem::exists(recordings + "mix.wav.part"));
  EXPECT_EQ(said.find("mix.wav"), std::string::npos) << said;
  for (const auto& f : foreign) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(Read(recordings + f.name), f.bytes);
    EXPECT_EQ(said.find(std::string(f.name, 4)), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(recordings + std::string(f.name, 8)));
  }

  // One line for the last mix, and the state still names it.
  EXPECT_NE(said.find("mixes/Alpha.tonmesh needs the pack \"OnTheCard\", which is not installed; "
                      "it is kept as it is"),
            std::string::npos)
      << said;
  EXPECT_EQ(Read(out + "/status"), "0\n");
  const std::string state = out + "/" + tree + "configuration/state.xml";
  EXPECT_EQ(Output("xmllint --noout '" + state + "'", out + "/lint.txt"), "");
  EXPECT_EQ(Output("xmllint --xpath 'string(/qmstate/@qmpath)' '" + state + "'", out + "/path.txt"),
            alpha + "\n");
  EXPECT_EQ(Output("xmllint --xpath 'string(/qmstate/@qmpak)' '" + state + "'", out + "/pak.txt"),
            "OnTheCard\n");
}

}  // namespace
