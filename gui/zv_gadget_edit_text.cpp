/*
 * Edits one line of UTF-8 text by building a whole new buffer for each change and handing it to
 * Adopt, which keeps the byte length and character count in step with it. Keys and pen presses
 * lead to InsertChar, Delete, SetCaret or the text entry, and successful edits are reported to the
 * dialog through MarkEdited. The caret counts characters while the buffer is indexed in bytes, so
 * edits convert first. Apart from SetText, which resets the scroll, it is Paint that moves the
 * scroll to follow the caret.
 */
#include "gui/zv_gadget_edit_text.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/zv_string.h"
#include "gui/zv_dialog.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"
#include "gui/zv_text_entry.h"

namespace {

// The classes of "C.UTF-8" whatever the user's locale ("C" when the system
// lacks it: then only ASCII passes).
locale_t CharClasses() {
  // Built once on first use, which the language makes thread-safe, and never freed. It stays null
  // if both locales fail, and AcceptsChar then falls back to plain ASCII.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

// Takes the byte count instead of measuring, so text must hold at least that many readable bytes.
// Null means out of memory.
std::unique_ptr<char[]> Copy(const char* text, size_t bytes) {
  std::unique_ptr<char[]> b(new (std::nothrow) char[bytes + 1]);
  if (b) {
    std::memcpy(b.get(), text, bytes);
    b[bytes] = '\0';
  }
  return b;
}

}  // namespace

bool ZvGadget_EditText::AcceptsChar(int32_t code) {
  // Codes from ZV_KEY_UP upwards are command keys, so they stop here before the class tests.
  if (code < 0 || code >= ZV_KEY_UP) return false;
  locale_t loc = CharClasses();
  if (!loc) return code >= 0x20 && code < 0x7F;
  const auto c = static_cast<wint_t>(code);
  const bool kind = iswalnum_l(c, loc) || iswpunct_l(c, loc) || code == ' ';
  return kind && iswprint_l(c, loc);
}

ZvGadget_EditText* ZvGadget_EditText::Create(ZvHostSurface* host, const ZvGadgetRecord& record) {
  auto* e = new (std::nothrow) ZvGadget_EditText;
  if (!e) return nullptr;
  if (!e->Attach(host)) {
    e->Destroy(1);
    return nullptr;
  }
  e->messageTarget_ = record.messageTarget;
  if (record.flags & (ZV_COLOUR_ALL | ZV_COLOUR_C1)) e->textColour_ = record.c1;
  const char* text = record.text ? record.text : "";
  e->text_ = Copy(text, std::strlen(text));
  if (!e->text_) {
    e->Release();
    return nullptr;
  }
  e->byteLength_ = static_cast<int32_t>(std::strlen(text));
  e->charCount_ = ZvUtf8_CharCount(text);
  e->notify_ = record.action;
  e->notifyContext_ = record.context;
  e->focusColour_ = ZvGadget_FocusColour(e->Adaptor());
  e->font_ = e->FontOf(record, false);
  e->fontHeight_ = e->font_ ? e->font_->GetHeight() : 0;
  e->FinishSetup(record, true);
  return e;
}

ZvGadget_EditText::~ZvGadget_EditText() {
  if (font_) font_->Release();
}

// Buffer, byte length and character count change together, so code holding the lock never sees a
// mix of old and new. The old buffer is kept in a local outside the locked block and freed once
// the lock is released. The caret is left alone, so callers must set it to suit the new text.
void ZvGadget_EditText::Adopt(std::unique_ptr<char[]> text, int32_t bytes) {
  std::unique_ptr<char[]> old;
  {
    ZvPaintGuard g(PaintLock());
    old = std::move(text_);
    text_ = std::move(text);
    byteLength_ = bytes;
    charCount_ = ZvUtf8_CharCount(text_.get());
  }
}

int ZvGadget_EditText::SetText(const char* text) {
  if (!text) return 1;
  const size_t bytes = std::strlen(text);
  std::unique_ptr<char[]> copy = Copy(text, bytes);
  if (!copy) return 1;
  Adopt(std::move(copy), static_cast<int32_t>(bytes));
  {
    ZvPaintGuard g(PaintLock());
    caret_ = charCount_;
    scroll_ = 0;
  }
  Invalidate();
  return 1;
}

int32_t ZvGadget_EditText::CaretIndexAt(int32_t x) {
  if (!font_) return 0;
  ZvPaintGuard g(PaintLock());
  const int64_t width = int64_t{x} + scroll_;
  const int32_t fit =
      width < 0 ? 0 : font_->CharsThatFit(text_.get(), static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX)));
  return std::min(std::max(fit, 0), charCount_);
}

