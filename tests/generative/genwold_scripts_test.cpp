// Scripts of a playing document: the triggers (start, bar, composed, stop,
// MIDI in), the engine functions as a script sees them, and scripts that
// fail or run away while the piece plays on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generative/composer.h"
#include "generative/fx_genwold.h"
#include "generative/playing_file.h"
#include "generative/zv_lua_engine.h"
#include "generative/zv_random.h"
#include "tests/generative/genwold_compose_helper.h"
#include "tests/generative/genwold_test_helper.h"
#include "tests/generative/genwold_unit_helper.h"

namespace {

using Strings = std::vector<std::string>;

// The drum fixture's piece and kick with scripts added to them.
std::string DrumWith(std::vector<std::pair<int32_t, std::string>> pieceScripts,
                     std::vector<std::pair<int32_t, std::string>> voiceScripts,
                     const std::string& length = "8") {
  // A tempo range of 0 fixes the tempo at 120, so a beat is 500 ms and a bar of four is 2 s. The
  // default length of 8 s therefore holds four bars and sixteen kicks, the numbers that the tests
  // count on.
  GenwoldTestInstance piece{
      GENWOLD_TYPE_PIECE, "Piece", {{10, "120"}, {11, "0"}, {15, length}, {291, "No"}, {19, "C"}}};
  // A script is one more numbered parameter, and the number decides which trigger it feeds: 314,
  // for example, is the bar trigger of the piece and 316 that of the voice.
  for (auto& p : pieceScripts) piece.params.push_back(p);
  GenwoldTestInstance kick{GENWOLD_TYPE_VOICE,
                           "Kick",
                           {{48, "D036-Kick Drum 1"},
                            {56, "0"},
                            {57, "0"},
                            {63, "Quarters"},
                            {65, "0-100%=64"},
                            {66, "0-100%=0"},
                            {67, "0-100%=0"},
                            {68, "0-100%=0"}}};
  for (auto& p : voiceScripts) kick.params.push_back(p);
  // Element 4 is the sole one with a weight, so the rhythm can draw nothing but quarter notes. The
  // kick refers to this rule by its name, which must match.
  return GenwoldDocText({{GENWOLD_TYPE_RHYTHM_RULE, "Quarters", {{8, "0 0 0 0 1 0 0 0 0"}}},
                         piece,
                         kick});
}

// The script output of a document, each piece without the line feed the
// list adds.
Strings Output(genwold_File* file) {
  Strings out;
  for (std::string& line : file->TakeOutputLines()) out.push_back(line.substr(0, line.size() - 1));
  return out;
}

// Output pieces joined into printed lines.
Strings Lines(const Strings& pieces) {
  // Starts with one empty line so that there is a last line to append to.
  Strings lines(1);
  for (const std::string& p : pieces) {
    if (p == "\n") {
      lines.push_back("");
    } else {
      lines.back() += p;
    }
  }
  // Removes the line opened after the last line feed: "bar", tab, "1", line feed gives "bar\t1"
  // and an empty line, which goes. No pieces at all give an empty list. Text without a closing
  // line feed would be lost.
  lines.pop_back();
  return lines;
}

// Output collection and the random seeds are global, outside any one document, so the fixture sets
// what the tests need and puts it back after each of them.
class ScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override { ZvLuaEngine_SetOutputCollection(true); }
  void TearDown() override {
    ZvLuaEngine_SetOutputCollection(false);
    // Undoes the fixed seeds that a test may have chosen, so they do not carry over into the next
    // one.
    ZvRandom_UseClockSeeds();
  }
};

}  // namespace

