/*
 * Shows a scrollable column of text rows with a cursor (selection_) and a mark (mark_), driven by
 * keys, the pen and outside calls. Each row stores its top and height in content pixels; when rows
 * or size change, Relayout or LayoutScroll brings the total height, scroll limit and grabber up to
 * date, and painting and hit tests read those results. Input handlers change the cursor under the
 * paint lock, redraw, and send ZV_KEY_LIST_MOVED or ZV_KEY_LIST_CHOSEN only after the lock is
 * released. Drawing goes through replaceable painters, with plain drawing where none is set.
 */
#include "gui/zv_gadget_list.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"

namespace {

constexpr int32_t kPageRows = 12;

std::atomic<ZvItemSelectorRunner> gItemSelector{nullptr};

// Folds ASCII only; the bytes of multi-byte UTF-8 characters lie outside A to Z and pass
// unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::unique_ptr<char[]> CopyText(const char* text) {
  const size_t n = std::strlen(text);
  std::unique_ptr<char[]> copy(new (std::nothrow) char[n + 1]);
  if (copy) std::memcpy(copy.get(), text, n + 1);
  return copy;
}

// The skin's list keys: pairs of (presence, value) settings.
enum SkinKey : int32_t {
  kSkinText = 4,
  kSkinBackground = 6,
  kSkinTrackFill = 8,
  kSkinTrackEdge = 10,
  kSkinGrabberFill = 12,
  kSkinGrabberEdge = 14,
  kSkinGrabberFixedHeight = 18,
};

// A missing setting leaves *value untouched and returns false, so the caller's default stands. For
// kSkinText it tests key 4 and reads key 5.
bool SkinValue(ZvSkin* skin, int32_t key, int32_t* value) {
  if (!skin || skin->GetSetting(key) != 1) return false;
  *value = skin->GetSetting(key + 1);
  return true;
}

}  // namespace

void ZvGadget_List_SetItemSelector(ZvItemSelectorRunner runner) { gItemSelector.store(runner); }

ZvItemSelectorRunner ZvGadget_List_GetItemSelector() { return gItemSelector.load(); }

// Rows 0 to 8 give "1 " to "9 ", row 9 gives "0 ", and later rows give nothing.
std::string ZvGadget_List::NumberPrefix(int32_t index) {
  if (index < 0 || index > 9) return "";
  return std::to_string((index + 1) % 10) + " ";
}

// ---------------------------------------------------------------------------
// Set-up

ZvGadget_List* ZvGadget_List::Create(ZvHostSurface* host, const ZvListRecord& record) {
  auto* list = new (std::nothrow) ZvGadget_List;
  if (!list) return nullptr;
  // Setup has already destroyed the gadget when it fails, so nothing is freed here.
  if (!list->Setup(host, record)) return nullptr;
  return list;
}

// Later steps override earlier ones: the record's style, the built-in skinned look, the skin's
// settings, then the colours the record marks as set. Font and images follow, because row height
// and scroll bar width depend on them, and the size comes near the end because setting it lays out
// the scroll bar.
int ZvGadget_List::Setup(ZvHostSurface* host, const ZvListRecord& record) {
  if (!Attach(host)) {
    Destroy(1);
    return 0;
  }
  style_ = record.style;
  keyListener_ = record.keyListener;
  notify_ = record.notify;
  notifyContext_ = record.notifyContext;
  ZvGuiAdaptor* adaptor = Adaptor();
  ZvSkin* skin = adaptor ? adaptor->GetSkin() : nullptr;
  const bool skinned = (style_.flags & ZV_LIST_SKINNED) != 0;
  if (skinned) {
    style_.arrowColour = 0xFFFF00;
    style_.background = 0xFFFFFF;
    style_.scrollBarWidth = 10;
    style_.grabberColour = 0x0000FF;
    style_.textColour = 0x000000;
    style_.trackColour = 0x9CA6A5;
    style_.arrowPressedColour = 0xFF0000;
    style_.grabberPressedColour = 0xFF0000;
    // These painters replace the record's own, so a skinned list draws with its Default methods
    // until SetPaintHooks changes them.
    style_.rowPainter = ZvListPainter::Of<ZvGadget_List, &ZvGadget_List::DefaultRow>(this);
    style_.upArrowPainter = ZvListPainter{NoArrowHook, this};
    style_.downArrowPainter = ZvListPainter{NoArrowHook, this};
    style_.trackPainter = ZvListPainter::Of<ZvGadget_List, &ZvGadget_List::DefaultTrack>(this);
    style_.grabberPainter = ZvListPainter::Of<ZvGadget_List, &ZvGadget_List::DefaultGrabber>(this);
    style_.overlayPainter = ZvListPainter::Of<ZvGadget_List, &ZvGadget_List::DefaultOverlay>(this);
  }
  focusColour_ = ZvGadget_FocusColour(adaptor);
  if (skinned) {
    int32_t v = 0;
    if (SkinValue(skin, kSkinText, &v)) style_.textColour = static_cast<ZvColour>(v);
    if (SkinValue(skin, kSkinBackground, &v)) style_.background = static_cast<ZvColour>(v);
    if (SkinValue(skin, kSkinTrackFill, &v)) trackFill_ = static_cast<ZvColour>(v);
    if (SkinValue(skin, kSkinTrackEdge, &v)) trackEdge_ = static_cast<ZvColour>(v);
    if (SkinValue(skin, kSkinGrabberFill, &v)) grabberFill_ = static_cast<ZvColour>(v);
    if (SkinValue(skin, kSkinGrabberEdge, &v)) grabberEdge_ = static_cast<ZvColour>(v);
    if (SkinValue(skin, kSkinGrabberFixedHeight, &v)) style_.fixedGrabberHeight = v;
    // Colours the description gives override the skin's.
    if (record.colourSet & (ZV_COLOUR_ALL | ZV_COLOUR_C1))
      style_.textColour = record.style.textColour;
    if (record.colourSet & (ZV_COLOUR_ALL | ZV_COLOUR_C3))
      style_.background = record.style.background;
  }
  if (adaptor) {
    font_ = style_.fontHeight != 0 ? adaptor->GetFont(style_.fontHeight)
            : style_.font          ? adaptor->GetFontFor(style_.font)
                                   : adaptor->GetFont(10);
  }
  fontHeight_ = font_ ? font_->GetHeight() : 10;
  // Without a set row height, a font 14 high gives rows of 15, and an extra spacing of 3 makes
  // them 18. An explicit height ignores the spacing.
  rowHeight_ = style_.rowHeight > 0 ? style_.rowHeight : fontHeight_ + 1;
  if (style_.rowHeight <= 0 && (style_.flags & ZV_LIST_EXTRA_SPACING))
    rowHeight_ += std::max(style_.extraSpacing, 0);
  rowHeight_ = std::max(rowHeight_, 1);
  if (skinned && adaptor) {
    grabberBack_ = adaptor->GetImage("<skin>/overlays/tnm_listsb_grabback.png");
    if (!grabberBack_) grabberBack_ = adaptor->GetImage("corvastrelle/gadgets/list/tnm_listsb_grabback.png");
    grabberImage_ = adaptor->GetImage("<skin>/overlays/tnm_listsb_grabber.png");
    if (!grabberImage_) grabberImage_ = adaptor->GetImage("corvastrelle/gadgets/list/tnm_listsb_grabber.png");
    if (grabberImage_) {
      // The bar is as wide as the image but takes at most a fifth of the list: a 30-pixel image in
      // a list 100 wide gives 20.
      style_.scrollBarWidth = std::min(grabberImage_->GetWidth(), record.w / 5);
      if (style_.fixedGrabberHeight == 0) style_.fixedGrabberHeight = grabberImage_->GetHeight();
    }
  }
  style_.scrollBarWidth = std::max(style_.scrollBarWidth, 0);
  SetEnabled(1);
  if (record.parent) record.parent->AddChild(this, 0);
  SetPosition(record.x, record.y);
  SetSize(record.w, record.h);
  LayoutScroll();
  return 1;
}

