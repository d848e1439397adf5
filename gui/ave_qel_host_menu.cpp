/*
 * Turns a pair of soft-key labels and codes into one call of the context's soft-key callback, and
 * turns a press back into a key event. SetMenu rewords and reorders the pair, Apply drops null
 * labels, and Show makes the call, passing OnSoftKey and the menu's own address so that the press
 * finds its way back. The free functions at the end reach the menu from a widget through its host,
 * adaptor and context, and do nothing when a link is null.
 */
#include "gui/ave_qel_host_menu.h"

#include <new>

#include "foundation/zv_callback.h"
#include "foundation/zv_context.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"

namespace {

// Changes A to Z only; other bytes pass through, so accented letters in translated labels must
// match exactly.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal ignoring ASCII case; a null text equals nothing.
bool Same(const char* a, const ZvString& b) {
  if (!a) return false;
  const char* p = b.c_str();
  for (; *a && *p; ++a, ++p) {
    if (LowerAscii(*a) != LowerAscii(*p)) return false;
  }
  // Both texts must end together: "OK" equals "Ok", but "Ok" does not equal "Okay".
  return *a == *p;
}

}  // namespace

AveQelHostMenuClass::AveQelHostMenuClass(QelContext* context) : context_(context) {
  back_.Set("Back");
  cancel_.Set("Cancel");
  done_.Set("Done");
  menu_.Set("Menu");
  ok_.Set("Ok");
}

void AveQelHostMenuClass::SetLabels(const char* back, const char* cancel, const char* done,
                                    const char* menu, const char* ok) {
  std::lock_guard<std::mutex> g(labelsLock_);
  back_.Set(back ? back : "");
  cancel_.Set(cancel ? cancel : "");
  done_.Set(done ? done : "");
  menu_.Set(menu ? menu : "");
  ok_.Set(ok ? ok : "");
}

void AveQelHostMenuClass::SetMenu(const char* leftLabel, const char* leftAlternative,
                                  int32_t leftCode, const char* rightLabel,
                                  const char* rightAlternative, int32_t rightCode) {
  // Held until Apply returns, because a label may point into done_, which SetLabels could replace
  // meanwhile. The mutex is not recursive, so the soft-key setter must not call SetMenu or
  // SetLabels from inside this call.
  std::lock_guard<std::mutex> g(labelsLock_);
  AveQelSoftKeyEntry left{leftLabel, leftAlternative, leftCode};
  AveQelSoftKeyEntry right{rightLabel, rightAlternative, rightCode};
  // At most one side becomes "Done", the right one being tested first. "Ok" on the left stays when
  // the right is "Cancel" or has no label.
  if (Same(right.label, ok_) || Same(right.label, back_)) {
    right.label = done_.c_str();
  } else if ((Same(left.label, ok_) && right.label && !Same(right.label, cancel_)) ||
             Same(left.label, back_)) {
    left.label = done_.c_str();
  }
  // Tested after the rewording, and swaps at most once: "Menu", "Back" becomes "Menu", "Done" and
  // ends as "Done", "Menu".
  if (Same(left.label, menu_) || Same(right.label, done_) || Same(left.label, cancel_))
    std::swap(left, right);
  Apply(left, right);
}

// Takes no lock, since SetMenu calls it with labelsLock_ held. An empty label is not null and
// keeps its place, while a null first label lets the second move to the left key.
void AveQelHostMenuClass::Apply(const AveQelSoftKeyEntry& first,
                                const AveQelSoftKeyEntry& second) {
  if (!IsActive()) return;
  const AveQelSoftKeyEntry* given[2] = {nullptr, nullptr};
  int n = 0;
  if (first.label) given[n++] = &first;
  if (second.label) given[n++] = &second;
  Show(given[0] ? given[0]->label : "", given[0] ? given[0]->code : 0,
       given[1] ? given[1]->label : "", given[1] ? given[1]->code : 0);
}

