/*
 * Lets the user pick a file to open or save, or one folder out of a short list. Both dialogs are
 * built from a gui.xml description whose gadgets are bound by name; the action tables then route
 * gadget events back to the dialog's methods. In the file dialog the text gadgets hold the
 * browsing state: choosing a row or going up rewrites the folder text, and FillList reads it back
 * and lists that folder. A second page offers starting folders and shares the window with the file
 * page. The run functions build the dialog, run it modally, read the answer while they still hold
 * a reference, and then release it.
 */
#include "gui/zv_file_dialog.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_file_system.h"
#include "gui/ave_qel_host_menu.h"
#include "gui/msmobile/zv_host_dialogs.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"

namespace {

constexpr const char* kSelectFolder = "Select Folder";

// Folds the ASCII letters alone, so the bytes of multi-byte characters pass through unchanged and
// the result does not depend on the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Bytes are compared as unsigned, which puts those above 0x7F after ASCII whether or not char is
// signed. When one text is a prefix of the other, the shorter comes first.
bool LessNoCase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char x = Lower(a[i]);
    const char y = Lower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'; }

// A request field's text: it may lack its NUL.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  // strnlen stops at the end of the array, so a field filled to its last byte is read whole and no
  // further.
  return std::string(field, strnlen(field, N));
}

// The storage root as a folder of its own: "/" is the machine's root, and a
// folder relative to the storage root must reach the root it is relative to.
constexpr const char* kStorageRootFolder = ".";

