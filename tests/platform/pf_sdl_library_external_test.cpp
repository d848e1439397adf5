// SDL and the forty libraries it brings are loaded only by what opens a
// window, a sound device or the system clipboard: a program that writes a
// WAV file starts without them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/common/window_test_support.h"

namespace {

// One note of half a second in a format-0 MIDI file.
const unsigned char kOneNote[] = {
    'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
    'M', 'T', 'r', 'k', 0, 0, 0, 13,
    0x00, 0x90, 0x3C, 0x5A, 0x83, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};

TEST(PfSdlLibrary, APlayerWritingAWavFileNeverLoadsSdl) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pf_sdl_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "one.mid", std::ios::binary)
      .write(reinterpret_cast<const char*>(kOneNote), sizeof kOneNote);
  const std::string player = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-play";
  // The dynamic loader names every library it opens, at start or later.
  const int status = RunShellCommand("LD_DEBUG=files '" + player + "' --wav '" +
                                     (dir / "out.wav").string() + "' '" +
                                     (dir / "one.mid").string() + "' > '" +
                                     (dir / "log").string() + "' 2>&1");
  const std::string log = ReadWholeFile((dir / "log").string());
  EXPECT_EQ(status, 0) << log;
  EXPECT_GT(std::filesystem::file_size(dir / "out.wav"), 44u);
  EXPECT_NE(log.find("libc.so"), std::string::npos) << "the loader said nothing";
  EXPECT_EQ(log.find("libSDL2"), std::string::npos);
  EXPECT_EQ(log.find("libpulse"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
