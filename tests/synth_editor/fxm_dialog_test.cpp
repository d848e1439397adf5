// The effect-graph editor as a dialog: its rows and edits through the
// buttons, the live link scales, cancel, the filter opened by itself, the
// type filter, the drawn view with its hit test, the clipboard, ".fxm"
// files, and closing with a unit editor's close still pending.
#include "synth_editor/fxm_dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gui/zv_gadget.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_gadget_slider.h"
#include "foundation/zv_stream.h"
#include "gui/zv_host_surface.h"
#include "synth_editor/unit_editors/unit_editors.h"
#include "tests/synth_editor/synvale_dialog_rig.h"

namespace {

// The example graph: a reverb with parameters, an LFO and a junction of the
// graph input and the reverb.
const char kExample[] =
    "<fxm>\n  <unit t=\"reverb\" p=\"1=0.5;\"/>  <unit t=\"c/lfo\" r=\"c\"/>  <unit t=\"j\" "
    "i=\"0,1.;1,.5\"/></fxm>\n";

// A junction fed from a unit after it: no graph unit takes it.
const char kUnreadable[] = "<fxm><unit t=\"j\" i=\"4,1.\"/></fxm>";

std::vector<std::string> Rows(ZvGadget_List* list) {
  std::vector<std::string> rows;
  for (int32_t i = 0; list && i < list->GetCount(); ++i) rows.push_back(list->GetItemText(i));
  return rows;
}

std::string Xml(QelAppSynvaleDialog_Fxm* d) {
  char* t = d->GetXml();
  std::string s = t ? t : "(null)";
  delete[] t;
  return s;
}

// A skin whose dialog font is 7, which makes 10-pixel fonts.
class SizedSkin : public FakeSkin {
 public:
  explicit SizedSkin(const std::string& folder) : FakeSkin(folder.c_str()) {}
  int32_t GetSetting(int32_t id) override { return id == 22 ? 7 : FakeSkin::GetSetting(id); }
};

}  // namespace

TEST(QelAppSynvaleDialogFxm, TheButtonsEditAndSendExactlyTheWrittenText) {
  SynvaleRig rig;
  QelAppSynvaleDialog_Fxm* d = rig.OpenFxm(rig.graph.Setup(kExample));
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->IsVisible());
  EXPECT_EQ(d->GetResult(), 1);
  auto* units = SynvaleRig::Gadget<ZvGadget_List>(d, "unitlist");
  EXPECT_EQ(Rows(units), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(units->GetSelectedIndex(), 0);
  EXPECT_EQ(d->WriteFxm(), kExample);
  EXPECT_TRUE(rig.graph.texts.empty());  // opening sends nothing

  // The type list offers the default "reverb" selected.
  auto* types = SynvaleRig::Gadget<ZvGadget_List>(d, "unittypelist");
  ASSERT_NE(types, nullptr);
  EXPECT_STREQ(types->GetSelectedText(), "reverb");
  const std::vector<std::string> offered = Rows(types);
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered.back(), "j/c");

  struct Step {
    const char* button;
    size_t rows;
    int32_t selected;
  };
  const Step steps[] = {
      {"unitaddbutton", 4, 1},        // after unit 1
      {"unitaddbeforebutton", 5, 1},  // before the new unit
      {"unitdeletebutton", 4, 1},
      {"unitdeletebutton", 3, 1},  // the first new unit: the example again
      {"unitdeletebutton", 2, 1},  // the LFO
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.button);
    const size_t sent = rig.graph.texts.size();
    ASSERT_TRUE(SynvaleRig::Press(d, s.button));
    ASSERT_EQ(rig.graph.texts.size(), sent + 1);
    EXPECT_EQ(rig.graph.texts.back(), d->WriteFxm());
    EXPECT_EQ(d->Graph().rows.size(), s.rows);
    EXPECT_EQ(units->GetCount(), int32_t(s.rows));
    EXPECT_EQ(units->GetSelectedIndex(), s.selected);
  }
  EXPECT_EQ(rig.graph.texts[0],
            "<fxm>\n  <unit t=\"reverb\" p=\"1=0.5;\"/>  <unit t=\"reverb\"/>  <unit t=\"c/lfo\" "
            "r=\"c\"/>  <unit t=\"j\" i=\"0,1.;1,.5\"/></fxm>\n");
  EXPECT_EQ(rig.graph.texts[3], kExample);
  EXPECT_EQ(rig.graph.texts.back(),
            "<fxm>\n  <unit t=\"reverb\" p=\"1=0.5;\"/>  <unit t=\"j\" i=\"0,1.;1,.5\"/></fxm>\n");
  rig.Close(d);
}

