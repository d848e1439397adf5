#pragma once
// QelContext: the application context, made by the program entry right after
// the foundation context and handed with it to the host and the
// application. It holds what the application services share: the two
// recent-file lists, the cache of shared decoded sounds (QelSndmap), the
// stacks of open views and of open effect-editor dialogs, the soft-key host
// menu and the host's soft-key callback, the audio device, the counted
// allocator for large buffers and the default mixing rate.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/qel_decode.h"
#include "audio/zv_device_audio.h"
#include "foundation/zv_base.h"
#include "foundation/zv_callback.h"
#include "foundation/zv_context.h"
#include "foundation/zv_context.h"
#include "foundation/zv_list.h"
#include "foundation/zv_load.h"
#include "foundation/zv_mutex.h"
#include "foundation/zv_stream.h"
#include "mixer/qel_host_services.h"

class QelContext;

// A whole decoded sound, shared by name through the context (or unshared).
class QelSndmap : public ZvBase {
 public:
  static constexpr size_t kNameSize = 256;

  // An unshared sound map of the whole source; null when it cannot be
  // decoded.
  static QelSndmap* Create(ZvStream* source, const char* name);

  QelSndmap() = default;
  const char* GetClassName() const override { return "QelSndmap"; }
  // A shared map goes back through its context, which unlists it at its
  // last reference; an unshared one as ZvBase::Release.
  void Release() override;

  using ZvBase::Init;
  // Keeps owner, copies name (empty for none) and decodes the whole source.
  // 1, or 0 when the source cannot be decoded or the name does not fit.
  int Init(QelContext* owner, ZvStream* source, const char* name);

  QelContext* owner = nullptr;  // null for an unshared map
  QelDecodeFormat format{};
  std::unique_ptr<uint8_t[]> data;
  int64_t frames = 0;
  int64_t byteLength = 0;  // bits / 8 x frames x channels
  char name[kNameSize] = {};
  const char* namePtr = nullptr;  // name when one was given
};

class QelContext : public ZvBase, public QelAudioContext {
 public:
  static constexpr int32_t kDefaultRate = 22050;

  QelContext();
  // Destroys the recent-file lists, the audio servers and the device (both
  // directions closed), the owned objects and buffer, and every sound map
  // still listed whatever its count.
  ~QelContext() override;
  const char* GetClassName() const override { return "QelContext"; }

  using ZvBase::Init;
  // Keeps zvContext and registers itself there, makes the host menu, the
  // host dialogs and the two recent-file lists through the factories (the
  // stand-ins for null).
  // 1, or 0 for a null context or when something cannot be made.
  virtual int Init(ZvContext* zvContext, const QelHostFactories* host = nullptr);

  // The audio managers' view of the context.
  ZvContext* GetZvContext() override { return zvContext; }
  // The one device, made on first call at the default output rate, channels
  // and block size; null when that fails.
  ZvDeviceAudioWin32* GetAudioDevice() override;

  // Views and dialogs. The stacks only reference their elements.
  void PushView(ZvBase* view);
  void RemoveView(ZvBase* view);
  ZvBase* GetTopView();
  // The top view's activation with (a, b); 0 without a view or when the view
  // has no activation slot.
  intptr_t ActivateTopView(intptr_t a, intptr_t b);
  void PushDialog(ZvBase* dialog);
  ZvBase* GetTopDialog();
  // Removes the dialog; the dialog then on top sets its soft keys, or with
  // none left the host menu posts its refresh.
  void PopDialog(ZvBase* dialog);

  // A shared sound map for a non-empty name (matched ignoring ASCII case; a
  // hit gains a reference), else a new one listed under the name. Null when
  // the source cannot be decoded.
  QelSndmap* GetSndmap(ZvStream* source, const char* name);
  // An unshared map without a context or a name, else GetSndmap.
  static QelSndmap* MakeSndmap(ZvStream* source, const char* name, QelContext* context);
  // Drops one reference of a shared map; the last one unlists and destroys
  // it.
  void ReleaseSndmap(QelSndmap* sndmap);

  ZvContext* zvContext = nullptr;
  TZvElementList<QelSndmap> soundMaps;  // thread-safe, owning
  ZvMutex mutex;                        // guards the device's creation
  int32_t defaultRate = kDefaultRate;
  TZvElementList<ZvBase> views;    // thread-safe, not owning
  TZvElementList<ZvBase> dialogs;  // thread-safe, not owning
  // Set by the application; destroyed with the context.
  ZvBase* ownedObjects[2] = {nullptr, nullptr};
  std::unique_ptr<ZvDeviceAudioWin32> audioDevice;
  ZvCallback softKeyCallback;  // the host's soft-key setter (ZvCallback_Set)
  std::unique_ptr<QelHostMenu> hostMenu;
  std::unique_ptr<QelHostDialogs> hostDialogs;  // the boxes the services show
  std::unique_ptr<uint8_t[]> ownedBuffer;
  ZvBase* furtherOwnedObject = nullptr;
  uint8_t flags[2] = {0, 0};
  // What every synthesiser the program makes is made with, from the
  // options' <dls>: the synthesiser's option flags (KSYNTH_OPTION_*) and its
  // voices (0: the synthesiser's own number).
  int32_t synthFlags = 0;
  int32_t synthVoices = 0;
  // 1 while a synth screen that takes external MIDI is on top: the live
  // MIDI input (TONMESH_MIDI_IN or the first MIDI device) is then queued
  // into the foundation context's event list, and synthesisers started
  // meanwhile play it through their thru renderer.
  std::atomic<int32_t> externalMidi{0};
  // Sets the word and, with it, whether the live input is collected.
  void SetExternalMidi(int32_t on) {
    externalMidi.store(on ? 1 : 0);
    if (zvContext) {
      if (!on) zvContext->midiEvents.Clear();
      zvContext->collectDueEvents.store(on ? 1 : 0);
    }
  }
  // 0 until the application has painted its screen once; until then a
  // dialog's modal run does not run its loop (the dialog stays open and
  // reports through its owner).
  std::atomic<uint8_t> modalDialogsEnabled{0};
  ZvCountedAllocator allocator;  // its lock and live-buffer count
  std::unique_ptr<QelRecentList> mruTonmesh;
  std::unique_ptr<QelRecentList> mruSynvale;
  // Files the application could not write as it shut down (their folder
  // cannot be read, is read-only or full); the program names them as it
  // ends.
  std::vector<std::string> unsavedAtExit;
  // The one box about a failed write while the window runs has been shown.
  bool storageFaultShown = false;
};

// The optional-feature query of the audio device: 0 when the context has no
// device yet, else the device's answer.
int32_t ZvQueryOptionalHandler(QelContext* context, intptr_t argument);

// The counted allocator through the application context.
uint8_t* ZvCountedAlloc(QelContext* owner, size_t size, ZvCountedBlock* block);
uint8_t* ZvCountedAllocZeroed(QelContext* owner, size_t count, size_t size, ZvCountedBlock* block);
void ZvCountedFree(QelContext* owner, ZvCountedBlock* block);
int64_t ZvReadStreamToBuffer(QelContext* owner, ZvStream* stream, ZvCountedBlock* block);
// A whole file through the owner's file system (or from the given stream);
// see the foundation's ZvLoadFileToBuffer. ZV_ERR_ARG for a null owner.
ZvPtrResult<uint8_t> ZvLoadFileToBuffer(const char* name, uint32_t* outSize, QelContext* owner,
                                        ZvStream* stream);
