#pragma once
// ZvDialog: the gadget every dialog derives from. A builder loads a gui.xml
// description (gui/zv_gui_xml.h) with LoadGuiXml: the variant nearest the
// host's size is chosen, scaled to the host and filled with gadgets made by
// the factory; the builder then binds its gadgets by name (FindGadget),
// fills them, sets the title and soft keys, and the dialog is either run
// modally (RunModal, a nested event loop on the component thread) or left
// open as a child of the host's root.
//
// Closing: a dialog never destroys itself in its own handler. It stores its
// result, hides, marks itself done and posts message 1 to its owner with
// itself as the parameter (Close); once the owner has handled the message
// the host releases the dialog's reference in the tree.
//
// Ownership: the client area (a child of the dialog) holds one reference on
// each gadget, and the gadget array holds one more of its own, so a dialog
// whose load failed part-way is destroyed cleanly.

#include <atomic>
#include <cstdint>
#include <vector>

#include "gui/zv_gadget.h"
#include "gui/zv_gui_xml.h"
#include "mixer/qel_host_services.h"

class QelContext;
class ZvFont;
class ZvGadget_List;
class ZvStringResource;
struct ZvListRecord;

// The size word of ZvDialogParams; LoadGuiXml refuses another.
constexpr int32_t ZV_DIALOG_PARAMS_SIZE = 76;

// Option bits.
constexpr uint32_t ZV_DIALOG_FIT = 1;            // fit to the host (always set)
constexpr uint32_t ZV_DIALOG_OWN_COLOUR = 2;     // use params.background
// Dialog flags.
constexpr uint32_t ZV_DIALOG_BORDER = 1;    // cleared: dialogs have no border
constexpr uint32_t ZV_DIALOG_TITLEBAR = 2;  // cleared: nor a title bar
constexpr uint32_t ZV_DIALOG_FILL = 4;      // the background is filled

// What a builder loads a description with. "out" fields are filled by the
// loader.
struct ZvDialogParams {
  int32_t size = ZV_DIALOG_PARAMS_SIZE;
  const char* path = nullptr;              // the gui.xml file
  const ZvDialogAction* actions = nullptr;  // ended by a null name
  uint32_t options = 0;                    // ZV_DIALOG_FIT, ZV_DIALOG_OWN_COLOUR
  int32_t fontHeight = 0;                  // in (8 at least); out: scaled
  int32_t designWidth = 0;                 // out: the host's width
  int32_t designHeight = 0;                // out: the host's height
  ZvFont* font = nullptr;                  // out: the gadget font (the dialog's)
  uint32_t dialogFlags = 0;                // ZV_DIALOG_*; 0 stands for all three
  int32_t scaleX = 0;                      // out: 4.12 fixed point (4096 = 1.0)
  int32_t scaleY = 0;                      // out
  int32_t unused = 0;
  ZvColour background = 0;                 // in with ZV_DIALOG_OWN_COLOUR; out: used
  const std::vector<ZvGuiXmlItem>* items = nullptr;  // out: the chosen variant's
  ZvGadget** gadgets = nullptr;            // out: the gadget array (null-ended)
  void* context = nullptr;                 // handed to every action (usually the dialog)
  ZvGuiXmlDescription* description = nullptr;  // out (the dialog owns it)
  int32_t variant = 0;                     // out: the chosen dialog's index
  int32_t titleFontHeight = 0;             // in (12 at least); out: used
};

// Makes the gadget of an item type; null when it cannot. The slider, knob
// and x/y pad classes register theirs (ZvDialog_SetGadgetCreator).
using ZvGadgetCreateFn = ZvGadget* (*)(ZvHostSurface* host, const ZvGadgetRecord& record);
void ZvDialog_SetGadgetCreator(uint8_t type, ZvGadgetCreateFn create);
ZvGadgetCreateFn ZvDialog_GetGadgetCreator(uint8_t type);

// Directions of MoveFocusDirection.
constexpr int32_t ZV_FOCUS_LEFT = 0;
constexpr int32_t ZV_FOCUS_RIGHT = 1;
constexpr int32_t ZV_FOCUS_UP = 2;
constexpr int32_t ZV_FOCUS_DOWN = 3;

class ZvDialog : public ZvGadget, public QelStackDialog {
 public:
  ZvDialog();
  // Releases the gadgets, fonts, catalogue and description, leaves the
  // dialog stack, and gives the keys back (ZvHostSurface::GiveKeysBack) to
  // the widget that had them before the dialog, or to the dialog below when
  // that one has gone.
  ~ZvDialog() override;
  const char* GetClassName() const override { return "ZvDialog"; }

