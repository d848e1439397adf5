/*
 * Plays the user for the application's pop-up menus, item choosers and file dialogs: each request
 * is recorded, then answered from what the test has queued in the object. RunPopupMenu walks one
 * menu, taking entries from the front of popupScript, and hands back what it did not use, so a
 * test can run several menus from one script or count what is left. Titles and first-list labels
 * are recorded before an entry is used and so show the menu as it opened. ItemsOf and LabelOf hide
 * the two ways of giving rows and the three ways of naming them.
 */
#include "tests/app/app_menus_rig_helper.h"

#include <cstring>

namespace {

// An array takes precedence over the linked list and must end with a row whose menuId is -1; list
// nodes without an item are passed over.
std::vector<ZvPopupMenuItem*> ItemsOf(ZvPopupMenuRequest* r) {
  std::vector<ZvPopupMenuItem*> out;
  if (r->items) {
    for (ZvPopupMenuItem* i = r->items; i->menuId != -1; ++i) out.push_back(i);
  } else {
    for (ZvPopupMenuNode* n = r->list; n; n = n->next) {
      if (n->item) out.push_back(n->item);
    }
  }
  return out;
}

// Results from -1024 to -1 count as the callback's refusal; the empty label that follows makes the
// callers treat the row as not shown.
std::string LabelOf(ZvPopupMenuRequest* r, ZvPopupMenuItem* item) {
  if (item->label && item->label[0]) return item->label;
  if (item->label2 && item->label2[0]) return item->label2;
  if (!r->callback) return "";
  ZvPopupMenuCall call;
  call.item = item;
  call.flags = ZV_POPUP_CALL_LABEL;
  call.context1 = r->context1;
  call.context2 = r->context2;
  const int32_t res = r->callback(&call);
  if (res >= -1024 && res <= -1) return "";
  return call.label ? call.label : "";
}

}  // namespace

std::vector<std::string> PopupLabels(ZvPopupMenuRequest* request, int32_t menu) {
  std::vector<std::string> out;
  for (ZvPopupMenuItem* i : ItemsOf(request)) {
    if (i->menuId != menu || (i->flags & ZV_POPUP_ITEM_HIDDEN)) continue;
    const std::string l = LabelOf(request, i);
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

int32_t MenuScriptUi::RunPopupMenu(QelAppTonmesh*, ZvPopupMenuRequest* r) {
  popupTitles.push_back(r->title ? r->title : "");
  popupRows.push_back(PopupLabels(r, r->firstMenu));
  int32_t menu = r->firstMenu;
  while (!popupScript.empty()) {
    const int32_t want = popupScript.front();
    popupScript.pop_front();
    if (want == kCancel) return ZV_POPUP_CANCELLED;
    if (want == kOk) {
      if (r->options & ZV_POPUP_OK_CLOSES) return ZV_POPUP_CANCELLED;
      const std::vector<std::string> shown = PopupLabels(r, menu);
      for (ZvPopupMenuItem* i : ItemsOf(r)) {
        if (i->menuId == menu && !shown.empty() && LabelOf(r, i) == shown.front()) {
          // The row's value goes back to the front of the script, so the next round treats it like
          // a scripted choice, sub-lists included.
          popupScript.push_front(i->value);
          break;
        }
      }
      continue;
    }
    ZvPopupMenuItem* found = nullptr;
    for (ZvPopupMenuItem* i : ItemsOf(r)) {
      if (i->menuId == menu && i->value == want && !(i->flags & ZV_POPUP_ITEM_HIDDEN) &&
          !LabelOf(r, i).empty()) {
        found = i;
        break;
      }
    }
    if (!found) return ZV_POPUP_CANCELLED;
    if (found->value < 0) {
      // A negative value names a sub-list: -5 moves the walk to the rows whose menuId is 5.
      menu = -found->value;
      continue;
    }
    // Taken before the callback hears of the choice, since a toggle's label may change with it.
    const std::string label = LabelOf(r, found);
    if (r->callback) {
      ZvPopupMenuCall call;
      call.item = found;
      call.flags = ZV_POPUP_CALL_ACTIVATE;
      call.context1 = r->context1;
      call.context2 = r->context2;
      const int32_t res = r->callback(&call);
      if (res == ZV_POPUP_HANDLED || res == ZV_POPUP_REFILL) continue;
    }
    r->chosenValue = found->value;
    std::strncpy(r->chosenLabel, label.c_str(), sizeof r->chosenLabel - 1);
    return ZV_POPUP_CHOSEN;
  }
  return ZV_POPUP_CANCELLED;
}

int32_t MenuScriptUi::ChooseItem(const char* title, const std::vector<std::string>& items,
                                 int32_t) {
  itemTitles.push_back(title ? title : "");
  if (itemScript.empty()) return -1;
  const int32_t r = itemScript.front();
  itemScript.pop_front();
  // An index outside the offered items counts as a cancel.
  return r >= 0 && r < static_cast<int32_t>(items.size()) ? r : -1;
}

bool MenuScriptUi::ChooseRecentFile(QelAppTonmesh*, const char* filter, const char* startFolder,
                                    std::string* path) {
  recentRequests.push_back(std::string(filter ? filter : "") + "|" +
                           (startFolder ? startFolder : ""));
  if (recentAnswer.empty()) return false;
  *path = recentAnswer;
  return true;
}

bool MenuScriptUi::ChooseFile(QelAppTonmesh*, const char*, const char* filter, std::string* path) {
  fileFilters.push_back(filter ? filter : "");
  if (fileAnswer.empty()) return false;
  *path = fileAnswer;
  return true;
}
