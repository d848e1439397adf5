/*
 * Implements a tree of widgets that keeps its geometry in atomics and passes every repaint, focus
 * and hit-list change to the host surface. A widget becomes usable through Attach, which supplies
 * the host; without one, repaint requests are dropped and focus calls do nothing. Changes to the
 * tree take the host's widget list lock before the widget's own lock, and absolute positions are
 * then pushed down from parent to child. The event handlers here are defaults that report nothing
 * handled, for derived classes to override.
 */
#include "gui/zv_widget.h"

#include <new>

#include "gui/zv_host_surface.h"

ZvWidget::ZvWidget() = default;

ZvWidget::~ZvWidget() {
  ZvHostSurface* host = host_;
  if (host) {
    host->MarkHitListDirty();
    host->ClearFocusIf(this);
    host->ForgetWidget(this);
  }
  // Detach the children first, so their destructors do not call back into
  // this half-destroyed widget.
  std::deque<ZvWidget*> children;
  {
    // The list is emptied under the lock but the releases run outside it, since a release can run
    // a child's whole destructor.
    ZvMutexLock g(lock_);
    children.swap(children_);
  }
  for (ZvWidget* c : children) {
    // A child that someone else still references survives as a detached widget, without a pointer
    // to this one.
    c->parent_.store(nullptr);
    c->Release();
  }
  if (ZvWidget* parent = parent_.load()) parent->RemoveChild(this);
}

// A widget counts as within itself; a null ancestor gives false, because the walk ends before null
// is compared.
bool ZvWidget::IsWithin(const ZvWidget* ancestor) const {
  for (const ZvWidget* w = this; w; w = w->GetParent()) {
    if (w == ancestor) return true;
  }
  return false;
}

ZvWidget* ZvWidget::Create(ZvHostSurface* host) {
  auto* w = new (std::nothrow) ZvWidget;
  if (!w) return nullptr;
  if (!w->Attach(host)) {
    w->Destroy(1);
    return nullptr;
  }
  return w;
}

void ZvWidget::Release() {
  if (refCount_ == 1 && host_) {
    // The last reference: the widget leaves the hit list first and is freed
    // under the paint lock, so it never disappears in the middle of a paint.
    ZvMutexLock p(host_->PaintLock());
    // The destructor does this too, but derived destructors run before it, so the entry has to go
    // before destruction starts.
    host_->ForgetWidget(this);
    ZvBase::Release();
    return;
  }
  ZvBase::Release();
}

// The host is stored only after Init succeeds, so after a failed Init the destructor finds no host
// to call. A null host is accepted and still returns 1.
int ZvWidget::Attach(ZvHostSurface* host) {
  if (!ZvBase::Init()) return 0;
  host_ = host;
  if (host) host->MarkHitListDirty();
  return 1;
}

void ZvWidget::SetSize(const ZvSize& size) { SetSize(size.width, size.height); }

void ZvWidget::SetSize(int32_t width, int32_t height) {
  if (width == width_.load() && height == height_.load()) return;
  width_.store(width);
  height_.store(height);
  Invalidate();
  if (ZvWidget* p = parent_.load()) p->Invalidate();
}

ZvSize ZvWidget::GetSize() const { return ZvSize{width_.load(), height_.load()}; }

void ZvWidget::Invalidate() {
  if (host_ && !host_->IsShuttingDown()) host_->RequestRepaint();
}

void ZvWidget::Paint(ZvGraphicsContext*) {}
int ZvWidget::IsEnabled() { return enabled_.load(); }
int ZvWidget::OnPointerMove(ZvMouseEvent*) { return 0; }
int ZvWidget::OnPointerDown(ZvMouseEvent*) { return 0; }
int ZvWidget::OnPointerUp(ZvMouseEvent*) { return 0; }
int ZvWidget::OnPointerDoubleTap(ZvMouseEvent*) { return 0; }

int ZvWidget::HasFocus() { return host_ && host_->GetFocusWidget() == this ? 1 : 0; }

void ZvWidget::OnFocusLost() {}

// Goes through the virtual SetFocus, so an override of that decides who gets the keys.
void ZvWidget::TakeKeysBack() { SetFocus(); }

void ZvWidget::SetFocus() {
  if (!host_) return;
  ZvWidget* previous = host_->GetFocusWidget();
  if (previous == this) return;
  // Told before the switch, so inside OnFocusLost the host still names the previous widget as
  // holder.
  if (previous) previous->OnFocusLost();
  host_->SetFocusWidget(this);
}

ZvWidget* ZvWidget::GetFocus() { return host_ ? host_->GetFocusWidget() : nullptr; }

