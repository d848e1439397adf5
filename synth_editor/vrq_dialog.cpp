/*
 * Drives the main editor screen for one SYNVALE piece: it loads the piece, plays it, exports it
 * and opens the editing screens that work on its parts. Opening, reloading and undoing go through
 * LoadFromMemory, which reads the members, makes a player and then swaps both in for the old ones.
 * The sub-screens share the host_ record and call back through the functions Build puts into it.
 * The observer's callbacks pass position, format and events through atomics and a ring, and a
 * timer message makes Pump take them on the component thread. Build must succeed before the screen
 * is used.
 */
#include "synth_editor/vrq_dialog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/zv_clipboard.h"
#include "foundation/zv_load.h"
#include "foundation/zv_stream.h"
#include "foundation/zv_timer.h"
#include "fx/fx_factory.h"
#include "fx/observer.h"
#include "gui/ave_qel_host_menu.h"
#include "gui/msmobile/zv_host_dialogs.h"
#include "gui/zv_gadget.h"
#include "gui/zv_gadget_slider.h"
#include "gui/zv_host_surface.h"
#include "mixer/cell_streams.h"
#include "mixer/export_hub.h"
#include "mixer/mix_document.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_atomic_stream.h"
#include "mixer/user_file.h"
#include "sound/dls.h"
#include "sound/midifile_player.h"
#include "sound/qel_mom.h"
#include "synth_editor/monitor_dialog.h"
#include "synth_editor/spmidi.h"
#include "synth_editor/synvale_files.h"

namespace {

constexpr int32_t kPumpMessage = 0x56525101;
// At 50 ms the pump runs about 20 times a second, which bounds how late the monitor and the time
// label can be.
constexpr uint32_t kPumpPeriodMs = 50;
constexpr int32_t kMonitorKinds =
    QELMOM_DISPATCH_NOTE_ON | QELMOM_DISPATCH_NOTE_OFF | QELMOM_DISPATCH_PROGRAM;

// Indexed by the QEL_VRQ_SUB_ number, so the order here must follow those constants. OpenSub
// refuses a slot that holds nullptr.
const char* const kClassOf[QEL_VRQ_SUB_COUNT] = {
    "corvastrelle/synvale/effects", "corvastrelle/synvale/fxms", "corvastrelle/synvale/monitor",
    "corvastrelle/synvale/samples", nullptr, nullptr, "corvastrelle/synvale/spmidi", nullptr};

// Build makes these gadgets invisible once the layout is loaded; a name the layout lacks is
// skipped.
const char* const kHidden[] = {"visualbutton", "xmfexportbutton", "edittagsbutton",
                               "editfilebutton"};

// Build ties these names to OnAction, and OnGadget then compares the gadget's name with the same
// strings. A new button therefore needs an entry here and a branch there.
const char* const kActionNames[] = {
    "fileopenbutton",  "closebutton",     "filesaveasbutton",      "editfilebutton",
    "xmfexportbutton", "spmidibutton",    "visualbutton",          "exportxmlbutton",
    "exportwebbutton", "skmunzipbutton",  "refreshfilebutton",     "playbutton",
    "loopcheckbox",    "stopbutton",      "volume",                "editsynthmodulebutton",
    "editeffectsbutton", "editsamplesbutton", "edittagsbutton",    "monitorbutton",
    "extmidicheckbox",
};

// Folds the letters A to Z and nothing else, so accented characters must match exactly. The
// lengths are compared first, which keeps the loop inside both strings; b must not be null.
bool SameNoCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Cuts at the last slash of either kind: "a/b\c.mid" gives "c.mid". A path without a slash comes
// back whole, and one that ends in a slash gives an empty name.
std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the closing slash, so a file name can be appended directly: "songs/tune.mid" gives
// "songs/". Backslashes do not count here, and a path without '/' gives an empty string, which
// callers take as "no folder known".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Replaces the first "%s" by plain text copying, so percent signs inside a path come through
// unchanged. A format without "%s" is returned as it stands.
std::string Format1(const char* format, const std::string& a) {
  std::string out;
  const char* p = std::strstr(format, "%s");
  if (!p) return format;
  out.assign(format, p);
  out += a;
  out += p + 2;
  return out;
}

// The editor's files on this machine: absolute paths as they are, the others
// below the storage root; "wb" writes atomically.
ZvStream* OpenLocal(void*, const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  const std::string where = QelSynvale_WritablePath(path);
  return TonmeshAtomicStream_OpenFile(nullptr, where.c_str(), mode);
}

// The size is checked before the bytes are compared, so an empty member, whose data may be null,
// is never read. A null node counts as not MIDI.
bool IsMidi(const QelMomDlsSampleNode* node) {
  return node && node->GetSize() >= 4 && std::memcmp(node->GetData(), "MThd", 4) == 0;
}

}  // namespace

// Looks at the first four bytes, and for XMF at the fifth as well. Input that is null or shorter
// than four bytes counts as plain; exactly the four bytes "XMF_" give XMF_OTHER, because the size
// test guards the read of data[4].
int32_t QelVrq_SniffKind(const uint8_t* data, size_t size) {
  if (!data || size < 4) return QEL_VRQ_KIND_PLAIN;
  if (std::memcmp(data, "SYV2", 4) == 0 || std::memcmp(data, "VRQ2", 4) == 0)
    return QEL_VRQ_KIND_CONTAINER;
  if (std::memcmp(data, "XMF_", 4) == 0)
    return size > 4 && data[4] == '1' ? QEL_VRQ_KIND_XMF : QEL_VRQ_KIND_XMF_OTHER;
  return QEL_VRQ_KIND_PLAIN;
}

// Cuts down to whole seconds and shows a negative time as zero. For example 3725000 ms is 3725 s:
// 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, giving "1:02:05". Hours are not wrapped.
std::string QelVrq_TimeText(int64_t ms) {
  if (ms < 0) ms = 0;
  const int64_t s = ms / 1000;
  char text[48];
  std::snprintf(text, sizeof text, "%0d:%02d:%02d", static_cast<int>(s / 3600),
                static_cast<int>((s / 60) % 60), static_cast<int>(s % 60));
  return text;
}

// ---------------------------------------------------------------------------
// The event ring

QelVrqEventRing::QelVrqEventRing(uint32_t capacity) {
  // The size is rounded up to a power of two, at least 16, because Push and Pop find a slot with a
  // bit mask: a capacity of 100 gives 128 slots and the mask 127.
  uint32_t n = 16;
  while (n < capacity) n <<= 1;
  slots_.reset(new uint32_t[n]);
  mask_ = n - 1;
}

// For one producer thread, since head_ is read and then stored without a compare-and-swap. When
// the ring is full the new event is dropped and counted, and those already waiting stay, so the
// producer never blocks.
bool QelVrqEventRing::Push(uint32_t packed) {
  const uint32_t head = head_.load(std::memory_order_relaxed);
  const uint32_t tail = tail_.load(std::memory_order_acquire);
  // Both counters run freely and are masked when a slot is indexed. The unsigned difference stays
  // right across a wrap: head 2 with tail 0xFFFFFFFE means 4 waiting. With 128 slots, the ring is
  // full at a difference of 128, one above the mask.
  if (head - tail > mask_) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  slots_[head & mask_] = packed;
  // The release store comes after the slot is written and pairs with the acquire load in Pop, so a
  // consumer that sees the new head also sees the event.
  head_.store(head + 1, std::memory_order_release);
  return true;
}

