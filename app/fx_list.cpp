// The FX slot: the editor of a slot's chain (OpenFxSlotEditor) and the
// effects list (screen 4) of the chain files in the effects folder, with
// rows to bypass the slot, clear it, and copy or delete chain files.

#include <cstring>
#include <new>

#include "app/tonmesh_app.h"
#include "app/tonmesh_names.h"
#include "foundation/zv_file.h"
#include "gui/zv_gadget_list.h"

namespace {

// Ids handed to GetText. The order of the rows on screen comes from ShowFxList, not from these
// values.
enum FxListText : int32_t {
  kTextSlotOn = 1121,
  kTextSlotBypassed = 1122,
  kTextMore = 505,
  kTextFewer = 506,
  kTextClear = 45,
  kTextSaveMode = 507,
  kTextDeleteMode = 508,
  kTextEditorsOn = 1155,
  kTextEditorsOff = 1156,
  kTextChooseCopy = 509,
  kTextChooseDelete = 510,
  kTextCopyName = 511,
  kTextTitle = 61,
};

// Fits QelIsFxmFile to the callback that FillFromFolder takes; the context goes unused, so a row
// depends on the file's name alone.
int32_t FxmFilter(void*, const char* name) { return QelIsFxmFile(name); }

}  // namespace

// Returns the open editor, or null when none could be opened. The old editor is destroyed first,
// so its dialogs are closed before the new one reads the slot.
FxSlotEditor* QelAppTonmeshCoreScreens::OpenFxSlotEditor(TonmeshFxHolder* holder, int32_t value) {
  fxSlotEditor_.reset();
  // A cell's chain is edited over the mixer; the capture's chain over the
  // take screen it was opened from, which it goes back to.
  if (currentList_ && screen_.load() != TONMESH_SCREEN_MIXER && holder != &captureFx_)
    ReturnFromList();
  std::unique_ptr<FxSlotEditor> e(new (std::nothrow) FxSlotEditor(
      this, selColumn_.load(), selRow_.load(), holder, value));
  // The constructor has already tried to open a dialog, and a nonzero result means that none is
  // up. Such an editor is dropped here and fxSlotEditor_ stays empty.
  if (e && e->Result() == 0) fxSlotEditor_ = std::move(e);
  UpdateSoftKeys();
  return fxSlotEditor_.get();
}

// Neither commits nor restores: the slot keeps whatever the edits had applied so far.
void QelAppTonmeshCoreScreens::CloseFxSlotEditor() {
  fxSlotEditor_.reset();
  FocusCurrentList();
  Invalidate(0);
}

// Fills the list with header rows followed by chain files, then picks the selected row.
// OnFxListRow reads rows by position, so both must change together: in plain mode there are 2
// headers, or 6 when advanced is on, and in copy or delete mode there is 1. With advanced on, the
// first file is therefore row 6.
ZvResult QelAppTonmeshCoreScreens::ShowFxList(const char* select) {
  ListList* list = ListOfScreen(TONMESH_SCREEN_FX_LIST);
  if (!list) return ZV_ERR_ARG;
  if (screen_.load() != TONMESH_SCREEN_FX_LIST) {
    // The cell is taken only on entering the screen, so a refill keeps working on the same slot
    // even if the selection has moved meanwhile.
    if (!fxList_.holder) {
      fxList_.column = selColumn_.load();
      fxList_.row = selRow_.load();
    }
    SetScreen(TONMESH_SCREEN_FX_LIST);
  }
  std::vector<std::string> headers;
  const int32_t chain = fxList_.holder ? -1 : ChainIndexOf(fxList_.column, fxList_.row);
  const int32_t flag = fxList_.holder ? fxList_.holder->flag : ChainBypassed(chain);
  if (fxList_.mode == 1) {
    headers.push_back(GetText(kTextChooseCopy));
  } else if (fxList_.mode == 2) {
    headers.push_back(GetText(kTextChooseDelete));
  } else {
    headers.push_back(GetText(flag == 1 ? kTextSlotBypassed : kTextSlotOn));
    if (!fxList_.advanced) {
      headers.push_back(GetText(kTextMore));
    } else {
      // These become rows 1 to 4 and the editors switch row 5, the numbers OnFxListRow tests.
      for (int32_t id : {kTextFewer, kTextClear, kTextSaveMode, kTextDeleteMode})
        headers.push_back(GetText(id));
      headers.push_back(GetText(fxRestrictedEditor_ ? kTextEditorsOn : kTextEditorsOff));
    }
  }
  std::vector<const char*> rows;
  // The pointers borrow the strings in headers, which must not change until the list is filled;
  // the null ends the array.
  for (const std::string& h : headers) rows.push_back(h.c_str());
  rows.push_back(nullptr);
  BeginListUpdate();
  list->FillFromFolder(GetFxFolder(), FxmFilter, this, rows.data(),
                       LISTLIST_FORCE | LISTLIST_NO_PARENT | LISTLIST_NO_FOLDERS);
  bool found = false;
  if (select && *select && select[0] != '<') found = list->FindRow(select, 0) >= 0;
  // Otherwise the chain the slot holds now is the row shown selected, so
  // the list opens on what plays.
  const std::string current = fxList_.mode != 0 ? std::string() : CurrentFxChainName();
  // Starts past the headers so that a header's text can't be taken for a chain of the same name.
  // The first matching file wins.
  for (int32_t r = static_cast<int32_t>(headers.size());
       !found && !current.empty() && r < list->GetRowCount(); ++r) {
    const char* row = list->GetItemText(r);
    if (!row || TonmeshName_FileStem(row) != current) continue;
    list->SelectIndex(r, 0);
    found = true;
  }
  if (!found) list->SelectIndex(static_cast<int32_t>(headers.size()), 0);
  EndListUpdate();
  FocusCurrentList();
  return ZV_OK;
}

