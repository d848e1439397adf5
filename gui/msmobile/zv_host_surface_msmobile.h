#pragma once
// ZvHostSurface_Msmobile: the host surface's drawing primitives as our own
// software rasteriser into the RGB565 back buffer that the graphics context
// carries (the window's, or a test's).
//
// Every primitive is clipped to the target and to the clip stack (the
// intersection of the pushed rectangles). Fills cover [x, x+w) x [y, y+h);
// DrawRect is the 1-pixel outline of that box; ellipses are inscribed in
// their box; lines include both end points; FillPolygon fills a triangle.
// A colour whose top byte is 0xFF draws nothing.
//
// Blits copy at the source size, else stretch nearest-neighbour; a source
// rectangle reaching outside the image draws only what lies inside it.
// Blending works in 8 bits per channel over the destination expanded as
// ZvRgb565_Expand does. With k = trunc(alpha x 255): an image with alpha
// (premultiplied, channel a) gives d = s·k/255 + d·(255 − a·k/255)/255, an
// opaque one d = (s·k + d·(255 − k))/255; an opaque image at alpha exactly
// 1.0 is copied.

#include <atomic>
#include <cstdint>
#include <vector>

#include "gui/msmobile/zv_back_buffer565.h"
#include "gui/zv_host_surface.h"

class ZvImage_Msmobile;

class ZvHostSurface_Msmobile : public ZvHostSurface {
 public:
  struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;  // exclusive
    int32_t bottom = 0;
    bool IsEmpty() const { return right <= left || bottom <= top; }
  };

  const char* GetClassName() const override { return "ZvHostSurface_Msmobile"; }
  using ZvHostSurface::Init;

  int Init(ZvGuiAdaptor* adaptor, void* window) override;
  int TakeRepaintRequest() override;
  // Whether a repaint waits (the request stays).
  bool IsRepaintRequested() const;
  void PushClip(ZvGraphicsContext* gc, int32_t x, int32_t y, int32_t w, int32_t h) override;
  void PopClip(ZvGraphicsContext* gc) override;
  void GetClip(const ZvGraphicsContext* gc, int32_t* left, int32_t* top, int32_t* right,
               int32_t* bottom) const override;
  void BlitImageRegion(ZvGraphicsContext* gc, ZvImage* image, int32_t x, int32_t y, int32_t w,
                       int32_t h, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                       float alpha) override;
  void BlitImage(ZvGraphicsContext* gc, ZvImage* image, int32_t x, int32_t y, int32_t w, int32_t h,
                 float alpha) override;
  void DrawRect(ZvGraphicsContext* gc, int32_t x, int32_t y, ZvColour colour, int32_t w,
                int32_t h) override;
  void FillRect(ZvGraphicsContext* gc, int32_t x, int32_t y, ZvColour colour, int32_t w,
                int32_t h) override;
  void DrawEllipse(ZvGraphicsContext* gc, int32_t x, int32_t y, ZvColour colour, int32_t w,
                   int32_t h) override;
  void FillEllipse(ZvGraphicsContext* gc, int32_t x, int32_t y, ZvColour colour, int32_t w,
                   int32_t h) override;
  void DrawLine(ZvGraphicsContext* gc, int32_t x1, int32_t y1, ZvColour colour, int32_t x2,
                int32_t y2) override;
  void SetPixel(ZvGraphicsContext* gc, int32_t x, int32_t y, ZvColour colour) override;
  void FillPolygon(ZvGraphicsContext* gc, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                   int32_t x3, int32_t y3, ZvColour colour) override;
  // The first request since the last paint also wakes the window.
  void RequestRepaint() override;
  void WakeWindow() override;
  // The host area's size as the host window set it.
  // The soft-key presses the window queued mean what the soft keys say
  // when they are delivered (ZvHost_DeliverSoftKey); other keys as usual.
  void OnKeyDown(ZvKeyEvent* event) override;
  ZvSize GetSize() override;

  // Set by the host window (the handset asked the window for its size).
  void SetClientSize(int32_t width, int32_t height);
  void* GetWindow() const { return window_; }

  // Blends an 8-bit coverage mask (rows of pitch bytes) in a colour with its
  // top-left at (x, y): d = (c·m + d·(255 − m))/255. Used by the fonts.
  void BlendCoverage(ZvGraphicsContext* gc, int32_t x, int32_t y, const uint8_t* mask, int32_t w,
                     int32_t h, int32_t pitch, ZvColour colour);
  // The rectangle of target that may be drawn now.
  Rect ClipFor(const ZvBackBuffer565* target) const;
  size_t GetClipDepth() const { return clipStack_.size(); }

 private:
  void FillSpan(ZvBackBuffer565* t, const Rect& clip, int64_t y, int64_t x0, int64_t x1,
                uint16_t c);
  void Plot(ZvBackBuffer565* t, const Rect& clip, int64_t x, int64_t y, uint16_t c);
  // The horizontal span of row j of an ellipse inscribed in w x h, relative
  // to the box; false for a row it does not reach.
  static bool EllipseSpan(int64_t w, int64_t h, int64_t j, int64_t* l, int64_t* r);

  void* window_ = nullptr;
  std::atomic<uint8_t> repaint_{0};
  std::atomic<int32_t> clientWidth_{0};
  std::atomic<int32_t> clientHeight_{0};
  std::vector<Rect> clipStack_;      // the pushed rectangles
  std::vector<Rect> clipEffective_;  // their running intersections
  std::vector<int32_t> columnMap_;   // scratch of stretched blits (paint thread)
};
