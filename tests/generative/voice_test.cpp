// Voices: the edge cases of note composition, patterns while playing, rules
// that go away, muting and MIDI input.
#include "generative/voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "generative/composer.h"
#include "tests/generative/genwold_compose_helper.h"
#include "tests/generative/genwold_test_helper.h"

namespace {

using Event = ComposerEventLog::Event;
using Params = std::vector<std::pair<int32_t, std::string>>;

// Rules of one pitch and quarter notes, a piece of 8 s at 120 in C, and the
// given voices.
std::string Doc(const std::vector<GenwoldTestInstance>& voices, const Params& piece = {}) {
  // Voices and the piece refer to rules by name within a type, so "Silent" can name both a rhythm
  // and a scale rule. The twelve scale weights stand for semitones above the root: "Fifth" has its
  // one weight at index 7, which is G in C.
  std::vector<GenwoldTestInstance> doc = {
      {GENWOLD_TYPE_FREQUENCY_JUMP_RULE, "Unison", {{6, "1 0 0 0 0 0 0 0 0 0 0 0"}}},
      {GENWOLD_TYPE_FREQUENCY_JUMP_RULE, "Any", {{6, "1 1 1 1 1 1 1 1 1 1 1 1"}}},
      {GENWOLD_TYPE_RHYTHM_RULE, "Quarters", {{8, "0 0 0 0 1 0 0 0 0"}}},
      {GENWOLD_TYPE_RHYTHM_RULE, "Silent", {{8, "0 0 0 0 0 0 0 0 0"}}},
      {GENWOLD_TYPE_RHYTHM_RULE, "Mixed", {{8, ".1 .1 .5 .3 1 .2 .6 .1 .1"}}},
      {GENWOLD_TYPE_SCALE_RULE, "Root", {{7, "1 0 0 0 0 0 0 0 0 0 0 0"}}},
      {GENWOLD_TYPE_SCALE_RULE, "Fifth", {{7, "0 0 0 0 0 0 0 1 0 0 0 0"}}},
      {GENWOLD_TYPE_SCALE_RULE, "Major", {{7, "1 0 .5 0 1 .5 0 1 0 .5 0 .5"}}},
      {GENWOLD_TYPE_SCALE_RULE, "Silent", {{7, "0 0 0 0 0 0 0 0 0 0 0 0"}}},
  };
  GenwoldTestInstance p{
      GENWOLD_TYPE_PIECE,
      "Piece",
      {{10, "120"}, {11, "0"}, {15, "8"}, {291, "No"}, {19, "C"}, {25, "Unison"}, {27, "Root"}}};
  // A parameter that the piece already has is overwritten in place, and others are appended, so no
  // default is left standing beside its override.
  for (const auto& x : piece) {
    bool replaced = false;
    for (auto& y : p.params)
      if (y.first == x.first) {
        y.second = x.second;
        replaced = true;
      }
    if (!replaced) p.params.push_back(x);
  }
  doc.push_back(p);
  // Voices keep the order in which the test lists them, which matters where one voice has to sound
  // before another can hear it.
  for (const auto& v : voices) doc.push_back(v);
  return GenwoldDocText(doc);
}

// A voice of steady quarter notes at velocity 64 on middle C.
GenwoldTestInstance Plain(const std::string& name, Params more = {}) {
  // The percentages give a single outcome each, and 46 is "No", so a plain voice does not
  // harmonize. Tests change one thing at a time on top of this.
  Params p = {{43, "60"},
              {44, "11"},
              {63, "Quarters"},
              {56, "0"},
              {57, "0"},
              {65, "0-100%=64"},
              {66, "0-100%=0"},
              {67, "0-100%=0"},
              {68, "0-100%=0"},
              {46, "No"},
              {48, "001-Acoustic Grand Piano"}};
  for (auto& x : more) {
    // Overrides replace the default with the same id, as in Doc, instead of adding a second entry.
    auto same =
        std::find_if(p.begin(), p.end(), [&x](const auto& y) { return y.first == x.first; });
    if (same != p.end()) {
      same->second = x.second;
    } else {
      p.push_back(x);
    }
  }
  return {GENWOLD_TYPE_VOICE, name, p};
}

// A layer below 0 takes the notes of all layers; 0 takes the leading notes without their chord
// notes. The result holds composed rests too, so a caller that wants sounding notes has to look at
// isNote or at the log's events.
std::vector<GenwoldTestLog::Composed> ComposedBy(const GenwoldRun& run, const Voice* v,
                                                 int32_t layer = -1) {
  std::vector<GenwoldTestLog::Composed> out;
  for (const auto& c : run.log.composed)
    if (c.voice == v && (layer < 0 || c.note.layer == layer)) out.push_back(c);
  return out;
}

// The channel is an index from 0, one less than the number in parameter 49. Note-ons with velocity
// 0 are left out, as they end notes.
std::vector<Event> NoteOnsOn(const ComposerEventLog& log, int32_t channel) {
  std::vector<Event> out;
  for (const Event& e : log.Events())
    if (e.Byte(0) == (0x90 | channel) && e.Byte(2) > 0) out.push_back(e);
  return out;
}

}  // namespace

