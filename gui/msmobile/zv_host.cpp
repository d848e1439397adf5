#include "gui/msmobile/zv_host.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_stream.h"
#include "foundation/zv_string.h"
#include "gui/msmobile/zv_2d_component_msmobile.h"
#include "gui/msmobile/zv_font_msmobile.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"
#include "gui/msmobile/zv_png.h"
#include "gui/zv_graphics_context.h"
#include "mixer/cell_streams.h"
#include "mixer/qel_context.h"
#include "platform/pf_clock.h"
#include "platform/pf_lock.h"
#include "platform/pf_signals.h"
#include "platform/pf_window.h"

namespace {

constexpr uint64_t kTickMs = 20;
constexpr int32_t kTimerId = 1;
constexpr int kMaxEventsPerPass = 256;
constexpr const char* kLockPath = "corvastrelle/tonmesh/tonmesh.lock";
constexpr const char* kLoadingText = "Loading Tonmesh...";

// The one window's state. Fields without a lock or an atomic belong to the
// UI thread.
struct HostState {
  std::atomic<bool> running{false};
  PfWindow* window = nullptr;
  ZvContext* zv = nullptr;
  std::atomic<Zv2dComponent_Msmobile*> component{nullptr};
  std::atomic<QelContext*> qel{nullptr};
  std::atomic<std::thread::id> uiThread{};
  std::atomic<bool> closing{false};
  int32_t hostW = 0;
  int32_t hostH = 0;
  int32_t barH = 0;
  bool pinnedHost = false;
  // A window size that came before the root was attached, applied after.
  int32_t pendingWindowW = 0;
  int32_t pendingWindowH = 0;
  uint64_t nextTick = 0;
  int32_t uiModalDepth = 0;
  bool penInBar = false;
  bool minimised = false;
  int32_t pendingDigit = -1;  // the text a mapped keypad digit brings along
  std::string frameDump;
  ZvBackBuffer565 loading;  // the first frame, before the component exists
  ZvBackBuffer565 bar;
  ZvHostSurface_Msmobile* painter = nullptr;  // draws the first frame and the bar
  ZvFont_Msmobile* barFont = nullptr;
  std::atomic<uint64_t> ticks{0};
  std::atomic<uint64_t> paints{0};
  std::atomic<uint64_t> presents{0};
  // Guards the window for threads that wake it; the UI thread alone writes
  // window.
  std::mutex wakeLock;

  // Written on any thread, read by the UI thread at its tick.
  std::mutex softLock;
  ZvSoftKeyCallback callback = nullptr;
  intptr_t callbackContext = 0;
  int32_t leftId = 0;
  int32_t rightId = 0;
  char left[ZV_SOFTKEY_LABEL_MAX + 1] = {};
  char right[ZV_SOFTKEY_LABEL_MAX + 1] = {};
  bool softKeysDirty = true;
};

HostState g;

void ApplyWindowSize(int32_t windowW, int32_t windowH);

// Copies at most ZV_SOFTKEY_LABEL_MAX bytes, never ending inside a
// character.
void CopyLabel(char* dst, const char* src) {
  size_t n = src ? std::strlen(src) : 0;
  if (n > ZV_SOFTKEY_LABEL_MAX) {
    n = ZV_SOFTKEY_LABEL_MAX;
    // Back over continuation bytes to the start of the cut character.
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
  }
  if (n) std::memcpy(dst, src, n);
  dst[n] = 0;
}

bool ParseInt(const char* s, int32_t* out) {
  if (!s || !*s) return false;
  int64_t v = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + (*s - '0');
    if (v > 1000000) return false;
  }
  *out = static_cast<int32_t>(v);
  return true;
}

// Text drawn by the painter surface into a buffer, clipped to a rectangle.
void DrawLabel(ZvBackBuffer565* target, ZvFont* font, int32_t x, int32_t y, const char* text,
               ZvColour colour, int32_t cx, int32_t cy, int32_t cw, int32_t ch) {
  if (!g.painter || !font || !text || !*text) return;
  ZvGraphicsContext gc(target, g.painter, 0, 0, target->width, target->height);
  gc.PushClip(cx, cy, cw, ch);
  font->DrawText(&gc, target, x, y, text, 0x7FFFFFFF, colour);
  gc.PopClip();
}

