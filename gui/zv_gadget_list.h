#pragma once
// ZvGadget_List: the scrolling list of text rows used by every list dialog
// and screen. It keeps a cursor (the selection) and a mark, scrolls by pen
// drag and keys, draws a scroll bar with a grabber, and tells about cursor
// moves (32051) and activations (32050) through its notification action,
// or by a message posted to its message target.
//
// Rows keep their place in content coordinates (row 0 at 0, each next row
// below the previous one), so scrolling moves nothing and appending lays
// out only the new row: filling N rows costs O(N).
//
// A list lower than half the host opens the item selector over its rows
// on a press, once a runner is registered (ZvGadget_List_SetItemSelector).
//
// The list lives on the component thread; its rows change under the host's
// paint lock, which the paint on the UI thread holds.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zv_string.h"
#include "gui/zv_gadget.h"

class ZvGadget_List;

// Paint hook kinds.
constexpr int32_t ZV_LIST_PAINT_ROW = 0;
constexpr int32_t ZV_LIST_PAINT_UP_ARROW = 1;
constexpr int32_t ZV_LIST_PAINT_DOWN_ARROW = 2;
constexpr int32_t ZV_LIST_PAINT_GRABBER = 3;
constexpr int32_t ZV_LIST_PAINT_TRACK = 4;
constexpr int32_t ZV_LIST_PAINT_OVERLAY = 5;

// Paint hook state bits (arrows and grabber: 2 = pressed).
constexpr uint32_t ZV_LIST_STATE_SELECTED = 1;
constexpr uint32_t ZV_LIST_STATE_MARKED = 2;
constexpr uint32_t ZV_LIST_STATE_FOCUSED = 4;

// What every paint hook (and the text filter) is handed.
struct ZvListPaintRecord {
  void* context = nullptr;  // the painter's own context (the text filter's own context)
  ZvGraphicsContext* gc = nullptr;
  ZvGadget_List* list = nullptr;
  int32_t kind = 0;
  uint32_t state = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  const char* text = nullptr;
  int32_t index = -1;
};

using ZvListPaintHook = void (*)(ZvListPaintRecord* record);

// One painter: a hook and the context it was written for travel together,
// so whoever replaces a hook replaces its context with it and no hook is
// handed another painter's object. Of<T, &T::Method>(object) makes one that
// calls the method on the object it was made with.
struct ZvListPainter {
  ZvListPaintHook hook = nullptr;
  void* context = nullptr;

  explicit operator bool() const { return hook != nullptr; }
  template <typename T, void (T::*Method)(ZvListPaintRecord*)>
  static ZvListPainter Of(T* object) {
    ZvListPainter p;
    p.hook = [](ZvListPaintRecord* r) {
      if (r && r->context) (static_cast<T*>(r->context)->*Method)(r);
    };
    p.context = object;
    return p;
  }
};
// The text to draw for a row (the stored text stays as it is).
using ZvListTextFilter = const char* (*)(ZvListPaintRecord* record);

// Style flags.
constexpr uint32_t ZV_LIST_SKINNED = 1;            // default painters and skin colours
constexpr uint32_t ZV_LIST_PRESS_KEEPS_FOCUS = 2;  // a press does not take the focus
constexpr uint32_t ZV_LIST_EXTRA_SPACING = 4;      // extraSpacing is added to each row

struct ZvListStyle {
  uint32_t flags = 0;
  ZvWidget* messageTarget = nullptr;
  ZvFont* font = nullptr;  // the dialog's gadget font (not owned)
  int32_t fontHeight = 0;  // the item's own font height; 0: the dialog's font
  ZvColour textColour = 0x000000;
  ZvColour background = 0xFFFFFF;
  int32_t rowHeight = 0;  // 0: the font's height + 1
  int32_t extraSpacing = 0;
  int32_t separatorFlag = 0;
  ZvColour separatorColour = 0;
  int32_t scrollBarWidth = 10;
  ZvColour trackColour = 0xD6D6D6;
  ZvColour arrowColour = 0x505050;
  ZvColour grabberColour = 0x9CA6A5;
  ZvColour arrowPressedColour = 0xFF0000;
  ZvColour grabberPressedColour = 0xFF0000;
  int32_t fixedGrabberHeight = 0;
  ZvColour borderColour = ZV_NO_COLOUR;
  ZvListPainter rowPainter;
  ZvListPainter upArrowPainter;
  ZvListPainter downArrowPainter;
  ZvListPainter trackPainter;
  ZvListPainter grabberPainter;
  ZvListPainter overlayPainter;
  uint8_t hookFillsBelow = 0;  // the row painter paints the space below the rows
};

