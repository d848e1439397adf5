// The composer: random draws, seeds, the time frame, the channel pool, the
// handlers' bursts and the exact events of the small fixtures.
#include "generative/composer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "generative/zv_random.h"
#include "tests/generative/genwold_compose_helper.h"
#include "tests/generative/genwold_test_helper.h"

namespace {

using Event = ComposerEventLog::Event;

// Keeps the log's order. A status of 0x90 with velocity 0 is a note-off by MIDI convention, so it
// is left out.
std::vector<Event> NoteOns(const ComposerEventLog& log) {
  std::vector<Event> out;
  for (const Event& e : log.Events())
    if ((e.Byte(0) & 0xF0) == 0x90 && e.Byte(2) > 0) out.push_back(e);
  return out;
}

// A piece at 120 beats per minute in C without tempo range.
GenwoldTestInstance Piece120(const std::string& length = "8",
                             std::vector<std::pair<int32_t, std::string>> more = {}) {
  GenwoldTestInstance piece{
      GENWOLD_TYPE_PIECE, "Piece", {{10, "120"}, {11, "0"}, {15, length}, {291, "No"}, {19, "C"}}};
  // Extra parameters are appended, so one with an id already listed stands beside the earlier
  // entry instead of replacing it.
  for (auto& p : more) piece.params.push_back(p);
  return piece;
}

}  // namespace

TEST(ZvRandom, DrawsFromZero) {
  ZvRandom r;
  EXPECT_EQ(ZvRandom_Next(&r), 1013904223u);
  EXPECT_EQ(ZvRandom_Next(&r), 1196435762u);
  EXPECT_EQ(ZvRandom_Next(&r), 3519870697u);
  // Each helper gets a generator of its own, so its expected value depends on the start state
  // alone and not on the draws made above.
  ZvRandom a, b, c;
  EXPECT_EQ(ZvRandomRange(&a, 10), 2);
  EXPECT_EQ(ZvRandomPercent(&b), 50);
  // R(0) steps too; negative ranges draw downwards.
  EXPECT_EQ(ZvRandomRange(&c, 0), 0);
  // The state after one step equals the first value drawn above, which shows that even an empty
  // range uses up one draw.
  EXPECT_EQ(c.x, 1013904223u);
  ZvRandom d;
  for (int i = 0; i < 1000; ++i) {
    // Both ends belong to the range: -7 and 0 are valid results.
    const int64_t v = ZvRandomRange(&d, -7);
    ASSERT_TRUE(v >= -7 && v <= 0);
  }
  // A weight of 0 is never chosen, however the draw falls.
  ZvRandom e;
  // The zeros stand at the front, in the middle and at the end, so a draw on either edge of a
  // weight would show up. The result is an index into the array, not a weight.
  const int64_t weights[] = {0, 5, 0, 1, 0};
  for (int i = 0; i < 2000; ++i) {
    const int32_t k = ZvRandomChoose(&e, weights, 5);
    ASSERT_TRUE(k == 1 || k == 3) << k;
  }
  const int64_t none[] = {0, 0};
  // With no positive weight there is nothing to choose, and -1 says so.
  EXPECT_EQ(ZvRandomChoose(&e, none, 2), -1);
}

TEST(ZvRandom, SeedSource) {
  ZvRandom_UseFixedSeeds(7);
  const uint32_t a1 = ZvRandom_Seed(), a2 = ZvRandom_Seed();
  // Setting the same base again rewinds the sequence, so the next two seeds must repeat a1 and a2
  // in order.
  ZvRandom_UseFixedSeeds(7);
  EXPECT_EQ(ZvRandom_Seed(), a1);
  EXPECT_EQ(ZvRandom_Seed(), a2);
  EXPECT_NE(a1, a2);
  ZvRandom_UseFixedSeeds(8);
  EXPECT_NE(ZvRandom_Seed(), a1);
  // From the clock, seeds drawn in the same millisecond still differ.
  ZvRandom_UseClockSeeds();
  // A set drops duplicates, so a size of 100 means that no two of the hundred seeds were equal.
  std::set<uint32_t> seeds;
  for (int i = 0; i < 100; ++i) seeds.insert(ZvRandom_Seed());
  EXPECT_EQ(seeds.size(), 100u);
}

