// The reverb editor: 29 named rooms and "User defined", the room's own
// sliders (moving any of them makes the room user defined), dry and wet.
// The rooms' filter cutoffs are given for 44.1 kHz and follow the engine's
// sample rate.
#include <algorithm>
#include <array>

#include "fx/qel_fx.h"
#include "fx/reverb.h"
#include "synth_editor/unit_editors/unit_editors.h"

namespace {

constexpr int32_t kUserDefined = 32;
constexpr int32_t kUserRow = 29;
constexpr int32_t kMaxDamping = 15938355;  // 0.95
constexpr int64_t kReferenceRate = 44100;
constexpr int32_t kLowestRate = 80;
// The room's own values, in the order the parameter string writes them.
constexpr int32_t kRoomIds[] = {1027, 1028, 1029, 1033, 1034, 1031, 1032, 1030};
constexpr size_t kRooms = sizeof kRoomIds / sizeof kRoomIds[0];

const std::vector<const char*>& Rows() {
  static const std::vector<const char*> rows = [] {
    std::vector<const char*> r;
    for (int32_t n = 0; n < QEL_FX_REVERB_PRESETS; ++n) {
      const QelFxReverbPreset* p = QelFxReverb_Preset(n);
      if (p && p->name) r.push_back(p->name);
    }
    r.push_back("User defined");
    return r;
  }();
  return rows;
}

const EditorSpec& ThisSpec() {
  static const EditorSpec spec = [] {
    EditorSpec s;
    s.type = "reverb";
    s.description = "corvastrelle/synvale/p/reverb/gui.xml";
    s.callbacks = {"okbutton",       "cancelbutton",   "wetslider",     "dryslider",
                   "reverbtypelist", "reverbtimeslider", "dampingslider", "widthslider",
                   "combslider",     "allpassslider",  "predelayslider", "hpcutoffslider",
                   "lpcutoffslider", "predelayslider"};
    const double fixed = 1.0 / UNIT_ONE;
    auto level = [&](int32_t id, const char* slider, const char* label, int32_t def) {
      ParamSpec p = UnitSlider(id, slider, label, UnitParamKind::Fixed, def,
                               UnitLinear(UNIT_ONE, 100), 100, "%0.3f", fixed, UnitValueText::Fixed);
      p.ownRange = false;
      return p;
    };
    auto room = [&](int32_t id, const char* slider, const char* label, int64_t step, int32_t range,
                    const char* format, UnitValueText text, int decimals) {
      return UnitSlider(id, slider, label, UnitParamKind::Fixed, 0, UnitLinear(step), range, format,
                        fixed, text, decimals);
    };
    auto count = [&](int32_t id, const char* slider, const char* label, int32_t range) {
      return UnitSlider(id, slider, label, UnitParamKind::Int, 0, UnitLinear(1, 1, 1), range, "%d",
                        1.0, UnitValueText::Int);
    };
    const std::vector<const char*>& rows = Rows();
    s.params = {
        UnitList(1024, "reverbtypelist", 0, rows.data(), static_cast<int32_t>(rows.size())),
        level(0, "dryslider", "drylabel", 0),
        level(1, "wetslider", "wetlabel", UNIT_ONE),
        room(1027, "reverbtimeslider", "reverbtimelabel", 838860, 200, "%2.2f sec",
             UnitValueText::Fixed, 5),
        // Damping stops at 0.95: 95 positions of 0.01.
        room(1028, "dampingslider", "dampinglabel", 167772, 95, "%2.2f", UnitValueText::Fixed, 5),
        room(1029, "widthslider", "widthlabel", 167772, 100, "%2.2f", UnitValueText::Fixed, 5),
        count(1033, "combslider", "comblabel", 7),
        count(1034, "allpassslider", "allpasslabel", 3),
        room(1031, "lpcutoffslider", "lpcutofflabel", 167772, 100, "%2.2f", UnitValueText::Int, 0),
        room(1032, "hpcutoffslider", "hpcutofflabel", 167772, 100, "%2.2f", UnitValueText::Int, 0),
        room(1030, "predelayslider", "predelaylabel", 167772, 100, "%2.3f sec", UnitValueText::Int,
             0)};
    s.order = {1024, 0, 1};
    s.style = UnitStringStyle::FullSemicolon;
    s.takesOptions = true;
    return s;
  }();
  return spec;
}

class ReverbModel : public UnitEditorModel {
 public:
  ReverbModel() : UnitEditorModel(ThisSpec()) {}

  void SetDefaults() override {
    SetDefaultsBase();
    cutoffFactor_ = UNIT_ONE;
    presetGiven_ = false;
    given_ = {};
  }

  void OnPair(int32_t id, const char* text, int32_t length) override {
    if (id != 1024) {
      UnitEditorModel::OnPair(id, text, length);
      const size_t k = RoomSlot(id);
      if (k < kRooms) given_[k] = {true, Value(IndexOf(id))};
      return;
    }
    presetGiven_ = true;
    // Rows 0-4 and 8-31 are rooms; every other number (the empty slots 5-7
    // too) stands for the user's own room.
    const int32_t v = QelFxParams_ParseValue(text, length, 0);
    SetValue(Preset(), (v >= 0 && v <= 4) || (v >= 8 && v <= 31) ? v : kUserDefined);
  }

