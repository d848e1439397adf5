// The playing file under genwold_File::Process: offsets in a block, seeking
// back, note-ons cancelled by a mute while they wait, note feedback, and the
// capture's tempo at each run.
#include "generative/playing_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generative/zv_random.h"
#include <cmath>
#include "tests/generative/genwold_compose_helper.h"
#include "tests/generative/genwold_test_helper.h"

namespace {

// Holds an event by value, so a test can look at it after Process has returned without the
// callback's pointer.
struct Emitted {
  uint8_t bytes[3];
  int32_t length;
  // A frame within the block when Process is given a block length, otherwise the tick itself.
  int64_t offset;
};

// The context must be the vector passed to Process next to this callback. Events are appended, so
// the vector spans several blocks unless a test clears it in between.
void Keep(void* context, const uint8_t* bytes, int32_t length, int64_t offset) {
  static_cast<std::vector<Emitted>*>(context)->push_back(
      {{bytes[0], bytes[1], bytes[2]}, length, offset});
}

// Builds a document whose voice is tied to the rhythm rule by the name in parameter 63. The length
// is in seconds. Extra parameters are appended, not merged: an id given again stands twice in the
// text, the new value after the default.
std::string Quarters(const std::string& length, const std::string& restart,
                     std::vector<std::pair<int32_t, std::string>> voice = {},
                     std::vector<std::pair<int32_t, std::string>> piece = {}) {
  GenwoldTestInstance p{
      GENWOLD_TYPE_PIECE, "Piece", {{10, "120"}, {11, "0"}, {15, length}, {291, restart}}};
  for (auto& x : piece) p.params.push_back(x);
  GenwoldTestInstance v{GENWOLD_TYPE_VOICE,
                        "Piano",
                        {{48, "001-Acoustic Grand Piano"},
                         {49, "1"},
                         {56, "0"},
                         {57, "0"},
                         {63, "Quarters"}}};
  for (auto& x : voice) v.params.push_back(x);
  return GenwoldDocText({{GENWOLD_TYPE_RHYTHM_RULE, "Quarters", {{8, "0 0 0 0 1 0 0 0 0"}}}, p, v});
}

// A note-on with velocity 0 means a note-off in MIDI, so it is not counted. The mask drops the
// channel, so notes of different channels are added together.
int CountNoteOns(const std::vector<Emitted>& out) {
  int n = 0;
  for (const Emitted& e : out) n += (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0;
  return n;
}

}  // namespace

TEST(PlayingFile, OffsetsPlaceEventsInTheBlock) {
  // Fixed seeds make the random draws repeatable. The clock seeds come back at the end so that
  // later tests in the same process do not inherit this sequence.
  ZvRandom_UseFixedSeeds(5);
  ZvRef<genwold_File> file = GenwoldRead(Quarters("8", "No"));
  ASSERT_TRUE(file);
  ASSERT_EQ(file->Play(0, 0, nullptr, nullptr), ZV_OK);
  std::vector<Emitted> out;
  // Notes at 0 and 960; a block of 100 frames over ticks 0..960: the note
  // at 960 (the block's end) is in this block, at its last frame.
  ASSERT_EQ(file->Process(0, 960, &Keep, &out, 100, nullptr, 0, nullptr), ZV_OK);
  std::vector<int64_t> noteOffsets;
  for (const Emitted& e : out)
    if ((e.bytes[0] & 0xF0) == 0x90) noteOffsets.push_back(e.offset);
  // By proportion tick 960 would land on frame 960 * 100 / 960 = 100, one past the last index of
  // the block, hence 99.
  EXPECT_EQ(noteOffsets, (std::vector<int64_t>{0, 99}));
  // With block length 0 the offset is the tick.
  out.clear();
  // The note-on at 960 went out with the block before and must not come again. What is left is the
  // end of that note at 1920 and the next note-on at the same tick, with the note-off first.
  ASSERT_EQ(file->Process(960, 2000, &Keep, &out, 0, nullptr, 0, nullptr), ZV_OK);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].offset, 1920);
  EXPECT_EQ(out[0].bytes[0], 0x80);
  ZvRandom_UseClockSeeds();
}

