// Effect-line and module-set texts: the exact texts, reading with its
// failures, graphs the unit factory refuses, and a line graph sent to a
// running synthesiser.
#include "synth_editor/effect_texts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fx/fx_factory.h"
#include "fx/fx_graph.h"
#include "sound/qel_mom_rsoft.h"
#include "tests/common/linear_work.h"
#include "tests/sound/player_rig.h"
#include "tests/sound/synth_test.h"

namespace {

const std::string kHalf = "<fxm><unit t=\"amplifier\" p=\"1024=.5;\"/></fxm>";
const std::string kRev = "<fxm><unit t=\"reverb\"/></fxm>";
// A junction fed from a node after it: no graph unit takes it.
const std::string kBad = "<fxm><unit t=\"j\" i=\"4,1.\"/></fxm>";

// Graph checks that accept everything but "bad", counting the calls.
int g_checks = 0;
// The text comes as a pointer and a length, so it is copied into a string before the search. The
// count lives outside the object, so a test has to reset it before the reading it wants to count.
bool CountingCheck(const char* text, size_t length, uintptr_t) {
  ++g_checks;
  return std::string(text, length).find("bad") == std::string::npos;
}

}  // namespace

// The global graph is written bare, while a line's graph gets one space on each side and a newline
// after its closing tag. Slots without text leave no trace, so an empty object still gives the
// bare element.
TEST(QelSynvaleEffects, WrittenText) {
  QelSynvaleEffects e;
  std::string out;
  e.WriteEffects(&out);
  EXPECT_EQ(out, "<effects a=\"1\"></effects>");
  e.SetText(QelSynvaleEffects::kGlobal, "G", 1);
  e.SetText(QelSynvaleEffects::LineSlot(3), "X", 1);
  e.WriteEffects(&out);
  EXPECT_EQ(out, "<effects a=\"1\">G<fxline line=\"3\"> X </fxline>\n</effects>");
}

