// The equaliser editor: on/off, ten or five octave-spaced bands above a base
// frequency, pre-amplification, a lock that moves all bands together, and
// "resetbutton".
#include <cstring>

#include "fx/qel_fx.h"
#include "gui/zv_gadget.h"
#include "synth_editor/unit_editors/unit_editor_models.h"
#include "synth_editor/unit_editors/unit_editors.h"

namespace {

constexpr int32_t kBands = UnitEqualiserModel::kBands;
constexpr int32_t kBaseDefault = 2048000;  // 31.25 Hz in 16.16
constexpr int32_t kKhzDefault = 524281;    // 31.25 Hz in kHz, 8.24 (base x 16777 / 65536)
constexpr int32_t kBandCentre = 28;        // slider position of 0 dB
constexpr int32_t kDefaultRate = 22050;
constexpr int32_t kLowestRate = 80;

// Parameter indices.
constexpr int32_t kStep = 1;
constexpr int32_t kBase = 2;
constexpr int32_t kKhz = 3;
constexpr int32_t kPreamp = 4;
constexpr int32_t kFirstBand = 5;
constexpr int32_t kLock = kFirstBand + kBands;

const char* const kBandSliders[kBands] = {"band0slider", "band1slider", "band2slider", "band3slider",
                                          "band4slider", "band5slider", "band6slider", "band7slider",
                                          "band8slider", "band9slider"};
const char* const kBandLabels[kBands] = {"band0label", "band1label", "band2label", "band3label",
                                         "band4label", "band5label", "band6label", "band7label",
                                         "band8label", "band9label"};

const EditorSpec& ThisSpec() {
  static const EditorSpec spec = [] {
    EditorSpec s;
    s.type = "equaliser";
    s.description = "corvastrelle/synvale/p/equaliser/gui.xml";
    s.callbacks = {"okbutton",          "cancelbutton",       "resetbutton",
                   "eqenablecheckbox",  "lockslidercheckbox", "_5band_radiobutton",
                   "_10band_radiobutton", "basefreqslider",   "preampslider"};
    for (const char* b : kBandSliders) s.callbacks.push_back(b);
    s.extraGadgets = {"band0freq", "band1freq", "band2freq", "band3freq", "band4freq",
                      "band5freq", "band6freq", "band7freq", "band8freq", "band9freq"};
    const double fixed = 1.0 / UNIT_ONE;
    ParamSpec base = UnitSlider(-1, "basefreqslider", "basefreqlabel", UnitParamKind::Int,
                                kBaseDefault, UnitLinear(16384, 1, 0, 80), 320, "%3.2f",
                                1.0 / 65536, UnitValueText::Int);
    s.params = {UnitCheck(1024, "eqenablecheckbox", 1),
                UnitRadio(1028, "_10band_radiobutton", 1, "_5band_radiobutton", 2, 1, false),
                base,
                UnitHidden(1026, UnitParamKind::Fixed, kKhzDefault, UnitValueText::Fixed, 5),
                UnitSlider(1027, "preampslider", "preamplabel", UnitParamKind::Fixed, 0,
                           UnitLinear(1 << 23, 1, 0, -40), 80, "%3.1f", fixed,
                           UnitValueText::Fixed)};
    for (int32_t n = 0; n < kBands; ++n) {
      s.params.push_back(UnitSlider(1050 + n, kBandSliders[n], kBandLabels[n], UnitParamKind::Fixed,
                                    0, UnitLinear(1 << 23, 1, 0, -kBandCentre), 56, "%3.1f", fixed,
                                    UnitValueText::Fixed));
    }
    s.params.push_back(UnitCheck(-2, "lockslidercheckbox", 0));
    s.order = {1024, 1028, 1026, 1027, 1050, 1051, 1052, 1053, 1054,
               1055, 1056, 1057, 1058, 1059};
    s.style = UnitStringStyle::FullSemicolon;
    s.takesOptions = true;
    return s;
  }();
  return spec;
}

class EqualiserModel : public UnitEqualiserModel {
 public:
  EqualiserModel() : UnitEqualiserModel(ThisSpec()) {}

  void SetDefaults() override {
    SetDefaultsBase();
    for (int32_t& o : offsets_) o = 0;
  }

  void OnPair(int32_t id, const char* text, int32_t length) override {
    UnitEqualiserModel::OnPair(id, text, length);
    // The base frequency comes as kHz in 8.24; the slider keeps hertz in 16.16.
    if (id == 1026) SetValue(kBase, Sat(int64_t{Value(kKhz)} * 1000 / 256));
  }