TEST(PlayingFile, SeekingBackEndsTheNotesAndStartsARunThere) {
  ZvRandom_UseFixedSeeds(5);
  ZvRef<genwold_File> file = GenwoldRead(Quarters("8", "No"));
  ASSERT_TRUE(file);
  ASSERT_EQ(file->Play(0, 0, nullptr, nullptr), ZV_OK);
  std::vector<Emitted> out;
  file->Process(0, 2000, &Keep, &out, 0, nullptr, GENWOLD_PROCESS_SEEK, nullptr);
  // Dropping the first block's events lets the counts below speak for the seek alone.
  out.clear();
  file->Process(500, 1500, &Keep, &out, 0, nullptr, GENWOLD_PROCESS_SEEK, nullptr);
  // The note that sounded ends and the controllers reset at 500, and the
  // new run starts there.
  int ended = 0, reset = 0;
  for (const Emitted& e : out) {
    if (e.bytes[0] == 0x80 && e.offset == 500) ++ended;
    // Controller 121 is MIDI's Reset All Controllers.
    if (e.bytes[0] == 0xB0 && e.bytes[1] == 121 && e.offset == 500) ++reset;
  }
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(reset, 1);
  EXPECT_EQ(file->GetPlayingFile()->GetComposer()->GetStartTicks(), 500);
  // Quarters are counted from the new start, not from the old grid: 500, then 500 + 960 = 1460.
  // The next would be 2420, after the block.
  EXPECT_EQ(CountNoteOns(out), 2);  // at 500 and 1460
  ZvRandom_UseClockSeeds();
}

TEST(PlayingFile, MutingCancelsNoteOnsThatStillWait) {
  ZvRandom_UseFixedSeeds(5);
  // Each note comes 300 ms (576 ticks) after its place: composed a block
  // early, it waits in the playing file.
  ZvRef<genwold_File> file = GenwoldRead(Quarters("8", "No", {{147, "300"}, {148, "0"}}));
  ASSERT_TRUE(file);
  ASSERT_EQ(file->Play(0, 0, nullptr, nullptr), ZV_OK);
  std::vector<Emitted> out;
  // The block ends at tick 100, long before 576, yet the note placed at tick 0 is already
  // composed.
  file->Process(0, 100, &Keep, &out, 0, nullptr, 0, nullptr);
  EXPECT_EQ(CountNoteOns(out), 0) << "the first note waits until tick 576";
  genwold_File_ObjectInstance* piano = file->FindObject(GENWOLD_TYPE_VOICE)->GetInstance(0);
  ASSERT_EQ(piano->FindParameterInstance(GENWOLD_PARAM_MUTE)->SetValueText("Yes"), ZV_OK);
  file->Process(100, 3000, &Keep, &out, 0, nullptr, 0, nullptr);
  // The vector is not cleared in this test, so this count covers both blocks. Unmuted, the second
  // one would have held the note-on due at 576.
  EXPECT_EQ(CountNoteOns(out), 0);
  ASSERT_EQ(piano->FindParameterInstance(GENWOLD_PARAM_MUTE)->SetValueText("No"), ZV_OK);
  file->Process(3000, 6000, &Keep, &out, 0, nullptr, 0, nullptr);
  EXPECT_GT(CountNoteOns(out), 0);
  ZvRandom_UseClockSeeds();
}

