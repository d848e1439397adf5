// The SDL2 backend: one resizable window, showing the RGB565 frame at its
// placement: centred, filling the window with its aspect kept, at a whole
// zoom with the nearest pixel or else scaled smoothly (what the window holds
// beyond it is black); the caller picks the frame's size at each new window
// size. Everything runs on the thread that opened it. A window uncovered by
// another is shown again from the kept frame without asking the caller.
//
// The frame goes to the window's own surface (X11's shared-memory image):
// SDL widens it to the surface's format and stretches it by a whole zoom;
// a smooth scale is our own, bilinear, on the widened pixels. A
// renderer would bring in a whole GL driver (under X without a GPU, Mesa's
// software GL with a thread per core and tens of megabytes) to show one
// small picture a few times a second, which the surface shows as fast. A
// renderer named in SDL_RENDER_DRIVER (SDL's own variable) is used instead.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/pf_sdl_library.h"
#include "platform/pf_window.h"

namespace {

constexpr const char* kNoDisplay =
    "no display (neither DISPLAY nor WAYLAND_DISPLAY leads to one); "
    "TONMESH_WINDOW=headless runs without a window";

struct SdlHidden {
  SDL_Window* window = nullptr;
  Uint32 windowId = 0;
  // The frame as the caller drew it, and the same in the window surface's
  // format (the step before the stretch).
  SDL_Surface* frame = nullptr;
  SDL_Surface* converted = nullptr;
  // Frame pixels changed since the last present (w 0: none).
  SDL_Rect dirty{0, 0, 0, 0};
  PfWindowPlacement placement;
  // The event type PfWindow_Wake pushes, and whether one is queued.
  Uint32 wakeType = 0;
  std::atomic<bool> wakeQueued{false};
  // Only with SDL_RENDER_DRIVER set.
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
};

void Destroy(SdlHidden* h) {
  if (!h) return;
  if (h->texture) PfSdl().DestroyTexture(h->texture);
  if (h->renderer) PfSdl().DestroyRenderer(h->renderer);
  if (h->converted) PfSdl().FreeSurface(h->converted);
  if (h->frame) PfSdl().FreeSurface(h->frame);
  if (h->window) PfSdl().DestroyWindow(h->window);
  delete h;
}

bool OpenRenderer(SdlHidden* h, int32_t width, int32_t height) {
  h->renderer = PfSdl().CreateRenderer(h->window, -1, 0);
  if (!h->renderer) h->renderer = PfSdl().CreateRenderer(h->window, -1, SDL_RENDERER_SOFTWARE);
  if (h->renderer) {
    h->texture = PfSdl().CreateTexture(h->renderer, SDL_PIXELFORMAT_RGB565,
                                   SDL_TEXTUREACCESS_STREAMING, width, height);
  }
  return h->texture != nullptr;
}

bool OpenSurface(SdlHidden* h, int32_t width, int32_t height) {
  SDL_Surface* target = PfSdl().GetWindowSurface(h->window);
  if (!target) return false;
  h->converted = PfSdl().CreateRGBSurfaceWithFormat(0, width, height, target->format->BitsPerPixel,
                                                target->format->format);
  return h->converted != nullptr;
}

bool SdlOpen(PfWindow* w) {
  // Without a display named, SDL's Wayland driver would try the default
  // socket and the system's library print its own complaint first: the
  // person reads one line, ours.
  if (PfWindow_NoDisplayNamed(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                              std::getenv("SDL_VIDEODRIVER"))) {
    w->error = kNoDisplay;
    return false;
  }
  if (!PfSdl_Load(&w->error)) return false;
  // Our host handles SIGINT and SIGTERM itself; the nearest pixel keeps the
  // zoomed frame sharp; the first click on an unfocused window counts; the
  // window surface stays the system's own image, not a texture of a GL
  // renderer (an explicit setting of the caller's stands).
  PfSdl().SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  PfSdl().SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  PfSdl().SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  PfSdl().SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  const char* only = PfWindow_OnlyDisplaySystem(
      std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("SDL_VIDEODRIVER"));
  if (only) PfSdl().SetHint(SDL_HINT_VIDEODRIVER, only);
  if (PfSdl().InitSubSystem(SDL_INIT_VIDEO) != 0) {
    w->error = only ? std::string("no display: ") +
                          (std::string(only) == "x11" ? "DISPLAY" : "WAYLAND_DISPLAY") + " " +
                          std::getenv(std::string(only) == "x11" ? "DISPLAY" : "WAYLAND_DISPLAY") +
                          " does not answer; TONMESH_WINDOW=headless runs without a window"
                    : std::string(PfSdl().GetError());
    return false;
  }
  if (PfWindow_IsUnseenDriver(PfSdl().GetCurrentVideoDriver(), std::getenv("SDL_VIDEODRIVER"))) {
    PfSdl().QuitSubSystem(SDL_INIT_VIDEO);
    w->error = kNoDisplay;
    return false;
  }
  auto* h = new (std::nothrow) SdlHidden;
  if (!h) {
    PfSdl().QuitSubSystem(SDL_INIT_VIDEO);
    w->error = "out of memory";
    return false;
  }
  SDL_Rect desk{0, 0, 0, 0};
  if (PfSdl().GetDisplayUsableBounds(0, &desk) != 0) desk = SDL_Rect{0, 0, 0, 0};
  w->zoom = PfWindow_FitZoom(w->shape.zoom, w->shape.width, w->shape.height, desk.w, desk.h);
  h->placement = PfWindow_Place(w->shape.width, w->shape.height, w->shape.width * w->zoom,
                                w->shape.height * w->zoom);
  h->window = PfSdl().CreateWindow(w->title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               w->shape.width * w->zoom, w->shape.height * w->zoom,
                               SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  // Without a type of its own (SDL's are used up) a wake does nothing.
  h->wakeType = PfSdl().RegisterEvents(1);
  if (h->wakeType == static_cast<Uint32>(-1)) h->wakeType = 0;
  if (h->window) {
    h->windowId = PfSdl().GetWindowID(h->window);
    if (w->shape.minWidth > 0 && w->shape.minHeight > 0)
      PfSdl().SetWindowMinimumSize(h->window, w->shape.minWidth, w->shape.minHeight);
    h->frame = PfSdl().CreateRGBSurfaceWithFormat(0, w->shape.width, w->shape.height, 16,
                                              SDL_PIXELFORMAT_RGB565);
  }
  const char* driver = PfSdl().GetHint(SDL_HINT_RENDER_DRIVER);
  const bool opened = h->frame && (driver && *driver
                                       ? OpenRenderer(h, w->shape.width, w->shape.height)
                                       : OpenSurface(h, w->shape.width, w->shape.height));
  if (!opened) {
    w->error = PfSdl().GetError();
    Destroy(h);
    PfSdl().QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  PfSdl().StartTextInput();
  w->hidden = h;
  return true;
}

void SdlClose(PfWindow* w) {
  auto* h = static_cast<SdlHidden*>(w->hidden);
  if (!h) return;
  PfSdl().StopTextInput();
  Destroy(h);
  w->hidden = nullptr;
  PfSdl().QuitSubSystem(SDL_INIT_VIDEO);
  // The last user of SDL also lets go of what SDL_Init brought up.
  if (PfSdl().WasInit(SDL_INIT_EVERYTHING) == 0) PfSdl().Quit();
}

// a and b mixed, each of their four bytes, b weighing w of 256.
inline uint32_t Mix(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t rb = ((a & 0x00FF00FF) * (256 - w) + (b & 0x00FF00FF) * w) >> 8;
  const uint32_t ag = ((a >> 8) & 0x00FF00FF) * (256 - w) + ((b >> 8) & 0x00FF00FF) * w;
  return (rb & 0x00FF00FF) | (ag & 0xFF00FF00);
}

// One axis of the smooth scale: for window pixel i of n, the frame pixel
// left of (or above) its centre and the next one's weight of 256, over a
// frame side of m pixels.
struct Tap {
  int32_t first;
  int32_t second;
  uint32_t weight;
};
Tap TapOf(int64_t i, int64_t n, int64_t m) {
  // The centre of window pixel i in frame pixels, 8 bits of fraction, less
  // half a pixel: where the two nearest frame pixels' centres lie.
  const int64_t at = std::clamp<int64_t>(((2 * i + 1) * m * 256) / (2 * n) - 128, 0, (m - 1) * 256);
  const auto first = static_cast<int32_t>(at >> 8);
  return Tap{first, static_cast<int32_t>(std::min<int64_t>(first + 1, m - 1)),
             static_cast<uint32_t>(at & 0xFF)};
}

// The window pixels a frame rectangle's change reaches at a smooth
// placement: those whose samples may lie in it, one frame pixel around it,
// inside the window surface.
SDL_Rect SmoothReach(const PfWindowPlacement& p, int32_t frameW, int32_t frameH, const SDL_Rect& r,
                     const SDL_Surface* target) {
  auto from = [](int64_t v, int64_t n, int64_t m) { return std::max<int64_t>(0, (v - 1) * n / m); };
  auto to = [](int64_t v, int64_t n, int64_t m) { return std::min<int64_t>(n, ((v + 1) * n + m - 1) / m); };
  int64_t x0 = from(r.x, p.width, frameW), x1 = to(r.x + r.w, p.width, frameW);
  int64_t y0 = from(r.y, p.height, frameH), y1 = to(r.y + r.h, p.height, frameH);
  // Only what lies on the window surface.
  x0 = std::max<int64_t>(x0, -p.x);
  y0 = std::max<int64_t>(y0, -p.y);
  x1 = std::min<int64_t>(x1, int64_t{target->w} - p.x);
  y1 = std::min<int64_t>(y1, int64_t{target->h} - p.y);
  if (x1 <= x0 || y1 <= y0) return SDL_Rect{0, 0, 0, 0};
  return SDL_Rect{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                  static_cast<int>(y1 - y0)};
}

// The frame's change r, widened already, scaled bilinearly onto the window
// surface at the smooth placement p. Every window pixel is sampled from the
// whole frame, so changes shown one by one meet without seams. Four-byte
// pixels only. The window rectangle written (w 0: none).
SDL_Rect StretchSmooth(const SDL_Surface* from, SDL_Surface* to, const PfWindowPlacement& p,
                       const SDL_Rect& r) {
  const SDL_Rect reach = SmoothReach(p, from->w, from->h, r, to);
  if (reach.w == 0) return reach;
  std::vector<Tap> columns(static_cast<size_t>(reach.w));
  for (int32_t i = 0; i < reach.w; ++i) columns[i] = TapOf(reach.x + i, p.width, from->w);
  for (int32_t j = 0; j < reach.h; ++j) {
    const Tap row = TapOf(reach.y + j, p.height, from->h);
    auto line = [from](int32_t y) {
      return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(from->pixels) +
                                               static_cast<size_t>(y) * from->pitch);
    };
    const uint32_t* upper = line(row.first);
    const uint32_t* lower = line(row.second);
    auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(to->pixels) +
                                            static_cast<size_t>(p.y + reach.y + j) * to->pitch) +
                p.x + reach.x;
    for (int32_t i = 0; i < reach.w; ++i) {
      const Tap& c = columns[i];
      out[i] = Mix(Mix(upper[c.first], upper[c.second], c.weight),
                   Mix(lower[c.first], lower[c.second], c.weight), row.weight);
    }
  }
  return SDL_Rect{p.x + reach.x, p.y + reach.y, reach.w, reach.h};
}

// Widens the frame's rectangle r into the surface's format and stretches it
// onto the window at the placement. The window rectangle it went to.
SDL_Rect DrawSurface(SdlHidden* h, SDL_Surface* target, const SDL_Rect& r) {
  const SDL_PixelFormat* f = h->converted->format;
  auto* from = static_cast<const uint8_t*>(h->frame->pixels) + r.y * h->frame->pitch + r.x * 2;
  auto* to = static_cast<uint8_t*>(h->converted->pixels) + r.y * h->converted->pitch +
             r.x * f->BytesPerPixel;
  PfSdl().ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_RGB565, from, h->frame->pitch, f->format, to,
                    h->converted->pitch);
  const PfWindowPlacement& p = h->placement;
  if (p.zoom == 0 && f->BytesPerPixel == 4) return StretchSmooth(h->converted, target, p, r);
  SDL_Rect src = r;
  SDL_Rect dst;
  if (p.zoom > 0) {
    dst = SDL_Rect{p.x + r.x * p.zoom, p.y + r.y * p.zoom, r.w * p.zoom, r.h * p.zoom};
  } else {
    // A window of another depth: the nearest pixel at the smooth scale.
    src = SDL_Rect{0, 0, h->frame->w, h->frame->h};
    dst = SDL_Rect{p.x, p.y, p.width, p.height};
  }
  if (p.zoom == 1) {
    PfSdl().UpperBlit(h->converted, &src, target, &dst);
  } else {
    // Same format on both sides: SDL's nearest-neighbour stretch.
    PfSdl().UpperBlitScaled(h->converted, &src, target, &dst);
  }
  return dst;
}

