// The graphics context over the software drawing layer: colours, the
// primitives pixel by pixel, clipping, blits and blending, text placement and
// painting into an image.
#include "gui/zv_graphics_context.h"

#include <gtest/gtest.h>

#include <thread>

#include "gui/zv_gui_adaptor.h"
#include "tests/gui/gui_rig_helper.h"

namespace {

// Drives ZvGraphicsContext by drawing into a small in-memory RGB565 surface and then counting
// pixels, comparing text pictures or reading single values back. A test makes a rig, takes a
// context over its buffer, draws, and checks both the expected area and the rest of the surface,
// so stray pixels show up too. Drawings stay in the buffer, so the surface has to be cleared
// between cases whose counts would otherwise mix. A drawing colour with top byte 0xFF means "draw
// nothing", while in an image with alpha that same byte is the pixel's alpha. Images come with a
// reference that the test must release.
constexpr ZvColour kWhite = 0xFFFFFF;
constexpr ZvColour kBlack = 0x000000;

// An opaque image of w x h filled with one colour.
ZvImage_Msmobile* OpaqueImage(GuiRig& rig, int32_t w, int32_t h, ZvColour c) {
  // The cast gives access to the concrete image type; the caller owns the returned image and ends
  // it with Release().
  auto* img = static_cast<ZvImage_Msmobile*>(rig.adaptor->CreateImage(w, h));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) img->SetPixel(x, y, c);
  }
  return img;
}

// An image with alpha whose every pixel is the premultiplied value p.
ZvImage_Msmobile* AlphaImage(GuiRig& rig, int32_t w, int32_t h, uint32_t p) {
  // Built by hand because the adaptor's CreateImage gives an image without alpha. Init() is called
  // with its class name so that ZvBase's own version runs, and it comes before the pixels are
  // created.
  auto* img = new ZvImage_Msmobile;
  img->ZvBase::Init();
  img->CreateWithAlpha(rig.adaptor, w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) img->SetPixel(x, y, p);
  }
  return img;
}

TEST(ZvColour, ScaleAndRgb565) {
  // The top byte passes through unscaled and the others become c * k / 255, cut down: 0xFF gives
  // 128 (0x80), 0x80 gives 64 (0x40), 0x40 gives 32 (0x20).
  EXPECT_EQ(ZvColour_Scale(0x80FF8040, 128), 0x80804020u);
  EXPECT_EQ(ZvColour_Scale(0x00FFFFFF, 255), 0x00FFFFFFu);
  EXPECT_EQ(ZvColour_Scale(0xFF123456, 0), 0xFF000000u);
  // Expanding shifts the 5, 6 and 5 bit fields up and leaves the low bits zero, so white reads
  // back as F8 FC F8 and not as FF FF FF. Expectations on pixels read back rely on this.
  EXPECT_EQ(ZvRgb565_Expand(0xFFFF), 0x00F8FCF8u);
  // The top byte is dropped: 0x12 >> 3 is 2, 0x34 >> 2 is 13, 0x56 >> 3 is 10, and 2 << 11 | 13 <<
  // 5 | 10 is 0x11AA.
  EXPECT_EQ(ZvRgb565_FromColour(0xFE123456), 0x11AA);
  EXPECT_TRUE(ZvColour_IsNone(0xFF000000));
  EXPECT_FALSE(ZvColour_IsNone(0xFE000000));

  GuiRig rig;
  ZvImage* img = rig.adaptor->CreateImage(2, 2);
  img->SetPixel(1, 1, 0xFFFFFF);
  EXPECT_EQ(img->GetPixel(1, 1), 0x00F8FCF8u);
  // A read outside the 2 x 2 image yields 0.
  EXPECT_EQ(img->GetPixel(5, 5), 0u);
  img->Release();
}

