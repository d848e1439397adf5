// tonmesh-skingen OUTDIR: draws the toolkit's skin images from simple shapes
// and writes them as PNG files below OUTDIR:
//   corvastrelle/gadgets/slider/tnm_slider_*.png  the eight slider parts
//   corvastrelle/gadgets/knob/knob.png            the knob's face
//   corvastrelle/gadgets/checkbox/{checked,unchecked}.png
//   corvastrelle/gadgets/radio/{checked,unchecked}.png
//   corvastrelle/gadgets/list/tnm_listsb_grab{back,ber}.png
//   corvastrelle/gadgets/res/*.png              the button presets, up and
//                                               down (*_d.png), with their
//                                               picture and label
// the default pack's splash
//   corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj/splash.png
// and, for each shipped skin (corvastrelle/tonmesh/skins/mesh240 at
// 240x268 and mesh480 at twice the size), its 44 screen and overlay images
// (screens/ opaque RGB, overlays/ RGBA) plus a copy of the gadget images,
// which "<skin>/" paths find once a skin is current.
//
// The mixer's background carries the picture of every button of the grid:
// the kinds and boxes come from the skin's skin.xml when OUTDIR holds it
// (the content build copies it there first), else from the mesh layout
// built in here. The play button's background shows the playing state (a
// stop square) under the stopped-state overlay mxr_play.png, which covers
// the whole cell; the record button's ring is filled by mxr_record_on.png
// while recording.
//
// Adding images: write a drawing function from the shape helpers (or add a
// helper for a new shape) and add a row to an image table. Adding output
// folders: an image set is written into every folder of its folder list
// (relative to OUTDIR; "" is OUTDIR itself), so a set that every skin needs
// lists each skin's folder.
//
// Everything is integer arithmetic on 8-bit RGBA, encoded without time or
// text chunks: two runs write the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "foundation/zv_file.h"
#include "gui/msmobile/zv_font_msmobile.h"
#include "gui/msmobile/zv_png.h"
#include "mixer/mix_document.h"
#include "tools/tool_command_line.h"

namespace {

// ---------------------------------------------------------------------------
// Canvas and shape helpers

// 0xAARRGGBB.
using Argb = uint32_t;

constexpr Argb Opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

struct Canvas {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> rgba;  // starts fully transparent

  Canvas(int width, int height)
      : w(width), h(height), rgba(static_cast<size_t>(width) * height * 4, 0) {}

  // Blends colour over the pixel with a coverage of 0..255 (source over).
  void Blend(int x, int y, Argb colour, int coverage = 255) {
    if (x < 0 || y < 0 || x >= w || y >= h || coverage <= 0) return;
    uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
    const int sa = static_cast<int>((colour >> 24) & 0xFF) * coverage / 255;
    const int da = p[3];
    const int oa = sa + da * (255 - sa) / 255;
    if (oa == 0) return;
    const int src[3] = {static_cast<int>((colour >> 16) & 0xFF),
                        static_cast<int>((colour >> 8) & 0xFF), static_cast<int>(colour & 0xFF)};
    for (int c = 0; c < 3; ++c) {
      p[c] = static_cast<uint8_t>((src[c] * sa + p[c] * da * (255 - sa) / 255) / oa);
    }
    p[3] = static_cast<uint8_t>(oa);
  }
};

// A channel between a and b at step i of n (0..n).
Argb Mix(Argb a, Argb b, int i, int n) {
  if (n <= 0) return a;
  Argb out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int ca = static_cast<int>((a >> shift) & 0xFF);
    const int cb = static_cast<int>((b >> shift) & 0xFF);
    out |= static_cast<Argb>(ca + (cb - ca) * i / n) << shift;
  }
  return out;
}

void FillRect(Canvas& c, int x, int y, int w, int h, Argb colour) {
  for (int j = y; j < y + h; ++j) {
    for (int i = x; i < x + w; ++i) c.Blend(i, j, colour);
  }
}

// Top to bottom from top to bottom colour.
void VGradient(Canvas& c, int x, int y, int w, int h, Argb top, Argb bottom) {
  for (int j = 0; j < h; ++j) {
    const Argb colour = Mix(top, bottom, j, h > 1 ? h - 1 : 1);
    for (int i = x; i < x + w; ++i) c.Blend(i, y + j, colour);
  }
}

// Left to right.
void HGradient(Canvas& c, int x, int y, int w, int h, Argb left, Argb right) {
  for (int i = 0; i < w; ++i) {
    const Argb colour = Mix(left, right, i, w > 1 ? w - 1 : 1);
    for (int j = y; j < y + h; ++j) c.Blend(x + i, j, colour);
  }
}

// Coverage (0..255) of pixel (x, y) by a disc of centre (cx, cy) and radius
// r, all in 1/4 pixels, from 4 x 4 samples.
int DiscCoverage(int x, int y, int cx4, int cy4, int r4) {
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      const int dx = x * 4 + sx - cx4;
      const int dy = y * 4 + sy - cy4;
      // Sample centres sit at +0.5 of a quarter: compare doubled values.
      const int64_t ddx = 2 * dx + 1;
      const int64_t ddy = 2 * dy + 1;
      if (ddx * ddx + ddy * ddy <= int64_t{4} * r4 * r4) ++inside;
    }
  }
  return inside * 255 / 16;
}

// A smooth disc of centre (cx, cy) and radius r, in quarter pixels.
void Disc4(Canvas& c, int cx4, int cy4, int r4, Argb colour) {
  for (int y = 0; y < c.h; ++y) {
    for (int x = 0; x < c.w; ++x) c.Blend(x, y, colour, DiscCoverage(x, y, cx4, cy4, r4));
  }
}

// A disc shaded from a light top to a dark bottom.
void ShadedDisc4(Canvas& c, int cx4, int cy4, int r4, Argb top, Argb bottom) {
  const int y0 = (cy4 - r4) / 4;
  const int y1 = (cy4 + r4) / 4;
  for (int y = 0; y < c.h; ++y) {
    const Argb colour = Mix(top, bottom, std::min(std::max(y - y0, 0), y1 - y0), y1 - y0);
    for (int x = 0; x < c.w; ++x) c.Blend(x, y, colour, DiscCoverage(x, y, cx4, cy4, r4));
  }
}

// A ring of width t between radius r - t and r (quarter pixels).
void Ring4(Canvas& c, int cx4, int cy4, int r4, int t4, Argb colour) {
  for (int y = 0; y < c.h; ++y) {
    for (int x = 0; x < c.w; ++x) {
      const int cov = DiscCoverage(x, y, cx4, cy4, r4) - DiscCoverage(x, y, cx4, cy4, r4 - t4);
      c.Blend(x, y, colour, cov);
    }
  }
}