TEST(QelAppSynvaleDialogFxm, AScaleSliderSendsOnlyItsLink) {
  SynvaleRig rig;
  QelAppSynvaleDialog_Fxm* d = rig.OpenFxm(rig.graph.Setup(kExample));
  ASSERT_NE(d, nullptr);
  rig.MoveList(d, "unitlist", 2);
  EXPECT_EQ(d->Graph().selected, 2);
  // The junction shows its inputs and hides the controllers.
  EXPECT_TRUE(d->FindGadget("inputs")->IsVisible());
  EXPECT_FALSE(d->FindGadget("controllers")->IsVisible());
  EXPECT_EQ(Rows(SynvaleRig::Gadget<ZvGadget_List>(d, "inputlist")),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Rows(SynvaleRig::Gadget<ZvGadget_List>(d, "inputunitlist")),
            (std::vector<std::string>{"0", "1"}));
  rig.MoveList(d, "inputlist", 1);
  auto* slider = SynvaleRig::Gadget<ZvGadget_Slider_Base>(d, "inputscaleslider");
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->GetPosition(), 2500);  // .5
  slider->SetValue(3000, 1);
  ASSERT_EQ(rig.graph.inputs.size(), 1u);
  const QelFxNodeMessage& m = rig.graph.inputs[0];
  EXPECT_EQ(m.node, 3);
  EXPECT_EQ(m.index, 1);
  EXPECT_EQ(m.word3, 1);
  EXPECT_EQ(m.word4, 16777216);
  EXPECT_TRUE(rig.graph.texts.empty());
  EXPECT_STREQ(d->FindGadget("inputscalelabel")->GetText(), "1.000");
  // The LFO is control rate: no signal rate shown, no links of its own.
  rig.MoveList(d, "unitlist", 1);
  EXPECT_EQ(SynvaleRig::Gadget<ZvGadget_Checkbox>(d, "unitsignalratecheckbox")->GetChecked(), 0);
  rig.MoveList(d, "unitlist", 0);
  EXPECT_EQ(SynvaleRig::Gadget<ZvGadget_Checkbox>(d, "unitsignalratecheckbox")->GetChecked(), 1);
  rig.Close(d);
}

// A scale slider with no link to scale (the reverb has no controller yet)
// stands at 0, as its label says, and stays there when keys would move it:
// the knob never shows a scale that nothing has.
TEST(QelAppSynvaleDialogFxm, AScaleSliderWithoutALinkStaysAtZeroAsItsLabelSays) {
  SynvaleRig rig;
  QelAppSynvaleDialog_Fxm* d = rig.OpenFxm(rig.graph.Setup(kExample));
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->Graph().selected, 0);
  auto* slider = SynvaleRig::Gadget<ZvGadget_Slider_Base>(d, "controllerscaleslider");
  ASSERT_NE(slider, nullptr);
  ASSERT_TRUE(slider->IsVisible());
  ASSERT_EQ(SynvaleRig::Gadget<ZvGadget_List>(d, "controllerlist")->GetCount(), 0);
  const int32_t zero = QelFxm_ScaleToSlider(0);
  EXPECT_EQ(slider->GetPosition(), zero);
  EXPECT_STREQ(d->FindGadget("controllerscalelabel")->GetText(), "0.000");
  ASSERT_EQ(d->SetFocus(slider), ZV_OK);
  for (int32_t key : {ZV_KEY_RIGHT, ZV_KEY_RIGHT, ZV_KEY_LEFT, int32_t{'3'}}) {
    SCOPED_TRACE(key);
    rig.QueueKey(key);
    rig.DeliverFor(20);
    EXPECT_EQ(slider->GetPosition(), zero);
    EXPECT_STREQ(d->FindGadget("controllerscalelabel")->GetText(), "0.000");
  }
  EXPECT_TRUE(rig.graph.controllers.empty()) << "nothing was sent";
  rig.Close(d);
}

