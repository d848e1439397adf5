#pragma once
// ZvGadget_EditText: the one-line text field of dialogs. It keeps UTF-8 text
// with a caret counted in characters, scrolls the text sideways so the
// caret stays inside, takes printable characters from the keys, and hands
// longer editing to the text entry (ZvTextEntryDialog): a tap opens it at
// once, the action key opens it on a small host (below 400 x 400) and on a
// larger one sends 32052 to the field's action or message target instead.
//
// The characters it takes are the letters, digits, punctuation and the
// space of the "C.UTF-8" locale's classes, whatever the user's locale.

#include <cstdint>
#include <memory>

#include "gui/zv_gadget.h"

// The host side below which the action key opens the text entry.
constexpr int32_t ZV_EDIT_SMALL_HOST = 400;

class ZvGadget_EditText : public ZvGadget {
 public:
  // A field from the record (its text, or empty), or null.
  static ZvGadget_EditText* Create(ZvHostSurface* host, const ZvGadgetRecord& record);

  ~ZvGadget_EditText() override;
  const char* GetClassName() const override { return "ZvGadget_EditText"; }

  void Paint(ZvGraphicsContext* gc) override;
  // Takes the focus, puts the caret under the pen and opens the text entry.
  int OnPointerDown(ZvMouseEvent* event) override;
  void OnFocusLost() override {}
  int HandleEvent(ZvKeyEvent* event) override;
  // 1: editable; else 0.
  int32_t GetProperty(int32_t id, int32_t arg = 0) override;
  // 1 sets editable; 0.
  int32_t SetProperty(int32_t id, int32_t value) override;
  const char* GetText() override { return text_.get(); }
  // A copy of text (null changes nothing), the caret at its end, the
  // scroll at 0; 1 (a failed copy keeps the old text).
  int SetText(const char* text) override;

  // The characters of the text that fit in x + scroll pixels (0..length).
  int32_t CaretIndexAt(int32_t x);
  int32_t GetCaret() const { return caret_; }
  // Clamped to 0..length; the caret.
  int32_t SetCaret(int32_t index);
  // Inserts at the caret a character the filter takes: 0; -999 when it is
  // refused, -998 when memory runs out.
  int32_t InsertChar(int32_t code);
  // direction >= 0: the character at the caret, else the one before it. 0,
  // or -999 past either end.
  int32_t Delete(int32_t direction);

  int32_t GetByteLength() const { return byteLength_; }
  int32_t GetCharCount() const { return charCount_; }
  int32_t GetScroll() const { return scroll_; }
  bool IsEditable() const { return editable_ != 0; }

  // The filter: below 32000, a letter, digit, punctuation or the space, and
  // printable.
  static bool AcceptsChar(int32_t code);

 private:
  // Replaces the text by a new buffer (under the paint lock).
  void Adopt(std::unique_ptr<char[]> text, int32_t bytes);
  // Sends a code to the action, else posts it to the message target.
  void Notify(int32_t code);
  // The text entry over the current text; a confirmed text replaces it.
  void OpenTextEntry();
  void MarkEdited();
  // The caret's pixel offset: 1 + the width of the characters before it.
  int32_t CaretPixel();
  // The first character shown, the scroll moved onto its start (under the
  // paint lock).
  int32_t FirstShownChar();

  ZvWidget* messageTarget_ = nullptr;
  std::unique_ptr<char[]> text_;
  int32_t byteLength_ = 0;
  int32_t charCount_ = 0;
  ZvFont* font_ = nullptr;
  int32_t fontHeight_ = 0;
  uint8_t editable_ = 1;
  ZvColour textColour_ = 0;
  int32_t caret_ = 0;
  ZvGadgetAction notify_ = nullptr;
  void* notifyContext_ = nullptr;
  int32_t scroll_ = 0;
  ZvColour focusColour_ = 0xFF0000;
};
