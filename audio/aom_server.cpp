/*
 * Mixes the sound of client buffers into the blocks an audio device asks for, and keeps the device
 * output open while some buffer is active. A client opens a session, which creates the context's
 * server on first use, then creates buffers that are grouped by source rate. For each device block
 * the render callback takes the server mutex, every group pulls and sums its active buffers at
 * their own rate, and the converted groups are summed and soft clipped. Control calls change the
 * shared lists and flags under that same mutex. Opening and closing the output waits until the
 * mutex has been released, because the audio thread may need it in the meantime.
 */
#include "audio/aom_server.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "audio/zv_dsp.h"
#include "audio/zv_fixed.h"
#include "audio/zv_pcm.h"
#include "foundation/zv_context.h"
#include "foundation/zv_thread.h"

namespace {

// Levels come from records and settings that others write, and they index the volume table, so
// they are forced into 0 to 127: 130 becomes 127 and -5 becomes 0.
int32_t ClampLevel(int32_t v) { return v < 0 ? 0 : v > 127 ? 127 : v; }

// Registers data under name in the foundation context's registry, releasing
// a record left under that name first. Null without a context; *failed is
// set when the registry refused.
ZvNda* Publish(ZvContext* zv, const char* name, void* data, uint32_t size, bool* failed) {
  *failed = false;
  if (!zv) return nullptr;
  if (ZvNda* old = zv->FindNda(name)) old->Release();
  ZvNda* nda = zv->AddNda(name, data, size);
  *failed = nda == nullptr;
  return nda;
}

// Clearing the pointer makes a second call harmless, and a record that was never registered is
// simply passed over.
void Unpublish(ZvNda** nda) {
  if (*nda) (*nda)->Release();
  *nda = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// SList

bool SList::Append(void* payload, int32_t tag) {
  // The element is allocated before anything is touched, so a false result leaves the list as it
  // was. New elements go in at the head, which makes the list run from newest to oldest. A payload
  // already in the list is not detected here; callers that care ask Contains first.
  auto* e = new (std::nothrow) SListElement;
  if (!e) return false;
  state_ = 1;
  e->payload = payload;
  e->tag = tag;
  e->next = head_;
  if (head_) {
    head_->prev = e;
  } else {
    tail_ = e;
  }
  head_ = e;
  ++count_;
  state_ = 0;
  return true;
}

bool SList::Contains(const void* payload) const {
  for (SListElement* e = head_; e; e = e->next) {
    if (e->payload == payload) return true;
  }
  return false;
}

// Unlinks the first element that carries the payload and frees the element, not the payload. A
// payload that is not in the list gives false and changes nothing, which lets teardown code remove
// a buffer from lists it may never have reached.
bool SList::Remove(const void* payload) {
  for (SListElement* e = head_; e; e = e->next) {
    if (e->payload != payload) continue;
    state_ = 1;
    (e->prev ? e->prev->next : head_) = e->next;
    (e->next ? e->next->prev : tail_) = e->prev;
    delete e;
    --count_;
    state_ = 0;
    return true;
  }
  return false;
}

// Frees the elements without looking at their payloads. An owner therefore deletes the payloads
// first and calls this afterwards, as the device and session destructors do.
void SList::FreeAll() {
  state_ = 2;
  while (head_) {
    SListElement* next = head_->next;
    delete head_;
    head_ = next;
  }
  tail_ = nullptr;
  count_ = 0;
  state_ = 0;
}

// ---------------------------------------------------------------------------
// DsfxDevice

DsfxDevice::DsfxDevice(AomServer* s) : server(s) { std::snprintf(name, sizeof name, "Default"); }

DsfxDevice::~DsfxDevice() {
  // With running at 0 a callback that still arrives returns before it touches the groups. The
  // output is then closed and the callbacks detached, and after that the groups can be deleted,
  // since no render can be walking them.
  running.store(0);
  {
    std::lock_guard<std::mutex> g(stateLock_);
    if (platform) {
      if (outputOpen_) platform->CloseOutput();
      platform->SetOutputClient(nullptr, nullptr, nullptr);
      platform->SetOutputHead(nullptr);
    }
    outputOpen_ = false;
  }
  for (SList* lane : {&groups, &headGroups}) {
    SListWalker<AomSrcg> walk(*lane);
    while (AomSrcg* g = walk.Next()) delete g;
    lane->FreeAll();
  }
}

// Remembers the block size in bytes. The render callbacks divide it by 4 to get 32-bit samples,
// not frames: a stereo block of 1024 frames is 8192 bytes and 2048 samples.
int32_t DsfxDevice::OnOpen(void* user, const ZvAudioFormat*, int32_t, int32_t bytesPerBlock) {
  static_cast<DsfxDevice*>(user)->blockSize = bytesPerBlock;
  return 0;
}

int32_t DsfxDevice::OnRender(void* user, int32_t* block, const ZvAudioBlockInfo*) {
  auto* d = static_cast<DsfxDevice*>(user);
  // A stopping device leaves its blocks silent (the device cleared them).
  if (d->closePending.load() || !d->running.load()) return 0;
  ZvAudioThreadScope audio;
  // The flags are tested before this lock, so a device that is closing does not queue its callback
  // behind a control call. From here on the mixer may walk the lists, which the control calls
  // change under the same mutex.
  ZvMutexLock lock(d->server->Mutex());
  return d->MixBlock(block, d->blockSize / 4);
}

int32_t DsfxDevice::OnHead(void* user, int32_t* block, const ZvAudioBlockInfo*) {
  auto* d = static_cast<DsfxDevice*>(user);
  if (d->closePending.load() || !d->running.load()) return 0;
  ZvAudioThreadScope audio;
  ZvMutexLock lock(d->server->Mutex());
  // The result tells the device whether anything was written to the block: 0 means the block was
  // left untouched.
  return d->MixHeadBlock(block, d->blockSize / 4) ? 1 : 0;
}

// Moves the event clock on by one device block and collects the live events that have come due. It
// must run once per block, so MixHeadBlock calls it while head groups exist and MixBlock calls it
// otherwise.
void DsfxDevice::AdvanceEventClock() {
  ZvContext* zv = server->FoundationContext();
  if (!zv) return;
  // The last block's events go back to the list, which frees them on a
  // producer's thread: this one frees nothing.
  zv->midiEvents.Retire(zv->dueEvents);
  zv->dueEvents = nullptr;
  const int64_t now = zv->eventTimeCurrent.load();
  zv->eventTimePrevious.store(now);
  // Milliseconds: frames x 1000 / rate per block, the remainder carried so
  // the clock never drifts from the sample count.
  clockCarry += static_cast<int64_t>(format.framesPerBlock) * 1000;
  // At 48000 Hz a block of 1024 frames is 21.33 ms. The first block gives 1024000 / 48000 = 21 and
  // carries 16000, the second gives 21 and carries 32000, and the third gives 22 and carries 0, so
  // three blocks add exactly 64 ms.
  const int64_t step = format.sampleRate > 0 ? clockCarry / format.sampleRate : 0;
  clockCarry -= step * format.sampleRate;
  zv->eventTimeCurrent.store(now + step);
  if (zv->collectDueEvents.load()) zv->dueEvents = zv->midiEvents.TakeDue(now + step);
}

// Takes posted volume and pan changes into the values the mixer uses, so a level stays constant
// within a block. The count includes stopped buffers: 0 means that the lane has no buffers at all,
// not that it is silent.
int32_t DsfxDevice::TakeLevels(const SList& lane) {
  int32_t count = 0;
  SListWalker<AomSrcg> groupWalk(lane);
  while (AomSrcg* g = groupWalk.Next()) {
    SListWalker<AomCBuffer> bufWalk(g->members);
    while (AomCBuffer* b = bufWalk.Next()) {
      ++count;
      // A change posted while the buffer is stopped stays flagged. It is taken in the first block
      // after a start and then replaces the level that the start had set.
      if (!b->active) continue;
      if (b->record.volumeChanged.load() == 1) {
        b->volume = ClampLevel(b->record.volume.load());
        b->record.volumeChanged.store(0);
      }
      if (b->record.panChanged.load() == 1) {
        b->pan = ClampLevel(b->record.pan.load());
        b->record.panChanged.store(0);
      }
    }
  }
  return count;
}

// Sums the groups of one lane into acc. The first group that has sound replaces the old contents
// and later ones add to them, so acc needs no clearing between blocks. When the result is false,
// acc still holds old samples and must not be used.
bool DsfxDevice::MixLane(const SList& lane, int32_t master, int32_t* acc) {
  bool any = false;
  SListWalker<AomSrcg> groupWalk(lane);
  while (AomSrcg* g = groupWalk.Next()) {
    if (!g->Mix(master)) continue;
    g->ConvertToDevice(acc, !any);
    any = true;
  }
  return any;
}

ZvResult DsfxDevice::MixBlock(int32_t* out, int32_t samples) {
  AomSharedRecord* shared = server->Shared();
  const int32_t master = ClampLevel(shared->masterVolume.load());
  if (shared->appliedMasterVolume.load() != master) shared->appliedMasterVolume.store(master);
  if (!accumulator) return ZV_ERR_NOMEM;
  // With head groups present, MixHeadBlock moves the clock. Doing it here as well would count the
  // block's time twice.
  if (headGroups.Count() == 0) AdvanceEventClock();
  if (TakeLevels(groups) == 0) return ZV_OK;

  const bool any = MixLane(groups, master, accumulator.get());
  const int32_t n = format.channels * kFramesPerBlock;
  // Both counts are in samples. The smaller one limits the copy, so a short device block is not
  // overrun and a long one does not read past the accumulator.
  const int32_t copy = samples < n ? samples : n;
  if (any) {
    // Clipping waits until all groups are summed, because groups that fit on their own can exceed
    // full scale together.
    ZvDsp_SoftClip(accumulator.get(), n);
    if (copy > 0) std::memcpy(out, accumulator.get(), static_cast<size_t>(copy) * 4);
  } else if (copy > 0) {
    std::memset(out, 0, static_cast<size_t>(copy) * 4);
  }
  return ZV_OK;
}

// Renders the head lane for one block. It returns false with out untouched when there are no head
// groups or none of them has sound. In the second case the clock has still moved and the due
// events are still retired.
bool DsfxDevice::MixHeadBlock(int32_t* out, int32_t samples) {
  if (headGroups.Count() == 0 || !headAccumulator) return false;
  const int32_t master = ClampLevel(server->Shared()->masterVolume.load());
  AdvanceEventClock();
  TakeLevels(headGroups);
  const bool any = MixLane(headGroups, master, headAccumulator.get());
  // The block's live events are played: a queued render must not see them.
  if (ZvContext* zv = server->FoundationContext()) {
    zv->midiEvents.Retire(zv->dueEvents);
    zv->dueEvents = nullptr;
  }
  if (!any) return false;
  const int32_t n = format.channels * kFramesPerBlock;
  const int32_t copy = samples < n ? samples : n;
  ZvDsp_SoftClip(headAccumulator.get(), n);
  if (copy > 0) std::memcpy(out, headAccumulator.get(), static_cast<size_t>(copy) * 4);
  return true;
}

// Brings the platform output in line with the running flag. The state lock lets one caller at a
// time open or close. It must be called without the server mutex, since CloseOutput waits for an
// audio thread that may itself be waiting for that mutex.
ZvResult DsfxDevice::SyncOutput() {
  std::lock_guard<std::mutex> g(stateLock_);
  // The running flag is read afresh here: a start that raced a deferred
  // close leaves it set, and then the output stays (or comes back) open.
  const bool want = running.load() != 0;
  ZvResult r = ZV_OK;
  if (want && !outputOpen_) {
    // Live events that came while nothing played carry the stopped clock's
    // time: they are dropped, not all sounded at once in the first block.
    if (ZvContext* zv = server->FoundationContext())
      zv->midiEvents.Retire(zv->midiEvents.TakeDue(zv->eventTimeCurrent.load()));
    // Opening already renders blocks, so the stale events have to be dropped before this call. On
    // failure outputOpen_ stays false while running stays set; StartClientBuffer then undoes the
    // start.
    if (platform && platform->OpenOutput() == ZV_OK) {
      outputOpen_ = true;
    } else {
      r = ZV_ERR_ARG;
    }
  } else if (!want && outputOpen_) {
    platform->CloseOutput();  // waits for the audio thread
    outputOpen_ = false;
  }
  if (!want) closePending.store(0);
  return r;
}

bool DsfxDevice::IsOutputOpen() {
  std::lock_guard<std::mutex> g(stateLock_);
  return outputOpen_;
}

// ---------------------------------------------------------------------------
// AomCSession and AomCBuffer

AomCSession::AomCSession(AomServer* s, uint32_t number) : server(s) {
  std::snprintf(name, sizeof name, "AOMSes%u", number);
  bool failed = false;
  // The record is registered by the address of a member, so the destructor releases the entry
  // before the member goes away.
  nda = Publish(s->FoundationContext(), name, &record, sizeof record, &failed);
  if (failed) result = ZV_ERR_NOMEM;
}

AomCSession::~AomCSession() { Unpublish(&nda); }

AomCBuffer::AomCBuffer(AomServer* s, AomCSession* ses, DsfxDevice* dev, AomSrcg* g,
                       AomBufferRequest* request, uint32_t number)
    : server(s),
      session(ses),
      bits(request->bitsPerSample),
      sampleRate(request->sampleRate),
      channels(request->channels),
      formatWord(request->word5),
      word1(request->word1),
      volumeTable(ZvDsp_VolumeCurve()),
      bytesPerFrame(request->channels * request->bitsPerSample / 8),
      framesPerPull(g->framesPerPull),
      bytesPerPull(g->framesPerPull * (request->channels * request->bitsPerSample / 8)),
      fill(request->fill),
      user(request->user),
      device(dev),
      word15(request->word15),
      group(g) {
  dev->buffers.Append(this);
  // The caller's value, raised to at least 1, survives only when the device rate is unknown.
  // Otherwise the real block length replaces it, rounded down: 1024 frames at 48000 Hz give 21 ms.
  int32_t blockMs = request->blockMs < 1 ? 1 : request->blockMs;
  if (dev->format.sampleRate > 0)
    blockMs = static_cast<int32_t>(int64_t{dev->format.framesPerBlock} * 1000 / dev->format.sampleRate);
  request->blockMs = blockMs;
  // The sizes go back to the caller through the request so that it knows how much each fill has to
  // supply. A 16-bit stereo buffer has 4 bytes per frame, so a pull of 1024 frames is 4096 bytes.
  request->framesPerPull = framesPerPull;
  request->framesPerPull2 = framesPerPull;
  request->bytesPerPull = bytesPerPull;
  request->bytesPerFrame = bytesPerFrame;

  record.framesPerPull = framesPerPull;
  record.bytesPerPull = bytesPerPull;
  if (sampleRate > 0) record.pullMs = static_cast<int32_t>(int64_t{framesPerPull} * 1000 / sampleRate);
  std::snprintf(name, sizeof name, "AOMBuf%u", number);
  bool failed = false;
  nda = Publish(s->FoundationContext(), name, &record, sizeof record, &failed);
  if (failed) result = ZV_ERR_NOMEM;
  // A failure here or above is only noted in result. The buffer may then be in some lists and not
  // in others, so the creator has to discard it through DestroyLocked, which copes with both.
  if (!g->members.Contains(this) && !g->members.Append(this)) result = ZV_ERR_NOMEM;
}

AomCBuffer::~AomCBuffer() { Unpublish(&nda); }

// ---------------------------------------------------------------------------
// AomSrcg

AomSrcg::AomSrcg(AomServer* s, DsfxDevice* dev, int32_t rate)
    : device(dev), server(s), sourceRate(rate) {
  ZvSrconvSetup setup{24, dev->format.channels, rate, 0, dev->format.sampleRate,
                      DsfxDevice::kFramesPerBlock};
  converter = ZvRef<ZvDspLibSrconv>::Adopt(ZvDspLibSrconv::Create(&setup));
  if (!converter) {
    result = ZV_ERR_ARG;
    return;
  }
  // Create receives the setup by address, and the number of source frames needed for one device
  // block is read back from it. That number sets the pull size of every buffer in the group.
  framesPerPull = setup.inputFrames;
  deviceBytesPerFrame = dev->format.bytesPerFrame;
  const int64_t samples = int64_t{dev->format.channels} * framesPerPull;
  // The byte count is checked in 64 bits before it is narrowed, so a huge rate ratio is refused
  // instead of wrapping to a small or negative size.
  if (samples * 4 > INT32_MAX) {
    result = ZV_ERR_ARG;
    return;
  }
  blockBytes = static_cast<int32_t>(samples * 4);
  pullMs = static_cast<int32_t>(int64_t{framesPerPull} * 1000 / rate);
  // Both blocks are sized for the device's channels at 32 bits. CreateClientBuffer admits no wider
  // client frame, so a pull always fits: with a stereo device and 1024 frames there are 8192
  // bytes, of which 16-bit stereo uses 4096.
  blockA.reset(new (std::nothrow) int32_t[static_cast<size_t>(samples)]());
  pullBlock.reset(new (std::nothrow) int32_t[static_cast<size_t>(samples)]());
  if (!blockA || !pullBlock) result = ZV_ERR_NOMEM;
}

AomSrcg::~AomSrcg() = default;

// Sums the group's active members into blockA at the source rate. False means that no member
// contributed; blockA is then stale and the group is left out of the block.
bool AomSrcg::Mix(int32_t master) {
  bool mixed = false;
  const int32_t* table = ZvDsp_VolumeCurve();
  SListWalker<AomCBuffer> walk(members);
  while (AomCBuffer* b = walk.Next()) {
    if (!b->active) continue;
    // Every active member is pulled, whatever its gain.
    b->lastData = pullBlock.get();
    b->lastBytes = b->bytesPerPull;
    b->fillInfo.data = pullBlock.get();
    b->fillInfo.bytes = b->bytesPerPull;
    b->fillInfo.user = b->user;
    // The callback runs on the audio thread with the server mutex held. The pull block is shared
    // by all members and is not cleared between them, so the callback has to write all of
    // bytesPerPull; what it leaves out would be the previous member's data.
    if (b->fill) b->fill(b, &b->fillInfo, pullBlock.get(), b->user);

    const int32_t s = b->session ? ClampLevel(b->session->record.volume.load()) : 0;
    const int32_t v = b->volume;
    // With master, session and buffer all at 127 the gain stage is skipped and gain stays at one.
    // In all other cases the three table values are multiplied in 8.24: three gains of one half
    // would give one eighth.
    const bool gainStage = !(master == 127 && s == 127 && v == 127);
    int32_t gain = ZV_FIXED_ONE;
    if (gainStage) gain = ZvMul824(table[master], ZvMul824(table[s], table[v]));
    // 64 is the centre and needs no pan gains, and a mono device has no sides to pan between.
    const bool panStage = b->pan != 64 && device->format.channels > 1;
    int32_t left = ZV_FIXED_ONE;
    int32_t right = ZV_FIXED_ONE;
    if (panStage) {
      left = ZvDsp_PanGains(b->pan, &right);
      if (gainStage) {
        // The volume is multiplied into both pan gains, so each side's gain carries the complete
        // level.
        left = ZvMul824(left, gain);
        right = ZvMul824(right, gain);
      }
    }
    // This test comes after the pull on purpose: a muted buffer keeps moving through its source in
    // time, but it does not count as sound. If all members are muted the group also saves its rate
    // conversion.
    if (gainStage && gain == 0) continue;

    ZvSampleSpan src;
    src.channels = b->channels;
    src.bits = b->bits;
    src.frames = framesPerPull;
    src.gainFlag = gainStage ? 1 : 0;
    src.panFlag = panStage ? 1 : 0;
    src.gain = gain;
    src.leftGain = left;
    src.rightGain = right;
    src.data = pullBlock.get();
    ZvSampleSpan dst;
    dst.channels = device->format.channels;
    dst.frames = framesPerPull;
    dst.data = blockA.get();
    // 32-bit client data is already 8.24 and needs only its channels fitted, while 8 and 16 bits
    // go through the PCM import. The last argument is 1 for the first member that contributes,
    // which starts blockA afresh, and 0 for those that add to it.
    if (b->bits == 32) {
      ZvDspLibSrconv_CopyChannels(&src, &dst, mixed ? 0 : 1);
    } else {
      ZvDsp_ImportPcm(&src, &dst, mixed ? 0 : 1);
    }
    mixed = true;
  }
  return mixed;
}

void AomSrcg::ConvertToDevice(int32_t* acc, bool replace) {
  // There is no null test because Acquire puts a group into a lane only after its constructor
  // succeeded, and that includes the converter.
  converter->Process(blockA.get(), acc, replace ? 1 : 0);
}

// Returns the lane's group for this rate, or makes one, so buffers of equal rate share one
// conversion. The two lanes are searched separately: the same rate can have one group in each. A
// new group has no members yet, and the caller must free it if no buffer joins.
ZvPtrResult<AomSrcg> AomSrcgManager::Acquire(DsfxDevice* device, int32_t rate, bool atHead) {
  SList& lane = atHead ? device->headGroups : device->groups;
  SListWalker<AomSrcg> walk(lane);
  while (AomSrcg* g = walk.Next()) {
    if (g->sourceRate == rate) return ZvPtrResult<AomSrcg>::Ok(g);
  }
  auto* g = new (std::nothrow) AomSrcg(server, device, rate);
  if (!g) return ZvPtrResult<AomSrcg>::Fail(ZV_ERR_NOMEM);
  if (g->result != ZV_OK) {
    const ZvResult r = g->result;
    delete g;
    return ZvPtrResult<AomSrcg>::Fail(r);
  }
  g->atHead = atHead;
  if (!lane.Append(g)) {
    delete g;
    return ZvPtrResult<AomSrcg>::Fail(ZV_ERR_NOMEM);
  }
  return ZvPtrResult<AomSrcg>::Ok(g);
}

// ---------------------------------------------------------------------------
// AomServer

AomServer::AomServer() = default;

AomServer::~AomServer() {
  // The device wrapper first: it closes the platform output, so no render
  // runs while its groups go.
  device_.reset();
  Unpublish(&sharedNda_);
}

ZvContext* AomServer::FoundationContext() const {
  return context_ ? context_->GetZvContext() : nullptr;
}

int AomServer::Init(QelAudioContext* context) {
  if (!context) return 0;
  context_ = context;
  if (!ZvBase::Init()) return 0;
  // Each failure from here on returns 0 and leaves what was already made to the destructor, which
  // OpenSession triggers through Destroy.
  sharedMutex3_.reset(new (std::nothrow) ZvMutex);
  sharedMutex5_.reset(new (std::nothrow) ZvMutex);
  if (!sharedMutex3_ || !sharedMutex5_) return 0;
  shared_.size = 84;
  shared_.mutex3 = sharedMutex3_.get();
  shared_.mutex5 = sharedMutex5_.get();
  bool failed = false;
  sharedNda_ = Publish(FoundationContext(), "AOM", &shared_, sizeof shared_, &failed);
  if (failed) return 0;
  return CreateDevice() == ZV_OK ? 1 : 0;
}

ZvResult AomServer::CreateDevice() {
  device_.reset(new (std::nothrow) DsfxDevice(this));
  if (!device_) return ZV_ERR_NOMEM;
  ZvDeviceAudio* platform = context_->GetAudioDevice();
  // Without a platform device the server never opens output.
  if (!platform) return ZV_OK;
  DsfxDevice* d = device_.get();
  d->platform = platform;
  // The callbacks are attached before the format is known and the accumulators exist. That works
  // because running is still 0, so the render callbacks return at once.
  platform->SetOutputClient(d, DsfxDevice::OnOpen, DsfxDevice::OnRender);
  platform->SetOutputHead(DsfxDevice::OnHead);
  d->format.sampleRate = platform->GetSampleRate();
  d->format.channels = platform->GetChannels();
  d->format.bits = 32;
  d->format.framesPerBlock = DsfxDevice::kFramesPerBlock;
  // Samples are 32-bit, so a frame takes 4 bytes per channel: for stereo that is 8 bytes per
  // frame, 8192 per block and 2048 samples in each accumulator.
  d->format.bytesPerFrame = d->format.channels * 4;
  d->format.bytesPerBlock = d->format.bytesPerFrame * DsfxDevice::kFramesPerBlock;
  const size_t samples = static_cast<size_t>(d->format.channels) * DsfxDevice::kFramesPerBlock;
  d->accumulator.reset(new (std::nothrow) int32_t[samples]());
  d->headAccumulator.reset(new (std::nothrow) int32_t[samples]());
  if (!d->accumulator || !d->headAccumulator) return ZV_ERR_NOMEM;
  if (d->format.sampleRate > 0)
    d->clockIncrementMs = DsfxDevice::kFramesPerBlock * 1000.0 / d->format.sampleRate;
  return ZV_OK;
}

AomSession* AomServer::OpenSession(QelAudioContext* context) {
  if (!context) return nullptr;
  AomServer* server;
  {
    // The lock covers both the test and the creation, so two threads opening sessions at once
    // cannot make two servers for one context. The server is stored only after Init succeeded; a
    // failed one is destroyed and the next call tries again.
    std::lock_guard<std::mutex> g(context->audioServersLock);
    if (!context->aomServer) {
      auto* s = new (std::nothrow) AomServer;
      if (!s) return nullptr;
      if (!s->Init(context)) {
        s->Destroy(1);
        return nullptr;
      }
      context->aomServer = s;
    }
    server = context->aomServer;
  }
  auto* session = new (std::nothrow) AomSession;
  if (!session) return nullptr;
  if (!session->Open(server)) {
    session->Destroy(1);
    return nullptr;
  }
  return session;
}

int32_t* AomServer::GetDeviceFormat(AomSession* session, int32_t* outWord) {
  if (!session || !session->Server()) return nullptr;
  if (outWord) *outWord = 1;
  // The array belongs to the caller, who frees it with delete[]. outWord has been set by now, so
  // it holds 1 even when this allocation fails and null is returned.
  auto* block = new (std::nothrow) int32_t[8];
  if (!block) return nullptr;
  AomServer* s = session->Server();
  ZvMutexLock lock(s->Mutex());
  const AomDeviceFormat& f = s->Device()->format;
  const int32_t words[8] = {1, 32, f.sampleRate, f.channels, 0, DsfxDevice::kFramesPerBlock,
                            f.bytesPerFrame, f.bytesPerBlock};
  std::memcpy(block, words, sizeof words);
  return block;
}

// ---------------------------------------------------------------------------
// The scoped guard

MyAomBufferGuardLockScoped::MyAomBufferGuardLockScoped(AomServer* server) : server_(server) {
  server_->Mutex().Lock();
}

// Unlocks once and then opens or closes the output if needed; later calls, such as the one from
// the destructor, do nothing and return ZV_OK. A caller that must know whether the output opened
// calls this itself, because the destructor drops the result.
ZvResult MyAomBufferGuardLockScoped::Release() {
  if (!held_) return ZV_OK;
  held_ = false;
  server_->Mutex().Unlock();
  DsfxDevice* d = server_->Device();
  // Only when the output has to change: opening renders the first blocks
  // and closing waits for the audio thread, both outside the mutex.
  if (!d || !d->platform) return ZV_OK;
  // Nothing is done when the output already matches the flag. A pending close still goes through
  // even if the output is shut, since SyncOutput is what clears closePending.
  if ((d->running.load() != 0) == d->IsOutputOpen() && !d->closePending.load()) return ZV_OK;
  return d->SyncOutput();
}

// ---------------------------------------------------------------------------
// AomSession

int AomSession::Open(AomServer* server) {
  server_ = server;
  if (!ZvBase::Init()) return 0;
  MyAomBufferGuardLockScoped guard(server);
  client_.reset(new (std::nothrow) AOMClient);
  if (!client_) return 0;
  auto* cs = new (std::nothrow) AomCSession(server, server->NextNumber());
  if (!cs) return 0;
  if (cs->result != ZV_OK) {
    delete cs;
    return 0;
  }
  // From here the session owns the mixing state. After an earlier failure mixState is still null,
  // and the destructor skips that part.
  client_->mixState = cs;
  std::memcpy(client_->name, cs->name, sizeof client_->name);
  client_->context = server->Context();
  client_->record = &cs->record;
  return 1;
}

AomSession::~AomSession() {
  if (!server_) return;
  // The guard is released after the body has run. If the last active buffer went with this
  // session, the output is therefore closed once everything is unlinked and the mutex is free.
  MyAomBufferGuardLockScoped guard(server_);
  if (client_ && client_->mixState) {
    // DestroyLocked takes the buffer out of this list, so the head changes on every pass and the
    // loop ends when the list is empty.
    AomCSession* cs = client_->mixState;
    while (cs->buffers.Head()) DestroyLocked(static_cast<AomCBuffer*>(cs->buffers.Head()->payload));
    delete cs;
    client_->mixState = nullptr;
  }
  SListWalker<AOMAudioBuffer> walk(handles_);
  while (AOMAudioBuffer* h = walk.Next()) delete h;
  handles_.FreeAll();
  client_.reset();
}

bool AomSession::OwnsHandle(const AOMAudioBuffer* handle) const {
  return handle && client_ && handle->owner == client_.get() && handles_.Contains(handle);
}

ZvPtrResult<AOMAudioBuffer> AomSession::CreateClientBuffer(AomBufferRequest* request) {
  using R = ZvPtrResult<AOMAudioBuffer>;
  if (!request || !client_ || !server_) return R::Fail(ZV_ERR_ARG);
  MyAomBufferGuardLockScoped guard(server_);
  AomCSession* cs = client_->mixState;
  DsfxDevice* device = server_->Device();
  if (!cs || !device) return R::Fail(ZV_ERR_ARG);
  // The pull block holds one block of the device's 32-bit frames: a client
  // frame may not be wider than that.
  const int32_t bits = request->bitsPerSample;
  if ((bits != 8 && bits != 16 && bits != 32) || request->channels < 1 ||
      request->channels > device->format.channels || request->sampleRate < 1)
    return R::Fail(ZV_ERR_ARG);
  // The handle is made before the group is acquired, so running out of memory here leaves no empty
  // group behind.
  auto* handle = new (std::nothrow) AOMAudioBuffer;
  if (!handle) return R::Fail(ZV_ERR_NOMEM);
  ZvPtrResult<AomSrcg> group =
      server_->SrcgManager()->Acquire(device, request->sampleRate, request->atHead == 1);
  if (!group) {
    delete handle;
    return R::Fail(group.code);
  }
  auto* b = new (std::nothrow)
      AomCBuffer(server_, cs, device, group.ptr, request, server_->NextNumber());
  ZvResult code = b ? b->result : ZV_ERR_NOMEM;
  if (b && code == ZV_OK && !cs->buffers.Append(b)) code = ZV_ERR_NOMEM;
  if (code == ZV_OK && !handles_.Append(handle)) code = ZV_ERR_NOMEM;
  // If the buffer exists, DestroyLocked unlinks it and frees the group when it was the last
  // member. If it does not, a group without members can only be the one just made, so it is freed
  // here; a group found with members stays.
  if (code != ZV_OK) {
    if (b) {
      cs->buffers.Remove(b);
      DestroyLocked(b);
    } else if (group.ptr->members.Count() == 0) {
      (group.ptr->atHead ? device->headGroups : device->groups).Remove(group.ptr);
      delete group.ptr;
    }
    delete handle;
    return R::Fail(code);
  }
  handle->mixState = b;
  handle->owner = client_.get();
  std::memcpy(handle->name, b->name, sizeof handle->name);
  handle->word1 = request->word1;
  handle->record = &b->record;
  return R::Ok(handle);
}

ZvResult AomSession::StartClientBuffer(AOMAudioBuffer* handle, const AomStartSettings* settings) {
  if (!server_) return ZV_ERR_ARG;
  MyAomBufferGuardLockScoped guard(server_);
  if (!OwnsHandle(handle) || !client_->mixState || !handle->mixState) return ZV_ERR_ARG;
  AomCBuffer* b = handle->mixState;
  DsfxDevice* d = server_->Device();
  // Without settings the buffer starts at full volume, 127, and centred, 64.
  b->volume = ClampLevel(settings ? settings->volume : 127);
  b->pan = ClampLevel(settings ? settings->pan : 64);
  b->active = 1;
  if (!d->platform) return ZV_ERR_ARG;  // there is no output to start
  if (!d->running.load()) {
    // The flag is set before the guard lets go, because SyncOutput reads it to decide on opening,
    // and the blocks rendered during the opening would be silent if it were still 0.
    d->running.store(1);
    d->closePending.store(0);
  }
  // Opens the output (rendering its first blocks) outside the mutex.
  if (guard.Release() == ZV_OK) return ZV_OK;
  // The output did not open: the buffer goes back to stopped, and with no
  // other active buffer so does the device.
  MyAomBufferGuardLockScoped again(server_);
  if (OwnsHandle(handle) && handle->mixState == b) StopLocked(b);
  return ZV_ERR_ARG;
}

// The caller holds the server mutex. The walk covers the device's buffers from all sessions, so
// the device stops only with the last active one.
void AomSession::StopLocked(AomCBuffer* b) {
  if (!b->active) return;
  b->active = 0;
  DsfxDevice* d = b->device;
  SListWalker<AomCBuffer> walk(d->buffers);
  while (AomCBuffer* other = walk.Next()) {
    if (other->active) return;
  }
  d->running.store(0);
  // The close is only requested here. Closing waits for the audio thread, which may be waiting for
  // the mutex held now, so doing it on the spot could deadlock. The guard does it after unlocking.
  d->closePending.store(1);
}

// Stopping a buffer that is already stopped succeeds. When this was the last active buffer, the
// guard closes the output on the way out, before the caller gets control back.
ZvResult AomSession::StopClientBuffer(AOMAudioBuffer* handle) {
  if (!handle || !server_) return ZV_ERR_ARG;
  MyAomBufferGuardLockScoped guard(server_);
  if (!OwnsHandle(handle)) return ZV_ERR_ARG;
  if (handle->mixState) StopLocked(handle->mixState);
  return ZV_OK;
}

// Takes a buffer out of all lists and deletes it; the caller holds the server mutex, so no render
// can be using it. A group goes with its last member, which keeps empty groups out of the lanes.
// The buffer itself is deleted last because the steps before still read its device and group.
void AomSession::DestroyLocked(AomCBuffer* b) {
  if (b->session) b->session->buffers.Remove(b);
  StopLocked(b);
  if (AomSrcg* g = b->group) {
    g->members.Remove(b);
    if (g->members.Count() == 0) {
      (g->atHead ? b->device->headGroups : b->device->groups).Remove(g);
      delete g;
    }
  }
  b->device->buffers.Remove(b);
  delete b;
}

ZvResult AomSession::DestroyClientBuffer(AOMAudioBuffer* handle) {
  if (!handle || !client_ || !server_) return ZV_ERR_ARG;
  MyAomBufferGuardLockScoped guard(server_);
  if (!OwnsHandle(handle)) return ZV_ERR_ARG;
  // The mixing state goes before the handle that points to it. After this call the caller's handle
  // pointer is no longer valid.
  if (handle->mixState) DestroyLocked(handle->mixState);
  handles_.Remove(handle);
  delete handle;
  return ZV_OK;
}
