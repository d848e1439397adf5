/*
 * Stores a list of file paths in a small XML file and lets the user pick from it in a dialog.
 * ZvRunMruDialog builds the dialog, runs it and copies out the answer; gadget callbacks reach the
 * dialog through the context pointer handed to the loader. The dialog works directly on the
 * caller's MruList, so dropping or clearing entries there also changes that list and its file.
 * MruList compares the text it would write with held_ and writes only on a difference. Row n of
 * the gadget list stands for entry n, so both must change together.
 */
#include "gui/zv_mru_list.h"

#include <cstring>
#include <new>

#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_load.h"
#include "foundation/zv_time.h"
#include "foundation/zv_xml.h"
#include "gui/ave_qel_host_menu.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"
#include "gui/zv_text_entry.h"
#include "mixer/kept_file.h"
#include "mixer/mix_document.h"
#include "mixer/qel_context.h"

namespace {

constexpr int32_t kEmptyListCode = ZV_KEY_TARGETED;  // 100000
constexpr const char* kEmptyCaption = "You have no files in the list.";
constexpr const char* kEmptyText = "Press the Open button to browse for a file to open!";
constexpr const char* kClearCaption = "Clear the file list?";
constexpr const char* kClearText = "Do you really want to clear the file list?";

// A dialog that was made but perhaps never attached goes the right way.
void Discard(ZvDialog* d) {
  // Build can fail before or after the dialog gains a reference count. While the count is still at
  // its uninitialised value there is no reference to give back, so the object is deleted directly.
  if (d->GetRefCount() == ZV_REF_UNINITIALISED) {
    delete d;
  } else {
    d->Release();
  }
}

// The result points into path and is valid only while that string lives unchanged. "/a/b.mix"
// gives "b.mix", and a path without a slash is returned whole.
const char* FileNameOf(const std::string& path) {
  const size_t at = path.rfind('/');
  return path.c_str() + (at == std::string::npos ? 0 : at + 1);
}

// The cast is the exact reverse of params.context = this in Build, so the context must stay a
// ZvDialog_MruDialog pointer and not one to a base class.
ZvDialog_MruDialog* DialogOf(void* c) { return static_cast<ZvDialog_MruDialog*>(c); }

int32_t MruOk(ZvGadget*, void* c, int32_t) {
  // OK answers with the selected entry, as choosing it does: a result of 1
  // always comes with a path.
  DialogOf(c)->EntryChosen();
  return 0;
}
int32_t MruCancel(ZvGadget*, void* c, int32_t) {
  DialogOf(c)->Finish(0);
  return 0;
}
int32_t MruBrowse(ZvGadget*, void* c, int32_t) {
  DialogOf(c)->Browse();
  return 0;
}
int32_t MruClear(ZvGadget*, void* c, int32_t) {
  DialogOf(c)->ClearList();
  return 0;
}
int32_t MruRow(ZvGadget*, void* c, int32_t code) {
  if (code == ZV_KEY_LIST_CHOSEN) DialogOf(c)->EntryChosen();
  return 0;
}

// Ties gadget names to their handlers; the null pair ends the table.
const ZvDialogAction kActions[] = {
    {"okbutton", MruOk},         {"cancelbutton", MruCancel}, {"browsebutton", MruBrowse},
    {"clearbutton", MruClear},   {"filelist", MruRow},        {nullptr, nullptr},
};
// The gadgets Build looks up by name; a name changed here must change there too.
const char* const kNames[] = {"cancelbutton", "filelist", "browsebutton", nullptr};

}  // namespace

// ---------------------------------------------------------------------------
// MruList

MruList::MruList(ZvContext* context, const char* fileName)
    : context_(context), fileName_(fileName ? fileName : "") {}

std::string MruList::FilePath() const {
  std::string root = ZvFile_GetStorageRoot().c_str();
  // Adds the separator only where it is lacking: "/data" and "/data/" both lead to "/data/" plus
  // the file name.
  if (root.empty() || root.back() != '/') root += '/';
  return root + fileName_;
}