// A rectangle with corners rounded by radius r (pixels), shaded top to
// bottom and outlined.
void RoundRect(Canvas& c, int x, int y, int w, int h, int r, Argb top, Argb bottom, Argb edge) {
  const int rr = std::min(r, std::min(w, h) / 2);
  // Inside test on quarter-pixel samples against the four corner discs.
  auto coverage = [&](int px, int py, int inset) {
    int inside = 0;
    for (int sy = 0; sy < 4; ++sy) {
      for (int sx = 0; sx < 4; ++sx) {
        const int qx = px * 4 + sx;
        const int qy = py * 4 + sy;
        const int left = (x + inset) * 4;
        const int right = (x + w - inset) * 4;
        const int topEdge = (y + inset) * 4;
        const int bottomEdge = (y + h - inset) * 4;
        if (qx < left || qx >= right || qy < topEdge || qy >= bottomEdge) continue;
        const int rad = std::max(rr - inset, 0) * 4;
        int ccx = qx, ccy = qy;
        if (qx < left + rad) ccx = left + rad;
        if (qx >= right - rad) ccx = right - rad - 1;
        if (qy < topEdge + rad) ccy = topEdge + rad;
        if (qy >= bottomEdge - rad) ccy = bottomEdge - rad - 1;
        const int64_t dx = qx - ccx;
        const int64_t dy = qy - ccy;
        if (dx * dx + dy * dy <= int64_t{rad} * rad) ++inside;
      }
    }
    return inside * 255 / 16;
  };
  for (int py = y; py < y + h; ++py) {
    const Argb fill = Mix(top, bottom, py - y, h > 1 ? h - 1 : 1);
    for (int px = x; px < x + w; ++px) {
      const int outer = coverage(px, py, 0);
      const int inner = coverage(px, py, 1);
      c.Blend(px, py, edge, outer - inner);
      c.Blend(px, py, fill, inner);
    }
  }
}

// A line of thickness t (pixels) from (x0, y0) to (x1, y1), drawn as discs
// along it.
void ThickLine(Canvas& c, int x0, int y0, int x1, int y1, int t, Argb colour) {
  const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) * 4;
  Canvas stroke(c.w, c.h);
  for (int s = 0; s <= steps; ++s) {
    const int cx4 = x0 * 4 + (x1 - x0) * 4 * s / std::max(steps, 1) + 2;
    const int cy4 = y0 * 4 + (y1 - y0) * 4 * s / std::max(steps, 1) + 2;
    Disc4(stroke, cx4, cy4, t * 2, 0xFFFFFFFFu);
  }
  // The union of the discs, at its own coverage, in one colour.
  for (int y = 0; y < c.h; ++y) {
    for (int x = 0; x < c.w; ++x) c.Blend(x, y, colour, stroke.rgba[(size_t(y) * c.w + x) * 4 + 3]);
  }
}

// ---------------------------------------------------------------------------
// The gadget images

constexpr Argb kGroove = Opaque(0x8C939A);
constexpr Argb kGrooveDark = Opaque(0x4A5057);
constexpr Argb kGrooveLight = Opaque(0xD9DEE3);
constexpr Argb kThumbTop = Opaque(0xF4F6F8);
constexpr Argb kThumbBottom = Opaque(0xB8C0C8);
constexpr Argb kThumbEdge = Opaque(0x3C4650);
constexpr Argb kBoxEdge = Opaque(0x59626B);
constexpr Argb kBoxTop = Opaque(0xFFFFFF);
constexpr Argb kBoxBottom = Opaque(0xE1E5E9);
constexpr Argb kMark = Opaque(0x1F3F7A);

// Horizontal slider parts: a groove 6 pixels high across the middle of 20.
constexpr int kHorH = 20;
constexpr int kGrooveY = 7;
constexpr int kGrooveH = 6;

void Groove(Canvas& c, int x, int w) {
  VGradient(c, x, kGrooveY, w, kGrooveH, kGrooveDark, kGroove);
  FillRect(c, x, kGrooveY + kGrooveH, w, 1, kGrooveLight);
}

void HorLeft(Canvas& c) {
  Groove(c, 3, c.w - 3);
  VGradient(c, 2, kGrooveY + 1, 1, kGrooveH - 2, kGrooveDark, kGroove);
}
void HorMiddle(Canvas& c) { Groove(c, 0, c.w); }
void HorRight(Canvas& c) {
  Groove(c, 0, c.w - 3);
  VGradient(c, c.w - 3, kGrooveY + 1, 1, kGrooveH - 2, kGrooveDark, kGroove);
}
void HorKnob(Canvas& c) { RoundRect(c, 0, 1, c.w, c.h - 2, 3, kThumbTop, kThumbBottom, kThumbEdge); }

// Vertical slider parts: the same groove turned, 6 pixels wide across 20.
void VGroove(Canvas& c, int y, int h) {
  HGradient(c, kGrooveY, y, kGrooveH, h, kGrooveDark, kGroove);
  FillRect(c, kGrooveY + kGrooveH, y, 1, h, kGrooveLight);
}
void VerTop(Canvas& c) {
  VGroove(c, 3, c.h - 3);
  HGradient(c, kGrooveY + 1, 2, kGrooveH - 2, 1, kGrooveDark, kGroove);
}
void VerMiddle(Canvas& c) { VGroove(c, 0, c.h); }
void VerBottom(Canvas& c) {
  VGroove(c, 0, c.h - 3);
  HGradient(c, kGrooveY + 1, c.h - 3, kGrooveH - 2, 1, kGrooveDark, kGroove);
}
void VerKnob(Canvas& c) { RoundRect(c, 1, 0, c.w - 2, c.h, 3, kThumbTop, kThumbBottom, kThumbEdge); }

// The knob's face: a shaded disc inside a dark rim, with a lighter cap. The
// knob draws its own pointer over it.
void KnobFace(Canvas& c) {
  const int cx4 = c.w * 2;
  const int cy4 = c.h * 2;
  const int r4 = c.w * 2 - 2;
  Disc4(c, cx4, cy4 + 4, r4, 0x60000000u);  // shadow
  ShadedDisc4(c, cx4, cy4, r4, Opaque(0x6E7781), Opaque(0x2B3036));
  Ring4(c, cx4, cy4, r4, 4, Opaque(0x16191D));
  ShadedDisc4(c, cx4, cy4, r4 * 3 / 4, Opaque(0xC9CFD6), Opaque(0x7D858E));
  Ring4(c, cx4, cy4, r4 * 3 / 4, 3, Opaque(0x3A4048));
}

void CheckboxUnchecked(Canvas& c) { RoundRect(c, 0, 0, c.w, c.h, 2, kBoxTop, kBoxBottom, kBoxEdge); }
void CheckboxChecked(Canvas& c) {
  CheckboxUnchecked(c);
  ThickLine(c, 3, 8, 6, 11, 2, kMark);
  ThickLine(c, 6, 11, 12, 4, 2, kMark);
}

void RadioUnchecked(Canvas& c) {
  const int r4 = c.w * 2;
  ShadedDisc4(c, r4, r4, r4, kBoxTop, kBoxBottom);
  Ring4(c, r4, r4, r4, 4, kBoxEdge);
}
void RadioChecked(Canvas& c) {
  RadioUnchecked(c);
  Disc4(c, c.w * 2, c.h * 2, c.w * 2 / 2 - 2, kMark);
}

// The list's scroll bar: the track it is stretched over and the grabber.
void ListGrabBack(Canvas& c) {
  HGradient(c, 0, 0, c.w, c.h, Opaque(0xC4CAD0), Opaque(0xE4E8EC));
  FillRect(c, 0, 0, 1, c.h, Opaque(0x9AA2AA));
}
void ListGrabber(Canvas& c) { RoundRect(c, 0, 0, c.w, c.h, 3, kThumbTop, kThumbBottom, kThumbEdge); }


// ---------------------------------------------------------------------------
// The skin images, drawn at a scale k (1 for 240x268, 2 for 480x536).