  // Sizes the dialog and its client area.
  void SetSize(int32_t width, int32_t height) override;
  using ZvWidget::SetSize;
  void Paint(ZvGraphicsContext* gc) override;
  int OnPointerMove(ZvMouseEvent*) override { return 0; }
  // A tap on the dialog stays there.
  int OnPointerDown(ZvMouseEvent*) override { return 1; }
  int OnPointerUp(ZvMouseEvent*) override { return 0; }
  int OnPointerDoubleTap(ZvMouseEvent*) override { return 0; }
  void OnFocusLost() override {}
  // Its focused gadget takes the keys (the dialog itself when none may).
  void TakeKeysBack() override;
  // Arrows move the focus spatially, tab in array order ('0' to the first),
  // escape activates the cancel button (else the OK button); other keys go
  // to the dialog's target. Subclasses take their own codes first.
  int HandleEvent(ZvKeyEvent* event) override;
  int HandleKeyOther(ZvKeyEvent*) override { return 0; }
  int NotifyTarget(intptr_t) override { return 1; }
  int WantsTargetNotify() override { return 1; }
  // Subclasses set their soft keys; the base sets none.
  void SetSoftKeys() override {}
  using ZvGadget::GetProperty;
  using ZvGadget::SetText;
  int CanShow() override { return 1; }

  // Attaches to host, reads params->path and builds the dialog (see
  // LoadGuiXmlText). 1 when every gadget was made, else 0 (the builder then
  // destroys the dialog).
  int LoadGuiXml(ZvHostSurface* host, ZvWidget* owner, const char* title, ZvDialogParams* params);
  // The same from a description already in memory (length bytes).
  int LoadGuiXmlText(ZvHostSurface* host, ZvWidget* owner, const char* title,
                     ZvDialogParams* params, const char* text, uint32_t length);
  // Scale factors, fonts and the params' out fields for the host's size.
  int Layout(ZvDialogParams* params);
  // One item's rectangle in host pixels; *fontHeight scaled with the
  // vertical factor when not 0.
  void ScaleItemRect(const ZvDialogParams* params, int32_t* x, int32_t* y, int32_t* w, int32_t* h,
                     int32_t scaleX, int32_t scaleY, int32_t* fontHeight) const;
  // The gadgets of the items, children of clientArea. 1 when every one was
  // made.
  int CreateGadgets(const std::vector<ZvGuiXmlItem>& items, ZvWidget* clientArea, ZvFont* font,
                    void* context, int32_t scaleX, int32_t scaleY, ZvDialogParams* params);
  // The factory: the gadget of one item, or null.
  ZvGadget* BuildGadgets(const ZvGuiXmlItem& item, const ZvGadgetRecord& record);
  // A list gadget from record placed at (x, y, w, h), stored in *holder; 0 or
  // -998.
  static int32_t CreateListGadget(ZvGadget_List** holder, ZvHostSurface* host,
                                  const ZvListRecord& record, int32_t x, int32_t y, int32_t w,
                                  int32_t h);

  // Centres the dialog on the host (unless a stored position exists and the
  // centre-only flag is clear) and shows it again when CanShow answers 1.
  void SavePosition();

