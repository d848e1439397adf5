#include "gui/msmobile/zv_2d_component_msmobile.h"

#include <new>

#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "gui/msmobile/zv_host.h"
#include "gui/msmobile/zv_host_dialogs.h"
#include "gui/zv_graphics_context.h"
#include "platform/pf_window.h"

namespace {

void ComponentThreadEntry(ZvThread_Msmobile* thread, void* component) {
  static_cast<Zv2dComponent_Msmobile*>(component)->ThreadMain(thread);
}

// Gives up a root the host took: released once when it was attached,
// destroyed when its attach never counted it.
void GiveUpRoot(ZvWidget_AppAdaptor* root) {
  if (!root) return;
  if (root->GetRefCount() >= 1) {
    root->Release();
  } else {
    root->Destroy(1);
  }
}

}  // namespace

Zv2dComponent_Msmobile::~Zv2dComponent_Msmobile() { Shutdown(); }

int Zv2dComponent_Msmobile::Init(PfWindow* window, ZvWidget_AppAdaptor* root, int32_t width,
                                 int32_t height, ZvContext* fallback,
                                 const ZvBackBuffer565* initial, std::string* failure) {
  thread_ = ZvThread_Msmobile::Create("Component_Msmobile", ComponentThreadEntry, this);
  window_ = window;
  if (!thread_ || !backBuffer_.Create(width, height)) {
    GiveUpRoot(root);
    return 0;
  }
  if (initial && initial->width == width && initial->height == height)
    backBuffer_.pixels = initial->pixels;

  char storageRoot[4096];
  if (!ZvFile_GetStorageRootName(storageRoot, sizeof storageRoot)) storageRoot[0] = 0;
  ZvContext* resources = root ? root->GetGuiAdaptorInfo() : nullptr;
  resources_ = resources ? resources : fallback;
  adaptor_ = ZvGuiAdaptor_Msmobile::Create(resources_, storageRoot, "/");
  if (adaptor_) host_ = static_cast<ZvHostSurface_Msmobile*>(adaptor_->CreateHostSurface(window));
  if (!host_) {
    GiveUpRoot(root);
    return 0;
  }
  host_->SetClientSize(width, height);
  // A box open while the window changes size follows the new size.
  host_->DeliverInBoxes(ZV_MESSAGE_WINDOW_RESIZED);
  if (resources_) resources_->hostSurface = host_;

  // The application starts inside the attach, on this (the UI) thread.
  if (root) {
    if (!root->Attach(host_)) {
      // A program that cannot start says why and ends; an empty window would
      // say nothing.
      if (failure) *failure = root->GetStartFailure();
      GiveUpRoot(root);
      return 0;
    }
    root->SetPosition(0, 0);
    root->SetSize(width, height);
    host_->SetRootWidget(root);
    root_ = root;
  }
  if (!thread_->Start()) return 0;
  return 1;
}

void Zv2dComponent_Msmobile::Shutdown() {
  if (host_) {
    // First the bytes every loop on the component thread watches, so a
    // modal loop leaves and the thread can be joined.
    host_->SetShutdown();
    host_->SetQuitState(2);
    host_->DiscardMessages();
  }
  stopped_.store(1);
  delete thread_;  // asks the thread to stop and waits for it
  thread_ = nullptr;
  if (host_) {
    host_->ReleaseRoot();
    root_ = nullptr;
    if (resources_ && resources_->hostSurface == host_) resources_->hostSurface = nullptr;
    host_->Release();
    host_ = nullptr;
  }
  backBuffer_.Clear();
  // The adaptor outlives its host surface.
  if (adaptor_) adaptor_->Release();
  adaptor_ = nullptr;
}

void Zv2dComponent_Msmobile::Paint() {
  if (!host_ || !host_->GetRootWidget() || backBuffer_.IsEmpty()) return;
  const ZvSize size = host_->GetSize();
  ZvMutex* paintMutex = ZvGlobalPaintMutex_Get();
  if (paintMutex) paintMutex->Lock();
  {
    ZvGraphicsContext gc(&backBuffer_, host_, 0, 0, size.width, size.height);
    host_->Paint(&gc);
  }
  PfWindow_Update(window_, 0, 0, backBuffer_.width, backBuffer_.height, backBuffer_.pixels.data(),
                  backBuffer_.width);
  if (paintMutex) paintMutex->Unlock();
}

void Zv2dComponent_Msmobile::Resize() {
  if (!root_ || !host_) return;
  const ZvSize size = host_->GetSize();
  root_->SetSize(size.width, size.height);
  host_->RequestRepaint();
}

void Zv2dComponent_Msmobile::ResizeHostArea(int32_t width, int32_t height) {
  if (!host_) return;
  ZvMutex* paintMutex = ZvGlobalPaintMutex_Get();
  if (paintMutex) paintMutex->Lock();
  const bool made = backBuffer_.Create(width, height);
  if (made) host_->SetClientSize(width, height);
  if (paintMutex) paintMutex->Unlock();
  if (made && root_) host_->PostMessage(ZV_MESSAGE_WINDOW_RESIZED, root_, nullptr);
}