// For one consumer thread, the one that runs both Pump and Play. A null packed discards the event,
// which is how Play empties the ring.
bool QelVrqEventRing::Pop(uint32_t* packed) {
  const uint32_t tail = tail_.load(std::memory_order_relaxed);
  if (tail == head_.load(std::memory_order_acquire)) return false;
  if (packed) *packed = slots_[tail & mask_];
  // Releasing the tail after the slot has been read tells Push that the slot may be written again.
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

// ---------------------------------------------------------------------------
// Building and going

QelAppSynvaleDialog_Vrq::QelAppSynvaleDialog_Vrq() = default;

// The order matters. The timer goes first so that no firing posts a message for a dying screen,
// and the sub-screens go while host_ is still whole. ReleasePlayer then detaches the observer
// before the observer and the monitor renderer, which the block callback uses, are released. The
// sound set was handed to the player, so it follows the player.
QelAppSynvaleDialog_Vrq::~QelAppSynvaleDialog_Vrq() {
  if (timer_) timer_->Release();  // waits for a running firing
  timer_ = nullptr;
  for (int32_t u = 0; u < QEL_VRQ_SUB_COUNT; ++u) CloseSub(u);
  ReleasePlayer();
  if (observer_) observer_->Release();
  observer_ = nullptr;
  if (monitorRenderer_) monitorRenderer_->Release();
  monitorRenderer_ = nullptr;
  if (soundSet_) soundSet_->Release();
  soundSet_ = nullptr;
  if (QelContext* c = Context()) {
    c->RemoveView(this);
    c->PopDialog(this);
  }
}

// Returns 0 for a null owner or host, a callback record of another size, a layout that does not
// load, or a screen already built. A start piece that cannot be opened does not fail the build:
// the screen then comes up without a player.
int QelAppSynvaleDialog_Vrq::Build(ZvWidget* owner, QelSynvaleHostRecord* host,
                                   const QelFxDialogCallbacks* callbacks) {
  if (!owner || !host || built_) return 0;
  if (callbacks && callbacks->size != QEL_FX_DIALOG_CALLBACKS_SIZE) return 0;
  owner_ = owner;
  // The screen works on its own copy of the record. OpenSub hands the sub-screens a pointer to
  // this copy, so what they and the screen change meets here and not in the caller's record.
  host_ = *host;
  if (callbacks) callbacks_ = *callbacks;
  // Gives the sub-screens their way back: they call these functions with screen as the first
  // argument, and the static Call functions turn it into a method call on this object.
  host_.screen.screen = this;
  host_.screen.refreshAll = CallRefreshAll;
  host_.screen.refreshFile = CallRefreshFile;
  host_.screen.reloadFromMemory = CallReload;
  host_.screen.addFile = CallAddFile;
  host_.screen.importFile = CallImport;
  if (!host_.openFile) host_.openFile = OpenLocal;

  // Static, so the table stays valid after Build returns. One extra element holds the null entry
  // that ends it. The contents are the same for any screen, because the object itself travels in
  // params.context.
  static ZvDialogAction actions[sizeof kActionNames / sizeof kActionNames[0] + 1];
  for (size_t i = 0; i < sizeof kActionNames / sizeof kActionNames[0]; ++i)
    actions[i] = ZvDialogAction{kActionNames[i], OnAction};
  actions[sizeof kActionNames / sizeof kActionNames[0]] = ZvDialogAction{nullptr, nullptr};
  ZvDialogParams params;
  params.path = QEL_VRQ_DIALOG_XML;
  params.actions = actions;
  params.context = this;
  if (!LoadGuiXml(owner, &params)) return 0;
  // Any of these may be null when the layout lacks the gadget, so later uses test the pointer
  // first.
  volume_gadget_ = FindGadget("volume");
  volumeLabel_ = FindGadget("volumelabel");
  timeLabel_ = FindGadget("time");
  loopBox_ = FindGadget("loopcheckbox");
  if (auto* box = dynamic_cast<ZvGadget_Checkbox*>(FindGadget("extmidicheckbox")))
    box->SetChecked(host_.externalMidi == 1 ? 1 : 0);
  for (const char* name : kHidden)
    if (ZvGadget* g = FindGadget(name)) g->SetVisible(0);
  // The range is the same 0 to 127 that SetVolume clamps to.
  if (auto* s = dynamic_cast<ZvGadget_Slider_Base*>(volume_gadget_)) {
    s->SetRange(0, 127);
    s->SetValue(volume_, 0);
  }
  if (volumeLabel_) volumeLabel_->SetText(std::to_string(volume_).c_str());

  // Without a positive rate or channel count from the host, the engine format starts as 22050 Hz
  // stereo. Pump replaces it once the observer reports another format.
  const int32_t rate = host_.playerRate > 0 ? host_.playerRate : 22050;
  const int32_t channels = host_.playerChannels > 0 ? host_.playerChannels : 2;
  ZvAudioFormat_Make(rate, channels, 1024, &host_.engineFormat);

  // A second renderer that receives copies of the piece's events for the monitor screen. It, the
  // observer and the sound set must exist before OpenFile below, since LoadFromMemory hands the
  // observer and the sound set to the player it creates, and Play may use the renderer at once.
  monitorRenderer_ = QelMomR::Create(Context(), nullptr);
  if (monitorRenderer_) monitorRenderer_->ReserveEvents(4096, 0, 0);
  QelFxCreateRecord record;
  ZvPtrResult<QelFxP> unit = QelFxP_CreateUnit(QEL_VRQ_OBSERVER_CLASS, &record);
  if (unit) {
    // A unit of another type is released again and observer_ stays null. Pieces then still load
    // and play, but no position, format or monitor event comes back.
    observer_ = dynamic_cast<QelFxPObserver*>(unit.ptr);
    if (!observer_) {
      unit.ptr->Release();
    } else {
      QelFxObserverRecord o;
      o.user = this;
      o.formatCallback = OnObserverFormat;
      o.blockCallback = OnObserverBlock;
      observer_->SetObserver(&o);
    }
  }

  // The name "h", in either case, is not treated as a file. When no set is loaded, soundSet_ stays
  // null and players are created with a null dls.
  if (!host_.soundSetPath.empty() && !SameNoCase(host_.soundSetPath, "h") &&
      FileBytes(host_.soundSetPath.c_str(), &soundSetBytes_)) {
    QelMomDlsLoadOptions options;
    soundSet_ = QelMomDls::Create(soundSetBytes_.data(), soundSetBytes_.size(), &options);
  }

  // The timer may run before a piece is open: Pump copes with an empty ring and a missing player.
  ZvTimerParams t{ZV_TIMER_PARAMS_SIZE, OnTimer, kPumpPeriodMs, this, nullptr};
  timer_ = ZvTimer_Msmobile::Create(&t);
  if (timer_) timer_->Start();

  // The screen comes on top as it is built: with its external-MIDI option
  // on, live MIDI is taken from now on, so the synthesiser of a piece that
  // starts at once plays it.
  active_ = true;
  if (host_.externalMidi == 1)
    if (QelContext* c = Context()) c->SetExternalMidi(1);

  // Paths are kept as given: a relative one lies below the storage root.
  const std::string start = host_.startPath.empty() ? QEL_VRQ_DEFAULT_PIECE : host_.startPath;
  // Bit 1 of flags (value 2) asks for playing at once. The recent list takes the path as given,
  // and only after the piece has opened.
  if (OpenFile(start.c_str(), (host_.flags & 2) ? 1 : 0)) {
    if (QelContext* c = Context())
      if (c->mruSynvale) c->mruSynvale->Add(start.c_str());
  }
  // These are set even when nothing opened; the path is then the one that came with the host's
  // record.
  savedPath_ = host_.piece.path;
  host_.currentPath = host_.piece.path;
  built_ = true;
  // The destructor undoes both of these through RemoveView and PopDialog.
  if (QelContext* c = Context()) {
    c->PushView(this);
    c->PushDialog(this);
  }
  SetSoftKeys();
  return 1;
}

// Both entries carry the cancel key, the second with an empty label. HandleEvent answers that key
// by calling onOk.
void QelAppSynvaleDialog_Vrq::SetSoftKeys() {
  if (AveQelHostMenuClass* menu = AveQelHostMenuClass_ForWidget(owner_ ? owner_ : this))
    menu->SetMenu("Close", nullptr, ZV_KEY_SOFT_CANCEL, "", nullptr, ZV_KEY_SOFT_CANCEL);
}

// A return of 1 means the key was used here; other keys, and a null event, go on to the base
// class. Closing is only reported: onOk decides what happens to the screen, and no member is
// touched after that call.
int QelAppSynvaleDialog_Vrq::HandleEvent(ZvKeyEvent* event) {
  if (event) {
    switch (event->keyCode) {
      case ZV_KEY_SOFT_OK:
        ChooseAndSaveAs();
        return 1;
      case ZV_KEY_SOFT_CANCEL:
      case ZV_KEY_ESCAPE:
        if (callbacks_.onOk) callbacks_.onOk(callbacks_.context, this, callbacks_.user);
        return 1;
      case 'W':
      case 'w':
        // Without flags[0] the letter W is an ordinary key and falls through to the base class.
        if (event->flags[0]) {
          ChooseExportWeb();
          return 1;
        }
        break;
      default:
        break;
    }
  }
  return QelAppSynvaleDialog::HandleEvent(event);
}

// Takes the pump message that OnTimer posted and passes the rest on, so Pump runs on the component
// thread, where it may touch gadgets and sub-screens.
void QelAppSynvaleDialog_Vrq::HandleMessage(ZvMessage* message) {
  if (message && message->code == kPumpMessage) {
    Pump();
    return;
  }
  QelAppSynvaleDialog::HandleMessage(message);
}

int QelAppSynvaleDialog_Vrq::OnTimer(void* self, void*) {
  // On the timer thread: only a message to the component thread.
  auto* d = static_cast<QelAppSynvaleDialog_Vrq*>(self);
  if (ZvHostSurface* host = d->GetHost()) host->PostMessage(kPumpMessage, d, nullptr);
  return 1;
}

int32_t QelAppSynvaleDialog_Vrq::Message(const char* title, const char* text) {
  return ZvShowMessageBox(owner_ ? owner_ : this, title, text);
}

std::string QelAppSynvaleDialog_Vrq::Folder() const { return FolderOf(host_.piece.path); }

// Turns a piece path into the path the file writers use. The host's own mapping wins and gets the
// same context as its openFile; otherwise the storage root rule applies.
std::string QelAppSynvaleDialog_Vrq::DiskPath(const std::string& path) const {
  return host_.filePath ? host_.filePath(host_.openContext, path.c_str())
                        : QelSynvale_WritablePath(path);
}

TonmeshUserFileBox QelAppSynvaleDialog_Vrq::UserFileBox() {
  return QelSynvale_UserFileBox(owner_ ? owner_ : this);
}

// Asks the host's opener first. If that gives no stream, the loader reads the path through the
// context's file system; if it gives a stream that cannot be read, the path is tried there as a
// second attempt. On failure out is left as it was. A file may yield no bytes, so callers that
// need some check for that themselves.
bool QelAppSynvaleDialog_Vrq::FileBytes(const char* path, std::vector<uint8_t>* out) const {
  if (!path || !*path || !out) return false;
  ZvStream* stream = host_.openFile ? host_.openFile(host_.openContext, path, "rb") : nullptr;
  ZvFileSystem* fs = nullptr;
  if (QelContext* c = Context())
    if (c->zvContext) fs = &c->zvContext->fileSystem;
  uint32_t size = 0;
  ZvPtrResult<uint8_t> r = ZvLoadFileToBuffer(path, &size, stream ? nullptr : fs, stream);
  if (stream) stream->Release();
  if (!r && stream) r = ZvLoadFileToBuffer(path, &size, fs, nullptr);
  if (!r) return false;
  // The loader's buffer is copied into the caller's vector and then freed here with delete[].
  out->assign(r.ptr, r.ptr + size);
  delete[] r.ptr;
  return true;
}

// ---------------------------------------------------------------------------
// Opening and loading

int32_t QelAppSynvaleDialog_Vrq::OpenFile(const char* path, int32_t playAtOnce) {
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  // The file is read before anything is closed, so an unreadable or empty file leaves the current
  // piece and its sub-screens as they were.
  if (!path || !FileBytes(path, bytes.get()) || bytes->empty()) return 0;
  // Closing writes the text of open screens back into host_.piece. It has to happen before the
  // load replaces that piece, or old text would land in the new one.
  for (int32_t u = 0; u < QEL_VRQ_SUB_COUNT; ++u) CloseSub(u);
  if (!LoadFromMemory(bytes, path, 1, playAtOnce)) return 0;
  title_ = FileNameOf(path);
  SetTitle(title_.c_str());
  return 1;
}

// Works in two halves: reading the members and creating the player may fail and return 0 with the
// old piece still in place; after that the new parts are swapped in without a way to fail.
// closeWavetables is 0 for reloads, so a samples screen that asked for one stays open. restart
// chooses between playing and standing still.
int32_t QelAppSynvaleDialog_Vrq::LoadFromMemory(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                                const char* path, int32_t closeWavetables,
                                                int32_t restart) {
  if (!bytes || bytes->empty()) return 0;
  CloseSub(QEL_VRQ_SUB_FXMS);
  CloseSub(QEL_VRQ_SUB_EFFECTS);
  if (closeWavetables) CloseSub(QEL_VRQ_SUB_SAMPLES);
  // Reloads pass host_.piece.path.c_str() as path, and host_.piece is overwritten further down.
  // This copy keeps the text valid for the folder worked out after that.
  const std::string where = path && *path ? path : host_.piece.path;
  const uint8_t* data = bytes->data();
  const size_t size = bytes->size();

  // The members first: a container the reader refuses changes nothing.
  QelVrqLoaded loaded;
  ZvString why;
  const ZvResult read =
      QelVrq_ReadPiece(data, size, where, Context() ? Context()->zvContext : nullptr, &loaded, &why);
  // The reader's reason is shown when it refuses the data; any other failure returns 0 without a
  // message.
  if (read != ZV_OK) {
    if (read == ZV_ERR_ARG) Message("Problem loading file", why.Data());
    return 0;
  }

  // The player plays on the sound set when there is one, at the polyphony
  // limit the SP-MIDI screen chose.
  QelAppLibStreamSetup setup;
  setup.context = Context();
  setup.dls = soundSet_;
  setup.polyphony = host_.polyphonyLimit > 0 ? host_.polyphonyLimit : 0;
  // Live MIDI plays through this player: it is heard as it renders.
  setup.atHead = 1;
  ZvAudioFormat_Make(host_.engineFormat.sampleRate, host_.engineFormat.channels, 1024,
                     &setup.format);
  // Adopt takes over the reference that Create returns. The player is built straight over the
  // bytes, which is why bytes_ keeps them alive from here on.
  ZvRef<QelAppLibGenericStreamAom> player = ZvRef<QelAppLibGenericStreamAom>::Adopt(
      QelAppLibGenericStreamAom::Create(Context(), "piece.mid", &setup, nullptr, data,
                                        static_cast<uint32_t>(size)));
  if (!player) {
    RefreshTimeLabel(0);
    Message("Problem loading file", "The piece could not be opened for playing.");
    return 0;
  }

  // The new piece takes over; the old player, members and bytes go after.
  ZvRef<QelAppLibGenericStreamAom> oldPlayer = player_;
  // The old player is silenced and loses its observer first, so its blocks no longer write into
  // position_ or the ring once the new one is in place.
  if (oldPlayer) {
    oldPlayer->Stop();
    oldPlayer->SetObserver(nullptr);
  }
  player_ = player;
  std::unique_ptr<QelMomDlsCustomSampleFile> oldMembers = std::move(members_);
  std::shared_ptr<const std::vector<uint8_t>> oldBytes = bytes_;
  members_ = std::move(loaded.members);
  bytes_ = bytes;
  kind_ = loaded.kind;
  documentName_ = loaded.documentName;
  baseName_ = loaded.baseName;
  // Replaces the sections as well, including any text the CloseSub calls above have just stored.
  host_.piece = loaded.piece;
  host_.pieceFolder = FolderOf(where);
  // A bare pointer into members_, so it must be renewed whenever members_ is replaced.
  host_.members = members_.get();
  // Cleared first: if one link of the chain below is missing, no pointer to the old player's
  // renderer is left behind.
  host_.renderer = nullptr;
  if (QelAppLibGenericstream* s = player_->Stream())
    if (QelAppLibMidistream* m = s->Midi())
      if (QelMomMidifilePlayer* p = m->Player()) host_.renderer = p->GetRenderer();
  // Level, loop and observer belong to a player, so a new one has to be given the screen's current
  // settings.
  player_->SetLevel(volume_);
  player_->SetLoop(loop_ ? 1 : 0);
  player_->SetObserver(observer_);
  RefreshTimeLabel(rememberedPosition_);
  // Play uses up rememberedPosition_, so a reload goes on where it was. Without a restart the
  // position is kept for the next Play.
  if (restart) {
    Play();
  } else {
    playing_ = false;
  }
  // The player goes before the members and the bytes, because it was created over those bytes and
  // a plain piece's member was set from them too.
  oldPlayer.reset();
  oldMembers.reset();
  oldBytes.reset();
  // Needs the new members_ and baseName_, so it comes after the swap.
  AnalyseBase();
  return 1;
}

// host_.renderer belongs to the player's synthesiser, so it is cleared together with it. Calling
// this without a player does nothing.
void QelAppSynvaleDialog_Vrq::ReleasePlayer() {
  if (!player_) return;
  player_->Stop();
  player_->SetObserver(nullptr);
  player_.reset();
  host_.renderer = nullptr;
  playing_ = false;
}

void QelAppSynvaleDialog_Vrq::AnalyseBase() {
  host_.mip.clear();
  if (members_) host_.mip = QelVrq_BaseMip(*members_, baseName_);
}

// Fills out from a container or from a bare piece. out->members is set on success only, while the
// other fields may already have changed when an error comes back. Null or empty data gives
// ZV_ERR_ARG, as does a container that is refused; ZV_ERR_NOMEM is kept apart.
ZvResult QelVrq_ReadPiece(const uint8_t* data, size_t size, const std::string& path,
                          ZvContext* context, QelVrqLoaded* out, ZvString* why) {
  if (!data || size == 0 || !out) return ZV_ERR_ARG;
  auto members = std::unique_ptr<QelMomDlsCustomSampleFile>(
      new (std::nothrow) QelMomDlsCustomSampleFile(context));
  if (!members) return ZV_ERR_NOMEM;
  out->kind = QelVrq_SniffKind(data, size);
  out->piece = QelSynvalePiece();
  out->piece.path = path;
  out->documentName.clear();
  out->baseName.clear();
  if (out->kind == QEL_VRQ_KIND_CONTAINER) {
    ZvString message;
    // The parser gets a string for its reason even when the caller wants none.
    const ZvResult r = members->ParseContainer(data, size, 0, why ? why : &message);
    if (r != ZV_OK) return r == ZV_ERR_NOMEM ? ZV_ERR_NOMEM : ZV_ERR_ARG;
    QelSynvale_FindLoadedMembers(*members, &out->documentName, &out->baseName);
    // The document member is found by name and cut into the piece's sections. A base name written
    // in the document wins over the one FindLoadedMembers worked out from the members.
    for (const auto& node : members->nodes) {
      if (out->documentName != node->GetName()) continue;
      std::string named;
      QelSynvale_CutSections(reinterpret_cast<const char*>(node->GetData()), node->GetSize(),
                             &out->piece, &named);
      if (!named.empty()) out->baseName = named;
    }
    // A container without a document still needs a name for it, since saving passes documentName
    // on.
    if (out->documentName.empty()) out->documentName = "manifest.txt";
  } else {
    // A plain piece becomes a document member (empty until saved) and the
    // piece itself as its base member.
    std::string name = FileNameOf(path);
    // A path that ends in a slash leaves no name, so a default stands in. For "songs/tune.mid" the
    // base member is called "tune.mid" and the document member "tune.txt".
    if (name.empty()) name = "piece.mid";
    if (members->Allocate(2) != ZV_OK) return ZV_ERR_NOMEM;
    out->documentName = QelSynvale_WithExtension(name, ".txt");
    out->baseName = name;
    members->nodes[0]->SetName(out->documentName.c_str());
    members->nodes[0]->params[QELMOM_PARAM_KIND] = QELMOM_MEMBER_TEXT;
    members->nodes[0]->SetData(nullptr, 0, 0);
    members->nodes[1]->SetName(out->baseName.c_str());
    members->nodes[1]->params[QELMOM_PARAM_KIND] = QELMOM_MEMBER_PIECE;
    // These are the caller's bytes. LoadFromMemory holds them in bytes_ for as long as the members
    // are in use.
    members->nodes[1]->SetData(data, static_cast<uint32_t>(size), 0);
  }
  out->members = std::move(members);
  return ZV_OK;
}

// Returns the MIP data already in the base member, and an empty vector when there is no such
// member, when it is not MIDI, or when the analysis does not call it usable. The search ends at
// the first member that has the name and is MIDI.
std::vector<uint8_t> QelVrq_BaseMip(const QelMomDlsCustomSampleFile& members,
                                    const std::string& baseName) {
  for (const auto& node : members.nodes) {
    if (baseName != node->GetName() || !IsMidi(node.get())) continue;
    QelSpMidiAnalysis a;
    if (a.Analyse(node->GetData(), node->GetSize()) == QEL_SPMIDI_USABLE) return a.existingMip;
    return {};
  }
  return {};
}

// ---------------------------------------------------------------------------
// Saving and reloading

void QelAppSynvaleDialog_Vrq::TakeOpenTexts() {
  // Copies the current text of the open module-set and effects screens into host_.piece without
  // closing them, so that saves and exports include edits still on screen. A screen that returns
  // no text leaves the stored text alone; the text returned belongs to the caller and is freed
  // here.
  for (int32_t u : {QEL_VRQ_SUB_FXMS, QEL_VRQ_SUB_EFFECTS}) {
    QelAppSynvaleDialog* d = subs_[u];
    if (!d) continue;
    char* text = d->GetXml();
    if (!text) continue;
    (u == QEL_VRQ_SUB_FXMS ? host_.piece.moduleSets : host_.piece.effectLines) = text;
    delete[] text;
  }
}

// Builds the container in out from the piece, the members and the texts still open on screen.
// newBase may be null with length 0, as for a plain refresh. The result is in the form
// LoadFromMemory reads, and Reload is built on that round trip.
ZvResult QelAppSynvaleDialog_Vrq::SaveToMemory(const uint8_t* newBase, uint32_t newBaseLength,
                                               std::vector<uint8_t>* out, ZvString* error) {
  if (!members_) return ZV_ERR_ARG;
  // Must come before host_.piece is handed to the writer, or the container would hold the older
  // texts.
  TakeOpenTexts();
  SynvaleVrq writer(Context() ? Context()->zvContext : nullptr);
  QelSynvaleSave save;
  save.documentName = documentName_.c_str();
  save.baseName = baseName_.empty() ? nullptr : baseName_.c_str();
  save.newBase = newBase;
  save.newBaseLength = newBaseLength;
  return QelSynvale_SavePieceToMemory(&writer, host_.piece, *members_, save, out, error);
}

// Mode 1 takes a new base from a file, mode 2 from memory, and mode 0 rebuilds from what is
// already held. In each case the piece is saved to memory and loaded back, so the player, members
// and analysis are renewed together.
ZvResult QelAppSynvaleDialog_Vrq::Reload(int32_t mode, const char* path, const uint8_t* data,
                                         uint32_t length) {
  std::vector<uint8_t> loaded;
  const uint8_t* base = nullptr;
  uint32_t baseLength = 0;
  if (mode == 1) {
    const std::string chosen = path ? path : "";
    if (!FileBytes(chosen.c_str(), &loaded)) {
      // When the chosen path cannot be read, the same file name is tried beside the piece:
      // "/a/tune.mid" with a piece in "/b/" leads to "/b/tune.mid". The user is told which file
      // was really loaded.
      const std::string folder = Folder();
      if (folder.empty()) {
        Message("File not found", Format1("Could not load %s", chosen).c_str());
        return ZV_ERR_ARG;
      }
      const std::string other = folder + FileNameOf(chosen);
      if (!FileBytes(other.c_str(), &loaded)) {
        Message("File not found",
                ("Could not load from " + chosen + " or " + other).c_str());
        return ZV_ERR_ARG;
      }
      Message("File found somewhere else", ("Actually loaded " + chosen + " from " + other).c_str());
    }
    // base points into loaded, which therefore has to live until SaveToMemory has run.
    base = loaded.data();
    baseLength = static_cast<uint32_t>(loaded.size());
  } else if (mode == 2) {
    if (!data || length == 0) return ZV_ERR_ARG;
    base = data;
    baseLength = length;
  }
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  ZvString error;
  // The playing state and the position are read from the old player before the load replaces it.
  // Play then starts from rememberedPosition_.
  const bool wasPlaying = playing_;
  if (player_) rememberedPosition_ = static_cast<int32_t>(player_->GetPosition());
  if (SaveToMemory(base, baseLength, bytes.get(), &error) != ZV_OK ||
      !LoadFromMemory(bytes, host_.piece.path.c_str(), 0, wasPlaying ? 1 : 0)) {
    Message("Error with file", "Error reloading data.");
    return ZV_ERR_ARG;
  }
  // Mode 0 reports nothing on success, as no new base came in.
  if (mode == 1 || mode == 2) Message("File reloaded", "Your base file has been reloaded!");
  return ZV_OK;
}

ZvResult QelAppSynvaleDialog_Vrq::RefreshAllFiles() { return Reload(0, nullptr, nullptr, 0); }

ZvResult QelAppSynvaleDialog_Vrq::RefreshFile(const uint8_t* data, uint32_t length) {
  return Reload(2, nullptr, data, length);
}

// Takes a new wavetable text and rebuilds the piece with it. Whether playing goes on depends on
// playing_, not on the restart argument, which is ignored. The load puts a new buffer into bytes_,
// and OnSamplesCancel recognises by that buffer that there is something to undo.
ZvResult QelAppSynvaleDialog_Vrq::ReloadFromMemory(ZvDialog*, const char* wavetables,
                                                   int32_t) {
  if (!wavetables || !*wavetables) return ZV_ERR_ARG;
  host_.piece.wavetables = wavetables;
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  ZvString error;
  if (SaveToMemory(nullptr, 0, bytes.get(), &error) != ZV_OK) return ZV_ERR_NOMEM;
  const bool wasPlaying = playing_;
  if (player_) rememberedPosition_ = static_cast<int32_t>(player_->GetPosition());
  return LoadFromMemory(bytes, host_.piece.path.c_str(), 0, wasPlaying ? 1 : 0) ? ZV_OK
                                                                                : ZV_ERR_ARG;
}

// Returns 0 when a member was added, 1 when it was already there and -1 on failure. The player is
// not rebuilt here; the new member becomes part of the piece's bytes with the next save or reload.
int32_t QelAppSynvaleDialog_Vrq::AddFile(intptr_t, const char* path) {
  if (!path || !*path || !members_) return -1;
  std::string name = path;
  // Backslashes become slashes first, so the same file written either way compares equal to a
  // member's name.
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.find('"') != std::string::npos) {
    Message("Invalid file name!", "File names must not contain a double quote.");
    return -1;
  }
  const std::string bare = FileNameOf(name);
  for (auto& node : members_->nodes)
    if (SameNoCase(name, node->GetName())) return 1;
  // A member stored under the bare file name is taken as the same file: with a member "kick.wav",
  // adding "drums/kick.wav" renames it and keeps its data. A member "a/kick.wav" does not match,
  // so "b/kick.wav" is added beside it.
  for (auto& node : members_->nodes) {
    if (SameNoCase(bare, node->GetName())) {
      node->SetName(name.c_str());
      return 1;
    }
  }
  std::vector<uint8_t> loaded;
  if (!FileBytes(name.c_str(), &loaded) || loaded.empty()) return -1;
  // The node needs data that outlives the local vector. This copy is passed to SetData with a last
  // argument of 1 and is not freed here.
  auto* copy = new (std::nothrow) uint8_t[loaded.size()];
  if (!copy) return -1;
  std::memcpy(copy, loaded.data(), loaded.size());
  auto node = std::make_unique<QelMomDlsSampleNode>(static_cast<uint32_t>(members_->nodes.size()));
  node->SetName(name.c_str());
  node->params[QELMOM_PARAM_KIND] = QelMomDlsMemberKind(name.c_str());
  node->SetData(copy, static_cast<uint32_t>(loaded.size()), 1);
  members_->nodes.push_back(std::move(node));
  return 0;
}

