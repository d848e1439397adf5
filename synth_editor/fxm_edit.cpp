/*
 * Holds an effect graph as editable rows and converts it to and from live graph units and "<fxm>"
 * text. A type list is filled first, from the offered set and from graphs as they are read,
 * because adding a unit or a controller looks up rate and modulation targets there. Reading goes
 * through a real graph unit that is queried node by node; edits then work on the rows alone, and
 * the result leaves as whole text or as a message for one link. Row i is node i + 1 everywhere, so
 * inserting or deleting a row must also renumber the links that name later rows.
 */
#include "synth_editor/fxm_edit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/zv_file.h"
#include "fx/fx_factory.h"

namespace {

// Folds ASCII letters only, so the result does not depend on the locale and bytes of multi-byte
// characters pass unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool Same(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool SameText(const std::string& a, const std::string& b) { return Same(a, b.c_str()); }

bool StartsWith(const std::string& a, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (a.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Lower(a[i]) != Lower(prefix[i])) return false;
  return true;
}

// Junctions are the rows that take inputs; other types take controllers instead, and ApplyEdit
// refuses the wrong kind of link by this test.
bool IsJunctionType(const std::string& t) { return Same(t, "j") || Same(t, "j/c"); }

// Bytes are compared as unsigned, so non-ASCII characters sort after ASCII whether or not char is
// signed. When one string is the beginning of the other, the shorter comes first.
int CompareNoCase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int d = int(static_cast<unsigned char>(Lower(a[i]))) -
                  int(static_cast<unsigned char>(Lower(b[i])));
    if (d) return d;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The editor's types, in the order they are offered.
const char* const kOffered[] = {
    "amplifier", "c/amplifier", "c/envelope", "c/lfo",      "c/random",  "chorus",
    "fastreverb", "filter",     "reverb",     "compressor", "delay",     "distortion",
    "equaliser", "mom",         "genwold",    "observer",   "overdrive", "tg",
    "tg/dsynth", "tg/osc",      "tg/particle",
};

// Types that are no effect a graph should be given.
const char* const kExcluded[] = {"genwold", "mom", "observer", "c", "p", "tg", "timepitch",
                                 "tg/sine"};

struct NameRow {
  const char* type;
  const char* name;
};

// Names that replace what the units report.
const NameRow kNames[] = {
    {"com/corvastrelle/reverb", "Reverb"},
    {"com/corvastrelle/chorus", "Chorus"},
    {"com/corvastrelle/filter", "Filter"},
    {"reverb", "Reverb"},
    {"chorus", "Chorus"},
    {"filter", "Filter"},
    {"com/corvastrelle/fastreverb", "Fast Reverb"},
    {"c/amplifier", "Ctrl-Amplifier"},
    {"c/envelope", "Ctrl-Envelope"},
    {"c/lfo", "Ctrl-LFO"},
    {"c/random", "Ctrl-Random"},
};

}  // namespace

// ---------------------------------------------------------------------------
// Unit types

void QelFxmTypeList::Describe(QelFxmUnitType* t) const {
  // Both junction types are described here by hand and return early, so no unit is created for
  // them and they keep no prototype.
  if (Same(t->type, "j")) {
    t->junction = 1;
    t->displayName = "Junction";
    return;
  }
  if (Same(t->type, "j/c")) {
    t->junction = 1;
    t->controlRate = 1;
    t->displayName = "Ctrl-Junction";
    return;
  }
  QelFxCreateRecord record;
  record.creationValue = creationContext_;
  ZvPtrResult<QelFxP> made = QelFxP_CreateUnit(t->type.c_str(), &record);
  // A type whose unit cannot be created is not an error: it stays in the list without a prototype,
  // and its name comes from the table below or from the type string.
  if (made.ok()) {
    // The prototype stays with the type because modTable below is a pointer obtained from that
    // unit; Adopt takes over the reference the factory returned.
    t->prototype = ZvRef<QelFxP>::Adopt(made.ptr);
    QelFxP* u = t->prototype.get();
    t->controlRate = u->GetParam(QEL_FX_PARAM_CONTROL_RATE) == 1 ? 1 : 0;
    t->param7 = u->GetParam(QEL_FX_PARAM_TONE_GENERATOR);
    if (const char* name = u->GetParamText(QEL_FX_PARAM_DISPLAY_NAME)) t->displayName = name;
    const QelFxModTable* table = u->GetModTable();
    // An empty table is stored as null, so callers need to test only the pointer before reading
    // entries.
    t->modTable = table && table->count > 0 && table->entries ? table : nullptr;
  }
  // Runs after the unit was asked, so a name from this table wins over the reported one, and it
  // also serves types that could not be created.
  for (const NameRow& row : kNames) {
    if (Same(t->type, row.type)) {
      t->displayName = row.name;
      break;
    }
  }
  if (t->displayName.empty()) t->displayName = t->type;
}