TEST_F(ScriptsTest, BarTriggerHearsEveryBarOfTheRunAndNoMore) {
  GenwoldUnitRig rig;
  rig.Start(DrumWith({{314, "function kq_trigger_bar(b) print(\"bar\", b) end"}}, {}));
  // Goes 4 s beyond the end of the piece, so a trigger call for a fifth bar would show up.
  rig.PlayUntil(12000);
  // Each printed value, each tab and the line feed arrive as pieces of their own, so one call to
  // print with two values gives four.
  EXPECT_EQ(Output(rig.unit->Document()),
            (Strings{"bar", "\t", "1", "\n", "bar", "\t", "2", "\n", "bar", "\t", "3", "\n", "bar",
                     "\t", "4", "\n"}));
  EXPECT_EQ(rig.NoteOns().size(), 16u);
}

TEST_F(ScriptsTest, ASyntaxErrorIsReportedAndBindsNoTrigger) {
  GenwoldUnitRig rig;
  // The closing parenthesis of print is missing, so the script does not compile and the function
  // is never defined.
  rig.Start(DrumWith({{314, "function kq_trigger_bar(b) print(b end"}}, {}));
  rig.PlayUntil(3000);
  const Strings out = Output(rig.unit->Document());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "lua");
  // A reverse search limited to position 0 tests for a prefix. The rest of the message is left
  // open.
  EXPECT_EQ(out[1].rfind("[string \"?\"]:1:", 0), 0u) << out[1];
  EXPECT_EQ(out[2], "\n");
  Composer* composer = rig.unit->Document()->GetPlayingFile()->GetComposer();
  EXPECT_FALSE(composer->GetPiece()->HasBarTrigger());
  // Kicks at 0, 500 and so on up to 3000 ms make seven, the one at the limit included: the broken
  // script costs no notes.
  EXPECT_EQ(rig.NoteOns().size(), 7u);
}

TEST_F(ScriptsTest, AComposedTriggerSendsAControllerThatFollowsEachPitch) {
  GenwoldUnitRig rig;
  rig.Start(GenwoldDocText(
      {{GENWOLD_TYPE_SCALE_RULE, "Major", {{7, "1 0 1 0 1 1 0 1 0 1 0 1"}}},
       {GENWOLD_TYPE_PIECE, "Piece", {{10, "120"}, {11, "0"}, {15, "8"}, {291, "No"}, {19, "C"},
                                      {27, "Major"}}},
       {GENWOLD_TYPE_VOICE,
        "Melody",
        {{48, "001-Acoustic Grand Piano"},
         {49, "3"},
         {56, "0"},
         {57, "0"},
         {322, "function kq_trigger_composed(isNote, channel, pitch, velocity)\n"
               "  if isNote then genwold_Trigger_EmitMidiCC(channel, 74, pitch) end\n"
               "  genwold_Trigger_EmitMidiCC(17, 74, 1)\n"  // no channel 17: nothing
               "end"}}}}));
  rig.PlayUntil(8100);
  std::vector<std::string> notes, controllers;
  // Notes and controllers are both written as pitch@time, so comparing the lists checks number,
  // order, pitch and time at once. Status 0xB2 is a control change on channel 3, whose number is 2
  // when counted from zero.
  for (const GenwoldUnitEvent& e : rig.events) {
    if (e.IsNoteOn()) notes.push_back(std::to_string(e.Byte(1)) + "@" + std::to_string(e.ms));
    if (e.Byte(0) == 0xB2 && e.Byte(1) == 74)
      controllers.push_back(std::to_string(e.Byte(2)) + "@" + std::to_string(e.ms));
  }
  EXPECT_GE(notes.size(), 8u);
  EXPECT_EQ(controllers, notes);
  // The low four bits hold the channel counted from zero, so the melody's channel 3 is 2 and
  // nothing may lie above it.
  for (const GenwoldUnitEvent& e : rig.events) EXPECT_LE(e.Byte(0) & 0x0F, 2) << e.Text();
}

