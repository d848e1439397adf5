/*
 * Keeps one window's widget tree and carries input, messages and painting to it. Other threads add
 * events and messages to locked queues and wake the component thread, which takes them out one at
 * a time and calls the widgets with the queue locks released. Pen events find their widget through
 * a flat list of the tree, rebuilt when marked dirty, while keys go by the focus. Since a handler
 * may close or remove widgets, the routes ask ContainsWidget again before a stored or collected
 * pointer is used. Painting and resizing work on the same tree, with the surface size as the
 * measure for both.
 */
#include "gui/zv_host_surface.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "foundation/zv_time.h"
#include "gui/zv_graphics_context.h"
#include "gui/zv_gui_adaptor.h"
#include "mixer/qel_context.h"

namespace {

// Written by the UI thread and by event constructors on any thread.
std::atomic<uint64_t> g_eventSequence{0};

constexpr ZvColour kDebugOutline = 0x00FF00;

}  // namespace

// fetch_add gives the value before the addition, so the 1 added here makes the first call return
// 1. Timed events with equal delivery times are ordered by this number.
uint64_t ZvGuiEvent_NextSequence() { return g_eventSequence.fetch_add(1) + 1; }

ZvHostSurface::ZvHostSurface() {
  // The widget list only mirrors widgets that the tree holds, so it is marked as not owning them.
  // The message list is marked as owner, because PostMessage hands its message over.
  widgetList_.ownsElements = 0;
  widgetList_.threadSafe = 1;
  messages_.ownsElements = 1;
  messages_.threadSafe = 1;
}

ZvHostSurface::~ZvHostSurface() {
  // Set first: from here on ContainsWidget answers false, so whatever the teardown triggers no
  // longer reaches a widget through the routes.
  shuttingDown_.store(1);
  ReleaseRoot();
  ClearQueues();
  DiscardMessages();
  widgetList_.RemoveAll();
  // Cleared only while the adaptor still names this host, so a host registered since then stays
  // registered.
  if (adaptor_ && adaptor_->GetHostSurface() == this) adaptor_->SetHostSurface(nullptr);
}

int ZvHostSurface::Init(ZvGuiAdaptor* adaptor, void*) {
  if (!ZvBase::Init()) return 0;
  adaptor_ = adaptor;
  return 1;
}

// ---------------------------------------------------------------------------
// Tree bookkeeping

void ZvHostSurface::SetRootWidget(ZvWidget* root) {
  ZvWidget* old;
  {
    ZvMutexLock g(widgetListLock_);
    old = root_;
    root_ = root;
    MarkHitListDirty();
  }
  // Released after the lock is left, so a destruction it may cause does not run under this lock
  // scope.
  if (old && old != root) old->Release();
  ZvSize s = GetSize();
  // Resize scales from this recorded size. While either side is zero it has no base and changes no
  // widget.
  surfaceWidth_.store(s.width);
  surfaceHeight_.store(s.height);
}

void ZvHostSurface::ReleaseRoot() {
  ZvWidget* old;
  {
    ZvMutexLock g(widgetListLock_);
    old = root_;
    root_ = nullptr;
    MarkHitListDirty();
  }
  if (old) old->Release();
  // With the root gone, the rebuild empties both lists, so no pointer into the released tree
  // remains in them.
  RebuildHitListIfDirty();
}

bool ZvHostSurface::ContainsWidget(ZvWidget* widget) {
  if (!widget || shuttingDown_.load()) return false;
  ZvMutexLock g(widgetListLock_);
  if (!root_) return false;
  // Only the address is compared and widget itself is never dereferenced, which is why callers may
  // ask about a pointer whose object may be gone.
  return widget == root_ || ContainsBelow(root_, widget);
}

