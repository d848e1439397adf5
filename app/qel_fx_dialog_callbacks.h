#pragma once
// How the application opens the editor dialog of an effect unit. The editors
// live in the synth editor, above the application, so the program registers
// their opener here at start (QelFxDialog_RegisterWithApp); screens of the
// application then open an editor by the unit's GUI id without knowing the
// editors.
//
// QelFxDialogCallbacks is the record an opener fills and hands to the editor:
// the unit's current parameter string, and the three callbacks through which
// the editor reports. The editor keeps a copy of the record; the string is
// copied when the editor is built, so the opener's buffer need not outlive
// the call.

#include <cstdint>

#include "foundation/zv_base.h"

class ZvDialog;
class ZvWidget;

// The record's size word: the version openers and editors agree on.
constexpr int32_t QEL_FX_DIALOG_CALLBACKS_SIZE = 68;

// OK and close: (context, editor, user word).
using QelFxDialogNotifyFn = void (*)(void* context, ZvDialog* editor, intptr_t user);
// Apply: (context, editor, user word, the whole parameter string, NUL-ended).
using QelFxDialogApplyFn = void (*)(void* context, ZvDialog* editor, intptr_t user,
                                    const char* params);

struct QelFxDialogCallbacks {
  int32_t size = QEL_FX_DIALOG_CALLBACKS_SIZE;
  intptr_t unitWord = 0;             // the opener's own word; editors never read it
  const char* params = nullptr;      // the unit's parameter string, or null
  int32_t paramsLength = 0;          // its length in bytes
  void* context = nullptr;           // first argument of every callback
  intptr_t user = 0;                 // third argument of every callback
  QelFxDialogNotifyFn onOk = nullptr;
  QelFxDialogNotifyFn onClose = nullptr;
  QelFxDialogApplyFn onApply = nullptr;
  intptr_t reserved[8] = {};         // zero for unit editors
};

// Opens the editor of the unit whose GUI id is given, as a child of the root
// of owner's host, and tells it the engine's sample rate (rate 0: not told).
// The editor, or ZV_ERR_ARG when no editor serves the id or it cannot be
// built.
using QelUnitEditorOpenFn = ZvPtrResult<ZvDialog> (*)(const char* guiId, ZvWidget* owner,
                                                     const QelFxDialogCallbacks* callbacks,
                                                     int32_t rate);

// Registers the opener (null removes it).
void QelApp_SetUnitEditorOpener(QelUnitEditorOpenFn open);
// The registered opener's answer; ZV_ERR_ARG when none is registered.
ZvPtrResult<ZvDialog> QelApp_OpenUnitEditor(const char* guiId, ZvWidget* owner,
                                            const QelFxDialogCallbacks* callbacks, int32_t rate);