TEST(Voice, AllZeroRhythmFillsEachBar) {
  for (const char* meter : {"4:4", "3:4", "6:8"}) {
    SCOPED_TRACE(meter);
    GenwoldRun run;
    GenwoldStart(&run, Doc({Plain("V", {{63, "Silent"}})}, {{14, meter}}), 1);
    GenwoldComposeInBlocks(&run, 1024);
    const int64_t bar = run.composer->GetPiece()->BarLength();
    const auto notes = ComposedBy(run, GenwoldVoice(&run, "V"));
    ASSERT_FALSE(notes.empty());
    for (size_t i = 0; i < notes.size(); ++i) {
      // Start and duration are in 60ths of a quarter, so a 4:4 bar is 240 and the notes must start
      // at 0, 240, 480 and so on, with no gap or overlap.
      EXPECT_EQ(notes[i].note.start, static_cast<int64_t>(i) * bar);
      EXPECT_EQ(notes[i].note.duration, bar);
      // An index of -1 tells that no entry of the rhythm rule was chosen: the bar's length came
      // from the fallback.
      EXPECT_EQ(notes[i].state.rhythmIndex, -1);
    }
  }
}

TEST(Voice, DrumChannelNeitherHarmonizesNorIsHeard) {
  // P sounds E first, then A sounds G and B sounds C; all harmonize. On
  // channel index 9 A neither hears P nor is heard by B.
  for (const char* channel : {"10", "3"}) {
    SCOPED_TRACE(channel);
    GenwoldRun run;
    // In P's pattern, F60 sets the base pitch 60, and "60 4" is a quarter 4 semitones above it:
    // 64, an E, heard as pitch class 4. A's scale leaves it G alone, pitch class 7.
    GenwoldStart(
        &run,
        Doc({Plain("P", {{69, "Fixed Pattern"}, {51, "<100 F60 60 4>"}, {49, "2"}, {46, "Yes"}}),
             Plain("A", {{49, channel}, {64, "Fifth"}, {61, "Any"}, {46, "Yes"}}),
             Plain("B", {{49, "1"}, {61, "Any"}, {46, "Yes"}})}),
        2);
    GenwoldComposeInBlocks(&run, 1024);
    // One note that heard the pitch class is enough to set a flag, so a false flag means it was
    // not heard in the whole run.
    bool aHeardE = false, bHeardE = false, bHeardG = false;
    for (const auto& c : ComposedBy(run, GenwoldVoice(&run, "A"), 0))
      aHeardE |= c.state.sounding[4] != 0;
    for (const auto& c : ComposedBy(run, GenwoldVoice(&run, "B"), 0)) {
      bHeardE |= c.state.sounding[4] != 0;
      bHeardG |= c.state.sounding[7] != 0;
    }
    const bool drum = std::string(channel) == "10";
    EXPECT_EQ(aHeardE, !drum);
    EXPECT_EQ(bHeardG, !drum);
    // B hears P in both cases. This shows that B does listen, so its missing G on the drum channel
    // is due to A's channel and not to B.
    EXPECT_TRUE(bHeardE);
  }
}

