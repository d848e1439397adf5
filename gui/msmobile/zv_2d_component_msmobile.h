#pragma once
// Zv2dComponent_Msmobile: binds the program window to the widget world. It
// owns the RGB565 back buffer, the GUI adaptor, the host surface and the
// root widget, turns the window's pen and key input into queued events, and
// runs the component thread "Component_Msmobile", which delivers those events
// and the posted messages to the widgets. Painting and input translation run
// on the UI thread (the window's); every widget handler runs on the
// component thread.
//
// Teardown (the destructor): the host surface is told to shut down first
// (shutdown byte, quit state 2, posted messages dropped), so a modal loop on
// the component thread leaves; then the thread is joined, the root and the
// host surface are released, and the adaptor last.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "foundation/zv_thread.h"
#include "gui/msmobile/zv_back_buffer565.h"
#include "gui/msmobile/zv_gui_adaptor_msmobile.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"
#include "gui/zv_widget.h"

class PfWindow;
class ZvContext;

// A pen position in host-area pixels and whether the pen is down.
struct ZvPointerRecord {
  int32_t x = 0;
  int32_t y = 0;
  uint8_t penHeld = 0;
};

// The key code of the action key (d-pad centre), one of the two sources of
// ZV_KEY_ACTION.
constexpr int32_t ZV_VKEY_ACTION = 134;

class Zv2dComponent_Msmobile {
 public:
  Zv2dComponent_Msmobile() = default;
  // The teardown (Shutdown).
  virtual ~Zv2dComponent_Msmobile();
  Zv2dComponent_Msmobile(const Zv2dComponent_Msmobile&) = delete;
  Zv2dComponent_Msmobile& operator=(const Zv2dComponent_Msmobile&) = delete;

  // UI thread: paints the tree into the back buffer under the global paint
  // mutex and copies the host area into the window's frame (shown by the
  // next present).
  virtual void Paint();
  // Sizes the root to the host area and asks for a repaint.
  virtual void Resize();
  // UI thread, the window took a new host area: the back buffer (black until
  // the next paint) and the host surface take its size, and the root hears
  // of it on the component thread (ZV_MESSAGE_WINDOW_RESIZED).
  void ResizeHostArea(int32_t width, int32_t height);
  virtual void OnMouseDown(const ZvPointerRecord& p);
  // The second press of a double click: a pen-down with the double byte.
  virtual void OnDoubleClick(const ZvPointerRecord& p);
  virtual void OnMouseUp(const ZvPointerRecord& p);
  virtual void OnMouseMove(const ZvPointerRecord& p);
  virtual void OnMouseDrag(const ZvPointerRecord& p);
  // A virtual key by the host's key table; keys outside it are dropped.
  virtual void OnKeyDown(int32_t virtualKey);
  // A typed character; carriage return is the action key's other source.
  virtual void OnChar(int32_t character);
  // The component thread's loop.
  virtual void ThreadMain(ZvThread_Msmobile* thread);

  // UI thread. Creates the back buffer (a copy of initial when given, else
  // black), the adaptor on the root's resources (else on fallback), the host
  // surface of width x height, attaches the root and starts the thread. The
  // root passes to the component. 0 when the buffer, the adaptor or the host
  // surface cannot be made, or the root's attach fails (the root is given up
  // then; its words for what failed go to failure).
  int Init(PfWindow* window, ZvWidget_AppAdaptor* root, int32_t width, int32_t height,
           ZvContext* fallback, const ZvBackBuffer565* initial, std::string* failure = nullptr);
  // The teardown; also run by the destructor.
  void Shutdown();

  ZvHostSurface_Msmobile* GetHost() const { return host_; }
  ZvGuiAdaptor_Msmobile* GetAdaptor() const { return adaptor_; }
  // The application's root (null without one or after a failed attach).
  ZvWidget_AppAdaptor* GetRoot() const { return root_; }
  // UI thread only (the paint writes it under the global paint mutex).
  ZvBackBuffer565& BackBuffer() { return backBuffer_; }
  bool IsComponentThread() const { return threadId_.load() == std::this_thread::get_id(); }
  bool IsStopped() const { return stopped_.load() != 0; }

 private:
  void QueueKey(int32_t code);
  void QueuePointer(int32_t action, const ZvPointerRecord& p, uint8_t isDouble, uint8_t penHeld);
  // The action code from one of its two sources: the first source seen
  // keeps it for the rest of the run.
  void ActionFrom(bool carriageReturn);

  ZvGuiAdaptor_Msmobile* adaptor_ = nullptr;  // one reference
  ZvHostSurface_Msmobile* host_ = nullptr;    // one reference
  std::atomic<uint32_t> stopped_{0};
  PfWindow* window_ = nullptr;
  ZvBackBuffer565 backBuffer_;
  ZvWidget_AppAdaptor* root_ = nullptr;  // one reference
  std::atomic<uint8_t> carriageReturnSeen_{0};
  std::atomic<uint8_t> actionKeySeen_{0};
  ZvThread_Msmobile* thread_ = nullptr;
  std::atomic<std::thread::id> threadId_{};
  ZvContext* resources_ = nullptr;
};
