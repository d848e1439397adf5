// The effect lines and module sets screens over a renderer that records its
// control calls: what they send when built, edited through the graph
// editor, muted, imported, cleared, cancelled and closed.
#include "synth_editor/effect_lines_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/zv_gadget.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_host_surface.h"
#include "sound/qel_mom_rsoft.h"
#include "synth_editor/unit_editors/unit_editors.h"
#include "tests/synth_editor/synvale_dialog_rig.h"

namespace {

const std::string kG = "<fxm><unit t=\"reverb\"/></fxm>";
const std::string kX = "<fxm><unit t=\"chorus\" p=\"1=1.\"/></fxm>";
const std::string kEffects =
    "<effects a=\"1\">" + kG + "<fxline line=\"3\"> " + kX + " </fxline>\n</effects>";

// A null list gives no rows, so a missing gadget shows up as a failed comparison and not as a
// crash.
std::vector<std::string> Rows(ZvGadget_List* list) {
  std::vector<std::string> rows;
  for (int32_t i = 0; list && i < list->GetCount(); ++i) rows.push_back(list->GetItemText(i));
  return rows;
}

// Answers -1 when there is no such checkbox, which matches neither a ticked (1) nor an unticked
// (0) expectation.
int32_t Checked(ZvDialog* d, const char* name) {
  auto* box = SynvaleRig::Gadget<ZvGadget_Checkbox>(d, name);
  return box ? box->GetChecked() : -1;
}

// The text has to be in the record before the dialog is opened, since the build already sends it.
// The result is null when the opened dialog is of another type, so callers assert on it first.
QelAppSynvaleDialog_Effects* OpenEffects(SynvaleRig& rig, const std::string& text) {
  rig.record.piece.effectLines = text;
  return dynamic_cast<QelAppSynvaleDialog_Effects*>(rig.Open("corvastrelle/synvale/effects"));
}

QelAppSynvaleDialog_Fxms* OpenFxms(SynvaleRig& rig, const std::string& text) {
  rig.record.piece.moduleSets = text;
  return dynamic_cast<QelAppSynvaleDialog_Fxms*>(rig.Open("corvastrelle/synvale/fxms"));
}

// GetXml hands over an array that the caller must delete[]. A null answer becomes "(null)" to keep
// it apart from the empty text, which is a valid result when no module set is in use.
std::string Xml(QelAppSynvaleDialog* d) {
  char* t = d->GetXml();
  std::string s = t ? t : "(null)";
  delete[] t;
  return s;
}

}  // namespace

TEST(QelAppSynvaleDialogEffects, BuildSendsTheTextAsItStands) {
  SynvaleRig rig;
  QelAppSynvaleDialog_Effects* d = OpenEffects(rig, kEffects);
  ASSERT_NE(d, nullptr);
  // The whole text goes out in a single control, not one per line as the module sets do.
  ASSERT_EQ(rig.renderer->calls.size(), 1u);
  const ControlRecorder::Call& c = rig.renderer->calls[0];
  EXPECT_EQ(c.command, QELMOM_CONTROL_EFFECTS);
  EXPECT_EQ(c.text, kEffects);
  // Unit 0 goes with a whole text; a single unit's parameters carry the unit's number counted from
  // 1.
  EXPECT_EQ(c.unit, 0);
  EXPECT_EQ(rig.opener.applied, std::vector<std::string>{kEffects});
  std::vector<std::string> rows;
  for (int i = 1; i <= 16; ++i) rows.push_back(std::to_string(i) + (i == 4 ? " (in use)" : ""));
  EXPECT_EQ(Rows(d->LineList()), rows);
  EXPECT_EQ(Checked(d, "globaluseeffectcheckbox"), 1);
  EXPECT_EQ(Checked(d, "lineuseeffectcheckbox"), 0);
  rig.MoveList(d, "linelist", 3);
  EXPECT_EQ(d->SelectedLine(), 3);
  EXPECT_EQ(Checked(d, "lineuseeffectcheckbox"), 1);
  EXPECT_EQ(Xml(d), kEffects);
  rig.Close(d);
}