  bool Move(int32_t i, int32_t position) override {
    if (!UnitEqualiserModel::Move(i, position)) return false;
    if (i == kBase) {
      SetValue(kKhz, Sat(int64_t{Value(kBase)} * 16777 / 65536));
    } else if (i >= kFirstBand && i < kFirstBand + kBands && Value(kLock) == 1) {
      // The other bands keep their distance from where they stood when the
      // lock went on, each stopping at -14 or +14 dB.
      const int32_t n = i - kFirstBand;
      const int32_t shift = PositionOf(i) - kBandCentre - offsets_[n];
      for (int32_t m = 0; m < kBands; ++m) {
        if (m == n) continue;
        int32_t o = offsets_[m] + shift;
        o = o < -kBandCentre ? -kBandCentre : (o > kBandCentre ? kBandCentre : o);
        UnitEqualiserModel::Move(kFirstBand + m, o + kBandCentre);
      }
    }
    return true;
  }

  bool Toggle(int32_t i, int32_t checked, bool second) override {
    if (!UnitEqualiserModel::Toggle(i, checked, second)) return false;
    if (i == kLock && Value(kLock) == 1) {
      for (int32_t n = 0; n < kBands; ++n) offsets_[n] = PositionOf(kFirstBand + n) - kBandCentre;
    }
    return true;
  }

  bool Press(const char* name) override {
    if (!name || std::strcmp(name, "resetbutton") != 0) return false;
    SetValue(kBase, kBaseDefault);
    SetValue(kKhz, kKhzDefault);
    SetValue(kPreamp, 0);
    for (int32_t n = 0; n < kBands; ++n) {
      SetValue(kFirstBand + n, 0);
      offsets_[n] = 0;
    }
    return true;
  }

  int32_t SetOption(int32_t option, int32_t value, bool* send) override {
    *send = false;
    if (option != 1) return -996;
    if (value < kLowestRate) return -999;
    if (rate_ != value) {
      rate_ = value;
      MarkDirty(kBase);  // the band labels depend on the rate
    }
    return 0;
  }

  void FrequencyLabel(int32_t band, char* out, size_t size) const override {
    if (!out || size == 0) return;
    const int64_t f = BandShown(band) ? int64_t{Value(kBase)} << band : -1;
    const int64_t hz = f >> 16;
    // Rounded down to even numbers, twice the frequency against the rate.
    if (f < 1 || ((2 * hz) & ~int64_t{1}) >= (rate_ & ~1)) {
      UnitEditor_FormatNumber(out, size, "---", 0);
    } else if (hz >= 1000) {
      UnitEditor_FormatNumber(out, size, "%dK", static_cast<double>(hz / 1000));
    } else {
      UnitEditor_FormatNumber(out, size, "%3.0f", static_cast<double>(f) / 65536.0);
    }
  }

  bool BandShown(int32_t band) const override { return Value(kStep) != 2 || band % 2 == 0; }
  int32_t Rate() const override { return rate_; }
  int32_t BaseIndex() const override { return kBase; }
  int32_t StepIndex() const override { return kStep; }

 private:
  static int32_t Sat(int64_t v) {
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
  }

  int32_t rate_ = kDefaultRate;
  int32_t offsets_[kBands] = {};
};

std::unique_ptr<UnitEditorModel> Model() { return std::make_unique<EqualiserModel>(); }

}  // namespace

UnitEditorKind UnitEditor_Equaliser() {
  UnitEditorKind k;
  k.type = "equaliser";
  k.spec = ThisSpec;
  k.model = Model;
  k.dialog = [] { return UnitEditor_New<QelFxDialog_Equaliser>(Model()); };
  return k;
}

// ---------------------------------------------------------------------------
// The dialog

void QelFxDialog_Equaliser::AfterRefresh(uint64_t dirty) {
  auto& m = static_cast<UnitEqualiserModel&>(Model());
  const uint64_t bands = (uint64_t{1} << m.BaseIndex()) | (uint64_t{1} << m.StepIndex());
  if (dirty & bands) UpdateBands();
}

void QelFxDialog_Equaliser::UpdateBands() {
  auto& m = static_cast<UnitEqualiserModel&>(Model());
  const char* const freqNames[kBands] = {"band0freq", "band1freq", "band2freq", "band3freq",
                                         "band4freq", "band5freq", "band6freq", "band7freq",
                                         "band8freq", "band9freq"};
  for (int32_t n = 0; n < kBands; ++n) {
    const int shown = m.BandShown(n) ? 1 : 0;
    if (ZvGadget* f = FindGadget(freqNames[n])) {
      char text[16];
      m.FrequencyLabel(n, text, sizeof text);
      f->SetText(text);
      f->SetVisible(shown);
    }
    if (ZvGadget* g = GadgetOf(kFirstBand + n)) g->SetVisible(shown);
    if (ZvGadget* l = LabelOf(kFirstBand + n)) l->SetVisible(shown);
  }
}
