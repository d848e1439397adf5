// tonmesh-play filling grid cells with audio that would decode to more than
// a cell or the cache may hold: each is judged by the length it states, the
// PCM held stays within its bounds, and a signal ends a decode or a
// stretch under way. Shown by the tool's peak memory, the bytes it read and
// the processor time it spent, never by the clock.
// Fixtures: sparse files behind headers written here (they cost no disk),
// an Ogg of silence made by oggenc, and a short WAV made by sox.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/audio/command_helper.h"
#include "tests/common/tool_run.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

const std::string kPlay = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-play";
constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kBarFrames = 88200;  // 120 bpm, 4/4, 44.1 kHz

void PutLe(std::string* s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
void PutBe(std::string* s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s->push_back(static_cast<char>(v >> (8 * i)));
}

// A header and then dataBytes of zeros that take no disk space.
void WriteSparse(const std::string& path, const std::string& header, int64_t dataBytes) {
  { std::ofstream(path, std::ios::binary) << header; }
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(header.size() + dataBytes)), 0);
}

// A 16-bit PCM WAV header stating `stated` data bytes.
std::string WavHeader(int32_t rate, int32_t channels, uint32_t stated) {
  std::string h = "RIFF";
  PutLe(&h, stated + 36, 4);
  h += "WAVEfmt ";
  PutLe(&h, 16, 4);
  PutLe(&h, 1, 2);
  PutLe(&h, static_cast<uint32_t>(channels), 2);
  PutLe(&h, static_cast<uint32_t>(rate), 4);
  PutLe(&h, static_cast<uint32_t>(rate * channels * 2), 4);
  PutLe(&h, static_cast<uint32_t>(channels * 2), 2);
  PutLe(&h, 16, 2);
  h += "data";
  PutLe(&h, stated, 4);
  return h;
}

// A mono mu-law AU header at rate stating `stated` data bytes (all ones:
// to the end of the file).
std::string AuHeader(int32_t rate, uint32_t stated) {
  std::string h = ".snd";
  PutBe(&h, 24);
  PutBe(&h, stated);
  PutBe(&h, 1);
  PutBe(&h, static_cast<uint32_t>(rate));
  PutBe(&h, 1);
  return h;
}

// A stereo IMA ADPCM WAV header (blocks of 2,048 bytes, 2,041 frames each)
// stating `blocks` blocks.
std::string ImaHeader(int32_t rate, uint32_t blocks) {
  std::string h = "RIFF";
  PutLe(&h, blocks * 2048 + 40, 4);
  h += "WAVEfmt ";
  PutLe(&h, 20, 4);
  PutLe(&h, 17, 2);
  PutLe(&h, 2, 2);
  PutLe(&h, static_cast<uint32_t>(rate), 4);
  PutLe(&h, static_cast<uint32_t>(int64_t{rate} * 2048 / 2041), 4);
  PutLe(&h, 2048, 2);
  PutLe(&h, 4, 2);
  PutLe(&h, 2, 2);
  PutLe(&h, 2041, 2);
  h += "data";
  PutLe(&h, blocks * 2048, 4);
  return h;
}