ZvFont_Msmobile* NewFont(int32_t size) {
  auto* f = new (std::nothrow) ZvFont_Msmobile;
  if (f && !f->Init(nullptr, size)) {
    f->Release();
    f = nullptr;
  }
  return f;
}

// The host area white with the loading text in black, its ink centred.
void DrawLoadingFrame() {
  ZvBackBuffer565& b = g.loading;
  if (!b.Create(g.hostW, g.hostH)) return;
  const uint16_t white = ZvRgb565_FromColour(0xFFFFFF);
  std::fill(b.pixels.begin(), b.pixels.end(), white);
  ZvFont_Msmobile* font = NewFont(std::max(8, g.hostW / 30));
  if (!font) return;
  int32_t x = (g.hostW - font->TextWidth(kLoadingText)) / 2;
  int32_t y = (g.hostH - font->GetHeight()) / 2;
  DrawLabel(&b, font, x, y, kLoadingText, 0x000000, 0, 0, b.width, b.height);
  // Glyphs sit unevenly in their cell (capitals, a descender): move the text
  // so its ink, not its cell, is centred.
  int32_t x0 = b.width, y0 = b.height, x1 = -1, y1 = -1;
  for (int32_t r = 0; r < b.height; ++r) {
    for (int32_t c = 0; c < b.width; ++c) {
      if (b.Row(r)[c] == white) continue;
      x0 = std::min(x0, c);
      x1 = std::max(x1, c);
      y0 = std::min(y0, r);
      y1 = std::max(y1, r);
    }
  }
  if (x1 >= 0) {
    std::fill(b.pixels.begin(), b.pixels.end(), white);
    x += ((b.width - 1) - (x0 + x1)) / 2;
    y += ((b.height - 1) - (y0 + y1)) / 2;
    DrawLabel(&b, font, x, y, kLoadingText, 0x000000, 0, 0, b.width, b.height);
  }
  font->Release();
}

void DrawBar() {
  ZvBackBuffer565& b = g.bar;
  if (b.IsEmpty()) return;
  std::string left, right;
  {
    std::lock_guard<std::mutex> l(g.softLock);
    left = g.left;
    right = g.right;
    g.softKeysDirty = false;
  }
  std::fill(b.pixels.begin(), b.pixels.end(), ZvRgb565_FromColour(ZV_SOFTKEY_BACKGROUND));
  const int32_t half = b.width / 2;
  for (int side = 0; side < 2; ++side) {
    const std::string& text = side ? right : left;
    if (!g.barFont || text.empty()) continue;
    const int32_t x0 = side ? half + 1 : 0;
    const int32_t w = side ? b.width - x0 : half;
    const int32_t tw = g.barFont->TextWidth(text.c_str());
    // Centred; a label wider than its half starts at the half's edge.
    const int32_t x = tw < w - 4 ? x0 + (w - tw) / 2 : x0 + 2;
    const int32_t y = (b.height - g.barFont->GetHeight()) / 2;
    DrawLabel(&b, g.barFont, x, y, text.c_str(), ZV_SOFTKEY_INK, x0, 0, w, b.height);
  }
  const uint16_t divider = ZvRgb565_FromColour(ZV_SOFTKEY_DIVIDER);
  for (int32_t r = 0; r < b.height; ++r) b.Row(r)[half] = divider;
  PfWindow_Update(g.window, 0, g.hostH, b.width, b.height, b.pixels.data(), b.width);
}

bool SoftKeysDirty() {
  std::lock_guard<std::mutex> l(g.softLock);
  return g.softKeysDirty;
}

void SetWindow(PfWindow* window) {
  std::lock_guard<std::mutex> l(g.wakeLock);
  g.window = window;
}