void ShowSurface(SdlHidden* h, const SDL_Rect& r) {
  SDL_Surface* target = PfSdl().GetWindowSurface(h->window);
  if (!target || target->format->format != h->converted->format->format) return;
  SDL_Rect dst = DrawSurface(h, target, r);
  if (dst.w > 0 && dst.h > 0) PfSdl().UpdateWindowSurfaceRects(h->window, &dst, 1);
}

void Show(SdlHidden* h) {
  const PfWindowPlacement& p = h->placement;
  if (h->renderer) {
    const SDL_Rect dst{p.x, p.y, p.width, p.height};
    PfSdl().SetRenderDrawColor(h->renderer, 0, 0, 0, 255);
    PfSdl().RenderClear(h->renderer);
    PfSdl().RenderCopy(h->renderer, h->texture, nullptr, &dst);
    PfSdl().RenderPresent(h->renderer);
    return;
  }
  // The whole window, margins too: an uncovered window holds nothing.
  SDL_Surface* target = PfSdl().GetWindowSurface(h->window);
  if (!target || target->format->format != h->converted->format->format) return;
  DrawSurface(h, target, SDL_Rect{0, 0, h->frame->w, h->frame->h});
  PfSdl().UpdateWindowSurface(h->window);
}

// The window's surface black all over (a new window surface holds anything).
void ClearWindow(SdlHidden* h) {
  SDL_Surface* target = PfSdl().GetWindowSurface(h->window);
  if (!target) return;
  PfSdl().FillRect(target, nullptr, PfSdl().MapRGB(target->format, 0, 0, 0));
  PfSdl().UpdateWindowSurface(h->window);
}

