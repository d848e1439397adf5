// The SDL2 backend: one window, not resizable, showing an RGB565 streaming
// texture of the frame scaled by the zoom with nearest-neighbour sampling.
// Everything runs on the thread that opened it. A window uncovered by
// another is shown again from the texture without asking the caller.

#include <SDL.h>

#include <new>

#include "platform/pf_window.h"

namespace {

struct SdlHidden {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  Uint32 windowId = 0;
};

void Destroy(SdlHidden* h) {
  if (!h) return;
  if (h->texture) SDL_DestroyTexture(h->texture);
  if (h->renderer) SDL_DestroyRenderer(h->renderer);
  if (h->window) SDL_DestroyWindow(h->window);
  delete h;
}

bool SdlOpen(PfWindow* w) {
  // Our host handles SIGINT and SIGTERM itself; the nearest pixel keeps the
  // zoomed frame sharp; the first click on an unfocused window counts.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    w->error = SDL_GetError();
    return false;
  }
  if (PfWindow_IsUnseenDriver(SDL_GetCurrentVideoDriver(), SDL_getenv("SDL_VIDEODRIVER"))) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    w->error = "no display (neither DISPLAY nor WAYLAND_DISPLAY leads to one); "
               "TONMESH_WINDOW=headless runs without a window";
    return false;
  }
  auto* h = new (std::nothrow) SdlHidden;
  if (!h) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    w->error = "out of memory";
    return false;
  }
  SDL_Rect desk{0, 0, 0, 0};
  if (SDL_GetDisplayUsableBounds(0, &desk) != 0) desk = SDL_Rect{0, 0, 0, 0};
  w->zoom = PfWindow_FitZoom(w->shape.zoom, w->shape.width, w->shape.height, desk.w, desk.h);
  h->window = SDL_CreateWindow(w->title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               w->shape.width * w->zoom, w->shape.height * w->zoom, SDL_WINDOW_SHOWN);
  if (h->window) {
    h->windowId = SDL_GetWindowID(h->window);
    h->renderer = SDL_CreateRenderer(h->window, -1, 0);
    // A display without accelerated rendering still has the software one.
    if (!h->renderer) h->renderer = SDL_CreateRenderer(h->window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (h->renderer) {
    h->texture = SDL_CreateTexture(h->renderer, SDL_PIXELFORMAT_RGB565,
                                   SDL_TEXTUREACCESS_STREAMING, w->shape.width, w->shape.height);
  }
  if (!h->texture) {
    w->error = SDL_GetError();
    Destroy(h);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  SDL_StartTextInput();
  w->hidden = h;
  return true;
}

void SdlClose(PfWindow* w) {
  auto* h = static_cast<SdlHidden*>(w->hidden);
  if (!h) return;
  SDL_StopTextInput();
  Destroy(h);
  w->hidden = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // The last user of SDL also lets go of what SDL_Init brought up.
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

void Show(SdlHidden* h) {
  SDL_RenderCopy(h->renderer, h->texture, nullptr, nullptr);
  SDL_RenderPresent(h->renderer);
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
      }
      return true;
    case SDL_TEXTINPUT:
      out->type = PF_WINDOW_TEXT;
      static_assert(sizeof(out->text) >= sizeof(e.text.text), "text event fits");
      SDL_strlcpy(out->text, e.text.text, sizeof(out->text));
      return true;
    default:
      return false;
  }
}

bool SdlWaitEvent(PfWindow* w, PfWindowEvent* out, int32_t timeoutMs) {
  auto* h = static_cast<SdlHidden*>(w->hidden);
  const Uint32 start = SDL_GetTicks();
  for (;;) {
    const int32_t elapsed = static_cast<int32_t>(SDL_GetTicks() - start);
    const int32_t left = timeoutMs - elapsed;
    SDL_Event e;
    const int got = left > 0 ? SDL_WaitEventTimeout(&e, left) : SDL_PollEvent(&e);
    if (!got) return false;
    if (Translate(h, e, out)) return true;
  }
}

void SdlUpdate(PfWindow* w, int32_t x, int32_t y, int32_t width, int32_t height,
               const uint16_t* pixels, int32_t pitch) {
  auto* h = static_cast<SdlHidden*>(w->hidden);
  SDL_Rect r{x, y, width, height};
  SDL_UpdateTexture(h->texture, &r, pixels, pitch * 2);
}

void SdlPresent(PfWindow* w) { Show(static_cast<SdlHidden*>(w->hidden)); }

// Every renderer shows an RGB565 texture through SDL's own widening (the
// accelerated ones convert it to 32 bits on upload), so SDL's conversion of
// each channel value is what the screen holds.
void SdlChannelLevels(uint8_t levels5[32], uint8_t levels6[64]) {
  Uint16 src[64];
  Uint32 dst[64];
  for (int v = 0; v < 32; ++v) src[v] = static_cast<Uint16>(v << 11);
  SDL_ConvertPixels(32, 1, SDL_PIXELFORMAT_RGB565, src, 64, SDL_PIXELFORMAT_ARGB8888, dst, 128);
  for (int v = 0; v < 32; ++v) levels5[v] = static_cast<uint8_t>(dst[v] >> 16);
  for (int v = 0; v < 64; ++v) src[v] = static_cast<Uint16>(v << 5);
  SDL_ConvertPixels(64, 1, SDL_PIXELFORMAT_RGB565, src, 128, SDL_PIXELFORMAT_ARGB8888, dst, 256);
  for (int v = 0; v < 64; ++v) levels6[v] = static_cast<uint8_t>(dst[v] >> 8);
}

bool SdlInit(PfWindowDriverImpl* impl) {
  impl->Open = SdlOpen;
  impl->Close = SdlClose;
  impl->WaitEvent = SdlWaitEvent;
  impl->Update = SdlUpdate;
  impl->Present = SdlPresent;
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