// Examples: "." and "a.wav" give "a.wav", "/" and "a.wav" give "/a.wav", "music" and "a.wav" give
// "music/a.wav".
std::string Join(const std::string& folder, const std::string& name) {
  if (folder == kStorageRootFolder) return name;
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// A dialog that was made but perhaps never attached goes the right way.
void Discard(ZvDialog* d) {
  // Build can fail before the dialog has a reference count. Release would then have no valid count
  // to work on, so such an object is deleted directly.
  if (d->GetRefCount() == ZV_REF_UNINITIALISED) {
    delete d;
  } else {
    d->Release();
  }
}

// Null as soon as one link of the chain is missing. FillList then lists no entries, and GetResult
// treats a path that must exist as not found.
ZvFileSystem* FileSystemOf(ZvHostSurface* host) {
  ZvGuiAdaptor* a = host ? host->GetGuiAdaptor() : nullptr;
  ZvContext* zv = a ? a->GetResources() : nullptr;
  return zv ? &zv->fileSystem : nullptr;
}

// Adds text unless it is empty or already there (exact comparison).
void AddUnique(ZvGadget_List* list, std::vector<std::string>* added, const std::string& text) {
  if (text.empty()) return;
  if (std::find(added->begin(), added->end(), text) != added->end()) return;
  // A text counts as added only once the list has taken it, so one that failed can be tried again.
  if (list->AddItem(text.c_str(), ZV_LIST_APPEND) == ZV_OK) added->push_back(text);
}

void AddStorageCard(void* user, const char* name) {
  auto* cards = static_cast<std::vector<std::string>*>(user);
  if (name) cards->emplace_back(name);
}

std::vector<std::string> StorageCards() {
  std::vector<std::string> cards;
  ZvFile_EnumerateFolder(AddStorageCard, 0, &cards);
  return cards;
}

// The name a folder row shows for text, or null when it shows the text
// itself: the documents folder by the catalogue's name for it, a storage card
// by its volume name (the last part of its mount path).
const char* FolderLabel(ZvDialog* dialog, const std::string& documents,
                        const std::vector<std::string>& cards, const char* text) {
  // When the catalogue has no name for the documents folder, the search goes on to the cards. A
  // card "/mnt/card" is labelled "card"; a path ending in '/' has no last part and gets no label.
  // The result points into the catalogue or into text, so it is valid no longer than they are.
  if (!documents.empty() && documents == text) {
    const char* label = dialog->GetString(ZV_FILE_TEXT_DOCUMENTS);
    if (label && *label) return label;
  }
  if (std::find(cards.begin(), cards.end(), text) != cards.end()) {
    const char* slash = std::strrchr(text, '/');
    if (slash && slash[1]) return slash + 1;
  }
  return nullptr;
}

// The pointer must be exactly what Build stored in params.context, the derived object's own this.
// ZvDialog has two bases, so a pointer to one of them stored as void* could come back with the
// wrong address.
ZvDialog_FileDialog* FileOf(void* c) { return static_cast<ZvDialog_FileDialog*>(c); }
ZvDialog_FolderSelectorDialog* SelectorOf(void* c) {
  return static_cast<ZvDialog_FolderSelectorDialog*>(c);
}

int32_t FileOk(ZvGadget*, void* c, int32_t) {
  FileOf(c)->Ok();
  return 0;
}
int32_t FileCancel(ZvGadget*, void* c, int32_t) {
  FileOf(c)->Cancel();
  return 0;
}
int32_t FileHome(ZvGadget*, void* c, int32_t) {
  FileOf(c)->ShowFolderList(true);
  return 0;
}
int32_t FileUp(ZvGadget*, void* c, int32_t) {
  FileOf(c)->Up();
  return 0;
}
int32_t FileRefill(ZvGadget*, void* c, int32_t) {
  FileOf(c)->FillList();
  return 0;
}
// Other codes from the list are ignored, so activity in it that is not a choice opens nothing.
int32_t FileListRow(ZvGadget*, void* c, int32_t code) {
  if (code == ZV_KEY_LIST_CHOSEN) FileOf(c)->FileListChoice();
  return 0;
}
int32_t FileName(ZvGadget*, void* c, int32_t code) {
  if (code == ZV_KEY_TEXT_ENTRY) FileOf(c)->Ok();
  return 0;
}
int32_t FolderListRow(ZvGadget*, void* c, int32_t code) {
  if (code == ZV_KEY_LIST_CHOSEN) FileOf(c)->FolderListChoice();
  return 0;
}

// The folder and filter fields share the refresh button's action, which ignores the code: every
// call from them lists the folder again. The null name ends the table.
const ZvDialogAction kFileActions[] = {
    {"okbutton", FileOk},
    {"cancelbutton", FileCancel},
    {"homebutton", FileHome},
    {"folderupbutton", FileUp},
    {"refreshbutton", FileRefill},
    {"filefolderedittext", FileRefill},
    {"filetypeedittext", FileRefill},
    {"filelist", FileListRow},
    {"filenameedittext", FileName},
    {"folderlist", FolderListRow},
    {nullptr, nullptr},
};
const char* const kFileNames[] = {
    "titletext",   "okbutton",         "cancelbutton",     "folderupbutton", "filefolderedittext",
    "filelist",    "filenameedittext", "filetypeedittext", "folderlist",     "homebutton",
    "refreshbutton", nullptr,
};

int32_t SelectorOk(ZvGadget*, void* c, int32_t) {
  SelectorOf(c)->Finish(1);
  return 0;
}
int32_t SelectorCancel(ZvGadget*, void* c, int32_t) {
  SelectorOf(c)->Finish(0);
  return 0;
}
// Choosing a row answers at once, just as the OK button does.
int32_t SelectorRow(ZvGadget*, void* c, int32_t code) {
  if (code == ZV_KEY_LIST_CHOSEN) SelectorOf(c)->Finish(1);
  return 0;
}

const ZvDialogAction kSelectorActions[] = {
    {"okbutton", SelectorOk},
    {"cancelbutton", SelectorCancel},
    {"filelist", SelectorRow},
    {nullptr, nullptr},
};
const char* const kSelectorNames[] = {"titletext", "okbutton", "cancelbutton", "filelist", nullptr};

// The extensions of a filter without their dots, for the host's open
// dialog: an entry followed by ';' needs two characters after its dot, the
// last one at least one; "txt" when none is left.
std::vector<std::string> HostExtensions(const std::string& filter) {
  // Example: "*.wav;*.a;*.b" gives "wav" and "b". The "a" is dropped because it is one character
  // long and a ';' follows it.
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= filter.size()) {
    size_t end = filter.find(';', start);
    const bool last = end == std::string::npos;
    if (last) end = filter.size();
    const std::string entry = filter.substr(start, end - start);
    const size_t dot = entry.rfind('.');
    if (dot != std::string::npos) {
      const std::string ext = entry.substr(dot + 1);
      if (ext.size() >= (last ? 1u : 2u)) out.push_back(ext);
    }
    if (last) break;
    start = end + 1;
  }
  if (out.empty()) out.emplace_back("txt");
  return out;
}

}  // namespace

// Text that does not fit leaves the field empty instead of cut, since a cut path would name
// something else. With a capacity of 4, "abc" fits with its NUL and "abcd" does not. Null text is
// stored as an empty string and counts as success.
bool ZvFileDialog_SetField(char* field, size_t capacity, const char* text) {
  if (!field || capacity == 0) return false;
  const size_t n = text ? std::strlen(text) : 0;
  if (n >= capacity) {
    field[0] = '\0';
    return false;
  }
  if (n) std::memcpy(field, text, n);
  field[n] = '\0';
  return true;
}

