#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "fx/adaptor_aom.h"
#include "fx/fx_factory.h"
#include "fx/observer.h"
#include "sound/converters.h"
#include "sound/dls.h"
#include "sound/qel_mom_p.h"
#include "sound/qel_mom_rsoft.h"
#include "tests/common/alloc_count.h"
#include "tests/sound/dls_test_helper.h"
#include "tests/sound/player_rig.h"
#include "tests/sound/synth_test.h"

using namespace synthtest;

namespace {

QelMomConfig BasicConfig(Root* root) {
  QelMomConfig c;
  c.mode = 1;
  c.zvContext = root->Context();
  return c;
}

ZvRef<QelMomP> Make(QelMomConfig* c) { return ZvRef<QelMomP>::Adopt(QelMomP_Create(nullptr, c)); }

QelMomRSoftDls1* SoftOf(const ZvRef<QelMomP>& p) {
  return static_cast<QelMomRSoftDls1*>(p->Renderer());
}

TEST(QelMomRFactory, CompletesTheConfigurationWithDefaults) {
  Root root;
  QelMomConfig c = BasicConfig(&root);
  ZvRef<QelMomP> p = Make(&c);
  ASSERT_TRUE(p);
  EXPECT_EQ(c.sampleRate, 22050);
  EXPECT_EQ(c.channels, 2);
  EXPECT_EQ(c.voices, 64);
  EXPECT_EQ(c.sampleBits, 32);
  EXPECT_EQ(c.flags & (QELMOM_FLAG_PROXY | QELMOM_FLAG_SOFT), QELMOM_FLAG_PROXY | QELMOM_FLAG_SOFT);
  EXPECT_EQ(c.output.framesPerBlock, 1024);
  EXPECT_EQ(c.output.blockMs, 46);
  EXPECT_NE(c.dls, nullptr);
  EXPECT_EQ(p->GetInfo(QELMOM_INFO_KIND), 2);
  EXPECT_STREQ(p->Renderer()->GetClassName(), "QelMomRSoftDls1");
}

TEST(QelMomRFactory, LoadsTheBankOncePerContextAndSharesIt) {
  Root root;
  QelMomConfig a = BasicConfig(&root);
  ZvRef<QelMomP> first = Make(&a);
  ASSERT_TRUE(first);
  first.reset();
  // With the file gone, a second renderer still gets the module read before.
  std::remove((root.Folder() / QELMOM_GM_BANK_PATH).c_str());
  QelMomConfig b = BasicConfig(&root);
  ZvRef<QelMomP> second = Make(&b);
  ASSERT_TRUE(second);
  EXPECT_EQ(a.dls, b.dls);
  EXPECT_EQ(SoftOf(second)->Config().dls, a.dls);

  // Another context loads its own.
  Root other;
  QelMomConfig c = BasicConfig(&other);
  ZvRef<QelMomP> third = Make(&c);
  ASSERT_TRUE(third);
  EXPECT_NE(c.dls, a.dls);
}

TEST(QelMomRFactory, BankDescriptionIsOptionalAndItsReducedSwitchAppliesToEveryRenderer) {
  struct Case {
    const char* description;
    int32_t reduced;
  };
  const Case cases[] = {{"", 0},
                        {"<zv_gm><data r=\"1\" g=\"0\"/></zv_gm>", 1},
                        {"<data g=\"-3\" r=\"0\"/>", 0},
                        {"<data/>", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    Root root(true, c.description);
    for (int i = 0; i < 2; ++i) {
      QelMomConfig config = BasicConfig(&root);
      ZvRef<QelMomP> p = Make(&config);
      ASSERT_TRUE(p);
      EXPECT_EQ(config.reducedBank, c.reduced);
      EXPECT_EQ(SoftOf(p)->Engine()->ReducedBank(), c.reduced);
      p->Start();
      p->QueueShortMessage(0x90, 60, 100, 0, 0);
      std::vector<int32_t> out(2048);
      p->RenderBlock(out.data(), nullptr);
      EXPECT_GT(Peak(out), 0);
    }
  }
}

TEST(QelMomRFactory, RefusesWhatCannotPlay) {
  Root noBank(false);
  QelMomConfig missing = BasicConfig(&noBank);
  EXPECT_FALSE(Make(&missing));

  Root root;
  QelMomConfig mode0 = BasicConfig(&root);
  mode0.mode = 0;
  EXPECT_FALSE(Make(&mode0));

  QelMomConfig noContext;
  noContext.mode = 1;
  EXPECT_FALSE(Make(&noContext));
  EXPECT_EQ(QelMomP_Create(nullptr, nullptr), nullptr);

  // A bank that is not DLS.
  Root bad(false);
  bad.Folder().Write(QELMOM_GM_BANK_PATH, "RIFF\x04\0\0\0junk");
  QelMomConfig badConfig = BasicConfig(&bad);
  EXPECT_FALSE(Make(&badConfig));
}

TEST(QelMomP, ForwardsTheInterface) {
  auto s = MakeSynth();
  ASSERT_TRUE(s);
  QelMom* r = s->mom->Renderer();
  EXPECT_EQ(s->mom->QueueShortMessage(0x90, 60, 100, 0, 500), ZV_OK);
  EXPECT_EQ(r->GetInfo(QELMOM_INFO_COUNT), 1);
  EXPECT_EQ(s->mom->GetInfo(QELMOM_INFO_LAST_TIME), 500);
  QelMomREvent* all = s->mom->PopDueEvents(-1);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(s->mom->QueueEventList(all), 1);
  s->mom->FreeEventList(all);
  EXPECT_EQ(s->mom->GetInfo(QELMOM_INFO_COUNT), 1);
}

TEST(QelMomRSoftDls1, ChannelRebuildNeedsMoreThanSixteen) {
  auto s = MakeSynth();
  ASSERT_TRUE(s);
  s->mom->Control(QELMOM_CONTROL_CHANNELS, 16);
  EXPECT_EQ(s->Engine()->InstrumentCount(), 16);
  s->mom->Control(QELMOM_CONTROL_CHANNELS, 32);
  EXPECT_EQ(s->Engine()->InstrumentCount(), 32);
  // Channel 20 is reached through the fourth byte as port 1.
  s->mom->QueueShortMessage(0xC4, 16, 0, 1, 0);
  s->mom->QueueShortMessage(0x94, 60, 100, 1, 0);
  s->Render(1);
  EXPECT_TRUE(s->Engine()->InstrumentAt(20)->HadNote());
  EXPECT_FALSE(s->Engine()->InstrumentAt(4)->HadNote());
}

TEST(QelMomRSoftDls1, TempoCommandIgnoresSmallValues) {
  struct Case {
    intptr_t value;
    int64_t soundFrom;  // frames: the note queued at 200 ms
  };
  // At factor 0.5 queue time runs at half speed: 200 ms plays at 400 ms.
  const Case cases[] = {{1000, 200 * 22050 / 1000}, {50000, 400 * 22050 / 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto s = MakeSynth();
    ASSERT_TRUE(s);
    s->mom->Control(QELMOM_CONTROL_TEMPO, c.value);
    s->Send(0x90, 69, 100, 200);
    int64_t first = FirstSound(ChannelOf(s->Render(12), 2, 0));
    EXPECT_GE(first, c.soundFrom);
    EXPECT_LT(first, c.soundFrom + 3 * 220);
  }
}

TEST(QelMomRSoftDls1, CustomInstrumentsComeBeforeTheBankAndGoAway) {
  auto s = MakeSynth();
  ASSERT_TRUE(s);
  std::vector<uint8_t> bytes = dlstest::OneRegionBank(dlstest::RampWave(2000)).Write();
  ZvRef<QelMomDls> custom = ZvRef<QelMomDls>::Adopt(dlstest::Load(bytes));
  ASSERT_TRUE(custom);
  KSynthInstrument* ch0 = s->Engine()->InstrumentAt(0);
  const DlsInstrument* gm = ch0->Instrument();
  ASSERT_NE(gm, nullptr);

  QelMomCustomInstrumentRequest add;
  add.set = custom.get();
  add.kind = QELMOM_CUSTOM_ANY;
  ASSERT_EQ(s->mom->SetCustomInstrument(&add), ZV_OK);
  EXPECT_NE(ch0->Instrument(), gm);
  s->Send(0x90, 60, 100);
  s->Render(1);
  EXPECT_EQ(s->mom->GetInfo(QELMOM_INFO_VOICES_PLAYING), 1);

  // Removing every record silences the voice playing the set and goes back
  // to the bank.
  QelMomCustomInstrumentRequest remove;
  remove.kind = QELMOM_CUSTOM_REMOVE;
  ASSERT_EQ(s->mom->SetCustomInstrument(&remove), ZV_OK);
  EXPECT_EQ(ch0->Instrument(), gm);
  s->Render(1);
  EXPECT_EQ(s->mom->GetInfo(QELMOM_INFO_VOICES_PLAYING), 0);
  EXPECT_EQ(s->mom->SetCustomInstrument(nullptr), ZV_ERR_ARG);
}

TEST(QelMomRSoftDls1, ChannelMuteSilencesOnlyThatChannel) {
  auto s = MakeSynth();
  ASSERT_TRUE(s);
  s->mom->Control(QELMOM_CONTROL_MUTE, intptr_t(0x80000000u | 1u));
  s->Send(0x91, 69, 100);
  EXPECT_EQ(Peak(s->Render(3)), 0);
  s->mom->Control(QELMOM_CONTROL_MUTE, 1);
  EXPECT_GT(Peak(s->Render(3)), 0);
}

// Producers queue from one thread while another renders, as a player feeds
// the audio thread. Run under ThreadSanitizer for the races.
TEST(QelMomRSoftDls1, QueueingWhileRenderingFromAnotherThread) {
  auto s = MakeSynth();
  ASSERT_TRUE(s);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 0; i < 2000; ++i) {
      int32_t t = s->mom->GetTime() + (i % 50);
      s->mom->QueueShortMessage(0x90 | (i % 16), uint8_t(40 + i % 50), 100, 0, t);
      s->mom->QueueShortMessage(0x80 | (i % 16), uint8_t(40 + i % 50), 0, 0, t + 30);
      if (i % 100 == 0) s->mom->Control(QELMOM_CONTROL_MASTER_VOLUME, i % 128);
      if (i % 250 == 0) s->mom->GetInfo(QELMOM_INFO_VOICES_PLAYING);
    }
    done = true;
  });
  std::vector<int32_t> block(size_t(s->Frames()) * 2);
  int blocks = 0;
  while (!done || blocks < 20) {
    s->mom->RenderBlock(block.data(), nullptr);
    ++blocks;
  }
  producer.join();
  EXPECT_GE(s->mom->GetTime(), 20 * 1024 * 1000 / 22050);
}

}  // namespace

