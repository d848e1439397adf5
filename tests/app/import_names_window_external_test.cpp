// A piece handed over through the clipboard never replaces the user's piece
// of its name, as a person meets it in an X server (xvfb-run): with the
// user's own corvastrelle/media/web/Song.synvale in the storage root, the
// import of TonmeshPlugin.loadFile("Song.synvale", ...) from the main menu
// shows a box, keeps the user's file byte for byte, writes the piece as
// Song-2.synvale and opens it in the synth screen
// (import_names_window_drive.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/zv_text.h"
#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

TEST(ImportNamesWindow, AHandedOverPieceIsKeptBesideTheUsersPieceOfItsName) {
  for (const char* tool : {"xvfb-run", "xdotool", "xclip", "convert", "unzip"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string web = out + "/storage/corvastrelle/media/web";
  ASSERT_EQ(RunShellCommand("mkdir -p '" + web + "'"), 0);
  // The piece handed over: the shipped default piece.
  const std::string zip = std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip";
  ASSERT_EQ(RunShellCommand("unzip -p '" + zip +
                            "' corvastrelle/media/midi/redshift_effects.synvale > '" + out +
                            "/piece.synvale'"),
            0);
  const std::string piece = ReadWholeFile(out + "/piece.synvale");
  ASSERT_GT(piece.size(), 100u);
  const ZvString data =
      ZvBase64_Encode(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), 0, 0);
  std::ofstream(out + "/text.txt", std::ios::binary)
      << "TonmeshPlugin.loadFile(\"Song.synvale\", \"" << data.c_str() << "\");";
  // The user's own Song, edited since an earlier import.
  const std::string own = piece.substr(0, piece.size() / 2) + "the user's own edit";
  std::ofstream(web + "/Song.synvale", std::ios::binary) << own;

  ASSERT_EQ(DriveProgram("tests/app/import_names_window_drive.sh", out, "'" + out + "/text.txt'"),
            0)
      << ReadWholeFile(out + "/xvfb.log");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "");
  EXPECT_EQ(ReadWholeFile(out + "/status"), "0\n");
  EXPECT_EQ(ReadWholeFile(out + "/stderr"), "");
  EXPECT_EQ(ReadWholeFile(web + "/Song.synvale"), own);
  EXPECT_EQ(ReadWholeFile(web + "/Song-2.synvale"), piece);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(web))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Song-2.synvale", "Song.synvale"}));
}

}  // namespace
