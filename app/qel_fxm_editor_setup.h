#pragma once
// How the application opens the effect-graph editor. The editor lives in the
// synth editor, above the application, so the program registers its opener
// here at start (QelAppSynvaleDialog_RegisterWithApp); the FX slot editor
// then opens it with a QelFxmEditorSetup and hears about every change
// through the setup's host callbacks.
//
// The editor copies the setup when it is built; the graph text need not
// outlive the call. Every callback runs on the component thread.

#include <cstdint>

#include "audio/zv_audio_format.h"
#include "foundation/zv_base.h"
#include "fx/fx_graph.h"

class ZvDialog;
class ZvStream;
class ZvWidget;
struct QelFxDialogCallbacks;

// The setup's size word: the version openers and the editor agree on.
constexpr int32_t QEL_FXM_EDITOR_SETUP_SIZE = 148;

// Bit 0 of the flags: offer no tone generators ("tg/" types).
constexpr uint32_t QEL_FXM_SETUP_NO_TONE_GENERATORS = 1;

// OK and close: (callback context, editor, user word).
using QelFxmNotifyFn = void (*)(void* context, ZvDialog* editor, intptr_t user);
// A unit's parameter string changed: unit counted from 1 in the graph.
using QelFxmUnitParamsFn = void (*)(void* host, ZvDialog* editor, int32_t unit,
                                    const char* params);
// The whole "<fxm>" text after a structural edit (length bytes, NUL-ended).
using QelFxmGraphTextFn = void (*)(void* host, ZvDialog* editor, const char* text,
                                   int32_t length);
// Opens the editor of a unit's GUI id; the editor dialog, or a code.
using QelFxmOpenUnitEditorFn = ZvPtrResult<ZvDialog> (*)(void* host, ZvDialog* editor,
                                                        const char* guiId,
                                                        const QelFxDialogCallbacks* callbacks);
// A live scale change of one link: {size, node, index, source, target or
// scale, scale} as the graph's parameters 131 (input) and 132 (controller)
// take it.
using QelFxmLinkFn = void (*)(void* host, ZvDialog* editor, const QelFxNodeMessage* link);
// The place ".fxm" file dialogs start from (a path text; may be empty or
// null).
using QelFxmFileLocationFn = const char* (*)(void* host, ZvDialog* editor);
// A ".fxm" file was read or written.
using QelFxmFileUsedFn = void (*)(void* host, ZvDialog* editor, const char* path);
// A stream to write a ".fxm" file ("wb"; "wbx": the finished file is moved
// only where nothing is); the editor closes and releases it.
using QelFxmOpenStreamFn = ZvStream* (*)(void* host, ZvDialog* editor, const char* path,
                                         const char* mode);

// Callers value-initialise the record and fill what they use.
struct QelFxmEditorSetup {
  int32_t size = QEL_FXM_EDITOR_SETUP_SIZE;
  ZvWidget* messageOwner = nullptr;  // not read: the editor owns its boxes
  const char* text = nullptr;        // the graph to edit, or null for a new one
  int32_t textLength = 0;            // bytes (no NUL needed)
  ZvAudioFormat format{};            // the engine's; its rate goes to unit editors
  int32_t four = 4;                  // not read
  uintptr_t creationContext = 0;     // handed to the unit factory
  void* context = nullptr;           // of the OK and close callbacks
  intptr_t user = 0;
  QelFxmNotifyFn onOk = nullptr;
  QelFxmNotifyFn onClose = nullptr;  // the editor ended by cancel
  // The host object; without one none of the host callbacks is called.
  void* host = nullptr;
  QelFxmUnitParamsFn onUnitParams = nullptr;
  QelFxmGraphTextFn onGraphText = nullptr;
  QelFxmOpenUnitEditorFn openUnitEditor = nullptr;
  QelFxmLinkFn onControllerChanged = nullptr;
  QelFxmLinkFn onInputChanged = nullptr;
  QelFxmFileLocationFn fileLocation = nullptr;
  QelFxmFileUsedFn fileUsed = nullptr;
  QelFxmOpenStreamFn openStream = nullptr;  // null: an atomic file stream
  uint32_t flags = 0;                        // QEL_FXM_SETUP_*
};

// What an opener may ask of an open graph editor (the dialog the opener got
// implements it).
class QelFxmEditorView {
 public:
  // The graph as text, a new[] NUL-ended copy the caller frees with
  // delete[]: the initial text after cancel (null when there was none),
  // else the "<fxm>" text of the current rows (null when memory runs out).
  virtual char* GetXml() = 0;
  // 1 while the editor itself is shown; 0 while only the unit editor it
  // opened by itself is.
  virtual int32_t GetResult() = 0;
  // The engine's format changed: its rate goes to an open unit editor.
  virtual int32_t OnEngineFormat(const ZvAudioFormat* format) = 0;
  // No callback of the setup is called from here on (the opener is about
  // to close the editor or go away).
  virtual void DetachOpener() = 0;

 protected:
  ~QelFxmEditorView() = default;
};

// Opens the graph editor as a child of the root of owner's host: the
// editor's dialog, or a code (nothing opened).
using QelFxmEditorOpenFn = ZvPtrResult<ZvDialog> (*)(ZvWidget* owner,
                                                    const QelFxmEditorSetup* setup);

// Registers the opener (null removes it).
void QelApp_SetFxmEditorOpener(QelFxmEditorOpenFn open);
// The registered opener's answer; ZV_ERR_ARG when none is registered.
ZvPtrResult<ZvDialog> QelApp_OpenFxmEditor(ZvWidget* owner, const QelFxmEditorSetup* setup);
// The editor view of a dialog the opener got, or null.
QelFxmEditorView* QelApp_FxmEditorView(ZvDialog* dialog);
