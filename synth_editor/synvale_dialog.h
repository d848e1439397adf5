#pragma once
// The base of the synth editor's screens (QelAppSynvaleDialog), the record
// the application fills before it opens them (QelSynvaleHostRecord), the
// factory that makes a screen from its class path, the factory of the
// effect-graph editor with the two host callbacks its openers hand it, the
// message boxes and the small helpers every screen uses.
//
// A screen is a dialog attached to the root of its owner's host. It never
// destroys itself: its opener closes it from outside the screen's own
// handlers (QelSynvale_CloseDialog: hidden, then message 1 posted to it).
//
// Everything runs on the component thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/qel_fx_dialog_callbacks.h"
#include "audio/zv_audio_format.h"
#include "foundation/zv_base.h"
#include "gui/zv_dialog.h"
#include "mixer/user_file.h"
#include "sound/synvale_container.h"
#include "synth_editor/synvale_document.h"

class QelContext;
class QelMom;
class QelMomDlsCustomSampleFile;
class ZvGadget;
struct QelFxmEditorSetup;
struct QelMomREvent;

// The synth file screen's operations its sub-dialogs call (the wavetable
// editor and the tool dialogs): each takes the screen word first.
struct QelSynvaleScreenCalls {
  void* screen = nullptr;
  // Rebuilds the piece from its members as they are now.
  ZvResult (*refreshAll)(void* screen) = nullptr;
  // Rebuilds the piece with new base-file bytes (copied).
  ZvResult (*refreshFile)(void* screen, const uint8_t* data, uint32_t length) = nullptr;
  // The wavetable editor's text applied: the piece saved to memory and
  // reloaded with it (restart 1 plays on).
  ZvResult (*reloadFromMemory)(void* screen, ZvDialog* source, const char* wavetables,
                               int32_t restart) = nullptr;
  // A file added as a member: 0 new, 1 replaced the member of that file
  // name, below 0 failed.
  int32_t (*addFile)(void* screen, ZvDialog* source, const char* path) = nullptr;
  ZvResult (*importFile)(void* screen, const char* path) = nullptr;
};

// What the application fills before it opens the synth file screen, which
// copies it and hands its copy to every screen it opens. The screens of this
// file use the piece's effect-line and module-set texts, the renderer, the
// hand-over text, the current path, the engine format, the owner and the
// application context.
struct QelSynvaleHostRecord {
  QelSynvalePiece piece;      // the section texts
  std::string pieceFolder;    // up to and including the last '/'
  std::string startPath;      // the piece to open, or empty
  int32_t polyphonyLimit = 0;  // 0: the system limit
  // The path shown to other screens (where ".fxm" file dialogs start); the
  // graph editor's file-used notification stores its path here.
  std::string currentPath;
  ZvAudioFormat engineFormat{24, 22050, 2, 1024, 2048, 8192};
  std::string soundSetPath;
  ZvWidget* owner = nullptr;       // the application object
  QelContext* context = nullptr;   // the application context
  uint32_t flags = 0;              // 2: play the start piece once opened
  SynvaleVrqOpenFn openFile = nullptr;
  void* openContext = nullptr;
  // Where a path the screens name lies on disk, as openFile would write it
  // (given openContext too); null: QelSynvale_WritablePath. Files written
  // under names the piece's owner did not give (a save-as, an export, an
  // import) are judged and written there.
  std::string (*filePath)(void* context, const char* path) = nullptr;
  QelMom* renderer = nullptr;      // the piece's synthesiser, or null
  // A graph text handed to the graph editor when it is opened.
  std::string handover;
  // Set by the synth file screen in its own copy: its operations, the
  // piece's members (the screen owns them) and the MIP message of the base
  // file's analysis (empty when it has none).
  QelSynvaleScreenCalls screen;
  QelMomDlsCustomSampleFile* members = nullptr;
  std::vector<uint8_t> mip;
  // The player's mixing rate and channels (0: the defaults, 22050 and 2).
  int32_t playerRate = 0;
  int32_t playerChannels = 0;
  uint8_t externalMidi = 0;  // the application's external-MIDI option
  // Told of a piece saved under a new name (the application reloads the
  // cells that play it); null: nobody is told.
  ZvResult (*onSaved)(void* context, const char* path) = nullptr;
  void* savedContext = nullptr;
};

// The context record the graph editor's openers hand as its host: the
// screen and the host record it works for.
struct QelSynvaleDialogContext {
  class QelAppSynvaleDialog* dialog = nullptr;
  QelSynvaleHostRecord* host = nullptr;
};

class QelAppSynvaleDialog : public ZvDialog {
 public:
  QelAppSynvaleDialog() = default;
  ~QelAppSynvaleDialog() override = default;
  const char* GetClassName() const override { return "QelAppSynvaleDialog"; }