// Filters only what Offer proposes. Types found in a graph go straight to Add, so an excluded type
// that a graph already uses still gets its entry.
bool QelFxmTypeList::Passes(const std::string& type, uint32_t flags) const {
  if (type.empty() || Find(type)) return false;
  // The prefix includes the slash, so plain "tg" is not caught here; the exclusion list drops it
  // whatever the flags are.
  if ((flags & QEL_FXM_NO_TONE_GENERATORS) && StartsWith(type, "tg/")) return false;
  for (const char* x : kExcluded)
    if (Same(type, x)) return false;
  return true;
}

// The creation context must be stored before the first Add, since Describe creates each prototype
// with it.
void QelFxmTypeList::Offer(uint32_t flags, uintptr_t creationContext) {
  creationContext_ = creationContext;
  for (const char* type : kOffered)
    if (Passes(type, flags)) Add(type);
  Add("j");
  Add("j/c");
}

// Adding a known type, compared without case, returns the existing entry, so callers may add the
// same type repeatedly without making duplicates or another prototype.
const QelFxmUnitType* QelFxmTypeList::Add(const std::string& type) {
  if (type.empty()) return nullptr;
  if (const QelFxmUnitType* known = Find(type)) return known;
  QelFxmUnitType t;
  t.type = type;
  Describe(&t);
  types_.push_back(std::move(t));
  return &types_.back();
}

const QelFxmUnitType* QelFxmTypeList::Find(const std::string& type) const {
  for (const QelFxmUnitType& t : types_)
    if (SameText(t.type, type)) return &t;
  return nullptr;
}

// Sorts into four groups: signal types, then "j", then types starting with "c/", and "j/c" last.
// "chorus" lacks the slash and so stays among the signal types. Within a group the display name
// decides, then the type string, which keeps types with equal names in a fixed order.
bool QelFxmTypeList::Before(const QelFxmUnitType& a, const QelFxmUnitType& b) {
  const bool ajc = Same(a.type, "j/c"), bjc = Same(b.type, "j/c");
  if (ajc != bjc) return bjc;
  // Two equal "j/c" entries must compare as not before each other, as the sort requires a strict
  // ordering.
  if (ajc) return false;
  const bool ac = StartsWith(a.type, "c/"), bc = StartsWith(b.type, "c/");
  if (ac != bc) return bc;
  if (!ac) {
    const bool aj = Same(a.type, "j"), bj = Same(b.type, "j");
    if (aj != bj) return bj;
  }
  const int byName = CompareNoCase(a.displayName, b.displayName);
  return byName != 0 ? byName < 0 : CompareNoCase(a.type, b.type) < 0;
}

// Returns indices into the list in display order and leaves the stored types where they are.
std::vector<size_t> QelFxmTypeList::Order() const {
  std::vector<size_t> order(types_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [this](size_t a, size_t b) { return Before(types_[a], types_[b]); });
  return order;
}

// ---------------------------------------------------------------------------
// Reading a graph

