#pragma once
// Gadgets: the skinnable controls dialogs are made of. ZvGadget is a widget
// with a target, the widget (normally its dialog) that receives the keys
// the gadget does not use, and a small property interface. Here also the
// simple gadgets: ZvGadget_Button (label or skin images, presets, web
// links), ZvGadget_Checkbox, ZvGadget_Radio, ZvGadget_Frame, ZvGadget_Text,
// ZvGadget_TextArea and ZvGadget_Picture. The list (gui/zv_gadget_list.h)
// and the edit field (gui/zv_gadget_edit_text.h) have files of their own.
//
// Everything runs on the component thread except Paint, which runs on the
// UI thread under the host's paint lock. What a paint reads through a
// pointer (texts, images) is replaced under that lock, so a paint never
// reads a freed buffer.
//
// Creation is two-phase, from a ZvGadgetRecord: each class's Create returns
// the gadget or null, and a gadget that was made is a child of the record's
// parent, which holds its only reference.

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/zv_catalog.h"
#include "foundation/zv_mutex.h"
#include "foundation/zv_string.h"
#include "gui/zv_graphics_context.h"
#include "gui/zv_gui_xml.h"
#include "gui/zv_widget.h"

class ZvDialog;
class ZvFont;
class ZvGuiAdaptor;
class ZvImage;

// What a dialog's factory hands each gadget class. Colours are taken only
// when their bit (or ZV_COLOUR_ALL) is set in flags; otherwise the class's
// default stays.
struct ZvGadgetRecord {
  uint32_t flags = 0;  // ZV_COLOUR_* bits
  ZvWidget* parent = nullptr;
  const char* text = nullptr;
  ZvFont* font = nullptr;   // the dialog's gadget font (not owned)
  int32_t fontHeight = 0;   // the item's own font height; 0: the dialog's font
  ZvColour c1 = 0;
  ZvColour c2 = 0;
  ZvColour c3 = 0xFFFFFF;
  ZvColour c4 = 0xFFFFFF;
  int32_t c5 = 0;
  int32_t value = 0;
  int32_t style = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  ZvGadgetAction action = nullptr;  // press, change or notification callback
  void* context = nullptr;          // its context word
  ZvWidget* messageTarget = nullptr;  // notifications are posted here without an action
  // Lists.
  int32_t listItemDepth = 0;
  int32_t listSeparatorFlag = 0;
  ZvColour listSeparatorColour = 0;
  ZvColour listBorderColour = ZV_NO_COLOUR;
  // Sliders, knobs and x/y pads.
  int32_t position = 0;         // initial position
  uint8_t inPlace = 0;          // a knob with style 1
  ZvColour underlayColour = 0;  // the item's sliderbackgroundcolour
  const char* text2 = nullptr;  // the x/y pad's pointer image
  // Pictures: a ready image (the picture holds a reference) instead of a path.
  ZvImage* image = nullptr;
};

class ZvGadget : public ZvWidget {
 public:
  ZvGadget() = default;
  ~ZvGadget() override = default;
  const char* GetClassName() const override { return "ZvGadget"; }

  // Hands the key to the target (0 without one).
  int HandleEvent(ZvKeyEvent* event) override;
  // The base answers null (ZvWidget answers "").
  const char* GetText() override { return nullptr; }

  // Property 1: 1 when the gadget takes the focus. arg is read by the ids
  // that set something; the base answers 0.
  virtual int32_t GetProperty(int32_t id, int32_t arg = 0);
  virtual int32_t SetProperty(int32_t id, int32_t value);
  // Button 1, slider 4, checkbox 5, radio 6, knob 9, x/y pad 12; else 0.
  virtual int32_t GetTypeCode() { return 0; }
  // 1 when the text was taken; the base takes none.
  virtual int SetText(const char* text);
  // The dialog's default action (escape activates its cancel button).
  using ZvWidget::Activate;
  virtual void Activate(int32_t code);
  // 1 when the gadget may be shown after its dialog is placed.
  virtual int CanShow() { return 1; }

  ZvWidget* GetTarget() const { return target_; }
  void SetTarget(ZvWidget* target) { target_ = target; }
  // From the target up the chain of targets: NotifyTarget(argument) on each
  // while the call answers non-zero.
  void NotifyTargetChain(intptr_t argument);
  // The target when it is a dialog, else null.
  ZvDialog* GetTargetDialog();

