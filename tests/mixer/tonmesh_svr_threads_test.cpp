// The server under two threads: one plays the output (the audio thread's
// part, pumping the Offline device) while another sends commands, loads and
// clears cells and changes track settings, as the screens and the tick do.
// Run under ThreadSanitizer (-DTONMESH_TSAN=ON) it checks the locking.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "audio/zv_device_audio.h"
#include "fx/fx_factory.h"
#include "mixer/tonmesh_core.h"
#include "mixer/tonmesh_svr.h"
#include "sound/midifile_player.h"
#include "sound/qel_mom_rsoft.h"
#include "tests/common/alloc_count.h"
#include "tests/mixer/midi_fixture_helper.h"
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

namespace {

// Counts the note-ons a cell's synthesiser dispatches, per key, from its
// per-event callback (on the output thread; nothing allocated).
struct CellNotes {
  int32_t perKey[128] = {};
  static void OnEvent(intptr_t user, const QelMomREvent* e) {
    if (e->length > 4 || (e->data & 0xF0) != 0x90 || ((e->data >> 16) & 0xFF) == 0) return;
    ++reinterpret_cast<CellNotes*>(user)->perKey[(e->data >> 8) & 0x7F];
  }
};

// Twelve MIDI cells, one a track, each beside an audio cell: the tracks
// alternate between the two bar by bar, and commands 9, 11 and 8 from
// another thread queue, start and swap cells half-way through bars, when
// every song has ended. Each song (three notes on three keys, 375 ms) starts
// again for every bar its cell plays. The output thread allocates nothing
// after its first block, and every play sounds all three notes.
TEST(TonmeshSvrThreads, RestartingMidiCellsAllocateNothingOnTheOutputThread) {
  const std::vector<uint8_t> bankBytes = SineBankBytes();
  ZvRef<QelMomDls> bank = LoadBank(bankBytes);
  ASSERT_TRUE(bank);
  MixerRig rig;
  rig.core.bank = bank.get();
  TonmeshTempo tempo;
  tempo.tempo = 240;  // one-second bars
  rig.core.SetTempo(tempo);
  const int64_t bar = rig.core.quantum;
  ASSERT_EQ(bar, 44100);
  rig.AddFile("song.mid", TestSong(3, 125, 60, 2));
  rig.AddFile("a.wav", ConstantWav(int32_t(bar), 1000));
  constexpr int kTracks = 12;
  for (int32_t t = 0; t < kTracks; ++t) {
    ASSERT_EQ(rig.Put(t, 0, "song.mid"), ZV_OK);
    ASSERT_EQ(rig.Put(t, 1, "a.wav"), ZV_OK);
  }
  // The server makes the cells' streams for its output block.
  ASSERT_EQ(rig.core.CreateServer(), 0);
  CellNotes notes[kTracks];
  QelMomMidifilePlayer* players[kTracks];
  for (int32_t t = 0; t < kTracks; ++t) {
    QelAppLibMidistream* stream = rig.core.GetCell(0, t)->content.stream.get();
    ASSERT_NE(stream, nullptr);
    players[t] = stream->Player();
    QelMomSynthControl record;
    record.function = reinterpret_cast<void*>(&CellNotes::OnEvent);
    record.user = reinterpret_cast<intptr_t>(&notes[t]);
    ASSERT_EQ(players[t]->SendCommand(QELMOM_CONTROL_EVENT_CALLBACK,
                                      reinterpret_cast<intptr_t>(&record)),
              ZV_OK);
  }

  struct Command {
    int64_t frame;
    int32_t code, track, cell, cellB;
  };
  std::vector<Command> commands;
  for (int32_t t = 0; t < 4; ++t) {  // MIDI plays on bar 2: queued again for bar 3
    commands.push_back({2 * bar + bar / 2, TONMESH_CMD_QUEUE_CELL, t, 0, 0});
    commands.push_back({6 * bar + bar / 2, TONMESH_CMD_QUEUE_CELL, t, 0, 0});
  }
  for (int32_t t = 4; t < 8; ++t)  // audio plays on bar 5: MIDI at once instead
    commands.push_back({5 * bar + bar / 2, TONMESH_CMD_PLAY_CELL_NOW, t, 0, 0});
  for (int32_t t = 8; t < 12; ++t) {  // the two cells change places, twice
    commands.push_back({3 * bar + bar / 2, TONMESH_CMD_SWAP_CELLS, t, 0, 1});
    commands.push_back({8 * bar + bar / 2, TONMESH_CMD_SWAP_CELLS, t, 1, 0});
  }
  std::stable_sort(commands.begin(), commands.end(),
                   [](const Command& a, const Command& b) { return a.frame < b.frame; });
  ASSERT_EQ(rig.Play(), ZV_OK);

  // The output thread asks for the commands due before each block and waits
  // until this thread has sent them, so they land on their frames.
  auto* device = static_cast<ZvDeviceAudioWin32*>(rig.ctx.GetAudioDevice());
  std::atomic<size_t> wanted{0}, sent{0};
  std::atomic<bool> finished{false};
  int64_t allocations = -1;
  std::thread output([&] {
    static int16_t pcm[2 * 1024];
    int64_t start = 0;
    // To half-way through bar 12, when every song that started has ended.
    for (int64_t block = 0; rig.core.clockFrames.load() < 12 * bar + bar / 2; ++block) {
      size_t due = sent.load();
      while (due < commands.size() && commands[due].frame <= rig.core.clockFrames.load()) ++due;
      if (due > sent.load()) {
        wanted.store(due);
        while (sent.load() < due) std::this_thread::yield();
      }
      if (device->PumpOutput(pcm, 1024) != 1024) break;
      if (block == 0) start = ZvTestThreadAllocationCount();
    }
    allocations = ZvTestThreadAllocationCount() - start;
    finished.store(true);
  });
  while (!finished.load()) {
    for (size_t i = sent.load(); i < wanted.load(); ++i) {
      const Command& c = commands[i];
      EXPECT_EQ(rig.Command(c.code, c.track, c.cell, c.cellB), ZV_OK) << c.code;
      sent.store(i + 1);
    }
    std::this_thread::yield();
  }
  output.join();
  EXPECT_EQ(sent.load(), commands.size());
  EXPECT_EQ(allocations, 0);
  for (int32_t t = 0; t < kTracks; ++t) {
    SCOPED_TRACE(t);
    const int32_t plays = notes[t].perKey[60];
    EXPECT_GE(plays, 5);
    EXPECT_EQ(notes[t].perKey[62], plays);
    EXPECT_EQ(notes[t].perKey[64], plays);
    EXPECT_EQ(players[t]->GetInfo(QELMOM_INFO_DROPPED), 0);
    std::printf("track %d: %d plays\n", t, plays);
  }
  EXPECT_EQ(rig.Command(TONMESH_CMD_STOP_ALL), ZV_OK);
}

}  // namespace