TEST(Composer, TimeFrame) {
  struct Case {
    const char* tempo;
    const char* length;
    const char* gap;
    const char* meter;
    // Times named 60 count sixtieths of a beat: 300 s at 120 are 600 beats, thus 36000. A beat has
    // 960 ticks, so one such unit is 16 ticks, and 120 beats a minute give 115200 ticks a minute.
    int64_t end60;
    int64_t restart60;
    int64_t ticksPerMinute;
  };
  const Case cases[] = {
      // 300 s at 120 in 4:4: 150 bars.
      {"120", "300", "0", "4:4", 36000, 36000, 115200},
      // A bar and a half rounds up to two bars; a gap of one bar follows.
      {"120", "3", "2", "4:4", 480, 720, 115200},
      // 3 s at 60 in 3:4 are exactly one bar.
      {"60", "3", "0", "3:4", 180, 180, 57600},
      // Tempo 0 plays at 1 and a length of 0 lasts a second (one bar).
      {"0", "0", "-5", "4:4", 240, 240, 960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tempo) + " " + c.length);
    GenwoldRun run;
    GenwoldStart(
        &run,
        GenwoldDocText({{GENWOLD_TYPE_PIECE,
                         "Piece",
                         {{10, c.tempo}, {11, "0"}, {15, c.length}, {17, c.gap}, {14, c.meter}}}}),
        1);
    Composer* k = run.composer.get();
    EXPECT_EQ(k->GetEnd60(), c.end60);
    // The restart is the end plus the gap: in the second case 480 + 240 = 720. The negative gap of
    // the last case counts as none, so its restart equals its end.
    EXPECT_EQ(k->GetRestart60(), c.restart60);
    EXPECT_EQ(k->TicksPerMinute(), c.ticksPerMinute);
    EXPECT_EQ(k->GetEndTicks(), c.end60 * 16);
    EXPECT_EQ(k->GetRestartTicks(), c.restart60 * 16);
  }
  GenwoldRun run;
  GenwoldStart(&run, GenwoldDocText({Piece120("300")}), 1);
  EXPECT_EQ(run.End(), 576000);
  // A 4:4 bar is 240 sixtieths, and 36000 / 240 = 150.
  EXPECT_EQ(run.composer->GetEnd60() / run.composer->GetPiece()->BarLength(), 150);
  // The bar count of the compose ticks and the piece percent, which stays at
  // 100 past the end.
  run.composer->ComposeUntil(0, 576000 + 3840);
  // Bars count from 1: tick 579840 is the start of the bar after 151 full ones.
  EXPECT_EQ(run.composer->GetBar(), 152);
  EXPECT_EQ(run.composer->GetPiecePercent(), 100 << 24);
  // Elapsed time is taken at tick 579920, a little past the bound asked for. The product is about
  // 34.8 thousand million, so it needs 64 bits before the division.
  EXPECT_EQ(run.composer->GetElapsedMs(), int64_t{579920} * 60000 / 115200);
}

