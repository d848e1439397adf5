/*
 * Keeps list rows as owned items in three containers: headers, items and the raw scan of a folder.
 * When a gadget is bound, FillGadget copies headers and then items into it, and every row number
 * counts in that same order, so a change to the items needs another FillGadget before gadget and
 * item rows agree again. FillFromFolder reads a directory into the scan, derives the rows from it,
 * sorts them and sets the selection. In mode 3 with a list file, the items are read from a
 * playlist on construction and written back on destruction.
 */
#include "app/list_list.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_string.h"
#include "foundation/zv_xml.h"
#include "gui/zv_gadget_list.h"
#include "mixer/mix_document.h"
#include "mixer/qel_context.h"

namespace {

// Only A to Z change, so the bytes of multi-byte UTF-8 characters pass through and no locale plays
// a part.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (Lower(*a) != Lower(*b)) return false;
  }
  // At least one string has ended here; they are equal only when both have, so "ab" against "abc"
  // compares 0 with 'c' and fails.
  return *a == *b;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && EqualNoCase(a.c_str(), b.c_str());
}

// a lies strictly inside folder b (ASCII case ignored).
bool StrictlyInside(const std::string& a, const std::string& b) {
  // With b "/music", "/music/x" passes, while "/musicbox" fails on the byte after the prefix and
  // "/music/" is too short. The folder itself does not count as inside, and an empty b holds
  // nothing.
  if (b.empty() || a.size() <= b.size() + 1 || a[b.size()] != '/') return false;
  return EqualNoCase(a.substr(0, b.size()), b);
}

const char* AfterLastSlash(const char* s) {
  const char* slash = std::strrchr(s, '/');
  return slash ? slash + 1 : s;
}

}  // namespace

std::string ListList_CutUtf8(const char* text, size_t bytes, size_t max) {
  if (!text) return std::string();
  size_t n = std::min(bytes, max);
  // Only a real cut looks at text[n], the first byte dropped; an uncut text may end there.
  // Continuation bytes move the cut back to the start of their character: "aé" is 61 C3 A9, so a
  // max of 2 steps back to 1 and gives "a".
  if (n < bytes) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  return std::string(text, n);
}

ListList::ListList(int32_t mode, const char* listFile, QelContext* context,
                   const char* const* special)
    : mode_(mode), listFile_(listFile ? listFile : ""), context_(context) {
  // A given array must have three entries; null ones become empty texts.
  if (special) {
    for (int32_t i = 0; i < 3; ++i) special_[i] = special[i] ? special[i] : "";
  }
  // A failed read leaves the list empty and is not reported. The gadget is not filled here, so
  // FillGadget has to follow before the rows show.
  if (mode_ == 3 && !listFile_.empty()) ReadPlaylist(listFile_.c_str());
}

ListList::~ListList() {
  if (mode_ == 3 && !listFile_.empty()) WritePlaylist(listFile_.c_str());
}

const char* ListList::Special(int32_t i) const {
  return i >= 0 && i < 3 ? special_[i].c_str() : "";
}

// ---------------------------------------------------------------------------
// The view

void ListList::AttachView(ZvWidget* parent) {
  if (!gadget_) return;
  // The parent takes over the reference the gadget was made with.
  if (parent && !gadget_->GetParent()) parent->AddChild(gadget_, 0);
  gadget_->SetVisible(0);
}

void ListList::ShowView() {
  if (!gadget_) return;
  gadget_->SetVisible(1);
  gadget_->SetFocus();
}

void ListList::HideView() {
  if (gadget_) gadget_->SetVisible(0);
}

void ListList::Redraw() {
  if (gadget_) gadget_->Invalidate();
}

void ListList::BeginUpdate() {
  if (gadget_) gadget_->FreezeUpdates();
}

void ListList::EndUpdate() {
  if (gadget_) gadget_->ThawUpdates();
}

int32_t ListList::GetTapSide() const { return gadget_ ? gadget_->GetTapSide() : 0; }