ZvGadget_List::~ZvGadget_List() {
  rows_.clear();
  if (font_) font_->Release();
  if (grabberBack_) grabberBack_->Release();
  if (grabberImage_) grabberImage_->Release();
  for (ZvImage* c : corners_) {
    if (c) c->Release();
  }
}

void ZvGadget_List::SetSize(int32_t width, int32_t height) {
  ZvGadget::SetSize(width, height);
  ZvPaintGuard g(PaintLock());
  // Must follow the base call, since GetHeight has to return the new height. The track is what
  // remains between the two arrows.
  track_ = std::max(GetHeight() - 2 * arrowHeight_, 0);
  LayoutScroll();
}

// ---------------------------------------------------------------------------
// Layout

void ZvGadget_List::Relayout(size_t from) {
  // Restacks the rows from the given index; those before it must already be right. With heights
  // 15, 15 and 20, starting from 1 places rows at 15 and 30 and gives a total of 50. The index may
  // equal the row count, as after removing the last row, and then just the total is recomputed.
  int32_t top = 0;
  if (from > 0 && from <= rows_.size()) {
    const Row& prev = *rows_[from - 1];
    top = prev.top + prev.height;
  }
  for (size_t i = from; i < rows_.size(); ++i) {
    rows_[i]->top = top;
    top += rows_[i]->height;
  }
  total_ = top;
  LayoutScroll();
}

// Derives the scroll limit and the grabber from total_, scroll_, track_ and the height. It takes
// no lock itself, so callers that change rows or scroll hold the paint lock around it.
void ZvGadget_List::LayoutScroll() {
  const int32_t h = GetHeight();
  // Never negative, also for an empty list.
  if (scroll_ > total_ + 1) scroll_ = std::max(total_ - 1, 0);
  // At least 1, because the grabber position below divides by it.
  maxScroll_ = std::max(total_ - h, 1);
  const int32_t track = track_;
  if (style_.fixedGrabberHeight == 0) {
    if (total_ <= 0) {
      grabberLen_ = track;
    } else {
      // The grabber takes the same share of the track as the list shows of its rows: height and
      // track 100 with a total of 400 give 25. It is held at 10 or more, but no longer than the
      // track.
      const int64_t len = int64_t{track} * h / total_;
      grabberLen_ = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(len, 10), track));
    }
  } else {
    grabberLen_ = grabberImage_ ? grabberImage_->GetHeight() : style_.fixedGrabberHeight;
  }
  // With those numbers and no arrows, maxScroll_ is 300 and a scroll of 150 puts the grabber at 75
  // * 150 / 300 = 37. The scroll can exceed maxScroll_, so a grabber that would pass the end of
  // the track is pulled back. The top limit is applied last and wins.
  int64_t pos = arrowHeight_ + int64_t{track - grabberLen_} * scroll_ / maxScroll_;
  const int64_t over = pos + grabberLen_ - (int64_t{h} - arrowHeight_);
  if (over > 0) pos -= over;
  grabberPos_ = static_cast<int32_t>(std::max<int64_t>(pos, arrowHeight_));
}