std::string MruList::Format(const std::deque<std::string>& entries) {
  std::string out = "<?xml version=\"1.0\"?>\n<mrulist>\n";
  size_t n = 0;
  for (const std::string& e : entries) {
    // A path no document can hold (bytes that are not UTF-8) is not kept.
    if (e.empty() || !TonmeshXml_IsText(e)) continue;
    // Counted after the skip above, so a refused entry uses up no place. n is compared before it
    // grows: the 20th entry sees 19 and is written, the next one sees 20 and ends the loop.
    if (n++ == ZV_MRU_SAVED) break;
    out += "  <mru path=\"";
    out += ZvXml_Escape(e.c_str()).c_str();
    out += "\"></mru>\n";
  }
  out += "</mrulist>\n";
  return out;
}

std::vector<std::string> MruList::Parse(const char* text, size_t length) {
  std::vector<std::string> out;
  if (!text) return out;
  static const char kPath[] = "path=\"";
  const char* p = text;
  // The XML finders take 32-bit lengths, so a longer text is cut here before the casts below.
  size_t left = std::min<size_t>(length, INT32_MAX);
  // The bound counts elements looked at, including those whose path is refused.
  for (size_t n = 0; n < ZV_MRU_MAX_ELEMENTS && left > 0; ++n) {
    int32_t span = 0;
    const char* e = ZvXml_FindElementSpan(p, static_cast<int32_t>(left), "<mru", "</mru>", &span);
    if (!e || span <= 0) break;
    int32_t valueLength = 0;
    const char* v = ZvXml_FindValue(e, span, kPath, sizeof kPath - 1, &valueLength);
    if (v && valueLength > 0) {
      // Refused with its element: a value that is no text, or none once
      // read (a NUL first).
      std::string path = ZvXml_Unescape(v, valueLength).c_str();
      if (!path.empty() && TonmeshXml_IsText(path)) out.push_back(std::move(path));
    }
    // Steps past the whole element: one found 10 bytes after p with a span of 30 moves p by 40. As
    // span is positive here, each round makes progress.
    const size_t used = static_cast<size_t>(e - p) + static_cast<size_t>(span);
    if (used >= left) break;
    p += used;
    left -= used;
  }
  return out;
}

std::vector<std::string> MruList::Examine(std::string* why) {
  std::string text;
  // Sets state_ as well, which Save later consults to decide how the file may be replaced.
  state_ = TonmeshKept_Read(FilePath(), ZV_MRU_MAX_BYTES, "mrulist", &text, why);
  std::vector<std::string> paths;
  if (state_ == TonmeshKeptState::kRead) paths = Parse(text.data(), text.size());
  // Built from the parsed paths and not from the raw text, so differences in layout alone cause no
  // write. When nothing could be read it is the text of an empty list, so saving an empty list
  // over a missing file writes nothing.
  held_ = Format(std::deque<std::string>(paths.begin(), paths.end()));
  return paths;
}

void MruList::Load() {
  entries_.clear();
  loaded_ = true;
  if (!context_) return;
  std::string why;
  std::vector<std::string> paths = Examine(&why);
  if (state_ != TonmeshKeptState::kRead) {
    // A list that is there but cannot be read is the user's: said once,
    // and kept until a change has to be saved.
    if (!reported_) TonmeshKept_Report("recent-files list", FilePath(), state_, why);
    reported_ = true;
    return;
  }
  for (std::string& path : paths) {
    // Paths dropped here are still in held_. With three paths read and one gone, entries_ has two,
    // so the next Save sees a difference and writes the shorter list.
    ZvStat st;
    // A file that went away since is dropped.
    if (context_->fileSystem.Stat(path.c_str(), &st) == 0) entries_.push_back(std::move(path));
  }
}

