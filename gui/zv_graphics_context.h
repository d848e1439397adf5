#pragma once
// ZvGraphicsContext: the drawing handle every widget's Paint receives. Each
// primitive adds the origin and the extra offset (the relative positions
// accumulated down the tree) to its coordinates and forwards to the host
// surface, which draws into the context's target.
//
// ZvColour is 0xTTRRGGBB; TT is not drawn, and a colour whose top byte is
// 0xFF is no colour: every primitive given it draws nothing. Rectangle and
// ellipse primitives take (x, y, colour, w, h) in that order.

#include <cstdint>
#include <string>

class ZvBackBuffer565;
class ZvFont;
class ZvHostSurface;
class ZvImage;

using ZvColour = uint32_t;

constexpr ZvColour ZV_NO_COLOUR = 0xFF000000u;
inline bool ZvColour_IsNone(ZvColour c) { return (c >> 24) == 0xFFu; }

// Red, green and blue each times factor / 255 (integer division); the top
// byte stays.
ZvColour ZvColour_Scale(ZvColour colour, uint32_t factor);
// Every pixel whose red, green and blue are not all 0 gets each channel times
// the colour's channel / 255; the top byte stays. Colours white glyph sheets.
void ZvImage_Tint(ZvImage* image, ZvColour colour);

// The largest position or size an item of a dialog description takes: far
// beyond any screen, and small enough that sums of a few of them never
// leave 32 bits.
constexpr int32_t ZV_COORD_LIMIT = 1 << 20;