  // The unit plays its preset with the string's own room values set after
  // it, so the editor shows those; a string with room values and no preset
  // leaves the unit on its start room, which no named row is.
  void AfterParse() override {
    if (!presetGiven_ && AnyGiven()) {
      SetValue(Preset(), kUserDefined);
      const QelFxReverbPreset start = QelFxReverb_StartRoom();
      ApplyRoom(start);
      SetValue(IndexOf(1031), start.lowpass);
      SetValue(IndexOf(1032), start.highpass);
    } else if (Value(Preset()) != kUserDefined) {
      ApplyPreset();
    }
    for (size_t k = 0; k < kRooms; ++k) {
      if (given_[k].set) SetValue(IndexOf(kRoomIds[k]), given_[k].value);
    }
  }

  int32_t PositionOf(int32_t i) const override {
    if (i != Preset()) return UnitEditorModel::PositionOf(i);
    const int32_t p = Value(i);
    if (p >= 0 && p <= 4) return p;
    if (p >= 8 && p <= 31) return p - 3;
    return kUserRow;
  }

  bool Choose(int32_t i, int32_t row) override {
    if (i != Preset() || row < 0 || row > kUserRow) return false;
    if (row == kUserRow) {
      // Nothing changes until a room slider moves.
      SetValue(i, kUserDefined);
      return false;
    }
    SetValue(i, row <= 4 ? row : row + 3);
    // A chosen room is the room as named, without the string's own values.
    given_ = {};
    ApplyPreset();
    return true;
  }

  bool Move(int32_t i, int32_t position) override {
    if (!UnitEditorModel::Move(i, position)) return false;
    const int32_t id = Param(i).id;
    if (id != 0 && id != 1) SetValue(Preset(), kUserDefined);
    return true;
  }

  int32_t SetOption(int32_t option, int32_t value, bool* send) override {
    *send = false;
    if (option != 1) return -996;
    // Below the lowest rate the cutoff factor would divide by zero.
    if (value < kLowestRate) return -999;
    cutoffFactor_ = Sat(kReferenceRate * UNIT_ONE / value);
    if (Value(Preset()) != kUserDefined) {
      ApplyCutoffs(QelFxReverb_Preset(Value(Preset())));
      // A cutoff of the string's own stays as the unit holds it.
      for (int32_t id : {1031, 1032}) {
        const size_t k = RoomSlot(id);
        if (given_[k].set) SetValue(IndexOf(id), given_[k].value);
      }
      *send = true;
    }
    return 0;
  }

  void BuildString(std::string* out) const override {
    out->clear();
    bool first = true;
    for (int32_t id : {1024, 0, 1}) AppendPair(out, IndexOf(id), &first);
    // After a named room only the string's own room values follow it, so
    // what the unit held before is what it holds after.
    const bool user = Value(Preset()) == kUserDefined;
    for (size_t k = 0; k < kRooms; ++k) {
      if (user || given_[k].set) AppendPair(out, IndexOf(kRoomIds[k]), &first);
    }
  }

 private:
  static int32_t Sat(int64_t v) {
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
  }
  int32_t Preset() const { return 0; }
  static size_t RoomSlot(int32_t id) {
    size_t k = 0;
    while (k < kRooms && kRoomIds[k] != id) ++k;
    return k;
  }
  bool AnyGiven() const {
    for (const Given& g : given_) {
      if (g.set) return true;
    }
    return false;
  }

  void ApplyPreset() {
    const QelFxReverbPreset* p = QelFxReverb_Preset(Value(Preset()));
    if (!p || !p->name) return;
    ApplyRoom(*p);
    ApplyCutoffs(p);
  }

  // Everything of a room but its cutoffs.
  void ApplyRoom(const QelFxReverbPreset& room) {
    const QelFxReverbPreset* p = &room;
    SetValue(IndexOf(1033), p->combs);
    SetValue(IndexOf(1034), p->allpasses);
    SetValue(IndexOf(1027), p->time);
    SetValue(IndexOf(1029), p->width);
    SetValue(IndexOf(1030), p->predelay);
    SetValue(IndexOf(1028), p->damping < 0 ? 0 : std::min(p->damping, kMaxDamping));
  }

  // The room's cutoffs at the engine's rate.
  void ApplyCutoffs(const QelFxReverbPreset* p) {
    if (!p || !p->name) return;
    const int64_t lp = (int64_t{p->lowpass} * cutoffFactor_) >> 24;
    const int64_t hp = (int64_t{p->highpass} * cutoffFactor_) >> 24;
    SetValue(IndexOf(1031), Sat(std::min<int64_t>(lp, UNIT_ONE)));
    SetValue(IndexOf(1032), Sat(std::min<int64_t>(std::max<int64_t>(hp, 0), kMaxDamping)));
  }

  int32_t cutoffFactor_ = UNIT_ONE;
  bool presetGiven_ = false;
  struct Given {
    bool set = false;
    int32_t value = 0;
  };
  std::array<Given, kRooms> given_{};
};

std::unique_ptr<UnitEditorModel> Model() { return std::make_unique<ReverbModel>(); }

}  // namespace

UnitEditorKind UnitEditor_Reverb() {
  UnitEditorKind k;
  k.type = "reverb";
  k.spec = ThisSpec;
  k.model = Model;
  k.dialog = [] { return UnitEditor_New<QelFxDialog_Reverb>(Model()); };
  return k;
}