 protected:
  // Common end of every set-up: enabled (or not), a child of the record's
  // parent at z-order 0 (which takes the creation reference), positioned
  // and sized.
  void FinishSetup(const ZvGadgetRecord& record, bool enabled);
  // The host's paint lock (nothing without a host): held while a buffer the
  // paint reads is replaced.
  ZvMutex* PaintLock();
  ZvGuiAdaptor* Adaptor();
  // The dialog's font again (one more reference), or the font of the
  // record's own height.
  ZvFont* FontOf(const ZvGadgetRecord& record, bool ownHeight);

  ZvWidget* target_ = nullptr;
};

// Holds the host's paint lock of a gadget for a scope.
class ZvPaintGuard {
 public:
  explicit ZvPaintGuard(ZvMutex* lock) : lock_(lock) {
    if (lock_) lock_->Lock();
  }
  ~ZvPaintGuard() {
    if (lock_) lock_->Unlock();
  }
  ZvPaintGuard(const ZvPaintGuard&) = delete;
  ZvPaintGuard& operator=(const ZvPaintGuard&) = delete;

 private:
  ZvMutex* lock_;
};

// The focus colour: the skin's setting 3 when its setting 2 is 1, else red.
ZvColour ZvGadget_FocusColour(ZvGuiAdaptor* adaptor);
// Draws the whole text at (x, y) unless the colour is no colour.
void ZvGadget_DrawText(ZvGraphicsContext* gc, ZvFont* font, const char* text, int32_t x, int32_t y,
                       ZvColour colour);

// ---------------------------------------------------------------------------

// The images of the button presets live below this folder of the skin.
constexpr const char* ZV_BUTTON_RES = "<skin>/corvastrelle/gadgets/res/";

class ZvGadget_Button : public ZvGadget {
 public:
  // A button from the record (its text is parsed as below; a null text
  // fails), or null.
  static ZvGadget_Button* Create(ZvHostSurface* host, const ZvGadgetRecord& record);

  ~ZvGadget_Button() override;
  const char* GetClassName() const override { return "ZvGadget_Button"; }

  void Paint(ZvGraphicsContext* gc) override;
  int OnPointerMove(ZvMouseEvent* event) override;
  int OnPointerDown(ZvMouseEvent* event) override;
  int OnPointerUp(ZvMouseEvent* event) override;
  void OnFocusLost() override;
  // 32, '5' and the action key press and fire; the rest go to the target.
  int HandleEvent(ZvKeyEvent* event) override;
  // Releases a button a key left pressed.
  int HandleKeyOther(ZvKeyEvent* event) override;
  int32_t GetProperty(int32_t id, int32_t arg = 0) override;
  int32_t GetTypeCode() override { return 1; }
  // The other text when there is one, else the label.
  const char* GetText() override;
  // A label followed by options, each after a ';': "bu=" the up image,
  // "bd=" the down image (a path without "<skin>" gets "<skin>/" in front; a
  // second one replaces the first), "ot=" the other text, "url=" a web
  // link. "ok" (any case but "OK", the preset's own label) and the other
  // preset names as written stand for their preset ("Save", "Cancel", ...).
  // 0 for a null text, else 1.
  int SetText(const char* text) override;
  // Press, fire and release.
  void Activate(int32_t code) override;
  // Upper- or lower-cases the other text when there is one, else the label.
  void ToUpper();
  void ToLower();

  // Fires: opens the link when there is one (after the user's yes), else
  // calls the press action.
  void Fire();

  const char* GetLabel() const { return label_.c_str(); }
  const char* GetOtherText() const { return otherText_.c_str(); }
  const char* GetLink() const { return link_.c_str(); }
  ZvImage* GetUpImage() const { return upImage_; }
  ZvImage* GetDownImage() const { return downImage_; }
  bool IsPressed() const { return pressed_ != 0; }
  ZvColour GetFocusColour() const { return focusColour_; }

 private:
  // Replaces an image slot from a path (under the paint lock); a path that
  // does not load leaves no image of that kind.
  void ReplaceImage(ZvImage** slot, const char* path);
  void SetPressed(uint8_t pressed);

