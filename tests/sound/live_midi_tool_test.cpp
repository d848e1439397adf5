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

#include <chrono>
#include <cmath>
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

TEST(TonmeshPlayLive, NotesWrittenToAFifoSoundWhenTheyArrive) {
  smf::TempDir dir;
  const std::string fifo = dir.Add("in.midi"), wav = dir.Add("live.wav"), log = dir.Add("log");
  dir.files.push_back(wav + ".part");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string tool = dlstest::ToolPath("tonmesh-play");
  const std::string root = "TONMESH_STORAGE_ROOT=" + dir.path;
  std::vector<std::string> args = {"/usr/bin/env", root, tool, "--wav", wav, "--seconds", "8",
                                   "--midi-in", fifo};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);

  // The tool opens its end before it starts to play: the WAV's first frame
  // is about when the write end opens.
  int w = -1;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while ((w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
  pid_t done = 0;
  const auto end = Clock::now() + std::chrono::seconds(30);
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "tonmesh-play did not end after its writer went";
  }
  const smf::Bytes out = smf::ReadFile(log);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::string(out.begin(), out.end());
  const std::vector<int16_t> left = LeftChannel(smf::ReadFile(wav));
  // It ended with the writer and the notes' release, well before --seconds.
  EXPECT_GT(double(left.size()), 2.8 * kRate);
  EXPECT_LT(double(left.size()), 6.0 * kRate);
  // Nothing before the first note; each note after its write, in the next
  // block the output renders (it renders two 23 ms blocks at a time), not
  // after the blocks it rendered ahead before the input opened.
  EXPECT_LE(Peak(left, 0, first), 2);
  const double a = Onset(left, 0);
  EXPECT_GE(a, first);
  EXPECT_LT(a, first + 0.08) << "the first note sounds " << a - first << " s after its write";
  EXPECT_GT(Peak(left, a + 0.05, a + 0.3), 1000);
  const double b = Onset(left, a + 1.3);
  EXPECT_GE(b, second);
  EXPECT_LT(b, second + 0.08) << "the second note sounds " << b - second << " s after its write";
  // The time between the two notes is kept to within two blocks.
  EXPECT_NEAR(b - a, second - first, 0.05);
}

TEST(TonmeshPlayLive, LiveInputPlaysAlone) {
  int status = -1;
  smf::Run(dlstest::ToolPath("tonmesh-play") + " --midi-in /tmp/x song.mid 2>&1", &status);
  EXPECT_EQ(status, 2);
}

}  // namespace