ZvResult MruList::Save() {
  const std::string path = FilePath();
  // Examine fills state_ and held_ but leaves entries_ alone, so what is in memory is what gets
  // saved.
  if (!loaded_) {
    // What is there decides how it may be replaced.
    Examine(nullptr);
    loaded_ = true;
  }
  const std::string text = Format(entries_);
  // Unchanged: nothing is written (and a file that could not be read is
  // not moved aside for nothing).
  if (text == held_) return ZV_OK;
  if (state_ == TonmeshKeptState::kNotAFile) return ZV_ERR_ARG;
  // The state becomes kMissing as soon as the file is moved, so if a later step fails, the next
  // Save does not try to move it again.
  if (state_ == TonmeshKeptState::kUnreadable) {
    if (TonmeshKept_SetAside(path, nullptr) != 0) return ZV_ERR_ARG;
    state_ = TonmeshKeptState::kMissing;
  }
  if (ZvFile_CreateParentDirectories(path.c_str()) != 0) return ZV_ERR_ARG;
  if (TonmeshMix_WriteFileAtomic(path.c_str(), text.data(), text.size()) != ZV_OK)
    return ZV_ERR_ARG;
  // Updated only after the write succeeded; after a failure held_ still differs from the entries
  // and the next Save tries again.
  held_ = text;
  state_ = TonmeshKeptState::kRead;
  return ZV_OK;
}

// Drops every equal entry before inserting, so the path occurs once: a, b, c with c added becomes
// c, a, b. The length is not limited here; Format limits what reaches the file.
void MruList::MoveToFront(const std::string& path) {
  std::deque<std::string> kept;
  for (std::string& e : entries_) {
    if (e != path) kept.push_back(std::move(e));
  }
  entries_.clear();
  entries_.push_back(path);
  for (std::string& e : kept) entries_.push_back(std::move(e));
}

void MruList::Add(const char* path) {
  if (!path || !*path) return;
  // Without this, the first Add would save a list holding the new path alone in place of the
  // stored ones.
  if (!loaded_) Load();
  MoveToFront(path);
  Save();
}