int ZvWidget::HandleEvent(ZvKeyEvent*) { return 0; }
int ZvWidget::HandleKeyOther(ZvKeyEvent*) { return 0; }
int ZvWidget::NotifyTarget(intptr_t) { return 0; }
int ZvWidget::WantsTargetNotify() { return 0; }
void ZvWidget::HandleMessage(ZvMessage*) {}
const char* ZvWidget::GetName() { return name_.c_str(); }
void ZvWidget::SetName(const char* name) { name_.Set(name); }
intptr_t ZvWidget::Activate(intptr_t, intptr_t) { return 0; }
const char* ZvWidget::GetText() { return ""; }
void ZvWidget::SetSoftKeys() {}

void ZvWidget::AddChild(ZvWidget* child, int32_t z) {
  if (!child || child == this) return;
  ZvHostSurface* host = host_;
  if (host) host->WidgetListLock().Lock();
  {
    ZvMutexLock g(lock_);
    child->zOrder_ = z;
    // Stops at the first greater z: adding 5 to children at 0, 5, 9 gives 0, 5, 5, 9, with the new
    // one third.
    auto it = children_.begin();
    while (it != children_.end() && (*it)->zOrder_ <= z) ++it;
    children_.insert(it, child);
    child->parent_.store(this);
  }
  if (host) {
    host->MarkHitListDirty();
    host->WidgetListLock().Unlock();
  }
  // The child's position may predate this parent, so its subtree is recomputed once the link is in
  // place.
  child->UpdateAbsolute();
}

int ZvWidget::RemoveChild(ZvWidget* child) {
  if (!child) return 0;
  ZvHostSurface* host = host_;
  if (host) host->WidgetListLock().Lock();
  int found = 0;
  {
    ZvMutexLock g(lock_);
    for (auto it = children_.begin(); it != children_.end(); ++it) {
      if (*it == child) {
        children_.erase(it);
        found = 1;
        break;
      }
    }
    // When child is not in the list its parent pointer stays untouched, as it may belong to
    // another widget.
    if (found) child->parent_.store(nullptr);
  }
  if (host) {
    if (found) {
      host->MarkHitListDirty();
      host->ClearFocusIf(child);
      host->WidgetList().Remove(child);
    }
    host->WidgetListLock().Unlock();
  }
  return found;
}

// With the parent at absolute x 100 and relX_ 20 this stores 120, and a child at relX_ 5 then gets
// 125. The widget's own values must be stored before the recursion, which reads them through
// parent_.
void ZvWidget::UpdateAbsolute() {
  ZvWidget* p = parent_.load();
  absX_.store((p ? p->absX_.load() : 0) + relX_.load());
  absY_.store((p ? p->absY_.load() : 0) + relY_.load());
  ZvMutexLock g(lock_);
  for (ZvWidget* c : children_) c->UpdateAbsolute();
}

// Requests no repaint; SetPositionPoint does.
void ZvWidget::SetPosition(int32_t x, int32_t y) {
  relX_.store(x);
  relY_.store(y);
  UpdateAbsolute();
}

void ZvWidget::SetPositionPoint(const ZvPoint& p) {
  SetPosition(p.x, p.y);
  Invalidate();
  if (ZvWidget* parent = parent_.load()) parent->Invalidate();
}

// All four arguments are deltas: dx -3 on relX_ 10 gives 7. Unlike SetSize, it asks for a repaint
// even when nothing changes.
void ZvWidget::OffsetBounds(int32_t dx, int32_t dy, int32_t dw, int32_t dh) {
  relX_.fetch_add(dx);
  relY_.fetch_add(dy);
  width_.fetch_add(dw);
  height_.fetch_add(dh);
  UpdateAbsolute();
  Invalidate();
  if (ZvWidget* parent = parent_.load()) parent->Invalidate();
}

void ZvWidget::SetVisible(int visible) {
  // Reduced to 0 or 1 because the field is one byte: 256 stored directly would become 0, hidden.
  visible_.store(visible ? 1 : 0);
  Invalidate();
}

void ZvWidget::SetTransparent(int transparent) {
  transparent_.store(transparent ? 1 : 0);
  Invalidate();
}

void ZvWidget::SetEnabled(int enabled) {
  enabled_.store(enabled ? 1 : 0);
  Invalidate();
}

std::deque<ZvWidget*> ZvWidget::CopyChildren() {
  ZvMutexLock g(lock_);
  std::deque<ZvWidget*> copy = children_;
  // References are added while the lock is held, so no child can be unlinked and freed between the
  // copy and its AddRef.
  for (ZvWidget* c : copy) c->AddRef();
  return copy;
}

void ZvWidget_AppAdaptor::OnTick(ZvHostSurface*, int32_t) {}

// Null when the constructor was given no context.
ZvContext* ZvWidget_AppAdaptor::GetGuiAdaptorInfo() { return resources_; }