namespace {

struct Seen {
  int blocks = 0;
  int32_t frames = 0;
  int events = 0;
};

ZvResult CountBlock(QelFxPObserver* o, int32_t*, void* user, void*) {
  auto* seen = static_cast<Seen*>(user);
  ++seen->blocks;
  seen->frames = o->ObservedFormat().framesPerBlock;
  return ZV_OK;
}

void CountEvent(intptr_t user, const QelMomREvent*) { ++reinterpret_cast<Seen*>(user)->events; }

TEST(QelMomRSoftDls1, ObserverLineGraphAndEventCallback) {
  auto plain = MakeSynth();
  auto s = MakeSynth();
  ASSERT_TRUE(plain && s);
  Seen seen;
  ZvRef<QelFxP> observer = ZvRef<QelFxP>::Adopt(
      QelFxP_CreateUnit("corvastrelle/synvale/p/observer/class", nullptr).ptr);
  ASSERT_TRUE(observer);
  QelFxObserverRecord record;
  record.user = &seen;
  record.blockCallback = CountBlock;
  observer->SetObserver(&record);
  s->mom->Control(QELMOM_CONTROL_OBSERVER, reinterpret_cast<intptr_t>(observer.get()));

  // Line 0 through a graph at half gain, its pan switched off.
  std::string graph = "<fxm><unit t=\"amplifier\" p=\"1024=.5\"/></fxm>";
  ZvRef<QelFxP> unit = ZvRef<QelFxP>::Adopt(QelFxP_CreateFromText(graph.c_str(), -1, nullptr).ptr);
  ASSERT_TRUE(unit);
  QelMomSynthControl line;
  line.line = 0;
  line.unit = unit.get();
  line.panOff = 1;
  EXPECT_EQ(s->mom->Control(QELMOM_CONTROL_LINE_GRAPH, reinterpret_cast<intptr_t>(&line)), ZV_OK);
  EXPECT_EQ(s->Engine()->LineGraph(0), unit.get());

  QelMomSynthControl callback;
  callback.function = reinterpret_cast<void*>(&CountEvent);
  callback.user = reinterpret_cast<intptr_t>(&seen);
  s->mom->Control(QELMOM_CONTROL_EVENT_CALLBACK, reinterpret_cast<intptr_t>(&callback));

  for (Synth* x : {plain.get(), s.get()}) {
    x->Send(0xB0, 10, 0);  // hard left: ignored where the pan is off
    x->Send(0x90, 69, 127);
  }
  std::vector<int32_t> a = plain->Render(4), b = s->Render(4);
  EXPECT_EQ(seen.blocks, 4);
  EXPECT_EQ(seen.frames, 1024);
  EXPECT_EQ(seen.events, 2);
  EXPECT_EQ(Peak(ChannelOf(a, 2, 1)), 0);  // panned left
  EXPECT_NEAR(double(Peak(ChannelOf(b, 2, 1))) / double(Peak(ChannelOf(b, 2, 0))), 1.0, 0.01);
  EXPECT_NEAR(double(Peak(ChannelOf(b, 2, 0))) / double(Peak(ChannelOf(a, 2, 0))), 0.5 / 1.42, 0.02);

  s->mom->Control(QELMOM_CONTROL_OBSERVER, 0);
  s->mom->Control(QELMOM_CONTROL_EVENT_CALLBACK, 0);
  s->Render(1);
  EXPECT_EQ(seen.blocks, 4);
}

// A slave that declines, renders itself, or lets the renderer add.
struct Slave : QelMomRSlave {
  int answer = 2;
  int formats = 0;
  void SetFormat(const ZvAudioFormat*) override { ++formats; }
  int RenderOrDecline(int32_t* buffer, QelMomBlockInfo*) override {
    buffer[0] = 12345;
    return answer;
  }
  intptr_t Query(int32_t, intptr_t) override { return 0; }
};

TEST(QelMomRSoft, SlaveDecidesWhoRenders) {
  auto s = MakeSynth();
  ASSERT_TRUE(s);
  ZvRef<Slave> slave = ZvRef<Slave>::Adopt(new Slave());
  slave->Init();
  s->mom->Control(QELMOM_CONTROL_SLAVE, reinterpret_cast<intptr_t>(slave.get()));
  EXPECT_EQ(slave->formats, 1);
  EXPECT_EQ(s->mom->GetInfo(QELMOM_INFO_SLAVE), reinterpret_cast<intptr_t>(slave.get()));
  struct Case {
    int answer;
    bool kept;  // the slave's sample survives (under the master gain when added to)
  };
  for (const Case& c : {Case{2, true}, Case{1, true}, Case{0, false}}) {
    SCOPED_TRACE(c.answer);
    slave->answer = c.answer;
    std::vector<int32_t> out = s->Render(1);
    EXPECT_EQ(out[0] != 0, c.kept);
    if (c.answer == 2) {
      EXPECT_EQ(out[0], 12345);
    }
  }
  EXPECT_EQ(s->mom->GetTime(), 3 * 1024 * 1000 / 22050);
  s->mom->Control(QELMOM_CONTROL_SLAVE, 0);
  EXPECT_EQ(slave->GetRefCount(), 1);
}

// A slave that keeps the first live event each block hands it.
struct ListeningSlave : QelMomRSlave {
  std::vector<uint32_t> heard;  // per block: the first live event, 0 for none
  void SetFormat(const ZvAudioFormat*) override {}
  int RenderOrDecline(int32_t*, QelMomBlockInfo* info) override {
    heard.push_back(info && info->input ? info->input->data : 0);
    return 1;
  }
  intptr_t Query(int32_t, intptr_t) override { return 0; }
};

// The context's live events of a block reach the slave (a generative
// piece, whose listening voices answer them) while the synthesiser plays
// them through its thru renderer, that is when it started while the
// context collected them; otherwise the slave hears nothing.
TEST(QelMomRSoftDls1, TheSlaveHearsTheLiveEventsTheThruRendererPlays) {
  struct Case {
    int32_t collecting;
    uint32_t heard;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 0x014095}}) {
    SCOPED_TRACE(c.collecting);
    auto s = MakeSynth();
    ASSERT_TRUE(s);
    ZvContext* zv = s->root.Context();
    ZvRef<ListeningSlave> slave = ZvRef<ListeningSlave>::Adopt(new ListeningSlave());
    slave->Init();
    s->mom->Control(QELMOM_CONTROL_SLAVE, reinterpret_cast<intptr_t>(slave.get()));
    zv->collectDueEvents.store(c.collecting);
    ASSERT_EQ(s->mom->Start(), ZV_OK);
    s->Render(1);
    zv->midiEvents.AddEvent(zv->eventTimeCurrent.load(), 0x95, 0x40, 0x01, 3);
    zv->dueEvents = zv->midiEvents.TakeDue(zv->eventTimeCurrent.load() + 50);
    ASSERT_NE(zv->dueEvents, nullptr);
    s->Render(1);
    ZvMidiEvent_DeleteChain(zv->dueEvents);
    zv->dueEvents = nullptr;
    s->Render(1);
    EXPECT_EQ(slave->heard, (std::vector<uint32_t>{0, c.heard, 0}));
    zv->collectDueEvents.store(0);
    s->mom->Control(QELMOM_CONTROL_SLAVE, 0);
  }
}