TEST(Composer, ChannelPool) {
  // Sixteen voices on channels 1..16 and a 17th asking for any channel.
  std::vector<GenwoldTestInstance> doc = {Piece120()};
  for (int i = 1; i <= 16; ++i)
    doc.push_back({GENWOLD_TYPE_VOICE, "V" + std::to_string(i), {{49, std::to_string(i)}}});
  doc.push_back({GENWOLD_TYPE_VOICE, "Extra", {{49, "0"}}});
  GenwoldRun full;
  GenwoldStart(&full, GenwoldDocText(doc), 1);
  // Parameter 49 counts channels from 1 and GetChannel from 0, so the text "3" gives 2.
  EXPECT_EQ(GenwoldVoice(&full, "V3")->GetChannel(), 2);
  EXPECT_EQ(GenwoldVoice(&full, "Extra")->GetChannel(), 0);
  // With all sixteen channels taken, the extra voice falls back to index 0 and shares it with V1,
  // hence two users.
  EXPECT_EQ(full.composer->channels.count[0], 2);

  struct Case {
    const char* name;
    const char* sharing;
    const char* patch;
    int32_t channel;
  };
  // Sharing needs both voices' Yes and one patch.
  const Case cases[] = {
      {"A", "Yes", "005-Electric Piano 1", 0}, {"B", "Yes", "005-Electric Piano 1", 0},
      {"C", "Yes", "006-Electric Piano 2", 1}, {"D", "No", "005-Electric Piano 1", 2},
      {"E", "Yes", "006-Electric Piano 2", 1},
  };
  // Row order matters, since each voice looks at the channels taken before it. B joins A, C has
  // another patch and opens 1, D refuses sharing and opens 2 although its patch matches A's, and E
  // joins C.
  std::vector<GenwoldTestInstance> shared = {Piece120()};
  for (const Case& c : cases)
    shared.push_back({GENWOLD_TYPE_VOICE, c.name, {{60, c.sharing}, {48, c.patch}}});
  GenwoldRun run;
  GenwoldStart(&run, GenwoldDocText(shared), 1);
  for (const Case& c : cases)
    EXPECT_EQ(GenwoldVoice(&run, c.name)->GetChannel(), c.channel) << c.name;

  // Index 9 is never taken automatically: the 16th automatic voice falls
  // back to channel 0.
  std::vector<GenwoldTestInstance> automatic = {Piece120()};
  // Leaving out index 9 leaves fifteen channels for sixteen voices, so exactly one voice has to
  // fall back.
  for (int i = 0; i < 16; ++i)
    automatic.push_back({GENWOLD_TYPE_VOICE, "A" + std::to_string(i), {}});
  GenwoldRun autoRun;
  GenwoldStart(&autoRun, GenwoldDocText(automatic), 1);
  std::vector<int32_t> channels;
  for (int i = 0; i < 16; ++i)
    channels.push_back(GenwoldVoice(&autoRun, ("A" + std::to_string(i)).c_str())->GetChannel());
  EXPECT_EQ(channels, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 0}));

  // Releasing the last user queues controllers 123 then 121; a channel
  // outside 1..16 asks for an automatic one and the old one is released
  // first.
  GenwoldRun single;
  GenwoldStart(&single, GenwoldDocText({Piece120(), {GENWOLD_TYPE_VOICE, "Solo", {{49, "3"}}}}), 1);
  single.composer->ComposeUntil(0, 1000);
  // Drops the events of the start and the first ticks, so that what follows comes from the
  // parameter change.
  single.log.Clear();
  GenwoldSet(&single, GENWOLD_TYPE_VOICE, "Solo", 49, "40");
  EXPECT_EQ(GenwoldVoice(&single, "Solo")->GetChannel(), 0);
  EXPECT_EQ(single.composer->channels.count[2], 0);
  EXPECT_EQ(single.composer->channels.owner[2], nullptr);
  std::vector<std::string> cc;
  // Only controllers on index 2, the channel being released, are kept. The text is cut from the
  // colon on, so the check does not depend on the tick.
  for (const Event& e : single.log.Events())
    if (e.Byte(0) == 0xB2) cc.push_back(GenwoldEventText(e).substr(GenwoldEventText(e).find(':')));
  // Stops the test here if there are fewer than two entries, since the next lines index the
  // vector.
  ASSERT_GE(cc.size(), 2u);
  EXPECT_EQ(cc[0], ": B2 7B 00");
  EXPECT_EQ(cc[1], ": B2 79 00");
}

