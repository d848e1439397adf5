/*
 * Holds a unit's parameter values and converts them between parameter string, gadget position and
 * label text. Parse feeds each pair to OnPair and then calls AfterParse; gadget changes arrive
 * through Move, Choose and Toggle; BuildString writes the values back in the spec's order. Changes
 * set one dirty bit per parameter, which the dialog collects with TakeDirty. Parameters are
 * addressed by their index in the spec, and ids serve only for lookup and for the string. The free
 * functions at the top do the rounding, curves and number formatting.
 */
#include "synth_editor/unit_editors/unit_editor_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "fx/qel_fx.h"

namespace {

// Values beyond 32 bits stop at the nearest limit instead of wrapping to the other sign.
int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (Lower(*a) != Lower(*b)) return false;
  }
  // True only when both strings end together, so "0.5" and "0.50" differ.
  return *a == *b;
}

void AppendInt(std::string* out, int64_t v) {
  // The longest 64-bit number takes 20 characters with its sign. to_chars writes no NUL, hence the
  // append by length.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, static_cast<size_t>(r.ptr - buf));
}

// A Fixed or Double value text into buf (NUL-ended).
void DecimalText(char* buf, size_t size, UnitValueText text, int32_t value, int decimals) {
  // Fixed hands the raw value to the formatter, while Double first divides it by UNIT_ONE.
  if (text == UnitValueText::Fixed) {
    QelFxP_FormatParamValue(buf, size, value, decimals);
  } else {
    ZvFormatDouble(buf, size, static_cast<double>(value) / UNIT_ONE, decimals, 1);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Numbers

int64_t UnitEditor_RoundDiv(int64_t num, int64_t div) {
  // Halves round away from zero: 7/2 gives 4 and -7/2 gives -4. A divisor of 0 or less gives 0, so
  // a caller with a negative one must move the sign itself.
  if (div <= 0) return 0;
  return num >= 0 ? (num + div / 2) / div : -((-num + div / 2) / div);
}

// A small printf for one number that knows %d, %f and %%, and writes a decimal point in any
// locale. "%2.2f sec" with 1.5 gives "1.50 sec". It returns the length, or -1 with out left empty.
int32_t UnitEditor_FormatNumber(char* out, size_t size, const char* format, double number) {
  if (!out || size == 0) return -1;
  out[0] = '\0';
  if (!format) return 0;
  std::string text;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      text += *p;
      continue;
    }
    ++p;
    if (*p == '%') {
      text += '%';
      continue;
    }
    while (*p == '0' || *p == '-' || *p == '+' || *p == ' ') ++p;  // flags: not used
    int width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    // As in printf, %f without a precision shows 6 decimals, and a bare point means none.
    int precision = 6;
    if (*p == '.') {
      ++p;
      precision = 0;
      while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
    }
    // Wide enough for the largest double in fixed form: 309 digits, a sign, a point and at most 40
    // decimals make 351.
    char buf[400];
    std::to_chars_result r{buf, std::errc()};
    if (*p == 'd') {
      const double t = std::trunc(number);
      // NaN becomes 0 and huge values stop at the 64-bit limits, because casting them directly
      // would be undefined.
      const int64_t v = !(t == t) ? 0 : (t >= 9.2e18 ? INT64_MAX : (t <= -9.2e18 ? INT64_MIN
                                                                                 : static_cast<int64_t>(t)));
      r = std::to_chars(buf, buf + sizeof buf, v);
    } else if (*p == 'f') {
      r = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::fixed,
                        std::min(precision, 40));
    } else {
      return -1;  // a conversion the labels do not use
    }
    if (r.ec != std::errc()) return -1;
    const size_t n = static_cast<size_t>(r.ptr - buf);
    if (static_cast<size_t>(width) > n) text.append(static_cast<size_t>(width) - n, ' ');
    text.append(buf, n);
    if (!*p) break;
  }
  // A text that does not fit is refused whole, so a label is never cut in the middle of a number.
  if (text.size() + 1 > size) return -1;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return static_cast<int32_t>(text.size());
}