ZvResult QelFxmGraph::ReadFromUnit(QelFxP* graph, QelFxmTypeList* types) {
  if (!graph) return ZV_ERR_ARG;
  // The count includes node 0, which gets no row: a count of 4 gives rows for nodes 1 to 3, and a
  // count of 1 is a valid empty graph.
  const intptr_t count = graph->GetParam(QEL_FXM_NODE_COUNT);
  if (count < 1 || count > INT32_MAX) return ZV_ERR_ARG;
  // Rows are collected here and moved into the graph only after every query has succeeded, so a
  // failed read leaves the old rows and selection as they were.
  std::vector<QelFxmEditUnit> read;
  for (int32_t n = 1; n < int32_t(count); ++n) {
    QelFxNodeInfo info{};
    info.size = int32_t(sizeof info);
    info.node = n;
    const intptr_t r = graph->Command(QEL_FXM_NODE_INFO, reinterpret_cast<intptr_t>(&info));
    // Takes ownership of both strings before the result is checked, so they are freed on the error
    // path as well.
    std::unique_ptr<char[]> type(info.typeName), params(info.paramText);
    if (r != ZV_OK) return r == ZV_ERR_NOMEM ? ZV_ERR_NOMEM : ZV_ERR_ARG;
    QelFxmEditUnit row;
    row.number = n;
    row.type = type ? type.get() : "";
    // Keeps a missing parameter string apart from an empty one: WriteFxm leaves out the attribute
    // for the first and writes p="" for the second.
    row.hasParams = params != nullptr;
    if (params) row.params = params.get();
    row.controlRate = info.controlRate ? 1 : 0;
    row.inputsRead = info.junctionInputs;
    row.controllersRead = info.controlInputs;
    for (int32_t i = 0; i < info.junctionInputs; ++i) {
      // The request names node and input index; the unit answers in the remaining words, source in
      // word3 and scale in word4. InputMessage builds the same layout.
      QelFxNodeMessage m{int32_t(sizeof(QelFxNodeMessage)), n, i, 0, 0, 0};
      if (graph->Command(QEL_FXM_JUNCTION_INPUT, reinterpret_cast<intptr_t>(&m)) != ZV_OK)
        return ZV_ERR_ARG;
      QelFxmEditLink l;
      l.size = 20;
      l.unit = n;
      l.index = i;
      l.source = m.word3;
      l.scale = int32_t(m.word4);
      row.inputs.push_back(l);
    }
    for (int32_t c = 0; c < info.controlInputs; ++c) {
      // A controller has one word more than an input: source in word3, target in word4, scale in
      // word5, as in ControllerMessage.
      QelFxNodeMessage m{int32_t(sizeof(QelFxNodeMessage)), n, c, 0, 0, 0};
      if (graph->Command(QEL_FXM_CONTROL_INPUT, reinterpret_cast<intptr_t>(&m)) != ZV_OK)
        return ZV_ERR_ARG;
      QelFxmEditLink l;
      l.size = 24;
      l.unit = n;
      l.index = c;
      l.source = m.word3;
      l.target = int32_t(m.word4);
      l.scale = int32_t(m.word5);
      row.controllers.push_back(l);
    }
    read.push_back(std::move(row));
  }
  if (types)
    for (const QelFxmEditUnit& row : read) types->Add(row.type);
  rows = std::move(read);
  selected = rows.empty() ? -1 : 0;
  selectedInput = selected >= 0 && !rows[0].inputs.empty() ? 0 : -1;
  selectedController = selected >= 0 && !rows[0].controllers.empty() ? 0 : -1;
  return ZV_OK;
}

// Parses by letting the factory build a temporary matrix unit from the text and reading that back,
// so the accepted syntax is exactly what the unit accepts. The unit is released on return, and any
// creation failure is reported as ZV_ERR_ARG.
ZvResult QelFxmGraph::ReadText(const char* text, size_t length, uintptr_t creationContext,
                               QelFxmTypeList* types) {
  if (!text || length == 0 || length > size_t(INT32_MAX)) return ZV_ERR_ARG;
  QelFxCreateRecord record;
  record.body = text;
  record.bodyLength = int32_t(length);
  record.creationValue = creationContext;
  ZvPtrResult<QelFxP> made = QelFxP_CreateUnit(QEL_FX_TYPE_MATRIX, &record);
  if (!made.ok()) return ZV_ERR_ARG;
  ZvRef<QelFxP> graph = ZvRef<QelFxP>::Adopt(made.ptr);
  return ReadFromUnit(graph.get(), types);
}

