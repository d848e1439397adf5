#pragma once
// The fifteen effect-unit editors by unit type: each one's EditorSpec, a maker of
// its parameter model and a maker of its dialog.

#include <cstdint>
#include <memory>

#include "synth_editor/unit_editors/unit_editor_model.h"

class QelFxDialog;

struct UnitEditorKind {
  const char* type = nullptr;  // "amplifier", "c/envelope", ... "tg/particle"
  const EditorSpec& (*spec)() = nullptr;
  std::unique_ptr<UnitEditorModel> (*model)() = nullptr;
  // A new dialog, not yet built (null when memory ran out).
  QelFxDialog* (*dialog)() = nullptr;
};

// The editors in the order of the editor table (plain types only).
const UnitEditorKind* UnitEditor_Kinds(int32_t* count);
// The editor of a plain unit type, or null.
const UnitEditorKind* UnitEditor_KindOf(const char* type);

// One per editor, defined beside it.
UnitEditorKind UnitEditor_Amplifier();
UnitEditorKind UnitEditor_Envelope();
UnitEditorKind UnitEditor_Lfo();
UnitEditorKind UnitEditor_Chorus();
UnitEditorKind UnitEditor_Fastreverb();
UnitEditorKind UnitEditor_Filter();
UnitEditorKind UnitEditor_Reverb();
UnitEditorKind UnitEditor_Compressor();
UnitEditorKind UnitEditor_Delay();
UnitEditorKind UnitEditor_Distortion();
UnitEditorKind UnitEditor_Equaliser();
UnitEditorKind UnitEditor_Overdrive();
UnitEditorKind UnitEditor_Dsynth();
UnitEditorKind UnitEditor_Osc();
UnitEditorKind UnitEditor_Particle();
