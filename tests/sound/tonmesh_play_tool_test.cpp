// tonmesh-play as it is given what it cannot take: a FIFO given as an
// input is refused at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/tool_run.h"
#include "tests/foundation/zv_temp_folder.h"
#include "tests/sound/dls_test_helper.h"
#include "tests/sound/smf_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// tonmesh-play with the storage root given, its output into log.
pid_t Start(const std::string& root, const std::vector<std::string>& arguments,
            const std::string& log) {
  std::vector<std::string> command = {dlstest::ToolPath("tonmesh-play")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return ToolRun_Start(command, {"TONMESH_STORAGE_ROOT=" + root}, log);
}

int Wait(pid_t pid, int seconds) { return ToolRun_Wait(pid, seconds); }

// A note of a second, looped by --loop for as long as the render goes.
void WriteSong(const std::string& path) {
  smf::WriteFile(path, smf::File(0, 480, {smf::Track({{0, {0x90, 69, 110}}, {960, {0x80, 69, 0}}})}));
}

// Every input is read as a regular file: a FIFO in any place a file is
// named ends the run at once with one line, before anything is written.
TEST(TonmeshPlayInputs, AFifoGivenAsAnInputIsRefusedAtOnce) {
  struct Case {
    const char* fifo;
    std::vector<std::string> args;  // after --wav OUT; IN and SONG stand for their paths
  };
  const Case cases[] = {
      {"in.wav", {"IN"}},
      {"in.ogg", {"IN"}},
      {"in.genwold", {"IN"}},
      {"in.synvale", {"IN"}},
      {"in.mid", {"IN"}},
      {"in.wav", {"SONG", "IN"}},
      {"cell.wav", {"--seconds", "1", "--grid", "0,0=IN"}},
      {"mix.tonmesh", {"--seconds", "1", "IN"}},
      {"bank.dls", {"--bank", "IN", "SONG"}},
  };
  for (const Case& c : cases) {
    ZvTempFolder dir;
    fs::create_directories(dir / "in");
    WriteSong(dir / "in/song.mid");
    const std::string fifo = dir / c.fifo;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> args = {"--wav", dir / "out.wav"};
    std::string line;
    for (const std::string& a : c.args) {
      std::string arg = a;
      const size_t in = arg.find("IN");
      if (arg == "SONG") arg = dir / "in/song.mid";
      if (in != std::string::npos) arg.replace(in, 2, fifo);
      args.push_back(arg);
      line += " " + arg;
    }
    SCOPED_TRACE(line);
    const auto started = Clock::now();
    const pid_t pid = Start(dir / "in", args, dir / "in/log");
    ASSERT_GT(pid, 0);
    const int status = Wait(pid, 30);
    const std::string log = dir.Read("in/log");
    ASSERT_NE(status, -1) << "tonmesh-play waited on the FIFO";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << log;
    EXPECT_EQ(log, "tonmesh-play: " + fifo + ": is a FIFO, not a regular file\n");
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
  }
}

}  // namespace