// ---------------------------------------------------------------------------
// Writing

std::string QelFxm_ScaleText(int32_t scale) {
  char buf[64];
  // A failed conversion still yields a number, so the link lists in the text keep their form.
  if (QelFxP_FormatParamValue(buf, sizeof buf, scale, 3) < 0) return "0.";
  return buf;
}

// Units are written in row order without their numbers; a link's source refers to a unit by its
// position, counted from 1.
std::string QelFxmGraph::WriteFxm() const {
  std::string t = "<fxm>\n";
  for (const QelFxmEditUnit& row : rows) {
    if (row.type.empty()) continue;
    t += "  <unit t=\"" + row.type + "\"";
    if (row.controlRate == 1) t += " r=\"c\"";
    if (row.hasParams) t += " p=\"" + row.params + "\"";
    if (!row.inputs.empty()) {
      t += " i=\"";
      for (size_t i = 0; i < row.inputs.size(); ++i) {
        if (i) t += ";";
        t += std::to_string(row.inputs[i].source) + "," + QelFxm_ScaleText(row.inputs[i].scale);
      }
      t += "\"";
    }
    if (!row.controllers.empty()) {
      t += " c=\"";
      for (size_t c = 0; c < row.controllers.size(); ++c) {
        const QelFxmEditLink& l = row.controllers[c];
        if (c) t += ";";
        // A controller reads source#target,scale, so one from unit 2 to target 5 starts with
        // "2#5,"; several are joined by semicolons.
        t += std::to_string(l.source) + "#" + std::to_string(l.target) + "," +
             QelFxm_ScaleText(l.scale);
      }
      t += "\"";
    }
    t += "/>";
  }
  t += "</fxm>\n";
  return t;
}

// ---------------------------------------------------------------------------
// Edits

void QelFxmGraph::Renumber(int32_t from, int32_t delta) {
  // Touches links in all rows, whatever their position. Callers pass a from of at least 1, so
  // source 0 is never shifted.
  for (QelFxmEditUnit& row : rows) {
    for (QelFxmEditLink& l : row.inputs)
      if (l.source >= from) l.source += delta;
    for (QelFxmEditLink& l : row.controllers)
      if (l.source >= from) l.source += delta;
  }
}

