/*
 * Exercises the time-ordered MIDI event list and the table of sounding notes. The list tests add
 * events, take them back as a detached chain with TakeDue, copy that chain into plain values to
 * compare, and delete it with ZvMidiEvent_DeleteChain, since a taken chain belongs to the caller.
 * Times beyond 32 bits, a list limit, merging, attached objects and a producer thread running
 * against a consumer are covered along the way. The note tests feed note changes or raw messages
 * into a state and check that its per-channel counts agree with its per-note flags.
 */
#include "foundation/zv_midi_event_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Times around this value show whether a comparison uses all 64 bits: cut to 32 bits, k2Pow32 + 5
// would equal 5.
constexpr int64_t k2Pow32 = int64_t{1} << 32;

// Events carry their insertion number in data 1 so a test can name them.
void AddNumbered(ZvMidiEventList& list, const std::vector<int64_t>& times) {
  // The number is stored in one byte, so a vector of more than 256 times would repeat ids. The
  // assertion leaves only this helper when it fails; the calling test goes on.
  for (size_t i = 0; i < times.size(); ++i)
    ASSERT_NE(list.AddEvent(times[i], 0x90, static_cast<uint8_t>(i), 100, 3), nullptr);
}

// One event reduced to the two values the tests compare. It stays valid after the chain it came
// from is deleted.
struct Taken {
  int64_t time;
  int id;
  bool operator==(const Taken& o) const { return time == o.time && id == o.id; }
};

// Found by gtest through argument-dependent lookup, so a failed vector comparison prints times and
// ids instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Taken& t) {
  return os << "{" << t.time << ", #" << t.id << "}";
}

// Only reads the chain, so the caller must still delete it. Byte(1) is data 1, where AddNumbered
// put the insertion number.
std::vector<Taken> ChainToVector(const QelMomREvent* chain) {
  std::vector<Taken> out;
  for (const QelMomREvent* e = chain; e; e = e->next) out.push_back({e->time, e->Byte(1)});
  return out;
}

// A time of -1 asks TakeDue for everything, whatever the event times are. The values are copied
// out before the chain is deleted, because the walk reads the events themselves.
std::vector<Taken> TakeAll(ZvMidiEventList& list) {
  QelMomREvent* chain = list.TakeDue(-1);
  std::vector<Taken> out = ChainToVector(chain);
  ZvMidiEvent_DeleteChain(chain);
  return out;
}

// An attached object that reports its destruction.
class Attachment : public ZvBase {
 public:
  explicit Attachment(int* destroyed) : destroyed_(destroyed) {}
  ~Attachment() override { ++*destroyed_; }

 private:
  // Not owned: the counter must outlive every event that carries this object.
  int* destroyed_;
};

}  // namespace

