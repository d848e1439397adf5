/*
 * Opens a window through a driver chosen by name and keeps the geometry that relates the program's
 * frame to the window around it. PfWindow_Open validates the request, lets the driver fill its
 * function table and computes a placement: the zoom, size and offset of the frame inside the
 * window. Later calls forward to that table, clipping updates to the frame and turning mouse
 * positions from window to frame coordinates. Opening and reshaping recompute the placement, so
 * the two directions agree.
 */
#include "platform/pf_window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

const PfWindowBootStrap* const kBootStraps[] = {&kPfWindowBootSdl, &kPfWindowBootHeadless};

constexpr int32_t kMaxSide = 16384;

std::mutex gDriverLock;
std::string gDriverOverride;
bool gDriverOverridden = false;

const PfWindowBootStrap* FindDriver(const std::string& name) {
  for (const PfWindowBootStrap* b : kBootStraps) {
    if (name == b->name) return b;
  }
  return nullptr;
}

// Rounds toward minus infinity, so a drag left of the frame stays left of
// column 0.
int64_t FloorDiv64(int64_t v, int64_t d) {
  int64_t q = v / d;
  if ((v % d != 0) && (v < 0)) --q;
  return q;
}

// The whole zoom at which the frame fills the window but for margins of
// at most 1% of the window along its tighter side; 0 when none does.
int32_t WholeZoom(int64_t frameW, int64_t frameH, int64_t windowW, int64_t windowH) {
  // Compares windowW / frameW with windowH / frameH by cross-multiplying, which avoids rounding.
  // Both frame sides must be at least 1, as PfWindow_Place ensures.
  const bool widthTighter = windowW * frameH <= windowH * frameW;
  const int64_t frameSide = widthTighter ? frameW : frameH;
  const int64_t windowSide = widthTighter ? windowW : windowH;
  const int64_t zoom = windowSide / frameSide;
  // For a 640x480 frame, a 1290x970 window gives zoom 2, since 128000 is not below 127710. At
  // 1300x1000 it is below 128700, so the result is 0 and the caller scales by a fraction.
  if (zoom < 1 || zoom * frameSide * 100 < windowSide * 99) return 0;
  return static_cast<int32_t>(std::min<int64_t>(zoom, kMaxSide));
}

}  // namespace

PfWindowPlacement PfWindow_Place(int32_t frameW, int32_t frameH, int32_t windowW,
                                 int32_t windowH) {
  PfWindowPlacement p;
  p.width = frameW;
  p.height = frameH;
  // Returns the frame's own size unscaled, before any side of 0 could become a divisor.
  if (frameW < 1 || frameH < 1 || windowW < 1 || windowH < 1) return p;
  if (const int32_t zoom = WholeZoom(frameW, frameH, windowW, windowH)) {
    p.zoom = zoom;
    // Cannot overflow: a whole zoom fits along both sides, so neither product exceeds the window's
    // side.
    p.width = frameW * zoom;
    p.height = frameH * zoom;
  } else {
    p.zoom = 0;
    // The tighter side fills; the other follows the aspect, rounded.
    if (int64_t{windowW} * frameH <= int64_t{windowH} * frameW) {
      p.width = windowW;
      // Adding half the divisor rounds to nearest. A 640x480 frame in a 1001x1000 window gets
      // width 1001 and height 751, from 750.75.
      p.height = static_cast<int32_t>((int64_t{windowW} * frameH * 2 + frameW) / (2 * frameW));
    } else {
      p.height = windowH;
      p.width = static_cast<int32_t>((int64_t{windowH} * frameW * 2 + frameH) / (2 * frameH));
    }
    // A 1000x1 frame in a 100x100 window would round to height 0, and PfWindow_ToFrame divides by
    // these sizes.
    p.width = std::max(p.width, 1);
    p.height = std::max(p.height, 1);
  }
  p.x = (windowW - p.width) / 2;
  p.y = (windowH - p.height) / 2;
  return p;
}

// The inverse of the placement, applied in place. Points in the margins are not clamped: with a
// 640 wide frame shown 1280 wide from x = 5, window column 4 becomes -1. An empty placement leaves
// the point as it was.
void PfWindow_ToFrame(const PfWindowPlacement& placement, int32_t frameW, int32_t frameH,
                      int32_t* x, int32_t* y) {
  if (placement.width < 1 || placement.height < 1) return;
  const int64_t fx = int64_t{*x - placement.x} * frameW;
  const int64_t fy = int64_t{*y - placement.y} * frameH;
  *x = static_cast<int32_t>(FloorDiv64(fx, placement.width));
  *y = static_cast<int32_t>(FloorDiv64(fy, placement.height));
}

