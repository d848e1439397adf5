/*
 * Takes captured audio blocks from the platform and delivers them to client buffers, each in its
 * own sample rate, channel count and sample width. A context's sessions share one AimServer with
 * one DsidDevice, and buffers of equal rate share a conversion group. The platform calls
 * OnCapture, which takes the server mutex and lets Distribute convert the block and call the
 * clients. Starting and stopping change flags under that same mutex; MyAimBufferGuardLockScoped
 * then brings the platform input in line with them when it is released.
 */
#include "audio/aim_server.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "audio/zv_pcm.h"
#include "foundation/zv_context.h"

namespace {

// Null has two meanings here: without a foundation context failed stays false and the caller
// carries on unpublished, while failed true means AddNda gave nothing. A record already found
// under the name is released before the new one is added.
ZvNda* Publish(ZvContext* zv, const char* name, void* data, uint32_t size, bool* failed) {
  *failed = false;
  if (!zv) return nullptr;
  if (ZvNda* old = zv->FindNda(name)) old->Release();
  ZvNda* nda = zv->AddNda(name, data, size);
  *failed = nda == nullptr;
  return nda;
}

void Unpublish(ZvNda** nda) {
  if (*nda) (*nda)->Release();
  *nda = nullptr;
}

// Channel copy of whole 8.24 frames, replacing the destination.
void CopyChannels(const int32_t* src, int32_t srcChannels, int32_t* dst, int32_t dstChannels,
                  int32_t frames) {
  ZvSampleSpan s;
  s.channels = srcChannels;
  s.data = const_cast<int32_t*>(src);
  ZvSampleSpan d;
  d.channels = dstChannels;
  d.frames = frames;
  d.data = dst;
  ZvDspLibSrconv_CopyChannels(&s, &d, 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// DsidDevice

DsidDevice::DsidDevice(AimServer* s) : server(s) { std::snprintf(name, sizeof name, "Default"); }

DsidDevice::~DsidDevice() {
  // Cleared first, so that a block arriving during the teardown is dropped by OnCapture. The input
  // is closed and the callbacks are withdrawn before the groups are deleted, because Distribute
  // uses them.
  running.store(0);
  {
    std::lock_guard<std::mutex> g(stateLock_);
    if (platform) {
      if (inputOpen_) platform->CloseInput();
      platform->SetInputClient(nullptr, nullptr, nullptr);
    }
    inputOpen_ = false;
  }
  SListWalker<SampleRateConversionGroup> walk(groups);
  while (SampleRateConversionGroup* g = walk.Next()) delete g;
  groups.FreeAll();
}

int32_t DsidDevice::OnOpen(void* user, const ZvAudioFormat*, int32_t, int32_t bytesPerBlock) {
  // Kept apart from format.bytesPerBlock, which CreateDevice computes; Distribute delivers nothing
  // while the two differ.
  static_cast<DsidDevice*>(user)->blockSize = bytesPerBlock;
  return 0;
}

int32_t DsidDevice::OnCapture(void* user, int32_t* block, const ZvAudioBlockInfo*) {
  auto* d = static_cast<DsidDevice*>(user);
  // Tested before the mutex is taken, so that once a stop is pending blocks are dropped without
  // waiting for whoever holds it.
  if (d->closePending.load() || !d->running.load()) return 0;
  ZvMutexLock lock(d->server->Mutex());
  d->Distribute(block);
  return 0;
}

void DsidDevice::Distribute(const int32_t* block) {
  if (buffers.Count() == 0) return;
  // The device must deliver the block the groups were made for.
  if (blockSize != format.bytesPerBlock) return;
  // Clears the marks of the previous block, so that each group converts again when its first
  // buffer asks.
  SListWalker<SampleRateConversionGroup> groupWalk(groups);
  while (SampleRateConversionGroup* g = groupWalk.Next()) g->convertedThisBlock = false;

  SListWalker<AimCBuffer> walk(buffers);
  while (AimCBuffer* b = walk.Next()) {
    if (!b->active || !b->capture) continue;
    // A plain copy will do here: equal rate, channels and width make bytesPerDelivery the size of
    // the device block.
    if (b->IsDeviceFormat() && !b->unit) {
      std::memcpy(b->data.get(), block, static_cast<size_t>(b->bytesPerDelivery));
    } else {
      SampleRateConversionGroup* g = b->group;
      const int32_t* result = g->Convert(block);
      const int32_t frames = g->outputFrames;
      // The group's result still has the device's channels and is shared with its other buffers,
      // so it is not changed in place. The work block is overwritten by the next buffer that needs
      // it, which is fine because this buffer copies or narrows it before the walk goes on.
      if (b->channels != format.channels) {
        CopyChannels(result, format.channels, g->work.get(), b->channels, frames);
        result = g->work.get();
      }
      const int32_t samples = frames * b->channels;
      if (b->unit) {
        // The unit works on its own copy, in 8.24, just before narrowing.
        std::memcpy(b->scratch.get(), result, static_cast<size_t>(samples) * 4);
        b->unit->Process(b->scratch.get());
        result = b->scratch.get();
      }
      if (b->bits == 32) {
        std::memcpy(b->data.get(), result, static_cast<size_t>(samples) * 4);
      } else if (b->bits == 16) {
        ZvSampleConvert_To16(result, samples, reinterpret_cast<int16_t*>(b->data.get()));
      } else {
        ZvSampleConvert_To8(result, samples, reinterpret_cast<int8_t*>(b->data.get()));
      }
    }
    b->info.data = b->data.get();
    b->info.bytes = b->bytesPerDelivery;
    b->info.user = b->user;
    // The callback runs with the server mutex held. Another thread that starts, stops or destroys
    // a buffer waits until it returns, so a slow callback holds up those calls and the buffers
    // after this one.
    b->capture(b, &b->info, b->data.get(), b->user);
  }
}

// Makes the platform input follow the running flag as it is now, not as it was when the caller
// decided to sync: if a stop is followed by a start before this lock is taken, the open input
// simply stays open. A failed open leaves inputOpen_ false, so a later sync tries again. It must
// be called without the server mutex.
ZvResult DsidDevice::SyncInput() {
  std::lock_guard<std::mutex> g(stateLock_);
  const bool want = running.load() != 0;
  ZvResult r = ZV_OK;
  if (want && !inputOpen_) {
    if (platform && platform->OpenInput() == ZV_OK) {
      inputOpen_ = true;
    } else {
      r = ZV_ERR_ARG;
    }
  } else if (!want && inputOpen_) {
    platform->CloseInput();  // waits for the capture thread
    inputOpen_ = false;
  }
  // The close has been carried out, or there was nothing open; a start clears the flag itself.
  if (!want) closePending.store(0);
  return r;
}

bool DsidDevice::IsInputOpen() {
  std::lock_guard<std::mutex> g(stateLock_);
  return inputOpen_;
}

// ---------------------------------------------------------------------------
// Mix state

AimCSession::AimCSession(AimServer* s, uint32_t number) : server(s) {
  std::snprintf(name, sizeof name, "AIMSes%u", number);
  bool failed = false;
  nda = Publish(s->FoundationContext(), name, record, sizeof record, &failed);
  // A constructor cannot return a code, so the failure is left in result, which Open checks.
  if (failed) result = ZV_ERR_NOMEM;
}

AimCSession::~AimCSession() { Unpublish(&nda); }

AimCBuffer::AimCBuffer(AimServer* s, AimCSession* ses, DsidDevice* dev,
                       SampleRateConversionGroup* g, AimBufferRequest* request, uint32_t number)
    : server(s),
      session(ses),
      bits(request->bitsPerSample),
      sampleRate(request->sampleRate),
      channels(request->channels),
      bytesPerFrame(request->channels * request->bitsPerSample / 8),
      capture(request->capture),
      user(request->user),
      device(dev),
      group(g) {
  // A device-format buffer takes the block as it comes; others get as many frames as their group
  // makes from one device block.
  framesPerDelivery = IsDeviceFormat() ? DsidDevice::kFramesPerBlock : g->outputFrames;
  bytesPerDelivery = framesPerDelivery * bytesPerFrame;
  // Rounds up to whole words with some to spare: 441 bytes give (441 + 7) / 4 + 1 = 113 words, or
  // 452 bytes. Allocating int32_t also keeps the block aligned for each of the sample widths.
  const size_t words = (static_cast<size_t>(bytesPerDelivery) + 7) / 4 + 1;
  data.reset(new (std::nothrow) int32_t[words]());
  if (!data) result = ZV_ERR_NOMEM;
  // The buffer enters the device's list here and the group's list below, even when an earlier step
  // failed. A failed buffer must therefore go through DestroyLocked, which unlinks it, and not
  // through a bare delete.
  if (!dev->buffers.Append(this)) result = ZV_ERR_NOMEM;

  int32_t blockMs = request->blockMs < 1 ? 1 : request->blockMs;
  // The requested block length gives way to the device's own whenever its rate is known, with the
  // fraction dropped: a block of 512 frames at 48000 Hz would be reported as 10 ms. The request
  // thus tells the client what it really gets.
  if (dev->format.sampleRate > 0)
    blockMs = static_cast<int32_t>(int64_t{DsidDevice::kFramesPerBlock} * 1000 /
                                   dev->format.sampleRate);
  request->blockMs = blockMs;
  request->framesPerDelivery = framesPerDelivery;
  request->framesPerDelivery2 = framesPerDelivery;
  request->bytesPerDelivery = bytesPerDelivery;
  request->bytesPerFrame = bytesPerFrame;

  std::snprintf(name, sizeof name, "AIMBuf%u", number);
  bool failed = false;
  nda = Publish(s->FoundationContext(), name, &record, sizeof record, &failed);
  if (failed) result = ZV_ERR_NOMEM;
  // Listed once at most, since DestroyLocked frees the group when its member count reaches zero.
  if (!g->members.Contains(this) && !g->members.Append(this)) result = ZV_ERR_NOMEM;
}

AimCBuffer::~AimCBuffer() { Unpublish(&nda); }

bool AimCBuffer::IsDeviceFormat() const {
  return bits == 32 && sampleRate == device->format.sampleRate &&
         channels == device->format.channels;
}

SampleRateConversionGroup::SampleRateConversionGroup(DsidDevice* dev, int32_t rate)
    : device(dev), wantedRate(rate) {
  const int32_t ch = dev->format.channels;
  outputFrames = DsidDevice::kFramesPerBlock;
  // Equal rates need no converter; Convert then returns blockA and the frame count stays that of
  // the device block.
  if (rate != dev->format.sampleRate) {
    ZvSrconvSetup setup{24, ch, dev->format.sampleRate, DsidDevice::kFramesPerBlock, rate, 0};
    converter = ZvRef<ZvDspLibSrconv>::Adopt(ZvDspLibSrconv::Create(&setup));
    if (!converter) {
      result = ZV_ERR_ARG;
      return;
    }
    // Read back from setup after Create: the frames that one device block yields at the wanted
    // rate.
    outputFrames = setup.outputFrames;
  }
  // Bounds the frames so that two channels of four bytes fit in an int32_t, which AimCBuffer uses
  // for its byte counts. The largest count let through is 268435455.
  if (int64_t{outputFrames} * 2 * 4 > INT32_MAX) {
    result = ZV_ERR_ARG;
    return;
  }
  blockA.reset(new (std::nothrow) int32_t[static_cast<size_t>(ch) * DsidDevice::kFramesPerBlock]());
  blockB.reset(new (std::nothrow) int32_t[static_cast<size_t>(ch) * outputFrames]());
  // Two channels are enough, because CreateClientBuffer refuses requests for more.
  work.reset(new (std::nothrow) int32_t[static_cast<size_t>(2) * outputFrames]());
  if (!blockA || !blockB || !work) result = ZV_ERR_NOMEM;
}

const int32_t* SampleRateConversionGroup::Convert(const int32_t* deviceBlock) {
  // The first buffer of the group to ask does the work, and the others get the same block.
  // Converting again would feed the converter the same input twice.
  if (!convertedThisBlock) {
    convertedThisBlock = true;
    const int32_t ch = device->format.channels;
    CopyChannels(deviceBlock, ch, blockA.get(), ch, DsidDevice::kFramesPerBlock);
    if (converter) converter->Process(blockA.get(), blockB.get(), 1);
  }
  return converter ? blockB.get() : blockA.get();
}

// Gives the device's group for this rate, making it if there is none. A new group is in the
// device's list but has no members yet, so a caller that fails to add a buffer must remove and
// delete it. The server mutex must be held, as Distribute walks the same list.
ZvPtrResult<SampleRateConversionGroup> SrcgManager::Acquire(DsidDevice* device, int32_t rate) {
  using R = ZvPtrResult<SampleRateConversionGroup>;
  SListWalker<SampleRateConversionGroup> walk(device->groups);
  while (SampleRateConversionGroup* g = walk.Next()) {
    if (g->wantedRate == rate) return R::Ok(g);
  }
  auto* g = new (std::nothrow) SampleRateConversionGroup(device, rate);
  if (!g) return R::Fail(ZV_ERR_NOMEM);
  if (g->result != ZV_OK || !device->groups.Append(g)) {
    const ZvResult r = g->result != ZV_OK ? g->result : ZV_ERR_NOMEM;
    delete g;
    return R::Fail(r);
  }
  return R::Ok(g);
}

// ---------------------------------------------------------------------------
// AimServer

AimServer::~AimServer() {
  // The device goes while the server's mutex still exists, since its capture callback locks that
  // mutex until the input is closed.
  device_.reset();
  Unpublish(&sharedNda_);
}

ZvContext* AimServer::FoundationContext() const {
  return context_ ? context_->GetZvContext() : nullptr;
}

int AimServer::Init(QelAudioContext* context) {
  if (!context) return 0;
  context_ = context;
  if (!ZvBase::Init()) return 0;
  sharedMutex3_.reset(new (std::nothrow) ZvMutex);
  sharedMutex5_.reset(new (std::nothrow) ZvMutex);
  if (!sharedMutex3_ || !sharedMutex5_) return 0;
  shared_.size = 76;
  shared_.mutex3 = sharedMutex3_.get();
  shared_.mutex5 = sharedMutex5_.get();
  bool failed = false;
  // Published after both mutex pointers are set, so that whoever finds "AIM" does not read null
  // ones.
  sharedNda_ = Publish(FoundationContext(), "AIM", &shared_, sizeof shared_, &failed);
  if (failed) return 0;
  return CreateDevice() == ZV_OK ? 1 : 0;
}

ZvResult AimServer::CreateDevice() {
  device_.reset(new (std::nothrow) DsidDevice(this));
  if (!device_) return ZV_ERR_NOMEM;
  ZvDeviceAudio* platform = context_->GetAudioDevice();
  if (!platform) return ZV_OK;  // capture stays silent
  DsidDevice* d = device_.get();
  d->platform = platform;
  platform->SetInputClient(d, DsidDevice::OnOpen, DsidDevice::OnCapture);
  d->format.sampleRate = platform->GetSampleRate();
  d->format.channels = platform->GetChannels();
  // Device samples take four bytes each, so stereo gives 8 bytes per frame.
  d->format.bytesPerFrame = d->format.channels * 4;
  d->format.bytesPerBlock = d->format.bytesPerFrame * DsidDevice::kFramesPerBlock;
  return ZV_OK;
}

AimSession* AimServer::OpenSession(QelAudioContext* context) {
  if (!context) return nullptr;
  AimServer* server;
  {
    // The lock covers both the test and the creation, so two threads opening sessions at once
    // cannot make two servers. A server whose Init fails is destroyed without being stored, and
    // the next call tries again.
    std::lock_guard<std::mutex> g(context->audioServersLock);
    if (!context->aimServer) {
      auto* s = new (std::nothrow) AimServer;
      if (!s) return nullptr;
      if (!s->Init(context)) {
        s->Destroy(1);
        return nullptr;
      }
      context->aimServer = s;
    }
    server = context->aimServer;
  }
  auto* session = new (std::nothrow) AimSession;
  if (!session) return nullptr;
  if (!session->Open(server)) {
    session->Destroy(1);
    return nullptr;
  }
  return session;
}

// The caller owns the returned array of eight words and must free it with delete[]. The words are
// a snapshot taken under the mutex, and outWord is set to 1 even when the allocation then fails.
int32_t* AimServer::GetDeviceFormat(AimSession* session, int32_t* outWord) {
  if (!session || !session->Server()) return nullptr;
  if (outWord) *outWord = 1;
  auto* block = new (std::nothrow) int32_t[8];
  if (!block) return nullptr;
  AimServer* s = session->Server();
  ZvMutexLock lock(s->Mutex());
  const AomDeviceFormat& f = s->Device()->format;
  const int32_t words[8] = {1, 32, f.sampleRate, f.channels, 0, DsidDevice::kFramesPerBlock,
                            f.bytesPerFrame, f.bytesPerBlock};
  std::memcpy(block, words, sizeof words);
  return block;
}

MyAimBufferGuardLockScoped::MyAimBufferGuardLockScoped(AimServer* server) : server_(server) {
  server_->Mutex().Lock();
}

ZvResult MyAimBufferGuardLockScoped::Release() {
  if (!held_) return ZV_OK;
  // Makes a second Release do nothing and return ZV_OK.
  held_ = false;
  // The mutex must be given up before SyncInput: closing the input waits for the capture thread,
  // which may itself be waiting for this mutex in OnCapture, and neither would go on.
  server_->Mutex().Unlock();
  DsidDevice* d = server_->Device();
  if (!d || !d->platform) return ZV_OK;
  // Nothing to do when the input already matches the flag and no close is pending. A buffer
  // started and stopped before the input opened still gets through, so that SyncInput clears
  // closePending.
  if ((d->running.load() != 0) == d->IsInputOpen() && !d->closePending.load()) return ZV_OK;
  return d->SyncInput();
}

// ---------------------------------------------------------------------------
// AimSession

int AimSession::Open(AimServer* server) {
  server_ = server;
  if (!ZvBase::Init()) return 0;
  MyAimBufferGuardLockScoped guard(server);
  client_.reset(new (std::nothrow) AIMClient);
  if (!client_) return 0;
  auto* cs = new (std::nothrow) AimCSession(server, server->NextNumber());
  if (!cs) return 0;
  // The session record is handed to client_ only once it is known to be good; until then it has to
  // be deleted here.
  if (cs->result != ZV_OK) {
    delete cs;
    return 0;
  }
  client_->mixState = cs;
  std::memcpy(client_->name, cs->name, sizeof client_->name);
  client_->context = server->Context();
  return 1;
}

AimSession::~AimSession() {
  if (!server_) return;
  MyAimBufferGuardLockScoped guard(server_);
  if (client_ && client_->mixState) {
    // DestroyLocked takes each buffer out of this list, so the loop reads the head anew until the
    // list is empty.
    AimCSession* cs = client_->mixState;
    while (cs->buffers.Head()) DestroyLocked(static_cast<AimCBuffer*>(cs->buffers.Head()->payload));
    delete cs;
    client_->mixState = nullptr;
  }
  SListWalker<AIMAudioBuffer> walk(handles_);
  while (AIMAudioBuffer* h = walk.Next()) delete h;
  handles_.FreeAll();
  client_.reset();
}

bool AimSession::OwnsHandle(const AIMAudioBuffer* handle) const {
  return handle && client_ && handle->owner == client_.get() && handles_.Contains(handle);
}

ZvPtrResult<AIMAudioBuffer> AimSession::CreateClientBuffer(AimBufferRequest* request) {
  using R = ZvPtrResult<AIMAudioBuffer>;
  if (!request || !client_ || !server_) return R::Fail(ZV_ERR_ARG);
  MyAimBufferGuardLockScoped guard(server_);
  AimCSession* cs = client_->mixState;
  DsidDevice* device = server_->Device();
  if (!cs || !device || device->format.channels < 1) return R::Fail(ZV_ERR_ARG);
  const int32_t bits = request->bitsPerSample;
  if ((bits != 8 && bits != 16 && bits != 32) || request->channels < 1 ||
      request->channels > 2 || request->sampleRate < 1)
    return R::Fail(ZV_ERR_ARG);
  // Made before the group is acquired, so that a failure here leaves nothing else to undo.
  auto* handle = new (std::nothrow) AIMAudioBuffer;
  if (!handle) return R::Fail(ZV_ERR_NOMEM);
  ZvPtrResult<SampleRateConversionGroup> group =
      server_->Groups()->Acquire(device, request->sampleRate);
  if (!group) {
    delete handle;
    return R::Fail(group.code);
  }
  auto* b = new (std::nothrow)
      AimCBuffer(server_, cs, device, group.ptr, request, server_->NextNumber());
  ZvResult code = b ? b->result : ZV_ERR_NOMEM;
  if (b && code == ZV_OK) {
    // Counted in 32-bit words even for 8 and 16 bit buffers, because an effect unit works on the
    // samples before they are narrowed.
    b->scratch.reset(new (std::nothrow)
                         int32_t[static_cast<size_t>(b->framesPerDelivery) * b->channels]());
    if (!b->scratch) code = ZV_ERR_NOMEM;
  }
  if (b && code == ZV_OK && !cs->buffers.Append(b)) code = ZV_ERR_NOMEM;
  // The handle is listed last, so on any failure it is in no list and can simply be deleted.
  if (code == ZV_OK && !handles_.Append(handle)) code = ZV_ERR_NOMEM;
  if (code != ZV_OK) {
    // DestroyLocked also frees a group left without members. If the buffer itself could not be
    // allocated, a group made just for it has to be freed here, while one that other buffers use
    // stays.
    if (b) {
      DestroyLocked(b);
    } else if (group.ptr->members.Count() == 0) {
      device->groups.Remove(group.ptr);
      delete group.ptr;
    }
    delete handle;
    return R::Fail(code);
  }
  handle->mixState = b;
  handle->owner = client_.get();
  std::memcpy(handle->name, b->name, sizeof handle->name);
  handle->word1 = request->word1;
  // Points into the buffer, so it is valid only as long as the buffer lives.
  handle->record = &b->record;
  return R::Ok(handle);
}

ZvResult AimSession::StartClientBuffer(AIMAudioBuffer* handle) {
  if (!server_) return ZV_ERR_ARG;
  MyAimBufferGuardLockScoped guard(server_);
  if (!OwnsHandle(handle) || !handle->mixState) return ZV_ERR_ARG;
  AimCBuffer* b = handle->mixState;
  DsidDevice* d = server_->Device();
  b->active = 1;
  b->record.active.store(1);
  if (!d->platform) return ZV_ERR_ARG;
  if (!d->running.load()) {
    d->running.store(1);
    // Withdraws a close that an earlier stop asked for but that has not been carried out;
    // OnCapture drops blocks while this flag is set.
    d->closePending.store(0);
  }
  // Released by hand rather than at the end of the scope, because the result tells whether the
  // input could be opened.
  if (guard.Release() == ZV_OK) return ZV_OK;
  MyAimBufferGuardLockScoped again(server_);
  // The mutex was free in between, so another thread may have destroyed the buffer; it is stopped
  // only if the handle still leads to the same one.
  if (OwnsHandle(handle) && handle->mixState == b) StopLocked(b);
  return ZV_ERR_ARG;
}

// The caller holds the server mutex. The device keeps running while another buffer is active, in
// whichever session: with two active, the first stop changes only its own buffer, and the second
// clears running and asks for the close. The input itself closes when the caller's guard is
// released.
void AimSession::StopLocked(AimCBuffer* b) {
  if (!b->active) return;
  b->active = 0;
  b->record.active.store(0);
  DsidDevice* d = b->device;
  SListWalker<AimCBuffer> walk(d->buffers);
  while (AimCBuffer* other = walk.Next()) {
    if (other->active) return;
  }
  d->running.store(0);
  d->closePending.store(1);
}

ZvResult AimSession::StopClientBuffer(AIMAudioBuffer* handle) {
  if (!handle || !server_) return ZV_ERR_ARG;
  MyAimBufferGuardLockScoped guard(server_);
  if (!OwnsHandle(handle)) return ZV_ERR_ARG;
  if (handle->mixState) StopLocked(handle->mixState);
  return ZV_OK;
}

// Unlinks the buffer from its session, group and device before deleting it; the caller holds the
// server mutex, so Distribute cannot be walking those lists on another thread. StopLocked comes
// early because it needs the buffer's device. A handle's mixState is not reset here, so callers
// delete the handle as well.
void AimSession::DestroyLocked(AimCBuffer* b) {
  if (b->session) b->session->buffers.Remove(b);
  StopLocked(b);
  if (SampleRateConversionGroup* g = b->group) {
    g->members.Remove(b);
    if (g->members.Count() == 0) {
      b->device->groups.Remove(g);
      delete g;
    }
  }
  b->device->buffers.Remove(b);
  delete b;
}

ZvResult AimSession::DestroyClientBuffer(AIMAudioBuffer* handle) {
  if (!handle || !client_ || !server_) return ZV_ERR_ARG;
  MyAimBufferGuardLockScoped guard(server_);
  if (!OwnsHandle(handle)) return ZV_ERR_ARG;
  if (handle->mixState) DestroyLocked(handle->mixState);
  handles_.Remove(handle);
  delete handle;
  return ZV_OK;
}

ZvResult AimSession::SetBufferEffectUnit(AIMAudioBuffer* handle, AimEffectUnit* unit,
                                         int32_t flags) {
  if (!handle || !server_) return ZV_ERR_ARG;
  // A plain lock is enough, as changing the unit does not affect whether the input runs.
  ZvMutexLock lock(server_->Mutex());
  if (!OwnsHandle(handle) || !handle->mixState) return ZV_ERR_ARG;
  AimCBuffer* b = handle->mixState;
  if (unit) {
    ZvAudioFormat f{};
    if (ZvAudioFormat_Make(b->sampleRate, b->channels, b->framesPerDelivery, &f) != ZV_OK)
      return ZV_ERR_ARG;
    // The unit learns its format before it is attached, so its first Process on this buffer
    // already has the right rate, channels and frame count. If no format can be made, the previous
    // unit stays. A null unit skips this and detaches.
    unit->SetFormat(&f);
  }
  b->unit = unit;
  b->unitFlags = flags;
  return ZV_OK;
}
