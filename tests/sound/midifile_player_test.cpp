#include "sound/midifile_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sound/converters.h"
#include "sound/qel_mom_p.h"
#include "tests/common/alloc_count.h"
#include "tests/sound/player_rig.h"
#include "tests/sound/smf_fixture.h"

using namespace playertest;

namespace {

// Six seconds at one tick per ms: note 60 from 0 to 1000 (ended by a note-on
// of velocity 0), program 16 at 1500, note 64 from 2000 to 5000, a volume
// controller at 2500, note 67 from 4000 to 6000; a bank select, program 0
// and a text event at 0.
Bytes Piece() {
  return smf::File(0, 500, {smf::Track({
                               {0, {0xB0, 0, 0}},
                               {0, {0xC0, 0}},
                               {0, {0x90, 60, 100}},
                               {0, {0xFF, 0x01, 0x02, 'h', 'i'}},
                               {1000, {0x90, 60, 0}},
                               {500, {0xC0, 16}},
                               {500, {0x90, 64, 100}},
                               {500, {0xB0, 7, 100}},
                               {1500, {0x90, 67, 100}},
                               {1000, {0x80, 64, 0}},
                               {1000, {0x80, 67, 0}},
                           })});
}

enum class Op { kNone, kPlay, kPlayLoop, kPause, kStop, kSeek, kRunTo, kRunBlocks, kRunToEnd,
                kSendIdleOff };

struct Step {
  const char* what;
  Op op;
  int32_t arg;
  int32_t state;
  int32_t low;   // position range after the step
  int32_t high;
  void (*check)(Rig& rig);
};

int32_t Voices(Rig& rig) {
  return static_cast<int32_t>(rig.player()->GetInfo(QELMOM_INFO_VOICES_PLAYING));
}

int32_t Program(Rig& rig) { return rig.Engine()->InstrumentAt(0)->KeyProgram(); }

void RunStep(Rig& rig, const Step& s) {
  QelMomMidifilePlayer* p = rig.player();
  QelMomMidifilePlayRecord loop;
  loop.loop = 1;
  switch (s.op) {
    case Op::kNone: break;
    case Op::kPlay: EXPECT_EQ(p->PlayOnce(), ZV_OK); break;
    case Op::kPlayLoop: EXPECT_EQ(p->Play(&loop), ZV_OK); break;
    case Op::kPause: EXPECT_EQ(p->Pause(), ZV_OK); break;
    case Op::kStop: EXPECT_EQ(p->Stop(), ZV_OK); break;
    case Op::kSeek: EXPECT_EQ(p->Seek(s.arg), s.arg); break;
    case Op::kRunTo: rig.PumpToPosition(s.arg); break;
    case Op::kRunBlocks: rig.Pump(s.arg); break;
    case Op::kRunToEnd: rig.PumpToPosition(INT32_MAX, 400); break;
    case Op::kSendIdleOff: EXPECT_EQ(p->SendCommand(QELMOM_CONTROL_IDLE_MODE, 0), ZV_OK); break;
  }
}

}  // namespace

