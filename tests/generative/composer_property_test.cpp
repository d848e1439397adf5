// Seeded properties of whole runs: the full-feature fixture over many seeds,
// the harmony scan that stops early against the full scan, hostile values,
// and composing without allocating once warm.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "generative/composer.h"
#include "tests/common/alloc_count.h"
#include "tests/generative/genwold_compose_helper.h"
#include "tests/generative/genwold_test_helper.h"

namespace {

using Event = ComposerEventLog::Event;

// Every data byte below 128, and every note-off pairs with an earlier
// note-on of its key and channel (so none comes before its note-on).
void CheckStream(const std::vector<Event>& events) {
  // Counts rather than flags, because a key may be struck again while it still sounds: two
  // note-ons of key 60 on channel 0 bring its count to 2, and both need a note-off.
  int32_t open[16][128] = {};
  for (const Event& e : events) {
    // A failed ASSERT leaves only this function, so after the first bad event the caller still
    // runs its own checks, while the count at the end is skipped.
    ASSERT_GE(e.Byte(0), 0x80) << GenwoldEventText(e);
    // Bounded by the event's own length, so a message with one data byte is not judged by a second
    // byte it doesn't have.
    for (int32_t i = 1; i < e.length; ++i) ASSERT_LT(e.Byte(i), 0x80) << GenwoldEventText(e);
    const int32_t kind = e.Byte(0) & 0xF0, channel = e.Byte(0) & 0x0F, key = e.Byte(1);
    // By the MIDI convention, a note-on of velocity 0 is a note-off. Bytes 0x93 60 0 give kind
    // 0x90 and channel 3, fail this test for their third byte and so close key 60 in the branch
    // below.
    if (kind == 0x90 && e.Byte(2) > 0) {
      ++open[channel][key];
    } else if (kind == 0x80 || kind == 0x90) {
      ASSERT_GT(open[channel][key], 0) << "note-off without a note-on: " << GenwoldEventText(e);
      --open[channel][key];
    }
  }
  // Holds only if the stream was composed to its end or the voices were stopped first; a run cut
  // off in the middle of a note fails here.
  for (auto& channel : open)
    for (int32_t n : channel) EXPECT_EQ(n, 0) << "a note still sounds at the end";
}

// Lengths in ticks, fractions of the 240-tick bar the caller passes: 180 is three quarters of it,
// 15 a sixteenth.
const int32_t kDurations[] = {240, 180, 120, 90, 60, 45, 30, 20, 15};

bool TableOrBarRest(const VoiceComposedNote& n, int64_t bar) {
  for (int32_t d : kDurations)
    if (n.duration == d) return true;
  // A length outside the table passes only if it reaches exactly to a bar line: a start of 200 and
  // a duration of 40 end at 240, remainder 0, while a start of 190 leaves 230 and fails.
  return (n.start + n.duration) % bar == 0;
}

}  // namespace

TEST(ComposerProperties, FullFeatureOverSeeds) {
  // The fixture's scales: Bass plays minor pentatonic, the others major.
  const std::vector<int32_t> major = {0, 2, 4, 5, 7, 9, 11}, pentatonic = {0, 3, 5, 7, 10};
  struct Band {
    int32_t low, high;
  };
  // Inclusive pitch limits by voice name. The lookup below uses at(), which throws for an unknown
  // name, so a new voice in the fixture that takes its pitches from the rules needs an entry here.
  const std::map<std::string, Band> bands = {{"Lead", {60, 84}},  {"Bass", {36, 60}},
                                             {"Pad", {48, 72}},   {"Echo", {33, 57}},
                                             {"Again", {55, 79}}, {"Ears", {60, 72}}};
  const std::string text = GenwoldFixture("full_feature.genwold");
  // Totals over all 24 seeds. The checks after the loop use them to prove that the conditions
  // inside it really let notes through.
  int64_t notes = 0, ruleNotes = 0, chordNotes = 0;
  for (uint32_t seed = 100; seed < 124; ++seed) {
    SCOPED_TRACE(seed);
    GenwoldRun run;
    GenwoldStart(&run, text, seed);
    GenwoldComposeInBlocks(&run, 1024);
    CheckStream(run.log.Events());
    const int32_t root = run.composer->GetPiece()->root;
    for (const auto& c : run.log.composed) {
      const std::string name = c.voice->GetName();
      const VoiceComposedNote& n = c.note;
      ASSERT_GE(n.duration, 1);
      // Other voice types may have lengths that fit neither the table nor the bar, so they are
      // left out of this check.
      if (c.voice->GetType() == VOICE_RHYTHMIC || c.voice->GetType() == VOICE_REPEAT_BAR) {
        EXPECT_TRUE(TableOrBarRest(n, 240)) << name << " " << n.start << "+" << n.duration;
      }
      // Rests are composed too. Their length has been checked above, but they have no pitch to
      // check.
      if (!n.isNote) continue;
      ++notes;
      chordNotes += n.layer > 0;
      // Band and scale bind only pitches drawn from the rules. This also keeps voices with other
      // pitch sources away from the lookup that throws.
      if (c.state.pitchSource != VOICE_PITCH_RULES) continue;
      ++ruleNotes;
      const Band band = bands.at(name);
      EXPECT_GE(n.pitch, band.low) << name;
      EXPECT_LE(n.pitch, band.high) << name;
      const auto& scale = name == "Bass" ? pentatonic : major;
      // The % operator keeps the sign of the dividend, so a pitch below the root needs the second
      // step: pitch 58 with root 60 gives -2, then 10, which is the right class.
      const int32_t cls = ((n.pitch - root) % 12 + 12) % 12;
      EXPECT_NE(std::find(scale.begin(), scale.end(), cls), scale.end()) << name << " " << n.pitch;
    }
  }
  EXPECT_GT(ruleNotes, 1000);
  EXPECT_GT(chordNotes, 100);
  // Strictly greater, so at least one note must have come from another pitch source than the
  // rules.
  EXPECT_GT(notes, ruleNotes);

  // One seed gives the same bytes twice.
  GenwoldRun a, b;
  GenwoldStart(&a, text, 7);
  GenwoldComposeInBlocks(&a, 1024);
  GenwoldStart(&b, text, 7);
  GenwoldComposeInBlocks(&b, 1024);
  EXPECT_EQ(GenwoldEventTexts(a.log), GenwoldEventTexts(b.log));
  // Two empty runs would compare equal as well; this makes the comparison mean something.
  EXPECT_GT(a.log.Events().size(), 500u);
}