TEST(QelAppSynvaleDialogEffects, MuteMarksFollowTheLinesAndARefillUnmutes) {
  SynvaleRig rig;
  QelAppSynvaleDialog_Effects* d = OpenEffects(rig, kEffects);
  ASSERT_NE(d, nullptr);
  rig.MoveList(d, "linelist", 3);
  rig.Toggle(d, "linemutecheckbox");
  ASSERT_FALSE(rig.renderer->calls.empty());
  EXPECT_EQ(rig.renderer->calls.back().command, QELMOM_CONTROL_MUTE);
  EXPECT_EQ(rig.renderer->calls.back().value, intptr_t(0x80000003u));
  EXPECT_TRUE(d->IsMuted(3));
  // The box shows each line's mark.
  rig.MoveList(d, "linelist", 5);
  EXPECT_EQ(Checked(d, "linemutecheckbox"), 0);
  rig.MoveList(d, "linelist", 3);
  EXPECT_EQ(Checked(d, "linemutecheckbox"), 1);

  // An import refills the list: line 3 plays again.
  rig.renderer->calls.clear();
  SynvaleRig::SetClipboard("<effects a=\"1\"><fxline line=\"0\"> " + kG + " </fxline>\n</effects>");
  ASSERT_TRUE(SynvaleRig::Press(d, "importbutton"));
  std::vector<intptr_t> mutes;
  for (const auto& c : rig.renderer->Of(QELMOM_CONTROL_MUTE)) mutes.push_back(c.value);
  EXPECT_EQ(mutes, std::vector<intptr_t>{3});
  EXPECT_FALSE(d->IsMuted(3));
  EXPECT_EQ(rig.renderer->Of(QELMOM_CONTROL_EFFECTS).size(), 1u);
  EXPECT_EQ(d->LineList()->GetItemText(0), std::string("1 (in use)"));
  EXPECT_EQ(d->LineList()->GetItemText(3), std::string("4"));
  EXPECT_EQ(Checked(d, "linemutecheckbox"), 0);

  // Closing unmutes every line.
  rig.renderer->calls.clear();
  rig.Close(d);
  std::vector<intptr_t> closing;
  for (const auto& c : rig.renderer->calls) {
    EXPECT_EQ(c.command, QELMOM_CONTROL_MUTE);
    closing.push_back(c.value);
  }
  std::vector<intptr_t> all;
  for (intptr_t line = 0; line < 16; ++line) all.push_back(line);
  EXPECT_EQ(closing, all);
}

TEST(QelAppSynvaleDialogEffects, ARefusedTextChangesAndSendsNothing) {
  SynvaleRig rig;
  QelAppSynvaleDialog_Effects* d = OpenEffects(rig, kEffects);
  ASSERT_NE(d, nullptr);
  rig.MoveList(d, "linelist", 3);
  rig.Toggle(d, "linemutecheckbox");
  const std::vector<std::string> rows = Rows(d->LineList());
  const size_t calls = rig.renderer->calls.size();
  const size_t applied = rig.opener.applied.size();
  // In order: a line just past 0..15, one just before it, a graph left open inside a line, a
  // global graph left open before a line, a missing end tag, and a lone graph without the effects
  // element around it.
  const std::string cases[] = {
      "<effects a=\"1\"><fxline line=\"16\"> " + kG + " </fxline>\n</effects>",
      "<effects a=\"1\"><fxline line=\"-1\"> " + kG + " </fxline>\n</effects>",
      "<effects a=\"1\"><fxline line=\"2\"> <fxm><unit t=\"reverb\"/> </fxline>\n</effects>",
      "<effects a=\"1\"><fxm><unit t=\"reverb\"/><fxline line=\"2\"> </fxline></effects>",
      "<effects a=\"1\">" + kG,
      "<fxm><unit t=\"delay\"/></fxm>",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    SynvaleRig::SetClipboard(text);
    ASSERT_TRUE(SynvaleRig::Press(d, "importbutton"));
    EXPECT_EQ(rig.renderer->calls.size(), calls);
    EXPECT_EQ(rig.opener.applied.size(), applied);
    EXPECT_EQ(Rows(d->LineList()), rows);
    EXPECT_TRUE(d->IsMuted(3));
    EXPECT_EQ(Xml(d), kEffects);
  }
  rig.Close(d);
}