// Returns 1 when the edit is accepted, 0 when the selected row does not allow it, and ZV_ERR_ARG
// for a bad argument or code. Each case checks its conditions before changing anything, so a
// refused edit leaves the graph as it was.
int32_t QelFxmGraph::ApplyEdit(int32_t code, int32_t index, const char* type,
                               const QelFxmTypeList& types) {
  const int32_t n = int32_t(rows.size());
  // A stale selection counts as none, so the cases below can index rows with s once it is not
  // negative.
  const int32_t s = selected >= 0 && selected < n ? selected : -1;
  // The number of the first control-rate row above row s (0: none).
  auto firstControlBefore = [&](int32_t row) {
    for (int32_t i = 0; i < row; ++i)
      if (rows[size_t(i)].controlRate == 1) return i + 1;
    return 0;
  };
  switch (code) {
    case QEL_FXM_EDIT_ADD_AFTER:
    case QEL_FXM_EDIT_ADD_BEFORE: {
      if (!type || !*type) return ZV_ERR_ARG;
      // Inserted after position k: it becomes number k + 2.
      const int32_t k = code == QEL_FXM_EDIT_ADD_AFTER ? s : (s < 0 ? -1 : s - 1);
      // Must precede the insertion, while links still carry the old numbers. With row 1 selected,
      // adding after gives k = 1: sources from 3 up move by one and the new row becomes number 3.
      // Adding before gives k = 0 and number 2. Without a selection k is -1 and the row goes to
      // the front.
      Renumber(k + 2, 1);
      QelFxmEditUnit row;
      row.type = type;
      const QelFxmUnitType* t = types.Find(row.type);
      row.controlRate = t ? t->controlRate : (Same(row.type, "j/c") ? 1 : 0);
      rows.insert(rows.begin() + (k + 1), std::move(row));
      selected = k + 1;
      selectedInput = selectedController = -1;
      return 1;
    }
    case QEL_FXM_EDIT_DELETE: {
      if (s < 0) return 0;
      // Links from the deleted unit go first, then higher numbers close the gap. Deleting row 1
      // gives d = 2: links from 2 vanish, 3 becomes 2 and 4 becomes 3. In the reverse order, links
      // from 3 would turn into 2 and be removed too.
      const int32_t d = s + 1;
      for (QelFxmEditUnit& row : rows) {
        auto gone = [d](const QelFxmEditLink& l) { return l.source == d; };
        row.inputs.erase(std::remove_if(row.inputs.begin(), row.inputs.end(), gone),
                         row.inputs.end());
        row.controllers.erase(
            std::remove_if(row.controllers.begin(), row.controllers.end(), gone),
            row.controllers.end());
      }
      Renumber(d + 1, -1);
      rows.erase(rows.begin() + s);
      // The selection stays at the same position, which now holds the following row, or moves to
      // the new last row.
      selected = rows.empty() ? -1 : std::min(s, int32_t(rows.size()) - 1);
      selectedInput = selectedController = -1;
      return 1;
    }
    case QEL_FXM_EDIT_ADD_INPUT: {
      if (s < 0) return 0;
      QelFxmEditUnit& row = rows[size_t(s)];
      if (!IsJunctionType(row.type)) return 0;
      QelFxmEditLink l;
      // A control-rate junction needs an earlier control-rate row as its source and gets no input
      // without one. A signal-rate junction keeps the source a new link starts with.
      if (row.controlRate == 1) {
        l.source = firstControlBefore(s);
        if (l.source == 0) return 0;
      }
      // The new link goes right behind the selected one, or to the front when none is selected,
      // and becomes the selection.
      const int32_t at = selectedInput >= 0 && selectedInput < int32_t(row.inputs.size())
                             ? selectedInput + 1
                             : 0;
      row.inputs.insert(row.inputs.begin() + at, l);
      selectedInput = at;
      return 1;
    }
    case QEL_FXM_EDIT_ADD_CONTROLLER: {
      if (s < 0) return 0;
      QelFxmEditUnit& row = rows[size_t(s)];
      if (IsJunctionType(row.type)) return 0;
      const QelFxmUnitType* t = types.Find(row.type);
      if (!t || !t->modTable) return 0;
      QelFxmEditLink l;
      // Takes the first table entry with a nonzero id as the target; 0 counts as no target, so a
      // table holding only zero ids refuses the controller.
      for (int32_t e = 0; e < t->modTable->count; ++e) {
        if (t->modTable->entries[e].modId != 0) {
          l.target = t->modTable->entries[e].modId;
          break;
        }
      }
      if (l.target == 0) return 0;
      l.source = firstControlBefore(s);
      if (l.source == 0) return 0;
      const int32_t at =
          selectedController >= 0 && selectedController < int32_t(row.controllers.size())
              ? selectedController + 1
              : 0;
      row.controllers.insert(row.controllers.begin() + at, l);
      selectedController = at;
      return 1;
    }
    case QEL_FXM_EDIT_REMOVE_INPUT:
    case QEL_FXM_EDIT_REMOVE_CONTROLLER: {
      if (s < 0) return ZV_ERR_ARG;
      const bool input = code == QEL_FXM_EDIT_REMOVE_INPUT;
      std::vector<QelFxmEditLink>& links =
          input ? rows[size_t(s)].inputs : rows[size_t(s)].controllers;
      if (index < 0 || index >= int32_t(links.size())) return ZV_ERR_ARG;
      links.erase(links.begin() + index);
      int32_t& sel = input ? selectedInput : selectedController;
      // Moves the selection only when it would point past the end; removing the last remaining
      // link leaves -1.
      if (sel >= int32_t(links.size())) sel = int32_t(links.size()) - 1;
      return 1;
    }
    // Changes nothing in the model and just answers 1, like an edit that took effect.
    case QEL_FXM_EDIT_LINK_CHANGED:
      return 1;
    default:
      return ZV_ERR_ARG;
  }
}