// Brings a row into view; one that is already wholly visible moves nothing. Cursor and mark are
// left alone.
void ZvGadget_List::ShowRow(int32_t index, bool redraw) {
  if (index < 0 || index >= GetCount()) return;
  {
    ZvPaintGuard g(PaintLock());
    const Row& row = *rows_[static_cast<size_t>(index)];
    const int32_t v = GetHeight() - 1;
    const int32_t top = row.top - scroll_;
    const int32_t bottom = top + row.height - 1;
    if (top < 0 || bottom > v) {
      // A row starting in the lower half is set against the bottom edge, others against the top.
      // In a list 100 high, a row 15 high at 120 ends at 134, so the scroll grows by 134 - 99 = 35
      // and the row lands at 85 to 99.
      if (top > v / 2) {
        scroll_ = std::min(scroll_ + bottom - v, total_ - 1);
      } else {
        scroll_ += top;
      }
      scroll_ = std::max(scroll_, 0);
    }
    LayoutScroll();
  }
  if (redraw) Redraw();
}

// Measured from the visible top edge, so a row scrolled off above gives a negative value. A bad
// index gives 0, the same as a row exactly at the top.
int32_t ZvGadget_List::GetRowTop(int32_t index) const {
  if (index < 0 || index >= GetCount()) return 0;
  return rows_[static_cast<size_t>(index)]->top - scroll_;
}

// y is in content pixels, with the scroll already added. The binary search needs the tops in
// rising order, as Relayout leaves them, and returns the row count when no row reaches y.
size_t ZvGadget_List::FirstRowFrom(int32_t y) const {
  // The rows lie in order: the first whose bottom reaches y.
  auto it = std::lower_bound(rows_.begin(), rows_.end(), y,
                             [](const std::unique_ptr<Row>& r, int32_t line) {
                               return r->top + r->height - 1 < line;
                             });
  return static_cast<size_t>(it - rows_.begin());
}

// Takes y in gadget pixels and adds the scroll to get a content line. The space above or below the
// rows gives -1.
int32_t ZvGadget_List::RowAt(int32_t y) const {
  const int32_t line = y + scroll_;
  if (line < 0) return -1;
  const size_t i = FirstRowFrom(line);
  if (i >= rows_.size() || rows_[i]->top > line) return -1;
  return static_cast<int32_t>(i);
}

// While frozen_ is set, changes are made but no redraw is asked for; ThawUpdates then shows them
// all at once.
void ZvGadget_List::Redraw() {
  if (!frozen_) Invalidate();
}

void ZvGadget_List::ThawUpdates() {
  frozen_ = 0;
  Invalidate();
}

// ---------------------------------------------------------------------------
// Rows

int32_t ZvGadget_List::Insert(const char* text, int32_t position, bool copy) {
  // position names the row the new one goes after: in a list of three, -1 puts it first, 0 second,
  // and 2 or more last. Without copy the row keeps the caller's pointer, which must then stay
  // valid as long as the row uses it.
  auto row = std::unique_ptr<Row>(new (std::nothrow) Row);
  if (!row) return ZV_ERR_ARG;
  if (text && copy) {
    row->owned = CopyText(text);
    if (!row->owned) return ZV_ERR_ARG;
    row->text = row->owned.get();
  } else {
    row->text = text;
  }
  row->height = rowHeight_;
  {
    ZvPaintGuard g(PaintLock());
    const int32_t count = GetCount();
    const size_t at = position < 0 ? 0 : (position >= count - 1 ? rows_.size() : static_cast<size_t>(position) + 1);
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
    if (at + 1 == rows_.size()) {
      // Appended: only the new row is laid out.
      Row& r = *rows_.back();
      r.top = total_;
      total_ += r.height;
      LayoutScroll();
    } else {
      Relayout(at);
      const int32_t idx = static_cast<int32_t>(at);
      // The rows from idx on have moved down by one, so cursor and mark go with them. An append
      // shifts nothing.
      if (selection_ >= idx) ++selection_;
      if (mark_ >= idx) ++mark_;
    }
    // A list without a cursor gets one on row 0, which need not be the row just added.
    if (selection_ < 0) {
      selection_ = 0;
      mark_ = 0;
    }
  }
  Redraw();
  return ZV_OK;
}

int32_t ZvGadget_List::AddItem(const char* text, int32_t position) {
  return Insert(text, position, true);
}

int32_t ZvGadget_List::InsertItem(const char* text, int32_t position) {
  return Insert(text, position, false);
}

int32_t ZvGadget_List::RemoveItem(int32_t index) {
  if (index < 0 || index >= GetCount()) return ZV_ERR_ARG;
  // Declared outside the locked block so that the row and its text are freed after the lock is
  // released.
  std::unique_ptr<Row> gone;
  {
    ZvPaintGuard g(PaintLock());
    gone = std::move(rows_[static_cast<size_t>(index)]);
    rows_.erase(rows_.begin() + index);
    // The cursor and the mark stay on their rows.
    for (int32_t* v : {&selection_, &mark_}) {
      // With the cursor on row 5, removing row 2 makes it 4; removing row 5 leaves no cursor, -1.
      if (*v == index) {
        *v = -1;
      } else if (*v > index) {
        --*v;
      }
    }
    Relayout(static_cast<size_t>(index));
  }
  Redraw();
  return ZV_OK;
}

void ZvGadget_List::Clear() {
  std::vector<std::unique_ptr<Row>> gone;
  {
    ZvPaintGuard g(PaintLock());
    gone.swap(rows_);
    selection_ = -1;
    mark_ = -1;
    total_ = 0;
    LayoutScroll();
  }
  Redraw();
}

const char* ZvGadget_List::GetItemText(int32_t index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  // The pointer belongs to the row or to whoever passed it to InsertItem. A copied text is good
  // only until it is replaced or its row is removed.
  return rows_[static_cast<size_t>(index)]->text;
}

const char* ZvGadget_List::GetSelectedText() { return GetItemText(selection_); }

intptr_t ZvGadget_List::GetItemUserWord(int32_t index) {
  if (index < 0 || index >= GetCount()) return 0;
  return rows_[static_cast<size_t>(index)]->user;
}

