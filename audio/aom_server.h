#pragma once
// The audio output manager: mixes any number of client buffers into the one
// audio device. Each client registers a fill callback with its own sample
// format; once per device block, on the audio thread, every active client is
// pulled for one block in its format, scaled by its volume and pan, brought
// to the device's channels and rate (one converter per source rate), summed,
// soft-clipped and handed to the device.
//
// Public side: AomServer (one per application context) and AomSession (one
// per client module) with its AOMAudioBuffer handles. Mixing side:
// DsfxDevice (the manager's view of the device), AomCSession and AomCBuffer
// (mix state of a session and of a buffer), AomSrcg (all buffers of one
// source rate) and AomSrcgManager (finds or makes groups).
//
// Locking: every call takes the server mutex (recursive); the render holds it
// for a whole block, fill callbacks included, so callers never hold a lock a
// fill callback takes while calling in. The platform output is opened and
// closed only after the server mutex is released, under the device-state
// lock, which the render never takes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/zv_audio_format.h"
#include "audio/zv_device_audio.h"
#include "audio/zv_srconv.h"
#include "foundation/zv_base.h"
#include "foundation/zv_mutex.h"

class ZvContext;
class ZvNda;
class AomServer;
class AomSession;
class AomCSession;
class AomCBuffer;
class AomSrcg;
class DsfxDevice;

// ---------------------------------------------------------------------------
// SList: the intrusive doubly linked list of both audio managers. Append
// inserts at the head, so a walk visits the most recently added payload
// first. The list never owns its payloads.

struct SListElement {
  SListElement* prev = nullptr;
  SListElement* next = nullptr;
  void* payload = nullptr;
  int32_t tag = 0;
};

class SList {
 public:
  SList() = default;
  SList(const SList&) = delete;
  SList& operator=(const SList&) = delete;
  ~SList() { FreeAll(); }

  // False when the element cannot be allocated (nothing is linked).
  bool Append(void* payload, int32_t tag = 0);
  bool Contains(const void* payload) const;
  // Unlinks and frees the first element holding payload; false when none.
  bool Remove(const void* payload);
  // Frees every element, never the payloads.
  void FreeAll();
  int32_t Count() const { return count_; }
  SListElement* Head() const { return head_; }

 private:
  SListElement* head_ = nullptr;
  SListElement* tail_ = nullptr;
  int32_t state_ = 0;  // 0 idle, 1 changing, 2 clearing
  int32_t count_ = 0;
};

// Walks an SList from the head; the payload may be unlinked while it is the
// current one.
template <typename T>
class SListWalker {
 public:
  explicit SListWalker(const SList& list) : next_(list.Head()) {}
  T* Next() {
    if (!next_) return nullptr;
    T* p = static_cast<T*>(next_->payload);
    next_ = next_->next;
    return p;
  }

 private:
  SListElement* next_;
};

// ---------------------------------------------------------------------------
// Published records (registered by name in the foundation context).

// "AOM": the server's shared record. Words 18 and 19 of the handset record:
// a writer of the master volume takes effect at the next block.
struct AomSharedRecord {
  int32_t size = 0;
  ZvMutex* mutex3 = nullptr;  // made by the server, never taken
  ZvMutex* mutex5 = nullptr;
  std::atomic<int32_t> masterVolume{127};         // 0..127
  std::atomic<int32_t> appliedMasterVolume{127};  // the render's copy
};

// "AOMSes%d": a session's record; its volume applies to all its buffers.
struct AomSessionRecord {
  std::atomic<int32_t> volume{127};  // 0..127
  int32_t reserved = 0;
};

// "AOMBuf%d": a buffer's record. A writer stores a new volume or pan and
// then sets its changed flag; the render takes it at the next block.
struct AomBufferRecord {
  int32_t framesPerPull = 0;
  int32_t bytesPerPull = 0;
  std::atomic<int32_t> volume{127};
  std::atomic<int32_t> volumeChanged{0};
  std::atomic<int32_t> pan{64};
  std::atomic<int32_t> panChanged{0};
  ZvMutex mutex;
  int32_t pullMs = 0;  // frames per pull x 1000 / client rate
};

// ---------------------------------------------------------------------------
// Client side records.

// What a fill callback is told about the pull in progress.
struct AomFillInfo {
  int32_t reserved0 = 0;
  int32_t reserved1 = 0;
  void* data = nullptr;
  int32_t bytes = 0;
  void* user = nullptr;
};

