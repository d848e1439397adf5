// The fifteen unit editors as dialogs on a headless host: what each one
// sends when opened, at the first, middle and last position of every slider
// (parsed into a live unit and reopened), cancel, the editor table, the
// descriptions, and the behaviour that lies in the dialogs (x/y pad,
// equaliser bands, the oscillator's envelope editor, the drum synth's
// clipboard).
#include "synth_editor/unit_editors/unit_editors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/zv_string.h"
#include "gui/ave_qel_host_menu.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_gadget_slider.h"
#include "gui/zv_gui_xml.h"
#include "gui/zv_host_surface.h"
#include "platform/pf_clipboard.h"
#include "synth_editor/unit_editors/unit_editor_kinds.h"
#include "tests/foundation/zv_temp_folder.h"
#include "tests/synth_editor/unit_editor_rig.h"

namespace {

// What each editor's string is when opened without one.
struct DefaultCase {
  const char* type;
  const char* string;
  bool sentAtOpen;
};
const DefaultCase kDefaults[] = {
    {"amplifier", "1024=1.;1027=0.;1026=0;1029=0;2048=0", true},
    {"c/envelope", "1040=0;1042=10;1044=10;1046=50;1048=10;1050=0;1052=400;1054=100;1056=50;1058=0;",
     false},
    {"c/lfo", "1280=0;1031=0;1028=400000;1281=1.;1282=0.;1283=50.;1284=50.;1285=50.;1288=-1.;1289=1.",
     false},
    {"chorus", "1024=0;0=0;1=16777216", false},
    {"fastreverb", "1026=200;1027=.6;0=0.;1=1.", false},
    {"filter",
     "1024=1;1052=1;1025=1500;1026=3100;1027=200;1028=4000;1029=200;1030=0;1031=1;1032=0;1042=0;"
     "1043=0;1044=0;1033=0;2048=0;0=0.;1=1.",
     true},
    {"reverb", "1024=0;0=0.;1=1.;", false},
    {"compressor", "1024=0;1025=.001;1026=.1;1027=2.;1028=-10.;1029=-3.;1030=0.;1031=0.", false},
    {"delay", "1024=4;1025=9;1026=1.;1027=.6;1028=.25;1029=.5;0=0.;1=1.", false},
    {"distortion", "1024=.2;1025=.8;1026=.75;0=0.;1=1.", false},
    {"equaliser",
     "1024=1;1028=1;1026=.03125;1027=0.;1050=0.;1051=0.;1052=0.;1053=0.;1054=0.;1055=0.;1056=0.;"
     "1057=0.;1058=0.;1059=0.;",
     false},
    {"overdrive", "1024=50.;0=0.;1=1.", false},
    {"tg/dsynth", "1296=200000", false},
    {"tg/osc",
     "1280=0;1030=1;1031=1;1297=0;1026=0;1033=0;1034=0;1035=0;1028=400000;1281=1.;1282=0.;1283=50.;"
     "1284=50.;1285=50.;1288=-1.;1289=1.;1040=0;1042=10;1044=10;1046=50;1048=0;1050=0;1052=400;"
     "1054=100;1056=50;1058=0;",
     false},
    {"tg/particle", "", false},
};

UnitEditor* AsEditor(QelFxDialog* d) { return dynamic_cast<UnitEditor*>(d); }

// Every gadget state of an editor, parameter by parameter.
std::vector<int32_t> States(UnitEditor* e) {
  std::vector<int32_t> s;
  for (int32_t i = 0; i < e->Model().Count(); ++i) {
    s.push_back(GadgetState(e->GadgetOf(i)));
    s.push_back(GadgetState(e->GadgetOf(i, true)));
  }
  return s;
}

std::string LabelFor(const UnitEditorModel& m, int32_t i) {
  char t[64];
  m.Label(i, t, sizeof t);
  return t;
}

// The pairs of a parameter string, in order.
std::vector<std::pair<int32_t, std::string>> Pairs(const std::string& s) {
  std::vector<std::pair<int32_t, std::string>> out;
  QelFxP_ParseParamString(&out, s.c_str(), -1, [](void* t, int32_t id, const char* v, int32_t n) {
    const char* end = v;
    while ((n < 0 || end - v < n) && *end && *end != ';') ++end;
    static_cast<std::vector<std::pair<int32_t, std::string>>*>(t)->emplace_back(id, std::string(v, end));
  });
  return out;
}

// The live unit holds what the editor shows: the values its SetParam was
// handed, read back by the editor's own reader, show every label, list row
// and box as the editor does; what a sparse string leaves out stands at its
// default in the editor.
void CheckLiveUnit(const char* type, UnitEditor* e, const std::string& sent) {
  RecordedUnit live = MakeRecordedUnit(type);
  ASSERT_TRUE(live.unit);
  live.set->clear();
  live.unit->SetParamsString(sent.c_str(), -1);
  std::string held;
  for (const auto& pair : Pairs(sent)) {
    ASSERT_TRUE(live.set->count(pair.first)) << "the unit was not handed " << pair.first;
    held += std::to_string(pair.first) + "=" + std::to_string(live.set->at(pair.first)) + ";";
  }
  const UnitEditorModel& shown = e->Model();
  std::unique_ptr<UnitEditorModel> probe = UnitEditor_KindOf(type)->model();
  for (int32_t i = 0; i < shown.Count(); ++i) probe->SetRange(i, shown.Range(i));
  probe->SetDefaults();
  probe->Parse(held.c_str(), -1);
  bool sparse = shown.Spec().style == UnitStringStyle::Sparse;
  for (int32_t i = 0; i < shown.Count(); ++i) {
    const ParamSpec& p = shown.Param(i);
    if (p.gadgetKind == UnitGadgetKind::None || p.id < 0) continue;
    SCOPED_TRACE("id " + std::to_string(p.id));
    if (p.format || p.label) {
      EXPECT_EQ(LabelFor(*probe, i), LabelFor(shown, i));
    } else {
      EXPECT_EQ(probe->PositionOf(i), shown.PositionOf(i));
    }
    if (sparse && !live.set->count(p.id)) {
      EXPECT_TRUE(shown.AtDefault(i));
    }
  }
}

// Puts the slider of parameter i at position 0, the middle or the end
// through the keypad ('1', '2', '3') as the user would.
void MoveByKey(EditorRig& rig, UnitEditor* e, int32_t i, int32_t key) {
  ASSERT_EQ(e->SetFocus(e->GadgetOf(i)), 0);
  rig.Key(key);
  rig.Deliver();
}

}  // namespace