  ZvString label_;
  ZvFont* font_ = nullptr;
  ZvColour textColour_ = 0;
  ZvColour colour2_ = 0;
  ZvColour background_ = 0xFFFFFF;
  ZvGadgetAction press_ = nullptr;
  void* pressContext_ = nullptr;
  uint8_t pressed_ = 0;
  ZvImage* upImage_ = nullptr;
  ZvImage* downImage_ = nullptr;
  uint8_t armed_ = 0;  // dragged out while pressed: coming back presses again
  int32_t fontHeight_ = 0;
  ZvColour focusColour_ = 0xFF0000;
  ZvString otherText_;
  ZvString link_;
};

// The checkbox, and the radio (same behaviour, round look). A radio does
// not clear the other radios: grouping is its dialog's business.
class ZvGadget_Checkbox : public ZvGadget {
 public:
  // Null without a text.
  static ZvGadget_Checkbox* Create(ZvHostSurface* host, const ZvGadgetRecord& record);

  ~ZvGadget_Checkbox() override;
  const char* GetClassName() const override { return "ZvGadget_Checkbox"; }

  void Paint(ZvGraphicsContext* gc) override;
  // Takes the focus and toggles.
  int OnPointerDown(ZvMouseEvent* event) override;
  void OnFocusLost() override {}
  // 32, '5' and the action key toggle, then still go to the target.
  int HandleEvent(ZvKeyEvent* event) override;
  int32_t GetProperty(int32_t id, int32_t arg = 0) override;
  int32_t GetTypeCode() override { return 5; }
  const char* GetText() override { return label_.c_str(); }
  int SetText(const char* text) override;

  void SetChecked(int32_t value);
  int32_t GetChecked() const { return checked_; }
  ZvColour GetFocusColour() const { return focusColour_; }

 protected:
  // The image folder below "<skin>/corvastrelle/gadgets/".
  virtual const char* ImageFolder() const { return "checkbox"; }
  virtual bool IsRadio() const { return false; }
  int Setup(ZvHostSurface* host, const ZvGadgetRecord& record);
  void Toggle();

 private:
  ZvString label_;
  ZvFont* font_ = nullptr;
  ZvColour labelColour_ = 0;
  ZvColour outline_ = 0;
  ZvColour fill_ = 0xFFFFFF;
  ZvGadgetAction change_ = nullptr;
  void* changeContext_ = nullptr;
  int32_t checked_ = 0;
  ZvColour focusColour_ = 0xFF0000;
  ZvImage* checkedImage_ = nullptr;
  ZvImage* uncheckedImage_ = nullptr;
};

class ZvGadget_Radio : public ZvGadget_Checkbox {
 public:
  static ZvGadget_Radio* Create(ZvHostSurface* host, const ZvGadgetRecord& record);
  const char* GetClassName() const override { return "ZvGadget_Radio"; }
  int32_t GetTypeCode() override { return 6; }

 protected:
  const char* ImageFolder() const override { return "radio"; }
  bool IsRadio() const override { return true; }
};

// A captioned frame of one or two lines. It never takes the focus or the pen.
class ZvGadget_Frame : public ZvGadget {
 public:
  static ZvGadget_Frame* Create(ZvHostSurface* host, const ZvGadgetRecord& record);
  ~ZvGadget_Frame() override;
  const char* GetClassName() const override { return "ZvGadget_Frame"; }
  void Paint(ZvGraphicsContext* gc) override;
  const char* GetText() override { return caption_.c_str(); }
  int SetText(const char* text) override;

 private:
  ZvString caption_;
  ZvFont* font_ = nullptr;
  ZvColour captionColour_ = 0;
  ZvColour outer_ = 0;
  ZvColour inner_ = 0xFFFFFF;
  int32_t lines_ = 2;
  int32_t fontHeight_ = 0;
};

using ZvTextDrawCallback = void (*)(ZvGraphicsContext* gc, ZvGadget* gadget, void* context);
using ZvTextPressCallback = int (*)(ZvMouseEvent* event, ZvGadget* gadget, void* context);

// A line of text. c5 holds its alignment (ZV_TEXT_* flags; 0 means
// vertically centred).
class ZvGadget_Text : public ZvGadget {
 public:
  static ZvGadget_Text* Create(ZvHostSurface* host, const ZvGadgetRecord& record);
  ~ZvGadget_Text() override;
  const char* GetClassName() const override { return "ZvGadget_Text"; }
  void Paint(ZvGraphicsContext* gc) override;
  // The press callback's answer; 0 without one.
  int OnPointerDown(ZvMouseEvent* event) override;
  // 2 c1, 4 c2, 8 c3, 16 c4, 32 c5; else 0.
  int32_t GetProperty(int32_t id, int32_t arg = 0) override;
  const char* GetText() override { return text_.c_str(); }
  int SetText(const char* text) override;
  // With a draw callback, Paint calls it instead of drawing the text.
  void SetDrawCallback(ZvTextDrawCallback callback, void* context);
  void SetPressCallback(ZvTextPressCallback callback, void* context);