int32_t KeyOf(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_BACKSPACE: return PF_KEY_BACKSPACE;
    case SDLK_TAB: return PF_KEY_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return PF_KEY_RETURN;
    case SDLK_ESCAPE: return PF_KEY_ESCAPE;
    case SDLK_PAGEUP: return PF_KEY_PAGE_UP;
    case SDLK_PAGEDOWN: return PF_KEY_PAGE_DOWN;
    case SDLK_END: return PF_KEY_END;
    case SDLK_HOME: return PF_KEY_HOME;
    case SDLK_LEFT: return PF_KEY_LEFT;
    case SDLK_UP: return PF_KEY_UP;
    case SDLK_RIGHT: return PF_KEY_RIGHT;
    case SDLK_DOWN: return PF_KEY_DOWN;
    case SDLK_DELETE: return PF_KEY_DELETE;
    case SDLK_KP_0: return PF_KEY_KEYPAD_0;
    case SDLK_KP_1: return PF_KEY_KEYPAD_0 + 1;
    case SDLK_KP_2: return PF_KEY_KEYPAD_0 + 2;
    case SDLK_KP_3: return PF_KEY_KEYPAD_0 + 3;
    case SDLK_KP_4: return PF_KEY_KEYPAD_0 + 4;
    case SDLK_KP_5: return PF_KEY_KEYPAD_0 + 5;
    case SDLK_KP_6: return PF_KEY_KEYPAD_0 + 6;
    case SDLK_KP_7: return PF_KEY_KEYPAD_0 + 7;
    case SDLK_KP_8: return PF_KEY_KEYPAD_0 + 8;
    case SDLK_KP_9: return PF_KEY_KEYPAD_0 + 9;
    case SDLK_F1: return PF_KEY_F1;
    case SDLK_F2: return PF_KEY_F2;
    case SDLK_F8: return PF_KEY_F8;
    case SDLK_F9: return PF_KEY_F9;
    default: return PF_KEY_NONE;
  }
}

