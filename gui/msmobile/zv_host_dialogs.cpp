#include "gui/msmobile/zv_host_dialogs.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gui/ave_qel_host_menu.h"
#include "gui/msmobile/zv_2d_component_msmobile.h"
#include "gui/msmobile/zv_host.h"
#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_file_system.h"
#include "gui/zv_file_dialog.h"
#include "gui/zv_graphics_context.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"
#include "mixer/qel_context.h"
#include "mixer/user_file.h"
#include "platform/pf_file.h"
#include "platform/pf_shell.h"
#include "platform/pf_thread.h"

namespace {

constexpr uint32_t kModalSleepMs = 10;
constexpr size_t kMaxLines = 64;

// The boxes open now, innermost last (for the look-ups of tests).
std::mutex gOpenLock;
std::vector<ZvHostBox*> gOpen;

int32_t Scale(int32_t surfaceWidth) { return std::max(1, surfaceWidth / ZV_HOST_SMALL_WIDTH); }

// The text broken into lines no wider than width: at line feeds, then
// after the last space that fits, else after as many characters as fit.
std::vector<std::string> Wrap(ZvFont* font, const std::string& text, int32_t width) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size() && lines.size() < kMaxLines) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string paragraph = text.substr(start, end - start);
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
    const char* p = paragraph.c_str();
    do {
      const int32_t total = ZvUtf8_CharCount(p);
      int32_t fit = font ? font->CharsThatFit(p, width) : total;
      if (fit >= total) {
        lines.emplace_back(p);
        break;
      }
      int32_t take = std::max(fit, 1);
      int32_t bytes = ZvUtf8_BytesOfChars(p, take);
      int32_t skip = 0;
      for (int32_t b = bytes; b > 0; --b) {
        if (p[b] == ' ') {
          bytes = b;
          skip = 1;
          break;
        }
      }
      lines.emplace_back(p, static_cast<size_t>(bytes));
      p += bytes + skip;
    } while (*p && lines.size() < kMaxLines);
    start = end + 1;
  }
  return lines;
}

// The last line shown of a text cut short: with an ellipsis after it,
// shortened as far as the ellipsis needs.
std::string CutShort(ZvFont* font, const std::string& line, int32_t width) {
  // The bitmap font draws one-byte characters only.
  static const char kEllipsis[] = "\xE2\x80\xA6";
  const char* ellipsis = font->TextWidth(kEllipsis) > 0 ? kEllipsis : "...";
  return ZvFont_FitText(font, (line + ellipsis).c_str(), width);
}

int32_t Finish(ZvHostBox* box, int32_t answer) {
  if (box->GetRefCount() >= 1) {
    box->Release();
  } else {
    box->Destroy(1);
  }
  return answer;
}

// Shows an attached-to-nothing box and blocks until it is answered or the
// window goes away. Its answer (GetAnswer); -1 when it could not be shown
// or the window went first. The
// caller keeps the box's own reference.
int32_t RunBox(ZvHostBox* box) {
  Zv2dComponent_Msmobile* component = ZvHost_GetComponent();
  ZvHostSurface* host = component ? component->GetHost() : nullptr;
  if (!host || ZvHost_IsClosing() || host->IsShutdown() || host->GetQuitState() >= 1) return -1;
  if (!box->Attach(host)) return -1;
  const ZvSize size = host->GetSize();
  box->SetPosition(0, 0);
  box->SetSize(size.width, size.height);
  box->SetTransparent(1);

  // Over the application when there is one; alone as the root while the
  // application is still starting.
  ZvWidget* root = host->GetRootWidget();
  box->AddRef();
  if (root) {
    root->AddChild(box, INT32_MAX);
  } else {
    host->SetRootWidget(box);
  }
  ZvWidget* previousFocus = host->GetFocusWidget();
  box->SetFocus();
  QelContext* qel = ZvHost_GetAppContext();
  if (qel) qel->PushDialog(box);
  box->SetSoftKeys();
  {
    std::lock_guard<std::mutex> g(gOpenLock);
    gOpen.push_back(box);
  }
  host->RequestRepaint();

  auto ended = [host] {
    return ZvHost_IsClosing() || host->IsShutdown() || host->GetQuitState() >= 1;
  };
  if (ZvHost_IsUiThread()) {
    // Start-up: nobody else delivers or paints yet.
    host->IncrementModal();
    ZvHost_RunUiModalLoop([&] { return box->IsAnswered() || ended(); });
    host->DecrementModal();
  } else if (component->IsComponentThread()) {
    host->IncrementModal();
    while (!box->IsAnswered() && !ended()) {
      host->DeliverBoxMessages();
      host->ProcessEvents([&] { return box->IsAnswered(); });
      PfThread_SleepMs(kModalSleepMs);
    }
    host->DecrementModal();
  } else {
    while (!box->IsAnswered() && !ended()) PfThread_SleepMs(kModalSleepMs);
  }

  {
    std::lock_guard<std::mutex> g(gOpenLock);
    gOpen.erase(std::remove(gOpen.begin(), gOpen.end(), box), gOpen.end());
  }
  if (qel) qel->PopDialog(box);
  host->GiveKeysBack(previousFocus != box ? previousFocus : nullptr, box);
  if (root) {
    if (root->RemoveChild(box)) box->Release();
  } else {
    host->ReleaseRoot();
  }
  host->RequestRepaint();
  return box->GetAnswer();
}

}  // namespace

