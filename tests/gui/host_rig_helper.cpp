/*
 * Runs the real host loop on its own thread and steers it from the test through events pushed to
 * the headless window. ScriptRoot logs what comes out at the other end and runs the test's
 * callbacks, while the test polls the log, the tick count or the finished flag through WaitFor.
 * The log is guarded by a mutex and the run's result and end are atomics, since different threads
 * touch them.
 */
#include "tests/gui/host_rig_helper.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/msmobile/zv_back_buffer565.h"
#include "gui/zv_graphics_context.h"
#include "gui/zv_text_entry.h"

ScriptRoot::~ScriptRoot() {
  if (destroyed) destroyed->store(true);
}

int ScriptRoot::Attach(ZvHostSurface* host) {
  if (attachFailsBeforeCounting) return 0;
  if (!ZvWidget_AppAdaptor::Attach(host)) return 0;
  // Focus and attachAction come only after the base class has attached; the action runs even when
  // attachResult is set to 0.
  SetFocus();
  if (attachAction) attachAction();
  return attachResult;
}

void ScriptRoot::Paint(ZvGraphicsContext* gc) {
  if (paintAction) paintAction();
  gc->FillRect(0, 0, colour, GetWidth(), GetHeight());
}

void ScriptRoot::Add(const std::string& entry) {
  std::lock_guard<std::mutex> g(logLock_);
  log_.push_back(entry);
}

// Hands out a copy, since the other thread may append as soon as the lock is released.
std::vector<std::string> ScriptRoot::Log() {
  std::lock_guard<std::mutex> g(logLock_);
  return log_;
}

size_t ScriptRoot::LogSize() {
  std::lock_guard<std::mutex> g(logLock_);
  return log_.size();
}

int ScriptRoot::HandleEvent(ZvKeyEvent* event) {
  // Logged before the bound action runs, so seeing the entry does not mean that the action has
  // finished.
  Add("key:" + std::to_string(event->keyCode));
  auto it = keyActions.find(event->keyCode);
  if (it != keyActions.end()) it->second();
  return 1;
}

int ScriptRoot::OnPointerDown(ZvMouseEvent* e) {
  Add(std::string(e->isDouble ? "down2:" : "down:") + std::to_string(e->x) + "," +
      std::to_string(e->y));
  return 1;
}

int ScriptRoot::OnPointerUp(ZvMouseEvent* e) {
  Add("up:" + std::to_string(e->x) + "," + std::to_string(e->y));
  return 1;
}

int ScriptRoot::OnPointerMove(ZvMouseEvent* e) {
  Add("move:" + std::to_string(e->x) + "," + std::to_string(e->y) + ":" +
      std::to_string(e->penHeld));
  return 1;
}

void ScriptRoot::OnTick(ZvHostSurface* host, int32_t) {
  if (tickAction) tickAction(host);
}

void ScriptRoot::HandleMessage(ZvMessage* message) {
  if (message) Add("message:" + std::to_string(message->code));
}

// ---------------------------------------------------------------------------

HostRun::HostRun() {
  PfWindowHeadless_Reset();
  PfWindow_SetDriver("headless");
  qel.Init(&zv, &ZvGui_HostFactories());
}

HostRun::~HostRun() {
  // A run never started or already joined has nothing to close. Otherwise the thread must end
  // first, as it uses this object's members and destroying a joinable std::thread terminates the
  // program.
  if (ui_.joinable()) {
    if (!Finished()) Close();
    if (!Join(60000)) {
      std::fprintf(stderr, "the window did not close within 60 s\n");
      std::abort();
    }
  }
  PfWindow_SetDriver(nullptr);
}

void HostRun::Start(ZvWidget_AppAdaptor* root, const ZvHostOptions& options) {
  ui_ = std::thread([this, root, options] {
    // The result is stored before the flag, so whoever sees Finished() reads the final Result().
    // The options are captured by copy because the caller's may be a temporary.
    result_.store(ZvHost_Run(&zv, &qel, root, "Tonmesh", &options));
    finished_.store(true);
  });
}

bool HostRun::WaitFor(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The condition is tested before the clock, so one that already holds succeeds even with ms at
  // 0.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool HostRun::WaitTicks(uint64_t n, int ms) {
  // Counts from now: at 10 ticks, n = 3 waits for 13.
  const uint64_t target = ZvHost_GetStats().ticks + n;
  return WaitFor([target] { return ZvHost_GetStats().ticks >= target; }, ms);
}

bool HostRun::Join(int ms) {
  if (!WaitFor([this] { return Finished(); }, ms)) return false;
  // The flag goes up just before the thread function returns, so the join is short. A second call
  // finds nothing to join and still answers true.
  if (ui_.joinable()) ui_.join();
  return true;
}

void HostRun::Key(int32_t key) {
  PfWindowEvent e;
  e.type = PF_WINDOW_KEY_DOWN;
  e.key = key;
  PfWindowHeadless_PushEvent(e);
}

void HostRun::Text(const char* utf8) {
  PfWindowEvent e;
  e.type = PF_WINDOW_TEXT;
  std::strncpy(e.text, utf8, sizeof e.text - 1);
  PfWindowHeadless_PushEvent(e);
}

void HostRun::Down(int32_t x, int32_t y, int32_t clicks) {
  PfWindowEvent e;
  e.type = PF_WINDOW_MOUSE_DOWN;
  e.x = x;
  e.y = y;
  e.clicks = clicks;
  PfWindowHeadless_PushEvent(e);
}

void HostRun::Up(int32_t x, int32_t y) {
  PfWindowEvent e;
  e.type = PF_WINDOW_MOUSE_UP;
  e.x = x;
  e.y = y;
  PfWindowHeadless_PushEvent(e);
}

void HostRun::Move(int32_t x, int32_t y, bool held) {
  PfWindowEvent e;
  e.type = PF_WINDOW_MOUSE_MOVE;
  e.x = x;
  e.y = y;
  e.buttonHeld = held ? 1 : 0;
  PfWindowHeadless_PushEvent(e);
}

void HostRun::Close() {
  PfWindowEvent e;
  e.type = PF_WINDOW_CLOSE;
  PfWindowHeadless_PushEvent(e);
}

int32_t FramePixel(int32_t x, int32_t y) {
  std::vector<uint16_t> px;
  int32_t w = 0, h = 0;
  if (!PfWindowHeadless_CopyFrame(&px, &w, &h) || x < 0 || y < 0 || x >= w || y >= h) return -1;
  // Pixels lie row by row: in a frame 240 wide, (3, 2) is index 483. A 16-bit value can never
  // equal the -1 of a failure.
  return px[static_cast<size_t>(y) * w + x];
}