bool ZvHostSurface::MayHoldKeys(ZvWidget* widget, ZvWidget* leaving) {
  // Membership first: a widget that left the tree may be freed already.
  if (!ContainsWidget(widget)) return false;
  // One hidden ancestor is enough to refuse, and so is meeting leaving anywhere on the way up,
  // which rules out everything inside a closing box.
  for (ZvWidget* w = widget; w; w = w->GetParent()) {
    if (w == leaving || !w->IsVisible()) return false;
  }
  return true;
}

ZvWidget* ZvHostSurface::GiveKeysBack(ZvWidget* previous, ZvWidget* leaving) {
  // A focus that may still hold the keys is left alone. Null tells the caller that nothing moved.
  if (MayHoldKeys(focus_.load(), leaving)) return nullptr;
  if (previous && MayHoldKeys(previous, leaving)) {
    previous->SetFocus();
    previous->Invalidate();
    return previous;
  }
  // The widget the focus came from may have gone with a box that closed in
  // between: the keys go where the soft keys go, the screen or box on top
  // of the application's stack.
  ZvWidget* below = nullptr;
  ZvContext* zv = adaptor_ ? adaptor_->GetResources() : nullptr;
  if (QelContext* qel = zv ? zv->qelContext : nullptr) {
    ZvMutexLock g(qel->dialogs.Mutex());
    // The walk goes from the tail, the top of the stack, downwards and stops at the first dialog
    // that may hold the keys.
    for (auto* n = qel->dialogs.Tail(); n && !below; n = n->prev) {
      // A dialog whose last reference has gone is being destroyed.
      auto* w = dynamic_cast<ZvWidget*>(n->element);
      if (w && w->GetRefCount() >= 1 && MayHoldKeys(w, leaving)) below = w;
    }
    // Held while it takes the keys outside the stack's lock.
    if (below) below->AddRef();
  }
  if (!below && MayHoldKeys(root_, leaving)) {
    below = root_;
    // Taken so that the root and a dialog from the stack share the single Release below. The
    // pointer returned carries no reference for the caller.
    below->AddRef();
  }
  if (!below) return nullptr;
  below->TakeKeysBack();
  below->Invalidate();
  below->Release();
  return below;
}

bool ZvHostSurface::ContainsBelow(ZvWidget* parent, ZvWidget* widget) {
  // The parent's lock is held during the whole descent, so its child list cannot change under the
  // loop.
  ZvMutexLock g(parent->Lock());
  for (ZvWidget* c : parent->Children()) {
    if (c == widget || ContainsBelow(c, widget)) return true;
  }
  return false;
}

void ZvHostSurface::RebuildHitListIfDirty() {
  if (hitListDirty_.load()) RebuildHitList();
}

void ZvHostSurface::RebuildHitList() {
  ZvMutexLock g(widgetListLock_);
  // Cleared before the walk: a change during the walk marks it again.
  hitListDirty_.store(0);
  widgetList_.RemoveAll();
  hitList_.clear();
  if (root_) AppendSubtree(root_);
}

void ZvHostSurface::AppendSubtree(ZvWidget* w) {
  // A parent goes in before its children and siblings keep their order. A root with children A
  // (holding A1) and B gives root, A, A1, B; read backwards, that is the order from topmost to
  // bottom.
  widgetList_.Insert(w);
  hitList_.push_back(w);
  ZvMutexLock g(w->Lock());
  for (ZvWidget* c : w->Children()) AppendSubtree(c);
}

std::vector<ZvWidget*> ZvHostSurface::CopyHitList() {
  RebuildHitListIfDirty();
  ZvMutexLock g(widgetListLock_);
  return hitList_;
}

void ZvHostSurface::ForgetWidget(ZvWidget* w) {
  ZvMutexLock g(widgetListLock_);
  // Entries become null instead of being erased, so positions and iterators stay valid. Readers of
  // the list have to skip nulls.
  for (ZvWidget*& e : hitList_) {
    if (e == w) e = nullptr;
  }
  widgetList_.Remove(w);
}