// Compares the part from the last dot on, without case, and ignores what stands before an entry's
// dot. With "*.wav;*.mid", "Song.WAV" passes through its ".WAV" and "a.txt" fails. An entry
// without a dot matches nothing, while ".*" matches every extension.
bool ZvFileDialog_FilterAccepts(const char* filter, const char* name) {
  if (!filter || !*filter || !name) return true;
  const char* dot = std::strrchr(name, '.');
  if (!dot) return true;  // a name without an extension always passes
  const std::string ext(dot);
  const std::string f(filter);
  size_t start = 0;
  while (start <= f.size()) {
    size_t end = f.find(';', start);
    if (end == std::string::npos) end = f.size();
    const std::string entry = f.substr(start, end - start);
    const size_t at = entry.rfind('.');
    if (at != std::string::npos) {
      const std::string want = entry.substr(at);
      if (want == ".*" || EqualsNoCase(want, ext)) return true;
    }
    start = end + 1;
  }
  return false;
}

// ---------------------------------------------------------------------------
// ZvDialog_FileDialog

const char* const* ZvDialog_FileDialog::BoundNames() { return kFileNames; }
const ZvDialogAction* ZvDialog_FileDialog::Actions() { return kFileActions; }

// Returns 0 when the description fails to load or a required gadget is missing; the caller must
// then discard the dialog. The fields are set before the lists are filled, because FillList reads
// folder, name and filter from the gadgets.
int ZvDialog_FileDialog::Build(ZvHostSurface* host, ZvWidget* owner,
                               const ZvFileDialogRequest& request) {
  documents_ = ZvFile_GetDocumentsFolder().c_str();
  result_ = ZV_FILE_OK;
  folderListOpen_ = 0;
  ZvDialogParams params;
  params.path = ZV_FILE_DIALOG_XML;
  params.actions = kFileActions;
  params.context = this;
  if (!LoadGuiXml(host, owner, nullptr, &params)) return 0;
  request_ = request;

  // The options are tried in order, so save wins over the three title options when several are
  // set. With none of them the title is the one for opening.
  int32_t titleId = ZV_FILE_TEXT_OPEN;
  if (request.options & ZV_FILE_SAVE) {
    titleId = ZV_FILE_TEXT_SAVE;
  } else if (request.options & ZV_FILE_TITLE_CHOOSE_FOLDER) {
    titleId = ZV_FILE_TEXT_CHOOSE_FOLDER;
  } else if (request.options & ZV_FILE_TITLE_CHOOSE_FILE) {
    titleId = ZV_FILE_TEXT_CHOOSE_FILE;
  } else if (request.options & ZV_FILE_TITLE_IMPORT) {
    titleId = ZV_FILE_TEXT_IMPORT;
  }
  const char* title = GetString(titleId);
  if (!title) title = "";
  SetTitle(title);
  // The row that hands over to the desktop's own chooser, only when it has one.
  const char* platform =
      ZvHost_HasDesktopFileChooser() ? GetString(ZV_FILE_TEXT_PLATFORM) : nullptr;
  // Empty means there is no such row: AddUnique skips empty texts, and FolderListChoice tests for
  // it before comparing.
  platformRow_ = platform ? platform : "";

  titleText_ = FindGadget("titletext");
  if (titleText_) titleText_->SetText(title);
  okGadget_ = FindGadget("okbutton");
  cancelGadget_ = FindGadget("cancelbutton");
  upButton_ = FindGadget("folderupbutton");
  folderEdit_ = FindGadget("filefolderedittext");
  // A gadget of this name that is not a list becomes null here and fails the check below. For the
  // folder list null is allowed, and the folder page is then never shown.
  fileList_ = dynamic_cast<ZvGadget_List*>(FindGadget("filelist"));
  nameEdit_ = FindGadget("filenameedittext");
  filterEdit_ = FindGadget("filetypeedittext");
  folderList_ = dynamic_cast<ZvGadget_List*>(FindGadget("folderlist"));
  homeButton_ = FindGadget("homebutton");
  refreshButton_ = FindGadget("refreshbutton");
  // Without these the dialog can neither list nor answer.
  if (!fileList_ || !folderEdit_ || !nameEdit_) return 0;
  fileList_->SetProperty(ZV_LIST_STOP_AT_ENDS, 1);
  // Their cursor rows are marked whether or not they have the focus, so
  // each is framed while it has it, as buttons and fields show theirs.
  for (ZvGadget_List* l : {fileList_, folderList_})
    if (l) l->SetFocusFrame(1);
  // Kept apart from the folder field, which changes while browsing: the folder page and the
  // desktop's chooser both go back to the starting folder.
  startFolder_ = FieldText(request.folder);
  secondFolder_ = FieldText(request.secondFolder);
  SetFolderText(startFolder_.c_str());
  SetNameText(FieldText(request.fileName).c_str());
  if (filterEdit_) filterEdit_->SetText(FieldText(request.filter).c_str());

  SetFocus(fileList_);
  FillList();
  if (folderList_) {
    folderList_->SetVisible(0);
    folderList_->SetTextFilter(FolderRowText, this);
    FillFolderList();
  }
  // The folder page comes first only when it offers a real choice of two rows or more. Passing
  // false leaves folderListOpen_ at 0, so Cancel on this first page closes the dialog instead of
  // going to the files.
  if (request.openOnFiles == 0 && folderList_ && folderList_->GetCount() > 1) {
    ShowFolderList(false);
  } else {
    HideFolderList();
  }
  JoinDialogStack();
  SetSoftKeys();
  return 1;
}

