// tonmesh-skingen OUTDIR: draws the toolkit's skin images from simple shapes
// and writes them as PNG files below OUTDIR:
//   corvastrelle/gadgets/slider/tnm_slider_*.png  the eight slider parts
//   corvastrelle/gadgets/knob/knob.png            the knob's face
//   corvastrelle/gadgets/checkbox/{checked,unchecked}.png
//   corvastrelle/gadgets/radio/{checked,unchecked}.png
//   corvastrelle/gadgets/list/tnm_listsb_grab{back,ber}.png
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
#include <string>
#include <vector>

#include "foundation/zv_file.h"
#include "gui/msmobile/zv_png.h"
#include "mixer/mix_document.h"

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
// Tables

struct ImageSpec {
  const char* path;  // below each output folder
  int width;
  int height;
  void (*draw)(Canvas& canvas);
};

struct ImageSet {
  const ImageSpec* images;
  size_t imageCount;
  const char* const* folders;  // below OUTDIR ("" for OUTDIR itself)
  size_t folderCount;
};

const ImageSpec kGadgetImages[] = {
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
// below the output folder's own corvastrelle/gadgets/.
const char* const kGadgetFolders[] = {""};

const ImageSet kSets[] = {
    {kGadgetImages, sizeof kGadgetImages / sizeof kGadgetImages[0], kGadgetFolders,
     sizeof kGadgetFolders / sizeof kGadgetFolders[0]},
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "tonmesh-skingen: %s\n", message.c_str());
  return 1;
}

std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a.back() == '/' ? a + b : a + "/" + b;
}

// Draws one image and writes it; an error text on failure.
std::string Write(const ImageSpec& spec, const std::string& folder) {
  Canvas canvas(spec.width, spec.height);
  spec.draw(canvas);
  std::vector<uint8_t> png;
  if (ZvPng_Encode(canvas.rgba.data(), spec.width, spec.height, 4, &png) != ZV_OK)
    return std::string("cannot encode ") + spec.path;
  const std::string path = Join(folder, spec.path);
  if (ZvFile_CreateParentDirectories(path.c_str()) != 0) return "cannot create the folder of " + path;
  if (TonmeshMix_WriteFileAtomic(path.c_str(), png.data(), png.size()) != ZV_OK)
    return "cannot write " + path;
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !argv[1][0]) return Fail("usage: tonmesh-skingen OUTDIR");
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
  return 0;
}