// A synthesiser that takes live events keeps playing its own queue (the
// piece) with them: a note of the piece sounds whether or not the context
// collects live events, a live note sounds over it when it does, and
// dropping the queue drops the piece's later notes either way.
TEST(QelMomRSoftDls1, ThePieceKeepsPlayingWhileLiveEventsComeThrough) {
  struct Case {
    int32_t collecting;
    int32_t notes;  // note-ons dispatched: the piece's, and the live one
  };
  for (const Case& c : {Case{0, 1}, Case{1, 2}}) {
    SCOPED_TRACE(c.collecting);
    auto s = MakeSynth();
    ASSERT_TRUE(s);
    ZvContext* zv = s->root.Context();
    playertest::NoteOnCounter notes;
    notes.Attach(s->mom.get());
    zv->collectDueEvents.store(c.collecting);
    ASSERT_EQ(s->mom->Start(), ZV_OK);
    s->Send(0x90, 60, 100, 0);
    s->Send(0x90, 64, 100, 400);  // dropped before it is due
    EXPECT_GT(Peak(s->Render(1)), 0);
    zv->midiEvents.AddEvent(zv->eventTimeCurrent.load(), 0x91, 72, 100, 3);
    zv->dueEvents = zv->midiEvents.TakeDue(zv->eventTimeCurrent.load() + 50);
    s->Render(1);
    ZvMidiEvent_DeleteChain(zv->dueEvents);
    zv->dueEvents = nullptr;
    s->mom->DropAllEvents();
    s->Render(12);
    EXPECT_EQ(notes.perNote[60], 1);
    EXPECT_EQ(notes.perNote[72], c.collecting);
    EXPECT_EQ(notes.perNote[64], 0);
    EXPECT_EQ(notes.total, c.notes);
    zv->collectDueEvents.store(0);
  }
}

