// tonmesh-play --midi-in: MIDI bytes written to a FIFO while the tool runs
// are played by the soft synthesiser at the time they arrive, and the tool
// ends once every writer has gone and the sound has died away.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/sound/dls_test_helper.h"
#include "tests/sound/smf_fixture.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kRate = 44100;

using smf::LeftChannel;

// The first sample at or after `from` seconds whose size passes 300, in
// seconds; -1 for none.
double Onset(const std::vector<int16_t>& s, double from) {
  for (size_t i = size_t(from * kRate); i < s.size(); ++i)
    if (std::abs(s[i]) > 300) return double(i) / kRate;
  return -1;
}

int32_t Peak(const std::vector<int16_t>& s, double from, double to) {
  int32_t peak = 0;
  for (size_t i = size_t(from * kRate); i < size_t(to * kRate) && i < s.size(); ++i)
    peak = std::max<int32_t>(peak, std::abs(s[i]));
  return peak;
}

// Starts tonmesh-play with the arguments (after env's assignments), its
// stdout and stderr into log; -1 when it cannot be started.
pid_t SpawnTool(std::vector<std::string> args, const std::string& log) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The write end of the FIFO once the tool has opened its end; -1 when it
// does not within 20 s.
int OpenWriteEnd(const std::string& fifo) {
  int w = -1;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while ((w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return w;
}

// Waits up to 30 s for the tool to end; false (and it is killed) when it
// does not.
bool WaitForTool(pid_t pid, int* status) {
  pid_t done = 0;
  const auto end = Clock::now() + std::chrono::seconds(30);
  while ((done = ::waitpid(pid, status, WNOHANG)) == 0 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done != 0) return true;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, status, 0);
  return false;
}

TEST(TonmeshPlayLive, NotesWrittenToAFifoSoundWhenTheyArrive) {
  smf::TempDir dir;
  const std::string fifo = dir.Add("in.midi"), wav = dir.Add("live.wav"), log = dir.Add("log");
  dir.files.push_back(wav + ".part");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t pid = SpawnTool({"/usr/bin/env", "TONMESH_STORAGE_ROOT=" + dir.path,
                               dlstest::ToolPath("tonmesh-play"), "--wav", wav, "--seconds", "8",
                               "--midi-in", fifo},
                              log);
  ASSERT_GT(pid, 0);

  // The tool opens its end before it starts to play: the WAV's first frame
  // is about when the write end opens.
  const int w = OpenWriteEnd(fifo);
  ASSERT_GE(w, 0);
  const auto t0 = Clock::now();
  auto writeAt = [&](double seconds, std::vector<uint8_t> bytes) -> double {
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(int64_t(seconds * 1e6)));
    const double at = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_EQ(::write(w, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    return at;
  };
  // A note, its end by running status, a system exclusive (GM reset) and a
  // second note.
  const double first = writeAt(0.6, {0x90, 69, 110});
  writeAt(0.9, {69, 0});
  writeAt(1.2, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
  const double second = writeAt(2.4, {0x90, 76, 110});
  writeAt(2.8, {0x80, 76, 0});
  ::close(w);

  int status = -1;
  if (!WaitForTool(pid, &status)) FAIL() << "tonmesh-play did not end after its writer went";
  const smf::Bytes out = smf::ReadFile(log);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::string(out.begin(), out.end());
  const std::vector<int16_t> left = LeftChannel(smf::ReadFile(wav));
  // It ended with the writer and the notes' release, well before --seconds.
  EXPECT_GT(double(left.size()), 2.8 * kRate);
  EXPECT_LT(double(left.size()), 6.0 * kRate);
  // Each note where it was written, in the next block the output renders
  // (it renders two 23 ms blocks at a time), not after the blocks it
  // rendered ahead before the input opened. The writes' times are this
  // test's clock and the output's start is the tool's: on a busy machine the
  // two stand up to a tenth of a second or so apart either way (both were
  // seen), so each note is placed only roughly; the time between the two
  // notes, which that offset does not touch, is kept to within four blocks
  // (each note's own wait for its reading thread differs a little).
  EXPECT_LE(Peak(left, 0, first - 0.1), 2) << "nothing before the first note";
  const double a = Onset(left, 0);
  const double b = Onset(left, a + 1.3);
  std::printf("the notes sound %.0f ms and %.0f ms after their writes\n", (a - first) * 1000,
              (b - second) * 1000);
  EXPECT_GT(a, first - 0.1);
  EXPECT_LT(a, first + 0.25) << "the first note sounds " << a - first << " s after its write";
  EXPECT_GT(Peak(left, a + 0.05, a + 0.3), 1000);
  EXPECT_GT(b, second - 0.1);
  EXPECT_LT(b, second + 0.25) << "the second note sounds " << b - second << " s after its write";
  EXPECT_NEAR(b - a, second - first, 0.1);
}

// A path that gives no MIDI ends the tool at once with one line naming it
// (status 1) instead of waiting for ever.
TEST(TonmeshPlayLive, AnInputThatGivesNoMidiIsRefusedInOneLine) {
  smf::TempDir dir;
  const std::string file = dir.Add("notes.mid"), folder = dir.path + "/folder";
  smf::WriteFile(file, {0x90, 60, 100});
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {{dir.path + "/missing", "No such file"},
                        {file, "is a file"},
                        {folder, "is a folder"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int status = -1;
    const std::string out =
        smf::Run("TONMESH_STORAGE_ROOT='" + dir.path + "' timeout 60 " +
                     dlstest::ToolPath("tonmesh-play") + " --wav '" + dir.path +
                     "/live.wav' --midi-in '" + c.path + "' 2>&1",
                 &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find(c.path), std::string::npos) << out;
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
  }
  ::rmdir(folder.c_str());
}

// The process's resident memory in kB, or -1.
long ResidentKb(pid_t pid) {
  const smf::Bytes status = smf::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const std::string text(status.begin(), status.end());
  const size_t at = text.find("VmRSS:");
  return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 6);
}

// Random bytes poured into the FIFO as fast as the tool reads them: its
// memory stays where it was once the flood began (the live queue drops
// what does not fit, and says so once), and it ends as asked.
TEST(TonmeshPlayLive, AFloodOfRandomBytesKeepsItsMemory) {
  smf::TempDir dir;
  const std::string fifo = dir.Add("in.midi"), wav = dir.Add("live.wav"), log = dir.Add("log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Freed memory is given back at once under the address sanitizer too.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const pid_t pid = SpawnTool(
      {"/usr/bin/env", "TONMESH_STORAGE_ROOT=" + dir.path,
       "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":quarantine_size_mb=0",
       dlstest::ToolPath("tonmesh-play"), "--wav", wav, "--seconds", "8", "--midi-in", fifo},
      log);
  ASSERT_GT(pid, 0);
  const int w = OpenWriteEnd(fifo);
  ASSERT_GE(w, 0);
  ::fcntl(w, F_SETFL, 0);  // blocking: the writer goes at the reader's pace
  struct sigaction ignore {}, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> poured{0};
  std::thread writer([&] {
    std::vector<uint8_t> chunk(65536);
    uint32_t x = 12345;
    while (!stop.load()) {
      for (uint8_t& b : chunk) b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
      const ssize_t n = ::write(w, chunk.data(), chunk.size());
      if (n <= 0) break;
      poured.fetch_add(n);
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long early = ResidentKb(pid);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const long late = ResidentKb(pid);

  int status = -1;
  const bool ended = WaitForTool(pid, &status);
  stop.store(true);
  ::close(w);
  writer.join();
  sigaction(SIGPIPE, &old, nullptr);
  const smf::Bytes out = smf::ReadFile(log);
  const std::string text(out.begin(), out.end());
  std::printf("%lld bytes poured; resident %ld kB, then %ld kB\n",
              static_cast<long long>(poured.load()), early, late);
  ASSERT_TRUE(ended) << "tonmesh-play did not end at --seconds";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  ASSERT_GT(early, 0);
  EXPECT_LT(late - early, 20 * 1024) << "the memory grew under the flood";
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("sends more than can be played"), std::string::npos) << text;
}

// The README's example of live input, its printf run by /bin/sh (as a
// script or another program's shell runs it), plays its note.
TEST(TonmeshPlayLive, TheReadmesExampleSoundsFromAnyShell) {
  const smf::Bytes readme = smf::ReadFile(std::string(TONMESH_SOURCE_DIR) + "/README.md");
  const std::string text(readme.begin(), readme.end());
  const std::string lead = "--midi-in /tmp/in & printf '";
  const size_t from = text.find(lead);
  ASSERT_NE(from, std::string::npos) << "no example in the README";
  const size_t start = from + lead.size(), end = text.find('\'', start);
  ASSERT_NE(end, std::string::npos);
  const std::string bytes = text.substr(start, end - start);
  smf::TempDir dir;
  const std::string fifo = dir.Add("in"), wav = dir.Add("live.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int status = -1;
  const std::string out = smf::Run(
      "TONMESH_STORAGE_ROOT='" + dir.path + "' " + dlstest::ToolPath("tonmesh-play") +
          " --wav '" + wav + "' --seconds 20 --midi-in '" + fifo + "' 2>&1 & /bin/sh -c \"printf '" +
          bytes + "' > '" + fifo + "'\"; wait",
      &status);
  EXPECT_EQ(status, 0) << out;
  const std::vector<int16_t> left = LeftChannel(smf::ReadFile(wav));
  EXPECT_GT(Peak(left, 0, double(left.size()) / kRate), 1000) << bytes << " played nothing";
}

TEST(TonmeshPlayLive, LiveInputPlaysAlone) {
  int status = -1;
  smf::Run(dlstest::ToolPath("tonmesh-play") + " --midi-in /tmp/x song.mid 2>&1", &status);
  EXPECT_EQ(status, 2);
}

}  // namespace