TEST(QelSynvaleEffects, Reading) {
  struct Case {
    const char* what;
    std::string text;
    ZvResult result;
    std::string global, line3;  // "kept" when nothing changes
  };
  // Not a graph itself, so a slot that still holds it was left alone, which tells "nothing
  // changes" apart from a slot that was emptied or read anew.
  const std::string kept = "kept";
  // The cases fall into three groups. A text that is read replaces all slots, so a slot it does
  // not mention ends up empty. A text without an effects element is no error and changes nothing.
  // A malformed text gives ZV_ERR_ARG and changes nothing either, even where a good global graph
  // comes before the fault, as in "no end".
  const Case cases[] = {
      {"global and a line", "<effects a=\"1\">" + kHalf + "<fxline line=\"3\"> " + kRev +
                                " </fxline>\n</effects>",
       ZV_OK, kHalf, kRev},
      {"no closing quote on the line", "<effects><fxline line=\"3>" + kRev + "</fxline></effects>",
       ZV_OK, "", kRev},
      {"a graph after the first line is no global graph",
       "<effects><fxline line=\"3\">" + kRev + "</fxline>" + kHalf + "</effects>", ZV_OK, "", kRev},
      {"refused graphs are dropped",
       "<effects>" + kBad + "<fxline line=\"3\">" + kRev + "</fxline></effects>", ZV_OK, "", kRev},
      {"case", "<EFFECTS><FXLINE LINE=\"3\">" + kRev + "</FXLINE></EFFECTS>", ZV_OK, "", kRev},
      {"an empty set", "<effects a=\"1\"></effects>", ZV_OK, "", ""},
      {"no effects element", "<fxline line=\"3\">" + kRev + "</fxline>", ZV_OK, kept, kept},
      {"line 16", "<effects><fxline line=\"16\">" + kRev + "</fxline></effects>", ZV_ERR_ARG,
       kept, kept},
      {"line -1", "<effects><fxline line=\"-1\">" + kRev + "</fxline></effects>", ZV_ERR_ARG,
       kept, kept},
      {"no end", "<effects>" + kHalf, ZV_ERR_ARG, kept, kept},
      {"open global graph", "<effects><fxm><unit t=\"reverb\"/></effects>", ZV_ERR_ARG, kept,
       kept},
      {"open line graph", "<effects><fxline line=\"3\"><fxm><unit t=\"reverb\"/></fxline></effects>",
       ZV_ERR_ARG, kept, kept},
      {"open line", "<effects><fxline line=\"3\">" + kRev + "</effects>", ZV_ERR_ARG, kept, kept},
      {"no line number", "<effects><fxline>" + kRev + "</fxline></effects>", ZV_ERR_ARG, kept,
       kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QelSynvaleEffects e;
    e.SetText(0, kept.data(), kept.size());
    e.SetText(4, kept.data(), kept.size());
    EXPECT_EQ(e.ReadEffects(c.text.data(), c.text.size()), c.result);
    EXPECT_EQ(e.Text(0), c.global);
    EXPECT_EQ(e.Text(QelSynvaleEffects::LineSlot(3)), c.line3);
  }
}

TEST(QelSynvaleEffects, TheGraphCheckIsTheOwnersToSet) {
  QelSynvaleEffects e;
  // The check belongs to the object and has to be set before reading. The second object below
  // needs its own, as the default one would not be this function.
  e.check = CountingCheck;
  g_checks = 0;
  const std::string text =
      "<effects><fxm>good</fxm><fxline line=\"0\"><fxm>bad</fxm></fxline>"
      "<fxline line=\"15\"><fxm>fine</fxm></fxline></effects>";
  ASSERT_EQ(e.ReadEffects(text.data(), text.size()), ZV_OK);
  EXPECT_EQ(g_checks, 3);
  EXPECT_EQ(e.Text(0), "<fxm>good</fxm>");
  EXPECT_TRUE(e.IsEmpty(1));
  EXPECT_EQ(e.Text(16), "<fxm>fine</fxm>");
  // Write, read, write.
  std::string first, second;
  e.WriteEffects(&first);
  QelSynvaleEffects again;
  again.check = CountingCheck;
  ASSERT_EQ(again.ReadEffects(first.data(), first.size()), ZV_OK);
  again.WriteEffects(&second);
  EXPECT_EQ(first, second);
}

TEST(QelSynvaleFxms, WrittenAndSentTexts) {
  QelSynvaleFxms f;
  f.SetText(2, "G", 1);
  f.SetPoly(2, 4);
  f.SetText(5, "H", 1);  // polyphony 0: off
  std::string out;
  f.WriteFxms(&out);
  EXPECT_EQ(out, "<fxms l=\"2\" p=\"4\"> G </fxms>\n");
  f.SendLine(2, &out);
  EXPECT_EQ(out, "<fxms l=\"2\" p=\"4\">G</fxms>");
  f.SendLine(5, &out);
  EXPECT_EQ(out, "<fxms l=\"5\" p=\"0\">H</fxms>");
  f.SendLine(0, &out);
  EXPECT_EQ(out, "<fxms l=\"0\" p=\"0\"></fxms>");
  f.SendLine(16, &out);
  EXPECT_EQ(out, "");
}

TEST(QelSynvaleFxms, Reading) {
  struct Case {
    const char* what;
    std::string text;
    ZvResult result;
    int32_t poly2;
    std::string graph2;
    int32_t poly7;  // line 7 starts at p 3 with "kept"
  };
  const Case cases[] = {
      {"one line", "<fxms l=\"2\" p=\"4\"> " + kRev + " </fxms>\n", ZV_OK, 4, kRev, 0},
      {"two lines", "<fxms l=\"2\" p=\"1\">" + kRev + "</fxms><FXMS L=\"7\" P=\"2\">" + kHalf +
                        "</FXMS>",
       ZV_OK, 1, kRev, 2},
      {"p 0 leaves the line off", "<fxms l=\"2\" p=\"0\">" + kRev + "</fxms>", ZV_OK, 0, "", 0},
      {"a refused graph leaves the line off", "<fxms l=\"2\" p=\"3\">" + kBad + "</fxms>", ZV_OK,
       0, "", 0},
      {"no element: every line off", "<effects></effects>", ZV_OK, 0, "", 0},
      {"a graph's p= is not the set's", "<fxms l=\"2\"><fxm><unit t=\"amplifier\" p=\"1\"/></fxm></fxms>",
       ZV_ERR_ARG, 0, "", 3},
      {"line 16", "<fxms l=\"16\" p=\"4\">" + kRev + "</fxms>", ZV_ERR_ARG, 0, "", 3},
      {"line -1", "<fxms l=\"-1\" p=\"4\">" + kRev + "</fxms>", ZV_ERR_ARG, 0, "", 3},
      {"no end", "<fxms l=\"2\" p=\"4\">" + kRev, ZV_ERR_ARG, 0, "", 3},
      {"open graph", "<fxms l=\"2\" p=\"4\"><fxm><unit t=\"reverb\"/></fxms>", ZV_ERR_ARG, 0, "",
       3},
      {"no l", "<fxms p=\"4\">" + kRev + "</fxms>", ZV_ERR_ARG, 0, "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QelSynvaleFxms f;
    f.SetText(7, "kept", 4);
    f.SetPoly(7, 3);
    EXPECT_EQ(f.ReadFxms(c.text.data(), c.text.size()), c.result);
    EXPECT_EQ(f.Poly(2), c.poly2);
    EXPECT_EQ(f.Text(2), c.graph2);
    EXPECT_EQ(f.Poly(7), c.poly7);
  }
  QelSynvaleFxms f;
  f.SetPoly(7, 3);
  EXPECT_EQ(f.ReadFxms(nullptr, 0), ZV_OK);  // no text: nothing changes
  EXPECT_EQ(f.Poly(7), 3);

  // Write, read, write.
  f.SetText(0, kRev.data(), kRev.size());
  f.SetPoly(0, 2);
  f.SetText(15, kHalf.data(), kHalf.size());
  f.SetPoly(15, 15);
  std::string first, second;
  f.WriteFxms(&first);
  QelSynvaleFxms again;
  ASSERT_EQ(again.ReadFxms(first.data(), first.size()), ZV_OK);
  again.WriteFxms(&second);
  EXPECT_EQ(first, second);
  EXPECT_EQ(again.Poly(15), 15);
}

TEST(QelSynvaleEffects, ALineGraphSentAsControl16HalvesThatLine) {
  QelSynvaleEffects e;
  // The newline and spaces inside the graph must survive the round trip, while the single space
  // that writing puts on each side of it must be gone after reading.
  const std::string graph = "<fxm>\n  <unit t=\"amplifier\" p=\"1024=.5;\"/></fxm>";
  e.SetText(QelSynvaleEffects::LineSlot(0), graph.data(), graph.size());
  std::string text;
  e.WriteEffects(&text);
  // The text the editor writes reads back as itself.
  QelSynvaleEffects back;
  ASSERT_EQ(back.ReadEffects(text.data(), text.size()), ZV_OK);
  EXPECT_EQ(back.Text(1), graph);

  // One note on one line of a MIDI file played on the Offline device, with
  // and without the text sent to the player's synthesiser first.
  auto peakOf = [&](bool effects, uint8_t channel, uint8_t key,
                    const char* unitParams = nullptr) -> int64_t {
    // A fresh rig for each call, so no graph or sounding note carries over from one measurement to
    // the next.
    playertest::Rig rig;
    const playertest::Bytes song = playertest::WriterSmf(
        {{0, playertest::Msg(0x90 | channel, key, 100)}, {600, playertest::Msg(0x80 | channel, key)}});
    QelMomMidifilePlayer* p = rig.Load(song);
    if (!p) return -1;
    if (effects) {
      // Sent after loading, since the renderer belongs to the loaded player, and before PlayOnce,
      // so that the whole note passes through the graph.
      EXPECT_EQ(QelSynvale_SendEffects(p->GetRenderer(), text), ZV_OK);
      EXPECT_NE(rig.Engine()->LinePost(0), nullptr);
    }
    if (unitParams) {
      EXPECT_EQ(QelSynvale_SendUnitParams(p->GetRenderer(), QELMOM_CONTROL_EFFECTS, 0, 1,
                                          unitParams),
                ZV_OK);
    }
    EXPECT_EQ(p->PlayOnce(), ZV_OK);
    // The note is released at 600, so stopping at 500 measures it while it is still held.
    rig.PumpToPosition(500);
    return synthtest::Peak(rig.Rendered());
  };
  const int64_t plain = peakOf(false, 0, 69);
  // Catches a silent rendering as well as the -1 of a failed load before the value is used as a
  // divisor.
  ASSERT_GT(plain, 0);
  EXPECT_NEAR(double(peakOf(true, 0, 69)) / double(plain), 0.5, 0.01);
  EXPECT_EQ(peakOf(true, 1, 64), peakOf(false, 1, 64));  // line 1 keeps its level
  // One unit's parameters reach the running graph: back to full level.
  EXPECT_NEAR(double(peakOf(true, 0, 69, "1024=1.;")) / double(plain), 1.0, 0.01);

  // Module sets go to their own control, one line at a time.
  auto s = synthtest::MakeSynth();
  ASSERT_TRUE(s);
  QelSynvaleFxms sets;
  const std::string osc = "<fxm><unit t=\"tg/osc\"/></fxm>";
  sets.SetText(5, osc.data(), osc.size());
  sets.SetPoly(5, 2);
  ASSERT_EQ(QelSynvale_SendFxmsLine(s->mom.get(), sets, 5), ZV_OK);
  EXPECT_NE(s->Engine()->LineSet(5), nullptr);
  // The graph text stays in the set. Sending the line with polyphony 0 is enough to take the set
  // out of the engine.
  sets.SetPoly(5, 0);
  ASSERT_EQ(QelSynvale_SendFxmsLine(s->mom.get(), sets, 5), ZV_OK);
  EXPECT_EQ(s->Engine()->LineSet(5), nullptr);
  // A link of a graph the line does not have is refused by the synthesiser.
  QelFxNodeMessage link{int32_t(sizeof(QelFxNodeMessage)), 1, 0, 0, 0x1000000, 0};
  EXPECT_EQ(QelSynvale_SendLink(s->mom.get(), QELMOM_CONTROL_POST_JUNCTION, 0, &link), ZV_ERR_ARG);
  // Here 5 is the control, not the line, and it is refused with the same error.
  EXPECT_EQ(QelSynvale_SendLink(s->mom.get(), 5, 0, &link), ZV_ERR_ARG);
  // Muting sets bit 31 above the line number: 3 becomes 0x80000003, and unmuting sends the plain
  // 3.
  EXPECT_EQ(QelSynvale_MuteValue(3, true), intptr_t(0x80000003u));
  EXPECT_EQ(QelSynvale_MuteValue(3, false), 3);
}

// Effect lines and voice sets are read, their graphs made, in work linear
// in the text's length, whatever it holds. The work is the pages of the
// text, and of every block the reading allocates, that it visits.
TEST(QelSynvaleEffects, TextsAreReadInWorkLinearInTheirLength) {
  // Done ahead of the measured readings, so that registering the units does not count as their
  // work.
  QelFxRegisterCoreUnits();
  // piece again and again, to at least n bytes.
  auto fill = [](const std::string& piece, int32_t n) {
    // Whole pieces are added, so the result can pass n by less than one piece: "<fxm>" with n = 12
    // gives 15 bytes. An empty piece would never end the loop.
    std::string out;
    while (out.size() < size_t(n)) out += piece;
    return out;
  };
  const std::string unit = "<unit t=\"amplifier\" p=\"1024=.5;\"/>";
  struct Case {
    const char* name;
    bool sets;                                 // a voice sets text, else effect lines
    std::function<std::string(int32_t)> text;  // of about n bytes
    bool graphTaken;                           // line 3 (of sets: line 2) holds a graph
  };
  const Case cases[] = {
      {"stray '<' in a line's graph", false,
       [&](int32_t n) {
         return "<effects><fxline line=\"3\"><fxm>" + fill("<", n) + unit +
                "</fxm></fxline></effects>";
       },
       true},
      {"stray '<' in the global graph", false,
       [&](int32_t n) {
         return "<effects><fxm>" + fill("<", n) + unit + "</fxm><fxline line=\"3\"><fxm>" +
                unit + "</fxm></fxline></effects>";
       },
       true},
      {"lines again and again", false,
       [&](int32_t n) {
         return "<effects>" + fill("<fxline line=\"3\"><fxm>" + unit + "</fxm></fxline>", n) +
                "</effects>";
       },
       true},
      {"stray '<' in a set's graph", true,
       [&](int32_t n) {
         return "<fxms l=\"2\" p=\"4\"><fxm>" + fill("<", n) + unit + "</fxm></fxms>";
       },
       true},
      {"sets again and again", true,
       [&](int32_t n) { return fill("<fxms l=\"2\" p=\"4\"><fxm>" + unit + "</fxm></fxms>", n); },
       true},
      {"set openings without their end", true,
       [&](int32_t n) { return "<fxms l=\"2\" p=\"4\"><fxm>" + unit + fill("<fxm>", n); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bool> taken;
    const LinearWork w = LinearWork_Measure(
        c.text, 160 << 10,
        [&](const char* text, size_t length) {
          // New objects for each run, so what is recorded comes from this text alone. The result
          // code is not looked at, because the unfinished set is meant to fail.
          if (c.sets) {
            QelSynvaleFxms sets;
            sets.ReadFxms(text, length);
            taken.push_back(!sets.Text(2).empty());
          } else {
            QelSynvaleEffects lines;
            lines.ReadEffects(text, length);
            taken.push_back(!lines.Text(QelSynvaleEffects::LineSlot(3)).empty());
          }
        },
        true);
    // One entry for each of the two measured runs. Without this, a reader that gave up early on a
    // text it should take would pass as linear.
    EXPECT_EQ(taken, (std::vector<bool>{c.graphTaken, c.graphTaken}));
    EXPECT_TRUE(LinearWork_Linear(w)) << LinearWork_Describe(w);
  }
}