constexpr Argb kInk = Opaque(0x0E1216);
constexpr Argb kPanelTop = Opaque(0x26303A);
constexpr Argb kPanelBottom = Opaque(0x141A20);
constexpr Argb kLane = Opaque(0x1E262E);
constexpr Argb kLaneAlt = Opaque(0x232C35);
constexpr Argb kSlot = Opaque(0x2E3944);
constexpr Argb kSlotEdge = Opaque(0x46525E);
constexpr Argb kAccent = Opaque(0x3FA7E0);
constexpr Argb kWarm = Opaque(0xE0A040);
constexpr Argb kRed = Opaque(0xD83A3A);
constexpr Argb kGreen = Opaque(0x4CC060);
constexpr Argb kWhite = Opaque(0xF2F4F6);


// Discs, rings and lines that visit only their own bounding box (the big
// skin images would make whole-canvas passes slow).
void BoxDisc(Canvas& c, int cx4, int cy4, int r4, Argb colour) {
  const int x0 = std::max((cx4 - r4) / 4 - 1, 0), x1 = std::min((cx4 + r4) / 4 + 1, c.w - 1);
  const int y0 = std::max((cy4 - r4) / 4 - 1, 0), y1 = std::min((cy4 + r4) / 4 + 1, c.h - 1);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) c.Blend(x, y, colour, DiscCoverage(x, y, cx4, cy4, r4));
}
void BoxRing(Canvas& c, int cx4, int cy4, int r4, int t4, Argb colour) {
  const int x0 = std::max((cx4 - r4) / 4 - 1, 0), x1 = std::min((cx4 + r4) / 4 + 1, c.w - 1);
  const int y0 = std::max((cy4 - r4) / 4 - 1, 0), y1 = std::min((cy4 + r4) / 4 + 1, c.h - 1);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      c.Blend(x, y, colour,
              DiscCoverage(x, y, cx4, cy4, r4) - DiscCoverage(x, y, cx4, cy4, std::max(r4 - t4, 0)));
}
// A line t pixels thick: a filled band for level and plumb lines, else
// discs stepped along it.
void BoxLine(Canvas& c, int x0, int y0, int x1, int y1, int t, Argb colour) {
  if (y0 == y1) {
    FillRect(c, std::min(x0, x1), y0 - t / 2, std::abs(x1 - x0) + 1, std::max(t, 1), colour);
    return;
  }
  if (x0 == x1) {
    FillRect(c, x0 - t / 2, std::min(y0, y1), std::max(t, 1), std::abs(y1 - y0) + 1, colour);
    return;
  }
  const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int s = 0; s <= steps; ++s) {
    const int cx4 = x0 * 4 + (x1 - x0) * 4 * s / steps + 2;
    const int cy4 = y0 * 4 + (y1 - y0) * 4 * s / steps + 2;
    BoxDisc(c, cx4, cy4, std::max(t * 2, 2), colour);
  }
}

// The mixer grid of the mesh skins at scale 1: column and row bounds.
const int kColumns[7][2] = {{2, 15}, {18, 57}, {60, 99}, {102, 141}, {144, 183}, {186, 205}, {208, 237}};
int RowTop(int r) { return r == 0 ? 17 : 39 + 17 * (r - 1); }
int RowBottom(int r) { return r == 0 ? 36 : RowTop(r) + 15; }

// A mesh of discs joined by lines: the program's mark.
void Mesh(Canvas& c, int x, int y, int w, int h, int cols, int rows, int k, Argb line, Argb node) {
  auto px = [&](int i) { return x + w * i / (cols - 1); };
  auto py = [&](int j) { return y + h * j / (rows - 1); };
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i + 1 < cols; ++i) BoxLine(c, px(i), py(j), px(i + 1), py(j), k, line);
  for (int i = 0; i < cols; ++i)
    for (int j = 0; j + 1 < rows; ++j) BoxLine(c, px(i), py(j), px(i), py(j + 1), k, line);
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) BoxDisc(c, px(i) * 4 + 2, py(j) * 4 + 2, 3 * k * 4 / 2 + 2, node);
}

void Backdrop(Canvas& c, int k, Argb top, Argb bottom) {
  VGradient(c, 0, 0, c.w, c.h, top, bottom);
  VGradient(c, 0, 0, c.w, 16 * k, Opaque(0x34404C), Opaque(0x202830));
  FillRect(c, 0, 16 * k, c.w, k, Opaque(0x0A0D10));
}

void ListScreen(Canvas& c, int k) {
  Backdrop(c, k, kPanelTop, kPanelBottom);
  VGradient(c, 0, 17 * k, c.w, 238 * k, Opaque(0xF6F8FA), Opaque(0xE2E7EC));
}

void FxBackground(Canvas& c, int k) {
  Backdrop(c, k, Opaque(0x1A2430), Opaque(0x0C1218));
  for (int x = 10 * k; x < c.w; x += 20 * k) FillRect(c, x, 17 * k, k, c.h - 17 * k, Opaque(0x22303C));
  for (int y = 37 * k; y < c.h; y += 20 * k) FillRect(c, 0, y, c.w, k, Opaque(0x22303C));
}

void LoadImage(Canvas& c, int k) {
  RoundRect(c, 0, 0, c.w, c.h, 10 * k, Opaque(0x2A3642), Opaque(0x121820), Opaque(0x5A6A7A));
  Mesh(c, 40 * k, 22 * k, 120 * k, 60 * k, 5, 3, k, Opaque(0x3A6E90), kAccent);
  FillRect(c, 40 * k, 98 * k, 120 * k, 4 * k, kWarm);
}

// ---------------------------------------------------------------------------
// The grid of a skin and the pictures of its buttons

// The cell kinds that are buttons with a picture of their own.
enum ButtonKind {
  kKindPlay = 2,
  kKindRecord = 3,
  kKindPack = 4,
  kKindCellActions = 5,
  kKindTake = 6,
  kKindMasterEffects = 11,
  kKindEqualiser = 12,
  kKindMenu = 23,
};

struct GridCell {
  int kind;
  int left, top, right, bottom;  // inclusive, in the skin's pixels
};

struct GridLayout {
  std::vector<GridCell> cells;
  std::vector<std::pair<int, int>> rows;  // top and bottom of each row
};

