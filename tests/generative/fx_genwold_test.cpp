// The generative engine as an effect unit: the factory's type strings, the
// drum fixture block by block, the state table of runs, rests, restarts,
// stops, tempo changes and refused documents, and steady play without
// allocation.
#include "generative/fx_genwold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "foundation/zv_midi_event_list.h"
#include "foundation/zv_thread.h"
#include "fx/fx_factory.h"
#include "generative/composer.h"
#include "generative/playing_file.h"
#include "generative/zv_random.h"
#include "platform/pf_midi_in.h"
#include "tests/common/alloc_count.h"
#include "tests/generative/genwold_compose_helper.h"
#include "tests/generative/genwold_test_helper.h"
#include "tests/generative/genwold_unit_helper.h"

namespace {

// The drum fixture with some of its piece's parameters changed.
std::string Drum(const std::string& length = "8", const std::string& restart = "No",
                 const std::string& gap = "0") {
  return GenwoldDocText(
      {{GENWOLD_TYPE_RHYTHM_RULE, "Quarters", {{8, "0 0 0 0 1 0 0 0 0"}}},
       {GENWOLD_TYPE_PIECE,
        "Piece",
        {{10, "120"}, {11, "0"}, {15, length}, {17, gap}, {291, restart}, {19, "C"}}},
       {GENWOLD_TYPE_VOICE,
        "Kick",
        {{48, "D036-Kick Drum 1"},
         {56, "0"},
         {57, "0"},
         {63, "Quarters"},
         {65, "0-100%=64"},
         {66, "0-100%=0"},
         {67, "0-100%=0"},
         {68, "0-100%=0"}}}});
}

std::vector<int64_t> Every(int64_t from, int64_t to, int64_t step) {
  std::vector<int64_t> out;
  for (int64_t t = from; t <= to; t += step) out.push_back(t);
  return out;
}

}  // namespace

TEST(FxPGenwold, FactoryMakesItFromBothTypeStrings) {
  FxPGenwold_Register();
  for (const char* type : {"ave/qel/fx/p/genwold/class", "corvastrelle/synvale/p/genwold/class",
                           "CORVASTRELLE/SYNVALE/P/GENWOLD/CLASS"}) {
    SCOPED_TRACE(type);
    ZvPtrResult<QelFxP> made = QelFxP_CreateUnit(type, nullptr);
    ASSERT_TRUE(made.ok());
    ZvRef<QelFxP> unit = ZvRef<QelFxP>::Adopt(made.ptr);
    EXPECT_NE(dynamic_cast<FxPGenwold*>(unit.get()), nullptr);
    EXPECT_EQ(unit->GetParam(16), reinterpret_cast<intptr_t>(unit.get()));
    // Nothing loaded, no format: a block is silence and finished.
    int32_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    QelMomBlockInfo info;
    EXPECT_EQ(unit->Process(block, &info), ZV_OK);
    EXPECT_EQ(info.events, nullptr);
    EXPECT_EQ(unit->GetParam(QELMOM_GENWOLD_FINISHED), 1);
  }
  QelFxCreateRecord probe;
  probe.probe = 1;
  EXPECT_EQ(QelFxP_CreateUnit(FXP_GENWOLD_CLASS_PATH, &probe).code, ZV_OK);
  // A container member is not terminated: the unit reads its own copy.
  const std::string text = GenwoldFixture("drum.genwold");
  std::unique_ptr<uint8_t[]> exact(new uint8_t[text.size()]);
  std::memcpy(exact.get(), text.data(), text.size());
  ZvRef<QelFxP> unit = ZvRef<QelFxP>::Adopt(QelFxP_CreateUnit(FXP_GENWOLD_CLASS_PATH, nullptr).ptr);
  auto* genwold = dynamic_cast<FxPGenwold*>(unit.get());
  ASSERT_NE(genwold, nullptr);
  EXPECT_EQ(genwold->LoadPiece(exact.get(), static_cast<int32_t>(text.size())), ZV_OK);
  EXPECT_EQ(genwold->GetParam(QELMOM_GENWOLD_LENGTH), 8000);
}

