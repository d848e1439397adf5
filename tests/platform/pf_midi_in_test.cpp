// Live MIDI input: the byte parser (running status, system exclusive,
// real-time bytes) and the reader over a FIFO and a device that goes away.

#include "platform/pf_midi_in.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> Parse(const Bytes& in) {
  std::vector<Bytes> out;
  PfMidiParser p;
  p.Feed(in.data(), in.size(),
         [&](const uint8_t* b, size_t n) { out.push_back(Bytes(b, b + n)); });
  return out;
}

std::string Show(const std::vector<Bytes>& messages) {
  std::string s;
  char hex[4];
  for (const Bytes& m : messages) {
    s += "[";
    for (uint8_t b : m) {
      std::snprintf(hex, sizeof hex, "%02X", b);
      s += hex;
    }
    s += "]";
  }
  return s;
}

TEST(PfMidiParser, CutsBytesIntoWholeMessages) {
  Bytes longSysEx = {0xF0};
  longSysEx.insert(longSysEx.end(), PfMidiParser::kMaxSysEx, 0x11);
  longSysEx.push_back(0xF7);
  longSysEx.insert(longSysEx.end(), {0x90, 1, 2});
  struct Case {
    const char* name;
    Bytes in;
    const char* out;
  };
  const Case cases[] = {
      {"a note on and off", {0x90, 60, 100, 0x80, 60, 0}, "[903C64][803C00]"},
      {"running status", {0x91, 60, 100, 62, 90, 60, 0}, "[913C64][913E5A][913C00]"},
      {"one data byte", {0xC2, 5, 7, 0xD2, 40}, "[C205][C207][D228]"},
      {"real-time bytes between data", {0x90, 0xF8, 60, 0xFE, 100, 0xFA}, "[903C64]"},
      {"a system exclusive", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, "[F07E7F0901F7]"},
      {"real time inside a system exclusive", {0xF0, 0x43, 0xF8, 0x10, 0xF7}, "[F04310F7]"},
      {"a system exclusive ends running status", {0x90, 60, 100, 0xF0, 1, 0xF7, 62, 90},
       "[903C64][F001F7]"},
      {"a status cuts a system exclusive", {0xF0, 1, 2, 0x90, 60, 100}, "[903C64]"},
      {"a too long system exclusive is dropped whole", longSysEx, "[900102]"},
      {"data with no status", {60, 100, 0x80, 60, 0}, "[803C00]"},
      {"a stray end of exclusive", {0x90, 60, 0xF7, 100, 0x90, 1, 2}, "[900102]"},
      {"system common ends running status", {0xB0, 7, 100, 0xF3, 2, 7, 90}, "[B00764][F302]"},
      {"a tune request", {0xF6}, "[F6]"},
      {"a message split over reads", {0xE0, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Show(Parse(c.in)), c.out);
  }
  // A message split over two feeds is whole once its last byte comes.
  PfMidiParser p;
  std::vector<Bytes> got;
  auto emit = [&](const uint8_t* b, size_t n) { got.push_back(Bytes(b, b + n)); };
  const uint8_t first[] = {0xE0, 0}, second[] = {64};
  p.Feed(first, 2, emit);
  EXPECT_TRUE(got.empty());
  p.Feed(second, 1, emit);
  EXPECT_EQ(Show(got), "[E00040]");
}

// Waits for pred, up to a generous deadline.
template <typename P>
bool WaitFor(P pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct Collected {
  std::mutex m;
  std::vector<Bytes> messages;
  PfMidiIn::Sink Sink() {
    return [this](const uint8_t* b, size_t n) {
      std::lock_guard<std::mutex> g(m);
      messages.push_back(Bytes(b, b + n));
      return PfMidiTake::kTaken;
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(m);
    return messages.size();
  }
  std::string Text() {
    std::lock_guard<std::mutex> g(m);
    return Show(messages);
  }
};

struct TempFifo {
  TempFifo() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tonmesh_midi_in_XXXXXX").string();
    if (const char* d = mkdtemp(&tmpl[0])) dir = d;
    path = dir + "/in";
    ok = mkfifo(path.c_str(), 0600) == 0;
  }
  ~TempFifo() {
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
  }
  // Opens the write end once the reader has opened its end.
  int OpenWriter() {
    int fd = -1;
    WaitFor([&] { return (fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
    return fd;
  }
  std::string dir, path;
  bool ok = false;
};

TEST(PfMidiIn, ReadsMessagesFromAFifoWriterAfterWriter) {
  TempFifo fifo;
  ASSERT_TRUE(fifo.ok);
  Collected got;
  PfMidiIn in;
  ASSERT_TRUE(in.Start(fifo.path, got.Sink()));
  EXPECT_FALSE(in.Start(fifo.path, got.Sink()));  // running already
  int w = fifo.OpenWriter();
  ASSERT_GE(w, 0);
  // A message in two writes, then one with running status.
  const uint8_t a[] = {0x90, 60}, b[] = {100, 62, 90};
  ASSERT_EQ(::write(w, a, sizeof a), 2);
  ASSERT_EQ(::write(w, b, sizeof b), 3);
  EXPECT_TRUE(WaitFor([&] { return got.Count() == 2; })) << got.Text();
  EXPECT_EQ(got.Text(), "[903C64][903E5A]");
  ::close(w);
  EXPECT_TRUE(WaitFor([&] { return in.WriterEnds() == 1; }));
  // The next writer is read too; the first one's half message is forgotten.
  w = fifo.OpenWriter();
  ASSERT_GE(w, 0);
  const uint8_t c[] = {0x80, 60, 0};
  ASSERT_EQ(::write(w, c, sizeof c), 3);
  EXPECT_TRUE(WaitFor([&] { return got.Count() == 3; })) << got.Text();
  ::close(w);
  EXPECT_FALSE(in.Vanished());
  // Stop returns without waiting for input: within a poll or two (50 ms
  // each), far inside five seconds however busy the machine.
  const auto t0 = std::chrono::steady_clock::now();
  in.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_FALSE(in.Running());
}

// Writers that open the FIFO, write one message and close it, one after
// another as fast as they can: none is lost between
// the end of one and the start of the next.
TEST(PfMidiIn, EveryShortLivedWriterIsHeard) {
  TempFifo fifo;
  ASSERT_TRUE(fifo.ok);
  Collected got;
  PfMidiIn in;
  ASSERT_TRUE(in.Start(fifo.path, got.Sink()));
  // A writer whose reader went away gets an error, not the signal.
  struct sigaction ignore {}, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  constexpr int kWriters = 10000;
  int written = 0;
  for (int i = 0; i < kWriters; ++i) {
    const int w = fifo.OpenWriter();
    ASSERT_GE(w, 0);
    const uint8_t note[] = {0x90, uint8_t(i % 128), 100};
    if (::write(w, note, sizeof note) == 3) ++written;
    ::close(w);
  }
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(written, kWriters);
  EXPECT_TRUE(WaitFor([&] { return got.Count() == size_t(kWriters); }))
      << got.Count() << " of " << kWriters << " messages came through";
  in.Stop();
}

TEST(PfMidiIn, AnInputThatGoesAwayIsSaidOnce) {
  struct Case {
    const char* name;
    bool fifo;  // a FIFO removed after its writer left; else /dev/null (ends at once)
  };
  for (const Case c : {Case{"a FIFO removed", true}, Case{"a device that hangs up", false}}) {
    SCOPED_TRACE(c.name);
    TempFifo fifo;
    ASSERT_TRUE(fifo.ok);
    Collected got;
    PfMidiIn in;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(in.Start(c.fifo ? fifo.path : "/dev/null", got.Sink()));
    if (c.fifo) {
      const int w = fifo.OpenWriter();
      ASSERT_GE(w, 0);
      ASSERT_EQ(::unlink(fifo.path.c_str()), 0);
      ::close(w);
    }
    EXPECT_TRUE(WaitFor([&] { return in.Vanished(); }));
    // It keeps looking (a second or more), quietly.
    const int32_t tries = in.OpenAttempts();
    EXPECT_TRUE(WaitFor([&] { return in.OpenAttempts() >= tries + 2; }));
    in.Stop();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(c.fifo ? fifo.path : "/dev/null"), std::string::npos) << err;
  }
}

// A path that gives no MIDI is said once, with the reason and whether it
// can ever be read as it is, as the reader starts; it keeps looking, and
// finds the FIFO made there later.
TEST(PfMidiIn, AnInputThatCannotBeReadIsSaidOnceAndFoundWhenItCan) {
  TempFifo made;  // a folder for the paths
  ASSERT_TRUE(made.ok);
  const std::string missing = made.dir + "/later", file = made.dir + "/file",
                    folder = made.dir + "/folder", socketPath = made.dir + "/socket";
  std::fclose(std::fopen(file.c_str(), "w"));
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string path;
    const char* reason;
    const char* says;
  };
  const char* later = "it is read once it can be";
  const char* never = "it will not be read (only a MIDI device or a FIFO is)";
  const Case cases[] = {{missing, "No such file", later},
                        {file, "is a file", never},
                        {folder, "is a folder", never},
                        {socketPath, "is a socket", never}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    EXPECT_FALSE(PfMidiIn::CanRead(c.path, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    Collected got;
    PfMidiIn in;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(in.Start(c.path, got.Sink()));
    EXPECT_TRUE(WaitFor([&] { return in.OpenAttempts() >= 3; }));
    if (c.path == missing) {
      // The input appears: it is read without a word.
      ASSERT_EQ(mkfifo(missing.c_str(), 0600), 0);
      const int w = [&] {
        int fd = -1;
        WaitFor([&] { return (fd = ::open(missing.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
        return fd;
      }();
      ASSERT_GE(w, 0);
      const uint8_t note[] = {0x90, 60, 100};
      ASSERT_EQ(::write(w, note, sizeof note), 3);
      EXPECT_TRUE(WaitFor([&] { return got.Count() == 1; }));
      ::close(w);
    }
    in.Stop();
    ::unlink(missing.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(c.path), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
  ::close(sock);
  ::unlink(socketPath.c_str());
  ::rmdir(folder.c_str());
  ::unlink(file.c_str());
  std::string why;
  EXPECT_TRUE(PfMidiIn::CanRead(made.path, &why)) << why;
  EXPECT_TRUE(PfMidiIn::CanRead("/dev/null", &why)) << why;
}

// A flood the sink takes nothing of (bytes that make no message, messages
// nobody wants, messages its queue has no room for) keeps the reader
// waiting between reads instead of spinning: it costs the process little
// time. Dropped messages are counted and said once.
TEST(PfMidiIn, AFloodNothingIsTakenOfIsReadAtAPace) {
  struct Case {
    const char* path;
    PfMidiTake take;
    const char* said;  // a line of stderr, or none
  };
  const Case cases[] = {{"/dev/zero", PfMidiTake::kTaken, nullptr},
                        {"/dev/urandom", PfMidiTake::kNotWanted, nullptr},
                        {"/dev/urandom", PfMidiTake::kDropped, "sends more than can be played"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(int(c.take)));
    PfMidiIn in;
    std::atomic<int64_t> messages{0};
    testing::internal::CaptureStderr();
    ASSERT_TRUE(in.Start(c.path, [&](const uint8_t*, size_t) {
      messages.fetch_add(1);
      return c.take;
    }));
    EXPECT_TRUE(WaitFor([&] { return in.Pauses() >= 2; }));
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    getrusage(RUSAGE_SELF, &after);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    in.Stop();
    const std::string err = testing::internal::GetCapturedStderr();
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    const double cpu = seconds(after.ru_utime) + seconds(after.ru_stime) -
                       seconds(before.ru_utime) - seconds(before.ru_stime);
    std::printf("%s: %.3f s of CPU in %.3f s, %lld messages, %lld pauses\n", c.path, cpu, wall,
                static_cast<long long>(messages.load()), static_cast<long long>(in.Pauses()));
    EXPECT_LT(cpu, 0.25 * wall);
    if (c.said) {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_NE(err.find(c.said), std::string::npos) << err;
      EXPECT_EQ(in.Dropped(), messages.load());
    } else {
      EXPECT_EQ(err, "");
      EXPECT_EQ(in.Dropped(), 0);
    }
  }
}

// A device's few bytes that make no message (clock ticks, active sensing)
// are read at once: the note that follows them is not held up.
TEST(PfMidiIn, ClockTicksDoNotHoldUpTheNoteAfterThem) {
  TempFifo fifo;
  ASSERT_TRUE(fifo.ok);
  Collected got;
  PfMidiIn in;
  ASSERT_TRUE(in.Start(fifo.path, got.Sink()));
  const int w = fifo.OpenWriter();
  ASSERT_GE(w, 0);
  for (int i = 0; i < 20; ++i) {
    const uint8_t tick[] = {uint8_t(i % 2 ? 0xF8 : 0xFE)};
    ASSERT_EQ(::write(w, tick, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const uint8_t note[] = {0x90, 60, 100};
  ASSERT_EQ(::write(w, note, sizeof note), 3);
  EXPECT_TRUE(WaitFor([&] { return got.Count() == 1; }));
  EXPECT_EQ(in.Pauses(), 0);
  ::close(w);
  in.Stop();
}

TEST(PfMidiIn, TheHeadlessTwinParsesWhatItIsHanded) {
  Collected got;
  PfMidiIn in;
  in.SetSink(got.Sink());
  const uint8_t bytes[] = {0xB0, 64, 127, 0xF8, 64, 0, 0xF0, 0x7F, 0xF7};
  in.Feed(bytes, sizeof bytes);
  EXPECT_EQ(got.Text(), "[B0407F][B04000][F07FF7]");
  EXPECT_FALSE(in.Running());
}

TEST(PfMidiIn, TheDefaultInputIsTheEnvironmentsOrNone) {
  const char* old = std::getenv("TONMESH_MIDI_IN");
  const std::string kept = old ? old : "";
  ::setenv("TONMESH_MIDI_IN", "/tmp/somewhere", 1);
  EXPECT_EQ(PfMidiIn::DefaultPath(), "/tmp/somewhere");
  ::setenv("TONMESH_MIDI_IN", "", 1);
  EXPECT_EQ(PfMidiIn::DefaultPath(), "");
  PfMidiIn in;
  EXPECT_FALSE(in.Start("", nullptr));
  if (old) {
    ::setenv("TONMESH_MIDI_IN", kept.c_str(), 1);
  } else {
    ::unsetenv("TONMESH_MIDI_IN");
  }
}

}  // namespace
