#pragma once
// Two list dialogs run modally. ZvDialog_PopupMenu shows a menu of items
// with nested sub-menus, labels supplied on demand by the caller's
// callback, left and right actions on an item and numeric shortcuts; the
// application's option and export menus run through it. ZvDialog_ItemSelector
// shows a plain list of texts and answers the index the user picked; small
// lists open it over their rows (ZvGui_RegisterStandardGadgets registers it).
//
// Both report through their runner: ZvRunPopupMenu fills the caller's
// request, ZvRunItemSelector answers the index.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/zv_string.h"
#include "gui/zv_dialog.h"

class ZvDialog_PopupMenu;
class ZvGadget_List;

constexpr const char* ZV_POPUP_MENU_XML = "corvastrelle/gadgets/popupmenu/gui.xml";
constexpr const char* ZV_ITEM_SELECTOR_XML = "corvastrelle/gadgets/itemselector/gui.xml";

// The size word of ZvPopupMenuRequest.
constexpr int32_t ZV_POPUP_MENU_REQUEST_SIZE = 300;
// The deepest nesting of sub-menus; a sub-menu beyond it is not opened.
constexpr int32_t ZV_POPUP_MENU_MAX_DEPTH = 255;
// The chosen label's field, with its NUL.
constexpr size_t ZV_POPUP_MENU_LABEL_FIELD = 256;

// Item flags.
constexpr uint32_t ZV_POPUP_ITEM_SELECTED = 1;  // the row selected when the menu opens
constexpr uint32_t ZV_POPUP_ITEM_CHECKED = 2;   // its check box is ticked (ZV_POPUP_CHECK_BOXES)
constexpr uint32_t ZV_POPUP_ITEM_HIDDEN = 8;

// One menu item. In an array the item with menu id -1 ends the array.
struct ZvPopupMenuItem {
  int32_t menuId = 0;  // the menu the item belongs to
  // 0 or more: the command returned to the caller; negative: opens the
  // sub-menu whose id is the value negated.
  int32_t value = 0;
  const char* label = nullptr;  // null: the second label, else asked of the callback
  intptr_t unused = 0;
  uint32_t flags = 0;            // ZV_POPUP_ITEM_*
  const char* label2 = nullptr;  // used when label is null; a label query may set it
};

// The items as a linked list.
struct ZvPopupMenuNode {
  ZvPopupMenuNode* next = nullptr;
  ZvPopupMenuItem* item = nullptr;
};

// Call flags.
constexpr uint32_t ZV_POPUP_CALL_LABEL = 1;     // a label query
constexpr uint32_t ZV_POPUP_CALL_LEFT = 2;      // left key, or a tap on the row's left part
constexpr uint32_t ZV_POPUP_CALL_RIGHT = 4;     // right key, or a tap on the row's right part
constexpr uint32_t ZV_POPUP_CALL_ACTIVATE = 8;  // the row was chosen
constexpr uint32_t ZV_POPUP_CALL_CHECKED = 16;  // the rows show check boxes: see checkState

// What the callback is handed.
struct ZvPopupMenuCall {
  ZvDialog_PopupMenu* dialog = nullptr;
  ZvPopupMenuItem* item = nullptr;
  uint32_t flags = 0;  // ZV_POPUP_CALL_*
  intptr_t context1 = 0;
  intptr_t context2 = 0;
  int32_t checkState = 0;  // with ZV_POPUP_CALL_CHECKED: the selected row's box
  // A label query answers here (or by setting the item's second label); a
  // result of -1024..-1 hides the item instead.
  const char* label = nullptr;
};

// Callback results.
constexpr int32_t ZV_POPUP_CLOSE = 0;    // close with result 0
constexpr int32_t ZV_POPUP_HANDLED = 1;  // nothing more happens
constexpr int32_t ZV_POPUP_REFILL = 2;   // the labels changed: ask again and show
using ZvPopupMenuCallback = int32_t (*)(ZvPopupMenuCall* call);

// Option bits.
constexpr uint32_t ZV_POPUP_NOT_NUMBERED = 1;   // no row numbers, digits are no shortcuts
constexpr uint32_t ZV_POPUP_STAYS_OPEN = 2;     // cancel and taps outside do not close it
constexpr uint32_t ZV_POPUP_CHECK_BOXES = 4;    // rows show check boxes (ZV_POPUP_ITEM_CHECKED)
// OK (its button and soft key) closes the menu with nothing chosen: a list
// of settings whose rows act when they are chosen, which OK leaves.
constexpr uint32_t ZV_POPUP_OK_CLOSES = 8;

struct ZvPopupMenuRequest {
  int32_t size = ZV_POPUP_MENU_REQUEST_SIZE;  // another size is refused
  int32_t unused = 0;
  uint32_t options = 0;  // ZV_POPUP_*
  // Out: the chosen row's label (at most 255 bytes, whole characters) and
  // value (0 when none).
  char chosenLabel[ZV_POPUP_MENU_LABEL_FIELD] = {};
  int32_t chosenValue = 0;
  int32_t firstMenu = 0;                // the menu shown first
  ZvPopupMenuItem* items = nullptr;     // an array ended by menu id -1, or null
  ZvPopupMenuNode* list = nullptr;      // used without an array
  const char* title = nullptr;          // null: "Select Item"
  ZvPopupMenuCallback callback = nullptr;
  intptr_t context1 = 0;
  intptr_t context2 = 0;
};