TEST(QelAppSynvaleDialogEffects, AnEditedLineSendsItsUnitsAndItsGraph) {
  SynvaleRig rig;
  QelAppSynvaleDialog_Effects* d = OpenEffects(rig, kEffects);
  ASSERT_NE(d, nullptr);
  rig.MoveList(d, "linelist", 3);
  ASSERT_TRUE(SynvaleRig::Press(d, "lineeditbutton"));
  QelAppSynvaleDialog_Fxm* graph = d->GraphEditor();
  ASSERT_NE(graph, nullptr);
  // The editor gets the bare graph, without the blanks that surround it inside the fxline element.
  EXPECT_EQ(graph->InitialText(), kX);
  EXPECT_EQ(rig.record.handover, kX);
  // The effect lines offer no tone generators.
  EXPECT_EQ(SynvaleRig::Gadget<ZvGadget_List>(graph, "unittypelist")->FindItem("tg/osc", -1, 0),
            -1);

  // A unit's parameters: control 16 for line 3 and that unit only.
  ASSERT_TRUE(SynvaleRig::Press(graph, "uniteditbutton"));
  auto* chorus = dynamic_cast<UnitEditor*>(graph->GetUnitEditor());
  ASSERT_NE(chorus, nullptr);
  // Opening the editors may have sent something; clearing here makes the count below that of Send
  // alone.
  rig.renderer->calls.clear();
  const size_t applied = rig.opener.applied.size();
  chorus->Send();
  ASSERT_EQ(rig.renderer->calls.size(), 1u);
  const ControlRecorder::Call& u = rig.renderer->calls[0];
  EXPECT_EQ(u.command, QELMOM_CONTROL_EFFECTS);
  EXPECT_EQ(u.line, 3);
  EXPECT_EQ(u.unit, 1);
  EXPECT_EQ(u.text, graph->Graph().rows[0].params);
  // A parameter change reaches the renderer only. The opener hears of the edit with the next whole
  // text.
  EXPECT_EQ(rig.opener.applied.size(), applied);

  // A structural edit: the whole text, to the renderer and the opener.
  rig.renderer->calls.clear();
  ASSERT_TRUE(SynvaleRig::Press(graph, "unitaddbutton"));
  std::string expected;
  {
    // The expected text is put together from what the graph editor holds now, as the added unit's
    // text is not spelled out here. Slot 0 is the global graph, so a line's slot must come from
    // LineSlot and not from the bare line number.
    QelSynvaleEffects e;
    e.SetText(0, kG.data(), kG.size());
    const std::string line = graph->WriteFxm();
    e.SetText(QelSynvaleEffects::LineSlot(3), line.data(), line.size());
    e.WriteEffects(&expected);
  }
  ASSERT_EQ(rig.renderer->calls.size(), 1u);
  EXPECT_EQ(rig.renderer->calls[0].text, expected);
  EXPECT_EQ(rig.opener.applied.back(), expected);

  // A junction's link scale: control 29 for line 3.
  rig.renderer->calls.clear();
  // The first field is the message's own size, and the fifth must arrive as word4. The hook is
  // called directly, with no junction editor open, so this covers just the way from the graph
  // editor to the renderer.
  QelFxNodeMessage link{int32_t(sizeof(QelFxNodeMessage)), 2, 0, 1, 0x800000, 0};
  graph->Setup().onInputChanged(graph->Setup().host, graph, &link);
  ASSERT_EQ(rig.renderer->calls.size(), 1u);
  EXPECT_EQ(rig.renderer->calls[0].command, QELMOM_CONTROL_POST_JUNCTION);
  EXPECT_EQ(rig.renderer->calls[0].line, 3);
  EXPECT_EQ(rig.renderer->calls[0].link.word4, 0x800000);

  // The graph editor's OK: taken back from the timer's message.
  ASSERT_TRUE(SynvaleRig::Press(graph, "okbutton"));
  // Right after the press the editor is still there; it goes only when messages are delivered, so
  // GraphEditor() must not be expected to be null at once.
  EXPECT_EQ(d->GraphEditor(), graph);
  ASSERT_TRUE(rig.DeliverUntil([&] { return d->GraphEditor() == nullptr; }));
  // The dialog letting go of the pointer does not yet show that the host has dropped the widget,
  // so one more delivery comes before that check.
  rig.Deliver();
  EXPECT_FALSE(rig.host->ContainsWidget(graph));
  EXPECT_EQ(Xml(d), expected);
  rig.Close(d);
}