// Must write exactly info->bytes bytes (frames per pull frames in the
// client's own format, interleaved) at data; the result is ignored. Runs on
// the audio thread under the server mutex: no allocation, no blocking, and
// no call back into the output manager.
using AomFillFn = int32_t (*)(AomCBuffer* mixState, AomFillInfo* info, void* data, void* user);

// A client buffer request, filled by the client. Words the manager only
// stores keep their handset meaning for the clients that use them.
struct AomBufferRequest {
  int32_t size = sizeof(AomBufferRequest);
  int32_t word1 = 0;          // kept in the handle
  int32_t bitsPerSample = 0;  // 8 (signed), 16 or 32 (8.24)
  int32_t sampleRate = 0;
  int32_t channels = 0;  // 1 up to the device's channels
  int32_t word5 = 0;     // kept with the format
  int32_t reserved6 = 0;
  int32_t blockMs = 0;         // OUT: device block duration in ms (at least 1)
  int32_t framesPerPull = 0;   // OUT
  int32_t reserved9 = 0;
  int32_t framesPerPull2 = 0;  // OUT: the same again
  int32_t bytesPerPull = 0;    // OUT
  int32_t bytesPerFrame = 0;   // OUT
  AomFillFn fill = nullptr;
  void* user = nullptr;
  int32_t word15 = 0;  // kept in the mix state
  // 1: the buffer plays at the head of the output (see DsfxDevice).
  int32_t atHead = 0;
  int32_t reserved[4] = {};
};

// Optional start settings.
struct AomStartSettings {
  int32_t size = sizeof(AomStartSettings);
  int32_t volume = 127;  // 0..127
  int32_t pan = 64;      // 0..127, 64 = centre
};

// The device format as the manager mixes it: always 32 bits, 1024 frames.
struct AomDeviceFormat {
  int32_t reserved0 = 0;
  int32_t bits = 32;
  int32_t sampleRate = 0;
  int32_t channels = 0;
  int32_t reserved4 = 0;
  int32_t framesPerBlock = 1024;
  int32_t bytesPerFrame = 0;
  int32_t bytesPerBlock = 0;
};

// One per session.
struct AOMClient {
  AomCSession* mixState = nullptr;
  char name[256] = {};  // "AOMSes" and a number unique among live sessions
  QelAudioContext* context = nullptr;
  AomSessionRecord* record = nullptr;
};

// The handle a client holds for one buffer.
struct AOMAudioBuffer {
  AomCBuffer* mixState = nullptr;
  AOMClient* owner = nullptr;
  char name[20] = {};  // "AOMBuf" and a number unique among live buffers
  int32_t word1 = 0;
  AomBufferRecord* record = nullptr;
};

// ---------------------------------------------------------------------------
// Mixing side.

// Buffers play in one of two lanes. The queued lane (groups) is rendered
// ahead into the device's queue and heard about 11 blocks later; the head
// lane (headGroups: buffers made with atHead, which must answer live input)
// is rendered block by block as the device plays and heard at once. While
// the head lane has buffers it owns the event clock and the context's live
// events, so a live message sounds in the next block that is played.
class DsfxDevice {
 public:
  static constexpr int32_t kFramesPerBlock = 1024;

  explicit DsfxDevice(AomServer* server);
  // Closes the platform output if it is still open and leaves the device.
  virtual ~DsfxDevice();

  // The platform device's callbacks. OnRender runs on the audio thread.
  static int32_t OnOpen(void* user, const ZvAudioFormat* format, int32_t sampleRate,
                        int32_t bytesPerBlock);
  static int32_t OnRender(void* user, int32_t* block, const ZvAudioBlockInfo* info);
  // The head lane's block: 1 when it holds sound. Audio thread.
  static int32_t OnHead(void* user, int32_t* block, const ZvAudioBlockInfo* info);

  // Mixes one device block into out (samples words); the caller holds the
  // server mutex. ZV_ERR_NOMEM without an accumulator. Runs on the audio
  // thread: no allocation, no blocking.
  ZvResult MixBlock(int32_t* out, int32_t samples);
  // Mixes one block of the head lane into out; false when there is
  // nothing to mix. The caller holds the server mutex; audio thread.
  bool MixHeadBlock(int32_t* out, int32_t samples);

  // Brings the platform output in line with the running flag, under the
  // device-state lock: opens it when running and closed, closes it when
  // stopped and open. Called without the server mutex. ZV_ERR_ARG when it
  // had to open and could not.
  ZvResult SyncOutput();
  bool IsOutputOpen();