TEST(QelMomMidifilePlayer, TransportOnTheOfflineDevice) {
  Rig rig;
  Bytes piece = Piece();
  ASSERT_NE(rig.Load(piece), nullptr);
  QelMomMidifilePlayer* p = rig.player();
  EXPECT_TRUE(p->IsFileMode());
  EXPECT_EQ(p->GetLength(), 6000);
  EXPECT_EQ(p->GetInfo(QELMOMMIDIFILE_PROP_FORMAT), QELMOMMIDIFILE_FORMAT_SMF);
  EXPECT_STREQ(reinterpret_cast<const char*>(p->GetInfo(QELMOMMIDIFILE_PROP_MIME)), "audio/midi");
  EXPECT_EQ(p->GetInfo(QELMOMMIDIFILE_PROP_SYNTHETIC), 0);
  // Nothing sounds before play.
  rig.Pump(3);
  EXPECT_EQ(Voices(rig), 0);

  const int32_t block = 47;  // two renderer blocks (the device pulls in pairs), rounded up
  const Step steps[] = {
      {"a new song", Op::kNone, 0, 0, 0, 0, nullptr},
      {"play", Op::kPlay, 0, 1, 0, 0, nullptr},
      {"run to 3000", Op::kRunTo, 3000, 1, 3000, 3000 + block, nullptr},
      {"pause", Op::kPause, 0, 2, 3000, 3000 + block,
       [](Rig& r) { EXPECT_EQ(r.player()->GetInfo(QELMOM_INFO_COUNT), 0); }},
      {"paused blocks", Op::kRunBlocks, 5, 2, 3000, 3000 + block,
       [](Rig& r) { EXPECT_EQ(Voices(r), 0); }},
      {"play on", Op::kPlay, 0, 1, 3000, 3000 + block,
       [](Rig& r) {
         r.Pump(1);
         // Note 64 began before the position: not started again. Program 16
         // from before it is in force.
         EXPECT_EQ(Voices(r), 0);
         EXPECT_EQ(Program(r), 16);
       }},
      {"stop keeps the position", Op::kStop, 0, 0, 3000, 3000 + 2 * block,
       [](Rig& r) { EXPECT_EQ(r.player()->GetInfo(QELMOM_INFO_COUNT), 0); }},
      {"play after stop", Op::kPlay, 0, 1, 3000, 3000 + 2 * block, nullptr},
      {"run to 4100", Op::kRunTo, 4100, 1, 4100, 4100 + block,
       [](Rig& r) { EXPECT_EQ(Voices(r), 1); }},  // note 67
      {"seek while playing", Op::kSeek, 1000, 1, 1000, 1000,
       [](Rig& r) {
         r.Pump(5);
         EXPECT_EQ(Voices(r), 0);
         EXPECT_EQ(Program(r), 0);  // the program of 0, before the position
         EXPECT_GE(r.player()->GetPosition(), 1000 + 5 * 23);
       }},
      {"pause again", Op::kPause, 0, 2, 1000, 1000 + 6 * block, nullptr},
      {"seek while paused", Op::kSeek, 5000, 2, 5000, 5000,
       [](Rig& r) { EXPECT_EQ(r.player()->GetInfo(QELMOM_INFO_COUNT), 0); }},
      {"pause while paused", Op::kPause, 0, 2, 5000, 5000, nullptr},
      {"stop", Op::kStop, 0, 0, 5000, 5000, nullptr},
      {"seek while stopped", Op::kSeek, 2000, 0, 2000, 2000, nullptr},
      {"pause while stopped", Op::kPause, 0, 2, 2000, 2000, nullptr},
      {"play from 2000", Op::kPlay, 0, 1, 2000, 2000,
       [](Rig& r) {
         r.Pump(1);
         EXPECT_EQ(Voices(r), 1);  // note 64 starts at the position itself
       }},
      {"the end notice cannot be switched off from outside", Op::kSendIdleOff, 0, 1, 2000,
       2000 + block, nullptr},
      {"run to the end", Op::kRunToEnd, 0, 2, 6000, 6000,
       [](Rig& r) {
         EXPECT_EQ(r.player()->OwnerStatus()->state, 2);
         EXPECT_EQ(r.player()->OwnerStatus()->endValue, 77);
         EXPECT_EQ(r.Soft()->GetEndStatus()->state, 1);
       }},
      {"play at the end ends at once", Op::kPlay, 0, 1, 6000, 6000,
       [](Rig& r) {
         r.Pump(2);
         EXPECT_EQ(r.player()->GetState(), 2);
         EXPECT_EQ(r.player()->GetPosition(), 6000);
       }},
      {"seek to the top", Op::kSeek, 0, 2, 0, 0, nullptr},
      {"play looping", Op::kPlayLoop, 0, 1, 0, 0, nullptr},
      {"run past the end", Op::kRunBlocks, 280, 1, 0, 700,
       [](Rig& r) {
         EXPECT_TRUE(r.player()->IsLooping());
         EXPECT_GT(Voices(r), 0);  // note 60 of the second round
       }},
      {"stop the loop", Op::kStop, 0, 0, 0, 700, nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    RunStep(rig, s);
    EXPECT_EQ(p->GetState(), s.state);
    const int32_t at = p->GetPosition();
    EXPECT_GE(at, s.low);
    EXPECT_LE(at, s.high);
    if (s.check) s.check(rig);
  }
}

TEST(QelMomMidifilePlayer, LoopRestartsFromTheKeptEventsWithoutAllocating) {
  Rig rig;
  Bytes piece = Piece();
  ASSERT_NE(rig.Load(piece), nullptr);
  QelMomMidifilePlayer* p = rig.player();
  // The piece is kept from the parse that made the player.
  ASSERT_NE(p->Song()->events, nullptr);
  const intptr_t kept = static_cast<intptr_t>(p->Song()->events->Count());
  EXPECT_EQ(kept, 11);
  QelMomMidifilePlayRecord loop;
  loop.loop = 1;
  ASSERT_EQ(p->Play(&loop), ZV_OK);

  // The end handler pauses and restarts within the renderer block in which
  // the queue runs dry (rendered here on the test's thread): the kept song
  // is queued again, the silence comes from the renderer's store.
  int64_t allocations = -1;
  int32_t last = p->GetPosition();
  std::vector<int32_t> block(size_t(rig.Frames()) * 2);
  for (int i = 0; i < 400 && allocations < 0; ++i) {
    const int64_t before = ZvTestAllocationCount();
    p->GetRenderer()->RenderBlock(block.data(), nullptr);
    const int32_t at = p->GetPosition();
    if (at < last) allocations = ZvTestAllocationCount() - before;
    last = at;
  }
  ASSERT_GE(allocations, 0) << "the piece did not loop";
  EXPECT_EQ(p->GetState(), QELMOM_SONG_PLAYING);
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(p->GetInfo(QELMOM_INFO_DROPPED), 0);
  EXPECT_EQ(p->GetInfo(QELMOM_INFO_COUNT), kept + 32);
}

// A looping file played ten times through on a rendering thread of its
// own: after its first block that thread allocates nothing, and every play
// sounds every note of the piece.
TEST(QelMomMidifilePlayer, TenLoopsAllocateNothingOnTheRenderingThreadAndLoseNoNote) {
  Rig rig;
  // Eight notes on eight keys, 60 ms apart, with a long message among them.
  std::vector<std::pair<uint32_t, Bytes>> events = {{0, {0xC0, 0}},
                                                    {0, {0xFF, 0x01, 0x04, 'l', 'o', 'o', 'p'}}};
  for (int k = 0; k < 8; ++k) {
    events.push_back({k == 0 ? 0u : 10u, {0x90, uint8_t(60 + k), 100}});
    events.push_back({50, {0x80, uint8_t(60 + k), 0}});
  }
  const Bytes piece = smf::File(0, 500, {smf::Track(events)});
  ASSERT_NE(rig.Load(piece), nullptr);
  QelMomMidifilePlayer* p = rig.player();
  NoteOnCounter notes;
  notes.Attach(p->GetRenderer());
  QelMomMidifilePlayRecord loop;
  loop.loop = 1;
  ASSERT_EQ(p->Play(&loop), ZV_OK);

  constexpr int kPlays = 10;
  int64_t allocations = -1;
  int32_t blocks = 0, wraps = 0;
  std::thread render([&] {
    std::vector<int32_t> block(size_t(rig.Frames()) * 2);
    int32_t last = 0;
    int64_t start = 0;
    // Until the last key of the tenth play has sounded.
    for (; blocks < 2000 && notes.perNote[67] < kPlays; ++blocks) {
      p->GetRenderer()->RenderBlock(block.data(), nullptr);
      if (blocks == 0) start = ZvTestThreadAllocationCount();
      const int32_t at = p->GetPosition();
      if (at < last) ++wraps;
      last = at;
    }
    allocations = ZvTestThreadAllocationCount() - start;
  });
  render.join();
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(wraps, kPlays - 1);
  EXPECT_EQ(p->GetInfo(QELMOM_INFO_DROPPED), 0);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(notes.perNote[60 + k], kPlays) << "note " << 60 + k;
  EXPECT_EQ(notes.total, 8 * kPlays);
  std::printf("ten loops: %d blocks, %lld allocations after the first\n", blocks,
              static_cast<long long>(allocations));
}

TEST(QelMomMidifilePlayer, DispatchEventsCopiesTheChosenKinds) {
  Rig rig;
  Bytes piece = Piece();
  ASSERT_NE(rig.Load(piece), nullptr);
  QelMomMidifilePlayer* p = rig.player();
  ZvRef<QelMomR> target = ZvRef<QelMomR>::Adopt(QelMomR::Create(nullptr, nullptr));
  ASSERT_TRUE(target);

  struct Case {
    int32_t kinds;
    int32_t until;
    int32_t count;
    std::string first;  // the first copied event, as status byte and time
  };
  const Case cases[] = {
      {QELMOM_DISPATCH_NOTE_ON | QELMOM_DISPATCH_NOTE_OFF, 6000, 6, "90@0"},
      {QELMOM_DISPATCH_NOTE_ON, 6000, 3, "90@0"},
      {QELMOM_DISPATCH_NOTE_OFF, 6000, 3, "80@1000"},  // the note-on of velocity 0
      {QELMOM_DISPATCH_PROGRAM, 6000, 3, "b0@0"},       // bank select, programs 0 and 16
      {QELMOM_DISPATCH_META, 6000, 1, "ff@0"},
      {QELMOM_DISPATCH_NOTE_ON, 2500, 2, "90@0"},
      {0xFF, 0, 0, ""},  // until below 1: nothing, back to the top
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kinds);
    EXPECT_EQ(p->DispatchEvents(target.get(), 0, 0), 0);  // from the top
    EXPECT_EQ(p->DispatchEvents(target.get(), c.until, c.kinds), c.count);
    std::vector<smf::Queued> got = smf::Drain(target.get());
    ASSERT_EQ(int32_t(got.size()), c.count);
    if (got.empty()) continue;
    char first[16];
    std::snprintf(first, sizeof first, "%02x@%lld", got[0].bytes[0],
                  static_cast<long long>(got[0].time));
    EXPECT_EQ(first, c.first);
    for (const smf::Queued& q : got) {
      const uint8_t type = q.bytes[0] & 0xF0;
      if (c.kinds == QELMOM_DISPATCH_NOTE_OFF) {
        EXPECT_EQ(type, 0x80);
      }
      if (c.kinds == QELMOM_DISPATCH_PROGRAM) {
        EXPECT_TRUE(type == 0xC0 || (type == 0xB0 && (q.bytes[1] == 0 || q.bytes[1] == 32)));
      }
    }
  }
  // The cursor goes on from where the last call stopped.
  EXPECT_EQ(p->DispatchEvents(target.get(), 0, 0), 0);
  EXPECT_EQ(p->DispatchEvents(target.get(), 1000, 5), 2);
  EXPECT_EQ(p->DispatchEvents(target.get(), 6000, 5), 4);
  EXPECT_EQ(p->DispatchEvents(target.get(), 9000, 5), 0);
  // The target is cleared by every call.
  EXPECT_EQ(target->GetInfo(QELMOM_INFO_COUNT), 0);
}

