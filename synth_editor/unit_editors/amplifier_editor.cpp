// The amplifier editor: gain scale and pan on sliders or together on an x/y
// pad, and the two inversion switches. It sends its string once when it
// opens.
#include <cstring>

#include "synth_editor/unit_editors/unit_editor_models.h"
#include "synth_editor/unit_editors/unit_editors.h"

namespace {

constexpr int32_t kScaleSteps = 200;  // over 0.00 .. 5.00
constexpr int32_t kPanSteps = 127;
constexpr int32_t kPanCentre = 64;

const EditorSpec& ThisSpec() {
  static const EditorSpec spec = [] {
    EditorSpec s;
    s.type = "amplifier";
    s.description = "corvastrelle/synvale/p/amplifier/gui.xml";
    s.callbacks = {"okbutton",           "cancelbutton",      "scaleslider", "panslider",
                   "invertphasecheckbox", "paninvertcheckbox", "xycheckbox",  "xypanel"};
    ParamSpec scale = UnitSlider(1024, "scaleslider", "scalelabel", UnitParamKind::Fixed, UNIT_ONE,
                                 UnitMapping(), kScaleSteps, nullptr, 1.0, UnitValueText::Fixed, 2);
    ParamSpec pan = UnitSlider(1027, "panslider", "panlabel", UnitParamKind::Fixed, 0,
                               UnitMapping(), kPanSteps, nullptr, 1.0, UnitValueText::Fixed, 2);
    s.params = {scale, pan, UnitCheck(1026, "invertphasecheckbox", 0),
                UnitCheck(1029, "paninvertcheckbox", 0), UnitCheck(2048, "xycheckbox", 0)};
    s.order = {1024, 1027, 1026, 1029, 2048};
    s.style = UnitStringStyle::Full;
    return s;
  }();
  return spec;
}

class AmplifierModel : public UnitPadModel {
 public:
  AmplifierModel() : UnitPadModel(ThisSpec()) {}

  void AfterParse() override { SnapScale(); }

  int32_t ValueFor(int32_t i, int32_t p) const override {
    if (i == kScale) {
      // The slider's scale: 200 steps over 0..500 hundredths.
      const int64_t hundredths = int64_t{p} * 500 / kScaleSteps;
      return static_cast<int32_t>(hundredths * UNIT_ONE / 100);
    }
    if (i == kPan) {
      if (p == kPanCentre) return 0;
      if (p < 0) return -UNIT_ONE;
      if (p > kPanSteps) return UNIT_ONE;
      return static_cast<int32_t>(int64_t{p} * 2 * UNIT_ONE / kPanSteps - UNIT_ONE);
    }
    return UnitPadModel::ValueFor(i, p);
  }

  int32_t PositionOf(int32_t i) const override {
    if (i == kScale) {
      const int64_t p = UnitEditor_RoundDiv(int64_t{Value(i)} * kScaleSteps / 5, UNIT_ONE);
      return static_cast<int32_t>(p < 0 ? 0 : (p > kScaleSteps ? kScaleSteps : p));
    }
    if (i == kPan) {
      if (Value(i) == 0) return kPanCentre;
      const int64_t p = UnitEditor_RoundDiv((int64_t{Value(i)} + UNIT_ONE) * kPanSteps, 2 * int64_t{UNIT_ONE});
      return static_cast<int32_t>(p < 0 ? 0 : (p > kPanSteps ? kPanSteps : p));
    }
    return UnitPadModel::PositionOf(i);
  }

  void Label(int32_t i, char* out, size_t size) const override {
    if (i == kScale) {
      UnitEditor_FormatNumber(out, size, "%0.2f", static_cast<double>(Value(i)) / UNIT_ONE);
      if (std::strcmp(out, "1.00") == 0) UnitEditor_FormatNumber(out, size, "1.00*", 0);
    } else if (i == kPan) {
      const int32_t p = PositionOf(i);
      UnitEditor_FormatNumber(out, size, p == kPanCentre ? "%d *" : "%d", p);
    } else {
      UnitPadModel::Label(i, out, size);
    }
  }

  bool Move(int32_t i, int32_t position) override {
    if (!UnitPadModel::Move(i, position)) return false;
    if (i == kScale) SnapScale();
    return true;
  }

  bool PadMove(int32_t x, int32_t y) override {
    Move(kPan, x);
    Move(kScale, kScaleSteps - y);
    return true;
  }
  int32_t PadX() const override { return PositionOf(kPan); }
  int32_t PadY() const override { return kScaleSteps - PositionOf(kScale); }
  Axis PadAxisX() const override { return Axis{kPanSteps, 0, kPanSteps, 0}; }
  Axis PadAxisY() const override { return Axis{kScaleSteps, 0, 500, 0}; }

 private:
  static constexpr int32_t kScale = 0;
  static constexpr int32_t kPan = 1;

  // A scale that reads "1.00" is exactly 1.0 ("1.00*").
  void SnapScale() {
    char text[32];
    UnitEditor_FormatNumber(text, sizeof text, "%0.2f", static_cast<double>(Value(kScale)) / UNIT_ONE);
    if (std::strcmp(text, "1.00") == 0) SetValue(kScale, UNIT_ONE);
  }
};

std::unique_ptr<UnitEditorModel> Model() { return std::make_unique<AmplifierModel>(); }

}  // namespace

UnitEditorKind UnitEditor_Amplifier() {
  UnitEditorKind k;
  k.type = "amplifier";
  k.spec = ThisSpec;
  k.model = Model;
  k.dialog = [] { return UnitEditor_New<QelFxDialog_Amplifier>(Model()); };
  return k;
}