// Writes the piece to its current path through the host's opener. Unlike SaveAs it shows no
// message, so the caller has to look at the result.
ZvResult QelAppSynvaleDialog_Vrq::Save() {
  if (!members_) return ZV_ERR_ARG;
  TakeOpenTexts();
  SynvaleVrq writer(Context() ? Context()->zvContext : nullptr);
  QelSynvaleSave save;
  save.documentName = documentName_.c_str();
  save.baseName = baseName_.empty() ? nullptr : baseName_.c_str();
  save.openFile = host_.openFile;
  save.openContext = host_.openContext;
  ZvString error;
  return QelSynvale_SavePiece(&writer, host_.piece, *members_, save, &error);
}

// Saves under a new name and moves the screen over to it. The screen's own paths change last,
// after the file is written and the host has agreed, so a failure on the way leaves the screen on
// the old file.
ZvResult QelAppSynvaleDialog_Vrq::SaveAs(const std::string& chosen, bool replaceAgreed) {
  if (chosen.empty() || !members_) return ZV_ERR_ARG;
  if (chosen.find('"') != std::string::npos) {
    Message("Invalid file name!", "File names must not contain a double quote.");
    return ZV_ERR_ARG;
  }
  std::string target = QelSynvale_WithExtension(chosen, ".synvale");
  // A bare name goes beside the current piece: "tune" with a piece in "songs/" becomes
  // "songs/tune.synvale".
  if (target.find('/') == std::string::npos) target = Folder() + target;
  TakeOpenTexts();
  // A copy carries the new path while writing. It is taken after TakeOpenTexts so that it holds
  // the latest texts.
  QelSynvalePiece piece = host_.piece;
  piece.path = target;
  SynvaleVrq writer(Context() ? Context()->zvContext : nullptr);
  // Of the saves here, this one alone sets the flag; Save and SaveToMemory leave it as the writer
  // has it.
  writer.dropUnreferenced = 1;
  QelSynvaleSave save;
  save.documentName = documentName_.c_str();
  save.baseName = baseName_.empty() ? nullptr : baseName_.c_str();
  ZvString error;
  const TonmeshUserWrite written = TonmeshUserFile_WriteAnswered(
      DiskPath(target), replaceAgreed, UserFileBox(),
      [&](const std::string& path, PfOutputFile::RenameFn rename) -> ZvResult {
        TonmeshAtomicStream* out = TonmeshAtomicStream::Create(path.c_str(), 1, rename);
        if (!out) return ZV_ERR_ARG;
        save.stream = out;
        const ZvResult r = QelSynvale_SavePiece(&writer, piece, *members_, save, &error);
        // Close can itself fail, so both results must be good. After a failed save the stream is
        // released without being closed.
        const int closed = r == ZV_OK ? out->Close() : -1;
        // errno is read right after Close and put back after Release, since Release may change it
        // and the caller of this function judges the failure by it.
        const int why = errno;  // EEXIST: a file came meanwhile
        out->Release();
        errno = why;
        return r == ZV_OK && closed == 0 ? ZV_OK : ZV_ERR_ARG;
      });
  // Kept by the person, or a name refused with its reason: nothing more to say.
  if (written == TonmeshUserWrite::kDeclined || written == TonmeshUserWrite::kBadName)
    return ZV_ERR_ARG;
  if (written != TonmeshUserWrite::kWritten) {
    Message("Failed!", "File Save As failed; is your target write protected?");
    return ZV_ERR_ARG;
  }
  // The file exists by now. If the host reports an error here, the new file stays and the screen
  // keeps its old path.
  if (host_.onSaved && host_.onSaved(host_.savedContext, target.c_str()) != ZV_OK) {
    Message("Failed!", "Failed to launch new SYNVALE window!");
    return ZV_ERR_ARG;
  }
  // The path is held in several places for different users, savedPath_ being the file ExportWeb
  // reads. They have to change together.
  host_.piece.path = target;
  host_.pieceFolder = FolderOf(target);
  host_.currentPath = target;
  savedPath_ = target;
  title_ = FileNameOf(target);
  SetTitle(title_.c_str());
  if (QelContext* c = Context())
    if (c->mruSynvale) c->mruSynvale->Add(target.c_str());
  return ZV_OK;
}