TEST(PlayingFile, NoteFeedbackGoesToTheList) {
  ZvRandom_UseFixedSeeds(5);
  ZvRef<genwold_File> file = GenwoldRead(Quarters("8", "No"));
  ASSERT_TRUE(file);
  // The first argument turns note feedback on; the second, used in the capture test, turns the
  // capture on.
  ASSERT_EQ(file->Play(1, 0, nullptr, nullptr), ZV_OK);
  TZvElementList<NoteEventFeedback> feedback;
  file->Process(0, 1000, nullptr, nullptr, 0, &feedback, 0, nullptr);
  std::vector<const NoteEventFeedback*> seen;
  for (auto* node = feedback.Head(); node; node = node->next) seen.push_back(node->element);
  // A note-on at 0, its note-off at 960 and the next note-on at 960 fall within the 1000 ticks.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0]->on && !seen[1]->on && seen[2]->on);
  EXPECT_EQ(seen[0]->note, seen[1]->note);
  EXPECT_TRUE(seen[2]->state.pitchClass >= 0 && seen[2]->state.pitchClass < 12);
  EXPECT_STREQ(seen[0]->instance->GetName(), "Piano");
  ZvRandom_UseClockSeeds();
}

TEST(PlayingFile, TheCaptureMarksEachRunWithItsTempoAndKeepsTheGap) {
  ZvRandom_UseFixedSeeds(9);
  // Runs of 2 s with a 1 s gap, each at its own tempo of 100 to 140.
  ZvRef<genwold_File> file =
      GenwoldRead(Quarters("2", "Yes", {}, {{10, "100"}, {11, "40"}, {17, "1"}}));
  ASSERT_TRUE(file);
  std::vector<uint8_t> smf;
  auto keep = [](void* context, const uint8_t* bytes, size_t length) {
    // Each call replaces what an earlier one left, so the vector holds the bytes of the last call.
    static_cast<std::vector<uint8_t>*>(context)->assign(bytes, bytes + length);
  };
  ASSERT_EQ(file->Play(0, 1, keep, &smf), ZV_OK);
  // Each run's start, end and tempo, as its composer had them.
  struct Run {
    int64_t start, end;
    double tempo;
  };
  std::vector<Run> runs;
  // The composer is asked for again after each block, and a changed start tick marks a new run.
  // Blocks must stay shorter than a run, or a run could pass unnoticed.
  for (int64_t t = 0; t < 40000; t += 400) {
    file->Process(t, t + 400, nullptr, nullptr, 0, nullptr, 0, nullptr);
    Composer* c = file->GetPlayingFile()->GetComposer();
    if (runs.empty() || runs.back().start != c->GetStartTicks())
      runs.push_back({c->GetStartTicks(), c->GetEndTicks(), c->GetPiece()->effectiveTempo});
  }
  file->StopPlaying();
  ASSERT_GE(runs.size(), 3u);
  // Read back: a tempo event at each run's start with its tempo, and notes
  // only inside runs (none in the gaps).
  ASSERT_GT(smf.size(), 22u);
  std::vector<std::pair<int64_t, int64_t>> tempoEvents;
  int notes = 0;
  // The header chunk takes 4 + 4 + 6 = 14 bytes, the track's name and length another 8.
  size_t p = 22;  // past the header, "MTrk" and the track length
  int64_t tick = 0;
  uint8_t running = 0;
  while (p < smf.size()) {
    int64_t delta = 0;
    uint8_t b;
    // Delta times come in groups of 7 bits, highest first, with the top bit set on all but the
    // last byte: 0x87 0x40 gives 7 * 128 + 64 = 960.
    do {
      b = smf[p++];
      delta = delta << 7 | (b & 0x7F);
    } while ((b & 0x80) && p < smf.size());
    tick += delta;
    uint8_t status = smf[p];
    // With running status the status byte is left out when it repeats. The byte just read is then
    // data, so p must stay on it.
    if (status & 0x80) {
      ++p;
      running = status;
    } else {
      status = running;
    }
    if (status == 0xFF) {
      const uint8_t type = smf[p++];
      const uint8_t length = smf[p++];
      // A tempo event carries microseconds per quarter in three bytes, highest first: 07 A1 20 is
      // 500000, or 120 quarters a minute.
      if (type == 0x51)
        tempoEvents.push_back({tick, int64_t{smf[p]} << 16 | int64_t{smf[p + 1]} << 8 | smf[p + 2]});
      p += length;
      if (type == 0x2F) break;
      continue;
    }
    if ((status & 0xF0) == 0x90 && smf[p + 1] > 0) {
      ++notes;
      bool inRun = false;
      // The end is exclusive: a note exactly on a run's end tick counts as lying in the gap.
      for (const Run& r : runs) inRun |= tick >= r.start && tick < r.end;
      EXPECT_TRUE(inRun) << "note at " << tick;
    }
    // Program change and channel pressure have one data byte, the other channel messages two. A
    // wrong step here would misread everything after it.
    p += (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
  }
  // Even at the slowest tempo, 100, a run of 2 s has room for 3.3 quarters, so three runs give
  // more than nine notes.
  EXPECT_GT(notes, 3 * 3);
  ASSERT_EQ(tempoEvents.size(), runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tempoEvents[i].first, runs[i].start);
    // The tempo is rounded to a whole number before the division, which then cuts off the
    // fraction: 140 gives 428571.
    EXPECT_EQ(tempoEvents[i].second, 60000000 / std::llround(runs[i].tempo));
    if (i > 0) {
      EXPECT_GT(runs[i].start, runs[i - 1].end) << "the gap stays in the file";
    }
  }
  ZvRandom_UseClockSeeds();
}