  // The screen's own operations, in order.
  // Builds the screen for the owner (the application object) from the host
  // record (which must outlive the screen: the screen reads and writes it)
  // and the opener's callbacks record; 1 when built, else 0. The base builds
  // nothing.
  virtual int Build(ZvWidget* owner, QelSynvaleHostRecord* host,
                    const QelFxDialogCallbacks* callbacks);
  // Loads a description with the owner's host and the screen as the
  // gadgets' owner; non-zero on success.
  using ZvDialog::LoadGuiXml;
  virtual int LoadGuiXml(ZvWidget* owner, ZvDialogParams* params);
  // The screen's document text as a new[] NUL-ended copy the caller frees
  // with delete[]; null in the base.
  virtual char* GetXml();
  // The engine's block format changed; 0.
  virtual int32_t OnEngineFormat(const ZvAudioFormat* format);
  // One rendered block (audio thread); 0.
  virtual int32_t OnAudioBlock(const int32_t* block);
  virtual void Clear() {}
  virtual void OnMidiEvent(const QelMomREvent* event) { (void)event; }

  // The class paths of the table, tested in order with exact comparison.
  // A screen from its class path, built, attached to the root of the
  // owner's host, focused and placed; code 0 (nothing made) for a path
  // outside the table, a row without a factory or a failed Build;
  // ZV_ERR_ARG when memory runs out.
  static ZvPtrResult<QelAppSynvaleDialog> CreateByClassPath(const char* classPath,
                                                            ZvWidget* owner,
                                                            QelSynvaleHostRecord* host,
                                                            const QelFxDialogCallbacks* callbacks);
  // The effect-graph editor, built from the setup, attached, focused and
  // placed; code 0 when it cannot be made or built.
  static ZvPtrResult<QelAppSynvaleDialog> CreateFxmDialog(ZvWidget* owner,
                                                          const QelFxmEditorSetup* setup);

 protected:
  // Attaches a built screen to the root of owner's host, focuses and places
  // it. False when there is no root (the caller destroys the screen).
  static bool Attach(QelAppSynvaleDialog* dialog, ZvWidget* owner);
};

// The class path table: a factory makes an unbuilt screen (null when memory
// runs out).
using QelSynvaleDialogFactory = QelAppSynvaleDialog* (*)();
// The table's row of a class path (exact comparison), or -1.
int32_t QelSynvale_ClassPathRow(const char* classPath);
// Gives a row of the table its factory (the screens of later issues fill
// theirs); false for a path outside the table.
bool QelSynvale_SetClassFactory(const char* classPath, QelSynvaleDialogFactory factory);
// The factory of a class path's row (null outside the table).
QelSynvaleDialogFactory QelSynvale_ClassFactory(const char* classPath);

// The graph editor's host callbacks the synth editor's screens hand it; the
// host object is a QelSynvaleDialogContext.
// Opens the unit editor of a GUI id for the host record's owner and tells it
// the engine's rate; the editor, or a code (nothing opened).
ZvPtrResult<ZvDialog> QelSynvaleOpenUnitEditor(void* context, ZvDialog* editor,
                                               const char* guiId,
                                               const QelFxDialogCallbacks* callbacks);
// The host record's current path.
const char* QelSynvaleGetFolder(void* context, ZvDialog* editor);

// An information box over owner's host (through the application context's
// dialogs); its answer.
int32_t ZvShowMessageBox(ZvWidget* owner, const char* title, const char* text);
// The boxes over owner's host through which a user's file is asked about
// or a name refused (mixer/user_file.h): the flags are passed on, so a
// question shows Yes and No with No the default.
TonmeshUserFileBox QelSynvale_UserFileBox(ZvWidget* owner);
// A question box; 1 only when the user accepts, else 0. The label is not
// shown.
int32_t ZvAskQuestionBox(ZvWidget* owner, const char* title, const char* text,
                         const char* label);

// Appends count bytes to a new[] text buffer holding *length bytes of text
// in *capacity bytes, with a NUL after them. When length + count + 1 would
// pass the capacity the buffer grows to capacity + count + 100 bytes (the
// old one freed). The buffer now holding the text; null when memory runs out
// (the old buffer, length and capacity are then unchanged). count 0 changes
// nothing.
char* QelAppendToTextBuffer(char* buffer, size_t* length, size_t* capacity, const char* bytes,
                            size_t count);

// The text of a list gadget's selected row, or null (no list, no row).
const char* QelGetListSelectedValue(ZvGadget* gadget);

// An opener closes a screen or editor it opened: when the host still holds
// it, it is hidden and message 1 is posted to it, which releases it after
// the current handler. True when the close was posted.
bool QelSynvale_CloseDialog(ZvDialog* dialog);

// Registers CreateFxmDialog with the application (QelApp_SetFxmEditorOpener)
// and the unit editors' opener: the program calls it at start.
void QelAppSynvaleDialog_RegisterWithApp();
