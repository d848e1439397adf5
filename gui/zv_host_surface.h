#pragma once
// ZvHostSurface: the root of one window's widget tree. It keeps the flat
// hit-test list, the input event queues (immediate and timed), the posted
// messages, the modal count, the quit state and the repaint request, walks
// the tree to paint it, and routes pen and key events to widgets. The window
// side queues events and messages from any thread; only the component thread
// delivers them. The drawing primitives are pure here; the software drawing
// layer (gui/msmobile/) implements them.
//
// Also here: the input events, posted messages and key codes.

#include <atomic>
#include <functional>
#include <thread>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_list.h"
#include "foundation/zv_mutex.h"
#include "gui/zv_widget.h"

class ZvGraphicsContext;
class ZvGuiAdaptor;
class ZvImage;
using ZvColour = uint32_t;

// ---------------------------------------------------------------------------
// Key codes: below 32000 a character (its UTF-16 value); from 32000 the
// keys and notifications below. Codes from ZV_KEY_TARGETED on go to the
// event's own target instead of the focused widget.

using ZvKeyCode = int32_t;

constexpr ZvKeyCode ZV_KEY_UP = 32000;
constexpr ZvKeyCode ZV_KEY_DOWN = 32001;
constexpr ZvKeyCode ZV_KEY_LEFT = 32002;
constexpr ZvKeyCode ZV_KEY_RIGHT = 32003;
constexpr ZvKeyCode ZV_KEY_PAGE_UP = 32004;
constexpr ZvKeyCode ZV_KEY_PAGE_DOWN = 32005;
constexpr ZvKeyCode ZV_KEY_ACTION = 32006;  // d-pad centre or Enter
constexpr ZvKeyCode ZV_KEY_TAB = 32007;
constexpr ZvKeyCode ZV_KEY_HOME = 32008;
constexpr ZvKeyCode ZV_KEY_END = 32009;
constexpr ZvKeyCode ZV_KEY_LIST_HOME = 32019;  // reserved; lists treat it like home
constexpr ZvKeyCode ZV_KEY_DIGIT_0 = 32022;    // keypad digits 0-9: 32022-32031
constexpr ZvKeyCode ZV_KEY_BACKSPACE = 32032;
constexpr ZvKeyCode ZV_KEY_DELETE = 32043;
constexpr ZvKeyCode ZV_KEY_ESCAPE = 32045;
constexpr ZvKeyCode ZV_KEY_SOFT_OK = 32046;
constexpr ZvKeyCode ZV_KEY_SOFT_CANCEL = 32047;
constexpr ZvKeyCode ZV_KEY_SOFT_APP1 = 32048;
constexpr ZvKeyCode ZV_KEY_SOFT_APP2 = 32049;
constexpr ZvKeyCode ZV_KEY_LIST_CHOSEN = 32050;  // posted by lists
constexpr ZvKeyCode ZV_KEY_LIST_MOVED = 32051;   // posted by lists
constexpr ZvKeyCode ZV_KEY_TEXT_ENTRY = 32052;   // posted by edit fields
constexpr ZvKeyCode ZV_KEY_COPY = 32053;         // Ctrl+C
constexpr ZvKeyCode ZV_KEY_PASTE = 32054;        // Ctrl+V
// A press of the left or right soft key, queued by the window in order
// with the other keys: what the key means is read when it is delivered,
// after every key before it has taken effect.
constexpr ZvKeyCode ZV_KEY_SOFT_PRESS_LEFT = 32055;
constexpr ZvKeyCode ZV_KEY_SOFT_PRESS_RIGHT = 32056;
constexpr ZvKeyCode ZV_KEY_TARGETED = 100000;

// ---------------------------------------------------------------------------
// Input events. The queue that receives one owns it and deletes it after
// delivery.

// Advances the process-wide event sequence counter (any thread) and returns
// the new value. Every event takes one at construction; the window side also
// advances it on pen-down and pen-up.
uint64_t ZvGuiEvent_NextSequence();

class ZvGuiEvent {
 public:
  ZvGuiEvent() : sequence(ZvGuiEvent_NextSequence()) {}
  virtual ~ZvGuiEvent() = default;
  ZvGuiEvent(const ZvGuiEvent&) = delete;
  ZvGuiEvent& operator=(const ZvGuiEvent&) = delete;

  // 0 base, 1 pointer, 2 key.
  virtual int32_t GetType() const { return 0; }

  ZvWidget* target = nullptr;  // null: route normally
  uint64_t deliveryTime = 0;   // ZvTime_NowMs milliseconds; 0 = immediate
  uint64_t sequence;
  int32_t action = 0;
};

constexpr int32_t ZV_POINTER_DOWN = 0;
constexpr int32_t ZV_POINTER_UP = 1;
constexpr int32_t ZV_POINTER_MOVE = 2;
constexpr int32_t ZV_POINTER_DOUBLE_TAP = 3;