int32_t ZvGadget_List::SetItemChecked(int32_t index, int32_t checked) {
  if (index < 0 || index >= GetCount()) return ZV_ERR_ARG;
  {
    ZvPaintGuard g(PaintLock());
    rows_[static_cast<size_t>(index)]->checked = checked != 0;
  }
  Redraw();
  return ZV_OK;
}

int32_t ZvGadget_List::GetItemChecked(int32_t index) const {
  if (index < 0 || index >= GetCount()) return 0;
  return rows_[static_cast<size_t>(index)]->checked ? 1 : 0;
}

int32_t ZvGadget_List::SetItemText(int32_t index, const char* text) {
  if (index < 0 || index >= GetCount()) return ZV_ERR_ARG;
  // Copied before the old text is freed, so text may be the pointer GetItemText returned for this
  // very row.
  std::unique_ptr<char[]> copy;
  if (text) copy = CopyText(text);
  int32_t result = ZV_OK;
  {
    ZvPaintGuard g(PaintLock());
    Row& row = *rows_[static_cast<size_t>(index)];
    row.owned.reset();
    row.text = nullptr;
    if (text && !copy) {
      // When the copy fails the row is left with no text at all; the old one isn't kept.
      result = ZV_ERR_NOMEM;
    } else if (copy) {
      row.owned = std::move(copy);
      row.text = row.owned.get();
    }
  }
  Redraw();
  return result;
}

int32_t ZvGadget_List::SetItemTextOf(ZvWidget* gadget, int32_t index, const char* text) {
  auto* list = dynamic_cast<ZvGadget_List*>(gadget);
  return list ? list->SetItemText(index, text) : ZV_ERR_ARG;
}

int32_t ZvGadget_List::SetItemStyle(int32_t index, const ZvListItemStyle& style) {
  if (index < 0 || index >= GetCount()) return ZV_ERR_ARG;
  {
    ZvPaintGuard g(PaintLock());
    Row& row = *rows_[static_cast<size_t>(index)];
    // User word and both colours are replaced on each call, so style must carry all three. A
    // height of 0 or less keeps the row's present height.
    row.user = style.userWord;
    row.hasTextColour = true;
    row.textColour = style.textColour;
    row.hasBackground = true;
    row.background = style.background;
    if (style.height > 0 && style.height != row.height) {
      row.height = style.height;
      Relayout(static_cast<size_t>(index));
    }
  }
  Redraw();
  return ZV_OK;
}

// A style returned by fn is applied to its row. A null pointer with ZV_OK leaves the row as it is,
// and with another code it ends the loop. The count is read again on each pass, so rows that fn
// appends are visited too.
void ZvGadget_List::ForEachItem(ZvListForEachFn fn, void* context) {
  if (!fn) return;
  for (int32_t i = 0; i < GetCount(); ++i) {
    const ZvPtrResult<const ZvListItemStyle> r = fn(this, i, rows_[static_cast<size_t>(i)]->text, context);
    if (r.ptr) {
      SetItemStyle(i, *r.ptr);
    } else if (r.code != ZV_OK) {
      break;
    }
  }
}

// With a negative length whole texts must match; otherwise the first length characters are
// compared, so key "Abc" with length 2 finds a row starting with "Ab". Byte counts must agree
// before the loop runs, which keeps it inside both strings. Case is ignored only when ignoreCase
// is exactly 1, and the first match wins.
int32_t ZvGadget_List::FindItem(const char* key, int32_t length, int32_t ignoreCase) {
  if (!key) return -1;
  const size_t keyBytes =
      length < 0 ? std::strlen(key) : static_cast<size_t>(ZvUtf8_BytesOfChars(key, length));
  for (int32_t i = 0; i < GetCount(); ++i) {
    const char* t = rows_[static_cast<size_t>(i)]->text;
    if (!t) continue;
    size_t n;
    if (length < 0) {
      n = std::strlen(t);
      if (n != keyBytes) continue;
    } else {
      n = static_cast<size_t>(ZvUtf8_BytesOfChars(t, length));
      if (n != keyBytes) continue;
    }
    bool equal = true;
    for (size_t k = 0; k < n && equal; ++k)
      equal = ignoreCase == 1 ? Lower(t[k]) == Lower(key[k]) : t[k] == key[k];
    if (equal) return i;
  }
  return -1;
}

void ZvGadget_List::SortNumeric() {
  SortWith(
      [](void*, const char* a, const char* b) {
        // Leading numbers decide, so "9 x" comes before "10 x", and a text without one counts as
        // 0. Equal numbers fall back to byte order: "7 a" before "7 b".
        const long na = std::atol(a);
        const long nb = std::atol(b);
        if (na != nb) return na < nb ? -1 : 1;
        return std::strcmp(a, b);
      },
      nullptr);
}

void ZvGadget_List::SortWith(ZvListCompareFn compare, void* context) {
  if (!compare || GetCount() < 2) return;
  // The row's address identifies it through the sort, since sorting moves the owning pointers and
  // not the rows themselves. The old index could belong to another row afterwards.
  const Row* cursor = selection_ >= 0 ? rows_[static_cast<size_t>(selection_)].get() : nullptr;
  int32_t found = -1;
  {
    ZvPaintGuard g(PaintLock());
    std::stable_sort(rows_.begin(), rows_.end(),
                     [&](const std::unique_ptr<Row>& a, const std::unique_ptr<Row>& b) {
                       // Rows without text compare equal to everything.
                       if (!a->text || !b->text) return false;
                       return compare(context, a->text, b->text) < 0;
                     });
    Relayout(0);
    for (int32_t i = 0; i < GetCount() && cursor; ++i) {
      if (rows_[static_cast<size_t>(i)].get() == cursor) found = i;
    }
  }
  if (found >= 0) {
    Select(found);
  } else {
    Redraw();
  }
}

