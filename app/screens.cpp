// Screens: the list models and their gadgets, screen switching, soft keys,
// the splash panel, the state text and the mixer's help line.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "app/app_texts.h"
#include "app/tonmesh_app.h"
#include "app/tonmesh_app_adaptor.h"
#include "foundation/zv_file.h"
#include "foundation/zv_time.h"
#include "foundation/zv_xml.h"
#include "gui/ave_qel_host_menu.h"
#include "gui/zv_dialog.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"
#include "mixer/kept_file.h"
#include "mixer/mix_document.h"
#include "mixer/qel_context.h"

namespace {

// The splash panel: the pack's splash image or the load image, and the
// skin's lines of text under it.
class TonmeshSplashPanel : public ZvWidget {
 public:
  explicit TonmeshSplashPanel(QelAppTonmeshCoreScreens* core) : core_(core) {}
  const char* GetClassName() const override { return "TonmeshSplashPanel"; }
  void Paint(ZvGraphicsContext* gc) override { core_->PaintSplashPanel(gc); }

 private:
  QelAppTonmeshCoreScreens* core_;
};

const char* const kSpecialRows[] = {"[NONE]", "[RANDOM]", "[RECORD]"};

bool HasParentStep(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// Why the state's mix path (onDisk: where it lies) is none a document may
// name, in words after its name. A path outside the storage folder and the
// cards is said to be so whether or not anything is there; one inside that
// leads out (a link) says where it leads: to something that is not a
// regular file, or out of the folder.
std::string WhyNotADocumentPath(const std::string& path, const std::string& onDisk) {
  bool inside = !HasParentStep(path) && !ZvFile_IsAbsolute(path.c_str());
  if (!HasParentStep(path) && ZvFile_IsAbsolute(path.c_str())) {
    for (const std::string& root : ZvFile_DocumentRoots()) {
      if (path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
          path[root.size()] == '/')
        inside = true;
    }
  }
  if (!inside) return "lies outside the storage folder and its cards";
  struct stat st;
  if (::stat(onDisk.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return "is not a regular file";
  return "leads out of the storage folder";
}

}  // namespace

// ---------------------------------------------------------------------------
// Lists

ZvResult QelAppTonmeshCoreScreens::CreateScreens() {
  if (!skin_ || !owner_) return ZV_ERR_ARG;
  ZvHostSurface* host = owner_->GetHost();
  QelContext* ctx = context_;
  // The models: screens 7, 8, 9, 11 and 12 share one, 10 and 14 another.
  struct Model {
    int32_t mode;
    std::vector<int32_t> screens;
    const char* const* special;
  };
  static const char* const kFolderRows[] = {"", "", ""};
  const Model models[] = {
      {0, {TONMESH_SCREEN_CONTENT}, kSpecialRows},
      {0, {TONMESH_SCREEN_MIXES}, kSpecialRows},
      {4, {TONMESH_SCREEN_EQ_PRESETS}, kSpecialRows},
      {0, {TONMESH_SCREEN_FX_LIST}, kSpecialRows},
      {5, {TONMESH_SCREEN_HELP}, kSpecialRows},
      {4,
       {TONMESH_SCREEN_PACKS, TONMESH_SCREEN_PACK, TONMESH_SCREEN_CELL_ACTIONS,
        TONMESH_SCREEN_RECORD_INFO, TONMESH_SCREEN_SHARE},
       kSpecialRows},
      {4, {TONMESH_SCREEN_RECORD, TONMESH_SCREEN_TAKES}, kSpecialRows},
      {2, {TONMESH_SCREEN_FOLDERS}, kFolderRows},
      {0, {}, kSpecialRows},  // the dialogs' list
  };
  const TonmeshSkinList& sl = skin_->List();
  ZvListRecord record;
  if (draw_) record.style = draw_->ListStyle();
  record.style.messageTarget = owner_;
  record.style.font = draw_ ? draw_->Font(skin_->Ui().fontlist) : nullptr;
  for (const Model& m : models) {
    const char* const* special = m.special;
    std::string folderRows[3];
    if (m.special == kFolderRows) {
      folderRows[0] = GetText(495);
      folderRows[1] = GetText(496);
      folderRows[2] = GetText(497);
    }
    const char* folderTexts[3] = {folderRows[0].c_str(), folderRows[1].c_str(),
                                  folderRows[2].c_str()};
    if (m.special == kFolderRows) special = folderTexts;
    std::unique_ptr<ListList> model(new (std::nothrow) ListList(m.mode, nullptr, ctx, special));
    if (!model) return ZV_ERR_NOMEM;
    ZvGadget_List* gadget = nullptr;
    if (host && ZvDialog::CreateListGadget(&gadget, host, record, sl.x, sl.y, sl.w, sl.h) == ZV_OK &&
        gadget) {
      model->BindGadget(gadget);
      model->AttachView(owner_);
      // Keys the list does not take go on to the application.
      gadget->SetTarget(owner_);
    }
    for (int32_t s : m.screens) screenLists_[s] = model.get();
    listModels_.push_back(std::move(model));
  }
  SetUpListDisplay();
  // The help line's panel, above the lists and below the splash.
  const TonmeshSkinDraw& d = skin_->Draw();
  if (!textPanel_ && d.helptextw > 0 && d.helptexth > 0)
    textPanel_ = QelAppLibTextpanel::Create(owner_, d.helptextx, d.helptexty, d.helptextw,
                                            d.helptexth, PaintTextPanel, nullptr, this, 50);
  return ZV_OK;
}

void QelAppTonmeshCoreScreens::SetUpListDisplay() {
  // The content list shows pieces (by kind and title), the effects list the
  // cells' chains (without prefix and extension); both sort that way.
  ListList* pieces = ListOfScreen(TONMESH_SCREEN_CONTENT);
  ListList* cells = ListOfScreen(TONMESH_SCREEN_FX_LIST);
  ListList* help = ListOfScreen(TONMESH_SCREEN_HELP);
  ListList* presets = ListOfScreen(TONMESH_SCREEN_EQ_PRESETS);
  drawState_.piecesList = pieces ? pieces->Gadget() : nullptr;
  drawState_.cellsList = cells ? cells->Gadget() : nullptr;
  drawState_.helpPanelList = help ? help->Gadget() : nullptr;
  drawState_.presetsList = presets ? presets->Gadget() : nullptr;
  drawState_.wholeFileNames = glue_.options.sampleFullName ? 1 : 0;
  const intptr_t draw = reinterpret_cast<intptr_t>(draw_.get());
  if (pieces) pieces->SetComparator(TonmeshScreenDraw::CompareContentRows, draw);
  if (cells) cells->SetComparator(TonmeshScreenDraw::CompareCellRows, draw);
}

ListList* QelAppTonmeshCoreScreens::ListOfScreen(int32_t screen) const {
  return screen >= 0 && screen < TONMESH_SCREEN_COUNT ? screenLists_[screen] : nullptr;
}

ListList* QelAppTonmeshCoreScreens::CurrentList() const { return currentList_; }

void QelAppTonmeshCoreScreens::ShowCurrentList() {
  if (currentList_) currentList_.load()->ShowView();
}

void QelAppTonmeshCoreScreens::BeginListUpdate() {
  listFilling_.store(1);
  if (currentList_) currentList_.load()->BeginUpdate();
}

void QelAppTonmeshCoreScreens::EndListUpdate() {
  if (currentList_) {
    currentList_.load()->EndUpdate();
    currentList_.load()->ShowView();
  }
  listFilling_.store(0);
}

void QelAppTonmeshCoreScreens::FocusCurrentList() {
  if (IsBusy()) return;
  ZvGadget_List* g = currentList_ ? currentList_.load()->Gadget() : nullptr;
  if (g && g->IsVisible()) {
    g->SetFocus();
  } else if (owner_) {
    owner_->SetFocus();
  }
}

void QelAppTonmeshCoreScreens::HideOverlay() {}

void QelAppTonmeshCoreScreens::CloseList(int32_t refocus) {
  glue_.EndTake(TONMESH_TAKE_END_NEW);
  if (currentList_) currentList_.load()->HideView();
  if (!IsBusy()) {
    ZvGadget_List* g = currentList_ ? currentList_.load()->Gadget() : nullptr;
    if (g && g->IsVisible()) {
      g->SetFocus();
    } else if (owner_) {
      owner_->SetFocus();
    }
  }
  if (refocus) Invalidate(0);
}

void QelAppTonmeshCoreScreens::RefreshSelection() {
  if (currentList_) currentList_.load()->Redraw();
  Invalidate(0);
}

// ---------------------------------------------------------------------------
// Switching

void QelAppTonmeshCoreScreens::SetScreen(int32_t screen) {
  if (screen < 0 || screen >= TONMESH_SCREEN_COUNT) return;
  const int32_t old = screen_.load();
  // Leave.
  switch (old) {
    case TONMESH_SCREEN_MIXER:
      dragMode_.store(0);
      panView_.store(0);
      if (!(operationMode_.load() == 9 && screen == TONMESH_SCREEN_TAKES)) operationMode_.store(0);
      savedColumn_ = selColumn_.load();
      savedRow_ = selRow_.load();
      break;
    case TONMESH_SCREEN_CONTENT:
      deferred_.armed = 0;
      StopPreview();
      break;
    case TONMESH_SCREEN_TAKES:
      if (operationMode_.load() == 9) operationMode_.store(0);
      break;
    default:
      break;
  }
  if (screens_[old].leave) screens_[old].leave(screen);
  // Enter.
  ListList* list = ListOfScreen(screen);
  if (list && screen != TONMESH_SCREEN_MIXER && screen != TONMESH_SCREEN_EQUALISER) {
    if (currentList_ && currentList_ != list) currentList_.load()->HideView();
    currentList_ = list;
    list->BeginUpdate();
  } else if (screen == TONMESH_SCREEN_MIXER) {
    CloseList(0);
    currentList_ = nullptr;
  }
  if (!IsBusy() && owner_) {
    ZvGadget_List* g = currentList_ ? currentList_.load()->Gadget() : nullptr;
    if (!g || !g->IsVisible()) owner_->SetFocus();
  }
  if (screen == TONMESH_SCREEN_MIXER && savedColumn_ >= 0 && old != TONMESH_SCREEN_MIXER) {
    selColumn_.store(savedColumn_);
    selRow_.store(savedRow_);
    savedColumn_ = savedRow_ = -1;
  }
  screen_.store(screen);
  paintGuard_.store(0);
  if (screen == TONMESH_SCREEN_MIXER) SetEditMode(0);
  if (textPanel_) {
    textPanel_->SetVisible(1);
    helpScroll_ = 0;
  }
  UpdateSoftKeys();
  if (screens_[screen].enter) screens_[screen].enter();
  Invalidate(0);
}

void QelAppTonmeshCoreScreens::ReturnFromList() {
  if (currentList_) {
    currentList_.load()->EndUpdate();
    currentList_.load()->HideView();
  }
  SetScreen(TONMESH_SCREEN_MIXER);
  if (owner_) owner_->SetFocus();
}

void QelAppTonmeshCoreScreens::SetEditMode(int32_t mode) {
  if (mode != 0 && editMode_.load() == 0 && playing_.load()) StopPlayback(1);
  editMode_.store(mode);
}

void QelAppTonmeshCoreScreens::AfterMixOpened(int32_t reset) {
  SetMixTitle(MixOrPackTitle());
  if (reset == 1) {
    editMode_.store(0);
    RefreshSelection();
  }
  ForgetQueuedColumns();
  RefreshChainLabels();
  UpdateSoftKeys();
  Invalidate(0);
}

int32_t QelAppTonmeshCoreScreens::OnListItemChosen() {
  const int32_t screen = screen_.load();
  if (screen <= TONMESH_SCREEN_MIXER || screen >= TONMESH_SCREEN_COUNT) return 0;
  return screens_[screen].itemChosen ? screens_[screen].itemChosen() : 0;
}

int32_t QelAppTonmeshCoreScreens::OnListMessage(int32_t code) {
  const int32_t screen = screen_.load();
  if (code == ZV_KEY_LIST_CHOSEN) return ActivateSelectedCell();
  if (code == ZV_KEY_LIST_MOVED) {
    if (screen == TONMESH_SCREEN_HELP) Invalidate(0);
    if (screen == TONMESH_SCREEN_CONTENT && glue_.options.autoPreview) {
      // The preview follows the selection once it rests.
      StopPreview();
      ArmDeferredAction(screen);
    } else if ((screen == TONMESH_SCREEN_RECORD && glue_.rec.listMode != 0) ||
               (screen == TONMESH_SCREEN_TAKES && takeListMode_ != 0)) {
      glue_.StopEngineStream();
      ArmDeferredAction(screen);
    }
  }
  return 0;
}

void QelAppTonmeshCoreScreens::RequestHelp(int32_t) {
  helpRequested_ = 1;
  if (helpOpener) helpOpener();
  Invalidate(0);
}

// ---------------------------------------------------------------------------
// Soft keys

void QelAppTonmeshCoreScreens::SetSoftKeys(const std::string& left, int32_t leftCommand,
                                           const std::string& right, int32_t rightCommand) {
  if (!hostMenuInUse_) return;
  AveQelHostMenuClass* menu = AveQelHostMenuClass_Of(context_);
  if (!menu) return;
  // The labels stay on the sides the screens give them (the menu key on
  // the left); a confirming right label reads as done.
  std::string r = right;
  if (ZvFile_CompareNoCase(r.c_str(), GetText(TONMESH_TXT_KEY_OK)) == 0 ||
      ZvFile_CompareNoCase(r.c_str(), GetText(TONMESH_TXT_KEY_BACK)) == 0)
    r = GetText(TONMESH_TXT_KEY_DONE);
  menu->Apply(AveQelSoftKeyEntry{left.c_str(), nullptr, leftCommand},
              AveQelSoftKeyEntry{r.c_str(), nullptr, rightCommand});
}

void QelAppTonmeshCoreScreens::UpdateSoftKeys() {
  if (!hostMenuInUse_) return;
  if (quitting_.load()) {
    SetSoftKeys("", 0, "", 0);
    return;
  }
  if (IsBusy()) return;
  // The keys belong to the dialog on top of the stack while one is open.
  if (context_ && owner_ && context_->GetTopDialog() != static_cast<ZvBase*>(owner_)) return;
  std::string left, right;
  int32_t lc = 0, rc = 0;
  auto text = [this](int32_t id) { return std::string(GetText(id)); };
  const int32_t screen = screen_.load();
  const bool recordOpen = glue_.rec.listMode != 0;
  const bool captureOpen = glue_.capture && glue_.capture->IsOpen();
  if (splash_.load()) {
    // Over the splash the left key opens the menu, as it does on the
    // mixer; the right one only ends the splash.
    left = text(TONMESH_TXT_KEY_MENU);
    lc = ZV_KEY_SOFT_APP2;
    right = text(TONMESH_TXT_KEY_SKIP);
    rc = ZV_KEY_SOFT_APP1;
  } else if (screens_[screen].softKeys) {
    screens_[screen].softKeys(&left, &lc, &right, &rc);
  } else {
    switch (screen) {
      case TONMESH_SCREEN_CONTENT:
        left = text(TONMESH_TXT_KEY_DONE);
        lc = TONMESH_KEY_MENU;
        right = text(TONMESH_TXT_KEY_FILES);
        rc = TONMESH_KEY_BROWSE;
        break;
      case TONMESH_SCREEN_MIXES: case TONMESH_SCREEN_FX_LIST: case TONMESH_SCREEN_EQUALISER:
      case TONMESH_SCREEN_PACKS: case TONMESH_SCREEN_FOLDERS:
        left = text(TONMESH_TXT_KEY_CANCEL);
        lc = TONMESH_KEY_MENU;
        break;
      case TONMESH_SCREEN_EQ_PRESETS: case TONMESH_SCREEN_HELP: case TONMESH_SCREEN_PACK:
      case TONMESH_SCREEN_CELL_ACTIONS: case TONMESH_SCREEN_SHARE:
        left = text(TONMESH_TXT_KEY_DONE);
        lc = TONMESH_KEY_MENU;
        break;
      case TONMESH_SCREEN_RECORD:
        left = text(TONMESH_TXT_KEY_CANCEL);
        lc = TONMESH_KEY_MENU;
        right = text(recordOpen ? TONMESH_TXT_KEY_OK : TONMESH_TXT_KEY_RECORD);
        rc = recordOpen ? TONMESH_KEY_ACTIVATE : TONMESH_KEY_RECORD;
        break;
      case TONMESH_SCREEN_RECORD_INFO:
        left = text(TONMESH_TXT_KEY_OK);
        lc = TONMESH_KEY_ACTIVATE;
        right = text(TONMESH_TXT_KEY_CANCEL);
        rc = TONMESH_KEY_MENU;
        break;
      case TONMESH_SCREEN_TAKES:
        if (takeListMode_ != 0 && !captureOpen) {
          left = text(TONMESH_TXT_KEY_OK);
          lc = TONMESH_KEY_ACTIVATE;
          right = text(TONMESH_TXT_KEY_CANCEL);
          rc = TONMESH_KEY_MENU;
        } else {
          left = text(TONMESH_TXT_KEY_CANCEL);
          lc = TONMESH_KEY_MENU;
          right = text(captureOpen ? TONMESH_TXT_KEY_STOP : TONMESH_TXT_KEY_RECORD);
          rc = captureOpen ? TONMESH_KEY_TAKE : TONMESH_KEY_RECORD;
        }
        break;
      default:
        left = text(TONMESH_TXT_KEY_MENU);
        lc = ZV_KEY_SOFT_APP2;
        right = text(playing_.load() ? TONMESH_TXT_KEY_STOP : TONMESH_TXT_KEY_PLAY);
        rc = TONMESH_KEY_PLAY_STOP;
        break;
    }
  }
  SetSoftKeys(left, lc, right, rc);
}

// ---------------------------------------------------------------------------
// The splash panel

void QelAppTonmeshCoreScreens::ShowSplashPanel() {
  ++splashPanelCalls_;
  if (splashPanelCalls_ == 1) {
    if (!owner_ || !owner_->GetHost() || splashPanel_.load()) return;
    auto* panel = new (std::nothrow) TonmeshSplashPanel(this);
    if (!panel) return;
    if (!panel->Attach(owner_->GetHost())) {
      panel->Release();
      return;
    }
    panel->SetPosition(0, 0);
    panel->SetSize(skin_ ? skin_->GetWidth() : owner_->GetWidth(),
                   skin_ ? skin_->GetHeight() : owner_->GetHeight());
    owner_->AddChild(panel, 100);  // the child list keeps it; splashPanel_ only points
    splashPanel_.store(panel);
    panel->Invalidate();
    return;
  }
  if (splashPanelCalls_ == 2 && stateRestored_) {
    // The start is complete; the splash itself ends on its time or at the
    // first key or tap.
    RefreshSelection();
    startComplete_ = 1;
    UpdateSoftKeys();
  }
}

void QelAppTonmeshCoreScreens::PaintSplashPanel(ZvGraphicsContext* gc) {
  if (!gc || !skin_ || !draw_) return;
  if (packSplash_) {
    gc->DrawImage(packSplash_, 0, 0, skin_->GetWidth(), skin_->GetHeight(), 1.0f);
  } else {
    gc->FillRect(0, 0, static_cast<ZvColour>(skin_->SplashColour()), skin_->GetWidth(),
                 skin_->GetHeight());
    draw_->DrawLoadImage(gc);
  }
  const TonmeshSkinClose& c = skin_->Close();
  ZvFont* font = draw_->Font(c.tfs);
  if (!font) return;
  int32_t y = c.ty;
  for (int32_t id : c.ti) {
    if (id == -1) continue;
    const char* line = GetText(id);
    gc->DrawTextInRect(font, c.tx, y, skin_->GetWidth() - 2 * c.tx, font->GetHeight() + 2, line,
                       0x7FFFFFFF, c.ta == 1 ? ZV_TEXT_CENTRE : 0, static_cast<ZvColour>(c.tc));
    y += c.ts;
  }
}

// ---------------------------------------------------------------------------
// State text

std::string TonmeshState_Write(const std::string& path, const std::string& pack,
                               const std::string& synvale) {
  const char* mode = synvale.empty() ? "mixer" : "synvale";
  // A path or pack name no document can hold is left out (and so not
  // reopened), never written as bytes that spoil the document.
  auto value = [](const std::string& v) {
    return TonmeshXml_IsText(v) ? TonmeshMix_EscapeText(v.data(), v.size()) : std::string();
  };
  return std::string("<qmstate mode=\"") + mode + "\" qmpath=\"" + value(path) +
         "\" qmpak=\"" + value(pack) + "\">" + (synvale.empty() ? std::string(" ") : synvale) +
         "</qmstate>";
}

TonmeshStateValues TonmeshState_Read(const char* text, size_t length,
                                     std::vector<TonmeshRefusedValue>* refused) {
  TonmeshStateValues v;
  auto refuse = [refused](const char* element, const char* attribute, std::string_view value,
                          const char* why, const char* kept) {
    if (refused)
      refused->push_back(TonmeshRefusedValue{element, attribute, std::string(value), why, kept});
  };
  if (!text) return v;
  const char* end = text + length;
  const char* lt = TonmeshXml_FindElement(text, end, "qmstate");
  if (!lt) return v;
  const TonmeshXmlTag tag = TonmeshXml_TagAt(lt, end);
  // A value no document of ours can hold is refused, as if absent.
  auto read = [](const TonmeshXmlTag& t, std::string_view name, std::string* out) {
    std::string_view s;
    if (!TonmeshXml_FindAttribute(t, name, &s)) return;
    std::string value = TonmeshMix_UnescapeText(s.data(), s.size());
    if (TonmeshXml_IsText(value)) *out = std::move(value);
  };
  read(tag, "mode", &v.mode);
  read(tag, "qmpath", &v.path);
  read(tag, "qmpak", &v.pack);
  // The two modes the program writes; any other is the mixer's, and named.
  if (!v.mode.empty() && v.mode != "mixer" && v.mode != "synvale") {
    std::string_view s;
    TonmeshXml_FindAttribute(tag, "mode", &s);
    refuse("qmstate", "mode", s, "is neither mixer nor synvale", "mixer");
    v.mode = "mixer";
  }
  if (v.mode != "synvale") return v;
  const char* sv = TonmeshXml_FindElement(text, end, "synvale");
  if (!sv) return v;
  const TonmeshXmlTag child = TonmeshXml_TagAt(sv, end);
  read(child, "svpath", &v.synvalePath);
  std::string_view s;
  if (TonmeshXml_FindAttribute(child, "extmidi", &s) && !s.empty()) {
    // An integer, checked as a mix's are: any but zero is on.
    if (TonmeshXml_IsIntText(s)) {
      v.externalMidi = ZvParseInt(std::string(s).c_str()) != 0 ? 1 : 0;
    } else {
      refuse("synvale", "extmidi", s, "is no whole number of 32 bits", "0");
    }
  }
  return v;
}

std::string QelAppTonmeshCoreScreens::GetStateText() {
  std::string pack;
  {
    std::lock_guard<std::mutex> g(textLock_);
    pack = packName_;
  }
  std::string synvale;
  if (glue_.editorHost && glue_.editorHost->IsOpen() && glue_.editorHost->IsTopView())
    synvale = glue_.editorHost->GetStateText();
  // A mix the start could not read stays the state's, with its pack; a mix
  // with no file yet (new, never saved) is none to reopen: the next start
  // shows the pack's opening mix.
  if (!glue_.heldMixPath.empty())
    return TonmeshState_Write(glue_.heldMixPath, glue_.heldPack, synvale);
  std::string path = glue_.StateMixPath();
  if (glue_.MixFileGone(path)) path.clear();
  return TonmeshState_Write(path, pack, synvale);
}

namespace {

std::string StateFilePath() {
  return std::string(ZvFile_GetStorageRoot().Data()) + "/" + TONMESH_STATE_PATH;
}

}  // namespace

std::string QelAppTonmeshCoreScreens::ReadStateFile() {
  const std::string path = StateFilePath();
  std::string why;
  stateHeld_.clear();
  stateKept_ = TonmeshKept_Read(path, TONMESH_STATE_MAX_BYTES, "qmstate", &stateHeld_, &why);
  TonmeshKept_Report("state file", path, stateKept_, why);
  return stateHeld_;
}

ZvResult QelAppTonmeshCoreScreens::WriteStateFile() {
  // Inside a read or save the mix path may not be the grid's: the work's
  // end writes it.
  if (glue_.DocumentWorkHeld()) return ZV_OK;
  return WriteStateNow();
}

ZvResult QelAppTonmeshCoreScreens::WriteStateNow() {
  const std::string text = GetStateText();
  if (text == stateHeld_) return ZV_OK;
  // A FIFO or folder in its place was named at the start: it is not
  // waited on, nor written.
  if (stateKept_ == TonmeshKeptState::kNotAFile) return ZV_OK;
  const std::string path = StateFilePath();
  if (stateKept_ == TonmeshKeptState::kUnreadable) {
    // The user's file that could not be read goes aside only for a change.
    if (text == stateBaseline_) return ZV_OK;
    if (TonmeshKept_SetAside(path, nullptr) != 0) return ZV_ERR_ARG;
    stateKept_ = TonmeshKeptState::kMissing;
  }
  ZvFile_CreateParentDirectories(path.c_str());
  // A failure while the program runs is told when it ends and writes again.
  if (TonmeshMix_WriteFileAtomic(path.c_str(), text.data(), text.size()) != ZV_OK)
    return ZV_ERR_ARG;
  stateKept_ = TonmeshKeptState::kRead;
  stateHeld_ = text;
  return ZV_OK;
}

void QelAppTonmeshCoreScreens::SetStateText(const char* text, size_t length) {
  if (!text) return;
  stateRestoring_ = 1;
  std::vector<TonmeshRefusedValue> refused;
  const TonmeshStateValues v = TonmeshState_Read(text, length, &refused);
  for (const std::string& line : TonmeshRefusedValue_Lines("state file", StateFilePath(), refused))
    std::fprintf(stderr, "%s\n", line.c_str());
  if (!v.pack.empty() && packs_.Find(v.pack.c_str())) {
    SelectPack(v.pack.c_str());
    // The state names its mix like any document: a path (or a link) out of
    // the storage folder and the cards is missing.
    const bool named = !HasParentStep(v.path) && ZvFile_IsDocumentPath(v.path.c_str());
    // A backup that is gone was saved or discarded since (a run ended before
    // its state said so): the mix it was of opens, or the pack's own.
    const std::string path = named ? glue_.StateMixToOpen(v.path) : v.path;
    if (path != v.path) {
      const std::string shown = ZvUtf8_ShowBytes(glue_.MakeDataPath(v.path));
      if (path.empty()) {
        std::fprintf(stderr, "Tonmesh: the backup %s the last run named is gone; the pack's mix "
                     "opens.\n", shown.c_str());
      } else {
        std::fprintf(stderr, "Tonmesh: the backup %s the last run named is gone; the mix it kept, "
                     "%s, opens.\n", shown.c_str(),
                     ZvUtf8_ShowBytes(glue_.MakeDataPath(path)).c_str());
      }
    }
    if (!path.empty() && named && glue_.OpenMixByPath(path.c_str(), nullptr, 0, 0) == ZV_OK) {
      mixOpened_ = 1;
      AfterMixOpened(1);
    } else if (!path.empty()) {
      unopenedMix_ = path;
      unopenedPack_ = v.pack;
      unopenedWhy_ =
          named ? glue_.readFailure : WhyNotADocumentPath(v.path, glue_.MakeDataPath(v.path));
    }
  } else if (!v.path.empty()) {
    // The mix is opened only with its pack; a pack that is not here now
    // (zipped on a card not inserted, removed) leaves the mix the user's
    // all the same: named, and still the state's.
    unopenedMix_ = v.path;
    unopenedPack_ = v.pack;
    unopenedWhy_ = v.pack.empty() ? std::string("names no pack to open it with")
                                  : "needs the pack \"" + ZvUtf8_ShowBytes(v.pack) +
                                        "\", which is not installed";
  }
  // "mixer" needs nothing more; "synvale" reopens the piece in the editor,
  // quietly (a piece gone since is no news at start), with the external-MIDI
  // option it was left with (the editor writes it back into its state).
  if (v.mode == "synvale") {
    glue_.externalMidi = v.externalMidi ? 1 : 0;
    if (!v.synvalePath.empty() && !HasParentStep(v.synvalePath) &&
        ZvFile_IsDocumentPath(v.synvalePath.c_str()))
      glue_.ChooseAndOpenContentFile(v.synvalePath.c_str(), 1);
  }
  stateRestoring_ = 0;
  stateRestored_ = 1;
  ShowSplashPanel();
}

// ---------------------------------------------------------------------------
// The help line

std::string QelAppTonmeshCoreScreens::GetHelpLineText() {
  auto text = [this](int32_t id) { return std::string(GetText(id)); };
  if (paintRecording_) return text(50);
  if (operationMode_.load() == 1) return text(51);
  if (glue_.capture && glue_.capture->IsOpen()) {
    // A take being recorded says so; an open capture waiting shows its time
    // and size.
    if (glue_.capture->RecorderBusy()) return text(52);
    return FormatCaptureTime();
  }
  const int32_t screen = screen_.load();
  if (screen != TONMESH_SCREEN_MIXER) {
    if (screens_[screen].helpLine) return screens_[screen].helpLine();
    return ListHelpLineText(screen);
  }
  const TonmeshGridCell* cell = GetCell(-1, -1);
  if (!cell) return text(146);
  // On an empty grid the play button and the cells say how to fill it.
  if ((cell->kind == TONMESH_KIND_PLAY || cell->kind == TONMESH_KIND_FILE) &&
      !playing_.load() && PaintedGridIsEmpty())
    return text(TONMESH_TXT_NOTHING_TO_PLAY);
  switch (cell->kind) {
    case 0: return text(146);
    case 1: return text(110);
    case 2: return text(playing_.load() ? 111 : 112);
    case 3: return text(113);
    case 4: return text(147);
    case 5: case 6: case 7: case 8: case 9: case 10: return text(114 + cell->kind - 5);
    case 12: return text(120);
    case 23: return text(148);
    case 13: return text(panView_.load() ? 1123 : 129);
    case 14: {
      const int32_t t = TrackOfRow(selRow_.load());
      const int32_t state = t >= 0 && static_cast<size_t>(t) < paintTrackMode_.size()
                                ? paintTrackMode_[static_cast<size_t>(t)]
                                : 0;
      return text(state >= 0 && state <= 2 ? 130 + state : 133);
    }
    case 11: case 17: {
      const int32_t chain = ChainIndexOf(selColumn_.load(), selRow_.load());
      std::lock_guard<std::mutex> g(textLock_);
      return chain >= 0 && static_cast<size_t>(chain) < chainLabels_.size()
                 ? chainLabels_[static_cast<size_t>(chain)]
                 : std::string();
    }
    case 15: {
      const int32_t mode = operationMode_.load();
      if (mode >= 2 && mode <= 5) return text(104 + mode - 2);
      if (mode == TONMESH_OPERATION_SCENE) return text(TonmeshScreenDraw::kMsgSceneArmed);
      const int32_t c = selColumn_.load(), r = selRow_.load();
      const size_t at = static_cast<size_t>(c) +
                        static_cast<size_t>(engine_.GridLayout()->columns) * static_cast<size_t>(r);
      // The paint's copy of the cell's text.
      const std::string file = at < cells_.size() ? cells_[at].text : std::string();
      if (file.empty()) return text(101);
      // The name without its folder and its type prefix.
      return draw_ ? draw_->GetCellLabel(file.c_str()) : file;
    }
    default:
      return std::string();
  }
}