// Our event for an SDL event of this window; false for one we do not pass
// on (handled here or of no interest).
bool Translate(SdlHidden* h, const SDL_Event& e, PfWindowEvent* out) {
  *out = PfWindowEvent{};
  switch (e.type) {
    case SDL_QUIT:
      out->type = PF_WINDOW_CLOSE;
      return true;
    case SDL_WINDOWEVENT:
      if (e.window.windowID != h->windowId) return false;
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        out->type = PF_WINDOW_CLOSE;
        return true;
      }
      if (e.window.event == SDL_WINDOWEVENT_MINIMIZED) {
        out->type = PF_WINDOW_MINIMIZE;
        return true;
      }
      if (e.window.event == SDL_WINDOWEVENT_RESTORED) {
        out->type = PF_WINDOW_RESTORE;
        return true;
      }
      if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        out->type = PF_WINDOW_RESIZE;
        out->x = e.window.data1;
        out->y = e.window.data2;
        return true;
      }
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED) Show(h);
      return false;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (e.button.button != SDL_BUTTON_LEFT) return false;
      out->type = e.type == SDL_MOUSEBUTTONDOWN ? PF_WINDOW_MOUSE_DOWN : PF_WINDOW_MOUSE_UP;
      out->x = e.button.x;
      out->y = e.button.y;
      out->clicks = e.button.clicks;
      return true;
    case SDL_MOUSEMOTION:
      out->type = PF_WINDOW_MOUSE_MOVE;
      out->x = e.motion.x;
      out->y = e.motion.y;
      out->buttonHeld = (e.motion.state & SDL_BUTTON_LMASK) ? 1 : 0;
      return true;
    case SDL_KEYDOWN:
      out->type = PF_WINDOW_KEY_DOWN;
      out->key = KeyOf(e.key.keysym.sym);
      if (e.key.keysym.mod & KMOD_CTRL) {
        if (e.key.keysym.sym == SDLK_c) out->key = PF_KEY_COPY;
        if (e.key.keysym.sym == SDLK_v) out->key = PF_KEY_PASTE;
        if (e.key.keysym.sym == SDLK_a) out->key = PF_KEY_SELECT_ALL;
      } else if (e.key.keysym.mod & KMOD_SHIFT) {
        if (out->key == PF_KEY_HOME) out->key = PF_KEY_SELECT_HOME;
        if (out->key == PF_KEY_END) out->key = PF_KEY_SELECT_END;
      }
      return true;
    case SDL_TEXTINPUT:
      out->type = PF_WINDOW_TEXT;
      static_assert(sizeof(out->text) >= sizeof(e.text.text), "text event fits");
      static_assert(sizeof(out->text) == sizeof(e.text.text), "one text event, one text");
      std::memcpy(out->text, e.text.text, sizeof(out->text));
      out->text[sizeof(out->text) - 1] = '\0';
      return true;
    default:
      return false;
  }
}