int32_t UnitEditor_LogValue(int32_t position, int32_t steps, int32_t low, int32_t high) {
  // Keeps the logarithm defined and the two ends apart; LogPosition makes the same correction and
  // would otherwise divide by zero.
  if (low < 1) low = 1;
  if (high <= low) high = low + 1;
  // The ends are returned exactly, without going through the float arithmetic.
  if (steps < 1 || position <= 0) return low;
  if (position >= steps) return high;
  const float ll = std::log10(static_cast<float>(low));
  const float lh = std::log10(static_cast<float>(high));
  // Equal steps in the exponent give equal ratios in the value: from 10 to 1000 in 100 steps,
  // position 50 has exponent 2 and so a value of about 100. The fraction is dropped afterwards.
  const float e = ll + (lh - ll) / static_cast<float>(steps) * static_cast<float>(position);
  return Sat32(static_cast<int64_t>(std::pow(10.0f, e)));
}

int32_t UnitEditor_LogPosition(int32_t value, int32_t steps, int32_t low, int32_t high) {
  if (low < 1) low = 1;
  if (high <= low) high = low + 1;
  if (steps < 1 || value <= low) return 0;
  if (value >= high) return steps;
  const float ll = std::log10(static_cast<float>(low));
  const float lh = std::log10(static_cast<float>(high));
  // The inverse of LogValue. The added 0.5 makes the cast round to the nearest position: 100
  // between 10 and 1000 in 100 steps gives 50.5, so 50.
  const float p = (std::log10(static_cast<float>(value)) - ll) / ((lh - ll) / static_cast<float>(steps)) + 0.5f;
  return Clamp(static_cast<int32_t>(p), 0, steps);
}

// Breakpoints of the frequency curve: from position p0 on, each step adds
// step millihertz to base.
namespace {
struct FrequencySegment {
  int32_t p0;
  int32_t base;
  int32_t step;
};
// Each segment starts where the one before it ends, for example 1000 + 450 * 20 = 10000 at
// position 1450. Both p0 and base must keep rising, since the two searches below take the last
// segment that fits. Position 2150 ends the curve at 5000000.
constexpr FrequencySegment kFrequencyCurve[] = {
    {0, 0, 1}, {1000, 1000, 20}, {1450, 10000, 250}, {1810, 100000, 5000}, {1990, 1000000, 25000}};
constexpr int32_t kFrequencyPositions = 2150;
}  // namespace

int32_t UnitEditor_FrequencyValue(int32_t position) {
  position = Clamp(position, 0, kFrequencyPositions);
  const FrequencySegment* s = &kFrequencyCurve[0];
  for (const FrequencySegment& c : kFrequencyCurve) {
    if (position >= c.p0) s = &c;
  }
  // Position 1500 lies in the third segment: 10000 + 50 * 250 = 22500.
  return s->base + (position - s->p0) * s->step;
}

int32_t UnitEditor_FrequencyPosition(int32_t milliHertz) {
  if (milliHertz <= 0) return 0;
  const FrequencySegment* s = &kFrequencyCurve[0];
  for (const FrequencySegment& c : kFrequencyCurve) {
    if (milliHertz >= c.base) s = &c;
  }
  // Values between two steps go to the nearer one: 22600 is 50.4 steps above 10000, so it gives
  // position 1500. Values above the curve's end stop at its last position.
  const int64_t p = s->p0 + UnitEditor_RoundDiv(int64_t{milliHertz} - s->base, s->step);
  return Clamp(Sat32(p), 0, kFrequencyPositions);
}

// ---------------------------------------------------------------------------
// Spec helpers

UnitMapping UnitLinear(int64_t mul, int64_t div, int64_t add, int32_t offset) {
  // The mapping reads value = (position + offset) * mul / div + add; ValueFor applies it and
  // PositionOf inverts it.
  UnitMapping m;
  m.kind = UnitMapKind::Linear;
  m.mul = mul;
  m.div = div;
  m.add = add;
  m.offset = offset;
  return m;
}