TEST(FxPGenwold, DrumFixtureEveryHalfSecondForEightSeconds) {
  GenwoldUnitRig rig;
  rig.Start(GenwoldFixture("drum.genwold"), 22050, 1024);
  EXPECT_EQ(rig.unit->GetParam(QELMOM_GENWOLD_LENGTH), 8000);
  // Each block starts at the tick where the one before ended: at one tempo
  // block k covers (k x block ms) x ticks per minute / 60000 onwards.
  genwold_File* file = rig.unit->Document();
  const int64_t tpm = 960 * 120;
  while (rig.unit->GetParam(QELMOM_GENWOLD_FINISHED) == 0 && rig.blocks < 400) {
    const int64_t k = rig.blocks;
    rig.Block();
    if (file->GetPlayState() == PLAYING_FILE_PLAYING || k < 172) {
      ASSERT_EQ(file->GetPlayingFile()->GetTime(),
                static_cast<int64_t>(static_cast<double>(k) * rig.blockMs) * tpm / 60000)
          << "block " << k;
    }
  }
  EXPECT_NEAR(rig.ElapsedMs(), 8000 + 2 * rig.blockMs, rig.blockMs);
  EXPECT_EQ(rig.TimesOf("99 24 40"), Every(0, 7500, 500));
  EXPECT_EQ(rig.TimesOf("89 24 7F"), Every(500, 8000, 500));
  for (size_t i = 1; i < rig.events.size(); ++i) {
    const GenwoldUnitEvent& e = rig.events[i];
    if (e.IsNoteOn() && e.ms > 0) {
      EXPECT_EQ(rig.events[i - 1].Text(), "89 24 7F @" + std::to_string(e.ms))
          << "each note ends just before the next";
    }
    EXPECT_NE(e.Byte(0), 0xC9) << "a drum voice sends no program";
  }
  // Finished: silent, and so it stays.
  EXPECT_EQ(rig.unit->GetParam(QELMOM_GENWOLD_FINISHED), 1);
  const size_t before = rig.events.size();
  int32_t block[2048];
  std::fill(block, block + 2048, 7);
  QelMomBlockInfo info;
  rig.unit->Process(block, &info);
  EXPECT_EQ(info.events, nullptr);
  EXPECT_TRUE(std::all_of(block, block + 2048, [](int32_t s) { return s == 0; }));
  rig.PlayUntil(rig.ElapsedMs() + 3000);
  EXPECT_EQ(rig.events.size(), before);
  // Stopped and started again: the piece plays from its start.
  rig.unit->SetParam(QELMOM_GENWOLD_STOP, 1);
  rig.unit->SetParam(QELMOM_GENWOLD_START, 1);
  EXPECT_EQ(rig.unit->GetParam(QELMOM_GENWOLD_FINISHED), 0);
  const size_t restart = rig.events.size();
  for (int i = 0; i < 30; ++i) rig.Block();
  std::vector<int64_t> again;
  for (const GenwoldUnitEvent& e : rig.NoteOns(restart)) again.push_back(e.ms);
  EXPECT_EQ(again, Every(0, 1000, 500));
}

