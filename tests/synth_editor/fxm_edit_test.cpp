// The effect-graph editor's model: the "<fxm>" writer, reading rows from a
// graph unit, edits with renumbering, the type list and the scale sliders.
#include "synth_editor/fxm_edit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fx/fx_factory.h"
#include "tests/common/linear_work.h"

namespace {

// Builds a link in the numbering the tests share: source 0 is the graph input and source n is the
// unit at rows[n - 1]. The scale is fixed point with 0x1000000 as 1, so 0x800000 is .5. The target
// matters for controllers; inputs leave it at 0.
QelFxmEditLink Link(int32_t source, int32_t scale, int32_t target = 0) {
  QelFxmEditLink l;
  l.source = source;
  l.scale = scale;
  l.target = target;
  return l;
}

// A rate of 1 marks a control unit, which the writer shows as r="c"; at 0 the attribute is left
// out.
QelFxmEditUnit Row(const char* type, int32_t rate = 0) {
  QelFxmEditUnit r;
  r.type = type;
  r.controlRate = rate;
  return r;
}

// The example graph: a reverb with parameters, an LFO and a junction of the
// graph input and the reverb.
QelFxmGraph Example() {
  QelFxmGraph g;
  QelFxmEditUnit reverb = Row("reverb");
  reverb.hasParams = true;
  reverb.params = "1=0.5;";
  QelFxmEditUnit j = Row("j");
  // Source 0 is the graph input and source 1 the reverb at rows[0]; the LFO between them feeds
  // nothing.
  j.inputs = {Link(0, 0x1000000), Link(1, 0x800000)};
  g.rows = {reverb, Row("c/lfo", 1), j};
  return g;
}

// The exact bytes count: two spaces go before a unit, with no line break between units. A whole
// scale keeps its point ("1."), and a positive fraction drops its leading zero (".5").
const char kExample[] =
    "<fxm>\n  <unit t=\"reverb\" p=\"1=0.5;\"/>  <unit t=\"c/lfo\" r=\"c\"/>  <unit t=\"j\" "
    "i=\"0,1.;1,.5\"/></fxm>\n";

}  // namespace

TEST(QelFxmGraph, WritesTheGraphText) {
  EXPECT_EQ(Example().WriteFxm(), kExample);
  EXPECT_EQ(QelFxmGraph().WriteFxm(), "<fxm>\n</fxm>\n");
  QelFxmGraph c;
  QelFxmEditUnit amp = Row("amplifier");
  // A controller is written as source#target,scale. Here -0x400000 / 0x1000000 gives -0.25, which
  // keeps its leading zero unlike .5, and 0x3000000 gives "3.".
  amp.controllers = {Link(1, -0x400000, 1025), Link(2, 0x3000000, 1024)};
  c.rows = {Row("c/lfo", 1), Row("c/envelope", 1), amp};
  EXPECT_EQ(c.WriteFxm(),
            "<fxm>\n  <unit t=\"c/lfo\" r=\"c\"/>  <unit t=\"c/envelope\" r=\"c\"/>  <unit "
            "t=\"amplifier\" c=\"1#1025,-0.25;2#1024,3.\"/></fxm>\n");
}