// Offers only rows above this one that run at the same rate, plus source 0 for signal-rate rows.
// For a signal junction at row 2 below a control row 0 and a signal row 1, the result is 0 and 2.
std::vector<int32_t> QelFxmGraph::InputSources(int32_t row) const {
  std::vector<int32_t> out;
  if (row < 0 || row >= int32_t(rows.size())) return out;
  const int32_t rate = rows[size_t(row)].controlRate;
  if (rate == 0) out.push_back(0);
  for (int32_t i = 0; i < row; ++i)
    if (rows[size_t(i)].controlRate == rate) out.push_back(i + 1);
  return out;
}

// Unlike inputs, controllers come from control-rate rows whatever the rate of the receiving row. A
// negative row gives an empty list, and one past the end is limited to the existing rows.
std::vector<int32_t> QelFxmGraph::ControllerSources(int32_t row) const {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < row && i < int32_t(rows.size()); ++i)
    if (rows[size_t(i)].controlRate == 1) out.push_back(i + 1);
  return out;
}

// For a row or input out of range, the message still carries the node and index asked for, with
// source and scale left at 0.
QelFxNodeMessage QelFxmGraph::InputMessage(int32_t row, int32_t input) const {
  QelFxNodeMessage m{int32_t(sizeof(QelFxNodeMessage)), row + 1, input, 0, 0, 0};
  if (row >= 0 && row < int32_t(rows.size()) && input >= 0 &&
      input < int32_t(rows[size_t(row)].inputs.size())) {
    const QelFxmEditLink& l = rows[size_t(row)].inputs[size_t(input)];
    m.word3 = l.source;
    m.word4 = l.scale;
  }
  return m;
}

QelFxNodeMessage QelFxmGraph::ControllerMessage(int32_t row, int32_t controller) const {
  QelFxNodeMessage m{int32_t(sizeof(QelFxNodeMessage)), row + 1, controller, 0, 0, 0};
  if (row >= 0 && row < int32_t(rows.size()) && controller >= 0 &&
      controller < int32_t(rows[size_t(row)].controllers.size())) {
    const QelFxmEditLink& l = rows[size_t(row)].controllers[size_t(controller)];
    m.word3 = l.source;
    m.word4 = l.target;
    m.word5 = l.scale;
  }
  return m;
}

// ---------------------------------------------------------------------------
// Scale sliders

int32_t QelFxm_SliderToScale(int32_t slider) {
  // The middle position 2000 is scale 0 and each step is 0.001, where 16777216 stands for 1.0.
  // Position 2500 gives 0.5, or 8388608; position 0 gives -2.0.
  slider = std::clamp(slider, 0, QEL_FXM_SCALE_SLIDER_MAX);
  const float v = static_cast<float>(slider - 2000) * 0.001f * 16777216.0f;
  return static_cast<int32_t>(v);
}

int32_t QelFxm_ScaleToSlider(int32_t scale) {
  const float v = static_cast<float>(scale) / 16777216.0f * 1000.0f + 2000.0f;
  // Rounds to the nearest step, because truncating could land one position lower after float
  // error. Scales beyond the slider's range stop at its ends: 3.0 computes to 5000 and shows as
  // 4000, while the stored scale is not touched.
  const long s = std::lround(v);
  return int32_t(std::clamp<long>(s, 0, QEL_FXM_SCALE_SLIDER_MAX));
}

std::string QelFxm_ScaleLabel(int32_t scale) {
  char buf[64];
  // to_chars ignores the locale, so the label always has a decimal point: -8388608 becomes
  // "-0.500".
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(scale) / 16777216.0,
                         std::chars_format::fixed, 3);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.000");
}