// ---------------------------------------------------------------------------
// ZvHostBox

ZvHostBox::ZvHostBox(const char* caption, const char* text, bool withCancel)
    : text_(text ? text : ""), withCancel_(withCancel) {
  caption_.Set(caption ? caption : "");
}

ZvHostBox::ZvHostBox(const char* caption, const char* text, const char* first,
                     const char* second)
    : ZvHostBox(caption, text, true) {
  labels_[0] = first ? first : "";
  labels_[1] = second ? second : "";
  choice_ = true;
}

void ZvHostBox::SetNoDefault() {
  if (!withCancel_) return;
  labels_[0] = "Yes";
  labels_[1] = "No";
  highlighted_ = 1;
}

ZvHostBox::~ZvHostBox() {
  if (font_) font_->Release();
}

ZvFont* ZvHostBox::Font() {
  // A box scaled with the window takes the font of its new size.
  const int32_t s = Scale(GetWidth());
  if (font_ && fontScale_ != s) {
    font_->Release();
    font_ = nullptr;
  }
  if (!font_ && GetHost() && GetHost()->GetGuiAdaptor()) {
    font_ = GetHost()->GetGuiAdaptor()->GetFont(8 * s);
    fontScale_ = s;
  }
  return font_;
}

ZvHostBox::Layout ZvHostBox::ComputeLayout() {
  Layout l;
  const int32_t W = GetWidth();
  const int32_t H = GetHeight();
  const int32_t s = Scale(W);
  ZvFont* font = Font();
  const int32_t fontH = font ? font->GetHeight() : 11 * s;
  const int32_t margin = 10 * s;
  l.pad = 5 * s;
  l.x = margin;
  l.w = std::max(W - 2 * margin, 1);
  l.captionH = fontH + 2 * l.pad;
  l.lineH = fontH;
  l.fieldH = HasField() ? fontH + 4 * s : 0;
  l.buttonH = fontH + 2 * l.pad;
  l.buttonW = 60 * s;
  // A choice's buttons are wide enough for the longer answer, as far as
  // two fit side by side.
  if (choice_ && font) {
    for (const std::string& label : labels_)
      l.buttonW = std::max(l.buttonW, font->TextWidth(label.c_str()) + 4 * l.pad);
    l.buttonW = std::min(l.buttonW, (l.w - 10 * s) / 2);
  }
  const int32_t fixed =
      l.captionH + 2 * l.pad + (l.fieldH ? l.fieldH + l.pad : 0) + l.buttonH + l.pad;
  const int32_t room = std::max(H - 2 * margin - fixed, 0);
  const size_t maxLines = static_cast<size_t>(room / std::max(l.lineH, 1));
  const size_t lines =
      std::min(Wrap(font, text_, l.w - 2 * l.pad).size(), maxLines);
  l.lines = static_cast<int32_t>(lines);
  l.h = fixed + l.lines * l.lineH;
  l.y = std::max((H - l.h) / 2, 0);
  l.textY = l.y + l.captionH + l.pad;
  l.fieldY = l.textY + static_cast<int32_t>(lines) * l.lineH + l.pad;
  l.buttonY = l.y + l.h - l.pad - l.buttonH;
  if (withCancel_) {
    const int32_t gap = 10 * s;
    l.okX = l.x + (l.w - (2 * l.buttonW + gap)) / 2;
    l.cancelX = l.okX + l.buttonW + gap;
  } else {
    l.okX = l.x + (l.w - l.buttonW) / 2;
    l.cancelX = -1;
  }
  return l;
}