void ZvHostSurface::ClearFocusIf(ZvWidget* w) {
  ZvWidget* expected = w;
  // The exchange happens only while the field still names w, so a focus that has moved on
  // meanwhile survives.
  focus_.compare_exchange_strong(expected, nullptr);
  // A failed exchange overwrites expected with the value it found, so it must be set again before
  // the second one.
  expected = w;
  capture_.compare_exchange_strong(expected, nullptr);
}

std::vector<ZvWidget*> ZvHostSurface::HitCandidates(int32_t px, int32_t py) {
  std::vector<ZvWidget*> hits;
  RebuildHitListIfDirty();
  ZvMutexLock g(widgetListLock_);
  for (auto it = hitList_.rbegin(); it != hitList_.rend(); ++it) {
    ZvWidget* w = *it;
    if (!w) continue;
    bool shown = true;
    // Visibility is tested along the whole chain of parents, but enabling only on the widget
    // itself.
    for (ZvWidget* a = w; a && shown; a = a->GetParent()) shown = a->IsVisible();
    if (!shown || !w->IsEnabled()) continue;
    // The right and bottom edges are exclusive: a widget at x 10 with width 60 is hit from 10 to
    // 69.
    int32_t ax = w->GetAbsX();
    int32_t ay = w->GetAbsY();
    // 64-bit sums: a huge width must not wrap the test.
    if (px >= ax && py >= ay && int64_t{px} < int64_t{ax} + w->GetWidth() &&
        int64_t{py} < int64_t{ay} + w->GetHeight()) {
      // Held while its handler runs: an earlier handler may release it.
      w->AddRef();
      hits.push_back(w);
    }
  }
  return hits;
}

namespace {

void SetLocal(ZvMouseEvent* e, ZvWidget* w) {
  // Must run again for each widget the event is offered to. A pen at (50, 70) over a widget at
  // (10, 40) becomes local (40, 30).
  e->target = w;
  e->localX = e->x - w->GetAbsX();
  e->localY = e->y - w->GetAbsY();
}

void ReleaseAll(std::vector<ZvWidget*>& ws) {
  for (ZvWidget* w : ws) w->Release();
  ws.clear();
}

}  // namespace

// ---------------------------------------------------------------------------
// Routes

void ZvHostSurface::OnPointerDown(ZvMouseEvent* event) {
  // If no widget takes this press, the capture stays null and the pen up that follows goes
  // nowhere.
  capture_.store(nullptr);
  std::vector<ZvWidget*> hits = HitCandidates(event->x, event->y);
  for (ZvWidget* w : hits) {
    // The reference keeps w alive but not in the tree: a handler that ran earlier in this loop may
    // have removed it.
    if (!ContainsWidget(w)) continue;
    SetLocal(event, w);
    // Reset before each offer, so a widget named by a handler that then declined the press is not
    // used for a later one.
    penTaker_ = nullptr;
    if (w->OnPointerDown(event)) {
      ZvWidget* taker = penTaker_;
      penTaker_ = nullptr;
      // The widget named through HandPenTo gets the capture if it is in the tree; otherwise the
      // one that accepted the press does.
      capture_.store(taker && ContainsWidget(taker) ? taker : w);
      break;
    }
  }
  ReleaseAll(hits);
}

void ZvHostSurface::OnPointerUp(ZvMouseEvent* event) {
  RebuildHitListIfDirty();
  // The pen up follows the capture wherever the pen is now, so the local coordinates may lie
  // outside the widget.
  ZvWidget* w = capture_.load();
  if (!w || !ContainsWidget(w)) return;
  SetLocal(event, w);
  w->OnPointerUp(event);
}

