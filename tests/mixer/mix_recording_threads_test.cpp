// A mix recording under two threads, as it runs in the application: one
// thread plays the output (the audio thread's part, pumping the Offline
// device) while the other drains the recorded buffers into the file as the
// 50 ms tick does and finally stops the recording. The audio thread must
// not allocate while it records; run under ThreadSanitizer
// (-DTONMESH_TSAN=ON) it checks the locking of the queue and the stop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "audio/zv_device_audio.h"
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

TEST(MixRecordingThreads, TheAudioThreadRecordsWithoutAllocatingWhileTheTickDrains) {
  RecordingRig r;
  r.g.root.Write(
      "loops/a.wav",
      std::string(reinterpret_cast<const char*>(ConstantWav(kBar, 3000).data()), 44 + 4 * kBar));
  ASSERT_EQ(r.core.SetCellFile(0, 0, "loops/a.wav"), ZV_OK);
  r.g.root.Write("rec/.keep", "");
  r.SetRecordFormat("WAV 16-bit,wav,16,;", "44100,2;");
  r.glue.options.ringtone.folderPath = "rec";
  r.glue.options.ringtone.numberBars = 4;  // 345 blocks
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
  r.g.root.Write(
      "loops/a.wav",
      std::string(reinterpret_cast<const char*>(ConstantWav(kBar, 3000).data()), 44 + 4 * kBar));
  ASSERT_EQ(r.core.SetCellFile(0, 0, "loops/a.wav"), ZV_OK);
  r.g.root.Write("rec/.keep", "");
  r.SetRecordFormat("WAV 16-bit,wav,16,;", "44100,2;");
  r.glue.options.ringtone.folderPath = "rec";
  r.glue.options.ringtone.numberBars = 8;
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
  r.g.root.Write(
      "loops/a.wav",
      std::string(reinterpret_cast<const char*>(ConstantWav(kBar, 3000).data()), 44 + 4 * kBar));
  ASSERT_EQ(r.core.SetCellFile(0, 0, "loops/a.wav"), ZV_OK);
  r.g.root.Write("rec/.keep", "");
  r.SetRecordFormat("WAV 16-bit,wav,16,;", "44100,2;");
  r.glue.options.ringtone.folderPath = "rec";
  r.glue.options.ringtone.numberBars = 8;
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

}  // namespace