// Moves cursor and mark together and scrolls to them without sending a notification, unlike
// MoveCursor and Tap.
int32_t ZvGadget_List::Select(int32_t index) {
  if (index < 0 || index >= GetCount()) return ZV_ERR_ARG;
  {
    ZvPaintGuard g(PaintLock());
    selection_ = index;
    mark_ = index;
  }
  ShowRow(index, true);
  return ZV_OK;
}

void ZvGadget_List::ShowItem(int32_t index) { ShowRow(index, true); }

// The filter changes what is painted and what the pop-up offers. FindItem, GetItemText and the
// sorts go on using the stored text.
void ZvGadget_List::SetTextFilter(ZvListTextFilter filter, void* context) {
  filter_ = filter;
  filterContext_ = context;
  Redraw();
}

// Takes just the painters and hookFillsBelow from hooks; colours, sizes and flags stay. An empty
// row, track or grabber painter brings back the plain drawing.
void ZvGadget_List::SetPaintHooks(const ZvListStyle& hooks) {
  {
    ZvPaintGuard g(PaintLock());
    style_.rowPainter = hooks.rowPainter;
    style_.upArrowPainter = hooks.upArrowPainter;
    style_.downArrowPainter = hooks.downArrowPainter;
    style_.trackPainter = hooks.trackPainter;
    style_.grabberPainter = hooks.grabberPainter;
    style_.overlayPainter = hooks.overlayPainter;
    style_.hookFillsBelow = hooks.hookFillsBelow;
  }
  Redraw();
}

void ZvGadget_List::SetNotify(ZvGadgetAction notify, void* context) {
  notify_ = notify;
  notifyContext_ = context;
}

// ---------------------------------------------------------------------------
// Properties and keys

int32_t ZvGadget_List::GetProperty(int32_t id, int32_t) {
  if (id == 1) return 1;
  if (id == ZV_LIST_WIDTH) return GetWidth();
  if (id == ZV_LIST_CHECK_BOXES) return checkBoxes_;
  return 0;
}

// The value is ignored and the id alone sets or clears a mode. Wrapping, stopping at the ends,
// cursor mode, numbering and check boxes can be turned on here but not off.
int32_t ZvGadget_List::SetProperty(int32_t id, int32_t) {
  switch (id) {
    case ZV_LIST_WRAP:
      wrap_ = 1;
      break;
    case ZV_LIST_STOP_AT_ENDS:
      stopAtEnds_ = 1;
      break;
    case ZV_LIST_FIVE_INERT:
      fiveActivates_ = 0;
      break;
    case ZV_LIST_FIVE_ACTIVATES:
      fiveActivates_ = 1;
      break;
    case ZV_LIST_CURSOR_MODE:
      cursorMode_ = 1;
      Redraw();
      break;
    case ZV_LIST_HASH_INERT:
      hashToTop_ = 0;
      break;
    case ZV_LIST_HASH_TO_TOP:
      hashToTop_ = 1;
      break;
    case ZV_LIST_NUMBERING:
      numbering_ = 1;
      Redraw();
      break;
    case ZV_LIST_CHECK_BOXES:
      checkBoxes_ = 1;
      Redraw();
      break;
    default:
      break;
  }
  return 0;
}

void ZvGadget_List::Notify(int32_t code) {
  if (notify_) {
    notify_(this, notifyContext_, code);
  } else if (style_.messageTarget && GetHost()) {
    GetHost()->PostMessage(code, style_.messageTarget, this);
  }
}

void ZvGadget_List::ActivateRow() {
  // Cleared so that a choice made by key can be told from a tap, which sets -1 or 1.
  tapSide_ = 0;
  Notify(ZV_KEY_LIST_CHOSEN);
}

// Returning 0 makes HandleEvent pass the key to the base class. With five rows and the cursor on
// 4, a step of 1 goes to row 0 when wrapping, returns 0 when stopping at the ends, and otherwise
// stays put and returns 1. Page steps ignore both modes and are cut to the first or last row.
// Wrapping is tested first, so it wins if both modes are on.
int ZvGadget_List::MoveCursor(int32_t n) {
  const int32_t count = GetCount();
  if (count == 0) return 0;
  const bool oneStep = n == 1 || n == -1;
  int32_t target = selection_ + n;
  if (target < 0) {
    if (wrap_ && oneStep) {
      target = count - 1;
    } else if (stopAtEnds_ && oneStep) {
      return 0;
    } else {
      target = 0;
    }
  } else if (target >= count) {
    if (wrap_ && oneStep) {
      target = 0;
    } else if (stopAtEnds_ && oneStep) {
      return 0;
    } else {
      target = count - 1;
    }
  }
  if (target == selection_) return 1;
  {
    ZvPaintGuard g(PaintLock());
    if (markFollows_) mark_ = target;
    selection_ = target;
  }
  ShowRow(target, true);
  Notify(ZV_KEY_LIST_MOVED);
  return 1;
}

int ZvGadget_List::HandleEvent(ZvKeyEvent* event) {
  // The listener sees each key first; its answer is ignored and the list handles the key as well.
  if (keyListener_) keyListener_->HandleEvent(event);
  tapRecorded_ = 0;
  const int32_t k = event->keyCode;
  switch (k) {
    case ' ':
    case ZV_KEY_ACTION:
      ActivateRow();
      return 1;
    case '5':
      if (!fiveActivates_) break;
      ActivateRow();
      return 1;
    case '#':
      if (hashToTop_ && GetCount() > 0) {
        {
          ZvPaintGuard g(PaintLock());
          selection_ = 0;
          mark_ = 0;
        }
        ShowRow(0, true);
      }
      return 1;
    case ZV_KEY_UP:
    case ZV_KEY_DOWN:
    case ZV_KEY_PAGE_UP:
    case ZV_KEY_PAGE_DOWN: {
      const int32_t step = (k == ZV_KEY_UP || k == ZV_KEY_DOWN) ? 1 : kPageRows;
      const bool up = k == ZV_KEY_UP || k == ZV_KEY_PAGE_UP;
      if (MoveCursor(up ? -step : step)) return 1;
      break;
    }
    case ZV_KEY_HOME:
    case ZV_KEY_LIST_HOME:
      if (GetCount() == 0) break;
      {
        ZvPaintGuard g(PaintLock());
        selection_ = 0;
        mark_ = 0;
      }
      ShowRow(0, true);
      return 1;
    case ZV_KEY_END:
      if (GetCount() == 0) break;
      // Going through row 0 brings the scroll back to 0, so a long list ends with its last row on
      // the bottom edge even if it was scrolled further before.
      Select(0);
      Select(GetCount() - 1);
      return 1;
    default:
      break;
  }
  return ZvGadget::HandleEvent(event);
}