void ZvDialog_FileDialog::SetSoftKeys() { ZvSetOkCancelSoftKeys(this); }

// Never null, so callers can build a std::string from the result directly.
const char* ZvDialog_FileDialog::GetFolderText() {
  const char* t = folderEdit_ ? folderEdit_->GetText() : nullptr;
  return t ? t : "";
}

const char* ZvDialog_FileDialog::GetNameText() {
  const char* t = nameEdit_ ? nameEdit_->GetText() : nullptr;
  return t ? t : "";
}

const char* ZvDialog_FileDialog::GetFilterText() {
  const char* t = filterEdit_ ? filterEdit_->GetText() : nullptr;
  // Without text from a filter gadget the request's own filter applies, so a layout may leave that
  // field out.
  return t ? t : FieldText(request_.filter).empty() ? "" : request_.filter;
}

void ZvDialog_FileDialog::SetFolderText(const char* text) {
  if (folderEdit_) folderEdit_->SetText(text ? text : "");
}

void ZvDialog_FileDialog::SetNameText(const char* text) {
  if (nameEdit_) nameEdit_->SetText(text ? text : "");
}

// Lists the folder named in the folder field. Folder rows are written in round brackets, which is
// how FileListChoice tells them from files. An empty folder text leaves the old rows in place.
void ZvDialog_FileDialog::FillList() {
  if (!fileList_) return;
  const std::string folder = GetFolderText();
  if (folder.empty()) return;
  const std::string name = GetNameText();
  const std::string filter = GetFilterText();
  fileList_->FreezeUpdates();
  fileList_->Clear();
  // The row is left out at the two roots, from which Up leads nowhere higher.
  if (folder != "/" && folder != kStorageRootFolder) fileList_->AddItem("(..)", ZV_LIST_APPEND);

  std::vector<std::string> folders;
  std::vector<std::string> files;
  ZvFileSystem* fs = FileSystemOf(GetHost());
  ZV_DIR* dir = fs ? fs->OpenDir(folder == kStorageRootFolder ? "" : folder.c_str()) : nullptr;
  if (dir) {
    std::string full;
    while (ZvDirEntry* e = dir->Next()) {
      const char* entry = e->name;
      // The directory's own "." and ".." are skipped because the "(..)" row above already stands
      // for the way up.
      if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
      ZvStat st;
      full = Join(folder, entry);
      if (fs->Stat(full.c_str(), &st) != 0) {
        // A second try with the two parts simply put together. An entry found neither way is left
        // out, and whichever path worked is the one the accept callback sees.
        full = folder + entry;
        if (fs->Stat(full.c_str(), &st) != 0) continue;
      }
      // The mask keeps the file type bits, so the permission bits cannot upset the comparison.
      // Folders skip both the filter and the accept callback, so the user can always walk through
      // them.
      if ((st.mode & 0xF000) == ZV_STAT_DIRECTORY) {
        folders.push_back(std::string("(") + entry + ")");
        continue;
      }
      if (!ZvFileDialog_FilterAccepts(filter.c_str(), entry)) continue;
      // The request's own test has the last word on a file: 0 drops it even though its extension
      // passed.
      if (request_.accept && request_.accept(request_.acceptContext, full.c_str(), entry, 1) == 0)
        continue;
      files.emplace_back(entry);
    }
    dir->Release();
  }
  // The folders lead, in alphabetical order without case; the files follow
  // in the listing's order.
  std::stable_sort(folders.begin(), folders.end(), LessNoCase);
  for (const std::string& f : folders) fileList_->AddItem(f.c_str(), ZV_LIST_APPEND);
  for (const std::string& f : files) fileList_->AddItem(f.c_str(), ZV_LIST_APPEND);

  int32_t select = 0;
  if (!name.empty()) {
    const int32_t found = fileList_->FindItem(name.c_str(), -1, 1);
    if (found >= 0) {
      // When saving, a name that is not in the list is kept, since it may be a new file. When
      // opening it is cleared, so that a name left from another folder is not answered together
      // with this one.
      select = found;
    } else if (!(request_.options & ZV_FILE_SAVE)) {
      SetNameText("");
    }
  }
  if (fileList_->GetCount() > 0) {
    fileList_->Select(select);
    fileList_->ShowItem(select);
  }
  fileList_->ThawUpdates();
}

