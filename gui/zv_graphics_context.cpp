/*
 * Turns widget-relative drawing calls into host surface calls: a primitive shifts its position by
 * the context's origin and accumulated offset, then the host draws it, while text goes to the font
 * together with the target buffer. Tiles, slices, aligned text and arrows are built from those
 * primitives, and all but the arrows work inside a pushed clip. Fonts hand the text they drew to
 * ReportText, which passes it to one process-wide observer under a mutex. A context can also hold
 * an image and the host's paint lock, which its destructor gives up.
 */
#include "gui/zv_graphics_context.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"

// factor belongs in 0..255: 128 turns a channel of 0x80 into 128 * 128 / 255 = 64. Above 255 a
// channel can outgrow its byte, and the mask then keeps only the low eight bits.
ZvColour ZvColour_Scale(ZvColour colour, uint32_t factor) {
  uint32_t r = ((colour >> 16) & 0xFF) * factor / 255;
  uint32_t g = ((colour >> 8) & 0xFF) * factor / 255;
  uint32_t b = (colour & 0xFF) * factor / 255;
  return (colour & 0xFF000000u) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}

// Works in place, so a second tint multiplies the already tinted pixels. A channel of 128 under a
// tint of 64 becomes 32; no product / 255 can pass 255, so the channels need no mask.
void ZvImage_Tint(ZvImage* image, ZvColour colour) {
  if (!image) return;
  const uint32_t tr = (colour >> 16) & 0xFF;
  const uint32_t tg = (colour >> 8) & 0xFF;
  const uint32_t tb = colour & 0xFF;
  const int32_t w = image->GetWidth();
  const int32_t h = image->GetHeight();
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint32_t p = image->GetPixel(x, y);
      if ((p & 0xFFFFFF) == 0) continue;
      uint32_t r = ((p >> 16) & 0xFF) * tr / 255;
      uint32_t g = ((p >> 8) & 0xFF) * tg / 255;
      uint32_t b = (p & 0xFF) * tb / 255;
      image->SetPixel(x, y, (p & 0xFF000000u) | (r << 16) | (g << 8) | b);
    }
  }
}

namespace {

// The lock guards both fields of the observer as a pair; the atomic flag is only a hint that can
// be read without it.
std::mutex gTextObserverLock;
ZvTextObserver gTextObserver;
std::atomic<bool> gTextObserved{false};

}  // namespace

// ReportText calls the observer under this same lock, so once this returns no call with the old
// context is still running. Calling it from inside the observer would lock the mutex twice.
void ZvGraphicsContext_SetTextObserver(const ZvTextObserver& observer) {
  std::lock_guard<std::mutex> g(gTextObserverLock);
  gTextObserver = observer;
  gTextObserved.store(observer.seen != nullptr);
}

// Relaxed order is enough because ReportText looks at the pointer again under the lock; a stale
// flag costs one missed or one needless box.
bool ZvGraphicsContext::TextObserved() { return gTextObserved.load(std::memory_order_relaxed); }

void ZvGraphicsContext::ReportText(const char* text, int32_t count, int32_t left, int32_t top,
                                   int32_t right, int32_t bottom) {
  if (!TextObserved() || !text || right <= left || bottom <= top) return;
  ZvTextBox box;
  const char* end = text;
  // count is in characters, not bytes: continuation bytes (10xxxxxx) are taken along with their
  // lead byte. Two characters of "né!" copy three bytes.
  for (int32_t n = 0; *end && n < count; ++n) {
    ++end;
    while ((static_cast<unsigned char>(*end) & 0xC0) == 0x80) ++end;
  }
  box.text.assign(text, end);
  box.left = left;
  box.top = top;
  box.right = right;
  box.bottom = bottom;
  // The context's whole area stands as the clip when there is no host; otherwise GetClip receives
  // the four fields to fill in.
  box.clipLeft = originX_;
  box.clipTop = originY_;
  box.clipRight = originX_ + width_;
  box.clipBottom = originY_ + height_;
  if (host_) host_->GetClip(this, &box.clipLeft, &box.clipTop, &box.clipRight, &box.clipBottom);
  std::lock_guard<std::mutex> g(gTextObserverLock);
  // Tested again because the observer may have been cleared since the flag was read. It runs with
  // the lock held, so it must not draw observed text itself.
  if (gTextObserver.seen) gTextObserver.seen(gTextObserver.context, box);
}

ZvGraphicsContext::ZvGraphicsContext(ZvBackBuffer565* target, ZvHostSurface* host, int32_t x,
                                     int32_t y, int32_t w, int32_t h)
    : target_(target), host_(host), originX_(x), originY_(y), width_(w), height_(h) {}

ZvGraphicsContext::~ZvGraphicsContext() {
  if (heldWord_) {
    if (host_) host_->PaintLock().Unlock();
    if (heldObject_) heldObject_->UnselectDC(heldWord_);
    heldWord_ = nullptr;
  }
}

// Only stores the pointers; the image must outlive the context, whose destructor calls UnselectDC
// on it. A null word makes the destructor release nothing, not even the lock.
void ZvGraphicsContext::HoldImage(ZvImage* image, ZvBackBuffer565* word) {
  heldObject_ = image;
  heldWord_ = word;
}