int gEnds = 0;
void OnEnd(intptr_t, QelMomEndStatus*, intptr_t, QelMomEndCallbackBlock*) { ++gEnds; }
void WithEndCallback(QelMomConfig* c) { c->endCallback = OnEnd; }

TEST(QelMomRSoft, ReportsTheEndOfTheQueue) {
  gEnds = 0;
  auto s = MakeSynth(WithEndCallback);
  ASSERT_TRUE(s);
  s->Send(0x90, 60, 100, 0);
  s->Send(0x80, 60, 0, 100);
  s->Render(2);
  EXPECT_EQ(gEnds, 0);
  s->Render(2);
  EXPECT_EQ(gEnds, 1);
  EXPECT_EQ(s->mom->GetInfo(QELMOM_INFO_FINISHED), 1);
  s->Render(2);
  EXPECT_EQ(gEnds, 1);  // only after a block that found events queued
}

// The end notice's handler takes its owner's lock, and the owner calls the
// renderer holding that lock: the notice must come with no lock of the
// renderer held. The handler here asks the renderer from another thread and
// waits for the answer (up to half a minute: a loaded machine may be slow to
// start the thread; a lock held would keep it from ever answering).
QelMom* gAsked = nullptr;
std::thread gAsking;
std::atomic<int> gAnswered{0};
int gAnsweredInTime = 0;
void AskFromAnotherThread(intptr_t, QelMomEndStatus*, intptr_t, QelMomEndCallbackBlock*) {
  if (gAsking.joinable()) return;  // asked at the first notice
  gAsking = std::thread([] {
    gAsked->GetInfo(QELMOM_INFO_SLAVE);
    gAnswered.fetch_add(1);
  });
  for (int i = 0; i < 3000 && gAnswered.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  gAnsweredInTime = gAnswered.load();
}
void WithAskingEnd(QelMomConfig* c) { c->endCallback = AskFromAnotherThread; }

struct FinishedSlave : Slave {
  intptr_t Query(int32_t, intptr_t) override { return 1; }
};

TEST(QelMomRSoft, TheEndNoticeComesWithNoLockHeld) {
  for (bool slaved : {false, true}) {
    SCOPED_TRACE(slaved);
    auto s = MakeSynth(WithAskingEnd);
    ASSERT_TRUE(s);
    gAsked = s->mom.get();
    ZvRef<FinishedSlave> slave = ZvRef<FinishedSlave>::Adopt(new FinishedSlave());
    slave->Init();
    if (slaved) {
      s->mom->Control(QELMOM_CONTROL_SLAVE, reinterpret_cast<intptr_t>(slave.get()));
    } else {
      s->Send(0x90, 60, 100, 0);
      s->Send(0x80, 60, 0, 100);
    }
    gAnswered.store(0);
    gAnsweredInTime = 0;
    s->Render(4);
    // Answered while the handler waited; the asking thread ends either way
    // once the render is over.
    EXPECT_EQ(gAnsweredInTime, 1);
    if (gAsking.joinable()) gAsking.join();
    s->mom->Control(QELMOM_CONTROL_SLAVE, 0);
  }
}

}  // namespace

