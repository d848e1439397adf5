/*
 * Builds and runs the basic gadgets of a dialog: buttons, check boxes, radios, frames, texts,
 * scrolling text areas and pictures. A Create function attaches a new gadget to the host, fills it
 * from a ZvGadgetRecord and ends in FinishSetup, which places it under its parent with its font,
 * text and images already set. Setters for text, images and checked state swap what Paint reads
 * under the host's paint lock and then invalidate. Input handlers turn pointer and key events into
 * state changes and the record's callback, and unused keys travel on to the target widget. Fonts
 * and images are counted references that the destructors drop.
 */
#include "gui/zv_gadget.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "foundation/zv_context.h"
#include "gui/zv_dialog.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"
#include "mixer/qel_context.h"
#include "mixer/zv_web_link.h"

namespace {

constexpr int32_t kAllChars = 0x7FFFFFFF;
constexpr size_t kPathBuffer = 256;  // a button's or picture's path, with its NUL

// Folds ASCII letters only. The bytes of multi-byte characters pass unchanged, so UTF-8 text can
// go through it byte by byte.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Lower(s[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

// At most max bytes of s, cut on a character boundary.
std::string CutBytes(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  // s[n] is the first byte left out; while it is a UTF-8 continuation byte the cut lies inside a
  // character and moves back. With max 3, "ab" plus a two-byte character has its second byte at
  // s[3], so n drops to 2 and "ab" remains.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// A colour counts as given when its own bit or ZV_COLOUR_ALL is set, whatever its value, so 0 can
// be asked for. Otherwise the caller keeps the gadget's default colour.
bool Given(const ZvGadgetRecord& r, uint32_t bit) { return (r.flags & (ZV_COLOUR_ALL | bit)) != 0; }

// A row turns the text in name into a visible label and two image files, for the raised and the
// pressed state. Several names may share a label: "<<" and "Rewind" both give "Rewind" with
// rewind.png.
struct ButtonPreset {
  const char* name;
  const char* label;
  const char* up;
  const char* down;
};

// "ok" matches in any case except "OK", the others exactly as written.
const ButtonPreset kPresets[] = {
    {"ok", "OK", "ok.png", "ok_d.png"},
    {"Cancel", "Cancel", "cancel.png", "cancel_d.png"},
    {"Open", "Open", "open.png", "open_d.png"},
    {"Help", "Help", "help.png", "help_d.png"},
    {"About", "About", "about.png", "about_d.png"},
    {"Exit", "Exit", "exit.png", "exit_d.png"},
    {"Close", "Close", "close.png", "close_d.png"},
    {"Home", "Home", "home.png", "home_d.png"},
    {"Refresh", "Refresh", "refresh.png", "refresh_d.png"},
    {"Reset", "Reset", "qel/app/tools/gadgets/reset.png", "reset_d.png"},
    {"Up", "Up", "up.png", "up_d.png"},
    {"Down", "Down", "down.png", "down_d.png"},
    {"Save", "Save", "save.png", "save_d.png"},
    {"Save As", "Save As", "save.png", "save_d.png"},
    {"Play", "Play", "play.png", "play_d.png"},
    {"Stop", "Stop", "stop.png", "stop_d.png"},
    {"Rewind", "Rewind", "rewind.png", "rewind_d.png"},
    {"<<", "Rewind", "rewind.png", "rewind_d.png"},
    {"Forward", "Forward", "forward.png", "forward_d.png"},
    {">>", "Forward", "forward.png", "forward_d.png"},
    {"Export", "Export", "export.png", "export_d.png"},
    {"Import", "Import", "import.png", "import_d.png"},
};

// The preset a button text stands for, or the text itself.
std::string ExpandPreset(const char* text) {
  // "ok" in any case but the preset's own label "OK", which stays a label.
  const bool ok = std::strlen(text) == 2 && Lower(text[0]) == 'o' && Lower(text[1]) == 'k' &&
                  std::strcmp(text, "OK") != 0;
  // The first row is tested with the ok flag instead of strcmp, so the "ok" preset must stay first
  // in the table. "Ok" becomes the label "OK" followed by its bu= and bd= options, which SetText
  // then parses like any others.
  for (const ButtonPreset& p : kPresets) {
    if (&p == &kPresets[0] ? ok : std::strcmp(text, p.name) == 0)
      return std::string(p.label) + ";bu=" + ZV_BUTTON_RES + p.up + ";bd=" + ZV_BUTTON_RES + p.down;
  }
  return text;
}

// The web-link question goes through the application context's dialogs.
ZvLinkParent* LinkParentOf(ZvGuiAdaptor* adaptor) {
  // Each step may be missing, and the result is then null. It is also null when the host dialogs
  // object does not implement ZvLinkParent.
  ZvContext* zv = adaptor ? adaptor->GetResources() : nullptr;
  QelContext* qel = zv ? zv->qelContext : nullptr;
  return qel ? dynamic_cast<ZvLinkParent*>(qel->hostDialogs.get()) : nullptr;
}

bool IsTextBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'; }

}  // namespace

ZvStringResource* ZvStringResource::Create(ZvGuiAdaptor* adaptor, const char* name) {
  return adaptor ? adaptor->LoadStringResource(name) : nullptr;
}

// ---------------------------------------------------------------------------
// ZvGadget

int ZvGadget::HandleEvent(ZvKeyEvent* event) {
  // Fallback for the gadgets below: a key they do not use goes to the target widget, and without a
  // target it counts as unhandled (0).
  return target_ ? target_->HandleEvent(event) : 0;
}

int32_t ZvGadget::GetProperty(int32_t, int32_t) { return 0; }
int32_t ZvGadget::SetProperty(int32_t, int32_t) { return 0; }
int ZvGadget::SetText(const char*) { return 0; }
void ZvGadget::Activate(int32_t) {}

void ZvGadget::NotifyTargetChain(intptr_t argument) {
  // Bounded: a chain of targets that loops must not hang the component
  // thread.
  ZvWidget* t = target_;
  for (int depth = 0; t && depth < 64; ++depth) {
    // A target that answers 0 ends the walk. One that answers otherwise but is not a gadget has no
    // further target, so it is the last to be told.
    if (!t->NotifyTarget(argument)) break;
    auto* g = dynamic_cast<ZvGadget*>(t);
    t = g ? g->GetTarget() : nullptr;
  }
}

// Null without a target, and also when the target is some other kind of widget.
ZvDialog* ZvGadget::GetTargetDialog() { return dynamic_cast<ZvDialog*>(target_); }

// Called last by the Create paths, once colours, font and callbacks are set, because adding the
// gadget to its parent makes it part of the visible tree. Without a parent in the record it is
// only sized and placed.
void ZvGadget::FinishSetup(const ZvGadgetRecord& record, bool enabled) {
  SetEnabled(enabled ? 1 : 0);
  if (record.parent) record.parent->AddChild(this, 0);
  SetPosition(record.x, record.y);
  SetSize(record.w, record.h);
}

ZvMutex* ZvGadget::PaintLock() { return GetHost() ? &GetHost()->PaintLock() : nullptr; }

ZvGuiAdaptor* ZvGadget::Adaptor() { return GetHost() ? GetHost()->GetGuiAdaptor() : nullptr; }

// The order is the record's own height (only when ownHeight is set), then the record's font, then
// height 10. Buttons and pictures pass false, so a fontHeight in their record has no effect. The
// caller owns the returned font and releases it in its destructor; without an adaptor it is null.
ZvFont* ZvGadget::FontOf(const ZvGadgetRecord& record, bool ownHeight) {
  ZvGuiAdaptor* a = Adaptor();
  if (!a) return nullptr;
  if (ownHeight && record.fontHeight != 0) return a->GetFont(record.fontHeight);
  if (record.font) return a->GetFontFor(record.font);
  return a->GetFont(10);
}

// The skin's colour in setting 3 counts only while setting 2 is 1; with any other value, or
// without a skin, the fixed colour is used.
ZvColour ZvGadget_FocusColour(ZvGuiAdaptor* adaptor) {
  ZvSkin* skin = adaptor ? adaptor->GetSkin() : nullptr;
  if (skin && skin->GetSetting(2) == 1) return static_cast<ZvColour>(skin->GetSetting(3));
  return 0xFF0000;
}

void ZvGadget_DrawText(ZvGraphicsContext* gc, ZvFont* font, const char* text, int32_t x, int32_t y,
                       ZvColour colour) {
  if (gc && !ZvColour_IsNone(colour)) gc->DrawText(font, x, y, text, colour);
}

// ---------------------------------------------------------------------------
// ZvGadget_Button

ZvGadget_Button* ZvGadget_Button::Create(ZvHostSurface* host, const ZvGadgetRecord& record) {
  auto* b = new (std::nothrow) ZvGadget_Button;
  if (!b) return nullptr;
  // Attach comes before SetText because images named in the text are loaded through the adaptor,
  // which is reached through the host.
  if (!b->Attach(host)) {
    b->Destroy(1);
    return nullptr;
  }
  // A null text makes SetText answer 0, so a button cannot be created without a text; an empty one
  // is accepted.
  if (!b->SetText(record.text)) {
    b->Release();
    return nullptr;
  }
  if (Given(record, ZV_COLOUR_C1)) b->textColour_ = record.c1;
  if (Given(record, ZV_COLOUR_C2)) b->colour2_ = record.c2;
  if (Given(record, ZV_COLOUR_C3)) b->background_ = record.c3;
  b->focusColour_ = ZvGadget_FocusColour(b->Adaptor());
  b->font_ = b->FontOf(record, false);
  b->fontHeight_ = b->font_ ? b->font_->GetHeight() : 0;
  b->press_ = record.action;
  b->pressContext_ = record.context;
  b->FinishSetup(record, true);
  return b;
}

ZvGadget_Button::~ZvGadget_Button() {
  if (font_) font_->Release();
  if (upImage_) upImage_->Release();
  if (downImage_) downImage_->Release();
}

void ZvGadget_Button::ReplaceImage(ZvImage** slot, const char* path) {
  // The new image is loaded before the lock is taken and the old one released after it, so
  // painting waits only for the pointer swap. If loading fails the slot becomes null, and a button
  // without an up image falls back to its drawn face.
  ZvGuiAdaptor* a = Adaptor();
  ZvImage* image = a ? a->GetImage(path) : nullptr;
  ZvImage* old;
  {
    ZvPaintGuard g(PaintLock());
    old = *slot;
    *slot = image;
  }
  if (old) old->Release();
}

int ZvGadget_Button::SetText(const char* text) {
  if (!text) return 0;
  const std::string t = ExpandPreset(text);
  // A lone semicolon is a label of its own, not an empty label with an empty option.
  if (t == ";") {
    ZvPaintGuard g(PaintLock());
    label_.Set(";");
  } else {
    // Splits "Go;bu=a.png;url=x" into the label "Go" and the options "bu=a.png" and "url=x".
    // Without a semicolon cut is npos, the whole text is the label and the loop does not run.
    // Images, other text and link that the new text does not mention keep their earlier values,
    // and unknown options are skipped.
    const size_t cut = t.find(';');
    const std::string label = t.substr(0, cut);
    size_t at = cut;
    while (at != std::string::npos) {
      const size_t next = t.find(';', at + 1);
      const std::string option =
          t.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
      at = next;
      if (StartsNoCase(option, "bu=") || StartsNoCase(option, "bd=")) {
        std::string path = option.substr(3);
        // Paths are taken relative to the skin unless they already say so: "a.png" becomes
        // "<skin>/a.png". The cut comes after the prefix is added, so the final path fits the
        // buffer size.
        if (!StartsNoCase(path, "<skin>")) path = "<skin>/" + path;
        path = CutBytes(path, kPathBuffer - 1);
        ReplaceImage(Lower(option[1]) == 'u' ? &upImage_ : &downImage_, path.c_str());
      } else if (StartsNoCase(option, "ot=")) {
        ZvPaintGuard g(PaintLock());
        otherText_.Set(option.c_str() + 3);
      } else if (StartsNoCase(option, "url=")) {
        ZvPaintGuard g(PaintLock());
        link_.Set(option.c_str() + 4);
      }
    }
    ZvPaintGuard g(PaintLock());
    label_.Set(label.c_str());
  }
  Invalidate();
  return 1;
}

const char* ZvGadget_Button::GetText() {
  // The text from the ot= option wins over the label. ToUpper and ToLower choose in the same way,
  // so they change the text that is returned here.
  return otherText_.IsEmpty() ? label_.c_str() : otherText_.c_str();
}

void ZvGadget_Button::SetPressed(uint8_t pressed) {
  {
    ZvPaintGuard g(PaintLock());
    pressed_ = pressed;
  }
  Invalidate();
}

void ZvGadget_Button::Paint(ZvGraphicsContext* gc) {
  const int32_t w = GetWidth();
  const int32_t h = GetHeight();
  // An up image replaces the whole drawn face, label included; only the ot= text is drawn over it.
  // A down image alone is not enough to leave the drawn face.
  if (upImage_) {
    ZvImage* image = (pressed_ && downImage_) ? downImage_ : upImage_;
    // Without a down image the pressed button shows its up image shifted.
    const int32_t shift = (pressed_ && !downImage_) ? 1 : 0;
    gc->DrawImage(image, 1 + shift, 1 + shift, w - 2, h - 2, 1.0f);
    if (!otherText_.IsEmpty())
      gc->DrawTextInRect(font_, 1, 1, w - 2, h - 2, otherText_.c_str(), kAllChars,
                         ZV_TEXT_CENTRE | ZV_TEXT_VCENTRE, textColour_);
  } else {
    // The fill also covers the inner ring's right and bottom lines, so the rings have to be drawn
    // after it.
    gc->FillRect(2, 2, background_, w - 3, h - 3);
    // Pressing moves the text box one pixel right and down and shrinks it by one, so its right
    // edge stays put: 3 + (w - 6) and 4 + (w - 7) both give w - 3. The height does not fall below
    // the font's, even on a very low button.
    const int32_t rx = pressed_ ? 4 : 3;
    const int32_t ry = pressed_ ? 3 : 2;
    const int32_t rw = pressed_ ? w - 7 : w - 6;
    const int32_t rh = std::max(pressed_ ? h - 7 : h - 6, fontHeight_);
    gc->DrawTextFitted(font_, rx, ry, rw, rh, label_.c_str(), ZV_TEXT_VCENTRE, textColour_);
    static const ZvColour kRings[2][4] = {
        {0xD5D5D5, 0xAAAAAA, 0xAAAAAA, 0x666666},
        {0xCCCCCC, 0x888888, 0x666666, 0x444444},
    };
    // Ring 0 is the outer edge and ring 1 lies one pixel inside it. Columns 0 and 1 hold the light
    // (top, left) and dark (bottom, right) colours of a raised button, columns 2 and 3 the darker
    // pair of a pressed one.
    for (int32_t i = 0; i < 2; ++i) {
      const ZvColour light = kRings[i][pressed_ ? 2 : 0];
      const ZvColour dark = kRings[i][pressed_ ? 3 : 1];
      gc->DrawLine(i, i, light, w - i - 2, i);
      gc->DrawLine(i, i + 1, light, i, h - i - 2);
      gc->DrawLine(i, h - i - 1, dark, w - i - 1, h - i - 1);
      gc->DrawLine(w - i - 1, i, dark, w - i - 1, h - i - 2);
    }
  }
  if (HasFocus()) gc->DrawRect(0, 0, focusColour_, w, h);
}

int ZvGadget_Button::OnPointerDown(ZvMouseEvent*) {
  // armed_ marks a press whose pen has slid off the button. A new press starts without it.
  armed_ = 0;
  SetFocus();
  SetPressed(1);
  return 1;
}

int ZvGadget_Button::OnPointerMove(ZvMouseEvent* e) {
  const bool inside =
      e->localX >= 0 && e->localY >= 0 && e->localX < GetWidth() && e->localY < GetHeight();
  if (inside) {
    // Coming back presses the button again only if this press began here (armed_) and the focus is
    // still here, so a pen dragged in from elsewhere does nothing.
    if (!pressed_ && armed_ && HasFocus()) SetPressed(1);
  } else if (pressed_) {
    armed_ = 1;
    SetPressed(0);
  }
  // Moves are claimed as long as a press is in progress, including while the pen is outside.
  return (pressed_ || armed_) ? 1 : 0;
}

int ZvGadget_Button::OnPointerUp(ZvMouseEvent* e) {
  // Read before SetPressed(0) clears it. The button fires only if it was still down and the pen
  // was lifted over it, so sliding off and letting go cancels the press.
  const bool wasPressed = pressed_ != 0;
  armed_ = 0;
  // The far edges are added up in 64 bits, so a position near the int32 limit cannot overflow.
  const bool inside = e->x >= GetAbsX() && e->y >= GetAbsY() &&
                      int64_t{e->x} < int64_t{GetAbsX()} + GetWidth() &&
                      int64_t{e->y} < int64_t{GetAbsY()} + GetHeight();
  AddRef();  // the action may close the dialog this button belongs to
  SetPressed(0);
  if (inside && wasPressed) Fire();
  Release();
  return 1;
}

void ZvGadget_Button::OnFocusLost() {
  // Clears the press without setting armed_, so neither a later pen move nor the release can make
  // this press fire.
  if (pressed_) SetPressed(0);
}

int ZvGadget_Button::HandleEvent(ZvKeyEvent* event) {
  const int32_t k = event->keyCode;
  if (k == ' ' || k == '5' || k == ZV_KEY_ACTION) {
    // Shown pressed while it fires; the window reports no key releases, so
    // the button comes back up once its action is done.
    Activate(k);
    return 1;
  }
  return ZvGadget::HandleEvent(event);
}

int ZvGadget_Button::HandleKeyOther(ZvKeyEvent*) {
  // Another key lifts a pressed button but is not used up: the 0 lets it be handled elsewhere.
  if (pressed_) SetPressed(0);
  return 0;
}

int32_t ZvGadget_Button::GetProperty(int32_t id, int32_t) { return id == 1 ? 1 : 0; }

void ZvGadget_Button::Activate(int32_t) {
  // Holds a reference across Fire, since SetPressed(0) still touches the button after an action
  // that may have dropped its owner.
  AddRef();
  SetPressed(1);
  Fire();
  SetPressed(0);
  Release();
}

void ZvGadget_Button::Fire() {
  // A link takes precedence, and press_ is then not called. The link text is copied first, so the
  // call does not depend on link_ staying unchanged while it runs.
  if (!link_.IsEmpty()) {
    const std::string link = link_.c_str();
    ZvOpenWebLink(LinkParentOf(Adaptor()), link.c_str());
  } else if (press_) {
    press_(this, pressContext_, 0);
  }
}

void ZvGadget_Button::ToUpper() {
  {
    ZvPaintGuard g(PaintLock());
    if (!otherText_.IsEmpty()) {
      otherText_.ToUpper();
    } else {
      label_.ToUpper();
    }
  }
  Invalidate();
}

void ZvGadget_Button::ToLower() {
  {
    ZvPaintGuard g(PaintLock());
    if (!otherText_.IsEmpty()) {
      otherText_.ToLower();
    } else {
      label_.ToLower();
    }
  }
  Invalidate();
}

// ---------------------------------------------------------------------------
// ZvGadget_Checkbox and ZvGadget_Radio

ZvGadget_Checkbox* ZvGadget_Checkbox::Create(ZvHostSurface* host, const ZvGadgetRecord& record) {
  auto* c = new (std::nothrow) ZvGadget_Checkbox;
  if (!c) return nullptr;
  // A failing Setup has already destroyed or released the object, so the pointer must not be
  // touched again here. The same holds for radios.
  if (!c->Setup(host, record)) return nullptr;
  return c;
}

ZvGadget_Radio* ZvGadget_Radio::Create(ZvHostSurface* host, const ZvGadgetRecord& record) {
  auto* r = new (std::nothrow) ZvGadget_Radio;
  if (!r) return nullptr;
  if (!r->Setup(host, record)) return nullptr;
  return r;
}

int ZvGadget_Checkbox::Setup(ZvHostSurface* host, const ZvGadgetRecord& record) {
  if (!Attach(host)) {
    Destroy(1);
    return 0;
  }
  // A null text is refused, while an empty one makes a box without a label.
  if (!record.text) {
    Release();
    return 0;
  }
  label_.Set(record.text);
  if (Given(record, ZV_COLOUR_C1)) labelColour_ = record.c1;
  if (Given(record, ZV_COLOUR_C4)) outline_ = record.c4;
  if (Given(record, ZV_COLOUR_C3)) fill_ = record.c3;
  font_ = FontOf(record, true);
  // ImageFolder picks the image folder, so check boxes and radios share this code. Images may be
  // null; Paint then draws the mark itself.
  if (ZvGuiAdaptor* a = Adaptor()) {
    const std::string folder = std::string("<skin>/corvastrelle/gadgets/") + ImageFolder() + "/";
    checkedImage_ = a->GetImage((folder + "checked.png").c_str());
    uncheckedImage_ = a->GetImage((folder + "unchecked.png").c_str());
  }
  change_ = record.action;
  changeContext_ = record.context;
  focusColour_ = ZvGadget_FocusColour(Adaptor());
  FinishSetup(record, true);
  return 1;
}

ZvGadget_Checkbox::~ZvGadget_Checkbox() {
  if (font_) font_->Release();
  if (checkedImage_) checkedImage_->Release();
  if (uncheckedImage_) uncheckedImage_->Release();
}

void ZvGadget_Checkbox::Paint(ZvGraphicsContext* gc) {
  const int32_t w = GetWidth();
  const int32_t h = GetHeight();
  const bool focused = HasFocus() != 0;
  const ZvColour outline = focused ? focusColour_ : outline_;
  const bool radio = IsRadio();
  // Both images are needed. With just one, the two states would not look alike, so both are drawn
  // by hand.
  if (checkedImage_ && uncheckedImage_) {
    const int32_t side = radio ? h - 2 : h;
    gc->DrawImage(checked_ ? checkedImage_ : uncheckedImage_, 0, 0, side, side, 1.0f);
  } else if (!radio) {
    gc->DrawRect(0, 0, outline, h, h);
    gc->FillRect(1, 1, fill_, h - 2, h - 2);
    if (checked_) {
      // Three two-part strokes, each a pixel lower, make a thick tick. With h = 14, m is 7 and the
      // first goes from (2, 6) to (6, 8) and up to (12, 2).
      const int32_t m = h / 2;
      for (int32_t k = 0; k < 3; ++k) {
        gc->DrawLine(2, m - 1 + k, 0x000000, m - 1, m + 1 + k);
        gc->DrawLine(m - 1, m + 1 + k, 0x000000, h - 2, 2 + k);
      }
    }
  } else {
    gc->DrawEllipse(1, 1, outline, h - 2, h - 2);
    gc->FillEllipse(2, 2, fill_, h - 4, h - 4);
    if (checked_) {
      // The dot is half as wide as the box and centred in it. With h = 14, r is 6 and the dot
      // starts at 4, so its middle is at 7.
      const int32_t r = (h - 2) / 2;
      gc->FillEllipse(r - r / 2 + 1, r - r / 2 + 1, 0x000000, r, r);
    }
  }
  const int32_t lx = radio ? h : h + 2;
  gc->DrawTextFitted(font_, lx, 0, w - lx, h, label_.c_str(), ZV_TEXT_VCENTRE, labelColour_);
  if (focused) gc->DrawRect(0, 0, focusColour_, w, h);
}

void ZvGadget_Checkbox::Toggle() {
  {
    ZvPaintGuard g(PaintLock());
    // SetChecked may have stored any value; here every nonzero one turns into 0.
    checked_ = checked_ ? 0 : 1;
  }
  Invalidate();
  // Called after the lock is released and with the new state in place, so the callback can read it
  // or call the gadget's setters.
  if (change_) change_(this, changeContext_, 0);
}

int ZvGadget_Checkbox::OnPointerDown(ZvMouseEvent*) {
  SetFocus();
  Toggle();
  return 1;
}

int ZvGadget_Checkbox::HandleEvent(ZvKeyEvent* event) {
  const int32_t k = event->keyCode;
  if (k == ' ' || k == '5' || k == ZV_KEY_ACTION) Toggle();
  return ZvGadget::HandleEvent(event);
}

int32_t ZvGadget_Checkbox::GetProperty(int32_t id, int32_t) { return id == 1 ? 1 : 0; }

int ZvGadget_Checkbox::SetText(const char* text) {
  if (!text) return 0;
  {
    ZvPaintGuard g(PaintLock());
    label_.Set(text);
  }
  Invalidate();
  return 1;
}

void ZvGadget_Checkbox::SetChecked(int32_t value) {
  {
    ZvPaintGuard g(PaintLock());
    // Stores the value as given and does not call the change callback, unlike Toggle, so code can
    // set the state without being notified of its own change.
    checked_ = value;
  }
  Invalidate();
}

// ---------------------------------------------------------------------------
// ZvGadget_Frame

ZvGadget_Frame* ZvGadget_Frame::Create(ZvHostSurface* host, const ZvGadgetRecord& record) {
  auto* f = new (std::nothrow) ZvGadget_Frame;
  if (!f) return nullptr;
  if (!f->Attach(host)) {
    f->Destroy(1);
    return nullptr;
  }
  f->caption_.Set(record.text ? record.text : "");
  if (Given(record, ZV_COLOUR_C1)) f->captionColour_ = record.c1;
  if (Given(record, ZV_COLOUR_C4)) f->outer_ = record.c4;
  if (Given(record, ZV_COLOUR_C3)) f->inner_ = record.c3;
  // A count below 1 keeps the default; Paint draws the inner outline from 2 upwards.
  if (record.value >= 1) f->lines_ = record.value;
  f->font_ = f->FontOf(record, true);
  f->fontHeight_ = f->font_ ? f->font_->GetHeight() : 0;
  // A frame is decoration only, so it is set up disabled, unlike the other gadgets here.
  f->FinishSetup(record, false);
  return f;
}

ZvGadget_Frame::~ZvGadget_Frame() {
  if (font_) font_->Release();
}

int ZvGadget_Frame::SetText(const char* text) {
  if (!text) return 0;
  {
    ZvPaintGuard g(PaintLock());
    caption_.Set(text);
  }
  Invalidate();
  return 1;
}

void ZvGadget_Frame::Paint(ZvGraphicsContext* gc) {
  const int32_t w = GetWidth();
  const int32_t h = GetHeight();
  const bool caption = !caption_.IsEmpty() && font_;
  // The top line runs through the caption's middle, or along the top.
  const int32_t q = caption ? (fontHeight_ + 1) / 2 : 0;
  // The caption starts at x = 5 and is shortened to w - 10. At w = 100 it ends at 95 at the
  // latest, which leaves room for the top line to start again at 96.
  const std::string shown = caption ? ZvFont_FitText(font_, caption_.c_str(), w - 10) : "";
  const int32_t t = caption ? font_->TextWidth(shown.c_str()) + 3 : 0;
  if (caption) gc->DrawText(font_, 5, 1, shown.c_str(), captionColour_);
  // The top line stops at 3 and resumes at t + 3, one pixel after the caption: a text 40 wide
  // gives t = 43, ends at 45 and the line goes on from 46. Without a caption t is 0 and the two
  // parts meet at 3.
  gc->DrawLine(0, q, outer_, 3, q);
  gc->DrawLine(t + 3, q, outer_, w - 1, q);
  gc->DrawLine(w - 1, q, outer_, w - 1, h - 1);
  gc->DrawLine(w - 1, h - 1, outer_, 0, h - 1);
  gc->DrawLine(0, h - 1, outer_, 0, q);
  if (lines_ >= 2) {
    gc->DrawLine(1, q + 1, inner_, 3, q + 1);
    gc->DrawLine(t + 3, q + 1, inner_, w - 2, q + 1);
    gc->DrawLine(w - 2, q + 1, inner_, w - 2, h - 2);
    gc->DrawLine(w - 2, h - 2, inner_, 1, h - 2);
    gc->DrawLine(1, h - 2, inner_, 1, q + 1);
  }
}

// ---------------------------------------------------------------------------
// ZvGadget_Text

ZvGadget_Text* ZvGadget_Text::Create(ZvHostSurface* host, const ZvGadgetRecord& record) {
  auto* t = new (std::nothrow) ZvGadget_Text;
  if (!t) return nullptr;
  if (!t->Attach(host)) {
    t->Destroy(1);
    return nullptr;
  }
  t->text_.Set(record.text ? record.text : "");
  if (Given(record, ZV_COLOUR_C1)) t->colour_ = record.c1;
  // c2 to c5 are kept as given, whether or not their flags are set, so that GetProperty can return
  // them. c5 also serves as the alignment, with 0 meaning vertically centred.
  t->c2_ = record.c2;
  t->c3_ = record.c3;
  t->c4_ = record.c4;
  t->c5_ = record.c5;
  t->align_ = record.c5 != 0 ? record.c5 : ZV_TEXT_VCENTRE;
  t->font_ = t->FontOf(record, true);
  t->FinishSetup(record, true);
  return t;
}

ZvGadget_Text::~ZvGadget_Text() {
  if (font_) font_->Release();
}

void ZvGadget_Text::Paint(ZvGraphicsContext* gc) {
  // A draw callback takes over completely: neither the text nor its colour is used, and it runs
  // for an empty text too.
  if (draw_) {
    draw_(gc, this, drawContext_);
    return;
  }
  if (text_.IsEmpty()) return;
  gc->DrawTextFitted(font_, 0, 0, GetWidth() - 1, GetHeight() - 1, text_.c_str(), align_, colour_);
}

int ZvGadget_Text::OnPointerDown(ZvMouseEvent* event) {
  // Without a callback the press is reported as unhandled.
  return press_ ? press_(event, this, pressContext_) : 0;
}

int32_t ZvGadget_Text::GetProperty(int32_t id, int32_t) {
  // The ids are single bits, starting at 2 for the text colour and doubling up to 32 for c5; other
  // ids give 0.
  switch (id) {
    case 2:
      return static_cast<int32_t>(colour_);
    case 4:
      return static_cast<int32_t>(c2_);
    case 8:
      return static_cast<int32_t>(c3_);
    case 16:
      return static_cast<int32_t>(c4_);
    case 32:
      return c5_;
    default:
      return 0;
  }
}

int ZvGadget_Text::SetText(const char* text) {
  if (!text) return 0;
  {
    ZvPaintGuard g(PaintLock());
    text_.Set(text);
  }
  Invalidate();
  return 1;
}

void ZvGadget_Text::SetDrawCallback(ZvTextDrawCallback callback, void* context) {
  draw_ = callback;
  drawContext_ = context;
  Invalidate();
}

void ZvGadget_Text::SetPressCallback(ZvTextPressCallback callback, void* context) {
  press_ = callback;
  pressContext_ = context;
}

// ---------------------------------------------------------------------------
// ZvGadget_TextArea

ZvGadget_TextArea* ZvGadget_TextArea::Create(ZvHostSurface* host, const ZvGadgetRecord& record) {
  auto* t = new (std::nothrow) ZvGadget_TextArea;
  if (!t) return nullptr;
  if (!t->Attach(host)) {
    t->Destroy(1);
    return nullptr;
  }
  t->text_.Set(record.text ? record.text : "");
  if (Given(record, ZV_COLOUR_C1)) t->colour_ = record.c1;
  t->font_ = t->FontOf(record, true);
  t->lineHeight_ = t->font_ ? t->font_->GetHeight() : 0;
  t->focusColour_ = ZvGadget_FocusColour(t->Adaptor());
  t->FinishSetup(record, true);
  return t;
}

ZvGadget_TextArea::~ZvGadget_TextArea() {
  if (font_) font_->Release();
}

int ZvGadget_TextArea::SetText(const char* text) {
  if (!text) return 0;
  {
    ZvPaintGuard g(PaintLock());
    text_.Set(text);
  }
  // A new text is shown from its top, since the old position may lie beyond its end.
  scroll_.store(0);
  Invalidate();
  return 1;
}

namespace {

// The scroll bar's width beside a text of that line height.
int32_t BarWidth(int32_t lineHeight) { return std::max(3, lineHeight / 4); }

}  // namespace

std::vector<ZvGadget_TextArea::Line> ZvGadget_TextArea::Layout(bool* scrolls) {
  std::vector<Line> lines;
  *scrolls = false;
  if (!font_) return lines;
  const int32_t rows = RowsShown();
  // Wrapped at the full width first; a text that then does not fit wraps
  // again beside its bar.
  for (int pass = 0; pass < 2; ++pass) {
    // The second pass gives up the bar's width and a gap of 2 pixels, so its line breaks differ
    // from the first pass and the list is built anew.
    const int32_t w = GetWidth() - (pass ? BarWidth(lineHeight_) + 2 : 0);
    lines.clear();
    const char* text = text_.c_str();
    const char* p = text;
    std::string line;
    while (*p) {
      const char* lf = std::strchr(p, '\n');
      const size_t bytes = lf ? static_cast<size_t>(lf - p) : std::strlen(p);
      line.assign(p, bytes);
      // Line lengths are counted in characters and offsets in bytes, so the two must not be mixed
      // for multi-byte text.
      const int32_t n = ZvUtf8_CharCount(line.c_str());
      // An empty line ends the text.
      if (n == 0) break;
      int32_t take = n;
      const char* next = lf ? lf + 1 : p + bytes;
      // When the width is below 1, or not even one character fits, the line is kept whole. take is
      // therefore at least 1 and the loop moves forward each time.
      const int32_t fit = w >= 1 ? font_->CharsThatFit(line.c_str(), w) : n;
      if (fit >= 1 && fit < n) {
        // Break after the last blank that fits (from character fit - 1 down
        // to character 1), else cut the word at what fits.
        take = fit;
        // For "hello world" with fit = 8 the search starts at character 7 and finds the blank at
        // 5, so "hello" is this line and the next begins at "world".
        for (int32_t k = fit - 1; k >= 1; --k) {
          const char* c = ZvUtf8_Advance(line.c_str(), k);
          if (IsTextBlank(*c)) {
            take = k;
            break;
          }
        }
        // The blanks at a break, line feeds among them, belong to no line. Skipping them also
        // keeps the rest from starting with an empty line, which would end the text.
        next = p + ZvUtf8_BytesOfChars(line.c_str(), take);
        while (*next && IsTextBlank(*next)) ++next;
      }
      lines.push_back(Line{static_cast<size_t>(p - text), take});
      p = next;
    }
    // A text that fits at full width stops here with *scrolls still false. Once set, the flag
    // stays true for the second pass, whatever its line count.
    if (static_cast<int32_t>(lines.size()) <= rows) break;
    *scrolls = true;
  }
  return lines;
}

// With height 50, line height 12 and a step of 14 this gives 38 / 14 + 1 = 3: lines at 0, 14 and
// 28 end inside, a fourth would end at 54. At least one row is reported even for a box lower than
// a line.
int32_t ZvGadget_TextArea::RowsShown() const {
  // A line shows whole when its glyphs end inside the box.
  return std::max(1, (GetHeight() - lineHeight_) / LineStep() + 1);
}

int32_t ZvGadget_TextArea::MaxScroll() {
  bool scrolls = false;
  size_t count;
  {
    ZvPaintGuard g(PaintLock());
    // Wraps the whole text again on each call, because nothing is cached. The guard keeps SetText
    // from replacing the text meanwhile.
    count = Layout(&scrolls).size();
  }
  // The highest first line that still fills the box: 20 lines with 5 rows give 15. 0 means there
  // is nothing to scroll.
  return scrolls ? static_cast<int32_t>(count) - RowsShown() : 0;
}

bool ZvGadget_TextArea::ScrollTo(int32_t line) {
  // Callers may pass positions outside the text, such as at - 1 at the top; they are clamped here.
  const int32_t to = std::clamp(line, 0, MaxScroll());
  // False means the view did not move, which HandleEvent uses to pass an arrow key on.
  if (scroll_.exchange(to) == to) return false;
  Invalidate();
  return true;
}

int32_t ZvGadget_TextArea::GetProperty(int32_t id, int32_t arg) {
  if (id == 1) return MaxScroll() > 0 ? 1 : 0;
  return ZvGadget::GetProperty(id, arg);
}

int ZvGadget_TextArea::HandleEvent(ZvKeyEvent* event) {
  // A page is one row less than shown, so a line of the old view stays visible, but it is at least
  // one line.
  const int32_t page = std::max(1, RowsShown() - 1);
  const int32_t at = scroll_.load();
  switch (event->keyCode) {
    // At the top or bottom edge the arrow keys go on to the target, so they can leave the text.
    // The paging, home and end keys are used up even when nothing moves.
    case ZV_KEY_UP:
      if (ScrollTo(at - 1)) return 1;
      break;
    case ZV_KEY_DOWN:
      if (ScrollTo(at + 1)) return 1;
      break;
    case ZV_KEY_PAGE_UP:
      ScrollTo(at - page);
      return 1;
    case ZV_KEY_PAGE_DOWN:
      ScrollTo(at + page);
      return 1;
    case ZV_KEY_HOME:
      ScrollTo(0);
      return 1;
    case ZV_KEY_END:
      ScrollTo(MaxScroll());
      return 1;
    default:
      break;
  }
  return ZvGadget::HandleEvent(event);
}

int ZvGadget_TextArea::OnPointerDown(ZvMouseEvent* event) {
  // A text that fits leaves the pen to the dialog.
  if (MaxScroll() == 0) return 0;
  SetFocus();
  Invalidate();
  // The drag is measured from where it began, so rounding does not add up over many small moves.
  dragging_ = true;
  dragY_ = event->y;
  dragScroll_ = scroll_.load();
  return 1;
}

int ZvGadget_TextArea::OnPointerMove(ZvMouseEvent* event) {
  if (!dragging_ || !event->penHeld) return 0;
  // The text follows the pen: a drag upwards shows what comes below, a line
  // for each line's height the pen went.
  const int32_t step = std::max(1, LineStep());
  const int64_t moved = int64_t{dragY_} - event->y;
  // Rounds to the nearest line, the same way in both directions. With a step of 14, 20 pixels give
  // 34 / 14... that is (20 + 7) / 14 = 1 line, 21 give 2 and -21 give -2.
  const int64_t lines = moved >= 0 ? (moved + step / 2) / step : -((-moved + step / 2) / step);
  ScrollTo(static_cast<int32_t>(std::clamp<int64_t>(dragScroll_ + lines, 0, INT32_MAX)));
  return 1;
}

int ZvGadget_TextArea::OnPointerUp(ZvMouseEvent*) {
  if (!dragging_) return 0;
  dragging_ = false;
  return 1;
}

void ZvGadget_TextArea::Paint(ZvGraphicsContext* gc) {
  if (!font_ || ZvColour_IsNone(colour_)) return;
  const int32_t w = GetWidth();
  const int32_t h = GetHeight();
  bool scrolls = false;
  const std::vector<Line> lines = Layout(&scrolls);
  const int32_t rows = RowsShown();
  const auto count = static_cast<int32_t>(lines.size());
  // The stored position is clamped again, because a resize can change the line count after the
  // last ScrollTo.
  const int32_t first = scrolls ? std::clamp(scroll_.load(), 0, count - rows) : 0;
  const char* text = text_.c_str();
  int32_t y = 0;
  // Runs until y passes the bottom, so a last line that fits only in part is drawn as well, though
  // RowsShown does not count it.
  for (int32_t i = first; i < count && y < h; ++i) {
    gc->DrawTextN(font_, 0, y, text + lines[i].offset, lines[i].chars, colour_);
    y += LineStep();
  }
  if (!scrolls) return;
  // The bar: its thumb as long as the box shows of the text, where it shows.
  const int32_t bw = BarWidth(lineHeight_);
  const int32_t bx = w - bw;
  gc->FillRect(bx, 0, 0xD0D0D0, bw, h);
  // With h = 100, 5 rows and 20 lines the thumb is 25 long, and never shorter than the bar is
  // wide. The product is taken in 64 bits to avoid overflow.
  const int32_t thumb = std::max(bw, static_cast<int32_t>(int64_t{h} * rows / count));
  // Maps the first line onto the room left beside the thumb. In the example above first = 15, the
  // last position, gives 75, so the thumb ends exactly at the bottom.
  const int32_t top = static_cast<int32_t>(int64_t{h - thumb} * first / std::max(1, count - rows));
  gc->FillRect(bx, top, 0x707070, bw, thumb);
  if (HasFocus()) gc->DrawRect(0, 0, focusColour_, w, h);
}

// ---------------------------------------------------------------------------
// ZvGadget_Picture

ZvGadget_Picture* ZvGadget_Picture::Create(ZvHostSurface* host, const ZvGadgetRecord& record) {
  // A picture needs an image or a path; a record with neither is refused before anything is
  // allocated.
  if (!record.image && !record.text) return nullptr;
  auto* pic = new (std::nothrow) ZvGadget_Picture;
  if (!pic) return nullptr;
  if (!pic->Attach(host)) {
    pic->Destroy(1);
    return nullptr;
  }
  // A copy, because a zero width or height is filled in below from the image while the caller's
  // record stays untouched.
  ZvGadgetRecord r = record;
  if (record.image) {
    // The record's image stays the caller's, so the picture takes a reference of its own for its
    // destructor to release.
    pic->image_ = record.image;
    pic->image_->AddRef();
  } else {
    const std::string text = CutBytes(record.text, sizeof pic->path_ - 1);
    std::memcpy(pic->path_, text.c_str(), text.size() + 1);
    // Options follow the path, each after a ';' (the first character is
    // always path).
    for (char* c = pic->path_ + 1; *c; ++c) {
      if (*c != ';') continue;
      *c = '\0';
      // Options are compared by their first 9 characters because a following option is still
      // attached. "a.png;stretch=1" leaves "a.png" in path_ and sets stretch_; other options are
      // cut off and ignored.
      const char* option = c + 1;
      if (std::strlen(option) >= 9 && StartsNoCase(std::string(option, 9), "stretch=1"))
        pic->stretch_ = 1;
    }
    if (ZvGuiAdaptor* a = pic->Adaptor()) pic->image_ = a->GetImage(pic->path_);
  }
  if (pic->image_) {
    if (r.w == 0) r.w = pic->image_->GetWidth();
    if (r.h == 0) r.h = pic->image_->GetHeight();
  }
  if (Given(record, ZV_COLOUR_C1)) pic->captionColour_ = record.c1;
  pic->captionFont_ = pic->FontOf(record, false);
  pic->FinishSetup(r, true);
  return pic;
}

ZvGadget_Picture::~ZvGadget_Picture() {
  if (captionFont_) captionFont_->Release();
  if (image_) image_->Release();
}

void ZvGadget_Picture::SetCaption(int32_t x, int32_t y, const char* text) {
  {
    ZvPaintGuard g(PaintLock());
    captionX_ = x;
    captionY_ = y;
    caption_.Set(text ? text : "");
  }
  Invalidate();
}

void ZvGadget_Picture::SetImage(ZvImage* image) {
  // The new reference is taken before the old one is dropped, so setting the image already shown
  // does not free it. Null removes the image, and the gadget's size stays as it was.
  if (image) image->AddRef();
  ZvImage* old;
  {
    ZvPaintGuard g(PaintLock());
    old = image_;
    image_ = image;
  }
  if (old) old->Release();
  Invalidate();
}

void ZvGadget_Picture::Paint(ZvGraphicsContext* gc) {
  if (image_) {
    // Without stretch the image keeps its own size, whatever the size of the gadget.
    if (stretch_) {
      gc->DrawImage(image_, 0, 0, GetWidth(), GetHeight(), 1.0f);
    } else {
      gc->DrawImage(image_, 0, 0, image_->GetWidth(), image_->GetHeight(), 1.0f);
    }
  }
  if (captionFont_ && !caption_.IsEmpty())
    ZvGadget_DrawText(gc, captionFont_, caption_.c_str(), captionX_, captionY_, captionColour_);
}
