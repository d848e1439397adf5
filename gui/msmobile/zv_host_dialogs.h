#pragma once
// The window's own boxes: a message box (caption, wrapped text, OK or OK and
// Cancel) and a one-line text entry (caption, the line, OK and Cancel),
// drawn over the host area with our drawing layer. While open a box is the
// top of the application context's dialog stack, has the focus and sets the
// soft keys; Enter, the left soft key or its OK button answer OK, Escape, the
// right soft key or Cancel answer Cancel (Escape on an OK-only box answers
// OK, as a system box does). A choice box names its two answers on its
// buttons and soft keys; Escape there answers neither: the user backs out.
//
// A box blocks its caller until answered. On the component thread it runs a
// modal loop (the host's modal count raised, queued input delivered by the
// loop itself every 10 ms; posted messages wait). On the UI thread (during
// the application's start-up) it pumps the window itself and paints. On any
// other thread it waits while the component thread delivers. Every loop
// leaves, answering Cancel, when the window closes or the program quits.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/zv_string.h"
#include "gui/zv_graphics_context.h"
#include "gui/zv_host_surface.h"
#include "gui/zv_widget.h"
#include "mixer/qel_host_services.h"
#include "mixer/user_file.h"

class ZvFont;
class ZvHostSurface;

// The keys that select in the text entry's line (Ctrl+A, Shift+Home and
// Shift+End), queued by the window after the toolkit's own key codes.
constexpr ZvKeyCode ZV_KEY_SELECT_ALL = 32057;
constexpr ZvKeyCode ZV_KEY_SELECT_HOME = 32058;
constexpr ZvKeyCode ZV_KEY_SELECT_END = 32059;

// The longest line the text entry edits, in characters.
constexpr int32_t ZV_TEXT_ENTRY_MAX_CHARS = 500;

// Box colours.
constexpr ZvColour ZV_BOX_FRAME = 0x303030;
constexpr ZvColour ZV_BOX_CAPTION_INK = 0xFFFFFF;
constexpr ZvColour ZV_BOX_BODY = 0xFFFFFF;
constexpr ZvColour ZV_BOX_INK = 0x000000;
constexpr ZvColour ZV_BOX_BUTTON = 0xD5D5D5;
constexpr ZvColour ZV_BOX_BUTTON_EDGE = 0x808080;
constexpr ZvColour ZV_BOX_FIELD = 0xEEEEEE;
constexpr ZvColour ZV_BOX_SELECTION = 0xA8C8F0;

// A box covering the host area (transparent: the tree shows around it).
class ZvHostBox : public ZvWidget, public QelStackDialog {
 public:
  ZvHostBox(const char* caption, const char* text, bool withCancel);
  // A choice between two named answers (the first where OK is, the second
  // where Cancel is); Escape answers ZV_BOX_BACKED_OUT.
  ZvHostBox(const char* caption, const char* text, const char* first, const char* second);
  ~ZvHostBox() override;
  const char* GetClassName() const override { return "ZvHostBox"; }
  // Makes a question's answers Yes and No with No the default: the Action
  // key answers the highlighted one, which starts on No and moves with
  // Left, Right and Tab; the soft keys answer Yes and No.
  void SetNoDefault();
  // The highlighted answer of such a box (0 Yes, 1 No), else -1.
  int32_t GetHighlighted() const { return highlighted_.load(); }

  void Paint(ZvGraphicsContext* gc) override;
  int OnPointerDown(ZvMouseEvent* event) override;
  int OnPointerUp(ZvMouseEvent* event) override;
  int OnPointerMove(ZvMouseEvent* event) override;
  int OnPointerDoubleTap(ZvMouseEvent* event) override;
  int HandleEvent(ZvKeyEvent* event) override;
  // The buttons' labels: "OK" and "Cancel", or "OK" alone.
  void SetSoftKeys() override;

  const char* GetCaption() const { return caption_.c_str(); }
  const char* GetBoxText() const { return text_.c_str(); }
  bool HasCancel() const { return withCancel_; }
  bool IsAnswered() const { return answer_.load() >= 0; }
  // 1 OK, 0 Cancel, ZV_BOX_BACKED_OUT (a choice box), -1 not answered.
  int32_t GetAnswer() const { return answer_.load(); }
  // The centre of button 0 (OK) or 1 (Cancel) in host-area pixels; false
  // for a button the box does not have.
  bool ButtonCentre(int32_t which, int32_t* x, int32_t* y);
  void Answer(int32_t answer);

 protected:
  struct Layout {
    int32_t x = 0, y = 0, w = 0, h = 0;  // the box
    int32_t pad = 0;
    int32_t captionH = 0;
    int32_t textY = 0;
    int32_t lineH = 0;
    int32_t lines = 0;  // text lines shown
    int32_t fieldY = 0, fieldH = 0;  // the text entry's line (h 0: none)
    int32_t buttonY = 0, buttonW = 0, buttonH = 0;
    int32_t okX = 0, cancelX = 0;
  };
  // Keys other than the answering ones; 1 when used.
  virtual int HandleOtherKey(int32_t code);
  virtual bool HasField() const { return false; }
  virtual void PaintField(ZvGraphicsContext* gc, const Layout& l);
  Layout ComputeLayout();
  ZvFont* Font();

  std::mutex lock_;  // the text and the layout (paint on the UI thread)

 private:
  int32_t ButtonAt(int32_t x, int32_t y);

