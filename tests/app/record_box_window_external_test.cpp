// A recording and the boxes around it, as a person meets them in an X
// server (xvfb-run) on a storage root whose options name no recordings
// folder: the folder chosen at the first Record is kept in the options at
// once; a recording that ends while Save's title box is open is finished
// under the box, and its saved message follows the box; a recording a
// SIGKILL cut off is kept at the next start and named in one line and a
// box; one stopped at once keeps no file. Judged with soxi. The steps are in
// record_box_window_drive.sh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/app/window_test.h"
#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

TEST(TonmeshRecordBoxWindow, ARecordingEndingUnderABoxIsFinishedAndOneCutOffIsKept) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert", "compare", "soxi"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  folder.Write("storage/corvastrelle/tonmesh/configuration/options.xml",
               "<?xml version=\"1.0\"?>\n<options>\n<version value=\"2\"></version>\n"
               "<ringtone numberbars=\"8\" autonumber=\"1\" audiofilename=\"mix\">"
               "</ringtone>\n</options>\n");
  const std::string save = MainMenuButton("savebutton");
  ASSERT_NE(save, "");
  ASSERT_EQ(DriveProgram("tests/app/record_box_window_drive.sh", out,
                         ShippedRecordCell() + " " + save, 900),
            0)
      << Read(out + "/xvfb.log");
  EXPECT_EQ(Read(out + "/log.txt"), "") << "stderr: " << Read(out + "/stderr1") << Read(out + "/stderr");
  EXPECT_EQ(Read(out + "/folder_kept"), "folder\n") << "the options kept the chosen folder at once";
  EXPECT_EQ(Read(out + "/under_box"), "finished\nbox\n")
      << "the recording was finished while the title box stayed open";
  EXPECT_EQ(Read(out + "/told"), "told\n") << "the saved message came after the title box";

  // The recording finished under the box is whole: 8 bars at 120 beats a
  // minute.
  const std::string recordings = out + "/storage/corvastrelle/tonmesh/recordings/";
  EXPECT_NEAR(std::atof(Output("soxi -D '" + recordings + "mix1.wav'", out + "/d1.txt").c_str()),
              16.0, 0.1);
  // The one SIGKILL cut off is kept at the next start under its own name,
  // up to its last write, and that start named it.
  const long killed = std::atol(Read(out + "/killed_size").c_str());
  ASSERT_GT(killed, 44);
  EXPECT_FALSE(std::filesystem::exists(recordings + "mix2.wav.part"));
  EXPECT_EQ(std::filesystem::exists(recordings + "mix2.wav")
                ? static_cast<long>(std::filesystem::file_size(recordings + "mix2.wav"))
                : 0L,
            killed);
  const long frames =
      std::atol(Output("soxi -s '" + recordings + "mix2.wav'", out + "/s2.txt").c_str());
  EXPECT_GT(frames, 0);
  EXPECT_LE(frames, (killed - 44) / 4);
  EXPECT_NE(Read(out + "/stderr2").find("mix2.wav.part is a recording a stopped program left"),
            std::string::npos)
      << Read(out + "/stderr2");
  EXPECT_EQ(Read(out + "/kept_box"), "kept\n") << "the window named the kept recording in a box";
  // A recording stopped before anything of it was heard keeps no file of a
  // header alone: whatever is kept holds sound.
  const std::string third = recordings + "mix3.wav";
  if (std::filesystem::exists(third)) {
    EXPECT_GT(std::atol(Output("soxi -s '" + third + "'", out + "/s3.txt").c_str()), 0)
        << std::filesystem::file_size(third) << " bytes";
  }
  EXPECT_FALSE(std::filesystem::exists(third + ".part"));
}

}  // namespace
