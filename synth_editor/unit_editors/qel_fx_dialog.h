#pragma once
// QelFxDialog: the base of the editor dialogs of the effect units, and the
// factory that picks the editor for a unit's GUI id.
//
// An opener fills a QelFxDialogCallbacks record (app/qel_fx_dialog_callbacks.h)
// with the unit's parameter string and its callbacks and asks CreateForUnit
// for the editor of the unit's GUI id ("corvastrelle/synvale/p/<type>/gui2").
// The editor is built from its gui.xml description beside that id, attached
// to the root of the owner's host, focused, placed and pushed on the
// application context's dialog stack; it applies every change through the
// apply callback and, on cancel, applies the string it was opened with
// before the close callback. An editor never destroys itself: its opener
// hides it and posts it message 1 from outside the editor's own handlers.
//
// Runs on the component thread.

#include <cstdint>

#include "app/qel_fx_dialog_callbacks.h"
#include "foundation/zv_base.h"
#include "gui/zv_dialog.h"

class ZvGadget;

// The prefix of every unit GUI id and description path.
constexpr const char* QEL_FX_GUI_PREFIX = "corvastrelle/synvale/p/";

class QelFxDialog : public ZvDialog {
 public:
  // The editor for guiId as a child of the root of owner's host, or -999
  // (ZV_ERR_ARG) for an id no editor serves, a record of another size, or a
  // description that does not load.
  static ZvPtrResult<QelFxDialog> CreateForUnit(const char* guiId, ZvWidget* owner,
                                                const QelFxDialogCallbacks* callbacks);

  QelFxDialog() = default;
  ~QelFxDialog() override = default;
  const char* GetClassName() const override { return "QelFxDialog"; }

  // The base sets no soft keys.
  void SetSoftKeys() override {}
  // Option 1 is the engine's sample rate in Hz; the base takes every option.
  virtual int32_t SetOption(int32_t option, int32_t value);
  // Loads the description with owner's host (the base loads description as
  // given); 1 on success, else 0. Editors ignore description and load their
  // own.
  virtual int Build(ZvWidget* owner, const QelFxDialogCallbacks* callbacks,
                    const char* description);
  // No callback of the opener's record is called from here on: the opener
  // is closing the editor (it goes when the close message arrives) or going
  // away itself.
  virtual void DetachOpener() {}

 protected:
  // The base Build with an action table and its context.
  int LoadDescription(ZvWidget* owner, const char* path, const ZvDialogAction* actions,
                      void* context);
};

// The plain unit type whose editor serves guiId ("reverb" for the
// vendor-prefixed reverb too), or null. Ids are compared exactly.
const char* QelFxDialog_EditorTypeFor(const char* guiId);

// The option handler of the editors that take no option: -999.
int32_t QelFxDialog_RefuseOption(QelFxDialog* dialog, int32_t option, int32_t value);

// Selects row index of a list gadget; ZvGadget_List::Select's answer, -999
// when the gadget is no list.
int32_t QelSetListSelection(ZvGadget* gadget, int32_t index);
// Ticks a check box (or radio button) for value 1 and clears it otherwise;
// nothing for a gadget of another kind.
void QelSetCheckbox(ZvGadget* gadget, int32_t value);

// Registers CreateForUnit with the application (QelApp_SetUnitEditorOpener):
// the program calls it at start.
void QelFxDialog_RegisterWithApp();