TEST(Voice, ChordDepthAndQuantizedDelay) {
  struct Case {
    const char* depth;
    const char* range;
    int32_t highestLayer;
  };
  // The leading note is layer 0, so a depth of 1 adds no layer. Depth 3 with range 1 reaches 3 + 1
  // = 4 notes, whose highest layer is 3. The last case asks for far more and stops at 64 notes,
  // layer 63.
  const Case cases[] = {{"1", "0", 0}, {"2", "0", 1}, {"3", "1", 3}, {"100", "100", 63}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    GenwoldRun run;
    GenwoldStart(&run, Doc({Plain("V", {{192, c.depth}, {200, c.range}})}), 3);
    GenwoldComposeInBlocks(&run, 1024);
    int32_t highest = 0;
    for (const auto& n : run.log.composed) highest = std::max(highest, n.note.layer);
    EXPECT_EQ(highest, c.highestLayer);
  }
  // A quantized chord delay of 15 with range 20 gives 15 and 30 only.
  GenwoldRun run;
  GenwoldStart(
      &run,
      Doc({Plain("V",
                 {{192, "2"}, {197, "Quantized Beats (60ths of a)"}, {194, "15"}, {199, "20"}})}),
      4);
  GenwoldComposeInBlocks(&run, 1024);
  std::set<int64_t> delays;
  // The delay is measured from the latest layer 0 note, which relies on the log listing a leading
  // note before its chord notes.
  int64_t leaderStart = -1;
  for (const auto& n : run.log.composed) {
    if (n.note.layer == 0) leaderStart = n.note.start;
    if (n.note.layer == 1) delays.insert(n.note.start - leaderStart);
  }
  // The range reaches up to 15 + 20 = 35. The multiples of 15 within it are 15 and 30, while 45
  // lies outside.
  EXPECT_EQ(delays, (std::set<int64_t>{15, 30}));
}

TEST(Voice, FollowersAndLinks) {
  // Percent 0: rests of the leader's durations only.
  GenwoldRun run;
  GenwoldStart(&run,
               Doc({Plain("Lead", {{63, "Mixed"}, {49, "1"}}),
                    Plain("Echo", {{69, "Follows"}, {41, "Lead"}, {102, "0"}, {49, "2"}})}),
               5);
  GenwoldComposeInBlocks(&run, 1024);
  const auto lead = ComposedBy(run, GenwoldVoice(&run, "Lead"), 0);
  const auto echo = ComposedBy(run, GenwoldVoice(&run, "Echo"), 0);
  // The follower must answer each leading note with exactly one of its own, or the comparison by
  // index below would pair the wrong notes.
  ASSERT_EQ(lead.size(), echo.size());
  ASSERT_GT(lead.size(), 8u);
  std::set<int64_t> durations;
  for (size_t i = 0; i < lead.size(); ++i) {
    EXPECT_EQ(echo[i].note.duration, lead[i].note.duration);
    EXPECT_EQ(echo[i].note.isNote, 0);
    durations.insert(lead[i].note.duration);
  }
  // With a single duration throughout, the match above would prove little, so the leader has to
  // vary.
  EXPECT_GT(durations.size(), 1u);
  EXPECT_TRUE(NoteOnsOn(run.log, 1).empty());

  // A leader chain back to the voice is refused, and so is following itself.
  GenwoldRun links;
  // The links are made one after another. A to B is accepted first, so B to A would close the
  // circle and is dropped. D to B is fine, since B then has no leader of its own.
  GenwoldStart(
      &links,
      Doc({Plain("A", {{69, "Follows"}, {41, "B"}}), Plain("B", {{69, "Follows"}, {41, "A"}}),
           Plain("C", {{69, "Follows"}, {41, "C"}}), Plain("D", {{69, "Follows"}, {41, "B"}})}),
      6);
  EXPECT_EQ(GenwoldVoice(&links, "A")->GetLeader(), GenwoldVoice(&links, "B"));
  EXPECT_EQ(GenwoldVoice(&links, "B")->GetLeader(), nullptr);
  EXPECT_EQ(GenwoldVoice(&links, "C")->GetLeader(), nullptr);
  EXPECT_EQ(GenwoldVoice(&links, "D")->GetLeader(), GenwoldVoice(&links, "B"));
  // Renaming is taken up by the links: while playing B now follows D, whose
  // chain leads to B: refused.
  GenwoldSet(&links, GENWOLD_TYPE_VOICE, "B", 41, "D");
  EXPECT_EQ(GenwoldVoice(&links, "B")->GetLeader(), nullptr);
  // This one is accepted because the chain from C runs over A to B and ends there.
  GenwoldSet(&links, GENWOLD_TYPE_VOICE, "C", 41, "A");
  EXPECT_EQ(GenwoldVoice(&links, "C")->GetLeader(), GenwoldVoice(&links, "A"));
  // The list of followers is the other side of the leader link and must agree with it: C is in A's
  // list.
  EXPECT_EQ(GenwoldVoice(&links, "A")->GetFollowers(),
            std::vector<Voice*>{GenwoldVoice(&links, "C")});
}

