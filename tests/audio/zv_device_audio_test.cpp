#include "audio/zv_device_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/alloc_count.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

constexpr int32_t kFrames = 1024;

// A render client that counts its calls and writes a value per block.
struct Renderer {
  int calls = 0;
  int rendersAtOpen = -1;
  int rendersAtStart = -1;
  ZvAudioFormat notified{};
  int32_t notifiedBytes = 0;
  // Block k gets value(k) in every sample; null leaves the block alone.
  int32_t (*value)(int k) = nullptr;

  static int32_t OnOpen(void* u, const ZvAudioFormat* f, int32_t, int32_t bytes) {
    auto* r = static_cast<Renderer*>(u);
    r->notified = *f;
    r->notifiedBytes = bytes;
    return 0;
  }
  static int32_t OnRender(void* u, int32_t* block, const ZvAudioBlockInfo* info) {
    auto* r = static_cast<Renderer*>(u);
    EXPECT_EQ(info->size, 32u);
    if (r->value) {
      for (int i = 0; i < kFrames * 2; ++i) block[i] = r->value(r->calls);
    }
    ++r->calls;
    return 0;
  }
};

// Offline hooks record how many blocks were rendered when the platform
// stream opened and when it started.
struct HookScope {
  explicit HookScope(Renderer* r) {
    PfAudioOfflineHooks h;
    h.onOpen = [](void* u, PfAudioStream*) {
      auto* rr = static_cast<Renderer*>(u);
      rr->rendersAtOpen = rr->calls;
    };
    h.onStart = [](void* u, PfAudioStream*) {
      auto* rr = static_cast<Renderer*>(u);
      rr->rendersAtStart = rr->calls;
    };
    h.user = r;
    PfAudio_SetOfflineHooks(&h);
    PfAudio_SetDriver("offline");
  }
  ~HookScope() {
    PfAudio_SetOfflineHooks(nullptr);
    PfAudio_SetDriver(nullptr);
  }
};

std::unique_ptr<ZvDeviceAudioWin32> MakeDevice() {
  return std::unique_ptr<ZvDeviceAudioWin32>(ZvDeviceAudioWin32::Create(nullptr, 44100, 2, kFrames));
}

}  // namespace

TEST(ZvDeviceAudio, CreateRefusesFormatsItCannotPlay) {
  struct Case {
    int32_t rate, channels, frames;
  };
  const Case bad[] = {{0, 2, 1024}, {44100, 0, 1024}, {44100, 3, 1024}, {44100, 2, 0},
                      {44100, 2, 70000}, {-44100, 2, 1024}};
  for (const Case& c : bad) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch " << c.frames);
    EXPECT_EQ(ZvDeviceAudioWin32::Create(nullptr, c.rate, c.channels, c.frames), nullptr);
  }
  ZvDeviceAudioWin32::Defaults d = ZvDeviceAudioWin32::GetDefaults();
  EXPECT_EQ(d.outputRate, 44100);
  EXPECT_EQ(d.outputChannels, 2);
  EXPECT_EQ(d.framesPerBlock, 1024);
}

TEST(ZvDeviceAudio, OpenRendersThreeBlocksBeforeThePlatformOpensAndElevenBeforeItStarts) {
  Renderer r;
  HookScope hooks(&r);
  auto dev = MakeDevice();
  ASSERT_TRUE(dev);
  dev->SetOutputClient(&r, Renderer::OnOpen, Renderer::OnRender);
  ASSERT_EQ(dev->OpenOutput(), ZV_OK);
  EXPECT_EQ(r.rendersAtOpen, 3);
  EXPECT_EQ(r.rendersAtStart, 11);
  EXPECT_EQ(r.notified.size, 24);
  EXPECT_EQ(r.notified.sampleRate, 44100);
  EXPECT_EQ(r.notified.channels, 2);
  EXPECT_EQ(r.notified.framesPerBlock, kFrames);
  EXPECT_EQ(r.notified.samplesPerBlock, 2 * kFrames);
  EXPECT_EQ(r.notifiedBytes, 8 * kFrames);
  EXPECT_STREQ(dev->OutputDriverName(), "offline");
  // Each platform buffer of two blocks played renders two more.
  EXPECT_EQ(dev->PumpOutput(nullptr, 2 * kFrames), 2 * kFrames);
  EXPECT_EQ(r.calls, 13);
}

