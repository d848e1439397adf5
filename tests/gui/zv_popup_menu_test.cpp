// The popup menu and the item selector: numbering and digits, sub-menus
// and their stack, staying open, hidden items, the callback's flags, the
// chosen label's length, and the selector over no items or from a small
// list.
#include "gui/zv_popup_menu.h"

#include <gtest/gtest.h>

#include "gui/zv_gadget_list.h"
#include "gui/zv_text_entry.h"
#include "tests/gui/standard_dialogs_helper.h"

namespace {

using Strings = std::vector<std::string>;

// Checks the shape of the bytes only: each lead byte must be followed by as many continuation
// bytes as it announces. A character cut in half fails, for "\xC3" at the end announces two bytes
// and i + 2 passes the size. An empty string is valid.
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
    // byte in the lead's place, such as 0xA9, matches no case and gives 0.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// Dialogs made here go into built_, and the destructor drops them while rig, a member, is still
// alive. A dialog that a test drops itself must leave built_ first, or it would be dropped twice.
class Menus : public testing::Test {
 protected:
  Menus() { CopyGadgetContent(rig.folder.path()); }
  ~Menus() override {
    for (ZvDialog* d : built_) Drop(rig, d);
  }

  // Appends the closing item, whose menu is -1, to the caller's own vector and builds the menu
  // over it. The item must go in before data() is taken, because push_back may move the array.
  ZvDialog_PopupMenu* Show(std::vector<ZvPopupMenuItem>& items, uint32_t options = 0,
                           ZvPopupMenuCallback callback = nullptr) {
    items.push_back(ZvPopupMenuItem{-1, 0, nullptr, 0, 0, nullptr});
    ZvPopupMenuRequest r;
    r.options = options;
    r.items = items.data();
    r.callback = callback;
    // Recorder casts this back to Menus*, so the pointer has to be stored as exactly that type.
    r.context1 = reinterpret_cast<intptr_t>(this);
    auto* d = new ZvDialog_PopupMenu;
    EXPECT_EQ(d->Build(rig.host, rig.root, r), 1);
    Place(rig, d);
    built_.push_back(d);
    return d;
  }
  // Gives items with the values 10, 11, 12 and so on, without the closing item, which Show adds.
  // There are six labels, so n may be 6 at most.
  static std::vector<ZvPopupMenuItem> Items(int n, int32_t menu = 0) {
    static const char* kLabels[] = {"One", "Two", "Three", "Four", "Five", "Six"};
    std::vector<ZvPopupMenuItem> items;
    for (int i = 0; i < n; ++i) items.push_back(ZvPopupMenuItem{menu, 10 + i, kLabels[i], 0, 0, nullptr});
    return items;
  }
  int32_t Result(ZvDialog_PopupMenu* d, ZvPopupMenuRequest* out) { return d->GetResult(out); }

  DialogRig rig;
  std::vector<ZvDialog*> built_;

