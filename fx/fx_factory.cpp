/*
 * Turns type strings into constructed units, and short texts into units that are ready to run. One
 * table, filled with the core rows when it is first touched, maps each string to a create
 * function; registration appends to it and creation searches it, both under its lock. Creation
 * goes in a fixed order: look up, construct, Init and, for a unit made from text, the format and
 * then the parameter string. A unit that fails Init or refuses the format is given back before the
 * error is returned. Going past a limit is no error; it is counted and reported beside the unit.
 */
#include "fx/fx_factory.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/zv_mutex.h"
#include "fx/control_units.h"
#include "fx/fx_graph.h"
#include "fx/fx_units_a.h"
#include "fx/fx_units_b.h"
#include "fx/fx_units_tg.h"
#include "fx/observer.h"
#include "fx/tone_generator.h"

namespace {

struct TypeRow {
  std::string type;
  QelFxCreateFn create;
};

// Plain new would throw when memory runs out; the nothrow form gives null, which QelFxP_CreateUnit
// turns into ZV_ERR_NOMEM.
template <typename T>
QelFxP* Make() {
  return new (std::nothrow) T();
}

struct CoreRow {
  const char* type;
  QelFxCreateFn create;
};

// The units of this subsystem, present from the first use of the table on.
const CoreRow kCoreRows[] = {
    {"ave/qel/fx/m/class", Make<QelFxM>},
    {QEL_FX_TYPE_MATRIX, Make<QelFxM>},
    {"ave/qel/fx/m/j/class", Make<QelFxMJ>},
    {QEL_FX_TYPE_JUNCTION, Make<QelFxMJ>},
    {"ave/qel/fx/m/j/c/class", Make<QelFxMJC>},
    {QEL_FX_TYPE_CONTROL_JUNCTION, Make<QelFxMJC>},
    {"ave/qel/fx/m/s/class", Make<QelFxMS>},
    {QEL_FX_TYPE_MATRIX_SET, Make<QelFxMS>},
    {"c/amplifier", Make<QelFxPCAmplifier>},
    {"c/envelope", Make<QelFxPCEnvelope>},
    {"ave/qel/fx/p/c/envelope/class", Make<QelFxPCEnvelope>},
    {"corvastrelle/synvale/p/c/envelope/class", Make<QelFxPCEnvelope>},
    {"c/random", Make<QelFxPCRandom>},
    {"amplifier", Make<QelFxPAmplifier>},
    {"ave/qel/fx/p/observer/class", Make<QelFxPObserver>},
    {"corvastrelle/synvale/p/observer/class", Make<QelFxPObserver>},
};

// Written at start by each subsystem's registration and read whenever a
// unit is made.
struct TypeTable {
  TypeTable() {
    for (const CoreRow& row : kCoreRows) rows.push_back(TypeRow{row.type, row.create});
  }
  // Guards rows, which registration may reallocate while another thread is searching them.
  ZvMutex lock;
  std::vector<TypeRow> rows;
};

// Built on the first call, so a registration that runs during static initialisation finds a ready
// table with the core rows in it.
TypeTable& Table() {
  static TypeTable table;
  return table;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// Hands out the function only, and the lock is released on return. That matters because a graph's
// Init makes its own units through this same table and would otherwise enter the lock a second
// time.
QelFxCreateFn Find(const char* type) {
  TypeTable& t = Table();
  ZvMutexLock guard(t.lock);
  for (const TypeRow& row : t.rows)
    if (EqualsNoCase(row.type, type)) return row.create;
  return nullptr;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only the text is folded, so prefix must be given in lower case.
bool StartsNoCase(const char* p, const char* end, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (static_cast<size_t>(end - p) < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (LowerAscii(p[i]) != prefix[i]) return false;
  return true;
}

}  // namespace

ZvResult QelFxP_RegisterType(const char* typeString, QelFxCreateFn create) {
  if (!typeString || !*typeString || !create) return ZV_ERR_ARG;
  TypeTable& t = Table();
  ZvMutexLock guard(t.lock);
  // The search is repeated here instead of calling Find, because looking and appending must happen
  // under one hold of the lock; otherwise two threads could both add the same string.
  for (const TypeRow& row : t.rows)
    if (EqualsNoCase(row.type, typeString)) return row.create == create ? ZV_OK : ZV_ERR_ARG;
  t.rows.push_back(TypeRow{typeString, create});
  return ZV_OK;
}

ZvResult QelFxP_RegisterVendorType(const char* name, QelFxCreateFn create) {
  if (!name || !*name) return ZV_ERR_ARG;
  std::string path = std::string("com/") + QEL_FX_VENDOR_SEGMENT + "/" + name;
  // Both strings are tried even when the first is refused, so one of them may be registered
  // although an error comes back.
  ZvResult r = QelFxP_RegisterType(path.c_str(), create);
  ZvResult s = QelFxP_RegisterType(name, create);
  return r != ZV_OK ? r : s;
}

bool QelFxP_IsRegistered(const char* typeString) {
  return typeString && Find(typeString) != nullptr;
}

void QelFxRegisterCoreUnits() {
  for (const CoreRow& row : kCoreRows) QelFxP_RegisterType(row.type, row.create);
  QelFxRegisterEffectUnitsA();
  QelFxRegisterEffectUnitsB();
  QelFxPTg_Register();
  QelFxRegisterToneGenerators();
}

ZvPtrResult<QelFxP> QelFxP_CreateUnit(const char* typeString, const QelFxCreateRecord* record) {
  static const QelFxCreateRecord kEmpty{};
  if (!record) record = &kEmpty;
  QelFxCreateFn create = typeString ? Find(typeString) : nullptr;
  if (!create) return ZvPtrResult<QelFxP>::Fail(ZV_ERR_ARG);
  // Tested after the lookup, so a probe still fails for an unknown type. A caller that probes has
  // to expect ok() together with a null pointer.
  if (record->probe == 1) return ZvPtrResult<QelFxP>{nullptr, ZV_OK};
  QelFxP* unit = create();
  if (!unit) return ZvPtrResult<QelFxP>::Fail(ZV_ERR_NOMEM);
  if (!unit->Init(record)) {
    unit->Destroy(1);
    return ZvPtrResult<QelFxP>::Fail(ZV_ERR_ARG);
  }
  return ZvPtrResult<QelFxP>::Ok(unit);
}

// ---------------------------------------------------------------------------
// Units from short texts

namespace {

// The parameter string of "type <params>": a quoted p="..." or param="...",
// else the rest of the text.
void SplitParams(const char* p, const char* end, const char** params, int32_t* paramsLength) {
  while (p < end && IsSpace(*p)) ++p;
  while (end > p && IsSpace(end[-1])) --end;
  // A value without its closing quote runs to the end of the text. For p="1=0.5;" the parameters
  // are the six characters 1=0.5; and anything after the quote is ignored.
  for (const char* name : {"p=\"", "param=\""}) {
    if (StartsNoCase(p, end, name)) {
      const char* v = p + std::strlen(name);
      const char* q = static_cast<const char*>(std::memchr(v, '"', static_cast<size_t>(end - v)));
      *params = v;
      *paramsLength = static_cast<int32_t>((q ? q : end) - v);
      return;
    }
  }
  *params = p;
  *paramsLength = static_cast<int32_t>(end - p);
}

}  // namespace

std::string QelFxLeftOut_Describe(const QelFxLeftOut& leftOut) {
  std::string out;
  auto add = [&out](int64_t n, const char* what, int32_t limit, const char* of) {
    if (n <= 0) return;
    if (!out.empty()) out += "; ";
    out += std::to_string(n) + " " + what + " past the first " + std::to_string(limit) + " " + of;
  };
  add(leftOut.units, leftOut.units == 1 ? "unit" : "units", QEL_FXM_MAX_UNITS, "of a graph");
  add(leftOut.params, leftOut.params == 1 ? "parameter" : "parameters", QEL_FX_MAX_PARAMS,
      "of a unit");
  add(leftOut.voices, leftOut.voices == 1 ? "voice" : "voices", QEL_FXMS_MAX_UNITS,
      "units of a voice set");
  return out;
}

QelFxLeftOut QelFxP_LeftOutOf(QelFxP* unit) {
  QelFxLeftOut out;
  QelFxM* graph = dynamic_cast<QelFxM*>(unit);
  if (auto* set = dynamic_cast<QelFxMS*>(unit)) {
    out.voices = set->VoicesLeftOut();
    graph = set->Voice(0);  // every voice is made of the same text
  }
  if (graph) {
    out.units = graph->UnitsLeftOut();
    out.params = graph->ParamsLeftOut();
  }
  return out;
}

ZvPtrResult<QelFxP> QelFxP_CreateFromText(const char* text, int32_t length,
                                          const ZvAudioFormat* format,
                                          uintptr_t creationValue, QelFxLeftOut* leftOut) {
  if (leftOut) *leftOut = QelFxLeftOut();
  if (!text) return ZvPtrResult<QelFxP>::Fail(ZV_ERR_ARG);
  if (length < 0) length = static_cast<int32_t>(strnlen(text, INT32_MAX));
  const char* p = text;
  const char* end = text + length;
  if (const void* nul = std::memchr(text, '\0', static_cast<size_t>(length)))
    end = static_cast<const char*>(nul);
  while (p < end && IsSpace(*p)) ++p;

  QelFxCreateRecord record;
  record.creationValue = creationValue;
  std::string type;
  const char* params = nullptr;
  int32_t paramsLength = 0;
  bool graph = p < end && *p == '<';
  // A set's text starts with '<' as well, so this test has to come first. graph stays true for it,
  // which is what passes the text on as the record's body below.
  if (StartsNoCase(p, end, "<fxms")) {
    type = QEL_FX_TYPE_MATRIX_SET;
  } else if (graph) {
    type = QEL_FX_TYPE_MATRIX;
  } else {
    // Without a '<' the first blank ends the type: "amplifier 1024=.5" gives the type "amplifier"
    // and the parameters "1024=.5".
    const char* t = p;
    while (p < end && !IsSpace(*p)) ++p;
    type.assign(t, static_cast<size_t>(p - t));
    SplitParams(p, end, &params, &paramsLength);
  }
  if (graph) {
    record.body = p;
    record.bodyLength = static_cast<int32_t>(end - p);
  }

  ZvPtrResult<QelFxP> made = QelFxP_CreateUnit(type.c_str(), &record);
  if (!made.ok()) return made;
  // The format goes in before the parameters. Only a negative code counts as refusal, and the
  // unit, already initialised by then, is released rather than destroyed.
  if (format) {
    ZvResult r = made.ptr->SetFormat(format);
    if (r < 0) {
      made.ptr->Release();
      return ZvPtrResult<QelFxP>::Fail(r);
    }
  }
  ZvResult paramsLeftOut = ZV_OK;
  // A positive result is the number of pairs past the limit and is added to the report below; a
  // negative one does not undo the unit.
  if (params && paramsLength > 0) paramsLeftOut = made.ptr->SetParamsString(params, paramsLength);
  if (leftOut) {
    *leftOut = QelFxP_LeftOutOf(made.ptr);
    if (paramsLeftOut > 0) leftOut->params += paramsLeftOut;
  }
  return made;
}