TEST_F(ScriptsTest, AnEndlessBarLoopReturnsAndTheNotesGoOn) {
  GenwoldUnitRig rig;
  // Both the piece and the kick run away in their first bar. The print before the loop proves that
  // the piece's trigger was really entered.
  rig.Start(DrumWith({{314, "function kq_trigger_bar(b) print(b) while true do end end"}},
                     {{316, "function kq_trigger_bar(b) while true do b = b + 1 end end"}}));
  rig.PlayUntil(9000);
  std::vector<int64_t> ons;
  for (const GenwoldUnitEvent& e : rig.NoteOns()) ons.push_back(e.ms);
  ASSERT_EQ(ons.size(), 16u);
  // The sixteenth kick falls at 15 * 500 ms, so the loops neither dropped nor delayed the end of
  // the run.
  EXPECT_EQ(ons.back(), 7500);
  // The first bar ran away; the triggers were unbound then.
  EXPECT_EQ(Lines(Output(rig.unit->Document())).front(), "1");
  genwold_File* file = rig.unit->Document();
  Composer* composer = file->GetPlayingFile()->GetComposer();
  // Piece and voice hold their own bar triggers, so both have to be checked.
  EXPECT_FALSE(composer->GetPiece()->HasBarTrigger());
  EXPECT_FALSE(composer->FindVoice("Kick")->HasBarTrigger());
}

TEST_F(ScriptsTest, APatternSearchThatWouldNotEndUnbindsItsBarTrigger) {
  // Found inputs: Lua's own matcher overflowed the stack on the first and ran
  // for hours on the second, on the render path.
  const char* const searches[] = {
      "string.find(string.rep('a', 200000), string.rep('a?', 200000))",
      "string.find(string.rep('a', 30), string.rep('a?', 30) .. string.rep('a', 30) .. 'b')",
  };
  for (const char* search : searches) {
    SCOPED_TRACE(search);
    GenwoldUnitRig rig;
    // The print behind the search would show "on" if the search ever returned to the script.
    rig.Start(DrumWith(
        {{314, std::string("function kq_trigger_bar(b) print(b) ") + search + " print('on') end"}},
        {}));
    rig.PlayUntil(9000);
    EXPECT_EQ(rig.NoteOns().size(), 16u);  // the notes go on
    // The first bar printed, then one line says why the trigger stopped.
    const Strings lines = Lines(Output(rig.unit->Document()));
    // Exactly two lines: neither "on" nor the number of a second bar may appear.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "1");
    EXPECT_EQ(lines[1].rfind("lua", 0), 0u) << lines[1];
    Composer* composer = rig.unit->Document()->GetPlayingFile()->GetComposer();
    EXPECT_FALSE(composer->GetPiece()->HasBarTrigger());
  }
}