void QelAppSynvaleDialog_Vrq::ChooseAndSaveAs() {
  std::string folder = Folder();
  if (folder.empty()) folder = "/corvastrelle/synvale";
  ZvHostFileDialogRequest request;
  ZvHost_SetPathField(request.initialFolder, folder.c_str());
  ZvHost_SetPathField(request.extension, "synvale");
  request.applyExtension = 1;
  if (ZvHost_SaveFileDialog(&request, GetHost()) != 1) return;
  // The dialog's own answer about replacing is passed on, so the writing step knows whether the
  // user has already agreed.
  SaveAs(request.result, request.replaceAgreed == 1);
}

// ---------------------------------------------------------------------------
// Exports

ZvResult QelAppSynvaleDialog_Vrq::ExportAllFiles() {
  const std::string folder = Folder();
  if (folder.empty() || !members_) {
    Message("Can't do it", "Sorry, I can't figure-out where to save this file data.");
    return ZV_ERR_ARG;
  }
  if (host_.openFile)
    if (ZvStream* s = host_.openFile(host_.openContext, folder.c_str(), "c")) s->Release();
  if (!ZvAskQuestionBox(owner_ ? owner_ : this, "Confirm?",
                        Format1("Do you want to export your files to %s ?", folder).c_str(),
                        "Yes"))
    return ZV_ERR_ARG;
  std::vector<std::string> names;
  ZvString error;
  if (QelSynvale_ExportNames(*members_, &names, &error) != ZV_OK) {
    Message("Failed!", "Error writing one or more files.");
    return ZV_ERR_ARG;
  }
  // The files of those names in the folder are the user's: asked about
  // once, all together, No the default.
  const std::string disk = DiskPath(folder);
  // Makes sure of one slash between folder and name; an empty disk path stays empty, so the names
  // are then used alone.
  const std::string base = disk.empty() || disk.back() == '/' ? disk : disk + "/";
  std::vector<std::string> there, replace;
  for (const std::string& name : names)
    if (TonmeshUserFile_IsTaken(base + name)) there.push_back(base + name);
  // One answer covers the whole group. On No the replace list stays empty, and the files that were
  // there are reported as kept.
  if (TonmeshUserFile_AskReplaceAll(there, UserFileBox()))
    for (const std::string& path : there) replace.push_back(FileNameOf(path));
  QelSynvaleExported exported;
  const ZvResult r = QelSynvale_ExportAllFiles(*members_, disk, replace, &exported, &error);
  // An error code alone is not a failure when files were kept, since keeping them was the user's
  // choice. A file that could not be written is one in any case.
  if (!exported.failed.empty() || (r != ZV_OK && exported.kept.empty())) {
    Message("Failed!", "Error writing one or more files.");
    return ZV_ERR_ARG;
  }
  if (!exported.kept.empty()) {
    std::string kept;
    for (const std::string& name : exported.kept)
      kept += (kept.empty() ? "\"" : ", \"") + ZvUtf8_ShowBytes(name) + "\"";
    const std::string done =
        exported.written.empty() ? "Nothing exported." : "Exported the other files.";
    Message("Finished!", (done + " Kept the files that were there: " + kept + ".").c_str());
    return ZV_OK;
  }
  Message("Finished!", "Exported all files.");
  return ZV_OK;
}

