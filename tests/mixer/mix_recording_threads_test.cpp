// A mix recording under two threads, as it runs in the application: one
// thread plays the output (the audio thread's part, pumping the Offline
// device) while the other drains the recorded buffers into the file as the
// 50 ms tick does and finally stops the recording. The audio thread must
// not allocate while it records; run under ThreadSanitizer
// (-DTONMESH_TSAN=ON) it checks the locking of the queue and the stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "audio/zv_device_audio.h"
#include "fx/qel_fx.h"
#include "mixer/tonmesh_core_glue.h"
#include "mixer/tonmesh_svr.h"
#include "tests/common/alloc_count.h"
#include "tests/mixer/recording_rig_helper.h"

namespace {

constexpr int32_t kBar = 88200;

// Plays the device's part as a device does: it never runs more than a few
// buffers ahead of the drain, however long a loaded machine keeps the drain
// from its turn (up to a generous deadline, or until stop is set).
void WaitForTheDrain(QelAppTonmeshCore& core, const std::atomic<bool>* stop = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline && !(stop && stop->load())) {
    {
      ZvMutexLock lock(core.appLock);
      if (core.QueuedRecordNodes() <= 2) return;
    }
    std::this_thread::yield();
  }
}

// A one-bar loop of a constant 3000 in the first cell and a recording of
// `bars` bars set up to go into rec/ as 16-bit stereo WAV.
void LoopToRecord(RecordingRig& r, int32_t bars) {
  r.g.root.Write(
      "loops/a.wav",
      std::string(reinterpret_cast<const char*>(ConstantWav(kBar, 3000).data()), 44 + 4 * kBar));
  ASSERT_EQ(r.core.SetCellFile(0, 0, "loops/a.wav"), ZV_OK);
  r.g.root.Write("rec/.keep", "");
  r.SetRecordFormat("WAV 16-bit,wav,16,;", "44100,2;");
  r.glue.options.ringtone.folderPath = "rec";
  r.glue.options.ringtone.numberBars = bars;
}

TEST(MixRecordingThreads, TheAudioThreadRecordsWithoutAllocatingWhileTheTickDrains) {
  RecordingRig r;
  ASSERT_NO_FATAL_FAILURE(LoopToRecord(r, 4));  // 345 blocks
  ASSERT_EQ(r.glue.StartRecording(0), ZV_OK);
  auto* device = static_cast<ZvDeviceAudioWin32*>(r.g.rig.ctx.GetAudioDevice());
  // The first blocks make what a stream makes once.
  r.PumpOutput(4);

  std::atomic<bool> done{false};
  std::atomic<int64_t> allocations{-1};
  std::thread audio([&] {
    static int16_t pcm[2 * 1024];
    const int64_t before = ZvTestThreadAllocationCount();
    for (int i = 0; i < 300; ++i) {
      if (device->PumpOutput(pcm, 1024) != 1024) break;
      WaitForTheDrain(r.core);
    }
    allocations = ZvTestThreadAllocationCount() - before;
    done = true;
  });
  while (!done) {
    r.glue.RecordingTick();
    std::this_thread::yield();
  }
  audio.join();
  EXPECT_EQ(allocations.load(), 0);
  // The rest of the bars, then the recording stops itself.
  for (int i = 0; i < 200 && r.core.recordingFlag == 1; ++i) {
    r.PumpOutput(2);
    r.glue.RecordingTick();
  }
  EXPECT_EQ(r.core.recordingFlag, 0);
  EXPECT_EQ(r.glue.rec.kept, 1);
  const std::vector<int16_t> s = r.WavSamples("rec/mix1.wav");
  ASSERT_EQ(s.size(), static_cast<size_t>(2 * 4 * kBar));
  // The loop at 3000, unchanged, from the first sounding block on.
  for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(s[i], 3000) << i;
}

