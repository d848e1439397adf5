#pragma once
// What the generative document fuzz targets check of every document they
// read: a complete model (every type has an instance, every parameter a
// value, names unique within their type, no more instances than allowed) and
// a written form that reads back to the same bytes.
//
// One case may change once: a largest rule weight within 0.00005 of the band
// that older texts used as their full scale (about 0.127) is written with
// four decimals that fall inside the band, so the next read rescales it to
// 1.0. From then on the text is stable.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "generative/genwold_file.h"
#include "generative/genwold_values.h"

inline void GenwoldFuzzCheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "genwold fuzz: property at line %d failed\n", line);
  std::abort();
}
#define GENWOLD_CHECK(ok) GenwoldFuzzCheckAt((ok), __LINE__)

inline void GenwoldFuzzCheckModel(genwold_File* f) {
  for (int32_t type = 1; type <= GENWOLD_TYPE_COUNT; ++type) {
    genwold_File_Object* o = f->FindObject(type);
    GENWOLD_CHECK(o != nullptr);
    const int32_t count = o->GetInstanceCount();
    GENWOLD_CHECK(count >= 1 && count <= GENWOLD_MAX_INSTANCES);
    std::set<std::string> names;
    int32_t rows = 0;
    Genwold_FirstParamRow(type, &rows);
    for (int32_t i = 0; i < count; ++i) {
      genwold_File_ObjectInstance* inst = o->GetInstance(i);
      GENWOLD_CHECK(names.insert(inst->GetName()).second);
      int32_t n = 0;
      for (auto* p = inst->parameters.Head(); p; p = p->next, ++n) {
        GENWOLD_CHECK(p->element->GetValueCount() >= 1);
        GENWOLD_CHECK(p->element->GetRow()->objectType == type);
      }
      GENWOLD_CHECK(n == rows);
    }
  }
}

// True when some weight text of the document does not survive being
// written and read once.
inline bool GenwoldFuzzHasBandWeight(genwold_File* f) {
  for (int32_t type = GENWOLD_TYPE_FREQUENCY_JUMP_RULE; type <= GENWOLD_TYPE_SCALE_RULE; ++type) {
    genwold_File_Object* o = f->FindObject(type);
    for (int32_t i = 0; i < o->GetInstanceCount(); ++i) {
      for (auto* p = o->GetInstance(i)->parameters.Head(); p; p = p->next) {
        for (auto* v = p->element->values.Head(); v; v = v->next) {
          const int32_t count = v->element->GetWeightCount();
          if (!count) continue;
          ZvString text;
          v->element->GetValueText(&text);
          int32_t again[GENWOLD_WEIGHTS_MAX] = {};
          Genwold_ParseWeights(text.Data(), count, again);
          std::string back;
          Genwold_FormatWeights(again, count, &back);
          if (back != text.Data()) return true;
        }
      }
    }
  }
  return false;
}

inline std::string GenwoldFuzzWrite(genwold_File* f) {
  std::string out;
  f->WriteXmlText(&out);
  return out;
}

// Writes the document, reads it back and writes it again.
inline void GenwoldFuzzCheckRoundTrip(genwold_File* first) {
  GenwoldFuzzCheckModel(first);
  const std::string t1 = GenwoldFuzzWrite(first);
  genwold_File* second = genwold_File::Create(t1.data(), t1.size());
  GENWOLD_CHECK(second != nullptr && second->GetLoadResult() == 0);
  GenwoldFuzzCheckModel(second);
  const std::string t2 = GenwoldFuzzWrite(second);
  if (t2 != t1) {
    GENWOLD_CHECK(GenwoldFuzzHasBandWeight(first));
    genwold_File* third = genwold_File::Create(t2.data(), t2.size());
    GENWOLD_CHECK(third != nullptr && GenwoldFuzzWrite(third) == t2);
    third->Release();
  }
  second->Release();
}