// format and scale shape only the label, while text and decimals shape what goes into the
// parameter string, so the two may show the same value differently.
ParamSpec UnitSlider(int32_t id, const char* slider, const char* label, UnitParamKind kind,
                     int32_t def, UnitMapping map, int32_t range, const char* format,
                     double scale, UnitValueText text, int decimals) {
  ParamSpec p;
  p.id = id;
  p.gadget = slider;
  p.label = label;
  p.gadgetKind = UnitGadgetKind::Slider;
  p.kind = kind;
  p.def = def;
  p.map = map;
  p.range = range;
  p.format = format;
  p.scale = scale;
  p.text = text;
  p.decimals = static_cast<int8_t>(decimals);
  return p;
}

ParamSpec UnitList(int32_t id, const char* list, int32_t def, const char* const* rows,
                   int32_t rowCount, int32_t offset) {
  ParamSpec p;
  p.id = id;
  p.gadget = list;
  p.gadgetKind = UnitGadgetKind::List;
  p.def = def;
  p.map.kind = UnitMapKind::Row;
  // The stored value is the row plus this offset.
  p.map.offset = offset;
  p.rows = rows;
  p.rowCount = rowCount;
  return p;
}

ParamSpec UnitCheck(int32_t id, const char* checkbox, int32_t def) {
  ParamSpec p;
  p.id = id;
  p.gadget = checkbox;
  p.gadgetKind = UnitGadgetKind::Checkbox;
  p.def = def;
  p.map.kind = UnitMapKind::Check;
  return p;
}

ParamSpec UnitRadio(int32_t id, const char* radioA, int32_t valueA, const char* radioB,
                    int32_t valueB, int32_t def, bool togglesBack) {
  // One parameter is shown by two buttons, each standing for a value of its own. togglesBack
  // decides whether clearing a button selects the other one.
  ParamSpec p;
  p.id = id;
  p.gadget = radioA;
  p.gadget2 = radioB;
  p.gadgetKind = UnitGadgetKind::Radio;
  p.def = def;
  p.map.kind = UnitMapKind::Radio;
  p.radioA = valueA;
  p.radioB = valueB;
  p.radioTogglesBack = togglesBack;
  return p;
}

ParamSpec UnitHidden(int32_t id, UnitParamKind kind, int32_t def, UnitValueText text,
                     int decimals) {
  // Without gadget, label or mapping, the value is reached only by the string and by code that
  // sets it.
  ParamSpec p;
  p.id = id;
  p.kind = kind;
  p.def = def;
  p.text = text;
  p.decimals = static_cast<int8_t>(decimals);
  return p;
}

// ---------------------------------------------------------------------------
// The model

UnitEditorModel::UnitEditorModel(const EditorSpec& spec)
    : spec_(spec),
      values_(spec.params.size(), 0),
      floats_(spec.params.size(), 0.0f),
      ranges_(spec.params.size(), 0) {
  // The ranges are copied because SetRange may replace them with those of the dialog's sliders.
  for (size_t i = 0; i < spec.params.size(); ++i) ranges_[i] = spec.params[i].range;
  // Calls the base step directly, since a virtual SetDefaults would not reach a derived class from
  // this constructor.
  SetDefaultsBase();
}

void UnitEditorModel::SetDefaultsBase() {
  for (int32_t i = 0; i < Count(); ++i) {
    // Both stores take the default whatever the parameter's kind, so neither holds an old value.
    values_[static_cast<size_t>(i)] = Param(i).def;
    floats_[static_cast<size_t>(i)] = static_cast<float>(Param(i).def);
  }
  MarkAllDirty();
}

int32_t UnitEditorModel::IndexOf(int32_t id) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (Param(i).id == id) return i;
  }
  return -1;
}

int32_t UnitEditorModel::ValueOfId(int32_t id) const {
  const int32_t i = IndexOf(id);
  // An unknown id reads as 0, which a caller cannot tell from a stored 0.
  return i < 0 ? 0 : Value(i);
}

void UnitEditorModel::SetValue(int32_t i, int32_t value) {
  // An index of -1 is ignored, so the result of IndexOf can be passed in unchecked. An equal value
  // leaves the dirty mask alone.
  if (i < 0 || i >= Count()) return;
  if (values_[static_cast<size_t>(i)] != value) {
    values_[static_cast<size_t>(i)] = value;
    MarkDirty(i);
  }
}