TEST(PlayingFile, InstancesAddedAndRemovedWhilePlayingComeAndGoAtOnce) {
  ZvRandom_UseFixedSeeds(5);
  ZvRef<genwold_File> file = GenwoldRead(Quarters("30", "No"));
  ASSERT_TRUE(file);
  ASSERT_EQ(file->Play(0, 0, nullptr, nullptr), ZV_OK);
  std::vector<Emitted> out;
  file->Process(0, 1000, &Keep, &out, 0, nullptr, 0, nullptr);
  genwold_File_Object* voices = file->FindObject(GENWOLD_TYPE_VOICE);
  genwold_File_ObjectInstance* added = voices->AddInstance("Second", 0, 1);
  ASSERT_NE(added, nullptr);
  ASSERT_NE(added->runtimeObject, nullptr) << "made at once while playing";
  // Channels are written from 1 in the document but count from 0 in the status byte, so "4" is
  // looked for as index 3.
  ASSERT_EQ(added->FindParameterInstance(GENWOLD_PARAM_MIDI_CHANNEL)->SetValueText("4"), ZV_OK);
  out.clear();
  file->Process(1000, 5000, &Keep, &out, 0, nullptr, 0, nullptr);
  // Captures the vector by reference, so it counts whatever the latest clear and Process left
  // there.
  auto onChannel = [&](int32_t channel) {
    int n = 0;
    for (const Emitted& e : out) n += e.bytes[0] == (0x90 | channel) && e.bytes[2] > 0;
    return n;
  };
  EXPECT_GT(onChannel(3), 0);
  EXPECT_EQ(voices->RemoveInstance(added), ZV_OK);
  EXPECT_EQ(voices->GetInstanceCount(), 1);
  out.clear();
  file->Process(5000, 9000, &Keep, &out, 0, nullptr, 0, nullptr);
  EXPECT_EQ(onChannel(3), 0);
  EXPECT_GT(onChannel(0), 0) << "the first voice plays on";
  // The piece stays while its run lasts.
  genwold_File_Object* pieces = file->FindObject(GENWOLD_TYPE_PIECE);
  EXPECT_EQ(pieces->RemoveInstance(pieces->GetInstance(0)), ZV_ERR_ARG);
  // An object refuses an instance that belongs to another object. The piece can still be fetched
  // here, which also shows that the refusal above left it in place.
  EXPECT_EQ(voices->RemoveInstance(pieces->GetInstance(0)), ZV_ERR_ARG);
  ZvRandom_UseClockSeeds();
}
