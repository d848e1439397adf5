#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/zv_dsp.h"
#include "audio/zv_fixed.h"

#include "sound/synth_engine.h"
#include "tests/common/alloc_count.h"
#include "tests/sound/synth_test.h"

using namespace synthtest;

namespace {

constexpr int32_t kRate = 22050;

void BlockOf2205(QelMomConfig* c) { c->output.framesPerBlock = 2205; }
void BlockOf64(QelMomConfig* c) { c->output.framesPerBlock = 64; }
void SpMidi(QelMomConfig* c) { c->spMidi = 1; }

// The frequency of channel 0 over frames [from, to) of a render.
double PitchOf(const Synth& s, const std::vector<int32_t>& out, size_t from, size_t to) {
  return Frequency(ChannelOf(out, s.Channels(), 0, from, to), kRate);
}

TEST(KSynthEngine, ClockCountsMillisecondsOfRenderedFrames) {
  auto s = MakeSynth(BlockOf2205);
  ASSERT_TRUE(s);
  s->Render(10);
  EXPECT_EQ(s->mom->GetTime(), 1000);
  auto d = MakeSynth();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->mom->GetInfo(QELMOM_INFO_BLOCK_MS), 46);  // 1024 frames at 22,050 Hz
}

TEST(KSynthEngine, NotesStartAtTheirOwnFrame) {
  struct Case {
    int32_t time;
    int64_t silentUntil;  // frames before this are exactly zero
    int64_t soundBy;      // sound starts before this frame
  };
  // A note sounds from the first frame at or after its time (22.05 frames a
  // millisecond), not from the start of the 220-frame sub-block it falls in:
  // 15 ms is frame 331 in the second sub-block, 20 ms frame 441 just past
  // the third's start, 50 ms frame 1103 in the second block's first
  // sub-block (which starts at frame 1100). The sine starts on a zero sample.
  const Case cases[] = {{0, 0, 2}, {15, 331, 333}, {20, 441, 443}, {50, 1103, 1105}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    auto s = MakeSynth();
    ASSERT_TRUE(s);
    s->Send(0x90, 69, 100, c.time);
    std::vector<int32_t> out = s->Render(2);
    for (int32_t ch = 0; ch < 2; ++ch) {
      int64_t first = FirstSound(ChannelOf(out, 2, ch));
      EXPECT_GE(first, c.silentUntil);
      EXPECT_LT(first, c.soundBy);
    }
  }
}

void OneVoice(QelMomConfig* c) { c->voices = 1; }

// A note that falls inside a sub-block sounds as the same note played from a
// sub-block's start, only later, from its first frame to its last: whether
// its release runs out, its one-shot sample ends, or a later note steals its
// voice (which then falls to silence over one block).
TEST(KSynthEngine, ANoteInsideASubBlockSoundsWholeFromItsOwnFrame) {
  struct Event {
    uint8_t status, data1, data2;
    int32_t time;
  };
  struct Case {
    const char* what;
    void (*tweak)(QelMomConfig*);
    std::vector<Event> events;
  };
  const Case cases[] = {
      {"released", nullptr, {{0x90, 69, 100, 0}, {0x80, 69, 0, 120}}},
      {"one-shot drum", nullptr, {{0x99, 36, 100, 0}}},
      {"stolen", OneVoice, {{0x90, 69, 100, 0}, {0x90, 76, 100, 50}, {0x80, 76, 0, 160}}},
  };
  // 15 ms later is 331 frames later (the first frame at or after it) for
  // every event here, 111 frames into a 220-frame sub-block.
  constexpr int32_t kLaterMs = 15;
  constexpr size_t kLater = 331;
  constexpr int32_t kBlocks = 60;  // 2.8 s
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto render = [&](int32_t later) {
      auto s = MakeSynth(c.tweak);
      if (!s) return std::vector<int32_t>();
      for (const Event& e : c.events) s->Send(e.status, e.data1, e.data2, e.time + later);
      return s->Render(kBlocks);
    };
    const std::vector<int32_t> onTime = render(0);
    const std::vector<int32_t> late = render(kLaterMs);
    ASSERT_FALSE(onTime.empty());
    ASSERT_EQ(late.size(), onTime.size());
    // The note's whole life lies inside both renders.
    size_t end = onTime.size();
    while (end > 0 && onTime[end - 1] == 0) --end;
    ASSERT_GT(end, 0u);
    ASSERT_LT(end + 2 * kLater, onTime.size());
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < late.size(); ++i) {
      const int32_t expected = i < 2 * kLater ? 0 : onTime[i - 2 * kLater];
      if (late[i] != expected && differing++ == 0) first = i / 2;
    }
    EXPECT_EQ(differing, 0u) << "first at frame " << first << "; the on-time note ends at frame "
                             << end / 2;
  }
}