TEST(Voice, PatternFaults) {
  // The expected pitches and velocities describe one pass through the pattern and are compared
  // cyclically over the whole run.
  struct Case {
    const char* name;
    std::string pattern;
    const char* scale;
    std::vector<int32_t> pitches;
    std::vector<int32_t> velocities;
  };
  // In "R 60 60.80" the nodes hold durations without pitches; .80 takes velocity 64 to 51. F200
  // with 1 gives 201, and seven octaves down is 117; with 30 it gives 230, nine octaves down 122.
  // The node with -500 sounds nothing but takes its quarter. Degree 100 of the seven-note scale is
  // 14 octaves and one step above 60: 60 + 168 + 2 = 230, again 122.
  const Case cases[] = {
      // Every group of use 0: the first group plays; a node without q adds
      // nothing to its velocity percent.
      {"use 0", "<0 R 60 60.80> <0 B 60 1.90 60 2>", "Root", {60, 60}, {64, 51}},
      // Scale degrees over a scale without weights play the root.
      {"silent scale", "<100 B 60 1 60 3 60 5 60 8>", "Silent", {60, 60, 60, 60}, {64, 64, 64, 64}},
      // Fixed pitches and high degrees fold into 0..127 by octaves.
      {"high", "<100 F200 60 1 60 -500 120 30>", "Major", {117, 122}, {64, 64}},
      {"high degrees", "<100 B 120 100 120 2000000000>", "Major", {122, 127}, {64, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenwoldRun run;
    GenwoldStart(
        &run, Doc({Plain("P", {{69, "Fixed Pattern"}, {51, c.pattern}, {64, c.scale}, {49, "1"}})}),
        7);
    GenwoldComposeInBlocks(&run, 1024);
    const std::vector<Event> ons = NoteOnsOn(run.log, 0);
    // The run must hold whole passes of the pattern. An empty log would pass this check too, so
    // the next line rules it out.
    ASSERT_EQ(ons.size() % c.pitches.size(), 0u);
    ASSERT_FALSE(ons.empty());
    for (size_t i = 0; i < ons.size(); ++i) {
      EXPECT_EQ(ons[i].Byte(1), c.pitches[i % c.pitches.size()]) << i;
      EXPECT_EQ(ons[i].Byte(2), c.velocities[i % c.velocities.size()]) << i;
    }
  }
}

TEST(Voice, PatternsChangeOnTheNextBarAndMutationsStay) {
  GenwoldRun run;
  GenwoldStart(
      &run,
      Doc({Plain("P", {{69, "Fixed Pattern"}, {51, "<100 F60 60 1 60 1 60 1 60 1>"}, {49, "1"}})}),
      8);
  run.composer->ComposeUntil(0, 3840 + 1000);
  // The change comes at tick 4840, inside the second bar, which runs to 7679. The notes at 5760
  // and 6720 therefore still have the old pitch, 61 or 3D.
  GenwoldSet(&run, GENWOLD_TYPE_VOICE, "P", 51, "<100 F60 120 7 120 7>");
  // Both ends of the range are inclusive, so this call starts one tick after the last.
  run.composer->ComposeUntil(4841, 3 * 3840 - 1);
  std::vector<std::string> got;
  for (const Event& e : NoteOnsOn(run.log, 0)) got.push_back(GenwoldEventText(e));
  // From 7680 the new pattern plays 60 + 7 = 67, or 43 in hex. Its durations of 120 are half
  // notes, 1920 ticks apart.
  EXPECT_EQ(got, (std::vector<std::string>{"0: 90 3D 40", "960: 90 3D 40", "1920: 90 3D 40",
                                           "2880: 90 3D 40", "3840: 90 3D 40", "4800: 90 3D 40",
                                           "5760: 90 3D 40", "6720: 90 3D 40", "7680: 90 43 40",
                                           "9600: 90 43 40"}));

  // Mutating every other bar with factor 1000: a mutated node is written
  // back, so the pattern's nodes change and keep the change.
  GenwoldRun mutating;
  GenwoldStart(&mutating,
               Doc({Plain("M", {{69, "Fixed Pattern"},
                                {51, "<100 B 60 1 60 1 60 1 60 1>"},
                                {80, "1000"},
                                {81, "1"},
                                {104, "No"},
                                {64, "Major"},
                                {61, "Any"},
                                {49, "1"}})},
                   {{15, "30"}}),
               9);
  // At 120 a run of 30 s lasts 15 bars of 4:4, which gives the mutations several chances to
  // happen.
  GenwoldComposeInBlocks(&mutating, 1024);
  NPattern* pattern = GenwoldVoice(&mutating, "M")->GetPattern();
  ASSERT_NE(pattern, nullptr);
  std::set<int32_t> degrees;
  for (auto* g = pattern->primary.Head(); g; g = g->next)
    for (auto* n = g->element->nodes.Head(); n; n = n->next) {
      // All nodes start at degree 1, so a second value can come only from a mutation that was
      // stored in the pattern itself. The durations must come through unchanged.
      degrees.insert(n->element->pitch.a);
      EXPECT_EQ(n->element->duration.a, 60);
    }
  EXPECT_GT(degrees.size(), 1u);
}

TEST(Voice, RulesThatGoAway) {
  // The only rhythm rule gone: durations fall to the bar's rest; the only
  // scale rule gone: pitches fall to the root.
  GenwoldRun run;
  GenwoldStart(
      &run, Doc({Plain("V", {{61, "Any"}, {44, "24"}, {49, "1"}})}, {{27, "Fifth"}, {25, "Any"}}),
      10);
  // The first bar shows the rules at work before they go: quarters of 60 on the fifth, which the
  // voice takes from the piece's scale rule.
  run.composer->ComposeUntil(0, 3839);
  for (const auto& c : run.log.composed) {
    EXPECT_EQ(c.note.duration, 60);
    EXPECT_EQ(c.note.pitch % 12, 7);
  }
  const size_t before = run.log.composed.size();
  // Every rhythm and scale rule is taken out, not just those in use, so there is no other rule to
  // fall back on. The loop relies on the file's instances keeping their places while their runtime
  // objects go.
  for (int32_t type : {GENWOLD_TYPE_RHYTHM_RULE, GENWOLD_TYPE_SCALE_RULE}) {
    genwold_File_Object* rules = run.file->FindObject(type);
    for (int32_t i = 0; i < rules->GetInstanceCount(); ++i)
      run.composer->RemoveRuntimeObject(rules->GetInstance(i), true);
  }
  // Both the voice and the piece hold pointers to rules. These must be null before composing goes
  // on, or they would point to removed objects.
  EXPECT_EQ(GenwoldVoice(&run, "V")->rhythmRule, nullptr);
  EXPECT_EQ(GenwoldVoice(&run, "V")->scaleRule, nullptr);
  EXPECT_EQ(run.composer->GetPiece()->scaleRule, nullptr);
  run.composer->ComposeUntil(3840, 4 * 3840 - 1);
  // Three bars remain, and without a rhythm rule each is filled by a single note of 240.
  ASSERT_EQ(run.log.composed.size(), before + 3);
  for (size_t i = before; i < run.log.composed.size(); ++i) {
    EXPECT_EQ(run.log.composed[i].note.duration, 240);
    EXPECT_EQ(run.log.composed[i].note.pitch, 60);
  }
}

TEST(Voice, MuteCancelsWaitingNoteOns) {
  GenwoldRun run;
  GenwoldStart(&run, Doc({Plain("V", {{49, "1"}})}), 11);
  run.composer->ComposeUntil(0, 3839);
  // Emptying the log stands for the player having taken the first bar, so what follows is still
  // waiting and can be cancelled.
  run.log.Clear();  // handed out
  run.composer->ComposeUntil(3840, 7679);
  ASSERT_EQ(NoteOnsOn(run.log, 0).size(), 4u);  // waiting
  GenwoldSet(&run, GENWOLD_TYPE_VOICE, "V", 50, "Yes");
  // Composing goes on while the voice is muted, so the empty result covers both the second bar's
  // cancelled notes and the third bar.
  run.composer->ComposeUntil(7680, 11519);
  EXPECT_TRUE(NoteOnsOn(run.log, 0).empty());
  GenwoldSet(&run, GENWOLD_TYPE_VOICE, "V", 50, "No");
  run.composer->ComposeUntil(11520, 15359);
  // Exactly one bar's worth: the voice is back, and the notes cancelled or passed over under the
  // mute are not made up for.
  EXPECT_EQ(NoteOnsOn(run.log, 0).size(), 4u);
}

TEST(Voice, ListeningAnswersMidiIn) {
  GenwoldRun run;
  GenwoldStart(
      &run,
      Doc({Plain("Ears",
                 {{69, "Listening"}, {49, "6"}, {61, "Unison"}, {64, "Root"}, {44, "11"}})}),
      12);
  // Without input the voice stays silent. The notes sent after this call are answered from tick
  // 960, the first not yet composed.
  run.composer->ComposeUntil(0, 959);
  EXPECT_TRUE(NoteOnsOn(run.log, 5).empty());
  run.composer->OnMidiInNote(true, 5, 64, 100);
  run.composer->OnMidiInNote(true, 5, 67, 90);  // already following 64: passes through
  run.composer->OnMidiInNote(false, 5, 64, 0);  // ends the followed note: a rest
  run.composer->OnMidiInNote(true, 4, 50, 90);  // another channel: not heard
  run.composer->ComposeUntil(960, 1919);
  std::vector<std::string> got;
  // The mask 0xE0 leaves the same value for note-offs (0x80) and note-ons (0x90), so one
  // comparison keeps both and drops controllers and program changes.
  for (const Event& e : run.log.Events())
    if ((e.Byte(0) & 0x0F) == 5 && (e.Byte(0) & 0xE0) == 0x80) got.push_back(GenwoldEventText(e));
  // The voice answers 64 with its own pitch 60 (3C) and velocity 64 (40), not the 100 that was
  // played. The 67 goes through as it came, 43 with velocity 5A, which is 90.
  EXPECT_EQ(got, (std::vector<std::string>{"960: 95 3C 40", "960: 95 43 5A", "960: 85 3C 7F"}));
  // Of the two notes pressed on channel index 5 one has been released, so one is still held. Input
  // is counted even where no voice listens, as on index 4.
  EXPECT_EQ(run.composer->heldInput.counts[5], 1);
  EXPECT_EQ(run.composer->heldInput.counts[4], 1);
}

TEST(Voice, NodeVelocity) {
  struct Case {
    int32_t p, q, low, high;
  };
  // The base velocity is 64. 80 percent gives 51.2, cut to 51. A q of 20 adds 0 to 19 percent, so
  // the top is 99 percent, 63.36 or 63. A negative q adds nothing. Results are kept within 1..127:
  // 500 percent would be 320, and 0 would turn the note-on into a note-off.
  const Case cases[] = {
      {80, 0, 51, 51}, {100, -5, 64, 64}, {80, 20, 51, 63}, {500, 0, 127, 127}, {0, 0, 1, 1}};
  for (const Case& c : cases) {
    SubPatternNode node;
    node.duration.p = c.p;
    node.duration.q = c.q;
    node.random = 1;
    std::set<int32_t> seen;
    // 500 draws over 20 possible percentages make it all but certain that both ends of the range
    // turn up.
    for (int i = 0; i < 500; ++i) seen.insert(node.Velocity(64));
    EXPECT_EQ(*seen.begin(), c.low) << c.p << " " << c.q;
    EXPECT_EQ(*seen.rbegin(), c.high) << c.p << " " << c.q;
  }
}

TEST(Voice, ATypeChangeGoesOnFromNow) {
  // A Listening voice that never heard a note becomes rhythmic: its first
  // note comes at the time of the change, not at the start of the run.
  GenwoldRun run;
  GenwoldStart(&run, Doc({Plain("V", {{69, "Listening"}, {49, "1"}})}), 13);
  run.composer->ComposeUntil(0, 2 * 3840 - 1);
  EXPECT_TRUE(NoteOnsOn(run.log, 0).empty());
  GenwoldSet(&run, GENWOLD_TYPE_VOICE, "V", 69, "Rhythmic");
  run.composer->ComposeUntil(2 * 3840, 3 * 3840 - 1);
  const std::vector<Event> ons = NoteOnsOn(run.log, 0);
  // Four quarters fill the third bar. Notes made up for the two silent bars would raise the count
  // or move the first tick.
  ASSERT_EQ(ons.size(), 4u);
  EXPECT_EQ(ons[0].tick, 2 * 3840);
}

TEST(Voice, PerTickControllers) {
  struct Case {
    const char* name;
    Params params;
    int32_t controller;
    std::vector<int32_t> first;  // the first values sent
    int32_t low, high;           // the range of all values
  };
  // The first LFO goes from 20 to 100 and back in a bar, 160 in 48 steps of 3.33: 20, 23.3, 26.7,
  // 30, cut to whole numbers. The sawtooth climbs 120 in 48 steps of 2.5 and jumps back before
  // reaching the top, so its highest value is 47 * 2.5 = 117.5, sent as 117. The stepping LFO
  // moves by 2 from 15 and stops at its bounds: 13, 11, then 10 instead of 9, and up again.
  const Case cases[] = {
      {"LFO over a bar",
       {{185, "1 - LFO (Min-Max-Min)"}, {184, "74"}, {186, "20"}, {187, "80"}, {212, "240"}},
       74,
       {20, 23, 26, 30, 33},
       20,
       100},
      {"sawtooth over a bar",
       {{205, "3 - Sawtooth (Min-Max)"}, {204, "?"}, {206, "0"}, {207, "120"}, {213, "240"}},
       11,
       {0, 2, 5, 7, 10},
       0,
       117},
      {"LFO stepping",
       {{185, "2 - LFO (Max-Min-Max)"}, {184, "1"}, {186, "10"}, {187, "5"}, {188, "2"}},
       1,
       {13, 11, 10, 12, 14},
       10,
       15},
      {"volume envelope", {{70, "0-50%=100 51-100%=50"}}, 7, {100, 73, 50}, 50, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenwoldRun run;
    GenwoldStart(&run, Doc({Plain("V", c.params)}), 14);
    GenwoldComposeInBlocks(&run, 1024);
    std::vector<int32_t> values;
    for (const Event& e : run.log.Events())
      if (e.Byte(0) == 0xB0 && e.Byte(1) == c.controller) values.push_back(e.Byte(2));
    // This must hold before the next line, which copies that many values from the front.
    ASSERT_GE(values.size(), c.first.size());
    EXPECT_EQ(std::vector<int32_t>(values.begin(), values.begin() + c.first.size()), c.first);
    EXPECT_EQ(*std::min_element(values.begin(), values.end()), c.low);
    EXPECT_EQ(*std::max_element(values.begin(), values.end()), c.high);
  }
}

TEST(Voice, DamperAndNoteFeedback) {
  // Damper release: the pedal lifts at 0.9 of every bar and goes down again
  // where a note reaches into the next bar.
  GenwoldRun run;
  GenwoldStart(&run, Doc({Plain("V", {{86, "100"}, {109, "Yes"}, {49, "1"}, {63, "Mixed"}})}), 15);
  GenwoldComposeInBlocks(&run, 1024);
  std::vector<std::string> lifts, presses;
  for (const Event& e : run.log.Events()) {
    // Controller 64 is the damper pedal; value 0 lifts it.
    if (e.Byte(0) != 0xB0 || e.Byte(1) != 64) continue;
    (e.Byte(2) == 0 ? lifts : presses).push_back(std::to_string(e.tick));
  }
  // 0.9 of a bar is 3840 * 0.9 = 3456, and the later lifts follow 3840 ticks apart, one for each
  // of the four bars.
  EXPECT_EQ(lifts, (std::vector<std::string>{"3456", "7296", "11136", "14976"}));
  ASSERT_FALSE(presses.empty());
  EXPECT_EQ(presses[0], "0");  // sent with the channel
  // Which bars get a press depends on the rhythm drawn, so only the place is checked: a bar line.
  for (size_t i = 1; i < presses.size(); ++i) EXPECT_EQ(std::stoll(presses[i]) % 3840, 0);

  // With note feedback every note-on and note-off carries what the voice
  // decided.
  GenwoldRun fed;
  // The steps are written out here because noteFeedback has to be set after the file is read and
  // before the composer is created.
  ZvRandom_UseFixedSeeds(16);
  fed.file = GenwoldRead(Doc({Plain("V", {{49, "1"}})}));
  fed.file->noteFeedback = 1;
  ZvPtrResult<Composer> c = Composer::Create(fed.file.get(), &fed.log, 0);
  ASSERT_TRUE(c.ok());
  fed.composer = ZvRef<Composer>::Adopt(c.ptr);
  GenwoldComposeInBlocks(&fed, 1024);
  // The note-off that ends the run comes from the composer, not a voice.
  ASSERT_EQ(fed.log.feedback.size(), 31u);
  for (size_t i = 0; i < fed.log.feedback.size(); ++i) {
    const NoteEventFeedback* f = fed.log.feedback[i].get();
    EXPECT_EQ(f->note, 60);
    // A note's end comes before the next note's start at the same tick, so the entries alternate,
    // beginning with a note-on.
    EXPECT_EQ(f->on, i % 2 == 0 ? 1 : 0);
    EXPECT_EQ(f->instance, GenwoldVoice(&fed, "V")->GetInstance());
    EXPECT_EQ(f->voiceType, VOICE_RHYTHMIC);
    // Index 4 is the one entry with a weight in the "Quarters" rule.
    EXPECT_EQ(f->state.rhythmIndex, 4);
    if (f->on) {
      EXPECT_EQ(f->state.pitchClass, 0);
      EXPECT_EQ(f->state.pitchSource, VOICE_PITCH_RULES);
    }
  }
}

TEST(Voice, RenamedLeaders) {
  GenwoldRun run;
  GenwoldStart(&run,
               Doc({Plain("Lead"), Plain("Echo", {{69, "Follows"}, {41, "Lead"}}),
                    Plain("Copy", {{69, "Repeat Bar"}, {138, "Lead"}})}),
               17);
  Voice* lead = GenwoldVoice(&run, "Lead");
  EXPECT_EQ(GenwoldVoice(&run, "Echo")->GetLeader(), lead);
  EXPECT_EQ(GenwoldVoice(&run, "Copy")->GetRepeatSource(), lead);
  // Setting the name alone does not tell the composer. InstanceRenamed has to follow, and it looks
  // up the links by name again.
  ASSERT_NE(lead->GetInstance()->name.Set("Lead 2"), nullptr);
  run.composer->InstanceRenamed(lead->GetInstance());
  // The others still ask for "Lead", a name no voice has now, so their links must be empty and the
  // follower list with them.
  EXPECT_EQ(GenwoldVoice(&run, "Echo")->GetLeader(), nullptr);
  EXPECT_EQ(GenwoldVoice(&run, "Copy")->GetRepeatSource(), nullptr);
  EXPECT_TRUE(lead->GetFollowers().empty());
  // Removing a voice while playing leaves no link to it.
  ASSERT_NE(lead->GetInstance()->name.Set("Lead"), nullptr);
  run.composer->InstanceRenamed(lead->GetInstance());
  // Renaming back restores the link, since the follower kept the name it asks for.
  EXPECT_EQ(GenwoldVoice(&run, "Echo")->GetLeader(), lead);
  // The lead pointer must not be used after this call; the checks below look the voice up by name.
  run.composer->RemoveRuntimeObject(lead->GetInstance(), true);
  EXPECT_EQ(GenwoldVoice(&run, "Lead"), nullptr);
  EXPECT_EQ(GenwoldVoice(&run, "Echo")->GetLeader(), nullptr);
  EXPECT_EQ(GenwoldVoice(&run, "Copy")->GetRepeatSource(), nullptr);
  // Composing a bar with both dependent voices left without a source shows that an empty link is
  // handled.
  run.composer->ComposeUntil(0, 3839);
}
