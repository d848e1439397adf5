#pragma once
// Fixtures of the unit-editor tests: a 240x268 in-memory host with the
// toolkit's gadgets and soft-key menu (its key labels recorded), stand-in
// message boxes, the slider images drawn in plain colours and the editors'
// shipped descriptions; an opener that records what an editor hands back and
// closes it as the application does (hide, then message 1); and live units
// that record every parameter they are set.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/qel_fx_dialog_callbacks.h"
#include "fx/qel_fx.h"
#include "mixer/qel_context.h"
#include "synth_editor/unit_editors/unit_editors.h"
#include "tests/gui/gui_rig_helper.h"

class EditorRig : public GuiRig {
 public:
  // The editors' host is 240 x 268 (the small skin's) unless given.
  explicit EditorRig(int32_t w = 240, int32_t h = 268);
  ~EditorRig();

  // A key through the host to the focused widget, as the component thread
  // delivers it.
  void Key(int32_t code);
  // The component thread's pass: queued events, then posted messages.
  void Deliver();
  QelHostDialogsStandIn* Dialogs();

  QelContext qel;
  ZvWidget* root = nullptr;  // the host holds it
  struct SoftKeys {
    int calls = 0;
    std::string left, right;
    int32_t leftCode = 0, rightCode = 0;
  } softKeys;
};

// The opener's side of an editor.
struct Opener {
  // The record for params (null: no string), with this opener's callbacks.
  QelFxDialogCallbacks Record(const char* params = nullptr);
  // Opens the editor of a GUI id as the opener of rig's root.
  QelFxDialog* Open(EditorRig& rig, const char* guiId, const char* params = nullptr);
  // The last string applied ("" before any).
  std::string Last() const { return applied.empty() ? std::string() : applied.back(); }

  std::vector<std::string> applied;
  int oks = 0;
  int closes = 0;
  // On OK and close: hide the editor and post it message 1, as the
  // application's openers do.
  bool closeOnDone = true;
  std::string params;
};

// The GUI id of a plain unit type.
std::string GuiIdOf(const char* type);

// A live unit of type that records the last value each parameter id was
// set to (null when the type is unknown); given a format of 44.1 kHz stereo.
struct RecordedUnit {
  ZvRef<QelFxP> unit;
  std::map<int32_t, int32_t>* set = nullptr;
};
RecordedUnit MakeRecordedUnit(const char* type);

// The state a gadget shows: slider position, list mark, check state; -1 for
// no gadget.
int32_t GadgetState(ZvGadget* gadget);