TEST(QelAppSynvaleDialogFxm, CancelAfterEditsGivesTheInitialTextBack) {
  SynvaleRig rig;
  QelAppSynvaleDialog_Fxm* d = rig.OpenFxm(rig.graph.Setup(kExample));
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(SynvaleRig::Press(d, "unitaddbutton"));
  ASSERT_TRUE(SynvaleRig::Press(d, "unitdeletebutton"));
  ASSERT_TRUE(SynvaleRig::Press(d, "unitdeletebutton"));
  EXPECT_NE(Xml(d), kExample);
  ASSERT_TRUE(SynvaleRig::Press(d, "cancelbutton"));
  EXPECT_EQ(rig.graph.texts.back(), kExample);
  EXPECT_EQ(Xml(d), kExample);
  EXPECT_EQ(rig.graph.closes, 1);
  EXPECT_EQ(rig.graph.oks, 0);
  rig.Close(d);

  // A new graph (no text) cancelled gives no text.
  QelAppSynvaleDialog_Fxm* e = rig.OpenFxm(rig.graph.Setup(nullptr));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Graph().rows.size(), 0u);
  ASSERT_TRUE(SynvaleRig::Press(e, "unitaddbutton"));
  e->Cancel();
  EXPECT_EQ(e->GetXml(), nullptr);
  rig.Close(e);

  // A text no graph unit takes opens an empty graph.
  QelAppSynvaleDialog_Fxm* f = rig.OpenFxm(rig.graph.Setup(kUnreadable));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Graph().rows.size(), 0u);
  EXPECT_EQ(f->WriteFxm(), "<fxm>\n</fxm>\n");
  rig.Close(f);
}

TEST(QelAppSynvaleDialogFxm, AFilterGraphOpensTheFilterEditorAlone) {
  SynvaleRig rig;
  const char* text =
      "<fxm><unit t=\"reverb\"/><unit t=\"filter\" p=\"1=1.;2048=1;\"/><unit t=\"delay\"/></fxm>";
  QelAppSynvaleDialog_Fxm* d = rig.OpenFxm(rig.graph.Setup(text));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetResult(), 0);
  EXPECT_FALSE(d->IsVisible());
  EXPECT_EQ(d->Graph().selected, 1);
  ASSERT_TRUE(rig.DeliverUntil([&] { return d->GetUnitEditor() != nullptr; }));
  auto* filter = dynamic_cast<UnitEditor*>(d->GetUnitEditor());
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(std::string(filter->Spec().type), "filter");
  EXPECT_EQ(d->GetResult(), 0);
  // The filter editor's OK ends the graph editor with OK.
  ASSERT_TRUE(SynvaleRig::Press(filter, "okbutton"));
  ASSERT_TRUE(rig.DeliverUntil([&] { return rig.graph.oks == 1; }));
  EXPECT_EQ(d->GetUnitEditor(), nullptr);
  rig.Close(d);

  // No editor can be opened: the graph editor shows itself.
  rig.graph.openFails = true;
  QelAppSynvaleDialog_Fxm* e = rig.OpenFxm(rig.graph.Setup(text));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetResult(), 0);
  ASSERT_TRUE(rig.DeliverUntil([&] { return e->GetResult() == 1; }));
  EXPECT_TRUE(e->IsVisible());
  rig.Close(e);

  // Without ";2048=1;" the first unit is selected and the editor shows.
  rig.graph.openFails = false;
  QelAppSynvaleDialog_Fxm* f =
      rig.OpenFxm(rig.graph.Setup("<fxm><unit t=\"reverb\"/><unit t=\"filter\"/></fxm>"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetResult(), 1);
  EXPECT_EQ(f->Graph().selected, 0);
  rig.DeliverFor(40);
  EXPECT_EQ(f->GetUnitEditor(), nullptr);
  rig.Close(f);
}

