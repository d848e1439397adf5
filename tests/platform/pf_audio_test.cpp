#include "platform/pf_audio.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "tests/platform/pf_fifo_reader.h"

namespace {

// A caller of the stream: a few buffers, a log of what came back, and
// optionally requeueing each finished buffer at once (as the device does).
struct Owner {
  PfAudioStream* stream = nullptr;
  std::vector<std::vector<uint8_t>> storage;
  std::vector<PfAudioBuffer> buffers;
  std::vector<int> doneOrder;
  std::vector<std::vector<uint8_t>> captured;
  bool requeue = false;
  std::mutex m;
  std::condition_variable cv;

  void Make(int count, uint32_t bytes) {
    storage.assign(count, std::vector<uint8_t>(bytes));
    buffers.assign(count, PfAudioBuffer{});
    for (int i = 0; i < count; ++i) {
      buffers[i].data = storage[i].data();
      buffers[i].bytes = bytes;
      buffers[i].user = reinterpret_cast<void*>(static_cast<intptr_t>(i));
    }
  }

  static void Done(void* user, PfAudioBuffer* b) {
    auto* self = static_cast<Owner*>(user);
    {
      std::lock_guard<std::mutex> g(self->m);
      self->doneOrder.push_back(static_cast<int>(reinterpret_cast<intptr_t>(b->user)));
      self->captured.emplace_back(b->data, b->data + b->bytes);
    }
    self->cv.notify_all();
    if (self->requeue) PfAudio_Queue(self->stream, b);
  }

  // Waits (bounded, so a broken backend fails instead of hanging) until n
  // buffers came back.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return doneOrder.size() >= n; });
  }
};

PfAudioSpec Spec(int32_t channels, int32_t bufferBytes, int32_t maxBuffers) {
  PfAudioSpec s;
  s.sampleRate = 44100;
  s.channels = channels;
  s.bufferBytes = bufferBytes;
  s.maxBuffers = maxBuffers;
  return s;
}

}  // namespace

TEST(PfAudio, DriverComesFromTheEnvironmentUnlessSet) {
  // The test runner sets TONMESH_AUDIO=offline for every test.
  const char* env = std::getenv("TONMESH_AUDIO");
  EXPECT_STREQ(PfAudio_DriverName(), env && *env ? env : "sdl");
  PfAudio_SetDriver("null");
  EXPECT_STREQ(PfAudio_DriverName(), "null");
  PfAudio_SetDriver(nullptr);
  EXPECT_STREQ(PfAudio_DriverName(), env && *env ? env : "sdl");
  EXPECT_EQ(PfAudio_FindDriver("sdl"), &kPfAudioBootSdl);
  EXPECT_EQ(PfAudio_FindDriver("offline"), &kPfAudioBootOffline);
  EXPECT_EQ(PfAudio_FindDriver("nope"), nullptr);
}

TEST(PfAudio, OpenRefusesBadSpecs) {
  struct Case {
    const char* what;
    PfAudioSpec layout;
  };
  const Case cases[] = {
      {"no channels", Spec(0, 64, 2)},
      {"three channels", Spec(3, 60, 2)},
      {"half a frame", Spec(2, 6, 2)},
      {"no buffers", Spec(2, 64, 0)},
      {"too many buffers", Spec(2, 64, 65)},
      {"no bytes", Spec(1, 0, 2)},
  };
  Owner o;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PfAudio_OpenDriver("offline", PfAudioDirection::kOutput, &c.layout, Owner::Done, &o),
              nullptr);
  }
  PfAudioSpec ok = Spec(2, 64, 2);
  EXPECT_EQ(PfAudio_OpenDriver("offline", PfAudioDirection::kOutput, &ok, nullptr, &o), nullptr);
  EXPECT_EQ(PfAudio_OpenDriver("nope", PfAudioDirection::kOutput, &ok, Owner::Done, &o), nullptr);
}