// ---------------------------------------------------------------------------
// Pen

bool ZvGadget_List::RunItemSelector() {
  // Returns true when the pop-up ran, also if nothing was chosen, and OnPointerDown then treats
  // the press as finished.
  ZvItemSelectorRunner runner = gItemSelector.load();
  ZvHostSurface* host = GetHost();
  if (!runner || !popUpWhenSmall_ || !host) return false;
  if (GetHeight() >= host->GetSize().height / 2) return false;
  // The pop-up offers the rows as the list shows them (its text filter
  // applied), not their keys.
  std::vector<ZvString> texts;
  texts.reserve(rows_.size());
  {
    ZvPaintGuard g(PaintLock());
    for (size_t i = 0; i < rows_.size(); ++i) {
      ZvListPaintRecord record;
      record.list = this;
      record.index = static_cast<int32_t>(i);
      const char* shown = FilteredText(&record, *rows_[i]);
      texts.emplace_back(shown ? shown : "");
    }
  }
  // Runs outside the paint lock on texts gathered beforehand. The rows may have changed by the
  // time it returns, hence the check against a fresh count.
  const int32_t chosen = runner(host, this, texts, selection_);
  if (chosen >= 0 && chosen < GetCount()) {
    {
      ZvPaintGuard g(PaintLock());
      selection_ = chosen;
      mark_ = chosen;
    }
    ShowRow(chosen, true);
    Notify(ZV_KEY_LIST_MOVED);
    Notify(ZV_KEY_LIST_CHOSEN);
  }
  return true;
}

int ZvGadget_List::OnPointerDown(ZvMouseEvent* event) {
  penDown_ = 1;
  AddRef();  // a notification may close the dialog the list belongs to
  if (RunItemSelector()) {
    penDown_ = 0;
    Release();
    return 1;
  }
  if (!(style_.flags & ZV_LIST_PRESS_KEEPS_FOCUS)) SetFocus();
  const int32_t row = RowAt(event->localY);
  // A double press, or one on empty space, is dealt with at once without setting pending_, so
  // releasing the pen doesn't tap again.
  if (event->isDouble || row < 0) {
    Tap(event, event->isDouble != 0);
  } else {
    pressY_ = event->localY;
    lastY_ = event->localY;
    selectionBeforePress_ = selection_;
    // So far only the cursor moves. OnPointerMove cancels the pending tap after a drag; otherwise
    // OnPointerUp turns it into Tap, which may move the mark and sends the notifications.
    pending_ = 1;
    {
      ZvPaintGuard g(PaintLock());
      selection_ = row;
    }
    Redraw();
  }
  Release();
  return 1;
}

int ZvGadget_List::OnPointerMove(ZvMouseEvent* event) {
  if (!penDown_) return 0;
  {
    ZvPaintGuard g(PaintLock());
    // The content follows the pen: moving from 80 up to 70 adds 10 to the scroll. The sum is made
    // in 64 bits and then limited to 0 to maxScroll_.
    const int64_t s = int64_t{scroll_} + lastY_ - event->localY;
    scroll_ = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(s, 0), maxScroll_));
    lastY_ = event->localY;
    LayoutScroll();
    // Measured from where the pen went down, not from the last move, so a slow drag counts too.
    if (pending_ && std::abs(int64_t{event->localY} - pressY_) > rowHeight_) {
      // A drag, not a tap: the cursor goes back where it was.
      pending_ = 0;
      selection_ = selectionBeforePress_;
    }
  }
  Redraw();
  return 1;
}

int ZvGadget_List::OnPointerUp(ZvMouseEvent* event) {
  if (arrowPressed_[0] || arrowPressed_[1] || grabberPressed_ || trackPressed_) {
    arrowPressed_[0] = arrowPressed_[1] = grabberPressed_ = trackPressed_ = 0;
    Redraw();
  }
  penDown_ = 0;
  if (pending_) {
    pending_ = 0;
    AddRef();
    Tap(event, false);
    Release();
  }
  return 1;
}

int ZvGadget_List::OnPointerDoubleTap(ZvMouseEvent* event) {
  {
    ZvPaintGuard g(PaintLock());
    // Scrolls by rows, a positive amount towards the top: 2 with rows 15 high takes 30 off the
    // scroll.
    const float a = event->scroll;
    const float step = a * static_cast<float>(rowHeight_ > 0 ? rowHeight_ : 10);
    // Limited before the cast, because converting a float too large for the integer type is
    // undefined.
    const int64_t delta = (step > 2e9f || step < -2e9f) ? (step > 0 ? INT32_MAX : -INT32_MAX)
                                                        : static_cast<int64_t>(step);
    const int64_t s = int64_t{scroll_} - delta;
    scroll_ = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(s, 0), maxScroll_));
    LayoutScroll();
  }
  Redraw();
  return 1;
}

