// Nothing of the user's is replaced, as a person meets it in an X server
// (xvfb-run): a piece handed over through the clipboard is kept beside the
// user's piece of its name (import_names_window_drive.sh), and the synth
// screen's "Save as..." asks about the file as it will be written before it
// replaces it (synth_save_as_window_drive.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/zv_text.h"
#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

// Drives the real program inside a temporary storage tree and judges it by the files it leaves
// there. Each test fills the web folder, runs a shell script through DriveProgram, then compares
// that folder's files with copies held in memory or checksums taken beforehand. The order matters:
// whatever is compared later has to be captured before the drive starts. A missing tool skips the
// test instead of failing it.
TEST(UserFilesWindow, AHandedOverPieceIsKeptBesideTheUsersPieceOfItsName) {
  for (const char* tool : {"xvfb-run", "xdotool", "xclip", "convert", "unzip"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string web = out + "/storage/corvastrelle/media/web";
  ASSERT_EQ(RunShellCommand("mkdir -p '" + web + "'"), 0);
  // The piece handed over: the shipped default piece.
  const std::string zip = std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip";
  // The -p switch sends the archive member to standard output, so the piece lands directly in the
  // target file without the archive's folders.
  ASSERT_EQ(RunShellCommand("unzip -p '" + zip +
                            "' corvastrelle/media/midi/redshift_effects.synvale > '" + out +
                            "/piece.synvale'"),
            0);
  const std::string piece = ReadWholeFile(out + "/piece.synvale");
  ASSERT_GT(piece.size(), 100u);
  const ZvString data =
      ZvBase64_Encode(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), 0, 0);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the drive script is given its path.
  std::ofstream(out + "/text.txt", std::ios::binary)
      << "TonmeshPlugin.loadFile(\"Song.synvale\", \"" << data.c_str() << "\");";
  // The user's own Song, edited since an earlier import.
  const std::string own = piece.substr(0, piece.size() / 2) + "the user's own edit";
  // Half of the shipped piece plus a tail differs from the incoming piece, so the byte comparisons
  // below can tell a kept file from a replaced one.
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
  // Directory iteration has no specified order, so the names are sorted before the exact
  // comparison, which also catches a leftover or a third copy.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Song-2.synvale", "Song.synvale"}));
}

// The sums go to the parent folder so that the listing never becomes part of what it describes. A
// failed command gives an empty string, and the * pattern passes over hidden files.
std::string FolderSums(const std::string& folder) {
  return RunShellCommand("cd '" + folder + "' && sha256sum -- * > '" + folder + "/../sums.txt'") ==
                 0
             ? ReadWholeFile(folder + "/../sums.txt")
             : std::string();
}

// A mono 16-bit WAV of a 440 Hz sine, seconds long at 22,050 Hz.
std::string SineWav(int seconds) {
  // Three seconds make 66,150 frames, or 132,300 bytes of samples.
  const uint32_t frames = 22050u * static_cast<uint32_t>(seconds);
  std::string data;
  for (uint32_t i = 0; i < frames; ++i) {
    const int16_t v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 22050.0));
    data += static_cast<char>(v & 0xFF);
    data += static_cast<char>((v >> 8) & 0xFF);
  }
  // WAV numbers are stored low byte first; each cast keeps just the lowest eight bits of the
  // shifted value.
  auto u32 = [](uint32_t x) {
    return std::string{static_cast<char>(x), static_cast<char>(x >> 8), static_cast<char>(x >> 16),
                       static_cast<char>(x >> 24)};
  };
  auto u16 = [](uint16_t x) {
    return std::string{static_cast<char>(x), static_cast<char>(x >> 8)};
  };
  // The RIFF size leaves out its own first eight bytes: 4 for WAVE, 24 for the format chunk and 8
  // for the data header make 36, so three seconds give 132,336.
  return "RIFF" + u32(36 + static_cast<uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(1) +
         u16(1) + u32(22050) + u32(44100) + u16(2) + u16(16) + "data" +
         u32(static_cast<uint32_t>(data.size())) + data;
}

TEST(UserFilesWindow, SaveAsAsksAboutTheFileAsItWillBeWrittenAndReplacesOnlyAfterYes) {
  for (const char* tool : {"xvfb-run", "xdotool", "convert", "unzip", "sha256sum"}) {
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ZvTempFolder folder;
  const std::string out = folder.path();
  const std::string web = out + "/storage/corvastrelle/media/web";
  const std::string state = out + "/storage/corvastrelle/tonmesh/configuration";
  // Both folders must exist first, because an ofstream creates no folders and its failure would go
  // unnoticed here.
  ASSERT_EQ(RunShellCommand("mkdir -p '" + web + "' '" + state + "'"), 0);
  const std::string zip = std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip";
  ASSERT_EQ(RunShellCommand("unzip -p '" + zip +
                            "' corvastrelle/media/midi/redshift_effects.synvale > '" + web +
                            "/p.synvale'"),
            0);
  const std::string own = "the user's own piece, edited by hand";
  const std::string wav = SineWav(3);
  std::ofstream(web + "/mine.synvale", std::ios::binary) << own;
  std::ofstream(web + "/mine.wav", std::ios::binary) << wav;
  std::ofstream(state + "/state.xml")
      << "<qmstate mode=\"synvale\" qmpath=\"corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/"
         "opening.tonmesh\" qmpak=\"ZV_GenMix1_DMaj\"><synvale "
         "svpath=\"corvastrelle/media/web/p.synvale\" extmidi=\"0\"> </synvale></qmstate>";
  // Taken once all three files are in place, so it covers the user's piece, the WAV and the source
  // piece.
  const std::string before = FolderSums(web);
  ASSERT_NE(before, "");

  ASSERT_EQ(DriveProgram("tests/app/synth_save_as_window_drive.sh", out, ""), 0)
      << ReadWholeFile(out + "/xvfb.log");
  EXPECT_EQ(ReadWholeFile(out + "/log.txt"), "");
  EXPECT_EQ(ReadWholeFile(out + "/status"), "0\n");
  EXPECT_EQ(ReadWholeFile(out + "/stderr"), "");
  // No kept everything as it was.
  EXPECT_EQ(ReadWholeFile(out + "/after-no.txt"), before);
  // Yes replaced mine.synvale with the piece, and nothing else.
  const std::string afterYes = ReadWholeFile(out + "/after-yes.txt");
  for (const std::string& line : {std::string("  mine.wav\n"), std::string("  p.synvale\n")}) {
    const size_t at = before.find(line);
    ASSERT_NE(at, std::string::npos);
    // A SHA-256 sum is 64 hex digits and stands right before the two spaces, so stepping back 64
    // takes in the digest: 75 characters for mine.wav.
    EXPECT_NE(afterYes.find(before.substr(at - 64, 64 + line.size())), std::string::npos) << line;
  }
  EXPECT_EQ(ReadWholeFile(web + "/mine.wav"), wav);
  // The user's text begins with "the ", so these four bytes are enough to show that it was
  // replaced.
  EXPECT_EQ(ReadWholeFile(web + "/mine.synvale").substr(0, 4), "SYV2");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(web))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"mine.synvale", "mine.wav", "p.synvale"}));
}

}  // namespace