TEST(ComposerProperties, HarmonyScanFromTheEndEqualsFullScan) {
  // Chords that start late make the note lists run out of time order.
  const std::string dense = GenwoldDocText({
      {GENWOLD_TYPE_PIECE, "Piece", {{10, "140"}, {11, "0"}, {15, "40"}, {291, "No"}}},
      {GENWOLD_TYPE_VOICE,
       "A",
       {{192, "3"}, {197, "Beats (60ths of a)"}, {194, "30"}, {199, "200"}, {56, "0"}, {57, "0"}}},
      {GENWOLD_TYPE_VOICE, "B", {{192, "2"}, {43, "48"}, {56, "0"}}},
      {GENWOLD_TYPE_VOICE,
       "C",
       {{69, "Ambient"},
        {33, "Beats (60ths of a)"},
        {36, "100"},
        {37, "400"},
        {34, "0"},
        {35, "60"}}},
  });
  for (const std::string& text : {GenwoldFixture("full_feature.genwold"), dense}) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(seed);
      GenwoldRun early, full;
      GenwoldStart(&early, text, seed);
      GenwoldStart(&full, text, seed);
      // The only difference between the two runs, set before the first block is composed, so
      // differing events can only come from the scan.
      full.composer->fullHarmonyScan = true;
      GenwoldComposeInBlocks(&early, 1024);
      GenwoldComposeInBlocks(&full, 1024);
      EXPECT_EQ(GenwoldEventTexts(early.log), GenwoldEventTexts(full.log));
    }
  }
}