// Whether the next tick has work: a root that wants every tick, a box on
// this thread (its loop pumps and delivers), a paint, the bar or the quit
// waiting for it.
bool TickWanted() {
  Zv2dComponent_Msmobile* c = g.component.load();
  ZvHostSurface_Msmobile* host = c ? c->GetHost() : nullptr;
  ZvWidget_AppAdaptor* root = c ? c->GetRoot() : nullptr;
  if (g.uiModalDepth > 0 || !host || (root && root->WantsEveryTick())) return true;
  return host->IsRepaintRequested() || host->GetQuitState() == 1 || SoftKeysDirty();
}

// A soft key pressed in the window: queued with the other input (see
// ZvHost_DeliverSoftKey); before the component exists, delivered at once.
void SoftKeyPress(int side) {
  Zv2dComponent_Msmobile* c = g.component.load();
  ZvHostSurface_Msmobile* host = c ? c->GetHost() : nullptr;
  if (!host) {
    ZvHost_DeliverSoftKey(side);
    return;
  }
  auto* e = new (std::nothrow) ZvKeyEvent;
  if (!e) return;
  e->action = 0;
  e->keyCode = side ? ZV_KEY_SOFT_PRESS_RIGHT : ZV_KEY_SOFT_PRESS_LEFT;
  host->QueueEvent(e);
}

void Present() {
  PfWindow_Present(g.window);
  g.presents.fetch_add(1);
}

// The next code point of UTF-8 text and its length; a malformed byte is
// skipped as U+FFFD.
uint32_t NextCodePoint(const char* p, int* len) {
  const auto c = static_cast<unsigned char>(p[0]);
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0) {
    *len = 1;
    return 0xFFFD;
  }
  uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
  for (int i = 1; i < n; ++i) {
    const auto d = static_cast<unsigned char>(p[i]);
    if ((d & 0xC0) != 0x80) {
      *len = i;
      return 0xFFFD;
    }
    cp = cp << 6 | (d & 0x3F);
  }
  *len = n;
  return cp;
}

void HandleText(Zv2dComponent_Msmobile* c, const char* text) {
  for (const char* p = text; *p;) {
    int len;
    const uint32_t cp = NextCodePoint(p, &len);
    p += len;
    // The keypad digit was sent as its key already.
    if (g.pendingDigit >= 0 && cp == static_cast<uint32_t>(g.pendingDigit)) {
      g.pendingDigit = -1;
      continue;
    }
    g.pendingDigit = -1;
    // Codes from 32000 on are the toolkit's keys, not characters.
    if (cp >= 32000) continue;
    c->OnChar(static_cast<int32_t>(cp));
  }
}

// The root hears of the window going away and coming back once each, on
// the component thread.
void PostMinimised(Zv2dComponent_Msmobile* c, bool minimised) {
  if (g.minimised == minimised) return;
  g.minimised = minimised;
  ZvHostSurface_Msmobile* host = c ? c->GetHost() : nullptr;
  ZvWidget_AppAdaptor* root = c ? c->GetRoot() : nullptr;
  if (host && root)
    host->PostMessage(minimised ? ZV_MESSAGE_WINDOW_MINIMISED : ZV_MESSAGE_WINDOW_RESTORED, root,
                      nullptr);
}