TEST(PfAudio, OfflinePlaysQueuedBuffersInOrderAndSilenceOnUnderrun) {
  Owner o;
  o.Make(3, 8);
  for (int i = 0; i < 3; ++i) std::memset(o.storage[i].data(), 0x10 * (i + 1), 8);
  PfAudioSpec layout = Spec(2, 8, 3);
  o.stream = PfAudio_OpenDriver("offline", PfAudioDirection::kOutput, &layout, Owner::Done, &o);
  ASSERT_NE(o.stream, nullptr);
  EXPECT_STREQ(PfAudio_StreamDriverName(o.stream), "offline");
  for (auto& b : o.buffers) ASSERT_TRUE(PfAudio_Queue(o.stream, &b));
  PfAudioBuffer extra = o.buffers[0];
  EXPECT_FALSE(PfAudio_Queue(o.stream, &extra));  // the queue is full
  std::vector<uint8_t> out(40, 0xEE);
  EXPECT_EQ(PfAudio_OfflinePlay(o.stream, out.data(), 4), -1);  // not started yet
  ASSERT_TRUE(PfAudio_Start(o.stream));
  // 4 bytes, then 24 across the three buffers and 8 past their end.
  EXPECT_EQ(PfAudio_OfflinePlay(o.stream, out.data(), 4), 4);
  EXPECT_TRUE(o.doneOrder.empty());  // half a buffer is not finished
  EXPECT_EQ(PfAudio_OfflinePlay(o.stream, out.data() + 4, 28), 28);
  EXPECT_EQ(o.doneOrder, (std::vector<int>{0, 1, 2}));
  std::vector<uint8_t> want;
  for (int i = 0; i < 3; ++i) want.insert(want.end(), 8, static_cast<uint8_t>(0x10 * (i + 1)));
  want.insert(want.end(), 8, 0);
  want.insert(want.end(), 8, 0xEE);  // never touched
  EXPECT_EQ(out, want);
  PfAudio_Close(o.stream);
}

