#pragma once
// The standard file and folder dialogs, run modally. ZvDialog_FileDialog
// lets the user pick or name a file (or a folder) in the virtual file
// system: folders on disk and in mounted archives alike. It has a file page
// (the folder field, the list of the folder's subfolders and files, the
// name and filter fields) and a folder page (a short list of places: the
// start folder, a second folder, the documents folder) that the home button
// opens. ZvDialog_FolderSelectorDialog picks a folder from such a short
// list. Their runners hand the answer back in the caller's request.
//
// Filters: entries separated by ';', each compared from its last '.'
// without case, so ".mid" and "*.mid" both match song.MID and ".*" or "*.*"
// match everything; a name without an extension always passes.
//
// Every text field of a request holds at most 254 bytes and a NUL; an
// answer that does not fit is refused (result -1 for the file dialog).

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/zv_string.h"
#include "gui/zv_dialog.h"

class ZvGadget_List;
struct ZvListPaintRecord;

constexpr const char* ZV_FILE_DIALOG_XML = "corvastrelle/gadgets/filedialog/gui.xml";
constexpr const char* ZV_FOLDER_SELECTOR_XML = "corvastrelle/gadgets/folderselectordialog/gui.xml";

// The size words of the requests; another size is refused.
constexpr int32_t ZV_FILE_DIALOG_REQUEST_SIZE = 1296;
constexpr int32_t ZV_FOLDER_SELECTOR_REQUEST_SIZE = 780;
// A text field of the requests, with its NUL.
constexpr size_t ZV_FILE_DIALOG_FIELD = 255;

// Option bits of the file dialog.
constexpr uint32_t ZV_FILE_SAVE = 1;          // save mode: the name may be new
constexpr uint32_t ZV_FILE_MUST_EXIST = 2;    // the answer must exist
constexpr uint32_t ZV_FILE_MUST_BE_FOLDER = 4;  // ... and be a folder (with MUST_EXIST)
constexpr uint32_t ZV_FILE_TITLE_CHOOSE_FOLDER = 8;
constexpr uint32_t ZV_FILE_TITLE_IMPORT = 16;
constexpr uint32_t ZV_FILE_TITLE_CHOOSE_FILE = 32;

// Catalogue texts of the dialogs' catalogue.
constexpr int32_t ZV_FILE_TEXT_SAVE = 10;
constexpr int32_t ZV_FILE_TEXT_CHOOSE_FOLDER = 11;
constexpr int32_t ZV_FILE_TEXT_CHOOSE_FILE = 12;
constexpr int32_t ZV_FILE_TEXT_IMPORT = 13;
constexpr int32_t ZV_FILE_TEXT_OPEN = 14;
constexpr int32_t ZV_FILE_TEXT_PLATFORM = 16;  // the row that hands over to the host dialogs
constexpr int32_t ZV_FILE_TEXT_DOCUMENTS = 19;

// Called for each file the list would show: 0 hides it.
using ZvFileAcceptFn = int32_t (*)(void* context, const char* fullPath, const char* name,
                                   int32_t flag);

struct ZvFileDialogRequest {
  int32_t size = ZV_FILE_DIALOG_REQUEST_SIZE;
  uint32_t options = 0;  // ZV_FILE_*
  // Extensions with their leading dot, separated by ';' (".*": everything).
  char filter[ZV_FILE_DIALOG_FIELD] = {};
  char folder[ZV_FILE_DIALOG_FIELD] = {};    // in: where to start; out: the chosen folder
  char fileName[ZV_FILE_DIALOG_FIELD] = {};  // in: the proposed name; out: the chosen one
  char fullPath[ZV_FILE_DIALOG_FIELD] = {};  // out: folder + "/" + name
  // 0: open on the folder page when it offers more than one folder.
  int32_t openOnFiles = 0;
  char secondFolder[256] = {};  // a second folder offered on the folder page
  ZvFileAcceptFn accept = nullptr;
  void* acceptContext = nullptr;
};

struct ZvFolderSelectorRequest {
  int32_t size = ZV_FOLDER_SELECTOR_REQUEST_SIZE;
  int32_t flags = 16;  // not read
  char firstFolder[ZV_FILE_DIALOG_FIELD] = {};
  char secondFolder[ZV_FILE_DIALOG_FIELD] = {};
  char chosenFolder[ZV_FILE_DIALOG_FIELD] = {};  // out
  int32_t chosenIndex = -1;                      // out
  // What the folder is for, shown above the list; empty: "Select Folder".
  char caption[ZV_FILE_DIALOG_FIELD] = {};
};

// File dialog results.
constexpr int32_t ZV_FILE_OK = 1;
constexpr int32_t ZV_FILE_CANCELLED = 0;
constexpr int32_t ZV_FILE_REJECTED = -1;

// Copies text into a request field of capacity bytes (with its NUL); false
// (the field emptied) when it does not fit.
bool ZvFileDialog_SetField(char* field, size_t capacity, const char* text);
template <size_t N>
bool ZvFileDialog_SetField(char (&field)[N], const char* text) {
  return ZvFileDialog_SetField(field, N, text);
}
// True when the name passes the filter (see above).
bool ZvFileDialog_FilterAccepts(const char* filter, const char* name);