void HandleWindowEvent(const PfWindowEvent& e) {
  if (e.type == PF_WINDOW_CLOSE) {
    g.closing.store(true);
    return;
  }
  Zv2dComponent_Msmobile* c = g.component.load();
  if (e.type == PF_WINDOW_MINIMIZE || e.type == PF_WINDOW_RESTORE) {
    PostMinimised(c, e.type == PF_WINDOW_MINIMIZE);
    return;
  }
  if (e.type == PF_WINDOW_RESIZE) {
    ApplyWindowSize(e.x, e.y);
    return;
  }
  const bool inBar = e.y >= g.hostH && e.y < g.hostH + g.barH && e.x >= 0 && e.x < g.hostW;
  switch (e.type) {
    case PF_WINDOW_MOUSE_DOWN:
      g.pendingDigit = -1;
      if (inBar) {
        g.penInBar = true;
        SoftKeyPress(e.x < g.hostW / 2 ? 0 : 1);
        return;
      }
      g.penInBar = false;
      if (!c) return;
      if (e.clicks == 2) {
        c->OnDoubleClick(ZvPointerRecord{e.x, e.y, 0});
      } else {
        ZvGuiEvent_NextSequence();
        c->OnMouseDown(ZvPointerRecord{e.x, e.y, 0});
      }
      return;
    case PF_WINDOW_MOUSE_UP:
      if (g.penInBar) {
        g.penInBar = false;
        return;
      }
      if (!c) return;
      ZvGuiEvent_NextSequence();
      c->OnMouseUp(ZvPointerRecord{e.x, e.y, 0});
      return;
    case PF_WINDOW_MOUSE_MOVE:
      if (g.penInBar || !c) return;
      c->OnMouseMove(ZvPointerRecord{e.x, e.y, e.buttonHeld});
      return;
    case PF_WINDOW_KEY_DOWN:
      g.pendingDigit = -1;
      if (e.key == PF_KEY_F1 || e.key == PF_KEY_F2) {
        SoftKeyPress(e.key == PF_KEY_F2 ? 1 : 0);
        return;
      }
      if (!c || e.key == PF_KEY_NONE) return;
      if (e.key == PF_KEY_RETURN) {
        c->OnChar(13);
        return;
      }
      if (e.key >= PF_KEY_KEYPAD_0 && e.key <= PF_KEY_KEYPAD_0 + 9)
        g.pendingDigit = '0' + (e.key - PF_KEY_KEYPAD_0);
      c->OnKeyDown(e.key);
      return;
    case PF_WINDOW_TEXT:
      if (c) HandleText(c, e.text);
      return;
    default:
      return;
  }
}

void MarkSoftKeysDirty() {
  std::lock_guard<std::mutex> l(g.softLock);
  g.softKeysDirty = true;
}

// The window took a new size: the host area and the zoom follow it.
void ApplyWindowSize(int32_t windowW, int32_t windowH) {
  Zv2dComponent_Msmobile* c = g.component.load();
  if (c && !c->GetRoot()) {
    // The start is still under way inside the root's attach.
    g.pendingWindowW = windowW;
    g.pendingWindowH = windowH;
    return;
  }
  const ZvHostShape shape = ZvHost_ShapeForWindow(windowW, windowH, g.pinnedHost ? g.hostW : 0,
                                                  g.pinnedHost ? g.hostH : 0);
  const int32_t barH = ZvHost_SoftKeyBarHeight(shape.hostWidth);
  if (!PfWindow_Reshape(g.window, shape.hostWidth, shape.hostHeight + barH)) return;
  const bool newArea = shape.hostWidth != g.hostW || shape.hostHeight != g.hostH;
  if (newArea) {
    g.hostW = shape.hostWidth;
    g.hostH = shape.hostHeight;
    g.barH = barH;
    if (g.barFont) g.barFont->Release();
    g.barFont = NewFont(g.barH / 2 - 3);
    g.bar.Create(g.hostW, g.barH);
  }
  MarkSoftKeysDirty();
  if (!c) {
    // Only the first frame so far.
    if (newArea) DrawLoadingFrame();
    if (!g.loading.IsEmpty())
      PfWindow_Update(g.window, 0, 0, g.hostW, g.hostH, g.loading.pixels.data(), g.hostW);
    return;
  }
  if (newArea) c->ResizeHostArea(g.hostW, g.hostH);
  if (ZvHostSurface_Msmobile* host = c->GetHost()) host->RequestRepaint();
}

void Tick() {
  g.ticks.fetch_add(1);
  Zv2dComponent_Msmobile* c = g.component.load();
  if (c && !ZvHost_OnTimer(c, kTimerId)) g.closing.store(true);
  bool show = false;
  bool painted = false;
  if (c && c->GetHost() && c->GetHost()->GetRootWidget() &&
             c->GetHost()->TakeRepaintRequest()) {
    c->Paint();
    g.paints.fetch_add(1);
    show = painted = true;
  }
  if (SoftKeysDirty()) {
    DrawBar();
    show = true;
  }
  if (show) Present();
  if (painted && c->GetRoot()) c->GetRoot()->OnFramePresented();
}