TEST(QelAppSynvaleDialogEffects, CancelClearAndTheUseBoxes) {
  SynvaleRig rig;
  QelAppSynvaleDialog_Effects* d = OpenEffects(rig, kEffects);
  ASSERT_NE(d, nullptr);
  // Clearing the line's box empties a used line and sends the rest.
  rig.MoveList(d, "linelist", 3);
  rig.renderer->calls.clear();
  rig.Toggle(d, "lineuseeffectcheckbox");
  ASSERT_EQ(rig.renderer->calls.size(), 1u);
  // The emptied line's element disappears from the text altogether; no empty fxline is left
  // behind.
  EXPECT_EQ(rig.renderer->calls[0].text, "<effects a=\"1\">" + kG + "</effects>");
  EXPECT_EQ(d->LineList()->GetItemText(3), std::string("4"));
  // On an empty line the box only changes the row.
  rig.renderer->calls.clear();
  rig.Toggle(d, "lineuseeffectcheckbox");
  EXPECT_EQ(d->LineList()->GetItemText(3), std::string("4 (in use)"));
  rig.Toggle(d, "lineuseeffectcheckbox");
  // With no graph in the line the effects text stays the same whichever way the box is set, so
  // there is nothing to send.
  EXPECT_TRUE(rig.renderer->calls.empty());
  EXPECT_EQ(d->LineList()->GetItemText(3), std::string("4"));

  // Clear all: an empty set.
  ASSERT_TRUE(SynvaleRig::Press(d, "clearallbutton"));
  // Clearing takes the global graph too, and what is sent is an empty effects element, not an
  // empty string.
  EXPECT_EQ(rig.renderer->calls.back().text, "<effects a=\"1\"></effects>");
  EXPECT_EQ(Checked(d, "globaluseeffectcheckbox"), 0);

  // Cancel applies the initial text again, then closes.
  rig.renderer->calls.clear();
  ASSERT_TRUE(SynvaleRig::Press(d, "cancelbutton"));
  ASSERT_FALSE(rig.renderer->calls.empty());
  EXPECT_EQ(rig.renderer->calls[0].text, kEffects);
  // Cancel reports the close to the opener, but the dialog object still stands: its text can be
  // read below, and the rig closes it.
  EXPECT_EQ(rig.opener.closes, 1);
  EXPECT_EQ(Xml(d), kEffects);
  rig.Close(d);

  // The clipboard export writes the effects text.
  QelAppSynvaleDialog_Effects* e = OpenEffects(rig, kEffects);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(SynvaleRig::Press(e, "exportbutton"));
  EXPECT_EQ(SynvaleRig::Clipboard(), kEffects);
  EXPECT_TRUE(rig.boxes->Showed("Done!"));
  // Without a renderer nothing is sent, the opener still hears.
  rig.Close(e);
  rig.record.renderer = nullptr;
  // Closing the previous dialog has just recorded its unmutes, which would spoil the empty check
  // below.
  rig.renderer->calls.clear();
  QelAppSynvaleDialog_Effects* f = OpenEffects(rig, kEffects);
  ASSERT_NE(f, nullptr);
  rig.Close(f);
  EXPECT_TRUE(rig.renderer->calls.empty());
  EXPECT_EQ(rig.opener.applied.back(), kEffects);
}

TEST(QelAppSynvaleDialogEffects, GoingWithTheGraphEditorsTakeBackPending) {
  SynvaleRig rig;
  // The first pass closes the dialog straight after the two OK presses, the second lets some time
  // go by first, so the pending closes meet the dialog's end at different moments.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    QelAppSynvaleDialog_Effects* d = OpenEffects(rig, kEffects);
    ASSERT_NE(d, nullptr);
    rig.MoveList(d, "linelist", 3);
    ASSERT_TRUE(SynvaleRig::Press(d, "lineeditbutton"));
    QelAppSynvaleDialog_Fxm* graph = d->GraphEditor();
    ASSERT_NE(graph, nullptr);
    ASSERT_TRUE(SynvaleRig::Press(graph, "uniteditbutton"));
    ZvDialog* unit = graph->GetUnitEditor();
    ASSERT_NE(unit, nullptr);
    // The unit editor's and the graph editor's closes both pending.
    ASSERT_TRUE(SynvaleRig::Press(unit, "okbutton"));
    ASSERT_TRUE(SynvaleRig::Press(graph, "okbutton"));
    if (pass == 1) rig.Sleep(30);
    rig.Close(d);
    // From here on the three pointers are only looked up in the host and not followed, since the
    // dialogs behind them may be gone.
    EXPECT_TRUE(rig.DeliverUntil([&] {
      return !rig.host->ContainsWidget(d) && !rig.host->ContainsWidget(graph) &&
             !rig.host->ContainsWidget(unit);
    }));
    // If the wait runs out, these say which of the three dialogs was left in the host.
    EXPECT_FALSE(rig.host->ContainsWidget(d));
    EXPECT_FALSE(rig.host->ContainsWidget(graph));
    EXPECT_FALSE(rig.host->ContainsWidget(unit));
  }
}