TEST(QelAppSynvaleDialogFxm, ToneGeneratorsOnlyWhenAllowedButLoadedOnesShow) {
  SynvaleRig rig;
  const char* osc = "<fxm><unit t=\"tg/osc\"/></fxm>";
  struct Case {
    uint32_t flags;
    bool dsynth;
  };
  for (const Case& c : {Case{QEL_FXM_SETUP_NO_TONE_GENERATORS, false}, Case{0, true}}) {
    SCOPED_TRACE(c.flags);
    QelAppSynvaleDialog_Fxm* d = rig.OpenFxm(rig.graph.Setup(osc, c.flags));
    ASSERT_NE(d, nullptr);
    auto* types = SynvaleRig::Gadget<ZvGadget_List>(d, "unittypelist");
    EXPECT_GE(types->FindItem("tg/osc", -1, 0), 0);
    EXPECT_EQ(types->FindItem("tg/dsynth", -1, 0) >= 0, c.dsynth);
    EXPECT_EQ(types->FindItem("tg/particle", -1, 0) >= 0, c.dsynth);
    EXPECT_EQ(types->FindItem("genwold", -1, 0), -1);
    EXPECT_EQ(Rows(SynvaleRig::Gadget<ZvGadget_List>(d, "unitlist")),
              std::vector<std::string>{"1"});
    EXPECT_EQ(d->WriteFxm(), "<fxm>\n  <unit t=\"tg/osc\"/></fxm>\n");
    rig.Close(d);
  }
}

// A box's label is never cut: its number goes first when the name alone
// fits, and only a name wider than the box is shortened, visibly.
TEST(QelAppSynvaleDialogFxm, BoxLabelsFitTheirBoxes) {
  FakeFont font(6, 10);  // six pixels a character
  struct Case {
    int32_t number;
    const char* name;
    int32_t width;
    std::string label;
  };
  const Case cases[] = {
      {1, "Reverb", 60, "1 - Reverb"},
      {2, "Overdrive", 78, "2 - Overdrive"},
      {2, "Overdrive", 68, "Overdrive"},
      {2, "Overdrive", 54, "Overdrive"},
      {12, "Compressor", 40, "Com\xE2\x80\xA6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.width));
    const std::string label = QelFxm_BoxLabel(&font, c.number, c.name, c.width);
    EXPECT_EQ(label, c.label);
    EXPECT_LE(font.TextWidth(label.c_str()), c.width);
  }
}

TEST(QelAppSynvaleDialogFxm, TheViewDrawsBoxesAndTheirPressesSelect) {
  // The layout alone: three signal rows in 200 x 100 with a 10-pixel font.
  const std::vector<QelFxmViewBox> boxes = QelFxm_ViewLayout(200, 100, 10, {0, 0, 0});
  ASSERT_EQ(boxes.size(), 3u);
  const int32_t xs[] = {20, 80, 140};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(boxes[i].x, xs[i]);
    EXPECT_EQ(boxes[i].y, 18);
    EXPECT_EQ(boxes[i].w, 40);
    EXPECT_EQ(boxes[i].h, 14);
  }
  // A control row sits on the lower line.
  EXPECT_EQ(QelFxm_ViewLayout(200, 100, 10, {0, 1})[1].y, 75 - 14 + 7);

  SynvaleRig rig;
  SizedSkin skin(rig.folder.path());
  ZvNda* nda = rig.context.AddNda("skinclass", &skin, sizeof skin);
  QelAppSynvaleDialog_Fxm* d = rig.OpenFxm(rig.graph.Setup(
      "<fxm><unit t=\"reverb\"/><unit t=\"delay\"/><unit t=\"chorus\"/></fxm>"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ViewFontHeight(), 10);
  ZvGadget_Text* view = d->View();
  ASSERT_NE(view, nullptr);
  view->SetSize(200, 100);
  rig.Clear(0x808080);
  view->Paint(rig.Context().get());
  constexpr ZvColour kBlue = 0x0000FF;  // the view's colour 8
  const uint32_t kWhite = ZvRgb565_Expand(ZvRgb565_FromColour(0xFFFFFF));
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const int32_t x = xs[i];
    EXPECT_EQ(rig.Pixel(x, 18), 0x000000u);           // the box's corner
    EXPECT_EQ(rig.Pixel(x + 39, 18 + 13), 0x000000u);  // and the opposite one
    EXPECT_EQ(rig.Pixel(x, 17), kWhite);
    EXPECT_EQ(rig.Pixel(x + 1, 19), kWhite);
    // Only the selected unit's label is in colour 8.
    const int blue = rig.Count(kBlue, x, 18, 40, 14);
    if (i == 0) {
      EXPECT_GT(blue, 0);
    } else {
      EXPECT_EQ(blue, 0);
    }
  }
  EXPECT_EQ(rig.Pixel(5, 25), 0x000000u);    // the line into the first box
  EXPECT_EQ(rig.Pixel(190, 25), 0x000000u);  // and out of the last one

  // Presses through the host, box edges inclusive.
  const int32_t ax = view->GetAbsX(), ay = view->GetAbsY();
  rig.Tap(ax + 80, ay + 18);
  EXPECT_EQ(d->Graph().selected, 1);
  EXPECT_EQ(SynvaleRig::Gadget<ZvGadget_List>(d, "unitlist")->GetSelectedIndex(), 1);
  rig.Tap(ax + 20, ay + 18);
  EXPECT_EQ(d->Graph().selected, 0);
  rig.Tap(ax + 19, ay + 18);
  EXPECT_EQ(d->Graph().selected, 0);
  EXPECT_EQ(d->GetUnitEditor(), nullptr);
  // A second press on the selected box opens its editor.
  rig.Tap(ax + 20, ay + 18);
  ASSERT_NE(d->GetUnitEditor(), nullptr);
  EXPECT_EQ(std::string(dynamic_cast<UnitEditor*>(d->GetUnitEditor())->Spec().type), "reverb");
  rig.Close(d);
  nda->Release();
}

