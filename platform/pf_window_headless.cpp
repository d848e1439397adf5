// The headless backend: no display at all. The frame lives in memory, every
// present is counted and kept, and the input comes from a script that tests
// fill from any thread. The script and the record are process-wide, like the
// one program window, and outlive the window so a test can read them after
// the host has closed it.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/pf_window.h"

namespace {

// Process-wide state behind the one headless window. Test threads and the window's thread both
// reach it, so each function here takes m before touching a field. cv is notified after a script
// push or a wake.
struct Headless {
  std::mutex m;
  std::condition_variable cv;
  std::deque<PfWindowEvent> script;
  bool woken = false;  // PfWindow_Wake since the last wait
  int32_t desktopW = 1280;
  int32_t desktopH = 1024;
  int32_t openFailures = 0;
  PfWindowHeadlessHook hook = nullptr;
  void* hookUser = nullptr;
  bool open = false;
  PfWindowSpec shape;
  std::string title;
  int32_t zoom = 1;
  PfWindowPlacement placement;
  std::vector<uint16_t> pending;  // what the next present shows
  std::vector<uint16_t> shown;    // the last presented frame
  int32_t shownW = 0;             // and its size
  int32_t shownH = 0;
  bool anyShown = false;
  uint64_t presents = 0;
};

// Built on first use, and the language makes that first call thread-safe, so a test can fill the
// script before a window exists.
Headless& State() {
  static Headless s;
  return s;
}

bool HeadlessOpen(PfWindow* window) {
  Headless& s = State();
  std::lock_guard<std::mutex> g(s.m);
  // Checked before the open flag, so each refused attempt uses up one planned failure and changes
  // nothing else here.
  if (s.openFailures > 0) {
    --s.openFailures;
    window->error = "no display (headless open refused)";
    return false;
  }
  if (s.open) {
    window->error = "a window is open already";
    return false;
  }
  window->zoom = PfWindow_FitZoom(window->shape.zoom, window->shape.width, window->shape.height,
                                  s.desktopW, s.desktopH);
  s.open = true;
  s.shape = window->shape;
  s.title = window->title;
  // The pointer leads into the PfWindow's own string, which this record outlives; s.title keeps
  // the text instead.
  s.shape.title = nullptr;
  s.zoom = window->zoom;
  s.placement = PfWindow_Place(window->shape.width, window->shape.height,
                               window->shape.width * window->zoom,
                               window->shape.height * window->zoom);
  s.pending.assign(static_cast<size_t>(window->shape.width) * window->shape.height, 0);
  // A new window starts with no presented frame, while the script and the present count carry over
  // from before.
  s.shown.clear();
  s.anyShown = false;
  return true;
}

void HeadlessClose(PfWindow*) {
  Headless& s = State();
  std::lock_guard<std::mutex> g(s.m);
  s.open = false;
}

bool HeadlessWaitEvent(PfWindow*, PfWindowEvent* out, int32_t timeoutMs) {
  Headless& s = State();
  std::unique_lock<std::mutex> lock(s.m);
  // The predicate covers spurious wakeups, and a timeout of 0 or less never sleeps.
  if (s.script.empty() && timeoutMs > 0 && !s.woken)
    s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                  [&s] { return !s.script.empty() || s.woken; });
  // A wake is used up only once the script is empty. With two events queued and a wake set, two
  // calls return the events, the third returns false at once, and the fourth waits again.
  if (s.script.empty()) {
    s.woken = false;
    return false;
  }
  *out = s.script.front();
  s.script.pop_front();
  return true;
}

void HeadlessWake(PfWindow*) {
  Headless& s = State();
  {
    // Setting the flag under the lock keeps a wake from falling between the waiter's check and its
    // sleep.
    std::lock_guard<std::mutex> g(s.m);
    s.woken = true;
  }
  s.cv.notify_all();
}

// Does no clipping: the rectangle must already lie inside the frame. Offsets count pixels, so in a
// frame 320 wide, x 10, y 2 and r 1 give index 3 * 320 + 10 = 970; only the byte count is doubled.
void HeadlessUpdate(PfWindow* window, int32_t x, int32_t y, int32_t w, int32_t h,
                    const uint16_t* pixels, int32_t pitch) {
  Headless& s = State();
  std::lock_guard<std::mutex> g(s.m);
  const int32_t fw = window->shape.width;
  for (int32_t r = 0; r < h; ++r) {
    std::memcpy(&s.pending[static_cast<size_t>(y + r) * fw + x],
                pixels + static_cast<size_t>(r) * pitch, static_cast<size_t>(w) * 2);
  }
}

void HeadlessPresent(PfWindow*) {
  Headless& s = State();
  PfWindowHeadlessHook hook;
  void* user;
  uint64_t n;
  {
    std::lock_guard<std::mutex> g(s.m);
    // Copied rather than swapped, because the next update may redraw just a part and relies on the
    // rest still being in pending.
    s.shown = s.pending;
    s.shownW = s.shape.width;
    s.shownH = s.shape.height;
    s.anyShown = true;
    n = ++s.presents;
    hook = s.hook;
    user = s.hookUser;
  }
  // Called after the lock is released, so the hook may use the PfWindowHeadless functions, which
  // lock the same non-recursive mutex.
  if (hook) hook(user, n);
}