void ZvDialog_FileDialog::FileListChoice() {
  if (!fileList_) return;
  const char* row = fileList_->GetSelectedText();
  if (!row) return;
  // Copied first, because the steps below may refill the list that the row came from.
  const std::string text = row;
  if (text.empty() || text[0] != '(') {
    SetNameText(text.c_str());
    Ok();
    return;
  }
  if (text == "(..)") {
    Up();
    return;
  }
  // Strips the brackets: "(drums)" gives "drums", which in the folder "music" leads to
  // "music/drums". A lone "(" gives an empty name, not a wrapped-round length.
  const std::string inner = text.substr(1, text.size() >= 2 ? text.size() - 2 : 0);
  SetFolderText(Join(GetFolderText(), inner).c_str());
  FillList();
}

// Examples: "music/drums/" goes to "music", "music" to ".", "/a" to "/", and "/" stays where it
// is. Trailing slashes go first, as otherwise the cut would remove just the slash.
void ZvDialog_FileDialog::Up() {
  std::string folder = GetFolderText();
  if (folder.empty() || folder == kStorageRootFolder) return;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const size_t at = folder.rfind('/');
  // A folder relative to the storage root stays relative (a '/' in front
  // would name another place, and the same file by two names); its top
  // goes up to the storage root itself.
  const std::string up = at == std::string::npos ? kStorageRootFolder
                         : at == 0               ? "/"
                                                 : folder.substr(0, at);
  SetFolderText(up.c_str());
  FillList();
}

// Asks what is on screen, while folderListOpen_ says that the page was opened with the home
// button. The two differ when the dialog starts on the folder page.
bool ZvDialog_FileDialog::IsFolderPage() const { return folderList_ && folderList_->IsVisible(); }

// On the folder page OK takes the selected row and returns to the files; on the file page it ends
// the dialog.
void ZvDialog_FileDialog::Ok() {
  if (IsFolderPage()) {
    FolderListChoice();
    folderListOpen_ = 0;
    return;
  }
  result_ = ZV_FILE_OK;
  Close();
}

// Goes back to the files only if the home button opened the folder page. On a folder page shown at
// the start the flag is 0, and the dialog closes as cancelled.
void ZvDialog_FileDialog::Cancel() {
  if (folderListOpen_) {
    HideFolderList();
    folderListOpen_ = 0;
    return;
  }
  result_ = ZV_FILE_CANCELLED;
  Close();
}

int ZvDialog_FileDialog::HandleEvent(ZvKeyEvent* event) {
  switch (ZvOkCancelKey(event)) {
    case 1:
      Ok();
      return 1;
    case -1:
      Cancel();
      return 1;
    default:
      return ZvDialog::HandleEvent(event);
  }
}

// AddUnique keeps the first of equal texts, so a start folder that is also the documents folder
// makes one row, at the top.
void ZvDialog_FileDialog::FillFolderList() {
  if (!folderList_) return;
  folderList_->FreezeUpdates();
  folderList_->Clear();
  std::vector<std::string> added;
  AddUnique(folderList_, &added, startFolder_);
  AddUnique(folderList_, &added, secondFolder_);
  AddUnique(folderList_, &added, documents_);
  // Kept in a member because FolderRowText needs the card paths later, whenever a row is drawn.
  cards_ = StorageCards();
  for (const std::string& card : cards_) AddUnique(folderList_, &added, card);
  AddUnique(folderList_, &added, platformRow_);
  if (folderList_->GetCount() > 0) folderList_->Select(0);
  folderList_->ThawUpdates();
}

