#include "sound/qel_mom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include "foundation/zv_thread.h"
#include "tests/common/alloc_count.h"
#include "tests/sound/smf_fixture.h"

namespace {

using smf::Queued;

ZvRef<QelMomR> NewRenderer(const QelMomConfig* config = nullptr) {
  return ZvRef<QelMomR>::Adopt(QelMomR::Create(nullptr, config));
}

// The times and tags (data 1) of the events of a chain.
std::vector<std::pair<int64_t, int>> TimesAndTags(const QelMomREvent* chain) {
  std::vector<std::pair<int64_t, int>> out;
  for (const QelMomREvent* e = chain; e; e = e->next) out.push_back({e->time, e->Byte(1)});
  return out;
}

TEST(QelMomR, InsertKeepsTimeOrderAndArrivalOrderForEqualTimes) {
  struct Case {
    const char* name;
    std::vector<int32_t> times;  // event i carries tag i
    std::vector<std::pair<int64_t, int>> expected;
  };
  const Case cases[] = {
      {"in order uses the tail", {1, 2, 3}, {{1, 0}, {2, 1}, {3, 2}}},
      {"equal times keep arrival order", {7, 7, 7}, {{7, 0}, {7, 1}, {7, 2}}},
      {"out of order sorts, equal stay behind equal",
       {10, 5, 10, 5},
       {{5, 1}, {5, 3}, {10, 0}, {10, 2}}},
      {"earlier than the head", {20, 30, 10}, {{10, 2}, {20, 0}, {30, 1}}},
      {"between two", {10, 30, 20, 20}, {{10, 0}, {20, 2}, {20, 3}, {30, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = NewRenderer();
    ASSERT_TRUE(r);
    for (size_t i = 0; i < c.times.size(); ++i) {
      ASSERT_EQ(r->QueueShortMessage(0x90, static_cast<uint8_t>(i), 100, 0, c.times[i]), ZV_OK);
    }
    EXPECT_EQ(r->GetInfo(QELMOM_INFO_COUNT), static_cast<intptr_t>(c.times.size()));
    QelMomREvent* chain = r->PopDueEvents(-1);
    EXPECT_EQ(TimesAndTags(chain), c.expected);
    r->FreeEventList(chain);
    EXPECT_EQ(r->GetInfo(QELMOM_INFO_COUNT), 0);
  }
}

TEST(QelMomR, PopTakesOnlyWhatIsDue) {
  auto r = NewRenderer();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->PopDueEvents(100), nullptr);  // empty queue
  EXPECT_EQ(r->GetInfo(QELMOM_INFO_LAST_TIME), 0);
  for (int32_t t : {300, 100, 200}) r->QueuePackedEvent(0x3C90 | uint32_t(t / 100) << 16, t);
  EXPECT_EQ(r->GetInfo(QELMOM_INFO_LAST_TIME), 300);  // the latest, not the earliest

  struct Step {
    int32_t at;
    std::vector<int64_t> times;
    intptr_t left;
  };
  const Step steps[] = {{99, {}, 3}, {100, {100}, 2}, {250, {200}, 1}, {250, {}, 1},
                        {300, {300}, 0}, {1000, {}, 0}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at);
    QelMomREvent* chain = r->PopDueEvents(s.at);
    std::vector<int64_t> times;
    for (QelMomREvent* e = chain; e; e = e->next) times.push_back(e->time);
    EXPECT_EQ(times, s.times);
    EXPECT_EQ(r->GetInfo(QELMOM_INFO_COUNT), s.left);
    r->FreeEventList(chain);
  }
  // Queueing after the queue ran empty starts a fresh chain.
  r->QueuePackedEvent(0x90, 5);
  EXPECT_EQ(r->GetInfo(QELMOM_INFO_LAST_TIME), 5);
  r->Flush();
  EXPECT_EQ(r->GetInfo(QELMOM_INFO_COUNT), 0);
  EXPECT_EQ(r->PopDueEvents(-1), nullptr);
}

TEST(QelMomR, DataWordIsMaskedToTheLength) {
  const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  struct Case {
    uint32_t length;
    uint32_t fromBytes;  // data word of a message of that many bytes
    uint32_t fromWord;   // data word of a chain event holding 0x44332211
  };
  const Case cases[] = {{0, 0, 0x11},
                        {1, 0x11, 0x11},
                        {2, 0x2211, 0x2211},
                        {3, 0x332211, 0x332211},
                        {4, 0x44332211, 0x44332211}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    auto r = NewRenderer();
    ASSERT_EQ(r->QueueLongMessage(bytes, c.length, 0), ZV_OK);
    // The same rule for events handed over as a chain with a full word.
    QelMomREvent e;
    e.length = c.length;
    e.data = 0x44332211;
    e.time = 1;
    EXPECT_EQ(r->QueueEventList(&e), 1);
    QelMomREvent* chain = r->PopDueEvents(-1);
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(chain->next, nullptr);
    EXPECT_EQ(chain->length, c.length);
    EXPECT_EQ(chain->data, c.fromBytes);
    EXPECT_EQ(chain->next->data, c.fromWord);
    r->FreeEventList(chain);
  }
  // Five bytes and more are copied behind the event.
  auto r = NewRenderer();
  ASSERT_EQ(r->QueueLongMessage(bytes, 6, 3), ZV_OK);
  QelMomREvent* chain = r->PopDueEvents(-1);
  ASSERT_NE(chain, nullptr);
  ASSERT_EQ(chain->length, 6u);
  EXPECT_EQ(std::vector<uint8_t>(chain->longData.get(), chain->longData.get() + 6),
            std::vector<uint8_t>(bytes, bytes + 6));
  r->FreeEventList(chain);
  // A packed short message always keeps its whole word.
  r->QueueShortMessage(0xC1, 5, 0, 2, 0);
  chain = r->PopDueEvents(-1);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->data, 0x020005C1u);
  r->FreeEventList(chain);
}

TEST(QelMomR, QueueEventListCopiesAChainInOrder) {
  auto r = NewRenderer();
  EXPECT_EQ(r->QueueEventList(nullptr), 0);
  QelMomREvent a, b, c;
  a.time = 20; a.length = 3; a.data = 0x403C90;
  b.time = 10; b.length = 6; b.longData.reset(new uint8_t[6]{0xF0, 1, 2, 3, 4, 0xF7});
  c.time = 20; c.length = 2; c.data = 0x05C0;
  a.next = &b;
  b.next = &c;
  EXPECT_EQ(r->QueueEventList(&a), 3);
  auto queued = smf::Drain(r.get());
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0], (Queued{10, {0xF0, 1, 2, 3, 4, 0xF7}}));
  EXPECT_EQ(queued[1], (Queued{20, {0x90, 0x3C, 0x40, 0}}));
  EXPECT_EQ(queued[2], (Queued{20, {0xC0, 0x05, 0, 0}}));
}