class ZvMouseEvent : public ZvGuiEvent {
 public:
  int32_t GetType() const override { return 1; }

  int32_t x = 0;  // surface coordinates
  int32_t y = 0;
  uint8_t isDouble = 0;  // the second tap of a double tap
  uint8_t penHeld = 0;   // the pen is down during a move
  // Relative to the widget the event is being offered to (named by target).
  int32_t localX = 0;
  int32_t localY = 0;
  float scroll = 0.0f;  // a wheel's scroll amount; the host writes 0
};

class ZvKeyEvent : public ZvGuiEvent {
 public:
  int32_t GetType() const override { return 2; }

  ZvKeyCode keyCode = 0;
  // Three modifier flags, then "open the text entry" for an edit field; the
  // host's own key events carry 0 in all four.
  uint8_t flags[4] = {0, 0, 0, 0};
};

// The message codes the toolkit itself gives a meaning to; other codes are
// private between poster and target.
// A widget closed (dialogs close this way): its target hears it, then the
// widget parameter is released.
constexpr int32_t ZV_MESSAGE_CLOSED = 1;
// Ends the program. Posted without a target it requests the quit. No dialog
// sends it, so a box closing never ends the program.
constexpr int32_t ZV_MESSAGE_QUIT = 0x51554954;

// A posted message.
class ZvMessage : public ZvBase {
 public:
  const char* GetClassName() const override { return "ZvMessage"; }

  ZvHostSurface* host = nullptr;
  int32_t code = 0;
  ZvWidget* target = nullptr;
  ZvWidget* parameter = nullptr;
};

// ---------------------------------------------------------------------------

class ZvHostSurface : public ZvBase {
 public:
  ZvHostSurface();
  // Sets the shutting-down byte, releases the root and every queued event
  // and message.
  ~ZvHostSurface() override;
  const char* GetClassName() const override { return "ZvHostSurface"; }
  using ZvBase::Init;

  virtual int Init(ZvGuiAdaptor* adaptor, void* window);
  // Paints the whole tree under the paint lock.
  virtual void Paint(ZvGraphicsContext* gc);
  // 1 (and the request cleared) when a repaint was asked for, else 0.
  virtual int TakeRepaintRequest() = 0;
  // The primitives take final device coordinates; see gui/msmobile/.
  virtual void PushClip(ZvGraphicsContext* gc, int32_t x, int32_t y, int32_t w, int32_t h) = 0;
  virtual void PopClip(ZvGraphicsContext* gc) = 0;
  // The rectangle drawing is clipped to now (right and bottom exclusive);
  // unchanged when the surface keeps no clip of its own.
  virtual void GetClip(const ZvGraphicsContext*, int32_t*, int32_t*, int32_t*, int32_t*) const {}
  virtual void BlitImageRegion(ZvGraphicsContext* gc, ZvImage* image, int32_t x, int32_t y,
                               int32_t w, int32_t h, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                               float alpha) = 0;
  virtual void BlitImage(ZvGraphicsContext* gc, ZvImage* image, int32_t x, int32_t y, int32_t w,
                         int32_t h, float alpha) = 0;
  virtual void DrawRect(ZvGraphicsContext* gc, int32_t x, int32_t y, ZvColour colour, int32_t w,
                        int32_t h) = 0;
  virtual void FillRect(ZvGraphicsContext* gc, int32_t x, int32_t y, ZvColour colour, int32_t w,
                        int32_t h) = 0;
  virtual void DrawEllipse(ZvGraphicsContext* gc, int32_t x, int32_t y, ZvColour colour, int32_t w,
                           int32_t h) = 0;
  virtual void FillEllipse(ZvGraphicsContext* gc, int32_t x, int32_t y, ZvColour colour, int32_t w,
                           int32_t h) = 0;
  virtual void DrawLine(ZvGraphicsContext* gc, int32_t x1, int32_t y1, ZvColour colour, int32_t x2,
                        int32_t y2) = 0;
  virtual void SetPixel(ZvGraphicsContext* gc, int32_t x, int32_t y, ZvColour colour) = 0;
  virtual void FillPolygon(ZvGraphicsContext* gc, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           int32_t x3, int32_t y3, ZvColour colour) = 0;
  // Any thread: the next window tick repaints the whole tree.
  virtual void RequestRepaint() = 0;
  // Any thread: the window's thread looks at once at what the host asks of
  // it (a paint, the quit) instead of at its next idle check. Nothing
  // without a window.
  virtual void WakeWindow() {}
  virtual ZvSize GetSize() = 0;
  // Pointer and key routes (component thread).
  virtual void OnPointerMove(ZvMouseEvent* event);
  virtual void OnPointerDown(ZvMouseEvent* event);
  virtual void OnPointerUp(ZvMouseEvent* event);
  virtual void OnPointerDoubleTap(ZvMouseEvent* event);
  virtual void OnKeyDown(ZvKeyEvent* event);
  virtual void OnKeyOther(ZvKeyEvent* event);
  // Scales every widget from the old surface size to the new one.
  virtual void Resize(const ZvSize& size);
  // True while Resize scales the widgets: a widget that lays itself out
  // again for a new size waits until the scaling is over.
  bool IsResizing() const { return resizing_.load() != 0; }
  // True on the thread delivering an event of this host right now: a key
  // raised there is delivered at once rather than queued behind later
  // input.
  bool IsDispatchingHere() const { return dispatching_.load() == std::this_thread::get_id(); }

