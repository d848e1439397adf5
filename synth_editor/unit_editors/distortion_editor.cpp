// The distortion editor (the bend's x and y, the output limit, dry and wet)
// and the overdrive editor (gain, dry and wet).
#include "fx/qel_fx.h"
#include "synth_editor/unit_editors/unit_editors.h"

namespace {

constexpr int64_t kHundredth = 167772;  // 0.01 in 8.24, truncated

ParamSpec Level(int32_t id, const char* slider, const char* label, int32_t def) {
  ParamSpec p = UnitSlider(id, slider, label, UnitParamKind::Fixed, def, UnitLinear(UNIT_ONE, 100),
                           100, "%0.3f", 1.0 / UNIT_ONE, UnitValueText::Fixed);
  p.ownRange = false;
  return p;
}

const EditorSpec& DistortionSpec() {
  static const EditorSpec spec = [] {
    EditorSpec s;
    s.type = "distortion";
    s.description = "corvastrelle/synvale/p/distortion/gui.xml";
    s.callbacks = {"okbutton",      "cancelbutton",  "wetslider",      "dryslider",
                   "cutoffxslider", "cutoffyslider", "cutoffmaxslider"};
    auto cutoff = [](int32_t id, const char* slider, const char* label, int32_t def) {
      ParamSpec p = UnitSlider(id, slider, label, UnitParamKind::Fixed, def, UnitLinear(kHundredth),
                               100, "%0.3f", 1.0 / UNIT_ONE, UnitValueText::Fixed);
      p.ownRange = false;
      return p;
    };
    s.params = {cutoff(1024, "cutoffxslider", "cutoffxlabel", 3355443),
                cutoff(1025, "cutoffyslider", "cutoffylabel", 0xCCCCCD),
                cutoff(1026, "cutoffmaxslider", "cutoffmaxlabel", 0xC00000),
                Level(0, "dryslider", "drylabel", 0), Level(1, "wetslider", "wetlabel", UNIT_ONE)};
    s.order = {1024, 1025, 1026, 0, 1};
    s.style = UnitStringStyle::Full;
    return s;
  }();
  return spec;
}

const EditorSpec& OverdriveSpec() {
  static const EditorSpec spec = [] {
    EditorSpec s;
    s.type = "overdrive";
    s.description = "corvastrelle/synvale/p/overdrive/gui.xml";
    s.callbacks = {"okbutton", "cancelbutton", "wetslider", "dryslider", "gainslider"};
    ParamSpec gain = UnitSlider(1024, "gainslider", "gainlabel", UnitParamKind::Fixed,
                                50 * UNIT_ONE, UnitLinear(UNIT_ONE), 100, "%d", 1.0 / UNIT_ONE,
                                UnitValueText::Fixed);
    gain.ownRange = false;
    s.params = {gain, Level(0, "dryslider", "drylabel", 0), Level(1, "wetslider", "wetlabel", UNIT_ONE)};
    s.order = {1024, 0, 1};
    s.style = UnitStringStyle::Full;
    return s;
  }();
  return spec;
}

// The gain read from a string stays within 0..100.
class OverdriveModel : public UnitEditorModel {
 public:
  OverdriveModel() : UnitEditorModel(OverdriveSpec()) {}
  void OnPair(int32_t id, const char* text, int32_t length) override {
    UnitEditorModel::OnPair(id, text, length);
    if (id != 1024) return;
    const int32_t g = Value(0);
    SetValue(0, g < 0 ? 0 : (g > 100 * UNIT_ONE ? 100 * UNIT_ONE : g));
  }
};

std::unique_ptr<UnitEditorModel> DistortionModel() {
  return std::make_unique<UnitEditorModel>(DistortionSpec());
}
std::unique_ptr<UnitEditorModel> MakeOverdriveModel() { return std::make_unique<OverdriveModel>(); }

}  // namespace

UnitEditorKind UnitEditor_Distortion() {
  UnitEditorKind k;
  k.type = "distortion";
  k.spec = DistortionSpec;
  k.model = DistortionModel;
  k.dialog = [] { return UnitEditor_New<QelFxDialog_Distortion>(DistortionModel()); };
  return k;
}

UnitEditorKind UnitEditor_Overdrive() {
  UnitEditorKind k;
  k.type = "overdrive";
  k.spec = OverdriveSpec;
  k.model = MakeOverdriveModel;
  k.dialog = [] { return UnitEditor_New<QelFxDialog_Overdrive>(MakeOverdriveModel()); };
  return k;
}