TEST(QelMomR, TempoWarpRescalesQueueTime) {
  auto r = NewRenderer();
  EXPECT_FLOAT_EQ(r->SetTempoFactor(50000), 0.5f);
  for (int32_t t : {1000, 1400, 1500, 1501, 2000}) r->QueuePackedEvent(0x90, t);

  // The first pop after the factor is set takes its time as the base t0.
  QelMomREvent* chain = r->PopDueEvents(1000);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->time, 1000);
  EXPECT_EQ(chain->next, nullptr);
  r->FreeEventList(chain);
  // t0 + 1000 releases what is due by t0 + 500.
  chain = r->PopDueEvents(2000);
  std::vector<int64_t> due;
  for (QelMomREvent* e = chain; e; e = e->next) due.push_back(e->time);
  EXPECT_EQ(due.size(), 2u);
  r->FreeEventList(chain);
  EXPECT_EQ(r->GetInfo(QELMOM_INFO_COUNT), 2);

  // SetFlag makes the next pop the new base: nothing more is due at once.
  r->SetFlag();
  EXPECT_EQ(r->PopDueEvents(1200), nullptr);
  // -1 takes everything, with the times as queued.
  chain = r->PopDueEvents(-1);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->time, 1501);
  ASSERT_NE(chain->next, nullptr);
  EXPECT_EQ(chain->next->time, 2000);
  r->FreeEventList(chain);
  EXPECT_EQ(r->GetInfo(QELMOM_INFO_COUNT), 0);
}

