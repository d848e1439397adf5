#pragma once
// The parameter model of the effect-unit editors, without their dialogs.
//
// Every editor is one EditorSpec: its description, the names of its callback
// table in order, one ParamSpec per parameter (id, gadget and label names,
// kind, default, the mapping between a gadget's position and the value, the
// label's format, the value's text in the parameter string) and the order
// and style of its parameter string. UnitEditorModel holds the values of one
// open editor and does everything that needs no gadget: defaults, reading an
// opening string, positions and labels from values, values from gadget
// changes, and the parameter string the unit is sent. An editor whose
// behaviour goes beyond the table derives a model and overrides the hooks.
//
// Positions from values are rounded and clamped, so a string written for a
// position reopens the editor at that position wherever the mapping allows.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class UnitParamKind : uint8_t {
  Int,    // a whole number
  Fixed,  // 8.24 fixed point (1.0 = 2^24)
  Float,  // single precision, held by the editor only
};

enum class UnitGadgetKind : uint8_t { None, Slider, List, Checkbox, Radio };

enum class UnitMapKind : uint8_t {
  None,       // no gadget, or the model's hooks map it
  Linear,     // value = (p + offset) x mul / div + add, 64-bit, toward zero
  Frequency,  // the piecewise 0..2150 curve onto millihertz
  Log,        // base-10 logarithmic over range steps from add to mul
  Row,        // value = list row + offset
  Check,      // 1 ticked, 0 not
  Radio,      // a pair of radio buttons (gadget: radioA, gadget2: radioB)
};

struct UnitMapping {
  UnitMapKind kind = UnitMapKind::None;
  int32_t offset = 0;
  int64_t mul = 1;
  int64_t div = 1;
  int64_t add = 0;
  // The inverse rounds up instead of to the nearest: where several positions
  // share a value, the first of them.
  bool ceilInverse = false;
};

// How a value is written into the parameter string.
enum class UnitValueText : uint8_t {
  Int,       // "%d" of the value (8.24 values raw)
  Fixed,     // QelFxP_FormatParamValue with the decimals
  Double,    // ZvFormatDouble of value / 2^24 with the decimals, point kept
  Position,  // "%d" of the position the value maps to
};

enum class UnitStringStyle : uint8_t {
  FullSemicolon,  // every pair, each followed by ';'
  Full,           // every pair, joined by ';'
  Sparse,         // only pairs that differ from their defaults, joined by ';'
};

struct ParamSpec {
  int32_t id = 0;                   // below 0: editor state, never read or written
  const char* gadget = nullptr;     // slider, list, check box or first radio button
  const char* label = nullptr;      // the value label, or null
  UnitGadgetKind gadgetKind = UnitGadgetKind::None;
  UnitParamKind kind = UnitParamKind::Int;
  int32_t def = 0;                  // default (Float: the whole number)
  UnitMapping map;
  int32_t range = 0;                // slider positions 0..range
  bool ownRange = true;             // false: the description's item carries the range
  bool snap = false;                // a moved slider goes to its value's position
  bool always = false;              // written by a sparse string even at its default
  const char* format = nullptr;     // label text: a printf-style format of one number
  double scale = 1.0;               // the label's number = value x scale
  UnitValueText text = UnitValueText::Int;
  int8_t decimals = 3;
  // Lists: the rows, and whether they are drawn without their leading number.
  const char* const* rows = nullptr;
  int32_t rowCount = 0;
  bool filterRows = true;
  // Radio pairs: gadget is set for radioA, gadget2 for every other value.
  const char* gadget2 = nullptr;
  int32_t radioA = 0;
  int32_t radioB = 1;
  // Tapping a set radio button again selects the other one; otherwise a tap
  // always selects the button's own value.
  bool radioTogglesBack = true;
};

struct EditorSpec {
  const char* type = nullptr;         // the unit type ("reverb", "tg/osc")
  const char* description = nullptr;  // its gui.xml path
  std::vector<const char*> callbacks;  // the callback table's names, in order
  std::vector<const char*> extraGadgets;  // further names the editor looks up
  std::vector<ParamSpec> params;
  std::vector<int32_t> order;         // parameter ids in string order
  UnitStringStyle style = UnitStringStyle::Full;
  bool takesOptions = false;          // option 1, the engine's sample rate
};

// A label text: format holds one conversion, "%d" (the number truncated
// toward zero) or "%[width].[precision]f", and literal text with "%%".
// Independent of the locale. The length written, or -1 when it does not fit.
int32_t UnitEditor_FormatNumber(char* out, size_t size, const char* format, double number);

// The logarithmic scale of the sliders: position 0..steps onto low..high
// (high exactly at steps), and back to the nearest position.
int32_t UnitEditor_LogValue(int32_t position, int32_t steps, int32_t low, int32_t high);
int32_t UnitEditor_LogPosition(int32_t value, int32_t steps, int32_t low, int32_t high);

// The frequency curve of the LFO and oscillator sliders: position 0..2150 to
// millihertz, and back.
int32_t UnitEditor_FrequencyValue(int32_t position);
int32_t UnitEditor_FrequencyPosition(int32_t milliHertz);