TEST(UnitEditors, OpenedWithoutAStringTheyShowTheirDefaults) {
  for (const DefaultCase& c : kDefaults) {
    SCOPED_TRACE(c.type);
    EditorRig rig;
    Opener op;
    UnitEditor* e = AsEditor(op.Open(rig, GuiIdOf(c.type).c_str()));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Model().String(), c.string);
    if (c.sentAtOpen) {
      EXPECT_EQ(op.applied, std::vector<std::string>{c.string});
    } else {
      EXPECT_TRUE(op.applied.empty());
    }
    // On the root, on the dialog stack, with OK and Cancel.
    EXPECT_EQ(e->GetParent(), rig.root);
    EXPECT_EQ(rig.qel.GetTopDialog(), static_cast<ZvBase*>(e));
    EXPECT_EQ(rig.softKeys.left, "OK");
    EXPECT_EQ(rig.softKeys.right, "Cancel");
    EXPECT_EQ(rig.softKeys.leftCode, ZV_KEY_SOFT_OK);
    EXPECT_EQ(rig.softKeys.rightCode, ZV_KEY_SOFT_CANCEL);
    EXPECT_EQ(e->SavedParams(), "");
  }
}

TEST(UnitEditors, EverySliderAtItsEndsAndMiddleReachesTheUnitAndReopens) {
  for (const DefaultCase& c : kDefaults) {
    SCOPED_TRACE(c.type);
    EditorRig rig;
    Opener op;
    UnitEditor* e = AsEditor(op.Open(rig, GuiIdOf(c.type).c_str()));
    ASSERT_NE(e, nullptr);
    e->SetOption(1, 44100);
    const UnitEditorModel& m = e->Model();
    int moves = 0;
    for (int32_t i = 0; i < m.Count(); ++i) {
      if (m.Param(i).gadgetKind != UnitGadgetKind::Slider || !e->GadgetOf(i)) continue;
      const struct {
        int32_t key;
        const char* where;
      } stops[] = {{'1', "first"}, {'2', "middle"}, {'3', "last"}};
      for (const auto& stop : stops) {
        SCOPED_TRACE(std::string(m.Param(i).gadget) + " at its " + stop.where + " position");
        MoveByKey(rig, e, i, stop.key);
        const int32_t range = m.Range(i);
        const int32_t want = stop.key == '1' ? 0 : (stop.key == '2' ? range / 2 : range);
        if (!m.Param(i).snap) {
          EXPECT_EQ(GadgetState(e->GadgetOf(i)), want);
        }
        const std::string sent = m.String();
        if (!op.applied.empty()) {
          EXPECT_EQ(op.Last(), sent);
        }
        CheckLiveUnit(c.type, e, sent);
        // Reopened on the string, the editor shows the same.
        Opener again;
        UnitEditor* r = AsEditor(again.Open(rig, GuiIdOf(c.type).c_str(), sent.c_str()));
        ASSERT_NE(r, nullptr);
        r->SetOption(1, 44100);
        EXPECT_EQ(States(r), States(e));
        EXPECT_EQ(r->Model().String(), sent);
        r->Cancel();
        rig.Deliver();
        ++moves;
      }
    }
    EXPECT_GT(moves, 0);
  }
}