struct ZvListRecord {
  ZvListStyle style;
  uint32_t colourSet = 0;  // ZV_COLOUR_C1 (text) and C3 (background) override the skin
  ZvWidget* parent = nullptr;
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  ZvWidget* keyListener = nullptr;  // sees every key first
  ZvGadgetAction notify = nullptr;  // called with 32050 and 32051
  void* notifyContext = nullptr;
};

// A row's own look: {a word not read, user word, text colour, background,
// height (used when above 0)}.
struct ZvListItemStyle {
  int32_t unused = 0;
  intptr_t userWord = 0;
  ZvColour textColour = 0;
  ZvColour background = 0xFFFFFF;
  int32_t height = 0;
};

// Called for each row; a style applies to the row, a code other than ZV_OK
// (with no style) stops the walk.
using ZvListForEachFn = ZvPtrResult<const ZvListItemStyle> (*)(ZvGadget_List* list, int32_t index,
                                                              const char* text, void* context);
using ZvListCompareFn = int (*)(void* context, const char* a, const char* b);

// Opens the item selector over texts with initial preselected; the chosen
// index, or -1 when cancelled.
using ZvItemSelectorRunner = int32_t (*)(ZvHostSurface* host, ZvWidget* owner,
                                         const std::vector<ZvString>& texts, int32_t initial);
// The runner small lists open; null (the start) leaves them scrolling in
// place.
void ZvGadget_List_SetItemSelector(ZvItemSelectorRunner runner);
ZvItemSelectorRunner ZvGadget_List_GetItemSelector();

// SetProperty ids.
constexpr int32_t ZV_LIST_WRAP = 1024;
constexpr int32_t ZV_LIST_STOP_AT_ENDS = 1025;
constexpr int32_t ZV_LIST_FIVE_INERT = 1026;
constexpr int32_t ZV_LIST_WIDTH = 1027;  // GetProperty: the list's width
constexpr int32_t ZV_LIST_FIVE_ACTIVATES = 1028;
constexpr int32_t ZV_LIST_CURSOR_MODE = 1029;
constexpr int32_t ZV_LIST_HASH_INERT = 1030;
constexpr int32_t ZV_LIST_HASH_TO_TOP = 1031;
constexpr int32_t ZV_LIST_NUMBERING = 1032;
// Rows show a check box at their right end (GetProperty answers whether).
constexpr int32_t ZV_LIST_CHECK_BOXES = 1033;

// AddItem position that appends.
constexpr int32_t ZV_LIST_APPEND = 0x7FFFFFFF;

class ZvGadget_List : public ZvGadget {
 public:
  // A list from the record, a child of its parent; null on failure.
  static ZvGadget_List* Create(ZvHostSurface* host, const ZvListRecord& record);

  ~ZvGadget_List() override;
  const char* GetClassName() const override { return "ZvGadget_List"; }

  // Also lays the rows and the scroll bar out again.
  void SetSize(int32_t width, int32_t height) override;
  using ZvWidget::SetSize;
  void Paint(ZvGraphicsContext* gc) override;
  int OnPointerMove(ZvMouseEvent* event) override;
  int OnPointerDown(ZvMouseEvent* event) override;
  int OnPointerUp(ZvMouseEvent* event) override;
  // Scrolls by the event's scroll amount in rows.
  int OnPointerDoubleTap(ZvMouseEvent* event) override;
  void OnFocusLost() override;
  int HandleEvent(ZvKeyEvent* event) override;
  // 1: 1 (takes the focus); 1027: the width; 1033: 1 with check boxes;
  // else 0.
  int32_t GetProperty(int32_t id, int32_t arg = 0) override;
  // The ids ZV_LIST_*; 0.
  int32_t SetProperty(int32_t id, int32_t value) override;