  // Takes over the caller's reference on root (an earlier root is released);
  // the surface size becomes GetSize().
  void SetRootWidget(ZvWidget* root);
  ZvWidget* GetRootWidget() const { return root_; }
  // Releases the root and forgets it.
  void ReleaseRoot();
  // False for null, while shutting down or without a root; else whether the
  // widget is the root or in its subtree.
  bool ContainsWidget(ZvWidget* widget);
  // Whether widget can take the keys: in the tree, shown (it and every
  // parent) and not inside leaving (a screen or box that is closing).
  bool MayHoldKeys(ZvWidget* widget, ZvWidget* leaving = nullptr);
  // The keys go back to what lies under a screen or box that closes
  // (leaving; null when none is named): while the focus is on nothing that
  // may hold them, previous gets them when it may, else the topmost widget
  // of the application's dialog stack that may (the stack the soft keys
  // follow), else the root. The widget given the keys, or null when the
  // focus stayed where it was.
  ZvWidget* GiveKeysBack(ZvWidget* previous, ZvWidget* leaving);

  // Any thread. With a target: a new message appended to the queue (the
  // queue owns it; null when out of memory). Without: ZV_MESSAGE_QUIT
  // requests the quit (state 1), any other code does nothing; null.
  ZvMessage* PostMessage(int32_t code, ZvWidget* target, ZvWidget* parameter);
  // Any thread. The queue takes the event; from the quit request on it is
  // deleted at once. A non-zero delivery time goes to the timed queue.
  void QueueEvent(ZvGuiEvent* event);
  // Component thread: delivers the immediate events, then the timed ones
  // that are due. 1 when at least one was delivered. A box's loop passes
  // stop (its answer came): the events after the one that answered it stay
  // queued for whoever takes the keys once the box has gone.
  int ProcessEvents(const std::function<bool()>& stop = nullptr);
  // Component thread: delivers and releases every posted message.
  void DeliverMessages();
  // Component thread: delivers and releases the posted messages of that code
  // only, leaving the others queued in their order.
  void DeliverMessagesOfCode(int32_t code);
  // Any thread: messages of this code are delivered inside a box's loop too
  // (DeliverBoxMessages): a periodic duty, such as the application's tick,
  // that must not stand still while a box waits for its answer.
  void DeliverInBoxes(int32_t code);
  // Component thread, inside a box's loop (which runs nested in the handler
  // that opened the box, so it delivers no other message): delivers and
  // releases the posted messages of the codes given to DeliverInBoxes (the
  // window's new size among them, so what the box shows and what opens next
  // fit the window). The others stay queued in their order.
  void DeliverBoxMessages();
  // Component thread, between passes: returns once something may need it
  // (an event queued, a message posted, a dialog done, the quit state or the
  // shutdown set since the last return), when the first timed event falls
  // due (withTimed), or after maxMs at most. The thread sleeps meanwhile
  // instead of looking every millisecond.
  void WaitForWork(uint32_t maxMs, bool withTimed);
  // Any thread: the next WaitForWork returns at once.
  void WakeComponent();
  // Delivers one event (its route by type and action) and deletes it.
  void DispatchEvent(ZvGuiEvent* event);

  void IncrementModal() { modalCount_.fetch_add(1); }
  void DecrementModal() { modalCount_.fetch_sub(1); }
  int32_t GetModalCount() const { return modalCount_.load(); }

  // 0 running, 1 quit requested, 2 quitting.
  int32_t GetQuitState() const { return quitState_.load(); }
  void SetQuitState(int32_t state) {
    quitState_.store(state);
    WakeComponent();
  }
  // Set by the component's teardown: the component thread stops.
  bool IsShutdown() const { return shutdown_.load() != 0; }
  void SetShutdown() {
    shutdown_.store(1);
    WakeComponent();
  }
  bool IsShuttingDown() const { return shuttingDown_.load() != 0; }
  // Set whenever an event is delivered; cleared by whoever reads it.
  bool TakeInputSeen() { return inputSeen_.exchange(0) != 0; }
  bool IsPainting() const { return painting_.load() != 0; }
  // When set, every painted widget is outlined in green.
  void SetDebugOutline(int on) { debugOutline_.store(on ? 1 : 0); }
  // Drops every posted message undelivered (the teardown).
  void DiscardMessages();

