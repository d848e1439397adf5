// The envelope editor: ten times and levels of an envelope control unit.
#include "synth_editor/unit_editors/unit_editors.h"

namespace {

const EditorSpec& ThisSpec() {
  static const EditorSpec spec = [] {
    EditorSpec s;
    s.type = "c/envelope";
    s.description = "corvastrelle/synvale/p/c/envelope/gui.xml";
    s.callbacks = {"okbutton",           "cancelbutton",        "delayslider",
                   "attackslider",       "holdslider",          "decayslider",
                   "postattackslider",   "postholdslider",      "releaseslider",
                   "attackpercentslider", "sustainpercentslider", "postattackpercentslider"};
    auto time = [](int32_t id, const char* slider, const char* label, int32_t def) {
      return UnitSlider(id, slider, label, UnitParamKind::Int, def, UnitLinear(1), 10000, "%d", 1.0,
                        UnitValueText::Int);
    };
    auto level = [](int32_t id, const char* slider, const char* label, int32_t def) {
      return UnitSlider(id, slider, label, UnitParamKind::Int, def, UnitLinear(1, 1, 0, -100), 200,
                        "%d %%", 1.0, UnitValueText::Int);
    };
    s.params = {time(1040, "delayslider", "delaylabel", 0),
                time(1042, "attackslider", "attacklabel", 10),
                time(1044, "holdslider", "holdlabel", 10),
                time(1046, "decayslider", "decaylabel", 50),
                time(1048, "postattackslider", "postattacklabel", 10),
                time(1050, "postholdslider", "postholdlabel", 0),
                time(1052, "releaseslider", "releaselabel", 400),
                level(1054, "attackpercentslider", "attackpercentlabel", 100),
                level(1056, "sustainpercentslider", "sustainpercentlabel", 50),
                level(1058, "postattackpercentslider", "postattackpercentlabel", 0)};
    s.order = {1040, 1042, 1044, 1046, 1048, 1050, 1052, 1054, 1056, 1058};
    s.style = UnitStringStyle::FullSemicolon;
    return s;
  }();
  return spec;
}

std::unique_ptr<UnitEditorModel> Model() { return std::make_unique<UnitEditorModel>(ThisSpec()); }

}  // namespace

UnitEditorKind UnitEditor_Envelope() {
  UnitEditorKind k;
  k.type = "c/envelope";
  k.spec = ThisSpec;
  k.model = Model;
  k.dialog = [] { return UnitEditor_New<QelFxDialog_Envelope>(Model()); };
  return k;
}