TEST(QelAppSynvaleDialogFxm, UnitEditorsSendTheirUnitsParameters) {
  SynvaleRig rig;
  QelAppSynvaleDialog_Fxm* d = rig.OpenFxm(rig.graph.Setup(kExample));
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(SynvaleRig::Press(d, "uniteditbutton"));
  auto* reverb = dynamic_cast<UnitEditor*>(d->GetUnitEditor());
  ASSERT_NE(reverb, nullptr);
  EXPECT_EQ(reverb->SavedParams(), "1=0.5;");
  const size_t sent = rig.graph.unitParams.size();
  reverb->Send();
  ASSERT_EQ(rig.graph.unitParams.size(), sent + 1);
  EXPECT_EQ(rig.graph.unitParams.back().first, 1);
  EXPECT_EQ(d->Graph().rows[0].params, rig.graph.unitParams.back().second);
  EXPECT_TRUE(rig.graph.texts.empty());
  // Its OK closes it from the timer's message; the graph editor stays.
  ASSERT_TRUE(SynvaleRig::Press(reverb, "okbutton"));
  EXPECT_EQ(d->GetUnitEditor(), reverb);
  ASSERT_TRUE(rig.DeliverUntil([&] { return d->GetUnitEditor() == nullptr; }));
  rig.Deliver();
  EXPECT_FALSE(rig.host->ContainsWidget(reverb));
  EXPECT_EQ(rig.graph.oks, 0);
  // A junction has no editor: nothing opens.
  rig.MoveList(d, "unitlist", 2);
  ASSERT_TRUE(SynvaleRig::Press(d, "uniteditbutton"));
  EXPECT_EQ(d->GetUnitEditor(), nullptr);
  rig.Close(d);
}

TEST(QelAppSynvaleDialogFxm, TheClipboardCarriesTheGraph) {
  SynvaleRig rig;
  QelAppSynvaleDialog_Fxm* d = rig.OpenFxm(rig.graph.Setup(kExample));
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(SynvaleRig::Press(d, "exportbutton"));
  EXPECT_EQ(SynvaleRig::Clipboard(), kExample);
  EXPECT_TRUE(rig.boxes->Showed("Done!"));
  // An unreadable text, or one that holds no graph, changes nothing and
  // shows nothing.
  const size_t boxes = rig.boxes->shown.size();
  for (const char* text : {kUnreadable, "some words", "<fxm><unit t=\"delay\"/>", "<fxms/>"}) {
    SCOPED_TRACE(text);
    SynvaleRig::SetClipboard(text);
    ASSERT_TRUE(SynvaleRig::Press(d, "importbutton"));
    EXPECT_EQ(d->WriteFxm(), kExample);
    EXPECT_TRUE(rig.graph.texts.empty());
    EXPECT_EQ(rig.boxes->shown.size(), boxes);
  }
  // A graph replaces the rows and is sent whole.
  SynvaleRig::SetClipboard("<fxm><unit t=\"delay\" p=\"1=1.\"/><unit t=\"c/lfo\" r=\"c\"/></fxm>");
  ASSERT_TRUE(SynvaleRig::Press(d, "importbutton"));
  EXPECT_EQ(Rows(SynvaleRig::Gadget<ZvGadget_List>(d, "unitlist")),
            (std::vector<std::string>{"1", "2"}));
  ASSERT_EQ(rig.graph.texts.size(), 1u);
  EXPECT_EQ(rig.graph.texts[0],
            "<fxm>\n  <unit t=\"delay\" p=\"1=1.\"/>  <unit t=\"c/lfo\" r=\"c\"/></fxm>\n");
  rig.Close(d);
}