  ZvGuiAdaptor* GetGuiAdaptor() const { return adaptor_; }
  // Called by a dying adaptor: the host forgets it.
  void ForgetAdaptor(ZvGuiAdaptor* adaptor) {
    if (adaptor_ == adaptor) adaptor_ = nullptr;
  }
  ZvWidget* GetFocusWidget() const { return focus_.load(); }
  ZvWidget* GetCaptureWidget() const { return capture_.load(); }
  // Component thread, inside a pen-down handler: the rest of this press
  // (its pen up) goes to widget instead of the widget that took the press,
  // such as a copy the press opened in its place.
  void HandPenTo(ZvWidget* widget) { penTaker_ = widget; }
  // The size the widgets are laid out for (SetRootWidget, Resize).
  ZvSize GetSurfaceSize() const { return ZvSize{surfaceWidth_.load(), surfaceHeight_.load()}; }
  ZvMutex& PaintLock() { return paintLock_; }
  ZvMutex& WidgetListLock() { return widgetListLock_; }
  // Rebuilds the hit list when it is dirty.
  void RebuildHitListIfDirty();
  // A copy of the hit-test list (entries of released widgets are null).
  std::vector<ZvWidget*> CopyHitList();
  // Every widget of the tree in pre-order (rebuilt with the hit list).
  TZvElementList<ZvWidget>& WidgetList() { return widgetList_; }

 protected:
  // Widgets report structural changes and their focus here.
  friend class ZvWidget;
  void MarkHitListDirty() { hitListDirty_.store(1); }
  // Clears every hit-list entry of w (under the widget-list lock).
  void ForgetWidget(ZvWidget* w);
  void SetFocusWidget(ZvWidget* w) { focus_.store(w); }
  // Clears the focus and capture when they name w.
  void ClearFocusIf(ZvWidget* w);

 private:
  struct TimedOrder {
    bool operator()(const ZvGuiEvent* a, const ZvGuiEvent* b) const {
      if (a->deliveryTime != b->deliveryTime) return a->deliveryTime < b->deliveryTime;
      return a->sequence < b->sequence;
    }
  };

  void RebuildHitList();
  void AppendSubtree(ZvWidget* w);
  // The enabled widgets under (px, py), topmost first, each with one
  // reference the caller releases.
  std::vector<ZvWidget*> HitCandidates(int32_t px, int32_t py);
  bool ContainsBelow(ZvWidget* parent, ZvWidget* widget);
  void PaintWidget(ZvGraphicsContext* gc, ZvWidget* w);
  bool HiddenByOpaqueChild(ZvWidget* w);
  ZvGuiEvent* TakeImmediate();
  ZvGuiEvent* TakeDueTimed(uint64_t now);
  void ClearQueues();
  // Delivers and releases the posted messages whose code is wanted.
  void DeliverMessagesWhere(const std::function<bool(int32_t code)>& wanted);

  ZvGuiAdaptor* adaptor_ = nullptr;
  ZvWidget* root_ = nullptr;
  std::atomic<ZvWidget*> capture_{nullptr};
  ZvWidget* penTaker_ = nullptr;  // component thread: see HandPenTo
  std::atomic<ZvWidget*> focus_{nullptr};
  ZvMutex widgetListLock_;
  TZvElementList<ZvWidget> widgetList_;
  std::atomic<uint8_t> shuttingDown_{0};
  std::atomic<uint8_t> resizing_{0};
  std::atomic<std::thread::id> dispatching_{};
  std::vector<ZvWidget*> hitList_;
  std::atomic<uint8_t> painting_{0};
  TZvElementList<ZvMessage> messages_;
  std::vector<int32_t> boxCodes_;  // under messages_'s mutex
  std::atomic<uint8_t> hitListDirty_{1};
  ZvMutex paintLock_;
  ZvMutex eventLock_;
  std::deque<ZvGuiEvent*> immediate_;
  std::multiset<ZvGuiEvent*, TimedOrder> timed_;
  std::atomic<int32_t> modalCount_{0};
  std::atomic<uint8_t> shutdown_{0};
  std::atomic<uint8_t> inputSeen_{0};
  std::atomic<int32_t> quitState_{0};
  std::atomic<uint8_t> debugOutline_{0};
  std::atomic<int32_t> surfaceWidth_{0};
  std::atomic<int32_t> surfaceHeight_{0};
  std::mutex wakeLock_;  // taken alone, never around another lock
  std::condition_variable wake_;
  bool wakePending_ = false;
};