TEST(QelMomMidifilePlayer, ForwardsAndRefusals) {
  Rig rig;
  Bytes piece = Piece();
  ASSERT_NE(rig.Load(piece), nullptr);
  QelMomMidifilePlayer* p = rig.player();
  QelMom* r = p->GetRenderer();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(p->QueueShortMessage(0x90, 69, 100, 0), ZV_OK);
  EXPECT_EQ(p->QueuePackedEvent(Msg(0x80, 69)), ZV_OK);
  EXPECT_EQ(r->GetInfo(QELMOM_INFO_COUNT), 2);
  EXPECT_EQ(p->Play(nullptr), ZV_ERR_ARG);
  QelMomMidifileTextRecord text;
  text.index = QELMOMMIDIFILE_TEXT_TITLE;
  EXPECT_EQ(p->GetText(QELMOMMIDIFILE_PROP_TEXT, &text), 0);  // no title
  EXPECT_EQ(p->GetText(7, &text), 0);

  // Data that is no piece, and a configuration the renderer refuses.
  EXPECT_EQ(rig.Load(Bytes{'M', 'T', 'h', 'd', 0, 0}), nullptr);
  EXPECT_EQ(rig.Load(Bytes{'X', 'M', 'F', '_', '1', '0'}), nullptr);
  QelMomConfig none;  // mode 0
  none.zvContext = rig.ctx.root.Context();
  EXPECT_EQ(QelMomMidifilePlayer::Create(&none, piece.data(), int32_t(piece.size()), nullptr),
            nullptr);
  EXPECT_EQ(QelMomMidifilePlayer::Create(nullptr, piece.data(), int32_t(piece.size()), nullptr),
            nullptr);
}