// The value of key="..." inside the first element that opens with tag.
std::string ElementValue(const std::string& xml, const char* tag, const char* key) {
  const size_t at = xml.find(tag);
  if (at == std::string::npos) return "";
  const size_t end = xml.find('>', at);
  const std::string pattern = std::string(" ") + key + "=\"";
  const size_t k = xml.find(pattern, at);
  if (k == std::string::npos || k > end) return "";
  const size_t from = k + pattern.size();
  const size_t to = xml.find('"', from);
  return to == std::string::npos ? "" : xml.substr(from, to - from);
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t at = text.find(separator, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

// "a" or "a-b" as a range.
std::pair<int, int> Range(const std::string& text) {
  const size_t dash = text.find('-');
  const int a = std::atoi(text.c_str());
  return {a, dash == std::string::npos ? a : std::atoi(text.c_str() + dash + 1)};
}

// "a,b" as two numbers.
std::pair<int, int> Pair(const std::string& text) {
  return {std::atoi(text.c_str()), std::atoi(text.c_str() + text.find(',') + 1)};
}

// The grid of a skin.xml's text; no cells when it has none.
GridLayout ParseLayout(const std::string& xml) {
  GridLayout g;
  std::vector<std::pair<int, int>> columns;
  for (const std::string& pair : Split(ElementValue(xml, "<cellboundsx", "value"), ':'))
    if (pair.find(',') != std::string::npos) columns.push_back(Pair(pair));
  for (const std::string& pair : Split(ElementValue(xml, "<cellboundsy", "value"), ':'))
    if (pair.find(',') != std::string::npos) g.rows.push_back(Pair(pair));
  std::vector<int> kinds(columns.size() * g.rows.size(), 0);
  for (const std::string& entry : Split(ElementValue(xml, "<celllist", "value"), ':')) {
    const std::vector<std::string> f = Split(entry, ',');
    if (f.size() != 3) continue;
    const auto cs = Range(f[0]);
    const auto rs = Range(f[1]);
    const int rows = static_cast<int>(g.rows.size());
    const int cols = static_cast<int>(columns.size());
    for (int r = std::max(rs.first, 0); r <= rs.second && r < rows; ++r)
      for (int c = std::max(cs.first, 0); c <= cs.second && c < cols; ++c)
        kinds[static_cast<size_t>(r * cols + c)] = std::atoi(f[2].c_str());
  }
  for (size_t r = 0; r < g.rows.size(); ++r)
    for (size_t c = 0; c < columns.size(); ++c)
      g.cells.push_back(GridCell{kinds[r * columns.size() + c], columns[c].first, g.rows[r].first,
                                 columns[c].second, g.rows[r].second});
  return g;
}

// The mesh layout at scale k, for an output folder without a skin.xml.
GridLayout MeshLayout(int k) {
  static const int kTopRow[7] = {kKindPlay, kKindRecord, kKindPack, kKindCellActions,
                                 kKindEqualiser, kKindMenu, kKindMasterEffects};
  static const int kTrackRow[7] = {14, 15, 15, 15, 15, 17, 13};
  GridLayout g;
  for (int r = 0; r < 13; ++r) {
    g.rows.push_back({RowTop(r) * k, RowBottom(r) * k + k - 1});
    for (int c = 0; c < 7; ++c)
      g.cells.push_back(GridCell{r == 0 ? kTopRow[c] : kTrackRow[c], kColumns[c][0] * k,
                                 RowTop(r) * k, kColumns[c][1] * k + k - 1,
                                 RowBottom(r) * k + k - 1});
  }
  return g;
}

// A filled triangle pointing right inside the box.
void TriangleRight(Canvas& c, int x, int y, int w, int h, Argb colour) {
  for (int j = 0; j < h; ++j) {
    const int len = w - std::abs(2 * j - (h - 1)) * w / h;
    FillRect(c, x, y + j, len, 1, colour);
  }
}

// The picture of a button kind centred in its cell (nothing for kinds that
// are not buttons).
void ButtonPicture(Canvas& c, const GridCell& cell, int k) {
  const int w = cell.right - cell.left + 1;
  const int h = cell.bottom - cell.top + 1;
  const int cx = cell.left + w / 2;
  const int cy = cell.top + h / 2;
  const int s = std::max(std::min(w, h) - 8 * k, 4);  // the picture's square
  const int x = cx - s / 2;
  const int y = cy - s / 2;
  switch (cell.kind) {
    case kKindPlay: {  // playing: the stop square (the stopped state is mxr_play)
      const int side = std::min(w, h) * 5 / 8;
      RoundRect(c, cx - side / 2, cy - side / 2, side, side, k, kWhite, Opaque(0xC8D0D8), kInk);
      break;
    }
    case kKindRecord:  // the record ring (filled by mxr_record_on)
      BoxRing(c, cx * 4, cy * 4, 6 * k * 4, 2 * k * 4, kRed);
      break;
    case kKindPack:  // a stack of three sheets
      for (int i = 2; i >= 0; --i)
        RoundRect(c, x + i * k * 2, y + (2 - i) * k * 2, s - 4 * k, s - 4 * k, k,
                  i == 0 ? kAccent : Opaque(0x8CA0B4), i == 0 ? Opaque(0x2E7FB0) : Opaque(0x6A7E92),
                  kInk);
      break;
    case kKindCellActions:  // four cells, one of them picked
      for (int i = 0; i < 4; ++i)
        RoundRect(c, x + (i % 2) * (s / 2 + k), y + (i / 2) * (s / 2 + k), s / 2 - k, s / 2 - k, k,
                  i == 1 ? kWarm : Opaque(0x8CA0B4), i == 1 ? kWarm : Opaque(0x6A7E92), kInk);
      break;
    case kKindTake:  // a reel of tape: two rings joined
      BoxRing(c, (x + s / 4) * 4, cy * 4, s, k * 4, kWhite);
      BoxRing(c, (x + s * 3 / 4) * 4, cy * 4, s, k * 4, kWhite);
      FillRect(c, x + s / 4, cy + s / 4 - k / 2, s / 2, std::max(k, 1), kWhite);
      break;
    case kKindMasterEffects:  // a dial with its pointer
      BoxRing(c, cx * 4, cy * 4, s * 2, k * 6, kAccent);
      BoxLine(c, cx, cy, cx + s / 4, cy - s / 4, k, kWhite);
      break;
    case kKindEqualiser:  // three sliders at different heights
      for (int i = 0; i < 3; ++i) {
        const int lx = x + s / 6 + i * s / 3;
        FillRect(c, lx, y, std::max(k, 1), s, Opaque(0x8CA0B4));
        const int ky = y + (i == 1 ? s / 5 : (i == 0 ? s / 2 : s * 3 / 4)) - 2 * k;
        RoundRect(c, lx - 2 * k, ky, 5 * k, 4 * k, k, kAccent, Opaque(0x2E7FB0), kInk);
      }
      break;
    case kKindMenu:  // three bars
      for (int i = 0; i < 3; ++i)
        FillRect(c, cx - s / 2 + k, cy - 4 * k + i * 3 * k, s - 2 * k, std::max(k * 3 / 2, 1),
                 kWhite);
      break;
    default:
      break;
  }
}

void MixerBackground(Canvas& c, int k, const GridLayout& grid) {
  Backdrop(c, k, kPanelTop, kPanelBottom);
  for (size_t r = 0; r < grid.rows.size(); ++r) {
    const int top = grid.rows[r].first - k;
    const int h = grid.rows[r].second - grid.rows[r].first + 1 + 2 * k;
    FillRect(c, 0, top, c.w, h, r == 0 ? Opaque(0x2A3440) : (r % 2 ? kLane : kLaneAlt));
  }
  for (const GridCell& cell : grid.cells) {
    RoundRect(c, cell.left, cell.top, cell.right - cell.left + 1, cell.bottom - cell.top + 1,
              2 * k, kSlot, Opaque(0x27313B), kSlotEdge);
    ButtonPicture(c, cell, k);
  }
  // The master slider's groove and the text line under it.
  RoundRect(c, 2 * k, 244 * k, 236 * k, 11 * k, 3 * k, kInk, Opaque(0x1A2026), kSlotEdge);
  FillRect(c, 0, 255 * k, c.w, c.h - 255 * k, Opaque(0x10151A));
}

void CloseScreen(Canvas& c, int k) {
  VGradient(c, 0, 0, c.w, c.h, Opaque(0x202A34), kInk);
  Mesh(c, 60 * k, 70 * k, 120 * k, 80 * k, 4, 3, k, Opaque(0x2C4C64), Opaque(0x5A8AB0));
}

void FxEq(Canvas& c, int k) {
  RoundRect(c, 0, 0, c.w, c.h, 6 * k, Opaque(0x202A34), Opaque(0x141A20), kSlotEdge);
  for (int b = 0; b < 5; ++b) {
    const int x = (10 + 40 * b) * k;
    RoundRect(c, x, 20 * k, 30 * k, 150 * k, 3 * k, kInk, Opaque(0x1A2026), kSlotEdge);
    FillRect(c, x + 14 * k, 24 * k, 2 * k, 142 * k, Opaque(0x3A4650));
  }
}

void Alert(Canvas& c, int k) {
  const int w = c.w;
  for (int y = 0; y < c.h; ++y) {
    const int half = (y * w / 2) / c.h;
    FillRect(c, w / 2 - half, y, 2 * half + 1, 1, kWarm);
  }
  FillRect(c, w / 2 - k, 7 * k, 2 * k, 9 * k, kInk);
  FillRect(c, w / 2 - k, 18 * k, 2 * k, 2 * k, kInk);
}

// The play button when stopped: the whole cell, its slot and a green
// triangle, over the background's stop square.
void Play(Canvas& c, int k) {
  RoundRect(c, 0, 0, c.w, c.h, 2 * k, kSlot, Opaque(0x27313B), kSlotEdge);
  const int tw = 10 * k, th = 12 * k;
  TriangleRight(c, (c.w - tw) / 2 + k / 2, (c.h - th) / 2, tw, th, kGreen);
}
// Recording: the record ring filled.
void RecordOn(Canvas& c, int k) { BoxDisc(c, c.w * 2, c.h * 2, 6 * k * 4, kRed); }
// The master volume's knob: a green disc in a dark ring with a light mark.
void Volume(Canvas& c, int k) {
  BoxDisc(c, c.w * 2, c.h * 2, c.w * 2 - 2, Opaque(0x1C5028));
  BoxDisc(c, c.w * 2, c.h * 2, c.w * 2 - 2 - 4 * k, kGreen);
  FillRect(c, c.w / 2 - k / 2, 2 * k, k, c.h / 2 - 2 * k, kWhite);
}
void VolumeShadow(Canvas& c, int k) { RoundRect(c, 0, 0, c.w, c.h, 3 * k, 0x80000000u, 0x60000000u, 0xA0000000u); }

template <int N>
void Mote(Canvas& c, int k) {
  RoundRect(c, 0, 0, c.w, c.h, 2 * k, kSlot, kSlot, kSlotEdge);
  for (int i = 0; i < N; ++i) {
    const int x = (i % 2) * c.w / 2 + c.w / 4;
    const int y = (i / 2) * c.h / 2 + c.h / 4;
    BoxDisc(c, x * 4, y * 4, 4 * k, kAccent);
  }
}
void MoteEmpty(Canvas& c, int k) { RoundRect(c, 0, 0, c.w, c.h, 2 * k, 0x00000000u, 0x00000000u, kSlotEdge); }

// A small square flag in a colour with a letter-like bar.
template <uint32_t Colour>
void Flag(Canvas& c, int k) {
  RoundRect(c, 0, 0, c.w, c.h, 2 * k, Opaque(Colour), Opaque(Colour), kInk);
  FillRect(c, 2 * k, c.h / 2 - k / 2, c.w - 4 * k, k, kWhite);
}
template <int N>
void Section(Canvas& c, int k) {
  RoundRect(c, 0, 0, c.w, c.h, 2 * k, Opaque(0x5060A0), Opaque(0x404C80), kInk);
  for (int i = 0; i < N; ++i) FillRect(c, k + i * 2 * k, c.h - 3 * k, k, 2 * k, kWhite);
}
void ButtonMute(Canvas& c, int k) {
  RoundRect(c, 0, 0, c.w, c.h, 2 * k, Opaque(0x4A5560), Opaque(0x303840), kInk);
  FillRect(c, 3 * k, c.h / 2 - k, c.w - 6 * k, 2 * k, kRed);
}
void MemoryMuteSolo(Canvas& c, int k) {
  RoundRect(c, 0, 0, c.w, c.h, 2 * k, Opaque(0x4A5560), Opaque(0x303840), kInk);
  BoxDisc(c, c.w * 2, c.h * 2, 3 * k * 4 / 2 + 2, kWarm);
}
void Skip(Canvas& c, int k) {
  BoxLine(c, k, k, c.w - 2 * k, c.h / 2, k, kWhite);
  BoxLine(c, c.w - 2 * k, c.h / 2, k, c.h - 2 * k, k, kWhite);
}
void Silent(Canvas& c, int k) { BoxRing(c, c.w * 2, c.h * 2, c.w * 2 - 2, 4 * k, Opaque(0x8090A0)); }
void CellRecord(Canvas& c, int k) { BoxRing(c, c.w * 2, c.h * 2, c.w * 2 - 2, 4 * k, kRed); }
void CellMidi(Canvas& c, int k) {
  RoundRect(c, 0, 0, c.w, c.h, k, kWhite, Opaque(0xC8D0D8), kInk);
  for (int i = 1; i < 4; ++i) FillRect(c, i * c.w / 4, 0, k, c.h * 2 / 3, kInk);
}
void TrackPan(Canvas& c, int k) {
  RoundRect(c, 0, 0, c.w, c.h, 2 * k, kInk, Opaque(0x1A2026), kSlotEdge);
  FillRect(c, c.w / 2, 2 * k, k, c.h - 4 * k, kWarm);
}
void FxMain(Canvas& c, int k) {
  RoundRect(c, 0, 0, c.w, c.h, 3 * k, Opaque(0x5A7FA0), Opaque(0x34506A), kInk);
  BoxRing(c, c.w * 2, c.h * 2, c.w * 2 - 8 * k, 3 * k, kWhite);
}
void FxTrack(Canvas& c, int k) {
  RoundRect(c, 0, 0, c.w, c.h, 3 * k, Opaque(0x6A8A5A), Opaque(0x44603A), kInk);
  BoxRing(c, c.w * 2, c.h * 2, c.h * 2 - 6 * k, 3 * k, kWhite);
}

// The menu icons: a rounded tile of a colour with a simple mark.
template <uint32_t Colour, int Mark>
void Icon(Canvas& c, int k) {
  RoundRect(c, 0, 0, c.w, c.h, 6 * k, Opaque(Colour), Opaque(Colour & 0x7F7F7F), kInk);
  const int m = 8 * k;
  switch (Mark) {
    case 0:  // player: a triangle
      for (int y = m; y < c.h - m; ++y) {
        const int len = (c.h - 2 * m) / 2 - std::abs(y - c.h / 2);
        FillRect(c, m + 2 * k, y, len * 2, 1, kWhite);
      }
      break;
    case 1:  // synth: keys
      for (int i = 0; i < 4; ++i) FillRect(c, m + i * 4 * k, m, 3 * k, c.h - 2 * m, kWhite);
      break;
    case 2:  // performer: the mesh
      Mesh(c, m, m, c.w - 2 * m, c.h - 2 * m, 3, 3, k, kWhite, kWhite);
      break;
    case 3:  // help: a ring with a dot
      BoxRing(c, c.w * 2, c.h * 2, (c.w / 2 - m / 2) * 4, 3 * k * 4 / 2, kWhite);
      BoxDisc(c, c.w * 2, c.h * 2, 2 * k * 4, kWhite);
      break;
    case 4:  // share: two joined nodes
      BoxLine(c, m, c.h - m, c.w - m, m, k, kWhite);
      BoxDisc(c, m * 4, (c.h - m) * 4, 3 * k * 4, kWhite);
      BoxDisc(c, (c.w - m) * 4, m * 4, 3 * k * 4, kWhite);
      break;
    case 5:  // copy: two sheets
      RoundRect(c, m, m, c.w / 2, c.h / 2, k, kWhite, kWhite, kInk);
      RoundRect(c, m + 4 * k, m + 4 * k, c.w / 2, c.h / 2, k, kWhite, kWhite, kInk);
      break;
    case 6:  // tidy: three bars
      for (int i = 0; i < 3; ++i) FillRect(c, m, m + i * 6 * k, c.w - 2 * m, 3 * k, kWhite);
      break;
    default:  // exit: a cross
      BoxLine(c, m, m, c.w - m, c.h - m, k, kWhite);
      BoxLine(c, m, c.h - m, c.w - m, m, k, kWhite);
      break;
  }
}

struct SkinImageRecipe {
  const char* path;  // below the skin folder
  int width;         // at scale 1
  int height;
  int channels;      // 3: opaque RGB, 4: RGBA
  void (*draw)(Canvas& canvas, int k);
  // Instead of draw, for the images drawn after the skin's grid.
  void (*drawGrid)(Canvas& canvas, int k, const GridLayout& grid) = nullptr;
};

const SkinImageRecipe kSkinImages[] = {
    {"screens/tnm_list.png", 240, 268, 3, ListScreen},
    {"screens/svl_fx_background.png", 240, 268, 3, FxBackground},
    {"screens/tnm_load.png", 200, 120, 3, LoadImage},
    {"screens/mxr_background.png", 240, 268, 3, nullptr, MixerBackground},
    {"screens/tnm_close.png", 240, 268, 3, CloseScreen},
    {"overlays/tnm_fx_eq.png", 210, 180, 4, FxEq},
    {"overlays/tnm_alert.png", 24, 22, 4, Alert},
    {"overlays/mxr_play.png", 14, 20, 4, Play},
    {"overlays/mxr_record_on.png", 12, 12, 4, RecordOn},
    {"overlays/mxr_volume.png", 11, 11, 4, Volume},
    {"overlays/mxr_volume_shadow.png", 236, 11, 4, VolumeShadow},
    {"overlays/mxr_mote_1.png", 10, 10, 4, Mote<1>},
    {"overlays/mxr_mote_2.png", 10, 10, 4, Mote<2>},
    {"overlays/mxr_mote_3.png", 10, 10, 4, Mote<3>},
    {"overlays/mxr_mote_4.png", 10, 10, 4, Mote<4>},
    {"overlays/mxr_mote_empty.png", 10, 10, 4, MoteEmpty},
    {"overlays/mxr_button_mute.png", 14, 16, 4, ButtonMute},
    {"overlays/mxr_memory_mutesolo.png", 14, 16, 4, MemoryMuteSolo},
    {"overlays/mxr_flag_mute_on.png", 8, 8, 4, Flag<0xD83A3A>},
    {"overlays/mxr_flag_solo_on.png", 8, 8, 4, Flag<0xE0C040>},
    {"overlays/mxr_skip.png", 8, 8, 4, Skip},
    {"overlays/mxr_silent.png", 8, 8, 4, Silent},
    {"overlays/mxr_flag_section1.png", 10, 8, 4, Section<1>},
    {"overlays/mxr_flag_section2.png", 10, 8, 4, Section<2>},
    {"overlays/mxr_flag_section3.png", 10, 8, 4, Section<3>},
    {"overlays/mxr_flag_section4.png", 10, 8, 4, Section<4>},
    {"overlays/mxr_flag_spot_default.png", 8, 8, 4, Flag<0x3FA7E0>},
    {"overlays/mxr_flag_sequence.png", 8, 8, 4, Flag<0x4CC060>},
    {"overlays/mxr_flag_spot_oneshot.png", 8, 8, 4, Flag<0xB060D0>},
    {"overlays/mxr_cell_record.png", 10, 10, 4, CellRecord},
    {"overlays/mxr_cell_midi.png", 10, 10, 4, CellMidi},
    {"overlays/tnm_listsb_grabback.png", 10, 32, 4, [](Canvas& c, int) { ListGrabBack(c); }},
    {"overlays/tnm_listsb_grabber.png", 10, 24, 4, [](Canvas& c, int) { ListGrabber(c); }},
    {"overlays/mxr_track_pan.png", 30, 16, 4, TrackPan},
    {"overlays/mxr_fx_main.png", 20, 20, 4, FxMain},
    {"overlays/mxr_fx_track.png", 20, 16, 4, FxTrack},
    {"overlays/tnm_icon_player.png", 40, 40, 4, Icon<0x3FA7E0, 0>},
    {"overlays/tnm_icon_synvale.png", 40, 40, 4, Icon<0xB060D0, 1>},
    {"overlays/tnm_icon_performer.png", 40, 40, 4, Icon<0x4CC060, 2>},
    {"overlays/tnm_icon_help.png", 40, 40, 4, Icon<0xE0A040, 3>},
    {"overlays/tnm_icon_share.png", 40, 40, 4, Icon<0x40B0B0, 4>},
    {"overlays/tnm_icon_copy.png", 40, 40, 4, Icon<0x7080A0, 5>},
    {"overlays/tnm_icon_tidyfiles.png", 40, 40, 4, Icon<0xA08060, 6>},
    {"overlays/tnm_icon_exit.png", 40, 40, 4, Icon<0xD83A3A, 7>},
};
static_assert(sizeof kSkinImages / sizeof kSkinImages[0] == 44, "the skin's 44 images");

struct SkinFolder {
  const char* folder;  // below OUTDIR
  int scale;
};
const SkinFolder kSkinFolders[] = {{"corvastrelle/tonmesh/skins/mesh240", 1},
                                   {"corvastrelle/tonmesh/skins/mesh480", 2}};

// ---------------------------------------------------------------------------
// Tables

struct ImageEntry {
  const char* path;  // below each output folder
  int width;
  int height;
  void (*draw)(Canvas& canvas);
};

struct ImageSet {
  const ImageEntry* images;
  size_t imageCount;
  const char* const* folders;  // below OUTDIR ("" for OUTDIR itself)
  size_t folderCount;
};

const ImageEntry kGadgetImages[] = {
    {"corvastrelle/gadgets/slider/tnm_slider_hor_knob.png", 12, kHorH, HorKnob},
    {"corvastrelle/gadgets/slider/tnm_slider_hor_left.png", 6, kHorH, HorLeft},
    {"corvastrelle/gadgets/slider/tnm_slider_hor_middle.png", 8, kHorH, HorMiddle},
    {"corvastrelle/gadgets/slider/tnm_slider_hor_right.png", 6, kHorH, HorRight},
    {"corvastrelle/gadgets/slider/tnm_slider_ver_bottom.png", kHorH, 6, VerBottom},
    {"corvastrelle/gadgets/slider/tnm_slider_ver_knob.png", kHorH, 12, VerKnob},
    {"corvastrelle/gadgets/slider/tnm_slider_ver_middle.png", kHorH, 8, VerMiddle},
    {"corvastrelle/gadgets/slider/tnm_slider_ver_top.png", kHorH, 6, VerTop},
    {"corvastrelle/gadgets/knob/knob.png", 48, 48, KnobFace},
    {"corvastrelle/gadgets/checkbox/checked.png", 16, 16, CheckboxChecked},
    {"corvastrelle/gadgets/checkbox/unchecked.png", 16, 16, CheckboxUnchecked},
    {"corvastrelle/gadgets/radio/checked.png", 16, 16, RadioChecked},
    {"corvastrelle/gadgets/radio/unchecked.png", 16, 16, RadioUnchecked},
    {"corvastrelle/gadgets/list/tnm_listsb_grabback.png", 10, 32, ListGrabBack},
    {"corvastrelle/gadgets/list/tnm_listsb_grabber.png", 10, 24, ListGrabber},
};

// Without a skin "<skin>/" is the path itself, so the gadget images sit
// below the output folder's own corvastrelle/gadgets/; with a skin they are
// found below the skin's folder.
const char* const kGadgetFolders[] = {"", "corvastrelle/tonmesh/skins/mesh240",
                                      "corvastrelle/tonmesh/skins/mesh480"};

// The default pack's splash: the mesh over a dusk gradient, with a ring of
// nodes for the key of D (two sharps: two bright nodes).
void PackSplash(Canvas& c) {
  VGradient(c, 0, 0, c.w, c.h, Opaque(0x1C2A3A), Opaque(0x0A0E14));
  Mesh(c, 60, 120, 360, 240, 6, 4, 2, Opaque(0x2E5A78), kAccent);
  for (int i = 0; i < 12; ++i) {
    static const int kRing[12][2] = {{0, -9}, {4, -8}, {8, -4}, {9, 0}, {8, 4}, {4, 8},
                                     {0, 9},  {-4, 8}, {-8, 4}, {-9, 0}, {-8, -4}, {-4, -8}};
    const Argb colour = i == 2 || i == 9 ? kWarm : Opaque(0x5A8AB0);
    Disc4(c, (240 + kRing[i][0] * 12) * 4, (240 + kRing[i][1] * 12) * 4, 24, colour);
  }
  FillRect(c, 120, 420, 240, 8, kWarm);
}

const ImageEntry kPackImages[] = {
    {"splash.png", 480, 536, PackSplash},
};
const char* const kPackFolders[] = {"corvastrelle/tonmesh/paks/ZV_GenMix1_DMaj"};

const ImageSet kSets[] = {
    {kGadgetImages, sizeof kGadgetImages / sizeof kGadgetImages[0], kGadgetFolders,
     sizeof kGadgetFolders / sizeof kGadgetFolders[0]},
    {kPackImages, sizeof kPackImages / sizeof kPackImages[0], kPackFolders,
     sizeof kPackFolders / sizeof kPackFolders[0]},
};

// ---------------------------------------------------------------------------
// The button presets: a light face with the preset's picture and its label,
// sized for the menu's buttons (114 x 24 at scale 1, less the button's
// one-pixel edge); the down image is darker and pressed a pixel in.

enum PresetPicture {
  kPicCheck, kPicCross, kPicFolder, kPicQuestion, kPicInfo, kPicDoor, kPicHouse, kPicRing,
  kPicArrowUp, kPicArrowDown, kPicDisk, kPicPlay, kPicStop, kPicRewind, kPicForward, kPicOut,
  kPicIn,
};

struct PresetImage {
  const char* up;    // below corvastrelle/gadgets/res/
  const char* down;
  const char* label;
  PresetPicture picture;
};

const PresetImage kPresetImages[] = {
    {"ok.png", "ok_d.png", "OK", kPicCheck},
    {"cancel.png", "cancel_d.png", "Cancel", kPicCross},
    {"open.png", "open_d.png", "Open", kPicFolder},
    {"help.png", "help_d.png", "Help", kPicQuestion},
    {"about.png", "about_d.png", "About", kPicInfo},
    {"exit.png", "exit_d.png", "Exit", kPicDoor},
    {"close.png", "close_d.png", "Close", kPicCross},
    {"home.png", "home_d.png", "Home", kPicHouse},
    {"refresh.png", "refresh_d.png", "Refresh", kPicRing},
    // The reset preset's up image lies in a sub-folder of its own.
    {"qel/app/tools/gadgets/reset.png", "reset_d.png", "Reset", kPicRing},
    {"up.png", "up_d.png", "Up", kPicArrowUp},
    {"down.png", "down_d.png", "Down", kPicArrowDown},
    {"save.png", "save_d.png", "Save", kPicDisk},
    {"play.png", "play_d.png", "Play", kPicPlay},
    {"stop.png", "stop_d.png", "Stop", kPicStop},
    {"rewind.png", "rewind_d.png", "Rewind", kPicRewind},
    {"forward.png", "forward_d.png", "Forward", kPicForward},
    {"export.png", "export_d.png", "Export", kPicOut},
    {"import.png", "import_d.png", "Import", kPicIn},
};

// The folders that get the presets, with their scale: the gadgets' own and
// each skin's copy.
const SkinFolder kPresetFolders[] = {{"", 1},
                                     {"corvastrelle/tonmesh/skins/mesh240", 1},
                                     {"corvastrelle/tonmesh/skins/mesh480", 2}};

void PresetPictureAt(Canvas& c, PresetPicture picture, int x, int y, int s, int k, Argb ink) {
  const int cx = x + s / 2, cy = y + s / 2;
  const int t = std::max(k * 3 / 2, 1);
  switch (picture) {
    case kPicCheck:
      BoxLine(c, x + s / 6, cy, x + s * 2 / 5, y + s * 5 / 6, t, kGreen);
      BoxLine(c, x + s * 2 / 5, y + s * 5 / 6, x + s * 5 / 6, y + s / 6, t, kGreen);
      break;
    case kPicCross:
      BoxLine(c, x + s / 5, y + s / 5, x + s * 4 / 5, y + s * 4 / 5, t, kRed);
      BoxLine(c, x + s / 5, y + s * 4 / 5, x + s * 4 / 5, y + s / 5, t, kRed);
      break;
    case kPicFolder:
      RoundRect(c, x, y + s / 5, s / 2, s / 4, k, kWarm, kWarm, kInk);
      RoundRect(c, x, y + s / 3, s, s * 2 / 3, k, kWarm, Opaque(0xC08030), kInk);
      break;
    case kPicQuestion:
    case kPicInfo:
      BoxDisc(c, cx * 4, cy * 4, s * 2, kAccent);
      if (picture == kPicInfo) {
        FillRect(c, cx - k, cy - s / 8, 2 * k, s * 3 / 8, kWhite);
        FillRect(c, cx - k, cy - s * 3 / 8, 2 * k, 2 * k, kWhite);
      } else {
        BoxRing(c, cx * 4, (cy - s / 8) * 4, s, k * 6, kWhite);
        FillRect(c, cx - k, cy + s / 4, 2 * k, 2 * k, kWhite);
      }
      break;
    case kPicDoor:
      RoundRect(c, x + s / 5, y, s * 3 / 5, s, k, Opaque(0x8A6A4A), Opaque(0x6A4A2A), kInk);
      BoxDisc(c, (x + s * 2 / 3) * 4, cy * 4, 3 * k, kWarm);
      break;
    case kPicHouse:
      for (int j = 0; j < s / 2; ++j) FillRect(c, cx - j, y + j, 2 * j + 1, 1, kRed);
      FillRect(c, x + s / 5, cy, s * 3 / 5, s / 2, kAccent);
      break;
    case kPicRing:
      BoxRing(c, cx * 4, cy * 4, s * 2 - 2, k * 6, kAccent);
      for (int j = 0; j < s / 3; ++j) FillRect(c, cx + s / 3 - j / 2, y + j, j + 1, 1, kAccent);
      break;
    case kPicArrowUp:
    case kPicArrowDown:
      for (int j = 0; j < s * 2 / 3; ++j) {
        const int row = picture == kPicArrowUp ? y + s / 6 + j : y + s * 5 / 6 - j;
        FillRect(c, cx - j * 3 / 4, row, j * 3 / 2 + 1, 1, ink);
      }
      break;
    case kPicDisk:
      RoundRect(c, x, y, s, s, k, kAccent, Opaque(0x2E7FB0), kInk);
      FillRect(c, x + s / 4, y + k, s / 2, s / 3, kWhite);
      break;
    case kPicPlay:
      TriangleRight(c, x + s / 6, y, s * 3 / 4, s, kGreen);
      break;
    case kPicStop:
      RoundRect(c, x + s / 8, y + s / 8, s * 3 / 4, s * 3 / 4, k, kRed, kRed, kInk);
      break;
    case kPicRewind:
    case kPicForward:
      for (int half = 0; half < 2; ++half) {
        for (int j = 0; j < s; ++j) {
          const int len = (s / 2) - std::abs(2 * j - (s - 1)) * (s / 2) / s;
          const int from = x + half * s / 2;
          if (picture == kPicForward) {
            FillRect(c, from, y + j, len, 1, ink);
          } else {
            FillRect(c, from + s / 2 - len, y + j, len, 1, ink);
          }
        }
      }
      break;
    case kPicOut:
    case kPicIn:
      RoundRect(c, x, y + s / 3, s * 2 / 3, s * 2 / 3, k, kWhite, Opaque(0xD0D6DC), kInk);
      if (picture == kPicOut) {
        BoxLine(c, x + s / 3, y + s * 2 / 3, x + s - k, y + k, t, kGreen);
      } else {
        BoxLine(c, x + s - k, y + k, x + s / 3, y + s * 2 / 3, t, kAccent);
      }
      break;
  }
}

// The label in the face's ink, left-aligned at x and centred on cy; false
// when the font cannot be loaded.
bool DrawLabel(Canvas& c, const char* label, int x, int cy, int size, Argb ink) {
  ZvFont_Msmobile font;
  if (!font.Init(nullptr, size)) return false;
  const int top = cy - font.GetHeight() / 2;
  int pen = x;
  for (const char* p = label; *p; ++p) {
    ZvFont_Msmobile::Glyph g;
    if (!font.RenderGlyph(static_cast<unsigned char>(*p), &g)) return false;
    for (int r = 0; r < g.height; ++r) {
      for (int col = 0; col < g.width; ++col)
        c.Blend(pen + g.left + col, top + font.GetAscent() - g.top + r, ink,
                g.coverage[static_cast<size_t>(r) * g.width + col]);
    }
    pen += g.advance;
  }
  return true;
}

// One preset image, up or down, at scale k; false when the label's font is
// missing.
bool DrawPreset(Canvas& c, const PresetImage& preset, int k, bool down) {
  const int shift = down ? k : 0;
  RoundRect(c, 0, 0, c.w, c.h, 3 * k, down ? Opaque(0xC8CED4) : kBoxTop,
            down ? Opaque(0xA8B0B8) : kBoxBottom, kBoxEdge);
  const int s = c.h - 8 * k;
  PresetPictureAt(c, preset.picture, 4 * k + shift, 4 * k + shift, s, k, kInk);
  return DrawLabel(c, preset.label, s + 10 * k + shift, c.h / 2 + shift, 10 * k, kInk);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "tonmesh-skingen: %s\n", message.c_str());
  return 1;
}

std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a.back() == '/' ? a + b : a + "/" + b;
}