  // A row with a copy of text (or none) after the row at position: at the
  // end when the list is shorter (ZV_LIST_APPEND), at the front for a
  // negative position. The first row of an empty list becomes the cursor
  // and the mark. 0, or -999 when memory runs out.
  int32_t AddItem(const char* text, int32_t position);
  // The same, showing the caller's text without a copy (the caller keeps it
  // alive while the row exists).
  int32_t InsertItem(const char* text, int32_t position);
  // The cursor or the mark on the row becomes -1; a cursor or mark after it
  // moves up with its row. -999 for a row that does not exist.
  int32_t RemoveItem(int32_t index);
  void Clear();
  const char* GetItemText(int32_t index);
  const char* GetSelectedText();
  // Replaces a row's text with a copy (null: no text); -999 for no such
  // row, -998 when memory runs out (the row is then left without text).
  int32_t SetItemText(int32_t index, const char* text);
  // The same on a widget that may be a list; -999 when it is not.
  static int32_t SetItemTextOf(ZvWidget* gadget, int32_t index, const char* text);
  int32_t SetItemStyle(int32_t index, const ZvListItemStyle& style);
  intptr_t GetItemUserWord(int32_t index);
  // A row's check box (drawn with ZV_LIST_CHECK_BOXES); -999 for no such
  // row. GetItemChecked answers 0 for no such row.
  int32_t SetItemChecked(int32_t index, int32_t checked);
  int32_t GetItemChecked(int32_t index) const;
  void ForEachItem(ZvListForEachFn fn, void* context);
  // The first row whose text equals key (whole when length < 0, else its
  // first length characters; ASCII case ignored with ignoreCase 1), or -1.
  int32_t FindItem(const char* key, int32_t length, int32_t ignoreCase);
  // By the texts' numbers (equal numbers by their bytes), or by compare; the
  // cursor stays on its row.
  void SortNumeric();
  void SortWith(ZvListCompareFn compare, void* context);
  int32_t GetSelectedIndex() const { return selection_; }
  int32_t GetMark() const { return mark_; }
  int32_t GetCount() const { return static_cast<int32_t>(rows_.size()); }
  // Cursor and mark to the row, scrolled into view, no notification; -999
  // for no such row.
  int32_t Select(int32_t index);
  void ShowItem(int32_t index);
  void SetMarkFollowsSelection(int32_t flag) { markFollows_ = flag ? 1 : 0; }
  void FreezeUpdates() { frozen_ = 1; }
  void ThawUpdates();
  void SetKeepTextEnd() { keepTextEnd_ = 1; }
  void SetTextFilter(ZvListTextFilter filter, void* context);
  void SetPaintHooks(const ZvListStyle& hooks);
  void SetNotify(ZvGadgetAction notify, void* context);
  void SetPopUpWhenSmall(int32_t on) { popUpWhenSmall_ = on ? 1 : 0; }
  // With the focus the whole list is outlined in the focus colour, as a
  // button or slider is: for a list beside other gadgets, where an empty
  // list or one outside cursor mode would otherwise show no focus at all.
  void SetFocusFrame(int32_t on) { focusFrame_ = on ? 1 : 0; }
  // After an activation by a tap: where on the row it was.
  int32_t HasTapPosition() const { return tapRecorded_; }
  int32_t GetTapSide() const { return tapSide_; }
  float GetTapFraction() const { return tapFraction_; }

  int32_t GetRowHeight() const { return rowHeight_; }
  int32_t GetScroll() const { return scroll_; }
  int32_t GetMaxScroll() const { return maxScroll_; }
  int32_t GetTotalHeight() const { return total_; }
  // The row's top in gadget coordinates (row 0 at -scroll); 0 for no row.
  int32_t GetRowTop(int32_t index) const;
  int32_t GetGrabberPosition() const { return grabberPos_; }
  int32_t GetGrabberLength() const { return grabberLen_; }
  int32_t GetScrollBarWidth() const { return style_.scrollBarWidth; }
  const ZvListStyle& GetStyle() const { return style_; }
  // The keypad digit drawn before a numbered row: "1 ".."9 ", "0 " for the
  // tenth row, "" after.
  static std::string NumberPrefix(int32_t index);

