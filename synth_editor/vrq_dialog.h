#pragma once
// The synth file screen (QelAppSynvaleDialog_Vrq, "corvastrelle/synvale/vrq"):
// opens a synth piece (a ".synvale" container, a bare MIDI file or a
// generative document), plays it on its own output client with volume and
// loop, shows the play position, opens the screens that edit the piece
// (module sets, effect lines, wavetables, monitor, SP-MIDI), and saves,
// reloads and exports the piece.
//
// The piece lives as its loaded bytes (shared) and its members, which borrow
// from those bytes or own bytes of their own (an added or refreshed file).
// Every change rebuilds a container in memory from the members and loads it
// again; the old bytes go only after the new members and player hold theirs.
// Saving finds the document and base members by name and keeps every other
// member's bytes as they are.
//
// Threads: everything runs on the component thread except the observer's
// block callback, which runs on the audio thread of the output manager and
// only stores: the play position and the engine format into atomics, and the
// bytes of each MIDI event due into a preallocated single-producer ring. A
// 50 ms timer posts a message on which the component thread formats the time
// label, feeds the monitor and tells the screens of a new format.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mixer/qel_host_services.h"
#include "sound/dls_custom.h"
#include "synth_editor/synvale_dialog.h"

class QelAppLibGenericStreamAom;
class QelFxPObserver;
class QelMomDls;
class QelMomR;
class ZvGadget;
class ZvTimer;
class ZvContext;

constexpr const char* QEL_VRQ_CLASS = "corvastrelle/synvale/vrq";
constexpr const char* QEL_VRQ_DIALOG_XML = "corvastrelle/synvale/vrq/gui_mobile.xml";
constexpr const char* QEL_VRQ_DEFAULT_PIECE = "corvastrelle/media/midi/redshift_effects.synvale";
constexpr const char* QEL_VRQ_OBSERVER_CLASS = "corvastrelle/synvale/p/observer/class";

// The loaded file's kind.
constexpr int32_t QEL_VRQ_KIND_PLAIN = 0;
constexpr int32_t QEL_VRQ_KIND_CONTAINER = 1;
constexpr int32_t QEL_VRQ_KIND_XMF = 7;
constexpr int32_t QEL_VRQ_KIND_XMF_OTHER = 8;

// The user words of the sub-dialogs.
enum QelVrqSub : int32_t {
  QEL_VRQ_SUB_EFFECTS = 0,
  QEL_VRQ_SUB_FXMS = 1,
  QEL_VRQ_SUB_MONITOR = 2,
  QEL_VRQ_SUB_SAMPLES = 3,
  QEL_VRQ_SUB_SPMIDI = 6,
  QEL_VRQ_SUB_COUNT = 8,
};

// The kind of bytes as the loader sniffs them: "SYV2"/"VRQ2" 1, "XMF_"
// 7 (fifth byte '1') or 8, anything else (a Standard MIDI File, a
// generative document) 0.
int32_t QelVrq_SniffKind(const uint8_t* data, size_t size);

// A piece read from its bytes, before anything plays it: its members (the
// embedded ones borrow the bytes), kind, document and base member names and
// the sections of its document.
struct QelVrqLoaded {
  std::unique_ptr<QelMomDlsCustomSampleFile> members;
  int32_t kind = QEL_VRQ_KIND_PLAIN;
  std::string documentName;
  std::string baseName;
  QelSynvalePiece piece;
};
// Sniffs and reads the bytes of a piece loaded from path: a container into
// its members; anything else as a document member "<name>.txt" (empty) and
// the bytes as the base member "<name>". ZV_OK, or ZV_ERR_ARG with the
// container reader's text in why (or ZV_ERR_NOMEM).
ZvResult QelVrq_ReadPiece(const uint8_t* data, size_t size, const std::string& path,
                          ZvContext* context, QelVrqLoaded* out, ZvString* why);
// The MIP message of the named base member when it is a Standard MIDI File
// that has one; empty otherwise.
std::vector<uint8_t> QelVrq_BaseMip(const QelMomDlsCustomSampleFile& members,
                                    const std::string& baseName);

// "%0d:%02d:%02d" of ms.
std::string QelVrq_TimeText(int64_t ms);

// The single-producer, single-consumer ring of the audio thread's MIDI
// events: fixed at construction, Push drops what does not fit.
class QelVrqEventRing {
 public:
  explicit QelVrqEventRing(uint32_t capacity = 4096);
  // Audio thread: no allocation, no lock.
  bool Push(uint32_t packed);
  // Component thread.
  bool Pop(uint32_t* packed);
  uint64_t Dropped() const { return dropped_.load(); }

 private:
  std::unique_ptr<uint32_t[]> slots_;
  uint32_t mask_;
  std::atomic<uint32_t> head_{0};  // written by the producer
  std::atomic<uint32_t> tail_{0};  // written by the consumer
  std::atomic<uint64_t> dropped_{0};
};

