#pragma once
// Runtime objects: what a running composer makes of each object instance of
// a generative document. KqRuntimeClass links one to its instance, holds the
// working values of its integer-like parameters and, for the piece and the
// voices, the Lua state of its scripts with the triggers they define; the
// rule classes hold their weights; the Piece its tempo, meter, root, drawn
// length and rule selection. Voices (generative/voice.h) are runtime objects
// too.
//
// Every field is read and written under the composer lock. Scripts run on
// the thread that composes, under the playing-file lock.

#include <cstdint>
#include <memory>

#include "foundation/zv_base.h"
#include "generative/genwold_tables.h"
#include "generative/genwold_values.h"
#include "generative/zv_lua_engine.h"

class Composer;
class genwold_File_ObjectInstance;

// Trigger slots of a runtime object.
enum KqTrigger : int32_t {
  KQ_TRIGGER_STOP = 0,
  KQ_TRIGGER_BAR,
  KQ_TRIGGER_MIDIIN_CC,
  KQ_TRIGGER_MIDIIN_NOTE,
  KQ_TRIGGER_COMPOSED,
  KQ_TRIGGER_COUNT
};

// What a listener to MIDI input answers.
constexpr int32_t KQ_LISTEN_CONTROLLERS = 0;
constexpr int32_t KQ_LISTEN_NOTES = 1;

class KqRuntimeClass : public ZvBase {
 public:
  KqRuntimeClass(genwold_File_ObjectInstance* instance, Composer* composer);
  // Leaves the listener lists and closes the Lua state. The stop trigger is
  // not called here (the object's own class is gone by now): whoever ends
  // the object calls CallStopTrigger first.
  ~KqRuntimeClass() override;
  const char* GetClassName() const override { return "KqRuntimeClass"; }

  // The object's Lua state with the engine's functions registered for it,
  // made on first use; null when no state can be made (the document has no
  // room for scripts).
  ZvLuaEngine* GetLuaEngine();
  // Loads the trigger named functionName from the script parameter
  // scriptId: a script that is empty or does not mention the name loads
  // nothing. Otherwise the script runs and, when it defined the function,
  // runNow calls it at once; else the slot is bound (a MIDI-in trigger also
  // joins the listeners). Returns 1 when a MIDI-in note trigger was bound by
  // a script that emits listening notes, else 0.
  int32_t LoadTrigger(int32_t scriptId, const char* functionName, int32_t slot, bool runNow);
  // Loads every trigger of a piece or a voice; a Listening voice whose note
  // trigger emits listening notes marks its channel as listened.
  void LoadTriggers();
  bool HasTrigger(int32_t slot) const;

  // Trigger calls: the bar number (1-based); a voice's composed note; MIDI
  // input (channel 1..16); the stop trigger (once, then unbound). A trigger
  // that runs past its instruction budget is unbound.
  bool HasBarTrigger() const { return HasTrigger(KQ_TRIGGER_BAR); }
  void CallBarTrigger(int64_t bar);
  void CallComposedTrigger(bool isNote, int32_t channel1, int32_t pitch, int32_t velocity,
                           int64_t time60);
  void CallMidiInControllerTrigger(int32_t channel1, int32_t controller, int32_t value);
  void CallMidiInNoteTrigger(bool on, int32_t channel1, int32_t note, int32_t velocity);
  void CallStopTrigger();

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
  void CallTrigger(int32_t slot, const ZvLuaArg* args, int32_t count, int64_t time60 = -1);

  genwold_File_ObjectInstance* instance_;
  Composer* composer_;
  int32_t ints_[GENWOLD_PARAM_ID_MAX + 1] = {};
  std::unique_ptr<ZvLuaEngine> lua_;
  bool luaFailed_ = false;
  // Per slot the function name, or null while the slot is unbound.
  const char* triggers_[KQ_TRIGGER_COUNT] = {};
  bool listening_ = false;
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