TEST(QelMomR, InstanceCounterHonoursTheLimit) {
  struct Case {
    const char* name;
    int32_t limit;
    std::vector<int> firstSecond;  // AcquireInstance results of renderer 1 then 2
    int32_t sounding;
  };
  const Case cases[] = {
      {"no limit: always, without counting", 0, {1, 1}, 0},
      {"limit 1: the second waits", 1, {1, 0}, 1},
      {"limit 2: both sound", 2, {1, 1}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZvCriticalSection lock;
    int32_t attached = 0;
    int32_t sounding = 0;
    auto a = NewRenderer();
    auto b = NewRenderer();
    a->AttachInstanceCounter(&lock, &attached, c.limit, &sounding);
    b->AttachInstanceCounter(&lock, &attached, c.limit, &sounding);
    EXPECT_EQ(attached, 2);
    EXPECT_EQ(a->AcquireInstance(), c.firstSecond[0]);
    EXPECT_EQ(b->AcquireInstance(), c.firstSecond[1]);
    EXPECT_EQ(sounding, c.sounding);
    a.reset();
    EXPECT_EQ(attached, 1);
    b.reset();
    EXPECT_EQ(attached, 0);
    EXPECT_EQ(sounding, 0);  // a renderer that goes away gives its instance back
  }
}

TEST(QelMomR, ReleasingAnInstanceLetsTheNextSoundOnce) {
  ZvCriticalSection lock;
  int32_t attached = 0;
  int32_t sounding = 0;
  auto a = NewRenderer();
  auto b = NewRenderer();
  auto c = NewRenderer();
  for (auto* r : {a.get(), b.get(), c.get()}) r->AttachInstanceCounter(&lock, &attached, 1, &sounding);
  EXPECT_EQ(a->AcquireInstance(), 1);
  EXPECT_EQ(b->AcquireInstance(), 0);
  a->ReleaseInstance();
  a->ReleaseInstance();  // a second release gives back nothing
  EXPECT_EQ(sounding, 0);
  EXPECT_EQ(b->AcquireInstance(), 1);
  EXPECT_EQ(c->AcquireInstance(), 0);
  b->ReleaseInstance();  // b's release does not free c's failed attempt either
  c->ReleaseInstance();
  EXPECT_EQ(sounding, 0);
  // Without a counter every renderer may sound.
  EXPECT_EQ(NewRenderer()->AcquireInstance(), 1);
}

struct EndLog {
  int calls = 0;
  QelMomEndStatus* status = nullptr;
  intptr_t user = 0;
};
EndLog* gEndLog = nullptr;

void RecordEnd(intptr_t, QelMomEndStatus* status, intptr_t, QelMomEndCallbackBlock* block) {
  ++gEndLog->calls;
  gEndLog->status = status;
  gEndLog->user = block->user;
}

TEST(QelMomR, CheckIdleNotifiesTheEndOfData) {
  struct Case {
    const char* name;
    int32_t mode;       // config mode: 1 direct, 0 armed record
    int32_t idleMode;   // Control(5, ...)
    int queued;
    int32_t final;
    int calls;          // direct callback calls
    bool armed;
  };
  const Case cases[] = {
      {"direct, queue empty", 1, 1, 0, 0, 1, false},
      {"direct, events pending", 1, 1, 2, 0, 0, false},
      {"direct, final regardless of the queue", 2, 1, 2, 1, 1, false},
      {"direct, idle mode 0 ignores a non-final check", 1, 0, 0, 0, 0, false},
      {"record armed when not direct", 0, 1, 0, 0, 0, true},
      {"record not armed while events pend", 0, 1, 1, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndLog log;
    gEndLog = &log;
    QelMomConfig config;
    config.mode = c.mode;
    config.endCallback = &RecordEnd;
    config.endUser = 77;
    config.endValue = 1234;
    auto r = NewRenderer(&config);
    ASSERT_TRUE(r);
    r->Control(QELMOM_CONTROL_IDLE_MODE, c.idleMode);
    for (int i = 0; i < c.queued; ++i) r->QueuePackedEvent(0x90, i);
    r->CheckIdle(c.final);
    EXPECT_EQ(log.calls, c.calls);
    EXPECT_EQ(r->IsIdleArmed(), c.armed);
    if (c.calls) {
      EXPECT_EQ(log.status, r->GetEndStatus());
      EXPECT_EQ(log.user, 77);
      EXPECT_EQ(log.status->endValue, 1234);
      EXPECT_EQ(log.status->size, 16);
    }
    if (c.armed) {
      const QelMomRIdleRecord& idle = r->GetIdleRecord();
      EXPECT_EQ(idle.kind, 3);
      EXPECT_EQ(idle.owner, r.get());
      r->CheckIdle(1);  // armed already: nothing more
      EXPECT_EQ(log.calls, 0);
      idle.callback(idle.owner);
      EXPECT_FALSE(r->IsIdleArmed());
      EXPECT_EQ(r->GetEndStatus()->state, 2);
    }
  }
  gEndLog = nullptr;
  // Without an end callback nothing is armed or called.
  auto r = NewRenderer();
  r->CheckIdle(1);
  EXPECT_FALSE(r->IsIdleArmed());
  EXPECT_EQ(r->GetEndStatus(), nullptr);
}

TEST(QelMomR, BaseAnswersOfTheInterface) {
  int context = 0;
  auto r = ZvRef<QelMomR>::Adopt(QelMomR::Create(reinterpret_cast<QelContext*>(&context), nullptr));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetRefCount(), 1);
  EXPECT_EQ(r->GetInfo(QELMOM_INFO_CONTEXT), reinterpret_cast<intptr_t>(&context));
  EXPECT_EQ(r->GetInfo(99), 0);
  EXPECT_EQ(r->GetTime(), 0);
  EXPECT_EQ(r->SetCustomInstrument(nullptr), ZV_ERR_UNKNOWN);
  EXPECT_EQ(r->Start(), ZV_OK);
  EXPECT_EQ(r->QueueLongMessage(nullptr, 6, 0), ZV_ERR_ARG);
  EXPECT_EQ(r->GetInfo(QELMOM_INFO_COUNT), 0);
  // The send-now slots queue like their queue twins.
  r->SendShortNow(0x90, 60, 1, 0, 4);
  r->SendPackedNow(0x403C80, 5);
  const uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  r->SendLongNow(sysex, sizeof sysex, 6);
  EXPECT_EQ(r->GetInfo(QELMOM_INFO_COUNT), 3);
  EXPECT_STREQ(r->GetClassName(), "QelMomR");
}

TEST(QelMomR, ProducersOnSeveralThreadsLoseNothing) {
  auto r = NewRenderer();
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::atomic<bool> go{false};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) r->QueueShortMessage(0x90, uint8_t(t), 1, 0, i);
    });
  }
  go = true;
  int popped = 0;
  int64_t last = -1;
  bool ordered = true;
  for (int32_t now = 0; popped < kThreads * kEach; now = now < kEach ? now + 1 : now) {
    QelMomREvent* chain = r->PopDueEvents(now);
    for (QelMomREvent* e = chain; e; e = e->next, ++popped) {
      // Late arrivals may be older than what was popped before; within one
      // chain times never go back.
      if (e != chain && e->time < last) ordered = false;
      last = e->time;
    }
    r->FreeEventList(chain);
    if (now == kEach) std::this_thread::yield();
  }
  for (auto& p : producers) p.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(popped, kThreads * kEach);
  EXPECT_EQ(r->GetInfo(QELMOM_INFO_COUNT), 0);
}

}  // namespace