TEST(ZvDeviceAudio, OpenAndCloseAreCounted) {
  Renderer r;
  HookScope hooks(&r);
  auto dev = MakeDevice();
  dev->SetOutputClient(&r, Renderer::OnOpen, Renderer::OnRender);
  dev->CloseOutput();  // nothing open: no underflow
  ASSERT_EQ(dev->OpenOutput(), ZV_OK);
  ASSERT_EQ(dev->OpenOutput(), ZV_OK);  // changes nothing
  EXPECT_EQ(r.calls, 11);
  dev->CloseOutput();
  EXPECT_STREQ(dev->OutputDriverName(), "");
  EXPECT_EQ(dev->PumpOutput(nullptr, kFrames), -1);
  ASSERT_EQ(dev->OpenOutput(), ZV_OK);  // opens again from scratch
  EXPECT_EQ(r.calls, 22);
}

TEST(ZvDeviceAudio, OpenFailureIsReportedAndLeavesTheDeviceClosed) {
  Renderer r;
  HookScope hooks(&r);
  auto dev = MakeDevice();
  dev->SetOutputClient(&r, Renderer::OnOpen, Renderer::OnRender);
  PfAudio_SetOfflineOpenFailures(1);
  EXPECT_EQ(dev->OpenOutput(), ZV_ERR_ARG);
  EXPECT_STREQ(dev->OutputDriverName(), "");
  EXPECT_EQ(dev->OpenOutput(), ZV_OK);  // a later open tries again
  PfAudio_SetOfflineOpenFailures(1);
  EXPECT_EQ(dev->OpenInput(), ZV_ERR_ARG);
  EXPECT_STREQ(dev->InputDriverName(), "");
}

TEST(ZvDeviceAudio, BlocksReachThePlatformInRenderOrder) {
  Renderer r;
  r.value = [](int k) { return (k + 1) << 9; };  // 16-bit value k + 1
  HookScope hooks(&r);
  auto dev = MakeDevice();
  dev->SetOutputClient(&r, Renderer::OnOpen, Renderer::OnRender);
  ASSERT_EQ(dev->OpenOutput(), ZV_OK);
  const int blocks = 20;
  std::vector<int16_t> pcm(static_cast<size_t>(blocks) * kFrames * 2);
  ASSERT_EQ(dev->PumpOutput(pcm.data(), blocks * kFrames), blocks * kFrames);
  for (int b = 0; b < blocks; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(pcm[static_cast<size_t>(b) * kFrames * 2], b + 1);
    EXPECT_EQ(pcm[static_cast<size_t>(b + 1) * kFrames * 2 - 1], b + 1);
  }
}

TEST(ZvDeviceAudio, SilentClientGivesDigitalSilence) {
  Renderer r;
  HookScope hooks(&r);
  auto dev = MakeDevice();
  dev->SetOutputClient(&r, Renderer::OnOpen, Renderer::OnRender);
  ASSERT_EQ(dev->OpenOutput(), ZV_OK);
  std::vector<int16_t> pcm(8 * kFrames * 2, 99);
  ASSERT_EQ(dev->PumpOutput(pcm.data(), 8 * kFrames), 8 * kFrames);
  for (int16_t s : pcm) ASSERT_EQ(s, 0);
}

TEST(ZvDeviceAudio, SixteenBitConversionSaturates) {
  struct Case {
    int32_t in;
    int16_t out;
  };
  static const Case cases[] = {
      {(1 << 24) - 1, 32767},  // just under 1.0
      {1 << 24, 32767},        // 1.0 clips instead of wrapping to -32768
      {3 << 24, 32767},
      {-(1 << 24), -32768},
      {-(3 << 24), -32768},
      {511, 0},
      {-1, -1},  // arithmetic shift: -1/512 rounds down
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    static int32_t value;
    value = c.in;
    Renderer r;
    r.value = [](int) { return value; };
    HookScope hooks(&r);
    auto dev = MakeDevice();
    dev->SetOutputClient(&r, Renderer::OnOpen, Renderer::OnRender);
    ASSERT_EQ(dev->OpenOutput(), ZV_OK);
    std::vector<int16_t> pcm(kFrames * 2);
    ASSERT_EQ(dev->PumpOutput(pcm.data(), kFrames), kFrames);
    EXPECT_EQ(pcm[0], c.out);
    EXPECT_EQ(pcm.back(), c.out);
  }
}

namespace {

struct Capturer {
  std::vector<std::vector<int32_t>> blocks;
  static int32_t OnCapture(void* u, int32_t* block, const ZvAudioBlockInfo*) {
    static_cast<Capturer*>(u)->blocks.emplace_back(block, block + kFrames * 2);
    return 0;
  }
};

}  // namespace