TEST(KSynthEngine, BlocksShorterThanASubBlockKeepTime) {
  auto s = MakeSynth(BlockOf64);
  ASSERT_TRUE(s);
  s->Send(0x90, 69, 100, 15);
  std::vector<int32_t> out = s->Render(40);  // 2560 frames
  int64_t first = FirstSound(ChannelOf(out, 2, 0));
  EXPECT_GE(first, 331);
  EXPECT_LT(first, 333);
  EXPECT_NEAR(PitchOf(*s, out, 1000, 2560), 440.0, 0.5);
  EXPECT_EQ(s->mom->GetTime(), 2560 * 1000 / kRate);
}

TEST(KSynthEngine, CarriesTheRestOfTheLastSubBlock) {
  auto s = MakeSynth();
  ASSERT_TRUE(s);
  s->Render(1);
  EXPECT_EQ(s->Engine()->CarriedFrames(), 76);  // 5 x 220 - 1024
  s->Render(1);
  EXPECT_EQ(s->Engine()->CarriedFrames(), 152);  // 76 + 4 x 220 + 68 = 1024
}

TEST(KSynthEngine, NotesSoundAtTheirPitch) {
  struct Case {
    uint8_t note;
    double hz;
  };
  const Case cases[] = {{69, 440.0}, {81, 880.0}, {57, 220.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.note));
    auto s = MakeSynth();
    ASSERT_TRUE(s);
    s->Send(0x90, c.note, 100);
    std::vector<int32_t> out = s->Render(8);
    EXPECT_NEAR(PitchOf(*s, out, 2000, 8000), c.hz, c.hz * 0.0005);
  }
}

TEST(KSynthEngine, PitchBendFollowsTheRegisteredRange) {
  struct Case {
    uint8_t semitones;  // RPN 0 data entry
    double hz;
  };
  // Full bend is 8191 / 8192 of the range.
  const Case cases[] = {{2, 493.88}, {12, 879.9}, {24, 1759.8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.semitones));
    auto s = MakeSynth();
    ASSERT_TRUE(s);
    s->Send(0xB0, 101, 0);
    s->Send(0xB0, 100, 0);
    s->Send(0xB0, 6, c.semitones);
    s->Send(0xE0, 127, 127);
    s->Send(0x90, 69, 100);
    std::vector<int32_t> out = s->Render(8);
    EXPECT_NEAR(PitchOf(*s, out, 2000, 8000), c.hz, 0.5);
  }
}

TEST(KSynthEngine, TranspositionPicksRegionsButDoesNotMoveNotes) {
  auto s = MakeSynth();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->mom->Control(QELMOM_CONTROL_TRANSPOSE, 12), ZV_OK);
  s->Send(0x90, 69, 100);
  std::vector<int32_t> out = s->Render(8);
  EXPECT_NEAR(PitchOf(*s, out, 2000, 8000), 440.0, 0.3);
}

