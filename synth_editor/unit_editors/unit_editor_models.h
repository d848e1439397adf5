#pragma once
// The parameter models of the editors whose behaviour goes beyond the table
// of their EditorSpec and that their dialogs or tests reach: the x/y pad of the
// amplifier and the filter, the equaliser's band labels, the oscillator's
// envelope part.

#include <cstdint>
#include <string>

#include "synth_editor/unit_editors/unit_editor_model.h"

// A model with an x/y pad moving two parameters together.
class UnitPadModel : public UnitEditorModel {
 public:
  using UnitEditorModel::UnitEditorModel;
  // The pad moved to (x, y) in its steps: whether to send.
  virtual bool PadMove(int32_t x, int32_t y) = 0;
  // The pad's position for the current values.
  virtual int32_t PadX() const = 0;
  virtual int32_t PadY() const = 0;
  // The pad's scales: steps, low, high, logarithmic for each axis.
  struct Axis {
    int32_t steps = 100;
    int32_t low = 0;
    int32_t high = 100;
    int32_t log = 0;
  };
  virtual Axis PadAxisX() const = 0;
  virtual Axis PadAxisY() const = 0;
  // The index of the x/y mode parameter (2048).
  int32_t XyIndex() const { return IndexOf(2048); }
};

class UnitEqualiserModel : public UnitEditorModel {
 public:
  using UnitEditorModel::UnitEditorModel;
  static constexpr int32_t kBands = 10;
  // The centre frequency label of band n ("---", " 62", "1K", ...).
  virtual void FrequencyLabel(int32_t band, char* out, size_t size) const = 0;
  // Whether band n is shown (every band with ten, the even ones with five).
  virtual bool BandShown(int32_t band) const = 0;
  virtual int32_t Rate() const = 0;
  // Parameter indices the band labels depend on.
  virtual int32_t BaseIndex() const = 0;
  virtual int32_t StepIndex() const = 0;
};

class UnitOscModel : public UnitEditorModel {
 public:
  using UnitEditorModel::UnitEditorModel;
  // The ten envelope pairs, each followed by ';'.
  virtual void EnvelopeString(std::string* out) const = 0;
};