class ZvDialog_FileDialog : public ZvDialog {
 public:
  ZvDialog_FileDialog() = default;
  ~ZvDialog_FileDialog() override = default;
  const char* GetClassName() const override { return "ZvDialog_FileDialog"; }

  // Loads the description, fills the fields and the list from the request
  // and joins the dialog stack. 1, or 0 (the caller releases the dialog).
  int Build(ZvHostSurface* host, ZvWidget* owner, const ZvFileDialogRequest& request);
  // Soft keys and escape; the rest as a dialog.
  int HandleEvent(ZvKeyEvent* event) override;
  void SetSoftKeys() override;

  // The file list from the folder field, the name field and the filter.
  void FillList();
  // A row of the file list chosen: a file answers OK, "(..)" goes up, a
  // folder is entered.
  void FileListChoice();
  void Up();
  void Ok();
  void Cancel();
  // The folder page: filled, shown (with the home button's flag) and
  // hidden; a choice there.
  void FillFolderList();
  void ShowFolderList(bool fromHome);
  void HideFolderList();
  void FolderListChoice();
  // The request copy with the chosen folder, name and full path, and the
  // result (1, 0 or -1).
  int32_t GetResult(ZvFileDialogRequest* request);

  const char* GetFolderText();
  const char* GetNameText();
  const char* GetFilterText();
  void SetFolderText(const char* text);
  void SetNameText(const char* text);
  ZvGadget_List* GetFileList() const { return fileList_; }
  ZvGadget_List* GetFolderList() const { return folderList_; }
  bool IsFolderPage() const;
  int32_t GetResultCode() const { return result_; }
  const char* GetDocumentsFolder() const { return documents_.c_str(); }

  static const char* const* BoundNames();
  static const ZvDialogAction* Actions();

 private:
  // What the folder list shows for a row.
  static const char* FolderRowText(ZvListPaintRecord* record);
  // Hands over to the host's own open or save dialog.
  void RunHostDialog();
  void SetPageVisible(bool files);

  ZvGadget* titleText_ = nullptr;
  ZvGadget* okGadget_ = nullptr;
  ZvGadget* cancelGadget_ = nullptr;
  ZvGadget* upButton_ = nullptr;
  ZvGadget* folderEdit_ = nullptr;
  ZvGadget_List* fileList_ = nullptr;
  ZvGadget* nameEdit_ = nullptr;
  ZvGadget* filterEdit_ = nullptr;
  ZvGadget_List* folderList_ = nullptr;
  ZvGadget* homeButton_ = nullptr;
  ZvGadget* refreshButton_ = nullptr;
  int32_t result_ = ZV_FILE_OK;
  ZvFileDialogRequest request_;
  std::string startFolder_;
  std::string secondFolder_;
  std::string documents_;
  std::vector<std::string> cards_;  // the storage cards' mount paths, as listed
  std::string platformRow_;  // the catalogue's text 16 ("" when absent)
  uint8_t folderListOpen_ = 0;
};

class ZvDialog_FolderSelectorDialog : public ZvDialog {
 public:
  ZvDialog_FolderSelectorDialog() = default;
  ~ZvDialog_FolderSelectorDialog() override = default;
  const char* GetClassName() const override { return "ZvDialog_FolderSelectorDialog"; }

  int Build(ZvHostSurface* host, ZvWidget* owner, const ZvFolderSelectorRequest& request);
  int HandleEvent(ZvKeyEvent* event) override;
  void SetSoftKeys() override;

  void Fill();
  void Finish(int32_t result);
  // The request copy with the chosen folder and index, and the result (1,
  // 0, or -999 without a selected row).
  int32_t GetResult(ZvFolderSelectorRequest* request);

  ZvGadget_List* GetList() const { return list_; }
  const char* GetDocumentsFolder() const { return documents_.c_str(); }

  static const char* const* BoundNames();
  static const ZvDialogAction* Actions();

 private:
  static const char* RowText(ZvListPaintRecord* record);

  ZvGadget* titleText_ = nullptr;
  ZvGadget* okGadget_ = nullptr;
  ZvGadget* cancelGadget_ = nullptr;
  ZvGadget_List* list_ = nullptr;
  int32_t result_ = 1;
  ZvFolderSelectorRequest request_;
  std::string documents_;
  std::vector<std::string> cards_;  // the storage cards' mount paths, as listed
};

// Build and run the dialogs as children of the host's root. The file
// dialog answers 1, 0 (also when it did not run) or -1, and 0 when it
// cannot be built; the folder selector 1, 0 or -999, and 0 when it cannot
// be built.
int32_t ZvRunFileDialog(ZvHostSurface* host, ZvWidget* owner, ZvFileDialogRequest* request);
int32_t ZvRunFolderSelectorDialog(ZvHostSurface* host, ZvWidget* owner,
                                  ZvFolderSelectorRequest* request);
