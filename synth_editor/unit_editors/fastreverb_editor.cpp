// The fast reverb editor: reverb time and depth, dry and wet. It writes every
// pair, as the delay editor does, because the unit keeps omitted values.
#include "synth_editor/unit_editors/unit_editors.h"

namespace {

const EditorSpec& ThisSpec() {
  static const EditorSpec spec = [] {
    EditorSpec s;
    s.type = "fastreverb";
    s.description = "corvastrelle/synvale/p/fastreverb/gui.xml";
    s.callbacks = {"okbutton", "cancelbutton", "reverbtimeslider", "reverbdepthslider", "wetslider",
                   "dryslider"};
    const double fixed = 1.0 / UNIT_ONE;
    // Time = position x 85 / 100; a time is placed at the first position
    // that gives it, so reopening gives the same time.
    UnitMapping timeMap = UnitLinear(85, 100);
    timeMap.ceilInverse = true;
    ParamSpec time = UnitSlider(1026, "reverbtimeslider", "reverbtimelabel", UnitParamKind::Int, 200,
                                timeMap, 2353, "%d", 1.0, UnitValueText::Int);
    time.ownRange = false;
    auto level = [&](int32_t id, const char* slider, const char* label, int32_t def) {
      ParamSpec p = UnitSlider(id, slider, label, UnitParamKind::Fixed, def,
                               UnitLinear(UNIT_ONE, 100), 100, "%0.3f", fixed, UnitValueText::Double);
      p.ownRange = false;
      return p;
    };
    s.params = {time, level(1027, "reverbdepthslider", "reverbdepthlabel", 0x99999A),
                level(1, "wetslider", "wetlabel", UNIT_ONE), level(0, "dryslider", "drylabel", 0)};
    s.order = {1026, 1027, 0, 1};
    s.style = UnitStringStyle::Full;
    return s;
  }();
  return spec;
}

std::unique_ptr<UnitEditorModel> Model() { return std::make_unique<UnitEditorModel>(ThisSpec()); }

}  // namespace

UnitEditorKind UnitEditor_Fastreverb() {
  UnitEditorKind k;
  k.type = "fastreverb";
  k.spec = ThisSpec;
  k.model = Model;
  k.dialog = [] { return UnitEditor_New<QelFxDialog_Fastreverb>(Model()); };
  return k;
}