bool SdlWaitEvent(PfWindow* w, PfWindowEvent* out, int32_t timeoutMs) {
  auto* h = static_cast<SdlHidden*>(w->hidden);
  const Uint32 start = PfSdl().GetTicks();
  for (;;) {
    SDL_Event e;
    // What the last pump queued is taken without another round of reads
    // from the display connection (each pump tries the socket many times).
    int got = PfSdl().PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (got <= 0) {
      const int32_t left = timeoutMs - static_cast<int32_t>(PfSdl().GetTicks() - start);
      got = left > 0 ? PfSdl().WaitEventTimeout(&e, left) : PfSdl().PollEvent(&e);
    }
    if (got <= 0) return false;
    if (h->wakeType != 0 && e.type == h->wakeType) {
      h->wakeQueued.store(false);
      return false;
    }
    if (Translate(h, e, out)) return true;
  }
}

// SDL's queue is safe from any thread, and a pushed event ends the wait of
// the window's thread.
void SdlWake(PfWindow* w) {
  auto* h = static_cast<SdlHidden*>(w->hidden);
  if (!h || h->wakeType == 0 || h->wakeQueued.exchange(true)) return;
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = h->wakeType;
  if (PfSdl().PushEvent(&e) != 1) h->wakeQueued.store(false);
}

void SdlUpdate(PfWindow* w, int32_t x, int32_t y, int32_t width, int32_t height,
               const uint16_t* pixels, int32_t pitch) {
  auto* h = static_cast<SdlHidden*>(w->hidden);
  SDL_Rect r{x, y, width, height};
  if (h->renderer) {
    PfSdl().UpdateTexture(h->texture, &r, pixels, pitch * 2);
    return;
  }
  for (int32_t row = 0; row < height; ++row) {
    auto* to = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(h->frame->pixels) +
                                           (y + row) * h->frame->pitch) + x;
    std::memcpy(to, pixels + static_cast<size_t>(row) * pitch, static_cast<size_t>(width) * 2);
  }
  if (h->dirty.w == 0) {
    h->dirty = r;
  } else {
    PfSdl().UnionRect(&h->dirty, &r, &h->dirty);
  }
}