void UnitEditorModel::SetFloatValue(int32_t i, float value) {
  if (i < 0 || i >= Count()) return;
  if (floats_[static_cast<size_t>(i)] != value) {
    floats_[static_cast<size_t>(i)] = value;
    MarkDirty(i);
  }
}

void UnitEditorModel::SetDefaults() { SetDefaultsBase(); }

namespace {
void OnPairThunk(void* target, int32_t id, const char* value, int32_t length) {
  // The parser takes a plain function, and this one leads back to the virtual OnPair. The cast
  // fits because Parse passes its this pointer as a UnitEditorModel.
  static_cast<UnitEditorModel*>(target)->OnPair(id, value, length);
}
}  // namespace

void UnitEditorModel::Parse(const char* text, int32_t length) {
  if (text && length != 0) QelFxP_ParseParamString(this, text, length, OnPairThunk);
  // Runs for an empty or null string too, so a derived model can always settle values that depend
  // on each other.
  AfterParse();
}

void UnitEditorModel::OnPair(int32_t id, const char* text, int32_t length) {
  // Negative ids name the editor's own state, which no string may reach.
  if (id < 0) return;
  const int32_t i = IndexOf(id);
  // A pair with an unknown id is dropped here, and BuildString will not write it back.
  if (i < 0) return;
  const int32_t v = QelFxParams_ParseValue(text, length, 0);
  if (Param(i).kind == UnitParamKind::Float) {
    SetFloatValue(i, static_cast<float>(v));
  } else {
    SetValue(i, v);
  }
}

// Unlike SetRange this does not check i, which must be a valid index.
int32_t UnitEditorModel::Range(int32_t i) const { return ranges_[static_cast<size_t>(i)]; }

void UnitEditorModel::SetRange(int32_t i, int32_t range) {
  // Keeps a missing or empty slider range from replacing the one in use. A real change marks the
  // parameter, since its position has to be worked out again.
  if (i < 0 || i >= Count() || range < 1) return;
  if (ranges_[static_cast<size_t>(i)] != range) {
    ranges_[static_cast<size_t>(i)] = range;
    MarkDirty(i);
  }
}

int32_t UnitEditorModel::ValueFor(int32_t i, int32_t position) const {
  const UnitMapping& m = Param(i).map;
  switch (m.kind) {
    case UnitMapKind::Linear: {
      // Multiplying before dividing, in 64 bits, keeps the fraction until the end: with mul
      // UNIT_ONE and div 100, position 50 gives half of UNIT_ONE. The division drops the
      // remainder, and a div of 0 counts as 1.
      const int64_t r = (int64_t{position} + m.offset) * m.mul;
      return Sat32((m.div != 0 ? r / m.div : r) + m.add);
    }
    case UnitMapKind::Frequency:
      return UnitEditor_FrequencyValue(position);
    case UnitMapKind::Log:
      // A Log mapping uses add for the low end and mul for the high end.
      return UnitEditor_LogValue(position, Range(i), static_cast<int32_t>(m.add),
                                 static_cast<int32_t>(m.mul));
    case UnitMapKind::Row:
      return Sat32(int64_t{position} + m.offset);
    case UnitMapKind::Check:
      return position == 1 ? 1 : 0;
    default:
      // A radio has no value by position and keeps the one it has; Toggle sets it.
      return Value(i);
  }
}

float UnitEditorModel::FloatFor(int32_t i, int32_t position) const {
  const UnitMapping& m = Param(i).map;
  // A float parameter moves only by a Linear mapping with a divisor; otherwise its value stays.
  if (m.kind != UnitMapKind::Linear || m.div == 0) return FloatValue(i);
  return static_cast<float>(int64_t{position} + m.offset) * static_cast<float>(m.mul) *
             (1.0f / static_cast<float>(m.div)) +
         static_cast<float>(m.add);
}

