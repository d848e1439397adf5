#pragma once
// ZvWidget: a node of the retained widget tree painted into the host
// surface's back buffer, and ZvWidget_AppAdaptor, the root an application
// derives. Input reaches widgets on the component thread through the host
// surface (gui/zv_host_surface.h); painting runs on the UI thread.
//
// Ownership: a parent holds one reference on each child (AddChild takes over
// the caller's reference; the destructor releases the children), the host
// surface one on the root. The parent pointer is not a reference.

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "foundation/zv_base.h"
#include "foundation/zv_mutex.h"
#include "foundation/zv_string.h"

class ZvContext;
class ZvGraphicsContext;
class ZvHostSurface;
class ZvKeyEvent;
class ZvMessage;
class ZvMouseEvent;

struct ZvSize {
  int32_t width = 0;
  int32_t height = 0;
};

struct ZvPoint {
  int32_t x = 0;
  int32_t y = 0;
};

class ZvWidget : public ZvBase {
 public:
  ZvWidget();
  // Leaves the host's lists, releases every child and leaves its parent.
  ~ZvWidget() override;

  // A plain widget attached to host, or null.
  static ZvWidget* Create(ZvHostSurface* host);

  // When this is the last reference, the widget's hit-list entry is cleared
  // first, so a hit test never reaches a dying widget, and it is freed under
  // the host's paint lock.
  void Release() override;
  const char* GetClassName() const override { return "ZvWidget"; }

  // Second phase of creation: count 1, store the host, mark its hit list
  // dirty. 1, or 0 on failure.
  virtual int Attach(ZvHostSurface* host);
  virtual void SetSize(const ZvSize& size);
  // Nothing when unchanged; else store and invalidate itself and the parent.
  virtual void SetSize(int32_t width, int32_t height);
  virtual ZvSize GetSize() const;
  // Asks the host for a repaint (there is no dirty region).
  virtual void Invalidate();
  // Draws the widget at (0, 0) of the context; the base draws nothing.
  virtual void Paint(ZvGraphicsContext* gc);
  virtual int IsEnabled();
  // Pointer handlers: non-zero when handled (the base handles nothing).
  virtual int OnPointerMove(ZvMouseEvent* event);
  virtual int OnPointerDown(ZvMouseEvent* event);
  virtual int OnPointerUp(ZvMouseEvent* event);
  virtual int OnPointerDoubleTap(ZvMouseEvent* event);
  virtual int HasFocus();
  virtual void OnFocusLost();
  // Takes the host's focus; the previous holder gets OnFocusLost.
  virtual void SetFocus();
  // The keys come back to this widget because the screen or box over it
  // closed: the part of it that takes keys gets the focus (the base takes it
  // itself).
  virtual void TakeKeysBack();
  virtual ZvWidget* GetFocus();
  // Key handlers: non-zero when handled (the base handles nothing).
  virtual int HandleEvent(ZvKeyEvent* event);
  virtual int HandleKeyOther(ZvKeyEvent* event);
  virtual int NotifyTarget(intptr_t argument);
  virtual int WantsTargetNotify();
  virtual void HandleMessage(ZvMessage* message);
  virtual const char* GetName();
  virtual void SetName(const char* name);
  // The application's activation hook (a view coming back on top, the
  // phone status); 0 in the base.
  virtual intptr_t Activate(intptr_t a, intptr_t b);
  // "" in the base.
  virtual const char* GetText();
  virtual void SetSoftKeys();

  // Inserts child (taking over the caller's reference) before the first
  // child with a greater z-order, so equal z-orders keep insertion order.
  void AddChild(ZvWidget* child, int32_t z);
  // Unlinks child; its reference passes to the caller. 1 when it was a child.
  int RemoveChild(ZvWidget* child);
  // Relative position; the absolute positions of the subtree follow.
  void SetPosition(int32_t x, int32_t y);
  // SetPosition, then invalidate itself and the parent.
  void SetPositionPoint(const ZvPoint& p);
  void OffsetBounds(int32_t dx, int32_t dy, int32_t dw, int32_t dh);
  void SetVisible(int visible);
  void SetTransparent(int transparent);
  void SetEnabled(int enabled);

  ZvHostSurface* GetHost() const { return host_; }
  ZvWidget* GetParent() const { return parent_.load(); }
  // Whether this widget is ancestor or lies anywhere below it.
  bool IsWithin(const ZvWidget* ancestor) const;
  int32_t GetX() const { return relX_.load(); }
  int32_t GetY() const { return relY_.load(); }
  int32_t GetAbsX() const { return absX_.load(); }
  int32_t GetAbsY() const { return absY_.load(); }
  int32_t GetWidth() const { return width_.load(); }
  int32_t GetHeight() const { return height_.load(); }
  int32_t GetZOrder() const { return zOrder_; }
  bool IsVisible() const { return visible_.load() != 0; }
  bool IsTransparent() const { return transparent_.load() != 0; }
  // The enabled byte alone (IsEnabled may be overridden).
  bool IsEnabledFlag() const { return enabled_.load() != 0; }
  // Guards the child list; the host's paint and hit-list walks take it.
  ZvMutex& Lock() { return lock_; }
  // A copy of the children in z-order, each with one reference the caller
  // releases (a walk that calls out must not hold the lock).
  std::deque<ZvWidget*> CopyChildren();

 private:
  friend class ZvHostSurface;

  // Absolute position of this widget from the parent's, and of its subtree.
  void UpdateAbsolute();
  // Children in z-order under the lock (for the host's walks).
  const std::deque<ZvWidget*>& Children() const { return children_; }

  ZvHostSurface* host_ = nullptr;
  ZvMutex lock_;
  std::deque<ZvWidget*> children_;
  // Read by the paint on the UI thread while handlers on the component
  // thread change them: atomics, so a half-written value is never seen.
  std::atomic<int32_t> relX_{0};
  std::atomic<int32_t> relY_{0};
  std::atomic<int32_t> absX_{0};
  std::atomic<int32_t> absY_{0};
  std::atomic<int32_t> width_{1};
  std::atomic<int32_t> height_{1};
  int32_t zOrder_ = 0;
  std::atomic<uint8_t> visible_{1};
  std::atomic<uint8_t> transparent_{0};
  std::atomic<ZvWidget*> parent_{nullptr};
  std::atomic<uint8_t> enabled_{1};
  ZvString name_;
};

// The root widget an application derives.
class ZvWidget_AppAdaptor : public ZvWidget {
 public:
  // resources: the context from which the GUI adaptor loads files.
  explicit ZvWidget_AppAdaptor(ZvContext* resources = nullptr) : resources_(resources) {}
  const char* GetClassName() const override { return "ZvWidget_AppAdaptor"; }
  // Called by the window timer every 20 ms on the UI thread.
  virtual void OnTick(ZvHostSurface* host, int32_t timerId);
  // UI thread: a paint of the tree is on the screen now (the window has
  // shown it).
  virtual void OnFramePresented() {}
  // False for a root whose OnTick has nothing to do: the window then ticks
  // only while a paint or another request of the host waits.
  virtual bool WantsEveryTick() const { return true; }
  // The context the GUI adaptor is built on.
  virtual ZvContext* GetGuiAdaptorInfo();
  // After a failed Attach: what failed, in a few words for the one line the
  // program ends with.
  virtual std::string GetStartFailure() const { return "the application did not start"; }

 private:
  ZvContext* resources_;
};