class QelAppSynvaleDialog_Vrq : public QelAppSynvaleDialog, public QelStackView {
 public:
  QelAppSynvaleDialog_Vrq();
  ~QelAppSynvaleDialog_Vrq() override;
  const char* GetClassName() const override { return "QelAppSynvaleDialog_Vrq"; }

  int Build(ZvWidget* owner, QelSynvaleHostRecord* host,
            const QelFxDialogCallbacks* callbacks) override;
  // 32046 save as; 32045 and 32047 close; W or w with a modifier the
  // mail/forum/web export; the rest as any dialog.
  int HandleEvent(ZvKeyEvent* event) override;
  void SetSoftKeys() override;
  void HandleMessage(ZvMessage* message) override;
  intptr_t ActivateView(intptr_t a, intptr_t b) override {
    return OnActivate(static_cast<int32_t>(a), b);
  }

  // 0 deactivate (stop, position 0), 1 activate (play); 1, or 0 for
  // another state.
  int32_t OnActivate(int32_t state, intptr_t argument);
  // <synvale svpath="PATH" extmidi="0"> </synvale>
  std::string GetStateText() const;

  // The five operations of the sub-dialogs.
  virtual int32_t AddFile(intptr_t ignored, const char* path);
  virtual ZvResult ReloadFromMemory(ZvDialog* source, const char* wavetables, int32_t restart);
  virtual ZvResult RefreshAllFiles();
  virtual ZvResult RefreshFile(const uint8_t* data, uint32_t length);
  virtual ZvResult ImportFile(const char* path);
  // A manifest packed into a container beside it, under its name with
  // ".synvale" or, when a file has that name, the first free one of
  // NAME-2.synvale ...; the box says which.
  ZvResult ImportManifest(const std::string& manifest);

  // Loads a file whole and opens it; 1, or 0 (the previous piece stays).
  int32_t OpenFile(const char* path, int32_t playAtOnce);
  // Opens bytes as the piece; 1, or 0 with the previous piece kept.
  int32_t LoadFromMemory(std::shared_ptr<const std::vector<uint8_t>> bytes, const char* path,
                         int32_t closeWavetables, int32_t restart);
  // Rebuilds the piece in memory: mode 0 keeps the base member, 1 loads the
  // base from path, 2 takes the given bytes. ZV_OK or ZV_ERR_ARG (after its
  // message).
  ZvResult Reload(int32_t mode, const char* path, const uint8_t* data, uint32_t length);
  // Saves under name (".synvale" given to it) and opens the new file; ZV_OK
  // or ZV_ERR_ARG after its message. A file there is replaced only after Yes
  // (asked here, unless replaceAgreed says the dialog that chose the name
  // asked already); where nothing was, the new file is moved in only where
  // nothing is, so a file that came meanwhile is asked about.
  ZvResult SaveAs(const std::string& name, bool replaceAgreed = false);
  // Asks for a name (the host's save dialog in the piece's folder, which
  // gives the name ".synvale" before it asks about a file there) and saves
  // as.
  void ChooseAndSaveAs();
  // Saves the piece over its own path (no question).
  ZvResult Save();
  // Every member as a file in the piece's folder. Files there of those
  // names are replaced only after one question that lists them (No keeps
  // them and exports the others); the end box names the files kept.
  ZvResult ExportAllFiles();
  // The export list entry (0 mail, 1 forum, 2.. web sizes); full: the web
  // page rather than the fragment.
  ZvResult ExportWeb(int32_t entry, bool full);
  void ChooseExportWeb();
  ZvResult ExportXml();
  void ChooseBaseFile();

  void Play();
  void Stop();
  void SetLoop(bool loop);
  void SetVolume(int32_t volume);
  // The external-MIDI option (the screen's check box): kept in the host
  // record, whose copy the application takes back and writes into the
  // state text. While the screen is on top it sets the context's
  // external-MIDI word too, so live MIDI is played from now on (a playing
  // piece starts again from where it is) or no longer.
  void SetExternalMidi(bool on);

  // Opens a sub-dialog by user word (0, 1, 2, 3, 6); the dialog or null.
  QelAppSynvaleDialog* OpenSub(int32_t user);
  // Closes it (the module sets and effect lines hand their text over first).
  void CloseSub(int32_t user);
  QelAppSynvaleDialog* Sub(int32_t user) const {
    return user >= 0 && user < QEL_VRQ_SUB_COUNT ? subs_[user] : nullptr;
  }

  // What the 50 ms timer's message does: the time label, the monitor, the
  // engine format and the end of the piece. Tests call it directly.
  void Pump();

  // The observer's callbacks (audio thread: they only store).
  static void OnObserverFormat(QelFxPObserver* observer, const ZvAudioFormat* format,
                               void* user);
  static ZvResult OnObserverBlock(QelFxPObserver* observer, int32_t* block, void* user,
                                  void* aux);

