// The filter editor: type and sweep mode lists, resonance, sections, fixed
// cutoff, sweep minimum, range and rate, note tracking offsets, dry and wet,
// and an x/y pad that moves cutoff and resonance together. Cutoffs span 40 Hz
// to half the engine's rate on a logarithmic scale. It sends its string once
// when it opens.
#include "fx/qel_fx.h"
#include "synth_editor/unit_editors/unit_editor_models.h"
#include "synth_editor/unit_editors/unit_editors.h"

namespace {

// Describes a filter unit in one static table and builds the model and dialog that edit it. The
// table ties each parameter to a gadget, a default and a mapping; FilterModel overrides whatever
// depends on the sample rate, which belongs to one model while the table is shared. Incoming pairs
// are screened in OnPair, ValueFor turns positions into values, and PositionOf goes back the other
// way. SetOption changes the rate, on which the cutoff scale, the sweep range and the pad's x axis
// rest.
constexpr int32_t kDefaultRate = 22050;
constexpr int32_t kLowestRate = 80;
constexpr int32_t kLowCutoff = 40;
constexpr int32_t kCutoffSteps = 100;

const char* const kTypeRows[] = {"1 - Low", "2 - Band", "3 - High", "4 - Notch"};
const char* const kSweepRows[] = {"0 - + -> -", "1 - 0 -> -", "2 - - -> +", "3 - 0 -> +"};

// Built on the first call and then shared by every FilterModel, so nothing that belongs to a
// single model, such as its rate, can be kept here.
const EditorSpec& ThisSpec() {
  static const EditorSpec spec = [] {
    EditorSpec s;
    s.type = "filter";
    s.description = "corvastrelle/synvale/p/filter/gui.xml";
    s.callbacks = {"okbutton",
                   "cancelbutton",
                   "xycheckbox",
                   "xypanel",
                   "wetslider",
                   "dryslider",
                   "filtertypelist",
                   "filterqslider",
                   "filtersweepcheckbox",
                   "filtertrackcheckbox",
                   "filtersectionsslider",
                   "filtercutofffixedslider",
                   "filtercutoffminslider",
                   "filtercutoffrangeslider",
                   "filtersweeprateslider",
                   "filtersweepphaselist",
                   "octaveoffsetslider",
                   "semioffsetslider",
                   "microoffsetslider",
                   "usemidinotecheckbox"};
    auto whole = [](int32_t id, const char* slider, const char* label, int32_t def, UnitMapping map,
                    int32_t range, const char* format, double scale) {
      return UnitSlider(id, slider, label, UnitParamKind::Int, def, map, range, format, scale,
                        UnitValueText::Int);
    };
    auto level = [](int32_t id, const char* slider, const char* label, int32_t def) {
      ParamSpec p = UnitSlider(id, slider, label, UnitParamKind::Fixed, def,
                               UnitLinear(UNIT_ONE, 100), 100, "%0.3f", 1.0 / UNIT_ONE,
                               UnitValueText::Fixed);
      p.ownRange = false;
      return p;
    };
    // Only the kind is set. The bounds depend on the rate, so FilterModel supplies them in
    // ValueFor and PositionOf for both sliders that use this mapping.
    UnitMapping log;
    log.kind = UnitMapKind::Log;
    // The offset of 150 makes the division by 100 round to the nearest section: position 49 gives
    // 199 / 100 = 1, position 50 gives 200 / 100 = 2, and position 200 gives 3.
    ParamSpec sections = whole(1052, "filtersectionsslider", "filtersectionslabel", 1,
                               UnitLinear(1, 100, 0, 150), 200, "%d", 1.0);
    sections.snap = true;
    // FilterModel addresses these entries by index, so an entry inserted before the sweep range
    // shifts kQ to kRange as well.
    s.params = {UnitList(1024, "filtertypelist", 1, kTypeRows, 4, 1),
                UnitList(1030, "filtersweepphaselist", 0, kSweepRows, 4),
                whole(1026, "filterqslider", "filterqlabel", 3100, UnitLinear(100, 1, 0, 10), 90,
                      "%0.3f", 0.001),
                UnitCheck(1031, "filtersweepcheckbox", 1),
                UnitCheck(1032, "filtertrackcheckbox", 0),
                sections,
                whole(1025, "filtercutofffixedslider", "filtercutofffixedlabel", 1500, log,
                      kCutoffSteps, "%d Hz", 1.0),
                whole(1027, "filtercutoffminslider", "filtercutoffminlabel", 200, log, kCutoffSteps,
                      "%d Hz", 1.0),
                whole(1028, "filtercutoffrangeslider", "filtercutoffrangelabel", 4000,
                      UnitLinear(50), kDefaultRate / 100, "%d Hz", 1.0),
                whole(1029, "filtersweeprateslider", "filtersweepratelabel", 200, UnitLinear(20),
                      1000, "%0.3f Hz", 0.001),
                whole(1043, "octaveoffsetslider", "octaveoffsetlabel", 0, UnitLinear(1, 1, 0, -5),
                      10, "%d", 1.0),
                whole(1042, "semioffsetslider", "semioffsetlabel", 0, UnitLinear(1, 1, 0, -6), 12,
                      "%d", 1.0),
                whole(1044, "microoffsetslider", "microoffsetlabel", 0,
                      UnitLinear(1, 1, 0, -100), 200, "%d cents", 1.0),
                UnitCheck(1033, "usemidinotecheckbox", 0),
                UnitCheck(2048, "xycheckbox", 0),
                level(0, "dryslider", "drylabel", 0),
                level(1, "wetslider", "wetlabel", UNIT_ONE)};
    // Holds the same ids as s.params in another sequence; a new parameter belongs in both.
    s.order = {1024, 1052, 1025, 1026, 1027, 1028, 1029, 1030, 1031,
               1032, 1042, 1043, 1044, 1033, 2048, 0, 1};
    s.style = UnitStringStyle::Full;
    s.takesOptions = true;
    return s;
  }();
  return spec;
}

class FilterModel : public UnitPadModel {
 public:
  FilterModel() : UnitPadModel(ThisSpec()) {}