namespace {

// A chain of short events made with new, as a kept song is: (time, status,
// data 1) each.
QelMomREvent* Song(const std::vector<std::tuple<int64_t, uint8_t, uint8_t>>& events) {
  QelMomREvent* head = nullptr;
  QelMomREvent** tail = &head;
  for (const auto& [time, status, data1] : events) {
    auto* e = new QelMomREvent();
    e->time = time;
    e->length = 3;
    e->data = status | uint32_t{data1} << 8 | 100u << 16;
    *tail = e;
    tail = &e->next;
  }
  return head;
}

// On the audio thread a full store drops what finds no room, counts it and
// allocates nothing; the rest of what is queued still gets in. Off it, the
// store grows.
TEST(QelHeap, AFullStoreDropsAndCountsOnTheAudioThreadAndGrowsOffIt) {
  auto r = NewRenderer();
  ASSERT_TRUE(r);
  const intptr_t capacity = r->GetInfo(QELMOM_INFO_FREE_EVENTS);
  EXPECT_EQ(capacity, 1600);
  const std::vector<uint8_t> sysex(300, 0x42);
  {
    ZvAudioThreadScope audio;
    const int64_t before = ZvTestAllocationCount();
    int32_t queued = 0;
    for (int i = 0; i < capacity + 10; ++i)
      if (r->QueueShortMessage(0x90, 60, 1, 0, i) == ZV_OK) ++queued;
    // No block of the arena was made for long messages yet: dropped too.
    EXPECT_EQ(r->QueueLongMessage(sysex.data(), uint32_t(sysex.size()), 5000), ZV_ERR_NOMEM);
    EXPECT_EQ(ZvTestAllocationCount() - before, 0);
    EXPECT_EQ(queued, capacity);
    EXPECT_EQ(r->GetInfo(QELMOM_INFO_DROPPED), 11);
    EXPECT_EQ(r->GetInfo(QELMOM_INFO_FREE_EVENTS), 0);
  }
  // Given back, the events serve again.
  r->FreeEventList(r->PopDueEvents(-1));
  EXPECT_EQ(r->GetInfo(QELMOM_INFO_FREE_EVENTS), capacity);
  // Off the audio thread nothing is dropped: the store doubles.
  for (int i = 0; i < capacity + 10; ++i)
    ASSERT_EQ(r->QueueShortMessage(0x90, 60, 1, 0, i), ZV_OK);
  ASSERT_EQ(r->QueueLongMessage(sysex.data(), uint32_t(sysex.size()), 5000), ZV_OK);
  EXPECT_EQ(r->GetInfo(QELMOM_INFO_COUNT), capacity + 11);
  EXPECT_EQ(r->GetInfo(QELMOM_INFO_DROPPED), 11);
  QelMomREvent* all = r->PopDueEvents(-1);
  const QelMomREvent* last = all;
  while (last->next) last = last->next;
  ASSERT_EQ(last->length, sysex.size());
  EXPECT_EQ(std::vector<uint8_t>(last->longData.get(), last->longData.get() + last->length),
            sysex);
  r->FreeEventList(all);
}

// A store kept to its size drops and counts off the audio thread too, and
// serves again once its events come back.
TEST(QelHeap, AStoreKeptToItsSizeDropsOnEveryThread) {
  QelHeap* heap = QelHeap::Create(16, 64);
  ASSERT_NE(heap, nullptr);
  heap->KeepToSize();
  std::vector<QelMomREvent*> taken;
  for (int i = 0; i < 100; ++i)
    if (QelMomREvent* e = heap->Take(3)) taken.push_back(e);
  EXPECT_EQ(taken.size(), 64u);
  EXPECT_EQ(heap->BlockCount(), 64);
  EXPECT_EQ(heap->Dropped(), 36);
  EXPECT_EQ(heap->Take(QelHeap::kLargestBlock + 1), nullptr) << "nothing made past the store";
  EXPECT_EQ(heap->Dropped(), 37);
  for (QelMomREvent* e : taken) heap->GiveBack(e, e, 1);
  QelMomREvent* again = heap->Take(3);
  ASSERT_NE(again, nullptr);
  heap->GiveBack(again, again, 1);
  heap->Release();
}

// Room reserved off the audio thread for long messages of some length serves
// every shorter one on it; a message beyond the largest block is dropped
// there and queued off it.
TEST(QelHeap, ReservedRoomServesLongMessagesOnTheAudioThread) {
  auto r = NewRenderer();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->ReserveEvents(2000, 3, 5000), ZV_OK);
  EXPECT_GE(r->GetInfo(QELMOM_INFO_FREE_EVENTS), 2000);
  std::vector<uint8_t> big(QelHeap::kLargestBlock + 1, 7);
  std::vector<std::vector<uint8_t>> messages;
  for (uint32_t length : {4000u, 20u, 4999u}) messages.emplace_back(length, uint8_t(length));
  {
    ZvAudioThreadScope audio;
    EXPECT_EQ(r->ReserveEvents(4000, 0, 0), ZV_ERR_ARG);  // never grows here
    const int64_t before = ZvTestAllocationCount();
    for (const auto& m : messages)
      EXPECT_EQ(r->QueueLongMessage(m.data(), uint32_t(m.size()), 1), ZV_OK) << m.size();
    EXPECT_EQ(r->QueueLongMessage(big.data(), 6, 2), ZV_ERR_NOMEM);  // the three are lent
    EXPECT_EQ(r->QueueLongMessage(big.data(), uint32_t(big.size()), 2), ZV_ERR_NOMEM);
    EXPECT_EQ(ZvTestAllocationCount() - before, 0);
    EXPECT_EQ(r->GetInfo(QELMOM_INFO_DROPPED), 2);
  }
  EXPECT_EQ(r->QueueLongMessage(big.data(), uint32_t(big.size()), 2), ZV_OK);
  QelMomREvent* all = r->PopDueEvents(-1);
  std::vector<uint32_t> lengths;
  for (const QelMomREvent* e = all; e; e = e->next) {
    lengths.push_back(e->length);
    const uint8_t fill = e->length > QelHeap::kLargestBlock ? 7 : uint8_t(e->length);
    EXPECT_EQ(e->longData[e->length - 1], fill);
  }
  EXPECT_EQ(lengths, (std::vector<uint32_t>{4000, 20, 4999, QelHeap::kLargestBlock + 1}));
  r->FreeEventList(all);
}