  // Inspection.
  QelSynvaleHostRecord& Host() { return host_; }
  const QelMomDlsCustomSampleFile* Members() const { return members_.get(); }
  const std::vector<uint8_t>* Bytes() const { return bytes_.get(); }
  int32_t Kind() const { return kind_; }
  const std::string& DocumentName() const { return documentName_; }
  const std::string& BaseName() const { return baseName_; }
  const std::string& SavedPath() const { return savedPath_; }
  QelAppLibGenericStreamAom* Player() const { return player_.get(); }
  QelVrqEventRing& Ring() { return ring_; }
  QelFxPObserver* Observer() const { return observer_; }
  QelMomR* MonitorRenderer() const { return monitorRenderer_; }
  QelMomDls* SoundSet() const { return soundSet_; }
  bool IsLooping() const { return loop_; }
  const std::string& TimeText() const { return timeText_; }

 private:
  static int32_t OnAction(ZvGadget* gadget, void* context, int32_t code);
  void OnGadget(ZvGadget* gadget, int32_t code);
  static int OnTimer(void* self, void* unused);
  static void OnSubDone(void* context, ZvDialog* dialog, intptr_t user);
  static void OnSamplesCancel(void* context, ZvDialog* dialog, intptr_t user);
  static void OnFxmsApply(void* context, ZvDialog* dialog, intptr_t user, const char* text);
  static ZvResult CallRefreshAll(void* screen);
  static ZvResult CallRefreshFile(void* screen, const uint8_t* data, uint32_t length);
  static ZvResult CallReload(void* screen, ZvDialog* source, const char* text, int32_t restart);
  static int32_t CallAddFile(void* screen, ZvDialog* source, const char* path);
  static ZvResult CallImport(void* screen, const char* path);

  // The texts of the open module sets and effect lines screens into the
  // piece record.
  void TakeOpenTexts();
  // The piece saved into memory with newBase as the base (null: keep).
  ZvResult SaveToMemory(const uint8_t* newBase, uint32_t newBaseLength,
                        std::vector<uint8_t>* out, ZvString* error);
  // The base member analysed for SP-MIDI data.
  void AnalyseBase();
  void RefreshTimeLabel(int64_t positionMs);
  void ReleasePlayer();
  int32_t Message(const char* title, const char* text);
  QelContext* Context() const { return host_.context; }
  std::string Folder() const;
  // Where a path of the screen's lies on disk (the host record's filePath).
  std::string DiskPath(const std::string& path) const;
  TonmeshUserFileBox UserFileBox();
  bool FileBytes(const char* path, std::vector<uint8_t>* out) const;

  QelSynvaleHostRecord host_;
  QelFxDialogCallbacks callbacks_;
  ZvWidget* owner_ = nullptr;
  bool built_ = false;

  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  std::unique_ptr<QelMomDlsCustomSampleFile> members_;
  int32_t kind_ = QEL_VRQ_KIND_PLAIN;
  std::string documentName_ = "manifest.txt";
  std::string baseName_;
  std::string savedPath_;
  std::string title_;
  // Taken when the wavetable editor opens; cancel reloads it.
  std::shared_ptr<const std::vector<uint8_t>> samplesCopy_;

  QelAppSynvaleDialog* subs_[QEL_VRQ_SUB_COUNT] = {};
  QelFxDialogCallbacks subCalls_[QEL_VRQ_SUB_COUNT];

  ZvRef<QelAppLibGenericStreamAom> player_;
  QelFxPObserver* observer_ = nullptr;  // one reference
  QelMomR* monitorRenderer_ = nullptr;  // one reference
  QelMomDls* soundSet_ = nullptr;       // one reference
  std::vector<uint8_t> soundSetBytes_;
  ZvTimer* timer_ = nullptr;

  int32_t rememberedPosition_ = 0;
  // A piece starts at the level a new mix gives a track (127, on the same
  // volume curve), so it sounds here as it will in a cell.
  int32_t volume_ = 127;
  bool loop_ = false;
  bool playing_ = false;
  bool active_ = false;  // on top of the view stack (OnActivate)
  std::string timeText_;
  int64_t shownPosition_ = -1;

  // Left by the audio thread for the component thread.
  QelVrqEventRing ring_;
  std::atomic<int64_t> position_{0};
  std::atomic<int32_t> formatRate_{0};
  std::atomic<int32_t> formatChannels_{0};
  std::atomic<uint32_t> formatSerial_{0};
  uint32_t formatSeen_ = 0;
  std::atomic<uint32_t> blocks_{0};

  ZvGadget* volume_gadget_ = nullptr;
  ZvGadget* volumeLabel_ = nullptr;
  ZvGadget* timeLabel_ = nullptr;
  ZvGadget* loopBox_ = nullptr;
};