// Results.
constexpr int32_t ZV_POPUP_CHOSEN = 1;
constexpr int32_t ZV_POPUP_CANCELLED = 0;
constexpr int32_t ZV_POPUP_NOTHING = -999;

class ZvDialog_PopupMenu : public ZvDialog {
 public:
  ZvDialog_PopupMenu() = default;
  ~ZvDialog_PopupMenu() override = default;
  const char* GetClassName() const override { return "ZvDialog_PopupMenu"; }

  // Loads the description, shows the first menu and joins the dialog stack.
  // 1, or 0 (the caller releases the dialog).
  int Build(ZvHostSurface* host, ZvWidget* owner, const ZvPopupMenuRequest& request);
  // Soft keys, cancel, left and right, '*', the digits; the rest as a dialog.
  int HandleEvent(ZvKeyEvent* event) override;
  // A tap outside the list closes the menu (unless it stays open).
  int OnPointerDown(ZvMouseEvent* event) override;
  void SetSoftKeys() override;

  // The selected row: submenu, callback or close.
  void ChooseRow(bool fromTap);
  // OK: closes with nothing chosen under ZV_POPUP_OK_CLOSES, else ChooseRow.
  void Ok();
  // Back to the parent menu; at the top closes with 0 when allowed.
  void GoBack(bool closeAtTop);
  // Shows the current menu with a row selected.
  void ShowMenu(int32_t row);
  void CloseWith(int32_t result);
  // The request copy with the chosen label and value, and the result.
  int32_t GetResult(ZvPopupMenuRequest* request);

  int32_t GetCurrentMenu() const { return currentMenu_; }
  int32_t GetDepth() const { return depth_; }
  int32_t GetRowCount() const { return rowCount_; }
  ZvGadget_List* GetList() const { return list_; }
  int32_t GetResultCode() const { return result_; }

  // The names the builder binds, null-ended (kept beside the actions).
  static const char* const* BoundNames();
  static const ZvDialogAction* Actions();

 private:
  // Calls the callback; ZV_ERR_UNKNOWN without one.
  int32_t Call(ZvPopupMenuItem* item, uint32_t flags, ZvPopupMenuCall* call = nullptr);
  // The label an item shows now ("" hides it).
  std::string LabelOf(ZvPopupMenuItem* item);
  void OpenSubMenu(int32_t row);
  // Every item in order (array or list).
  std::vector<ZvPopupMenuItem*> Items() const;
  int32_t Selected() const;
  // Re-asks the labels and shows the menu again with the same row.
  void Refill();
  bool FocusOnButtons();

  ZvGadget* titleText_ = nullptr;
  ZvGadget* okGadget_ = nullptr;
  ZvGadget* cancelGadget_ = nullptr;
  ZvGadget_List* list_ = nullptr;
  int32_t result_ = ZV_POPUP_CHOSEN;
  ZvPopupMenuRequest request_;
  int32_t currentMenu_ = 0;
  int32_t depth_ = 0;
  int32_t menuStack_[ZV_POPUP_MENU_MAX_DEPTH] = {};
  int32_t rowStack_[ZV_POPUP_MENU_MAX_DEPTH] = {};
  int32_t rowCount_ = 0;
  std::vector<int32_t> rowValues_;
  std::vector<ZvPopupMenuItem*> rowItems_;
  uint8_t numbered_ = 1;
  uint8_t closeOnCancel_ = 1;
};

class ZvDialog_ItemSelector : public ZvDialog {
 public:
  ZvDialog_ItemSelector() = default;
  ~ZvDialog_ItemSelector() override = default;
  const char* GetClassName() const override { return "ZvDialog_ItemSelector"; }

  // Loads the description, fills the rows and selects initial; the focus
  // goes to the list, or to cancel without rows. 1, or 0.
  int Build(ZvHostSurface* host, ZvWidget* owner, const std::vector<ZvString>& items,
            int32_t initial);
  int HandleEvent(ZvKeyEvent* event) override;
  void SetSoftKeys() override;

  void Choose();
  void Cancel();
  // -1 until an item is chosen.
  int32_t GetResultIndex() const { return resultIndex_; }
  ZvGadget_List* GetList() const { return list_; }

  static const char* const* BoundNames();
  static const ZvDialogAction* Actions();

 private:
  ZvGadget* cancelGadget_ = nullptr;
  ZvGadget_List* list_ = nullptr;
  int32_t resultIndex_ = -1;
};

// Builds and runs the menu as a child of the owner's host's root: 1 chosen,
// 0 cancelled (also when the menu did not run), -999 nothing selected or
// the menu not built. The chosen label and value are in the request.
int32_t ZvRunPopupMenu(ZvWidget* owner, ZvPopupMenuRequest* request);
// The item chosen, or -1 when cancelled, not run or not built.
int32_t ZvRunItemSelector(ZvHostSurface* host, ZvWidget* owner, const std::vector<ZvString>& items,
                          int32_t initial);