void ZvGadget_List::Tap(ZvMouseEvent* event, bool isDouble) {
  const int32_t row = RowAt(event->localY);
  if (row < 0) {
    Redraw();
    return;
  }
  {
    ZvPaintGuard g(PaintLock());
    selection_ = row;
    // In cursor mode a single tap moves just the cursor and sends ZV_KEY_LIST_MOVED; it takes a
    // double one to mark and choose the row.
    if (!cursorMode_ || isDouble) mark_ = row;
  }
  Redraw();
  Notify(ZV_KEY_LIST_MOVED);
  if (cursorMode_ && !isDouble) return;
  const int32_t w = std::max(GetWidth(), 1);
  // Stored before the choice is sent, so the position is ready when the receiver is called. At x
  // 50 in a list 200 wide the side is -1 and the fraction 0.25.
  tapSide_ = event->localX < w / 2 ? -1 : 1;
  tapX_ = event->localX;
  tapFraction_ = static_cast<float>(event->localX) / static_cast<float>(w);
  tapRecorded_ = 1;
  Notify(ZV_KEY_LIST_CHOSEN);
}

void ZvGadget_List::OnFocusLost() { Redraw(); }

// ---------------------------------------------------------------------------
// Paint

const char* ZvGadget_List::FilteredText(ZvListPaintRecord* r, const Row& row) {
  if (!filter_) return row.text;
  // Works on a copy so that the filter's context and text don't replace those meant for the
  // painter. RunItemSelector fills in only list and index, so a filter can't rely on a graphics
  // context or a position.
  ZvListPaintRecord f = *r;
  f.context = filterContext_;
  f.text = row.text;
  return filter_(&f);
}

void ZvGadget_List::DrawRowText(ZvGraphicsContext* gc, const char* text, int32_t x, int32_t y,
                                int32_t w, int32_t h, ZvColour colour) {
  // w is counted from the row's left edge and not from x, so an indented text gets less room.
  if (!font_ || !text || !*text) return;
  // Left of the scroll bar; a row too long keeps its end when asked to (a
  // path), else it is shortened with an ellipsis.
  const int32_t room = w - style_.scrollBarWidth - x;
  int32_t tx = x;
  std::string shown = text;
  if (keepTextEnd_) {
    const int32_t width = font_->TextWidth(text);
    if (width > room) tx -= width - room;
  } else {
    shown = ZvFont_FitText(font_, text, room);
  }
  gc->DrawText(font_, tx, y + (h - fontHeight_) / 2, shown.c_str(), colour);
}

void ZvGadget_List::PaintRow(ZvGraphicsContext* gc, size_t index, int32_t y) {
  const Row& row = *rows_[index];
  const int32_t w = GetWidth();
  const int32_t i = static_cast<int32_t>(index);
  ZvListPaintRecord r;
  r.context = style_.rowPainter.context;
  r.gc = gc;
  r.list = this;
  r.kind = ZV_LIST_PAINT_ROW;
  r.state = (i == selection_ ? ZV_LIST_STATE_SELECTED : 0) |
            (i == mark_ ? ZV_LIST_STATE_MARKED : 0) | (HasFocus() ? ZV_LIST_STATE_FOCUSED : 0);
  r.x = 0;
  r.y = y;
  r.w = w;
  r.h = row.height;
  r.index = i;
  r.text = FilteredText(&r, row);
  // A row the list shows only in part shows no text: no text is seen cut.
  if (y < 0 || y + row.height > GetHeight()) r.text = nullptr;
  gc->PushClip(0, y, w, row.height);
  if (style_.rowPainter) {
    style_.rowPainter.hook(&r);
  } else {
    // The plain drawing inverts the row under the cursor (selection_), whereas DefaultRow inverts
    // the marked one.
    const ZvColour tc = row.hasTextColour ? row.textColour : style_.textColour;
    const ZvColour bg = row.hasBackground ? row.background : style_.background;
    if (i == selection_) {
      gc->FillRect(0, y, tc, w, row.height);
      DrawRowText(gc, r.text, 0, y, w, row.height, bg);
    } else {
      if (row.hasBackground) gc->FillRect(0, y, bg, w, row.height);
      DrawRowText(gc, r.text, 0, y, w, row.height, tc);
    }
  }
  if (checkBoxes_) {
    // The box sits at the row's right end, left of the scroll bar.
    const int32_t side = std::max(row.height - 4, 3);
    // A row 15 high in a list 200 wide with a bar of 10 gets an 11-pixel box at x 176, with a
    // 7-pixel square inside when checked.
    const int32_t bx = w - style_.scrollBarWidth - side - 3;
    const int32_t by = y + (row.height - side) / 2;
    const ZvColour ink = i == selection_ ? style_.background : style_.textColour;
    gc->DrawRect(bx, by, ink, side, side);
    if (row.checked) gc->FillRect(bx + 2, by + 2, ink, side - 4, side - 4);
  }
  gc->PopClip();
  if (style_.separatorFlag)
    gc->DrawLine(0, y + row.height - 1, style_.separatorColour, w - 1, y + row.height - 1);
  if (cursorMode_ && i == selection_)
    gc->DrawRect(0, y, HasFocus() ? focusColour_ : 0x0000FF, w, row.height);
}

void ZvGadget_List::PaintScrollBar(ZvGraphicsContext* gc) {
  const int32_t w = GetWidth();
  const int32_t h = GetHeight();
  const int32_t sbw = style_.scrollBarWidth;
  const int32_t x = w - sbw;
  ZvListPaintRecord r;
  r.gc = gc;
  r.list = this;
  r.x = x;
  r.w = sbw;
  if (style_.trackPainter) {
    r.context = style_.trackPainter.context;
    r.kind = ZV_LIST_PAINT_TRACK;
    r.state = trackPressed_ ? 2 : 0;
    r.y = 0;
    r.h = h;
    style_.trackPainter.hook(&r);
  } else {
    gc->FillRect(x, 0, style_.trackColour, sbw, h);
  }
  if (style_.grabberPainter) {
    r.context = style_.grabberPainter.context;
    r.kind = ZV_LIST_PAINT_GRABBER;
    r.state = grabberPressed_ ? 2 : 0;
    r.y = grabberPos_;
    r.h = grabberLen_;
    style_.grabberPainter.hook(&r);
  } else {
    gc->FillRect(x, grabberPos_,
                 grabberPressed_ ? style_.grabberPressedColour : style_.grabberColour, sbw,
                 grabberLen_);
  }
}

