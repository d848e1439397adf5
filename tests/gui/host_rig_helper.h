#pragma once
// The program window in tests: ZvHost_Run on a thread of its own (which
// becomes the UI thread) with the headless window backend, a temporary
// storage root, the two contexts with the toolkit's host objects, and a root
// widget that records what reaches it and runs the test's actions on the
// component thread. Input goes in as the window would report it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zv_context.h"
#include "gui/msmobile/zv_back_buffer565.h"
#include "gui/msmobile/zv_host.h"
#include "gui/zv_host_surface.h"
#include "gui/zv_widget.h"
#include "mixer/qel_context.h"
#include "platform/pf_window.h"
#include "tests/foundation/zv_temp_folder.h"

// Records keys and pens (component thread) and runs, for a character key,
// the action the test bound to it.
class ScriptRoot : public ZvWidget_AppAdaptor {
 public:
  explicit ScriptRoot(ZvContext* context) : ZvWidget_AppAdaptor(context) {}
  ~ScriptRoot() override;

  // Runs attachAction (UI thread) and answers attachResult.
  int Attach(ZvHostSurface* host) override;
  void Paint(ZvGraphicsContext* gc) override;
  int HandleEvent(ZvKeyEvent* event) override;
  int OnPointerDown(ZvMouseEvent* event) override;
  int OnPointerUp(ZvMouseEvent* event) override;
  int OnPointerMove(ZvMouseEvent* event) override;
  void OnTick(ZvHostSurface* host, int32_t timerId) override;
  bool WantsEveryTick() const override { return everyTick; }
  void HandleMessage(ZvMessage* message) override;

  // "message:CODE", "key:32000", "down:50,50", "down2:10,10" (double), "move:3,4:1", "up:..".
  std::vector<std::string> Log();
  size_t LogSize();

  // Set before the run.
  std::function<void()> attachAction;
  int attachResult = 1;
  bool attachFailsBeforeCounting = false;  // answers 0 without ZvBase::Init
  std::function<void(ZvHostSurface*)> tickAction;
  // Runs on the UI thread in every paint of the root.
  std::function<void()> paintAction;
  bool everyTick = true;  // false: ticked only while the host asks for it
  // Runs on the component thread when the character key arrives.
  std::map<int32_t, std::function<void()>> keyActions;
  uint32_t colour = 0x00EEEEEE;
  std::atomic<bool>* destroyed = nullptr;

 private:
  void Add(const std::string& entry);
  std::mutex logLock_;
  std::vector<std::string> log_;
};

class HostRun {
 public:
  // Resets and selects the headless window; nothing runs yet.
  HostRun();
  // Closes a window still open and joins (a run that does not end within
  // 60 s aborts the test program).
  ~HostRun();
  HostRun(const HostRun&) = delete;
  HostRun& operator=(const HostRun&) = delete;

  // Starts ZvHost_Run with root (made with new) on the UI thread.
  void Start(ZvWidget_AppAdaptor* root, const ZvHostOptions& options = ZvHostOptions{});
  // Waits until pred holds, polling; false after ms (generous: a loaded
  // machine may keep the window's thread waiting).
  static bool WaitFor(const std::function<bool()>& pred, int ms = 60000);
  // Waits until the window has ticked n more times.
  static bool WaitTicks(uint64_t n, int ms = 60000);
  // Waits for ZvHost_Run to return; false (still running) after ms.
  bool Join(int ms = 60000);
  int Result() const { return result_.load(); }
  bool Finished() const { return finished_.load(); }

  // Input as the window reports it (window pixels).
  static void Key(int32_t key);
  static void Text(const char* utf8);
  static void Down(int32_t x, int32_t y, int32_t clicks = 1);
  static void Up(int32_t x, int32_t y);
  static void Move(int32_t x, int32_t y, bool held);
  static void Close();

  ZvTempFolder folder{true};
  ZvContext zv;
  QelContext qel;

 private:
  std::thread ui_;
  std::atomic<bool> finished_{false};
  std::atomic<int> result_{-1};
};

// The last presented frame's RGB565 pixel at (x, y), or -1 when nothing was
// presented or the point lies outside.
int32_t FramePixel(int32_t x, int32_t y);
// The RGB565 form of a colour, to compare with FramePixel.
inline int32_t Rgb565(uint32_t colour) { return ZvRgb565_FromColour(colour); }
