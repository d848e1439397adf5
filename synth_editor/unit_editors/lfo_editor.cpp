// The LFO editor: waveform, frequency on the piecewise curve, amplitude,
// phase, the three wave-shape ratios and the output range of an LFO unit.
#include "synth_editor/unit_editors/unit_editors.h"

// Describes an LFO unit as a table of parameters and registers it with the plain UnitEditorModel,
// since no parameter needs handling of its own. The table is built once, on first use; each model
// starts from it, and the dialog gets a fresh model. The wave rows stand outside the unnamed
// namespace because the oscillator editor shows the same list, so a change to their number or
// order affects both editors.
const char* const QelFxWaveRows[7] = {"0 - Sine",     "1 - Saw Left", "2 - Saw Right",
                                      "3 - Triangle", "4 - Square",
                                      "5 - STS (Saw, Triangle, Square)", "6 - Random"};

namespace {

const EditorSpec& ThisSpec() {
  static const EditorSpec spec = [] {
    EditorSpec s;
    s.type = "c/lfo";
    s.description = "corvastrelle/synvale/p/c/lfo/gui.xml";
    s.callbacks = {"okbutton",          "cancelbutton",       "lfotypelist",
                   "frequencyslider",   "amplitudeslider",    "updownratioslider",
                   "squareratioslider", "slantratioslider",   "minslider",
                   "maxslider",         "usemidinotecheckbox", "phaseslider"};
    const double fixed = 1.0 / UNIT_ONE;
    // The step is a whole number, so a position converts without division: position 50 gives 50 x
    // 167772 = 8388600.
    auto level = [&](int32_t id, const char* slider, const char* label, int32_t def) {
      ParamSpec p = UnitSlider(id, slider, label, UnitParamKind::Fixed, def, UnitLinear(167772), 100,
                               "%0.3f", fixed, UnitValueText::Fixed);
      p.ownRange = false;
      return p;
    };
    // Ratios are percentages in fixed point, one UNIT_ONE per percent, so the default of 50 *
    // UNIT_ONE sits at position 50 and reads 50.0 %.
    auto ratio = [&](int32_t id, const char* slider, const char* label) {
      ParamSpec p = UnitSlider(id, slider, label, UnitParamKind::Fixed, 50 * UNIT_ONE,
                               UnitLinear(UNIT_ONE), 100, "%0.1f %%", fixed, UnitValueText::Fixed);
      p.ownRange = false;
      return p;
    };
    // Runs from -1 to 1 with zero in the middle: position 0 gives -UNIT_ONE, 50 gives 0 and 75
    // gives half of UNIT_ONE.
    auto bound = [&](int32_t id, const char* slider, const char* label, int32_t def) {
      ParamSpec p = UnitSlider(id, slider, label, UnitParamKind::Fixed, def,
                               UnitLinear(UNIT_ONE, 50, -UNIT_ONE), 100, "%0.3f", fixed,
                               UnitValueText::Fixed);
      p.ownRange = false;
      return p;
    };
    // The value is in thousandths of a hertz, so the default 400000 reads 400.000 Hz. The default
    // mapping passed here is a placeholder until the kind is set below.
    ParamSpec frequency = UnitSlider(1028, "frequencyslider", "frequencylabel", UnitParamKind::Int,
                                     400000, UnitMapping(), 2150, "%0.3f Hz", 0.001,
                                     UnitValueText::Int);
    frequency.map.kind = UnitMapKind::Frequency;
    s.params = {UnitList(1280, "lfotypelist", 0, QelFxWaveRows, 7),
                frequency,
                level(1281, "amplitudeslider", "amplitudelabel", UNIT_ONE),
                level(1282, "phaseslider", "phaselabel", 0),
                ratio(1283, "updownratioslider", "updownratiolabel"),
                ratio(1284, "squareratioslider", "squareratiolabel"),
                ratio(1285, "slantratioslider", "slantratiolabel"),
                bound(1288, "minslider", "minlabel", -UNIT_ONE),
                bound(1289, "maxslider", "maxlabel", UNIT_ONE),
                UnitCheck(1031, "usemidinotecheckbox", 0)};
    // This sequence is separate from that of s.params, but both hold the same ten ids.
    s.order = {1280, 1031, 1028, 1281, 1282, 1283, 1284, 1285, 1288, 1289};
    s.style = UnitStringStyle::Full;
    return s;
  }();
  return spec;
}

std::unique_ptr<UnitEditorModel> Model() { return std::make_unique<UnitEditorModel>(ThisSpec()); }

}  // namespace

UnitEditorKind UnitEditor_Lfo() {
  UnitEditorKind k;
  k.type = "c/lfo";
  k.spec = ThisSpec;
  k.model = Model;
  k.dialog = [] { return UnitEditor_New<QelFxDialog_Lfo>(Model()); };
  return k;
}