// Changes what is drawn, not the row's stored text, which FolderListChoice uses as a path.
// "/data/songs" is shown as "data/songs"; an empty text and the root are both shown as "/".
const char* ZvDialog_FileDialog::FolderRowText(ZvListPaintRecord* record) {
  auto* self = static_cast<ZvDialog_FileDialog*>(record->context);
  const char* text = record->text ? record->text : "";
  if (self) {
    if (const char* label = FolderLabel(self, self->documents_, self->cards_, text)) return label;
  }
  if (!*text || std::strcmp(text, "/") == 0) return "/";
  return text[0] == '/' ? text + 1 : text;
}

// Switches between the two pages, so exactly one shows when the layout has a folder list. The
// title, OK and cancel gadgets are not touched and serve both pages.
void ZvDialog_FileDialog::SetPageVisible(bool files) {
  for (ZvGadget* g : {static_cast<ZvGadget*>(fileList_), folderEdit_, nameEdit_, filterEdit_,
                      homeButton_, upButton_, refreshButton_}) {
    if (g) g->SetVisible(files ? 1 : 0);
  }
  if (folderList_) folderList_->SetVisible(files ? 0 : 1);
}

void ZvDialog_FileDialog::ShowFolderList(bool fromHome) {
  if (!folderList_) return;
  if (fromHome) {
    folderListOpen_ = 1;
    FillFolderList();
  }
  // With fewer than two rows there is nothing to choose and the file page stays. The flag has to
  // be cleared again, or the next Cancel would be spent on leaving a page that never opened.
  if (folderList_->GetCount() < 2) {
    folderListOpen_ = 0;
    return;
  }
  SetPageVisible(false);
  folderList_->SetProperty(ZV_LIST_STOP_AT_ENDS, 1);
  SetFocus(folderList_);
}

// Leaves folderListOpen_ alone, so a caller that may have come from the home button must clear it.
// Focus goes to the name when saving and to the list when opening.
void ZvDialog_FileDialog::HideFolderList() {
  SetPageVisible(true);
  if ((request_.options & ZV_FILE_SAVE) && nameEdit_) {
    SetFocus(nameEdit_);
  } else if (fileList_) {
    SetFocus(fileList_);
  }
}

void ZvDialog_FileDialog::FolderListChoice() {
  if (!folderList_) return;
  const char* row = folderList_->GetSelectedText();
  const std::string text = row ? row : "";
  // The test for an empty platformRow_ matters: without it, no selection and no platform row would
  // compare equal and start the desktop's chooser.
  if (!platformRow_.empty() && text == platformRow_) {
    RunHostDialog();
  } else if (!text.empty()) {
    // A folder that differs just in case counts as the same, and the field keeps its present
    // spelling.
    if (!EqualsNoCase(text, GetFolderText())) SetFolderText(text.c_str());
    FillList();
  }
  HideFolderList();
  folderListOpen_ = 0;
}

// The desktop's answer does not close this dialog. It is split into the folder and name fields,
// and the user still confirms it with OK.
void ZvDialog_FileDialog::RunHostDialog() {
  ZvHostFileDialogRequest host;
  int answered = 0;
  // The host's dialogs see the real file system: a folder of the storage
  // root is handed over by its real path.
  std::string start = startFolder_;
  ZvStat st;
  // A start folder that the real file system already knows as a directory is passed on as it is;
  // anything else is taken as relative to the storage root and converted.
  if (!start.empty() && !(ZvFile_Stat(start.c_str(), &st) == 0 &&
                          (st.mode & 0xF000) == ZV_STAT_DIRECTORY))
    start = ZvFile_MakeStoragePath("", start.c_str(), 0).Data();
  ZvHost_SetPathField(host.initialFolder, start.c_str());
  if (request_.options & ZV_FILE_SAVE) {
    const std::string name = GetNameText();
    const size_t dot = name.rfind('.');
    // "take.wav" is handed over as "take" and "wav". Without a dot, substr takes the whole name
    // and the extension is not set.
    ZvHost_SetPathField(host.defaultName, name.substr(0, dot).c_str());
    if (dot != std::string::npos) ZvHost_SetPathField(host.extension, name.substr(dot + 1).c_str());
    answered = ZvHost_SaveFileDialog(&host, GetHost());
  } else {
    const std::vector<std::string> exts = HostExtensions(GetFilterText());
    // Holds bare pointers into the strings of exts, so exts must stay unchanged until the dialog
    // returns. The null ends the list, and host.extensions is reset afterwards because both
    // vectors end with this block.
    std::vector<const char*> list;
    for (const std::string& e : exts) list.push_back(e.c_str());
    list.push_back(nullptr);
    host.extensions = list.data();
    answered = ZvHost_OpenFileDialog(&host, GetHost());
    host.extensions = nullptr;
  }
  if (!answered) return;
  std::string path = host.result;
  // One kind of separator makes the split below work for both styles: "C:\a\b.txt" gives the
  // folder "C:/a" and the name "b.txt".
  std::replace(path.begin(), path.end(), '\\', '/');
  const size_t at = path.rfind('/');
  if (at == std::string::npos) {
    SetNameText(path.c_str());
  } else {
    SetFolderText(at == 0 ? "/" : path.substr(0, at).c_str());
    SetNameText(path.substr(at + 1).c_str());
  }
  // The new listing selects the returned file. When opening, a name that the listing does not
  // contain is cleared again.
  FillList();
}

