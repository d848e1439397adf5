/*
 * Keeps the state an application shares: decoded sound maps, the stacks of views and dialogs, the
 * host menu and the audio device, which is opened on first use. A named sound is decoded once;
 * later requests for that name get the same map with one more reference. Releasing such a map goes
 * back through its context, which unlists it and destroys it at the last reference. The functions
 * at the end lend the context's allocator, device or file system to callers that may have no
 * context.
 */
#include "mixer/qel_context.h"

#include <cstring>
#include <new>

#include "audio/aim_server.h"
#include "audio/aom_server.h"

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The final comparison makes a mere prefix unequal: "kick" against "Kick2" leaves the loop with
// the terminator against '2'.
bool EqualIgnoringAsciiCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  }
  return *a == *b;
}

}  // namespace

// ---------------------------------------------------------------------------
// QelSndmap

QelSndmap* QelSndmap::Create(ZvStream* source, const char* name) {
  auto* s = new (std::nothrow) QelSndmap;
  return ZvCreate(s, [&](QelSndmap* o) { return o->Init(nullptr, source, name); });
}

int QelSndmap::Init(QelContext* ownerContext, ZvStream* source, const char* sharingName) {
  owner = ownerContext;
  if (!ZvBase::Init()) return 0;
  if (sharingName && *sharingName) {
    // A name that does not fit is refused rather than cut, so two long
    // names can never share a map by their common start.
    const size_t len = ::strnlen(sharingName, kNameSize);
    // strnlen gives kNameSize when no terminator lies within that many characters, so the longest
    // accepted name has kNameSize - 1 and the copy below includes its terminator.
    if (len >= kNameSize) return 0;
    std::memcpy(name, sharingName, len + 1);
    // Stays unset for an unnamed map, which is how the search in GetSndmap passes it by.
    namePtr = name;
  }
  if (!source) return 0;
  ZvPtrResult<uint8_t> decoded = QelDecode_ReadAll(source, &format, &frames);
  if (!decoded) return 0;
  data.reset(decoded.ptr);
  // Widened before multiplying, so a long sound does not overflow 32 bits. 1000 stereo frames of
  // 16 bits give 2 * 1000 * 2 = 4000 bytes.
  byteLength = int64_t{format.bits} / 8 * frames * format.channels;
  return 1;
}

void QelSndmap::Release() {
  if (owner) {
    owner->ReleaseSndmap(this);
  } else {
    ZvBase::Release();
  }
}

// ---------------------------------------------------------------------------
// QelContext

QelContext::QelContext() {
  views.ownsElements = 0;
  dialogs.ownsElements = 0;
}

int QelContext::Init(ZvContext* zv, const QelHostFactories* host) {
  if (!zv) return 0;
  zvContext = zv;
  const QelHostFactories& f =
      host && host->makeHostMenu && host->makeRecentList ? *host : QelHost_StandInFactories();
  hostMenu.reset(f.makeHostMenu(this));
  const QelHostFactories& standIn = QelHost_StandInFactories();
  hostDialogs.reset(host && host->makeDialogs ? host->makeDialogs(this)
                                              : standIn.makeDialogs(this));
  if (!ZvBase::Init()) return 0;
  zv->qelContext = this;
  views.ownsElements = 0;
  dialogs.ownsElements = 0;
  mruTonmesh.reset(f.makeRecentList(this, "corvastrelle/tonmesh/mru.xml"));
  mruSynvale.reset(f.makeRecentList(this, "corvastrelle/synvale/mru.xml"));
  return hostMenu && hostDialogs && mruTonmesh && mruSynvale ? 1 : 0;
}

QelContext::~QelContext() {
  mruTonmesh.reset();
  mruSynvale.reset();
  // The managers' servers hold the device; they close their directions
  // as they go.
  {
    // The servers go before the device is closed and freed, because they still use it while
    // closing their directions.
    std::lock_guard<std::mutex> g(audioServersLock);
    if (aomServer) aomServer->Destroy(1);
    if (aimServer) aimServer->Destroy(1);
    aomServer = nullptr;
    aimServer = nullptr;
  }
  if (audioDevice) {
    audioDevice->CloseOutput();
    audioDevice->CloseInput();
    audioDevice.reset();
  }
  for (ZvBase*& o : ownedObjects) {
    if (o) o->Destroy(1);
    o = nullptr;
  }
  if (furtherOwnedObject) furtherOwnedObject->Destroy(1);
  furtherOwnedObject = nullptr;
  ownedBuffer.reset();
  // Whatever is still listed goes now, whatever its count.
  soundMaps.RemoveAll();
  views.RemoveAll();
  dialogs.RemoveAll();
  hostMenu.reset();
  hostDialogs.reset();
  // Cleared only if it still points here, as a later context may have registered itself with the
  // same ZvContext.
  if (zvContext && zvContext->qelContext == this) zvContext->qelContext = nullptr;
}