std::string QelAppTonmeshCoreScreens::FxListTitle() {
  // A track's chain is titled with the track's name; the main chain and the
  // holders' with what the list is.
  const int32_t chain = fxList_.holder ? -1 : ChainIndexOf(fxList_.column, fxList_.row);
  if (chain > 0 && skin_) {
    const std::vector<TonmeshSkinTrack>& tracks = skin_->Tracks();
    // Chain numbers run one ahead of the tracks: chain 3 reads tracks[2].
    const size_t t = static_cast<size_t>(chain - 1);
    if (t < tracks.size() && !tracks[t].label.empty()) return tracks[t].label;
  }
  return GetText(kTextTitle);
}

// Returns a copy made under textLock_, so the caller never holds a reference to a label that may
// change. An index out of range gives an empty string.
std::string QelAppTonmeshCoreScreens::ChainLabel(int32_t chain) {
  std::lock_guard<std::mutex> g(textLock_);
  return chain >= 0 && static_cast<size_t>(chain) < chainLabels_.size()
             ? chainLabels_[static_cast<size_t>(chain)]
             : std::string();
}

// A holder's text that starts with '<' is the chain itself and has no file name, so the result is
// empty and ShowFxList falls back to the first row after the headers.
std::string QelAppTonmeshCoreScreens::CurrentFxChainName() {
  if (fxList_.holder) {
    const std::string& text = fxList_.holder->text;
    return text.empty() || text[0] == '<' ? std::string() : TonmeshName_FileStem(text);
  }
  const int32_t chain = ChainIndexOf(fxList_.column, fxList_.row);
  return chain >= 0 && static_cast<size_t>(chain) < glue_.chainName.size()
             ? glue_.chainName[static_cast<size_t>(chain)]
             : std::string();
}

// Acts on the chosen row. Returning 0 keeps the list open; the other values come from
// ReturnToMixerAfterSlot.
int32_t QelAppTonmeshCoreScreens::OnFxListRow() {
  ListList* list = ListOfScreen(TONMESH_SCREEN_FX_LIST);
  if (!list) return 0;
  const int32_t row = list->GetSelectedIndex();
  const char* selected = list->GetSelectedText();
  // Copied now, because ShowFxList and the dialogs below may replace the row this text belongs to.
  const std::string path = selected ? selected : "";
  const int32_t headerCount = static_cast<int32_t>(list->Headers().size());
  const int32_t chain = fxList_.holder ? -1 : ChainIndexOf(fxList_.column, fxList_.row);
  if (row < 0) return 0;
  // Save and delete modes: row 0 leaves the mode.
  if (fxList_.mode != 0) {
    const int32_t mode = fxList_.mode;
    if (row < headerCount) {
      fxList_.mode = 0;
      ShowFxList(nullptr);
      return 0;
    }
    if (mode == 1) {
      std::string name = TonmeshName_FileStem(path);
      // A cancelled entry leaves copy mode on, so another file can be picked at once.
      // SaveFxChainAs gets the source path through fxListChosen_.
      if (TextEntry(GetText(kTextCopyName), &name)) {
        fxListChosen_ = path;
        SaveFxChainAs(name.c_str());
      }
      return 0;
    }
    // The mode stays 2 after a delete, so several files can be removed in turn; row 0 ends it.
    glue_.DeleteFileConfirmed(path.c_str());
    ShowFxList(nullptr);
    return 0;
  }
  if (row == 0) {
    // The slot's state: bypassed (1) or heard (0).
    int32_t flag;
    if (fxList_.holder) {
      flag = fxList_.holder->flag = fxList_.holder->flag == 1 ? 0 : 1;
    } else if (chain >= 0) {
      flag = ChainBypassed(chain) == 1 ? 0 : 1;
      SetChainBypassed(chain, flag);
    } else {
      return 0;
    }
    // Only this row's text changes, which spares reading the folder again.
    list->SetRowText(0, GetText(flag == 1 ? kTextSlotBypassed : kTextSlotOn));
    Invalidate(0);
    return 0;  // the list stays
  }
  if (row == 1) {
    fxList_.advanced ^= 1;
    ShowFxList(nullptr);
    return 0;
  }
  if (fxList_.advanced && row < headerCount) {
    // An empty text means no chain, so this row empties the slot.
    if (row == 2) {
      SetFxSlotText("");
      return ReturnToMixerAfterSlot(chain);
    }
    // Row 3 starts copy mode (1), row 4 delete mode (2). Row 5 touches neither and only flips the
    // editor choice.
    if (row == 3 || row == 4) fxList_.mode = row == 3 ? 1 : 2;
    if (row == 5) fxRestrictedEditor_ ^= 1;
    ShowFxList(nullptr);
    return 0;
  }
  // A chain file: the slot plays it.
  if (path.empty() || path[0] == '(') return 0;
  SetFxSlotText(path);
  return ReturnToMixerAfterSlot(chain);
}