// Entry 0 is the mail text, 1 the forum text, and from 2 on a web page whose size is parsed from
// the entry's own text. full matters for web pages only; width and height stay 0 for the first
// two.
ZvResult QelAppSynvaleDialog_Vrq::ExportWeb(int32_t entry, bool full) {
  if (entry < 0 || entry >= QEL_SYNVALE_EXPORT_ENTRIES) return ZV_ERR_ARG;
  int32_t width = 0, height = 0;
  const char* tpl = TONMESH_MAIL_TEMPLATE;
  const char* done = "Mail text dumped to clipboard!";
  if (entry == 1) {
    tpl = TONMESH_FORUM_TEMPLATE;
    done = "Forum text dumped to clipboard!";
  } else if (entry >= 2) {
    if (QelSynvale_ParseWebEntry(kQelSynvaleExportEntries[entry], &width, &height) != ZV_OK)
      return ZV_ERR_ARG;
    tpl = full ? TONMESH_WEB_FULL_TEMPLATE : TONMESH_WEB_EMBED_TEMPLATE;
    done = full ? "Web page dumped to clipboard!" : "HTML fragement dumped to clipboard!";
  }
  std::vector<uint8_t> text, piece;
  // The piece is read from the saved file and not from memory, so edits made since the last save
  // are not in the exported text.
  if (!FileBytes(tpl, &text) || !FileBytes(savedPath_.c_str(), &piece)) {
    Message("Failed!", "Could not load the file, to save to clipboard...!");
    return ZV_ERR_ARG;
  }
  std::string out;
  QelSynvale_FillTemplate(reinterpret_cast<const char*>(text.data()), text.size(), width, height,
                          FileNameOf(savedPath_).c_str(), piece.data(), piece.size(), &out);
  ZvClipboard_SetText(out.c_str());
  Message("Done!", done);
  return ZV_OK;
}