  AomServer* server;
  char name[256] = {};
  ZvDeviceAudio* platform = nullptr;  // not owned
  int32_t blockSize = 0;              // from the open notification
  std::atomic<uint8_t> running{0};
  AomDeviceFormat format;
  // The event clock advances frames x 1000 / rate ms per block, kept exact
  // by carrying the remainder (in 1/rate ms) from block to block.
  double clockIncrementMs = 0;
  int64_t clockCarry = 0;
  SList groups;
  SList headGroups;
  std::unique_ptr<int32_t[]> accumulator;      // channels x 1024 words
  std::unique_ptr<int32_t[]> headAccumulator;  // the same, for the head lane
  SList buffers;
  std::atomic<uint8_t> closePending{0};

 private:
  void AdvanceEventClock();
  // Takes the levels writers published and counts the buffers of a lane.
  int32_t TakeLevels(const SList& lane);
  // Mixes every group of a lane into acc; false when none was mixed.
  bool MixLane(const SList& lane, int32_t master, int32_t* acc);

  std::mutex stateLock_;  // the platform open/close; never taken by the render
  bool outputOpen_ = false;
};

class AomCSession {
 public:
  AomCSession(AomServer* server, uint32_t number);
  // Stops, ungroups and deletes every buffer still in the session and
  // releases the published record. The caller holds the server mutex.
  ~AomCSession();

  AomServer* server;
  ZvResult result = ZV_OK;
  SList buffers;
  AomSessionRecord record;
  ZvNda* nda = nullptr;
  char name[256] = {};
};

class AomCBuffer {
 public:
  // The caller holds the server mutex and has checked the request.
  AomCBuffer(AomServer* server, AomCSession* session, DsfxDevice* device, AomSrcg* group,
             AomBufferRequest* request, uint32_t number);
  ~AomCBuffer();

  AomServer* server;
  ZvResult result = ZV_OK;  // ZV_ERR_NOMEM when the record was not published
  AomCSession* session;
  int32_t bits;
  int32_t sampleRate;
  int32_t channels;
  int32_t formatWord;
  int32_t word1;
  const int32_t* volumeTable;  // the 128-entry curve
  int32_t bytesPerFrame;
  int32_t framesPerPull;
  int32_t bytesPerPull;
  AomBufferRecord record;
  ZvNda* nda = nullptr;
  char name[20] = {};
  void* lastData = nullptr;
  int32_t lastBytes = 0;
  AomFillInfo fillInfo;
  AomFillFn fill;
  void* user;
  int32_t volume = 127;
  int32_t pan = 64;
  DsfxDevice* device;
  int32_t word15;
  uint8_t active = 0;
  AomSrcg* group;
};

class AomSrcg {
 public:
  // Sets result: ZV_ERR_ARG when no converter can be made for the rates,
  // ZV_ERR_NOMEM when the blocks cannot be allocated.
  AomSrcg(AomServer* server, DsfxDevice* device, int32_t sourceRate);
  ~AomSrcg();

  // Pulls every active member, applies gain and pan and mixes it into block
  // A; true when at least one member was mixed. Audio thread.
  bool Mix(int32_t masterVolume);
  // Converts block A to the device rate into the accumulator, writing
  // (replace) or adding. Audio thread.
  void ConvertToDevice(int32_t* accumulator, bool replace);

  ZvResult result = ZV_OK;
  DsfxDevice* device;
  bool atHead = false;  // in the device's head lane
  SList members;
  std::unique_ptr<int32_t[]> blockA;
  std::unique_ptr<int32_t[]> pullBlock;
  int32_t blockBytes = 0;  // device channels x frames per pull x 4
  int32_t framesPerPull = 0;
  int32_t deviceBytesPerFrame = 0;
  int32_t pullMs = 0;
  AomServer* server;
  int32_t sourceRate;
  ZvRef<ZvDspLibSrconv> converter;
};

class AomSrcgManager {
 public:
  explicit AomSrcgManager(AomServer* s) : server(s) {}
  // The device's group for the rate in a lane, made and listed when there
  // is none. The caller holds the server mutex.
  ZvPtrResult<AomSrcg> Acquire(DsfxDevice* device, int32_t sourceRate, bool atHead = false);

  AomServer* server;
};

// ---------------------------------------------------------------------------
// Public side.