int32_t ListList::HasTapPosition() const { return gadget_ ? gadget_->HasTapPosition() : 0; }

// ---------------------------------------------------------------------------
// Items

void ListList::SetComparator(ListListCompareFn compare, intptr_t sortValue) {
  // With no function given, CompareText is used. Nothing is sorted here; the new order takes
  // effect at the next FillGadget with sort set.
  compare_ = compare ? compare : CompareText;
  sortValue_ = sortValue;
  for (auto& h : headers_) h->sortValue = sortValue;
}

// A negative position inserts at the front, an index inside the list inserts after that index, and
// anything else appends. With three items, -1 gives place 0, 0 gives place 1 and 2 gives place 3.
ListListItem* ListList::Insert(ItemList* list, const char* text, int32_t bytes, int32_t position,
                               const char* value) {
  std::unique_ptr<ListListItem> item(new (std::nothrow) ListListItem);
  if (!item) return nullptr;
  item->sortValue = sortValue_;
  if (value) {
    item->value = value;
  } else {
    const std::string t =
        ListList_CutUtf8(text, static_cast<size_t>(std::max(bytes, 0)), ListListItem::kMaxText);
    std::memcpy(item->text, t.data(), t.size());
    // The cut above keeps the size within kMaxText, so the text array needs one byte more than
    // that for the terminator.
    item->text[t.size()] = 0;
  }
  size_t at = list->size();
  if (position < 0) {
    at = 0;
  } else if (position != LISTLIST_LAST && static_cast<size_t>(position) < list->size()) {
    at = static_cast<size_t>(position) + 1;  // after that index
  }
  // Taken before the move empties the owner. The item itself never moves in memory, so the pointer
  // holds through later inserts and sorts until the item is removed.
  ListListItem* raw = item.get();
  list->insert(list->begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  return raw;
}

// The match is exact and minds case, unlike the header lookup in AddHeaderItem. Comparing lengths
// first keeps "ab" from matching "abc".
ListListItem* ListList::FindText(const ItemList& list, const char* text, int32_t bytes) {
  for (const auto& item : list) {
    const char* t = item->Text();
    if (std::strlen(t) == static_cast<size_t>(bytes) &&
        std::memcmp(t, text, static_cast<size_t>(bytes)) == 0)
      return item.get();
  }
  return nullptr;
}

ListListItem* ListList::AddHeaderItem(const char* text, int32_t position) {
  if (!text) text = "";
  // In mode 2 a header equal but for case is returned in place of a new one, and the caller cannot
  // tell the two outcomes apart.
  if (mode_ == 2) {
    for (auto& h : headers_) {
      if (EqualNoCase(h->Text(), text)) return h.get();
    }
  }
  return Insert(&headers_, text, static_cast<int32_t>(std::strlen(text)), position, nullptr);
}

ListListItem* ListList::FindOrAddItem(const char* text, int32_t position, int32_t length) {
  if (!text) return nullptr;
  // A length of -2 marks a value item: the text goes in as its value, with no cut and no search
  // for a duplicate.
  if (length == -2) return Insert(&items_, nullptr, 0, position, text);
  int32_t bytes = static_cast<int32_t>(std::strlen(text));
  // A length of zero or more counts characters, not bytes; other negative lengths take the whole
  // text.
  if (length >= 0) bytes = std::min(bytes, ZvUtf8_BytesOfChars(text, length));
  // Stored texts are cut; compare what would be stored.
  const std::string stored =
      ListList_CutUtf8(text, static_cast<size_t>(bytes), ListListItem::kMaxText);
  if (mode_ == 2) {
    if (ListListItem* found =
            FindText(items_, stored.c_str(), static_cast<int32_t>(stored.size())))
      return found;
  }
  return Insert(&items_, stored.c_str(), static_cast<int32_t>(stored.size()), position, nullptr);
}

// Null does not always mean a failure: it also comes back for a duplicate in mode 2 and for an
// entry refused by the lock test.
ListListItem* ListList::AddScanEntry(const char* path, int32_t position, int32_t lockTest) {
  if (!path) return nullptr;
  if (lockTest && InsideLock()) return nullptr;
  const std::string stored = ListList_CutUtf8(path, std::strlen(path), ListListItem::kMaxText);
  if (mode_ == 2) {
    if (FindText(scan_, stored.c_str(), static_cast<int32_t>(stored.size()))) return nullptr;
  }
  return Insert(&scan_, stored.c_str(), static_cast<int32_t>(stored.size()), position, nullptr);
}

bool ListList::InsideLock() const { return StrictlyInside(currentFolder_, lockFolder_); }

void ListList::SetLockFolder(const char* folder) {
  // A null folder stores an empty text, which makes InsideLock false for every folder.
  lockFolder_ = ListList_CutUtf8(folder, folder ? std::strlen(folder) : 0, 255);
}

void ListList::SetRowCallback(ListListRowFn callback, void* context) {
  rowCallback_ = callback;
  rowContext_ = context;
}

int ListList::CompareText(const ListListItem* a, const ListListItem* b) {
  const char* x = a->Text();
  const char* y = b->Text();
  for (; *x && *y; ++x, ++y) {
    // Unsigned bytes put non-ASCII characters after all ASCII ones; plain char could be negative
    // and turn that round.
    const int d = static_cast<unsigned char>(Lower(*x)) - static_cast<unsigned char>(Lower(*y));
    if (d != 0) return d;
  }
  // A text that is the start of another sorts first: "ab" against "abc" gives 0 minus 99.
  return static_cast<unsigned char>(Lower(*x)) - static_cast<unsigned char>(Lower(*y));
}

// ---------------------------------------------------------------------------
// The gadget

const char* ListList::ShownText(const ListListItem& item, std::string* scratch) const {
  // The result points into the item or into scratch, so it lasts only until the item goes or
  // scratch is used again.
  const char* t = item.Text();
  // Setting and special rows are texts, not paths: a "/" in them (a time
  // signature) is part of what they say.
  if (t[0] == '<' || t[0] == '[' || ((t[0] == '+' || t[0] == '-') && t[1] == '<')) return t;
  switch (mode_) {
    case 2: {
      // The name of the item's folder: between the last two '/'.
      const char* last = std::strrchr(t, '/');
      if (!last) return t;
      const char* start = last;
      while (start > t && start[-1] != '/') --start;
      // For "/music/rock/a.ogg" start stops at the 'r' and the row shows "rock". Without an
      // earlier slash it stops at the beginning, so "rock/a.ogg" shows the same.
      scratch->assign(start, static_cast<size_t>(last - start));
      return scratch->c_str();
    }
    case 5:
      return t;
    default:
      return AfterLastSlash(t);
  }
}

void ListList::FillGadget(int32_t sort) {
  if (sort && compare_) {
    const ListListCompareFn cmp = compare_;
    // Only the items are sorted; headers keep the order they were added in. The stable sort leaves
    // items that compare equal in their old order.
    std::stable_sort(items_.begin(), items_.end(),
                     [cmp](const std::unique_ptr<ListListItem>& a,
                           const std::unique_ptr<ListListItem>& b) {
                       return cmp(a.get(), b.get()) < 0;
                     });
  }
  // The sort has already run, so item order is the same with or without a gadget.
  if (!gadget_) return;
  gadget_->Clear();
  std::string scratch;
  // Headers must come first, as RowItem maps row numbers that way.
  for (const ItemList* list : {&headers_, &items_}) {
    for (const auto& item : *list) {
      if (item->value && mode_ == 5) {
        gadget_->InsertItem(item->value, ZV_LIST_APPEND);
      } else {
        gadget_->AddItem(ShownText(*item, &scratch), ZV_LIST_APPEND);
      }
    }
  }
}

// The scan and the current folder stay, so a later FillFromFolder of the same folder can rebuild
// the rows without reading the directory.
void ListList::Clear() {
  headers_.clear();
  items_.clear();
  if (gadget_) gadget_->Clear();
}

std::string ListList::RealPath(const char* path) const {
  ZvString s = ZvFile_MakeStoragePath("", path, 1);
  return std::string(s.Data(), static_cast<size_t>(s.ByteLength()));
}

ZvResult ListList::FillFromFolder(const char* folder, ListListFilterFn fileFilter,
                                  void* filterContext, const char* const* headers, int32_t flags,
                                  ListListFilterFn folderFilter) {
  // 1. Which folder, and whether it is listed again.
  const std::string target =
      folder ? ListList_CutUtf8(folder, std::strlen(folder), kMaxFolder) : currentFolder_;
  // A null folder relists the current one. Naming the current folder again without LISTLIST_FORCE
  // reuses the kept scan.
  const bool relist =
      (flags & LISTLIST_FORCE) || !folder || !EqualNoCase(target, currentFolder_);
  // 2. Empty the rows, keeping the scan of an unchanged folder.
  const int32_t remembered = GetSelectedIndex();
  // The selected index had to be read before this point, because GetSelectedIndex gives 0 once the
  // gadget is empty.
  items_.clear();
  headers_.clear();
  if (gadget_) gadget_->Clear();
  if (relist || (flags & LISTLIST_CLEAR_ONLY)) scan_.clear();
  // 3. The selection stays only for the same folder.
  const bool keep = !currentFolder_.empty() && EqualNoCase(target, currentFolder_);
  // Assigned after keep is worked out; the other way round, every non-empty folder would count as
  // unchanged.
  currentFolder_ = target;
  refresh_ = 0;
  // The folder is now recorded with an empty scan, so the next fill of it reads the directory only
  // with LISTLIST_FORCE or a null folder.
  if (flags & LISTLIST_CLEAR_ONLY) return ZV_OK;
  // 4. Header rows.
  if (headers) {
    for (const char* const* h = headers; *h; ++h) AddHeaderItem(*h, LISTLIST_LAST);
  }
  // 5. The parent row.
  if (!(flags & LISTLIST_NO_PARENT) && !EqualNoCase(currentFolder_, lockFolder_) &&
      !(mode_ == 2 && FindText(items_, "(..)", 4)))
    FindOrAddItem("(..)", LISTLIST_LAST, -1);
  // 6. The listing.
  ZvFileSystem* fs = context_ && context_->zvContext ? &context_->zvContext->fileSystem : nullptr;
  // When the directory cannot be opened, the header and parent rows still go in and the result is
  // ZV_OK.
  if (relist && fs) {
    if (ZV_DIR* dir = fs->OpenDir(currentFolder_.c_str())) {
      std::string path;
      std::string row;
      const bool inside = InsideLock();
      while (ZvDirEntry* e = dir->Next()) {
        path = currentFolder_ + "/" + e->name;
        // Files enter the scan unfiltered, so a later call can apply another file filter to the
        // same scan. Folders are filtered while reading, so a changed folder filter needs a
        // relist.
        if (!e->isDirectory) {
          AddScanEntry(path.c_str(), LISTLIST_LAST, 0);
          continue;
        }
        // The dot test also drops "." and "..". Strictly inside the lock folder no subfolders are
        // listed.
        if (e->name[0] == '.' || (flags & LISTLIST_NO_FOLDERS) || inside) continue;
        if (folderFilter && !folderFilter(filterContext, path.c_str())) continue;
        // The parentheses mark a folder: step 7 and SelectFirstFile tell folders from files by the
        // leading '('.
        row = std::string("(") + e->name + ")";
        AddScanEntry(row.c_str(), LISTLIST_LAST, 0);  // mode 2 drops a duplicate
      }
      dir->Release();
    }
  }
  // 7. Rows from the scan.
  for (const auto& entry : scan_) {
    const char* t = entry->text;
    if (t[0] == '(') {
      if (mode_ == 2 && FindText(items_, t, static_cast<int32_t>(std::strlen(t)))) continue;
      FindOrAddItem(t, LISTLIST_LAST, -1);
      continue;
    }
    // This also ensures that the search for the last slash below finds one.
    if (!std::strchr(t, '/')) continue;
    const char* offered = (flags & LISTLIST_FILTER_PATH) ? t : AfterLastSlash(t);
    if (fileFilter && !fileFilter(filterContext, offered)) continue;
    int32_t bytes = static_cast<int32_t>(std::strlen(t));
    if (flags & LISTLIST_NO_EXTENSION) {
      const char* dot = std::strrchr(t, '.');
      // A dot counts only after the last slash: "/a.b/song.ogg" becomes "/a.b/song", while
      // "/a.b/song" stays whole. In mode 2, files that differ only in extension then share one
      // row.
      if (dot && dot > std::strrchr(t, '/')) bytes = static_cast<int32_t>(dot - t);
    }
    // A separate string is made because FindOrAddItem takes its length in characters, while bytes
    // counts bytes.
    const std::string text(t, static_cast<size_t>(bytes));
    FindOrAddItem(text.c_str(), LISTLIST_LAST, -1);
  }
  // 8. The gadget, the row callback, the selection.
  FillGadget(1);
  // Runs after the sort and the gadget fill, so the row numbers are final and a callback can use
  // SetRowText.
  if (rowCallback_) {
    for (int32_t r = 0; r < GetRowCount(); ++r) rowCallback_(rowContext_, this, r, GetItemText(r));
  }
  // The row number is restored, not the item, so files added or removed may put another item under
  // the selection.
  if (keep) {
    SelectIndex(remembered, 0);
  } else {
    SelectFirstFile();
  }
  return ZV_OK;
}

void ListList::SetItems(const char* const* texts, ListListGeneratorFn generator, void* context,
                        int32_t sort) {
  Clear();
  if (texts) {
    for (const char* const* t = texts; *t; ++t) FindOrAddItem(*t, LISTLIST_LAST, -1);
  }
  if (generator) {
    // The generator is asked for 0, 1, 2 and so on and must return null at some point to end the
    // list.
    for (int32_t i = 0;; ++i) {
      const char* t = generator(context, i);
      if (!t) break;
      FindOrAddItem(t, LISTLIST_LAST, -1);
    }
  }
  FillGadget(sort);
  SelectIndex(0, 0);
}

// ---------------------------------------------------------------------------
// Rows and the selection

const ListListItem* ListList::RowItem(int32_t row) const {
  if (row < 0) return nullptr;
  const size_t r = static_cast<size_t>(row);
  // With two headers, row 3 is items_[1].
  if (r < headers_.size()) return headers_[r].get();
  if (r - headers_.size() < items_.size()) return items_[r - headers_.size()].get();
  return nullptr;
}

const char* ListList::GetItemText(int32_t row) const {
  const ListListItem* item = RowItem(row);
  return item ? item->Text() : nullptr;
}

const char* ListList::GetSelectedText() const {
  if (!gadget_) return nullptr;
  return GetItemText(gadget_->GetSelectedIndex());
}

// 0 is returned for an empty gadget or no selection too, so it does not prove that a row exists.
// GetSelectedText passes the gadget's own index on and gives null when that is negative.
int32_t ListList::GetSelectedIndex() const {
  if (!gadget_ || gadget_->GetCount() == 0) return 0;
  return std::max(gadget_->GetSelectedIndex(), 0);
}

int32_t ListList::GetRowCount() const {
  return static_cast<int32_t>(headers_.size() + items_.size());
}

// Only the gadget's text changes. The item keeps its own, which GetItemText and the playlist use,
// and the next FillGadget brings it back.
void ListList::SetRowText(int32_t row, const char* text) {
  if (gadget_) gadget_->SetItemText(row, text);
}

void ListList::SelectIndex(int32_t row, int32_t scroll) {
  if (!gadget_) return;
  const int32_t count = gadget_->GetCount();
  // An empty gadget has to leave here, since clamp needs an upper bound no lower than 0.
  if (count <= 0) return;
  row = std::clamp(row, 0, count - 1);
  // With scroll the gadget reaches the row from the end of the list rather than from its previous
  // selection.
  if (scroll) gadget_->Select(count - 1);
  gadget_->Select(row);
}

int32_t ListList::FindRow(const char* text, int32_t scroll) {
  if (!gadget_ || !text) return -1;
  for (int32_t r = 0; r < GetRowCount(); ++r) {
    // Compares the stored text, not the shown one, so a file row is found by its full path.
    if (EqualNoCase(GetItemText(r), text)) {
      SelectIndex(r, scroll);
      return r;
    }
  }
  return -1;
}

void ListList::SelectFirstFile() {
  int32_t r = 0;
  while (r < GetRowCount() && GetItemText(r)[0] == '(') ++r;
  // When every row starts with '(', r equals the row count and SelectIndex clamps it to the last
  // row.
  SelectIndex(r, 0);
}

void ListList::RequestRefresh() {
  // Stays set until the next FillFromFolder clears it.
  refresh_ = 1;
  if (gadget_) gadget_->SetProperty(ZV_LIST_WRAP, 0);
}

// ---------------------------------------------------------------------------
// The playlist

ZvResult ListList::WritePlaylist(const char* fileName) {
  if (!fileName || !*fileName) return ZV_ERR_ARG;
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n";
  s += "  <trackList>\n";
  for (const auto& item : items_) {
    // A name that is no text (bytes that are not UTF-8) has no place in the
    // document; it is left out, as the reader refuses it.
    if (!TonmeshXml_IsText(item->Text())) continue;
    // Escaping turns '<' and '&' into entities; ReadPlaylist relies on this, as it ends a location
    // at the first '<'.
    const ZvString location = ZvXml_Escape(item->Text());
    s += "    <track><location>file://";
    s.append(location.Data(), static_cast<size_t>(location.ByteLength()));
    s += "</location></track>\n";
  }
  s += "  </trackList>\n";
  s += "</playlist>\n";
  const std::string path = RealPath(fileName);
  ZvFile_CreateParentDirectories(path.c_str());
  // Every write failure is reported as ZV_ERR_ARG, whatever its cause.
  return TonmeshMix_WriteFileAtomic(path.c_str(), s.data(), s.size()) == ZV_OK ? ZV_OK
                                                                               : ZV_ERR_ARG;
}

ZvResult ListList::ReadPlaylist(const char* fileName) {
  // The old items go even when the file then fails to load.
  items_.clear();
  if (!fileName || !*fileName || !context_ || !context_->zvContext) return ZV_ERR_ARG;
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> data(context_->zvContext->fileSystem.LoadFile(fileName, &size));
  if (!data || size == 0) return ZV_ERR_ARG;
  const char* text = reinterpret_cast<const char*>(data.get());
  const char* end = text + size;
  static const char kTag[] = "location>";
  static const char kScheme[] = "file://";
  const char* p = text;
  while (p < end) {
    // The tag text also matches the end of a closing tag. After "</location>" the value starts at
    // the '<' of "</track>" and has length 0, so the scheme test skips it and the search goes on
    // from there.
    const char* m = ZvStrFindNoCase(p, static_cast<int32_t>(end - p), kTag, 9);
    if (!m) break;
    const char* v = m + 9;
    const char* lt = static_cast<const char*>(std::memchr(v, '<', static_cast<size_t>(end - v)));
    const char* ve = lt ? lt : end;
    if (ve - v >= 7 && ZvStrFindNoCase(v, 7, kScheme, 7) == v) {
      const ZvString path = ZvXml_Unescape(v + 7, static_cast<int32_t>(ve - v - 7));
      // Mode 3 does not look for duplicates, so a track listed twice gives two items.
      if (TonmeshXml_IsText(path.Data())) FindOrAddItem(path.Data(), LISTLIST_LAST, -1);
    }
    p = ve;
  }
  return ZV_OK;
}
