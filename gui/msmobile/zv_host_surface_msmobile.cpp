/*
 * Draws shapes, image blits and coverage masks in software into the RGB565 target carried by a
 * graphics context, and keeps the clip stack, the repaint flag and the client size. A primitive
 * takes its target from TargetOf and its drawable rectangle from ClipFor, cuts its own ranges down
 * to that, then writes through FillSpan, Plot or the blend helpers. Those last steps index rows
 * directly, so the clip is what keeps writes inside the buffer. Coordinates are widened to 64 bits
 * before adding, so x + w cannot wrap. The clip stack belongs to the surface and not to a context,
 * so pushes and pops must balance.
 */
#include "gui/msmobile/zv_host_surface_msmobile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "gui/msmobile/zv_host.h"
#include "gui/msmobile/zv_image_msmobile.h"
#include "gui/zv_graphics_context.h"

namespace {

using Rect = ZvHostSurface_Msmobile::Rect;

// Saturates instead of wrapping, so a clip reaching past the 32-bit range stays large rather than
// turning inside out: 2147483000 + 1000 becomes 2147483647.
int32_t Clamp32(int64_t v) {
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// Disjoint inputs give an inverted rectangle, not a zero one: [0, 10) and [20, 30) give left 20,
// right 10. Intersecting again can only shrink it further, so it stays empty, and users must
// compare edges rather than subtract them.
Rect Intersect(const Rect& a, const Rect& b) {
  Rect r;
  r.left = std::max(a.left, b.left);
  r.top = std::max(a.top, b.top);
  r.right = std::min(a.right, b.right);
  r.bottom = std::min(a.bottom, b.bottom);
  return r;
}

// Folds a null context, a missing target and an empty target into one null result, so a primitive
// needs a single test.
ZvBackBuffer565* TargetOf(ZvGraphicsContext* gc) {
  ZvBackBuffer565* t = gc ? gc->GetTarget() : nullptr;
  return t && !t->IsEmpty() ? t : nullptr;
}

// Drops the low bits without rounding. Channels must be at most 255, or they spill into the
// neighbouring field. For example (255, 128, 8) gives 31, 32 and 1, packed as 0xFC01.
inline uint16_t Pack(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// An opaque source pixel at constant alpha k: d = (s·k + d·(255 − k))/255.
inline uint16_t BlendOpaque(uint16_t d16, uint16_t s16, uint32_t k) {
  const uint32_t d = ZvRgb565_Expand(d16);
  const uint32_t s = ZvRgb565_Expand(s16);
  // The two weights add up to 255, so a channel cannot pass 255 and Pack needs no clamp here.
  const uint32_t ik = 255 - k;
  uint32_t r = (((s >> 16) & 0xFF) * k + ((d >> 16) & 0xFF) * ik) / 255;
  uint32_t g = (((s >> 8) & 0xFF) * k + ((d >> 8) & 0xFF) * ik) / 255;
  uint32_t b = ((s & 0xFF) * k + (d & 0xFF) * ik) / 255;
  return Pack(r, g, b);
}

// A premultiplied source pixel at constant alpha k:
// d = s·k/255 + d·(255 − a·k/255)/255. Full: k is 255, where s·k/255 is s.
template <bool Full>
inline uint16_t BlendPremultiplied(uint16_t d16, uint32_t s, uint32_t k) {
  const uint32_t a = s >> 24;
  // Zero alpha alone is not enough to skip: in the premultiplied formula a pixel with alpha 0 and
  // non-zero colour still adds that colour to the destination.
  if (a == 0 && (s & 0xFFFFFF) == 0) return d16;
  uint32_t sr = (s >> 16) & 0xFF;
  uint32_t sg = (s >> 8) & 0xFF;
  uint32_t sb = s & 0xFF;
  uint32_t sa = a;
  // Alpha is scaled by k along with the colours, which keeps the pixel premultiplied: a = 200 at k
  // = 128 becomes 100, leaving the destination a weight of 155.
  if (!Full) {
    sr = sr * k / 255;
    sg = sg * k / 255;
    sb = sb * k / 255;
    sa = a * k / 255;
  } else if (a == 255) {
    // An opaque pixel at full strength replaces the destination, so the destination is not
    // expanded at all.
    return Pack(sr, sg, sb);
  }
  const uint32_t d = ZvRgb565_Expand(d16);
  const uint32_t id = 255 - sa;
  // A pixel stored by SetPixel need not be premultiplied: saturate.
  const uint32_t r = std::min<uint32_t>(255, sr + ((d >> 16) & 0xFF) * id / 255);
  const uint32_t g = std::min<uint32_t>(255, sg + ((d >> 8) & 0xFF) * id / 255);
  const uint32_t b = std::min<uint32_t>(255, sb + (d & 0xFF) * id / 255);
  return Pack(r, g, b);
}

// Full is fixed per run, so the test on k is made once outside the pixel loop. Callers must pass k
// = 255 with Full, since that version ignores k.
template <bool Full>
void BlendPremultipliedRun(uint16_t* d, const uint32_t* s, int64_t n, uint32_t k) {
  for (int64_t i = 0; i < n; ++i) d[i] = BlendPremultiplied<Full>(d[i], s[i], k);
}

// The range from..to includes both ends, and d and map share one index origin. Entries of -1 leave
// the destination pixel alone.
template <bool Full>
void BlendPremultipliedMapped(uint16_t* d, const uint32_t* s, const int32_t* map, int64_t from,
                              int64_t to, uint32_t k) {
  for (int64_t i = from; i <= to; ++i) {
    if (map[i] >= 0) d[i] = BlendPremultiplied<Full>(d[i], s[map[i]], k);
  }
}

// Coverage m in a colour: d = (c·m + d·(255 − m))/255.
inline uint16_t BlendCoverageOne(uint16_t d16, uint32_t c, uint32_t m) {
  const uint32_t d = ZvRgb565_Expand(d16);
  // With a colour channel of 200 over 100 at m = 51, the result is (200·51 + 100·204)/255 = 120.
  // The top byte of c plays no part.
  const uint32_t im = 255 - m;
  uint32_t r = (((c >> 16) & 0xFF) * m + ((d >> 16) & 0xFF) * im) / 255;
  uint32_t g = (((c >> 8) & 0xFF) * m + ((d >> 8) & 0xFF) * im) / 255;
  uint32_t b = ((c & 0xFF) * m + (d & 0xFF) * im) / 255;
  return Pack(r, g, b);
}

// The source coordinate of destination step i when n destination pixels show
// sn source pixels: nearest neighbour at the pixel centre (i itself when
// n == sn).
inline int64_t SourceOf(int64_t i, int64_t n, int64_t sn) { return ((2 * i + 1) * sn) / (2 * n); }

}  // namespace

// The window is remembered only once the base class has accepted it; on failure window_ keeps its
// earlier value.
int ZvHostSurface_Msmobile::Init(ZvGuiAdaptor* adaptor, void* window) {
  if (!ZvHostSurface::Init(adaptor, window)) return 0;
  window_ = window;
  return 1;
}

// Reading and clearing are one atomic step, so a request made at the same moment is either taken
// here or sets the flag afresh and wakes the window again.
int ZvHostSurface_Msmobile::TakeRepaintRequest() { return repaint_.exchange(0) ? 1 : 0; }

// The flag is set before the wake, so whoever wakes finds it set. Requests that follow before the
// next take are merged: five calls in a row cause one wake.
void ZvHostSurface_Msmobile::RequestRepaint() {
  if (repaint_.exchange(1) == 0) WakeWindow();
}

void ZvHostSurface_Msmobile::WakeWindow() { ZvHost_WakeWindow(); }

void ZvHostSurface_Msmobile::OnKeyDown(ZvKeyEvent* event) {
  // Soft keys end here and do not reach the base class; right is delivered as 1 and left as 0.
  if (event && (event->keyCode == ZV_KEY_SOFT_PRESS_LEFT ||
                event->keyCode == ZV_KEY_SOFT_PRESS_RIGHT)) {
    ZvHost_DeliverSoftKey(event->keyCode == ZV_KEY_SOFT_PRESS_RIGHT ? 1 : 0);
    return;
  }
  ZvHostSurface::OnKeyDown(event);
}

bool ZvHostSurface_Msmobile::IsRepaintRequested() const { return repaint_.load() != 0; }

// Reports 0 by 0 until SetClientSize has been called.
ZvSize ZvHostSurface_Msmobile::GetSize() {
  return ZvSize{clientWidth_.load(), clientHeight_.load()};
}

void ZvHostSurface_Msmobile::SetClientSize(int32_t width, int32_t height) {
  clientWidth_.store(width);
  clientHeight_.store(height);
}

// ---------------------------------------------------------------------------
// Clip stack

void ZvHostSurface_Msmobile::PushClip(ZvGraphicsContext*, int32_t x, int32_t y, int32_t w,
                                      int32_t h) {
  Rect r;
  r.left = x;
  r.top = y;
  // A negative size counts as zero. The entry is still pushed, as an empty clip, so the caller's
  // matching PopClip removes the right one.
  r.right = Clamp32(int64_t{x} + std::max(w, 0));
  r.bottom = Clamp32(int64_t{y} + std::max(h, 0));
  clipStack_.push_back(r);
  // Storing the running intersection makes ClipFor independent of the stack depth and lets PopClip
  // restore the previous clip without recomputing: [0, 100) then [50, 200) gives [50, 100), and a
  // pop brings back [0, 100).
  clipEffective_.push_back(clipEffective_.empty() ? r : Intersect(clipEffective_.back(), r));
}

void ZvHostSurface_Msmobile::PopClip(ZvGraphicsContext*) {
  // Both vectors always have the same length, so one emptiness test covers both; a surplus pop is
  // ignored.
  if (clipStack_.empty()) return;
  clipStack_.pop_back();
  clipEffective_.pop_back();
}

void ZvHostSurface_Msmobile::GetClip(const ZvGraphicsContext* gc, int32_t* left, int32_t* top,
                                     int32_t* right, int32_t* bottom) const {
  // Without a target the four outputs are left untouched, so the caller should set them
  // beforehand.
  if (!gc || !gc->GetTarget()) return;
  const Rect r = ClipFor(gc->GetTarget());
  *left = r.left;
  *top = r.top;
  *right = r.right;
  *bottom = r.bottom;
}

// With no clip pushed this is the whole target, and a pushed clip can only narrow it. The left and
// top edges are therefore never below 0, nor the right and bottom beyond the target, which
// FillSpan and Plot rely on. The result may be inverted when nothing is visible.
Rect ZvHostSurface_Msmobile::ClipFor(const ZvBackBuffer565* target) const {
  Rect r;
  if (!target) return r;
  r.right = target->width;
  r.bottom = target->height;
  return clipEffective_.empty() ? r : Intersect(r, clipEffective_.back());
}

// ---------------------------------------------------------------------------
// Solid primitives

void ZvHostSurface_Msmobile::FillSpan(ZvBackBuffer565* t, const Rect& clip, int64_t y, int64_t x0,
                                      int64_t x1, uint16_t c) {
  // x1 is inclusive while clip.right is exclusive, hence the - 1 and + 1 below: with a clip of [0,
  // 10), a span from -3 to 20 fills pixels 0 to 9.
  if (y < clip.top || y >= clip.bottom) return;
  const int64_t l = std::max<int64_t>(x0, clip.left);
  const int64_t r = std::min<int64_t>(x1, int64_t{clip.right} - 1);
  // Catches spans outside the clip as well as an inverted clip; std::fill needs its range in
  // order.
  if (l > r) return;
  uint16_t* row = t->Row(static_cast<int32_t>(y));
  std::fill(row + l, row + r + 1, c);
}

void ZvHostSurface_Msmobile::Plot(ZvBackBuffer565* t, const Rect& clip, int64_t x, int64_t y,
                                  uint16_t c) {
  if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) return;
  t->Row(static_cast<int32_t>(y))[x] = c;
}

void ZvHostSurface_Msmobile::FillRect(ZvGraphicsContext* gc, int32_t x, int32_t y, ZvColour colour,
                                      int32_t w, int32_t h) {
  ZvBackBuffer565* t = TargetOf(gc);
  if (!t || ZvColour_IsNone(colour) || w < 1 || h < 1) return;
  const Rect clip = ClipFor(t);
  const uint16_t c = ZvRgb565_FromColour(colour);
  // Rows are cut to the clip before the loop, so a very tall box costs only its visible rows.
  const int64_t y0 = std::max<int64_t>(y, clip.top);
  const int64_t y1 = std::min<int64_t>(int64_t{y} + h, clip.bottom);
  for (int64_t row = y0; row < y1; ++row) FillSpan(t, clip, row, x, int64_t{x} + w - 1, c);
}

void ZvHostSurface_Msmobile::DrawRect(ZvGraphicsContext* gc, int32_t x, int32_t y, ZvColour colour,
                                      int32_t w, int32_t h) {
  ZvBackBuffer565* t = TargetOf(gc);
  if (!t || ZvColour_IsNone(colour) || w < 1 || h < 1) return;
  const Rect clip = ClipFor(t);
  const uint16_t c = ZvRgb565_FromColour(colour);
  const int64_t right = int64_t{x} + w - 1;
  const int64_t bottom = int64_t{y} + h - 1;
  FillSpan(t, clip, y, x, right, c);
  // In a box one pixel high the top and bottom edges are the same row.
  if (bottom != y) FillSpan(t, clip, bottom, x, right, c);
  // The sides leave out the first and last rows, which the spans above have already filled,
  // corners included.
  const int64_t r0 = std::max<int64_t>(int64_t{y} + 1, clip.top);
  const int64_t r1 = std::min<int64_t>(bottom, clip.bottom);
  for (int64_t row = r0; row < r1; ++row) {
    Plot(t, clip, x, row, c);
    Plot(t, clip, right, row, c);
  }
}

void ZvHostSurface_Msmobile::SetPixel(ZvGraphicsContext* gc, int32_t x, int32_t y,
                                      ZvColour colour) {
  ZvBackBuffer565* t = TargetOf(gc);
  if (!t || ZvColour_IsNone(colour)) return;
  Plot(t, ClipFor(t), x, y, ZvRgb565_FromColour(colour));
}

bool ZvHostSurface_Msmobile::EllipseSpan(int64_t w, int64_t h, int64_t j, int64_t* l, int64_t* r) {
  if (j < 0 || j >= h) return false;
  const double a = static_cast<double>(w) / 2.0;
  const double b = static_cast<double>(h) / 2.0;
  // The row's centre is scaled so that the box runs from -1 to 1. In a 4 x 4 box row 0 has dy =
  // -0.75, half is about 1.32, and the pixels whose centres fall inside are 1 to 2; row 1 gives 0
  // to 3.
  const double dy = (static_cast<double>(j) + 0.5 - b) / b;
  const double t = 1.0 - dy * dy;
  const double half = t > 0.0 ? a * std::sqrt(t) : 0.0;
  *l = static_cast<int64_t>(std::ceil(a - half - 0.5));
  *r = static_cast<int64_t>(std::floor(a + half - 0.5));
  // A 2 x 20 box shows the case: in row 0 half is about 0.31, which yields l = 1 and r = 0, and
  // the fallback turns this into 0 and 1.
  if (*l > *r) {
    // The row's pixel centres all miss: keep the middle pixel (two for an
    // even width), so the ellipse still touches every row of its box.
    *l = (w - 1) / 2;
    *r = w / 2;
  }
  return true;
}

void ZvHostSurface_Msmobile::FillEllipse(ZvGraphicsContext* gc, int32_t x, int32_t y,
                                         ZvColour colour, int32_t w, int32_t h) {
  ZvBackBuffer565* t = TargetOf(gc);
  if (!t || ZvColour_IsNone(colour) || w < 1 || h < 1) return;
  const Rect clip = ClipFor(t);
  const uint16_t c = ZvRgb565_FromColour(colour);
  // j counts rows from the top of the box, so the clip is shifted by y: a box at y = -5 under a
  // clip starting at 0 begins with row 5.
  const int64_t j0 = std::max<int64_t>(0, int64_t{clip.top} - y);
  const int64_t j1 = std::min<int64_t>(h, int64_t{clip.bottom} - y);
  for (int64_t j = j0; j < j1; ++j) {
    int64_t l, r;
    if (EllipseSpan(w, h, j, &l, &r)) FillSpan(t, clip, y + j, x + l, x + r, c);
  }
}

void ZvHostSurface_Msmobile::DrawEllipse(ZvGraphicsContext* gc, int32_t x, int32_t y,
                                         ZvColour colour, int32_t w, int32_t h) {
  ZvBackBuffer565* t = TargetOf(gc);
  if (!t || ZvColour_IsNone(colour) || w < 1 || h < 1) return;
  const Rect clip = ClipFor(t);
  const uint16_t c = ZvRgb565_FromColour(colour);
  const int64_t j0 = std::max<int64_t>(0, int64_t{clip.top} - y);
  const int64_t j1 = std::min<int64_t>(h, int64_t{clip.bottom} - y);
  for (int64_t j = j0; j < j1; ++j) {
    int64_t l, r;
    if (!EllipseSpan(w, h, j, &l, &r)) continue;
    // The outline: pixels of the filled ellipse with a neighbour outside it.
    // Inside a row only the pixels under both neighbouring rows' spans are
    // interior.
    int64_t ul, ur, dl, dr;
    // Outside the box EllipseSpan returns false and leaves its outputs unset, so the neighbours'
    // spans may be read only when both calls succeed.
    const bool up = EllipseSpan(w, h, j - 1, &ul, &ur);
    const bool down = EllipseSpan(w, h, j + 1, &dl, &dr);
    int64_t innerL = l + 1;
    int64_t innerR = r - 1;
    if (up && down) {
      // In a 4 x 4 box row 1 spans 0 to 3, with neighbours 1 to 2 above and 0 to 3 below. The
      // interior becomes 1 to 2, so only pixels 0 and 3 are drawn.
      innerL = std::max({innerL, ul, dl});
      innerR = std::min({innerR, ur, dr});
    } else {
      innerL = r + 1;  // an end row is all outline
    }
    // With no interior left the row is drawn as one span.
    if (innerL > innerR) {
      FillSpan(t, clip, y + j, x + l, x + r, c);
    } else {
      FillSpan(t, clip, y + j, x + l, x + innerL - 1, c);
      FillSpan(t, clip, y + j, x + innerR + 1, x + r, c);
    }
  }
}

void ZvHostSurface_Msmobile::DrawLine(ZvGraphicsContext* gc, int32_t x1, int32_t y1,
                                      ZvColour colour, int32_t x2, int32_t y2) {
  ZvBackBuffer565* t = TargetOf(gc);
  if (!t || ZvColour_IsNone(colour)) return;
  const Rect clip = ClipFor(t);
  if (clip.IsEmpty()) return;
  const uint16_t c = ZvRgb565_FromColour(colour);
  const int64_t dx = int64_t{x2} - x1;
  const int64_t dy = int64_t{y2} - y1;
  const int64_t adx = dx < 0 ? -dx : dx;
  const int64_t ady = dy < 0 ? -dy : dy;
  const bool xMajor = adx >= ady;
  const int64_t n = xMajor ? adx : ady;  // steps; n + 1 pixels with both ends
  // A line of a single point has no direction, and the division by 2 * n below needs n above zero.
  if (n == 0) {
    Plot(t, clip, x1, y1, c);
    return;
  }
  const int64_t major0 = xMajor ? x1 : y1;
  const int64_t minor0 = xMajor ? y1 : x1;
  const int64_t majorStep = (xMajor ? dx : dy) < 0 ? -1 : 1;
  const int64_t minorStep = (xMajor ? dy : dx) < 0 ? -1 : 1;
  const int64_t minorDelta = xMajor ? ady : adx;
  // Only the steps whose major coordinate lies inside the clip are walked.
  const int64_t lo = xMajor ? clip.left : clip.top;
  const int64_t hi = (xMajor ? clip.right : clip.bottom) - 1;
  int64_t i0, i1;
  // Solves for the steps that land inside lo..hi, counting backwards when the line runs towards
  // smaller coordinates. From x = -10 to 20 with a clip of [0, 16), steps 10 to 25 remain. The
  // minor coordinate is not limited here; Plot tests it.
  if (majorStep > 0) {
    i0 = std::max<int64_t>(0, lo - major0);
    i1 = std::min<int64_t>(n, hi - major0);
  } else {
    i0 = std::max<int64_t>(0, major0 - hi);
    i1 = std::min<int64_t>(n, major0 - lo);
  }
  // Each step is computed from i alone, with no running error term, so starting at i0 gives the
  // same pixels as the unclipped line. From (0, 0) to (5, 2) the y values are 0, 0, 1, 1, 2, 2.
  for (int64_t i = i0; i <= i1; ++i) {
    // The minor coordinate rounded half up: the Bresenham midpoint choice.
    const int64_t minor = minor0 + minorStep * ((2 * i * minorDelta + n) / (2 * n));
    const int64_t major = major0 + majorStep * i;
    if (xMajor) {
      Plot(t, clip, major, minor, c);
    } else {
      Plot(t, clip, minor, major, c);
    }
  }
}

void ZvHostSurface_Msmobile::FillPolygon(ZvGraphicsContext* gc, int32_t x1, int32_t y1, int32_t x2,
                                         int32_t y2, int32_t x3, int32_t y3, ZvColour colour) {
  ZvBackBuffer565* t = TargetOf(gc);
  if (!t || ZvColour_IsNone(colour)) return;
  const Rect clip = ClipFor(t);
  const double px[3] = {double(x1), double(x2), double(x3)};
  const double py[3] = {double(y1), double(y2), double(y3)};
  const double area = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
  // This is twice the signed area: zero means the three points lie on one line, and then nothing
  // is drawn.
  if (area == 0.0) return;
  // Flips the edge tests for the opposite winding, so the corners may come in either order.
  const double sign = area > 0 ? 1.0 : -1.0;
  const uint16_t c = ZvRgb565_FromColour(colour);
  const int64_t top = std::max<int64_t>(std::min({y1, y2, y3}), clip.top);
  const int64_t bottom = std::min<int64_t>(int64_t{std::max({y1, y2, y3})} + 1, clip.bottom);
  const double minX = std::min({px[0], px[1], px[2]});
  const double maxX = std::max({px[0], px[1], px[2]});
  for (int64_t row = top; row < bottom; ++row) {
    // A pixel is filled when its centre lies inside or on every edge: each
    // edge bounds the centre's x from one side on this row.
    const double cy = static_cast<double>(row) + 0.5;
    // Starts wider than the triangle, so the final limits come from the edges.
    double lo = minX - 1.0;
    double hi = maxX + 1.0;
    bool empty = false;
    for (int e = 0; e < 3 && !empty; ++e) {
      const int f = (e + 1) % 3;
      const double ex = px[f] - px[e];
      const double ey = py[f] - py[e];
      // sign * (ex * (cy - py[e]) - ey * (cx - px[e])) >= 0
      const double a = -ey * sign;
      // The test above is rearranged to a * cx + b >= 0. A positive a gives a lower limit for cx
      // and a negative a an upper one, both at -b / a. A horizontal edge has a = 0 and accepts or
      // rejects the whole row by the sign of b.
      const double b = sign * (ex * (cy - py[e]) + ey * px[e]);
      if (a == 0.0) {
        if (b < 0.0) empty = true;
      } else if (a > 0.0) {
        lo = std::max(lo, -b / a);
      } else {
        hi = std::min(hi, -b / a);
      }
    }
    if (empty || lo > hi) continue;
    // Centres x + 0.5 within [lo, hi].
    const int64_t l = static_cast<int64_t>(std::ceil(lo - 0.5));
    // For the triangle (0, 0), (4, 0), (0, 4), row 1 has lo = 0 and hi = 2.5, so pixels 0 to 2 are
    // filled; the centre 2.5 lies on the slanted edge and counts. Triangles sharing an edge may
    // therefore both fill a pixel on it.
    const int64_t r = static_cast<int64_t>(std::floor(hi - 0.5));
    FillSpan(t, clip, row, l, r, c);
  }
}

// ---------------------------------------------------------------------------
// Blits and coverage

void ZvHostSurface_Msmobile::BlitImage(ZvGraphicsContext* gc, ZvImage* image, int32_t x, int32_t y,
                                       int32_t w, int32_t h, float alpha) {
  // Tested here because the image is asked for its size before BlitImageRegion can check it.
  if (!image) return;
  BlitImageRegion(gc, image, x, y, w, h, 0, 0, image->GetWidth(), image->GetHeight(), alpha);
}

void ZvHostSurface_Msmobile::BlitImageRegion(ZvGraphicsContext* gc, ZvImage* image, int32_t x,
                                             int32_t y, int32_t w, int32_t h, int32_t sx,
                                             int32_t sy, int32_t sw, int32_t sh, float alpha) {
  ZvBackBuffer565* t = TargetOf(gc);
  // An image of another class yields null here and draws nothing.
  auto* img = dynamic_cast<ZvImage_Msmobile*>(image);
  if (!t || !img || w < 1 || h < 1 || sw < 1 || sh < 1) return;
  const int32_t iw = img->GetWidth();
  const int32_t ih = img->GetHeight();
  // Written as a negated comparison so that a NaN alpha is rejected too.
  if (iw < 1 || ih < 1 || !(alpha > 0.0f)) return;
  // Truncates: 0.5 gives 127, and 0.003 gives 0, which draws nothing.
  const uint32_t k = alpha >= 1.0f ? 255u : static_cast<uint32_t>(alpha * 255.0f);
  if (k == 0) return;
  const bool copy = !img->HasAlpha() && alpha == 1.0f;
  const Rect clip = ClipFor(t);
  const int64_t dx0 = std::max<int64_t>(x, clip.left);
  const int64_t dx1 = std::min<int64_t>(int64_t{x} + w, clip.right);
  const int64_t dy0 = std::max<int64_t>(y, clip.top);
  const int64_t dy1 = std::min<int64_t>(int64_t{y} + h, clip.bottom);
  // Also keeps the width below from going negative before it is converted to size_t.
  if (dx0 >= dx1 || dy0 >= dy1) return;

  // Source column of each destination column, -1 where it falls outside the
  // image: a source rectangle reaching past the image draws only its inside.
  const size_t n = static_cast<size_t>(dx1 - dx0);
  // The vector is a member so that its storage is reused between blits; its contents mean
  // something only within this call.
  columnMap_.resize(n);
  int64_t firstValid = -1;
  int64_t lastValid = -1;
  for (size_t i = 0; i < n; ++i) {
    // The step is counted from x and not from the clipped edge, so clipping does not shift the
    // picture. Stretching 2 source columns to 4 reads 0, 0, 1, 1; shrinking 4 to 2 reads 1 and 3.
    const int64_t s = sx + SourceOf(dx0 + static_cast<int64_t>(i) - x, w, sw);
    const bool ok = s >= 0 && s < iw;
    columnMap_[i] = ok ? static_cast<int32_t>(s) : -1;
    if (ok) {
      // Source columns never decrease from left to right, so the valid entries form one unbroken
      // run from firstValid to lastValid.
      if (firstValid < 0) firstValid = static_cast<int64_t>(i);
      lastValid = static_cast<int64_t>(i);
    }
  }
  if (firstValid < 0) return;
  // At equal widths SourceOf(i) is i, so the run maps to consecutive source pixels and can be
  // handled through plain pointers. The height may still be stretched, as rows are mapped
  // separately.
  const bool contiguous = w == sw;  // same width: one source run per row

  for (int64_t row = dy0; row < dy1; ++row) {
    const int64_t srow = sy + SourceOf(row - y, h, sh);
    if (srow < 0 || srow >= ih) continue;
    // d starts at the clipped left edge, so index i means the same column in d and in columnMap_.
    uint16_t* d = t->Row(static_cast<int32_t>(row)) + dx0;
    if (!img->HasAlpha()) {
      const uint16_t* s = img->Pixels565().Row(static_cast<int32_t>(srow));
      if (copy && contiguous) {
        std::memcpy(d + firstValid, s + columnMap_[firstValid],
                    static_cast<size_t>(lastValid - firstValid + 1) * sizeof(uint16_t));
      } else if (copy) {
        for (int64_t i = firstValid; i <= lastValid; ++i) {
          if (columnMap_[i] >= 0) d[i] = s[columnMap_[i]];
        }
      } else {
        for (int64_t i = firstValid; i <= lastValid; ++i) {
          if (columnMap_[i] >= 0) d[i] = BlendOpaque(d[i], s[columnMap_[i]], k);
        }
      }
    } else {
      const uint32_t* s = img->Pixels32() + static_cast<size_t>(srow) * iw;
      // This n is the length of the valid run and hides the outer n, the clipped width.
      const int64_t n = lastValid - firstValid + 1;
      // The Run versions take pointers already moved to the first valid pixel, while the Mapped
      // ones take the row starts, because the map is indexed from dx0 and holds whole-row source
      // columns.
      if (contiguous && k == 255) {
        BlendPremultipliedRun<true>(d + firstValid, s + columnMap_[firstValid], n, k);
      } else if (contiguous) {
        BlendPremultipliedRun<false>(d + firstValid, s + columnMap_[firstValid], n, k);
      } else if (k == 255) {
        BlendPremultipliedMapped<true>(d, s, columnMap_.data(), firstValid, lastValid, k);
      } else {
        BlendPremultipliedMapped<false>(d, s, columnMap_.data(), firstValid, lastValid, k);
      }
    }
  }
}

void ZvHostSurface_Msmobile::BlendCoverage(ZvGraphicsContext* gc, int32_t x, int32_t y,
                                           const uint8_t* mask, int32_t w, int32_t h, int32_t pitch,
                                           ZvColour colour) {
  ZvBackBuffer565* t = TargetOf(gc);
  // A pitch smaller than w would make a row read into the next one, and a negative pitch is
  // refused by the same test.
  if (!t || !mask || ZvColour_IsNone(colour) || w < 1 || h < 1 || pitch < w) return;
  const Rect clip = ClipFor(t);
  const int64_t x0 = std::max<int64_t>(x, clip.left);
  const int64_t x1 = std::min<int64_t>(int64_t{x} + w, clip.right);
  const int64_t y0 = std::max<int64_t>(y, clip.top);
  const int64_t y1 = std::min<int64_t>(int64_t{y} + h, clip.bottom);
  for (int64_t row = y0; row < y1; ++row) {
    // The mask is indexed relative to its own corner, so cutting off the left side skips mask
    // columns: at x = -3 the first visible pixel reads m[3].
    const uint8_t* m = mask + static_cast<size_t>(row - y) * pitch;
    uint16_t* d = t->Row(static_cast<int32_t>(row));
    for (int64_t col = x0; col < x1; ++col) {
      const uint32_t cov = m[col - x];
      if (cov == 0) continue;
      // Full coverage stores the colour directly, so only partly covered pixels read the
      // destination.
      d[col] = cov == 255 ? ZvRgb565_FromColour(colour) : BlendCoverageOne(d[col], colour, cov);
    }
  }
}