// Starts from a copy of the original request and overwrites folder, name and full path. Null asks
// for the result alone, without the checks. After a cancel the folder and name are still filled
// in, but the full path stays empty.
int32_t ZvDialog_FileDialog::GetResult(ZvFileDialogRequest* request) {
  if (!request) return result_;
  *request = request_;
  const std::string folder = GetFolderText();
  std::string name = GetNameText();
  // With no name typed, the selected row stands in for it, unless it is a folder row.
  if (name.empty() && fileList_) {
    const char* row = fileList_->GetSelectedText();
    if (row && row[0] != '(') name = row;
  }
  size_t lead = 0;
  while (lead < name.size() && IsBlank(name[lead])) ++lead;
  name.erase(0, lead);
  request->fullPath[0] = '\0';
  // A folder or name longer than its field is refused, not cut.
  const bool folderFits = ZvFileDialog_SetField(request->folder, folder.c_str());
  const bool nameFits = ZvFileDialog_SetField(request->fileName, name.c_str());
  if (result_ != ZV_FILE_OK) return result_;
  // Leading blanks are gone from both outputs, trailing ones from the full path alone: " a.wav "
  // gives the file name "a.wav " and a path ending in "a.wav".
  std::string trimmed = name;
  while (!trimmed.empty() && IsBlank(trimmed.back())) trimmed.pop_back();
  const std::string full = Join(folder, trimmed);
  const bool folderAnswer = (request_.options & ZV_FILE_MUST_BE_FOLDER) != 0;
  if (!folderFits || !nameFits || !ZvFileDialog_SetField(request->fullPath, full.c_str()) ||
      (trimmed.empty() && !folderAnswer)) {
    // Nothing named, or a path that does not fit: no answer to hand over.
    request->fullPath[0] = '\0';
    result_ = ZV_FILE_REJECTED;
    return result_;
  }
  if (request_.options & ZV_FILE_MUST_EXIST) {
    ZvFileSystem* fs = FileSystemOf(GetHost());
    ZvStat st;
    const bool exists = fs && fs->Stat(full.c_str(), &st) == 0;
    const bool isFolder = exists && (st.mode & 0xF000) == ZV_STAT_DIRECTORY;
    // The kind must match as well: a folder is rejected where a file was asked for, and a file
    // where a folder was. Without a file system nothing counts as existing.
    if (!exists || isFolder != folderAnswer) result_ = ZV_FILE_REJECTED;
  }
  return result_;
}

// Answers 0 when the request's size word is wrong or the dialog cannot be built. The caller's
// request is written only when the dialog ran until done; a dialog that did not run answers
// cancelled.
int32_t ZvRunFileDialog(ZvHostSurface* host, ZvWidget* owner, ZvFileDialogRequest* request) {
  if (!host || !request || request->size != ZV_FILE_DIALOG_REQUEST_SIZE) return 0;
  auto* d = new (std::nothrow) ZvDialog_FileDialog;
  if (!d) return 0;
  if (!d->Build(host, owner, *request)) {
    Discard(d);
    return 0;
  }
  int32_t result = ZV_FILE_CANCELLED;
  if (d->RunAsChildOfRoot()) result = d->GetResult(request);
  // Gives up the reference kept for reading the result, so it must come after GetResult.
  d->Release();
  return result;
}

// ---------------------------------------------------------------------------
// ZvDialog_FolderSelectorDialog

const char* const* ZvDialog_FolderSelectorDialog::BoundNames() { return kSelectorNames; }
const ZvDialogAction* ZvDialog_FolderSelectorDialog::Actions() { return kSelectorActions; }