// The server's recording ends (command 6, the first step of a stop) from
// the screens' thread while the audio thread renders; the file keeps whole
// frames.
TEST(MixRecordingThreads, EndingTheServerRecordingWhileRenderingKeepsWholeFrames) {
  RecordingRig r;
  ASSERT_NO_FATAL_FAILURE(LoopToRecord(r, 8));
  ASSERT_EQ(r.glue.StartRecording(0), ZV_OK);
  auto* device = static_cast<ZvDeviceAudioWin32*>(r.g.rig.ctx.GetAudioDevice());
  std::atomic<bool> stop{false};
  std::atomic<int32_t> pumped{0};
  std::thread audio([&] {
    static int16_t pcm[2 * 1024];
    while (!stop && device->PumpOutput(pcm, 1024) == 1024) {
      ++pumped;
      WaitForTheDrain(r.core, &stop);
    }
  });
  while (pumped < 100) r.glue.RecordingTick();
  r.glue.ServerCommand(TONMESH_CMD_STOP_RECORDING, 0);
  r.glue.RecordingTick();
  stop = true;
  audio.join();
  r.glue.StopRecording();
  EXPECT_EQ(r.glue.rec.kept, 1);
  const std::string wav = r.g.root.Read("rec/mix1.wav");
  size_t at = 0;
  const int64_t data = RecordingRig::DataChunkBytes(wav, &at);
  EXPECT_GT(data, 0);
  EXPECT_EQ(static_cast<int64_t>(wav.size()) - static_cast<int64_t>(at), data);
  EXPECT_EQ(data % 4, 0);
}

// The drain on a timer thread of its own while the screens' thread stops the
// recording: the stop waits for a drain in progress.
TEST(MixRecordingThreads, ADrainOnAnotherThreadAndTheStopShareALock) {
  RecordingRig r;
  ASSERT_NO_FATAL_FAILURE(LoopToRecord(r, 8));
  ASSERT_EQ(r.glue.StartRecording(0), ZV_OK);
  std::atomic<bool> stop{false};
  std::thread timer([&] {
    while (!stop) r.glue.FlushRecording();
  });
  for (int i = 0; i < 40; ++i) {
    r.PumpOutput(2);
    WaitForTheDrain(r.core);
  }
  r.glue.StopRecording();
  stop = true;
  timer.join();
  EXPECT_EQ(r.glue.rec.kept, 1);
  const std::vector<int16_t> s = r.WavSamples("rec/mix1.wav");
  EXPECT_GT(s.size(), 0u);
  for (int16_t v : s) ASSERT_EQ(v, 3000);
}

// A track's tone generator that holds the screens' thread inside a restart
// of the mix, under the application lock and half-way through its work
// (where the restart tells the generator it sounds again), until the audio
// thread has rendered a block or waits for the lock to render one. The
// pre-render hook, which the render runs once it has judged whether the
// mix plays and before it takes the lock, tells that it got that far.
class RestartPause : public QelFxP {
 public:
  RestartPause(QelAppTonmeshCore* core, ZvDeviceAudioWin32* device) : core_(core), device_(device) {
    Init(nullptr);
  }
  ZvResult Process(int32_t*, void*) override { return 0; }  // the track as it is
  intptr_t GetParam(int32_t id) override {
    return id == QEL_FX_PARAM_TONE_GENERATOR ? 1 : QelFxP::GetParam(id);
  }
  ZvResult SetParam(int32_t id, intptr_t value) override {
    if (id != TONMESH_CHAIN_SOUNDING) return QelFxP::SetParam(id, value);
    if (!armed.exchange(false) || core_->recordingFlag != 1) return 0;
    renderedAtPause = device_->RenderingFrame();
    current = this;
    paused = true;
    // A generous deadline, only so that a render that waits on something
    // else cannot hold the test for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!atLock.load() && device_->RenderingFrame() == renderedAtPause.load()) {
      if (std::chrono::steady_clock::now() > deadline) {
        gaveUp = true;
        break;
      }
      std::this_thread::yield();
    }
    return 0;
  }
  static void BeforeTheLock(QelAppTonmeshCore*, int32_t, int32_t, int32_t*) {
    if (RestartPause* p = current.load()) p->atLock = true;
  }

  static std::atomic<RestartPause*> current;
  std::atomic<bool> armed{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> atLock{false};
  std::atomic<bool> gaveUp{false};
  std::atomic<int64_t> renderedAtPause{-1};

 private:
  QelAppTonmeshCore* core_;
  ZvDeviceAudioWin32* device_;
};
std::atomic<RestartPause*> RestartPause::current{nullptr};

