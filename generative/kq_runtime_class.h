#pragma once
// Runtime objects: what a running composer makes of each object instance of
// a generative document. KqRuntimeClass links one to its instance and holds
// the working values of its integer-like parameters; the rule classes hold
// their weights; the Piece its tempo, meter, root, drawn length and rule
// selection. Voices (generative/voice.h) are runtime objects too.
//
// Objects here carry no scripts: their trigger hooks do nothing. Every field
// is read and written under the composer lock.

#include <cstdint>

#include "foundation/zv_base.h"
#include "generative/genwold_tables.h"
#include "generative/genwold_values.h"

class Composer;
class genwold_File_ObjectInstance;

class KqRuntimeClass : public ZvBase {
 public:
  KqRuntimeClass(genwold_File_ObjectInstance* instance, Composer* composer);
  ~KqRuntimeClass() override = default;
  const char* GetClassName() const override { return "KqRuntimeClass"; }

  // Told after one of the object's parameters was applied.
  virtual void ParameterChanged() {}
  // Script triggers: the bar trigger with the bar number (1-based), the
  // composed trigger with a voice's note, the stop trigger when the object
  // goes away. Objects without scripts have none bound.
  virtual bool HasBarTrigger() const { return false; }
  virtual void CallBarTrigger(int64_t /*bar*/) {}
  virtual void CallComposedTrigger(bool /*isNote*/, int32_t /*channel1*/, int32_t /*pitch*/,
                                   int32_t /*velocity*/, int64_t /*time60*/) {}
  virtual void CallStopTrigger() {}

  genwold_File_ObjectInstance* GetInstance() const { return instance_; }
  Composer* GetComposer() const { return composer_; }
  // The object type id of the instance.
  int32_t GetTypeId() const;
  const char* GetName() const;

  // The working value of an integer-like parameter (integer, yes/no, unit,
  // strategy, controller number or mode rows), by parameter id; 0 for ids
  // outside the table.
  int32_t GetInt(int32_t id) const;
  void SetInt(int32_t id, int32_t value);
  // Gives every integer-like value of the type its default text's value, so
  // a handler that reads a row applied after its own finds the default.
  void SetDefaults();

 private:
  genwold_File_ObjectInstance* instance_;
  Composer* composer_;
  int32_t ints_[GENWOLD_PARAM_ID_MAX + 1] = {};
};

// A rule: the weights of its "Value" parameter, copied when applied (12 for
// next-note, harmony and scale rules, 9 for rhythm rules), in 8.24.
class BaseRule : public KqRuntimeClass {
 public:
  using KqRuntimeClass::KqRuntimeClass;
  const char* GetClassName() const override { return "BaseRule"; }

  void SetWeights(const int32_t* weights, int32_t count);
  int32_t GetWeightCount() const { return count_; }
  // Weight i, 0 outside the array.
  int32_t Weight(int32_t i) const { return i >= 0 && i < count_ ? weights_[i] : 0; }
  const int32_t* Weights() const { return weights_; }

 private:
  int32_t count_ = 0;
  int32_t weights_[GENWOLD_WEIGHTS_MAX] = {};
};

// The four kinds of rules, one class each so a selection names its kind.
class FJRule : public BaseRule {
 public:
  using BaseRule::BaseRule;
  const char* GetClassName() const override { return "FJRule"; }
};
class HRule : public BaseRule {
 public:
  using BaseRule::BaseRule;
  const char* GetClassName() const override { return "HRule"; }
};
class RRule : public BaseRule {
 public:
  using BaseRule::BaseRule;
  const char* GetClassName() const override { return "RRule"; }
};
class SRule : public BaseRule {
 public:
  using BaseRule::BaseRule;
  const char* GetClassName() const override { return "SRule"; }
};

// Bounds on the tempo: below 1 a beat never ends; the table allows 400 plus
// a range of 400.
constexpr double PIECE_TEMPO_MIN = 1.0;
constexpr double PIECE_TEMPO_MAX = 800.0;

class Piece : public KqRuntimeClass {
 public:
  Piece(genwold_File_ObjectInstance* instance, Composer* composer);
  const char* GetClassName() const override { return "Piece"; }

  // Effective tempo = "Tempo" + R("Tempo Range") (a negative range draws
  // downwards), kept in 1..800, and the ticks per minute that follow.
  void UpdateTempo();
  // Draws the run's length (at least 1 s) and gap (at least 0 s).
  void DrawLengthAndGap();
  // The piece's bar length in 60ths (at least 1).
  int32_t BarLength() const { return meter.barLength > 0 ? meter.barLength : 240; }

  double effectiveTempo = 60.0;
  int64_t ticksPerMinute = 0;
  GenwoldMeter meter;
  int32_t root = 60;  // note number of the current root
  FJRule* nextNoteRule = nullptr;
  HRule* harmonyRule = nullptr;
  SRule* scaleRule = nullptr;
  int64_t drawnLength = 1;  // seconds
  int64_t drawnGap = 0;     // seconds
  int32_t tempoEnvelope[GENWOLD_ENVELOPE_ENTRIES] = {};
};