// A coordinate worked out in 64 bits, brought back into 32 (saturating).
inline int32_t ZvCoord_Saturate(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// DrawTextInRect flags.
constexpr int32_t ZV_TEXT_CENTRE = 1;
constexpr int32_t ZV_TEXT_VCENTRE = 4;
constexpr int32_t ZV_TEXT_RIGHT = 8;  // wins over ZV_TEXT_CENTRE

// A text as a font drew it: the box of its ink and the clip it was drawn in
// (device pixels; right and bottom exclusive), so a check can tell texts
// drawn over each other or cut by their box.
struct ZvTextBox {
  std::string text;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
};
// Told of every text drawn, on the painting thread, while it is set.
struct ZvTextObserver {
  void (*seen)(void* context, const ZvTextBox& box) = nullptr;
  void* context = nullptr;
};
// Process-wide: a test sets it around the paints it inspects, then clears it
// (a default ZvTextObserver).
void ZvGraphicsContext_SetTextObserver(const ZvTextObserver& observer);

// The text as it fits in width pixels of the font: whole when it fits, else
// its longest start that fits with an ellipsis after it (cut at a character
// boundary, blanks before the ellipsis dropped); empty when not even the
// ellipsis fits.
std::string ZvFont_FitText(ZvFont* font, const char* text, int32_t width);

class ZvGraphicsContext {
 public:
  // target: the back buffer being painted (gui/msmobile/).
  ZvGraphicsContext(ZvBackBuffer565* target, ZvHostSurface* host, int32_t x, int32_t y, int32_t w,
                    int32_t h);
  // When a held word is set: unlocks the host's paint lock and gives the
  // target back to the held image (ZvImage::UnselectDC).
  virtual ~ZvGraphicsContext();
  ZvGraphicsContext(const ZvGraphicsContext&) = delete;
  ZvGraphicsContext& operator=(const ZvGraphicsContext&) = delete;

  virtual void DrawImage(ZvImage* image, int32_t x, int32_t y, int32_t w, int32_t h, float alpha);
  virtual void DrawTextN(ZvFont* font, int32_t x, int32_t y, const char* text, int32_t count,
                         ZvColour colour);
  virtual void DrawText(ZvFont* font, int32_t x, int32_t y, const char* text, ZvColour colour);
  virtual void FillTriangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                            ZvColour colour);
  // A filled triangle drawn as lines of shrinking length: line k (while
  // size - 2k > 0) is vertical at x + k * step from y + k, size - 2k long.
  // Points right for step 1, left for -1.
  virtual void DrawArrowH(int32_t x, int32_t y, int32_t size, int32_t step, ZvColour colour);
  // The same with the axes swapped: down for step 1, up for -1.
  virtual void DrawArrowV(int32_t x, int32_t y, int32_t size, int32_t step, ZvColour colour);

  void PushClip(int32_t x, int32_t y, int32_t w, int32_t h);
  void PopClip();
  void Blit(ZvImage* image, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy,
            int32_t sw, int32_t sh, float alpha);
  // A region at alpha 1.0 for fade 0, else (127 - fade) / 127.
  void DrawImageAlpha(ZvImage* image, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx,
                      int32_t sy, int32_t sw, int32_t sh, int32_t fade);
  // Inside the rectangle: the whole image stretched to width w at y,
  // y + image height, ... (TiledH: along x, each tile stretched to height h).
  void DrawImageTiledV(ZvImage* image, int32_t x, int32_t y, int32_t w, int32_t h);
  void DrawImageTiledH(ZvImage* image, int32_t x, int32_t y, int32_t w, int32_t h);
  // A vertical bar from an image in three slices, each stretched to width w:
  // the top and bottom thirds at their own height, the middle third
  // stretched between them.
  void DrawImageSlicedV(ZvImage* image, int32_t x, int32_t y, int32_t w, int32_t h);
  // Clipped to the rectangle; flags ZV_TEXT_*.
  void DrawTextInRect(ZvFont* font, int32_t x, int32_t y, int32_t w, int32_t h, const char* text,
                      int32_t count, int32_t flags, ZvColour colour);
  // As DrawTextInRect with the whole text, shortened to fit the width
  // (ZvFont_FitText).
  void DrawTextFitted(ZvFont* font, int32_t x, int32_t y, int32_t w, int32_t h, const char* text,
                      int32_t flags, ZvColour colour);
  void DrawRect(int32_t x, int32_t y, ZvColour colour, int32_t w, int32_t h);
  void FillRect(int32_t x, int32_t y, ZvColour colour, int32_t w, int32_t h);
  void DrawEllipse(int32_t x, int32_t y, ZvColour colour, int32_t w, int32_t h);
  void FillEllipse(int32_t x, int32_t y, ZvColour colour, int32_t w, int32_t h);
  void DrawLine(int32_t x1, int32_t y1, ZvColour colour, int32_t x2, int32_t y2);
  void SetPixel(int32_t x, int32_t y, ZvColour colour);

  // Fonts call these: whether an observer wants text boxes, and the box of
  // the ink of the first count characters of text (device pixels), which
  // goes to the observer with the clip in force.
  static bool TextObserved();
  void ReportText(const char* text, int32_t count, int32_t left, int32_t top, int32_t right,
                  int32_t bottom);

  // Paint into an image: the caller has selected it (SelectIntoDC) and
  // locked the host's paint lock; the destructor gives both back.
  void HoldImage(ZvImage* image, ZvBackBuffer565* word);

  ZvBackBuffer565* GetTarget() const { return target_; }
  ZvHostSurface* GetHost() const { return host_; }
  int32_t GetClipNesting() const { return clipNesting_; }
  int32_t GetOriginX() const { return originX_; }
  int32_t GetOriginY() const { return originY_; }
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  int32_t offsetX = 0;  // accumulated relative positions during a tree paint
  int32_t offsetY = 0;

 private:
  // Positions far outside the target saturate rather than wrap.
  int32_t X(int32_t x) const { return ZvCoord_Saturate(int64_t{originX_} + offsetX + x); }
  int32_t Y(int32_t y) const { return ZvCoord_Saturate(int64_t{originY_} + offsetY + y); }

  int32_t clipNesting_ = 0;
  ZvBackBuffer565* target_;
  ZvHostSurface* host_;
  int32_t originX_;
  int32_t originY_;
  int32_t width_;
  int32_t height_;
  ZvImage* heldObject_ = nullptr;
  ZvBackBuffer565* heldWord_ = nullptr;
};