void ZvHostSurface::OnPointerMove(ZvMouseEvent* event) {
  if (!event->penHeld) return;
  RebuildHitListIfDirty();
  // The focused widget is asked first even when the pen has left its area, which lets a drag
  // continue outside it. Only if it declines are the widgets under the pen tried.
  ZvWidget* focus = focus_.load();
  if (focus && ContainsWidget(focus)) {
    SetLocal(event, focus);
    if (focus->OnPointerMove(event)) return;
  }
  std::vector<ZvWidget*> hits = HitCandidates(event->x, event->y);
  for (ZvWidget* w : hits) {
    if (!ContainsWidget(w)) continue;
    SetLocal(event, w);
    if (w->OnPointerMove(event)) break;
  }
  ReleaseAll(hits);
}

void ZvHostSurface::OnPointerDoubleTap(ZvMouseEvent* event) {
  std::vector<ZvWidget*> hits = HitCandidates(event->x, event->y);
  // Only the topmost widget is offered the double tap; there is no passing on to those below.
  if (!hits.empty() && ContainsWidget(hits.front())) {
    SetLocal(event, hits.front());
    hits.front()->OnPointerDoubleTap(event);
  }
  ReleaseAll(hits);
}

void ZvHostSurface::OnKeyDown(ZvKeyEvent* event) {
  RebuildHitListIfDirty();
  ZvWidget* focus = focus_.load();
  if (!focus) return;
  // Codes below ZV_KEY_TARGETED lose any target they came with. From that code on the event's own
  // target counts, though the check above still needs some widget to have the focus.
  if (event->keyCode < ZV_KEY_TARGETED) event->target = focus;
  ZvWidget* target = event->target;
  if (target && ContainsWidget(target)) target->HandleEvent(event);
}

void ZvHostSurface::OnKeyOther(ZvKeyEvent* event) {
  RebuildHitListIfDirty();
  ZvWidget* focus = focus_.load();
  if (!focus || !ContainsWidget(focus)) return;
  event->target = focus;
  focus->HandleKeyOther(event);
}

// ---------------------------------------------------------------------------
// Queues

ZvMessage* ZvHostSurface::PostMessage(int32_t code, ZvWidget* target, ZvWidget* parameter) {
  // Without a target nothing is queued. Only the quit code has an effect, and it returns null as
  // well, so null does not mean failure here.
  if (!target) {
    if (code == ZV_MESSAGE_QUIT) {
      quitState_.store(1);
      WakeWindow();
    }
    return nullptr;
  }
  auto* m = new (std::nothrow) ZvMessage;
  if (!m) return nullptr;
  if (!m->Init()) {
    m->Destroy(1);
    return nullptr;
  }
  m->host = this;
  m->code = code;
  m->target = target;
  m->parameter = parameter;
  if (messages_.Insert(m) != 0) {
    m->Release();
    return nullptr;
  }
  // Woken only after the insertion, so the component thread finds the message when it looks.
  WakeComponent();
  return m;
}

void ZvHostSurface::QueueEvent(ZvGuiEvent* event) {
  if (!event) return;
  // Ownership passes to this method in every case, so the caller must not touch the event
  // afterwards, even when it is dropped.
  if (quitState_.load() > 0) {
    delete event;
    return;
  }
  {
    ZvMutexLock g(eventLock_);
    if (event->deliveryTime != 0) {
      timed_.insert(event);
    } else {
      immediate_.push_back(event);
    }
  }
  WakeComponent();
}

ZvGuiEvent* ZvHostSurface::TakeImmediate() {
  // The lock covers only the removal. The event is delivered after it is released, so handlers can
  // queue further events.
  ZvMutexLock g(eventLock_);
  if (immediate_.empty()) return nullptr;
  ZvGuiEvent* e = immediate_.front();
  immediate_.pop_front();
  return e;
}

ZvGuiEvent* ZvHostSurface::TakeDueTimed(uint64_t now) {
  ZvMutexLock g(eventLock_);
  if (timed_.empty()) return nullptr;
  auto first = timed_.begin();
  // The set is sorted by delivery time, so if the first event is not due, none is. An event for
  // 1000 stays at 999 and is taken at 1000.
  if ((*first)->deliveryTime > now) return nullptr;
  ZvGuiEvent* e = *first;
  timed_.erase(first);
  return e;
}