int32_t PfWindow_FitZoom(int32_t requested, int32_t w, int32_t h, int32_t dw, int32_t dh) {
  // An explicit request is only capped, not checked against the available space.
  if (requested > 0) return std::min(requested, kPfWindowMaxZoom);
  if (w < 1 || h < 1) return 1;
  int32_t zoom = 1;
  // Both sides must fit at the next zoom. 640x480 in 1920x1080 stops at 2 if the cap allows it,
  // because 3 would need a height of 1440. A frame larger than the space still gets 1.
  while (zoom < kPfWindowMaxZoom && int64_t{w} * (zoom + 1) <= dw &&
         int64_t{h} * (zoom + 1) <= dh)
    ++zoom;
  return zoom;
}

bool PfWindow_IsUnseenDriver(const char* chosen, const char* requested) {
  if (!chosen) return false;
  const std::string name = chosen;
  if (name != "offscreen" && name != "dummy") return false;
  // SDL_VIDEODRIVER may list several drivers, separated by commas.
  const std::string asked = requested ? requested : "";
  size_t start = 0;
  while (start <= asked.size()) {
    size_t end = asked.find(',', start);
    if (end == std::string::npos) end = asked.size();
    // Compares whole entries: with "dummy" chosen, "x11,dummy" counts as asked for, while "x11"
    // does not.
    if (asked.compare(start, end - start, name) == 0) return false;
    start = end + 1;
  }
  return true;
}

bool PfWindow_NoDisplayNamed(const char* display, const char* waylandDisplay,
                             const char* videoDriver) {
  auto set = [](const char* v) { return v && *v; };
  return !set(display) && !set(waylandDisplay) && !set(videoDriver);
}

const char* PfWindow_OnlyDisplaySystem(const char* display, const char* waylandDisplay,
                                       const char* videoDriver) {
  auto set = [](const char* v) { return v && *v; };
  // Equal means both or neither are set, so no single system can be named; an explicit video
  // driver also leaves the choice alone.
  if (set(videoDriver) || set(display) == set(waylandDisplay)) return nullptr;
  return set(display) ? "x11" : "wayland";
}

std::string PfWindow_DriverName() {
  // The name is returned by value, so a later PfWindow_SetDriver on another thread cannot change
  // it under the caller.
  std::lock_guard<std::mutex> g(gDriverLock);
  if (gDriverOverridden) return gDriverOverride;
  const char* env = std::getenv("TONMESH_WINDOW");
  return env && *env ? env : "sdl";
}

void PfWindow_SetDriver(const char* name) {
  std::lock_guard<std::mutex> g(gDriverLock);
  // Null drops the override, and the environment variable or the default decides again.
  gDriverOverridden = name != nullptr;
  gDriverOverride = name ? name : "";
}

PfWindow* PfWindow_Open(const PfWindowSpec* shape, std::string* error) {
  auto fail = [error](const std::string& why) -> PfWindow* {
    if (error) *error = why;
    return nullptr;
  };
  if (!shape || shape->width < 1 || shape->height < 1 || shape->width > kMaxSide ||
      shape->height > kMaxSide || shape->zoom < 0)
    return fail("bad window size");
  const std::string name = PfWindow_DriverName();
  const PfWindowBootStrap* boot = FindDriver(name);
  if (!boot) return fail("unknown window backend \"" + name + "\" in TONMESH_WINDOW");
  auto* w = new (std::nothrow) PfWindow;
  if (!w) return fail("out of memory");
  w->title = shape->title ? shape->title : "";
  w->shape = *shape;
  // Points at the window's own copy of the title, so the caller's string need not outlive this
  // call.
  w->shape.title = w->title.c_str();
  w->driver = boot;
  if (!boot->Init(&w->impl) || !w->impl.Open(w)) {
    // Copied out before the delete, because the driver's message lives in the window. impl.Close
    // is not called on this path.
    std::string why = w->error.empty() ? "the window could not be opened" : w->error;
    delete w;
    return fail(why);
  }
  if (w->zoom < 1) w->zoom = 1;
  // Taken as the frame times the zoom until a resize event reports another size.
  w->windowWidth = w->shape.width * w->zoom;
  w->windowHeight = w->shape.height * w->zoom;
  w->placement = PfWindow_Place(w->shape.width, w->shape.height, w->windowWidth, w->windowHeight);
  return w;
}

