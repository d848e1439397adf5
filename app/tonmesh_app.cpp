// The application widget and the screen half's start-up, tick, playback and
// shut-down.

#include "app/tonmesh_app.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/menu_dialog.h"
#include "app/pack_info_dialog.h"
#include "app/tonmesh_app_adaptor.h"
#include "app/tonmesh_names.h"
#include "app/tonmesh_text_format.h"
#include "audio/aom_server.h"
#include "audio/zv_dsp.h"
#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_live_midi.h"
#include "foundation/zv_string.h"
#include "foundation/zv_time.h"
#include "foundation/zv_timer.h"
#include "foundation/zv_xml.h"
#include "gui/ave_qel_host_menu.h"
#include "gui/msmobile/zv_back_buffer565.h"
#include "gui/msmobile/zv_host.h"
#include "gui/msmobile/zv_host_dialogs.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_gui_adaptor.h"
#include "gui/zv_host_surface.h"
#include "mixer/file_player.h"
#include "mixer/micro_mix.h"
#include "mixer/mix_document.h"
#include "mixer/content_kinds.h"
#include "mixer/qel_context.h"
#include "mixer/qel_hostinfo.h"
#include "mixer/tonmesh_svr.h"
#include "mixer/user_file.h"

namespace {

constexpr uint32_t kTickMs = 50;
constexpr uint32_t kSplashMs = 3000;
constexpr uint32_t kBlinkMs = 4000;
// The longest sleep of an idle tick: a duty no deadline announces (a failed
// open reported by the desktop, say) waits at most this long.
constexpr uint32_t kIdleTickMs = 2000;
constexpr size_t kPrefixCapacity = 255;

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    char a = *text, b = *prefix;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

std::string Cut(const std::string& s, size_t capacity) {
  return s.size() < capacity ? s : s.substr(0, capacity - 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// The host's boxes

int32_t TonmeshHostUi::MessageBox(const char* caption, const char* text, uint32_t flags) {
  if (!context_ || !context_->hostDialogs) return 0;
  return context_->hostDialogs->MessageBox(caption, text, flags);
}

int32_t TonmeshHostUi::AskChoice(const char* caption, const char* text, const char* first,
                                 const char* second) {
  return ZvHost_AskChoice(caption, text, first, second);
}

bool TonmeshHostUi::TextEntry(const char* prompt, std::string* text) {
  if (!context_ || !context_->hostDialogs || !text) return false;
  return context_->hostDialogs->TextEntry(prompt, text) == 1;
}

int32_t TonmeshHostUi::ChooseItem(const char* title, const std::vector<std::string>& items,
                                  int32_t selected) {
  if (!context_ || !context_->hostDialogs) return -1;
  return context_->hostDialogs->ChooseItem(title, items, selected);
}

bool TonmeshHostUi::ChooseFolder(const char* caption, const char* start, std::string* folder) {
  if (!context_ || !context_->hostDialogs || !folder) return false;
  return context_->hostDialogs->ChooseFolder(caption, start, nullptr, folder) == 1;
}

bool TonmeshHostUi::ChooseRecentFile(QelAppTonmesh*, const char* filter, const char* startFolder,
                                     std::string* path) {
  if (!context_ || !context_->hostDialogs || !path) return false;
  return context_->hostDialogs->ChooseRecentFile(context_->mruTonmesh.get(), filter, startFolder,
                                                 path) == 1;
}

int32_t TonmeshHostUi::RunMenuDialog(QelAppTonmesh* owner, int32_t hideExit) {
  return TonmeshMenuDialog::Run(owner, owner, hideExit);
}

int32_t TonmeshHostUi::ShowPackInfo(QelAppTonmesh* owner, ZvImage* picture,
                                    const std::string& text) {
  return TonmeshPackInfoDialog::Run(owner, owner, picture, text);
}

// ---------------------------------------------------------------------------
// The widget

QelAppTonmesh::QelAppTonmesh() = default;

QelAppTonmesh::~QelAppTonmesh() {
  QelContext* context = core_ ? core_->Context() : nullptr;
  if (context) {
    if (onViewStack_) context->RemoveView(this);
    if (onDialogStack_) context->PopDialog(this);
  }
  if (core_) core_->Shutdown();
  core_.reset();
}

int QelAppTonmesh::Startup(ZvHostSurface* host, QelContext* context, TonmeshStartArgs args,
                           int32_t startFlag, bool timerless) {
  startFailure_ = "out of memory";
  if (!context || !context->zvContext) return 0;
  core_.reset(new (std::nothrow) QelAppTonmeshCoreScreens(this, context));
  if (!core_) return 0;
  QelAppTonmeshCoreScreens& c = *core_;
  c.startFlag_ = startFlag;
  c.timerless_ = timerless;
  context->PushDialog(this);
  onDialogStack_ = true;
  if (!ZvWidget::Attach(host)) return 0;

  ZvContext* zv = context->zvContext;
  QelAppTonmeshCoreScreens::ReadOverrideFile(zv, "mm_forceskinprefix.tmp", &c.skinPrefix_,
                                             kPrefixCapacity);
  QelAppTonmeshCoreScreens::ReadOverrideFile(zv, "mm_forcefixedoptionsprefix.tmp",
                                             &c.fixedPrefix_, kPrefixCapacity);
  c.ParseStartArgs(args);
  if (c.Init() != ZV_OK) {
    startFailure_ = c.StartFailure().empty() ? "the application did not start" : c.StartFailure();
    return 0;
  }

  SetPosition(0, 0);
  if (TonmeshSkin* skin = c.Skin()) ZvWidget::SetSize(skin->GetWidth(), skin->GetHeight());
  const uint32_t now = ZvTime_TickMs();
  c.refreshCounter_ = 1;
  c.refreshDivider_ = 10;
  c.splash_.store(1);
  c.splashEnd_ = now + kSplashMs;
  c.lastBlink_ = now;
  if (host) {
    const ZvSize s = host->GetSize();
    storedWidth_ = s.width;
    storedHeight_ = s.height;
  }
  if (!timerless) {
    ZvTimerParams p{ZV_TIMER_PARAMS_SIZE, &QelAppTonmeshCoreScreens::TimerCallback, kTickMs,
                    core_.get(), nullptr};
    c.timer_ = ZvTimer_Msmobile::Create(&p);
    if (!c.timer_ || !c.timer_->Start()) {
      if (c.timer_) c.timer_->Release();
      c.timer_ = nullptr;
      startFailure_ = "the application's timer could not be started";
      return 0;
    }
  }
  // The tick goes on while a box waits for its answer.
  if (host) host->DeliverInBoxes(TONMESH_MESSAGE_TICK);
  startFailure_.clear();
  context->PushView(this);
  onViewStack_ = true;
  c.ShowSplashPanel();
  SetFocus();
  Invalidate();
  return 1;
}

void QelAppTonmesh::SetSize(int32_t width, int32_t height) {
  ZvWidget::SetSize(width, height);
  // While the host scales every widget the skin waits: its change replaces
  // widgets the scaling walks.
  if (GetHost() && GetHost()->IsResizing()) return;
  if (core_ && core_->Skin()) OnScreenSizeChanged(width, height);
}

void QelAppTonmesh::Paint(ZvGraphicsContext* gc) {
  if (!core_) return;
  core_->PostHelpRequest();
  core_->PaintMixer(gc);
  // Painted once: from now on dialogs may run modally.
  if (QelContext* context = core_->Context()) context->modalDialogsEnabled.store(1);
}

int QelAppTonmesh::OnPointerDown(ZvMouseEvent* event) {
  if (core_) core_->WakeTick();
  if (core_ && event) core_->OnPointerDown(event->x - GetAbsX(), event->y - GetAbsY(), 0);
  return 1;
}

int QelAppTonmesh::OnPointerDoubleTap(ZvMouseEvent* event) {
  if (core_) core_->WakeTick();
  if (core_ && event) core_->OnPointerDown(event->x - GetAbsX(), event->y - GetAbsY(), 1);
  return 1;
}

int QelAppTonmesh::OnPointerUp(ZvMouseEvent*) {
  if (core_) core_->WakeTick();
  if (core_) core_->OnPointerUp();
  return 1;
}

int QelAppTonmesh::HandleEvent(ZvKeyEvent* event) {
  if (!core_ || !event) return 1;
  core_->WakeTick();
  // Keys the current list's gadget passes on count as the widget's own.
  ListList* list = core_->CurrentList();
  const bool ours = event->target == nullptr || event->target == this ||
                    (list && list->Gadget() &&
                     event->target == static_cast<ZvWidget*>(list->Gadget()));
  core_->HandleKey(event->keyCode, ours);
  return 1;
}

void QelAppTonmesh::HandleMessage(ZvMessage* message) {
  if (!core_ || !message) return;
  if (message->code == TONMESH_MESSAGE_HELP) {
    core_->OpenHelp();
    return;
  }
  if (message->code == TONMESH_MESSAGE_TICK) {
    core_->tickPending_.store(0);
    if (!core_->TickAndExit()) core_->timerStop_.store(1);
    return;
  }
  core_->WakeTick();
  if (message->code == ZV_KEY_LIST_CHOSEN || message->code == ZV_KEY_LIST_MOVED) {
    if (core_->OnListMessage(message->code) != 0) core_->ReturnFromList();
  }
}

intptr_t QelAppTonmesh::Activate(intptr_t a, intptr_t) {
  if (!core_) return 0;
  if (a == 0) {
    core_->StopPlayback(1);
    return 1;
  }
  if (a == 1) {
    core_->Resume();
    return 1;
  }
  return 0;
}

intptr_t QelAppTonmesh::OnWindowMinimised(bool minimised) {
  QelAppTonmeshCoreScreens* c = core_.get();
  TonmeshEditorHost* editor = c ? c->Glue().editorHost : nullptr;
  QelContext* context = c ? c->Context() : nullptr;
  if (!editor || !context || !editor->IsOpen() || !editor->IsTopView()) return 0;
  return context->ActivateTopView(minimised ? 0 : 1, 0);
}

const char* QelAppTonmesh::GetText() {
  text_ = GetStateText();
  return text_.c_str();
}

void QelAppTonmesh::SetSoftKeys() {
  if (core_) core_->UpdateSoftKeys();
}

void QelAppTonmesh::TakeKeysBack() {
  if (core_) core_->FocusCurrentList();
  // While the core is busy it leaves the focus alone.
  ZvHostSurface* host = GetHost();
  if (host && !host->MayHoldKeys(host->GetFocusWidget())) SetFocus();
}

std::string QelAppTonmesh::GetStateText() { return core_ ? core_->GetStateText() : std::string(); }

void QelAppTonmesh::SetStateText(const char* text, size_t length) {
  if (core_) core_->SetStateText(text, length);
}

void QelAppTonmesh::ResizeAfterDocumentWork() {
  if (!resizeHeld_) return;
  resizeHeld_ = false;
  ZvHostSurface* host = GetHost();
  if (host && GetParent()) host->PostMessage(ZV_MESSAGE_WINDOW_RESIZED, GetParent(), nullptr);
}

ZvResult QelAppTonmesh::LoadData(const char* name, const uint8_t* data, uint32_t size) {
  return core_ ? core_->LoadData(name, data, size) : ZV_ERR_ARG;
}

void QelAppTonmesh::OnScreenSizeChanged(int32_t, int32_t) {
  if (!core_ || core_->skinPinned_ || !GetHost()) return;
  const ZvSize s = GetHost()->GetSize();
  if (s.width == storedWidth_ && s.height == storedHeight_) return;
  // A skin change replaces the screens' lists and widgets: under a box
  // inside an open or a save it took the box's keys and the list the open
  // came from.
  if (core_->Glue().DocumentWorkHeld()) {
    resizeHeld_ = true;
    return;
  }
  storedWidth_ = s.width;
  storedHeight_ = s.height;
  QelContext* context = core_->Context();
  std::unique_ptr<TonmeshSkin> skin(new (std::nothrow) TonmeshSkin(
      context ? context->zvContext : nullptr, GetHost(), core_->skinPath_.c_str()));
  if (!skin || skin->Load(core_->skinPath_.c_str(), core_->skinPrefix_.c_str()) != ZV_OK) return;
  TonmeshSkin* cur = core_->Skin();
  const TonmeshGridLayout& a = skin->Layout();
  const TonmeshGridLayout& b = cur->Layout();
  const bool sameGrid = a.columns == b.columns && a.rows == b.rows &&
                        a.trackCount == b.trackCount && a.cellsInTrack == b.cellsInTrack &&
                        a.firstTrackCellX == b.firstTrackCellX &&
                        a.firstTrackCellY == b.firstTrackCellY;
  if (!sameGrid) return;
  if (skin->GetWidth() == cur->GetWidth() && skin->GetHeight() == cur->GetHeight()) return;
  // The window's thread paints the mixer from the skin and the cells' boxes:
  // they change only while no frame is being painted.
  ZvPaintGuard painting(ZvGlobalPaintMutex_Get());
  core_->ChangeSkin(std::move(skin));
}

// ---------------------------------------------------------------------------
// The screen half: construction

QelAppTonmeshCoreScreens::QelAppTonmeshCoreScreens(QelAppTonmesh* owner, QelContext* context)
    : owner_(owner), context_(context), engine_(context, this), glue_(&engine_) {
  hostUi_.reset(new (std::nothrow) TonmeshHostUi(context));
  ui_ = hostUi_.get();
  TonmeshTempo t;
  t.tempo = 60;
  t.beats = 4;
  t.unit = 4;
  engine_.SetTempo(t);
  packs_.onSelected = [this](const TonmeshPakRecord& r) {
    // The mix takes the pack's tempo, time signature and key; a server
    // already made plays in bars of the old tempo and is made again.
    TonmeshTempo tempo;
    tempo.tempo = r.tempo;
    tempo.beats = r.tsTop;
    tempo.unit = r.tsBottom;
    const bool changed = tempo.tempo != engine_.tempo.tempo || tempo.beats != engine_.tempo.beats ||
                         tempo.unit != engine_.tempo.unit;
    {
      ZvMutexLock lock(engine_.appLock);
      engine_.SetTempo(tempo);
    }
    if (changed && engine_.Server()) {
      glue_.CreateServer();
      playing_.store(0);
    }
    glue_.rootKey = r.root;
    glue_.scaleName = r.scaleDisplay;
    glue_.packFolder = r.folder;
    glue_.SetPakTermsPage();
    bool another;
    {
      std::lock_guard<std::mutex> g(textLock_);
      another = packName_ != r.folder;
      packName_ = r.folder;
    }
    // A mix being opened is titled once it is open (its path is not known
    // yet); a pack change keeps the title of a mix that has its own.
    if (!glue_.loading) SetMixTitle(MixOrPackTitle());
    // A pack that becomes current shows its splash picture, when it has
    // one; the start has its own splash and shows none.
    if (another && !splash_.load()) LoadPackSplash();
  };
  // A save under a title, or backups discarded: the state names the mix's
  // new file at once, so a run killed next reopens that, not a backup the
  // save removed.
  glue_.onStateMixChanged = [this] { WriteStateNow(); };
  // A mix read, replaced or saved: the state names the mix now open (a run
  // killed next reopens that). The start's own reads leave the state as it
  // was until the start has taken its baseline.
  glue_.onDocumentWorkEnded = [this] {
    if (stateBaselineTaken_) WriteStateFile();
    if (owner_) owner_->ResizeAfterDocumentWork();
  };
  InstallDefaultKeys();
  InstallListScreens();
  InstallPackScreens();
  InstallEqualiserScreen();
  SetKindAction(TONMESH_KIND_FILE, [this]() {
    ShowContentList(nullptr);
    return 0;
  });
}

QelAppTonmeshCoreScreens::~QelAppTonmeshCoreScreens() { Shutdown(); }

ZvResult QelAppTonmeshCoreScreens::ReadOverrideFile(ZvContext* context, const char* path,
                                                    std::string* buffer, size_t capacity) {
  if (buffer) buffer->clear();
  if (!context || !path || !buffer) return ZV_ERR_ARG;
  ZvStat st;
  if (context->fileSystem.Stat(path, &st) != 0) return ZV_ERR_ARG;
  if (st.mode == 0 && st.size < (1u << 20)) {
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> data(context->fileSystem.LoadFile(path, &size));
    if (data) buffer->assign(reinterpret_cast<const char*>(data.get()),
                             std::min<size_t>(size, capacity - 1));
  }
  // Read once: the file goes, so the next start has the defaults again.
  const std::string full = std::string(ZvFile_GetStorageRoot().Data()) + "/" + path;
  return ZvFile_Delete(full.c_str()) == 0 ? ZV_OK : ZV_ERR_ARG;
}

void QelAppTonmeshCoreScreens::ParseStartArgs(TonmeshStartArgs args) {
  if (!args) return;
  for (const char* const* a = args; *a; ++a) {
    const char* t = *a;
    if (StartsWithNoCase(t, "s=")) {
      skinPath_ = Cut(t + 2, kPrefixCapacity + 1);
      if (std::strstr(t + 2, "skin.xml")) skinPinned_ = 1;
    } else if (StartsWithNoCase(t, "ds=\"")) {
      const char* q = std::strchr(t + 4, '"');
      if (q && q > t + 4) dsText_ = Cut(std::string(t + 4, q), kPrefixCapacity + 1);
    } else if (StartsWithNoCase(t, "v=")) {
      version_ = Cut(t + 2, 20);
    } else if (StartsWithNoCase(t, "tb=")) {
      tbSetting_ = ZvParseInt(t + 3);
    } else if (StartsWithNoCase(t, "dl=")) {
      dlSetting_ = ZvParseInt(t + 3);
    } else if (StartsWithNoCase(t, "sp=")) {
      std::string v = t + 3;
      v = v.substr(0, v.find_first_of(" \t\r\n\v"));
      skinPrefix_ = Cut(v, kPrefixCapacity + 1);
    } else if (StartsWithNoCase(t, "fp=")) {
      std::string v = t + 3;
      v = v.substr(0, v.find(' '));
      fixedPrefix_ = Cut(v, kPrefixCapacity + 1);
    } else if (StartsWithNoCase(t, "psi=")) {
      createDataFolder_ = ZvParseInt(t + 4) != 1 ? 1 : 0;
    } else if (StartsWithNoCase(t, "rom=")) {
      fixedFromHost_ = ZvParseInt(t + 4) == 1 ? 1 : 0;
    }
  }
}

// ---------------------------------------------------------------------------
// Init

ZvResult QelAppTonmeshCoreScreens::Init() {
  ZvContext* zv = context_ ? context_->zvContext : nullptr;
  if (!zv || !owner_) return StartFailed(ZV_ERR_ARG, "the application has no context");
  // 1. The pen, the selection, the view state.
  hit_ = PenHit();
  selColumn_.store(-1);
  selRow_.store(-1);
  dragMode_.store(0);
  editMode_.store(0);
  screen_.store(TONMESH_SCREEN_MIXER);
  // The engine half's grid until the skin gives its own: the glue's
  // services need one.
  if (!engine_.Init() || !glue_.Init()) return StartFailed(ZV_ERR_NOMEM, "out of memory");
  // A cell decoding when the window closes stops at its next block, so the
  // program ends at once.
  engine_.decodeStop = [](void*) -> int32_t { return ZvHost_IsClosing() ? 1 : 0; };
  glue_.packs = &packs_;
  glue_.dialogs = this;
  glue_.dataLoader = this;
  if (!editorHost_) editorHost_.reset(TonmeshEditorHost_Make(owner_, context_));
  if (editorHost_) glue_.editorHost = editorHost_.get();
  glue_.menuScreen = this;
  glue_.recordingScreen = this;
  glue_.imageLoader = this;
  glue_.recentChooser = this;
  // 2. Host information.
  if (glue_.CreateHostinfo() != ZV_OK)
    return StartFailed(ZV_ERR_ARG, "the host information could not be made");
  // 3.-4. The catalogue and the soft keys' own labels.
  if (AveQelHostMenuClass* menu = AveQelHostMenuClass_Of(context_)) {
    menu->SetLabels(GetText(TONMESH_TXT_KEY_BACK), GetText(TONMESH_TXT_KEY_CANCEL),
                    GetText(TONMESH_TXT_KEY_DONE), GetText(TONMESH_TXT_KEY_MENU),
                    GetText(TONMESH_TXT_KEY_OK));
  }
  // 5.-6. Pack archives, codecs, the play clock.
  zipMount_.reset(new (std::nothrow) ZipMount(glue_.hostinfo.get(), "corvastrelle/tonmesh/paks/zips"));
  engine_.clockFrames.store(0);
  engine_.clockMs.store(0);
  // 7.-8. The lock exists with the engine half; the mixing format until the
  // options give theirs.
  deferred_ = Deferred();
  {
    ZvMutexLock lock(engine_.appLock);
    engine_.SetMixFormat(22050, 2);
  }
  // 9. The output session and the device's best format.
  session_ = AomServer::OpenSession(context_);
  if (!session_) return StartFailed(ZV_ERR_ARG, "the sound output could not be opened");
  bestRate_ = 8000;
  bestChannels_ = 0;
  int32_t word = 0;
  if (int32_t* f = AomServer::GetDeviceFormat(session_, &word)) {
    if (f[2] > bestRate_) {
      bestRate_ = f[2];
      bestChannels_ = f[3];
    }
    delete[] f;
  }
  // 10. The capture. Takes are offered only when the audio device says its
  // input may be used (asked once, here).
  glue_.CreateCapture();
  captureInputAllowed_ = ZvQueryOptionalHandler(context_, 0) == 1 ? 1 : 0;
  if (glue_.capture) {
    captureRate_ = glue_.capture->GetRate() > 0 ? glue_.capture->GetRate() : 22050;
    captureChannels_ = glue_.capture->GetChannels() > 0 ? glue_.capture->GetChannels() : 1;
  }
  {
    ZvMutexLock lock(engine_.appLock);
    engine_.SetMixFormat(engine_.mixRate, bestChannels_ > 0 ? bestChannels_ : 2);
  }
  exitState_.store(0);
  // 15. The data folder.
  if (createDataFolder_) ZvFile_MakeDirectory(glue_.MakeDataPath("").c_str(), 1);
  // 16. Fixed options: the host's folder first when asked, else ours.
  const std::string fixedName = fixedPrefix_ + "fixedoptions.xml";
  ZvResult fixed = ZV_ERR_ARG;
  if (fixedFromHost_ && zipMount_ && !zipMount_->texts[0].empty())
    fixed = glue_.ReadFixedOptions((zipMount_->texts[0] + "/" + fixedName).c_str());
  if (fixed != ZV_OK) fixed = glue_.ReadFixedOptions(("corvastrelle/tonmesh/" + fixedName).c_str());
  // A prefixed name the program does not ship, whose file cannot be used:
  // the plain one, so there are recording formats.
  if (fixed != ZV_OK && fixedName != "fixedoptions.xml") glue_.ReadFixedOptions();
  // 17.-18. The master volume, then the user's options.
  SetVolumeIndex(127);
  if (glue_.ReadOptions() == ZV_OK) SetVolumeIndex(glue_.options.volume);
  // The capture was made before the options were read.
  glue_.ApplyInputFxOptions();
  // 19.-20. The skin.
  const ZvResult loaded = LoadStartSkin();
  if (loaded != ZV_OK) return loaded;
  QelRegisterSkinClass(context_, skin_.get());
  tagText_ = skin_->Help().tags;
  if (!tagText_.empty()) {
    const size_t semi = tagText_.rfind(';');
    if (semi == std::string::npos || semi + 1 >= tagText_.size() || tagText_[semi + 1] != ' ')
      tagText_ += ";";
  }
  tagText_ += TONMESH_PLATFORM_TAGS;
  draw_.reset(new (std::nothrow) TonmeshScreenDraw(skin_.get(), owner_->GetHost()
                                                                    ? owner_->GetHost()->GetGuiAdaptor()
                                                                    : nullptr,
                                                   &drawState_, &glue_));
  if (!draw_) return StartFailed(ZV_ERR_NOMEM, "out of memory");
  // 21. The equaliser and the load image.
  glue_.CreateEqualiser(skin_->FxEq().bands == 5 ? 5 : 10);
  glue_.ReadEqSettings();
  glue_.ApplyEqPresets();
  draw_->EnsureSkinImage(0);
  // 22. The folders the application writes into.
  for (const std::string& f :
       {std::string("corvastrelle/tonmesh/configuration"), std::string(GetText(TONMESH_TXT_MIXES_FOLDER)),
        std::string(GetText(TONMESH_MSG_RECORDINGS_FOLDER)), std::string(GetText(TONMESH_MSG_TAKES_FOLDER))}) {
    if (!f.empty() && f.find("..") == std::string::npos)
      ZvFile_MakeDirectory(glue_.MakeDataPath(f).c_str(), 1);
  }
  // 25. The grid is the skin's (the engine half's cache comes with it).
  if (!skin_->ApplyTo(&engine_) || !glue_.Init())
    return StartFailed(ZV_ERR_NOMEM, "the skin's grid could not be given to the mixer");
  {
    ZvMutexLock lock(engine_.appLock);
    engine_.SetMixFormat(engine_.mixRate, engine_.mixChannels);
  }
  selColumn_.store(-1);
  selRow_.store(-1);
  // 26. The packs; the default pack is current.
  packs_.ScanPacks(zv, 0);
  if (SelectPack(TONMESH_DEFAULT_PACK) != ZV_OK) SetMixTitle(GetText(TONMESH_TXT_PACK_TITLE));
  // 27. The screen half's per-track and per-cell arrays.
  ResetPerTrack();
  // 28. The screens.
  const ZvResult screens = CreateScreens();
  if (screens != ZV_OK) return StartFailed(screens, "the screens could not be made");
  // 29.-30. The equaliser's on/off as kept; recording formats are the
  // options' (the glue chose them).
  glue_.SetEqBypass(glue_.eq.bypass);
  glue_.SelectRecordFormat();
  glue_.SelectVoiceFormat();
  // A recording a killed program left is finished, under its own name,
  // and named in a box once the window shows (the start holds its boxes).
  const std::vector<std::string> kept = glue_.KeepLeftRecordings();
  const std::string recordings = glue_.RecordingFolderInUse();
  for (const std::string& name : kept) {
    const std::string text =
        TonmeshText_FormatChecked(GetText(TONMESH_TXT_RECORDING_KEPT_TEXT),
                                  {name, recordings.substr(recordings.rfind('/') + 1)});
    MessageBox(GetText(TONMESH_TXT_RECORDING_KEPT_TITLE), text.c_str(), 0);
  }
  // The bank the options name plays the MIDI cells; one that cannot be
  // loaded leaves the General MIDI bank.
  if (!glue_.options.dls.file.empty()) LoadDlsBank(glue_.options.dls.file.c_str(), 1);
  StartMidiInput();
  // 31. The server and the output open once, then everything stops.
  Resume();
  if (glue_.capture) captureAvailable_ = captureInputAllowed_ && glue_.capture->ProbeResult() ? 1 : 0;
  if (playing_.load()) StopPlayback(1);
  // 32. Soft keys and tags.
  UpdateSoftKeys();
  if (hostMenuInUse_) tagText_ += ";hostmenu";
  if (sendMessage_) tagText_ += ";sendmess";
  // 33. The screens of help, effects, records, takes and sharing; the
  // pack's help page.
  InstallContentScreens();
  OpenPakHelp();
  return ZV_OK;
}

ZvResult QelAppTonmeshCoreScreens::StartFailed(ZvResult code, const std::string& what) {
  startFailure_ = what;
  return code;
}

ZvResult QelAppTonmeshCoreScreens::LoadStartSkin() {
  ZvContext* zv = context_->zvContext;
  ZvHostSurface* host = owner_->GetHost();
  skin_.reset(new (std::nothrow) TonmeshSkin(zv, host, TONMESH_SKINS_ROOT));
  if (!skin_) return StartFailed(ZV_ERR_NOMEM, "out of memory");
  std::string skinPath = skinPath_;
  if (!skinPinned_ && !glue_.options.forceSkin.empty()) {
    ZvStat st;
    if (zv->fileSystem.Stat(glue_.options.forceSkin.c_str(), &st) == 0)
      skinPath = glue_.options.forceSkin;
  }
  if (skin_->Load(skinPath.c_str(), skinPrefix_.c_str()) == ZV_OK) return ZV_OK;
  // A skin the user put in the storage folder, or one an override names,
  // that cannot be used gives way to the skin the program ships, with a
  // word; only a program without a usable skin of its own cannot start.
  skin_.reset(new (std::nothrow) TonmeshSkin(zv, host, TONMESH_SKINS_ROOT));
  if (!skin_) return StartFailed(ZV_ERR_NOMEM, "out of memory");
  if (skin_->UseShippedOnly() != ZV_OK || skin_->Load(TONMESH_SKINS_ROOT, "") != ZV_OK) {
    skin_.reset();
    return StartFailed(ZV_ERR_ARG, "no skin could be read from the program's content in " +
                                       Tonmesh_ProgramFolder() + "/ui");
  }
  if (!skinPrefix_.empty()) {
    startNotice_ = "The skin \"" + skinPrefix_ +
                   "\" named in mm_forceskinprefix.tmp cannot be used; the shipped skin is shown.";
  } else {
    startNotice_ = "The skin in " + std::string(ZvFile_GetStorageRoot().Data()) + "/" + skinPath +
                   " cannot be used; the shipped skin is shown.";
  }
  std::fprintf(stderr, "Tonmesh: %s\n", startNotice_.c_str());
  return ZV_OK;
}

void QelAppTonmeshCoreScreens::ResetPerTrack() {
  const int32_t T = engine_.TrackCount();
  queuedColumn_ = std::vector<std::atomic<int32_t>>(static_cast<size_t>(std::max(T, 1)));
  ForgetQueuedColumns();
  switchPending_.assign(static_cast<size_t>(T), 0);
  const TonmeshGridLayout* l = engine_.GridLayout();
  problem_ = std::vector<std::atomic<uint8_t>>(static_cast<size_t>(l->columns) *
                                               static_cast<size_t>(l->rows));
  effectSlot_.store(-1);
}

void QelAppTonmeshCoreScreens::AfterStart() {
  // The state text did not open a mix: a first start shows the default
  // pack's opening mix, so the grid plays at once.
  if (!mixOpened_) {
    if (const TonmeshPakRecord* pack = packs_.Current()) {
      if (!pack->openName.empty() && pack->openName.find("..") == std::string::npos) {
        const std::string path = pack->folderPath + "/" + pack->openName;
        if (glue_.OpenMixByPath(path.c_str(), nullptr, 0, 0) == ZV_OK) mixOpened_ = 1;
      }
    }
  }
  // The last mix is the user's even while it cannot be read: named once,
  // and still the one the next start tries.
  if (!unopenedMix_.empty()) {
    glue_.heldMixPath = unopenedMix_;
    glue_.heldPack = unopenedPack_;
    const std::string why = unopenedWhy_.empty() ? "cannot be read" : unopenedWhy_;
    std::fprintf(stderr,
                 "Tonmesh: the last mix %s %s; it is kept as it is, and the next start tries it "
                 "again.\n",
                 ZvUtf8_ShowBytes(glue_.MakeDataPath(unopenedMix_)).c_str(), why.c_str());
    const std::string name = unopenedMix_.substr(unopenedMix_.rfind('/') + 1);
    const std::string text =
        TonmeshText_FormatChecked(GetText(TONMESH_TXT_LAST_MIX_TEXT), {name, why});
    MessageBox(GetText(TONMESH_TXT_LAST_MIX_TITLE), text.c_str(), 0);
    unopenedMix_.clear();
  }
  // A start that opened no mix counts its empty grid as saved.
  if (glue_.savedDocument.empty()) glue_.KeepAsSaved();
  // Options the start itself set (the pack shown) are no change of the
  // user's.
  glue_.KeepOptionsBaseline();
  if (splashPanelCalls_ < 2) {
    stateRestored_ = 1;
    ShowSplashPanel();
  }
  // Keys need a selection to act on: the first track's first cell.
  if (selColumn_.load() < 0) {
    const TonmeshGridLayout* l = engine_.GridLayout();
    SetSelection(l->firstTrackCellX, l->firstTrackCellY);
  }
  AfterMixOpened(0);
  // Where the start left the user is no change to write back.
  stateBaseline_ = GetStateText();
  stateBaselineTaken_ = true;
}

std::string QelAppTonmeshCoreScreens::PackTitle() const {
  const TonmeshPakRecord* pack = packs_.Current();
  return std::string(const_cast<QelAppTonmeshCoreScreens*>(this)->GetText(TONMESH_TXT_PACK_TITLE)) +
         (pack ? pack->displayName : std::string());
}

std::string QelAppTonmeshCoreScreens::OwnMixTitle() const {
  const std::string& name = glue_.mixName;
  if (name.empty() || name == QelAppTonmeshCoreGlue::kDefaultMixName ||
      name + ".tonmesh" == TONMESH_MICROMIX_NAME)
    return std::string();
  const std::string& path = glue_.mixPath;
  const size_t slash = path.rfind('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const TonmeshPakRecord* pack = packs_.Current();
  if (pack && !TonmeshMix_PackOfPath(path).empty() &&
      ZvFile_CompareNoCase(file.c_str(), pack->openName.c_str()) == 0)
    return std::string();
  return name;
}

std::string QelAppTonmeshCoreScreens::MixOrPackTitle() const {
  const std::string own = OwnMixTitle();
  return own.empty() ? PackTitle() : own;
}

void QelAppTonmeshCoreScreens::SetMixTitle(const std::string& title) {
  std::lock_guard<std::mutex> g(textLock_);
  mixTitle_ = title;
  glue_.shownTitle = title;
}

ZvResult QelAppTonmeshCoreScreens::SelectPack(const char* name) {
  return packs_.MakeCurrent(name) ? ZV_OK : ZV_ERR_ARG;
}

// ---------------------------------------------------------------------------
// Volume

void QelAppTonmeshCoreScreens::SetVolumeIndex(int32_t index) {
  glue_.SetVolumeIndex(index);
  const int32_t i = glue_.options.volume;
  const int32_t gain = ZvDsp_VolumeCurve()[i];
  // The reciprocal undoes the master gain where the display needs the
  // unscaled level; silence has none.
  volumeReciprocal_ = gain > 167772 && i > 0 ? (int64_t{1} << 34) / i : 0;
  paintMasterIndex_ = i;
}

// ---------------------------------------------------------------------------
// Playback

void QelAppTonmeshCoreScreens::PlayFromTheUser() {
  const bool take = captureAvailable_ && engine_.Server() && glue_.capture && glue_.capture->IsOpen();
  // A grid with nothing to play does not pretend to: it stays stopped and
  // the help line says how to fill it.
  if (!take && !packChangePending_ && !HasSomethingToPlay()) {
    ShowHelpLineAgain();
    return;
  }
  Resume();
}

void QelAppTonmeshCoreScreens::Resume() {
  WakeTick();
  if (captureAvailable_ && engine_.Server() && glue_.capture && glue_.capture->IsOpen())
    glue_.EndTake(TONMESH_TAKE_END_NEW);
  ApplyPendingPackChange();
  if (!engine_.Server()) {
    if (glue_.CreateServer() != 0) return;
  }
  playStart_ = ZvTime_TickMs();
  elapsedMs_.store(0);
  const int32_t was = playing_.exchange(1);
  if (!was) UpdateSoftKeys();
  if (ServerCommand(TONMESH_CMD_PLAY, 0) != ZV_OK && !commandSink) playing_.store(0);
  Invalidate(0);
  UpdateSoftKeys();
}

void QelAppTonmeshCoreScreens::ApplyPendingPackChange() {
  if (!packChangePending_) return;
  // The cells are loaded again, each cell that cannot be with its box.
  QelAppTonmeshCoreGlue::DocumentWork work(&glue_);
  // Every cell is made again for the new tempo or key: loaded outside the
  // application lock, attached under it.
  packChangePending_ = 0;
  glue_.ReleaseAllContent();
  if (!pendingPackName_.empty()) SelectPack(pendingPackName_.c_str());
  if (pendingTempo_ > 0) {
    TonmeshTempo t = engine_.tempo;
    t.tempo = pendingTempo_;
    {
      ZvMutexLock lock(engine_.appLock);
      engine_.SetTempo(t);
    }
    engine_.DestroyServer();
  }
  pendingTempo_ = 0;
  pendingPackName_.clear();
  glue_.ReloadAllCells();
  RefreshChainLabels();
}

void QelAppTonmeshCoreScreens::StopPlayback(int32_t force) {
  if (!playing_.load() && !force) return;
  if (!engine_.Server()) {
    engine_.clockFrames.store(0);
    engine_.clockMs.store(0);
  }
  // The output falls to silence first: a recording then ends where what
  // was heard ended.
  ServerCommand(TONMESH_CMD_STOP_ALL, 0);
  glue_.StopRecordingIfActive();
  // The clock shows the stop at once, with the play button.
  elapsedMs_.store(0);
  if (playing_.exchange(0)) UpdateSoftKeys();
  UpdateSoftKeys();
  Invalidate(0);
  engine_.DestroyServer();
  ForgetQueuedColumns();
}

void QelAppTonmeshCoreScreens::MixPlayChanged(int32_t playing) {
  if (playing) {
    // The mix starts from its beginning: so does its clock.
    WakeTick();
    playStart_ = ZvTime_TickMs();
    elapsedMs_.store(0);
    playing_.store(1);
  } else {
    playing_.store(0);
    elapsedMs_.store(0);
    ForgetQueuedColumns();
  }
  UpdateSoftKeys();
  Invalidate(0);
}

void QelAppTonmeshCoreScreens::ForgetQueuedColumns() {
  // Only the tracks the arrays were made for: a start that failed before
  // they were made stops here too.
  const size_t tracks =
      std::min(queuedColumn_.size(), static_cast<size_t>(std::max(engine_.TrackCount(), 0)));
  for (size_t t = 0; t < tracks; ++t) queuedColumn_[t].store(-1);
}

void QelAppTonmeshCoreScreens::TogglePlayback() {
  if (playing_.load()) {
    StopPlayback(1);
  } else {
    PlayFromTheUser();
  }
}

int32_t QelAppTonmeshCoreScreens::ServerCommand(int32_t code, intptr_t argument) {
  if (commandSink) return commandSink(code, argument);
  return engine_.ServerCommand(code, argument);
}

// ---------------------------------------------------------------------------
// The tick

int QelAppTonmeshCoreScreens::TimerCallback(void* arg, void*) {
  auto* c = static_cast<QelAppTonmeshCoreScreens*>(arg);
  if (!c) return 0;
  if (c->timerStop_.load()) return 0;
  if (c->tickAsleep_.load()) {
    // Asleep: the next firing comes when the next duty is due; the tick runs
    // then (or when WakeTick restarts the timer).
    const auto left = static_cast<int32_t>(c->tickWakeAt_.load() - ZvTime_TickMs());
    if (left > 0 && c->timer_) {
      c->timer_->StartAfter(static_cast<uint32_t>(left));
      return 1;
    }
    if (c->tickAsleep_.exchange(false)) c->tickAfterSleep_.store(true);
  }
  // The recording's buffers go to its file here, off the screens' thread.
  c->glue_.FlushRecording();
  ZvHostSurface* host = c->owner_ ? c->owner_->GetHost() : nullptr;
  if (host && !c->tickPending_.exchange(1)) {
    if (!host->PostMessage(TONMESH_MESSAGE_TICK, c->owner_, nullptr)) c->tickPending_.store(0);
  }
  return 1;
}

int32_t QelAppTonmeshCoreScreens::TickAndExit() {
  Tick();
  if (exitState_.load() == 1) {
    ZvHostSurface* host = owner_ ? owner_->GetHost() : nullptr;
    ZvWidget* parent = owner_ ? owner_->GetParent() : nullptr;
    if (host) {
      if (parent) {
        host->PostMessage(ZV_MESSAGE_QUIT, parent, nullptr);
      } else {
        host->PostMessage(ZV_MESSAGE_QUIT, nullptr, nullptr);
      }
    }
    exitState_.store(2);
  }
  return 1;
}

void QelAppTonmeshCoreScreens::Tick() {
  if (quitting_.load()) return;
  if (BoxIsOpen()) {
    TickUnderBox(ZvTime_TickMs());
    return;
  }
  // 1. A press held 500 ms is a long press.
  FinishPenAction(0);
  // 2. The recording: done, and the takes.
  glue_.StopRecordingWhenDone();
  // 2b. A recording played from the record screen's list that has come to
  // its end gives the screen back its record list.
  if (RecordingPlaysFromList() && glue_.EngineStreamPlayedOut()) glue_.FinishEngineStream(0, 0);
  UpdatePlayingRowMark();
  glue_.TakeTick();
  glue_.HostTick();
  const int32_t busy = IsBusy();
  const uint32_t now = ZvTime_TickMs();
  // 4. The splash ends.
  if (splash_.load() && static_cast<int32_t>(now - splashEnd_) >= 0) EndSplash();
  // 5. The pack splash ends.
  if (packSplashShown_.load() && packSplashEnd_.load() >= 0 && packSplashSwitch_ == 1 &&
      static_cast<int64_t>(now) >= packSplashEnd_.load()) {
    ReleasePackSplash();
    RefreshSelection();
    Invalidate(0);
    packSplashEnd_.store(-1);
  }
  // 5b. Queued cells that started (or whose switch went) lose their mark;
  // streams the mix replaced with new ones go.
  ClearStartedQueueMarks();
  engine_.ReleaseRetiredStreams();
  // 6. The deferred list action.
  if (deferred_.armed && screen_.load() == deferred_.target &&
      static_cast<int64_t>(now) >= deferred_.due) {
    const TonmeshScreenHandler& h = screens_[deferred_.target];
    if (h.rowOperation) h.rowOperation(0);
    if (!(deferred_.target == TONMESH_SCREEN_CONTENT && deferred_.repeat != 1))
      deferred_.armed = 0;
  }
  // 6b. Unsaved changes go to the mix's backup a few seconds after they
  // were made, and the state points at it, so a killed program loses at
  // most those seconds.
  if (!busy && glue_.BackUpSoon(now)) WriteStateFile();
  // 6c. A recording whose file cannot be written (a full disk) stops now.
  glue_.StopRecordingIfFailed();
  // 7. Every 10th tick (or when forced, or after a sleep) the slower duties.
  const bool afterSleep = tickAfterSleep_.exchange(false);
  if (editMode_.load() != 0) {
    SleepIfIdle(now);
    return;
  }
  ++refreshCounter_;
  if (glue_.capture && glue_.capture->IsOpen() && glue_.capture->IsLimitReached())
    glue_.EndTake(TONMESH_TAKE_END_LIMIT);
  bool invalidated = false;
  if (forceRefresh_ || afterSleep || refreshCounter_ >= refreshDivider_) {
    refreshCounter_ = 0;
    glue_.StopRecordingWhenDone();
    bool flipped = false;
    if (static_cast<int32_t>(now - lastBlink_) >= static_cast<int32_t>(kBlinkMs)) {
      blink_.store(blink_.load() ^ 1);
      lastBlink_ = now;
      flipped = true;
    }
    if (!playing_.load()) {
      elapsedMs_.store(0);
      if (!busy && ((flipped && screen_.load() == TONMESH_SCREEN_MIXER) ||
                    (!flipped && glue_.capture && glue_.capture->IsOpen()))) {
        Invalidate(0);
        invalidated = true;
      }
    } else {
      invalidated = ShowPlayingTime(now, busy);
    }
    if (forceRefresh_ && !invalidated) Invalidate(0);
    forceRefresh_ = 0;
  }
  // The help line scrolls while its text is wider than its box: its panel
  // is redrawn.
  if (!busy && screen_.load() == TONMESH_SCREEN_MIXER && !invalidated &&
      redrawRequest_.exchange(0)) {
    if (textPanel_) {
      textPanel_->SetText(nullptr);
    } else {
      Invalidate(0);
    }
  }
  SleepIfIdle(now);
}

bool QelAppTonmeshCoreScreens::ShowPlayingTime(uint32_t now, bool busy) {
  elapsedMs_.store(static_cast<int32_t>(now - playStart_));
  if (busy) return false;
  Invalidate(0);
  return true;
}

bool QelAppTonmeshCoreScreens::BoxIsOpen() const {
  ZvHostSurface* host = owner_ ? owner_->GetHost() : nullptr;
  return host && host->GetModalCount() > 0;
}

void QelAppTonmeshCoreScreens::TickUnderBox(uint32_t now) {
  if (underBoxTicking_) return;
  underBoxTicking_ = true;
  const int32_t busy = IsBusy();
  if (!busy && glue_.BackUpSoon(now)) WriteStateFile();
  glue_.EndRecordingUnderBox();
  const bool afterSleep = tickAfterSleep_.exchange(false);
  if (editMode_.load() == 0 && (++refreshCounter_ >= refreshDivider_ || afterSleep)) {
    refreshCounter_ = 0;
    if (playing_.load()) ShowPlayingTime(now, busy);
  }
  underBoxTicking_ = false;
  SleepIfIdle(now);
}

bool QelAppTonmeshCoreScreens::RecordingPlaysFromList() {
  return screen_.load() == TONMESH_SCREEN_RECORD && glue_.rec.listMode == 1 &&
         glue_.rec.engineStream;
}

void QelAppTonmeshCoreScreens::UpdatePlayingRowMark() {
  const int32_t row =
      RecordingPlaysFromList() && !glue_.EngineStreamPlayedOut() ? playingRecordRow_ : -1;
  if (shownPlayingRow_.exchange(row) == row) return;
  if (ListList* list = ListOfScreen(TONMESH_SCREEN_RECORD)) list->Redraw();
}

uint32_t QelAppTonmeshCoreScreens::IdleSleepMs(uint32_t now) {
  if (exitState_.load() != 0 || quitting_.load() || hit_.kind != -1 ||
      penDown_.load() || IsBusy() || forceRefresh_ || redrawRequest_.load() ||
      engine_.recordingFlag == 1 || glue_.RecordingEndHeld() ||
      (glue_.capture && glue_.capture->IsOpen()))
    return 0;
  for (const std::atomic<int32_t>& queued : queuedColumn_)
    if (queued.load() >= 0) return 0;
  // A recording playing from the list is watched for its end.
  if (RecordingPlaysFromList()) return 0;
  // The nearest due time of what waits for one.
  int64_t sleep = kIdleTickMs;
  auto within = [&sleep](int64_t ms) { sleep = std::min(sleep, ms); };
  const auto at = static_cast<int64_t>(now);
  // While playing, the slower duties (the playing time shown) come every
  // refreshDivider_ ticks: the timer sleeps until the next of them.
  if (playing_.load()) within(int64_t{refreshDivider_ - refreshCounter_} * kTickMs);
  if (splash_.load()) within(static_cast<int32_t>(splashEnd_ - now));
  if (packSplashShown_.load() && packSplashEnd_.load() >= 0 && packSplashSwitch_ == 1)
    within(packSplashEnd_.load() - at);
  if (deferred_.armed && screen_.load() == deferred_.target) within(deferred_.due - at);
  if (!playing_.load() && editMode_.load() == 0 && screen_.load() == TONMESH_SCREEN_MIXER)
    within(static_cast<int32_t>(lastBlink_ + kBlinkMs - now));
  // Not worth a sleep: the next periodic ticks come as soon.
  return sleep > 2 * static_cast<int64_t>(kTickMs) ? static_cast<uint32_t>(sleep) : 0;
}

void QelAppTonmeshCoreScreens::SleepIfIdle(uint32_t now) {
  if (!timer_) return;
  const uint32_t sleep = IdleSleepMs(now);
  if (sleep == 0) return;
  tickWakeAt_.store(now + sleep);
  tickAsleep_.store(true);
  // A paint on the window's thread may have asked for the next tick while
  // this one decided: it is not lost.
  if (redrawRequest_.load()) WakeTick();
}

void QelAppTonmeshCoreScreens::WakeTick() {
  if (quitting_.load() || !tickAsleep_.load() || !tickAsleep_.exchange(false)) return;
  tickAfterSleep_.store(true);
  if (timer_ && !timerStop_.load()) timer_->Start();
}

void QelAppTonmeshCoreScreens::EndSplash() {
  if (!splash_.load()) return;
  if (!startComplete_) editMode_.store(0);
  HideSplash();
  UpdateSoftKeys();
  // What the start had to give up on, once the screen is there to read it.
  if (!startNotice_.empty()) {
    const std::string notice = std::move(startNotice_);
    startNotice_.clear();
    MessageBox("Tonmesh", notice.c_str(), 0);
  }
  ShowStartBoxes();
}

void QelAppTonmeshCoreScreens::ShowStartBoxes() {
  holdStartBoxes_ = false;
  std::vector<std::pair<std::string, std::string>> held;
  held.swap(startBoxes_);
  // One box per caption, its texts one a line, each once, in order.
  for (size_t i = 0; i < held.size(); ++i) {
    if (held[i].first.empty() && held[i].second.empty()) continue;
    std::vector<std::string> lines;
    for (size_t j = i; j < held.size(); ++j) {
      if (held[j].first != held[i].first) continue;
      if (std::find(lines.begin(), lines.end(), held[j].second) == lines.end())
        lines.push_back(held[j].second);
      if (j != i) held[j] = {};
    }
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    MessageBox(held[i].first.c_str(), text.c_str(), 0);
  }
}

void QelAppTonmeshCoreScreens::HideSplash() {
  ZvHostSurface* host = owner_ ? owner_->GetHost() : nullptr;
  if (!splashKeyQueued_ && host) {
    splashKeyQueued_ = 1;
    auto* e = new (std::nothrow) ZvKeyEvent;
    if (e) {
      e->keyCode = TONMESH_KEY_SPLASH_END;
      e->target = owner_;
      e->deliveryTime = ZvTime_NowMs() + kSplashMs;
      host->QueueEvent(e);
    }
  }
  if (ZvWidget* panel = splashPanel_.exchange(nullptr)) {
    panel->SetVisible(0);
    if (owner_ && owner_->RemoveChild(panel)) panel->Release();
  }
  splash_.store(0);
  startComplete_ = 1;
  Invalidate(0);
}

int32_t QelAppTonmeshCoreScreens::IsBusy() const {
  return glue_.IsBusy() || listFilling_.load() ? 1 : 0;
}

void QelAppTonmeshCoreScreens::ArmDeferredAction(int32_t screen) {
  ListList* list = CurrentList();
  const char* text = list ? list->GetSelectedText() : nullptr;
  if (!text || !*text || std::strchr("([<+- ", text[0])) return;
  deferred_.armed = 1;
  deferred_.target = screen;
  deferred_.due = static_cast<int64_t>(ZvTime_TickMs()) + deferred_.delay;
}

// ---------------------------------------------------------------------------
// Skin switch and teardown

ZvResult QelAppTonmeshCoreScreens::ChangeSkin(std::unique_ptr<TonmeshSkin> skin) {
  if (!skin) return ZV_ERR_ARG;
  RefreshSelection();
  HideOverlay();
  DestroyScreens();
  std::unique_ptr<TonmeshSkin> old = std::move(skin_);
  skin_ = std::move(skin);
  QelRegisterSkinClass(context_, skin_.get());
  // The cells' boxes and kinds follow the new skin; content stays.
  const TonmeshGridLayout& l = skin_->Layout();
  for (int32_t r = 0; r < l.rows; ++r) {
    for (int32_t c = 0; c < l.columns; ++c) {
      TonmeshGridCell* to = engine_.GetCell(c, r);
      const TonmeshGridCell* from = skin_->Cell(c, r);
      if (!to || !from) continue;
      to->left = from->left;
      to->right = from->right;
      to->width = from->width;
      to->top = from->top;
      to->bottom = from->bottom;
      to->height = from->height;
    }
  }
  ServerCommand(TONMESH_CMD_REFRESH_GRID, 0);
  if (draw_) draw_->SetSkin(skin_.get());
  CreateScreens();
  if (draw_) draw_->EnsureSkinImage(0);
  old.reset();
  if (owner_) {
    owner_->SetVisible(1);
    owner_->Invalidate();
  }
  return ZV_OK;
}

ZvResult QelAppTonmeshCoreScreens::DestroyScreens() {
  if (QelAppLibTextpanel* panel = textPanel_) {
    textPanel_ = nullptr;
    panel->SetVisible(0);
    if (owner_ && owner_->RemoveChild(panel)) panel->Release();
  }
  fxSlotEditor_.reset();
  helpViewer_.reset();
  ReleaseMasterSlider();
  HideOverlay();
  ReleasePackSplash();
  currentList_ = nullptr;
  for (ListList*& l : screenLists_) l = nullptr;
  for (std::unique_ptr<ListList>& m : listModels_) {
    if (!m) continue;
    ZvGadget_List* g = m->Gadget();
    m->BindGadget(nullptr);
    if (g && owner_) {
      owner_->RemoveChild(g);
      g->Release();
    }
  }
  listModels_.clear();
  return ZV_OK;
}

void QelAppTonmeshCoreScreens::StartMidiInput() {
  const std::string path = PfMidiIn::DefaultPath();
  ZvContext* zv = context_ ? context_->zvContext : nullptr;
  if (path.empty() || !zv) return;
  // Timed by the audio clock: a message sounds in the block after it came.
  midiIn_.Start(path, [zv](const uint8_t* bytes, size_t length) {
    return ZvLiveMidi_Take(zv, bytes, length);
  });
}

void QelAppTonmeshCoreScreens::Shutdown() {
  if (shutdownDone_.exchange(1)) return;
  quitting_.store(1);
  timerStop_.store(1);
  if (timer_) {
    timer_->Stop();
    timer_->Release();
    timer_ = nullptr;
  }
  // 1. Playback and recording stop; live input too.
  midiIn_.Stop();
  StopPlayback(1);
  // 2.-3. Editors, the engine stream, the recorder.
  glue_.CloseHostedEditor();
  fxSlotEditor_.reset();  // before the capture its holder may point into
  captureFx_.lock = nullptr;
  captureFx_.install = nullptr;
  glue_.editorHost = nullptr;
  glue_.recentChooser = nullptr;
  editorHost_.reset();
  StopPreview();
  glue_.StopEngineStream();
  glue_.StopRecordingIfActive();
  engine_.DestroyServer();
  // 4.-6. Content, chains, equaliser, capture.
  glue_.ReleaseAllContent();
  ReleaseDlsBank();
  glue_.DestroyEqualiser();
  glue_.EndTake(TONMESH_TAKE_END_NEW);
  glue_.DestroyCapture();
  // 7. The options, after playback and recording have stopped and before
  // the skin goes. The window is gone: a failure is named at the end.
  glue_.shuttingDown = 1;
  if (skin_) glue_.WriteOptions();
  // 8. Screens, skin.
  DestroyScreens();
  if (ZvWidget* panel = splashPanel_.exchange(nullptr)) {
    if (owner_ && owner_->RemoveChild(panel)) panel->Release();
  }
  draw_.reset();
  if (skin_) QelReleaseSkinClass(context_);
  skin_.reset();
  // 9. The output session.
  if (session_) {
    session_->Release();
    session_ = nullptr;
  }
  zipMount_.reset();
}

// ---------------------------------------------------------------------------
// What the engine half and the glue ask of the screens

int32_t QelAppTonmeshCoreScreens::MessageBox(const char* title, const char* text,
                                             int32_t buttons) {
  if (!ui_) return 0;
  if (holdStartBoxes_ && buttons == 0) {
    startBoxes_.emplace_back(title ? title : "", text ? text : "");
    return 1;
  }
  UpdateSoftKeys();
  const int32_t r = ui_->MessageBox(title ? title : "", text ? text : "",
                                    static_cast<uint32_t>(buttons));
  UpdateSoftKeys();
  return r;
}

void QelAppTonmeshCoreScreens::Invalidate(int32_t) {
  if (owner_ && owner_->GetHost()) owner_->Invalidate();
}

bool QelAppTonmeshCoreScreens::TextEntry(const char* prompt, std::string* text) {
  return ui_ && ui_->TextEntry(prompt, text);
}

bool QelAppTonmeshCoreScreens::CheckTypedName(const std::string& name) {
  const TonmeshUserFileBox box = glue_.UserFileBox();
  if (!TonmeshUserFile_CheckName(name, box)) return false;
  // The lists leave out names that could not stand in the texts their rows
  // are written into.
  if (TonmeshName_IsSafe(name)) return true;
  TonmeshUserFile_RefuseName(name, "holds a double quote or two dots in a row", box);
  return false;
}

bool QelAppTonmeshCoreScreens::ChooseFolder(const char* caption, const char* startFolder,
                                            std::string* folder) {
  return ui_ && ui_->ChooseFolder(caption, startFolder, folder);
}

int32_t QelAppTonmeshCoreScreens::ChooseItem(const char* title,
                                             const std::vector<std::string>& items,
                                             int32_t selected) {
  return ui_ ? ui_->ChooseItem(title, items, selected) : -1;
}

int32_t QelAppTonmeshCoreScreens::RunScreenCommand(int32_t command) {
  switch (command) {
    case TONMESH_MENU_CLEAR_FILE_CELLS:
      ClearFileCells(1);
      return 2;
    case TONMESH_MENU_RESET_MIX_SETTINGS:
      ResetMixSettings(1);
      return 2;
    case TONMESH_MENU_CLEAR_MIX:
      ConfirmClearMix();
      return 2;
    case TONMESH_MENU_OPTIONS_LIST:
      OpenOptions(4);
      return 0;
    case TONMESH_MENU_PACK_INFO:
      ShowPackInfo();
      return 0;
    default:
      return ZV_ERR_UNKNOWN;
  }
}

bool QelAppTonmeshCoreScreens::ChooseFile(const char* filter, const char* startFolder,
                                          std::string* path) {
  std::string chosen;
  if (!ui_ || !path ||
      !ui_->ChooseRecentFile(owner_, filter, startFolder, &chosen) || chosen.empty())
    return false;
  const char* extension = TonmeshContent_Extension(chosen.c_str());
  if (!extension || !TonmeshContent_IsMix(extension)) {
    *path = chosen;
    return true;
  }
  StopPlayback(1);
  if (glue_.OpenMixByPath(chosen.c_str(), nullptr, 0, 0) != ZV_OK) {
    ShowMixNotOpened(chosen);
    return false;
  }
  mixOpened_ = 1;
  AfterMixOpened(1);
  return false;
}

bool QelAppTonmeshCoreScreens::LoadImage(const char* path, TonmeshImage* out) {
  ZvHostSurface* host = owner_ ? owner_->GetHost() : nullptr;
  ZvGuiAdaptor* adaptor = host ? host->GetGuiAdaptor() : nullptr;
  if (!adaptor || !path || !out) return false;
  ZvImage* image = adaptor->GetImage(path);
  if (!image) return false;
  out->width = image->GetWidth();
  out->height = image->GetHeight();
  out->image = ZvRef<ZvBase>::Adopt(image);
  return true;
}