int ZvHostSurface::ProcessEvents(const std::function<bool()>& stop) {
  int delivered = 0;
  auto stopped = [&stop] { return stop && stop(); };
  // stop is asked before an event is taken out, never after, so an event is not lost when the
  // answer has come.
  while (!stopped()) {
    ZvGuiEvent* e = TakeImmediate();
    if (!e) break;
    // From the quit request on, what is still queued is dropped.
    if (quitState_.load() > 0) {
      delete e;
      continue;
    }
    DispatchEvent(e);
    delivered = 1;
  }
  while (!stopped()) {
    // The clock is read anew for each event, so one that falls due during a slow handler is still
    // delivered in this call.
    ZvGuiEvent* e = TakeDueTimed(ZvTime_NowMs());
    if (!e) break;
    if (quitState_.load() > 0) {
      delete e;
      continue;
    }
    DispatchEvent(e);
    delivered = 1;
  }
  return delivered;
}

void ZvHostSurface::DispatchEvent(ZvGuiEvent* event) {
  // Set for every event, including those that no route below accepts.
  inputSeen_.store(1);
  // A box run inside a handler dispatches again: the outer mark comes back.
  const std::thread::id outer = dispatching_.exchange(std::this_thread::get_id());
  if (event->GetType() == 1) {
    auto* m = static_cast<ZvMouseEvent*>(event);
    switch (m->action) {
      case ZV_POINTER_DOWN:
        OnPointerDown(m);
        break;
      case ZV_POINTER_UP:
        OnPointerUp(m);
        break;
      case ZV_POINTER_MOVE:
        OnPointerMove(m);
        break;
      case ZV_POINTER_DOUBLE_TAP:
        OnPointerDoubleTap(m);
        break;
      default:
        break;
    }
  } else if (event->GetType() == 2 && event->action == 0) {
    OnKeyDown(static_cast<ZvKeyEvent*>(event));
  }
  // Deleted here whatever the route did, so a handler must not keep the pointer.
  delete event;
  dispatching_.store(outer);
}

void ZvHostSurface::DeliverMessages() {
  for (;;) {
    ZvMessage* m = nullptr;
    {
      ZvMutexLock g(messages_.Mutex());
      if (auto* n = messages_.Head()) {
        m = n->element;
        // Taken out before the handler runs and with the mutex released afterwards, so the handler
        // may post. The loop goes on until the queue is empty, which includes messages posted
        // meanwhile.
        messages_.Remove(m);
      }
    }
    if (!m) return;
    // Once a quit is requested, messages are still removed and released but no longer handled.
    if (quitState_.load() < 1 && m->host) {
      if (ContainsWidget(m->target)) m->target->HandleMessage(m);
      // Comes after the target's handler, so the closed widget still exists while the target hears
      // of it. It is released even if the target has left the tree.
      if (m->code == ZV_MESSAGE_CLOSED && ContainsWidget(m->parameter)) m->parameter->Release();
    }
    m->Release();
  }
}

void ZvHostSurface::DeliverMessagesWhere(const std::function<bool(int32_t code)>& wanted) {
  for (;;) {
    ZvMessage* m = nullptr;
    {
      ZvMutexLock g(messages_.Mutex());
      // Each pass searches from the head again, because the previous handler may have changed the
      // queue. Messages that are not wanted keep their places.
      for (auto* n = messages_.Head(); n; n = n->next) {
        if (n->element && wanted(n->element->code)) {
          m = n->element;
          break;
        }
      }
      if (m) messages_.Remove(m);
    }
    if (!m) return;
    if (quitState_.load() < 1 && m->host && ContainsWidget(m->target)) m->target->HandleMessage(m);
    m->Release();
  }
}

void ZvHostSurface::DeliverMessagesOfCode(int32_t code) {
  DeliverMessagesWhere([code](int32_t c) { return c == code; });
}