TEST(KSynthEngine, SustainPedalReleasesHeldNotesWhenItGoesUp) {
  auto s = MakeSynth();
  ASSERT_TRUE(s);
  // Pedal down, the key goes up: the note keeps sounding.
  s->Send(0xB0, 64, 127, 0);
  s->Send(0x90, 69, 100, 0);
  s->Send(0x80, 69, 0, 100);
  s->Send(0xB0, 64, 127, 200);  // pressed again: still held
  std::vector<int32_t> held = s->Render(10);  // to 464 ms
  EXPECT_GT(Peak(ChannelOf(held, 2, 0, 9 * 1024, 10 * 1024)), 0);
  // Pedal up at 500 ms; the piano's release is 250 ms: silent from
  // 500 + 250 ms plus one block on.
  s->Send(0xB0, 64, 0, 500);
  std::vector<int32_t> after = s->Render(20);  // 464 .. 1393 ms
  size_t silentFrom = size_t((750 + 47) * kRate / 1000) - 10 * 1024;
  EXPECT_GT(Peak(ChannelOf(after, 2, 0, 0, 1024)), 0);
  EXPECT_EQ(Peak(ChannelOf(after, 2, 0, silentFrom)), 0);
  EXPECT_EQ(Peak(ChannelOf(after, 2, 1, silentFrom)), 0);
}

TEST(KSynthEngine, ThePedalKeepsReleasedKeysHeldUntilItGoesUp) {
  auto s = MakeSynth();
  ASSERT_TRUE(s);
  s->Send(0xC0, 16, 0);  // an organ: full sustain
  s->Send(0xB0, 64, 127, 0);
  s->Send(0x90, 60, 100, 0);
  s->Send(0x80, 60, 0, 100);
  s->Send(0xB0, 64, 100, 200);  // still down
  s->Render(6);
  EXPECT_EQ(s->mom->GetInfo(QELMOM_INFO_VOICES_HELD), 1);
  s->Send(0xB0, 64, 10, 300);
  s->Render(2);
  EXPECT_EQ(s->mom->GetInfo(QELMOM_INFO_VOICES_HELD), 0);
}

std::vector<int32_t> SoundingNotes(KSynthEngine* e) {
  std::vector<int32_t> notes;
  KSynthDlsNotePool* pool = e->Pool();
  for (int32_t i = 0; i < pool->RecordCount(); ++i) {
    QelFxP* v = pool->VoiceAt(i);
    if (pool->IsOwned(i) && v->GetParam(QEL_FX_PARAM_NOTE_RELEASE) == 0)
      notes.push_back(static_cast<int32_t>(v->GetParam(QEL_FX_TG_NOTE)));
  }
  return notes;
}