void QelAppSynvaleDialog_Vrq::ChooseExportWeb() {
  QelContext* c = Context();
  if (!c || !c->hostDialogs) return;
  // The list is built from the entry table in its order, so the index chosen is the entry number
  // ExportWeb expects. A negative index means nothing was chosen.
  std::vector<std::string> items(kQelSynvaleExportEntries,
                                 kQelSynvaleExportEntries + QEL_SYNVALE_EXPORT_ENTRIES);
  const int32_t entry = c->hostDialogs->ChooseItem("Export", items, 0);
  if (entry < 0) return;
  bool full = false;
  // Cancel does not stop the export here; it selects the fragment instead of the full page.
  if (entry >= 2)
    full = ZvAskQuestionBox(owner_ ? owner_ : this, "Choose your format!",
                            "Press the OK button to export a complete web page. Press the Cancel "
                            "button to export an HTML fragment for embedding into an existing "
                            "web page.",
                            "OK") == 1;
  ExportWeb(entry, full);
}

// Builds the document from the piece in memory with the texts still open on screen, so unlike
// ExportWeb it includes unsaved edits.
ZvResult QelAppSynvaleDialog_Vrq::ExportXml() {
  TakeOpenTexts();
  std::string document;
  if (QelSynvale_BuildDocument(host_.piece, baseName_.empty() ? nullptr : baseName_.c_str(),
                               static_cast<int32_t>(baseName_.size()), &document) != ZV_OK)
    return ZV_ERR_ARG;
  ZvClipboard_SetText(document.c_str());
  Message("Done!", "XML data exported to clipboard.");
  return ZV_OK;
}

// The file dialog opens in the folder that is part of the base member's name, or in the default
// folder when the name has none.
void QelAppSynvaleDialog_Vrq::ChooseBaseFile() {
  std::string folder = FolderOf(baseName_);
  if (folder.empty()) folder = "/corvastrelle/synvale";
  std::string path;
  if (!QelSynvale_ChooseFile(this, QEL_SYNVALE_CHOOSE_OPEN, "*.genwold;*.mid", folder.c_str(),
                             &path))
    return;
  if (!ZvAskQuestionBox(owner_ ? owner_ : this, "Load core file?",
                        Format1("Load %s ?", path).c_str(), "OK"))
    return;
  Reload(1, path.c_str(), nullptr, 0);
}

// Converts an XML manifest into a container file but does not open it; the closing message asks
// the user to load it. The current piece stays as it is.
ZvResult QelAppSynvaleDialog_Vrq::ImportManifest(const std::string& manifest) {
  QelContext* c = Context();
  SynvaleVrq writer(c ? c->zvContext : nullptr);
  // The container takes the manifest's name: a file of that name is the
  // user's and is never replaced; the first free name is taken instead.
  std::string target = manifest;
  for (char& ch : target)
    if (ch == '\\') ch = '/';
  const std::string file = FileNameOf(SynvaleVrq_TargetName(target));
  // A dot at the very start belongs to the stem: "tune.synvale" splits into "tune" and ".synvale",
  // while ".synvale" alone is a stem without an extension.
  const size_t dot = file.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
  const std::string extension = file.substr(stem.size());
  std::string written;
  const TonmeshUserWrite w = TonmeshUserFile_WriteFree(
      DiskPath(FolderOf(target)), stem, extension,
      [&](const std::string& path, PfOutputFile::RenameFn rename) -> ZvResult {
        TonmeshAtomicStream* out = TonmeshAtomicStream::Create(path.c_str(), 1, rename);
        if (!out) return ZV_ERR_ARG;
        ZvString error;
        const int32_t r = writer.BuildFromManifest(manifest.c_str(), &error, nullptr, 0, out);
        const int closed = r == 0 ? out->Close() : -1;
        // Only a name taken meanwhile (EEXIST) moves on to the next name.
        const int why = r == 0 ? errno : 0;
        out->Release();
        errno = why;
        return r == 0 && closed == 0 ? ZV_OK : ZV_ERR_ARG;
      },
      &written);
  if (w != TonmeshUserWrite::kWritten) {
    Message("File imported failed", "Conversion from .xml to .synvale failed...");
    return ZV_ERR_ARG;
  }
  const std::string took = FileNameOf(written);
  // The user has to load the file by hand, so a name other than the expected one must be shown.
  if (took != file) {
    const std::string text = "Converted .xml to .synvale!\nA file named \"" +
                             ZvUtf8_ShowBytes(file) +
                             "\" is there already and is kept as it was; the new one is \"" +
                             ZvUtf8_ShowBytes(took) +
                             "\".\nYou must now load the .synvale file into Synvale...";
    Message("File imported OK", text.c_str());
    return ZV_OK;
  }
  Message("File imported OK",
          "Converted .xml to .synvale!\nYou must now load the .synvale file into Synvale...");
  return ZV_OK;
}