TEST(QelFxmGraph, ReadsRowsBackFromTheGraphUnit) {
  QelFxRegisterCoreUnits();
  QelFxmTypeList types;
  QelFxmGraph g;
  // sizeof counts the terminating zero, so one is taken off to pass the text's length alone.
  ASSERT_EQ(g.ReadText(kExample, sizeof kExample - 1, 0, &types), ZV_OK);
  ASSERT_EQ(g.rows.size(), 3u);
  EXPECT_EQ(g.rows[0].type, "reverb");
  EXPECT_TRUE(g.rows[0].hasParams);
  EXPECT_EQ(g.rows[0].params, "1=0.5;");
  EXPECT_EQ(g.rows[1].controlRate, 1);
  ASSERT_EQ(g.rows[2].inputs.size(), 2u);
  EXPECT_EQ(g.rows[2].inputs[1].source, 1);
  EXPECT_EQ(g.rows[2].inputs[1].scale, 0x800000);
  EXPECT_EQ(g.rows[2].inputs[1].size, 20);
  // The number is the row's position counted from one, the same value a link would use as its
  // source.
  EXPECT_EQ(g.rows[2].number, 3);
  // Writing the rows just read must give the same bytes back, so a load and save leaves this text
  // unchanged.
  EXPECT_EQ(g.WriteFxm(), kExample);
  // The types of a loaded graph join the list.
  EXPECT_NE(types.Find("c/lfo"), nullptr);

  const std::string controllers =
      "<fxm><unit t=\"c/lfo\" r=\"c\"/><unit t=\"amplifier\" c=\"1#1025,.25\"/></fxm>";
  // The same graph object is read again: its three earlier rows are replaced, not added to.
  ASSERT_EQ(g.ReadText(controllers.data(), controllers.size(), 0, &types), ZV_OK);
  ASSERT_EQ(g.rows[1].controllers.size(), 1u);
  EXPECT_EQ(g.rows[1].controllers[0].target, 1025);
  EXPECT_EQ(g.rows[1].controllers[0].scale, 0x400000);
  // Live changes carry the graph's own node numbering.
  const QelFxNodeMessage m = g.ControllerMessage(1, 0);
  // The arguments are indices from zero, row 1 and its controller 0, while the message counts
  // nodes from one, hence node 2. The remaining words carry the link's source, target and scale.
  EXPECT_EQ(m.node, 2);
  EXPECT_EQ(m.word3, 1);
  EXPECT_EQ(m.word4, 1025);
  EXPECT_EQ(m.word5, 0x400000);

  // A text no graph unit takes leaves the rows; an empty graph has none.
  const std::string bad = "<fxm><unit t=\"j\" i=\"4,1.\"/></fxm>";
  // Source 4 names no unit in a graph of one, so the read fails and the two rows of the previous
  // text stay.
  EXPECT_EQ(g.ReadText(bad.data(), bad.size(), 0, &types), ZV_ERR_ARG);
  EXPECT_EQ(g.rows.size(), 2u);
  EXPECT_EQ(g.ReadText("<fxm></fxm>", 11, 0, &types), ZV_OK);
  EXPECT_TRUE(g.rows.empty());
  EXPECT_EQ(g.selected, -1);
}