// A capture fed from a file-like ramp, in pieces that do not line up with
// the platform buffers: every block arrives once, in order, widened to 8.24,
// with no leading silence and no repeats.
TEST(ZvDeviceAudio, CaptureDeliversEveryBlockOnceAndInOrder) {
  PfAudio_SetDriver("offline");
  auto dev = MakeDevice();
  Capturer c;
  dev->SetInputClient(&c, nullptr, Capturer::OnCapture);
  ASSERT_EQ(dev->OpenInput(), ZV_OK);
  EXPECT_STREQ(dev->InputDriverName(), "offline");
  const int blocks = 37;
  std::vector<int16_t> pcm(static_cast<size_t>(blocks) * kFrames * 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i % 30011 - 15000);
  const int64_t pieces[] = {1000, 3000, 5, 2043, 20000};
  int64_t at = 0;
  for (int64_t n : pieces) {
    ASSERT_EQ(dev->PumpInput(pcm.data() + at * 2, n), n);
    at += n;
  }
  ASSERT_EQ(dev->PumpInput(pcm.data() + at * 2, blocks * kFrames - at), blocks * kFrames - at);
  // Only whole platform buffers (two blocks) are handed on.
  ASSERT_EQ(c.blocks.size(), static_cast<size_t>(blocks / 2 * 2));
  for (size_t b = 0; b < c.blocks.size(); ++b) {
    SCOPED_TRACE(b);
    for (int i = 0; i < kFrames * 2; i += 257) {
      ASSERT_EQ(c.blocks[b][i], pcm[b * kFrames * 2 + i] * 512);
    }
  }
  dev->CloseInput();
  PfAudio_SetDriver(nullptr);
}

TEST(ZvDeviceAudio, SteadyStateRenderAndCaptureAllocateNothing) {
  Renderer r;
  r.value = [](int k) { return k << 9; };
  HookScope hooks(&r);
  auto dev = MakeDevice();
  dev->SetOutputClient(&r, Renderer::OnOpen, Renderer::OnRender);
  int captured = 0;
  dev->SetInputClient(&captured, nullptr, [](void* u, int32_t*, const ZvAudioBlockInfo*) {
    ++*static_cast<int*>(u);
    return 0;
  });
  ASSERT_EQ(dev->OpenOutput(), ZV_OK);
  ASSERT_EQ(dev->OpenInput(), ZV_OK);
  std::vector<int16_t> pcm(16 * kFrames * 2);
  const int64_t before = ZvTestAllocationCount();
  ASSERT_EQ(dev->PumpOutput(pcm.data(), 16 * kFrames), 16 * kFrames);
  ASSERT_EQ(dev->PumpInput(pcm.data(), 16 * kFrames), 16 * kFrames);
  EXPECT_EQ(ZvTestAllocationCount() - before, 0);
  EXPECT_EQ(captured, 16);
}

// The largest step between neighbouring samples: a jump is a click.
int32_t LargestStep(const std::vector<int16_t>& pcm) {
  int32_t step = 0;
  for (size_t i = 1; i < pcm.size(); ++i)
    step = std::max(step, std::abs(int32_t{pcm[i]} - int32_t{pcm[i - 1]}));
  return step;
}