void ZvGadget_List::Paint(ZvGraphicsContext* gc) {
  const int32_t w = GetWidth();
  const int32_t h = GetHeight();
  // A row painter must fill its own rows, so the whole background is laid down only for the plain
  // drawing. With a painter, just the space under the last row is filled further on, unless
  // hookFillsBelow leaves that to the hook too.
  if (!style_.rowPainter) gc->FillRect(0, 0, style_.background, w, h);
  int32_t below = 0;  // the first line under the last row
  // Starts at the first row in view and stops at the first one past the bottom edge, so a long
  // list costs no more painting than the rows shown.
  for (size_t i = FirstRowFrom(scroll_); i < rows_.size(); ++i) {
    const int32_t y = rows_[i]->top - scroll_;
    if (y >= h) break;
    PaintRow(gc, i, y);
    below = y + rows_[i]->height;
  }
  if (rows_.empty()) below = 0;
  if (style_.rowPainter && !style_.hookFillsBelow && below < h)
    gc->FillRect(0, below, style_.background, w, h - below);
  PaintScrollBar(gc);
  if (style_.overlayPainter) {
    ZvListPaintRecord r;
    r.context = style_.overlayPainter.context;
    r.gc = gc;
    r.list = this;
    r.kind = ZV_LIST_PAINT_OVERLAY;
    r.w = w;
    r.h = h;
    style_.overlayPainter.hook(&r);
  }
  // Drawn over rows, bar and overlay. The focus frame uses the same rectangle, so it has to come
  // after the border to be seen.
  gc->DrawRect(0, 0, style_.borderColour, w, h);
  if (focusFrame_ && HasFocus()) gc->DrawRect(0, 0, focusColour_, w, h);
}

void ZvGadget_List::DefaultRow(ZvListPaintRecord* r) {
  if (r->index < 0 || r->index >= GetCount()) return;
  const Row& row = *rows_[static_cast<size_t>(r->index)];
  ZvColour tc = row.hasTextColour ? row.textColour : style_.textColour;
  ZvColour bg = row.hasBackground ? row.background : style_.background;
  // The mark and not the cursor shows as inverted here; in cursor mode PaintRow adds a frame for
  // the cursor.
  if (r->state & ZV_LIST_STATE_MARKED) std::swap(tc, bg);
  r->gc->FillRect(r->x, r->y, bg, r->w, r->h);
  int32_t x = r->x;
  if (numbering_ && font_) {
    const std::string prefix = NumberPrefix(r->index);
    if (!prefix.empty()) r->gc->DrawText(font_, x + 2, r->y + (r->h - fontHeight_) / 2, prefix.c_str(), tc);
    // Rows from the eleventh on have no number but are indented just the same, so that all texts
    // line up.
    x += 2 + font_->TextWidth("0 ");
  }
  DrawRowText(r->gc, r->text, x, r->y, r->w, r->h, tc);
}

void ZvGadget_List::DefaultTrack(ZvListPaintRecord* r) {
  if (grabberBack_) {
    r->gc->DrawImage(grabberBack_, r->x, r->y, r->w, r->h, 1.0f);
  } else {
    r->gc->FillRect(r->x, r->y, trackFill_, r->w, r->h);
  }
  r->gc->DrawLine(r->x, r->y, trackEdge_, r->x, r->y + r->h - 1);
}

void ZvGadget_List::DefaultGrabber(ZvListPaintRecord* r) {
  ZvGraphicsContext* gc = r->gc;
  // LayoutScroll gives a fixed grabber the image's own height, so the image is drawn whole; a
  // length that varies with the rows uses the sliced drawing.
  if (grabberImage_ && style_.fixedGrabberHeight != 0) {
    gc->DrawImage(grabberImage_, r->x, r->y, r->w, r->h, 1.0f);
  } else if (grabberImage_) {
    gc->DrawImageSlicedV(grabberImage_, r->x + 1, r->y + 1, r->w, r->h);
  } else {
    gc->FillRect(r->x + 1, r->y + 1, grabberFill_, r->w, r->h - 1);
  }
  gc->DrawLine(r->x, r->y, grabberEdge_, r->x + r->w - 1, r->y);
  gc->DrawLine(r->x, r->y, grabberEdge_, r->x, r->y + r->h - 1);
  gc->DrawLine(r->x, r->y + r->h - 1, grabberEdge_, r->x + r->w - 1, r->y + r->h - 1);
}

void ZvGadget_List::DefaultOverlay(ZvListPaintRecord* r) {
  const int32_t w = GetWidth();
  const int32_t h = GetHeight();
  for (int c = 0; c < 4; ++c) {
    ZvImage* img = corners_[c];
    if (!img) continue;
    const int32_t iw = img->GetWidth();
    const int32_t ih = img->GetHeight();
    // Bit 0 of the index picks the right side and bit 1 the bottom, so 0 to 3 are top left, top
    // right, bottom left and bottom right.
    r->gc->DrawImage(img, (c & 1) ? w - iw : 0, (c & 2) ? h - ih : 0, iw, ih, 1.0f);
  }
}

// Given to both arrow painters of the skinned style, so that they are set but draw nothing.
void ZvGadget_List::NoArrowHook(ZvListPaintRecord*) {}