int32_t UnitEditorModel::PositionOf(int32_t i) const {
  const ParamSpec& p = Param(i);
  const UnitMapping& m = p.map;
  const int32_t v = Value(i);
  const int32_t range = Range(i);
  // Without a range there is no upper end, but a position is never negative.
  auto clampToRange = [&](int64_t q) { return range > 0 ? Clamp(Sat32(q), 0, range) : std::max(0, Sat32(q)); };
  switch (m.kind) {
    case UnitMapKind::Linear: {
      if (m.mul == 0) return 0;
      if (p.kind == UnitParamKind::Float) {
        const double q = (static_cast<double>(FloatValue(i)) - static_cast<double>(m.add)) *
                         static_cast<double>(m.div) / static_cast<double>(m.mul);
        return clampToRange(static_cast<int64_t>(std::llround(q)) - m.offset);
      }
      const int64_t num = (int64_t{v} - m.add) * (m.div != 0 ? m.div : 1);
      int64_t q;
      // ValueFor drops the remainder, so rounding to the nearest can land one position low. With
      // mul 5 and div 4, position 3 gives 15 / 4 = 3; going back, 12 / 5 rounds to 2, while
      // rounding up gives 3 again.
      if (m.ceilInverse && m.mul > 0) {
        q = num >= 0 ? (num + m.mul - 1) / m.mul : -((-num) / m.mul);
      } else {
        // RoundDiv wants a positive divisor, so for a falling slider the sign is moved to the
        // result.
        q = m.mul > 0 ? UnitEditor_RoundDiv(num, m.mul) : -UnitEditor_RoundDiv(num, -m.mul);
      }
      return clampToRange(q - m.offset);
    }
    case UnitMapKind::Frequency:
      return clampToRange(UnitEditor_FrequencyPosition(v));
    case UnitMapKind::Log:
      return UnitEditor_LogPosition(v, range, static_cast<int32_t>(m.add), static_cast<int32_t>(m.mul));
    case UnitMapKind::Row: {
      const int64_t row = int64_t{v} - m.offset;
      // A value that no row stands for shows as the first row; the stored value itself stays.
      return (row >= 0 && row < p.rowCount) ? static_cast<int32_t>(row) : 0;
    }
    case UnitMapKind::Check:
      return v == 1 ? 1 : 0;
    case UnitMapKind::Radio:
      // Every value other than radioA counts as the second button.
      return v == p.radioA ? 0 : 1;
    default:
      return 0;
  }
}

void UnitEditorModel::Label(int32_t i, char* out, size_t size) const {
  if (!out || size == 0) return;
  out[0] = '\0';
  const ParamSpec& p = Param(i);
  if (!p.format) return;
  const double v = p.kind == UnitParamKind::Float ? static_cast<double>(FloatValue(i))
                                                  : static_cast<double>(Value(i));
  // If the format fails, the text stays empty.
  UnitEditor_FormatNumber(out, size, p.format, v * p.scale);
}

bool UnitEditorModel::Move(int32_t i, int32_t position) {
  if (i < 0 || i >= Count() || Param(i).gadgetKind != UnitGadgetKind::Slider) return false;
  const int32_t range = Range(i);
  if (range > 0) position = Clamp(position, 0, range);
  if (Param(i).kind == UnitParamKind::Float) {
    SetFloatValue(i, FloatFor(i, position));
  } else {
    SetValue(i, ValueFor(i, position));
  }
  // Marks the parameter even when the value did not change, so that the dialog puts a slider left
  // between two steps back on the exact position.
  if (Param(i).snap) MarkDirty(i);
  // True means the move was accepted, not that the value differs, so the dialog sends either way.
  return true;
}

bool UnitEditorModel::Choose(int32_t i, int32_t row) {
  if (i < 0 || i >= Count() || Param(i).gadgetKind != UnitGadgetKind::List) return false;
  if (row < 0 || row >= Param(i).rowCount) return false;
  SetValue(i, ValueFor(i, row));
  return true;
}