TEST(QelMomMidifilePlayer, TransportFromAnotherThreadWhileTheDeviceRenders) {
  Rig rig;
  Bytes piece = smf::File(0, 500, {smf::Track({{0, {0x90, 60, 100}}, {40, {0x80, 60, 0}}})});
  ASSERT_NE(rig.Load(piece), nullptr);
  QelMomMidifilePlayer* p = rig.player();
  QelMomMidifilePlayRecord loop;
  loop.loop = 1;
  ASSERT_EQ(p->Play(&loop), ZV_OK);
  std::atomic<bool> done{false};
  // The device renders on its own thread; the piece ends (and loops) every
  // two blocks there while this thread seeks, pauses and plays.
  std::thread audio([&] {
    while (!done.load()) rig.Pump(1);
  });
  for (int i = 0; i < 300; ++i) {
    switch (i % 4) {
      case 0: p->Seek(i % 40); break;
      case 1: p->Pause(); break;
      case 2: p->Play(&loop); break;
      default: p->GetPosition(); break;
    }
  }
  done.store(true);
  audio.join();
  EXPECT_EQ(p->GetState(), QELMOM_SONG_PLAYING);
  EXPECT_EQ(p->Stop(), ZV_OK);
  EXPECT_EQ(p->GetState(), QELMOM_SONG_STOPPED);
}