TEST(QelAppSynvaleDialogFxm, GoingWithAUnitEditorsCloseStillPending) {
  SynvaleRig rig;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    QelAppSynvaleDialog_Fxm* d = rig.OpenFxm(rig.graph.Setup(kExample));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(SynvaleRig::Press(d, "uniteditbutton"));
    ZvDialog* editor = d->GetUnitEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(SynvaleRig::Press(editor, "okbutton"));
    // The graph editor goes before its timer's message arrives; the unit
    // editor goes with it, and its late presses reach nobody.
    if (pass == 1) rig.Sleep(30);
    rig.Close(d);
    rig.Deliver();
    EXPECT_FALSE(rig.host->ContainsWidget(d));
    EXPECT_FALSE(rig.host->ContainsWidget(editor));
    rig.DeliverFor(30);
  }
  EXPECT_EQ(rig.graph.oks, 0);
}

namespace {

// A stream that takes half of every write.
class HalfStream : public ZvStream {
 public:
  int64_t Read(void*, size_t) override { return -1; }
  int64_t Write(const void*, size_t n) override {
    written += n / 2;
    return int64_t(n / 2);
  }
  int64_t Tell() override { return int64_t(written); }
  int Seek(int64_t, int) override { return -1; }
  int GetError() override { return 0; }
  int64_t GetLength() override { return int64_t(written); }
  int Close() override {
    ++closes;
    return 0;
  }
  size_t written = 0;
  int closes = 0;
};

}  // namespace

TEST(QelAppSynvaleDialogFxm, FxmFilesThroughTheFileDialog) {
  SynvaleRig rig;
  const std::string work = "corvastrelle/synvale/work";
  rig.folder.Write(work + "/old.fxm", "<fxm><unit t=\"reverb\"/></fxm>");
  rig.folder.Write(work + "/bad.fxm", "<fxms/>");
  rig.graph.location = "/" + work + "/piece.synvale";
  QelAppSynvaleDialog_Fxm* d = rig.OpenFxm(rig.graph.Setup(kExample));
  ASSERT_NE(d, nullptr);

  // Save: "chain.txt" typed into the name becomes chain.fxm in the folder of
  // the file location.
  rig.QueueText("chain.txt");
  rig.QueueKey(ZV_KEY_SOFT_OK);
  ASSERT_TRUE(SynvaleRig::Press(d, "savebutton"));
  EXPECT_EQ(rig.folder.Read(work + "/chain.fxm"), kExample);
  EXPECT_FALSE(rig.folder.Exists(work + "/chain.txt"));
  EXPECT_EQ(rig.graph.used, std::vector<std::string>{"/" + work + "/chain.fxm"});
  ASSERT_FALSE(rig.boxes->shown.empty());
  EXPECT_EQ(rig.boxes->shown.back().first, "Done!");
  EXPECT_EQ(rig.boxes->shown.back().second, "XML data saved to file.");
  // Cancelled: nothing written, nothing shown.
  const size_t shown = rig.boxes->shown.size();
  rig.QueueKey(ZV_KEY_SOFT_CANCEL);
  ASSERT_TRUE(SynvaleRig::Press(d, "savebutton"));
  EXPECT_EQ(rig.boxes->shown.size(), shown);
  rig.Close(d);

  // A stream that takes half the bytes, and no stream at all: the failure.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    rig.boxes->shown.clear();
    rig.graph.useStream = true;
    auto* half = new HalfStream;
    half->Init();
    half->AddRef();  // kept to look at after the save
    rig.graph.stream = pass == 0 ? half : nullptr;
    if (pass == 1) half->Release();
    QelAppSynvaleDialog_Fxm* e = rig.OpenFxm(rig.graph.Setup(kExample));
    ASSERT_NE(e, nullptr);
    rig.QueueText("half");
    rig.QueueKey(ZV_KEY_SOFT_OK);
    ASSERT_TRUE(SynvaleRig::Press(e, "savebutton"));
    EXPECT_TRUE(rig.boxes->Showed("Failed!"));
    EXPECT_FALSE(rig.boxes->Showed("Done!"));
    EXPECT_EQ(rig.graph.used.size(), 1u);
    // The short write is never committed.
    EXPECT_EQ(half->closes, 0);
    half->Release();
    rig.Close(e);
  }
  rig.graph.useStream = false;

  // Open: a file that is no graph shows the failure and keeps the rows.
  QelAppSynvaleDialog_Fxm* f = rig.OpenFxm(rig.graph.Setup(kExample));
  ASSERT_NE(f, nullptr);
  rig.boxes->shown.clear();
  rig.QueueKey(ZV_KEY_DOWN);  // (..), bad.fxm, chain.fxm, old.fxm
  rig.QueueKey(ZV_KEY_SOFT_OK);
  ASSERT_TRUE(SynvaleRig::Press(f, "openbutton"));
  ASSERT_FALSE(rig.boxes->shown.empty());
  EXPECT_EQ(rig.boxes->shown.back().first, "Open failed");
  EXPECT_EQ(rig.boxes->shown.back().second,
            "Failed to import the selected file - is it in a valid format?");
  EXPECT_EQ(f->WriteFxm(), kExample);
  EXPECT_TRUE(rig.graph.texts.empty());
  // A graph file replaces the rows and is sent.
  for (int i = 0; i < 3; ++i) rig.QueueKey(ZV_KEY_DOWN);
  rig.QueueKey(ZV_KEY_SOFT_OK);
  ASSERT_TRUE(SynvaleRig::Press(f, "openbutton"));
  EXPECT_EQ(f->WriteFxm(), "<fxm>\n  <unit t=\"reverb\"/></fxm>\n");
  ASSERT_EQ(rig.graph.texts.size(), 1u);
  EXPECT_EQ(rig.graph.used.back(), "/" + work + "/old.fxm");
  rig.Close(f);
}