// A whole file's text; empty when it cannot be read.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes a canvas as an RGBA PNG file; an error text on failure.
std::string WritePng(const Canvas& canvas, const std::string& path) {
  std::vector<uint8_t> png;
  if (ZvPng_Encode(canvas.rgba.data(), canvas.w, canvas.h, 4, &png) != ZV_OK)
    return "cannot encode " + path;
  if (ZvFile_CreateParentDirectories(path.c_str()) != 0) return "cannot create the folder of " + path;
  if (TonmeshMix_WriteFileAtomic(path.c_str(), png.data(), png.size()) != ZV_OK)
    return "cannot write " + path;
  return "";
}

// Draws one image and writes it; an error text on failure.
std::string Write(const ImageEntry& entry, const std::string& folder) {
  Canvas canvas(entry.width, entry.height);
  entry.draw(canvas);
  return WritePng(canvas, Join(folder, entry.path));
}

// Draws one skin image at scale k and writes it; an error text on failure.
std::string WriteSkinImage(const SkinImageRecipe& recipe, int k, const std::string& folder,
                           const GridLayout& grid) {
  const int w = recipe.width * k;
  const int h = recipe.height * k;
  Canvas canvas(w, h);
  if (recipe.drawGrid) {
    recipe.drawGrid(canvas, k, grid);
  } else {
    recipe.draw(canvas, k);
  }
  std::vector<uint8_t> pixels;
  if (recipe.channels == 3) {
    // Opaque screens: the colours over black, without the alpha channel.
    pixels.resize(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
      const uint8_t* p = &canvas.rgba[i * 4];
      for (int ch = 0; ch < 3; ++ch) pixels[i * 3 + ch] = static_cast<uint8_t>(p[ch] * p[3] / 255);
    }
  } else {
    pixels = canvas.rgba;
  }
  std::vector<uint8_t> png;
  if (ZvPng_Encode(pixels.data(), w, h, recipe.channels, &png) != ZV_OK)
    return std::string("cannot encode ") + recipe.path;
  const std::string path = Join(folder, recipe.path);
  if (ZvFile_CreateParentDirectories(path.c_str()) != 0) return "cannot create the folder of " + path;
  if (TonmeshMix_WriteFileAtomic(path.c_str(), png.data(), png.size()) != ZV_OK)
    return "cannot write " + path;
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const char* const usage =
      "usage: tonmesh-skingen OUTDIR (the images below OUTDIR are replaced when they are there)\n";
  const int checked = TonmeshTool_CheckCommandLine(argc, argv, usage);
  if (checked >= 0) return checked;
  if (argc != 2 || !argv[1][0]) {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::string out = argv[1];
  for (const ImageSet& set : kSets) {
    for (size_t f = 0; f < set.folderCount; ++f) {
      const std::string folder = Join(out, set.folders[f]);
      for (size_t i = 0; i < set.imageCount; ++i) {
        const std::string error = Write(set.images[i], folder);
        if (!error.empty()) return Fail(error);
      }
    }
  }
  for (const SkinFolder& where : kPresetFolders) {
    const int k = where.scale;
    for (const PresetImage& preset : kPresetImages) {
      for (const bool down : {false, true}) {
        Canvas canvas(114 * k - 2, 24 * k - 2);
        if (!DrawPreset(canvas, preset, k, down))
          return Fail(std::string("cannot load ") + ZvFont_Msmobile::FacePath());
        const std::string error =
            WritePng(canvas, Join(Join(Join(out, where.folder), "corvastrelle/gadgets/res"),
                                  down ? preset.down : preset.up));
        if (!error.empty()) return Fail(error);
      }
    }
  }
  for (const SkinFolder& skin : kSkinFolders) {
    const std::string folder = Join(out, skin.folder);
    GridLayout grid = ParseLayout(ReadText(Join(folder, "skin.xml")));
    if (grid.cells.empty()) grid = MeshLayout(skin.scale);
    for (const SkinImageRecipe& recipe : kSkinImages) {
      const std::string error = WriteSkinImage(recipe, skin.scale, folder, grid);
      if (!error.empty()) return Fail(error);
    }
  }
  return 0;
}