TEST_F(ScriptsTest, EngineFunctionsAsAScriptSeesThem) {
  // Parameter names match whatever their case. Objects count from 1, so with one voice both 0 and
  // 2 give nil. Rule elements count from 0, and an index past the end, or a name sought under the
  // wrong rule type, gives -1.
  const char* script = R"(function kq_trigger_start()
  print(genwold_Trigger_Parameter_Get("Tempo"), genwold_Trigger_Parameter_Get("tempo range"))
  print(genwold_Trigger_Parameter_Get_AsNumber("Piece Length"), genwold_Trigger_Parameter_Get("No Such"))
  genwold_Trigger_Parameter_Set("Piece Gap", "2")
  print(genwold_Trigger_Parameter_Get("Piece Gap"))
  print(genwold_Trigger_GetChannel(), genwold_Trigger_GetBarDuration())
  print(genwold_Trigger_GetRuleElement("Rhythm Rule", "Quarters", 4),
        genwold_Trigger_GetRuleElement("Rhythm Rule", "Quarters", 9),
        genwold_Trigger_GetRuleElement("Scale Rule", "Quarters", 0))
  genwold_Trigger_SetRuleElement("Rhythm Rule", "Quarters", 2, 254)
  genwold_Trigger_SetRuleElement("Rhythm Rule", "Quarters", 99, 1)
  print(genwold_Trigger_GetRuleElement("Rhythm Rule", "Quarters", 2))
  print(genwold_Trigger_Object_GetCount("Voice"), genwold_Trigger_Object_GetCount("Nothing"),
        genwold_Trigger_Object_GetCount("Next Note Rule"))
  print(genwold_Trigger_Object_GetName("Voice", 1), genwold_Trigger_Object_GetName("Voice", 2),
        genwold_Trigger_Object_GetName("Voice", 0))
  print(genwold_Trigger_Object_Parameter_Get("Voice", 1, "Patch"))
  genwold_Trigger_Object_Parameter_Set("Voice", 1, "Pitch", "40")
  print(genwold_Trigger_Object_Parameter_Get("Voice", 1, "Pitch"))
  print(genwold_Trigger_GetPieceElapsedPercent())
  print(genwold_Trigger_GetEnvelopePercent("Voice", "Kick", "Velocity", 50),
        genwold_Trigger_GetEnvelopePercent("Voice", "Kick", "Velocity", 101),
        genwold_Trigger_GetEnvelopePercent("Voice", "Kick"))
  genwold_Trigger_SetEnvelopePercent("Voice", "Kick", "Velocity", 50, 300)
  print(genwold_Trigger_GetEnvelopePercent("Voice", "Kick", "Velocity", 50))
  genwold_Trigger_EmitMidiCC(1, 7, 100)
  genwold_Trigger_EmitMidiCC(0, 7, 100)
  genwold_Trigger_EmitMidiCC(1, 128, 100)
  genwold_Trigger_EmitListeningNote(true, 60, 100)
end)";
  // Each trigger comes from its own script parameter.
  const char* bar = R"(function kq_trigger_bar(b)
  print("bar", b, genwold_Trigger_GetPieceElapsedPercent(), genwold_Trigger_GetChannel())
end)";
  GenwoldUnitRig rig;
  rig.Start(DrumWith({{312, script}, {314, bar}}, {{316, "function kq_trigger_bar(b)\n"
                                              "print('kick', genwold_Trigger_GetChannel(),\n"
                                              "genwold_Trigger_Parameter_Get('Pitch'),\n"
                                              "genwold_Trigger_GetPieceElapsedPercent())\n"
                                              "end"}}));
  // Just past the start of the second bar at 2000 ms, so each bar trigger runs twice.
  rig.PlayUntil(2100);
  // One line for each print, in the order of the calls. Weights and envelope values are capped at
  // 127, so setting 254 or 300 reads back as 127. The bar lines show 25 percent at bar 2, since 2
  // of 8 s have passed. The piece reports channel 0 and the kick 10. The pitch of 40 that the
  // start script set is what the kick's own script reads.
  const Strings want = {"120\t0",
                        "8\tnil",
                        "2",
                        "0\t240",
                        "127\t-1\t-1",
                        "127",
                        "1\t0\t1",
                        "Kick\tnil\tnil",
                        "D036-Kick Drum 1",
                        "40",
                        "0",
                        "64\t-1\tnil",
                        "127",
                        "bar\t1\t0\t0",
                        "kick\t10\t40\t0",
                        "bar\t2\t25\t0",
                        "kick\t10\t40\t25"};
  EXPECT_EQ(Lines(Output(rig.unit->Document())), want);
  // The controller went out with the first block; the bad ones did not.
  ASSERT_FALSE(rig.events.empty());
  // Control change on channel 1, controller 7, value 0x64 = 100.
  EXPECT_EQ(rig.TimesOf("B0 07 64"), std::vector<int64_t>{0});
  // Counts on whatever channel, as the mask removes it, so the call with channel 0 would be found
  // even if it went out on another one.
  int controllers7 = 0;
  for (const GenwoldUnitEvent& e : rig.events)
    if ((e.Byte(0) & 0xF0) == 0xB0 && e.Byte(1) == 7 && e.Byte(2) == 100) ++controllers7;
  EXPECT_EQ(controllers7, 1);
  // The set weight reached the rhythm rule the kick plays by.
  Composer* composer = rig.unit->Document()->GetPlayingFile()->GetComposer();
  // The 254 was capped at 127, and the full weight of 127 is held as 1 << 24.
  EXPECT_EQ(composer->FindVoice("Kick")->rhythmRule->Weight(2), 1 << 24);
}

