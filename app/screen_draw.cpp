/*
 * Paints a skinned screen (load picture, soft key, time bar, status line, list rows, scroll bars)
 * and supplies the labels, colours and sort orders of the rows. Colours, sizes and positions come
 * from the skin, what to show from the shared screen state, and texts, file classes and pictures
 * from the glue unless hooks take its place. Fonts and skin images are fetched on first use and
 * kept until the skin changes or the object goes. Lists reach the row, track and grabber painters
 * through the style built here. The comparisons order rows by the same classes and titles that the
 * painting uses, so a change to one usually concerns the other.
 */
#include "app/screen_draw.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/zv_dsp.h"
#include "foundation/zv_string.h"
#include "foundation/zv_text.h"
#include "gui/zv_gui_adaptor.h"
#include "mixer/content_kinds.h"
#include "mixer/tonmesh_core_glue.h"

namespace {

// ASCII only: bytes of multi-byte UTF-8 characters pass through unchanged, so case is not folded
// for accented letters.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

const char* AfterLastSlash(const char* s) {
  const char* slash = std::strrchr(s, '/');
  return slash ? slash + 1 : s;
}

bool IsKindLetter(char c) {
  const char l = Lower(c);
  return l == 'b' || l == 'c' || l == 'd' || l == 'l' || l == 'u';
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ASCII case ignored, then the shorter first.
int CompareNoCase(const char* a, size_t an, const char* b, size_t bn) {
  // Over the common length the first differing byte decides; if there is none the lengths do, so
  // "ab" comes before "abc".
  const size_t n = std::min(an, bn);
  for (size_t i = 0; i < n; ++i) {
    // The unsigned casts put bytes from 0x80 up after ASCII; with a signed char they would come
    // out negative and sort first.
    const int d = static_cast<unsigned char>(Lower(a[i])) - static_cast<unsigned char>(Lower(b[i]));
    if (d != 0) return d;
  }
  return an < bn ? -1 : (an > bn ? 1 : 0);
}

int CompareNoCase(const char* a, const char* b) {
  return CompareNoCase(a, std::strlen(a), b, std::strlen(b));
}

// Case ignored first, then the bytes: a total order on texts.
int CompareTexts(const char* a, const char* b) {
  // "Take" and "take" tie in the first comparison, and strcmp then puts the capital first. Zero is
  // left for identical texts, which keeps a sort's result definite.
  const int d = CompareNoCase(a, b);
  return d != 0 ? d : std::strcmp(a, b);
}

int Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The number of a content name "x_12-...", or -1.
int64_t ContentNumber(const char* file) {
  // The name must have at least two characters before this skip. CompareContentNames calls here
  // once both names are known to start with a letter and '_'. "b_12-x" gives 12, while "b_12x"
  // gives -1 because no '-' follows the digits.
  const char* p = file + 2;
  if (*p < '0' || *p > '9') return -1;
  int64_t n = 0;
  while (*p >= '0' && *p <= '9') {
    // Capping at each digit keeps n * 10 far inside 64 bits however long the digit run is. Numbers
    // beyond INT32_MAX therefore all count as equal.
    n = std::min<int64_t>(n * 10 + (*p - '0'), INT32_MAX);
    ++p;
  }
  return *p == '-' ? n : -1;
}

// The class of a name from the name alone.
int32_t NameClass(const char* name) {
  // Stands in for the glue's classification when neither a hook nor the glue is there. A name
  // without an extension, or with one not listed below, is class 0.
  const char* ext = TonmeshContent_Extension(name);
  if (!ext) return 0;
  if (TonmeshContent_IsSynvale(ext)) return TonmeshContent_ClassifySynthName(name, nullptr);
  if (TonmeshContent_IsMidiLike(ext) || TonmeshContent_IsGenwold(ext) ||
      TonmeshContent_IsMobileXmf(ext))
    return TONMESH_CLASS_PLAYABLE;
  for (const char* audio : {"wav", "ogg", "au", "aif", "aiff"}) {
    if (CompareNoCase(ext, audio) == 0) return TONMESH_CLASS_PLAYABLE;
  }
  return 0;
}

// A catalogue format with one %d and one %s, filled without printf (the
// text comes from a file).
std::string FillFormat(const char* format, int32_t number, const std::string& text) {
  std::string out;
  // Each flag lets its placeholder be filled once; a second %d or %s is copied out as it stands.
  // "Take %d: %s" with 3 and "Intro" gives "Take 3: Intro", and "100%%" gives "100%".
  bool d = false, s = false;
  for (const char* p = format ? format : ""; *p; ++p) {
    // Looking at p[1] is within bounds even for a '%' at the very end, where it is the terminator:
    // no branch matches and the '%' is copied, so the extra step cannot jump past the end.
    if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else if (p[0] == '%' && p[1] == 'd' && !d) {
      out += std::to_string(number);
      d = true;
      ++p;
    } else if (p[0] == '%' && p[1] == 's' && !s) {
      out += text;
      s = true;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Time texts

void ZvFormatHms(char* out, size_t size, int64_t milliseconds) {
  if (!out || size == 0) return;
  // Negative times show as zero and part seconds are dropped. 3,725,000 ms is 3725 s, shown as
  // "1:02:05"; the hours are not wrapped at 24.
  const int64_t s = milliseconds > 0 ? milliseconds / 1000 : 0;
  std::snprintf(out, size, "%" PRId64 ":%02d:%02d", s / 3600, static_cast<int>((s / 60) % 60),
                static_cast<int>(s % 60));
}

std::string ZvFormatHms(int64_t milliseconds) {
  // Enough for the largest int64_t: its hours take 13 digits, and the rest adds six characters and
  // the terminator.
  char buffer[32];
  ZvFormatHms(buffer, sizeof buffer, milliseconds);
  return buffer;
}

// ---------------------------------------------------------------------------

TonmeshScreenDraw::TonmeshScreenDraw(TonmeshSkin* skin, ZvGuiAdaptor* adaptor,
                                     TonmeshScreenState* state, QelAppTonmeshCoreGlue* glue)
    : skin_(skin), adaptor_(adaptor), state_(state), glue_(glue) {}

// Gives back the references held in the image slots and the font cache. The two load overlays are
// not released, as they are just borrowed.
TonmeshScreenDraw::~TonmeshScreenDraw() {
  ReleaseSkinImages();
  for (FontSlot& f : fonts_) {
    if (f.font) f.font->Release();
  }
}

void TonmeshScreenDraw::SetSkin(TonmeshSkin* skin) {
  // The slots are indexed by ids whose file names come from the skin, so the old images must go
  // before the new skin is used. Image and font pointers obtained earlier from this object should
  // not be kept across this call.
  ReleaseSkinImages();
  for (FontSlot& f : fonts_) {
    if (f.font) f.font->Release();
  }
  // Emptying the cache matters as much as releasing: otherwise FontOfFace would find and hand out
  // the released fonts.
  fonts_.clear();
  skin_ = skin;
}

const char* TonmeshScreenDraw::Text(int32_t id) const {
  // Once a text hook is set it is the sole source: a null from it becomes an empty text, and the
  // glue is not asked instead.
  if (text_) {
    const char* t = text_(id);
    return t ? t : "";
  }
  return glue_ ? glue_->GetText(id) : "";
}

int32_t TonmeshScreenDraw::ClassifyName(const char* name) const {
  if (!name) return 0;
  // The hook wins over the glue, and the glue over the name-only rule. Row colours and row order
  // both come through here, so they agree on a file's class.
  if (kind_) return kind_(name);
  return glue_ ? glue_->ClassifyFile(name, nullptr, nullptr) : NameClass(name);
}

ZvFont* TonmeshScreenDraw::Font(int32_t size) { return FontOfFace(size, false); }

ZvFont* TonmeshScreenDraw::BoldFont(int32_t size) { return FontOfFace(size, true); }

ZvFont* TonmeshScreenDraw::FontOfFace(int32_t size, bool bold) {
  // Sizes of zero or less, as from a skin that sets none, become 10 before the lookup and so share
  // one cache entry.
  if (size <= 0) size = 10;
  for (const FontSlot& f : fonts_) {
    if (f.size == size && f.bold == bold) return f.font;
  }
  ZvFont* font = !adaptor_ ? nullptr : bold ? adaptor_->GetBoldFont(size) : adaptor_->GetFont(size);
  // A null font is stored too, so a missing face is asked for once and not on each paint. The
  // cache holds the reference, so callers must not release what they get.
  fonts_.push_back(FontSlot{size, font, bold});
  return font;
}

// ---------------------------------------------------------------------------
// Skin images

ZvImage* TonmeshScreenDraw::EnsureSkinImage(int32_t id, int32_t* w, int32_t* h) {
  // Zeroed first, so that every early return leaves a size of 0 by 0 with the null image.
  if (w) *w = 0;
  if (h) *h = 0;
  if (id < 0 || id >= TonmeshSkin::kImageIds || !skin_ || !adaptor_) return nullptr;
  Slot& s = slots_[id];
  if (!s.tried) {
    // Marked before loading, so a picture that fails to load is not tried again at every paint.
    // ReleaseSkinImages clears the mark.
    s.tried = 1;
    std::string path;
    if (skin_->FormatImageName(id, &path)) {
      // Through the content loader, which takes a bitmap of the same name
      // when the skin ships one instead of the picture.
      TonmeshImage loaded;
      // release() passes the loaded image's reference to the slot, which gives it back in
      // ReleaseSkinImages. When the glue is absent or fails, the adaptor is asked for the same
      // path.
      if (glue_ && glue_->LoadImage(path.c_str(), &loaded, 0) == ZV_OK)
        s.image = static_cast<ZvImage*>(loaded.image.release());
      else
        s.image = adaptor_->GetImage(path.c_str());
      if (s.image) {
        s.width = s.image->GetWidth();
        s.height = s.image->GetHeight();
      }
    }
  }
  if (w) *w = s.width;
  if (h) *h = s.height;
  return s.image;
}

void TonmeshScreenDraw::ReleaseSkinImages() {
  for (Slot& s : slots_) {
    if (s.image) s.image->Release();
    // Resets the tried mark along with the pointer and size, so the next request loads the image
    // afresh.
    s = Slot();
  }
}

void TonmeshScreenDraw::SetLoadOverlays(ZvImage* bottomRight, ZvImage* topLeft) {
  // Just the pointers are kept. The caller must keep both images alive, or set null here, for as
  // long as the load image may be drawn.
  overlays_[0] = bottomRight;
  overlays_[1] = topLeft;
}

void TonmeshScreenDraw::DrawSkinImage(ZvGraphicsContext* gc, int32_t id, int32_t x, int32_t y) {
  int32_t w = 0, h = 0;
  ZvImage* image = EnsureSkinImage(id, &w, &h);
  if (gc && image && w > 0 && h > 0) gc->DrawImage(image, x, y, w, h, 1.0f);
}

void TonmeshScreenDraw::DrawTiledImage(ZvGraphicsContext* gc, ZvImage* image, int32_t x,
                                       int32_t y, int32_t width, int32_t height) {
  if (gc && image) gc->DrawImageTiledV(image, x, y, width, height);
}

// ---------------------------------------------------------------------------
// Frames and boxes

void TonmeshScreenDraw::DrawCellFrame(ZvGraphicsContext* gc, ZvColour colour, int32_t left,
                                      int32_t top, int32_t right, int32_t bottom,
                                      int32_t distance) {
  if (!gc || !skin_) return;
  // A focus width of zero or less turns off all frames and span boxes.
  const int32_t fw = std::max(skin_->Ui().focuswidth, 0);
  if (fw == 0) return;
  // Right and bottom are the cell's last pixels, not one past them. With left 10, right 19,
  // distance 1 and width 2, l is 7, r is 21 and w is 16: the frame covers columns 7-8 and 21-22,
  // and columns 9 and 20 stay free as the gap.
  const int32_t l = left - distance - fw;
  const int32_t t = top - distance - fw;
  const int32_t r = right + distance + 1;  // first column right of the gap
  const int32_t b = bottom + distance + 1;
  const int32_t w = r + fw - l;
  gc->FillRect(l, t, colour, w, fw);                 // top
  gc->FillRect(l, b, colour, w, fw);                 // bottom
  // The side strips run between the top and bottom ones, so the corners are painted once.
  gc->FillRect(l, t + fw, colour, fw, b - t - fw);   // left
  gc->FillRect(r, t + fw, colour, fw, b - t - fw);   // right
}

void TonmeshScreenDraw::DrawSpanBox(ZvGraphicsContext* gc, const TonmeshGridCell* first,
                                    const TonmeshGridCell* last, ZvColour colour,
                                    int32_t distance) {
  if (!first || !last || !skin_) return;
  // -1 asks for the skin's own box distance; other values are used as given.
  if (distance == -1) distance = skin_->Ui().boxborderwidth;
  DrawCellFrame(gc, colour, first->left, first->top, last->right, last->bottom, distance);
}

bool TonmeshScreenDraw::LoadImageBox(TonmeshSkinBox* drawn) {
  if (!skin_ || !drawn) return false;
  // The box includes a border of one pixel on each side, hence the -2 below. On false, *drawn is
  // left as it was and must not be used.
  const TonmeshSkinBox box = skin_->Splash();
  int32_t iw = 0, ih = 0;
  ZvImage* image = EnsureSkinImage(0, &iw, &ih);
  // An image without pixels has no scale: the box stays filled.
  if (!image || iw <= 0 || ih <= 0) return false;
  int32_t dw = iw, dh = ih;
  if (!(iw == box.w - 2 && ih == box.h - 2)) {
    // The smaller ratio keeps the proportions and fits both sides; small pictures are enlarged
    // too. A 200 by 50 picture in a 102 by 52 box has ratios 0.5 and 1, so it is drawn 100 by 25,
    // at 1 pixel from the box's left and 13 from its top.
    const double scale = std::min(static_cast<double>(box.w - 2) / iw,
                                  static_cast<double>(box.h - 2) / ih);
    // A box two pixels or less in width or height has no room inside its border.
    if (scale <= 0) return false;
    // At least one pixel, since a very long, thin picture could otherwise round to nothing.
    dw = std::max(1, static_cast<int32_t>(std::lround(iw * scale)));
    dh = std::max(1, static_cast<int32_t>(std::lround(ih * scale)));
  }
  drawn->x = box.x + (box.w - dw) / 2;
  drawn->y = box.y + (box.h - dh) / 2;
  drawn->w = dw;
  drawn->h = dh;
  return true;
}

void TonmeshScreenDraw::DrawLoadImage(ZvGraphicsContext* gc) {
  if (!gc || !skin_) return;
  const TonmeshSkinBox box = skin_->Splash();
  // Filled before the picture is looked up: this is the border around the picture, and all that is
  // seen when there is none.
  gc->FillRect(box.x, box.y, static_cast<ZvColour>(skin_->SplashColour()), box.w, box.h);
  TonmeshSkinBox at;
  if (!LoadImageBox(&at)) return;
  // Comes from the slot that LoadImageBox has just filled, and cannot be null after it returned
  // true.
  ZvImage* image = EnsureSkinImage(0);
  const int32_t x = at.x, y = at.y, dw = at.w, dh = at.h;
  gc->DrawImage(image, x, y, dw, dh, 1.0f);
  // Overlays keep their own size and are set against the corners of the scaled picture, not of the
  // box.
  if (ZvImage* br = overlays_[0]) {
    gc->DrawImage(br, x + dw - br->GetWidth(), y + dh - br->GetHeight(), br->GetWidth(),
                  br->GetHeight(), 1.0f);
  }
  if (ZvImage* tl = overlays_[1]) {
    gc->DrawImage(tl, x, y, tl->GetWidth(), tl->GetHeight(), 1.0f);
  }
}

void TonmeshScreenDraw::DrawRightSoftKey(ZvGraphicsContext* gc) {
  if (!gc || !skin_ || !state_) return;
  const char* label = nullptr;
  // Screen 0 takes its label from the catalogue and screens 1 to 14 share a fixed one; any other
  // number leaves the key blank.
  if (state_->screen == 0) {
    label = Text(kMsgRightKeyMixer);
  } else if (state_->screen >= 1 && state_->screen <= 14) {
    label = "Cancel";
  }
  if (!label || !*label) return;
  ZvFont* font = Font(skin_->Ui().fontmainmenu);
  if (!font) return;
  const TonmeshSkinDraw& d = skin_->Draw();
  // Without a set width the text's own is used. Either way the right edge stays at rtx: width 60
  // and rtx 200 give the span from 140 to 200.
  const int32_t w = d.sbw > 0 ? d.sbw : font->TextWidth(label);
  gc->DrawTextFitted(font, d.rtx - w, d.rty, w, font->GetHeight(), label, ZV_TEXT_RIGHT,
                     static_cast<ZvColour>(skin_->Colours().keytextc));
}

void TonmeshScreenDraw::DrawTimeBar(ZvGraphicsContext* gc) {
  if (!gc || !skin_ || !state_) return;
  const TonmeshSkinDraw& d = skin_->Draw();
  ZvImage* image = d.pbsi > 0 ? EnsureSkinImage(d.pbsi) : nullptr;
  if (image) {
    gc->DrawImage(image, d.timetextx, d.timetexty, d.timetextw, d.timetexth, 1.0f);
  } else {
    gc->FillRect(d.timetextx, d.timetexty, static_cast<ZvColour>(skin_->Colours().timetextfillc),
                 d.timetextw, d.timetexth);
  }
  // Unlike ZvFormatHms, minutes run on past 59: 3,725,000 ms shows as "62:05".
  const int64_t s = state_->elapsedMs > 0 ? state_->elapsedMs / 1000 : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ":%02d", s / 60, static_cast<int>(s % 60));
  ZvFont* font = Font(skin_->Ui().fonttime);
  gc->DrawTextInRect(font, d.timetextx, d.timetexty, d.timetextw - 2, d.timetexth, text,
                     0x7FFFFFFF, ZV_TEXT_RIGHT | ZV_TEXT_VCENTRE,
                     static_cast<ZvColour>(skin_->Colours().timetextc));
  // The title on the bar left of the clock.
  if (font && !state_->barTitle.empty() && d.timetextx > 8)
    gc->DrawTextFitted(font, 4, d.timetexty, d.timetextx - 8, d.timetexth,
                       state_->barTitle.c_str(), ZV_TEXT_VCENTRE,
                       static_cast<ZvColour>(skin_->Colours().timetextc));
}

std::string TonmeshScreenDraw::ChooseStatusText() {
  if (!state_) return std::string();
  const TonmeshScreenState& s = *state_;
  // Within each case the order of the tests is the priority, as the first that applies returns. On
  // screen 0 loading hides the record message, which hides an armed scene, which hides the title.
  switch (s.screen) {
    case 0:
      if (s.loading) return Text(kMsgLoading);
      if (s.recordMode && !s.recordingPossible) return Text(kMsgRecordMode);
      // An armed scene start says so until it is used or ended.
      if (s.operationMode == TONMESH_OPERATION_SCENE) return Text(kMsgSceneArmed);
      return s.mixerTitle;
    case 1: case 2: case 3: case 4: case 7: case 8: case 9: case 10: case 11: case 13: case 14:
      if (s.recordMode) return Text(kMsgRecordMode);
      if (s.screen == 14 && s.takeList) {
        // std::clamp needs its lower bound not above the upper, hence the max for a negative
        // count. Number 9 of 5 takes shows as 5.
        const int32_t n = std::clamp(s.takeNumber, 0, std::max(s.takeCount, 0));
        return FillFormat(Text(kMsgTakeFormat), n, s.takeName);
      }
      return s.pieceTitle;
    case 5:
      return s.screenText;
    case 6: case 12:
      if (s.recordMode) return Text(kMsgRecordModeHelp);
      return s.pieceTitle;
    default:
      return s.pieceTitle;
  }
}

void TonmeshScreenDraw::DrawStatusText(ZvGraphicsContext* gc) {
  if (!skin_) return;
  std::string text = ChooseStatusText();
  // A changed text starts again from its first character; an unchanged one keeps its scroll place
  // between calls.
  if (text != status_) {
    status_ = std::move(text);
    statusScroll_ = 0;
  }
  ZvFont* font = Font(skin_->Ui().fonthelp);
  if (!gc || !font) return;
  const TonmeshSkinDraw& d = skin_->Draw();
  const int32_t chars = ZvUtf8_CharCount(status_.c_str());
  // Guards the advance below against a start beyond the text.
  if (statusScroll_ >= chars) statusScroll_ = 0;
  const char* from = ZvUtf8_Advance(status_.c_str(), statusScroll_);
  // Whole characters only: the scrolling shows the rest in turn.
  gc->DrawTextInRect(font, d.helptextx, d.helptexty, d.helptextw, d.helptexth, from,
                     font->CharsThatFit(from, d.helptextw), ZV_TEXT_VCENTRE,
                     static_cast<ZvColour>(skin_->Colours().helptextc));
  // Each call moves a too wide text on by one character, so the scroll speed is the rate of
  // painting. The width of the whole text is tested, not of the part shown, so a 40-character text
  // runs from offset 0 to 39 before starting over.
  if (font->TextWidth(status_.c_str()) > d.helptextw) {
    statusScroll_ = statusScroll_ + 1 < chars ? statusScroll_ + 1 : 0;
  } else {
    statusScroll_ = 0;
  }
}

// ---------------------------------------------------------------------------
// Labels, cell states, levels

TonmeshScreenDraw::FittedLabel TonmeshScreenDraw::FitGridLabel(int32_t size, const std::string& text,
                                                               int32_t width) {
  FittedLabel out;
  out.text = text;
  // Shrinking the font comes first, as it keeps the whole text. The max makes the loop run at
  // least once even if the asked size is below the smallest.
  for (int32_t s = std::max(size, kSmallestFont); s >= kSmallestFont; --s) {
    ZvFont* font = Font(s);
    if (!font) continue;
    // Kept even when the text is too wide, so after the loop this is the smallest size that has a
    // font, and the shortening below measures with it.
    out.font = font;
    if (font->TextWidth(text.c_str()) <= width) return out;
  }
  ZvFont* font = out.font;
  if (!font) return out;
  auto fits = [&](const std::string& t) { return font->TextWidth(t.c_str()) <= width; };
  // The kind prefix of a content name says nothing the cell's colour does
  // not.
  std::string t = text;
  // From here the steps lose more and more, each done only if the one before was not enough. The
  // length test keeps a bare "b_" from becoming empty.
  if (t.size() > 2 && IsLetter(t[0]) && t[1] == '_') t.erase(0, 2);
  if (!fits(t)) {
    std::string shorter;
    bool wordStart = true;
    for (char c : t) {
      const bool vowel = c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
      // Small vowels go unless they start a word: "Slow Dance" becomes "Slw Dnc" and "Open air"
      // becomes "Opn ar". Capital vowels stay, as the test knows just the small ones.
      if (!(vowel && !wordStart)) shorter += c;
      wordStart = c == ' ' || c == '_' || c == '-';
    }
    t = shorter;
  }
  if (!fits(t)) {
    const int32_t chars = std::max(font->CharsThatFit(t.c_str(), width), 0);
    size_t end = 0;
    // Counts characters, not bytes: each lead byte takes its continuation bytes (10xxxxxx) with
    // it, so the cut cannot split a UTF-8 character.
    for (int32_t n = 0; end < t.size() && n < chars; ++n) {
      ++end;
      while (end < t.size() && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) ++end;
    }
    t.resize(end);
    while (!t.empty() && (t.back() == ' ' || t.back() == '_' || t.back() == '-')) t.pop_back();
  }
  out.text = t;
  return out;
}

std::string TonmeshScreenDraw::GetFileLabel(const char* path) {
  return path ? AfterLastSlash(path) : std::string();
}

std::string TonmeshScreenDraw::GetContentLabel(const char* path) {
  // The file's label without its type prefix ("b_", a letter and '_').
  std::string file = GetFileLabel(path);
  // Here a bare "b_" does give an empty label, unlike in FitGridLabel.
  if (file.size() >= 2 && IsLetter(file[0]) && file[1] == '_') file.erase(0, 2);
  return file;
}

std::string TonmeshScreenDraw::GetCellLabel(const char* text) {
  if (!text) return std::string();
  // Cell text is either a path or, when it starts with '<', an effect's markup with its name in
  // the t attribute.
  if (text[0] != '<') return GetContentLabel(text);
  // The leading blank in the pattern keeps longer attribute names that end in t, such as
  // left="...", from matching.
  const char* t = std::strstr(text, " t=\"");
  if (!t) return Text(kMsgNoEffectName);
  t += 4;
  const char* q = std::strchr(t, '"');
  // Without a closing quote the rest of the text counts as the name.
  const size_t n = q ? static_cast<size_t>(q - t) : std::strlen(t);
  return ListList_CutUtf8(t, n, ListListItem::kMaxText);
}

int32_t TonmeshScreenDraw::IsCellKindActive(const TonmeshGridCell* cell) const {
  if (!cell || !state_) return 0;
  const int32_t mode = state_->operationMode;
  const int32_t kind = cell->kind;
  if (mode < 1 || mode > 5 || kind < 11 || kind > 17) return 0;
  // Main and track chain cells are one kind for the copy.
  auto same = [](int32_t a, int32_t b) {
    // Kind 17 is treated as 11 on both sides, so a copy from a cell of kind 17 lights cells of
    // kind 11 as well, and the other way round.
    const auto fold = [](int32_t k) { return k == 17 ? 11 : k; };
    return fold(a) == fold(b);
  };
  switch (mode) {
    case 1:
      if (kind != 11 && kind != 17 && kind != 15) return 0;
      // Flag 1 opens all three kinds let through above; otherwise the target must match the
      // source, so kind 15 takes just a source of kind 15.
      return state_->operationFlag == 1 || same(kind, state_->operationSourceKind) ? 1 : 0;
    case 2: case 3: case 5:
      return kind == 13 || kind == 14 || kind == 15 ? 1 : 0;
    case 4:
      return kind == 15 ? 1 : 0;
    default:
      return 0;
  }
}

void TonmeshScreenDraw::SetTrackLevel(int32_t value) {
  if (!state_) return;
  // The clamp also keeps the index into the volume curve within range.
  const int32_t level = std::clamp(value, 0, 127);
  // While the insert is open the level goes to it alone, and the current track keeps its volume.
  if (state_->insertOpen) {
    state_->insertLevel = level;
    state_->insertGain = ZvDsp_VolumeCurve()[level];
    return;
  }
  if (glue_) glue_->SetTrackVolumeIndex(state_->currentTrack, level);
}

// ---------------------------------------------------------------------------
// List painting

ZvListStyle TonmeshScreenDraw::ListStyle() {
  ZvListStyle s;
  // Without a skin the style keeps its defaults, but the painters are still set.
  if (skin_) {
    const TonmeshSkinList& l = skin_->List();
    s.textColour = static_cast<ZvColour>(l.ltc);
    s.background = static_cast<ZvColour>(l.lbc);
    s.fontHeight = skin_->Ui().fontlist > 0 ? skin_->Ui().fontlist : 10;
    s.flags = ZV_LIST_EXTRA_SPACING;
    s.extraSpacing = std::max(l.leph, 0);
    s.separatorFlag = l.lseparatorflag;
    s.separatorColour = static_cast<ZvColour>(l.lseparatorcolour);
    s.trackColour = static_cast<ZvColour>(l.lsbfc);
    s.grabberColour = static_cast<ZvColour>(l.lsgfc);
    s.fixedGrabberHeight = l.lgrabberFixedHeight;
  }
  // The three painters call back into this object, so it must outlive every list that uses the
  // style.
  s.rowPainter = ZvListPainter::Of<TonmeshScreenDraw, &TonmeshScreenDraw::DrawListRow>(this);
  s.trackPainter =
      ZvListPainter::Of<TonmeshScreenDraw, &TonmeshScreenDraw::DrawScrollBarBack>(this);
  s.grabberPainter = ZvListPainter::Of<TonmeshScreenDraw, &TonmeshScreenDraw::DrawGrabber>(this);
  return s;
}

void TonmeshScreenDraw::RowColours(const ZvGadget_List* list, const char* text, bool selected,
                                   ZvColour* textColour, ZvColour* background, bool* bold) const {
  const TonmeshSkinList l = skin_ ? skin_->List() : TonmeshSkinList();
  ZvColour tc = static_cast<ZvColour>(l.ltc);
  ZvColour bc = static_cast<ZvColour>(l.lbc);
  bool b = false;
  bool cfx = false;
  // The help panel's rows are prose, so a leading '-' or '<' there must not turn them into setting
  // rows.
  const bool help = state_ && list && list == state_->helpPanelList;
  if (!help && text && text[0] && text[0] != '(') {
    const char* p = text;
    while (*p && ZvIsBlankChar(static_cast<unsigned char>(*p))) ++p;
    // Tested on the raw first characters, ahead of the general '-' case below, which would give
    // "-<" the first-level colours.
    if ((text[0] == '+' || text[0] == '-') && text[1] == '<') {
      tc = static_cast<ZvColour>(l.lst2tc);
      bc = static_cast<ZvColour>(l.lst2bc);
      b = true;
    } else if (*p == '-' || *p == '[' || *p == '<') {
      // Leading blanks mark a second-level setting: " <x" takes the lst2 colours and "<x" the lst
      // ones.
      const bool blanks = p != text;
      tc = static_cast<ZvColour>(blanks ? l.lst2tc : l.lsttc);
      bc = static_cast<ZvColour>(blanks ? l.lst2bc : l.lstbc);
      b = true;
    } else if (state_ && list && (list == state_->piecesList || list == state_->cellsList)) {
      tc = TonmeshContent_KindColour(ClassifyName(text));
      // text[1] can be read because text[0] was found non-zero above.
      cfx = list == state_->cellsList && text[1] == '_';
    }
  }
  // A selected row is the same pair reversed, so the swap has to come after the colours are
  // chosen.
  if (selected) std::swap(tc, bc);
  if (cfx && skin_) {
    // Replaces the kind's colour wherever the swap has put it: in the text normally, in the
    // background when selected.
    const ZvColour c = static_cast<ZvColour>(skin_->Colours().cfxtextc);
    (selected ? bc : tc) = c;
  }
  *textColour = tc;
  *background = bc;
  *bold = b;
}

void TonmeshScreenDraw::DrawBoldText(ZvGraphicsContext* gc, int32_t size, int32_t x, int32_t y,
                                     int32_t w, int32_t h, const char* text, int32_t count,
                                     int32_t flags, ZvColour colour, bool bold) {
  ZvFont* face = bold ? BoldFont(size) : nullptr;
  // A missing bold face falls back to the plain font of the same size, which is then drawn twice
  // below.
  ZvFont* font = face ? face : Font(size);
  if (!font || !text) return;
  // The first count characters, shortened to the width when too long.
  const char* end = ZvUtf8_Advance(text, count);
  const std::string shown = ZvFont_FitText(font, std::string(text, end).c_str(), w);
  gc->DrawTextInRect(font, x, y, w, h, shown.c_str(), 0x7FFFFFFF, flags, colour);
  // Without a bold face, bold is the text drawn again a pixel across.
  if (bold && !face)
    gc->DrawTextInRect(font, x + 1, y, w - 1, h, shown.c_str(), 0x7FFFFFFF, flags, colour);
}

// The result points into the row's text and is not cut there, so *count tells where the label
// ends. Callers must honour it or the extension shows as well. In the cells list "b_intro.wav"
// gives "intro.wav" with a count of 5.
const char* TonmeshScreenDraw::RowLabel(const ZvGadget_List* list, const char* text,
                                        int32_t* count, bool* bold) const {
  *count = 0x7FFFFFFF;
  if (!text || !*text) return text;
  const TonmeshScreenState* st = state_;
  const bool plainRow = text[0] != '(' && text[0] != '[' && text[0] != '<' && text[0] != '+' &&
                        text[0] != '-';
  // Up to an extension: a last "." with a name after it ("More..." keeps
  // its dots).
  auto withoutExtension = [count](const char* t) {
    const char* dot = std::strrchr(t, '.');
    if (dot && dot > t && dot[1] && dot[-1] != '.')
      *count = ZvUtf8_CharsOfBytes(t, static_cast<int32_t>(dot - t));
    return t;
  };
  if (st && list == st->cellsList && plainRow) {
    if (text[0] && text[1] == '_') text += 2;
    return withoutExtension(text);
  }
  if (st && list == st->presetsList) {
    // A command row's "<" only marks its style; a preset is its file's name.
    if (text[0] == '<') return text + 1;
    if (const char* slash = std::strrchr(text, '/')) text = slash + 1;
    return withoutExtension(text);
  }
  if (st && list == st->piecesList && plainRow && !st->wholeFileNames) {
    int32_t length = 0, chars = 0;
    // The parser gives the title's length in bytes and in characters: drawing needs the
    // characters, CompareContentNames the bytes. A name it cannot parse is shown whole.
    if (const char* title = QelAppParseContentFileName(text, &length, &chars, 1)) {
      *count = chars;
      return title;
    }
    return text;
  }
  if (st && list == st->helpPanelList && std::strncmp(text, "<b>", 3) == 0) {
    *bold = true;
    return text + 3;
  }
  return text;
}

void TonmeshScreenDraw::DrawListRow(ZvListPaintRecord* r) {
  if (!r || !r->gc) return;
  const char* text = r->text;
  const bool selected = (r->state & ZV_LIST_STATE_SELECTED) != 0;
  ZvColour tc = 0, bc = 0;
  bool bold = false;
  // Works from the raw text and so must run before RowLabel, which strips the markers and prefixes
  // that the colours depend on.
  RowColours(r->list, text, selected, &tc, &bc, &bold);
  // Painted before the test for text, so empty rows still get their background.
  r->gc->FillRect(r->x, r->y, bc, r->w, r->h);
  if (!text || !*text) return;
  int32_t count = 0x7FFFFFFF;
  text = RowLabel(r->list, text, &count, &bold);
  const TonmeshScreenState* st = state_;
  // Left of the scroll bar; the row that plays ends in a play sign.
  const int32_t bar = r->list ? r->list->GetScrollBarWidth() : 0;
  // Two pixels are left free on each side. A 200 wide row with a 10 wide bar leaves 186; a sign 6
  // wide takes that to 176 and stands at offset 180 to 185, clear of the bar at 190.
  int32_t width = r->w - 4 - bar;
  if (st && r->list && r->list == st->playingList && r->index == st->playingRow) {
    const int32_t sign = std::max(r->h / 2, 4);
    width -= PlaySignWidth(sign) + 4;
    DrawPlaySign(r->gc, r->x + 2 + width + 2, r->y + (r->h - sign) / 2, sign, tc);
  }
  DrawBoldText(r->gc, skin_ ? skin_->Ui().fontlist : 10, r->x + 2, r->y, width, r->h, text, count,
               ZV_TEXT_VCENTRE, tc, bold);
}

void TonmeshScreenDraw::DrawPlaySign(ZvGraphicsContext* gc, int32_t x, int32_t y, int32_t size,
                                     ZvColour colour) {
  // A triangle pointing right, size high and three quarters of that wide.
  const int32_t w = PlaySignWidth(size);
  for (int32_t i = 0; i < w; ++i) {
    // Each column is cut by the same amount at top and bottom. With size 8 and width 6 the insets
    // are 0, 0, 1, 2, 2, 3, so the columns are 8, 8, 6, 4, 4 and 2 pixels high.
    const int32_t inset = i * size / (2 * w);
    gc->DrawLine(x + i, y + inset, colour, x + i, y + size - 1 - inset);
  }
}

void TonmeshScreenDraw::DrawScrollBarBack(ZvListPaintRecord* r) {
  if (!r || !r->gc || !skin_) return;
  const TonmeshSkinList& l = skin_->List();
  ZvGraphicsContext* gc = r->gc;
  // Without the skin's picture the track is a plain fill; the edge lines below are drawn over
  // either.
  if (ZvImage* back = EnsureSkinImage(29)) {
    DrawTiledImage(gc, back, r->x, r->y, r->w, r->h);
  } else {
    gc->FillRect(r->x, r->y, static_cast<ZvColour>(l.lsbfc), r->w, r->h);
  }
  gc->DrawLine(r->x, r->y, static_cast<ZvColour>(l.lsbbc), r->x, r->y + r->h - 1);
  if (l.lsbdrf == 1)
    gc->DrawLine(r->x + r->w - 1, r->y, static_cast<ZvColour>(l.lsbdrc), r->x + r->w - 1,
                 r->y + r->h - 1);
}

void TonmeshScreenDraw::DrawGrabber(ZvListPaintRecord* r) {
  if (!r || !r->gc || !skin_) return;
  const TonmeshSkinList& l = skin_->List();
  ZvGraphicsContext* gc = r->gc;
  int32_t iw = 0, ih = 0;
  if (ZvImage* grabber = EnsureSkinImage(30, &iw, &ih)) {
    // A fixed-height grabber is drawn once at the picture's own size. One whose height varies is
    // tiled instead, one pixel inside the edges.
    if (l.lgrabberFixedHeight > 0) {
      gc->DrawImage(grabber, r->x, r->y, iw, ih, 1.0f);
    } else {
      DrawTiledImage(gc, grabber, r->x + 1, r->y + 1, r->w - 2, r->h - 2);
    }
  } else {
    gc->FillRect(r->x + 1, r->y + 1, static_cast<ZvColour>(l.lsgfc), r->w - 2, r->h - 2);
  }
  // The edges come last, so the picture cannot cover them. The right edge has its own colour and
  // is drawn only when lsbdrf is 1.
  const ZvColour edge = static_cast<ZvColour>(l.lsgbc);
  gc->DrawLine(r->x, r->y, edge, r->x + r->w - 1, r->y);
  gc->DrawLine(r->x, r->y, edge, r->x, r->y + r->h - 1);
  gc->DrawLine(r->x, r->y + r->h - 1, edge, r->x + r->w - 1, r->y + r->h - 1);
  if (l.lsbdrf == 1)
    gc->DrawLine(r->x + r->w - 1, r->y, static_cast<ZvColour>(l.lsbdrc), r->x + r->w - 1,
                 r->y + r->h - 1);
}

// ---------------------------------------------------------------------------
// Row orders

int TonmeshScreenDraw::CompareContentNames(const char* a, const char* b) const {
  // Folders come first, then names with a kind letter and '_', then the rest. Reading f[1] is
  // within bounds since f[0] was found to be a letter.
  auto group = [](const char* s) {
    if (s[0] == '(') return 0;
    const char* f = AfterLastSlash(s);
    return IsKindLetter(f[0]) && f[1] == '_' ? 1 : 2;
  };
  const int ga = group(a), gb = group(b);
  if (ga != gb) return ga - gb;
  // Only the middle group has kinds and titles to compare; folders and other names go by their
  // whole text, path included.
  if (ga != 1) return CompareTexts(a, b);
  const char* fa = AfterLastSlash(a);
  const char* fb = AfterLastSlash(b);
  // The greater kind first.
  const int32_t ka = ClassifyName(fa) & TONMESH_CLASS_KIND_MASK;
  const int32_t kb = ClassifyName(fb) & TONMESH_CLASS_KIND_MASK;
  if (ka != kb) return kb - ka;
  // Titles decide only while the pieces list shows titles, as in RowLabel; with whole file names
  // shown this step is skipped.
  if (!(state_ && state_->wholeFileNames)) {
    int32_t la = 0, lb = 0, ca = 0, cb = 0;
    const char* ta = QelAppParseContentFileName(fa, &la, &ca, 1);
    const char* tb = QelAppParseContentFileName(fb, &lb, &cb, 1);
    // The byte lengths are needed because the title is not terminated where it ends. A name
    // without a title counts as empty and comes first.
    const int d = CompareNoCase(ta ? ta : "", ta ? static_cast<size_t>(la) : 0, tb ? tb : "",
                                tb ? static_cast<size_t>(lb) : 0);
    if (d != 0) return d;
  }
  const int letter = static_cast<unsigned char>(Lower(fa[0])) - static_cast<unsigned char>(Lower(fb[0]));
  if (letter != 0) return letter;
  const int64_t na = ContentNumber(fa), nb = ContentNumber(fb);
  // Of two names equal so far, "b_12-" comes before "b_3-", and one without a number (-1) comes
  // last. Sign brings the 64-bit difference down to an int without cutting it.
  if (na != nb) return Sign(nb - na);  // the greater number first
  return CompareTexts(a, b);
}

int TonmeshScreenDraw::CompareCellNames(const char* a, const char* b) {
  auto group = [](const char* s) {
    if (s[0] == '(') return 0;
    const char* f = AfterLastSlash(s);
    // Any first character before '_' counts here, not just the kind letters of
    // CompareContentNames, so "x_a" is in the middle group. The f[0] test protects f[1] when the
    // name is empty.
    return f[0] && f[1] == '_' ? 1 : 2;
  };
  const int ga = group(a), gb = group(b);
  if (ga != gb) return ga - gb;
  return CompareTexts(a, b);
}

int TonmeshScreenDraw::CompareContentRows(const ListListItem* a, const ListListItem* b) {
  // The row's sortValue carries the address of the drawing object, or zero. It has to be set
  // before sorting, and the object must still be alive; only the first row's value is read.
  const auto* self = reinterpret_cast<const TonmeshScreenDraw*>(a->sortValue);
  if (self) return self->CompareContentNames(a->Text(), b->Text());
  // With no object to ask, a temporary one without state stands in, so titles take part in the
  // order.
  TonmeshScreenDraw names(nullptr, nullptr, nullptr);
  return names.CompareContentNames(a->Text(), b->Text());
}

int TonmeshScreenDraw::CompareCellRows(const ListListItem* a, const ListListItem* b) {
  return CompareCellNames(a->Text(), b->Text());
}
