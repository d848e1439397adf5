// The server under two threads: one plays the output (the audio thread's
// part, pumping the Offline device) while another sends commands, loads and
// clears cells and changes track settings, as the screens and the tick do.
// Run under ThreadSanitizer (-DTONMESH_TSAN=ON) it checks the locking.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/zv_device_audio.h"
#include "fx/fx_factory.h"
#include "mixer/tonmesh_core.h"
#include "mixer/tonmesh_svr.h"
#include "tests/mixer/mixer_rig_helper.h"

namespace {

constexpr int32_t Q = 88200;

TEST(TonmeshSvrThreads, CommandsWhileRendering) {
  MixerRig rig;
  rig.AddFile("a.wav", ConstantWav(Q, 1000));
  rig.AddFile("b.wav", ConstantWav(Q / 2, 2000, 1));
  rig.AddFile("s.wav", ConstantWav(Q / 3, 3000));
  for (int32_t t = 0; t < 4; ++t) {
    ASSERT_EQ(rig.Put(t, 0, "a.wav"), ZV_OK);
    ASSERT_EQ(rig.Put(t, 1, "b.wav"), ZV_OK);
    ASSERT_EQ(rig.PutStream(t, 2, "s.wav"), ZV_OK);
  }
  rig.core.trackFlags[3] = TONMESH_TRACK_ONE_SHOT;
  ASSERT_EQ(rig.Play(), ZV_OK);
  auto* device = static_cast<ZvDeviceAudioWin32*>(rig.ctx.GetAudioDevice());

  std::atomic<bool> done{false};
  std::atomic<bool> ended{false};
  std::atomic<int64_t> pumped{0};
  std::thread audio([&] {
    static int16_t pcm[2 * 1024];
    while (!done.load()) {
      if (device->PumpOutput(pcm, 1024) != 1024) break;
      pumped.fetch_add(1);
    }
    ended.store(true);
  });

  QelAppTonmeshCore& core = rig.core;
  for (int i = 0; i < 400; ++i) {
    const int32_t t = i % 4;
    const int32_t c = (i / 4) % 3;
    switch (i % 9) {
      case 0: rig.Command(TONMESH_CMD_QUEUE_CELL, t, c); break;
      case 1: rig.Command(TONMESH_CMD_STOP_TRACK, t, 0); break;
      case 2: rig.Command(TONMESH_CMD_PLAY_CELL_NOW, 3, c); break;
      case 3: rig.Command(TONMESH_CMD_SWAP_CELLS, t, 0, 1); break;
      case 4: rig.Command(TONMESH_CMD_FRAMES_TO_BOUNDARY); break;
      case 5: {
        ZvMutexLock lock(core.appLock);
        core.trackMode[static_cast<size_t>(t)] = (i / 9) % 3;
        core.trackVolume[static_cast<size_t>(t)] = 0x400000 * (1 + i % 4);
        core.trackPan[static_cast<size_t>(t)] = (i * 7) % 128;
        break;
      }
      case 6:
        if (i % 2) {
          core.ClearCell(c, t);
        } else {
          core.SetCellFile(c, t, c == 2 ? "s.wav" : "a.wav");
        }
        break;
      case 7: {
        ZvPtrResult<QelFxP> amp = QelFxP_CreateFromText("amplifier 1024=.7", -1, nullptr);
        ASSERT_TRUE(amp);
        core.SetChain(t + 1, i % 2 ? nullptr : amp.ptr);
        amp.ptr->Release();
        break;
      }
      default: rig.Command(TONMESH_CMD_ATTACH_CONTENT, t, c); break;
    }
    if (i % 16 == 0) std::this_thread::yield();
  }
  // Let the output run on a little after the last command.
  const int64_t target = pumped.load() + 20;
  while (pumped.load() < target && !ended.load()) std::this_thread::yield();
  done.store(true);
  audio.join();
  EXPECT_FALSE(ended.load() && pumped.load() < target) << "the output kept playing";
  EXPECT_EQ(rig.Command(TONMESH_CMD_STOP_ALL), ZV_OK);
}

}  // namespace