 public:
  // Public because Recorder, a free function, writes here through the context pointer.
  std::vector<uint32_t> calls;
  // Starts at neither 0 nor 1, so a box state that was never reported can't pass for one that was.
  int32_t checkState = -1;
};

TEST_F(Menus, DigitsChooseNumberedRows) {
  std::vector<ZvPopupMenuItem> two = Items(2);
  ZvDialog_PopupMenu* d = Show(two);
  EXPECT_STREQ(d->GetTitle(), "Select Item");
  // Two items give the digits 1 and 2 only, so 3 chooses nothing and the menu stays open.
  rig.Key('3');
  EXPECT_FALSE(d->IsDone());
  std::vector<ZvPopupMenuItem> five = Items(5);
  ZvDialog_PopupMenu* e = Show(five);
  // The first menu is still open beneath this one; the key goes to the menu shown last.
  rig.Key('3');
  EXPECT_TRUE(e->IsDone());
  ZvPopupMenuRequest out;
  EXPECT_EQ(Result(e, &out), ZV_POPUP_CHOSEN);
  EXPECT_STREQ(out.chosenLabel, "Three");
  EXPECT_EQ(out.chosenValue, 12);
  // Not numbered: digits are no shortcuts.
  std::vector<ZvPopupMenuItem> plain = Items(5);
  ZvDialog_PopupMenu* f = Show(plain, ZV_POPUP_NOT_NUMBERED);
  rig.Key('3');
  EXPECT_FALSE(f->IsDone());
  // '*' closes with 0.
  rig.Key('*');
  EXPECT_TRUE(f->IsDone());
  EXPECT_EQ(Result(f, &out), ZV_POPUP_CANCELLED);
}

TEST_F(Menus, SubMenusAndTheirStack) {
  // The first number is the menu an item belongs to, the second its value. A negative value opens
  // the menu of that number: -7 on "B..." leads to the items whose first number is 7.
  std::vector<ZvPopupMenuItem> items = {
      {0, 1, "A", 0, 0, nullptr},  {0, -7, "B...", 0, 0, nullptr}, {0, 3, "C", 0, 0, nullptr},
      {7, 70, "X", 0, 0, nullptr}, {7, 71, "Y", 0, 0, nullptr},
  };
  ZvDialog_PopupMenu* d = Show(items);
  d->GetList()->Select(1);
  rig.Key(ZV_KEY_SOFT_OK);
  EXPECT_EQ(d->GetCurrentMenu(), 7);
  EXPECT_EQ(d->GetDepth(), 1);
  EXPECT_EQ(::Rows(d->GetList()), (Strings{"X", "Y"}));
  // Cancel goes back with the opening row selected.
  rig.Key(ZV_KEY_SOFT_CANCEL);
  EXPECT_FALSE(d->IsDone());
  EXPECT_EQ(d->GetCurrentMenu(), 0);
  EXPECT_EQ(d->GetList()->GetSelectedIndex(), 1);
  // Right opens it too; left goes back.
  rig.Key(ZV_KEY_RIGHT);
  EXPECT_EQ(d->GetCurrentMenu(), 7);
  // Moves from "X" to "Y", so the value expected below is 71 and not 70.
  rig.Key(ZV_KEY_DOWN);
  rig.Key(ZV_KEY_SOFT_OK);
  ZvPopupMenuRequest out;
  EXPECT_EQ(Result(d, &out), ZV_POPUP_CHOSEN);
  EXPECT_STREQ(out.chosenLabel, "Y");
  EXPECT_EQ(out.chosenValue, 71);
  // Cancel at the top closes with 0.
  ZvDialog_PopupMenu* e = Show(items);
  rig.Key(ZV_KEY_ESCAPE);
  EXPECT_TRUE(e->IsDone());
  EXPECT_EQ(Result(e, &out), ZV_POPUP_CANCELLED);
}

TEST_F(Menus, StayingOpenAndTapsOutside) {
  std::vector<ZvPopupMenuItem> a = Items(3);
  ZvDialog_PopupMenu* stays = Show(a, ZV_POPUP_STAYS_OPEN);
  rig.Key(ZV_KEY_SOFT_CANCEL);
  rig.Key(ZV_KEY_LEFT);
  Tap(rig, 120, 8);  // the title, outside the list
  EXPECT_FALSE(stays->IsDone());
  Drop(rig, stays);
  // Already dropped above, so it is taken off the list that the destructor drops.
  built_.pop_back();
  std::vector<ZvPopupMenuItem> b = Items(3);
  ZvDialog_PopupMenu* closes = Show(b);
  Tap(rig, 120, 8);
  EXPECT_TRUE(closes->IsDone());
  ZvPopupMenuRequest out;
  EXPECT_EQ(Result(closes, &out), ZV_POPUP_CANCELLED);
}

// With no row to choose, OK still closes the menu, but the result is ZV_POPUP_NOTHING rather than
// a cancel, with an empty label and the value 0.
TEST_F(Menus, AllItemsHiddenGiveNothingSelected) {
  std::vector<ZvPopupMenuItem> items = Items(3);
  for (ZvPopupMenuItem& i : items) i.flags = ZV_POPUP_ITEM_HIDDEN;
  ZvDialog_PopupMenu* d = Show(items);
  EXPECT_EQ(d->GetList()->GetCount(), 0);
  rig.Key(ZV_KEY_SOFT_OK);
  EXPECT_TRUE(d->IsDone());
  ZvPopupMenuRequest out;
  EXPECT_EQ(Result(d, &out), ZV_POPUP_NOTHING);
  EXPECT_STREQ(out.chosenLabel, "");
  EXPECT_EQ(out.chosenValue, 0);
}

// Notes the flags of every call before answering, so the tests can compare the whole sequence. Any
// call but a label request is answered as handled, which keeps the menu open.
int32_t Recorder(ZvPopupMenuCall* call) {
  auto* self = reinterpret_cast<Menus*>(call->context1);
  self->calls.push_back(call->flags);
  if (call->flags & ZV_POPUP_CALL_CHECKED) self->checkState = call->checkState;
  // Compared as a whole, while the check flag above is tested as a bit: a label request comes with
  // its flag alone, but a check state comes together with an activation.
  if (call->flags == ZV_POPUP_CALL_LABEL) {
    // The second item is labelled on demand, the third hidden.
    if (call->item->value == 2) return -5;
    call->label = "Asked";
    return 0;
  }
  return ZV_POPUP_HANDLED;
}

TEST_F(Menus, TheCallbackFlagTable) {
  std::vector<ZvPopupMenuItem> items = {
      {0, 0, "Given", 0, 0, nullptr},
      {0, 1, nullptr, 0, 0, nullptr},
      {0, 2, nullptr, 0, 0, nullptr},
  };
  ZvDialog_PopupMenu* d = Show(items, 0, Recorder);
  EXPECT_EQ(::Rows(d->GetList()), (Strings{"Given", "Asked"}));
  // Two requests for three items: "Given" has its label and is not asked about. The item with the
  // value 2 is asked about too, and the -5 it gets keeps it out of the rows.
  EXPECT_EQ(calls, (std::vector<uint32_t>{1, 1}));
  calls.clear();
  ZvGadget_List* list = d->GetList();
  // The middle of the second row: the list's top, plus the row's top within the list, plus half a
  // row.
  const int32_t rowY = list->GetAbsY() + list->GetRowTop(1) + list->GetRowHeight() / 2;
  rig.Key(ZV_KEY_SOFT_OK);                        // activate by key
  Tap(rig, list->GetAbsX() + 10, rowY);           // on the row's left part
  Tap(rig, list->GetAbsX() + list->GetWidth() - 30, rowY);  // its right part
  rig.Key(ZV_KEY_LEFT);   // 1: nothing more
  rig.Key(ZV_KEY_RIGHT);  // 1: on to the dialog (the focus moves right)
  // 8 marks an activation, 2 the left side and 4 the right. A tap adds its side to the 8, OK by
  // key gives 8 alone, and the arrow keys give a side without the 8.
  EXPECT_EQ(calls, (std::vector<uint32_t>{8, 8 | 2, 8 | 4, 2, 4}));
  EXPECT_FALSE(d->IsDone());
  // With check boxes the activation adds 16 and the row's box.
  std::vector<ZvPopupMenuItem> boxes = {
      {0, 0, "Loop", 0, ZV_POPUP_ITEM_CHECKED, nullptr},
      {0, 1, "Sync", 0, 0, nullptr},
  };
  ZvDialog_PopupMenu* c = Show(boxes, ZV_POPUP_CHECK_BOXES, Recorder);
  EXPECT_EQ(c->GetList()->GetProperty(ZV_LIST_CHECK_BOXES), 1);
  calls.clear();
  rig.Key(ZV_KEY_SOFT_OK);
  EXPECT_EQ(calls, (std::vector<uint32_t>{8 | 16}));
  // The first row was built checked and reports 1; the second, reached with Down, was not and
  // reports 0.
  EXPECT_EQ(checkState, 1);
  rig.Key(ZV_KEY_DOWN);
  rig.Key(ZV_KEY_SOFT_OK);
  EXPECT_EQ(checkState, 0);
}

TEST_F(Menus, OkLeavesAListOfSettingsWhoseRowsActWhenChosen) {
  std::vector<ZvPopupMenuItem> items = {{0, 0, "Given", 0, 0, nullptr}, {0, 1, nullptr, 0, 0, nullptr}};
  ZvDialog_PopupMenu* d = Show(items, ZV_POPUP_OK_CLOSES, Recorder);
  // Building the menu has already asked for the second item's missing label, so that call is
  // cleared first.
  calls.clear();
  ZvGadget_List* list = d->GetList();
  const int32_t rowY = list->GetAbsY() + list->GetRowTop(1) + list->GetRowHeight() / 2;
  rig.Key(ZV_KEY_ACTION);                // the row's own key still chooses it
  Tap(rig, list->GetAbsX() + 10, rowY);  // and so does a tap on it
  EXPECT_EQ(calls, (std::vector<uint32_t>{8, 8 | 2}));
  EXPECT_FALSE(d->IsDone());
  calls.clear();
  rig.Key(ZV_KEY_SOFT_OK);
  EXPECT_TRUE(calls.empty()) << "OK chose the selected row again";
  EXPECT_TRUE(d->IsDone());
  ZvPopupMenuRequest out;
  EXPECT_EQ(Result(d, &out), ZV_POPUP_CANCELLED);
}

// Answers a label request by writing label2 into the item itself, where Recorder fills in
// call->label. The count of rounds outlives the call, so the request that follows an activation
// sees it raised and answers "On" instead of "Off".
int32_t Refiller(ZvPopupMenuCall* call) {
  static int round = 0;
  if (call->flags == ZV_POPUP_CALL_LABEL) {
    call->item->label2 = round == 0 ? "Off" : "On";
    return 0;
  }
  if (call->flags & ZV_POPUP_CALL_ACTIVATE) {
    ++round;
    // Without this the item would keep its "Off", and the refill would have nothing to ask for.
    call->item->label2 = nullptr;  // asked again
    return ZV_POPUP_REFILL;
  }
  if (call->flags == ZV_POPUP_CALL_RIGHT) return ZV_POPUP_CLOSE;
  return 9;  // the default action
}

TEST_F(Menus, CallbackResults) {
  std::vector<ZvPopupMenuItem> items = {{0, 0, "First", 0, 0, nullptr}, {0, 5, nullptr, 0, 0, nullptr}};
  ZvDialog_PopupMenu* d = Show(items, 0, Refiller);
  EXPECT_EQ(::Rows(d->GetList()), (Strings{"First", "Off"}));
  // Only the second item has no label of its own, so it is the one whose text can change on a
  // refill.
  rig.Key(ZV_KEY_DOWN);
  rig.Key(ZV_KEY_SOFT_OK);  // 2: the labels again, the same row selected
  EXPECT_FALSE(d->IsDone());
  EXPECT_EQ(::Rows(d->GetList()), (Strings{"First", "On"}));
  EXPECT_EQ(d->GetList()->GetSelectedIndex(), 1);
  rig.Key(ZV_KEY_LEFT);  // another answer at the top: closes as cancel
  EXPECT_TRUE(d->IsDone());
  std::vector<ZvPopupMenuItem> more = {{0, 0, "First", 0, 0, nullptr}};
  ZvDialog_PopupMenu* e = Show(more, 0, Refiller);
  rig.Key(ZV_KEY_RIGHT);  // 0 closes with 0
  EXPECT_TRUE(e->IsDone());
  ZvPopupMenuRequest out;
  EXPECT_EQ(Result(e, &out), ZV_POPUP_CANCELLED);
}

// The only item belongs to menu 3 and its value -3 opens menu 3 again, so each OK goes one level
// deeper until the limit. Further presses neither deepen the stack nor close the menu.
TEST_F(Menus, AMenuThatOpensItselfStopsAt255Levels) {
  std::vector<ZvPopupMenuItem> items = {{3, -3, "Again", 0, 0, nullptr}};
  items.push_back(ZvPopupMenuItem{-1, 0, nullptr, 0, 0, nullptr});
  ZvPopupMenuRequest r;
  // Show always starts at the default menu, so this request is made by hand, closing item
  // included.
  r.firstMenu = 3;
  r.items = items.data();
  auto* d = new ZvDialog_PopupMenu;
  ASSERT_EQ(d->Build(rig.host, rig.root, r), 1);
  Place(rig, d);
  built_.push_back(d);
  for (int i = 0; i < 300; ++i) rig.Key(ZV_KEY_SOFT_OK);
  EXPECT_EQ(d->GetDepth(), ZV_POPUP_MENU_MAX_DEPTH - 1);
  EXPECT_FALSE(d->IsDone());
  // The first cancels go back one level each, the next one closes the menu at depth 0, and the
  // rest come after it is done.
  for (int i = 0; i < 300; ++i) rig.Key(ZV_KEY_SOFT_CANCEL);
  EXPECT_TRUE(d->IsDone());
  EXPECT_EQ(d->GetDepth(), 0);
}

TEST_F(Menus, ALongLabelIsCutOnACharacter) {
  // The single byte in front makes the cut fall between characters: 1 + 127 x 2 is exactly 255.
  std::string label = "a";
  for (int i = 0; i < 150; ++i) label += "\xC3\xA9";  // 301 bytes
  std::vector<ZvPopupMenuItem> items = {{0, 4, label.c_str(), 0, 0, nullptr}};
  ZvDialog_PopupMenu* d = Show(items);
  rig.Key(ZV_KEY_SOFT_OK);
  ZvPopupMenuRequest out;
  EXPECT_EQ(Result(d, &out), ZV_POPUP_CHOSEN);
  const std::string chosen = out.chosenLabel;
  EXPECT_EQ(chosen.size(), 255u);
  EXPECT_TRUE(ValidUtf8(chosen));
  EXPECT_EQ(chosen, label.substr(0, 255));
  // One byte shorter would split a character: cut before it.
  std::string even = "\xC3\xA9";
  for (int i = 0; i < 150; ++i) even += "\xC3\xA9";
  std::vector<ZvPopupMenuItem> more = {{0, 4, even.c_str(), 0, 0, nullptr}};
  ZvDialog_PopupMenu* e = Show(more);
  rig.Key(ZV_KEY_SOFT_OK);
  Result(e, &out);
  // Here 302 bytes are made of two-byte characters only, so 255 would fall inside the 128th; 127 x
  // 2 = 254 is kept.
  EXPECT_EQ(std::string(out.chosenLabel).size(), 254u);
  EXPECT_TRUE(ValidUtf8(out.chosenLabel));
}

TEST_F(Menus, TheRunnerAnswersThroughTheRequest) {
  std::vector<ZvPopupMenuItem> items = Items(4);
  items.push_back(ZvPopupMenuItem{-1, 0, nullptr, 0, 0, nullptr});
  ZvPopupMenuRequest r;
  r.items = items.data();
  r.title = "Export";
  // The runner returns only when the menu has closed, so its key must be waiting before the call.
  QueueKey(rig, '2');
  EXPECT_EQ(ZvRunPopupMenu(rig.root, &r), ZV_POPUP_CHOSEN);
  EXPECT_STREQ(r.chosenLabel, "Two");
  EXPECT_EQ(r.chosenValue, 11);
  QueueKey(rig, ZV_KEY_SOFT_CANCEL);
  EXPECT_EQ(ZvRunPopupMenu(rig.root, &r), ZV_POPUP_CANCELLED);
  // Items as a linked list.
  ZvPopupMenuNode n2{nullptr, &items[1]};
  ZvPopupMenuNode n1{&n2, &items[0]};
  ZvPopupMenuRequest l;
  l.list = &n1;
  QueueKey(rig, '2');
  EXPECT_EQ(ZvRunPopupMenu(rig.root, &l), ZV_POPUP_CHOSEN);
  EXPECT_STREQ(l.chosenLabel, "Two");
  // Not run: cancel; not built: -999.
  rig.qel.modalDialogsEnabled.store(0);
  EXPECT_EQ(ZvRunPopupMenu(rig.root, &r), ZV_POPUP_CANCELLED);
  // Turned on again so that the next call can fail through its size alone.
  rig.qel.modalDialogsEnabled.store(1);
  r.size = 299;
  EXPECT_EQ(ZvRunPopupMenu(rig.root, &r), ZV_POPUP_NOTHING);
}

TEST_F(Menus, ItemSelectorOverNoItemsFocusesCancel) {
  auto* d = new ZvDialog_ItemSelector;
  ASSERT_EQ(d->Build(rig.host, rig.root, {}, 0), 1);
  Place(rig, d);
  built_.push_back(d);
  EXPECT_EQ(rig.host->GetFocusWidget(), d->FindGadget("cancelbutton"));
  rig.Key(ZV_KEY_ACTION);  // the focused cancel button
  EXPECT_TRUE(d->IsDone());
  EXPECT_EQ(d->GetResultIndex(), -1);
  QueueKey(rig, ZV_KEY_SOFT_CANCEL);
  EXPECT_EQ(ZvRunItemSelector(rig.host, rig.root, {}, 0), -1);
  // The selector starts on index 1, Down moves to 2, and the action key chooses that row.
  QueueKey(rig, ZV_KEY_DOWN);
  QueueKey(rig, ZV_KEY_ACTION);
  EXPECT_EQ(ZvRunItemSelector(rig.host, rig.root, {ZvString("a"), ZvString("b"), ZvString("c")}, 1),
            2);
}

int gSelectorRuns = 0;

// Counts before it runs the real selector, so one opened from inside another would be counted as
// well.
int32_t CountingSelector(ZvHostSurface* host, ZvWidget* owner, const std::vector<ZvString>& texts,
                         int32_t initial) {
  ++gSelectorRuns;
  return ZvRunItemSelector(host, owner, texts, initial);
}

TEST_F(Menus, ASelectorFromASmallListOpensNoSecondOne) {
  ZvGui_RegisterStandardGadgets();
  ZvGadget_List_SetItemSelector(CountingSelector);
  // A selector whose own list is small too.
  rig.folder.Write("corvastrelle/gadgets/itemselector/gui.xml",
                   Xml("<item type=\"list\" name=\"itemlist\" x=\"0\" y=\"100\" w=\"240\" h=\"60\"></item>"
                       "<item type=\"button\" name=\"cancelbutton\" x=\"0\" y=\"240\" w=\"100\" h=\"20\" "
                       "text=\"Cancel;\"></item>"));
  ZvDialog* d = rig.Build(Xml("<item type=\"list\" name=\"small\" x=\"0\" y=\"10\" w=\"240\" h=\"40\"></item>"));
  Place(rig, d);
  auto* small = dynamic_cast<ZvGadget_List*>(d->FindGadget("small"));
  ASSERT_NE(small, nullptr);
  for (const char* t : {"a", "b", "c"}) small->AddItem(t, ZV_LIST_APPEND);
  // The press on the small list opens the selector; inside it a press on
  // its small list picks a row instead of opening another one.
  QueueTap(rig, 20, 100 + 2);
  Tap(rig, 20, 20);
  EXPECT_EQ(gSelectorRuns, 1);
  EXPECT_EQ(small->GetSelectedIndex(), 0);
  // The selector is set for all lists, not for this one alone, so it is taken out before other
  // tests run.
  ZvGadget_List_SetItemSelector(nullptr);
  // This dialog never went into built_, so it has to be dropped here.
  Drop(rig, d);
}

}  // namespace