TEST(UnitEditors, CancelAppliesExactlyTheOpeningString) {
  for (const DefaultCase& c : kDefaults) {
    SCOPED_TRACE(c.type);
    for (const char* opening : {static_cast<const char*>(nullptr), c.string, "1=.5;1052=700;1280=3"}) {
      SCOPED_TRACE(opening ? opening : "(no string)");
      EditorRig rig;
      Opener op;
      UnitEditor* e = AsEditor(op.Open(rig, GuiIdOf(c.type).c_str(), opening));
      ASSERT_NE(e, nullptr);
      // Two sliders to their ends, by keys.
      int moved = 0;
      for (int32_t i = 0; i < e->Model().Count() && moved < 2; ++i) {
        if (e->Model().Param(i).gadgetKind != UnitGadgetKind::Slider || !e->GadgetOf(i)) continue;
        MoveByKey(rig, e, i, moved ? '1' : '3');
        ++moved;
      }
      ASSERT_FALSE(op.applied.empty());
      const size_t before = op.applied.size();
      // The cancel soft key reaches the editor on top of the dialog stack.
      AveQelHostMenuClass::OnSoftKey(reinterpret_cast<intptr_t>(AveQelHostMenuClass_Of(&rig.qel)),
                                     ZV_KEY_SOFT_CANCEL, "Cancel");
      rig.Deliver();
      ASSERT_EQ(op.applied.size(), before + 1);
      EXPECT_EQ(op.Last(), opening ? opening : "");
      EXPECT_EQ(op.closes, 1);
      EXPECT_EQ(op.oks, 0);
      // The opener's close took it off the screen and the dialog stack.
      EXPECT_FALSE(rig.host->ContainsWidget(e));
      EXPECT_EQ(rig.qel.GetTopDialog(), nullptr);
    }
  }
}