// Expects the new shape and placement to be set in window already. The shown frame keeps its old
// size until the next present, which is why shownW and shownH are stored apart from shape.
bool HeadlessReshape(PfWindow* window) {
  Headless& s = State();
  std::lock_guard<std::mutex> g(s.m);
  s.shape.width = window->shape.width;
  s.shape.height = window->shape.height;
  s.zoom = window->placement.zoom;
  s.placement = window->placement;
  s.pending.assign(static_cast<size_t>(window->shape.width) * window->shape.height, 0);
  return true;
}

// ChannelLevels stays null, which selects the repeated-bits levels.
bool HeadlessInit(PfWindowDriverImpl* impl) {
  impl->Open = HeadlessOpen;
  impl->Close = HeadlessClose;
  impl->WaitEvent = HeadlessWaitEvent;
  impl->Update = HeadlessUpdate;
  impl->Present = HeadlessPresent;
  impl->Wake = HeadlessWake;
  impl->Reshape = HeadlessReshape;
  return true;
}

}  // namespace

const PfWindowBootStrap kPfWindowBootHeadless = {"headless", "in-memory frame, scripted input",
                                                 HeadlessInit};

void PfWindowHeadless_PushEvent(const PfWindowEvent& event) {
  Headless& s = State();
  {
    std::lock_guard<std::mutex> g(s.m);
    s.script.push_back(event);
  }
  s.cv.notify_all();
}

void PfWindowHeadless_PushMinimize(bool minimised) {
  PfWindowEvent e;
  e.type = minimised ? PF_WINDOW_MINIMIZE : PF_WINDOW_RESTORE;
  PfWindowHeadless_PushEvent(e);
}

// Only queues the event; the recorded shape and placement change when HeadlessReshape runs.
void PfWindowHeadless_PushResize(int32_t width, int32_t height) {
  PfWindowEvent e;
  e.type = PF_WINDOW_RESIZE;
  e.x = width;
  e.y = height;
  PfWindowHeadless_PushEvent(e);
}

// An open window stays open, and its shape, title, zoom, placement and pending pixels are kept.
void PfWindowHeadless_Reset() {
  Headless& s = State();
  std::lock_guard<std::mutex> g(s.m);
  s.script.clear();
  s.desktopW = 1280;
  s.desktopH = 1024;
  s.openFailures = 0;
  s.hook = nullptr;
  s.hookUser = nullptr;
  s.presents = 0;
  s.shown.clear();
  s.anyShown = false;
}

// Read at the next open; a window already open keeps its zoom.
void PfWindowHeadless_SetDesktop(int32_t width, int32_t height) {
  Headless& s = State();
  std::lock_guard<std::mutex> g(s.m);
  s.desktopW = width;
  s.desktopH = height;
}

void PfWindowHeadless_FailNextOpens(int32_t n) {
  Headless& s = State();
  std::lock_guard<std::mutex> g(s.m);
  // Replaces any failures still left rather than adding to them.
  s.openFailures = n;
}

void PfWindowHeadless_SetPresentHook(PfWindowHeadlessHook hook, void* user) {
  Headless& s = State();
  std::lock_guard<std::mutex> g(s.m);
  s.hook = hook;
  s.hookUser = user;
}

uint64_t PfWindowHeadless_PresentCount() {
  Headless& s = State();
  std::lock_guard<std::mutex> g(s.m);
  return s.presents;
}

bool PfWindowHeadless_CopyFrame(std::vector<uint16_t>* pixels, int32_t* width, int32_t* height) {
  Headless& s = State();
  std::lock_guard<std::mutex> g(s.m);
  if (!s.anyShown) return false;
  if (pixels) *pixels = s.shown;
  if (width) *width = s.shownW;
  if (height) *height = s.shownH;
  return true;
}

bool PfWindowHeadless_IsOpen() {
  Headless& s = State();
  std::lock_guard<std::mutex> g(s.m);
  return s.open;
}

bool PfWindowHeadless_OpenedSpec(PfWindowSpec* shape, std::string* title, int32_t* zoom) {
  Headless& s = State();
  std::lock_guard<std::mutex> g(s.m);
  // Width 0 means no window has opened yet; closing or resetting does not bring it back to 0.
  if (s.shape.width == 0) return false;
  if (shape) *shape = s.shape;
  if (title) *title = s.title;
  if (zoom) *zoom = s.zoom;
  return true;
}

bool PfWindowHeadless_Placement(PfWindowPlacement* placement) {
  Headless& s = State();
  std::lock_guard<std::mutex> g(s.m);
  if (s.shape.width == 0) return false;
  if (placement) *placement = s.placement;
  return true;
}