// A song goes in as a whole: notes before the position are left out, the
// rest merges with what is queued, equal times behind what was there.
TEST(QelMomR, QueueSongMergesACopyFromThePosition) {
  auto r = NewRenderer();
  ASSERT_TRUE(r);
  QelMomREvent* chain =
      Song({{0, 0xC0, 1}, {0, 0x90, 2}, {100, 0x80, 3}, {100, 0xB0, 4}, {300, 0x90, 5}});
  std::shared_ptr<const QelMomSong> kept = QelMomSong::FromChain(chain);
  ZvMidiEvent_DeleteChain(chain);
  ASSERT_TRUE(kept);
  const QelMomSong* song = kept.get();
  struct Case {
    const char* name;
    int32_t start, position;
    std::vector<std::pair<int64_t, int>> expected;  // with the queued events at 1000 (tag 9)
  };
  const Case cases[] = {
      {"from the top", 1000, 0,
       {{1000, 9}, {1000, 1}, {1000, 2}, {1100, 3}, {1100, 4}, {1300, 5}}},
      {"from 150: earlier notes left out", 850, 150, {{850, 1}, {950, 4}, {1000, 9}, {1150, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(r->QueueShortMessage(0xB0, 9, 0, 0, 1000), ZV_OK);
    EXPECT_EQ(r->QueueSong(song, c.start, c.position), int32_t(c.expected.size()) - 1);
    EXPECT_EQ(r->GetInfo(QELMOM_INFO_COUNT), intptr_t(c.expected.size()));
    EXPECT_EQ(r->GetInfo(QELMOM_INFO_LAST_TIME), c.expected.back().first);
    QelMomREvent* chain = r->PopDueEvents(-1);
    EXPECT_EQ(TimesAndTags(chain), c.expected);
    r->FreeEventList(chain);
  }
}

// A song the store was sized for off the audio thread queues whole on it,
// short and long events alike, without allocating, as often as it restarts.
TEST(QelMomR, ASongReservedForQueuesWholeOnTheAudioThread) {
  auto r = NewRenderer();
  ASSERT_TRUE(r);
  QelMomREvent* chain = nullptr;
  QelMomREvent** tail = &chain;
  for (int i = 0; i < 3000; ++i) {
    auto* e = new QelMomREvent();
    e->time = i;
    const uint32_t length = i % 500 == 7 ? 5000 : i % 100 == 3 ? 20 : 3;
    e->length = length;
    if (length > 4) {
      e->longData.reset(new uint8_t[length]());
      e->longData[0] = 0xF0;
    } else {
      e->data = 0x90 | uint32_t(i % 128) << 8 | 1u << 16;
    }
    *tail = e;
    tail = &e->next;
  }
  std::shared_ptr<const QelMomSong> kept = QelMomSong::FromChain(chain);
  ZvMidiEvent_DeleteChain(chain);
  ASSERT_TRUE(kept);
  const QelMomSong* song = kept.get();
  ASSERT_EQ(r->ReserveSong(song, 32), ZV_OK);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ZvAudioThreadScope audio;
    const int64_t before = ZvTestAllocationCount();
    EXPECT_EQ(r->QueueSong(song, 1000 * round, 0), 3000);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(r->QueueShortMessage(0xB0, 123, 0, 0, 0), ZV_OK);
    r->FreeEventList(r->PopDueEvents(-1));
    EXPECT_EQ(ZvTestAllocationCount() - before, 0);
  }
  EXPECT_EQ(r->GetInfo(QELMOM_INFO_DROPPED), 0);
}

// On the audio thread a song is taken into a small store as it falls due:
// what finds no room waits for the next take, nothing is dropped or
// allocated, and the queue counts it until it has gone out.
TEST(QelMomR, ASongFedIntoAFullStoreWaitsInsteadOfDropping) {
  auto r = NewRenderer();
  ASSERT_TRUE(r);
  QelMomREvent* chain = nullptr;
  QelMomREvent** tail = &chain;
  for (int i = 0; i < 5000; ++i) {
    auto* e = new QelMomREvent();
    e->time = i / 10;
    e->length = 3;
    e->data = 0xB0 | uint32_t(i % 120) << 8;
    *tail = e;
    tail = &e->next;
  }
  std::shared_ptr<const QelMomSong> song = QelMomSong::FromChain(chain);
  ZvMidiEvent_DeleteChain(chain);
  ASSERT_TRUE(song);
  const intptr_t room = r->GetInfo(QELMOM_INFO_FREE_EVENTS);
  ASSERT_LT(room, 5000);
  std::vector<QelMomREvent*> held;
  held.reserve(1);
  ZvAudioThreadScope audio;
  const int64_t before = ZvTestAllocationCount();
  EXPECT_EQ(r->QueueSong(song.get(), 0, 0), 5000);
  int32_t taken = 0;
  int32_t last = -1;
  bool ordered = true;
  for (int pass = 0; pass < 10 && taken < 5000; ++pass) {
    QelMomREvent* due = r->PopDueEvents(1000);
    for (const QelMomREvent* e = due; e; e = e->next) {
      ordered = ordered && e->time >= last;
      last = static_cast<int32_t>(e->time);
      ++taken;
    }
    EXPECT_EQ(r->GetInfo(QELMOM_INFO_COUNT), 5000 - taken);
    if (pass == 0) {
      EXPECT_EQ(taken, room);
      held.push_back(due);  // the store stays full for the next take
      EXPECT_EQ(r->PopDueEvents(1000), nullptr);
      continue;
    }
    r->FreeEventList(due);
    for (QelMomREvent* h : held) r->FreeEventList(h);
    held.clear();
  }
  EXPECT_EQ(taken, 5000);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(r->GetInfo(QELMOM_INFO_DROPPED), 0);
  EXPECT_EQ(ZvTestAllocationCount() - before, 0);
}

// Events lent out keep their store alive after the renderer has gone.
TEST(QelHeap, LentEventsOutliveTheirRenderer) {
  auto r = NewRenderer();
  ASSERT_TRUE(r);
  const uint8_t sysex[] = {0xF0, 1, 2, 3, 4, 5, 0xF7};
  ASSERT_EQ(r->QueueLongMessage(sysex, sizeof sysex, 3), ZV_OK);
  ASSERT_EQ(r->QueueShortMessage(0x90, 1, 2, 0, 4), ZV_OK);
  QelMomREvent* chain = r->PopDueEvents(-1);
  r.reset();
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->longData[6], 0xF7);
  EXPECT_EQ(chain->next->Byte(1), 1);
  ZvMidiEvent_DeleteChain(chain);  // the store goes with its last event
}

}  // namespace