TEST(PfAudio, OfflineCaptureFillsBuffersInOrderAndDropsTheOverflow) {
  Owner o;
  o.Make(2, 4);
  PfAudioSpec layout = Spec(1, 4, 2);
  o.stream = PfAudio_OpenDriver("offline", PfAudioDirection::kInput, &layout, Owner::Done, &o);
  ASSERT_NE(o.stream, nullptr);
  for (auto& b : o.buffers) ASSERT_TRUE(PfAudio_Queue(o.stream, &b));
  ASSERT_TRUE(PfAudio_Start(o.stream));
  const uint8_t src[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(PfAudio_OfflinePlay(o.stream, nullptr, 4), -1);  // wrong direction
  EXPECT_EQ(PfAudio_OfflineCapture(o.stream, src, 12), 12);
  ASSERT_EQ(o.doneOrder, (std::vector<int>{0, 1}));
  EXPECT_EQ(o.captured[0], (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(o.captured[1], (std::vector<uint8_t>{5, 6, 7, 8}));
  PfAudio_Close(o.stream);
}

TEST(PfAudio, OfflineHooksSeeOpenAndStartAndFailuresCanBeForced) {
  struct Seen {
    int opens = 0;
    int starts = 0;
  } seen;
  PfAudioOfflineHooks hooks;
  hooks.onOpen = [](void* u, PfAudioStream*) { ++static_cast<Seen*>(u)->opens; };
  hooks.onStart = [](void* u, PfAudioStream*) { ++static_cast<Seen*>(u)->starts; };
  hooks.user = &seen;
  PfAudio_SetOfflineHooks(&hooks);
  Owner o;
  PfAudioSpec layout = Spec(2, 64, 2);
  PfAudio_SetOfflineOpenFailures(1);
  EXPECT_EQ(PfAudio_OpenDriver("offline", PfAudioDirection::kOutput, &layout, Owner::Done, &o),
            nullptr);
  PfAudioStream* s =
      PfAudio_OpenDriver("offline", PfAudioDirection::kOutput, &layout, Owner::Done, &o);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(seen.opens, 1);
  EXPECT_EQ(seen.starts, 0);
  PfAudio_Start(s);
  EXPECT_EQ(seen.starts, 1);
  PfAudio_Close(s);
  PfAudio_SetOfflineHooks(nullptr);
}

TEST(PfAudio, NullBackendPlaysAndHandsBuffersBack) {
  Owner o;
  o.Make(2, 256);
  o.requeue = true;
  PfAudioSpec layout = Spec(2, 256, 2);  // 64 frames, about 1.5 ms each
  o.stream = PfAudio_OpenDriver("null", PfAudioDirection::kOutput, &layout, Owner::Done, &o);
  ASSERT_NE(o.stream, nullptr);
  for (auto& b : o.buffers) ASSERT_TRUE(PfAudio_Queue(o.stream, &b));
  ASSERT_TRUE(PfAudio_Start(o.stream));
  EXPECT_TRUE(o.WaitFor(6));
  PfAudio_Close(o.stream);
  std::lock_guard<std::mutex> g(o.m);
  for (size_t i = 0; i < o.doneOrder.size(); ++i) EXPECT_EQ(o.doneOrder[i], static_cast<int>(i % 2));
}

// SDL's dummy driver stands in for a sound card: open, play a few buffers,
// close, all without error.
TEST(PfAudio, SdlDummyDriverOpensPlaysAndCloses) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Owner o;
  o.Make(4, 4096);
  o.requeue = true;
  PfAudioSpec layout = Spec(2, 4096, 4);
  o.stream = PfAudio_OpenDriver("sdl", PfAudioDirection::kOutput, &layout, Owner::Done, &o);
  ASSERT_NE(o.stream, nullptr);
  EXPECT_STREQ(PfAudio_StreamDriverName(o.stream), "sdl");
  for (auto& b : o.buffers) ASSERT_TRUE(PfAudio_Queue(o.stream, &b));
  ASSERT_TRUE(PfAudio_Start(o.stream));
  EXPECT_TRUE(o.WaitFor(6));
  PfAudio_Close(o.stream);
}

TEST(PfAudio, UnopenableSdlFallsBackToNull) {
  setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  PfAudio_SetDriver("sdl");
  Owner o;
  PfAudioSpec layout = Spec(2, 256, 2);
  PfAudioStream* s = PfAudio_Open(PfAudioDirection::kOutput, &layout, Owner::Done, &o);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(PfAudio_StreamDriverName(s), "null");
  PfAudio_Close(s);
  PfAudio_SetDriver(nullptr);
  unsetenv("SDL_AUDIODRIVER");
}

// A capture device SDL cannot open is no input, said by the missing stream
// alone: a line that the program continues without sound would be false
// while its output plays.
TEST(PfAudio, UnopenableSdlInputIsNoInputAndNoMessage) {
  setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  PfAudio_SetDriver("sdl");
  Owner o;
  PfAudioSpec layout = Spec(1, 256, 2);
  testing::internal::CaptureStderr();
  PfAudioStream* s = PfAudio_Open(PfAudioDirection::kInput, &layout, Owner::Done, &o);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(s, nullptr);
  PfAudio_Close(s);
  PfAudio_SetDriver(nullptr);
  unsetenv("SDL_AUDIODRIVER");
}

// The WAV writer's file follows the rules of every written file: a link
// stays and what it names is replaced by a new file (another name of the
// old one keeps its bytes), a FIFO without a reader or a folder is refused
// at once, and a FIFO with a reader gets a WAV header and the sound. Each
// open runs in a child with an alarm, so a wait is a failure, not a hang.
TEST(PfAudio, WavFileIsWrittenByTheOutputRules) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tonmesh-wav-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  { std::ofstream(dir / "song.wav") << "the user's own bytes"; }
  fs::create_hard_link(dir / "song.wav", dir / "other-name.wav");
  fs::create_symlink("song.wav", dir / "link.wav");
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "read.wav").c_str(), 0600), 0);
  const struct {
    const char* name;
    bool opens;
  } cases[] = {{"link.wav", true}, {"new.wav", true}, {"pipe.wav", false}, {"folder", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(5);
      Owner o;
      o.Make(2, 256);
      PfAudioSpec layout = Spec(2, 256, 2);
      const std::string driver = "wav:" + (dir / c.name).string();
      o.stream = PfAudio_OpenDriver(driver.c_str(), PfAudioDirection::kOutput, &layout,
                                    Owner::Done, &o);
      if (!o.stream) ::_exit(0);
      for (auto& b : o.buffers) PfAudio_Queue(o.stream, &b);
      PfAudio_Start(o.stream);
      o.WaitFor(2);
      PfAudio_Close(o.stream);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the open waited";
    EXPECT_EQ(WEXITSTATUS(status), c.opens ? 1 : 0);
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
  std::ifstream kept(dir / "other-name.wav");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own bytes");
  for (const char* name : {"song.wav", "new.wav"}) {
    SCOPED_TRACE(name);
    std::ifstream in(dir / name, std::ios::binary);
    const std::string got(std::istreambuf_iterator<char>(in), {});
    ASSERT_GE(got.size(), 44u);
    EXPECT_EQ(got.substr(0, 4), "RIFF");
  }
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_TRUE(fs::is_fifo(dir / "pipe.wav"));
  // A FIFO with a reader: the header, then the sound as it comes.
  {
    FifoReader reader((dir / "read.wav").string());
    Owner o;
    o.Make(2, 256);
    PfAudioSpec layout = Spec(2, 256, 2);
    const std::string driver = "wav:" + (dir / "read.wav").string();
    o.stream =
        PfAudio_OpenDriver(driver.c_str(), PfAudioDirection::kOutput, &layout, Owner::Done, &o);
    ASSERT_NE(o.stream, nullptr);
    o.requeue = true;
    for (auto& b : o.buffers) ASSERT_TRUE(PfAudio_Queue(o.stream, &b));
    ASSERT_TRUE(PfAudio_Start(o.stream));
    EXPECT_TRUE(o.WaitFor(4));
    PfAudio_Close(o.stream);
    const std::string got = reader.Finish();
    ASSERT_GE(got.size(), 44u + 256u);
    EXPECT_EQ(got.substr(0, 4), "RIFF");
    EXPECT_EQ((got.size() - 44) % 4, 0u);
  }
  fs::remove_all(dir);
}

// A WAV file that cannot be written is said in the one line of a device
// that plays silently, with the name and the reason: a device that takes
// nothing (/dev/full), an empty name, a folder. Each run is a child of its
// own: the line is said once in a process.
TEST(PfAudio, AWavFileThatCannotBeWrittenIsSaid) {
  const std::string log =
      (std::filesystem::temp_directory_path() / ("tonmesh-wavsaid-" + std::to_string(::getpid())))
          .string();
  const struct {
    const char* driver;
    const char* line;
  } cases[] = {
      {"wav:/dev/full", "tonmesh: /dev/full cannot be written (No space left on device); playing "
                        "silently\n"},
      {"wav:", "tonmesh: TONMESH_AUDIO=wav: names no file; playing silently\n"},
      {"wav:/", "tonmesh: / cannot be written (Is a directory); playing silently\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(5);
      if (!std::freopen(log.c_str(), "w", stderr)) ::_exit(3);
      PfAudio_SetDriver(c.driver);
      Owner o;
      PfAudioSpec layout = Spec(2, 256, 2);
      PfAudioStream* s = PfAudio_Open(PfAudioDirection::kOutput, &layout, Owner::Done, &o);
      const bool silent = s && std::strcmp(PfAudio_StreamDriverName(s), "null") == 0;
      PfAudio_Close(s);
      std::fflush(stderr);
      ::_exit(silent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the open waited";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "it plays on, silently";
    std::ifstream in(log);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.line);
  }
  std::remove(log.c_str());
}

// A file that stops taking the sound part way (a disk that fills; here a
// size limit) is said once as the stream closes, with what that means.
TEST(PfAudio, AWavFileThatStopsTakingTheSoundIsSaidAtItsClose) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tonmesh-wavfull-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string log = (dir / "log").string();
  const std::string wav = (dir / "out.wav").string();
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(20);
    if (!std::freopen(log.c_str(), "w", stderr)) ::_exit(3);
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {8192, 8192};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Owner o;
    o.Make(2, 4096);
    o.requeue = true;
    PfAudioSpec layout = Spec(2, 4096, 2);
    const std::string driver = "wav:" + wav;
    o.stream =
        PfAudio_OpenDriver(driver.c_str(), PfAudioDirection::kOutput, &layout, Owner::Done, &o);
    if (!o.stream) ::_exit(1);
    for (auto& b : o.buffers) PfAudio_Queue(o.stream, &b);
    PfAudio_Start(o.stream);
    o.WaitFor(6);
    PfAudio_Close(o.stream);
    std::fflush(stderr);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(log);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "tonmesh: " + wav + " could not be written whole (File too large); what played "
            "after that is not in it\n");
  std::ifstream kept(wav, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}).substr(0, 4), "RIFF");
  fs::remove_all(dir);
}