TEST(ZvGraphicsContext, FillRectCoversTheBoxUnlessNoColour) {
  GuiRig rig(20, 20);
  auto gc = rig.Context();
  // Top byte 0xFF is no colour, so all 20 x 20 pixels stay black; the same call with 0xFE below is
  // an ordinary fill.
  gc->FillRect(2, 3, 0xFF123456, 5, 4);
  EXPECT_EQ(rig.Count(kBlack), 400);
  gc->FillRect(2, 3, 0xFE123456, 5, 4);
  EXPECT_EQ(rig.buffer.At(2, 3), 0x11AA);
  EXPECT_EQ(rig.Count(0x123456, 2, 3, 5, 4), 20);
  // The same 20 over the whole surface as inside the box proves that nothing was drawn around it.
  EXPECT_EQ(rig.Count(0x123456), 20);
  // Off the edges: only what lies on the surface; empty sizes draw nothing.
  gc->FillRect(-5, -5, kWhite, 7, 7);
  gc->FillRect(18, 18, kWhite, 100, 100);
  gc->FillRect(10, 10, kWhite, 0, 5);
  gc->FillRect(10, 10, kWhite, 5, -1);
  // The box from -5 with size 7 ends before 2 and leaves 2 x 2 pixels; the one from 18 leaves
  // columns and rows 18 and 19, again 2 x 2.
  EXPECT_EQ(rig.Count(kWhite), 4 + 4);
  // The origin and the extra offset move everything.
  ZvGraphicsContext shifted(&rig.buffer, rig.host, 10, 0, 10, 10);
  shifted.offsetY = 10;
  rig.Clear(kBlack);
  shifted.FillRect(1, 1, kWhite, 1, 1);
  // Origin (10, 0) plus offset (0, 10) plus the point (1, 1) gives (11, 11).
  EXPECT_EQ(rig.Pixel(11, 11), 0x00F8FCF8u);
  EXPECT_EQ(rig.Count(kWhite), 1);
}