void ZvHostSurface::DeliverInBoxes(int32_t code) {
  // The message list's mutex also guards boxCodes_, since DeliverBoxMessages reads the codes while
  // the queue is being searched.
  ZvMutexLock g(messages_.Mutex());
  if (std::find(boxCodes_.begin(), boxCodes_.end(), code) == boxCodes_.end())
    boxCodes_.push_back(code);
}

void ZvHostSurface::DeliverBoxMessages() {
  // The test runs with the messages' mutex held (it is recursive).
  DeliverMessagesWhere([this](int32_t c) {
    return std::find(boxCodes_.begin(), boxCodes_.end(), c) != boxCodes_.end();
  });
}

void ZvHostSurface::DiscardMessages() { messages_.RemoveAll(); }

void ZvHostSurface::WaitForWork(uint32_t maxMs, bool withTimed) {
  // A timed event is waited for at most this long at a time, so a clock
  // set back (or a test's clock moved on) is noticed soon.
  constexpr uint64_t kTimedRecheckMs = 100;
  uint64_t waitMs = maxMs;
  if (withTimed) {
    ZvMutexLock g(eventLock_);
    if (!timed_.empty()) {
      const uint64_t now = ZvTime_NowMs();
      const uint64_t due = (*timed_.begin())->deliveryTime;
      // With maxMs 500, an event due in 30 ms gives a wait of 30, one due in 5000 ms gives 100,
      // and an overdue one gives 0.
      waitMs = std::min({waitMs, due > now ? due - now : 0, kTimedRecheckMs});
    }
  }
  // Whatever is queued after the flag is taken sets it again, so nothing
  // waits for the next timeout.
  std::unique_lock<std::mutex> l(wakeLock_);
  // The predicate is tested before sleeping too, so a wake that came earlier returns at once, and
  // a spurious wake-up goes back to waiting.
  wake_.wait_for(l, std::chrono::milliseconds(waitMs), [this] { return wakePending_; });
  wakePending_ = false;
}

void ZvHostSurface::WakeComponent() {
  {
    std::lock_guard<std::mutex> l(wakeLock_);
    // Changed under the lock, so it cannot slip in between a waiter's test of the flag and its
    // going to sleep.
    wakePending_ = true;
  }
  wake_.notify_all();
}

void ZvHostSurface::ClearQueues() {
  ZvMutexLock g(eventLock_);
  for (ZvGuiEvent* e : immediate_) delete e;
  immediate_.clear();
  for (ZvGuiEvent* e : timed_) delete e;
  timed_.clear();
}

// ---------------------------------------------------------------------------
// Paint

void ZvHostSurface::Paint(ZvGraphicsContext* gc) {
  if (!gc) return;
  RebuildHitListIfDirty();
  ZvMutexLock g(paintLock_);
  painting_.store(1);
  ZvWidget* root;
  {
    // The root changes only at start-up and teardown, never during a paint.
    ZvMutexLock l(widgetListLock_);
    root = root_;
  }
  if (root) PaintWidget(gc, root);
  painting_.store(0);
  // A frame is shown: from now on dialogs may run modally. Whatever screen
  // it shows (a start in the synth screen covers the mixer, which then
  // does not paint itself).
  if (root) {
    ZvGuiAdaptor* a = GetGuiAdaptor();
    ZvContext* zv = a ? a->GetResources() : nullptr;
    if (QelContext* qel = zv ? zv->qelContext : nullptr) qel->modalDialogsEnabled.store(1);
  }
}

bool ZvHostSurface::HiddenByOpaqueChild(ZvWidget* w) {
  const int32_t sw = surfaceWidth_.load();
  const int32_t sh = surfaceHeight_.load();
  ZvMutexLock g(w->Lock());
  for (ZvWidget* c : w->Children()) {
    // Each level must sit at (0, 0) in its parent. As the caller has checked the same for w, a
    // match lies at the surface's own origin.
    if (!c->IsVisible() || c->IsTransparent() || c->GetX() != 0 || c->GetY() != 0) continue;
    if ((c->GetWidth() == sw && c->GetHeight() == sh) || HiddenByOpaqueChild(c)) return true;
  }
  return false;
}

