// Slider access, and the x/y pad of the amplifier and filter editors.
#include <cstring>

#include "gui/zv_gadget_slider.h"
#include "gui/zv_host_surface.h"
#include "synth_editor/unit_editors/unit_editor_models.h"
#include "synth_editor/unit_editors/unit_editors.h"

namespace {

// Gives null for a null gadget as well as for one of another class, so the four accessors below
// need only one test.
ZvGadget_Slider_Base* SliderOf(ZvGadget* gadget) { return dynamic_cast<ZvGadget_Slider_Base*>(gadget); }

// The gadgets that stay as they are in both modes.
const char* const kKeep[] = {"picture", "titletext", "okbutton", "cancelbutton", "xycheckbox", nullptr};
// The pad and the frame drawn under it.
const char* const kPadGadgets[] = {"xypanel", "xypanelframe"};

}  // namespace

int32_t UnitEditor::SliderPosition(ZvGadget* gadget) {
  ZvGadget_Slider_Base* s = SliderOf(gadget);
  return s ? s->GetPosition() : 0;
}

int32_t UnitEditor::SliderRange(ZvGadget* gadget) {
  ZvGadget_Slider_Base* s = SliderOf(gadget);
  return s ? s->GetRange() : 0;
}

void UnitEditor::SetSliderRange(ZvGadget* gadget, int32_t range) {
  if (ZvGadget_Slider_Base* s = SliderOf(gadget)) s->SetRange(range);
}

void UnitEditor::SetSliderPosition(ZvGadget* gadget, int32_t position) {
  // Positions count from 0 but the slider's value counts from its minimum: with a minimum of 10,
  // position 5 sets the value 15.
  if (ZvGadget_Slider_Base* s = SliderOf(gadget)) s->SetValue(s->GetMinimum() + position, 0);
}

// ---------------------------------------------------------------------------

ZvGadget_Xy* UnitEditorXy::Pad() { return dynamic_cast<ZvGadget_Xy*>(FindGadget("xypanel")); }

int UnitEditorXy::HandleEvent(ZvKeyEvent* event) {
  ZvGadget_Xy* pad = Pad();
  // The range test relies on the four arrow codes being consecutive, from up to right.
  if (event && pad && pad->IsKeyMode() && GetHost() && GetHost()->GetFocusWidget() == pad &&
      event->keyCode >= ZV_KEY_UP && event->keyCode <= ZV_KEY_RIGHT)
    return 1;
  return UnitEditor::HandleEvent(event);
}

void UnitEditorXy::AfterBuild() {
  // AfterRefresh does nothing until the dialog is built, so the opening mode has to be applied
  // here.
  ApplyXyMode();
  Send();
}

int UnitEditorXy::OnOtherGadget(ZvGadget* gadget, int32_t) {
  // The pad reports through its own callback.
  return std::strcmp(gadget->GetName(), "xypanel") == 0 ? 1 : 0;
}

void UnitEditorXy::AfterRefresh(uint64_t dirty) {
  const int32_t xy = static_cast<UnitPadModel&>(Model()).XyIndex();
  // Bit xy stands for the mode parameter; changes to other parameters alone leave the visibility
  // and the pad untouched.
  if (IsBuilt() && xy >= 0 && (dirty & (uint64_t{1} << xy))) ApplyXyMode();
}

void UnitEditorXy::ApplyXyMode() {
  auto& m = static_cast<UnitPadModel&>(Model());
  const bool on = m.XyIndex() >= 0 && m.Value(m.XyIndex()) == 1;
  // Must be worked out before xyShown_ is overwritten; applying the mode again while it is on then
  // leaves the focus alone.
  const bool entering = on && !xyShown_;
  xyShown_ = on;
  // This also shows or hides the pad and its frame, which kKeep doesn't name, so the loop that
  // gives them the opposite state has to come after it.
  ShowAllBut(kKeep, !on);
  for (const char* name : kPadGadgets) {
    if (ZvGadget* g = FindGadget(name)) g->SetVisible(on ? 1 : 0);
  }
  ZvGadget_Xy* pad = Pad();
  if (!on || !pad) return;
  const UnitPadModel::Axis x = m.PadAxisX();
  const UnitPadModel::Axis y = m.PadAxisY();
  pad->SetRanges(x.steps, x.low, x.high, x.log, y.steps, y.low, y.high, y.log);
  pad->SetValues(m.PadX(), m.PadY());
  pad->SetCallback(OnPad, this);
  if (entering) {
    SetFocus(pad);
    pad->GetProperty(1024, 1);  // key mode: the arrows move the pointer
  }
}

void UnitEditorXy::OnPad(ZvGadget_Xy*, void* context, int32_t x, int32_t y) {
  auto* self = static_cast<UnitEditorXy*>(context);
  // A -1 on either axis is a signal, not a position, and must not reach PadMove.
  if (x == -1 || y == -1) {
    // Key mode left: the keys go on to the dialog's buttons.
    if (ZvGadget* ok = self->FindGadget("okbutton")) self->SetFocus(ok);
    return;
  }
  if (!static_cast<UnitPadModel&>(self->Model()).PadMove(x, y)) return;
  // Brings the gadgets of the moved parameters up to date even while they are hidden, so they are
  // right when the pad goes away.
  self->Refresh();
  self->Send();
}