void ZvHostBox::Paint(ZvGraphicsContext* gc) {
  std::lock_guard<std::mutex> g(lock_);
  ZvFont* font = Font();
  const Layout l = ComputeLayout();
  gc->FillRect(l.x, l.y, ZV_BOX_BODY, l.w, l.h);
  gc->FillRect(l.x, l.y, ZV_BOX_FRAME, l.w, l.captionH);
  gc->DrawRect(l.x, l.y, ZV_BOX_FRAME, l.w, l.h);
  if (!font) return;
  gc->DrawTextInRect(font, l.x + l.pad, l.y, l.w - 2 * l.pad, l.captionH, caption_.c_str(),
                     0x7FFFFFFF, ZV_TEXT_VCENTRE, ZV_BOX_CAPTION_INK);
  const std::vector<std::string> lines = Wrap(font, text_, l.w - 2 * l.pad);
  for (int32_t i = 0; i < l.lines && i < static_cast<int32_t>(lines.size()); ++i) {
    std::string line = lines[static_cast<size_t>(i)];
    // A text longer than the box holds ends its last line shown with an
    // ellipsis, so no one takes what is shown for all of it.
    if (i == l.lines - 1 && lines.size() > static_cast<size_t>(l.lines))
      line = CutShort(font, line, l.w - 2 * l.pad);
    gc->DrawTextInRect(font, l.x + l.pad, l.textY + i * l.lineH, l.w - 2 * l.pad, l.lineH,
                       line.c_str(), 0x7FFFFFFF, 0, ZV_BOX_INK);
  }
  if (l.fieldH) PaintField(gc, l);
  for (int b = 0; b < (withCancel_ ? 2 : 1); ++b) {
    const int32_t bx = b ? l.cancelX : l.okX;
    gc->FillRect(bx, l.buttonY, ZV_BOX_BUTTON, l.buttonW, l.buttonH);
    gc->DrawRect(bx, l.buttonY, ZV_BOX_BUTTON_EDGE, l.buttonW, l.buttonH);
    // The answer the Action key gives is framed twice over.
    if (b == highlighted_.load()) {
      const int32_t s = Scale(GetWidth());
      for (int32_t i = 0; i < 2 * s; ++i)
        gc->DrawRect(bx + i, l.buttonY + i, ZV_BOX_FRAME, l.buttonW - 2 * i, l.buttonH - 2 * i);
    }
    gc->DrawTextInRect(font, bx, l.buttonY, l.buttonW, l.buttonH, labels_[b].c_str(),
                       0x7FFFFFFF, ZV_TEXT_CENTRE | ZV_TEXT_VCENTRE, ZV_BOX_INK);
  }
}

void ZvHostBox::PaintField(ZvGraphicsContext*, const Layout&) {}

int32_t ZvHostBox::ButtonAt(int32_t x, int32_t y) {
  std::lock_guard<std::mutex> g(lock_);
  const Layout l = ComputeLayout();
  if (y < l.buttonY || y >= l.buttonY + l.buttonH) return -1;
  if (x >= l.okX && x < l.okX + l.buttonW) return 0;
  if (withCancel_ && x >= l.cancelX && x < l.cancelX + l.buttonW) return 1;
  return -1;
}

bool ZvHostBox::ButtonCentre(int32_t which, int32_t* x, int32_t* y) {
  if (which < 0 || which > 1 || (which == 1 && !withCancel_)) return false;
  std::lock_guard<std::mutex> g(lock_);
  const Layout l = ComputeLayout();
  if (x) *x = GetAbsX() + (which ? l.cancelX : l.okX) + l.buttonW / 2;
  if (y) *y = GetAbsY() + l.buttonY + l.buttonH / 2;
  return true;
}

int ZvHostBox::OnPointerDown(ZvMouseEvent* e) {
  // Every press is the box's while it is open.
  pressed_ = ButtonAt(e->localX, e->localY);
  return 1;
}

int ZvHostBox::OnPointerUp(ZvMouseEvent* e) {
  const int32_t b = ButtonAt(e->localX, e->localY);
  if (b >= 0 && b == pressed_) Answer(b == 0 ? 1 : 0);
  pressed_ = -1;
  return 1;
}

int ZvHostBox::OnPointerMove(ZvMouseEvent*) { return 1; }

int ZvHostBox::OnPointerDoubleTap(ZvMouseEvent*) { return 1; }

