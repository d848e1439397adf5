/*
 * Places dialogs in a rig's tree and drives them with pen and key events made here. Tap dispatches
 * its two events directly, whereas QueueTap and QueueKey leave theirs in the host's queue, so they
 * can be set up before a modal run starts.
 */
#include "tests/gui/standard_dialogs_helper.h"

#include <filesystem>

#include "foundation/zv_time.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_host_surface.h"

void CopyGadgetContent(const std::string& root) {
  namespace fs = std::filesystem;
  const fs::path from = fs::path(TONMESH_SOURCE_DIR) / "content/corvastrelle/gadgets";
  const fs::path to = fs::path(root) / "corvastrelle/gadgets";
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

void Place(DialogRig& rig, ZvDialog* dialog) {
  dialog->AddRef();
  rig.root->AddChild(dialog, 0);
}

void Drop(DialogRig& rig, ZvDialog* dialog) {
  // This drops the reference Place took, and only if the dialog was still a child; the next line
  // drops the caller's, after which the pointer must not be used.
  if (rig.root->RemoveChild(dialog)) dialog->Release();
  dialog->Release();
}

namespace {

ZvMouseEvent* Pen(int32_t action, int32_t x, int32_t y) {
  auto* e = new ZvMouseEvent;
  e->action = action;
  e->x = x;
  e->y = y;
  return e;
}

}  // namespace

void Tap(DialogRig& rig, int32_t x, int32_t y) {
  rig.host->DispatchEvent(Pen(ZV_POINTER_DOWN, x, y));
  rig.host->DispatchEvent(Pen(ZV_POINTER_UP, x, y));
}

void QueueTap(DialogRig& rig, int32_t x, int32_t y) {
  rig.host->QueueEvent(Pen(ZV_POINTER_DOWN, x, y));
  rig.host->QueueEvent(Pen(ZV_POINTER_UP, x, y));
}

void QueueKey(DialogRig& rig, int32_t code, uint32_t delayMs) {
  auto* e = new ZvKeyEvent;
  e->keyCode = code;
  if (delayMs) e->deliveryTime = ZvTime_NowMs() + delayMs;
  rig.host->QueueEvent(e);
}

std::pair<int32_t, int32_t> Centre(ZvWidget* w) {
  return {w->GetAbsX() + w->GetWidth() / 2, w->GetAbsY() + w->GetHeight() / 2};
}

std::vector<std::string> Rows(ZvGadget_List* list) {
  std::vector<std::string> rows;
  for (int32_t i = 0; list && i < list->GetCount(); ++i) {
    const char* t = list->GetItemText(i);
    // A row without text becomes an empty string, so indices still match the list's. A null list
    // gives no rows.
    rows.emplace_back(t ? t : "");
  }
  return rows;
}

