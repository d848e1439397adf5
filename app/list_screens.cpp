// The list screens' shared parts: the mix list (screen 2), the main menu's
// routes (title and save, import, export, settings), the help-line texts of
// the list screens and the capture status text.

#include <algorithm>
#include <cstring>

#include "app/tonmesh_app.h"
#include "app/tonmesh_names.h"
#include "app/tonmesh_text_format.h"
#include "foundation/zv_file.h"
#include "foundation/zv_time.h"
#include "gui/zv_gadget_list.h"

namespace {

// Catalogue ids of the list screens' help lines.
enum : int32_t {
  kHelpNoFolder = 53,
  kHelpShare = 59,
  kHelpRecordInfo = 60,
  kHelpFxList = 61,
  kHelpFolders = 62,
  kHelpPacks = 145,
  kHelpEqualiser = 78,
  kHelpCellActions = 79,
  kHelpNoLink = 90,
  kTitlePrompt = 92,
  kCaptureTime = 49,
};

// A text of the row lists: no quote or control character may reach the
// texts the rows are written into.
bool IsListableName(const std::string& name) { return TonmeshName_IsSafe(name); }

}  // namespace

void QelAppTonmeshCoreScreens::InstallListScreens() {
  TonmeshScreenHandler mixes;
  mixes.itemChosen = [this]() { return OnMixListRow(); };
  mixes.rowOperation = [this](int32_t) {
    glue_.ToggleMixListView(-1);
    FillMixListScreen();
    return 0;
  };
  mixes.leave = [this](int32_t) { glue_.listMode = 0; };
  SetScreenHandler(TONMESH_SCREEN_MIXES, std::move(mixes));
}

// ---------------------------------------------------------------------------
// The mix list

void QelAppTonmeshCoreScreens::ShowMixList() {
  glue_.listMode = 0;
  SetScreen(TONMESH_SCREEN_MIXES);
  FillMixListScreen();
}

void QelAppTonmeshCoreScreens::FillMixListScreen() {
  ListList* list = ListOfScreen(TONMESH_SCREEN_MIXES);
  if (!list) return;
  std::vector<std::string> rows;
  glue_.FillMixList(&rows);
  const size_t fixed = glue_.MixListRows().size();
  mixRows_.clear();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i < fixed || IsListableName(rows[i])) mixRows_.push_back(rows[i]);
  }
  // The mixes in name order after the fixed rows; a name from the archive
  // and from storage is listed once.
  std::sort(mixRows_.begin() + static_cast<std::ptrdiff_t>(std::min(fixed, mixRows_.size())),
            mixRows_.end(), [](const std::string& a, const std::string& b) {
              return ZvFile_CompareNoCase(a.c_str(), b.c_str()) < 0;
            });
  mixRows_.erase(std::unique(mixRows_.begin() +
                                 static_cast<std::ptrdiff_t>(std::min(fixed, mixRows_.size())),
                             mixRows_.end()),
                 mixRows_.end());
  std::vector<const char*> texts;
  for (const std::string& r : mixRows_) texts.push_back(r.c_str());
  texts.push_back(nullptr);
  BeginListUpdate();
  list->SetItems(texts.data(), nullptr, nullptr, 0);
  EndListUpdate();
}

int32_t QelAppTonmeshCoreScreens::OnMixListRow() {
  ListList* list = ListOfScreen(TONMESH_SCREEN_MIXES);
  if (!list) return 0;
  const int32_t row = list->GetSelectedIndex();
  if (row < 0 || static_cast<size_t>(row) >= mixRows_.size()) return 0;
  const int32_t fixed = static_cast<int32_t>(glue_.MixListRows().size());
  const std::string name = mixRows_[static_cast<size_t>(row)];
  if (glue_.listMode != 0) {
    // Copy or delete: the caption row goes back to opening.
    if (row >= fixed) glue_.HandleMixListAction(name.c_str());
    glue_.listMode = 0;
    FillMixListScreen();
    return 0;
  }
  if (row == 1 || row == 2) {
    glue_.listMode = row;
    FillMixListScreen();
    return 0;
  }
  if (row == 0) {
    // The "New mix" row: the program's own empty template, whatever the
    // user saved under its title.
    StopPlayback(1);
    glue_.OpenTemplateMix(glue_.mixesFolder + "/New Empty.tonmesh", 0);
    mixOpened_ = 1;
    AfterMixOpened(1);
    return 1;
  }
  const std::string path = glue_.mixesFolder + "/" + name;
  StopPlayback(1);
  if (glue_.HandleFileListSelect(path.c_str(), 0) != ZV_OK) {
    ShowMixNotOpened(path);
    return 0;
  }
  mixOpened_ = 1;
  AfterMixOpened(1);
  return 1;
}