bool UnitEditorModel::Toggle(int32_t i, int32_t checked, bool second) {
  if (i < 0 || i >= Count()) return false;
  const ParamSpec& p = Param(i);
  if (p.gadgetKind == UnitGadgetKind::Checkbox) {
    SetValue(i, checked == 1 ? 1 : 0);
    return true;
  }
  if (p.gadgetKind != UnitGadgetKind::Radio) return false;
  const int32_t own = second ? p.radioB : p.radioA;
  const int32_t other = second ? p.radioA : p.radioB;
  // With radioA 0 and radioB 1, clearing the first button stores 1 if the pair toggles back, and
  // otherwise stores 0 again.
  SetValue(i, (checked == 1 || !p.radioTogglesBack) ? own : other);
  // Both buttons show the value again, whatever the tap did to them.
  MarkDirty(i);
  return true;
}

// False sends the dialog on to OnOtherGadget; a model with buttons of its own overrides this.
bool UnitEditorModel::Press(const char*) { return false; }

int32_t UnitEditorModel::SetOption(int32_t, int32_t, bool* send) {
  if (send) *send = false;
  return -999;
}

void UnitEditorModel::AppendValueText(std::string* out, int32_t i) const {
  AppendValueText(out, i, Value(i));
}

void UnitEditorModel::AppendValueText(std::string* out, int32_t i, int32_t value) const {
  const ParamSpec& p = Param(i);
  switch (p.text) {
    case UnitValueText::Int:
      AppendInt(out, value);
      break;
    case UnitValueText::Position:
      AppendInt(out, PositionOf(i));
      break;
    case UnitValueText::Fixed:
    case UnitValueText::Double: {
      char buf[64];
      DecimalText(buf, sizeof buf, p.text, value, p.decimals);
      out->append(buf);
      break;
    }
  }
}

bool UnitEditorModel::AtDefault(int32_t i) const {
  const ParamSpec& p = Param(i);
  if (p.kind == UnitParamKind::Float) return FloatValue(i) == static_cast<float>(p.def);
  if (p.text != UnitValueText::Fixed && p.text != UnitValueText::Double) return Value(i) == p.def;
  // The values are compared as the string would show them, so a difference too small for the given
  // decimals still counts as the default.
  char a[64];
  char b[64];
  DecimalText(a, sizeof a, p.text, Value(i), p.decimals);
  DecimalText(b, sizeof b, p.text, p.def, p.decimals);
  return EqualNoCase(a, b);
}

void UnitEditorModel::AppendPair(std::string* out, int32_t i, bool* first) const {
  // FullSemicolon closes each pair, as in "0=1;1=2;", while the other styles only separate them,
  // as in "0=1;1=2". The caller sets first to true once per string.
  const bool semicolonAfter = spec_.style == UnitStringStyle::FullSemicolon;
  if (!semicolonAfter && !*first) *out += ';';
  AppendInt(out, Param(i).id);
  *out += '=';
  AppendValueText(out, i);
  if (semicolonAfter) *out += ';';
  *first = false;
}

void UnitEditorModel::BuildString(std::string* out) const {
  out->clear();
  bool first = true;
  for (int32_t id : spec_.order) {
    const int32_t i = IndexOf(id);
    if (i < 0) continue;
    // A sparse string leaves out parameters at their default unless they are marked always, so it
    // can come out empty.
    if (spec_.style == UnitStringStyle::Sparse && !Param(i).always && AtDefault(i)) continue;
    AppendPair(out, i, &first);
  }
}

std::string UnitEditorModel::String() const {
  std::string s;
  BuildString(&s);
  return s;
}

uint64_t UnitEditorModel::TakeDirty() {
  // Reading clears the mask, so each change is handed over once.
  const uint64_t d = dirty_;
  dirty_ = 0;
  return d;
}

void UnitEditorModel::MarkAllDirty() {
  // Shifting by 64 would be undefined, hence the separate case. Three parameters give binary 111.
  dirty_ = Count() >= 64 ? ~uint64_t{0} : ((uint64_t{1} << Count()) - 1);
}

void UnitEditorModel::MarkDirty(int32_t i) {
  // Parameters from index 64 on have no bit, and setting them leaves no mark.
  if (i >= 0 && i < 64) dirty_ |= uint64_t{1} << i;
}