  // Runs the dialog modally: the focus goes to its focused gadget, the
  // host's modal count rises, and queued input is delivered here every
  // 10 ms until the dialog is done (posted messages wait). Asked on the
  // window's UI thread it also keeps the window going; on a thread that is
  // neither, it waits while the component thread delivers. 1 when it ran
  // until done; 0 when it did not run (modal dialogs not yet enabled by the
  // application, no application context, the host shutting down or
  // quitting) or a shutdown ended it: the dialog's result is then no answer
  // and runners answer cancel.
  int RunModal();
  // Runners: adds the dialog to the host's root at z-order 0 and runs it.
  // The caller keeps its own reference, reads the result and releases it;
  // the tree's reference goes with the close message (a dialog that did not
  // run is taken out of the tree at once). RunModal's answer.
  int RunAsChildOfRoot();
  void MarkDone() { done_.store(1); }
  bool IsDone() const { return done_.load() != 0; }
  // The close protocol (once): hides, marks done, posts message 1 with the
  // dialog to its owner (to itself without one, so that it is still
  // released).
  void Close();
  ZvWidget* GetOwner() const { return owner_; }
  void SetTitle(const char* text);
  const char* GetTitle() const { return title_; }
  // The first gadget whose name equals name exactly, or null.
  ZvGadget* FindGadget(const char* name);
  // 0, or -999 when the gadget is not the dialog's or may not take the focus.
  int32_t SetFocus(ZvGadget* gadget);
  using ZvWidget::SetFocus;
  // From the gadget by +1 or -1 in array order (wrapping) to the next that
  // may take the focus (none: the focus stays); 0, or -999 for a gadget
  // that is not the dialog's.
  int32_t MoveFocus(ZvWidget* from, int32_t direction);
  // Spatially from the focused gadget (ZV_FOCUS_*): the nearest gadget in
  // line, wrapping round the dialog's edges. The gadget that has the focus
  // then, or null when the host's focus is on none of the dialog's.
  ZvGadget* MoveFocusDirection(int32_t direction);
  // The first gadget that may take the focus gets it; the first gadget (or
  // null) when none may.
  ZvGadget* FocusFirst();
  ZvGadget* GetFocusedGadget();
  void EnsureVisible(ZvGadget* gadget);
  // Calls fn with each gadget in array order; -999 without gadgets.
  int32_t ForEachGadget(void (*fn)(ZvGadget* gadget, void* context), void* context);
  // The catalogue text of a number, or null without a catalogue.
  const char* GetString(int32_t id);
  void SetEdited() { edited_ = 1; }
  bool IsEdited() const { return edited_ != 0; }
  // Pushes the dialog on the application context's dialog stack (the soft
  // keys reach it); the destructor pops it.
  void JoinDialogStack();

  int32_t GetGadgetCount() const { return gadgetCount_; }
  ZvGadget* GetGadget(int32_t index) const;
  ZvGadget* GetCancelButton() const { return cancelButton_; }
  ZvGadget* GetOkButton() const { return okButton_; }
  ZvWidget* GetClientArea() const { return clientArea_; }
  ZvFont* GetGadgetFont() const { return gadgetFont_; }
  ZvFont* GetTitleFont() const { return titleFont_; }
  ZvColour GetBackground() const { return background_; }
  bool FillsBackground() const { return backgroundFill_ != 0; }
  int32_t GetDesignWidth() const { return designWidth_; }
  int32_t GetDesignHeight() const { return designHeight_; }
  const ZvGuiXmlDescription* GetDescription() const { return description_; }
  void SetCentreOnly(bool on) { centreOnly_ = on ? 1 : 0; }

  // The application context of a host (its adaptor's resources), or null.
  static QelContext* AppContextOf(ZvHostSurface* host);

 private:
  // May the gadget at index take the focus now.
  bool MayFocus(int32_t index);
  int32_t IndexOf(ZvWidget* w) const;
  // Records and shows the focus on the gadget at index.
  void GiveFocus(int32_t index);
  // A text that begins with a digit is the catalogue's text of its number.
  const char* Resolve(const char* text);
  void ChooseVariant(ZvDialogParams* params);
  void ReleaseGadgets();

  ZvGuiXmlDescription* description_ = nullptr;
  ZvWidget* clientArea_ = nullptr;  // a child: the tree holds it
  ZvWidget* owner_ = nullptr;
  char title_[ZV_GUIXML_MAX_TITLE + 1] = {};
  uint8_t backgroundFill_ = 0;
  ZvFont* gadgetFont_ = nullptr;
  ZvFont* titleFont_ = nullptr;
  int32_t backgroundWidth_ = 0;
  int32_t backgroundHeight_ = 0;
  ZvColour background_ = 0xEEEEEE;
  int32_t skinFontHeight_ = 0;
  int32_t gadgetCount_ = 0;
  ZvGadget** gadgets_ = nullptr;      // gadgetCount_ + 1 entries, each with a reference
  uint8_t* candidates_ = nullptr;     // the item type of each gadget that may focus
  ZvWidget* previousFocus_ = nullptr;
  ZvStringResource* catalogue_ = nullptr;
  ZvGadget* cancelButton_ = nullptr;
  ZvGadget* okButton_ = nullptr;
  int32_t designWidth_ = 0;
  int32_t designHeight_ = 0;
  uint8_t edited_ = 0;
  ZvGadget* focused_ = nullptr;
  uint8_t centreOnly_ = 0;
  std::atomic<uint8_t> done_{0};  // read by a modal wait on another thread
  uint8_t closed_ = 0;
  uint8_t onStack_ = 0;
  uint32_t dialogFlags_ = 0;
};