TEST(Composer, HandlerBursts) {
  struct Case {
    int32_t param;
    const char* text;
    std::vector<std::string> events;
  };
  // Patch numbers in text count from 1, so 041 sends 0x28 (40), and "1.2.3" sends bank bytes 2 and
  // 3 before program 0. Parameter 140 is centred on 8192: 8191 becomes 16383, sent as 7F 7F, while
  // -9000 is held at the lowest value, 00 00. In the same way 300 is held at 127.
  const Case cases[] = {
      {55, "-1", {"0: B2 41 00"}},
      {55, "20", {"0: B2 41 7F", "0: B2 54 14"}},
      {157, "2", {"0: B2 65 00", "0: B2 64 00", "0: B2 06 02", "0: B2 26 00"}},
      {48, "1.2.3", {"0: B2 00 02", "0: B2 20 03", "0: C2 00"}},
      {48, "041-Violin", {"0: C2 28"}},
      {40, "50", {"0: B2 5D 32"}},    // Chorus (93)
      {58, "-1", {}},                 // Reverb off sends nothing
      {165, "300", {"0: B2 47 7F"}},  // values stay data bytes
      {86, "-1", {"0: B2 40 00"}},
      {140, "8191", {"0: E2 7F 7F"}},
      {140, "-9000", {"0: E2 00 00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.param) + " " + c.text);
    GenwoldRun run;
    GenwoldStart(&run, GenwoldDocText({Piece120(), {GENWOLD_TYPE_VOICE, "V", {{49, "3"}}}}), 1);
    run.composer->ComposeUntil(0, 100);
    // The whole log is compared below, so start-up events must go first; the row that expects no
    // events depends on this too.
    run.log.Clear();
    GenwoldSet(&run, GENWOLD_TYPE_VOICE, "V", c.param, c.text);
    EXPECT_EQ(GenwoldEventTexts(run.log), c.events);
  }
  // A drum key moves an automatic voice to index 9 with no program change.
  GenwoldRun drum;
  GenwoldStart(&drum, GenwoldDocText({Piece120(), {GENWOLD_TYPE_VOICE, "V", {}}}), 1);
  EXPECT_EQ(GenwoldVoice(&drum, "V")->GetChannel(), 0);
  drum.log.Clear();
  GenwoldSet(&drum, GENWOLD_TYPE_VOICE, "V", 48, "D036-Kick Drum 1");
  EXPECT_EQ(GenwoldVoice(&drum, "V")->GetChannel(), 9);
  EXPECT_TRUE(GenwoldVoice(&drum, "V")->IsDrum());
  // A drum key is taken as written, 036 giving 36, unlike a program number, which is lowered by
  // one.
  EXPECT_EQ(GenwoldVoice(&drum, "V")->GetPatch(), 36);
  for (const Event& e : drum.log.Events()) EXPECT_NE(e.Byte(0) & 0xF0, 0xC0) << GenwoldEventText(e);
  // User controller "?" is controller 11, as are the other controller rows.
  GenwoldRun cc;
  GenwoldStart(
      &cc,
      GenwoldDocText({Piece120(), {GENWOLD_TYPE_VOICE, "V", {{184, "?"}, {292, "?"}, {302, "?"}}}}),
      1);
  EXPECT_EQ(GenwoldVoice(&cc, "V")->GetInt(184), 11);
  EXPECT_EQ(GenwoldVoice(&cc, "V")->GetInt(292), 11);
  EXPECT_EQ(GenwoldVoice(&cc, "V")->GetInt(302), 11);
}

TEST(Composer, DrumFixtureEvents) {
  // Neither the seed nor the choice between the two fixtures may change the events.
  for (uint32_t seed : {1u, 2u, 99u}) {
    SCOPED_TRACE(seed);
    for (const char* fixture : {"drum.genwold", "drum_tab.genwold"}) {
      GenwoldRun run;
      GenwoldStart(&run, GenwoldFixture(fixture), seed);
      EXPECT_EQ(run.End(), 15360);
      GenwoldComposeInBlocks(&run, 1024);
      const std::vector<Event> events = run.log.Events();
      std::vector<int64_t> ons;
      for (size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        EXPECT_NE(e.Byte(0), 0xC9);
        if (e.Byte(0) == 0x99) {
          // The count of notes so far is the index of this one, so note n must start at n x 960.
          // That is why the tick is pushed only after the checks.
          EXPECT_EQ(GenwoldEventText(e), std::to_string(ons.size() * 960) + ": 99 24 40");
          if (!ons.empty()) {
            // The previous note ends just before this one starts.
            ASSERT_GE(i, 1u);
            EXPECT_EQ(GenwoldEventText(events[i - 1]), std::to_string(e.tick) + ": 89 24 7F");
          }
          ons.push_back(e.tick);
        }
      }
      EXPECT_EQ(ons.size(), 16u);
      // The last note ends on the end tick itself, 16 x 960 = 15360, so the final block must still
      // deliver that event.
      EXPECT_EQ(GenwoldEventText(events.back()), "15360: 89 24 7F");
    }
  }
}

TEST(Composer, RootOnlyAndPatternEvents) {
  struct Case {
    std::string text;
    std::vector<int32_t> pitches;  // of the note-ons of one bar, in order
    std::vector<int64_t> beats;    // their ticks within the bar
  };
  std::string rests = GenwoldFixture("root_only.genwold");
  // A replace of length 0 inserts the text before the first parameter 48. The pattern's numbers
  // are sixtieths of a beat and a negative one is a rest: 60 sounds at tick 0, -60 is silent from
  // 960, and 120 sounds from 1920 to the bar's end.
  rests.replace(rests.find("<param id=\"48\""), 0,
                "<param id=\"69\"><parinst value=\"Fixed Pattern\"> </parinst></param>"
                "<param id=\"51\"><parinst value=\"&lt;100 R 60 -60 120&gt;\"> </parinst></param>");
  const Case cases[] = {
      {GenwoldFixture("root_only.genwold"), {60, 60, 60, 60}, {0, 960, 1920, 2880}},
      {GenwoldFixture("pattern_degrees.genwold"), {60, 64, 67, 72}, {0, 960, 1920, 2880}},
      {GenwoldFixture("pattern_pitches.genwold"), {60, 64, 67, 72}, {0, 960, 1920, 2880}},
      {rests, {60, 60}, {0, 1920}},
  };
  for (const Case& c : cases) {
    for (uint32_t seed : {3u, 4u, 5u}) {
      SCOPED_TRACE(seed);
      GenwoldRun run;
      GenwoldStart(&run, c.text, seed);
      GenwoldComposeInBlocks(&run, 1024);
      const std::vector<Event> ons = NoteOns(run.log);
      // Each fixture lasts four bars. The loop below relies on this count, so a mismatch ends the
      // test.
      ASSERT_EQ(ons.size(), c.pitches.size() * 4);
      for (size_t i = 0; i < ons.size(); ++i) {
        EXPECT_EQ(ons[i].Byte(1), c.pitches[i % c.pitches.size()]) << i;
        EXPECT_EQ(ons[i].Byte(2), 0x40);
        // The quotient is the bar and the remainder the place in it: with four notes a bar, note 5
        // lies at 3840 + 960 = 4800.
        EXPECT_EQ(ons[i].tick, static_cast<int64_t>(i / c.pitches.size()) * 3840 +
                                   c.beats[i % c.pitches.size()]);
      }
      // Comparing addresses picks out the first row, which works because c is a reference into the
      // array and not a copy.
      if (&c == &cases[0]) {
        std::vector<std::string> programs;
        for (const Event& e : run.log.Events())
          if ((e.Byte(0) & 0xF0) == 0xC0) programs.push_back(GenwoldEventText(e));
        // The program is sent once for the whole run, not again with each bar or block.
        EXPECT_EQ(programs, std::vector<std::string>{"0: C0 00"});
        EXPECT_EQ(GenwoldEventText(ons[0]), "0: 90 3C 40");
      }
    }
  }
}

TEST(Composer, BlockSizesGiveTheSameEvents) {
  for (const char* fixture : {"drum.genwold", "root_only.genwold"}) {
    SCOPED_TRACE(fixture);
    std::vector<std::string> first;
    for (int32_t frames : {256, 1024, 4096}) {
      GenwoldRun run;
      // The seed stays the same for all sizes, so only the block length can cause a difference.
      GenwoldStart(&run, GenwoldFixture(fixture), 11);
      GenwoldComposeInBlocks(&run, frames);
      const std::vector<std::string> events = GenwoldEventTexts(run.log);
      if (first.empty()) {
        first = events;
        // Sixteen notes with their ends make 32 events, so more than 32 shows that the comparison
        // covers other messages as well.
        EXPECT_GT(first.size(), 32u);
      } else {
        EXPECT_EQ(events, first) << frames;
      }
    }
  }
}

TEST(Composer, AlternativeValuesAreDrawnFromTheSeed) {
  const std::string text = GenwoldDocText(
      {Piece120(), {GENWOLD_TYPE_VOICE, "V", {{48, "074-Flute"}, {48, "072-Clarinet"}}}});
  std::set<int32_t> programs;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    // Two runs from one seed must draw the same alternative.
    GenwoldRun a, b;
    GenwoldStart(&a, text, seed);
    GenwoldStart(&b, text, seed);
    EXPECT_EQ(GenwoldVoice(&a, "V")->GetPatch(), GenwoldVoice(&b, "V")->GetPatch());
    programs.insert(GenwoldVoice(&a, "V")->GetPatch());
  }
  // Equality asks for both alternatives to turn up within the twenty seeds and for nothing else:
  // 074 gives 73 and 072 gives 71.
  EXPECT_EQ(programs, (std::set<int32_t>{71, 73}));
}