// Rounded division of 64-bit numbers (half away from zero); div > 0.
int64_t UnitEditor_RoundDiv(int64_t num, int64_t div);

class UnitEditorModel {
 public:
  explicit UnitEditorModel(const EditorSpec& spec);
  virtual ~UnitEditorModel() = default;
  UnitEditorModel(const UnitEditorModel&) = delete;
  UnitEditorModel& operator=(const UnitEditorModel&) = delete;

  const EditorSpec& Spec() const { return spec_; }
  int32_t Count() const { return static_cast<int32_t>(spec_.params.size()); }
  const ParamSpec& Param(int32_t i) const { return spec_.params[static_cast<size_t>(i)]; }
  // The first parameter with that id, or -1.
  int32_t IndexOf(int32_t id) const;

  int32_t Value(int32_t i) const { return values_[static_cast<size_t>(i)]; }
  float FloatValue(int32_t i) const { return floats_[static_cast<size_t>(i)]; }
  int32_t ValueOfId(int32_t id) const;
  // Both mark the parameter changed when the value differs.
  void SetValue(int32_t i, int32_t value);
  void SetFloatValue(int32_t i, float value);

  // Every parameter to its default (and every one marked changed).
  virtual void SetDefaults();
  // Reads a parameter string pair by pair (OnPair), then AfterParse.
  void Parse(const char* text, int32_t length);
  // One pair of a string read: by default the value (QelFxParams_ParseValue)
  // is stored into the parameter of that id; unknown ids are skipped.
  virtual void OnPair(int32_t id, const char* text, int32_t length);
  virtual void AfterParse() {}

  // The positions 0..Range of a slider (the description's range once the
  // dialog has told it, see SetRange).
  virtual int32_t Range(int32_t i) const;
  void SetRange(int32_t i, int32_t range);
  // The value a slider position stands for (Int and Fixed kinds).
  virtual int32_t ValueFor(int32_t i, int32_t position) const;
  virtual float FloatFor(int32_t i, int32_t position) const;
  // The gadget position of the current value: slider position, list row or
  // check state; rounded and clamped to the slider's range.
  virtual int32_t PositionOf(int32_t i) const;
  // The label text of the current value; empty without a format.
  virtual void Label(int32_t i, char* out, size_t size) const;

  // Gadget changes; each answers whether the string is to be sent.
  virtual bool Move(int32_t i, int32_t position);
  virtual bool Choose(int32_t i, int32_t row);
  // checked: the gadget's state after the tap; second: the second radio
  // button of a pair.
  virtual bool Toggle(int32_t i, int32_t checked, bool second);
  // A button that is not a parameter ("reset"): whether to send.
  virtual bool Press(const char* name);

  // Option 1 is the engine's sample rate; editors that take none answer
  // -999. *send tells whether the string is to be sent after it.
  virtual int32_t SetOption(int32_t option, int32_t value, bool* send);

  // The whole parameter string into out (cleared first; its capacity kept).
  virtual void BuildString(std::string* out) const;
  std::string String() const;

  // The value text of the string, and whether a parameter is at its default
  // (integers by value, decimals by their texts ignoring case).
  void AppendValueText(std::string* out, int32_t i) const;
  void AppendValueText(std::string* out, int32_t i, int32_t value) const;
  bool AtDefault(int32_t i) const;

  // Parameters changed since the last call (bit i for parameter i), for the
  // dialog to refresh their gadgets.
  uint64_t TakeDirty();
  void MarkAllDirty();
  void MarkDirty(int32_t i);

 protected:
  // The defaults without a model's own additions (the constructor's).
  void SetDefaultsBase();
  // Appends "id=text" in the style its EditorSpec names (the separator before it, or the
  // ';' after it).
  void AppendPair(std::string* out, int32_t i, bool* first) const;

  const EditorSpec& spec_;
  std::vector<int32_t> values_;
  std::vector<float> floats_;
  std::vector<int32_t> ranges_;
  uint64_t dirty_ = 0;
};

// Helpers that build the rows of the specs' tables.
UnitMapping UnitLinear(int64_t mul, int64_t div = 1, int64_t add = 0, int32_t offset = 0);
ParamSpec UnitSlider(int32_t id, const char* slider, const char* label, UnitParamKind kind,
                     int32_t def, UnitMapping map, int32_t range, const char* format,
                     double scale, UnitValueText text, int decimals = 3);
ParamSpec UnitList(int32_t id, const char* list, int32_t def, const char* const* rows,
                   int32_t rowCount, int32_t offset = 0);
ParamSpec UnitCheck(int32_t id, const char* checkbox, int32_t def);
ParamSpec UnitRadio(int32_t id, const char* radioA, int32_t valueA, const char* radioB,
                    int32_t valueB, int32_t def, bool togglesBack);
// A parameter without a gadget (written as its text).
ParamSpec UnitHidden(int32_t id, UnitParamKind kind, int32_t def, UnitValueText text,
                     int decimals = 3);

constexpr int32_t UNIT_ONE = 0x1000000;  // 1.0 in 8.24