// The longest run of silent samples.
size_t LongestSilence(const std::vector<int16_t>& pcm) {
  size_t longest = 0;
  for (size_t i = 0, run = 0; i < pcm.size(); ++i) {
    run = pcm[i] == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// A recording of a playing mix starts it again from its beginning, the
// output kept open; the audio thread renders a block while the restart is
// half-way through its work. That block must belong to the old start or
// the new one: never silence the output drops to with no fall.
TEST(MixRecordingThreads, ABlockRenderedDuringTheRestartIsNeverSilence) {
  RecordingRig r;
  ASSERT_NO_FATAL_FAILURE(LoopToRecord(r, 1));
  ASSERT_EQ(r.glue.Resume(), ZV_OK);
  auto* device = static_cast<ZvDeviceAudioWin32*>(r.g.rig.ctx.GetAudioDevice());
  std::vector<int16_t> heard;
  auto pump = [&](int blocks) {
    int16_t pcm[2 * 1024];
    for (int i = 0; i < blocks; ++i) {
      ASSERT_EQ(device->PumpOutput(pcm, 1024), 1024);
      heard.insert(heard.end(), pcm, pcm + 2 * 1024);
    }
  };
  pump(8);
  ASSERT_EQ(LongestSilence(heard), 0u) << "the mix plays";

  ZvRef<RestartPause> pause = ZvRef<RestartPause>::Adopt(new RestartPause(&r.core, device));
  ASSERT_EQ(r.core.SetChain(1, pause.get()), ZV_OK);
  ASSERT_EQ(r.core.chainGenerator[1], 1);
  // The hook runs while a count-in waits for a capture; neither is used here.
  int capture = 0;
  r.core.captureObject = &capture;
  r.core.preRenderHook = RestartPause::BeforeTheLock;
  r.core.framesToBoundary = int64_t{1} << 40;
  // The device renders when a platform buffer (two blocks) comes back: the
  // audio thread plays block by block until a render has begun.
  std::vector<int16_t> during;
  during.reserve(2 * 1024 * 8);
  std::thread audio([&] {
    while (!pause->paused.load() && !pause->gaveUp.load()) std::this_thread::yield();
    int16_t pcm[2 * 1024];
    for (int i = 0; i < 8 && pause->paused.load() && !pause->atLock.load() &&
                    device->RenderingFrame() == pause->renderedAtPause.load();
         ++i) {
      if (device->PumpOutput(pcm, 1024) != 1024) break;
      during.insert(during.end(), pcm, pcm + 2 * 1024);
    }
  });
  pause->armed = true;
  const ZvResult started = r.glue.StartRecording(0);
  pause->gaveUp = !pause->paused.load() || pause->gaveUp.load();
  audio.join();
  RestartPause::current = nullptr;
  r.core.preRenderHook = nullptr;
  r.core.captureObject = nullptr;
  r.core.framesToBoundary = 0;
  ASSERT_EQ(started, ZV_OK);
  ASSERT_FALSE(pause->gaveUp.load()) << "the restart was not held with the audio thread rendering";

  heard.insert(heard.end(), during.begin(), during.end());
  // What the ring held of the old start, the block rendered meanwhile, and
  // the new start after it.
  pump(12);
  EXPECT_EQ(LongestSilence(heard), 0u) << "the output dropped to silence";
  r.glue.StopRecording();
}

}  // namespace