bool Contains(const std::vector<int32_t>& v, int32_t x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

TEST(KSynthEngine, TheSixtyFifthNoteStealsByThePoolsRule) {
  auto s = MakeSynth();
  ASSERT_TRUE(s);
  s->Send(0xC0, 16, 0);  // organ: notes hold at full level
  for (uint8_t n = 30; n < 94; ++n) s->Send(0x90, n, 100, 0);
  s->Render(1);
  ASSERT_EQ(SoundingNotes(s->Engine()).size(), 64u);

  // None released: the note started first goes.
  s->Send(0x90, 100, 100, 50);
  s->Render(1);
  std::vector<int32_t> now = SoundingNotes(s->Engine());
  EXPECT_EQ(now.size(), 64u);
  EXPECT_FALSE(Contains(now, 30));
  EXPECT_TRUE(Contains(now, 100));

  // A released note goes before any held one.
  s->Send(0x80, 50, 0, 100);
  s->Send(0x90, 101, 100, 100);
  s->Render(1);
  now = SoundingNotes(s->Engine());
  EXPECT_FALSE(Contains(now, 50));
  EXPECT_TRUE(Contains(now, 31));
  EXPECT_TRUE(Contains(now, 101));
}

TEST(KSynthEngine, LoweringRebuildingAndRaisingPolyphonyKeepsTheVoiceLists) {
  auto s = MakeSynth();
  ASSERT_TRUE(s);
  s->mom->Control(QELMOM_CONTROL_POLYPHONY, 8);
  for (uint8_t n = 40; n < 60; ++n) s->Send(0x90, n, 100, 0);
  s->Render(1);
  EXPECT_EQ(s->mom->GetInfo(QELMOM_INFO_VOICES_HELD), 8);
  s->mom->Control(QELMOM_CONTROL_CHANNELS, 20);
  s->mom->Control(QELMOM_CONTROL_POLYPHONY, 64);
  s->Send(0xC0, 16, 0, 50);
  for (uint8_t n = 20; n < 110; ++n) s->Send(0x90, n, 100, 50);
  s->Render(2);
  EXPECT_EQ(s->Engine()->InstrumentCount(), 20);
  EXPECT_EQ(s->mom->GetInfo(QELMOM_INFO_VOICES_HELD), 64);
}

TEST(KSynthEngine, ScalablePolyphonyMutesChannelsBeyondThePolyphony) {
  auto s = MakeSynth(SpMidi);
  ASSERT_TRUE(s);
  const uint8_t mip[] = {0xF0, 0x7F, 0x7F, 0x0B, 0x01, 9, 8, 0, 16, 0xF7};
  ASSERT_EQ(s->mom->QueueLongMessage(mip, sizeof mip, 0), ZV_OK);
  s->mom->Control(QELMOM_CONTROL_POLYPHONY, 12);
  s->Render(1);
  KSynthEngine* e = s->Engine();
  KSynthInstrument* drums = e->InstrumentAt(9);
  KSynthInstrument* melodic = e->InstrumentAt(0);
  EXPECT_EQ(drums->PriorityNumber(), 0);
  EXPECT_EQ(drums->ReservedVoices(), 8);
  EXPECT_EQ(melodic->PriorityNumber(), 1);
  EXPECT_EQ(melodic->ReservedVoices(), 8);
  EXPECT_FALSE(drums->SpMuted());
  EXPECT_TRUE(melodic->SpMuted());
  EXPECT_TRUE(e->InstrumentAt(1)->SpMuted());  // unlisted: cumulative 17
  EXPECT_TRUE(e->Pool()->PriorityMode());

  s->Send(0x90, 69, 100, 100);
  s->Send(0x99, 36, 100, 100);
  s->Render(2);
  EXPECT_EQ(s->mom->GetInfo(QELMOM_INFO_VOICES_PLAYING), 1);

  // At polyphony 16 channel 0 plays again.
  s->mom->Control(QELMOM_CONTROL_POLYPHONY, 16);
  EXPECT_FALSE(melodic->SpMuted());
}

TEST(KSynthEngine, MasterVolumeScalesTheOutput) {
  auto loud = MakeSynth();
  auto soft = MakeSynth();
  ASSERT_TRUE(loud && soft);
  soft->mom->Control(QELMOM_CONTROL_MASTER_VOLUME, 64);
  EXPECT_EQ(soft->Engine()->MasterGain(), ZvDsp_VolumeCurve()[64]);
  for (Synth* s : {loud.get(), soft.get()}) s->Send(0x90, 69, 127);
  int64_t a = Peak(loud->Render(4)), b = Peak(soft->Render(4));
  double ratio = double(b) / double(a);
  EXPECT_NEAR(ratio, ZvDsp_VolumeCurve()[64] / double(ZV_FIXED_ONE), 0.01);
}

TEST(KSynthEngine, DrumLineMarkerNeedsTheWholePrefix) {
  struct Case {
    const char* text;
    int32_t line;
    bool drum;
  };
  const Case cases[] = {
      {"CorvastrelleDrumLineAssign:3,1", 3, true},
      {"corvastrelledrumlineassign:4,1", 4, true},
      {"CorvastrelleDrumLi3,1", 3, false},          // only the first 18 characters
      {"CorvastrelleDrumLineAssignX:5,1", 5, false},
      {"CorvastrelleDrumLineAssign:x,1", 0, true},  // no number: line 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = MakeSynth();
    ASSERT_TRUE(s);
    std::vector<uint8_t> marker = {0xFF, 0x06};
    marker.insert(marker.end(), c.text, c.text + std::strlen(c.text));
    marker.push_back(0);
    s->mom->QueueLongMessage(marker.data(), uint32_t(marker.size()), 0);
    s->Render(1);
    EXPECT_EQ(s->Engine()->InstrumentAt(c.line)->IsDrum(), c.drum);
  }
}

TEST(KSynthEngine, ResetSilencesEveryChannel) {
  auto s = MakeSynth();
  ASSERT_TRUE(s);
  s->Send(0xC0, 16, 0);
  s->Send(0x90, 60, 100);
  s->Render(2);
  EXPECT_EQ(s->mom->GetInfo(QELMOM_INFO_VOICES_PLAYING), 1);
  s->mom->Flush();
  EXPECT_EQ(s->mom->GetInfo(QELMOM_INFO_VOICES_PLAYING), 0);
  EXPECT_EQ(s->mom->GetTime(), 0);
  std::vector<int32_t> out = s->Render(2);
  EXPECT_EQ(Peak(ChannelOf(out, 2, 0, 8)), 0);
}

}  // namespace