TEST(ZvMidiEventList, InsertKeepsTimeOrderAndArrivalOrderForEqualTimes) {
  struct Case {
    const char* name;
    std::vector<int64_t> times;
    std::vector<Taken> expected;
  };
  // The id is the position in times. For {1, 9, 5, 5, 1}, the second 5 (#3) goes behind the first
  // (#2) and the last 1 (#4) behind #0 but ahead of both, which gives 1, 1, 5, 5, 9 with ids 0, 4,
  // 2, 3, 1.
  const Case cases[] = {
      {"equal times interleaved", {10, 5, 10, 5}, {{5, 1}, {5, 3}, {10, 0}, {10, 2}}},
      {"ascending appends", {1, 2, 3}, {{1, 0}, {2, 1}, {3, 2}}},
      {"descending prepends", {3, 2, 1}, {{1, 2}, {2, 1}, {3, 0}}},
      {"all equal", {7, 7, 7}, {{7, 0}, {7, 1}, {7, 2}}},
      {"into the middle after equals", {1, 9, 5, 5, 1}, {{1, 0}, {1, 4}, {5, 2}, {5, 3}, {9, 1}}},
      {"negative times", {0, -3, 2}, {{-3, 1}, {0, 0}, {2, 2}}},
      {"beyond 32 bits",
       {k2Pow32 + 5, 5, k2Pow32, k2Pow32 - 1},
       {{5, 1}, {k2Pow32 - 1, 3}, {k2Pow32, 2}, {k2Pow32 + 5, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvMidiEventList list;
    AddNumbered(list, c.times);
    EXPECT_EQ(list.GetCount(), static_cast<int32_t>(c.times.size()));
    EXPECT_EQ(TakeAll(list), c.expected);
    EXPECT_EQ(list.GetCount(), 0);
  }
}

TEST(ZvMidiEventList, TakeDueHandsOverLeadingDueEventsInTimeOrder) {
  struct Case {
    const char* name;
    std::vector<int64_t> times;
    int64_t takeAt;
    std::vector<Taken> taken;
    std::vector<Taken> left;
  };
  // An event is due when its time is at or below takeAt, so taking at 5 includes both events at 5
  // and leaves the one at 6. In the last case the times are k2Pow32 + 1 and 2, taken at 3:
  // comparing only the low 32 bits would see 1 and 2 and wrongly hand over both.
  const Case cases[] = {
      {"nothing due yet", {5, 6}, 4, {}, {{5, 0}, {6, 1}}},
      {"empty list, take all", {}, -1, {}, {}},
      {"empty list", {}, 100, {}, {}},
      {"take all", {3, 1, 2}, -1, {{1, 1}, {2, 2}, {3, 0}}, {}},
      {"at the due time", {5, 6, 5}, 5, {{5, 0}, {5, 2}}, {{6, 1}}},
      {"every event due", {2, 1}, 50, {{1, 1}, {2, 0}}, {}},
      {"beyond 32 bits",
       {k2Pow32 + 10, k2Pow32 + 1, 7},
       k2Pow32 + 2,
       {{7, 2}, {k2Pow32 + 1, 1}},
       {{k2Pow32 + 10, 0}}},
      {"low 32 bits would wrap", {k2Pow32 + 1, 2}, 3, {{2, 1}}, {{k2Pow32 + 1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvMidiEventList list;
    AddNumbered(list, c.times);
    QelMomREvent* chain = list.TakeDue(c.takeAt);
    // Nothing due is reported as a null chain, which the copy and delete helpers are then given as
    // it is.
    EXPECT_EQ(chain == nullptr, c.taken.empty());
    EXPECT_EQ(ChainToVector(chain), c.taken);
    ZvMidiEvent_DeleteChain(chain);
    EXPECT_EQ(list.GetCount(), static_cast<int32_t>(c.left.size()));
    // Draining the rest shows that the remaining events are still linked in order after the front
    // was cut off.
    EXPECT_EQ(TakeAll(list), c.left);
  }
}

TEST(ZvMidiEventList, EmptiedListAcceptsNewEvents) {
  // Taking every event must reset the tail too, or the next append would
  // link behind a freed event.
  ZvMidiEventList list;
  AddNumbered(list, {1, 2});
  ZvMidiEvent_DeleteChain(list.TakeDue(2));
  AddNumbered(list, {9, 8});
  EXPECT_EQ(TakeAll(list), (std::vector<Taken>{{8, 1}, {9, 0}}));
}

TEST(ZvMidiEventList, AddEventKeepsOnlyTheGivenBytes) {
  struct Case {
    int32_t length;
    bool made;
    uint32_t data;
  };
  // The bytes are packed with the status lowest: 0x92, 0x45 and 0x7F give 0x7F4592. Length 1 must
  // drop both data bytes although they were passed in. Length 0 still makes an event, and length 4
  // is accepted with the fourth byte zero; -1 and 5 make none.
  const Case cases[] = {
      {-1, false, 0},       {0, true, 0},          {1, true, 0x92},
      {2, true, 0x4592},    {3, true, 0x7F4592},   {4, true, 0x7F4592},
      {5, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ZvMidiEventList list;
    QelMomREvent* e = list.AddEvent(3, 0x92, 0x45, 0x7F, c.length);
    ASSERT_EQ(e != nullptr, c.made);
    EXPECT_EQ(list.GetCount(), c.made ? 1 : 0);
    if (!e) continue;
    EXPECT_EQ(e->data, c.data);
    EXPECT_EQ(e->length, static_cast<uint32_t>(c.length));
    EXPECT_EQ(e->time, 3);
    EXPECT_EQ(e->flag, 0);
    // Reading at or past the packed bytes yields 0, even at index 3 of a length 4 event.
    EXPECT_EQ(e->Byte(3), 0);
    EXPECT_EQ(e->Byte(7), 0);
  }
}

// A list with a limit holds that many events: what comes beyond is not
// made (short messages and long ones alike) and is counted; taking events
// makes room again.
TEST(ZvMidiEventList, ALimitedListDropsAndCountsWhatComesBeyondIt) {
  ZvMidiEventList list;
  list.SetLimit(3);
  const uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  const uint8_t note[] = {0x90, 60, 100};
  struct Add {
    bool sysex;
    bool made;
  };
  // The limit of 3 is filled by short, long, short; the next short and the next long message must
  // both return null, which makes two drops.
  for (const Add& a : {Add{false, true}, Add{true, true}, Add{false, true}, Add{false, false},
                       Add{true, false}}) {
    EXPECT_EQ(list.AddMessage(1, a.sysex ? sysex : note, a.sysex ? sizeof sysex : sizeof note) !=
                  nullptr,
              a.made);
  }
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.Dropped(), 2);
  // All three held events have time 1, so this empties the list. The drop count is a running
  // total: making room and adding successfully leaves it at 2.
  ZvMidiEvent_DeleteChain(list.TakeDue(1));
  EXPECT_NE(list.AddEvent(2, 0x80, 60, 0, 3), nullptr);
  EXPECT_EQ(list.Dropped(), 2);
}

// Six bytes do not fit the packed form, so Byte must read longData here and return 0 at index 6,
// the first one past the end.
TEST(ZvMidiEventList, LongMessageBytesComeFromLongData) {
  QelMomREvent e;
  const uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  e.length = sizeof sysex;
  e.longData.reset(new uint8_t[sizeof sysex]);
  std::copy(sysex, sysex + sizeof sysex, e.longData.get());
  for (uint32_t i = 0; i < sizeof sysex; ++i) EXPECT_EQ(e.Byte(i), sysex[i]);
  EXPECT_EQ(e.Byte(6), 0);
}

// On equal times, events already in the target stay ahead of the moved ones, and the moved ones
// keep their own order. At time 4 that gives #10 first, then #0 and #2.
TEST(ZvMidiEventList, MoveToMergesInOrderAndEmptiesTheSource) {
  ZvMidiEventList from, to;
  AddNumbered(from, {4, 2, 4});                       // #0 4, #1 2, #2 4
  ASSERT_NE(to.AddEvent(4, 0x80, 10, 0, 3), nullptr);  // #10 at 4, already there
  ASSERT_NE(to.AddEvent(3, 0x80, 11, 0, 3), nullptr);
  from.MoveTo(to);
  EXPECT_EQ(from.GetCount(), 0);
  EXPECT_EQ(TakeAll(from), std::vector<Taken>{});
  EXPECT_EQ(to.GetCount(), 5);
  EXPECT_EQ(TakeAll(to), (std::vector<Taken>{{2, 1}, {3, 11}, {4, 10}, {4, 0}, {4, 2}}));

  ZvMidiEventList self;
  AddNumbered(self, {2, 1});
  // Moving a list into itself must leave its events in place, neither losing nor duplicating them.
  self.MoveTo(self);
  EXPECT_EQ(TakeAll(self), (std::vector<Taken>{{1, 1}, {2, 0}}));
}

TEST(ZvMidiEventList, DeletingEventsDestroysAttachedObjects) {
  int destroyed = 0;
  {
    ZvMidiEventList list;
    for (int t = 0; t < 3; ++t) {
      QelMomREvent* e = list.AddEvent(t, 0x90, 60, 100, 3);
      ASSERT_NE(e, nullptr);
      e->attached = new Attachment(&destroyed);
    }
    // Only the event at time 0 is due, so deleting the chain destroys one object; Clear then
    // destroys the two still in the list.
    QelMomREvent* chain = list.TakeDue(0);
    ZvMidiEvent_DeleteChain(chain);
    EXPECT_EQ(destroyed, 1);
    list.Clear();
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(list.GetCount(), 0);
    QelMomREvent* e = list.AddEvent(9, 0x90, 60, 100, 3);
    ASSERT_NE(e, nullptr);
    e->attached = new Attachment(&destroyed);
  }
  EXPECT_EQ(destroyed, 4);  // the destructor clears what is left
}

// Runs one producer against one consumer on the same list without any locking in the test. The
// consumer takes only up to a time below which no further event can arrive, so the joined chains
// must come out as one gapless ascending sequence.
TEST(ZvMidiEventList, ConsumerTakesEveryEventOfAProducerInOrder) {
  constexpr int kEvents = 20000;
  ZvMidiEventList list;
  std::atomic<int> made{0};
  std::atomic<bool> failed{false};
  std::thread producer([&] {
    for (int i = 0; i < kEvents; ++i) {
      // Pairs arrive out of order (1, 0, 3, 2, ...) so inserts walk the list
      // as well as append at the tail.
      QelMomREvent* e = list.AddEvent(k2Pow32 + (i ^ 1), 0x90, 0, 0, 0);
      // An assertion here would only leave the lambda and the consumer would wait forever, so the
      // failure is passed on through a flag.
      if (!e) {
        failed = true;
        return;
      }
      // Published only after AddEvent has returned, so the consumer never counts an event that is
      // not yet in the list.
      made = i + 1;
    }
  });
  std::vector<int64_t> seen;
  seen.reserve(kEvents);
  while (static_cast<int>(seen.size()) < kEvents && !failed) {
    // The first (made & ~1) events hold exactly the times below that count,
    // so everything before it is in the list and may be taken.
    int64_t clock = k2Pow32 + (made.load() & ~1) - 1;
    // With made at 5, offsets 1, 0, 3, 2 and 5 are in but 4 is not. The clock is then k2Pow32 + 3,
    // which holds back 5 until 4 has arrived. With made at 1 it is k2Pow32 - 1 and nothing is due.
    QelMomREvent* chain = list.TakeDue(clock);
    if (!chain) {
      std::this_thread::yield();
      continue;
    }
    for (QelMomREvent* e = chain; e; e = e->next) seen.push_back(e->time);
    ZvMidiEvent_DeleteChain(chain);
  }
  // Joined before the assertions, since returning from the test with a joinable thread would
  // terminate the program.
  producer.join();
  ASSERT_FALSE(failed);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(seen[i], k2Pow32 + i) << "at " << i;
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(ZvMidiNoteState, SetNoteCountsEachSoundingNoteOnce) {
  struct Step {
    bool on;
    int channel;
    int note;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int channel;
    int32_t count;
    uint8_t flagOf60;
  };
  // Repeating an on or an off must not move the count again: it follows changes of the flag, not
  // calls. The last case uses channels and notes just outside 0 to 15 and 0 to 127.
  const Case cases[] = {
      {"one note on", {{true, 3, 60}}, 3, 1, 1},
      {"same note twice", {{true, 3, 60}, {true, 3, 60}}, 3, 1, 1},
      {"on then off", {{true, 3, 60}, {false, 3, 60}}, 3, 0, 0},
      {"off of a silent note", {{true, 3, 61}, {false, 3, 60}}, 3, 1, 0},
      {"off twice", {{true, 3, 60}, {false, 3, 60}, {false, 3, 60}}, 3, 0, 0},
      {"other channel untouched", {{true, 4, 60}}, 3, 0, 0},
      {"two notes", {{true, 15, 60}, {true, 15, 0}, {true, 15, 127}}, 15, 3, 1},
      {"out of range ignored", {{true, 16, 60}, {true, -1, 60}, {true, 0, 128}, {true, 0, -1}},
       0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvMidiNoteState state;
    for (const Step& s : c.steps) state.SetNote(s.on, s.channel, s.note);
    EXPECT_EQ(state.counts[c.channel], c.count);
    EXPECT_EQ(state.flags[c.channel][60], c.flagOf60);
    // Summed over all channels, the counts must equal the number of set flags, which also catches
    // a change that landed on a channel the case does not look at.
    int32_t total = 0;
    for (int32_t n : state.counts) total += n;
    int32_t flagged = 0;
    for (auto& channel : state.flags)
      for (uint8_t f : channel) flagged += f;
    EXPECT_EQ(total, flagged);
  }
}

TEST(ZvMidiNoteState, TrackMessageFollowsNoteOnAndNoteOff) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> messages;
    int32_t countOfChannel2;
    uint8_t flagOf64;
  };
  // The low four bits of the status pick the channel, so 0x92 and 0x82 both address channel 2.
  // Note number 0xC0 would become 64 if masked to seven bits, and 64 is the very flag checked, so
  // the case shows that it is ignored instead.
  const Case cases[] = {
      {"note-on", {{0x92, 64, 100}}, 1, 1},
      {"note-on velocity 0 ends it", {{0x92, 64, 100}, {0x92, 64, 0}}, 0, 0},
      {"note-off ends it", {{0x92, 64, 100}, {0x82, 64, 64}}, 0, 0},
      {"note-off of a silent note", {{0x92, 65, 100}, {0x82, 64, 64}}, 1, 0},
      {"note-on velocity 0 alone", {{0x92, 64, 0}}, 0, 0},
      {"other messages ignored",
       {{0xB2, 64, 100}, {0xA2, 64, 100}, {0xE2, 64, 100}, {0x40, 64, 100}, {0xF0, 64, 100}},
       0, 0},
      {"note number above 127 ignored", {{0x92, 0xC0, 100}}, 0, 0},
      {"other channel", {{0x93, 64, 100}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvMidiNoteState state;
    for (const auto& m : c.messages) state.TrackMessage(m[0], m[1], m[2]);
    EXPECT_EQ(state.counts[2], c.countOfChannel2);
    EXPECT_EQ(state.flags[2][64], c.flagOf64);
  }
}

TEST(ZvMidiNoteState, AllNotesOffSilencesEveryChannel) {
  ZvMidiNoteState state;
  // Starting at a different note on each channel gives the channels different patterns, so mixing
  // them up would leave flags or counts behind.
  for (int ch = 0; ch < 16; ++ch)
    for (int note = ch; note < 128; note += 7) state.SetNote(true, ch, note);

  // Sending a note-off for every flagged note, as a stop does, empties the
  // table; so does clearing it.
  ZvMidiNoteState byMessages = state;
  for (int ch = 0; ch < 16; ++ch)
    for (int note = 0; note < 128; ++note)
      if (byMessages.flags[ch][note])
        byMessages.TrackMessage(static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(note), 127);
  state.Clear();
  for (const ZvMidiNoteState* s : {&byMessages, &state}) {
    for (int ch = 0; ch < 16; ++ch) {
      EXPECT_EQ(s->counts[ch], 0) << "channel " << ch;
      for (int note = 0; note < 128; ++note) ASSERT_EQ(s->flags[ch][note], 0);
    }
  }
}