int32_t ZvGadget_EditText::SetCaret(int32_t index) {
  const int32_t c = std::min(std::max(index, 0), charCount_);
  if (c != caret_) {
    {
      ZvPaintGuard g(PaintLock());
      caret_ = c;
    }
    Invalidate();
  }
  return caret_;
}

int32_t ZvGadget_EditText::InsertChar(int32_t code) {
  if (!AcceptsChar(code)) return ZV_ERR_ARG;
  char bytes[8];
  const int32_t n =
      static_cast<int32_t>(ZvUtf8_Encode(static_cast<uint32_t>(code), bytes) - bytes);
  if (n < 1) return ZV_ERR_ARG;
  const char* old = text_.get();
  // The caret counts characters, the copies count bytes. With "ab", caret 1 and a two-byte
  // character, at is 1, the new buffer takes 2 + 2 + 1 = 5 bytes, and the tail copy moves 'b' and
  // the terminator.
  const int32_t at = ZvUtf8_BytesOfChars(old, caret_);
  std::unique_ptr<char[]> b(new (std::nothrow) char[static_cast<size_t>(byteLength_) + n + 1]);
  if (!b) return ZV_ERR_NOMEM;
  std::memcpy(b.get(), old, static_cast<size_t>(at));
  std::memcpy(b.get() + at, bytes, static_cast<size_t>(n));
  std::memcpy(b.get() + at + n, old + at, static_cast<size_t>(byteLength_ - at) + 1);
  Adopt(std::move(b), byteLength_ + n);
  {
    ZvPaintGuard g(PaintLock());
    ++caret_;
  }
  Invalidate();
  return ZV_OK;
}

int32_t ZvGadget_EditText::Delete(int32_t direction) {
  // Deleting forwards leaves the caret in place, deleting backwards takes one off it at the end.
  // For "aéb" with caret 2 and direction -1, victim is 1, bytes 1 and 2 go, and the length falls
  // from 4 to 2.
  const int32_t victim = direction >= 0 ? caret_ : caret_ - 1;
  if (charCount_ == 0 || victim < 0 || victim >= charCount_) return ZV_ERR_ARG;
  const char* old = text_.get();
  const int32_t from = ZvUtf8_BytesOfChars(old, victim);
  const int32_t to = ZvUtf8_BytesOfChars(old, victim + 1);
  std::unique_ptr<char[]> b(new (std::nothrow) char[static_cast<size_t>(byteLength_ - (to - from)) + 1]);
  if (!b) return ZV_ERR_NOMEM;
  std::memcpy(b.get(), old, static_cast<size_t>(from));
  std::memcpy(b.get() + from, old + to, static_cast<size_t>(byteLength_ - to) + 1);
  Adopt(std::move(b), byteLength_ - (to - from));
  if (direction < 0) {
    ZvPaintGuard g(PaintLock());
    --caret_;
  }
  Invalidate();
  return ZV_OK;
}

void ZvGadget_EditText::MarkEdited() {
  if (ZvDialog* d = GetTargetDialog()) d->SetEdited();
}

void ZvGadget_EditText::Notify(int32_t code) {
  // The action wins over the message target; with neither set the code is dropped.
  if (notify_) {
    notify_(this, notifyContext_, code);
  } else if (messageTarget_ && GetHost()) {
    GetHost()->PostMessage(code, messageTarget_, this);
  }
}

void ZvGadget_EditText::OpenTextEntry() {
  ZvTextEntryRequest request;
  const std::unique_ptr<char[]> initial = Copy(text_.get(), static_cast<size_t>(byteLength_));
  if (!initial) return;
  request.initialText = initial.get();
  if (ZvTextEntryDialog(nullptr, nullptr, &request) != 1) return;
  SetText(request.text);
  // The entry's result buffer is owned here, and SetText has already taken its copy.
  delete[] request.text;
  MarkEdited();
}