TEST(QelAppSynvaleDialogFxms, ChoosingUnusedSendsTheLineOff) {
  SynvaleRig rig;
  const std::string sets = "<fxms l=\"2\" p=\"4\"> " + kG + " </fxms>\n";
  QelAppSynvaleDialog_Fxms* d = OpenFxms(rig, sets);
  ASSERT_NE(d, nullptr);
  // Every line is sent when built.
  const auto built = rig.renderer->Of(QELMOM_CONTROL_EFFECT_SET);
  // Unused lines are sent as well, so whatever a line held in the renderer before is replaced.
  ASSERT_EQ(built.size(), 16u);
  // The text sent lacks the blanks and the newline of the stored form in sets, so the two cannot
  // be compared with each other directly.
  EXPECT_EQ(built[2].text, "<fxms l=\"2\" p=\"4\">" + kG + "</fxms>");
  EXPECT_EQ(built[5].text, "<fxms l=\"5\" p=\"0\"></fxms>");
  EXPECT_EQ(d->LineList()->GetItemText(2), std::string("3 (p=4)"));
  EXPECT_EQ(Rows(d->PolyList()).front(), "0 (unused)");
  EXPECT_EQ(d->PolyList()->GetCount(), 16);

  rig.MoveList(d, "linelist", 2);
  EXPECT_EQ(d->SelectedLine(), 2);
  // A row's index is the p value itself, because row 0 stands for unused; the 16 rows therefore
  // cover p from 0 to 15.
  EXPECT_EQ(d->PolyList()->GetSelectedIndex(), 4);
  rig.renderer->calls.clear();
  rig.MoveList(d, "polylist", 0);
  ASSERT_FALSE(rig.renderer->calls.empty());
  EXPECT_EQ(rig.renderer->calls.back().command, QELMOM_CONTROL_EFFECT_SET);
  // The line keeps its graph with p at 0, and the renderer is sent both. The dialog's own text
  // leaves such a line out, which is why it is empty below.
  EXPECT_EQ(rig.renderer->calls.back().text, "<fxms l=\"2\" p=\"0\">" + kG + "</fxms>");
  EXPECT_EQ(d->LineList()->GetItemText(2), std::string("3"));
  EXPECT_EQ(Xml(d), "");

  // A line outside 0..15 makes the import fail: nothing is sent.
  rig.MoveList(d, "polylist", 4);
  const std::vector<std::string> rows = Rows(d->LineList());
  rig.renderer->calls.clear();
  SynvaleRig::SetClipboard("<fxms l=\"16\" p=\"2\"> " + kG + " </fxms>\n");
  ASSERT_TRUE(SynvaleRig::Press(d, "importbutton"));
  EXPECT_TRUE(rig.renderer->calls.empty());
  EXPECT_EQ(Rows(d->LineList()), rows);
  // Choosing 4 again brought the whole set back, as the graph had stayed with the line while it
  // was unused, and the refused import left it alone.
  EXPECT_EQ(Xml(d), sets);
  // A good one replaces every line.
  SynvaleRig::SetClipboard("<fxms l=\"7\" p=\"3\"> " + kX + " </fxms>\n");
  ASSERT_TRUE(SynvaleRig::Press(d, "importbutton"));
  EXPECT_EQ(rig.renderer->Of(QELMOM_CONTROL_EFFECT_SET).size(), 16u);
  EXPECT_EQ(d->LineList()->GetItemText(2), std::string("3"));
  EXPECT_EQ(d->LineList()->GetItemText(7), std::string("8 (p=3)"));
  ASSERT_TRUE(SynvaleRig::Press(d, "exportbutton"));
  EXPECT_EQ(SynvaleRig::Clipboard(), "<fxms l=\"7\" p=\"3\"> " + kX + " </fxms>\n");
  // Cancel sends the initial sets again; closing sends nothing.
  rig.renderer->calls.clear();
  ASSERT_TRUE(SynvaleRig::Press(d, "cancelbutton"));
  EXPECT_EQ(rig.renderer->Of(QELMOM_CONTROL_EFFECT_SET).size(), 16u);
  EXPECT_EQ(rig.opener.closes, 1);
  rig.renderer->calls.clear();
  rig.Close(d);
  // The effect lines dialog sends its unmutes at this point; the module sets have none to send.
  EXPECT_TRUE(rig.renderer->calls.empty());
}