void HandleSignals() {
  if (PfSignals_TakeQuit()) g.closing.store(true);
  if (PfSignals_TakeDump() && !g.frameDump.empty()) {
    if (Zv2dComponent_Msmobile* c = g.component.load())
      ZvHost_WriteFrameDump(c->BackBuffer(), g.frameDump.c_str());
  }
}

std::string LockPath() {
  std::string root = ZvFile_GetStorageRoot().c_str();
  if (root.empty()) return "";
  if (root.back() != '/') root += '/';
  return root + kLockPath;
}

void ForgetRoot(ZvWidget_AppAdaptor* root) {
  if (root) root->Destroy(1);
}

}  // namespace

ZvHostOptions ZvHostOptions_FromEnvironment() {
  ZvHostOptions o;
  if (const char* s = std::getenv("TONMESH_SCREEN"); s && *s) {
    if (std::strcmp(s, "240x268") == 0) {
      o.hostWidth = ZV_HOST_SMALL_WIDTH;
      o.hostHeight = ZV_HOST_SMALL_HEIGHT;
      o.pinnedHost = true;
    } else if (std::strcmp(s, "480x536") == 0) {
      o.pinnedHost = true;
    } else {
      std::fprintf(stderr, "tonmesh: TONMESH_SCREEN=%s is not 240x268 or 480x536; using 480x536\n",
                   s);
    }
  }
  if (const char* s = std::getenv("TONMESH_ZOOM"); s && *s) {
    int32_t z = 0;
    if (ParseInt(s, &z) && z >= 1 && z <= kPfWindowMaxZoom) {
      o.zoom = z;
    } else {
      std::fprintf(stderr, "tonmesh: TONMESH_ZOOM=%s is not 1 to %d; fitting the desktop\n", s,
                   kPfWindowMaxZoom);
    }
  }
  if (const char* s = std::getenv("TONMESH_FRAME_DUMP"); s && *s) o.frameDump = s;
  return o;
}

int32_t ZvHost_SoftKeyBarHeight(int32_t hostWidth) {
  return hostWidth >= ZV_HOST_WIDTH ? 52 : 26;
}

ZvHostShape ZvHost_ShapeForWindow(int32_t windowWidth, int32_t windowHeight, int32_t pinnedWidth,
                                  int32_t pinnedHeight) {
  ZvHostShape s;
  if (pinnedWidth > 0 && pinnedHeight > 0) {
    s.hostWidth = pinnedWidth;
    s.hostHeight = pinnedHeight;
  } else if (windowWidth < ZV_HOST_WIDTH ||
             windowHeight < ZV_HOST_HEIGHT + ZvHost_SoftKeyBarHeight(ZV_HOST_WIDTH)) {
    s.hostWidth = ZV_HOST_SMALL_WIDTH;
    s.hostHeight = ZV_HOST_SMALL_HEIGHT;
  }
  s.placement = PfWindow_Place(s.hostWidth, s.hostHeight + ZvHost_SoftKeyBarHeight(s.hostWidth),
                               windowWidth, windowHeight);
  return s;
}