int ZvGadget_EditText::HandleEvent(ZvKeyEvent* event) {
  const int32_t k = event->keyCode;
  switch (k) {
    case ZV_KEY_ACTION: {
      const ZvSize host = GetHost() ? GetHost()->GetSize() : ZvSize{};
      if ((host.width < ZV_EDIT_SMALL_HOST && host.height < ZV_EDIT_SMALL_HOST) ||
          event->flags[3] == 1) {
        // The extra reference keeps the field alive until OpenTextEntry has finished with its
        // members, even if its dialog lets go of it meanwhile.
        AddRef();
        OpenTextEntry();
        Release();
      } else {
        Notify(ZV_KEY_TEXT_ENTRY);
      }
      return 1;
    }
    case ZV_KEY_BACKSPACE:
    case 32044:
      if (Delete(-1) == ZV_OK) MarkEdited();
      return 1;
    case ZV_KEY_DELETE:
      if (Delete(1) == ZV_OK) MarkEdited();
      return 1;
    case ZV_KEY_LEFT:
      if (caret_ > 0) SetCaret(caret_ - 1);
      return 1;
    case ZV_KEY_RIGHT:
      if (caret_ < charCount_) SetCaret(caret_ + 1);
      return 1;
    case ZV_KEY_HOME:
      SetCaret(0);
      return 1;
    case ZV_KEY_END:
      SetCaret(charCount_);
      return 1;
    case ZV_KEY_UP:
    case ZV_KEY_DOWN:
      return ZvGadget::HandleEvent(event);
    default:
      break;
  }
  if (AcceptsChar(k)) {
    if (InsertChar(k) == ZV_OK) MarkEdited();
    return 1;
  }
  return ZvGadget::HandleEvent(event);
}

int ZvGadget_EditText::OnPointerDown(ZvMouseEvent* event) {
  SetFocus();
  const int32_t c = CaretIndexAt(event->localX);
  // This caret survives only if the entry isn't confirmed; a confirmed text goes through SetText,
  // which puts the caret at the end.
  if (c != caret_) SetCaret(c);
  AddRef();
  OpenTextEntry();
  Invalidate();
  Release();
  return 1;
}

int32_t ZvGadget_EditText::GetProperty(int32_t id, int32_t) { return id == 1 ? editable_ : 0; }

int32_t ZvGadget_EditText::SetProperty(int32_t id, int32_t value) {
  if (id == 1) {
    editable_ = value ? 1 : 0;
    Invalidate();
  }
  return 0;
}

int32_t ZvGadget_EditText::FirstShownChar() {
  if (!font_ || scroll_ <= 0) {
    scroll_ = 0;
    return 0;
  }
  // The first character that starts at or after the scroll, the scroll
  // moved onto its start.
  int32_t first = font_->CharsThatFit(text_.get(), scroll_);
  // With characters 8 pixels wide and a scroll of 20, two fit (16 pixels), 16 is short of 20, so
  // first becomes 3 and the scroll 24.
  if (font_->TextWidthN(text_.get(), first) < scroll_) ++first;
  first = std::min(first, charCount_);
  scroll_ = font_->TextWidthN(text_.get(), first);
  return first;
}

int32_t ZvGadget_EditText::CaretPixel() {
  if (!font_ || caret_ == 0) return 1;
  return 1 + font_->TextWidthN(text_.get(), caret_);
}

void ZvGadget_EditText::Paint(ZvGraphicsContext* gc) {
  const int32_t w = GetWidth();
  const int32_t h = GetHeight();
  gc->FillRect(0, 0, 0xFFFFFF, w, h);
  const int32_t c = CaretPixel();
  // The text scrolls so that the caret stays inside the field, by whole
  // characters: the first one shown starts at the field's left edge, and
  // only characters that fit whole are drawn, so no glyph shows cut in half
  // (a long path shows its end, beginning with a whole character).
  if (c - scroll_ <= 0 || c - scroll_ > w - 2) scroll_ = c < w - 2 ? 0 : c - w + 4;
  const int32_t first = FirstShownChar();
  if (font_) {
    const char* from = text_.get() + ZvUtf8_BytesOfChars(text_.get(), first);
    const int32_t room = w - 3;
    gc->PushClip(1, 1, w - 2, h - 2);
    gc->DrawTextInRect(font_, 2, 1, room, h - 2, from, font_->CharsThatFit(from, room),
                       ZV_TEXT_VCENTRE, textColour_);
    gc->PopClip();
  }
  const bool focused = HasFocus() != 0;
  // A field that isn't editable shows the line without focus too, in its own colour; an editable
  // one shows it only while focused.
  if (!editable_ || focused) {
    const int32_t x = c - scroll_;
    gc->DrawLine(x, 1, editable_ ? focusColour_ : 0x0000FF, x, h - 1);
  }
  gc->DrawRect(0, 0, 0x000000, w, h);
}
