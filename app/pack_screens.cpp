// The pack screens and the cells' content list: the pack list (screen 7)
// and the choice of a pack, the pack screen (8) with its key, tempo and
// apply rows, the permission checks packs impose with their messages, the
// content list of a cell (screen 1) with its header rows and file modes, the
// cell action screen (9) with the actions it arms, randomising and
// reloading the grid's cells.

#include <algorithm>
#include <cstring>

#include "app/tonmesh_app.h"
#include "app/tonmesh_names.h"
#include "app/tonmesh_text_format.h"
#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_time.h"
#include "gui/zv_gadget_list.h"
#include "mixer/qel_context.h"

namespace {

// Text ids handed to GetText. The pack screen tells its rows apart by their first character, so
// text 175 has to begin with '[' and texts 173 and 174 with '<' for OnPackScreenRow to act on
// them.
enum : int32_t {
  kPackApply = 175,
  kPackKey = 173,
  kPackKeyPrefix = 176,
  kPackTempo = 174,
  kContentClear = 454,
  kContentMore = 455,
  kContentFewer = 462,
  kContentBrowse = 499,
  kContentRandom = 460,
  kContentRecord = 461,
  kContentStart = 561,
  kContentFlag1Off = 1150,
  kContentFlag1On = 1151,
  kContentFlag2Off = 1152,
  kContentFlag2On = 1153,
  kContentOption = 528,
  kCopyPrompt = 521,
};

// The cell action rows: command and label.
const int32_t kCellActions[][2] = {{1, 263}, {4, 264}, {5, 265}, {3, 269}, {2, 268},
                                   {6, 266}, {7, 267}, {8, 262}, {10, 270}};

// Tells rows that name no file, such as "(folder)", "[NONE]" or "<...>", from file rows by their
// first character. Null and empty texts count as special too, so callers can pass a row's text on
// unchecked.
bool IsSpecialRow(const char* t) {
  return !t || !*t || std::strchr("([<+-", t[0]) != nullptr;
}

// Files of the content list: what the content filter admits and whose name
// can stand in the texts rows are written into.
int32_t ContentFilter(void* context, const char* name) {
  // The context is the glue object that FillContentList and ContentFiles pass in. Without one, the
  // name check alone decides.
  auto* glue = static_cast<QelAppTonmeshCoreGlue*>(context);
  if (!name || !TonmeshName_IsSafe(name, std::strlen(name))) return 0;
  return glue ? glue->FilterContentFile(name) : 1;
}

int32_t FolderFilter(void*, const char* path) { return QelIsPackFolderShown(path) ? 1 : 0; }

std::string AfterSlash(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The cell's words the render reads change under the application lock.
void QelAppTonmeshCoreScreens::SetCellSpecial(TonmeshGridCell* cell, int32_t special) {
  if (!cell) return;
  ZvMutexLock lock(engine_.appLock);
  cell->content.specialKind = special;
}

bool QelIsPackFolderShown(const char* path) {
  if (!path) return false;
  const std::string p = path;
  // The "/x" makes the path look like that of something inside the folder, so the pack is found
  // for the pack's own folder as well. With a pack "foo", a path ending in "/foo/messages" is
  // hidden in any letter case, while "foo/kits/messages" stays shown.
  const std::string folder = TonmeshMix_PackOfPath(p + "/x");
  if (folder.empty()) return true;
  // "<...>/paks/<pack>/messages" holds the pack's catalogue, not content.
  const std::string tail = "/" + folder + "/messages";
  // The length is compared first, as the pointer arithmetic would otherwise start before the
  // string when the path is shorter than the tail.
  return !(p.size() >= tail.size() &&
           ZvFile_CompareNoCase(p.c_str() + p.size() - tail.size(), tail.c_str()) == 0);
}

// Connects the pack rules, the list screens and the cell operation to this object. The handlers
// capture this, so none of them may be called after the object is gone.
void QelAppTonmeshCoreScreens::InstallPackScreens() {
  packs_.contentCheck = [this](const char* path) { return CheckContentAllowed(path, 1); };
  packs_.recordingCheck = [this](int32_t report) { return CheckPacksAllowRecording(report); };
  packs_.savingCheck = [this](int32_t report) { return CheckPacksAllowSaving(report); };

  TonmeshScreenHandler content;
  content.itemChosen = [this]() { return OnContentRow(); };
  content.rowOperation = [this](int32_t step) { return DispatchContentRow(step); };
  SetScreenHandler(TONMESH_SCREEN_CONTENT, std::move(content));

  TonmeshScreenHandler packList;
  packList.itemChosen = [this]() { return OnPackChosen(); };
  SetScreenHandler(TONMESH_SCREEN_PACKS, std::move(packList));

  TonmeshScreenHandler pack;
  // Choosing a row arrives as step 0, which lets OnPackScreenRow work out a direction itself,
  // while a row operation brings its own step.
  pack.itemChosen = [this]() { return OnPackScreenRow(0); };
  pack.rowOperation = [this](int32_t step) { return OnPackScreenRow(step); };
  SetScreenHandler(TONMESH_SCREEN_PACK, std::move(pack));

  TonmeshScreenHandler actions;
  actions.itemChosen = [this]() { return OnCellActionRow(); };
  actions.back = [this]() { ClearCellAction(); };
  SetScreenHandler(TONMESH_SCREEN_CELL_ACTIONS, std::move(actions));

  SetKindAction(TONMESH_KIND_PACK, [this]() {
    ShowPackScreen();
    return 0;
  });
  SetKindAction(TONMESH_KIND_CELL_ACTIONS, [this]() {
    // The same key works both ways: it drops an action that is armed, and opens the list of
    // actions when none is.
    if (operationMode_.load() != 0) {
      ClearCellAction();
      Invalidate(0);
    } else {
      ShowCellActionList();
    }
    return 0;
  });
  operationHook = [this](int32_t mode, int32_t column, int32_t row) {
    return ApplyCellAction(mode, column, row);
  };
}

// ---------------------------------------------------------------------------
// Permission checks

TonmeshPackCheckState QelAppTonmeshCoreScreens::PackCheckState() {
  // Takes a fresh snapshot of the mix and the switches for each check, so a rule is judged against
  // the present key, tempo and recording state. With no current pack, currentFolder keeps its
  // default.
  TonmeshPackCheckState s;
  if (const TonmeshPakRecord* p = packs_.Current()) s.currentFolder = p->folder;
  s.mixRoot = glue_.rootKey;
  s.mixTempo = engine_.tempo.tempo;
  // The conditional binds last, so an open stream or a set busy flag is enough to give 1.
  s.recording = glue_.rec.stream.get() != nullptr || glue_.rec.busy ? 1 : 0;
  s.contentEnabled = packContentEnabled_;
  s.recordingEnabled = recordingEnabled_;
  s.savingEnabled = savingEnabled_;
  return s;
}

void QelAppTonmeshCoreScreens::ShowPackMessage(int32_t id) {
  MessageBox(GetText(TONMESH_PAK_MSG_CAPTION), GetText(id), 0);
}

// TonmeshPak_CheckContent answers 0 for allowed content and otherwise the id of the message that
// explains the refusal. With show at 0 the refusal is silent, which RandomiseCells relies on while
// it goes through many cells.
ZvResult QelAppTonmeshCoreScreens::CheckContentAllowed(const char* path, int32_t show) {
  int32_t notSavable = 0;
  const int32_t id = TonmeshPak_CheckContent(packs_, PackCheckState(), path, &notSavable);
  if (id != 0) {
    if (show) ShowPackMessage(id);
    return ZV_ERR_ARG;
  }
  // Content can be allowed and still be barred from saving. This function sets the mark but does
  // not clear it, and a refused path leaves it untouched.
  if (notSavable) recordingNotSavable_ = 1;
  return ZV_OK;
}

// Copies the texts out while holding the application lock, so the pack checks and a possible
// message box run after it is released. Cells in a special state are left out, as their text is
// not what they play.
std::vector<std::string> QelAppTonmeshCoreScreens::TrackCellTexts() {
  std::vector<std::string> texts;
  const TonmeshGridLayout* l = engine_.GridLayout();
  ZvMutexLock lock(engine_.appLock);
  for (int32_t r = 0; r < l->rows; ++r) {
    for (int32_t c = 0; c < l->columns; ++c) {
      const TonmeshGridCell* cell = engine_.GetCell(c, r);
      if (!cell || cell->kind != TONMESH_KIND_FILE || cell->content.specialKind != 0) continue;
      if (!cell->content.text.empty()) texts.push_back(cell->content.text);
    }
  }
  return texts;
}

ZvResult QelAppTonmeshCoreScreens::CheckPacksAllowRecording(int32_t show) {
  // A nonzero id is the message to show, and the result is an error whether or not it is shown.
  const int32_t id = TonmeshPak_CheckCells(packs_, PackCheckState(), TrackCellTexts(), 0);
  if (id != 0 && show) ShowPackMessage(id);
  return id == 0 ? ZV_OK : ZV_ERR_ARG;
}

ZvResult QelAppTonmeshCoreScreens::CheckPacksAllowSaving(int32_t show) {
  // The final 1 asks about saving, where CheckPacksAllowRecording passes 0 for the same cells.
  const int32_t id = TonmeshPak_CheckCells(packs_, PackCheckState(), TrackCellTexts(), 1);
  if (id != 0 && show) ShowPackMessage(id);
  return id == 0 ? ZV_OK : ZV_ERR_ARG;
}

// ---------------------------------------------------------------------------
// The pack list

void QelAppTonmeshCoreScreens::ShowPackListFromMenu() {
  const TonmeshGridLayout* l = engine_.GridLayout();
  SetSelection(l->firstTrackCellX, l->firstTrackCellY);
  ShowPackList();
}

// Fills packRows_, which maps each list row to an index in the pack records, and OnPackChosen
// reads the choice back through it. With records B, a hidden one and A, packRows_ becomes {2, 0},
// so row 0 stands for record 2.
void QelAppTonmeshCoreScreens::ShowPackList() {
  SetScreen(TONMESH_SCREEN_PACKS);
  ListList* list = ListOfScreen(TONMESH_SCREEN_PACKS);
  if (!list) return;
  packRows_.clear();
  // In the order of the rows' texts (the display names), whatever order
  // the folders were found in.
  const std::vector<TonmeshPakRecord>& records = packs_.Records();
  for (size_t i = 0; i < records.size(); ++i)
    if (!records[i].hidden) packRows_.push_back(static_cast<int32_t>(i));
  // The comparison ignores case, and the stable sort keeps packs with equal row texts in the order
  // of their records.
  std::stable_sort(packRows_.begin(), packRows_.end(), [&records](int32_t a, int32_t b) {
    return ZvFile_CompareNoCase(TonmeshPak_ListRowText(records[static_cast<size_t>(a)]).c_str(),
                                TonmeshPak_ListRowText(records[static_cast<size_t>(b)]).c_str()) < 0;
  });
  std::vector<std::string> texts;
  int32_t selected = 0;
  const TonmeshPakRecord* current = packs_.Current();
  for (int32_t i : packRows_) {
    const TonmeshPakRecord& r = records[static_cast<size_t>(i)];
    // The size before the push is the row this pack is about to get. If no name matches the
    // current pack, row 0 stays selected.
    if (current && r.displayName == current->displayName) selected = static_cast<int32_t>(texts.size());
    texts.push_back(TonmeshPak_ListRowText(r));
  }
  std::vector<const char*> ptrs;
  // The pointers are taken only when texts is complete, because a growing vector moves its strings
  // and would leave earlier pointers dangling. A null pointer ends the list.
  for (const std::string& t : texts) ptrs.push_back(t.c_str());
  ptrs.push_back(nullptr);
  BeginListUpdate();
  list->SetItems(ptrs.data(), nullptr, nullptr, 0);
  list->SelectIndex(selected, 0);
  EndListUpdate();
}

int32_t QelAppTonmeshCoreScreens::OnPackChosen() {
  Invalidate(0);
  ListList* list = ListOfScreen(TONMESH_SCREEN_PACKS);
  const int32_t row = list ? list->GetSelectedIndex() : -1;
  // The row is checked against packRows_ and the index against the records, since packs may have
  // been scanned again after the list was filled.
  if (row < 0 || static_cast<size_t>(row) >= packRows_.size()) return 2;
  const size_t index = static_cast<size_t>(packRows_[static_cast<size_t>(row)]);
  if (index >= packs_.Records().size()) return 2;
  StopPlayback(1);
  // A copy, so the name does not hang on the record while the playback stops, the old mix is
  // backed up and the pack is selected.
  const std::string folder = packs_.Records()[index].folder;
  // The mix being left is kept (in its backup, when it has unsaved
  // changes) as it is now: the pack chosen sets its own tempo and key at
  // once, which are no change of the old mix's.
  glue_.BackUpUnsavedMix();
  // Held to the end of the function, so it spans the change of pack and the new mix.
  // NewMixWithPack creates a second one inside it, so the two have to nest.
  QelAppTonmeshCoreGlue::DocumentWork work(&glue_);
  if (SelectPack(folder.c_str()) != ZV_OK) return 2;
  return NewMixWithPack();
}

int32_t QelAppTonmeshCoreScreens::NewMixWithPack() {
  QelAppTonmeshCoreGlue::DocumentWork work(&glue_);
  glue_.ClearMix();
  // Runs after the clearing, so that the empty mix is what counts as saved and is not taken for an
  // unsaved change.
  glue_.KeepAsSaved();
  const TonmeshPakRecord* pack = packs_.Current();
  // The name comes from the pack and is joined to its folder, so it has to pass the name check
  // first. A pack without a usable name starts with the cleared mix.
  if (pack && !pack->openName.empty() && TonmeshName_IsSafe(pack->openName)) {
    const std::string path = pack->folderPath + "/" + pack->openName;
    glue_.OpenMixByPath(path.c_str(), nullptr, 0, 0);
  }
  mixOpened_ = 1;
  AfterMixOpened(1);
  return 1;
}

// ---------------------------------------------------------------------------
// The pack screen

ZvResult QelAppTonmeshCoreScreens::ShowPackScreen() {
  ZvContext* zv = context_ ? context_->zvContext : nullptr;
  // The packs are scanned again only when the screen will list them. The count below is checked in
  // either case, because without a pack there is nothing to set.
  if (packContentEnabled_ && zv) packs_.ScanPacks(zv, 1);
  if (packs_.Count() == 0) return ZV_ERR_ARG;
  if (!keyChangeEnabled_ && !tempoChangeEnabled_ && !packContentEnabled_) {
    ShowPackMessage(TONMESH_PAK_MSG_NO_SETTINGS);
    return ZV_ERR_ARG;
  }
  // Starts from the key and tempo in force. Stepping the rows changes pending_ alone, and the mix
  // keeps its values until ApplyPackSettings runs.
  pending_ = PendingPack();
  pending_.root = glue_.rootKey;
  pending_.tempo = engine_.tempo.tempo;
  SetScreen(TONMESH_SCREEN_PACK);
  FillPackScreen();
  return ZV_OK;
}

std::string QelAppTonmeshCoreScreens::PackKeyRowText() const {
  // The cast is there because GetText is called from a const method; the pending key is only read.
  return TonmeshText_FormatChecked(const_cast<QelAppTonmeshCoreScreens*>(this)->GetText(kPackKey),
                                   {pending_.root});
}

std::string QelAppTonmeshCoreScreens::PackTempoRowText() const {
  // The time signature goes into the row as ready text: 3 beats with unit 4 give "3/4".
  const std::string signature =
      std::to_string(engine_.tempo.beats) + "/" + std::to_string(engine_.tempo.unit);
  return TonmeshText_FormatChecked(
      const_cast<QelAppTonmeshCoreScreens*>(this)->GetText(kPackTempo),
      {pending_.tempo, signature});
}

// Rebuilds the rows in a fixed order: apply, key, tempo, then the packs. The apply row appears
// only if the key or the tempo can be changed. Row 0 ends up selected, so a caller that wants to
// keep its place has to select it again.
void QelAppTonmeshCoreScreens::FillPackScreen() {
  ListList* list = ListOfScreen(TONMESH_SCREEN_PACK);
  if (!list) return;
  BeginListUpdate();
  list->Clear();
  if (keyChangeEnabled_ || tempoChangeEnabled_) {
    list->AddHeaderItem(GetText(kPackApply), LISTLIST_LAST);
  }
  if (keyChangeEnabled_) {
    list->AddHeaderItem(PackKeyRowText().c_str(), LISTLIST_LAST);
  }
  if (tempoChangeEnabled_) {
    list->AddHeaderItem(PackTempoRowText().c_str(), LISTLIST_LAST);
  }
  if (packContentEnabled_) {
    for (const TonmeshPakRecord& r : packs_.Records()) {
      if (!r.hidden) list->FindOrAddItem(TonmeshPak_ListRowText(r).c_str(), LISTLIST_LAST, -1);
    }
  }
  list->FillGadget(1);
  list->SelectIndex(0, 0);
  EndListUpdate();
}

// Decides by the first character of the row: '[' applies the settings, '<' steps a value, and
// anything else is looked up as a pack.
int32_t QelAppTonmeshCoreScreens::OnPackScreenRow(int32_t step) {
  ListList* list = ListOfScreen(TONMESH_SCREEN_PACK);
  if (!list) return 0;
  const int32_t row = list->GetSelectedIndex();
  const char* t = list->GetItemText(row);
  if (!t) return 0;
  if (t[0] == '[') {
    ApplyPackSettings();
    return 0;
  }
  if (t[0] == '<') {
    // A choice without a step takes its direction from the side tapped: left is -1, otherwise +1.
    // With no tap position, rowTapMode_ 1 applies the settings at once, and other modes step up by
    // one.
    if (step == 0) {
      if (list->HasTapPosition()) {
        step = list->GetTapSide() < 0 ? -1 : 1;
      } else if (rowTapMode_ == 1) {
        ApplyPackSettings();
        return 0;
      } else {
        step = 1;
      }
    }
    const std::string keyPrefix = GetText(kPackKeyPrefix);
    // A row that begins with the key prefix is the key row, and any other '<' row is the tempo.
    // The empty prefix is ruled out because comparing zero characters matches every row, and the
    // tempo could then not be stepped.
    if (!keyPrefix.empty() && std::strncmp(t, keyPrefix.c_str(), keyPrefix.size()) == 0) {
      pending_.root = TonmeshPak_StepRoot(pending_.root, step);
    } else {
      pending_.tempo = TonmeshPak_StepTempo(pending_.tempo, step);
    }
    pending_.pending = 1;
    // The rows are written again with the pending values.
    FillPackScreen();
    // The refill cleared the list and selected row 0, so t must not be used any more. The index
    // still fits, because stepping a value does not change which rows there are.
    list->SelectIndex(row, 0);
    return 0;
  }
  // A pack row: it becomes the pack the mix changes to as it plays again
  // (or as the settings are applied).
  for (const TonmeshPakRecord& r : packs_.Records()) {
    // The list holds texts only, so the pack is found again by building each record's row text;
    // the first match is taken.
    if (TonmeshPak_ListRowText(r) != t) continue;
    pending_.folder = r.folder;
    pendingPackName_ = r.folder;
    packChangePending_ = 1;
    // A title the mix already has of its own is kept; otherwise the mix is named after the pack.
    if (OwnMixTitle().empty())
      SetMixTitle(std::string(GetText(TONMESH_TXT_PACK_TITLE)) + r.displayName);
    break;
  }
  return 2;
}

void QelAppTonmeshCoreScreens::ApplyPackSettings() {
  if (!pending_.pending) return;
  // Cleared before the work, so applying twice without another step in between does nothing the
  // second time.
  pending_.pending = 0;
  const bool playing = playing_.load() != 0;
  glue_.rootKey = pending_.root;
  // The key is set directly, but a new tempo is only left in pendingTempo_ for the pack change to
  // pick up. An equal tempo is not passed on.
  if (pending_.tempo != engine_.tempo.tempo) pendingTempo_ = pending_.tempo;
  packChangePending_ = 1;
  // Playing, the change takes effect as the mix starts again, and the
  // clock runs on; stopped, at once.
  if (playing) {
    // The start tick is saved because playback is stopped and resumed below. Putting it back makes
    // the clock count from the first start: started at 1000 and now at 61000, it shows 60000 ms
    // and not zero.
    const uint32_t started = playStart_;
    StopPlayback(1);
    Resume();
    playStart_ = started;
    elapsedMs_.store(static_cast<int32_t>(ZvTime_TickMs() - started));
  } else {
    ApplyPendingPackChange();
  }
  RefreshSelection();
  Invalidate(0);
}

// ---------------------------------------------------------------------------
// The content list of a cell

void QelAppTonmeshCoreScreens::ShowContentList(const char* folder) {
  // The cell is remembered here, and the content screen's later steps write to this position and
  // not to whatever is selected by then.
  contentColumn_ = selColumn_.load();
  contentRow_ = selRow_.load();
  SetScreen(TONMESH_SCREEN_CONTENT);
  FillContentList(folder, 0);
}

std::string QelAppTonmeshCoreScreens::ContentFolder(const char* folder) {
  // The folder named by the caller wins, then the one shown last if it still exists, then the
  // current pack's, and last the folder of all packs. Without a context the remembered folder
  // cannot be checked and is passed over.
  if (folder && *folder) return folder;
  ZvContext* zv = context_ ? context_->zvContext : nullptr;
  if (!contentFolder_.empty() && zv) {
    ZvStat st;
    if (zv->fileSystem.Stat(contentFolder_.c_str(), &st) == 0) return contentFolder_;
  }
  const TonmeshPakRecord* p = packs_.Current();
  return p ? p->folderPath : std::string(QelAppTonmeshCoreGlue::kPaksFolder);
}

void QelAppTonmeshCoreScreens::FillContentList(const char* folder, int32_t keepSelection) {
  ListList* list = ListOfScreen(TONMESH_SCREEN_CONTENT);
  if (!list) return;
  const std::string where = ContentFolder(folder);
  // The two vectors grow together, so a row's index gives its id. The ids are needed because the
  // rows vary: for a cell that holds a file, the full list is 0, 1, 2, 3, 6, 7, 8, 9, and row 4 is
  // then id 6.
  contentHeaders_.clear();
  contentHeaderIds_.clear();
  auto header = [this](int32_t id, const std::string& text) {
    contentHeaderIds_.push_back(id);
    contentHeaders_.push_back(text);
  };
  const TonmeshGridCell* cell = engine_.GetCell(contentColumn_, contentRow_);
  header(0, "[" + PackTitle() + "]");
  header(1, GetText(kContentClear));
  // When set, contentAdvanced_ gives the short list of three header rows; when clear, the full
  // one.
  if (contentAdvanced_) {
    header(2, GetText(kContentFewer));
  } else {
    header(2, GetText(kContentMore));
    header(3, GetText(kContentBrowse));
    if (cell && cell->content.specialKind != 0) {
      header(4, GetText(kContentRandom));
      header(5, GetText(kContentRecord));
    }
    header(6, TonmeshText_FormatChecked(GetText(kContentStart),
                                        {cell ? cell->content.startSkip : 0}));
    header(7, GetText(cell && cell->content.flags[0] ? kContentFlag1On : kContentFlag1Off));
    header(8, GetText(cell && cell->content.flags[1] ? kContentFlag2On : kContentFlag2Off));
    if (HasCellOption(cell)) header(9, GetText(kContentOption));
  }
  std::vector<const char*> ptrs;
  for (const std::string& h : contentHeaders_) ptrs.push_back(h.c_str());
  ptrs.push_back(nullptr);
  // Read before the fill, which replaces the rows. It is the position that is kept and not the
  // text, so after a deletion the mark rests on whatever has moved into that row.
  const int32_t keep = list->GetSelectedIndex();
  BeginListUpdate();
  list->FillFromFolder(where.c_str(), &ContentFilter, &glue_, ptrs.data(), LISTLIST_FORCE,
                       &FolderFilter);
  if (keepSelection) {
    list->SelectIndex(keep, 0);
  } else if (!cell || cell->content.text.empty() ||
             list->FindRow(cell->content.text.c_str(), 0) < 0) {
    // The cell's own file is marked where it is listed.
    SelectFirstFile();
  }
  EndListUpdate();
  // Stored last, as the folder the next call without one falls back to. ContentFolder has already
  // read the old value by then.
  contentFolder_ = where;
}

// Works on the current list, so the content screen has to be set before. Leading spaces are
// skipped before a row is judged, and if there is no file at all, row 0 is selected.
void QelAppTonmeshCoreScreens::SelectFirstFile() {
  ListList* list = CurrentList();
  if (!list) return;
  for (int32_t r = 0; r < list->GetRowCount(); ++r) {
    const char* t = list->GetItemText(r);
    while (t && *t == ' ') ++t;
    if (!IsSpecialRow(t)) {
      list->SelectIndex(r, 0);
      return;
    }
  }
  list->SelectIndex(0, 0);
}

void QelAppTonmeshCoreScreens::BrowseFolder(const char* item) {
  ListList* list = ListOfScreen(TONMESH_SCREEN_CONTENT);
  if (!list || !item) return;
  // From "a/b", the item "(..)" leads to "a" and marks "(b)" there, while "(c)" leads to "a/b/c".
  // The folder is copied, since the refill below changes what the list holds.
  std::string folder = list->GetCurrentFolder();
  std::string left;
  if (std::strcmp(item, "(..)") == 0) {
    const size_t slash = folder.rfind('/');
    left = slash == std::string::npos ? folder : folder.substr(slash + 1);
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
  } else {
    std::string name = item;
    if (!name.empty() && name.front() == '(') name.erase(0, 1);
    if (!name.empty() && name.back() == ')') name.pop_back();
    // A folder name from a listing stays one component.
    if (!TonmeshName_IsSafe(name)) return;
    folder = folder.empty() ? name : folder + "/" + name;
  }
  // Going up from a folder without a slash leaves nothing, and the listing then falls back to the
  // folder of all packs.
  if (folder.empty()) folder = QelAppTonmeshCoreGlue::kPaksFolder;
  FillContentList(folder.c_str(), 0);
  if (!left.empty()) list->FindRow(("(" + left + ")").c_str(), 0);
}

// Returns 1 when the cell has been given its content and 0 otherwise. The header rows come first
// in the list, so an index below their count is a header and is resolved through its id.
int32_t QelAppTonmeshCoreScreens::OnContentRow() {
  ListList* list = ListOfScreen(TONMESH_SCREEN_CONTENT);
  if (!list) return 0;
  const int32_t row = list->GetSelectedIndex();
  if (row < 0) return 0;
  if (static_cast<size_t>(row) < contentHeaderIds_.size())
    return OnContentHeader(contentHeaderIds_[static_cast<size_t>(row)], 1);
  const char* raw = list->GetItemText(row);
  if (!raw) return 0;
  const char* t = raw;
  while (*t == ' ') ++t;
  if (*t == '(') {
    BrowseFolder(t);
    return 0;
  }
  if (IsSpecialRow(t)) return 0;
  // Copied out of the list, because a refill after a deletion or a copy replaces the row that t
  // points into.
  const std::string path = t;
  switch (contentFileMode_) {
    case 2:
      if (glue_.DeleteFileConfirmed(path.c_str()) == ZV_OK) FillContentList(nullptr, 1);
      return 0;
    case 3: {
      std::string name;
      if (!TextEntry(GetText(kCopyPrompt), &name)) return 0;
      // Judged as typed: an empty name must not become ".wav". A file
      // under the copy's name is replaced only after a Yes to a question
      // naming it with its extension.
      if (!CheckTypedName(name)) return 0;
      const std::string file = AfterSlash(path);
      // The dot is searched in the file name alone, so one in a folder's name is not mistaken for
      // an extension. Copying "kit/snare.wav" under the typed name "soft" gives "kit/soft.wav".
      const size_t dot = file.rfind('.');
      if (dot != std::string::npos) name += file.substr(dot);
      // Cutting off just the file name leaves the trailing slash in place, so the new name can be
      // appended directly.
      const std::string folder = path.substr(0, path.size() - file.size());
      if (glue_.CopyFileToFolder(path.c_str(), (folder + name).c_str(), 0) == ZV_OK)
        FillContentList(nullptr, 1);
      return 0;
    }
    default:
      // The pack rules are asked before the cell is touched, so a refused file leaves its old
      // content in place.
      if (CheckContentAllowed(path.c_str(), 1) != ZV_OK) return 0;
      SetCellText(contentColumn_, contentRow_, path.c_str());
      contentFolder_ = list->GetCurrentFolder();
      return 1;
  }
}

int32_t QelAppTonmeshCoreScreens::OnContentHeader(int32_t id, int32_t step) {
  // The cell may be null, and the cases that use its fields check for that. Of the ids, only 6
  // uses the size and sign of step; 7 and 8 flip their flag whichever way they are stepped.
  TonmeshGridCell* cell = engine_.GetCell(contentColumn_, contentRow_);
  switch (id) {
    case 0: {
      const TonmeshPakRecord* p = packs_.Current();
      FillContentList(p ? p->folderPath.c_str() : nullptr, 0);
      // The pack row stays marked over its files: with the pack's folder
      // already shown, moving the mark to the first file left the screen
      // as it was, as if the tap had not arrived.
      if (ListList* list = ListOfScreen(TONMESH_SCREEN_CONTENT)) list->SelectIndex(0, 0);
      return 0;
    }
    case 1:
      SetCellText(contentColumn_, contentRow_, "[NONE]");
      SetCellSpecial(cell, 0);
      return 1;
    case 2:
      // Flipped before the refill, which reads it to choose the rows.
      contentAdvanced_ ^= 1;
      FillContentList(nullptr, 0);
      return 0;
    case 3:
      return BrowseContentFile();
    case 4: case 5: {
      if (!cell) return 0;
      // Id 4 gives special kind 1, the random draw that RandomStateAllowed counts, and id 5 gives
      // kind 2. Only the random one can be refused.
      const int32_t special = id == 4 ? 1 : 2;
      if (special == 1 && !RandomStateAllowed(contentColumn_, contentRow_)) return 0;
      SetCellText(contentColumn_, contentRow_, "[NONE]");
      SetCellSpecial(cell, special);
      return 1;
    }
    case 6:
      if (cell) {
        {
          // The inner block releases the lock before the list is filled again, so it is held for
          // the one write only. The value moves in tens and stops at zero: from 10, a step of -1
          // gives 0, and another leaves it there.
          ZvMutexLock lock(engine_.appLock);
          cell->content.startSkip = std::max(0, cell->content.startSkip + 10 * step);
        }
        FillContentList(nullptr, 1);
      }
      return 0;
    case 9: {
      // Back to the mixer first: the editor then covers it and keeps the
      // keys (the list's return would give them to the mixer).
      const int32_t column = contentColumn_, row = contentRow_;
      ReturnFromList();
      RunCellOption(column, row);
      return 0;
    }
    case 7: case 8:
      if (cell) {
        const size_t f = id == 7 ? 0 : 1;
        {
          ZvMutexLock lock(engine_.appLock);
          cell->content.flags[f] ^= 1;
        }
        // The new flag value is also kept outside the cell, in newCellFlags_.
        newCellFlags_[f] = cell->content.flags[f];
        FillContentList(nullptr, 1);
      }
      return 0;
    default:
      return 0;
  }
}

// Step 0 comes from resting on a row and plays a preview. Other steps change the value of a header
// row or, on the files, the mode in which a chosen file is used.
int32_t QelAppTonmeshCoreScreens::DispatchContentRow(int32_t step) {
  ListList* list = ListOfScreen(TONMESH_SCREEN_CONTENT);
  if (!list) return 0;
  const int32_t row = list->GetSelectedIndex();
  if (step == 0) {
    // The deferred action: the rested-on file plays as a preview. It stays
    // armed while the row rests, so a preview that is still playing goes
    // on and one that has ended starts again.
    const char* t = list->GetItemText(row);
    if (t && !IsSpecialRow(t) && static_cast<size_t>(row) >= contentHeaderIds_.size() &&
        !IsPreviewPlaying(t))
      StartPreview(t);
    return 0;
  }
  if (row >= 0 && static_cast<size_t>(row) < contentHeaderIds_.size()) {
    const int32_t id = contentHeaderIds_[static_cast<size_t>(row)];
    // Only the rows with ids 6 to 8 hold a value that can be stepped. The others act when chosen
    // and ignore the step.
    if (id >= 6 && id <= 8) OnContentHeader(id, step);
    return 0;
  }
  // On the files: the mode a chosen file is used in (use, delete, copy).
  contentFileMode_ = ((contentFileMode_ - 1 + step) % 3 + 3) % 3 + 1;
  // The mode stays within 1 to 3 in both directions. From 3, a step of +1 gives (2 + 1) % 3 = 0
  // and so mode 1; from 1, a step of -1 gives -1, lifted by the added 3 to 2, and so mode 3.
  Invalidate(0);
  return 0;
}

int32_t QelAppTonmeshCoreScreens::BrowseContentFile() {
  // The dialog offers what a cell can play: audio files and content.
  std::string filter;
  glue_.codecs.BuildFilter(&filter);
  std::string path;
  if (!ui_ || !ui_->ChooseFile(owner_, QelAppTonmeshCoreGlue::kPaksFolder, filter.c_str(), &path) ||
      path.empty())
    return 0;
  // The file is checked but not put into the cell. It is only looked up in its folder's listing,
  // and the cell changes when the row is chosen through OnContentRow, which is why this method
  // returns 0 throughout.
  if (CheckContentAllowed(path.c_str(), 1) != ZV_OK) return 0;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return 0;
  FillContentList(path.substr(0, slash).c_str(), 0);
  if (ListList* list = ListOfScreen(TONMESH_SCREEN_CONTENT)) list->FindRow(path.c_str(), 0);
  return 0;
}

bool QelAppTonmeshCoreScreens::RandomStateAllowed(int32_t column, int32_t row) {
  // Not when every other cell of the track already draws at random.
  const int32_t track = TrackOfRow(row);
  if (track < 0) return true;
  const TonmeshGridLayout* l = engine_.GridLayout();
  int32_t cells = 0, random = 0;
  for (int32_t c = 0; c < l->columns; ++c) {
    const TonmeshGridCell* cell = engine_.GetCell(c, row);
    if (!cell || cell->kind != TONMESH_KIND_FILE) continue;
    ++cells;
    // The cell asked about is not counted, so asking again for one that is already random gives
    // the same answer.
    if (c != column && cell->content.specialKind == 1) ++random;
  }
  // At least one other file cell has to remain that is not random. With four file cells, two
  // random others pass (2 < 3) and three do not; a track with a single file cell is refused (0 <
  // 0).
  return random < cells - 1;
}

// ---------------------------------------------------------------------------
// Cell actions

void QelAppTonmeshCoreScreens::ShowCellActionList() {
  SetScreen(TONMESH_SCREEN_CELL_ACTIONS);
  ListList* list = ListOfScreen(TONMESH_SCREEN_CELL_ACTIONS);
  if (!list) return;
  std::vector<const char*> texts;
  // The pointers are collected without copying, so the texts GetText returns have to stay valid
  // together until SetItems has taken them. The rows follow kCellActions, and OnCellActionRow uses
  // the row as an index into it.
  for (const auto& a : kCellActions) texts.push_back(GetText(a[1]));
  texts.push_back(nullptr);
  BeginListUpdate();
  list->SetItems(texts.data(), nullptr, nullptr, 0);
  list->SelectIndex(0, 0);
  EndListUpdate();
}

int32_t QelAppTonmeshCoreScreens::OnCellActionRow() {
  ListList* list = ListOfScreen(TONMESH_SCREEN_CELL_ACTIONS);
  const int32_t row = list ? list->GetSelectedIndex() : -1;
  if (row < 0 || row >= static_cast<int32_t>(sizeof kCellActions / sizeof kCellActions[0]))
    return 2;
  const int32_t action = kCellActions[row][0];
  cellAction_ = action;
  // For a copy, the flag says that the next cell tapped is the source.
  if (action == 1) {
    operationFlag_ = 1;
    operationSourceKind_ = 0;
  }
  operationMode_.store(OperationModeOfAction(action));
  return 2;
}

// Actions 4, 6, 7, 8 and 10 become modes 14, 16, 17, 18 and 20, and ApplyCellAction takes the 10
// off again. Action 10 has to be shifted as well, because only modes above 10 are reduced.
int32_t QelAppTonmeshCoreScreens::OperationModeOfAction(int32_t action) {
  // Copy, the two randomisings, the normal state and the take keep the
  // mixer's own operation modes; the others ride past them.
  switch (action) {
    case 1: case 2: case 3: case 5: case 9: return action;
    default: return 10 + action;
  }
}

bool QelAppTonmeshCoreScreens::HasCellOption(const TonmeshGridCell* cell) {
  // Accepts a null cell. The test for special rows also rules out a cell whose text is "[NONE]".
  return cell && cell->kind == TONMESH_KIND_FILE && cell->content.specialKind == 0 &&
         !cell->content.text.empty() && !IsSpecialRow(cell->content.text.c_str());
}

ZvResult QelAppTonmeshCoreScreens::RunCellOption(int32_t column, int32_t row) {
  const TonmeshGridCell* cell = engine_.GetCell(column, row);
  if (!HasCellOption(cell)) return ZV_ERR_ARG;
  // The path is copied first, so it stays valid whatever stopping the preview or opening the file
  // does to the cell.
  const std::string file = cell->content.text;
  StopPreview();
  return glue_.OpenContentByExtension(file.c_str());
}

void QelAppTonmeshCoreScreens::SetTakeAction() {
  // Arms the take without going through the list; mode 9 is what OperationModeOfAction gives for
  // action 9.
  cellAction_ = 9;
  operationMode_.store(9);
}

void QelAppTonmeshCoreScreens::ClearCellAction() {
  // A copy action that ends forgets the cell it copied.
  if (cellAction_ == 1) CellClipboard(TONMESH_CELL_FORGET);
  // Reset only after the test above, which needs to know whether a copy was the action that is
  // ending.
  cellAction_ = 0;
  operationFlag_ = 0;
  operationMode_.store(0);
}

int32_t QelAppTonmeshCoreScreens::ApplyCellAction(int32_t mode, int32_t column, int32_t row) {
  TonmeshGridCell* cell = engine_.GetCell(column, row);
  // Only cells of kinds 11 to 17 take an action, and kinds 13 and 14 accept just 2, 3 and 5.
  // Action 5 has no case of its own here, so it ends in a redraw.
  if (!cell || cell->kind < 11 || cell->kind > 17) return 0;
  const int32_t action = mode > 10 ? mode - 10 : mode;
  if ((cell->kind == 13 || cell->kind == 14) && action != 2 && action != 3 && action != 5) return 0;
  switch (action) {
    case 1:
      // The first tap after arming takes the copy, notes the kind of its cell and clears the flag,
      // so the taps that follow go to the other branch.
      if (operationFlag_ == 1) {
        CellClipboard(TONMESH_CELL_COPY);
        operationFlag_ = 0;
        operationSourceKind_ = cell->kind;
      } else {
        CellClipboard(TONMESH_KEY_CELL_MENU);
      }
      break;
    case 2:
      // A -1 leaves that direction open: action 2 covers the whole row of the tapped cell and
      // action 3 its whole column.
      RandomiseCells(-1, row);
      break;
    case 3:
      RandomiseCells(column, -1);
      break;
    case 4:
      // A file cell is emptied and loses its special state, while other kinds are reloaded.
      if (cell->kind == TONMESH_KIND_FILE) {
        SetCellText(column, row, "[NONE]");
        SetCellSpecial(cell, 0);
      } else {
        ReloadCell(column, row, 0);
      }
      break;
    case 6: case 7:
      if (cell->kind == TONMESH_KIND_FILE) {
        SetCellText(column, row, "[NONE]");
        SetCellSpecial(cell, action == 6 ? 1 : 2);
      }
      break;
    case 8:
      RunCellOption(column, row);
      break;
    case 9:
      // The opener is optional; when it is not set, the tap only redraws.
      if (takeOpener) takeOpener(column, row);
      break;
    case 10:
      // A scene: every track's cell of the tapped column on the next bar.
      LaunchColumn(column);
      break;
    default:
      break;
  }
  Invalidate(0);
  return 0;
}

// ---------------------------------------------------------------------------
// Randomising and reloading

std::vector<std::string> QelAppTonmeshCoreScreens::ContentFiles() {
  // Lists the files of the folder the content list would show, without going into its subfolders.
  // The result is empty when there is no context or the folder cannot be opened.
  std::vector<std::string> files;
  ZvContext* zv = context_ ? context_->zvContext : nullptr;
  if (!zv) return files;
  const std::string folder = ContentFolder(nullptr);
  if (ZV_DIR* dir = zv->fileSystem.OpenDir(folder.c_str())) {
    // Bounded: a pack of more files than this is drawn from its first ones.
    while (ZvDirEntry* e = dir->Next()) {
      if (files.size() >= 100000) break;
      if (e->isDirectory || !ContentFilter(&glue_, e->name)) continue;
      files.push_back(folder + "/" + e->name);
    }
    dir->Release();
  }
  // Sorted, so that a given random number picks the same file whatever order the directory returns
  // its entries in.
  std::sort(files.begin(), files.end());
  return files;
}

// A negative column or row means no limit in that direction. The files are read once and serve all
// the cells, and cells in a special state are passed over.
void QelAppTonmeshCoreScreens::RandomiseCells(int32_t column, int32_t row) {
  const TonmeshGridLayout* l = engine_.GridLayout();
  const std::vector<std::string> files = ContentFiles();
  for (int32_t r = 0; r < l->rows; ++r) {
    if (row >= 0 && r != row) continue;
    for (int32_t c = 0; c < l->columns; ++c) {
      if (column >= 0 && c != column) continue;
      TonmeshGridCell* cell = engine_.GetCell(c, r);
      if (!cell) continue;
      const int32_t track = TrackOfRow(r);
      if (cell->kind == TONMESH_KIND_VOLUME && track >= 0) {
        // The remainder runs from 0 to 87, so the volume lies between 40 and 127.
        SetTrackVolume(track, 40 + static_cast<int32_t>(glue_.random.Next() % 88));
      } else if (cell->kind == TONMESH_KIND_TRACK_STATE && track >= 0) {
        // The state is touched only when the lowest bit of the draw is set, so about half the time
        // it stays as it is.
        if (glue_.random.Next() & 1) SetTrackState(track, -1);
      } else if (cell->kind == TONMESH_KIND_FILE && cell->content.specialKind == 0) {
        // Drawn among the files other than the cell's own: never again and
        // again until it differs.
        std::vector<const std::string*> others;
        // The pointers refer to strings in files, which must therefore not change while they are
        // in use. The cell's own file is matched without regard to case.
        for (const std::string& f : files) {
          if (ZvFile_CompareNoCase(f.c_str(), cell->content.text.c_str()) != 0) others.push_back(&f);
        }
        // With fewer than two files, or none besides the cell's own, there is no draw: a cell with
        // a text is set to "[NONE]", and an empty one is left alone.
        if (files.size() < 2 || others.empty()) {
          if (!cell->content.text.empty()) SetCellText(c, r, "[NONE]");
          continue;
        }
        const std::string pick = *others[glue_.random.Next() % others.size()];
        // Checked silently, as a message for each refused cell would interrupt the run. A refused
        // pick is not drawn again, and the cell keeps its file.
        if (CheckContentAllowed(pick.c_str(), 0) == ZV_OK) SetCellText(c, r, pick.c_str());
      }
    }
  }
  Invalidate(0);
}