 private:
  struct Row {
    const char* text = nullptr;      // the owned copy or the caller's text
    std::unique_ptr<char[]> owned;   // set when the row owns its text
    intptr_t user = 0;
    bool hasBackground = false;
    ZvColour background = 0;
    bool hasTextColour = false;
    ZvColour textColour = 0;
    int32_t height = 0;
    int32_t top = 0;  // content coordinates
    bool checked = false;
  };

  int Setup(ZvHostSurface* host, const ZvListRecord& record);
  int32_t Insert(const char* text, int32_t position, bool copy);
  // Row tops from index on, then the scroll bar.
  void Relayout(size_t from);
  // Scroll limits and the grabber.
  void LayoutScroll();
  void ShowRow(int32_t index, bool redraw);
  // 1 when consumed.
  int MoveCursor(int32_t n);
  void Notify(int32_t code);
  void ActivateRow();
  void Tap(ZvMouseEvent* event, bool isDouble);
  void Redraw();
  // The row holding content line y (gadget y + scroll), or -1.
  int32_t RowAt(int32_t y) const;
  // The first row that reaches content line y.
  size_t FirstRowFrom(int32_t y) const;
  void PaintRow(ZvGraphicsContext* gc, size_t index, int32_t y);
  void PaintScrollBar(ZvGraphicsContext* gc);
  bool RunItemSelector();
  void DefaultRow(ZvListPaintRecord* r);
  void DefaultTrack(ZvListPaintRecord* r);
  void DefaultGrabber(ZvListPaintRecord* r);
  void DefaultOverlay(ZvListPaintRecord* r);
  static void NoArrowHook(ZvListPaintRecord* r);
  const char* FilteredText(ZvListPaintRecord* r, const Row& row);
  void DrawRowText(ZvGraphicsContext* gc, const char* text, int32_t x, int32_t y, int32_t w,
                   int32_t h, ZvColour colour);

  std::vector<std::unique_ptr<Row>> rows_;
  ZvListStyle style_;
  ZvFont* font_ = nullptr;
  int32_t selection_ = -1;
  int32_t mark_ = -1;
  int32_t total_ = 0;
  int32_t scroll_ = 0;
  int32_t maxScroll_ = 1;
  int32_t track_ = 0;
  int32_t grabberLen_ = 20;
  int32_t grabberPos_ = 0;
  int32_t arrowHeight_ = 0;  // no arrow buttons are drawn
  uint8_t arrowPressed_[2] = {0, 0};
  uint8_t grabberPressed_ = 0;
  uint8_t trackPressed_ = 0;
  ZvGadgetAction notify_ = nullptr;
  void* notifyContext_ = nullptr;
  ZvWidget* keyListener_ = nullptr;
  ZvImage* grabberBack_ = nullptr;
  ZvImage* grabberImage_ = nullptr;
  ZvImage* corners_[4] = {nullptr, nullptr, nullptr, nullptr};
  uint8_t wrap_ = 0;
  uint8_t stopAtEnds_ = 0;
  int32_t tapSide_ = 0;
  int32_t tapX_ = 0;
  float tapFraction_ = 0.0f;
  int32_t tapRecorded_ = 0;
  uint8_t markFollows_ = 1;
  uint8_t fiveActivates_ = 1;
  uint8_t hashToTop_ = 1;
  uint8_t penDown_ = 0;
  uint8_t frozen_ = 0;
  ZvListTextFilter filter_ = nullptr;
  void* filterContext_ = nullptr;
  int32_t fontHeight_ = 0;
  int32_t rowHeight_ = 0;
  uint8_t cursorMode_ = 0;
  ZvColour focusColour_ = 0xFF0000;
  ZvColour trackFill_ = 0xD6D6D6;
  ZvColour trackEdge_ = 0x505050;
  ZvColour grabberFill_ = 0x9CA6A5;
  ZvColour grabberEdge_ = 0x505050;
  uint8_t numbering_ = 0;
  uint8_t keepTextEnd_ = 0;
  // The tap held while the pen is down on a row.
  int32_t pressY_ = 0;
  int32_t lastY_ = 0;
  uint8_t pending_ = 0;
  int32_t selectionBeforePress_ = -1;
  uint8_t popUpWhenSmall_ = 1;
  uint8_t checkBoxes_ = 0;
  uint8_t focusFrame_ = 0;
};
