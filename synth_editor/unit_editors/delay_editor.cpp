// The delay editor: taps, time multiplier and fine factor, decay, ping-pong
// frequency and phase, dry and wet, and "reset". It writes every pair: the
// unit keeps a value a string leaves out, so a slider moved back to its
// default must still reach it.
#include <cstring>

#include "synth_editor/unit_editors/unit_editors.h"

namespace {

// The unit keeps the decay at most 0.65: the slider's 100 steps span
// 0..0.65 (p x 10905190 / 100 in 8.24).
constexpr int64_t kDecayTop = 10905190;

const EditorSpec& ThisSpec() {
  static const EditorSpec spec = [] {
    EditorSpec s;
    s.type = "delay";
    s.description = "corvastrelle/synvale/p/delay/gui.xml";
    s.callbacks = {"okbutton",
                   "cancelbutton",
                   "wetslider",
                   "dryslider",
                   "numberoftapsslider",
                   "delaytimemultiplierslider",
                   "delaytimefineslider",
                   "decayknob",
                   "pingpongfrequencyslider",
                   "pingpongphaseslider",
                   "reset"};
    const double fixed = 1.0 / UNIT_ONE;
    auto whole = [&](int32_t id, const char* name, const char* label, int32_t def, int32_t range) {
      return UnitSlider(id, name, label, UnitParamKind::Int, def, UnitLinear(1, 1, 1), range, "%d",
                        1.0, UnitValueText::Int);
    };
    auto part = [&](int32_t id, const char* name, const char* label, int32_t def, UnitMapping map,
                    bool ownRange, int32_t range) {
      ParamSpec p = UnitSlider(id, name, label, UnitParamKind::Fixed, def, map, range, "%0.3f",
                               fixed, UnitValueText::Fixed);
      p.ownRange = ownRange;
      return p;
    };
    s.params = {
        // One position per tap count and per multiplier.
        whole(1024, "numberoftapsslider", "numberoftapslabel", 4, 3),
        whole(1025, "delaytimemultiplierslider", "delaytimemultiplierlabel", 9, 9),
        part(1026, "delaytimefineslider", "delaytimefinelabel", UNIT_ONE,
             UnitLinear(UNIT_ONE, 100, UNIT_ONE), false, 100),
        part(1027, "decayknob", "decaylabel", 0x99999A, UnitLinear(kDecayTop, 100), true, 100),
        part(1028, "pingpongfrequencyslider", "pingpongfrequencylabel", 0x400000,
             UnitLinear(UNIT_ONE, 200), false, 127),
        part(1029, "pingpongphaseslider", "pingpongphaselabel", 0x800000,
             UnitLinear(UNIT_ONE, 100), false, 100),
        part(0, "dryslider", "drylabel", 0, UnitLinear(UNIT_ONE, 100), false, 100),
        part(1, "wetslider", "wetlabel", UNIT_ONE, UnitLinear(UNIT_ONE, 100), false, 100)};
    s.order = {1024, 1025, 1026, 1027, 1028, 1029, 0, 1};
    s.style = UnitStringStyle::Full;
    return s;
  }();
  return spec;
}

class DelayModel : public UnitEditorModel {
 public:
  DelayModel() : UnitEditorModel(ThisSpec()) {}
  bool Press(const char* name) override {
    if (!name || std::strcmp(name, "reset") != 0) return false;
    SetDefaults();
    return true;
  }
};

std::unique_ptr<UnitEditorModel> Model() { return std::make_unique<DelayModel>(); }

}  // namespace

UnitEditorKind UnitEditor_Delay() {
  UnitEditorKind k;
  k.type = "delay";
  k.spec = ThisSpec;
  k.model = Model;
  k.dialog = [] { return UnitEditor_New<QelFxDialog_Delay>(Model()); };
  return k;
}