// The nesting count moves even without a host, so pushes and pops must pair up on each path.
void ZvGraphicsContext::PushClip(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (host_) host_->PushClip(this, X(x), Y(y), w, h);
  ++clipNesting_;
}

void ZvGraphicsContext::PopClip() {
  if (host_) host_->PopClip(this);
  --clipNesting_;
}

// Only the destination is shifted; sx, sy, sw and sh stay in the image's own pixels.
void ZvGraphicsContext::Blit(ZvImage* image, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx,
                             int32_t sy, int32_t sw, int32_t sh, float alpha) {
  if (!image || !host_) return;
  host_->BlitImageRegion(this, image, X(x), Y(y), w, h, sx, sy, sw, sh, alpha);
}

void ZvGraphicsContext::DrawImage(ZvImage* image, int32_t x, int32_t y, int32_t w, int32_t h,
                                  float alpha) {
  if (!image || !host_) return;
  host_->BlitImage(this, image, X(x), Y(y), w, h, alpha);
}

void ZvGraphicsContext::DrawImageAlpha(ZvImage* image, int32_t x, int32_t y, int32_t w, int32_t h,
                                       int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                                       int32_t fade) {
  // fade runs from 0 (opaque) to 127 (alpha 0); 64 gives 63 / 127, about 0.5.
  float alpha = fade == 0 ? 1.0f : static_cast<float>(127 - fade) / 127.0f;
  Blit(image, x, y, w, h, sx, sy, sw, sh, alpha);
}

void ZvGraphicsContext::DrawImageTiledV(ZvImage* image, int32_t x, int32_t y, int32_t w,
                                        int32_t h) {
  if (!image) return;
  const int32_t step = image->GetHeight();
  // A step of 0 would never advance the loop below.
  if (step < 1) return;
  PushClip(x, y, w, h);
  // Counting in 64 bits keeps y + h from overflowing near the 32-bit limit. A 16-pixel tile over a
  // height of 40 is drawn at 0, 16 and 32, and the clip cuts the last 8 rows.
  for (int64_t ty = y; ty < int64_t{y} + h; ty += step) {
    DrawImage(image, x, static_cast<int32_t>(ty), w, step, 1.0f);
  }
  PopClip();
}

void ZvGraphicsContext::DrawImageTiledH(ZvImage* image, int32_t x, int32_t y, int32_t w,
                                        int32_t h) {
  if (!image) return;
  const int32_t step = image->GetWidth();
  if (step < 1) return;
  PushClip(x, y, w, h);
  for (int64_t tx = x; tx < int64_t{x} + w; tx += step) {
    DrawImage(image, static_cast<int32_t>(tx), y, step, h, 1.0f);
  }
  PopClip();
}

void ZvGraphicsContext::DrawImageSlicedV(ZvImage* image, int32_t x, int32_t y, int32_t w,
                                         int32_t h) {
  if (!image || w < 1 || h < 1) return;
  const int32_t iw = image->GetWidth();
  const int32_t ih = image->GetHeight();
  if (iw < 1 || ih < 1) return;
  // The middle takes the remainder: a height of 10 splits into 3, 4 and 3. Below 3 the ends are
  // empty and the whole image is stretched as the middle.
  const int32_t third = ih / 3;
  const int32_t middle = ih - 2 * third;
  PushClip(x, y, w, h);
  // In a bar shorter than both ends the middle is left out and the bottom slice covers part of the
  // top one: with thirds of 10 and h 15 it starts at row 5.
  if (third > 0) {
    Blit(image, x, y, w, third, 0, 0, iw, third, 1.0f);
    Blit(image, x, ZvCoord_Saturate(int64_t{y} + h - third), w, third, 0, ih - third, iw, third,
         1.0f);
  }
  if (int64_t{h} - 2 * third > 0)
    Blit(image, x, ZvCoord_Saturate(int64_t{y} + third), w, h - 2 * third, 0, third, iw, middle,
         1.0f);
  PopClip();
}

// Text bypasses the host's primitives, so the font gets the target and device coordinates already
// shifted.
void ZvGraphicsContext::DrawText(ZvFont* font, int32_t x, int32_t y, const char* text,
                                 ZvColour colour) {
  if (!font || ZvColour_IsNone(colour) || !text || !*text) return;
  font->DrawTextAll(this, target_, X(x), Y(y), text, colour);
}

void ZvGraphicsContext::DrawTextN(ZvFont* font, int32_t x, int32_t y, const char* text,
                                  int32_t count, ZvColour colour) {
  if (!font || ZvColour_IsNone(colour) || !text || !*text || count < 1) return;
  font->DrawText(this, target_, X(x), Y(y), text, count, colour);
}