void QelAppTonmeshCoreScreens::ShowMixNotOpened(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string why = glue_.readFailure.empty() ? "cannot be read" : glue_.readFailure;
  MessageBox(GetText(TONMESH_TXT_BAD_MIX_TITLE),
             TonmeshText_FormatChecked(GetText(TONMESH_TXT_BAD_MIX_TEXT), {name, why}).c_str(), 0);
}

// ---------------------------------------------------------------------------
// Title and save

std::string QelAppTonmeshCoreScreens::CurrentTitle() {
  // A mix of the user's (kept in the mixes folder) is titled by its name;
  // any other shows the title of its pack or the one given.
  const std::string folder = glue_.mixesFolder + "/";
  if (glue_.mixPath.compare(0, folder.size(), folder) == 0 && !glue_.mixName.empty() &&
      glue_.mixName != QelAppTonmeshCoreGlue::kDefaultMixName)
    return glue_.mixName;
  std::lock_guard<std::mutex> g(textLock_);
  return mixTitle_;
}

int32_t QelAppTonmeshCoreScreens::EditTitle() {
  // The entry starts with the current title, to keep or change.
  std::string title = CurrentTitle();
  if (!TextEntry(GetText(kTitlePrompt), &title)) return 0;
  SetMixTitle(title);
  if (currentList_) currentList_.load()->Redraw();
  Invalidate(0);
  return 1;
}

ZvResult QelAppTonmeshCoreScreens::SaveMixTitled() {
  std::string before;
  {
    std::lock_guard<std::mutex> g(textLock_);
    before = mixTitle_;
  }
  if (!EditTitle()) return ZV_ERR_ARG;
  std::string typed;
  {
    std::lock_guard<std::mutex> g(textLock_);
    typed = mixTitle_;
  }
  // The title shown changes only once the mix is saved under it: a title
  // refused, a question answered No or a save that fails leave it as it was.
  SetMixTitle(before);
  // The title names the file: it must stay a plain name in the mixes
  // folder.
  std::string name = typed;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // A title that cannot be a file name is refused with its reason.
  const size_t kNameMax = 255 - std::strlen(".tonmesh");
  const bool tooLong = name.size() > kNameMax;
  if (tooLong || !TonmeshName_IsSafe(name) || name[0] == '.') {
    const std::string why =
        tooLong ? TonmeshText_FormatChecked(GetText(TONMESH_TXT_TITLE_TOO_LONG),
                                            {static_cast<int32_t>(kNameMax)})
                : std::string(GetText(TONMESH_TXT_TITLE_NOT_A_NAME));
    MessageBox(GetText(TONMESH_MSG_SAVE_FAILED_TITLE), why.c_str(), 0);
    return ZV_ERR_ARG;
  }
  // Another mix saved under this title is replaced only when the user says
  // so; the current mix's own file is simply saved again, unless the mix
  // was read only in part from it.
  const std::string target = glue_.MakeDataPath(glue_.mixesFolder + "/" + name + ".tonmesh");
  ZvStat st;
  const bool there = ZvFile_Stat(target.c_str(), &st) == 0;
  const bool asked =
      target == glue_.partialMixPath
          ? !MessageBox(GetText(TONMESH_TXT_REPLACE_PARTIAL_TITLE),
                        GetText(TONMESH_TXT_REPLACE_PARTIAL_TEXT), 1)
          : there && target != glue_.MakeDataPath(glue_.mixPath) &&
                !MessageBox(GetText(TONMESH_TXT_REPLACE_MIX_TITLE),
                            GetText(TONMESH_TXT_REPLACE_MIX_TEXT), 1);
  if (asked) return ZV_ERR_ARG;
  // Where nothing was, nothing that came meanwhile is replaced: a file
  // found there at the move is asked about as one found before.
  bool replaces = there;
  ZvResult r;
  {
    // Up to here (the title, the questions) the mix carries its own name,
    // and under those boxes its changes reach its backup as ever. From here
    // it carries the title being tried until the save has ended, its
    // failure box included: no backup, no state.
    QelAppTonmeshCoreGlue::DocumentWork work(&glue_);
    const std::string oldName = glue_.mixName;
    const std::string oldPath = glue_.mixPath;
    glue_.mixName = name;
    glue_.mixPath = glue_.DefaultMixPath();
    for (;;) {
      bool taken = false;
      r = glue_.SaveMix(nullptr, replaces ? nullptr : &taken);
      if (r == ZV_OK || !taken ||
          !MessageBox(GetText(TONMESH_TXT_REPLACE_MIX_TITLE), GetText(TONMESH_TXT_REPLACE_MIX_TEXT),
                      1))
        break;
      replaces = true;
    }
    if (r == ZV_OK) {
      SetMixTitle(typed);
    } else {
      // Nothing was saved: the mix is still what and where it was.
      glue_.mixName = oldName;
      glue_.mixPath = oldPath;
    }
  }
  RefreshSelection();
  return r;
}