int ZvDialog_FolderSelectorDialog::Build(ZvHostSurface* host, ZvWidget* owner,
                                         const ZvFolderSelectorRequest& request) {
  documents_ = ZvFile_GetDocumentsFolder().c_str();
  result_ = 1;
  request_ = request;
  ZvDialogParams params;
  params.path = ZV_FOLDER_SELECTOR_XML;
  params.actions = kSelectorActions;
  params.context = this;
  if (!LoadGuiXml(host, owner, kSelectFolder, &params)) return 0;
  SetTitle(kSelectFolder);
  titleText_ = FindGadget("titletext");
  if (titleText_) titleText_->SetText(request_.caption[0] ? request_.caption : kSelectFolder);
  okGadget_ = FindGadget("okbutton");
  cancelGadget_ = FindGadget("cancelbutton");
  list_ = dynamic_cast<ZvGadget_List*>(FindGadget("filelist"));
  if (!list_) return 0;
  list_->SetTextFilter(RowText, this);
  list_->SetProperty(ZV_LIST_STOP_AT_ENDS, 1);
  SetFocus(list_);
  Fill();
  JoinDialogStack();
  SetSoftKeys();
  return 1;
}

void ZvDialog_FolderSelectorDialog::SetSoftKeys() { ZvSetOkCancelSoftKeys(this); }

// Unlike the file dialog's folder page, this keeps the leading '/' of a path.
const char* ZvDialog_FolderSelectorDialog::RowText(ZvListPaintRecord* record) {
  auto* self = static_cast<ZvDialog_FolderSelectorDialog*>(record->context);
  const char* text = record->text ? record->text : "";
  if (self) {
    if (const char* label = FolderLabel(self, self->documents_, self->cards_, text)) return label;
  }
  return *text ? text : "/";
}

// Offers the two requested folders, then the documents folder, then the storage cards, without
// repeats. The first requested folder is selected; if it is empty or not found, the top row is.
void ZvDialog_FolderSelectorDialog::Fill() {
  if (!list_) return;
  list_->FreezeUpdates();
  list_->Clear();
  std::vector<std::string> added;
  const std::string first = FieldText(request_.firstFolder);
  AddUnique(list_, &added, first);
  AddUnique(list_, &added, FieldText(request_.secondFolder));
  AddUnique(list_, &added, documents_);
  cards_ = StorageCards();
  for (const std::string& card : cards_) AddUnique(list_, &added, card);
  int32_t select = first.empty() ? -1 : list_->FindItem(first.c_str(), -1, 1);
  if (select < 0) select = 0;
  if (list_->GetCount() > 0) {
    list_->Select(select);
    list_->ShowItem(select);
  }
  list_->ThawUpdates();
}

// The result is stored before Close, which marks the dialog done and so lets the waiting runner
// read it.
void ZvDialog_FolderSelectorDialog::Finish(int32_t result) {
  result_ = result;
  Close();
}

// Takes the soft keys and escape before the base class, which would otherwise look for a button to
// activate on escape.
int ZvDialog_FolderSelectorDialog::HandleEvent(ZvKeyEvent* event) {
  switch (event->keyCode) {
    case ZV_KEY_SOFT_OK:
      Finish(1);
      return 1;
    case ZV_KEY_SOFT_CANCEL:
    case ZV_KEY_ESCAPE:
      Finish(0);
      return 1;
    default:
      return ZvDialog::HandleEvent(event);
  }
}

// chosenIndex is -1 without a selection. A missing or too long folder turns an OK into ZV_ERR_ARG,
// while a cancel stays 0.
int32_t ZvDialog_FolderSelectorDialog::GetResult(ZvFolderSelectorRequest* request) {
  if (!request) return result_;
  *request = request_;
  const int32_t sel = list_ ? list_->GetSelectedIndex() : -1;
  const char* text = sel >= 0 ? list_->GetItemText(sel) : nullptr;
  request->chosenIndex = sel;
  if (!text || !ZvFileDialog_SetField(request->chosenFolder, text)) {
    request->chosenFolder[0] = '\0';
    if (result_ == 1) result_ = ZV_ERR_ARG;
  }
  return result_;
}

// 0 covers a cancel, a refused request, a failed build and a dialog that did not run, so callers
// cannot tell these apart.
int32_t ZvRunFolderSelectorDialog(ZvHostSurface* host, ZvWidget* owner,
                                  ZvFolderSelectorRequest* request) {
  if (!host || !request || request->size != ZV_FOLDER_SELECTOR_REQUEST_SIZE) return 0;
  auto* d = new (std::nothrow) ZvDialog_FolderSelectorDialog;
  if (!d) return 0;
  if (!d->Build(host, owner, *request)) {
    Discard(d);
    return 0;
  }
  int32_t result = 0;
  if (d->RunAsChildOfRoot()) result = d->GetResult(request);
  d->Release();
  return result;
}