namespace {

// The smoothing filter in 32-bit halves against its 64-bit form, at the
// edges of the sample range and in between.
TEST(KSynthEngine, SmoothingIn32BitsMatchesThe64BitForm) {
  auto wide = [](int32_t x, int32_t x1, int32_t x2, int32_t x3) {
    const int64_t v = int64_t{x2 >> 1} - (x >> 3) - (x3 >> 3) + (x1 >> 1);
    return ZvWrap32(v + (v >> 1));
  };
  const int32_t edges[] = {INT32_MIN, INT32_MIN + 1, -7, -1, 0, 1, 6, 7, INT32_MAX - 1, INT32_MAX};
  for (int32_t a : edges)
    for (int32_t b : edges)
      for (int32_t c : edges)
        for (int32_t d : edges) ASSERT_EQ(KSynth_SmoothOne(a, b, c, d), wide(a, b, c, d));
  uint32_t seed = 7;
  auto next = [&] { return static_cast<int32_t>(seed = seed * 1664525u + 1013904223u); };
  for (int i = 0; i < 100000; ++i) {
    const int32_t a = next(), b = next(), c = next(), d = next();
    ASSERT_EQ(KSynth_SmoothOne(a, b, c, d), wide(a, b, c, d));
  }
}

TEST(KSynthEngine, RenderingAllocatesNothing) {
  auto s = MakeSynth();
  ASSERT_TRUE(s);
  s->Render(1);
  // Notes beyond the voices, programs, controllers, bends, a polyphony
  // message and a marker whose graph is built as it is queued.
  const uint8_t mip[] = {0xF0, 0x7F, 0x7F, 0x0B, 0x01, 9, 8, 0, 16, 0xF7};
  s->mom->QueueLongMessage(mip, sizeof mip, 60);
  std::string text = "<effects><fxm><unit t=\"amplifier\" p=\"1024=.9\"/></fxm></effects>";
  std::vector<uint8_t> marker = {0xFF, 0x06};
  marker.insert(marker.end(), text.begin(), text.end());
  s->mom->QueueLongMessage(marker.data(), uint32_t(marker.size()), 70);
  for (int i = 0; i < 100; ++i) {
    uint8_t ch = uint8_t(i % 16);
    s->Send(0xC0 | ch, uint8_t(i), 0, 50 + i);
    s->Send(0xB0 | ch, 7, uint8_t(i), 50 + i);
    s->Send(0xE0 | ch, 0, uint8_t(i), 50 + i);
    s->Send(0x90 | ch, uint8_t(30 + i % 60), 100, 50 + i);
    s->Send(0x80 | ch, uint8_t(30 + i % 60), 0, 150 + i);
  }
  std::vector<int32_t> block(size_t(s->Frames()) * 2);
  int64_t before = ZvTestAllocationCount();
  for (int b = 0; b < 12; ++b) s->mom->RenderBlock(block.data(), nullptr);
  EXPECT_EQ(ZvTestAllocationCount() - before, 0);
  EXPECT_NE(s->Engine()->MasterPost(), nullptr);
}

}  // namespace