// A failed creation leaves audioDevice null, so the next call tries again. The context keeps
// ownership of the result.
ZvDeviceAudioWin32* QelContext::GetAudioDevice() {
  ZvMutexLock lock(mutex);
  if (!audioDevice) {
    const ZvDeviceAudioWin32::Defaults d = ZvDeviceAudioWin32::GetDefaults();
    audioDevice.reset(
        ZvDeviceAudioWin32::Create(zvContext, d.outputRate, d.outputChannels, d.framesPerBlock));
  }
  return audioDevice.get();
}

void QelContext::PushView(ZvBase* view) { views.Insert(view); }

void QelContext::RemoveView(ZvBase* view) { views.Remove(view); }

ZvBase* QelContext::GetTopView() {
  ZvMutexLock lock(views.Mutex());
  return views.Tail() ? views.Tail()->element : nullptr;
}

intptr_t QelContext::ActivateTopView(intptr_t a, intptr_t b) {
  auto* view = dynamic_cast<QelStackView*>(GetTopView());
  return view ? view->ActivateView(a, b) : 0;
}

void QelContext::PushDialog(ZvBase* dialog) { dialogs.Insert(dialog); }

ZvBase* QelContext::GetTopDialog() {
  ZvMutexLock lock(dialogs.Mutex());
  return dialogs.Tail() ? dialogs.Tail()->element : nullptr;
}

// The dialog now on top takes back the soft keys; with none left, the host menu is posted.
void QelContext::PopDialog(ZvBase* dialog) {
  if (dialogs.Head()) dialogs.Remove(dialog);
  if (ZvBase* top = GetTopDialog()) {
    if (auto* d = dynamic_cast<QelStackDialog*>(top)) d->SetSoftKeys();
  } else if (hostMenu) {
    hostMenu->Post();
  }
}

// On a name match the source is not read at all. Each successful call owes one Release.
QelSndmap* QelContext::GetSndmap(ZvStream* source, const char* name) {
  if (name && *name) {
    ZvMutexLock lock(soundMaps.Mutex());
    for (auto* n = soundMaps.Head(); n; n = n->next) {
      QelSndmap* s = n->element;
      if (s && s->namePtr && EqualIgnoringAsciiCase(s->name, name)) {
        s->AddRef();
        return s;
      }
    }
  }
  auto* s = new (std::nothrow) QelSndmap;
  if (!s) return nullptr;
  if (!s->Init(this, source, name)) {
    s->Destroy(1);
    return nullptr;
  }
  if (soundMaps.Insert(s) != 0) {
    s->Destroy(1);
    return nullptr;
  }
  return s;
}

QelSndmap* QelContext::MakeSndmap(ZvStream* source, const char* name, QelContext* context) {
  if (!context || !name || !*name) return QelSndmap::Create(source, nullptr);
  return context->GetSndmap(source, name);
}

// At count 2 the map stays listed with one user left. At 1 it leaves the list before the count
// drops, under the lock the search takes, so GetSndmap cannot hand out a dying map.
void QelContext::ReleaseSndmap(QelSndmap* s) {
  if (!s) return;
  bool destroy;
  {
    ZvMutexLock lock(soundMaps.Mutex());
    if (s->GetRefCount() < 2) soundMaps.Remove(s);
    s->Unref();
    destroy = s->GetRefCount() <= 0;
  }
  if (destroy) s->Destroy(1);
}

// ---------------------------------------------------------------------------

int32_t ZvQueryOptionalHandler(QelContext* context, intptr_t argument) {
  // Asks only a device that already exists; the query never opens one.
  if (!context || !context->audioDevice) return 0;
  return context->audioDevice->QueryOptional(argument);
}

uint8_t* ZvCountedAlloc(QelContext* owner, size_t size, ZvCountedBlock* block) {
  return owner ? ZvCountedAlloc(&owner->allocator, size, block) : nullptr;
}

uint8_t* ZvCountedAllocZeroed(QelContext* owner, size_t count, size_t size, ZvCountedBlock* block) {
  return owner ? ZvCountedAllocZeroed(&owner->allocator, count, size, block) : nullptr;
}

void ZvCountedFree(QelContext* owner, ZvCountedBlock* block) {
  if (owner) ZvCountedFree(&owner->allocator, block);
}

int64_t ZvReadStreamToBuffer(QelContext* owner, ZvStream* stream, ZvCountedBlock* block) {
  if (!owner) return ZV_ERR_ARG;
  return ZvReadStreamToBuffer(&owner->allocator, stream, block);
}

ZvPtrResult<uint8_t> ZvLoadFileToBuffer(const char* name, uint32_t* outSize, QelContext* owner,
                                        ZvStream* stream) {
  // Set first, so that the early failure below also reports a size of 0.
  if (outSize) *outSize = 0;
  if (!owner || !owner->zvContext) return ZvPtrResult<uint8_t>::Fail(ZV_ERR_ARG);
  return ZvLoadFileToBuffer(name, outSize, &owner->zvContext->fileSystem, stream);
}