bool QelAppTonmeshCoreScreens::OfferToSave() {
  if (!glue_.HasUnsavedChanges() || !ui_) return true;
  UpdateSoftKeys();
  const int32_t answer =
      ui_->AskChoice(GetText(TONMESH_TXT_SAVE_CHANGES_TITLE), GetText(TONMESH_TXT_SAVE_CHANGES_TEXT),
                     GetText(TONMESH_TXT_SAVE_ANSWER), GetText(TONMESH_TXT_DONT_SAVE_ANSWER));
  UpdateSoftKeys();
  // Only the explicit "don't save" drops the changes; backing out keeps
  // everything as it was.
  if (answer == 0) {
    glue_.DiscardUnsavedChanges();
    return true;
  }
  return answer == 1 && SaveMixTitled() == ZV_OK;
}

// ---------------------------------------------------------------------------
// Help lines and the capture status

std::string QelAppTonmeshCoreScreens::FormatCaptureTime() {
  if (!glue_.capture) return std::string();
  const uint32_t now = ZvTime_TickMs();
  const int64_t seconds = static_cast<int64_t>(now - glue_.capture->GetStartTime()) / 1000;
  const int64_t minutes = seconds / 60;
  const int64_t rest = std::max<int64_t>(0, seconds - 60 * minutes);
  int64_t kb = 0;
  if (!glue_.take.path.empty()) {
    ZvStat st;
    if (ZvFile_Stat(glue_.MakeDataPath(glue_.take.path).c_str(), &st) == 0)
      kb = static_cast<int64_t>(st.size / 1024);
  }
  return TonmeshText_FormatChecked(GetText(kCaptureTime),
                                   {static_cast<int32_t>(minutes), static_cast<int32_t>(rest),
                                    static_cast<int32_t>(kb)});
}

std::string QelAppTonmeshCoreScreens::ListHelpLineText(int32_t screen) {
  auto text = [this](int32_t id) { return std::string(GetText(id)); };
  auto byMode = [&text](int32_t mode, std::initializer_list<std::pair<int32_t, int32_t>> ids,
                        int32_t other) {
    for (const auto& p : ids) {
      if (p.first == mode) return text(p.second);
    }
    return text(other);
  };
  switch (screen) {
    case TONMESH_SCREEN_CONTENT: {
      ListList* list = ListOfScreen(screen);
      std::string folder = list ? list->GetCurrentFolder() : "";
      while (!folder.empty() && folder.back() == '/') folder.pop_back();
      const size_t slash = folder.rfind('/');
      const std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
      return last.empty() ? text(kHelpNoFolder) : last;
    }
    case TONMESH_SCREEN_MIXES: return byMode(glue_.listMode, {{1, 69}, {2, 70}}, 71);
    case TONMESH_SCREEN_EQ_PRESETS: return byMode(glue_.eq.listMode, {{2, 66}, {3, 67}}, TONMESH_TXT_EQ_PRESETS_TITLE);
    case TONMESH_SCREEN_FX_LIST: return text(kHelpFxList);
    case TONMESH_SCREEN_EQUALISER: return text(kHelpEqualiser);
    case TONMESH_SCREEN_HELP: return text(kHelpNoLink);
    case TONMESH_SCREEN_PACKS: return text(kHelpPacks);
    case TONMESH_SCREEN_PACK: {
      const TonmeshPakRecord* p = packs_.Current();
      return p ? p->displayName : std::string();
    }
    case TONMESH_SCREEN_CELL_ACTIONS: return text(kHelpCellActions);
    case TONMESH_SCREEN_RECORD:
      return byMode(glue_.rec.listMode, {{1, 83}, {2, 82}, {3, 81}}, 85);
    case TONMESH_SCREEN_RECORD_INFO: return text(kHelpRecordInfo);
    case TONMESH_SCREEN_SHARE: return text(kHelpShare);
    case TONMESH_SCREEN_FOLDERS: return text(kHelpFolders);
    case TONMESH_SCREEN_TAKES: return byMode(takeListMode_, {{1, 88}, {2, 86}, {3, 87}}, 89);
    default: return std::string();
  }
}