TEST(ZvGraphicsContext, OutlinesLinesAndPixels) {
  GuiRig rig(12, 8);
  auto gc = rig.Context();
  // Width and height count the outline itself: 4 x 3 at (1, 1) covers columns 1 to 4 and rows 1 to
  // 3, leaving a 2 x 1 hole.
  gc->DrawRect(1, 1, kWhite, 4, 3);
  EXPECT_EQ(rig.Picture(kWhite, 0, 0, 6, 5),
            "......\n"
            ".####.\n"
            ".#..#.\n"
            ".####.\n"
            "......\n");
  struct Case {
    const char* name;
    int32_t x1, y1, x2, y2;
    const char* picture;  // 6 x 4 at the top-left
  };
  // Both end points are drawn, and the minor axis is rounded to the nearest pixel: for "shallow",
  // y is x * 2 / 5, so x = 2 gives 0.8 and lands on row 1. The far-off case needs the visible part
  // of row 1 filled although both ends lie a million pixels away.
  const Case cases[] = {
      {"both ends", 0, 0, 3, 0, "####..\n......\n......\n......\n"},
      {"reversed", 3, 0, 0, 0, "####..\n......\n......\n......\n"},
      {"point", 2, 2, 2, 2, "......\n......\n..#...\n......\n"},
      {"vertical", 1, 3, 1, 0, ".#....\n.#....\n.#....\n.#....\n"},
      {"shallow", 0, 0, 5, 2, "##....\n..##..\n....##\n......\n"},
      {"steep", 0, 0, 1, 3, "#.....\n#.....\n.#....\n.#....\n"},
      {"from far off", -1000000, 1, 1000000, 1, "......\n######\n......\n......\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.Clear(kBlack);
    gc->DrawLine(c.x1, c.y1, kWhite, c.x2, c.y2);
    EXPECT_EQ(rig.Picture(kWhite, 0, 0, 6, 4), c.picture);
  }
  rig.Clear(kBlack);
  // (11, 7) is the last pixel of the 12 x 8 surface, (12, 7) is one column too far, and 0xFFFFFFFF
  // is no colour despite its white low bytes, so one pixel remains.
  gc->SetPixel(11, 7, kWhite);
  gc->SetPixel(12, 7, kWhite);
  gc->SetPixel(3, 3, 0xFFFFFFFF);
  EXPECT_EQ(rig.Count(kWhite), 1);
}

TEST(ZvGraphicsContext, ArrowsAreLinesOfShrinkingLength) {
  GuiRig rig(8, 8);
  auto gc = rig.Context();
  // The first line is the base, 5 pixels long at column 1; each further column starts one row
  // lower and is two pixels shorter, giving 5, 3 and 1.
  gc->DrawArrowH(1, 1, 5, 1, kWhite);
  EXPECT_EQ(rig.Picture(kWhite, 0, 0, 5, 7),
            ".....\n"
            ".#...\n"
            ".##..\n"
            ".###.\n"
            ".##..\n"
            ".#...\n"
            ".....\n");
  for (int32_t col : {1, 2, 3}) EXPECT_EQ(rig.Count(kWhite, col, 0, 1, 8), 5 - 2 * (col - 1));
  rig.Clear(kBlack);
  // The given x is the base again, so with direction -1 the tip ends up at column 2.
  gc->DrawArrowH(4, 1, 5, -1, kWhite);  // pointing left
  EXPECT_EQ(rig.Picture(kWhite, 0, 1, 5, 5), "....#\n...##\n..###\n...##\n....#\n");
  rig.Clear(kBlack);
  gc->DrawArrowV(0, 0, 3, 1, kWhite);  // pointing down
  EXPECT_EQ(rig.Picture(kWhite, 0, 0, 3, 2), "###\n.#.\n");
  rig.Clear(kBlack);
  // Neither no colour nor a length of 0 may touch any of the 8 x 8 pixels.
  gc->DrawArrowV(0, 0, 5, 1, 0xFF00FF00);
  gc->DrawArrowV(0, 0, 0, 1, kWhite);
  EXPECT_EQ(rig.Count(kBlack), 64);
}

TEST(ZvGraphicsContext, EllipsesAreInscribedInTheirBox) {
  struct Case {
    int32_t w, h;
  };
  // The sizes mix odd and even sides, a single pixel and very narrow or flat boxes, where rounding
  // could most easily break symmetry or miss a side.
  for (const Case& c : {Case{9, 9}, Case{10, 6}, Case{1, 1}, Case{2, 7}, Case{15, 4}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    GuiRig rig(20, 20);
    auto gc = rig.Context();
    gc->FillEllipse(3, 4, kWhite, c.w, c.h);
    // Inside the box, touching all four of its sides, symmetric.
    EXPECT_EQ(rig.Count(kWhite) - rig.Count(kWhite, 3, 4, c.w, c.h), 0);
    EXPECT_GT(rig.Count(kWhite, 3, 4, 1, c.h), 0);
    EXPECT_GT(rig.Count(kWhite, 3 + c.w - 1, 4, 1, c.h), 0);
    EXPECT_GT(rig.Count(kWhite, 3, 4, c.w, 1), 0);
    EXPECT_GT(rig.Count(kWhite, 3, 4 + c.h - 1, c.w, 1), 0);
    for (int32_t y = 0; y < c.h; ++y) {
      for (int32_t x = 0; x < c.w; ++x) {
        // Each pixel is compared with its mirror image across the box's vertical axis, then across
        // the horizontal one.
        EXPECT_EQ(rig.buffer.At(3 + x, 4 + y), rig.buffer.At(3 + c.w - 1 - x, 4 + y));
        EXPECT_EQ(rig.buffer.At(3 + x, 4 + y), rig.buffer.At(3 + x, 4 + c.h - 1 - y));
      }
    }
    // The outline lies on the filled ellipse and has its extremes.
    const int filled = rig.Count(kWhite);
    rig.Clear(kBlack);
    gc->DrawEllipse(3, 4, 0x0000FF, c.w, c.h);
    const int outline = rig.Count(0x0000FF);
    EXPECT_GT(outline, 0);
    EXPECT_LE(outline, filled);
    // Filling over the blue outline must leave no blue, which proves that the outline lies within
    // the fill; the count comparison above could not show that alone.
    gc->FillEllipse(3, 4, kWhite, c.w, c.h);
    EXPECT_EQ(rig.Count(0x0000FF), 0);
  }
  GuiRig rig(12, 12);
  auto gc = rig.Context();
  gc->DrawEllipse(0, 0, kWhite, 9, 9);
  EXPECT_EQ(rig.Picture(kWhite, 0, 0, 9, 9),
            "..#####..\n"
            ".#.....#.\n"
            "#.......#\n"
            "#.......#\n"
            "#.......#\n"
            "#.......#\n"
            "#.......#\n"
            ".#.....#.\n"
            "..#####..\n");
}

TEST(ZvGraphicsContext, TrianglesFillTheirInside) {
  GuiRig rig(10, 10);
  auto gc = rig.Context();
  // Pixels with x + y < 6 are filled, so the slanted edge and row 6 stay empty: 6 + 5 + 4 + 3 + 2
  // + 1 = 21.
  gc->FillTriangle(0, 0, 6, 0, 0, 6, kWhite);
  EXPECT_EQ(rig.Picture(kWhite, 0, 0, 7, 7),
            "######.\n"
            "#####..\n"
            "####...\n"
            "###....\n"
            "##.....\n"
            "#......\n"
            ".......\n");
  rig.Clear(kBlack);
  gc->FillTriangle(0, 6, 6, 0, 0, 0, kWhite);  // the other winding: the same pixels
  EXPECT_EQ(rig.Count(kWhite), 21);
  rig.Clear(kBlack);
  gc->FillTriangle(0, 0, 3, 3, 6, 6, kWhite);  // no area
  gc->FillTriangle(0, 0, 6, 0, 0, 6, 0xFF000000);
  EXPECT_EQ(rig.Count(kWhite), 0);
}

TEST(ZvGraphicsContext, ClipStackIntersectsAndPoppingTheLastUnclips) {
  GuiRig rig(20, 20);
  auto gc = rig.Context();
  gc->PushClip(2, 2, 10, 10);
  // The first clip spans 2 to 11 and the second 8 to 17, so 8 to 11 remains in both directions: 4
  // x 4 = 16 pixels.
  gc->PushClip(8, 8, 10, 10);
  EXPECT_EQ(gc->GetClipNesting(), 2);
  gc->FillRect(0, 0, kWhite, 20, 20);
  EXPECT_EQ(rig.Count(kWhite), 16);
  EXPECT_EQ(rig.Count(kWhite, 8, 8, 4, 4), 16);
  // Popping brings back the outer clip of 10 x 10, hence the 100 pixels below.
  gc->PopClip();
  gc->FillRect(0, 0, 0x0000FF, 20, 20);
  EXPECT_EQ(rig.Count(0x0000FF), 100);
  gc->PopClip();
  gc->FillRect(0, 0, 0x00FF00, 20, 20);
  EXPECT_EQ(rig.Count(0x00FF00), 400);
  gc->PopClip();  // one too many: nothing happens
  EXPECT_EQ(rig.host->GetClipDepth(), 0u);
  // An empty intersection has to stay a clip that lets nothing through; taking it for "no clip"
  // would paint the whole surface.
  gc->PushClip(30, 30, 5, 5);  // off the surface: nothing may be drawn
  gc->FillRect(0, 0, kWhite, 20, 20);
  gc->DrawLine(0, 0, kWhite, 19, 19);
  EXPECT_EQ(rig.Count(kWhite), 0);
  gc->PopClip();
}

TEST(ZvGraphicsContext, OpaqueBlitsCopyOrStretch) {
  GuiRig rig(16, 16);
  ZvImage_Msmobile* img = OpaqueImage(rig, 2, 2, 0xFF0000);
  img->SetPixel(1, 1, 0x0000FF);
  auto gc = rig.Context();
  gc->DrawImage(img, 3, 3, 2, 2, 1.0f);
  EXPECT_EQ(rig.Picture(0xFF0000, 2, 2, 4, 4), "....\n.##.\n.#..\n....\n");
  EXPECT_EQ(rig.Pixel(4, 4), 0x0000F8u);
  rig.Clear(kBlack);
  // Each source pixel becomes 2 x 3, so the blue one covers columns 2 and 3 of rows 3 to 5, and
  // red keeps the other 18 of 24.
  gc->DrawImage(img, 0, 0, 4, 6, 1.0f);  // stretched nearest-neighbour
  EXPECT_EQ(rig.Picture(0x0000FF, 0, 0, 5, 7), ".....\n.....\n.....\n..##.\n..##.\n..##.\n.....\n");
  EXPECT_EQ(rig.Count(0xFF0000), 24 - 6);
  // A region whose source reaches past the image draws only its inside.
  rig.Clear(kBlack);
  // Source columns and rows run from -1 to 2 but just 0 and 1 exist. They land at 6 and 7, not at
  // 5: cutting the source must move the destination along with it.
  gc->Blit(img, 5, 5, 4, 4, -1, -1, 4, 4, 1.0f);
  EXPECT_EQ(rig.Picture(0xFF0000, 5, 5, 4, 4), "....\n.##.\n.#..\n....\n");
  EXPECT_EQ(rig.Count(kBlack), 256 - 4);
  // At another alpha an opaque image blends: (s·k + d·(255 − k))/255.
  rig.Clear(kWhite);
  gc->Blit(img, 0, 0, 1, 1, 0, 0, 1, 1, 0.5f);
  // 0.5 * 255 is cut to k = 127, leaving 128 for the white below. Red stays 248, blue is 248 * 128
  // / 255 = 124 and green 252 * 128 / 255 = 126; packing and expanding then give 0xF87C78.
  const uint32_t r = (248 * 127 + 248 * 128) / 255;
  const uint32_t gb = 248 * 128 / 255;
  const uint32_t expect =
      ZvRgb565_Expand(ZvRgb565_FromColour(r << 16 | ((252 * 128 / 255) << 8) | gb));
  EXPECT_EQ(rig.Pixel(0, 0), expect);
  img->Release();
}

TEST(ZvGraphicsContext, AlphaBlitsUseTruncatedConstantAlpha) {
  GuiRig rig(8, 8);
  ZvImage_Msmobile* white = AlphaImage(rig, 1, 1, 0xFFFFFFFF);
  ZvImage_Msmobile* half = AlphaImage(rig, 1, 1, 0x80808080);  // white at alpha 128
  auto gc = rig.Context();
  struct Case {
    ZvImage_Msmobile* image;
    float alpha;
    ZvColour under;
    uint32_t red;  // the red channel written (8 bits, before packing)
  };
  // The third case tells truncation from rounding: 247 >> 3 is 30, while 248 >> 3 would be 31. For
  // the half-transparent image the constant alpha scales both colour and pixel alpha first, 128 *
  // 127 / 255 = 63, and the surface then keeps 255 - 63 parts.
  const Case cases[] = {
      {white, 0.5f, kBlack, 255 * 127 / 255},  // k 127
      {white, 1.0f, kBlack, 255},              // k 255
      {white, 0.97216f, kBlack, 247},          // 247.9: trunc, not round
      {half, 1.0f, kBlack, 128},               // s + d·(255 − a)/255
      {half, 1.0f, kWhite, 128 + 248 * (255 - 128) / 255},
      {half, 0.5f, kWhite, 128 * 127 / 255 + 248 * (255 - 128 * 127 / 255) / 255},
      {white, 0.0f, kBlack, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alpha);
    rig.Clear(c.under);
    gc->DrawImage(c.image, 2, 2, 1, 1, c.alpha);
    // The top five bits of the packed pixel are red, so the expected 8-bit value loses its low
    // three bits before comparing.
    EXPECT_EQ(rig.buffer.At(2, 2) >> 11, c.red >> 3);
    EXPECT_EQ(rig.buffer.At(1, 2), ZvRgb565_FromColour(c.under));
  }
  // Fading: 0 draws at full strength, 127 draws nothing.
  rig.Clear(kBlack);
  // The last argument runs opposite to the float alpha. The invisible draw comes first, while the
  // surface is still wholly black.
  gc->DrawImageAlpha(white, 0, 0, 1, 1, 0, 0, 1, 1, 127);
  EXPECT_EQ(rig.Count(kBlack), 64);
  gc->DrawImageAlpha(white, 0, 0, 1, 1, 0, 0, 1, 1, 0);
  EXPECT_EQ(rig.buffer.At(0, 0), 0xFFFF);
  white->Release();
  half->Release();
}

TEST(ZvGraphicsContext, TiledAndSlicedImages) {
  GuiRig rig(8, 32);
  // Three rows of three colours: the top, middle and bottom thirds.
  ZvImage_Msmobile* bar = OpaqueImage(rig, 2, 9, 0xFF0000);
  for (int32_t y = 3; y < 6; ++y) bar->SetPixel(0, y, 0x00FF00), bar->SetPixel(1, y, 0x00FF00);
  for (int32_t y = 6; y < 9; ++y) bar->SetPixel(0, y, 0x0000FF), bar->SetPixel(1, y, 0x0000FF);
  auto gc = rig.Context();
  // The outer thirds keep their 3 rows and the middle one stretches to 20 - 6 = 14, so the bands
  // start at rows 2, 5 and 19.
  gc->DrawImageSlicedV(bar, 1, 2, 4, 20);
  EXPECT_EQ(rig.Count(0xFF0000), 4 * 3);
  EXPECT_EQ(rig.Count(0xFF0000, 1, 2, 4, 3), 12);
  EXPECT_EQ(rig.Count(0x00FF00, 1, 5, 4, 14), 4 * 14);
  EXPECT_EQ(rig.Count(0x0000FF, 1, 19, 4, 3), 12);
  EXPECT_EQ(rig.Count(kBlack), 8 * 32 - 4 * 20);

  rig.Clear(kBlack);
  gc->DrawImageTiledV(bar, 0, 0, 3, 20);  // tiles of 9 rows, the last cut at 20
  // 20 rows are 9 + 9 + 2: blue, the bottom third, appears in the two full tiles, while the cut
  // tile adds two more red rows.
  EXPECT_EQ(rig.Count(0x0000FF), 3 * 3 * 2);
  EXPECT_EQ(rig.Count(0xFF0000), 3 * (3 + 3 + 2));
  EXPECT_EQ(rig.Count(kBlack, 0, 20, 8, 12), 8 * 12);
  rig.Clear(kBlack);
  gc->DrawImageTiledH(bar, 0, 0, 5, 9);  // tiles of 2 columns, the last cut at 5
  EXPECT_EQ(rig.Count(0x00FF00), 5 * 3);
  EXPECT_EQ(rig.Count(kBlack, 5, 0, 3, 9), 27);
  bar->Release();
}

TEST(ZvGraphicsContext, TextInRectIsPlacedByItsFlags) {
  GuiRig rig;
  FakeFont font(4, 6);
  auto gc = rig.Context();
  struct Case {
    int32_t flags;
    int32_t x, y;  // where the text is drawn in the box (10, 20, 40, 30)
  };
  // "abc" is 3 * 4 = 12 wide and 6 high in the fake font, so centring gives x = 24 and y = 32, and
  // right alignment gives x = 38.
  const Case cases[] = {
      {0, 10, 20},
      {ZV_TEXT_CENTRE | ZV_TEXT_VCENTRE, 10 + (40 - 12) / 2, 20 + (30 - 6) / 2},
      {ZV_TEXT_RIGHT | ZV_TEXT_CENTRE, 10 + 40 - 12, 20},  // right wins
      {ZV_TEXT_RIGHT | ZV_TEXT_VCENTRE, 38, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    font.calls.clear();
    gc->DrawTextInRect(&font, 10, 20, 40, 30, "abc", 3, c.flags, kWhite);
    // An assertion that stops the test, since the next lines index the first recorded call.
    ASSERT_EQ(font.calls.size(), 1u);
    EXPECT_EQ(font.calls[0].x, c.x);
    EXPECT_EQ(font.calls[0].y, c.y);
    // Any clip set while placing the text must be gone again after the call.
    EXPECT_EQ(gc->GetClipNesting(), 0);
  }
  font.calls.clear();
  // No colour, a count of 0 and an empty string must each return before the font is called.
  gc->DrawTextInRect(&font, 0, 0, 40, 30, "abc", 3, 0, 0xFF000000);
  gc->DrawTextN(&font, 0, 0, "abc", 0, kWhite);
  gc->DrawText(&font, 0, 0, "", kWhite);
  EXPECT_TRUE(font.calls.empty());
  gc->DrawText(&font, 1, 2, "abc", kWhite);
  ASSERT_EQ(font.calls.size(), 1u);
  // DrawText passes the largest count to mean the whole string, so a font must stop at the
  // terminating zero itself.
  EXPECT_EQ(font.calls[0].count, 0x7FFFFFFF);
}

TEST(ZvGraphicsContext, TintScalesEveryLitPixel) {
  GuiRig rig;
  ZvImage_Msmobile* sheet = AlphaImage(rig, 2, 1, 0x80808080);
  sheet->SetPixel(1, 0, 0x40000000);  // alpha but no colour: left alone
  // Colour channels are multiplied and alpha is kept: red 0x80 * 255 / 255 stays 0x80, green 0x80
  // * 0x80 / 255 becomes 0x40, blue becomes 0.
  ZvImage_Tint(sheet, 0xFF8000);
  EXPECT_EQ(sheet->GetPixel(0, 0), 0x80804000u);
  EXPECT_EQ(sheet->GetPixel(1, 0), 0x40000000u);
  sheet->Release();
}

TEST(ZvGraphicsContext, PaintingIntoAnImageGivesTheLocksBack) {
  GuiRig rig;
  // The global mutex has to exist before the painting starts and is destroyed last, once the other
  // thread has been joined.
  ZvGlobalPaintMutex_Create();
  ZvImage* img = rig.adaptor->CreateImage(4, 4);
  {
    ZvBackBuffer565* dc = img->SelectIntoDC();
    ASSERT_NE(dc, nullptr);
    // This thread never unlocks the paint lock itself: after HoldImage the context takes over that
    // duty and must have met it when the scope closes.
    rig.host->PaintLock().Lock();
    ZvGraphicsContext gc(dc, rig.host, 0, 0, 4, 4);
    gc.HoldImage(img, dc);
    gc.FillRect(1, 1, kWhite, 2, 2);
  }
  EXPECT_EQ(img->GetPixel(1, 1), 0x00F8FCF8u);
  EXPECT_EQ(img->GetPixel(0, 0), 0u);
  // Both locks are free again for another thread.
  bool free = false;
  // A separate thread is needed because a lock still held here might let its own thread in again.
  // If either lock were still held, the join below would not return.
  std::thread other([&] {
    ZvMutex* global = ZvGlobalPaintMutex_Get();
    global->Lock();
    rig.host->PaintLock().Lock();
    free = true;
    rig.host->PaintLock().Unlock();
    global->Unlock();
  });
  other.join();
  EXPECT_TRUE(free);
  // An image with alpha cannot be painted into.
  ZvImage_Msmobile* alpha = AlphaImage(rig, 2, 2, 0);
  EXPECT_EQ(alpha->SelectIntoDC(), nullptr);
  alpha->Release();
  img->Release();
  ZvGlobalPaintMutex_Destroy();
}

}  // namespace