void AveQelHostMenuClass::Post() {
  if (IsActive()) Show("", 0, "", 0);
}

void AveQelHostMenuClass::Show(const char* left, int32_t leftCode, const char* right,
                               int32_t rightCode) {
  if (!context_) return;
  // The setter copies the labels before it returns.
  ZvCallback_Invoke(&context_->softKeyCallback,
                    reinterpret_cast<intptr_t>(&AveQelHostMenuClass::OnSoftKey),
                    reinterpret_cast<intptr_t>(this), leftCode, reinterpret_cast<intptr_t>(left),
                    rightCode, reinterpret_cast<intptr_t>(right));
}

void AveQelHostMenuClass::OnSoftKey(intptr_t menuWord, int32_t code, const char*) {
  auto* menu = reinterpret_cast<AveQelHostMenuClass*>(menuWord);
  if (!menu || !menu->context_) return;
  QelContext* context = menu->context_;
  ZvHostSurface* host = nullptr;
  {
    // The stack's lock is held while the event is queued, so the dialog
    // cannot be popped (and freed) between the look-up and the queueing.
    ZvMutexLock g(context->dialogs.Mutex());
    auto* dialog = dynamic_cast<ZvWidget*>(context->GetTopDialog());
    host = dialog ? dialog->GetHost() : nullptr;
    if (!host) return;
    auto* e = new (std::nothrow) ZvKeyEvent;
    if (!e) return;
    e->action = 0;
    e->keyCode = code;
    e->target = dialog;
    // A queued event is handed to the host; on the dispatching thread this one is deleted and a
    // local event is delivered after the stack's lock is released.
    if (!host->IsDispatchingHere()) {
      host->QueueEvent(e);
      return;
    }
    delete e;
  }
  // The press is being delivered on this thread, in order with the keys
  // around it: its key takes effect now, before any key typed after it.
  ZvKeyEvent e;
  e.action = 0;
  e.keyCode = code;
  host->OnKeyDown(&e);
}

AveQelHostMenuClass* AveQelHostMenuClass_Of(QelContext* context) {
  return context ? dynamic_cast<AveQelHostMenuClass*>(context->hostMenu.get()) : nullptr;
}

AveQelHostMenuClass* AveQelHostMenuClass_ForWidget(ZvWidget* widget) {
  ZvHostSurface* host = widget ? widget->GetHost() : nullptr;
  ZvGuiAdaptor* adaptor = host ? host->GetGuiAdaptor() : nullptr;
  ZvContext* zv = adaptor ? adaptor->GetResources() : nullptr;
  return zv ? AveQelHostMenuClass_Of(zv->qelContext) : nullptr;
}

int32_t ZvOkCancelKey(const ZvKeyEvent* event) {
  if (!event) return 0;
  switch (event->keyCode) {
    case ZV_KEY_SOFT_OK:
      return 1;
    case ZV_KEY_SOFT_CANCEL:
    case ZV_KEY_ESCAPE:
      return -1;
    default:
      return 0;
  }
}

void ZvSetOkCancelSoftKeys(ZvWidget* dialog) {
  // With the constructor's labels this pair passes through SetMenu unchanged.
  if (AveQelHostMenuClass* m = AveQelHostMenuClass_ForWidget(dialog))
    m->SetMenu("OK", nullptr, ZV_KEY_SOFT_OK, "Cancel", nullptr, ZV_KEY_SOFT_CANCEL);
}

void ZvSetCancelSoftKey(ZvWidget* dialog) {
  // The second key has no label but still confirms.
  if (AveQelHostMenuClass* m = AveQelHostMenuClass_ForWidget(dialog))
    m->Apply(AveQelSoftKeyEntry{"Cancel", nullptr, ZV_KEY_SOFT_CANCEL},
             AveQelSoftKeyEntry{"", nullptr, ZV_KEY_SOFT_OK});
}