void Zv2dComponent_Msmobile::QueuePointer(int32_t action, const ZvPointerRecord& p,
                                          uint8_t isDouble, uint8_t penHeld) {
  if (!host_) return;
  auto* e = new (std::nothrow) ZvMouseEvent;
  if (!e) return;
  e->action = action;
  e->x = p.x;
  e->y = p.y;
  e->isDouble = isDouble;
  e->penHeld = penHeld;
  host_->QueueEvent(e);
}

void Zv2dComponent_Msmobile::OnMouseDown(const ZvPointerRecord& p) {
  QueuePointer(ZV_POINTER_DOWN, p, 0, 0);
}

void Zv2dComponent_Msmobile::OnDoubleClick(const ZvPointerRecord& p) {
  QueuePointer(ZV_POINTER_DOWN, p, 1, 0);
}

void Zv2dComponent_Msmobile::OnMouseUp(const ZvPointerRecord& p) {
  QueuePointer(ZV_POINTER_UP, p, 0, 0);
}

void Zv2dComponent_Msmobile::OnMouseMove(const ZvPointerRecord& p) {
  QueuePointer(ZV_POINTER_MOVE, p, 0, p.penHeld);
}

void Zv2dComponent_Msmobile::OnMouseDrag(const ZvPointerRecord& p) {
  QueuePointer(ZV_POINTER_MOVE, p, 0, 1);
}

void Zv2dComponent_Msmobile::QueueKey(int32_t code) {
  if (!host_) return;
  auto* e = new (std::nothrow) ZvKeyEvent;
  if (!e) return;
  e->action = 0;
  e->keyCode = code;
  host_->QueueEvent(e);
}

void Zv2dComponent_Msmobile::ActionFrom(bool carriageReturn) {
  std::atomic<uint8_t>& mine = carriageReturn ? carriageReturnSeen_ : actionKeySeen_;
  const std::atomic<uint8_t>& other = carriageReturn ? actionKeySeen_ : carriageReturnSeen_;
  if (other.load()) return;
  mine.store(1);
  QueueKey(ZV_KEY_ACTION);
}

void Zv2dComponent_Msmobile::OnKeyDown(int32_t vk) {
  if (vk >= 96 && vk <= 105) {
    QueueKey(ZV_KEY_DIGIT_0 + (vk - 96));
    return;
  }
  switch (vk) {
    case 38: QueueKey(ZV_KEY_UP); break;
    case 40: QueueKey(ZV_KEY_DOWN); break;
    case 37: QueueKey(ZV_KEY_LEFT); break;
    case 39: QueueKey(ZV_KEY_RIGHT); break;
    case 33: QueueKey(ZV_KEY_PAGE_UP); break;
    case 34: QueueKey(ZV_KEY_PAGE_DOWN); break;
    case 36: QueueKey(ZV_KEY_HOME); break;
    case 35: QueueKey(ZV_KEY_END); break;
    case 9: QueueKey(ZV_KEY_TAB); break;
    case 8: QueueKey(ZV_KEY_BACKSPACE); break;
    case 46: QueueKey(ZV_KEY_DELETE); break;
    case 27: QueueKey(ZV_KEY_ESCAPE); break;
    case 119: QueueKey('*'); break;
    case 120: QueueKey('#'); break;
    case PF_KEY_COPY: QueueKey(ZV_KEY_COPY); break;
    case PF_KEY_PASTE: QueueKey(ZV_KEY_PASTE); break;
    case PF_KEY_SELECT_ALL: QueueKey(ZV_KEY_SELECT_ALL); break;
    case PF_KEY_SELECT_HOME: QueueKey(ZV_KEY_SELECT_HOME); break;
    case PF_KEY_SELECT_END: QueueKey(ZV_KEY_SELECT_END); break;
    case ZV_VKEY_ACTION: ActionFrom(false); break;
    default: break;  // not in the table: dropped
  }
}

void Zv2dComponent_Msmobile::OnChar(int32_t character) {
  if (character == 13) {
    ActionFrom(true);
    return;
  }
  QueueKey(character);
}

void Zv2dComponent_Msmobile::ThreadMain(ZvThread_Msmobile* thread) {
  threadId_.store(std::this_thread::get_id());
  // The host wakes the thread for each event, message and due timed event;
  // the bound only lets a bare stop request (without the host's shutdown)
  // be seen.
  constexpr uint32_t kLongestWaitMs = 1000;
  while (host_ && !host_->IsShutdown()) {
    if (thread->IsStopRequested()) break;
    // While a modal loop on the UI thread delivers, its events are not ours.
    const bool delivering = host_->GetModalCount() <= 0;
    if (delivering) host_->ProcessEvents();
    host_->DeliverMessages();
    host_->WaitForWork(kLongestWaitMs, delivering);
  }
  threadId_.store(std::thread::id());
}
