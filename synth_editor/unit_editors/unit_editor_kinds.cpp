/*
 * Keeps the one table of editor kinds and searches it by exact plain type.
 */
#include "synth_editor/unit_editors/unit_editor_kinds.h"

#include <cstring>

namespace {

struct Kinds {
  UnitEditorKind all[15];
};

const Kinds& All() {
  // Filled on the first call and kept until the program ends, so pointers into it may be held by
  // callers.
  static const Kinds kinds = {{UnitEditor_Amplifier(), UnitEditor_Envelope(), UnitEditor_Lfo(),
                               UnitEditor_Chorus(), UnitEditor_Fastreverb(), UnitEditor_Filter(),
                               UnitEditor_Reverb(), UnitEditor_Compressor(), UnitEditor_Delay(),
                               UnitEditor_Distortion(), UnitEditor_Equaliser(),
                               UnitEditor_Overdrive(), UnitEditor_Dsynth(), UnitEditor_Osc(),
                               UnitEditor_Particle()}};
  return kinds;
}

}  // namespace

const UnitEditorKind* UnitEditor_Kinds(int32_t* count) {
  // Must equal the array's size in Kinds, since callers walk the table by this count.
  if (count) *count = 15;
  return All().all;
}

const UnitEditorKind* UnitEditor_KindOf(const char* type) {
  if (!type) return nullptr;
  for (const UnitEditorKind& k : All().all) {
    if (std::strcmp(k.type, type) == 0) return &k;
  }
  return nullptr;
}