class AomServer : public ZvBase {
 public:
  // A new session on the context's server, making the server with the
  // context's first session; null when either cannot be made.
  static AomSession* OpenSession(QelAudioContext* context);
  // A new block (freed by the caller with delete[]) of 8 words {1, 32, rate,
  // channels, 0, 1024, bytes per frame, bytes per block}, with *outWord set
  // to 1; null for a null session or out of memory.
  static int32_t* GetDeviceFormat(AomSession* session, int32_t* outWord);

  AomServer();
  // Deletes the device wrapper and its groups and releases the "AOM"
  // record. Sessions must be gone.
  ~AomServer() override;
  const char* GetClassName() const override { return "AomServer"; }

  using ZvBase::Init;
  // Publishes "AOM" and sets up the device; 1, or 0 on failure.
  virtual int Init(QelAudioContext* context);

  ZvMutex& Mutex() { return mutex_; }
  DsfxDevice* Device() const { return device_.get(); }
  QelAudioContext* Context() const { return context_; }
  ZvContext* FoundationContext() const;
  AomSharedRecord* Shared() { return &shared_; }
  AomSrcgManager* SrcgManager() { return &srcgManager_; }
  uint32_t NextNumber() { return ++lastNumber_; }

 private:
  ZvResult CreateDevice();

  std::unique_ptr<DsfxDevice> device_;
  QelAudioContext* context_ = nullptr;
  AomSharedRecord shared_;
  std::unique_ptr<ZvMutex> sharedMutex3_;
  std::unique_ptr<ZvMutex> sharedMutex5_;
  ZvNda* sharedNda_ = nullptr;
  AomSrcgManager srcgManager_{this};
  ZvMutex mutex_;
  uint32_t lastNumber_ = 0;
};

// Takes the server mutex for a scope. Its end unlocks, then brings the
// platform output in line with the running flag (the deferred close, and
// the open a start asked for), outside the mutex.
class MyAomBufferGuardLockScoped {
 public:
  explicit MyAomBufferGuardLockScoped(AomServer* server);
  ~MyAomBufferGuardLockScoped() { Release(); }
  MyAomBufferGuardLockScoped(const MyAomBufferGuardLockScoped&) = delete;
  MyAomBufferGuardLockScoped& operator=(const MyAomBufferGuardLockScoped&) = delete;

  // Ends the scope early; the result of the output sync (ZV_OK once done).
  ZvResult Release();

 private:
  AomServer* server_;
  bool held_ = true;
};

class AomSession : public ZvBase {
 public:
  AomSession() = default;
  // Under the server mutex deletes the session's mix state (stopping and
  // deleting its remaining buffers and their handles), then its client.
  ~AomSession() override;
  const char* GetClassName() const override { return "AomSession"; }

  // ZV_ERR_ARG for a null request, a session without client, bits other
  // than 8, 16 and 32, channels outside 1..device channels or a rate the
  // converter refuses; ZV_ERR_NOMEM when memory runs out. The request's OUT
  // words are filled on success.
  ZvPtrResult<AOMAudioBuffer> CreateClientBuffer(AomBufferRequest* request);
  // Sets volume and pan (127 and 64 without settings; clamped to 0..127) and
  // activates the buffer; the first active buffer opens the output, which
  // renders its first blocks on this thread before the call returns.
  // ZV_ERR_ARG when the output could not be opened (the buffer is left
  // inactive) or the handle is not this session's; else ZV_OK.
  ZvResult StartClientBuffer(AOMAudioBuffer* handle, const AomStartSettings* settings);
  // Deactivates the buffer; stopping the last active one closes the output
  // after the call has released the server mutex. ZV_ERR_ARG for a null
  // handle.
  ZvResult StopClientBuffer(AOMAudioBuffer* handle);
  // Stops, ungroups and deletes the buffer and its handle.
  ZvResult DestroyClientBuffer(AOMAudioBuffer* handle);

  AomServer* Server() const { return server_; }
  AOMClient* Client() const { return client_.get(); }

 private:
  friend class AomServer;
  // Makes the client, the mix state and the published session record.
  int Open(AomServer* server);
  // The caller holds the server mutex.
  void StopLocked(AomCBuffer* buffer);
  void DestroyLocked(AomCBuffer* buffer);
  bool OwnsHandle(const AOMAudioBuffer* handle) const;

  AomServer* server_ = nullptr;
  std::unique_ptr<AOMClient> client_;
  SList handles_;  // this session's live AOMAudioBuffer handles
};