  ZvString caption_;
  std::string text_;
  bool withCancel_;
  std::string labels_[2] = {"OK", "Cancel"};
  bool choice_ = false;  // Escape backs out instead of answering
  std::atomic<int32_t> answer_{-1};
  std::atomic<int32_t> highlighted_{-1};  // the default answer's button; -1: OK answers
  int32_t pressed_ = -1;  // the button the pen went down on
  ZvFont* font_ = nullptr;
  int32_t fontScale_ = 0;  // the scale font_ was made for
};

// A choice box's answer when the user backed out (Escape).
constexpr int32_t ZV_BOX_BACKED_OUT = 2;

class ZvHostBox_TextEntry : public ZvHostBox {
 public:
  ZvHostBox_TextEntry(const char* caption, const char* text);
  const char* GetClassName() const override { return "ZvHostBox"; }

  // The edited line.
  std::string GetLine();
  int32_t GetCaret();
  // The selected characters, from first to past the last (equal: none).
  void GetSelection(int32_t* first, int32_t* end);

 protected:
  int HandleOtherKey(int32_t code) override;
  bool HasField() const override { return true; }
  void PaintField(ZvGraphicsContext* gc, const Layout& l) override;

 private:
  // Removes the selected characters (the caret at their place); false
  // when none are selected.
  bool EraseSelection();

  std::string line_;
  int32_t caret_ = 0;   // in characters
  // The selection's other end: it runs from here to the caret. The box
  // opens with the whole line selected, so typing replaces it.
  int32_t anchor_ = 0;
  int32_t scroll_ = 0;  // the first character shown
};

// Shows a box and blocks until it is answered; 1 for OK (or Yes), else 0
// (also when no window runs or the window closes meanwhile). Flags as
// QelHostDialogs::MessageBox takes them (QEL_BOX_QUESTION, QEL_BOX_NO_DEFAULT).
int32_t ZvHost_MessageBox(const char* caption, const char* text, uint32_t flags);
// Asks the question with two named answers and blocks until one is chosen:
// 1 for the first, 0 for the second, -1 when the user backed out (Escape)
// or the box could not be shown or the window closed meanwhile.
int32_t ZvHost_AskChoice(const char* caption, const char* text, const char* first,
                         const char* second);
// The text entry over a copy of *text: 1 with *text replaced by the edited
// line when confirmed, else 0 with *text unchanged.
int ZvHost_InputTextDialog(const char* title, ZvString* text);
// How many boxes are open, and the caption of the innermost (false when
// none is open).
int32_t ZvHost_OpenBoxCount();
bool ZvHost_GetOpenBoxCaption(std::string* caption);
// The centre of a button of the innermost open box (see ButtonCentre).
bool ZvHost_OpenBoxButtonCentre(int32_t which, int32_t* x, int32_t* y);

// ---------------------------------------------------------------------------
// The boxes through which a file a person names is checked and asked about
// (mixer/user_file.h), over host (null: the running window's): its
// application context's dialogs when it has them, else the window's own.
TonmeshUserFileBox ZvHost_UserFileBox(ZvHostSurface* host);

// The host's own open and save dialogs: a file dialog of the toolkit over
// the real file system, nested over whatever asked for it.

// A path field of the host's file dialogs, with its NUL.
constexpr size_t ZV_HOST_PATH_FIELD = 260;

struct ZvHostFileDialogRequest {
  char result[ZV_HOST_PATH_FIELD] = {};  // out: the chosen path (emptied first)
  // Open: the extensions without their dots, ended by null (null: every file).
  const char* const* extensions = nullptr;
  char initialFolder[ZV_HOST_PATH_FIELD] = {};  // empty: the home folder
  char defaultName[ZV_HOST_PATH_FIELD] = {};    // save: the proposed name without extension
  char extension[ZV_HOST_PATH_FIELD] = {};      // save: the extension without its dot
  // Save, in: 1 when the file is written with extension whatever name is
  // chosen (its own extension replaced, or extension appended to a name
  // without one), so that the question names the file as it will be written.
  int applyExtension = 0;
  // Save, out: 1 when a file was at result and the person said Yes to
  // replacing it (in our question or the desktop chooser's own).
  int replaceAgreed = 0;
};

// Copies text into a host path field; false (the field emptied) when it
// does not fit.
bool ZvHost_SetPathField(char (&field)[ZV_HOST_PATH_FIELD], const char* text);

// True when the desktop has a file chooser of its own (zenity or kdialog on
// the PATH); the dialogs below then use it.
bool ZvHost_HasDesktopFileChooser();

// The file dialog in open mode from the initial folder (else $HOME), its
// filter made of the extensions; 1 with the path of an existing file in
// result, else 0. host null: the running window's. With a desktop chooser
// that chooser runs instead (zenity first, then kdialog; waited for off the
// component thread's event work) and its cancel answers 0.
int ZvHost_OpenFileDialog(ZvHostFileDialogRequest* request, ZvHostSurface* host = nullptr);
// The same in save mode with "name.extension" proposed. A name that cannot
// name a file (empty, dots alone, a leading dot) is refused with the reason;
// a name that already exists is first confirmed ("Replace the existing
// file?", naming the file as it will be written, No the default; the
// desktop's chooser asks that itself about the name chosen there, and ours
// asks when applyExtension made it another file that exists), and a refusal
// goes back to our dialog (the desktop chooser's answer is then 0). 1 with
// the path in result, else 0.
int ZvHost_SaveFileDialog(ZvHostFileDialogRequest* request, ZvHostSurface* host = nullptr);