TEST_F(ScriptsTest, StopAndMidiInTriggers) {
  const std::string text = DrumWith(
      {{320, "function kq_trigger_stop() print('stop') end"},
       {315, "function kq_trigger_midiin_cc(c, n, v) print('cc', c, n, v) end"},
       {318, "function kq_trigger_midiin_note(on, c, n, v) print('note', on, c, n, v) end"}},
      {{319, "function kq_trigger_midiin_note(on, c, n, v) print('kick note', on, c, n) end"}},
      "2");
  ZvRandom_UseFixedSeeds(3);
  ZvRef<genwold_File> file = GenwoldRead(text);
  ASSERT_TRUE(file);
  // Plays the document directly instead of through the rig, because the test hands its own chain
  // of input events to Process.
  ASSERT_EQ(file->Play(0, 0, nullptr, nullptr), ZV_OK);
  QelMomREvent on, cc, off;
  // The bytes are packed from the low end: status 0x91, then pitch 0x3C = 60, then velocity 0x7F =
  // 127. The 1 in the status is channel 2 because channels count from zero there.
  on.data = 0x7F3C91;  // channel 2
  on.length = 3;
  // The second byte holds the controller number and the third its value, 0x40 = 64.
  cc.data = 0xB0 | 0x0100 | 0x400000;  // controller 1 = 64 on channel 1
  cc.length = 3;
  off.data = 0x003C91;  // a note-on of velocity 0 ends the note
  off.length = 3;
  // Process receives the first event and reaches the others through the links, in the order
  // note-on, controller, note-off.
  on.next = &cc;
  cc.next = &off;
  ASSERT_EQ(file->Process(0, 100, nullptr, nullptr, 0, nullptr, GENWOLD_PROCESS_MIDI_IN, &on),
            ZV_OK);
  // The events are local variables, so the links are cleared once the call that needed them is
  // done.
  on.next = nullptr;
  cc.next = nullptr;
  // A note that does not come from the input reaches the piece only.
  file->OnMidiInNote(true, 4, 50, 90, false);
  // The run ends at 2 s (3840 ticks at 120): its objects' stop triggers run.
  ASSERT_EQ(file->Process(100, 5000, nullptr, nullptr, 0, nullptr, 0, nullptr), ZV_OK);
  // The stop trigger has run by now through the end of the run. The single "stop" below shows that
  // StopPlaying does not run it again.
  EXPECT_EQ(file->GetPlayState(), PLAYING_FILE_RESTING);
  file->StopPlaying();
  // The note-off is reported with velocity 127 although its byte is 0. Channel 4 given to
  // OnMidiInNote prints as 5, since it counts from zero there. The controller has no line from the
  // kick, which has no script for it.
  const Strings want = {"note\ttrue\t2\t60\t127", "kick note\ttrue\t2\t60",
                        "cc\t1\t1\t64",           "note\tfalse\t2\t60\t127",
                        "kick note\tfalse\t2\t60", "note\ttrue\t5\t50\t90",
                        "stop"};
  EXPECT_EQ(Lines(Output(file.get())), want);
}

TEST_F(ScriptsTest, OutputIsDroppedWhileCollectionIsOff) {
  // Turns off what SetUp turned on, before the document can print anything.
  ZvLuaEngine_SetOutputCollection(false);
  GenwoldUnitRig rig;
  rig.Start(DrumWith({{314, "function kq_trigger_bar(b) print('bar', b) end"}}, {}));
  rig.PlayUntil(3000);
  // By 3000 ms the bar trigger has run for two bars, so with collection on there would be output
  // to take.
  EXPECT_TRUE(rig.unit->Document()->TakeOutputLines().empty());
}