 private:
  ZvString text_;
  ZvFont* font_ = nullptr;
  ZvColour colour_ = 0;
  int32_t align_ = ZV_TEXT_VCENTRE;
  ZvColour c2_ = 0;
  ZvColour c3_ = 0;
  ZvColour c4_ = 0;
  int32_t c5_ = 0;
  ZvTextDrawCallback draw_ = nullptr;
  void* drawContext_ = nullptr;
  ZvTextPressCallback press_ = nullptr;
  void* pressContext_ = nullptr;
};

// Word-wrapped lines. An empty line ends the text: nothing after it is drawn.
// A text longer than its box scrolls: a bar at its right shows where it
// is, and it takes the focus (outlined), where Up and Down move it a line,
// Page Up and Page Down a box less a line, Home and End to either end (Up
// at the top and Down at the end go on to the dialog, which moves the
// focus); a drag of the pen moves it with the pen. A new text starts at
// its top.
class ZvGadget_TextArea : public ZvGadget {
 public:
  static ZvGadget_TextArea* Create(ZvHostSurface* host, const ZvGadgetRecord& record);
  ~ZvGadget_TextArea() override;
  const char* GetClassName() const override { return "ZvGadget_TextArea"; }
  void Paint(ZvGraphicsContext* gc) override;
  const char* GetText() override { return text_.c_str(); }
  int SetText(const char* text) override;
  // Property 1 (takes the focus): 1 while the text is longer than the box.
  int32_t GetProperty(int32_t id, int32_t arg = 0) override;
  int HandleEvent(ZvKeyEvent* event) override;
  int OnPointerDown(ZvMouseEvent* event) override;
  int OnPointerMove(ZvMouseEvent* event) override;
  int OnPointerUp(ZvMouseEvent* event) override;
  // The first line shown, and the most it can be (0: the text fits).
  int32_t GetScroll() const { return scroll_.load(); }
  int32_t MaxScroll();

 private:
  struct Line {
    size_t offset;  // bytes into the text
    int32_t chars;
  };
  // The text's lines at the width it wraps to (less the bar's room when
  // it does not fit); the caller holds the paint lock.
  std::vector<Line> Layout(bool* scrolls);
  int32_t LineStep() const { return lineHeight_ + 2; }
  // Whole lines the box shows.
  int32_t RowsShown() const;
  // Moves the first line shown to line (bounded); true when it moved.
  bool ScrollTo(int32_t line);

  ZvString text_;
  ZvFont* font_ = nullptr;
  ZvColour colour_ = 0;
  ZvColour focusColour_ = 0xFF0000;
  int32_t lineHeight_ = 0;
  std::atomic<int32_t> scroll_{0};
  // A drag: where the pen went down and the first line shown then.
  int32_t dragY_ = 0;
  int32_t dragScroll_ = 0;
  bool dragging_ = false;
};

// An image from a path with options after ';' ("stretch=1" stretches it to
// the gadget), or a ready image. A size of 0 takes the image's.
class ZvGadget_Picture : public ZvGadget {
 public:
  // Null without a path and without an image.
  static ZvGadget_Picture* Create(ZvHostSurface* host, const ZvGadgetRecord& record);
  ~ZvGadget_Picture() override;
  const char* GetClassName() const override { return "ZvGadget_Picture"; }
  void Paint(ZvGraphicsContext* gc) override;
  // A caption drawn over the image at (x, y).
  void SetCaption(int32_t x, int32_t y, const char* text);
  // Shows another image (the picture holds a reference; null shows none),
  // drawn as the options of the path said.
  void SetImage(ZvImage* image);

  ZvImage* GetImage() const { return image_; }
  bool IsStretched() const { return stretch_ != 0; }

 private:
  char path_[256] = {};
  ZvFont* captionFont_ = nullptr;
  ZvColour captionColour_ = 0;
  ZvImage* image_ = nullptr;
  uint8_t stretch_ = 0;
  int32_t captionX_ = 0;
  int32_t captionY_ = 0;
  ZvString caption_;
};