void ZvGraphicsContext::DrawTextInRect(ZvFont* font, int32_t x, int32_t y, int32_t w, int32_t h,
                                       const char* text, int32_t count, int32_t flags,
                                       ZvColour colour) {
  if (!font || ZvColour_IsNone(colour)) return;
  PushClip(x, y, w, h);
  // Text wider than the box starts left of it and the clip trims it: 120 pixels in a width of 100
  // start at x - 20 when right-aligned, x - 10 when centred.
  int64_t tx = x;
  if (flags & ZV_TEXT_RIGHT) {
    tx = int64_t{x} + w - font->TextWidthN(text ? text : "", count);
  } else if (flags & ZV_TEXT_CENTRE) {
    tx = x + (int64_t{w} - font->TextWidthN(text ? text : "", count)) / 2;
  }
  const int64_t ty = (flags & ZV_TEXT_VCENTRE) ? y + (int64_t{h} - font->GetHeight()) / 2 : y;
  DrawTextN(font, ZvCoord_Saturate(tx), ZvCoord_Saturate(ty), text, count, colour);
  PopClip();
}

void ZvGraphicsContext::DrawTextFitted(ZvFont* font, int32_t x, int32_t y, int32_t w, int32_t h,
                                       const char* text, int32_t flags, ZvColour colour) {
  if (!font || !text) return;
  const std::string shown = ZvFont_FitText(font, text, w);
  DrawTextInRect(font, x, y, w, h, shown.c_str(), 0x7FFFFFFF, flags, colour);
}

std::string ZvFont_FitText(ZvFont* font, const char* text, int32_t width) {
  if (!font || !text) return std::string();
  if (font->TextWidth(text) <= width) return text;
  // The bitmap font draws one-byte characters only.
  static const char kEllipsis[] = "\xE2\x80\xA6";
  // A font that measures the ellipsis character as 0 wide gets three dots instead.
  const char* ellipsis = font->TextWidth(kEllipsis) > 0 ? kEllipsis : "...";
  const int32_t room = width - font->TextWidth(ellipsis);
  if (room < 0) return std::string();
  // With width 50 and an ellipsis of 8, 42 pixels remain for text. If 7 characters of "Filter
  // cutoff" fit, the trailing blank is dropped and "Filter" plus the ellipsis results.
  const int32_t chars = font->CharsThatFit(text, room);
  const char* end = text;
  for (int32_t n = 0; *end && n < chars; ++n) {
    ++end;
    while ((static_cast<unsigned char>(*end) & 0xC0) == 0x80) ++end;
  }
  while (end > text && (end[-1] == ' ' || end[-1] == '\t')) --end;
  return std::string(text, end) + ellipsis;
}

void ZvGraphicsContext::DrawRect(int32_t x, int32_t y, ZvColour colour, int32_t w, int32_t h) {
  if (host_) host_->DrawRect(this, X(x), Y(y), colour, w, h);
}

void ZvGraphicsContext::FillRect(int32_t x, int32_t y, ZvColour colour, int32_t w, int32_t h) {
  if (host_) host_->FillRect(this, X(x), Y(y), colour, w, h);
}

void ZvGraphicsContext::DrawEllipse(int32_t x, int32_t y, ZvColour colour, int32_t w, int32_t h) {
  if (host_) host_->DrawEllipse(this, X(x), Y(y), colour, w, h);
}

void ZvGraphicsContext::FillEllipse(int32_t x, int32_t y, ZvColour colour, int32_t w, int32_t h) {
  if (host_) host_->FillEllipse(this, X(x), Y(y), colour, w, h);
}

// Takes two end points instead of a size, so both are shifted.
void ZvGraphicsContext::DrawLine(int32_t x1, int32_t y1, ZvColour colour, int32_t x2, int32_t y2) {
  if (host_) host_->DrawLine(this, X(x1), Y(y1), colour, X(x2), Y(y2));
}

void ZvGraphicsContext::SetPixel(int32_t x, int32_t y, ZvColour colour) {
  if (host_) host_->SetPixel(this, X(x), Y(y), colour);
}

void ZvGraphicsContext::FillTriangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                                     int32_t y3, ZvColour colour) {
  if (host_) host_->FillPolygon(this, X(x1), Y(y1), X(x2), Y(y2), X(x3), Y(y3), colour);
}

void ZvGraphicsContext::DrawArrowH(int32_t x, int32_t y, int32_t size, int32_t step,
                                   ZvColour colour) {
  if (ZvColour_IsNone(colour) || size < 1) return;
  // Size 5 gives lines of 5, 3 and 1 pixels, size 4 gives 4 and 2. The - 1 treats the end point as
  // part of the line.
  for (int32_t k = 0; size - 2 * k > 0; ++k) {
    int32_t lx = x + k * step;
    DrawLine(lx, y + k, colour, lx, y + k + (size - 2 * k) - 1);
  }
}

// y is the row of the widest line whichever way the arrow points: size 5 with step -1 puts its
// one-pixel tip at y - 2.
void ZvGraphicsContext::DrawArrowV(int32_t x, int32_t y, int32_t size, int32_t step,
                                   ZvColour colour) {
  if (ZvColour_IsNone(colour) || size < 1) return;
  for (int32_t k = 0; size - 2 * k > 0; ++k) {
    int32_t ly = y + k * step;
    DrawLine(x + k, ly, colour, x + k + (size - 2 * k) - 1, ly);
  }
}