TEST(ComposerProperties, HostileDocumentsCompose) {
  // Values a composer meets in documents from anywhere: controller numbers
  // and values out of range, bends that add up past 14 bits, pitches out of
  // MIDI range, ranges below 0, notes of no length, very long histories.
  auto wild = [](const char* tempo, const char* range, const char* depth, const char* duration) {
    // The four arguments fill fields 10 and 11 of the piece and fields 192 and 37 of Tiny; all
    // else is the same in both wild cases. Echo and Copy refer to Tiny by name, so renaming it
    // would change what they test.
    return GenwoldDocText({
        {GENWOLD_TYPE_RHYTHM_RULE, "Fast", {{8, "0 0 0 0 0 0 0 0 1"}}},
        {GENWOLD_TYPE_PIECE, "Piece", {{10, tempo}, {11, range}, {15, "2000000000"}, {16, "-5"}}},
        {GENWOLD_TYPE_VOICE, "CC", {{297, "Yes"},    {298, "999"},
                                    {299, "Yes"},    {300, "-3"},
                                    {301, "Yes"},    {302, "200"},
                                    {292, "300"},    {294, "-1"},
                                    {184, "500"},    {185, "0 - Random Drift"},
                                    {188, "100000"}, {190, "0"},
                                    {204, "?"},      {205, "3 - Sawtooth (Min-Max)"},
                                    {213, "7"},      {140, "8191"},
                                    {150, "8191"},   {149, "1000"},
                                    {151, "0"},      {43, "2000000000"},
                                    {44, "-40"},     {63, "Fast"}}},
        {GENWOLD_TYPE_VOICE, "Tiny", {{69, "Ambient"}, {33, "Beats (60ths of a)"},
                                      {36, "0"},       {37, duration},
                                      {34, "-10"},     {35, "0"},
                                      {192, depth},    {197, "Seconds (thousandths of a)"},
                                      {194, "-500"},   {53, "0"},
                                      {54, "-3"},      {56, "0"},
                                      {57, "0"},       {137, "100"},
                                      {39, "100"},     {147, "-1000"},
                                      {148, "1000"},   {146, "1000"},
                                      {43, "-50"},     {193, "60"}}},
        {GENWOLD_TYPE_VOICE,
         "Echo",
         {{69, "Follows"},
          {41, "Tiny"},
          {101, "Interval Within Scale Rule"},
          {42, "60"},
          {98, "2000000000"},
          {100, "-100"},
          {99, "Full seconds"}}},
        {GENWOLD_TYPE_VOICE,
         "Pat",
         {{69, "Fixed Pattern"},
          {51, "<100 F-300 0 1 1 500 2 -2> <5 B 1 99999999>"},
          {80, "1000"},
          {81, "1"},
          {64, "Nothing"},
          {48, "D200"},
          {49, "-7"}}},
        {GENWOLD_TYPE_VOICE, "Copy", {{69, "Repeat Bar"}, {138, "Tiny"}, {38, "100"}, {39, "0"}}},
    });
  };
  struct Case {
    std::string name;
    std::string text;
  };
  const Case cases[] = {{"hostile_values", GenwoldFixture("hostile_values.genwold")},
                        {"hostile_unterminated", GenwoldFixture("hostile_unterminated.genwold")},
                        // Tempo 1 with 64 chord layers of the shortest notes; tempo 800.
                        {"wild slow", wild("4000", "-9999", "64", "0")},
                        {"wild fast", wild("4000", "0", "8", "30")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenwoldRun run;
    GenwoldStart(&run, c.text, 5);
    GenwoldComposeInBlocks(&run, 1024, 60.0);
    // Must come before CheckStream, which fails on any key still open.
    run.composer->StopAll(false, 0);
    CheckStream(run.log.Events());
    EXPECT_GE(run.composer->GetPiece()->effectiveTempo, 1.0);
    EXPECT_LE(run.composer->GetPiece()->effectiveTempo, 800.0);
    EXPECT_GT(run.End(), 0);
    for (auto* v = run.composer->Voices().Head(); v; v = v->next) {
      EXPECT_GE(v->element->GetChannel(), 0);
      EXPECT_LE(v->element->GetChannel(), 15);
    }
  }
  // The hostile fixture's mends: tempo 1, channel 40 automatic, 64 layers.
  GenwoldRun run;
  GenwoldStart(&run, GenwoldFixture("hostile_values.genwold"), 1);
  EXPECT_EQ(run.composer->TicksPerMinute(), 960);
  EXPECT_EQ(GenwoldVoice(&run, "Loud")->GetChannel(), 0);
  GenwoldComposeInBlocks(&run, 1024, 60.0);
  int32_t highest = 0;
  for (const auto& n : run.log.composed) highest = std::max(highest, n.note.layer);
  // Layers count from 0, so 64 of them end at 63.
  EXPECT_EQ(highest, 63);
}

namespace {

// Keeps nothing: what steady composing costs without an owner's storage.
class CountingOwner : public ComposerOwner {
 public:
  bool QueueComposedEvent(int64_t, uint32_t, int32_t, int32_t, NoteEventFeedback* f) override {
    ++events;
    // The feedback may be null. Destroying it at once keeps objects from piling up during the
    // measured stretch.
    if (f) f->Destroy(1);
    return true;
  }
  void CancelNoteOns(int32_t) override {}
  int64_t events = 0;
};

}  // namespace

TEST(ComposerProperties, SteadyComposingAllocatesNothing) {
  ZvRandom_UseFixedSeeds(3);
  ZvRef<genwold_File> file = GenwoldRead(GenwoldFixture("full_feature.genwold"));
  CountingOwner owner;
  ZvPtrResult<Composer> made = Composer::Create(file.get(), &owner, 0);
  ASSERT_TRUE(made.ok());
  ZvRef<Composer> composer = ZvRef<Composer>::Adopt(made.ptr);
  // Ticks in 1024 frames at 44,100 Hz, rounded down: 115,200 ticks a minute give 44. The result
  // must be at least 1, or the loops below would never advance; 960 ticks a minute would already
  // give 0.
  const int64_t block = 1024 * composer->TicksPerMinute() / 44100 / 60;
  int64_t t = 0;
  // Warm: the note pool has grown to what the history holds.
  for (; t < composer->GetEndTicks() / 2; t += block) composer->ComposeUntil(t, t + block - 1);
  const int64_t before = ZvTestAllocationCount();
  const int64_t eventsBefore = owner.events;
  // Goes on from the same t, since the warm state belongs to this position in the piece. The last
  // block that would reach the end is left out, so only steady composing is measured.
  for (; t + block < composer->GetEndTicks(); t += block) composer->ComposeUntil(t, t + block - 1);
  EXPECT_EQ(ZvTestAllocationCount() - before, 0);
  // Without enough events in the second half, an allocation count of zero would prove nothing.
  EXPECT_GT(owner.events - eventsBefore, 200);
}