// Save under a name the person typed: the extension is applied before
// anything is asked, a file of the user's under the name is replaced only
// after a Yes to the question naming it (what Enter answers is No), and a
// name that makes a hidden file is refused with the reason.
TEST(QelAppSynvaleDialogFxm, SaveReplacesTheUsersFileOnlyAfterYes) {
  const std::string work = "corvastrelle/synvale/work";
  const std::string users = "<fxm><unit t=\"reverb\"/></fxm> the user's\n";
  const std::pair<std::string, std::string> question = {
      "Replace the existing file?",
      "A file named \"mine.fxm\" is there already. Replace it? It cannot be brought back."};
  const std::pair<std::string, std::string> done = {"Done!", "XML data saved to file."};
  struct Case {
    const char* what;
    const char* typed;
    int32_t answer;
    bool replaced;  // mine.fxm holds the graph afterwards
    std::vector<std::pair<std::string, std::string>> shown;
  };
  const Case cases[] = {
      {"No keeps it", "mine", 0, false, {question}},
      {"another extension, No", "mine.txt", 0, false, {question}},
      {"Yes replaces it", "mine", 1, true, {question, done}},
      {"a leading dot", ".x",
       1,
       false,
       {{"Not a file name",
         "\".fxm\" cannot name a file: it starts with a dot. Choose another name."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SynvaleRig rig;
    rig.folder.Write(work + "/mine.fxm", users);
    rig.folder.Write(work + "/.fxm", users);
    rig.graph.location = "/" + work + "/piece.synvale";
    QelAppSynvaleDialog_Fxm* d = rig.OpenFxm(rig.graph.Setup(kExample));
    ASSERT_NE(d, nullptr);
    rig.boxes->shown.clear();
    rig.boxes->messageBoxAnswer = c.answer;
    rig.QueueText(c.typed);
    rig.QueueKey(ZV_KEY_SOFT_OK);
    ASSERT_TRUE(SynvaleRig::Press(d, "savebutton"));
    EXPECT_EQ(rig.boxes->shown, c.shown);
    EXPECT_EQ(rig.folder.Read(work + "/mine.fxm"), c.replaced ? kExample : users);
    EXPECT_EQ(rig.folder.Read(work + "/.fxm"), users);
    EXPECT_FALSE(rig.folder.Exists(work + "/mine.txt"));
    rig.Close(d);
  }
}

TEST(QelAppSynvaleDialogFxm, UnitEditorsOpenAndCloseThroughTheTimer) {
  SynvaleRig_UnitEditorCycles(25);
}
