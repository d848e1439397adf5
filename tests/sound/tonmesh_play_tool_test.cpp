// tonmesh-play as a person ends it and as it is given what it cannot take.
// Ended by SIGINT or SIGTERM (Ctrl-C ends a live take, a render can be
// ended too) the first signal finishes the WAV file with what was played so
// far and puts it in place, a second one ends at once and removes what was
// unfinished: nothing temporary is left either way, and the caller learns
// which signal ended the run. A FIFO given as an input is refused at once.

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

// The temporary files of our writer in folder.
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    const bool part = name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
    if (name.rfind(".tonmesh-tmp-", 0) == 0 || part) found.push_back(name);
  }
  return found;
}

// Waits until a temporary file in folder holds at least bytes.
bool WaitForWritten(const std::string& folder, uintmax_t bytes, pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < deadline) {
    for (const auto& e : fs::directory_iterator(folder)) {
      std::error_code ec;
      if (e.path().filename().string().rfind(".tonmesh-tmp-", 0) == 0 &&
          fs::file_size(e.path(), ec) >= bytes)
        return true;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

uint32_t Le32(const smf::Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// The frames of a whole 16-bit stereo WAV file whose sizes match its
// length; -1 for anything else.
int64_t WholeWavFrames(const std::string& path) {
  const smf::Bytes b = smf::ReadFile(path);
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WAVE", 4) != 0 || std::memcmp(b.data() + 36, "data", 4) != 0 ||
      Le32(b, 4) != b.size() - 8 || Le32(b, 40) != b.size() - 44)
    return -1;
  return int64_t(b.size() - 44) / 4;
}

int Lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// A note of a second, looped by --loop for as long as the render goes.
void WriteSong(const std::string& path) {
  smf::WriteFile(path, smf::File(0, 480, {smf::Track({{0, {0x90, 69, 110}}, {960, {0x80, 69, 0}}})}));
}

// Opens the write end of the FIFO once the tool has opened its own.
int OpenWriter(const std::string& fifo) {
  int w = -1;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while ((w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return w;
}

TEST(TonmeshPlayStop, ASignalKeepsWhatWasPlayedWholeAndLeavesNothingTemporary) {
  struct Case {
    const char* name;
    int signal;
    bool live;                       // a take from a FIFO of MIDI bytes, with a note played
    std::vector<std::string> extra;  // after --wav OUT; SONG and DIR stand for their paths
  };
  const Case cases[] = {
      {"a live take ended by Ctrl-C", SIGINT, true, {"--midi-in", "DIR/in.midi"}},
      {"a render ended by SIGTERM", SIGTERM, false, {"--seconds", "86400", "--loop", "100000", "SONG"}},
      {"a grid recorded and ended by SIGINT",
       SIGINT,
       false,
       {"--seconds", "86400", "--grid", "0,0=SONG", "--record", "DIR/rec.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvTempFolder dir;
    const std::string song = dir / "in/song.mid";
    fs::create_directories(dir / "in");
    WriteSong(song);
    std::vector<std::string> args = {"--wav", dir / "out.wav"};
    for (std::string a : c.extra) {
      if (a == "SONG") a = song;
      if (a.rfind("DIR/", 0) == 0) a = dir / a.substr(4);
      if (a == "0,0=SONG") a = "0,0=" + song;
      args.push_back(a);
    }
    if (c.live) {
      ASSERT_EQ(::mkfifo((dir / "in.midi").c_str(), 0600), 0);
    }
    const pid_t pid = Start(dir / "in", args, dir / "in/log");
    ASSERT_GT(pid, 0);
    int writer = -1;
    if (c.live) {
      writer = OpenWriter(dir / "in.midi");
      ASSERT_GE(writer, 0);
      const uint8_t note[] = {0x90, 69, 110};
      ASSERT_EQ(::write(writer, note, sizeof note), ssize_t(sizeof note));
    }
    // A second and more of sound is in the unfinished file.
    ASSERT_TRUE(WaitForWritten(dir.path(), 300000, pid)) << dir.Read("in/log");
    ::kill(pid, c.signal);
    const int status = Wait(pid, 60);
    if (writer >= 0) ::close(writer);
    const std::string log = dir.Read("in/log");
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << ": " << log;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    const int64_t frames = WholeWavFrames(dir / "out.wav");
    EXPECT_GE(frames, 44100) << log;
    EXPECT_NE(log.find("out.wav keeps the "), std::string::npos) << log;
    EXPECT_TRUE(Temporaries(dir.path()).empty()) << Temporaries(dir.path())[0];
    if (c.live) {
      EXPECT_EQ(Lines(log), 1) << log;
      const std::vector<int16_t> left = smf::LeftChannel(smf::ReadFile(dir / "out.wav"));
      int peak = 0;
      for (int16_t s : left) peak = std::max(peak, std::abs(int(s)));
      EXPECT_GT(peak, 1000) << "the note played is in the take";
    }
    if (std::find(c.extra.begin(), c.extra.end(), "--record") != c.extra.end()) {
      EXPECT_GE(WholeWavFrames(dir / "rec.wav"), 44100) << log;
    }
  }
}

TEST(TonmeshPlayStop, ASecondSignalEndsAtOnceAndRemovesTheUnfinishedFiles) {
  ZvTempFolder dir;
  fs::create_directories(dir / "in");
  WriteSong(dir / "in/song.mid");
  const pid_t pid = Start(dir / "in",
                          {"--wav", dir / "out.wav", "--seconds", "86400", "--grid",
                           "0,0=" + (dir / "in/song.mid"), "--record", dir / "rec.wav"},
                          dir / "in/log");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForWritten(dir.path(), 300000, pid)) << dir.Read("in/log");
  // Both arrive together: the second while the first is still being taken.
  ::kill(pid, SIGSTOP);
  ::kill(pid, SIGINT);
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);
  const int status = Wait(pid, 60);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << ": " << dir.Read("in/log");
  EXPECT_FALSE(fs::exists(dir / "out.wav"));
  EXPECT_FALSE(fs::exists(dir / "rec.wav"));
  EXPECT_TRUE(Temporaries(dir.path()).empty()) << Temporaries(dir.path())[0];
}

// A writer killed outright (SIGKILL) leaves its temporary file beside the
// output; the next write of a tool into that folder removes it.
TEST(TonmeshPlayStop, WhatAKilledWriterLeftGoesWithTheNextWriteIntoItsFolder) {
  ZvTempFolder dir;
  fs::create_directories(dir / "in");
  WriteSong(dir / "in/song.mid");
  const pid_t pid = Start(dir / "in",
                          {"--wav", dir / "out.wav", "--seconds", "86400", "--loop", "100000",
                           dir / "in/song.mid"},
                          dir / "in/log");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForWritten(dir.path(), 300000, pid)) << dir.Read("in/log");
  ::kill(pid, SIGKILL);
  Wait(pid, 60);
  ASSERT_EQ(Temporaries(dir.path()).size(), 1u);
  int status = -1;
  const std::string said = smf::Run(dlstest::ToolPath("tonmesh-play") + " --wav '" +
                                        (dir / "again.wav") + "' '" + (dir / "in/song.mid") +
                                        "' 2>&1",
                                    &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_GT(WholeWavFrames(dir / "again.wav"), 0);
  EXPECT_TRUE(Temporaries(dir.path()).empty()) << Temporaries(dir.path())[0];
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
    const pid_t pid = Start(dir / "in", args, dir / "in/log");
    ASSERT_GT(pid, 0);
    // Nobody writes the FIFO, so a read of it would wait for ever: an end
    // within half a minute (however busy the machine) is an end at once.
    const int status = Wait(pid, 30);
    const std::string log = dir.Read("in/log");
    ASSERT_NE(status, -1) << "tonmesh-play waited on the FIFO";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << log;
    EXPECT_EQ(log, "tonmesh-play: " + fifo + ": is a FIFO, not a regular file\n");
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
  }
}

}  // namespace