TEST(ZvEdgeFade, RisesFromSilenceAndFallsToItWithoutAJump) {
  constexpr int32_t kFade = 220;
  constexpr int16_t kLevel = 16000;
  enum Ask { kNothing, kIn, kOut };
  struct Span {
    Ask ask;  // asked before the span
    uint32_t frames;
  };
  struct Case {
    const char* name;
    std::vector<Span> spans;
    int16_t first;  // the first sample played
    int16_t last;   // the last one
    bool silent;
  };
  const std::vector<Case> cases = {
      {"untouched until asked", {{kNothing, 300}}, kLevel, kLevel, false},
      {"a rise starts at 0 and ends at the level", {{kIn, 100}, {kNothing, 300}}, 0, kLevel, false},
      {"a fall ends at 0 and stays silent", {{kNothing, 50}, {kOut, 100}, {kNothing, 300}}, kLevel,
       0, true},
      {"a fall during a rise goes down from where it stood",
       {{kIn, 100}, {kOut, 80}, {kNothing, 200}}, 0, 0, true},
      {"a rise after a fall starts at 0 again", {{kOut, 300}, {kIn, 100}, {kNothing, 300}},
       kLevel * (kFade - 1) / kFade, kLevel, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvEdgeFade fade(kFade);
    std::vector<int16_t> played;
    int64_t allocations = 0;
    for (const Span& span : c.spans) {
      std::vector<int16_t> pcm(span.frames * 2, kLevel);
      if (span.ask == kIn) fade.BeginIn();
      if (span.ask == kOut) fade.BeginOut();
      const int64_t before = ZvTestAllocationCount();
      fade.Apply(pcm.data(), span.frames, 2);
      allocations += ZvTestAllocationCount() - before;
      played.insert(played.end(), pcm.begin(), pcm.end());
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(played.front(), c.first);
    EXPECT_EQ(played.back(), c.last);
    EXPECT_EQ(fade.IsSilent(), c.silent);
    // Within a fade the level moves by one step a frame; only the first
    // sample of a case may start at the level itself.
    std::vector<int16_t> after(played.begin() + 2, played.end());
    EXPECT_LE(LargestStep(after), kLevel / kFade + 1);
    if (c.silent) {
      // The last sample before silence is well under 1 % of full scale.
      auto heard = std::find_if(played.rbegin(), played.rend(), [](int16_t v) { return v != 0; });
      ASSERT_NE(heard, played.rend());
      EXPECT_LT(std::abs(int32_t{*heard}), 327);
    }
  }
}

// The 16-bit samples the WAV backend wrote into file.
std::vector<int16_t> WavPcm(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> pcm;
  for (size_t i = 44; i + 1 < bytes.size(); i += 2)
    pcm.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                       (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  return pcm;
}

// An output heard as it plays (the WAV backend, paced like a sound card)
// rises when it opens and falls before it closes; the 16-bit samples the
// backend wrote.
std::vector<int16_t> PlayedByTheWavBackend(const std::string& file, int32_t value16) {
  static int32_t level;
  level = value16;
  PfAudio_SetDriver(("wav:" + file).c_str());
  auto dev = MakeDevice();
  dev->SetOutputClient(nullptr, nullptr, [](void*, int32_t* block, const ZvAudioBlockInfo*) {
    for (int i = 0; i < kFrames * 2; ++i) block[i] = level << 9;
    return 0;
  });
  EXPECT_EQ(dev->OpenOutput(), ZV_OK);
  // 300 ms of it written (the file's sizes follow every period), waited for
  // as long as a loaded machine takes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto written = [&file] {
    std::error_code error;
    const uintmax_t n = std::filesystem::file_size(file, error);
    return error ? uintmax_t{0} : n;
  };
  while (written() < 44 + 300 * 44100 / 1000 * 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  dev->CloseOutput();
  dev.reset();
  PfAudio_SetDriver(nullptr);
  return WavPcm(file);
}

// A render client that marks one block as the start of new sound: the
// blocks before it hold one level, it and those after another.
struct Splicer {
  static constexpr int kSpliceBlock = 12;
  static constexpr int32_t kBefore = 10813;
  static constexpr int32_t kAfter = -8000;
  ZvDeviceAudioWin32* device = nullptr;
  int blocks = 0;
  static int32_t OnRender(void* u, int32_t* block, const ZvAudioBlockInfo*) {
    auto* s = static_cast<Splicer*>(u);
    if (s->blocks == kSpliceBlock) s->device->SpliceThisBlock();
    const int32_t level = s->blocks < kSpliceBlock ? kBefore : kAfter;
    for (int i = 0; i < kFrames * 2; ++i) block[i] = level * 512;
    ++s->blocks;
    return 0;
  }
};

// Heard as it plays, the block marked as new sound follows the old at once:
// the old falls to silence over the edge fade right before it and it rises
// from silence, with no silence between but the fall's last frame and the
// rise's first.
TEST(ZvDeviceAudio, ASplicedBlockFollowsTheOldSoundAtOnce) {
  ZvTempFolder folder;
  const std::string file = folder.path() + "/out.wav";
  PfAudio_SetDriver(("wav:" + file).c_str());
  auto dev = MakeDevice();
  Splicer splicer;
  splicer.device = dev.get();
  dev->SetOutputClient(&splicer, nullptr, Splicer::OnRender);
  ASSERT_EQ(dev->OpenOutput(), ZV_OK);
  const int64_t spliced = int64_t{Splicer::kSpliceBlock} * kFrames;
  // Until the output has played well past the splice.
  for (int i = 0; i < 60000 && dev->OutputPlace().played < spliced + 8 * kFrames; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const ZvAudioOutputPlace playing = dev->OutputPlace();
  dev->CloseOutput();
  const ZvAudioOutputPlace closed = dev->OutputPlace();
  dev.reset();
  PfAudio_SetDriver(nullptr);
  EXPECT_TRUE(playing.isOpen);
  EXPECT_TRUE(playing.heard);
  EXPECT_EQ(playing.started, spliced);
  EXPECT_FALSE(closed.isOpen);
  EXPECT_EQ(closed.open, playing.open);
  EXPECT_GT(closed.silentFrom, spliced + 8 * kFrames);
  EXPECT_EQ(closed.silentFrom - closed.fallFrom, 220) << "the close's fall";
  const std::vector<int16_t> pcm = WavPcm(file);
  ASSERT_GT(pcm.size(), static_cast<size_t>(2 * (spliced + 8 * kFrames)));
  const auto at = static_cast<size_t>(2 * spliced);
  EXPECT_EQ(pcm[at], 0) << "the new sound's first frame";
  EXPECT_EQ(pcm[at - 2], 0) << "the old sound's last frame";
  EXPECT_EQ(pcm[at - 2 * 220], Splicer::kBefore * 219 / 220) << "the fall's first frame";
  EXPECT_EQ(pcm[at + 2 * 220], Splicer::kAfter) << "after the rise";
  int zeros = 0;
  for (size_t i = 2 * kFrames; i < at + 2 * 4 * kFrames; ++i) zeros += pcm[i] == 0;
  EXPECT_EQ(zeros, 4) << "two frames of two channels";
  std::vector<int16_t> joined(pcm.begin() + 2 * kFrames, pcm.begin() + at + 2 * 4 * kFrames);
  EXPECT_LE(LargestStep(joined), Splicer::kBefore / 220 + 1);
}

TEST(ZvDeviceAudio, AnOutputHeardAsItPlaysRisesAtItsStartAndFallsBeforeItCloses) {
  ZvTempFolder folder;
  const int32_t level = 10813;  // 0.33 of full scale
  const std::vector<int16_t> pcm = PlayedByTheWavBackend(folder.path() + "/out.wav", level);
  ASSERT_GT(pcm.size(), 4u * kFrames);
  EXPECT_EQ(*std::max_element(pcm.begin(), pcm.end()), level) << "the mix plays unchanged between";
  EXPECT_LT(std::abs(int32_t{pcm.front()}), 327) << "the first sample";
  auto heard = std::find_if(pcm.rbegin(), pcm.rend(), [](int16_t v) { return v != 0; });
  ASSERT_NE(heard, pcm.rend());
  EXPECT_LT(std::abs(int32_t{*heard}), 327) << "the last sample before silence";
  // Both edges take a few milliseconds: a level's 1/220 a frame (5 ms).
  EXPECT_LE(LargestStep(pcm), level / 220 + 1);
}

// A render client that, when asked, holds the output's thread once for
// kLateMs (as a busy machine does), saying when it has begun to.
struct LateClient {
  static constexpr int kLateMs = 300;
  std::atomic<bool> beLate{false};
  std::atomic<bool> isLate{false};
  static int32_t OnRender(void* u, int32_t* block, const ZvAudioBlockInfo*) {
    auto* c = static_cast<LateClient*>(u);
    for (int i = 0; i < kFrames * 2; ++i) block[i] = 10813 * 512;
    if (c->beLate.exchange(false)) {
      c->isLate.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(kLateMs));
    }
    return 0;
  }
};

// An output that plays late but plays on is closed after its fall, not
// before it: Stop on a busy machine is heard falling to silence.
TEST(ZvDeviceAudio, AnOutputThatPlaysLateStillFallsBeforeItCloses) {
  ZvTempFolder folder;
  const std::string file = folder.path() + "/out.wav";
  PfAudio_SetDriver(("wav:" + file).c_str());
  auto dev = MakeDevice();
  LateClient client;
  dev->SetOutputClient(&client, nullptr, LateClient::OnRender);
  ASSERT_EQ(dev->OpenOutput(), ZV_OK);
  for (int i = 0; i < 60000 && dev->OutputPlace().played < 8 * kFrames; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  client.beLate.store(true);
  for (int i = 0; i < 60000 && !client.isLate.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(client.isLate.load());
  dev->CloseOutput();
  const ZvAudioOutputPlace closed = dev->OutputPlace();
  dev.reset();
  PfAudio_SetDriver(nullptr);
  EXPECT_GE(closed.fallFrom, 0) << "no fall was played";
  EXPECT_EQ(closed.silentFrom - closed.fallFrom, 220) << "the close's fall";
  const std::vector<int16_t> pcm = WavPcm(file);
  auto heard = std::find_if(pcm.rbegin(), pcm.rend(), [](int16_t v) { return v != 0; });
  ASSERT_NE(heard, pcm.rend());
  EXPECT_LT(std::abs(int32_t{*heard}), 327) << "the last sample before silence";
}
