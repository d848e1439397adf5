#pragma once
// ListList: the model behind every list screen. It holds header rows and
// item rows (a path, a bracketed folder name "(name)", a display text, or a
// caller's text held by pointer), fills one bound list gadget with them,
// turns a folder of the virtual file system into browser rows ("(..)",
// "(name)" folder rows, file rows passed through the screen's filter),
// keeps the selection across refills, and in playlist mode reads and writes
// its items as an XSPF playlist.
//
// Modes: 0, 1, 3, 4 plain lists shown by file name; 2 folder-grouped (no
// duplicate texts, rows shown by their folder's name); 3 a playlist (as 0,
// read at construction and written at destruction); 5 a value list (rows
// shown by their value text).
//
// Rows of the gadget are the header items followed by the items; row i is
// the i-th of that sequence.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zv_base.h"

class ListList;
class QelContext;
class ZvGadget_List;
class ZvWidget;

struct ListListItem {
  static constexpr int32_t kMaxText = 255;
  intptr_t sortValue = 0;  // the list's sort value: the comparator's context
  char text[kMaxText + 1] = {0};
  const char* value = nullptr;  // a caller's text instead of a copy

  // The value when set, else the text.
  const char* Text() const { return value ? value : text; }
};

using ListListCompareFn = int (*)(const ListListItem* a, const ListListItem* b);
// A file or folder filter: 1 shows the name, 0 hides it.
using ListListFilterFn = int32_t (*)(void* context, const char* name);
// Called for each row after a fill.
using ListListRowFn = void (*)(void* context, ListList* list, int32_t row, const char* text);
// Texts for SetItems, one per index; null ends them.
using ListListGeneratorFn = const char* (*)(void* context, int32_t index);

// FillFromFolder flags.
constexpr int32_t LISTLIST_FORCE = 1;        // list the folder again
constexpr int32_t LISTLIST_CLEAR_ONLY = 2;   // empty everything, list nothing
constexpr int32_t LISTLIST_NO_PARENT = 4;    // no "(..)" row
constexpr int32_t LISTLIST_NO_FOLDERS = 8;   // no folder rows
constexpr int32_t LISTLIST_NO_EXTENSION = 32;  // file rows end before their last '.'
constexpr int32_t LISTLIST_FILTER_PATH = 64;   // the filter gets the whole path

// Positions of AddHeaderItem and FindOrAddItem.
constexpr int32_t LISTLIST_FIRST = -1;
constexpr int32_t LISTLIST_LAST = 0x7FFFFFFF;

class ListList {
 public:
  static constexpr int32_t kMaxFolder = 256;
  // special: the three special names ("[NONE]", "[RANDOM]", "[RECORD]"), or
  // null.
  ListList(int32_t mode, const char* listFile, QelContext* context,
           const char* const* special = nullptr);
  // A playlist writes its file first.
  virtual ~ListList();
  ListList(const ListList&) = delete;
  ListList& operator=(const ListList&) = delete;

  // The gadget the list fills (not owned; null unbinds).
  void BindGadget(ZvGadget_List* gadget) { gadget_ = gadget; }
  ZvGadget_List* Gadget() const { return gadget_; }
  // Adds a gadget that has no parent yet to the parent (z-order 0; the
  // parent takes over the reference it was made with) and hides it.
  void AttachView(ZvWidget* parent);
  // Shows the gadget and gives it the focus.
  void ShowView();
  void HideView();
  void Redraw();

