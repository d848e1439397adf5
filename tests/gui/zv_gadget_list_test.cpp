// The list gadget: rows, cursor and mark, keys, pen taps and drags, the
// focus frame, the numbering of the first ten rows, an empty list, the
// small-list selector hook, and appending in linear time.
#include "gui/zv_gadget_list.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/gui/dialog_rig_helper.h"

namespace {

constexpr int32_t kFont = 43;  // installed: 6 pixels a character, 10 high
constexpr int32_t kRow = 11;   // rows are the font's height + 1

// The surface keeps 16-bit pixels, so an expected colour must take the same trip through RGB565
// and back before it can equal a pixel read from the rig.
uint32_t Shown(ZvColour c) { return ZvRgb565_Expand(ZvRgb565_FromColour(c)); }

int32_t LogNotify(ZvGadget*, void* context, int32_t code) {
  static_cast<std::vector<int32_t>*>(context)->push_back(code);
  return 0;
}

// Lists are children of the rig's root at its origin unless moved. `notes` collects the codes a
// list reports, `log` the keys it passes on to `target`. Tests that call Make in a loop leave the
// earlier lists in the tree.
class Lists : public testing::Test {
 protected:
  // The item selector is process-wide: a suite that registered the
  // standard gadgets before this one must not open it over these rows.
  void SetUp() override {
    ZvGadget_List_SetItemSelector(nullptr);
    font = rig.InstallFont(kFont, 6, 10);
  }
  // Also removes a selector that a test installed itself, even when the test ended early.
  void TearDown() override { ZvGadget_List_SetItemSelector(nullptr); }
  // Rows are named r0, r1 and so on. The first one added becomes cursor and mark, so a list with
  // rows starts at row 0. The target is replaced on each call, and `target` means the newest one.
  ZvGadget_List* Make(int32_t rows, int32_t w = 100, int32_t h = 200, uint32_t flags = 0) {
    ZvListRecord r;
    r.parent = rig.root;
    r.w = w;
    r.h = h;
    r.style.flags = flags;
    r.style.fontHeight = kFont;
    r.notify = LogNotify;
    r.notifyContext = &notes;
    ZvGadget_List* l = ZvGadget_List::Create(rig.host, r);
    for (int32_t i = 0; i < rows; ++i) l->AddItem(("r" + std::to_string(i)).c_str(), ZV_LIST_APPEND);
    target = AddProbe(rig.host, rig.root, &log, "t", 300, 300, 1, 1);
    l->SetTarget(target);
    return l;
  }
  // Goes straight to the given list without the host, so neither focus nor earlier lists in the
  // tree matter.
  int Key(ZvGadget_List* l, int32_t code) {
    ZvKeyEvent e;
    e.keyCode = code;
    return l->HandleEvent(&e);
  }
  // Goes through the host, which finds the widget under the pen; the coordinates must therefore
  // hit the list. The event is handed over and not deleted here. A move that belongs to a drag
  // needs `held` set.
  void Mouse(int32_t action, int32_t x, int32_t y, uint8_t held = 0) {
    auto* e = new ZvMouseEvent;
    e->action = action;
    e->x = x;
    e->y = y;
    e->penHeld = held;
    rig.host->DispatchEvent(e);
  }