int ZvHost_Run(ZvContext* zv, QelContext* qel, ZvWidget_AppAdaptor* root, const char* productName,
               const ZvHostOptions* options) {
  const std::string product = productName ? productName : "";
  const ZvHostOptions o = options ? *options : ZvHostOptions_FromEnvironment();

  // One program per storage root; also one window per process.
  PfFileLock lock;
  const std::string lockPath = LockPath();
  if (!lockPath.empty()) {
    ZvFile_CreateParentDirectories(lockPath.c_str());
    std::string why;
    const PfFileLock::Result r = lock.TryLock(lockPath.c_str(), &why);
    if (r == PfFileLock::kBusy) {
      std::fprintf(stderr, "%s is already running\n", product.c_str());
      ForgetRoot(root);
      return ZV_HOST_RUN_ALREADY_RUNNING;
    }
    // Either way the program runs: from read-only media it plays what is
    // there.
    if (r == PfFileLock::kReadOnly)
      std::fprintf(stderr, "tonmesh: the storage root %s cannot be written (%s): nothing will be "
                   "saved\n", ZvFile_GetStorageRoot().c_str(), why.c_str());
    if (r == PfFileLock::kError)
      std::fprintf(stderr, "tonmesh: cannot lock %s (%s): a second Tonmesh on this storage root "
                   "would not be noticed\n", lockPath.c_str(), why.c_str());
  }
  if (g.running.exchange(true)) {
    std::fprintf(stderr, "%s is already running\n", product.c_str());
    ForgetRoot(root);
    return ZV_HOST_RUN_ALREADY_RUNNING;
  }

  g.hostW = o.hostWidth > 0 ? o.hostWidth : ZV_HOST_WIDTH;
  g.hostH = o.hostHeight > 0 ? o.hostHeight : ZV_HOST_HEIGHT;
  g.barH = ZvHost_SoftKeyBarHeight(g.hostW);
  g.pinnedHost = o.pinnedHost;
  g.pendingWindowW = 0;
  g.pendingWindowH = 0;
  g.frameDump = o.frameDump;
  g.closing.store(false);
  g.uiModalDepth = 0;
  g.penInBar = false;
  g.minimised = false;
  g.pendingDigit = -1;
  g.ticks.store(0);
  g.paints.store(0);
  g.presents.store(0);
  g.zv = zv;
  g.qel.store(qel);
  g.uiThread.store(std::this_thread::get_id());
  // The window starts with two empty soft keys and no callback.
  ZvHost_SetSoftKeyLabels(nullptr, nullptr, 0, 0, nullptr, 0, nullptr);

  PfWindowSpec shape;
  shape.title = product.c_str();
  shape.width = g.hostW;
  shape.height = g.hostH + g.barH;
  shape.zoom = o.zoom;
  shape.minWidth = ZV_HOST_SMALL_WIDTH;
  shape.minHeight = ZV_HOST_SMALL_HEIGHT + ZvHost_SoftKeyBarHeight(ZV_HOST_SMALL_WIDTH);
  std::string why;
  SetWindow(PfWindow_Open(&shape, &why));
  if (!g.window) {
    std::fprintf(stderr, "%s: no window could be opened: %s\n", product.c_str(), why.c_str());
    ForgetRoot(root);
    g.qel.store(nullptr);
    g.uiThread.store(std::thread::id());
    g.running.store(false);
    return ZV_HOST_RUN_FAILED;
  }
  if (zv) zv->mainWindow = g.window;
  // A signal wakes the loop at once: idle, it waits up to a second for input.
  PfSignals_Install(ZvHost_WakeWindow);
  ZvGlobalPaintMutex_Create();
  g.painter = new (std::nothrow) ZvHostSurface_Msmobile;
  if (g.painter) g.painter->Init(nullptr, nullptr);
  g.barFont = NewFont(g.barH / 2 - 3);
  g.bar.Create(g.hostW, g.barH);

  // The first frame, before the application starts.
  DrawLoadingFrame();
  if (!g.loading.IsEmpty())
    PfWindow_Update(g.window, 0, 0, g.hostW, g.hostH, g.loading.pixels.data(), g.hostW);
  DrawBar();
  Present();
  g.nextTick = PfClock_MonotonicMs() + kTickMs;

  int result = ZV_HOST_RUN_DONE;
  auto* component = new (std::nothrow) Zv2dComponent_Msmobile;
  if (component) g.component.store(component);
  std::string failure;
  if (!component ||
      !component->Init(g.window, root, g.hostW, g.hostH, zv, &g.loading, &failure)) {
    if (!component) ForgetRoot(root);
    if (failure.empty()) failure = "the window's drawing surface could not be made";
    std::fprintf(stderr, "%s: %s\n", product.c_str(), failure.c_str());
    result = ZV_HOST_RUN_FAILED;
  } else {
    if (qel) {
      ZvCallback_Set(&qel->softKeyCallback, ZvHost_SoftKeySlot,
                     reinterpret_cast<intptr_t>(g.window));
      // Whatever the start put on top of the stack (a synth screen the last
      // run was left in) set its keys before there was a bar to show them.
      ZvMutexLock lock(qel->dialogs.Mutex());
      if (auto* top = dynamic_cast<QelStackDialog*>(qel->GetTopDialog())) top->SetSoftKeys();
    }
    if (g.pendingWindowW > 0) ApplyWindowSize(g.pendingWindowW, g.pendingWindowH);
    while (!g.closing.load()) ZvHost_PumpOnce();
    if (!g.frameDump.empty()) ZvHost_WriteFrameDump(component->BackBuffer(), g.frameDump.c_str());
  }

  g.component.store(nullptr);
  delete component;  // joins the thread, releases the tree, then the adaptor
  if (qel && qel->softKeyCallback.function == ZvHost_SoftKeySlot)
    ZvCallback_Set(&qel->softKeyCallback, nullptr, 0);
  ZvHost_SetSoftKeyLabels(nullptr, nullptr, 0, 0, nullptr, 0, nullptr);
  // Nothing can measure or paint any more: fonts and the paint mutex go.
  if (g.barFont) g.barFont->Release();
  g.barFont = nullptr;
  if (g.painter) g.painter->Release();
  g.painter = nullptr;
  g.bar.Clear();
  g.loading.Clear();
  ZvGlobalPaintMutex_Destroy();
  PfSignals_Restore();
  if (zv && zv->mainWindow == g.window) zv->mainWindow = nullptr;
  PfWindow* window = g.window;
  SetWindow(nullptr);
  PfWindow_Close(window);
  g.qel.store(nullptr);
  g.zv = nullptr;
  g.uiThread.store(std::thread::id());
  // Nothing of this run is left for the next one (or for boxes asked with
  // no window at all): the window is gone, not closing.
  g.closing.store(false);
  g.running.store(false);
  return result;
}