TEST(QelFxmGraph, Edits) {
  QelFxRegisterCoreUnits();
  QelFxmTypeList types;
  // The edits look types up here, for instance to tell whether a unit is a junction or has
  // parameters to modulate, so the list is filled first.
  types.Offer(0, 0);
  struct Case {
    const char* what;
    int32_t selected;
    int32_t code;
    int32_t index;
    const char* type;
    // 1 means the graph changed, 0 that the edit does not apply to the selected unit, and
    // ZV_ERR_ARG that the code or index is invalid.
    int32_t result;
    const char* text;  // the units after the edit, between "<fxm>\n" and "</fxm>\n"
    int32_t selectedAfter;
  };
  // Links follow their unit, not its position. Adding before the reverb turns the junction's
  // source 1 into 2, adding after it leaves 1 alone, and deleting it drops the link. After a
  // delete the selection keeps its index and so lands on the row that moved up; after an add it
  // moves to the new row.
  const Case cases[] = {
      {"delete the second of three", 1, QEL_FXM_EDIT_DELETE, 0, nullptr, 1,
       "  <unit t=\"reverb\" p=\"1=0.5;\"/>  <unit t=\"j\" i=\"0,1.;1,.5\"/>", 1},
      {"delete the first", 0, QEL_FXM_EDIT_DELETE, 0, nullptr, 1,
       "  <unit t=\"c/lfo\" r=\"c\"/>  <unit t=\"j\" i=\"0,1.\"/>", 0},
      {"add after the first", 0, QEL_FXM_EDIT_ADD_AFTER, 0, "delay", 1,
       "  <unit t=\"reverb\" p=\"1=0.5;\"/>  <unit t=\"delay\"/>  <unit t=\"c/lfo\" r=\"c\"/>  "
       "<unit t=\"j\" i=\"0,1.;1,.5\"/>",
       1},
      {"add before the first", 0, QEL_FXM_EDIT_ADD_BEFORE, 0, "c/random", 1,
       "  <unit t=\"c/random\" r=\"c\"/>  <unit t=\"reverb\" p=\"1=0.5;\"/>  <unit t=\"c/lfo\" "
       "r=\"c\"/>  <unit t=\"j\" i=\"0,1.;2,.5\"/>",
       0},
      {"add with nothing selected goes first", -1, QEL_FXM_EDIT_ADD_AFTER, 0, "j", 1,
       "  <unit t=\"j\"/>  <unit t=\"reverb\" p=\"1=0.5;\"/>  <unit t=\"c/lfo\" r=\"c\"/>  <unit "
       "t=\"j\" i=\"0,1.;2,.5\"/>",
       0},
      {"an input of a junction is the graph input", 2, QEL_FXM_EDIT_ADD_INPUT, 0, nullptr, 1,
       "  <unit t=\"reverb\" p=\"1=0.5;\"/>  <unit t=\"c/lfo\" r=\"c\"/>  <unit t=\"j\" "
       "i=\"0,1.;0,1.;1,.5\"/>",
       2},
      {"no input for a reverb", 0, QEL_FXM_EDIT_ADD_INPUT, 0, nullptr, 0, nullptr, 0},
      {"remove an input", 2, QEL_FXM_EDIT_REMOVE_INPUT, 0, nullptr, 1,
       "  <unit t=\"reverb\" p=\"1=0.5;\"/>  <unit t=\"c/lfo\" r=\"c\"/>  <unit t=\"j\" "
       "i=\"1,.5\"/>",
       2},
      {"no such input", 2, QEL_FXM_EDIT_REMOVE_INPUT, 2, nullptr, ZV_ERR_ARG, nullptr, 2},
      {"a controller needs a control row above", 0, QEL_FXM_EDIT_ADD_CONTROLLER, 0, nullptr, 0,
       nullptr, 0},
      {"no controller for a junction", 2, QEL_FXM_EDIT_ADD_CONTROLLER, 0, nullptr, 0, nullptr, 2},
      {"unknown code", 0, 3, 0, nullptr, ZV_ERR_ARG, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh graph for each case keeps one edit from affecting the next.
    QelFxmGraph g = Example();
    g.selected = c.selected;
    const std::string before = g.WriteFxm();
    EXPECT_EQ(g.ApplyEdit(c.code, c.index, c.type, types), c.result);
    // A null text stands for an edit that must leave the graph exactly as it was.
    EXPECT_EQ(g.WriteFxm(), c.text ? "<fxm>\n" + std::string(c.text) + "</fxm>\n" : before);
    EXPECT_EQ(g.selected, c.selectedAfter);
  }

  // Controllers: from the first control row above, to the first modulatable
  // parameter; a control junction's input also comes from a control row.
  QelFxmGraph g;
  // The LFO at index 1 is source 2. It lies above both the amplifier and the control junction, so
  // it can feed either.
  g.rows = {Row("reverb"), Row("c/lfo", 1), Row("amplifier"), Row("j/c", 1)};
  g.selected = 2;
  ASSERT_EQ(g.ApplyEdit(QEL_FXM_EDIT_ADD_CONTROLLER, 0, nullptr, types), 1);
  // A second add appends another controller, even from the same source, and selects it by its
  // index from zero.
  ASSERT_EQ(g.ApplyEdit(QEL_FXM_EDIT_ADD_CONTROLLER, 0, nullptr, types), 1);
  EXPECT_EQ(g.selectedController, 1);
  ASSERT_EQ(g.rows[2].controllers.size(), 2u);
  EXPECT_EQ(g.rows[2].controllers[0].source, 2);
  const QelFxmUnitType* amp = types.Find("amplifier");
  ASSERT_TRUE(amp && amp->modTable);
  // The target is taken from the type's modulation table, so it is nonzero once a parameter was
  // found.
  EXPECT_NE(g.rows[2].controllers[0].target, 0);
  g.selected = 3;
  ASSERT_EQ(g.ApplyEdit(QEL_FXM_EDIT_ADD_INPUT, 0, nullptr, types), 1);
  EXPECT_EQ(g.rows[3].inputs[0].source, 2);
  // The choices depend on the rate of the row asked about: the control junction is offered the LFO
  // alone, without the graph input, while the amplifier is offered the graph input and the reverb
  // but not the LFO.
  EXPECT_EQ(g.InputSources(3), (std::vector<int32_t>{2}));
  EXPECT_EQ(g.InputSources(2), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(g.ControllerSources(2), (std::vector<int32_t>{2}));
  // Deleting the LFO drops every link from it and renumbers the rows below.
  g.selected = 1;
  ASSERT_EQ(g.ApplyEdit(QEL_FXM_EDIT_DELETE, 0, nullptr, types), 1);
  // The rows have moved up by one: the amplifier is now at index 1 and the junction at index 2.
  EXPECT_TRUE(g.rows[1].controllers.empty());
  EXPECT_TRUE(g.rows[2].inputs.empty());
  // A new control unit is written with its rate at once.
  g.selected = 0;
  ASSERT_EQ(g.ApplyEdit(QEL_FXM_EDIT_ADD_AFTER, 0, "c/envelope", types), 1);
  // The rate comes from the type list during the edit; no text is read back to find it.
  EXPECT_EQ(g.rows[1].controlRate, 1);
}

TEST(QelFxmGraph, DeletingRenumbersLinks) {
  // No types are offered here, as deleting and renumbering work on the links alone.
  QelFxmTypeList types;
  QelFxmGraph g;
  QelFxmEditUnit j = Row("j");
  j.inputs = {Link(1, 0x1000000), Link(2, 0x1000000), Link(3, 0x1000000)};
  QelFxmEditUnit j2 = Row("j");
  j2.inputs = {Link(2, 0x1000000), Link(4, 0x1000000)};
  g.rows = {Row("reverb"), Row("delay"), Row("chorus"), j, j2};
  // Index 1 is source number 2. Links to 2 go, lower sources stay and higher ones drop by one, so
  // {1, 2, 3} becomes {1, 2} and {2, 4} becomes {3}.
  g.selected = 1;
  ASSERT_EQ(g.ApplyEdit(QEL_FXM_EDIT_DELETE, 0, nullptr, types), 1);
  ASSERT_EQ(g.rows[2].inputs.size(), 2u);
  EXPECT_EQ(g.rows[2].inputs[0].source, 1);
  EXPECT_EQ(g.rows[2].inputs[1].source, 2);  // 3 became 2
  ASSERT_EQ(g.rows[3].inputs.size(), 1u);
  EXPECT_EQ(g.rows[3].inputs[0].source, 3);  // 4 became 3
}

TEST(QelFxmTypeList, OfferedTypesNamesAndOrder) {
  QelFxRegisterCoreUnits();
  QelFxmTypeList types;
  types.Offer(0, 0);
  std::vector<std::string> names;
  // Order gives indices into Types, so the stored list need not be sorted itself. Audio units come
  // first by name, then the junction, then the control units by name, with the control junction
  // last.
  for (size_t i : types.Order()) names.push_back(types.Types()[i].displayName);
  const std::vector<std::string> expected = {
      "Amplifier",  "Chorus",   "Compressor", "Delay",          "Distortion",  "Equaliser",
      "Fast Reverb (Corvastrelle)", "Filter", "Overdrive",      "Reverb",      "Tone: DSynth",
      "Tone: Osc",  "Tone: Particle", "Junction", "Ctrl-Amplifier", "Ctrl-Envelope", "Ctrl-LFO",
      "Ctrl-Random", "Ctrl-Junction"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(types.Find("observer"), nullptr);
  EXPECT_EQ(types.Find("mom"), nullptr);
  // The lookup ignores case: the type is spelled "c/lfo" elsewhere.
  EXPECT_EQ(types.Find("C/LFO")->controlRate, 1);
  EXPECT_EQ(types.Find("j/c")->junction, 1);
  EXPECT_NE(types.Find("reverb")->prototype.get(), nullptr);

  // Without tone generators none is offered, yet a loaded one joins.
  QelFxmTypeList noTg;
  noTg.Offer(QEL_FXM_NO_TONE_GENERATORS, 0);
  // rfind with position 0 can match at the start alone, so this tests for the prefix "tg/".
  for (const QelFxmUnitType& t : noTg.Types()) EXPECT_NE(t.type.rfind("tg/", 0), 0u) << t.type;
  QelFxmGraph g;
  const std::string text = "<fxm><unit t=\"tg/osc\"/></fxm>";
  // The filter limits what is offered, not what can be loaded; otherwise a graph already using
  // such a unit would have no entry for it.
  ASSERT_EQ(g.ReadText(text.data(), text.size(), 0, &noTg), ZV_OK);
  ASSERT_NE(noTg.Find("tg/osc"), nullptr);
  EXPECT_EQ(noTg.Find("tg/osc")->displayName, "Tone: Osc");
  // The vendor-prefixed types take the table's names; unknown types their own.
  EXPECT_EQ(noTg.Add("com/corvastrelle/reverb")->displayName, "Reverb");
  EXPECT_EQ(noTg.Add("com/corvastrelle/fastreverb")->displayName, "Fast Reverb");
  EXPECT_EQ(noTg.Add("no/such")->displayName, "no/such");
  // Passes applies the filter by itself, so it still refuses this type although loading has put it
  // in the list.
  EXPECT_FALSE(noTg.Passes("tg/osc", QEL_FXM_NO_TONE_GENERATORS));
  EXPECT_FALSE(noTg.Passes("", 0));
  EXPECT_FALSE(noTg.Passes("timepitch", 0));
}

TEST(QelFxm, ScaleSliders) {
  struct Case {
    int32_t slider;
    const char* text;
    const char* label;
  };
  // Position 2000 is zero and 1000 steps make 1, so 1750 gives (1750 - 2000) / 1000 = -0.25. The
  // text is the short form used in graphs, the label has three fixed decimals.
  const Case cases[] = {
      {0, "-2.", "-2.000"}, {2000, "0.", "0.000"}, {4000, "2.", "2.000"},
      {3000, "1.", "1.000"}, {2500, ".5", "0.500"}, {1750, "-0.25", "-0.250"},
      {2001, ".001", "0.001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slider);
    const int32_t scale = QelFxm_SliderToScale(c.slider);
    EXPECT_EQ(QelFxm_ScaleText(scale), c.text);
    EXPECT_EQ(QelFxm_ScaleLabel(scale), c.label);
  }
  EXPECT_EQ(QelFxm_SliderToScale(3000), 16777216);
  // One step is 16777.216 in scale units, not a whole number, so the conversion back has to absorb
  // the rounding or a slider would creep when its value is set again.
  for (int32_t s = 0; s <= QEL_FXM_SCALE_SLIDER_MAX; ++s)
    ASSERT_EQ(QelFxm_ScaleToSlider(QelFxm_SliderToScale(s)), s);
  // Scales far outside the slider's range are held at its ends.
  EXPECT_EQ(QelFxm_ScaleToSlider(INT32_MAX), QEL_FXM_SCALE_SLIDER_MAX);
  EXPECT_EQ(QelFxm_ScaleToSlider(INT32_MIN), 0);
}

// The graph editor reads a graph text (a file, the clipboard) in work
// linear in its length, whatever it holds. The work is the pages of the
// text, and of every block the reading allocates, that it visits.
TEST(QelFxmGraph, AGraphTextIsReadInWorkLinearInItsLength) {
  QelFxRegisterCoreUnits();
  // piece again and again, to at least n bytes.
  auto fill = [](const std::string& piece, int32_t n) {
    std::string out;
    while (out.size() < size_t(n)) out += piece;
    return out;
  };
  // One valid unit follows the filler, so a read that gets through the filler ends with exactly
  // one row.
  const std::string unit = "<unit t=\"amplifier\" p=\"1024=.5;\"/>";
  // Both fillers open tags that never close properly, the second with a comment holding "<u" in
  // between. A reader that searched the rest of the text again from each opening would do
  // quadratic work.
  const std::function<std::string(int32_t)> texts[] = {
      [&](int32_t n) { return "<fxm>" + fill("<", n) + unit + "</fxm>"; },
      [&](int32_t n) { return "<fxm>" + fill("<!-- <u --> <u ", n) + unit + "</fxm>"; },
  };
  for (const auto& text : texts) {
    std::vector<size_t> rows;
    const LinearWork w = LinearWork_Measure(
        text, 160 << 10,
        [&](const char* t, size_t length) {
          QelFxmGraph g;
          // The type list may be null, in which case no types are collected. A failed read adds no
          // entry, so it shows up as a missing row count below.
          if (g.ReadText(t, length, 0, nullptr) == ZV_OK) rows.push_back(g.rows.size());
        },
        true);
    // Two entries, as the reading is measured twice, and both runs must find the single unit.
    EXPECT_EQ(rows, (std::vector<size_t>{1, 1}));
    EXPECT_TRUE(LinearWork_Linear(w)) << LinearWork_Describe(w);
  }
}
