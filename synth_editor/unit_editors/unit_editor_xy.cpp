// Slider access and the x/y pad of the amplifier and filter editors.
// (Placeholder until the slider gadgets land.)
#include "synth_editor/unit_editors/unit_editor_models.h"
#include "synth_editor/unit_editors/unit_editors.h"

int32_t UnitEditor::SliderPosition(ZvGadget*) { return 0; }
int32_t UnitEditor::SliderRange(ZvGadget*) { return 0; }
void UnitEditor::SetSliderRange(ZvGadget*, int32_t) {}
void UnitEditor::SetSliderPosition(ZvGadget*, int32_t) {}

void UnitEditorXy::AfterBuild() { Send(); }
int UnitEditorXy::OnOtherGadget(ZvGadget*, int32_t) { return 0; }
void UnitEditorXy::AfterRefresh(uint64_t) {}
void UnitEditorXy::ApplyXyMode() {}
ZvGadget* UnitEditorXy::Pad() { return FindGadget("xypanel"); }
void QelFxDialog_Amplifier::SetUpPad(ZvGadget*) {}
bool QelFxDialog_Amplifier::PadMoved(int32_t x, int32_t y) {
  return static_cast<UnitPadModel&>(Model()).PadMove(x, y);
}
int32_t QelFxDialog_Filter::SetOption(int32_t option, int32_t value) {
  return UnitEditor::SetOption(option, value);
}
void QelFxDialog_Filter::SetUpPad(ZvGadget*) {}
bool QelFxDialog_Filter::PadMoved(int32_t x, int32_t y) {
  return static_cast<UnitPadModel&>(Model()).PadMove(x, y);
}