void ZvHost_PumpOnce() {
  if (!g.window) return;
  uint64_t now = PfClock_MonotonicMs();
  const int32_t wait = !TickWanted()       ? ZV_HOST_IDLE_WAIT_MS
                       : g.nextTick > now ? static_cast<int32_t>(g.nextTick - now)
                                          : 0;
  PfWindowEvent e;
  if (PfWindow_WaitEvent(g.window, &e, wait)) {
    HandleWindowEvent(e);
    // Whatever else is waiting, within reason: a flood of pen moves must not
    // hold the tick back.
    for (int n = 0; n < kMaxEventsPerPass && PfWindow_WaitEvent(g.window, &e, 0); ++n)
      HandleWindowEvent(e);
  }
  HandleSignals();
  now = PfClock_MonotonicMs();
  if (now >= g.nextTick) {
    g.nextTick += kTickMs;
    // After a stall the ticks restart from now instead of racing to catch up.
    if (g.nextTick <= now) g.nextTick = now + kTickMs;
    Tick();
  }
}

void ZvHost_RunUiModalLoop(const std::function<bool()>& finished) {
  ++g.uiModalDepth;
  while (!finished() && !g.closing.load()) {
    ZvHost_PumpOnce();
    Zv2dComponent_Msmobile* c = g.component.load();
    if (c && c->GetHost()) {
      c->GetHost()->DeliverMessagesOfCode(ZV_MESSAGE_WINDOW_RESIZED);
      c->GetHost()->ProcessEvents(finished);
    }
  }
  --g.uiModalDepth;
}

int ZvHost_OnTimer(Zv2dComponent_Msmobile* component, int32_t timerId) {
  ZvHostSurface_Msmobile* host = component ? component->GetHost() : nullptr;
  if (!host || !host->GetRootWidget()) return 1;
  if (host->GetQuitState() == 1) {
    host->SetQuitState(2);
    return 0;
  }
  // Not while a box on this thread waits inside a tick or the start-up.
  if (ZvWidget_AppAdaptor* root = component->GetRoot(); root && g.uiModalDepth == 0)
    root->OnTick(host, timerId);
  return 1;
}