void MruList::RemoveAt(size_t index) {
  // An index past the end is ignored.
  if (index < entries_.size()) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

// ---------------------------------------------------------------------------
// ZvDialog_MruDialog

const char* const* ZvDialog_MruDialog::BoundNames() { return kNames; }
const ZvDialogAction* ZvDialog_MruDialog::Actions() { return kActions; }

int ZvDialog_MruDialog::Build(ZvHostSurface* host, ZvWidget* owner,
                              const ZvFileDialogRequest& request, MruList* list) {
  list_ = list;
  result_ = 0;
  ZvDialogParams params;
  params.path = ZV_MRU_DIALOG_XML;
  params.actions = kActions;
  params.context = this;
  if (!LoadGuiXml(host, owner, nullptr, &params)) return 0;
  request_ = request;
  cancelGadget_ = FindGadget("cancelbutton");
  fileList_ = dynamic_cast<ZvGadget_List*>(FindGadget("filelist"));
  browseButton_ = FindGadget("browsebutton");
  if (!fileList_ || !list_) return 0;
  fileList_->SetProperty(ZV_LIST_STOP_AT_ENDS, 1);
  // Replaces the entries in memory with those of the file, so the rows added below match what is
  // stored now.
  list_->Load();
  fileList_->FreezeUpdates();
  for (const std::string& e : list_->Entries()) fileList_->AddItem(FileNameOf(e), ZV_LIST_APPEND);
  fileList_->ThawUpdates();
  if (browseButton_) SetFocus(browseButton_);
  if (list_->Entries().empty()) {
    // Said once the dialog is up, not while it is being built.
    auto* e = new (std::nothrow) ZvKeyEvent;
    if (e) {
      e->keyCode = kEmptyListCode;
      e->target = this;
      e->deliveryTime = ZvTime_NowMs() + 1;
      host->QueueEvent(e);
    }
  }
  JoinDialogStack();
  SetSoftKeys();
  return 1;
}

void ZvDialog_MruDialog::SetSoftKeys() { ZvSetCancelSoftKey(this); }

// Uses the application's dialogs where the host has them, else the built-in message box with this
// dialog as owner.
int32_t ZvDialog_MruDialog::Ask(const char* caption, const char* text, uint32_t flags) {
  QelContext* qel = AppContextOf(GetHost());
  if (qel && qel->hostDialogs) return qel->hostDialogs->MessageBox(caption, text, flags);
  return ZvMessageBoxImpl(nullptr, this, caption, text, flags);
}

void ZvDialog_MruDialog::ShowEmptyMessage() {
  Ask(kEmptyCaption, kEmptyText, 0);
  if (browseButton_) SetFocus(browseButton_);
}

void ZvDialog_MruDialog::EntryChosen() {
  if (!fileList_ || !list_) return;
  const int32_t sel = fileList_->GetSelectedIndex();
  // Nothing selected, or a row without an entry, leaves the dialog open.
  if (sel < 0 || static_cast<size_t>(sel) >= list_->Entries().size()) return;
  const std::string path = list_->Entries()[static_cast<size_t>(sel)];
  ZvGuiAdaptor* a = GetHost() ? GetHost()->GetGuiAdaptor() : nullptr;
  ZvContext* zv = a ? a->GetResources() : nullptr;
  ZvStat st;
  if (!zv || zv->fileSystem.Stat(path.c_str(), &st) != 0) {
    // Gone since the list was loaded: it leaves the list and the file.
    list_->RemoveAt(static_cast<size_t>(sel));
    list_->Save();
    fileList_->RemoveItem(sel);
    return;
  }
  // A path the request cannot hold is no answer.
  if (!ZvFileDialog_SetField(request_.fullPath, path.c_str())) return;
  const size_t at = path.rfind('/');
  if (at != std::string::npos) {
    // "/a/b.mix" splits into "/a" and "b.mix". For "/b.mix" the slash is at 0 and the part before
    // it is empty, so the folder is given as "/".
    ZvFileDialog_SetField(request_.folder, at == 0 ? "/" : path.substr(0, at).c_str());
    ZvFileDialog_SetField(request_.fileName, path.c_str() + at + 1);
  }
  Finish(1);
}

void ZvDialog_MruDialog::Browse() {
  // Only a file the file dialog accepted is an answer (not one it refused).
  if (ZvRunFileDialog(GetHost(), this, &request_) == ZV_FILE_OK) Finish(1);
}

void ZvDialog_MruDialog::ClearList() {
  // Flag 1 asks the question, and only an answer of 1 clears the list; anything else leaves list
  // and file as they are.
  if (!list_ || Ask(kClearCaption, kClearText, 1) != 1) return;
  list_->Clear();
  list_->Save();
  if (fileList_) fileList_->Clear();
}

void ZvDialog_MruDialog::Finish(int32_t result) {
  // Stored before closing, because GetResult reads it once the run has ended.
  result_ = result;
  Close();
}

int ZvDialog_MruDialog::HandleEvent(ZvKeyEvent* event) {
  switch (event->keyCode) {
    case ZV_KEY_ESCAPE:
    case ZV_KEY_SOFT_CANCEL:
      Finish(0);
      return 1;
    case kEmptyListCode:
      ShowEmptyMessage();
      return 1;
    default:
      return ZvDialog::HandleEvent(event);
  }
}

int32_t ZvDialog_MruDialog::GetResult(ZvFileDialogRequest* request) {
  if (request) *request = request_;
  return result_;
}

// The caller must set request->size beforehand, or the answer is 0. The dialog works on a copy, so
// the caller's request is untouched unless the dialog ran; after a cancelled run the copy is still
// written back.
int32_t ZvRunMruDialog(ZvHostSurface* host, ZvWidget* owner, ZvFileDialogRequest* request,
                       MruList* list) {
  if (!host || !request || !list || request->size != ZV_FILE_DIALOG_REQUEST_SIZE) return 0;
  auto* d = new (std::nothrow) ZvDialog_MruDialog;
  if (!d) return 0;
  if (!d->Build(host, owner, *request, list)) {
    Discard(d);
    return 0;
  }
  int32_t result = 0;
  // The answer lives in the dialog and must be fetched before Release.
  if (d->RunAsChildOfRoot()) result = d->GetResult(request);
  d->Release();
  return result;
}
