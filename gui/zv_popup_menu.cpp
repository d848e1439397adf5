/*
 * Runs two list dialogs: a menu with nested submenus, and a plain chooser that returns an index.
 * Menu items lie in one flat array or linked list; ShowMenu shows those whose menuId equals
 * currentMenu_ and fills rowValues_ and rowItems_ in step with the rows. A row with a negative
 * value opens the menu of that number negated, and menuStack_ and rowStack_ hold the way back.
 * Other rows go to the request's callback, if there is one, whose return code decides whether the
 * menu stays, is refilled or closes. GetResult reads the selected row from the list, so it must
 * run before the dialog is released.
 */
#include "gui/zv_popup_menu.h"

#include <cstring>
#include <new>

#include "gui/ave_qel_host_menu.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_host_surface.h"

namespace {

constexpr const char* kDefaultTitle = "Select Item";

// A dialog that was made but perhaps never attached goes the right way.
void Discard(ZvDialog* d) {
  // Covers a Build that failed at any step: without a reference count yet, the dialog is deleted;
  // otherwise its reference is released.
  if (d->GetRefCount() == ZV_REF_UNINITIALISED) {
    delete d;
  } else {
    d->Release();
  }
}

// At most max bytes of text, cut on a character boundary.
size_t CutLength(const char* text, size_t max) {
  size_t n = std::strlen(text);
  if (n <= max) return n;
  // text[n] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx), the cut
  // would split a character, so n moves back. With max 5 and "abcd" followed by a two-byte
  // character, text[5] is a continuation byte and the result is 4.
  n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// The context must be the very pointer Build stored in params.context, of the exact class, since
// the cast checks nothing.
ZvDialog_PopupMenu* MenuOf(void* context) { return static_cast<ZvDialog_PopupMenu*>(context); }
ZvDialog_ItemSelector* SelectorOf(void* context) {
  return static_cast<ZvDialog_ItemSelector*>(context);
}

int32_t MenuOk(ZvGadget*, void* context, int32_t) {
  MenuOf(context)->Ok();
  return 0;
}

int32_t MenuCancel(ZvGadget*, void* context, int32_t) {
  MenuOf(context)->CloseWith(ZV_POPUP_CANCELLED);
  return 0;
}

int32_t MenuRow(ZvGadget*, void* context, int32_t code) {
  // Other codes from the list are ignored. Passing true lets ChooseRow report which side of the
  // row was tapped.
  if (code == ZV_KEY_LIST_CHOSEN) MenuOf(context)->ChooseRow(true);
  return 0;
}

const ZvDialogAction kMenuActions[] = {
    {"okbutton", MenuOk},
    {"cancelbutton", MenuCancel},
    {"filelist", MenuRow},
    {nullptr, nullptr},
};
// The names Build looks up; only "filelist" is required, the others may be missing from the
// description.
const char* const kMenuNames[] = {"titletext", "okbutton", "cancelbutton", "filelist", nullptr};

int32_t SelectorCancel(ZvGadget*, void* context, int32_t) {
  SelectorOf(context)->Cancel();
  return 0;
}

int32_t SelectorRow(ZvGadget*, void* context, int32_t code) {
  if (code == ZV_KEY_LIST_CHOSEN) SelectorOf(context)->Choose();
  return 0;
}

const ZvDialogAction kSelectorActions[] = {
    {"cancelbutton", SelectorCancel},
    {"itemlist", SelectorRow},
    {nullptr, nullptr},
};
const char* const kSelectorNames[] = {"cancelbutton", "itemlist", nullptr};

}  // namespace

// ---------------------------------------------------------------------------
// ZvDialog_PopupMenu

const char* const* ZvDialog_PopupMenu::BoundNames() { return kMenuNames; }
const ZvDialogAction* ZvDialog_PopupMenu::Actions() { return kMenuActions; }

int ZvDialog_PopupMenu::Build(ZvHostSurface* host, ZvWidget* owner,
                              const ZvPopupMenuRequest& request) {
  // A copy of the structure only: the items, the list nodes and the contexts it points to belong
  // to the caller and must outlive the run.
  request_ = request;
  numbered_ = (request.options & ZV_POPUP_NOT_NUMBERED) ? 0 : 1;
  closeOnCancel_ = (request.options & ZV_POPUP_STAYS_OPEN) ? 0 : 1;
  result_ = ZV_POPUP_CHOSEN;
  // The request may leave out its title, and the default then serves both the dialog and its title
  // gadget.
  const char* title = request.title ? request.title : kDefaultTitle;
  ZvDialogParams params;
  params.path = ZV_POPUP_MENU_XML;
  params.actions = kMenuActions;
  params.context = this;
  if (!LoadGuiXml(host, owner, title, &params)) return 0;
  SetTitle(title);
  titleText_ = FindGadget("titletext");
  if (titleText_) titleText_->SetText(title);
  okGadget_ = FindGadget("okbutton");
  cancelGadget_ = FindGadget("cancelbutton");
  list_ = dynamic_cast<ZvGadget_List*>(FindGadget("filelist"));
  if (!list_) return 0;
  list_->SetProperty(ZV_LIST_WRAP, 1);
  if (numbered_) {
    list_->SetProperty(ZV_LIST_FIVE_INERT, 1);
    list_->SetProperty(ZV_LIST_NUMBERING, 1);
  }
  if (request.options & ZV_POPUP_CHECK_BOXES) list_->SetProperty(ZV_LIST_CHECK_BOXES, 1);
  SetFocus(list_);

  // The stacks start with the first menu at depth 0, so menuStack_[depth_] is the menu on show
  // from here on.
  currentMenu_ = request.firstMenu;
  depth_ = 0;
  menuStack_[0] = currentMenu_;
  rowStack_[0] = 0;
  // Counts the items of all menus, which is at least as many as one menu can show, so the row
  // vectors need not grow later.
  const size_t count = Items().size();
  rowValues_.reserve(count + 1);
  rowItems_.reserve(count + 1);
  ShowMenu(0);
  JoinDialogStack();
  SetSoftKeys();
  return 1;
}

void ZvDialog_PopupMenu::SetSoftKeys() { ZvSetOkCancelSoftKeys(this); }

// Gathers the items of all menus in order, from the array if the request has one, else from the
// list. The array must end with an item whose menuId is -1.
std::vector<ZvPopupMenuItem*> ZvDialog_PopupMenu::Items() const {
  std::vector<ZvPopupMenuItem*> out;
  if (request_.items) {
    for (ZvPopupMenuItem* i = request_.items; i->menuId != -1; ++i) out.push_back(i);
  } else {
    // Bounded: a list whose links loop must not hang the menu.
    size_t guard = 0;
    // A node without an item is skipped and does not end the list.
    for (ZvPopupMenuNode* n = request_.list; n && guard < (1u << 20); n = n->next, ++guard) {
      if (n->item) out.push_back(n->item);
    }
  }
  return out;
}

// Fills in the common fields and leaves the rest of call as the caller set it, so checkState
// survives. Callers that need nothing back may pass no call.
int32_t ZvDialog_PopupMenu::Call(ZvPopupMenuItem* item, uint32_t flags, ZvPopupMenuCall* call) {
  if (!request_.callback) return ZV_ERR_UNKNOWN;
  ZvPopupMenuCall own;
  if (!call) call = &own;
  call->dialog = this;
  call->item = item;
  call->flags = flags;
  call->context1 = request_.context1;
  call->context2 = request_.context2;
  return request_.callback(call);
}

// Tries label, then label2, then asks the callback. An empty result means ShowMenu leaves the item
// out.
std::string ZvDialog_PopupMenu::LabelOf(ZvPopupMenuItem* item) {
  if (item->label && item->label[0]) return item->label;
  if (item->label2 && item->label2[0]) return item->label2;
  if (!request_.callback) return "";
  ZvPopupMenuCall call;
  const int32_t r = Call(item, ZV_POPUP_CALL_LABEL, &call);
  // Looked at again because the callback may answer by filling label2 in the item instead of
  // call.label; this counts whatever it returned.
  if (item->label2 && item->label2[0]) return item->label2;
  // Return values from -1024 to -1 are taken as errors, and call.label is then not used.
  if (r >= -1024 && r <= -1) return "";
  return call.label ? call.label : "";
}

// Rebuilds the rows from the items each time, so changes a callback made to flags or labels show
// up. The row given is only a default: an item flagged as selected overrides it, and the last such
// item wins.
void ZvDialog_PopupMenu::ShowMenu(int32_t row) {
  if (!list_) return;
  list_->FreezeUpdates();
  list_->Clear();
  rowValues_.clear();
  rowItems_.clear();
  int32_t select = row;
  for (ZvPopupMenuItem* item : Items()) {
    // Items passed over here or for an empty label get no row, so a row number is not an item
    // number; rowItems_ gives the item.
    if (item->menuId != currentMenu_ || (item->flags & ZV_POPUP_ITEM_HIDDEN)) continue;
    const std::string label = LabelOf(item);
    if (label.empty()) continue;
    // Stopping before the vectors grow keeps them as long as the list, so each row still finds its
    // own value.
    if (list_->AddItem(label.c_str(), ZV_LIST_APPEND) != ZV_OK) break;
    const int32_t index = static_cast<int32_t>(rowValues_.size());
    rowValues_.push_back(item->value);
    rowItems_.push_back(item);
    if (item->flags & ZV_POPUP_ITEM_SELECTED) select = index;
    if (item->flags & ZV_POPUP_ITEM_CHECKED) list_->SetItemChecked(index, 1);
  }
  rowCount_ = static_cast<int32_t>(rowValues_.size());
  if (select >= 0 && select < rowCount_) list_->Select(select);
  list_->ThawUpdates();
}

int32_t ZvDialog_PopupMenu::Selected() const {
  if (!list_) return -1;
  const int32_t s = list_->GetSelectedIndex();
  // Gives -1 for anything outside the rows, so callers may index rowValues_ and rowItems_ after a
  // check for a negative result.
  return (s >= 0 && s < rowCount_) ? s : -1;
}

void ZvDialog_PopupMenu::Refill() { ShowMenu(Selected() >= 0 ? Selected() : 0); }

void ZvDialog_PopupMenu::OpenSubMenu(int32_t row) {
  const int32_t value = rowValues_[static_cast<size_t>(row)];
  // A cyclic menu would otherwise nest without end.
  if (depth_ + 1 >= ZV_POPUP_MENU_MAX_DEPTH || value == INT32_MIN) return;
  // The row belongs to the menu being left, so it is stored before depth_ grows. A row with value
  // -7 then shows the items whose menuId is 7.
  rowStack_[depth_] = row;
  ++depth_;
  currentMenu_ = -value;
  menuStack_[depth_] = currentMenu_;
  ShowMenu(0);
}

void ZvDialog_PopupMenu::ChooseRow(bool fromTap) {
  const int32_t sel = Selected();
  // Submenu rows are opened without asking the callback.
  if (sel >= 0 && rowValues_[static_cast<size_t>(sel)] < 0) {
    OpenSubMenu(sel);
    return;
  }
  ZvPopupMenuItem* item = sel >= 0 ? rowItems_[static_cast<size_t>(sel)] : nullptr;
  if (item && request_.callback) {
    uint32_t flags = ZV_POPUP_CALL_ACTIVATE;
    if (fromTap && list_->HasTapPosition()) {
      flags |= list_->GetTapSide() < 0 ? ZV_POPUP_CALL_LEFT : ZV_POPUP_CALL_RIGHT;
    }
    ZvPopupMenuCall call;
    // With check boxes on, the callback also gets the row's check state, and the flag tells it
    // that the field is filled.
    if (list_->GetProperty(ZV_LIST_CHECK_BOXES)) {
      flags |= ZV_POPUP_CALL_CHECKED;
      call.checkState = list_->GetItemChecked(sel);
    }
    const int32_t r = Call(item, flags, &call);
    if (r == ZV_POPUP_HANDLED) return;
    if (r == ZV_POPUP_REFILL) {
      Refill();
      return;
    }
  }
  // Reached without a callback, with a return code that is neither handled nor refill, or with no
  // row selected; GetResult turns the last case into ZV_POPUP_NOTHING.
  CloseWith(ZV_POPUP_CHOSEN);
}

void ZvDialog_PopupMenu::Ok() {
  // With this option the button merely dismisses the menu: the callback is not called and the
  // result is a cancel.
  if (request_.options & ZV_POPUP_OK_CLOSES) {
    CloseWith(ZV_POPUP_CANCELLED);
    return;
  }
  ChooseRow(false);
}

void ZvDialog_PopupMenu::GoBack(bool closeAtTop) {
  if (depth_ > 0) {
    // Undoes OpenSubMenu: depth_ falls first, and then both stacks give the parent menu and the
    // row it was left on.
    --depth_;
    currentMenu_ = menuStack_[depth_];
    ShowMenu(rowStack_[depth_]);
  } else if (closeAtTop && closeOnCancel_) {
    CloseWith(ZV_POPUP_CANCELLED);
  }
}

void ZvDialog_PopupMenu::CloseWith(int32_t result) {
  result_ = result;
  Close();
}

// Left and right are kept for the base dialog while a button has the focus, so they do not act on
// the selected row.
bool ZvDialog_PopupMenu::FocusOnButtons() {
  ZvWidget* focus = GetHost() ? GetHost()->GetFocusWidget() : nullptr;
  return focus && (focus == okGadget_ || focus == cancelGadget_);
}

int ZvDialog_PopupMenu::HandleEvent(ZvKeyEvent* event) {
  const int32_t k = event->keyCode;
  switch (k) {
    case ZV_KEY_SOFT_OK:
      Ok();
      return 1;
    case ZV_KEY_ESCAPE:
    case ZV_KEY_SOFT_CANCEL:
      GoBack(true);
      return 1;
    case ZV_KEY_RIGHT: {
      if (FocusOnButtons()) break;
      const int32_t sel = Selected();
      if (sel < 0) break;
      // Opens a submenu as choosing the row does; a plain row only tells the callback and does not
      // count as chosen.
      if (rowValues_[static_cast<size_t>(sel)] < 0) {
        OpenSubMenu(sel);
        return 1;
      }
      ZvPopupMenuItem* item = rowItems_[static_cast<size_t>(sel)];
      if (!item || !request_.callback) break;
      const int32_t r = Call(item, ZV_POPUP_CALL_RIGHT);
      if (r == ZV_POPUP_CLOSE) {
        CloseWith(ZV_POPUP_CANCELLED);
        return 1;
      }
      if (r == ZV_POPUP_REFILL) {
        Refill();
        return 1;
      }
      break;
    }
    case ZV_KEY_LEFT: {
      if (FocusOnButtons()) break;
      const int32_t sel = Selected();
      ZvPopupMenuItem* item = sel >= 0 ? rowItems_[static_cast<size_t>(sel)] : nullptr;
      if (item && request_.callback) {
        const int32_t r = Call(item, ZV_POPUP_CALL_LEFT);
        if (r == ZV_POPUP_CLOSE) {
          CloseWith(ZV_POPUP_CANCELLED);
          return 1;
        }
        if (r == ZV_POPUP_HANDLED) return 1;
        if (r == ZV_POPUP_REFILL) {
          Refill();
          return 1;
        }
      }
      // Without a selected row or a callback, or when the callback returned none of the codes
      // above, left goes up one menu, or cancels at the top if the request allows it.
      GoBack(true);
      return 1;
    }
    // Closes from any depth, unlike Escape, which first goes up one menu at a time.
    case '*':
    case 32018:
      CloseWith(ZV_POPUP_CANCELLED);
      return 1;
    default:
      if (numbered_ && k >= '0' && k <= '9') {
        // '1' to '9' are rows 0 to 8 and '0' is the tenth, row 9. A digit with no row is still
        // taken and does nothing.
        const int32_t row = k == '0' ? 9 : k - '1';
        if (row < rowCount_) {
          list_->Select(row);
          ChooseRow(false);
        }
        return 1;
      }
      break;
  }
  return ZvDialog::HandleEvent(event);
}

// The press is taken in either case; a menu that stays open just ignores it.
int ZvDialog_PopupMenu::OnPointerDown(ZvMouseEvent*) {
  if (closeOnCancel_) {
    currentMenu_ = request_.firstMenu;
    CloseWith(ZV_POPUP_CANCELLED);
  }
  return 1;
}

int32_t ZvDialog_PopupMenu::GetResult(ZvPopupMenuRequest* request) {
  if (!request) return result_;
  *request = request_;
  const int32_t sel = Selected();
  // No row to report: the label is emptied and the value set to 0. A cancelled result stays
  // cancelled, and only a chosen one becomes ZV_POPUP_NOTHING.
  if (sel < 0) {
    request->chosenLabel[0] = '\0';
    request->chosenValue = 0;
    if (result_ == ZV_POPUP_CHOSEN) result_ = ZV_POPUP_NOTHING;
    return result_;
  }
  const char* text = list_->GetItemText(sel);
  if (!text) text = "";
  // Leaves room for the final zero, which is written separately because memcpy copies only the n
  // text bytes.
  const size_t n = CutLength(text, ZV_POPUP_MENU_LABEL_FIELD - 1);
  std::memcpy(request->chosenLabel, text, n);
  request->chosenLabel[n] = '\0';
  request->chosenValue = rowValues_[static_cast<size_t>(sel)];
  return result_;
}

// Separates the failures: ZV_POPUP_NOTHING for bad arguments or a menu that could not be built,
// ZV_POPUP_CANCELLED for one that was built but did not run. In both cases the request is left
// unchanged.
int32_t ZvRunPopupMenu(ZvWidget* owner, ZvPopupMenuRequest* request) {
  ZvHostSurface* host = owner ? owner->GetHost() : nullptr;
  if (!host || !request || request->size != ZV_POPUP_MENU_REQUEST_SIZE) return ZV_POPUP_NOTHING;
  auto* d = new (std::nothrow) ZvDialog_PopupMenu;
  if (!d) return ZV_POPUP_NOTHING;
  if (!d->Build(host, owner, *request)) {
    Discard(d);
    return ZV_POPUP_NOTHING;
  }
  int32_t result = ZV_POPUP_CANCELLED;
  if (d->RunAsChildOfRoot()) {
    result = d->GetResult(request);
  }
  d->Release();
  return result;
}

// ---------------------------------------------------------------------------
// ZvDialog_ItemSelector

const char* const* ZvDialog_ItemSelector::BoundNames() { return kSelectorNames; }
const ZvDialogAction* ZvDialog_ItemSelector::Actions() { return kSelectorActions; }

int ZvDialog_ItemSelector::Build(ZvHostSurface* host, ZvWidget* owner,
                                 const std::vector<ZvString>& items, int32_t initial) {
  ZvDialogParams params;
  params.path = ZV_ITEM_SELECTOR_XML;
  params.actions = kSelectorActions;
  params.context = this;
  if (!LoadGuiXml(host, owner, nullptr, &params)) return 0;
  cancelGadget_ = FindGadget("cancelbutton");
  list_ = dynamic_cast<ZvGadget_List*>(FindGadget("itemlist"));
  if (!list_) return 0;
  list_->SetProperty(ZV_LIST_STOP_AT_ENDS, 1);
  // Its own rows must not open another selector.
  list_->SetPopUpWhenSmall(0);
  list_->FreezeUpdates();
  for (const ZvString& item : items) {
    // Stops instead of skipping, so a row's index stays the index into items, which is what the
    // caller gets back.
    if (list_->AddItem(item.c_str(), ZV_LIST_APPEND) != ZV_OK) break;
  }
  list_->ThawUpdates();
  // An initial index out of range, such as -1, is ignored.
  if (initial >= 0 && initial < list_->GetCount()) list_->Select(initial);
  // An empty list has nothing to choose, so the focus goes to the cancel button if there is one.
  if (list_->GetCount() > 0) {
    SetFocus(list_);
  } else if (cancelGadget_) {
    SetFocus(cancelGadget_);
  }
  JoinDialogStack();
  SetSoftKeys();
  return 1;
}

void ZvDialog_ItemSelector::SetSoftKeys() { ZvSetCancelSoftKey(this); }

void ZvDialog_ItemSelector::Choose() {
  // Read before closing; the row index is itself the answer.
  resultIndex_ = list_ ? list_->GetSelectedIndex() : -1;
  Close();
}

void ZvDialog_ItemSelector::Cancel() {
  resultIndex_ = -1;
  Close();
}

int ZvDialog_ItemSelector::HandleEvent(ZvKeyEvent* event) {
  switch (event->keyCode) {
    case ZV_KEY_ESCAPE:
    case ZV_KEY_SOFT_CANCEL:
      Cancel();
      return 1;
    default:
      return ZvDialog::HandleEvent(event);
  }
}

int32_t ZvRunItemSelector(ZvHostSurface* host, ZvWidget* owner, const std::vector<ZvString>& items,
                          int32_t initial) {
  if (!host) return -1;
  auto* d = new (std::nothrow) ZvDialog_ItemSelector;
  if (!d) return -1;
  if (!d->Build(host, owner, items, initial)) {
    Discard(d);
    return -1;
  }
  // -1 stands for cancelled as well as for not run, so callers cannot tell the two apart. The
  // index is read before Release.
  const int32_t index = d->RunAsChildOfRoot() ? d->GetResultIndex() : -1;
  d->Release();
  return index;
}