// Every slider and knob of every editor, in both skins' sizes, as the pen
// takes it: a press on its knob changes nothing, the pen dragged to the
// screen's left (or bottom) end gives the minimum and to its right (or
// top) end the maximum, whether the gadget moves in place or through its
// enlarged copy.
TEST(UnitEditors, EverySliderAndKnobFollowsThePenToBothEnds) {
  struct Size {
    int32_t w, h;
  } sizes[] = {{240, 268}, {480, 536}};
  for (const Size& size : sizes) {
    for (const DefaultCase& c : kDefaults) {
      SCOPED_TRACE(std::string(c.type) + " at " + std::to_string(size.w));
      EditorRig rig(size.w, size.h);
      Opener op;
      UnitEditor* e = AsEditor(op.Open(rig, GuiIdOf(c.type).c_str()));
      ASSERT_NE(e, nullptr);
      auto mouse = [&](int32_t action, int32_t x, int32_t y, uint8_t held) {
        auto* m = new ZvMouseEvent;
        m->action = action;
        m->x = x;
        m->y = y;
        m->penHeld = held;
        rig.host->DispatchEvent(m);
        rig.Deliver();
      };
      int tried = 0;
      for (int32_t i = 0; i < e->Model().Count(); ++i) {
        auto* s = dynamic_cast<ZvGadget_Slider_Base*>(e->GadgetOf(i));
        if (!s || !s->IsVisible() || s->GetWidth() < 1) continue;
        SCOPED_TRACE(i);
        ++tried;
        const int32_t range = s->GetRange();
        s->SetValue(s->GetMinimum() + range / 3, 0);
        const int32_t before = s->GetPosition();
        // The press on the knob: a slider's knob image, a knob's centre.
        int32_t x = s->GetAbsX() + s->GetWidth() / 2;
        int32_t y = s->GetAbsY() + s->GetHeight() / 2;
        auto* slider = dynamic_cast<ZvGadget_Slider*>(s);
        if (slider && !slider->IsVertical()) x = s->GetAbsX() + slider->KnobOffset() + 3;
        if (slider && slider->IsVertical()) y = s->GetAbsY() + slider->KnobOffset() + 3;
        mouse(ZV_POINTER_DOWN, x, y, 0);
        EXPECT_EQ(s->GetPosition(), before) << "the press moved it";
        // What the pen now drags: the enlarged copy (always horizontal),
        // else the gadget itself.
        auto* dragged = dynamic_cast<ZvGadget_Slider*>(rig.host->GetFocusWidget());
        const bool vertical = dragged && dragged->IsVertical();
        mouse(ZV_POINTER_MOVE, vertical ? x : 0, vertical ? size.h - 1 : y, 1);
        EXPECT_EQ(s->GetPosition(), 0) << "the pen at the low end";
        mouse(ZV_POINTER_MOVE, vertical ? x : size.w - 1, vertical ? 0 : y, 1);
        EXPECT_EQ(s->GetPosition(), range) << "the pen at the high end";
        EXPECT_EQ(e->Model().PositionOf(i), s->GetPosition()) << "the editor follows";
        mouse(ZV_POINTER_UP, vertical ? x : size.w - 1, vertical ? 0 : y, 0);
        EXPECT_TRUE(s->IsVisible());
      }
      if (std::string(c.type) == "delay" || std::string(c.type) == "reverb") {
        EXPECT_GT(tried, 3);
      }
    }
  }
}

TEST(UnitEditors, OkEscapeAndTheButtons) {
  EditorRig rig;
  Opener op;
  UnitEditor* e = AsEditor(op.Open(rig, GuiIdOf("delay").c_str(), "1=.25"));
  ASSERT_NE(e, nullptr);
  MoveByKey(rig, e, e->Model().IndexOf(1024), '3');
  // Escape on a slider goes on to the dialog: cancel.
  op.closeOnDone = false;
  rig.Key(ZV_KEY_ESCAPE);
  EXPECT_EQ(op.Last(), "1=.25");
  EXPECT_EQ(op.closes, 1);
  // The OK soft key and the OK button call the OK callback only.
  const size_t applied = op.applied.size();
  rig.Key(ZV_KEY_SOFT_OK);
  EXPECT_EQ(op.oks, 1);
  auto* ok = dynamic_cast<ZvGadget_Button*>(e->FindGadget("okbutton"));
  ASSERT_NE(ok, nullptr);
  ok->Fire();
  EXPECT_EQ(op.oks, 2);
  auto* cancel = dynamic_cast<ZvGadget_Button*>(e->FindGadget("cancelbutton"));
  ASSERT_NE(cancel, nullptr);
  cancel->Fire();
  EXPECT_EQ(op.closes, 2);
  EXPECT_EQ(op.applied.size(), applied + 1);
  // "reset" sends the defaults.
  auto* reset = dynamic_cast<ZvGadget_Button*>(e->FindGadget("reset"));
  ASSERT_NE(reset, nullptr);
  reset->Fire();
  EXPECT_EQ(op.Last(), "1024=4;1025=9;1026=1.;1027=.6;1028=.25;1029=.5;0=0.;1=1.");
  EXPECT_EQ(GadgetState(e->GadgetOf(e->Model().IndexOf(1024))), 3);
}