  // Screens the two list parameters before the base model sees them. Other ids pass unchecked,
  // among them a sections count outside 1..3, which PositionOf copes with.
  void OnPair(int32_t id, const char* text, int32_t length) override {
    const int32_t v = QelFxParams_ParseValue(text, length, 0);
    // Types 1..4 and sweep modes 0..3 only; anything else keeps the value.
    if (id == 1024 && (v < 1 || v > 4)) return;
    if (id == 1030 && (v < 0 || v > 3)) return;
    UnitPadModel::OnPair(id, text, length);
  }

  // The sweep range moves in steps of 50 Hz, so rate / 100 positions end at or just under half the
  // rate: at 22050 there are 220 positions, up to 11000 Hz.
  int32_t Range(int32_t i) const override {
    return i == kRange ? rate_ / 100 : UnitPadModel::Range(i);
  }

  // Steps and bounds here must match those in PositionOf, or a cutoff slider would jump when its
  // value is turned back into a position.
  int32_t ValueFor(int32_t i, int32_t p) const override {
    if (i == kCutoff || i == kMinimum) return UnitEditor_LogValue(p, kCutoffSteps, kLowCutoff, rate_ / 2);
    return UnitPadModel::ValueFor(i, p);
  }

  int32_t PositionOf(int32_t i) const override {
    if (i == kCutoff || i == kMinimum)
      return UnitEditor_LogPosition(Value(i), kCutoffSteps, kLowCutoff, rate_ / 2);
    // Sections sit at 0, 100 and 200.
    if (i == kSections) {
      // Widened to 64 bits because the count is not range checked and its product with 100 could
      // overflow. A count of 2 gives 100, 0 is held at 0 and 5 at 200.
      const int64_t p = int64_t{Value(i)} * 100 - 100;
      return p < 0 ? 0 : (p > 200 ? 200 : static_cast<int32_t>(p));
    }
    return UnitPadModel::PositionOf(i);
  }

  // Only option 1, the sample rate, is known. Errors return before anything changes; on success,
  // send tells the caller whether a value had to be lowered.
  int32_t SetOption(int32_t option, int32_t value, bool* send) override {
    *send = false;
    if (option != 1) return -996;
    // Below the lowest rate the cutoff range 40 .. rate / 2 turns invalid.
    if (value < kLowestRate) return -999;
    // Only a falling rate can leave values above the new limit. Going from 22050 to 4000 makes
    // half 2000, so a range of 4000 drops to 2000 while a cutoff of 1500 stays. Raising the rate
    // later does not restore the old value.
    if (value < rate_) {
      const int32_t half = value / 2;
      for (int32_t i : {kCutoff, kMinimum, kRange}) {
        if (Value(i) > half) {
          SetValue(i, half);
          *send = true;
        }
      }
    }
    rate_ = value;
    // Scales and positions follow the rate.
    for (int32_t i : {kCutoff, kMinimum, kRange}) MarkDirty(i);
    MarkDirty(XyIndex());
    return 0;
  }

  // Sets the fixed cutoff and the sweep minimum to the same x, so the pad acts on the cutoff with
  // or without the sweep. PadX reads only the fixed cutoff back.
  bool PadMove(int32_t x, int32_t y) override {
    Move(kCutoff, x);
    Move(kMinimum, x);
    Move(kQ, y);
    return true;
  }
  int32_t PadX() const override { return PositionOf(kCutoff); }
  int32_t PadY() const override { return PositionOf(kQ); }
  // Uses the same steps and limits as the cutoff sliders, so the pad's scale changes with the rate
  // too.
  Axis PadAxisX() const override { return Axis{kCutoffSteps, kLowCutoff, rate_ / 2, 1}; }
  Axis PadAxisY() const override { return Axis{100, 0, 90, 0}; }

 private:
  // Indices into s.params of ThisSpec, counted from 0, not parameter ids.
  static constexpr int32_t kQ = 2;
  static constexpr int32_t kSections = 5;
  static constexpr int32_t kCutoff = 6;
  static constexpr int32_t kMinimum = 7;
  static constexpr int32_t kRange = 8;

  int32_t rate_ = kDefaultRate;
};

std::unique_ptr<UnitEditorModel> Model() { return std::make_unique<FilterModel>(); }

}  // namespace

UnitEditorKind UnitEditor_Filter() {
  UnitEditorKind k;
  k.type = "filter";
  k.spec = ThisSpec;
  k.model = Model;
  k.dialog = [] { return UnitEditor_New<QelFxDialog_Filter>(Model()); };
  return k;
}