void PfWindow_Close(PfWindow* window) {
  if (!window) return;
  if (window->impl.Close) window->impl.Close(window);
  delete window;
}

bool PfWindow_WaitEvent(PfWindow* window, PfWindowEvent* out, int32_t timeoutMs) {
  if (!window || !out) return false;
  if (!window->impl.WaitEvent(window, out, std::max(timeoutMs, 0))) return false;
  // A resize carries the new size in x and y. Only the size is noted here; PfWindow_Reshape places
  // the frame by it.
  if (out->type == PF_WINDOW_RESIZE && out->x > 0 && out->y > 0) {
    window->windowWidth = out->x;
    window->windowHeight = out->y;
  }
  if (out->type == PF_WINDOW_MOUSE_DOWN || out->type == PF_WINDOW_MOUSE_UP ||
      out->type == PF_WINDOW_MOUSE_MOVE)
    PfWindow_ToFrame(window->placement, window->shape.width, window->shape.height, &out->x,
                     &out->y);
  return true;
}

void PfWindow_Update(PfWindow* window, int32_t x, int32_t y, int32_t w, int32_t h,
                     const uint16_t* pixels, int32_t pitch) {
  if (!window || !pixels || w < 1 || h < 1 || pitch < w) return;
  // Only what lies inside the frame.
  int32_t x0 = std::max(x, 0);
  int32_t y0 = std::max(y, 0);
  // Summed in 64 bits, so a large x + w cannot overflow before it is cut to the frame.
  int32_t x1 = static_cast<int32_t>(std::min<int64_t>(int64_t{x} + w, window->shape.width));
  int32_t y1 = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + h, window->shape.height));
  if (x1 <= x0 || y1 <= y0) return;
  // Skips the source pixels that were clipped off: for x = -3 and y = -2 it starts two rows down
  // and three pixels in. pitch counts pixels, not bytes.
  const uint16_t* first = pixels + static_cast<size_t>(y0 - y) * pitch + (x0 - x);
  window->impl.Update(window, x0, y0, x1 - x0, y1 - y0, first, pitch);
}

void PfWindow_Present(PfWindow* window) {
  if (window) window->impl.Present(window);
}

bool PfWindow_Reshape(PfWindow* window, int32_t width, int32_t height) {
  if (!window || !window->impl.Reshape || width < 1 || height < 1 || width > kMaxSide ||
      height > kMaxSide)
    return false;
  const PfWindowSpec old = window->shape;
  const PfWindowPlacement oldPlacement = window->placement;
  // The new shape and placement are in place before the driver is called, so it can read them from
  // the window; a refusal puts both old values back.
  window->shape.width = width;
  window->shape.height = height;
  window->placement = PfWindow_Place(width, height, window->windowWidth, window->windowHeight);
  if (window->impl.Reshape(window)) return true;
  window->shape = old;
  window->placement = oldPlacement;
  return false;
}

void PfWindow_Wake(PfWindow* window) {
  if (window && window->impl.Wake) window->impl.Wake(window);
}

// 0 means the frame is scaled by a fraction rather than a whole zoom.
int32_t PfWindow_Zoom(const PfWindow* window) { return window ? window->placement.zoom : 1; }

PfWindowPlacement PfWindow_GetPlacement(const PfWindow* window) {
  return window ? window->placement : PfWindowPlacement{};
}

void PfWindow_ChannelLevels(const PfWindow* window, uint8_t levels5[32], uint8_t levels6[64]) {
  if (window && window->impl.ChannelLevels) {
    window->impl.ChannelLevels(levels5, levels6);
    return;
  }
  // Without a driver's own table, the top bits are repeated in the low ones so the range is
  // filled: 0 stays 0, 16 becomes 132 and 31 becomes 255.
  for (uint32_t v = 0; v < 32; ++v) levels5[v] = static_cast<uint8_t>(v << 3 | v >> 2);
  for (uint32_t v = 0; v < 64; ++v) levels6[v] = static_cast<uint8_t>(v << 2 | v >> 4);
}

const char* PfWindow_DriverOf(const PfWindow* window) {
  return window && window->driver ? window->driver->name : "";
}