// Runs, rests, restarts, stops, tempo changes and refused documents.
TEST(FxPGenwold, StateTable) {
  struct Case {
    const char* name;
    std::string text;
    int32_t frames;  // at 22,050 Hz
    std::function<void(GenwoldUnitRig& rig)> check;
  };
  const Case cases[] = {
      {"gap 0 with auto restart: the next run starts at the end tick with bar 1",
       GenwoldDocText({{GENWOLD_TYPE_RHYTHM_RULE, "Quarters", {{8, "0 0 0 0 1 0 0 0 0"}}},
                       {GENWOLD_TYPE_PIECE,
                        "Piece",
                        {{10, "120"},
                         {11, "0"},
                         {15, "4"},
                         {291, "Yes"},
                         {314, "function kq_trigger_bar(b) print(b) end"}}},
                       {GENWOLD_TYPE_VOICE,
                        "Kick",
                        {{48, "D036-Kick Drum 1"}, {56, "0"}, {57, "0"}, {63, "Quarters"}}}}),
       1024,
       [](GenwoldUnitRig& rig) {
         ZvLuaEngine_SetOutputCollection(true);
         rig.PlayUntil(10000);
         ZvLuaEngine_SetOutputCollection(false);
         std::vector<int64_t> ons;
         for (const GenwoldUnitEvent& e : rig.NoteOns()) ons.push_back(e.ms);
         EXPECT_EQ(ons, Every(0, 10000, 500)) << "no gap, no doubled note at 4000 or 8000";
         EXPECT_EQ(rig.TimesOf("89 24 7F"), Every(500, 10000, 500));
         PlayingFile* playing = rig.unit->Document()->GetPlayingFile();
         EXPECT_EQ(playing->GetRunCount(), 3);
         EXPECT_EQ(playing->GetComposer()->GetStartTicks(), 2 * 4 * 1920);
         std::vector<std::string> bars;
         // Each piece of output is a line: the number, then the line feed.
         for (std::string& line : rig.unit->Document()->TakeOutputLines())
           if (line != "\n\n") bars.push_back(line.substr(0, line.size() - 1));
         EXPECT_EQ(bars, (std::vector<std::string>{"1", "2", "1", "2", "1", "2"}));
         EXPECT_EQ(rig.unit->GetParam(QELMOM_GENWOLD_FINISHED), 0);
       }},
      {"auto restart off: silent after the run, and stays silent", Drum("4", "No"), 1024,
       [](GenwoldUnitRig& rig) {
         rig.PlayUntil(20000);
         EXPECT_EQ(rig.NoteOns().back().ms, 3500);
         EXPECT_EQ(rig.events.back().Text(), "89 24 7F @4000");
         EXPECT_EQ(rig.unit->GetParam(QELMOM_GENWOLD_FINISHED), 1);
       }},
      {"a gap rests the piece: resting counts as finished", Drum("4", "Yes", "1"), 1024,
       [](GenwoldUnitRig& rig) {
         rig.PlayUntil(4000);
         EXPECT_EQ(rig.unit->GetParam(QELMOM_GENWOLD_FINISHED), 0);
         rig.PlayUntil(4200);
         EXPECT_EQ(rig.unit->GetParam(QELMOM_GENWOLD_FINISHED), 1);
         EXPECT_EQ(rig.unit->Document()->GetPlayState(), PLAYING_FILE_RESTING);
       }},
      {"a block holding an end and a restart composes both", Drum("4", "Yes"),
       6615,  // 300 ms: the block from 3900 ms holds the end at 4000
       [](GenwoldUnitRig& rig) {
         rig.PlayUntil(5000);
         const int64_t k = 13;  // 3900..4200 ms
         std::vector<std::string> inBlock;
         for (const GenwoldUnitEvent& e : rig.events)
           if (e.block == k && (e.IsNoteOn() || e.IsNoteOff()))
             inBlock.push_back((e.IsNoteOn() ? "on @" : "off @") + std::to_string(e.ms));
         EXPECT_EQ(inBlock, (std::vector<std::string>{"off @4000", "on @4000"}));
       }},
      {"a refused text keeps the old piece playing", Drum("8"), 1024,
       [](GenwoldUnitRig& rig) {
         rig.PlayUntil(1200);
         genwold_File* before = rig.unit->Document();
         const std::string junk = "neither XML nor the tab form";
         EXPECT_EQ(rig.unit->LoadPiece(reinterpret_cast<const uint8_t*>(junk.data()),
                                       static_cast<int32_t>(junk.size())),
                   ZV_ERR_NOMEM);
         EXPECT_EQ(rig.unit->Document(), before);
         rig.PlayUntil(3000);
         std::vector<int64_t> ons;
         for (const GenwoldUnitEvent& e : rig.NoteOns()) ons.push_back(e.ms);
         EXPECT_EQ(ons, Every(0, 3000, 500));
       }},
      {"a new piece loaded while playing plays on from there", Drum("8"), 1024,
       [](GenwoldUnitRig& rig) {
         rig.PlayUntil(1200);
         const std::string text = GenwoldFixture("root_only.genwold");
         ASSERT_EQ(rig.unit->LoadPiece(reinterpret_cast<const uint8_t*>(text.data()),
                                       static_cast<int32_t>(text.size())),
                   ZV_OK);
         const size_t from = rig.events.size();
         rig.PlayUntil(3000);
         EXPECT_EQ(rig.events[from].Text().substr(0, 8), "89 24 7F") << "the kick ends first";
         std::vector<int64_t> ons;
         for (const GenwoldUnitEvent& e : rig.NoteOns(from)) ons.push_back(e.ms);
         ASSERT_GE(ons.size(), 3u);
         EXPECT_NEAR(static_cast<double>(ons[0]), 1207.0, 25.0);
         EXPECT_EQ(ons[1] - ons[0], 500);
         EXPECT_EQ(rig.unit->GetParam(QELMOM_GENWOLD_LENGTH), 8000);
       }},
      {"SetTempo(60) mid-run halves the note rate, no note lost or doubled", Drum("30"), 1024,
       [](GenwoldUnitRig& rig) {
         rig.PlayUntil(2200);
         ASSERT_EQ(rig.unit->SetTempo(60), ZV_OK);
         rig.PlayUntil(8000);
         std::vector<int64_t> ons;
         for (const GenwoldUnitEvent& e : rig.NoteOns()) ons.push_back(e.ms);
         // Beat 4 (2000 ms) came before the change; beat 5 at one beat a
         // second after the last tick of the block the change met.
         ASSERT_GE(ons.size(), 9u);
         EXPECT_EQ(std::vector<int64_t>(ons.begin(), ons.begin() + 5), Every(0, 2000, 500));
         for (size_t i = 6; i < ons.size(); ++i) EXPECT_EQ(ons[i] - ons[i - 1], 1000);
         EXPECT_GT(ons[5] - ons[4], 500);
         EXPECT_LE(ons[5] - ons[4], 1000);
         EXPECT_EQ(rig.NoteOffs().size(), ons.size() - 1) << "every note but the last has ended";
       }},
      {"a restart at another tempo goes on from the old run's end without a jump",
       GenwoldDocText({{GENWOLD_TYPE_RHYTHM_RULE, "Quarters", {{8, "0 0 0 0 1 0 0 0 0"}}},
                       {GENWOLD_TYPE_PIECE,
                        "Piece",
                        {{10, "100"}, {11, "60"}, {15, "3"}, {291, "Yes"}}},
                       {GENWOLD_TYPE_VOICE,
                        "Kick",
                        {{48, "D036-Kick Drum 1"}, {56, "0"}, {57, "0"}, {63, "Quarters"}}}}),
       1024,
       [](GenwoldUnitRig& rig) {
         // Each run: its own tempo, so its own beat; a new run's first note
         // comes one old beat after the old run's last (runs end on a bar).
         std::vector<std::pair<int64_t, int64_t>> runs;  // start tick, ticks per minute
         std::vector<int64_t> ons;
         while (rig.ElapsedMs() < 20000) {
           rig.Block();
           Composer* c = rig.unit->Document()->GetPlayingFile()->GetComposer();
           if (runs.empty() || runs.back().first != c->GetStartTicks())
             runs.push_back({c->GetStartTicks(), c->TicksPerMinute()});
         }
         for (const GenwoldUnitEvent& e : rig.NoteOns()) ons.push_back(e.ms);
         ASSERT_GE(runs.size(), 3u);
         bool differ = false;
         for (const auto& r : runs) differ |= r.second != runs[0].second;
         EXPECT_TRUE(differ);
         // Every step between notes is a beat of one of the runs: no jump
         // where one run hands over to the next.
         std::set<int64_t> steps;
         for (size_t i = 1; i < ons.size(); ++i) steps.insert(ons[i] - ons[i - 1]);
         for (int64_t step : steps) {
           bool beat = false;
           for (const auto& r : runs)
             beat |= std::llabs(step - 960 * 60000 / r.second) <= 1;
           EXPECT_TRUE(beat) << "a step of " << step << " ms";
         }
         EXPECT_GE(steps.size(), 2u);
       }},
      {"a stop mid-note hands out the note-off with the next block",
       GenwoldFixture("root_only.genwold"), 1024,
       [](GenwoldUnitRig& rig) {
         rig.PlayUntil(1200);
         rig.unit->SetParam(QELMOM_GENWOLD_STOP, 1);
         const size_t from = rig.events.size();
         rig.Block();
         ASSERT_EQ(rig.events.size(), from + 1);
         EXPECT_EQ(rig.events[from].Text().substr(0, 8), "80 3C 7F");
         EXPECT_EQ(rig.unit->GetParam(QELMOM_GENWOLD_FINISHED), 1);
         rig.PlayUntil(3000);
         EXPECT_EQ(rig.events.size(), from + 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenwoldUnitRig rig;
    rig.Start(c.text, 22050, c.frames);
    c.check(rig);
  }
  ZvRandom_UseClockSeeds();
}

// Blocks on the audio thread take nothing from the system heap: composed
// events come from the document's store, renderer events from the unit's,
// and the scripts' states from the script arena.
TEST(FxPGenwold, SteadyPlayAllocatesNothing) {
  const std::string panner =
      "function kq_trigger_bar(b)\n"
      "  genwold_Trigger_EmitMidiCC(genwold_Trigger_GetChannel(), 10, 32 + (b % 4) * 16)\n"
      "  local words = {} for i = 1, 20 do words[i] = 'w' .. i end\n"
      "  print('bar', b, table.concat(words, ' '))\n"
      "end";
  const std::string accent =
      "function kq_trigger_composed(isNote, channel, pitch, velocity)\n"
      "  if isNote then genwold_Trigger_EmitMidiCC(channel, 74, pitch, 10) end\n"
      "end";
  const std::string text = GenwoldDocText(
      {{GENWOLD_TYPE_SCALE_RULE, "Pentatonic", {{7, "1 0 1 0 1 0 0 1 0 1 0 0"}}},
       {GENWOLD_TYPE_RHYTHM_RULE, "Eighths", {{8, "0 0 0 0 1 0 1 0 0"}}},
       {GENWOLD_TYPE_PIECE,
        "Piece",
        {{10, "140"}, {11, "0"}, {15, "600"}, {291, "Yes"}, {27, "Pentatonic"}}},
       {GENWOLD_TYPE_VOICE,
        "Lead",
        {{48, "081-Lead 1 (square)"}, {63, "Eighths"}, {192, "3"}, {316, panner}, {322, accent}}},
       {GENWOLD_TYPE_VOICE, "Bass", {{48, "034-Electric Bass (finger)"}, {43, "36"}}},
       {GENWOLD_TYPE_VOICE,
        "Drums",
        {{48, "D042-Closed High Hat"}, {69, "Fixed Pattern"}, {51, "<100 R 30 30 -30 30>"}}}});
  GenwoldUnitRig rig;
  rig.Start(text, 44100, 1024);
  ZvAudioThreadScope audio;
  for (int i = 0; i < 50; ++i) rig.Block();  // the first bars fill the pools
  rig.events.clear();
  rig.events.reserve(100000);
  const int64_t before = ZvTestThreadAllocationCount();
  for (int i = 0; i < 2000; ++i) rig.Block();
  EXPECT_EQ(ZvTestThreadAllocationCount() - before, 0);
  EXPECT_GT(rig.NoteOns().size(), 500u);
  EXPECT_FALSE(rig.TimesOf("B0 0A 30").empty() && rig.TimesOf("B1 0A 30").empty());
}

// Live MIDI handed in with a block reaches a Listening voice, which answers
// it in that block: bytes fed to the MIDI input's twin (running status, a
// note-on of velocity 0 as the end) are cut into messages, timed by the
// clock and handed with the next block, and nothing in that block
// allocates.
TEST(FxPGenwold, AListeningVoiceAnswersLiveNotesHandedInWithABlock) {
  const std::string text = GenwoldDocText(
      {{GENWOLD_TYPE_FREQUENCY_JUMP_RULE, "Unison", {{6, "1 0 0 0 0 0 0 0 0 0 0 0"}}},
       {GENWOLD_TYPE_RHYTHM_RULE, "Quarters", {{8, "0 0 0 0 1 0 0 0 0"}}},
       {GENWOLD_TYPE_SCALE_RULE, "Root", {{7, "1 0 0 0 0 0 0 0 0 0 0 0"}}},
       {GENWOLD_TYPE_PIECE,
        "Piece",
        {{10, "120"}, {11, "0"}, {15, "60"}, {291, "No"}, {19, "C"}, {25, "Unison"}, {27, "Root"}}},
       {GENWOLD_TYPE_VOICE,
        "Ears",
        {{69, "Listening"},
         {49, "6"},
         {43, "60"},
         {44, "11"},
         {61, "Unison"},
         {64, "Root"},
         {63, "Quarters"},
         {56, "0"},
         {57, "0"},
         {65, "0-100%=64"},
         {66, "0-100%=0"},
         {67, "0-100%=0"},
         {68, "0-100%=0"},
         {46, "No"},
         {48, "001-Acoustic Grand Piano"}}}});
  GenwoldUnitRig rig;
  rig.Start(text);
  ZvMidiEventList live;
  PfMidiIn input;
  input.SetSink([&](const uint8_t* bytes, size_t length) {
    live.AddMessage(static_cast<int64_t>(rig.ElapsedMs()), bytes, static_cast<uint32_t>(length));
    return PfMidiTake::kTaken;
  });
  // The notes on channel 6 from event from on.
  auto onChannel6 = [&](size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < rig.events.size(); ++i)
      if ((rig.events[i].Byte(0) & 0xEF) == 0x85) out.push_back(rig.events[i].Text().substr(0, 8));
    return out;
  };
  // One block with its live events; the events that block added.
  auto blockWith = [&](std::vector<uint8_t> bytes) {
    input.Feed(bytes.data(), bytes.size());
    QelMomREvent* due = live.TakeDue(static_cast<int64_t>(rig.ElapsedMs() + rig.blockMs));
    const size_t from = rig.events.size();
    const int64_t before = ZvTestThreadAllocationCount();
    rig.Block(due);
    const int64_t allocations = ZvTestThreadAllocationCount() - before;
    ZvMidiEvent_DeleteChain(due);
    EXPECT_EQ(allocations, 0);
    return onChannel6(from);
  };
  rig.PlayUntil(1000);
  rig.events.reserve(1000);
  EXPECT_TRUE(onChannel6(0).empty()) << "a Listening voice plays nothing unheard";
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<std::string> answer;
  };
  const Case cases[] = {
      {"another channel is not heard", {0x94, 0x40, 0x50}, {}},
      {"a quiet E is answered by the voice's own C at its own velocity", {0x95, 0x40, 0x01},
       {"95 3C 40"}},
      {"nothing comes in: nothing is answered", {}, {}},
      {"the end of the followed note (running status) ends the answer", {0x40, 0x00},
       {"85 3C 7F"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(blockWith(c.bytes), c.answer);
  }
  // Without the live events handed in, a fed note is not heard.
  input.Feed(std::vector<uint8_t>{0x95, 0x43, 0x64}.data(), 3);
  const size_t from = rig.events.size();
  rig.Block();
  EXPECT_TRUE(onChannel6(from).empty());
  live.Clear();
}