TEST(QelFxDialog, TheEditorTable) {
  const struct {
    const char* id;
    const char* type;
  } cases[] = {
      {"corvastrelle/synvale/p/reverb/gui2", "reverb"},
      {"corvastrelle/synvale/p/com/corvastrelle/reverb/gui2", "reverb"},
      {"corvastrelle/synvale/p/com/corvastrelle/chorus/gui2", "chorus"},
      {"corvastrelle/synvale/p/com/corvastrelle/filter/gui2", "filter"},
      {"corvastrelle/synvale/p/com/corvastrelle/fastreverb/gui2", "fastreverb"},
      {"corvastrelle/synvale/p/tg/osc/gui2", "tg/osc"},
      {"corvastrelle/synvale/p/observer/gui2", nullptr},
      {"corvastrelle/synvale/p/Reverb/gui2", nullptr},
      {"corvastrelle/synvale/p/reverb/gui2 ", nullptr},
      {"corvastrelle/synvale/p/com/corvastrelle/delay/gui2", nullptr},
      {"reverb", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const char* type = QelFxDialog_EditorTypeFor(c.id);
    EXPECT_STREQ(type ? type : "(none)", c.type ? c.type : "(none)");
    EditorRig rig;
    Opener op;
    const QelFxDialogCallbacks cb = op.Record();
    ZvPtrResult<QelFxDialog> r = QelFxDialog::CreateForUnit(c.id, rig.root, &cb);
    if (!c.type) {
      EXPECT_EQ(r.code, ZV_ERR_ARG);
      EXPECT_EQ(r.ptr, nullptr);
      continue;
    }
    ASSERT_NE(r.ptr, nullptr);
    EXPECT_EQ(std::string(AsEditor(r.ptr)->Spec().type), c.type);
  }
  // Every plain type of the table makes its editor.
  int32_t count = 0;
  const UnitEditorKind* kinds = UnitEditor_Kinds(&count);
  EXPECT_EQ(count, 15);
  for (int32_t k = 0; k < count; ++k) EXPECT_STREQ(QelFxDialog_EditorTypeFor(GuiIdOf(kinds[k].type).c_str()), kinds[k].type);
  EXPECT_EQ(QelFxDialog_EditorTypeFor(nullptr), nullptr);
}

TEST(QelFxDialog, WhatCannotBeBuiltLeavesNothing) {
  EditorRig rig;
  Opener op;
  // A record of another size.
  QelFxDialogCallbacks cb = op.Record();
  cb.size = 64;
  EXPECT_EQ(QelFxDialog::CreateForUnit(GuiIdOf("delay").c_str(), rig.root, &cb).code, ZV_ERR_ARG);
  // No owner, or an owner without a host.
  cb.size = QEL_FX_DIALOG_CALLBACKS_SIZE;
  EXPECT_EQ(QelFxDialog::CreateForUnit(GuiIdOf("delay").c_str(), nullptr, &cb).code, ZV_ERR_ARG);
  // A description that is missing or no description.
  std::filesystem::remove(rig.folder / "corvastrelle/synvale/p/delay/gui.xml");
  rig.folder.Write("corvastrelle/synvale/p/distortion/gui.xml", "<dialog dw=\"240\"");
  for (const char* type : {"delay", "distortion"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(QelFxDialog::CreateForUnit(GuiIdOf(type).c_str(), rig.root, &cb).code, ZV_ERR_ARG);
    EXPECT_TRUE(rig.root->CopyChildren().empty());
    EXPECT_EQ(rig.qel.GetTopDialog(), nullptr);
  }
  EXPECT_TRUE(op.applied.empty());
  // Missing gadgets are skipped: an editor whose description lacks them
  // still works with the rest.
  rig.folder.Write("corvastrelle/synvale/p/distortion/gui.xml",
                   "<dialog dw=\"240\" dh=\"268\"><item type=\"slider\" name=\"wetslider\" "
                   "x=\"10\" y=\"10\" w=\"200\" h=\"14\"></item></dialog>");
  UnitEditor* e = AsEditor(QelFxDialog::CreateForUnit(GuiIdOf("distortion").c_str(), rig.root, &cb).ptr);
  ASSERT_NE(e, nullptr);
  MoveByKey(rig, e, e->Model().IndexOf(1), '2');
  EXPECT_EQ(op.Last(), "1024=.2;1025=.8;1026=.75;0=0.;1=.5");
}

TEST(QelFxDialog, OptionsAndTheSharedUtilities) {
  EditorRig rig;
  Opener op;
  for (const char* type : {"equaliser", "filter", "reverb"}) {
    SCOPED_TRACE(type);
    QelFxDialog* d = op.Open(rig, GuiIdOf(type).c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->SetOption(1, 44100), 0);
    EXPECT_EQ(d->SetOption(2, 44100), -996);
    EXPECT_EQ(d->SetOption(1, 79), -999);
  }
  for (const char* type : {"amplifier", "c/envelope", "delay", "tg/osc", "tg/particle"}) {
    SCOPED_TRACE(type);
    QelFxDialog* d = op.Open(rig, GuiIdOf(type).c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->SetOption(1, 44100), -999);
    EXPECT_EQ(d->SetOption(3, 0), -999);
  }
  EXPECT_EQ(QelFxDialog_RefuseOption(nullptr, 1, 22050), -999);
  QelFxDialog* lfo = op.Open(rig, GuiIdOf("c/lfo").c_str());
  ZvGadget* list = lfo->FindGadget("lfotypelist");
  ZvGadget* box = lfo->FindGadget("usemidinotecheckbox");
  EXPECT_EQ(QelSetListSelection(list, 3), 0);
  EXPECT_EQ(GadgetState(list), 3);
  EXPECT_EQ(QelSetListSelection(list, 9), ZV_ERR_ARG);
  EXPECT_EQ(QelSetListSelection(box, 1), ZV_ERR_ARG);
  QelSetCheckbox(box, 1);
  EXPECT_EQ(GadgetState(box), 1);
  QelSetCheckbox(box, 2);
  EXPECT_EQ(GadgetState(box), 0);
  QelSetCheckbox(list, 1);  // not a box: nothing
  // Rows are drawn without their leading number.
  const struct {
    const char* row;
    const char* shown;
  } rows[] = {{"0 - Sine", "Sine"}, {"10 - Padded Cell", "Padded Cell"}, {"0  - Small Room", "Small Room"},
              {"2 - - -> +", "- -> +"}, {"User defined", "User defined"}, {"5", ""}};
  for (const auto& r : rows) EXPECT_STREQ(UnitEditor_RowText(r.row), r.shown);
}

TEST(QelFxDialog, RegisteredWithTheApplication) {
  EditorRig rig;
  Opener op;
  QelFxDialogCallbacks cb = op.Record("1024=9;");
  QelApp_SetUnitEditorOpener(nullptr);
  EXPECT_EQ(QelApp_OpenUnitEditor(GuiIdOf("reverb").c_str(), rig.root, &cb, 22050).code, ZV_ERR_ARG);
  QelFxDialog_RegisterWithApp();
  ZvPtrResult<ZvDialog> r = QelApp_OpenUnitEditor(GuiIdOf("reverb").c_str(), rig.root, &cb, 22050);
  ASSERT_NE(r.ptr, nullptr);
  // The rate was told: Generic's low-pass is capped, and the room sent.
  EXPECT_EQ(op.Last(), "1024=9;0=0.;1=1.;");
  EXPECT_EQ(AsEditor(static_cast<QelFxDialog*>(r.ptr))->Model().ValueOfId(1031), UNIT_ONE);
  EXPECT_EQ(QelApp_OpenUnitEditor("corvastrelle/synvale/p/observer/gui2", rig.root, &cb, 22050).code,
            ZV_ERR_ARG);
  QelApp_SetUnitEditorOpener(nullptr);
}

TEST(QelFxDialog, TwoEditorsStackedTheUpperClosingGivesTheKeysBack) {
  EditorRig rig;
  Opener lower;
  Opener upper;
  QelFxDialog* a = lower.Open(rig, GuiIdOf("distortion").c_str());
  QelFxDialog* b = upper.Open(rig, GuiIdOf("overdrive").c_str());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(rig.qel.GetTopDialog(), static_cast<ZvBase*>(b));
  const int shownBefore = rig.softKeys.calls;
  AveQelHostMenuClass::OnSoftKey(reinterpret_cast<intptr_t>(AveQelHostMenuClass_Of(&rig.qel)),
                                 ZV_KEY_SOFT_OK, "OK");
  rig.Deliver();  // OK closes the upper one
  EXPECT_EQ(upper.oks, 1);
  EXPECT_EQ(rig.qel.GetTopDialog(), static_cast<ZvBase*>(a));
  EXPECT_GT(rig.softKeys.calls, shownBefore);
  EXPECT_EQ(rig.softKeys.left, "OK");
  AveQelHostMenuClass::OnSoftKey(reinterpret_cast<intptr_t>(AveQelHostMenuClass_Of(&rig.qel)),
                                 ZV_KEY_SOFT_CANCEL, "Cancel");
  rig.Deliver();
  EXPECT_EQ(lower.closes, 1);
  EXPECT_EQ(rig.qel.GetTopDialog(), nullptr);
}

TEST(UnitEditors, DescriptionsNameEveryGadgetTheirSpecsLookUp) {
  int32_t count = 0;
  const UnitEditorKind* kinds = UnitEditor_Kinds(&count);
  for (int32_t k = 0; k < count; ++k) {
    const EditorSpec& spec = kinds[k].spec();
    SCOPED_TRACE(spec.description);
    const std::string path = std::string(TONMESH_SOURCE_DIR) + "/content/" + spec.description;
    const std::string text = [&] {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    ASSERT_FALSE(text.empty());
    ZvGuiXmlDescription* d = nullptr;
    ASSERT_EQ(ZvGuiXml_Parse(text.data(), static_cast<uint32_t>(text.size()), nullptr, &d, nullptr), 1);
    ASSERT_EQ(d->dialogs.size(), 1u);
    const ZvGuiXmlDialog& v = d->dialogs[0];
    EXPECT_EQ(v.dw, 240);
    EXPECT_EQ(v.dh, 268);
    auto find = [&](const char* name) -> const ZvGuiXmlItem* {
      for (const ZvGuiXmlItem& item : v.items)
        if (item.name == name) return &item;
      return nullptr;
    };
    std::vector<const char*> names = spec.callbacks;
    names.insert(names.end(), spec.extraGadgets.begin(), spec.extraGadgets.end());
    for (const ParamSpec& p : spec.params) {
      for (const char* n : {p.gadget, p.gadget2, p.label}) {
        if (n) names.push_back(n);
      }
      // A range the description carries is the one the mapping expects.
      if (p.gadgetKind == UnitGadgetKind::Slider && !p.ownRange) {
        const ZvGuiXmlItem* item = find(p.gadget);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->value, p.range) << p.gadget;
      }
    }
    for (const char* n : names) EXPECT_NE(find(n), nullptr) << n;
    // Every item lies inside the host area.
    for (const ZvGuiXmlItem& item : v.items) {
      EXPECT_GE(item.x, 0) << item.name;
      EXPECT_GE(item.y, 0) << item.name;
      EXPECT_LE(item.x + item.w, 240) << item.name;
      EXPECT_LE(item.y + item.h, 268) << item.name;
    }
    ZvGuiXml_Free(d);
  }
}

// A reverb in a chain plays its preset (or its start room) with the chain's
// own room values set after it: the editor shows what the unit holds, and a
// change of the wet level hands back a string that leaves every room value
// where it was, both on the live unit and on one made again from the string.
TEST(UnitEditors, TheReverbShowsAndKeepsTheChainsOwnRoom) {
  const char* const texts[] = {
      "0=1.;1=.3;1027=1.5;1028=.5",
      "1024=3;0=1.;1=.3;1027=2.5;1028=.4;",
      "1024=9;1=.5;1031=.5;1032=.1;1033=3",
  };
  const int32_t room[] = {1027, 1028, 1029, 1030, 1031, 1032, 1033, 1034};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    RecordedUnit chain = MakeRecordedUnit("reverb");
    ASSERT_TRUE(chain.unit);
    chain.unit->SetParamsString(text, -1);
    EditorRig rig;
    Opener op;
    UnitEditor* e = AsEditor(op.Open(rig, GuiIdOf("reverb").c_str(), text));
    ASSERT_NE(e, nullptr);
    e->SetOption(1, 44100);
    for (int32_t id : room) {
      SCOPED_TRACE("shown id " + std::to_string(id));
      EXPECT_EQ(e->Model().ValueOfId(id), chain.unit->GetParam(id));
    }
    MoveByKey(rig, e, e->Model().IndexOf(1), '3');
    ASSERT_FALSE(op.applied.empty());
    const std::string applied = op.Last();
    RecordedUnit remade = MakeRecordedUnit("reverb");
    remade.unit->SetParamsString(applied.c_str(), -1);
    const intptr_t before[] = {chain.unit->GetParam(1027), chain.unit->GetParam(1028)};
    chain.unit->SetParamsString(applied.c_str(), -1);
    for (int32_t id : room) {
      SCOPED_TRACE("applied " + applied + ", id " + std::to_string(id));
      EXPECT_EQ(remade.unit->GetParam(id), chain.unit->GetParam(id));
    }
    EXPECT_EQ(chain.unit->GetParam(1027), before[0]);
    EXPECT_EQ(chain.unit->GetParam(1028), before[1]);
    EXPECT_EQ(chain.unit->GetParam(1), UNIT_ONE);
    e->Cancel();
    rig.Deliver();
  }
}

// Up and Down go round the Overdrive editor's column of sliders, the top
// one to the bottom one and back, so the focus stays where the eye is on
// the sliders (OK and Cancel are the soft keys; Tab still reaches the
// buttons).
TEST(UnitEditors, UpAndDownGoRoundTheOverdrivesSliders) {
  EditorRig rig;
  Opener op;
  UnitEditor* e = AsEditor(op.Open(rig, GuiIdOf("overdrive").c_str()));
  ASSERT_NE(e, nullptr);
  auto focused = [&] {
    auto* g = dynamic_cast<ZvGadget*>(rig.host->GetFocusWidget());
    return std::string(g ? g->GetName() : "");
  };
  ASSERT_EQ(focused(), "gainslider");
  struct Step {
    int32_t key;
    const char* to;
  };
  const Step steps[] = {{ZV_KEY_UP, "wetslider"},  {ZV_KEY_UP, "dryslider"},
                        {ZV_KEY_UP, "gainslider"}, {ZV_KEY_DOWN, "dryslider"},
                        {ZV_KEY_DOWN, "wetslider"}, {ZV_KEY_DOWN, "gainslider"},
                        {ZV_KEY_TAB, "dryslider"}};
  for (const Step& s : steps) {
    rig.Key(s.key);
    rig.Deliver();
    EXPECT_EQ(focused(), s.to) << "key " << s.key;
  }
  for (int i = 0; i < 3 && focused() != "cancelbutton"; ++i) rig.Key(ZV_KEY_TAB);
  EXPECT_EQ(focused(), "cancelbutton") << "Tab reaches the buttons";
}