void ZvHost_SetSoftKeyLabels(void*, ZvSoftKeyCallback callback, intptr_t context, int32_t leftId,
                             const char* leftLabel, int32_t rightId, const char* rightLabel) {
  std::lock_guard<std::mutex> l(g.softLock);
  g.callback = callback;
  g.callbackContext = context;
  g.leftId = leftId;
  g.rightId = rightId;
  CopyLabel(g.left, leftLabel);
  CopyLabel(g.right, rightLabel);
  g.softKeysDirty = true;
  ZvHost_WakeWindow();
}

intptr_t ZvHost_SoftKeySlot(intptr_t window, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                            intptr_t a5, intptr_t a6) {
  ZvHost_SetSoftKeyLabels(reinterpret_cast<void*>(window), reinterpret_cast<ZvSoftKeyCallback>(a1),
                          a2, static_cast<int32_t>(a3), reinterpret_cast<const char*>(a4),
                          static_cast<int32_t>(a5), reinterpret_cast<const char*>(a6));
  return 0;
}

void ZvHost_DeliverSoftKey(int side) {
  ZvSoftKeyCallback cb;
  intptr_t ctx;
  int32_t id;
  char label[ZV_SOFTKEY_LABEL_MAX + 1];
  {
    std::lock_guard<std::mutex> l(g.softLock);
    cb = g.callback;
    ctx = g.callbackContext;
    id = side ? g.rightId : g.leftId;
    std::memcpy(label, side ? g.right : g.left, sizeof label);
  }
  if (cb) cb(ctx, id, label);
}

ZvHostSoftKeys ZvHost_GetSoftKeys() {
  std::lock_guard<std::mutex> l(g.softLock);
  ZvHostSoftKeys k;
  k.callback = g.callback;
  k.context = g.callbackContext;
  k.leftId = g.leftId;
  k.rightId = g.rightId;
  k.left = g.left;
  k.right = g.right;
  return k;
}

void ZvHost_WakeWindow() {
  std::lock_guard<std::mutex> l(g.wakeLock);
  if (g.window) PfWindow_Wake(g.window);
}

intptr_t ZvHost_OnPhoneStatus(int32_t status) {
  QelContext* qel = g.qel.load();
  if (!qel || !(status & 0x10000)) return 0;
  return qel->ActivateTopView(0, status);
}

Zv2dComponent_Msmobile* ZvHost_GetComponent() { return g.component.load(); }

QelContext* ZvHost_GetAppContext() { return g.qel.load(); }

bool ZvHost_IsUiThread() {
  return g.running.load() && g.uiThread.load() == std::this_thread::get_id();
}

bool ZvHost_IsClosing() { return g.closing.load(); }

ZvHostStats ZvHost_GetStats() {
  ZvHostStats s;
  s.ticks = g.ticks.load();
  s.paints = g.paints.load();
  s.presents = g.presents.load();
  return s;
}

bool ZvHost_WriteFrameDump(const ZvBackBuffer565& b, const char* path) {
  if (b.IsEmpty() || !path || !*path) return false;
  uint8_t levels5[32];
  uint8_t levels6[64];
  PfWindow_ChannelLevels(g.window, levels5, levels6);
  std::vector<uint8_t> rgb(static_cast<size_t>(b.width) * b.height * 3);
  size_t i = 0;
  for (uint16_t p : b.pixels) {
    rgb[i++] = levels5[p >> 11];
    rgb[i++] = levels6[(p >> 5) & 63];
    rgb[i++] = levels5[p & 31];
  }
  std::vector<uint8_t> png;
  if (ZvPng_Encode(rgb.data(), b.width, b.height, 3, &png) != ZV_OK) return false;
  ZvStream_ReadOnly_MemoryBlock* s = ZvStream_ReadOnly_MemoryBlock::Create(png.data(), png.size(), 0);
  if (!s) return false;
  const ZvResult r = ZvWriteStreamToFile(s, path, 65536);
  s->Release();
  return r == ZV_OK;
}