void ZvHostSurface::PaintWidget(ZvGraphicsContext* gc, ZvWidget* w) {
  if (!w->IsVisible()) return;
  const int32_t savedX = gc->offsetX;
  const int32_t savedY = gc->offsetY;
  // Offsets add up on the way down: a child at (5, 5) in a parent at (10, 20) draws from (15, 25).
  gc->offsetX += w->GetX();
  gc->offsetY += w->GetY();
  const int32_t width = w->GetWidth();
  const int32_t height = w->GetHeight();
  gc->PushClip(0, 0, width, height);

  // Skips only the widget's own drawing, which the opaque child would cover completely. Its
  // children are still painted below.
  bool skip = w->GetX() == 0 && w->GetY() == 0 && width == surfaceWidth_.load() &&
              height == surfaceHeight_.load() && HiddenByOpaqueChild(w);
  if (!skip) {
    w->Paint(gc);
    if (debugOutline_.load()) gc->DrawRect(0, 0, kDebugOutline, width, height);
  }
  {
    ZvMutexLock g(w->Lock());
    // Later siblings are painted over earlier ones, which matches the backwards search in
    // HitCandidates.
    for (ZvWidget* c : w->Children()) {
      if (c->IsVisible()) PaintWidget(gc, c);
    }
  }
  gc->PopClip();
  // Restored so that the next sibling starts from the parent's origin again.
  gc->offsetX = savedX;
  gc->offsetY = savedY;
}

// ---------------------------------------------------------------------------
// Resize

void ZvHostSurface::Resize(const ZvSize& size) {
  const int32_t oldW = surfaceWidth_.load();
  const int32_t oldH = surfaceHeight_.load();
  if (oldW > 0 && oldH > 0) {
    // The widgets are scaled outside the list's lock (a widget's SetSize
    // takes its paint lock, which a paint holds while it takes the list's),
    // each held by a reference meanwhile.
    std::vector<ZvWidget*> widgets;
    {
      ZvMutexLock g(widgetListLock_);
      if (hitList_.empty()) RebuildHitList();
      for (ZvWidget* w : hitList_) {
        if (!w) continue;
        w->AddRef();
        widgets.push_back(w);
      }
    }
    resizing_.store(1);
    // Exact rational scaling, truncated toward zero: no floating-point
    // rounding can turn 320 into 319.
    auto scale = [](int32_t v, int32_t num, int32_t den) {
      // The product is formed in 64 bits before the division. Going from width 240 to 320, a value
      // of 5 becomes 1600 / 240, which is 6.
      return static_cast<int32_t>(int64_t{v} * num / den);
    };
    for (ZvWidget* w : widgets) {
      w->SetSize(
          ZvSize{scale(w->GetWidth(), size.width, oldW), scale(w->GetHeight(), size.height, oldH)});
      // The list is in pre-order, so a parent has its new position before the absolute positions
      // of its children are updated.
      w->relX_.store(scale(w->GetX(), size.width, oldW));
      w->relY_.store(scale(w->GetY(), size.height, oldH));
      w->UpdateAbsolute();
      w->Invalidate();
      // The parent is repainted too, as the moved or shrunken widget may have uncovered part of
      // it.
      if (ZvWidget* p = w->GetParent()) p->Invalidate();
    }
    resizing_.store(0);
    // Released only after all are scaled, since a Release may destroy a widget that left the tree
    // meanwhile.
    for (ZvWidget* w : widgets) w->Release();
  }
  // From a zero size there is nothing to scale from: only the size changes.
  surfaceWidth_.store(size.width);
  surfaceHeight_.store(size.height);
}