// The processor time (user and system) a running process has spent, in
// seconds; -1 when it cannot be read.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t name = stat.rfind(')');
  if (name == std::string::npos) return -1;
  // utime and stime are the 14th and 15th fields, the 12th and 13th after
  // the name.
  std::istringstream fields(stat.substr(name + 1));
  std::string field;
  long ticks = 0;
  for (int i = 0; i < 13 && fields >> field; ++i)
    if (i >= 11) ticks += std::atol(field.c_str());
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Whether a running process holds the file at path open.
bool HoldsOpen(pid_t pid, const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  const std::string want = real ? real : path;
  std::free(real);
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* d = ::readdir(dir)) {
    char target[4096];
    const ssize_t n = ::readlink((folder + "/" + d->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (want == target) found = true;
  }
  ::closedir(dir);
  return found;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Played {
  int status = -1;
  long peakKb = 0;
  int64_t bytesRead = 0;
  double cpuSeconds = 0;
  std::string log;
};

// The tool playing a second of the cells into a WAV.
std::vector<std::string> PlayCommand(const ZvTempFolder& tmp,
                                     const std::vector<std::string>& cells) {
  std::vector<std::string> command = {kPlay, "--wav", tmp / "out.wav", "--seconds", "1"};
  for (size_t i = 0; i < cells.size(); ++i) {
    command.push_back("--grid");
    command.push_back(std::to_string(i) + ",0=" + cells[i]);
  }
  return command;
}

Played PlayGrid(const ZvTempFolder& tmp, const std::vector<std::string>& cells) {
  Played p;
  const std::string log = tmp / "play.log";
  const pid_t pid = ToolRun_Start(PlayCommand(tmp, cells), {}, log);
  EXPECT_GT(pid, 0);
  p.status = ToolRun_Wait(pid, 600, &p.peakKb, &p.bytesRead, &p.cpuSeconds);
  p.log = ReadAll(log);
  return p;
}

// Each file alone in a cell: one that states a length past the cell's
// 256 MiB of PCM (16-bit at 44,100 Hz; mono stays mono) is refused from its
// header, having read next to nothing of it, with one line; a header that
// claims more than its file holds is judged by what is there.
TEST(CellAudioBoundsExternal, ACellIsJudgedByTheLengthItsFileStates) {
  ZvTempFolder tmp;
  // 100 minutes of mu-law at 8 kHz: 48 MB, 529 MB once decoded.
  const int64_t auBytes = int64_t{8000} * 6000;
  WriteSparse(tmp / "long.au", AuHeader(8000, static_cast<uint32_t>(auBytes)), auBytes);
  WriteSparse(tmp / "to-end.au", AuHeader(8000, 0xFFFFFFFFu), auBytes);
  // Two bars of samples behind a header stating 4 GiB.
  WriteSparse(tmp / "claims.wav", WavHeader(44100, 2, 0xFFFFFFF0u), 2 * kBarFrames * 4);
  // An hour of silence at 8 kHz: 317 MB once decoded.
  ASSERT_EQ(RunCommand("/usr/bin/sox -q -n -r 8000 -c 1 -b 16 -t raw - trim 0 3600 | "
                       "/usr/bin/oggenc -Q -r -R 8000 -C 1 -B 16 -q -1 -o " +
                       (tmp / "hour.ogg") + " - 2>&1").status, 0);
  struct Case {
    const char* file;
    bool loads;
  };
  const Case cases[] = {
      {"long.au", false}, {"to-end.au", false}, {"hour.ogg", false}, {"claims.wav", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Played p = PlayGrid(tmp, {tmp / c.file});
    EXPECT_LT(p.peakKb, 96 * 1024) << p.log;
    EXPECT_LT(p.bytesRead, 4 * kMiB) << "the file is judged before it is decoded";
    if (c.loads) {
      EXPECT_EQ(p.status, 0) << p.log;
      continue;
    }
    ASSERT_TRUE(WIFEXITED(p.status)) << p.log;
    EXPECT_EQ(WEXITSTATUS(p.status), 1) << p.log;
    EXPECT_NE(p.log.find("is too long for a cell"), std::string::npos) << p.log;
    EXPECT_NE(p.log.find("256 MiB"), std::string::npos) << p.log;
  }
}

// Three names of one file of 202 MB of PCM (600 bars of stereo, so no
// stretch): two fit the cache's 512 MiB, the third is refused from its
// header. The tool's peak stays at two copies of the PCM and the tool
// itself (under AddressSanitizer, whose allocator adds to every copy: its
// peak with one cell and less than twice one copy's PCM more), and no whole
// file is read beside them.
TEST(CellAudioBoundsExternal, TheCacheHoldsNoMoreThanItsBudget) {
  ZvTempFolder tmp;
  const int64_t bytes = 600 * kBarFrames * 4;
  WriteSparse(tmp / "a.wav", WavHeader(44100, 2, static_cast<uint32_t>(bytes)), bytes);
  ASSERT_EQ(::link((tmp / "a.wav").c_str(), (tmp / "b.wav").c_str()), 0);
  ASSERT_EQ(::link((tmp / "a.wav").c_str(), (tmp / "c.wav").c_str()), 0);
  const Played one = PlayGrid(tmp, {tmp / "a.wav"});
  EXPECT_EQ(one.status, 0) << one.log;
  const Played p = PlayGrid(tmp, {tmp / "a.wav", tmp / "b.wav", tmp / "c.wav"});
  ASSERT_TRUE(WIFEXITED(p.status)) << p.log;
  EXPECT_EQ(WEXITSTATUS(p.status), 1) << p.log;
  EXPECT_NE(p.log.find("c.wav is not loaded"), std::string::npos) << p.log;
  EXPECT_NE(p.log.find("512 MiB held at once"), std::string::npos) << p.log;
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(p.peakKb, one.peakKb + 2 * bytes / 1024) << p.log;
#else
  EXPECT_LT(p.peakKb, (2 * bytes + 64 * kMiB) / 1024) << p.log;
#endif
  EXPECT_LT(p.bytesRead, 2 * bytes + 4 * kMiB);
}

// A SIGTERM while a cell decodes ends the decode at its next block: the
// tool ends by the signal having read only part of the file.
TEST(CellAudioBoundsExternal, ASignalEndsADecodeUnderWay) {
  ZvTempFolder tmp;
  // 40 minutes of mu-law at 8 kHz: 19 MB, 211 MB once decoded at 44.1 kHz.
  const int64_t auBytes = int64_t{8000} * 2400;
  WriteSparse(tmp / "slow.au", AuHeader(8000, static_cast<uint32_t>(auBytes)), auBytes);
  const std::string log = tmp / "play.log";
  const std::string proc = "/proc/";
  const pid_t pid = ToolRun_Start(
      {kPlay, "--wav", tmp / "out.wav", "--seconds", "1", "--grid", "0,0=" + (tmp / "slow.au")},
      {}, log);
  ASSERT_GT(pid, 0);
  // Once it has read a little of the file, it is decoding.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int64_t before = 0;
  while ((before = ToolRun_BytesRead(proc + std::to_string(pid))) < 256 * 1024 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GE(before, 256 * 1024);
  EXPECT_LT(before, auBytes / 2) << "read in pieces, not whole";
  ::kill(pid, SIGTERM);
  int64_t read = 0;
  const int status = ToolRun_Wait(pid, 120, nullptr, &read);
  ASSERT_NE(status, -1) << "it ends";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << ReadAll(log);
  EXPECT_LT(read, auBytes / 2) << "the rest of the file is never read";
  EXPECT_EQ(ReadAll(log).find("cannot be read"), std::string::npos) << ReadAll(log);
}

// A cell a little past whole bars is brought to them holding its decoded PCM
// and the fitted PCM, never whole 32-bit copies: beyond the tool's peak
// with a cell of whole bars (not fitted), its peak grows by no more than
// what that one decoded copy took (the peak with whole bars less the peak
// with one bar), with a quarter to spare. So for a WAV 0.1 s past 300 bars
// and an IMA ADPCM WAV a little past them.
TEST(CellAudioBoundsExternal, AStretchedCellHoldsTwoCopiesOfItsPcmAtMost) {
  ZvTempFolder tmp;
  constexpr int64_t kFrames = 300 * kBarFrames;  // ten minutes
  constexpr int64_t kDecoded = kFrames * 4;
  WriteSparse(tmp / "bars.wav", WavHeader(44100, 2, static_cast<uint32_t>(kDecoded)), kDecoded);
  const int64_t pastBytes = (kFrames + 4410) * 4;
  WriteSparse(tmp / "past.wav", WavHeader(44100, 2, static_cast<uint32_t>(pastBytes)), pastBytes);
  const uint32_t blocks = static_cast<uint32_t>((kFrames + 8820) / 2041 + 1);
  WriteSparse(tmp / "past-ima.wav", ImaHeader(44100, blocks), int64_t{blocks} * 2048);
  WriteSparse(tmp / "bar.wav", WavHeader(44100, 2, static_cast<uint32_t>(kBarFrames * 4)),
              kBarFrames * 4);
  const Played tool = PlayGrid(tmp, {tmp / "bar.wav"});
  ASSERT_EQ(tool.status, 0) << tool.log;
  const Played plain = PlayGrid(tmp, {tmp / "bars.wav"});
  ASSERT_EQ(plain.status, 0) << plain.log;
  const long copyKb = plain.peakKb - tool.peakKb;
  EXPECT_GT(copyKb, kDecoded * 9 / 10 / 1024) << "the decoded copy is held";
  for (const char* file : {"past.wav", "past-ima.wav"}) {
    SCOPED_TRACE(file);
    const Played p = PlayGrid(tmp, {tmp / file});
    EXPECT_EQ(p.status, 0) << p.log;
    EXPECT_LT(p.peakKb, plain.peakKb + copyKb * 5 / 4 + 16 * 1024)
        << "one bar: " << tool.peakKb << " kB, whole bars: " << plain.peakKb << " kB; " << p.log;
  }
}

// A SIGTERM while a cell is fitted to whole bars ends the fitting at its
// next block. The signal goes once the file is read through and closed (the
// decode over, the fitting begun); the tool then ends by the signal,
// blaming no file, having spent less processor time after it than half of
// what the whole fitting takes (a run without the signal less a run with
// a cell of whole bars, which is not fitted). Processor time, not the
// clock's: a busy machine stretches neither.
TEST(CellAudioBoundsExternal, ASignalEndsAStretchUnderWay) {
  ZvTempFolder tmp;
  constexpr int64_t kFrames = 300 * kBarFrames;  // ten minutes
  WriteSparse(tmp / "bars.wav", WavHeader(44100, 2, static_cast<uint32_t>(kFrames * 4)),
              kFrames * 4);
  const int64_t pastBytes = (kFrames + 4410) * 4;
  WriteSparse(tmp / "past.wav", WavHeader(44100, 2, static_cast<uint32_t>(pastBytes)), pastBytes);
  const Played plain = PlayGrid(tmp, {tmp / "bars.wav"});
  ASSERT_EQ(plain.status, 0) << plain.log;
  const Played whole = PlayGrid(tmp, {tmp / "past.wav"});
  ASSERT_EQ(whole.status, 0) << whole.log;
  const double fitSeconds = whole.cpuSeconds - plain.cpuSeconds;
  ASSERT_GT(fitSeconds, 0.2) << "the fitting takes long enough to be stopped in";

  const std::string log = tmp / "signal.log";
  const pid_t pid = ToolRun_Start(PlayCommand(tmp, {tmp / "past.wav"}), {}, log);
  ASSERT_GT(pid, 0);
  const std::string proc = "/proc/" + std::to_string(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
  while ((ToolRun_BytesRead(proc) < 44 + pastBytes || HoldsOpen(pid, tmp / "past.wav")) &&
         std::chrono::steady_clock::now() < deadline) {
    siginfo_t ended{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == pid)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double atSignal = CpuSeconds(pid);
  ::kill(pid, SIGTERM);
  Played p;
  p.status = ToolRun_Wait(pid, 600, &p.peakKb, &p.bytesRead, &p.cpuSeconds);
  p.log = ReadAll(log);
  ASSERT_NE(p.status, -1) << "it ends";
  EXPECT_TRUE(WIFSIGNALED(p.status) && WTERMSIG(p.status) == SIGTERM) << p.status << p.log;
  EXPECT_EQ(p.log.find("cannot be read"), std::string::npos) << p.log;
  ASSERT_GE(atSignal, 0);
  EXPECT_LT(p.cpuSeconds - atSignal, fitSeconds / 2)
      << "processor seconds: " << atSignal << " at the signal, " << p.cpuSeconds
      << " in all; the fitting alone takes " << fitSeconds;
}

// A cell's stated length is judged as the decode makes it: 48 kHz stereo
// files whose PCM at 44,100 Hz fits the cell's 256 MiB (73,030,000 frames,
// and the most frames that fit) load and play; one frame
// more is refused from its header, having read next to nothing of it.
TEST(CellAudioBoundsExternal, ACellIsJudgedByTheLengthItsDecodeMakes) {
  ZvTempFolder tmp;
  constexpr int64_t kCellFrames = (int64_t{256} << 20) / 4;
  constexpr int64_t kMost = kCellFrames * 480 / 441;
  struct Case {
    const char* file;
    int64_t frames;
    bool loads;
  };
  const Case cases[] = {
      {"73030000.wav", 73030000, true}, {"most.wav", kMost, true}, {"over.wav", kMost + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const int64_t bytes = c.frames * 4;
    WriteSparse(tmp / c.file, WavHeader(48000, 2, static_cast<uint32_t>(bytes)), bytes);
    const Played p = PlayGrid(tmp, {tmp / c.file});
    ::unlink((tmp / c.file).c_str());
    if (c.loads) {
      EXPECT_EQ(p.status, 0) << p.log;
      EXPECT_EQ(p.log.find("too long"), std::string::npos) << p.log;
      continue;
    }
    ASSERT_TRUE(WIFEXITED(p.status)) << p.log;
    EXPECT_EQ(WEXITSTATUS(p.status), 1) << p.log;
    EXPECT_NE(p.log.find("is too long for a cell"), std::string::npos) << p.log;
    EXPECT_LT(p.bytesRead, 4 * kMiB) << "refused from its header";
  }
}

}  // namespace