  DialogRig rig;
  TextLogFont* font = nullptr;
  std::vector<int32_t> notes;
  std::vector<std::string> log;  // keys that reached the target
  Probe* target = nullptr;
};

TEST_F(Lists, NumberingShowsTheKeypadDigitOnTheFirstTenRows) {
  ZvGadget_List* l = Make(12, 100, 200, ZV_LIST_SKINNED);
  l->SetProperty(ZV_LIST_NUMBERING, 1);
  // Drops whatever was drawn before, so the comparison sees this one paint only.
  font->drawn.clear();
  l->Paint(rig.Context().get());
  std::vector<std::string> want;
  for (int i = 0; i < 12; ++i) {
    // Rows 0 to 8 carry 1 to 9 and row 9 carries (9 + 1) % 10 = 0, in the order of a keypad. Rows
    // 10 and 11 get no prefix text at all.
    if (i < 10) want.push_back(std::to_string((i + 1) % 10) + " ");
    want.push_back("r" + std::to_string(i));
  }
  EXPECT_EQ(font->Texts(), want);
  for (const TextLogFont::Drawn& d : font->drawn) {
    // Every text is indented by the width of "0 ", numbered or not.
    if (d.text[0] == 'r') {
      EXPECT_EQ(d.x, 2 + 12) << d.text;
    }
  }
  // The argument is the row index, not the digit: 9 is the tenth row.
  EXPECT_EQ(ZvGadget_List::NumberPrefix(9), "0 ");
  EXPECT_EQ(ZvGadget_List::NumberPrefix(10), "");
}

// Code 32051 reports a moved cursor and 32050 an activated row. Hash, Home and End move the cursor
// without a report. The two inert properties differ: an inert 5 goes on to the target, an inert
// hash is swallowed. The handler returns 1 in all these cases.
TEST_F(Lists, CursorKeys) {
  const struct {
    const char* name;
    int32_t property;  // 0: none
    int32_t start;
    int32_t key;
    int32_t cursor;
    bool reachesTarget;
    std::vector<int32_t> notes;
  } cases[] = {
      {"up at the top wraps", ZV_LIST_WRAP, 0, ZV_KEY_UP, 4, false, {32051}},
      {"down at the end wraps", ZV_LIST_WRAP, 4, ZV_KEY_DOWN, 0, false, {32051}},
      {"stop at ends passes it on", ZV_LIST_STOP_AT_ENDS, 0, ZV_KEY_UP, 0, true, {}},
      {"else it stays", 0, 0, ZV_KEY_UP, 0, false, {}},
      {"down", 0, 1, ZV_KEY_DOWN, 2, false, {32051}},
      {"page down stops on the last row", 0, 1, ZV_KEY_PAGE_DOWN, 4, false, {32051}},
      {"page up stops on the first", ZV_LIST_WRAP, 3, ZV_KEY_PAGE_UP, 0, false, {32051}},
      {"hash to the top", 0, 3, '#', 0, false, {}},
      {"home", 0, 3, ZV_KEY_HOME, 0, false, {}},
      {"end", 0, 1, ZV_KEY_END, 4, false, {}},
      {"action activates", 0, 2, ZV_KEY_ACTION, 2, false, {32050}},
      {"space activates", 0, 2, ' ', 2, false, {32050}},
      {"5 activates", 0, 2, '5', 2, false, {32050}},
      {"5 inert", ZV_LIST_FIVE_INERT, 2, '5', 2, true, {}},
      {"hash inert", ZV_LIST_HASH_INERT, 3, '#', 3, false, {}},
      {"another key", 0, 2, 'x', 2, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new list for each case, so a property set by one case cannot reach the next.
    ZvGadget_List* l = Make(5);
    if (c.property) l->SetProperty(c.property, 1);
    l->Select(c.start);
    // Select comes before the clearing, so anything it reports is not counted as the key's work.
    notes.clear();
    log.clear();
    EXPECT_EQ(Key(l, c.key), 1);
    EXPECT_EQ(l->GetSelectedIndex(), c.cursor);
    EXPECT_EQ(l->GetMark(), c.cursor);
    EXPECT_EQ(!log.empty(), c.reachesTarget);
    EXPECT_EQ(notes, c.notes);
  }
}

// Removing a row shifts a cursor or mark below it up by one and sets one standing on it to -1.
// With mark 1 and cursor 2, removing row 0 leaves mark 0 and cursor 1.
TEST_F(Lists, RemovingRowsKeepsCursorAndMarkOnTheirRows) {
  const struct {
    const char* name;
    int32_t mark, cursor, remove;
    int32_t wantCursor, wantMark;
  } cases[] = {
      {"the cursor row", 2, 2, 2, -1, -1},
      {"a row above", 3, 3, 1, 2, 2},
      {"a row below", 1, 1, 3, 1, 1},
      {"a later mark follows", 1, 2, 0, 1, 0},
      {"the marked row", 1, 3, 1, 2, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZvGadget_List* l = Make(5);
    l->Select(c.mark);
    // Select has put cursor and mark on the same row. From here the mark stays, and the Down keys
    // carry only the cursor to its start.
    l->SetMarkFollowsSelection(0);
    while (l->GetSelectedIndex() < c.cursor) Key(l, ZV_KEY_DOWN);
    ASSERT_EQ(l->GetMark(), c.mark);
    EXPECT_EQ(l->RemoveItem(c.remove), ZV_OK);
    EXPECT_EQ(l->GetSelectedIndex(), c.wantCursor);
    EXPECT_EQ(l->GetMark(), c.wantMark);
    EXPECT_EQ(l->GetCount(), 4);
    // The rows close up after the removal: four rows are 44 pixels and the last begins at 33.
    EXPECT_EQ(l->GetTotalHeight(), 4 * kRow);
    EXPECT_EQ(l->GetRowTop(3), 3 * kRow);
  }
  ZvGadget_List* l = Make(2);
  // Valid indexes end at count - 1, so 2 is refused in a list of two.
  EXPECT_EQ(l->RemoveItem(2), ZV_ERR_ARG);
  EXPECT_EQ(l->RemoveItem(-1), ZV_ERR_ARG);
}

TEST_F(Lists, AddingRows) {
  ZvGadget_List* l = Make(0);
  EXPECT_EQ(l->GetSelectedIndex(), -1);
  l->AddItem("a", ZV_LIST_APPEND);
  // The first row becomes the cursor and the mark.
  EXPECT_EQ(l->GetSelectedIndex(), 0);
  EXPECT_EQ(l->GetMark(), 0);
  // The position names the row to insert behind. "c" and then "b" after row 0 give a, b, c; -1
  // puts a row before all others, and a position past the end appends.
  l->AddItem("c", 0);       // after row 0
  l->AddItem("b", 0);       // after row 0 again
  l->AddItem("first", -1);  // at the front
  l->AddItem(nullptr, 99);  // at the end, without text
  const char* want[] = {"first", "a", "b", "c"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(l->GetItemText(i), want[i]);
  // A row without text and an index past the last row both give null, so the text alone cannot
  // tell whether a row exists.
  EXPECT_EQ(l->GetItemText(4), nullptr);
  EXPECT_EQ(l->GetItemText(5), nullptr);
  EXPECT_STREQ(l->GetSelectedText(), "a");  // the cursor stays on its row
  for (int i = 0; i < 5; ++i) EXPECT_EQ(l->GetRowTop(i), i * kRow);
  // A shown text is the caller's.
  char mine[] = "mine";
  l->InsertItem(mine, ZV_LIST_APPEND);
  // This compares addresses, not contents: the list holds the caller's own buffer, which must stay
  // valid as long as the row shows it.
  EXPECT_EQ(l->GetItemText(5), mine);
  EXPECT_EQ(l->SetItemText(5, "copy"), ZV_OK);
  EXPECT_STRNE(l->GetItemText(5), mine);
  // The static form checks the gadget too: a probe is not a list and is refused, as is row 9 of
  // six.
  EXPECT_EQ(ZvGadget_List::SetItemTextOf(target, 0, "x"), ZV_ERR_ARG);
  EXPECT_EQ(ZvGadget_List::SetItemTextOf(l, 9, "x"), ZV_ERR_ARG);
  // The second argument is the number of characters to compare, -1 for whole texts, and the third
  // ignores case. So "fir" matches "first" only with a length of 3.
  EXPECT_EQ(l->FindItem("B", -1, 1), 2);
  EXPECT_EQ(l->FindItem("B", -1, 0), -1);
  EXPECT_EQ(l->FindItem("fir", -1, 0), -1);  // whole texts only
  EXPECT_EQ(l->FindItem("fir", 3, 0), 0);
  ZvListItemStyle style;
  style.userWord = 77;
  style.height = 30;
  EXPECT_EQ(l->SetItemStyle(1, style), ZV_OK);
  EXPECT_EQ(l->GetItemUserWord(1), 77);
  // A style's height is the whole row: row 1 spans 11 to 41, without the extra pixel that is added
  // to a font's height.
  EXPECT_EQ(l->GetRowTop(2), kRow + 30);
  // A walk that styles rows and stops when asked.
  static const ZvListItemStyle grey{0, 5, 0x111111, 0xDDDDDD, 0};
  std::vector<int32_t> seen;
  l->ForEachItem(
      [](ZvGadget_List*, int32_t index, const char*, void* context) {
        // The index is noted before the result is chosen, so row 3, which ends the walk, is still
        // seen while rows 4 and 5 are not. A null style with ZV_OK leaves the row as it is.
        static_cast<std::vector<int32_t>*>(context)->push_back(index);
        if (index == 3) return ZvPtrResult<const ZvListItemStyle>::Fail(ZV_ERR_ARG);
        if (index == 2) return ZvPtrResult<const ZvListItemStyle>::Ok(&grey);
        return ZvPtrResult<const ZvListItemStyle>{nullptr, ZV_OK};
      },
      &seen);
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(l->GetItemUserWord(2), 5);
  EXPECT_EQ(l->GetItemUserWord(0), 0);
  l->Clear();
  EXPECT_EQ(l->GetCount(), 0);
  EXPECT_EQ(l->GetSelectedIndex(), -1);
  EXPECT_EQ(l->GetTotalHeight(), 0);
}

TEST_F(Lists, SortingKeepsTheCursorOnItsRow) {
  ZvGadget_List* l = Make(0);
  for (const char* t : {"10", "9", "100", "9a"}) l->AddItem(t, ZV_LIST_APPEND);
  l->Select(1);  // "9"
  // Sorted by the leading number, so "9a" comes before "10"; a plain text order would put "10"
  // first. The cursor follows "9" from index 1 to 0.
  l->SortNumeric();
  const char* want[] = {"9", "9a", "10", "100"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(l->GetItemText(i), want[i]);
  EXPECT_EQ(l->GetSelectedIndex(), 0);
  // The negated comparison sorts downwards: 9a, 9, 100, 10. The cursor's row moves to index 1 and
  // is checked by its text.
  l->SortWith([](void*, const char* a, const char* b) { return -std::strcmp(a, b); }, nullptr);
  EXPECT_STREQ(l->GetItemText(0), "9a");
  EXPECT_STREQ(l->GetSelectedText(), "9");
}

TEST_F(Lists, ATapNotifiesAndADragCancelsIt) {
  ZvGadget_List* l = Make(5, 100, 50);
  // 25 pixels down, which is inside row 2 (22 to 32).
  const int32_t y = 2 * kRow + 3;
  // A drag past one row's height: no tap, the cursor goes back.
  Mouse(ZV_POINTER_DOWN, 10, y);
  EXPECT_EQ(l->GetSelectedIndex(), 2);  // shown under the pen, not told
  // Twelve pixels of movement, one more than a row's height.
  Mouse(ZV_POINTER_MOVE, 10, y + kRow + 1, 1);
  EXPECT_EQ(l->GetSelectedIndex(), 0);
  Mouse(ZV_POINTER_UP, 10, y + kRow + 1);
  EXPECT_TRUE(notes.empty());
  // Within a row's height it stays a tap.
  Mouse(ZV_POINTER_DOWN, 10, y);
  Mouse(ZV_POINTER_MOVE, 10, y + 5, 1);
  Mouse(ZV_POINTER_UP, 10, y + 5);
  // The cursor's move is reported before the activation, so a receiver of 32050 already knows the
  // new row.
  EXPECT_EQ(notes, (std::vector<int32_t>{32051, 32050}));
  EXPECT_EQ(l->GetSelectedIndex(), 2);
  EXPECT_EQ(l->GetMark(), 2);
  EXPECT_EQ(l->HasTapPosition(), 1);
  // Pressed at x 10 of 100: the left side is -1 and the fraction 10 / 100.
  EXPECT_EQ(l->GetTapSide(), -1);
  EXPECT_FLOAT_EQ(l->GetTapFraction(), 0.1f);
  EXPECT_TRUE(l->HasFocus());
  // Any key clears the tap position.
  Key(l, 'x');
  EXPECT_EQ(l->HasTapPosition(), 0);
  // In cursor mode a single tap only moves the cursor.
  l->SetProperty(ZV_LIST_CURSOR_MODE, 1);
  notes.clear();
  // y 3 is row 0. The cursor goes there, but the mark stays on row 2 and no 32050 follows.
  Mouse(ZV_POINTER_DOWN, 80, 3);
  Mouse(ZV_POINTER_UP, 80, 3);
  EXPECT_EQ(notes, std::vector<int32_t>{32051});
  EXPECT_EQ(l->GetSelectedIndex(), 0);
  EXPECT_EQ(l->GetMark(), 2);
}

TEST_F(Lists, AFocusFrameOutlinesTheWholeListWhileItHasTheFocus) {
  struct Case {
    int32_t rows;
    bool frame;
    bool focused;
    bool framed;
  };
  const Case cases[] = {
      {3, true, true, true},   {0, true, true, true},    {3, true, false, false},
      {3, false, true, false}, {0, false, true, false},
  };
  const int32_t w = 60, h = 40;
  const uint32_t red = Shown(0xFF0000);  // the focus colour without a skin
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + (c.frame ? " frame" : "") +
                 (c.focused ? " focused" : ""));
    ZvGadget_List* l = Make(c.rows, w, h, ZV_LIST_SKINNED);
    l->SetFocusFrame(c.frame ? 1 : 0);
    if (c.focused) {
      l->SetFocus();
    } else {
      // Moves the focus away explicitly, so the list under test cannot have it.
      target->SetFocus();
    }
    rig.Clear(0x000000);
    l->Paint(rig.Context().get());
    // The top and bottom rows count all 60 pixels, corners included; the sides add the 38 between
    // them, 196 in all. The loops below divide the outline the same way, so no corner counts
    // twice.
    const int outline = 2 * w + 2 * (h - 2);
    int onOutline = 0;
    for (int32_t x = 0; x < w; ++x)
      onOutline += (rig.Pixel(x, 0) == red) + (rig.Pixel(x, h - 1) == red);
    for (int32_t y = 1; y < h - 1; ++y)
      onOutline += (rig.Pixel(0, y) == red) + (rig.Pixel(w - 1, y) == red);
    EXPECT_EQ(onOutline, c.framed ? outline : 0);
  }
}

TEST_F(Lists, ADragScrollsTheRows) {
  ZvGadget_List* l = Make(20, 100, 50);
  // 220 pixels of rows less the 50 in view leave 170 to scroll.
  EXPECT_EQ(l->GetMaxScroll(), 20 * kRow - 50);
  Mouse(ZV_POINTER_DOWN, 10, 45);
  Mouse(ZV_POINTER_MOVE, 10, 15, 1);
  // The rows follow the pen: 30 pixels up scroll by 30. Row tops are relative to the visible area,
  // so row 0 now lies at -30.
  EXPECT_EQ(l->GetScroll(), 30);
  EXPECT_EQ(l->GetRowTop(0), -30);
  // Far beyond the list, the scroll stops at its maximum of 170.
  Mouse(ZV_POINTER_MOVE, 10, -500, 1);
  EXPECT_EQ(l->GetScroll(), l->GetMaxScroll());
  Mouse(ZV_POINTER_UP, 10, -500);
  // The grabber sits at the bottom of the track.
  EXPECT_EQ(l->GetGrabberPosition() + l->GetGrabberLength(), 50);
  // Keys bring the cursor row into view.
  l->Select(0);
  EXPECT_EQ(l->GetScroll(), 0);
  l->Select(19);
  // Scrolled by 170, row 19 begins at 209 - 170 = 39 and its last pixel is 49, the bottom line of
  // the list.
  EXPECT_EQ(l->GetRowTop(19) + kRow - 1, 49);
  // Emptied while scrolled: the scroll goes back to 0, never below.
  EXPECT_GT(l->GetScroll(), 0);
  l->Clear();
  EXPECT_EQ(l->GetScroll(), 0);
  EXPECT_EQ(l->GetGrabberPosition(), 0);
}

TEST_F(Lists, AnEmptyListPassesKeysOnAndPaintsBackgroundAndScrollBar) {
  for (uint32_t flags : {0u, ZV_LIST_SKINNED}) {
    SCOPED_TRACE(flags);
    ZvGadget_List* l = Make(0, 100, 50, flags);
    for (int32_t k : {ZV_KEY_UP, ZV_KEY_DOWN, ZV_KEY_PAGE_DOWN, ZV_KEY_HOME, ZV_KEY_END}) {
      log.clear();
      EXPECT_EQ(Key(l, k), 1);
      // Passed on exactly once; with no rows there is no cursor to move, and Home and End are not
      // kept either.
      EXPECT_EQ(log.size(), 1u) << k;
    }
    EXPECT_EQ(l->GetScroll(), 0);
    rig.Clear(0x000000);
    l->Paint(rig.Context().get());
    EXPECT_EQ(rig.Pixel(20, 20), Shown(0xFFFFFF));
    // The scroll bar along the right edge: its grabber fills the track.
    const uint32_t bar = rig.Pixel(100 - l->GetScrollBarWidth() / 2, 25);
    EXPECT_EQ(bar, Shown(0x9CA6A5));
  }
}

// The selector hook is a plain function without a context, so what it was given has to be kept in
// globals.
int32_t gSelectorCalls = 0;
std::vector<std::string> gSelectorTexts;

// Stands in for the pop-up: notes the offered texts with the initial row as the last entry, and
// answers at once with row 2.
int32_t PickTwo(ZvHostSurface*, ZvWidget*, const std::vector<ZvString>& texts, int32_t initial) {
  ++gSelectorCalls;
  gSelectorTexts.clear();
  for (const ZvString& t : texts) gSelectorTexts.push_back(t.c_str());
  gSelectorTexts.push_back(std::to_string(initial));
  return 2;
}

// The pop-up offers the rows as the list shows them: with a text filter
// (names for keys), the names.
TEST_F(Lists, TheItemSelectorOffersTheRowsAsShown) {
  ZvGadget_List_SetItemSelector(PickTwo);
  ZvGadget_List* l = Make(3, 100, 50);
  l->SetTextFilter([](ZvListPaintRecord* r) -> const char* {
    static const char* const kNames[] = {"Zero", "One", "Two"};
    return r->index >= 0 && r->index < 3 ? kNames[r->index] : r->text;
  }, nullptr);
  // The counter outlives a test, so it starts from a known value here.
  gSelectorCalls = 0;
  Mouse(ZV_POINTER_DOWN, 10, 5);
  Mouse(ZV_POINTER_UP, 10, 5);
  EXPECT_EQ(gSelectorCalls, 1);
  EXPECT_EQ(gSelectorTexts, (std::vector<std::string>{"Zero", "One", "Two", "0"}));
  // The answer is a row index and becomes the cursor. The filter changed only what was offered;
  // the row's stored text is still "r2".
  EXPECT_EQ(l->GetSelectedIndex(), 2);
  EXPECT_STREQ(l->GetItemText(2), "r2");
  ZvGadget_List_SetItemSelector(nullptr);
  // The next test expects exactly one call and does not zero the counter itself.
  gSelectorCalls = 0;
}

TEST_F(Lists, ASmallListOpensTheItemSelector) {
  ZvGadget_List_SetItemSelector(PickTwo);
  ZvGadget_List* l = Make(3, 100, 50);  // lower than half the host's 268
  Mouse(ZV_POINTER_DOWN, 10, 5);
  Mouse(ZV_POINTER_UP, 10, 5);
  EXPECT_EQ(gSelectorCalls, 1);
  EXPECT_EQ(gSelectorTexts, (std::vector<std::string>{"r0", "r1", "r2", "0"}));
  EXPECT_EQ(l->GetSelectedIndex(), 2);
  // A choice in the pop-up reports the same two codes in the same order as a tap on the row.
  EXPECT_EQ(notes, (std::vector<int32_t>{32051, 32050}));
  // Turned off, or a tall list: the press takes the ordinary path.
  l->SetPopUpWhenSmall(0);
  notes.clear();
  Mouse(ZV_POINTER_DOWN, 10, 5);
  Mouse(ZV_POINTER_UP, 10, 5);
  // Still 1 from before: the press went to the list itself and moved the cursor back to row 0.
  EXPECT_EQ(gSelectorCalls, 1);
  EXPECT_EQ(l->GetSelectedIndex(), 0);
  ZvGadget_List_SetItemSelector(nullptr);
  ZvGadget_List* tall = Make(3, 100, 140);
  // Beside the first list, which covers x 0 to 99, so the press at 130 reaches this one.
  tall->SetPosition(120, 0);
  Mouse(ZV_POINTER_DOWN, 130, 5);
  Mouse(ZV_POINTER_UP, 130, 5);
  EXPECT_EQ(gSelectorCalls, 1);
}

TEST_F(Lists, FiveThousandRowsLayOutInOrder) {
  ZvGadget_List* l = Make(5000, 100, 200);
  EXPECT_EQ(l->GetTotalHeight(), 5000 * kRow);
  EXPECT_EQ(l->GetRowTop(4999), 4999 * kRow);
  l->Select(4999);
  // 55000 pixels of rows less 200 in view: the last row sits at the bottom.
  EXPECT_EQ(l->GetScroll(), 5000 * kRow - 200);
  // An insert in the middle moves the rows after it.
  l->AddItem("mid", 2499);
  EXPECT_STREQ(l->GetItemText(2500), "mid");
  // Adding the scroll turns the visible position into one in the whole list. The old last row is
  // now index 5000 and begins one row further down, at 55000.
  EXPECT_EQ(l->GetRowTop(5000) + l->GetScroll(), 5000 * kRow);
  EXPECT_STREQ(l->GetSelectedText(), "r4999");
}

}  // namespace