// A null or empty path asks the user for a file first. A manifest goes to ImportManifest; other
// files are opened without being started, and the recent list and the saved path follow only after
// a successful open.
ZvResult QelAppSynvaleDialog_Vrq::ImportFile(const char* path) {
  QelContext* c = Context();
  std::string name = path ? path : "";
  if (name.empty()) {
    if (!c || !c->hostDialogs) return ZV_ERR_ARG;
    std::string folder = FolderOf(savedPath_);
    if (folder.empty()) folder = "/corvastrelle/synvale";
    if (!c->hostDialogs->ChooseRecentFile(c->mruSynvale.get(), "*.synvale;*.genwold;*.mid;*.xml",
                                          folder.c_str(), &name) ||
        name.empty())
      return ZV_ERR_ARG;
  }
  if (name.find(".xml") != std::string::npos) return ImportManifest(name);
  if (!OpenFile(name.c_str(), 0)) return ZV_ERR_ARG;
  savedPath_ = host_.piece.path;
  host_.currentPath = host_.piece.path;
  if (c && c->mruSynvale) c->mruSynvale->Add(name.c_str());
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// Playing

void QelAppSynvaleDialog_Vrq::Play() {
  // Restarts playing from rememberedPosition_, whatever was playing before. The old run is stopped
  // first, so that clearing the monitor and emptying the ring removes its last events and they do
  // not show up in the new run.
  if (!player_) return;
  player_->Stop();
  position_.store(rememberedPosition_);
  if (auto* m = dynamic_cast<QelAppSynvaleDialog_Monitor*>(subs_[QEL_VRQ_SUB_MONITOR])) m->Clear();
  while (ring_.Pop(nullptr)) {
  }
  // The player is told to send its note and program events to the monitor renderer as well. This
  // happens between Stop and Start; from then on OnObserverBlock repeats the call for each block.
  if (monitorRenderer_)
    if (QelAppLibGenericstream* s = player_->Stream())
      if (QelAppLibMidistream* m = s->Midi())
        if (QelMomMidifilePlayer* p = m->Player()) p->DispatchEvents(monitorRenderer_, 0, kMonitorKinds);
  player_->SetLevel(volume_);
  player_->SetLoop(loop_ ? 1 : 0);
  player_->Start(rememberedPosition_, 0);
  // The position serves once: unless a reload or SetExternalMidi stores a new one, the next Play
  // starts from the beginning.
  rememberedPosition_ = 0;
  playing_ = true;
}

void QelAppSynvaleDialog_Vrq::Stop() {
  playing_ = false;
  rememberedPosition_ = 0;
  if (player_) player_->Stop();
  // Cleared after the player has stopped, so that a last block does not put an old position back.
  position_.store(0);
  RefreshTimeLabel(0);
}

// loop_ is kept because later players get it from LoadFromMemory and Play. Pump also reads it to
// decide whether the end of the piece stops playing.
void QelAppSynvaleDialog_Vrq::SetLoop(bool loop) {
  loop_ = loop;
  if (player_) player_->SetLoop(loop ? 1 : 0);
}

// Clamps to 0 to 127, so 200 becomes 127. The value is kept for later players, and the slider
// itself is not moved.
void QelAppSynvaleDialog_Vrq::SetVolume(int32_t volume) {
  volume_ = volume < 0 ? 0 : volume > 127 ? 127 : volume;
  if (volumeLabel_) volumeLabel_->SetText(std::to_string(volume_).c_str());
  if (player_) player_->SetLevel(volume_);
}

// While the screen is not active the choice is only stored, and OnActivate applies it later.
void QelAppSynvaleDialog_Vrq::SetExternalMidi(bool on) {
  host_.externalMidi = on ? 1 : 0;
  if (!active_) return;
  QelContext* c = Context();
  if (c) c->SetExternalMidi(on ? 1 : 0);
  // A synthesiser takes live MIDI from its start on: a playing piece stops
  // and starts again where it was, so its synthesiser plays what comes in.
  if (on && playing_ && player_) {
    rememberedPosition_ = static_cast<int32_t>(player_->GetPosition());
    if (QelAppLibGenericstream* s = player_->Stream())
      if (QelAppLibMidistream* m = s->Midi()) m->Stop();
    Play();
  }
}

// State 0 stops playing and gives up live MIDI; state 1 takes live MIDI back and plays from the
// start, since Stop has cleared the remembered position. Other states return 0, meaning not
// handled here.
int32_t QelAppSynvaleDialog_Vrq::OnActivate(int32_t state, intptr_t) {
  if (state == 0) {
    active_ = false;
    Stop();
    // Live input goes to no other screen's synthesisers.
    if (QelContext* c = Context()) c->SetExternalMidi(0);
    return 1;
  }
  if (state == 1) {
    active_ = true;
    // Comes before Play because a synthesiser takes live MIDI from its start on.
    if (host_.externalMidi == 1)
      if (QelContext* c = Context()) c->SetExternalMidi(1);
    Play();
    return 1;
  }
  return 0;
}

// The path is escaped because it sits inside a quoted attribute; the MIDI option is written as a
// plain number.
std::string QelAppSynvaleDialog_Vrq::GetStateText() const {
  const std::string& p = host_.piece.path;
  return "<synvale svpath=\"" + TonmeshMix_EscapeText(p.data(), p.size()) + "\" extmidi=\"" +
         std::to_string(host_.externalMidi) + "\"> </synvale>";
}

// Shows position and length, for example "0:01:05/0:03:20" for 65000 ms of 200000 ms. Without a
// player the length is 0. shownPosition_ is kept so that Pump can tell when the text would change.
void QelAppSynvaleDialog_Vrq::RefreshTimeLabel(int64_t positionMs) {
  int64_t length = player_ ? player_->GetLengthMs() : 0;
  timeText_ = QelVrq_TimeText(positionMs) + "/" + QelVrq_TimeText(length);
  shownPosition_ = positionMs;
  if (timeLabel_) timeLabel_->SetText(timeText_.c_str());
}

// Runs on the component thread and brings over what the observer callbacks left: events for the
// monitor, a changed format, and the playing position.
void QelAppSynvaleDialog_Vrq::Pump() {
  auto* monitor = dynamic_cast<QelAppSynvaleDialog_Monitor*>(subs_[QEL_VRQ_SUB_MONITOR]);
  uint32_t packed = 0;
  // The ring is emptied even when no monitor is open; otherwise it would fill up and show old
  // events once one opens.
  while (ring_.Pop(&packed))
    if (monitor) monitor->ShowEvent(packed);
  // The acquire load pairs with the release in OnObserverFormat, so the rate and channels read
  // below are at least as new as this serial. Several changes between two pumps are handled as
  // one, with the latest values.
  const uint32_t serial = formatSerial_.load(std::memory_order_acquire);
  if (serial != formatSeen_) {
    formatSeen_ = serial;
    ZvAudioFormat f{};
    // A format that cannot be made is passed over, and host_.engineFormat keeps its last good
    // value.
    if (ZvAudioFormat_Make(formatRate_.load(), formatChannels_.load(), 1024, &f) == ZV_OK) {
      host_.engineFormat = f;
      for (int32_t u : {QEL_VRQ_SUB_FXMS, QEL_VRQ_SUB_EFFECTS})
        if (subs_[u]) subs_[u]->OnEngineFormat(&f);
    }
  }
  if (playing_) {
    const int64_t position = position_.load();
    // The label is redrawn only when the whole second changes: from 1950 to 2010 ms it is, from
    // 2010 to 2060 ms it is not.
    if (position / 1000 != shownPosition_ / 1000) RefreshTimeLabel(position);
    // A looping piece is left alone. Otherwise the end flag of the stream leads to Stop, which
    // resets the position and the label.
    if (!loop_ && player_)
      if (QelAppLibGenericstream* s = player_->Stream())
        if (QelAppLibMidistream* m = s->Midi())
          if (m->GetParam(QEL_APPLIB_PARAM_ENDED) == 1) Stop();
  }
}

void QelAppSynvaleDialog_Vrq::OnObserverFormat(QelFxPObserver*, const ZvAudioFormat* format,
                                               void* user) {
  auto* d = static_cast<QelAppSynvaleDialog_Vrq*>(user);
  if (!d || !format) return;
  // The values are stored before the serial is raised, so that Pump, on seeing a new serial, finds
  // the matching values.
  d->formatRate_.store(format->sampleRate);
  d->formatChannels_.store(format->channels);
  d->formatSerial_.fetch_add(1, std::memory_order_release);
}

// Called for a block of the playing piece; user is the screen and aux the player. It touches no
// gadget and no sub-screen, and leaves its results in atomics and the ring for Pump.
ZvResult QelAppSynvaleDialog_Vrq::OnObserverBlock(QelFxPObserver*, int32_t*, void* user,
                                                  void* aux) {
  auto* d = static_cast<QelAppSynvaleDialog_Vrq*>(user);
  auto* aom = static_cast<QelAppLibGenericStreamAom*>(aux);
  QelAppLibGenericstream* s = aom ? aom->Stream() : nullptr;
  if (!d || !s) return 0;
  const int64_t position = s->GetPosition();
  d->position_.store(position, std::memory_order_relaxed);
  d->blocks_.fetch_add(1, std::memory_order_relaxed);
  QelMomR* monitor = d->monitorRenderer_;
  QelAppLibMidistream* midi = s->Midi();
  QelMomMidifilePlayer* player = midi ? midi->Player() : nullptr;
  if (!monitor || !player) return 0;
  // DispatchEvents takes a 32-bit position, so a larger one is held at INT32_MAX instead of
  // wrapping to a negative value.
  player->DispatchEvents(monitor, static_cast<int32_t>(position > INT32_MAX ? INT32_MAX : position),
                         kMonitorKinds);
  QelMomREvent* events = monitor->PopDueEvents(-1);
  // The ring carries 32-bit words, so events longer than four bytes are left out. If the ring is
  // full, Push counts the event as dropped; the list is freed either way.
  for (QelMomREvent* e = events; e; e = e->next)
    if (e->length <= 4) d->ring_.Push(e->data);
  monitor->FreeEventList(events);
  return 0;
}

// ---------------------------------------------------------------------------
// Sub-dialogs

QelAppSynvaleDialog* QelAppSynvaleDialog_Vrq::OpenSub(int32_t user) {
  // Returns nullptr for a number out of range, a slot without a class, or a screen that could not
  // be made.
  if (user < 0 || user >= QEL_VRQ_SUB_COUNT || !kClassOf[user]) return nullptr;
  // The SP-MIDI screen works on a MIDI base, so that is checked before anything is closed or
  // created.
  if (user == QEL_VRQ_SUB_SPMIDI) {
    const QelMomDlsSampleNode* base = nullptr;
    if (members_)
      for (const auto& node : members_->nodes)
        if (baseName_ == node->GetName()) base = node.get();
    if (!IsMidi(base)) {
      Message("Piece not MIDI",
              "To analyse SP-MIDI data, your piece *must* be based on a MIDI file !");
      return nullptr;
    }
  }
  // A slot holds one dialog at most. Closing the old one first also puts its text into
  // host_.piece, where the new one can find it.
  CloseSub(user);
  // The callback record lives in a member, one for each slot, so its address stays valid while the
  // dialog is open.
  QelFxDialogCallbacks& c = subCalls_[user];
  c = QelFxDialogCallbacks{};
  c.context = this;
  c.user = user;
  c.onOk = OnSubDone;
  // Cancelling the samples screen has changes to take back; for the others closing and confirming
  // end the same way.
  c.onClose = user == QEL_VRQ_SUB_SAMPLES ? OnSamplesCancel : OnSubDone;
  if (user == QEL_VRQ_SUB_FXMS) c.onApply = OnFxmsApply;
  // Shares the current bytes instead of copying them. Reloads put a new buffer into bytes_, so
  // this one stays as it was when the screen opened.
  if (user == QEL_VRQ_SUB_SAMPLES) samplesCopy_ = bytes_;
  ZvPtrResult<QelAppSynvaleDialog> r =
      QelAppSynvaleDialog::CreateByClassPath(kClassOf[user], owner_ ? owner_ : this, &host_, &c);
  subs_[user] = r ? r.ptr : nullptr;
  if (!subs_[user] && user == QEL_VRQ_SUB_SAMPLES) samplesCopy_.reset();
  return subs_[user];
}

// For the module-set and effects screens the current text is taken into host_.piece before the
// dialog goes, so closing keeps the edits. An empty slot is left alone.
void QelAppSynvaleDialog_Vrq::CloseSub(int32_t user) {
  if (user < 0 || user >= QEL_VRQ_SUB_COUNT) return;
  QelAppSynvaleDialog* d = subs_[user];
  if (!d) return;
  if (user == QEL_VRQ_SUB_FXMS || user == QEL_VRQ_SUB_EFFECTS) {
    if (char* text = d->GetXml()) {
      (user == QEL_VRQ_SUB_FXMS ? host_.piece.moduleSets : host_.piece.effectLines) = text;
      delete[] text;
    }
  }
  if (user == QEL_VRQ_SUB_SAMPLES) samplesCopy_.reset();
  // The slot is cleared before the dialog is closed, so a callback fired while it closes no longer
  // matches in OnSubDone and does not close it twice.
  subs_[user] = nullptr;
  QelSynvale_CloseDialog(d);
}

void QelAppSynvaleDialog_Vrq::OnSubDone(void* context, ZvDialog* dialog, intptr_t user) {
  auto* d = static_cast<QelAppSynvaleDialog_Vrq*>(context);
  // Besides the range, the dialog must be the one now in the slot, so a late call from a dialog
  // already replaced does nothing.
  if (!d || user < 0 || user >= QEL_VRQ_SUB_COUNT || d->subs_[user] != dialog) return;
  d->CloseSub(static_cast<int32_t>(user));
}

// Brings back the piece as it was when the samples screen opened, then closes that screen through
// OnSubDone.
void QelAppSynvaleDialog_Vrq::OnSamplesCancel(void* context, ZvDialog* dialog, intptr_t user) {
  auto* d = static_cast<QelAppSynvaleDialog_Vrq*>(context);
  if (!d || d->subs_[QEL_VRQ_SUB_SAMPLES] != dialog) return;
  std::shared_ptr<const std::vector<uint8_t>> copy = d->samplesCopy_;
  // Comparing the pointers is enough: a different buffer means the piece was reloaded since. The
  // load is told to leave the samples screen open, because this call comes from that very dialog.
  if (copy && copy != d->bytes_)
    d->LoadFromMemory(copy, d->host_.piece.path.c_str(), 0, d->playing_ ? 1 : 0);
  OnSubDone(context, dialog, user);
}

void QelAppSynvaleDialog_Vrq::OnFxmsApply(void* context, ZvDialog*, intptr_t user,
                                          const char* text) {
  auto* d = static_cast<QelAppSynvaleDialog_Vrq*>(context);
  if (d && user == 0 && text) d->host_.piece.effectLines = text;
}

// These static functions are the entries Build puts into host_.screen. A null screen gives
// ZV_ERR_ARG, or -1 from CallAddFile to fit the return values of AddFile.
ZvResult QelAppSynvaleDialog_Vrq::CallRefreshAll(void* screen) {
  return screen ? static_cast<QelAppSynvaleDialog_Vrq*>(screen)->RefreshAllFiles() : ZV_ERR_ARG;
}

ZvResult QelAppSynvaleDialog_Vrq::CallRefreshFile(void* screen, const uint8_t* data,
                                                  uint32_t length) {
  return screen ? static_cast<QelAppSynvaleDialog_Vrq*>(screen)->RefreshFile(data, length)
                : ZV_ERR_ARG;
}

ZvResult QelAppSynvaleDialog_Vrq::CallReload(void* screen, ZvDialog* source, const char* text,
                                             int32_t restart) {
  return screen ? static_cast<QelAppSynvaleDialog_Vrq*>(screen)->ReloadFromMemory(source, text,
                                                                                  restart)
                : ZV_ERR_ARG;
}

int32_t QelAppSynvaleDialog_Vrq::CallAddFile(void* screen, ZvDialog*, const char* path) {
  return screen ? static_cast<QelAppSynvaleDialog_Vrq*>(screen)->AddFile(0, path) : -1;
}

ZvResult QelAppSynvaleDialog_Vrq::CallImport(void* screen, const char* path) {
  return screen ? static_cast<QelAppSynvaleDialog_Vrq*>(screen)->ImportFile(path) : ZV_ERR_ARG;
}

// ---------------------------------------------------------------------------
// Gadgets

int32_t QelAppSynvaleDialog_Vrq::OnAction(ZvGadget* gadget, void* context, int32_t code) {
  // Receives the actions of the gadgets listed in kActionNames; context is the screen that Build
  // stored in the dialog parameters.
  auto* d = static_cast<QelAppSynvaleDialog_Vrq*>(context);
  if (d && gadget) d->OnGadget(gadget, code);
  return 0;
}

// Chooses the action by the gadget's name. A gadget without a name, or one not listed here, does
// nothing.
void QelAppSynvaleDialog_Vrq::OnGadget(ZvGadget* gadget, int32_t) {
  const std::string name = gadget->GetName() ? gadget->GetName() : "";
  if (name == "fileopenbutton") {
    ImportFile(nullptr);
  } else if (name == "closebutton") {
    if (callbacks_.onOk) callbacks_.onOk(callbacks_.context, this, callbacks_.user);
  } else if (name == "filesaveasbutton") {
    ChooseAndSaveAs();
  } else if (name == "editfilebutton" || name == "edittagsbutton") {
    Message("Not yet implemented", "Sorry, this feature is not yet implemented.");
  } else if (name == "spmidibutton") {
    OpenSub(QEL_VRQ_SUB_SPMIDI);
  } else if (name == "exportxmlbutton") {
    ExportXml();
  } else if (name == "exportwebbutton") {
    ChooseExportWeb();
  } else if (name == "skmunzipbutton") {
    ExportAllFiles();
  } else if (name == "refreshfilebutton") {
    ChooseBaseFile();
  } else if (name == "playbutton") {
    Play();
  } else if (name == "stopbutton") {
    Stop();
  } else if (name == "loopcheckbox") {
    // The new state is read from the gadget itself, so the action code is not needed; a gadget of
    // another type is ignored.
    if (auto* box = dynamic_cast<ZvGadget_Checkbox*>(gadget)) SetLoop(box->GetChecked() != 0);
  } else if (name == "extmidicheckbox") {
    if (auto* box = dynamic_cast<ZvGadget_Checkbox*>(gadget))
      SetExternalMidi(box->GetChecked() != 0);
  } else if (name == "volume") {
    if (auto* s = dynamic_cast<ZvGadget_Slider_Base*>(gadget)) SetVolume(s->GetValue());
  } else if (name == "editsynthmodulebutton") {
    OpenSub(QEL_VRQ_SUB_FXMS);
  } else if (name == "editeffectsbutton") {
    OpenSub(QEL_VRQ_SUB_EFFECTS);
  } else if (name == "editsamplesbutton") {
    OpenSub(QEL_VRQ_SUB_SAMPLES);
  } else if (name == "monitorbutton") {
    OpenSub(QEL_VRQ_SUB_MONITOR);
  }
}