namespace {

// Live events reach a started synthesiser through its thru renderer while
// the output device's thread renders it: that thread allocates nothing after
// its first block, and every note played live sounds.
TEST(QelMomRSoftDls1, LiveEventsThroughTheThruRendererAllocateNothingAndAllSound) {
  playertest::OfflineContext ctx;
  ZvContext* zv = ctx.root.Context();
  QelFxRegisterCoreUnits();
  ZvPtrResult<QelFxP> made = QelFxP_CreateUnit("corvastrelle/synvale/p/observer/class", nullptr);
  ASSERT_TRUE(made.ok());
  ZvRef<QelFxP> observer = ZvRef<QelFxP>::Adopt(made.ptr);
  ZvRef<QelMomP> synth;
  QelFxObserverRecord rec;
  rec.user = &synth;
  rec.blockCallback = [](QelFxPObserver*, int32_t* block, void* user, void*) -> ZvResult {
    return (*static_cast<ZvRef<QelMomP>*>(user))->RenderBlock(block, nullptr);
  };
  observer->SetObserver(&rec);
  AomBufferRequest request;
  request.sampleRate = 22050;
  request.channels = 2;
  QelFxAdaptorAomDescription d;
  d.request = &request;
  d.unit = observer.get();
  d.makeEventOwner = QelMomP_CreateEventListOwner;
  ZvRef<QelFxAdaptorAom> adaptor =
      ZvRef<QelFxAdaptorAom>::Adopt(QelFxAdaptorAom::Create(&ctx, &d));
  ASSERT_TRUE(adaptor);

  QelMomConfig c;
  c.mode = 1;
  c.sampleRate = 22050;
  c.output.framesPerBlock = request.framesPerPull;
  c.zvContext = zv;
  synth = ZvRef<QelMomP>::Adopt(QelMomP_Create(nullptr, &c));
  ASSERT_TRUE(synth);
  playertest::NoteOnCounter notes;
  notes.Attach(synth.get());
  zv->collectDueEvents.store(1);
  ASSERT_EQ(synth->Start(), ZV_OK);
  ASSERT_EQ(adaptor->Start(), ZV_OK);

  // The output thread pumps blocks; this thread plays 600 notes on it, in
  // bursts a little ahead of the device's clock, until every one is due.
  constexpr int kNotes = 600;
  std::atomic<bool> sent{false};
  std::atomic<int64_t> lastDue{0};
  int64_t allocations = -1;
  int blocks = 0;
  // It pumps until every note is past due, however slowly a loaded machine
  // lets this thread send them; only a generous deadline stops it earlier.
  std::thread output([&] {
    std::vector<int16_t> pcm(2 * 1024);
    int64_t start = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;; ++blocks) {
      if (sent.load() && zv->eventTimeCurrent.load() > lastDue.load() + 100) break;
      if (std::chrono::steady_clock::now() > deadline) break;
      if (ctx.Device()->PumpOutput(pcm.data(), 1024) != 1024) break;
      if (blocks == 0) start = ZvTestThreadAllocationCount();
      // The sender shares the machine: it gets its turn between blocks.
      if (!sent.load()) std::this_thread::yield();
    }
    allocations = ZvTestThreadAllocationCount() - start;
  });
  for (int i = 0; i < kNotes; ++i) {
    const int64_t at = zv->eventTimeCurrent.load() + 5 + i % 7;
    const uint8_t ch = uint8_t(i % 16 == 9 ? 0 : i % 16);
    zv->midiEvents.AddEvent(at, uint8_t(0x90 | ch), uint8_t(40 + i % 50), 100, 3);
    zv->midiEvents.AddEvent(at + 30, uint8_t(0x80 | ch), uint8_t(40 + i % 50), 0, 3);
    lastDue.store(at + 30);
    if (i % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sent.store(true);
  output.join();
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(synth->GetInfo(QELMOM_INFO_DROPPED), 0);
  EXPECT_EQ(notes.total, kNotes);
  std::printf("thru: %d notes over %d blocks, %lld allocations after the first\n", notes.total,
              blocks, static_cast<long long>(allocations));
  adaptor->Stop();
  zv->collectDueEvents.store(0);
}

}  // namespace