int ZvHostBox::HandleEvent(ZvKeyEvent* e) {
  const int32_t code = e->keyCode;
  const int32_t highlighted = highlighted_.load();
  if (highlighted >= 0 && code == ZV_KEY_ACTION) {
    Answer(highlighted == 0 ? 1 : 0);
  } else if (highlighted >= 0 &&
             (code == ZV_KEY_LEFT || code == ZV_KEY_RIGHT || code == ZV_KEY_TAB)) {
    highlighted_ = 1 - highlighted;
    Invalidate();
  } else if (code == ZV_KEY_ACTION || code == ZV_KEY_SOFT_OK) {
    Answer(1);
  } else if (code == ZV_KEY_ESCAPE && choice_) {
    Answer(ZV_BOX_BACKED_OUT);
  } else if (code == ZV_KEY_ESCAPE || code == ZV_KEY_SOFT_CANCEL) {
    Answer(withCancel_ ? 0 : 1);
  } else if (HandleOtherKey(code)) {
    Invalidate();
  }
  // A box keeps every key while it is open.
  return 1;
}

int ZvHostBox::HandleOtherKey(int32_t) { return 0; }

void ZvHostBox::SetSoftKeys() {
  if (choice_ || highlighted_.load() >= 0) {
    if (AveQelHostMenuClass* m = AveQelHostMenuClass_ForWidget(this))
      m->Apply(AveQelSoftKeyEntry{labels_[0].c_str(), nullptr, ZV_KEY_SOFT_OK},
               AveQelSoftKeyEntry{labels_[1].c_str(), nullptr, ZV_KEY_SOFT_CANCEL});
  } else if (withCancel_) {
    ZvSetOkCancelSoftKeys(this);
  } else if (AveQelHostMenuClass* m = AveQelHostMenuClass_ForWidget(this)) {
    m->SetMenu("OK", nullptr, ZV_KEY_SOFT_OK, nullptr, nullptr, 0);
  }
}

void ZvHostBox::Answer(int32_t answer) {
  int32_t expected = -1;
  answer_.compare_exchange_strong(expected, answer);
}

// ---------------------------------------------------------------------------
// ZvHostBox_TextEntry

ZvHostBox_TextEntry::ZvHostBox_TextEntry(const char* caption, const char* text)
    : ZvHostBox(caption, "", true) {
  const char* t = text ? text : "";
  line_.assign(t, static_cast<size_t>(ZvUtf8_BytesOfChars(t, ZV_TEXT_ENTRY_MAX_CHARS)));
  caret_ = ZvUtf8_CharCount(line_.c_str());
  anchor_ = 0;
}

std::string ZvHostBox_TextEntry::GetLine() {
  std::lock_guard<std::mutex> g(lock_);
  return line_;
}

int32_t ZvHostBox_TextEntry::GetCaret() {
  std::lock_guard<std::mutex> g(lock_);
  return caret_;
}

void ZvHostBox_TextEntry::GetSelection(int32_t* first, int32_t* end) {
  std::lock_guard<std::mutex> g(lock_);
  if (first) *first = std::min(anchor_, caret_);
  if (end) *end = std::max(anchor_, caret_);
}

bool ZvHostBox_TextEntry::EraseSelection() {
  const int32_t first = std::min(anchor_, caret_);
  const int32_t end = std::max(anchor_, caret_);
  if (first == end) return false;
  const size_t from = static_cast<size_t>(ZvUtf8_BytesOfChars(line_.c_str(), first));
  const size_t to = static_cast<size_t>(ZvUtf8_BytesOfChars(line_.c_str(), end));
  line_.erase(from, to - from);
  caret_ = anchor_ = first;
  return true;
}