// A long song keeps one copy of itself, shared by every player of the same
// data and options, and each player's store holds only what the song brings
// due at once (its controllers and the busiest stretch), not the song.
TEST(QelMomMidifilePlayer, ALongSongIsKeptOnceAndTheStoreFitsWhatFallsDueAtOnce) {
  Rig rig;
  // 20,000 notes, one every 10 ms on eight keys, and a program change.
  std::vector<std::pair<uint32_t, Bytes>> events = {{0, {0xC0, 5}}};
  for (int k = 0; k < 10000; ++k) {
    events.push_back({k == 0 ? 0u : 5u, {0x90, uint8_t(60 + k % 8), 100}});
    events.push_back({5, {0x80, uint8_t(60 + k % 8), 0}});
  }
  const Bytes piece = smf::File(0, 500, {smf::Track(events)});
  ASSERT_NE(rig.Load(piece), nullptr);
  QelMomMidifilePlayer* p = rig.player();
  EXPECT_EQ(p->GetLength(), 99995);
  const intptr_t free = p->GetInfo(QELMOM_INFO_FREE_EVENTS);
  EXPECT_GT(free, 20);
  EXPECT_LT(free, 2000) << "the store holds the song";

  QelMomConfig config;
  config.mode = 1;
  config.sampleRate = Rig::kRate;
  config.channels = 2;
  config.output.framesPerBlock = rig.Frames();
  config.zvContext = rig.ctx.root.Context();
  QelMomMidifileOptions transposed;
  transposed.transpose = 2;
  ZvRef<QelMomMidifilePlayer> base = ZvRef<QelMomMidifilePlayer>::Adopt(
      QelMomMidifilePlayer::Create(&config, piece.data(), int32_t(piece.size()), nullptr));
  ASSERT_TRUE(base);
  // The rig plays its own copy of the data: another buffer, another song.
  EXPECT_NE(base->Song()->events, p->Song()->events);
  struct Case {
    const char* what;
    const QelMomMidifileOptions* options;
    bool shared;
  };
  const Case cases[] = {{"the same data", nullptr, true}, {"transposed", &transposed, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZvRef<QelMomMidifilePlayer> other = ZvRef<QelMomMidifilePlayer>::Adopt(
        QelMomMidifilePlayer::Create(&config, piece.data(), int32_t(piece.size()), c.options));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->Song()->events == base->Song()->events, c.shared);
  }
  // Played from the shared song, the piece sounds from its start.
  ASSERT_EQ(p->PlayOnce(), ZV_OK);
  rig.PumpToPosition(500);
  EXPECT_GT(Voices(rig), 0);
  EXPECT_EQ(p->GetInfo(QELMOM_INFO_DROPPED), 0);
}