// A holder's chain is rebuilt at once. A cell's text is only stored here and takes effect when
// ReturnToMixerAfterSlot applies the cell.
void QelAppTonmeshCoreScreens::SetFxSlotText(const std::string& text) {
  if (fxList_.holder) {
    fxList_.holder->text = text;
    FxSlot_ApplyHolder(this, fxList_.holder);
    return;
  }
  const int32_t chain = ChainIndexOf(fxList_.column, fxList_.row);
  if (chain >= 0 && static_cast<size_t>(chain) < glue_.chainText.size())
    glue_.chainText[static_cast<size_t>(chain)] = text;
}

// Without a chain index there is no cell to apply, as for a holder, whose chain SetFxSlotText has
// already handled; the result is then 2 instead of 1.
int32_t QelAppTonmeshCoreScreens::ReturnToMixerAfterSlot(int32_t chain) {
  if (chain < 0) return 2;
  // A chain chosen (or the slot cleared) is heard: the choice is what the
  // person wants to hear, as opening its editor is.
  ApplyFxCell(fxList_.column, fxList_.row, 1);
  Invalidate(0);
  return 1;
}

// An index out of range reads as 0, a slot that is heard.
int32_t QelAppTonmeshCoreScreens::ChainBypassed(int32_t chain) {
  ZvMutexLock lock(engine_.appLock);
  return chain >= 0 && static_cast<size_t>(chain) < engine_.chainBypass.size()
             ? engine_.chainBypass[static_cast<size_t>(chain)]
             : 0;
}

void QelAppTonmeshCoreScreens::SetChainBypassed(int32_t chain, int32_t bypassed) {
  {
    // The inner scope lets go of appLock before the repaint is asked for.
    ZvMutexLock lock(engine_.appLock);
    if (chain < 0 || static_cast<size_t>(chain) >= engine_.chainBypass.size()) return;
    engine_.chainBypass[static_cast<size_t>(chain)] = bypassed;
  }
  Invalidate(0);
}

// Copies the chosen file within its own folder: "fx/Warm.fxm" with the name "Soft" gives "fx/" +
// "Soft" + ".fxm".
ZvResult QelAppTonmeshCoreScreens::SaveFxChainAs(const char* name) {
  const std::string chosen = fxListChosen_;
  // The name as typed, before the chain file's extension is added.
  if (!CheckTypedName(name ? name : "")) return ZV_ERR_ARG;
  if (chosen.empty() || chosen.find("..") != std::string::npos) {
    glue_.ShowMessage(TONMESH_MSG_SAVE_FAILED_TEXT, TONMESH_MSG_SAVE_FAILED_TITLE);
    return ZV_ERR_ARG;
  }
  const size_t slash = chosen.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : chosen.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
  // Searched in the file part alone, so a dot in a folder's name is not taken for the extension.
  const size_t dot = file.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : file.substr(dot);
  const std::string target = folder + name + extension;
  const ZvResult r = glue_.CopyFileToFolder(chosen.c_str(), target.c_str(), 0);
  // Copy mode ends even when the copy fails; the new file's row isn't found then, and the list
  // opens on the current chain instead.
  fxList_.mode = 0;
  ShowFxList(target.c_str());
  return r;
}

void QelAppTonmeshCoreScreens::InstallFxScreens() {
  fxSlotOpener = [this](int32_t column, int32_t row) {
    // Stored first, because OpenFxSlotEditor reads the cell from these two.
    selColumn_.store(column);
    selRow_.store(row);
    OpenFxSlotEditor(nullptr, 0);
  };
  fxSlotCloser = [this]() { CloseFxSlotEditor(); };
  auto showList = [this]() -> int32_t {
    // With no holder, ShowFxList takes the selected cell as its slot.
    fxList_.holder = nullptr;
    fxList_.mode = 0;
    ShowFxList(nullptr);
    return 0;
  };
  SetKindAction(TONMESH_KIND_MAIN_CHAIN, showList);
  SetKindAction(TONMESH_KIND_TRACK_CHAIN, showList);
  TonmeshScreenHandler h;
  h.itemChosen = [this]() { return OnFxListRow(); };
  // Otherwise the list could open again still in delete mode.
  h.leave = [this](int32_t) { fxList_.mode = 0; };
  SetScreenHandler(TONMESH_SCREEN_FX_LIST, h);
}
