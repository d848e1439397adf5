// The compressor editor: peak or RMS detection, attack and release times,
// ratio, the compression and limiter thresholds, input and output gains.
#include "synth_editor/unit_editors/unit_editors.h"

namespace {

constexpr int64_t kMilli = 16777;     // 0.001 in 8.24, truncated
constexpr int64_t kTenth = 1677721;   // 0.1 in 8.24, truncated

const EditorSpec& ThisSpec() {
  static const EditorSpec spec = [] {
    EditorSpec s;
    s.type = "compressor";
    s.description = "corvastrelle/synvale/p/compressor/gui.xml";
    s.callbacks = {"okbutton",          "cancelbutton",         "peak_radiobutton",
                   "rms_radiobutton",   "attacktimeslider",     "releasetimeslider",
                   "compratioslider",   "compthresholdslider",  "limitthresholdslider",
                   "inputgainslider",   "outputgainslider"};
    const double fixed = 1.0 / UNIT_ONE;
    auto slider = [&](int32_t id, const char* name, const char* label, int32_t def, int64_t step,
                      int32_t offset, int32_t range, const char* format) {
      return UnitSlider(id, name, label, UnitParamKind::Fixed, def, UnitLinear(step, 1, 0, offset),
                        range, format, fixed, UnitValueText::Fixed);
    };
    s.params = {
        UnitRadio(1024, "peak_radiobutton", 0, "rms_radiobutton", 1, 0, true),
        slider(1025, "attacktimeslider", "attacktimelabel", 16777, kMilli, 1, 1999, "%0.3f sec"),
        slider(1026, "releasetimeslider", "releasetimelabel", 1677721, kMilli, 1, 1999, "%0.3f sec"),
        slider(1027, "compratioslider", "compratiolabel", 2 * UNIT_ONE, kTenth, 2, 98, "%0.1f"),
        slider(1028, "compthresholdslider", "compthresholdlabel", -10 * UNIT_ONE, kTenth, -600, 600,
               "%0.1f dB"),
        slider(1029, "limitthresholdslider", "limitthresholdlabel", -3 * UNIT_ONE, kTenth, -600, 600,
               "%0.1f dB"),
        slider(1030, "inputgainslider", "inputgainlabel", 0, kTenth, -400, 800, "%0.1f dB"),
        slider(1031, "outputgainslider", "outputgainlabel", 0, kTenth, -400, 800, "%0.1f dB")};
    s.order = {1024, 1025, 1026, 1027, 1028, 1029, 1030, 1031};
    s.style = UnitStringStyle::Full;
    return s;
  }();
  return spec;
}

std::unique_ptr<UnitEditorModel> Model() { return std::make_unique<UnitEditorModel>(ThisSpec()); }

}  // namespace

UnitEditorKind UnitEditor_Compressor() {
  UnitEditorKind k;
  k.type = "compressor";
  k.spec = ThisSpec;
  k.model = Model;
  k.dialog = [] { return UnitEditor_New<QelFxDialog_Compressor>(Model()); };
  return k;
}
