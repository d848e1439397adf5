// tonmesh-play filling grid cells with audio that would decode to more than
// a cell or the cache may hold: each is judged by the length it states, the
// PCM held stays within its bounds, and a signal ends a decode under way.
// Shown by the tool's peak memory and the bytes it read, never by time.
// Fixtures: sparse files behind headers written here (they cost no disk),
// an Ogg of silence made by oggenc, and a short WAV made by sox.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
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

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Played {
  int status = -1;
  long peakKb = 0;
  int64_t bytesRead = 0;
  std::string log;
};

Played PlayGrid(const ZvTempFolder& tmp, const std::vector<std::string>& cells) {
  std::vector<std::string> command = {kPlay, "--wav", tmp / "out.wav", "--seconds", "1"};
  for (size_t i = 0; i < cells.size(); ++i) {
    command.push_back("--grid");
    command.push_back(std::to_string(i) + ",0=" + cells[i]);
  }
  Played p;
  const std::string log = tmp / "play.log";
  const pid_t pid = ToolRun_Start(command, {}, log);
  EXPECT_GT(pid, 0);
  p.status = ToolRun_Wait(pid, 600, &p.peakKb, &p.bytesRead);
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

}  // namespace