int ZvHostBox_TextEntry::HandleOtherKey(int32_t code) {
  std::lock_guard<std::mutex> g(lock_);
  const int32_t count = ZvUtf8_CharCount(line_.c_str());
  auto at = [this](int32_t chars) {
    return static_cast<size_t>(ZvUtf8_BytesOfChars(line_.c_str(), chars));
  };
  const bool selected = anchor_ != caret_;
  switch (code) {
    case ZV_KEY_BACKSPACE:
      if (EraseSelection()) return 1;
      if (caret_ < 1) return 0;
      line_.erase(at(caret_ - 1), at(caret_) - at(caret_ - 1));
      anchor_ = --caret_;
      return 1;
    case ZV_KEY_DELETE:
      if (EraseSelection()) return 1;
      if (caret_ >= count) return 0;
      line_.erase(at(caret_), at(caret_ + 1) - at(caret_));
      return 1;
    case ZV_KEY_LEFT:
      // A selection gives way to a caret at its start.
      if (selected) {
        caret_ = std::min(anchor_, caret_);
      } else if (caret_ > 0) {
        --caret_;
      }
      anchor_ = caret_;
      return 1;
    case ZV_KEY_RIGHT:
      if (selected) {
        caret_ = std::max(anchor_, caret_);
      } else if (caret_ < count) {
        ++caret_;
      }
      anchor_ = caret_;
      return 1;
    case ZV_KEY_HOME:
      caret_ = anchor_ = 0;
      return 1;
    case ZV_KEY_END:
      caret_ = anchor_ = count;
      return 1;
    case ZV_KEY_SELECT_ALL:
      anchor_ = 0;
      caret_ = count;
      return 1;
    case ZV_KEY_SELECT_HOME:
      caret_ = 0;
      return 1;
    case ZV_KEY_SELECT_END:
      caret_ = count;
      return 1;
    default:
      break;
  }
  // Printable characters; control codes and lone surrogates are not text.
  if (code < 32 || code == 127 || code >= 32000 || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  // What is typed replaces the selection.
  const bool erased = EraseSelection();
  if (ZvUtf8_CharCount(line_.c_str()) >= ZV_TEXT_ENTRY_MAX_CHARS) return erased ? 1 : 0;
  char bytes[4];
  char* end = ZvUtf8_Encode(static_cast<uint32_t>(code), bytes);
  line_.insert(at(caret_), bytes, static_cast<size_t>(end - bytes));
  anchor_ = ++caret_;
  return 1;
}

void ZvHostBox_TextEntry::PaintField(ZvGraphicsContext* gc, const Layout& l) {
  ZvFont* font = Font();
  const int32_t s = Scale(GetWidth());
  const int32_t fx = l.x + l.pad;
  const int32_t fw = l.w - 2 * l.pad;
  gc->FillRect(fx, l.fieldY, ZV_BOX_FIELD, fw, l.fieldH);
  gc->DrawRect(fx, l.fieldY, ZV_BOX_BUTTON_EDGE, fw, l.fieldH);
  if (!font) return;
  const int32_t inner = fw - 4 * s;
  // Scrolled so the caret stays inside the field.
  if (caret_ < scroll_) scroll_ = caret_;
  const char* from = line_.c_str() + ZvUtf8_BytesOfChars(line_.c_str(), scroll_);
  while (scroll_ < caret_ && font->TextWidthN(from, caret_ - scroll_) > inner) {
    ++scroll_;
    from = line_.c_str() + ZvUtf8_BytesOfChars(line_.c_str(), scroll_);
  }
  const int32_t ty = l.fieldY + (l.fieldH - font->GetHeight()) / 2;
  // The selection's shown part behind the text.
  const int32_t first = std::max(std::min(anchor_, caret_), scroll_);
  const int32_t last = std::max(anchor_, caret_);
  if (last > first) {
    const int32_t sx = font->TextWidthN(from, first - scroll_);
    const int32_t sw = std::min(font->TextWidthN(from, last - scroll_), inner) - sx;
    if (sw > 0) gc->FillRect(fx + 2 * s + sx, ty, ZV_BOX_SELECTION, sw, font->GetHeight());
  }
  gc->DrawTextInRect(font, fx + 2 * s, l.fieldY, inner, l.fieldH, from, 0x7FFFFFFF,
                     ZV_TEXT_VCENTRE, ZV_BOX_INK);
  const int32_t cx = fx + 2 * s + font->TextWidthN(from, caret_ - scroll_);
  gc->DrawLine(cx, ty, ZV_BOX_INK, cx, ty + font->GetHeight() - 1);
}

// ---------------------------------------------------------------------------

int32_t ZvHost_MessageBox(const char* caption, const char* text, uint32_t flags) {
  auto* box = new (std::nothrow) ZvHostBox(caption, text, (flags & QEL_BOX_QUESTION) != 0);
  if (!box) return 0;
  if (flags & QEL_BOX_NO_DEFAULT) box->SetNoDefault();
  const int32_t answer = RunBox(box);
  return Finish(box, answer == 1 ? 1 : 0);
}

int32_t ZvHost_AskChoice(const char* caption, const char* text, const char* first,
                         const char* second) {
  auto* box = new (std::nothrow) ZvHostBox(caption, text, first, second);
  if (!box) return -1;
  const int32_t answer = RunBox(box);
  return Finish(box, answer == 1 || answer == 0 ? answer : -1);
}

int ZvHost_InputTextDialog(const char* title, ZvString* text) {
  if (!text) return 0;
  auto* box = new (std::nothrow) ZvHostBox_TextEntry(title, text->c_str());
  if (!box) return 0;
  if (RunBox(box) != 1) return Finish(box, 0);
  text->Set(box->GetLine().c_str());
  return Finish(box, 1);
}

int32_t ZvHost_OpenBoxCount() {
  std::lock_guard<std::mutex> g(gOpenLock);
  return static_cast<int32_t>(gOpen.size());
}

bool ZvHost_GetOpenBoxCaption(std::string* caption) {
  std::lock_guard<std::mutex> g(gOpenLock);
  if (gOpen.empty()) return false;
  if (caption) *caption = gOpen.back()->GetCaption();
  return true;
}

bool ZvHost_OpenBoxButtonCentre(int32_t which, int32_t* x, int32_t* y) {
  std::lock_guard<std::mutex> g(gOpenLock);
  return !gOpen.empty() && gOpen.back()->ButtonCentre(which, x, y);
}

// ---------------------------------------------------------------------------
// Open and save

namespace {

ZvHostSurface* HostOrWindow(ZvHostSurface* host) {
  if (host) return host;
  Zv2dComponent_Msmobile* component = ZvHost_GetComponent();
  return component ? component->GetHost() : nullptr;
}

bool IsFolderOnDisk(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder a desktop chooser opens in: one that exists on disk. The
// program names its folders from the storage root ("/corvastrelle/..."), so
// a name found neither on disk nor under the root's real path is looked for
// in the root; a folder not made yet gives its nearest existing parent
// inside the root. Without a root on disk: the home folder.
std::string DesktopStartFolder(const char* initial) {
  const std::string given = initial ? initial : "";
  if (!given.empty() && given[0] == '/' && IsFolderOnDisk(given)) return given;
  std::string root = ZvFile_GetStorageRoot().Data();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (!given.empty() && IsFolderOnDisk(root)) {
    std::string inside = given;
    if (given.compare(0, root.size() + 1, root + "/") == 0) inside = given.substr(root.size() + 1);
    const size_t skip = inside.find_first_not_of('/');
    inside = skip == std::string::npos ? std::string() : inside.substr(skip);
    while (!inside.empty() && !IsFolderOnDisk(root + "/" + inside)) {
      const size_t slash = inside.rfind('/');
      inside = slash == std::string::npos ? std::string() : inside.substr(0, slash);
    }
    return inside.empty() ? root : root + "/" + inside;
  }
  std::string home = PfFile_HomeFolder();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home.empty() ? "/" : home;
}

// The folder our own dialog opens in: its file system reads the program's
// names from the storage root and the archives.
std::string StartFolder(const char* initial) {
  if (initial && *initial) return initial;
  return DesktopStartFolder(nullptr);
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path as it will be written: with applyExtension its file name's own
// extension (from its last '.') replaced by ext, or ext appended.
std::string AsWritten(const std::string& path, const ZvHostFileDialogRequest& request) {
  const std::string ext = request.extension;
  if (!request.applyExtension || ext.empty()) return path;
  const size_t nameStart = path.size() - FileNameOf(path).size();
  const size_t dot = path.rfind('.');
  // A leading dot starts a name, not an extension: the name is refused as it is.
  if (dot == std::string::npos || dot <= nameStart) return path + "." + ext;
  return path.substr(0, dot) + "." + ext;
}

// The name typed, then the name as it will be written: either refused with
// the reason.
bool NamesAFile(ZvHostSurface* host, const std::string& chosen, const std::string& written) {
  const TonmeshUserFileBox box = ZvHost_UserFileBox(host);
  return TonmeshUserFile_CheckName(FileNameOf(chosen), box) &&
         TonmeshUserFile_CheckName(FileNameOf(written), box);
}

bool Exists(ZvHostSurface* host, const char* path) {
  ZvGuiAdaptor* a = host->GetGuiAdaptor();
  ZvContext* zv = a ? a->GetResources() : nullptr;
  ZvStat st;
  return zv && zv->fileSystem.Stat(path, &st) == 0;
}

// --- The desktop's own file chooser -----------------------------------------

enum class DesktopChooser { kNone, kZenity, kKdialog };

DesktopChooser FindDesktopChooser() {
  if (PfShell_HasProgram("zenity")) return DesktopChooser::kZenity;
  if (PfShell_HasProgram("kdialog")) return DesktopChooser::kKdialog;
  return DesktopChooser::kNone;
}

// The name patterns of the extensions, in both cases (the desktop choosers
// compare case-sensitively; our own filters do not). Empty: every file.
std::string Patterns(const char* const* extensions) {
  std::vector<std::string> patterns;
  for (const char* const* e = extensions; e && *e; ++e) {
    std::string lower = *e;
    if (lower.empty() || lower == "*") return std::string();
    std::string upper = lower;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    for (const std::string& x : {lower, upper}) {
      if (std::find(patterns.begin(), patterns.end(), "*." + x) == patterns.end())
        patterns.push_back("*." + x);
    }
  }
  std::string joined;
  for (const std::string& p : patterns) joined += (joined.empty() ? "" : " ") + p;
  return joined;
}

std::vector<std::string> ChooserArguments(DesktopChooser chooser, bool save,
                                          const std::string& start, const std::string& patterns) {
  if (chooser == DesktopChooser::kZenity) {
    std::vector<std::string> argv = {"zenity", "--file-selection"};
    // zenity asks before a chosen file is replaced only when told to.
    if (save) {
      argv.emplace_back("--save");
      argv.emplace_back("--confirm-overwrite");
    }
    argv.push_back("--filename=" + start);
    if (!patterns.empty()) argv.push_back("--file-filter=" + patterns);
    return argv;
  }
  std::vector<std::string> argv = {"kdialog", save ? "--getsavefilename" : "--getopenfilename",
                                   start};
  if (!patterns.empty()) argv.push_back(patterns);
  return argv;
}

// Runs the desktop's chooser and waits for it as a box does: our input
// waits meanwhile, the messages a box's loop takes are delivered (on the
// component thread), and the chooser is ended when the window closes or the
// program quits. True with the chosen path; false for cancel or any failure.
bool RunDesktopChooser(ZvHostSurface* host, const std::vector<std::string>& argv,
                       std::string* path) {
  PfShellChild child;
  if (!child.Start(argv, true)) return false;
  Zv2dComponent_Msmobile* component = ZvHost_GetComponent();
  const bool delivering = host && component && component->IsComponentThread();
  if (delivering) host->IncrementModal();
  bool ended = false;
  while (!child.WaitFor(static_cast<int>(kModalSleepMs))) {
    if (ZvHost_IsClosing() || (host && (host->IsShutdown() || host->GetQuitState() >= 1))) {
      child.Terminate();
      child.Wait();
      ended = true;
      break;
    }
    if (delivering) host->DeliverBoxMessages();
  }
  if (delivering) host->DecrementModal();
  if (ended) return false;
  if (child.ExitCode() != 0) return false;
  std::string out = child.Output();
  // One path on one line.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty() || out[0] != '/' || out.find('\n') != std::string::npos) return false;
  *path = out;
  return true;
}

bool DesktopChooserAnswer(ZvHostSurface* host, DesktopChooser chooser, bool save,
                          const std::string& start, const char* const* extensions,
                          ZvHostFileDialogRequest* request) {
  std::string chosen;
  if (!RunDesktopChooser(host, ChooserArguments(chooser, save, start, Patterns(extensions)),
                         &chosen))
    return false;
  // A path the caller's field cannot hold is refused, not cut.
  return ZvHost_SetPathField(request->result, chosen.c_str());
}

}  // namespace

// The boxes through the application context's dialogs when it has them
// (the boxes of the window, or what a test put there).
TonmeshUserFileBox ZvHost_UserFileBox(ZvHostSurface* host) {
  host = HostOrWindow(host);
  ZvGuiAdaptor* a = host ? host->GetGuiAdaptor() : nullptr;
  ZvContext* zv = a ? a->GetResources() : nullptr;
  QelContext* qel = zv ? zv->qelContext : nullptr;
  return [qel](const char* caption, const char* text, uint32_t flags) {
    return qel && qel->hostDialogs ? qel->hostDialogs->MessageBox(caption, text, flags)
                                   : ZvHost_MessageBox(caption, text, flags);
  };
}

bool ZvHost_HasDesktopFileChooser() { return FindDesktopChooser() != DesktopChooser::kNone; }

bool ZvHost_SetPathField(char (&field)[ZV_HOST_PATH_FIELD], const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  if (n >= ZV_HOST_PATH_FIELD) {
    field[0] = '\0';
    return false;
  }
  if (n) std::memcpy(field, text, n);
  field[n] = '\0';
  return true;
}

int ZvHost_OpenFileDialog(ZvHostFileDialogRequest* request, ZvHostSurface* host) {
  if (!request) return 0;
  request->result[0] = '\0';
  host = HostOrWindow(host);
  if (!host) return 0;
  if (const DesktopChooser chooser = FindDesktopChooser(); chooser != DesktopChooser::kNone) {
    // The folder with its separator, so that the chooser opens inside it.
    std::string start = DesktopStartFolder(request->initialFolder);
    if (start.back() != '/') start += '/';
    return DesktopChooserAnswer(host, chooser, false, start, request->extensions, request)
               ? 1
               : 0;
  }
  std::string filter;
  for (const char* const* e = request->extensions; e && *e; ++e) {
    if (!**e) continue;
    if (!filter.empty()) filter += ';';
    filter += std::string(".") + *e;
  }
  ZvFileDialogRequest r;
  r.options = ZV_FILE_MUST_EXIST;
  r.openOnFiles = 1;
  if (!ZvFileDialog_SetField(r.filter, filter.c_str())) r.filter[0] = '\0';
  if (!ZvFileDialog_SetField(r.folder, StartFolder(request->initialFolder).c_str())) return 0;
  if (ZvRunFileDialog(host, nullptr, &r) != ZV_FILE_OK) return 0;
  // A path the caller's field cannot hold is refused, not cut.
  return ZvHost_SetPathField(request->result, r.fullPath) ? 1 : 0;
}

int ZvHost_SaveFileDialog(ZvHostFileDialogRequest* request, ZvHostSurface* host) {
  if (!request) return 0;
  request->result[0] = '\0';
  host = HostOrWindow(host);
  if (!host) return 0;
  const std::string ext = request->extension;
  std::string name = request->defaultName;
  if (!name.empty() && !ext.empty()) name += "." + ext;
  std::string folder = StartFolder(request->initialFolder);
  request->replaceAgreed = 0;
  if (const DesktopChooser chooser = FindDesktopChooser(); chooser != DesktopChooser::kNone) {
    const char* const extensions[] = {request->extension, nullptr};
    const std::string onDisk = DesktopStartFolder(request->initialFolder);
    const std::string start = (onDisk == "/" ? std::string() : onDisk) + "/" + name;
    if (!DesktopChooserAnswer(host, chooser, true, start, ext.empty() ? nullptr : extensions,
                              request))
      return 0;
    const std::string chosen = request->result;
    const std::string written = AsWritten(chosen, *request);
    request->result[0] = '\0';
    if (!NamesAFile(host, chosen, written)) return 0;
    // The desktop's chooser asked about the file it names itself; a file
    // the extension made of another name is asked about here.
    if (TonmeshUserFile_IsTaken(written)) {
      if (written != chosen && !TonmeshUserFile_AskReplace(written, ZvHost_UserFileBox(host)))
        return 0;
      request->replaceAgreed = 1;
    }
    if (ZvHost_SetPathField(request->result, written.c_str())) return 1;
    request->replaceAgreed = 0;
    return 0;
  }
  for (;;) {
    ZvFileDialogRequest r;
    r.options = ZV_FILE_SAVE;
    r.openOnFiles = 1;
    if (!ext.empty() && !ZvFileDialog_SetField(r.filter, ("." + ext).c_str())) r.filter[0] = '\0';
    if (!ZvFileDialog_SetField(r.folder, folder.c_str())) return 0;
    ZvFileDialog_SetField(r.fileName, name.c_str());
    const int32_t answer = ZvRunFileDialog(host, nullptr, &r);
    if (answer == ZV_FILE_REJECTED && !TonmeshUserFile_WhyNotAName(r.fileName).empty()) {
      // Nothing named: said, and back to the dialog.
      TonmeshUserFile_CheckName(r.fileName, ZvHost_UserFileBox(host));
      folder = r.folder;
      name = r.fileName;
      continue;
    }
    if (answer != ZV_FILE_OK) return 0;
    const std::string written = AsWritten(r.fullPath, *request);
    if (NamesAFile(host, r.fullPath, written)) {
      const bool taken = Exists(host, written.c_str());
      if (!taken || TonmeshUserFile_AskReplace(written, ZvHost_UserFileBox(host))) {
        if (!ZvHost_SetPathField(request->result, written.c_str())) return 0;
        request->replaceAgreed = taken ? 1 : 0;
        return 1;
      }
    }
    // Refused: back to the dialog where the user was.
    folder = r.folder;
    name = r.fileName;
  }
}