TEST(QelAppSynvaleDialogFxms, TheGraphEditorSendsOneLine) {
  SynvaleRig rig;
  QelAppSynvaleDialog_Fxms* d = OpenFxms(rig, "<fxms l=\"1\" p=\"2\"> " + kX + " </fxms>\n");
  ASSERT_NE(d, nullptr);
  rig.MoveList(d, "linelist", 1);
  ASSERT_TRUE(SynvaleRig::Press(d, "editbutton"));
  QelAppSynvaleDialog_Fxm* graph = d->GraphEditor();
  ASSERT_NE(graph, nullptr);
  // Module sets may hold tone generators.
  EXPECT_GE(SynvaleRig::Gadget<ZvGadget_List>(graph, "unittypelist")->FindItem("tg/osc", -1, 0),
            0);
  rig.renderer->calls.clear();
  ASSERT_TRUE(SynvaleRig::Press(graph, "unitaddbutton"));
  // A structural edit sends the edited line alone, with its p kept, where the effect lines send
  // their whole text.
  ASSERT_EQ(rig.renderer->calls.size(), 1u);
  EXPECT_EQ(rig.renderer->calls[0].command, QELMOM_CONTROL_EFFECT_SET);
  EXPECT_EQ(rig.renderer->calls[0].text, "<fxms l=\"1\" p=\"2\">" + graph->WriteFxm() + "</fxms>");
  // The added unit's parameters: control 17 for line 1, unit 2.
  ASSERT_TRUE(SynvaleRig::Press(graph, "uniteditbutton"));
  auto* unit = dynamic_cast<UnitEditor*>(graph->GetUnitEditor());
  ASSERT_NE(unit, nullptr);
  rig.renderer->calls.clear();
  unit->Send();
  ASSERT_EQ(rig.renderer->calls.size(), 1u);
  EXPECT_EQ(rig.renderer->calls[0].command, QELMOM_CONTROL_EFFECT_SET);
  EXPECT_EQ(rig.renderer->calls[0].line, 1);
  // The chorus from kX is unit 1. The edit button opened unit 2, so adding a unit also selects it.
  EXPECT_EQ(rig.renderer->calls[0].unit, 2);
  // Switching lines takes the graph back.
  const std::string edited = graph->WriteFxm();
  // The graph's text had to be read before this step, because the switch takes the editor back at
  // once, without any delivery, and graph must not be used afterwards.
  rig.MoveList(d, "linelist", 4);
  EXPECT_EQ(d->GraphEditor(), nullptr);
  EXPECT_EQ(d->Sets().Text(1), edited);
  rig.Close(d);
}

TEST(QelAppSynvaleDialogFxms, EditingALineAgainStartsFromItsEditedGraph) {
  // Without a renderer nothing is sent, yet the edits stay with the line.
  SynvaleRig rig;
  // Set before opening, so the dialog has no renderer from its build onwards.
  rig.record.renderer = nullptr;
  QelAppSynvaleDialog_Fxms* d = OpenFxms(rig, "<fxms l=\"1\" p=\"2\"> " + kX + " </fxms>\n");
  ASSERT_NE(d, nullptr);
  rig.MoveList(d, "linelist", 1);
  ASSERT_TRUE(SynvaleRig::Press(d, "editbutton"));
  QelAppSynvaleDialog_Fxm* graph = d->GraphEditor();
  ASSERT_NE(graph, nullptr);
  ASSERT_TRUE(SynvaleRig::Press(graph, "uniteditbutton"));
  ZvDialog* chorus = graph->GetUnitEditor();
  ASSERT_NE(chorus, nullptr);
  rig.MoveList(chorus, "chorustypelist", 5);  // a preset: new parameters
  const std::string edited = graph->WriteFxm();
  // Without a real change the comparisons below would pass even if the edits were lost.
  ASSERT_NE(edited, kX);
  // Edit is pressed twice. The first round must put a new editor in place of graph, the second
  // does the same to that new one; there the null pointer merely repeats the check above it. Both
  // must start from the edited text, not from kX.
  for (ZvDialog* open : {static_cast<ZvDialog*>(graph), static_cast<ZvDialog*>(nullptr)}) {
    ASSERT_TRUE(SynvaleRig::Press(d, "editbutton"));
    QelAppSynvaleDialog_Fxm* again = d->GraphEditor();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, open);
    EXPECT_EQ(again->InitialText(), edited);
  }
  // The new parameters are in the dialog's own sets as well, so they do not depend on a graph
  // editor staying open.
  EXPECT_EQ(d->Sets().Text(1), edited);
  rig.Close(d);
}
