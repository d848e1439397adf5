#pragma once
// MruList keeps the paths of recently used files, newest first, in an XML
// file below the storage root; the application context holds two (mixes
// and synth pieces). ZvDialog_MruDialog shows such a list and lets the user
// open an entry, browse for another file with the file dialog, or clear the
// list.
//
// The file is written whole, to a temporary file renamed over the old one,
// and is exactly
//
//   <?xml version="1.0"?>
//   <mrulist>
//     <mru path="/a/b.tonmesh"></mru>      (the newest 20, newest first)
//   </mrulist>
//
// with &, <, >, " and ' of a path written as entities. Reading takes each
// element from "<mru" to "</mru>" with a path attribute (the five entities
// decoded) whose file still exists; everything else is ignored. A file that
// is there but cannot be read (too large, not text, cut short, not a
// regular file) is the user's: it is named once on stderr and kept, and
// moved aside to "mru.xml.bad" only when a change must be saved.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "gui/zv_dialog.h"
#include "gui/zv_file_dialog.h"
#include "mixer/kept_file.h"
#include "mixer/qel_host_services.h"

class ZvContext;
class ZvGadget_List;

constexpr const char* ZV_MRU_DIALOG_XML = "corvastrelle/gadgets/mrudialog/gui.xml";
// The entries a file keeps.
constexpr size_t ZV_MRU_SAVED = 20;
// The elements a load looks at: a longer file is not read further.
constexpr size_t ZV_MRU_MAX_ELEMENTS = 1000;
// The largest file read (20 entries of the longest paths fit many times).
constexpr uint32_t ZV_MRU_MAX_BYTES = 1u << 20;

class MruList : public QelRecentList {
 public:
  // fileName is relative to the storage root.
  MruList(ZvContext* context, const char* fileName);
  ~MruList() override = default;

  const char* Path() const override { return fileName_.c_str(); }
  // The file: the storage root, "/" and the file name.
  std::string FilePath() const;

  // Replaces the entries with those of the file whose paths still exist
  // (none when the file cannot be read).
  void Load() override;
  // Writes the file when what it holds changed since it was read or last
  // written (a missing file holds no entries); ZV_OK, or ZV_ERR_ARG when it
  // cannot be written (the old file is kept).
  ZvResult Save();
  // Moves or inserts path at the front (exact comparison) and saves.
  void Add(const char* path) override;
  // Removes one entry, or all; the caller saves.
  void RemoveAt(size_t index);
  void Clear() { entries_.clear(); }

  const std::deque<std::string>& Entries() const { return entries_; }

  // The file's text for entries (the first 20 that a document can hold: a
  // path that is not UTF-8 text is left out).
  static std::string Format(const std::deque<std::string>& entries);
  // The paths of a file's text in order, before the existence check (at
  // most ZV_MRU_MAX_ELEMENTS elements are looked at). An element whose path
  // is no text is refused, so what Format writes reads back the same.
  static std::vector<std::string> Parse(const char* text, size_t length);

 private:
  ZvContext* context_;
  std::string fileName_;
  void MoveToFront(const std::string& path);

  // Reads the file: its state, what it holds (held_) and its paths.
  std::vector<std::string> Examine(std::string* why);

  std::deque<std::string> entries_;
  // The file's text as Format gives what the file holds: Save writes only
  // a list that differs.
  std::string held_;
  bool loaded_ = false;
  bool reported_ = false;
  TonmeshKeptState state_ = TonmeshKeptState::kMissing;
};

class ZvDialog_MruDialog : public ZvDialog {
 public:
  ZvDialog_MruDialog() = default;
  ~ZvDialog_MruDialog() override = default;
  const char* GetClassName() const override { return "ZvDialog_MruDialog"; }

  // Loads the description, reloads the list from its file and shows its
  // entries by file name; an empty list says so once the dialog shows.
  // 1, or 0 (the caller releases the dialog).
  int Build(ZvHostSurface* host, ZvWidget* owner, const ZvFileDialogRequest& request,
            MruList* list);
  // Cancel keys, and the empty-list message (code 100000).
  int HandleEvent(ZvKeyEvent* event) override;
  void SetSoftKeys() override;

  // The selected entry: gone from disk, it leaves the list; else it is the
  // answer.
  void EntryChosen();
  // The file dialog over the request; a file chosen there is the answer.
  void Browse();
  // After the user's yes: no entries, and the file saved empty.
  void ClearList();
  void ShowEmptyMessage();
  void Finish(int32_t result);
  // The request copy (the chosen path in its full-path field) and the result.
  int32_t GetResult(ZvFileDialogRequest* request);

  ZvGadget_List* GetFileList() const { return fileList_; }
  ZvGadget* GetBrowseButton() const { return browseButton_; }

  static const char* const* BoundNames();
  static const ZvDialogAction* Actions();

 private:
  // A question or a notice through the application context's dialogs.
  int32_t Ask(const char* caption, const char* text, uint32_t flags);

  MruList* list_ = nullptr;
  ZvGadget* cancelGadget_ = nullptr;
  ZvGadget_List* fileList_ = nullptr;
  ZvGadget* browseButton_ = nullptr;
  ZvFileDialogRequest request_;
  int32_t result_ = 0;
};

// Builds and runs the dialog as a child of the host's root: 1 with the
// chosen file in the request's full-path field, 0 when cancelled, not run
// or not built.
int32_t ZvRunMruDialog(ZvHostSurface* host, ZvWidget* owner, ZvFileDialogRequest* request,
                       MruList* list);
