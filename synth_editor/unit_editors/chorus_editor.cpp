// The chorus editor: six presets or "User defined", modulation rate, depth
// and feedback, dry and wet. A preset sends only its number; the user's own
// setting sends the three modulation values on the unit's 0..127 scale.
#include "fx/qel_fx.h"
#include "synth_editor/unit_editors/unit_editors.h"

namespace {

constexpr int32_t kUserDefined = 32;
constexpr int32_t kUserRow = 6;

const char* const kRows[] = {"0 - Chorus 1", "1 - Chorus 2",  "2 - Chorus 3", "3 - Chorus 4",
                             "4 - FB Chorus", "5 - Flange",   "User defined"};

// Rate (mHz), depth (us) and feedback (%) of each preset.
struct ChorusPreset {
  float rate;
  float depth;
  float feedback;
};
constexpr ChorusPreset kPresets[] = {{400, 1900, 0},  {1100, 6300, 4},  {400, 6300, 6},
                                     {1100, 5300, 12}, {200, 7800, 49}, {100, 1900, 86}};

const EditorSpec& ThisSpec() {
  static const EditorSpec spec = [] {
    EditorSpec s;
    s.type = "chorus";
    s.description = "corvastrelle/synvale/p/chorus/gui.xml";
    s.callbacks = {"okbutton",
                   "cancelbutton",
                   "chorustypelist",
                   "chorusmodrateslider",
                   "chorusmoddepthslider",
                   "chorusmodfeedbackslider",
                   "wetslider",
                   "dryslider"};
    // The three modulation values are kept in their own units; on the
    // 0..127 scale of the unit they are also the slider positions.
    auto mod = [](int32_t id, const char* slider, const char* label, UnitMapping map,
                  const char* format, double scale) {
      return UnitSlider(id, slider, label, UnitParamKind::Float, 0, map, 127, format, scale,
                        UnitValueText::Position);
    };
    auto level = [](int32_t id, const char* slider, const char* label, int32_t def) {
      ParamSpec p = UnitSlider(id, slider, label, UnitParamKind::Fixed, def,
                               UnitLinear(UNIT_ONE, 100), 100, "%0.3f", 1.0 / UNIT_ONE,
                               UnitValueText::Int);
      p.ownRange = false;
      return p;
    };
    s.params = {UnitList(1024, "chorustypelist", 0, kRows, 7),
                mod(1025, "chorusmodrateslider", "chorusmodratelabel", UnitLinear(15494, 127),
                    "%.3f Hz", 0.001),
                mod(1026, "chorusmoddepthslider", "chorusmoddepthlabel",
                    UnitLinear(40000, 127, 0, 1), "%0.1f ms", 0.001),
                mod(1027, "chorusmodfeedbackslider", "chorusmodfeedbacklabel", UnitLinear(96, 127),
                    "%0.1f %%", 1.0),
                level(0, "dryslider", "drylabel", 0),
                level(1, "wetslider", "wetlabel", UNIT_ONE)};
    s.order = {1024, 0, 1};
    s.style = UnitStringStyle::Full;
    return s;
  }();
  return spec;
}

class ChorusModel : public UnitEditorModel {
 public:
  ChorusModel() : UnitEditorModel(ThisSpec()) {}

  void OnPair(int32_t id, const char* text, int32_t length) override {
    const int32_t v = QelFxParams_ParseValue(text, length, 0);
    if (id == 1024) {
      SetValue(kType, v >= 0 && v <= 5 ? v : kUserDefined);
    } else if (id >= 1025 && id <= 1027) {
      // The unit's 0..127 scale, read as a slider position.
      const int32_t i = IndexOf(id);
      SetFloatValue(i, FloatFor(i, v));
    } else {
      UnitEditorModel::OnPair(id, text, length);
    }
  }

  void AfterParse() override {
    if (Value(kType) != kUserDefined) LoadPreset();
  }

  int32_t PositionOf(int32_t i) const override {
    if (i != kType) return UnitEditorModel::PositionOf(i);
    const int32_t t = Value(i);
    return t >= 0 && t <= 5 ? t : kUserRow;
  }

  bool Choose(int32_t i, int32_t row) override {
    if (i != kType || row < 0 || row > kUserRow) return false;
    if (row == kUserRow) {
      // Nothing is sent until a modulation slider moves.
      SetValue(kType, kUserDefined);
      return false;
    }
    SetValue(kType, row);
    LoadPreset();
    return true;
  }

  bool Move(int32_t i, int32_t position) override {
    if (!UnitEditorModel::Move(i, position)) return false;
    if (Param(i).kind == UnitParamKind::Float) SetValue(kType, kUserDefined);
    return true;
  }

  void BuildString(std::string* out) const override {
    out->clear();
    bool first = true;
    AppendPair(out, kType, &first);
    if (Value(kType) == kUserDefined) {
      for (int32_t id : {1025, 1026, 1027}) AppendPair(out, IndexOf(id), &first);
    }
    AppendPair(out, IndexOf(0), &first);
    AppendPair(out, IndexOf(1), &first);
  }

 private:
  static constexpr int32_t kType = 0;

  void LoadPreset() {
    const ChorusPreset& p = kPresets[Value(kType)];
    SetFloatValue(IndexOf(1025), p.rate);
    SetFloatValue(IndexOf(1026), p.depth);
    SetFloatValue(IndexOf(1027), p.feedback);
  }
};

std::unique_ptr<UnitEditorModel> Model() { return std::make_unique<ChorusModel>(); }

}  // namespace

UnitEditorKind UnitEditor_Chorus() {
  UnitEditorKind k;
  k.type = "chorus";
  k.spec = ThisSpec;
  k.model = Model;
  k.dialog = [] { return UnitEditor_New<QelFxDialog_Chorus>(Model()); };
  return k;
}
