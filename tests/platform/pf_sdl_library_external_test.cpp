// SDL and the forty libraries it brings are loaded only by what opens a
// window, a sound device or the system clipboard: a program that writes a
// WAV file starts without them. A library file that cannot be SDL (cut
// short, random bytes, empty, another library) is named in the one line a
// missing sound device or window gives, and nothing crashes.

#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/tool_run.h"
#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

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

TEST(PfSdlLibrary, ALibraryFileThatIsNoSdlGivesTheOneLineOfNoDevice) {
  Dl_info info{};
  ASSERT_TRUE(dladdr(reinterpret_cast<void*>(&SDL_GetTicks), &info) && info.dli_fname);
  const std::string sdl = ReadWholeFile(info.dli_fname);
  const std::string zlib = ReadWholeFile("/lib/x86_64-linux-gnu/libz.so.1");
  ZvTempFolder dir;
  dir.Write("one.mid", std::string(reinterpret_cast<const char*>(kOneNote), sizeof kOneNote));
  struct Library {
    const char* what;
    std::string bytes;
    const char* said;  // in the reason of the line
  };
  std::vector<Library> libraries = {
      {"cut short", sdl.substr(0, sdl.size() / 6), "is cut short"},
      {"random bytes", std::string(8192, '\x5a'), "invalid ELF header"},
      {"empty", "", "file too short"},
  };
  if (!zlib.empty()) libraries.push_back({"another library", zlib, "has no SDL_"});
  const std::string bin = std::string(TONMESH_BINARY_DIR) + "/bin/";
  struct Program {
    const char* what;
    std::vector<std::string> command;
    std::vector<std::string> settings;
    int status;
    const char* line;  // how its one line begins
  };
  const Program programs[] = {
      {"tonmesh-play to the sound card",
       {bin + "tonmesh-play", "--seconds", "0.2", dir / "one.mid"},
       {"TONMESH_AUDIO=sdl"},
       0,
       "tonmesh: no audio device ("},
      {"the program",
       {bin + "tonmesh"},
       {"TONMESH_AUDIO=null", "TONMESH_WINDOW=sdl", "DISPLAY=:64999", "SDL_VIDEODRIVER=x11"},
       1,
       "Tonmesh: no window could be opened: "},
  };
  for (const Library& l : libraries) {
    dir.Write(std::string(l.what) + "/libSDL2-2.0.so.0", l.bytes);
    for (const Program& p : programs) {
      SCOPED_TRACE(std::string(p.what) + " with " + l.what);
      std::vector<std::string> settings = p.settings;
      settings.push_back("LD_LIBRARY_PATH=" + (dir / l.what));
      settings.push_back("TONMESH_STORAGE_ROOT=" + (dir / "root"));
      const pid_t pid = ToolRun_Start(p.command, settings, dir / "log");
      ASSERT_GT(pid, 0);
      const int status = ToolRun_Wait(pid, 120);
      const std::string log = ReadWholeFile(dir / "log");
      ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ": " << log;
      EXPECT_EQ(WEXITSTATUS(status), p.status) << log;
      EXPECT_EQ(log.rfind(p.line, 0), 0u) << log;
      EXPECT_NE(log.find(l.said), std::string::npos) << log;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
  }
}

}  // namespace