void SdlPresent(PfWindow* w) {
  auto* h = static_cast<SdlHidden*>(w->hidden);
  if (h->renderer) {
    Show(h);
    return;
  }
  if (h->dirty.w == 0) return;
  ShowSurface(h, h->dirty);
  h->dirty = SDL_Rect{0, 0, 0, 0};
}

bool SdlReshape(PfWindow* w) {
  auto* h = static_cast<SdlHidden*>(w->hidden);
  if (!h) return false;
  SDL_Surface* frame =
      PfSdl().CreateRGBSurfaceWithFormat(0, w->shape.width, w->shape.height, 16, SDL_PIXELFORMAT_RGB565);
  if (!frame) return false;
  PfSdl().FillRect(frame, nullptr, 0);
  if (h->renderer) {
    // A texture takes its sampling when it is made.
    PfSdl().SetHint(SDL_HINT_RENDER_SCALE_QUALITY, w->placement.zoom == 0 ? "1" : "0");
    SDL_Texture* texture = PfSdl().CreateTexture(h->renderer, SDL_PIXELFORMAT_RGB565,
                                             SDL_TEXTUREACCESS_STREAMING, w->shape.width,
                                             w->shape.height);
    if (!texture) {
      PfSdl().FreeSurface(frame);
      return false;
    }
    PfSdl().DestroyTexture(h->texture);
    h->texture = texture;
  } else {
    SDL_Surface* target = PfSdl().GetWindowSurface(h->window);
    SDL_Surface* converted =
        target ? PfSdl().CreateRGBSurfaceWithFormat(0, w->shape.width, w->shape.height,
                                                target->format->BitsPerPixel,
                                                target->format->format)
               : nullptr;
    if (!converted) {
      PfSdl().FreeSurface(frame);
      return false;
    }
    PfSdl().FreeSurface(h->converted);
    h->converted = converted;
    ClearWindow(h);
  }
  PfSdl().FreeSurface(h->frame);
  h->frame = frame;
  h->placement = w->placement;
  h->dirty = SDL_Rect{0, 0, 0, 0};
  return true;
}

// The window surface and every renderer show the RGB565 frame through SDL's
// own widening (the accelerated renderers convert it to 32 bits on upload),
// so SDL's conversion of each channel value is what the screen holds. Only
// an open window (SDL loaded) asks.
void SdlChannelLevels(uint8_t levels5[32], uint8_t levels6[64]) {
  Uint16 src[64];
  Uint32 dst[64];
  for (int v = 0; v < 32; ++v) src[v] = static_cast<Uint16>(v << 11);
  PfSdl().ConvertPixels(32, 1, SDL_PIXELFORMAT_RGB565, src, 64, SDL_PIXELFORMAT_ARGB8888, dst, 128);
  for (int v = 0; v < 32; ++v) levels5[v] = static_cast<uint8_t>(dst[v] >> 16);
  for (int v = 0; v < 64; ++v) src[v] = static_cast<Uint16>(v << 5);
  PfSdl().ConvertPixels(64, 1, SDL_PIXELFORMAT_RGB565, src, 128, SDL_PIXELFORMAT_ARGB8888, dst, 256);
  for (int v = 0; v < 64; ++v) levels6[v] = static_cast<uint8_t>(dst[v] >> 8);
}

bool SdlInit(PfWindowDriverImpl* impl) {
  impl->Open = SdlOpen;
  impl->Close = SdlClose;
  impl->WaitEvent = SdlWaitEvent;
  impl->Update = SdlUpdate;
  impl->Present = SdlPresent;
  impl->Wake = SdlWake;
  impl->Reshape = SdlReshape;
  impl->ChannelLevels = SdlChannelLevels;
  return true;
}

}  // namespace

const PfWindowBootStrap kPfWindowBootSdl = {"sdl", "SDL2 window", SdlInit};

// ThreadSanitizer builds: the system's GL driver (Mesa's software rasteriser
// under Xvfb) renders on threads of its own, built without the sanitizer, so
// the sanitizer cannot see how they synchronise and reports its own memory.
// Those reports are not ours; every other one still is.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "race:swrast_dri.so\nrace:libgallium\n";
}
#endif