  // The comparator and the sort value written into every header item and
  // every item added later.
  void SetComparator(ListListCompareFn compare, intptr_t sortValue);
  // A header row: position LISTLIST_FIRST, LISTLIST_LAST or after that
  // index. In mode 2 an existing header of the same text (ASCII case
  // ignored) is returned instead.
  ListListItem* AddHeaderItem(const char* text, int32_t position);
  // An item of the first length characters of text (whole text for a
  // negative length; -2 holds the text pointer as its value). In mode 2 an
  // item already holding that text is returned instead. Texts are cut to
  // 255 bytes on a character boundary. Null when memory runs out.
  ListListItem* FindOrAddItem(const char* text, int32_t position, int32_t length);
  // A path for the scan list (mode 2: no duplicates); with lockTest 1
  // nothing is added while the current folder lies inside the lock folder.
  ListListItem* AddScanEntry(const char* path, int32_t position, int32_t lockTest);
  // With sort 1 sorts the items first; then fills the gadget with every
  // header item and item.
  void FillGadget(int32_t sort);
  // The rows of a folder (the current one for null, listed again); flags
  // LISTLIST_*. The file filter sees each file's name (or path); the folder
  // filter, when given, each sub-folder's path. ZV_OK.
  ZvResult FillFromFolder(const char* folder, ListListFilterFn fileFilter, void* filterContext,
                          const char* const* headers, int32_t flags,
                          ListListFilterFn folderFilter = nullptr);
  // Replaces everything by the texts (null-terminated array, may be null),
  // then the generator's, fills the gadget and selects row 0.
  void SetItems(const char* const* texts, ListListGeneratorFn generator, void* context,
                int32_t sort);
  void Clear();

  const char* GetItemText(int32_t row) const;
  const char* GetSelectedText() const;
  int32_t GetSelectedIndex() const;
  // Header rows and items.
  int32_t GetRowCount() const;
  // The gadget's text of the row.
  void SetRowText(int32_t row, const char* text);
  const char* GetCurrentFolder() const { return currentFolder_.c_str(); }
  // Clamps the row into the rows; with scroll 1 the row ends at the top of
  // the view.
  void SelectIndex(int32_t row, int32_t scroll);
  // The first row whose text equals text (ASCII case ignored), selected;
  // -1 when none.
  int32_t FindRow(const char* text, int32_t scroll);
  // Selects the first row that is no folder row (clamped to the rows).
  void SelectFirstFile();
  // Asks the screen for a new listing at the next fill.
  void RequestRefresh();
  int32_t RefreshRequested() const { return refresh_; }
  int32_t GetTapSide() const;
  int32_t HasTapPosition() const;
  void BeginUpdate();
  void EndUpdate();

  // The lock folder (empty: none): no "(..)" above it, no folder rows
  // inside it.
  void SetLockFolder(const char* folder);
  void SetRowCallback(ListListRowFn callback, void* context);

  // The playlist: ZV_OK or ZV_ERR_ARG. Writing replaces the file whole or
  // not at all; locations are escaped for XML.
  ZvResult ReadPlaylist(const char* fileName);
  ZvResult WritePlaylist(const char* fileName);

  // ASCII case ignored.
  static int CompareText(const ListListItem* a, const ListListItem* b);

  int32_t Mode() const { return mode_; }
  const std::vector<std::unique_ptr<ListListItem>>& Items() const { return items_; }
  const std::vector<std::unique_ptr<ListListItem>>& Headers() const { return headers_; }
  const std::vector<std::unique_ptr<ListListItem>>& ScanList() const { return scan_; }
  const char* Special(int32_t i) const;
  const std::string& ListFile() const { return listFile_; }

 private:
  using ItemList = std::vector<std::unique_ptr<ListListItem>>;
  ListListItem* Insert(ItemList* list, const char* text, int32_t bytes, int32_t position,
                       const char* value);
  static ListListItem* FindText(const ItemList& list, const char* text, int32_t bytes);
  const ListListItem* RowItem(int32_t row) const;
  bool InsideLock() const;
  std::string RealPath(const char* path) const;
  const char* ShownText(const ListListItem& item, std::string* scratch) const;

  int32_t mode_;
  std::string listFile_;
  std::string currentFolder_;
  ListListCompareFn compare_ = CompareText;
  intptr_t sortValue_ = 0;
  int32_t refresh_ = 0;
  QelContext* context_;
  std::string special_[3];
  ItemList headers_;
  ItemList items_;
  ItemList scan_;
  ZvGadget_List* gadget_ = nullptr;
  std::string lockFolder_;
  ListListRowFn rowCallback_ = nullptr;
  void* rowContext_ = nullptr;
};

// A copy of text cut to at most max bytes where a character begins.
std::string ListList_CutUtf8(const char* text, size_t bytes, size_t max);
