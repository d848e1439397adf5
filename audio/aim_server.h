#pragma once
// The audio input manager, the capture mirror of the output manager: the
// 8.24 blocks the audio device captures are converted once per wanted sample
// rate and handed to every active capture buffer in the format it asked for
// (bits, rate, channels), optionally through an effect unit.
//
// Public side: AimServer (one per application context) and AimSession with
// its AIMAudioBuffer handles. Mixing side: DsidDevice (the manager's view of
// the device), AimCSession, AimCBuffer, SampleRateConversionGroup (all
// buffers of one wanted rate) and SrcgManager. Locking as on the output
// side: every call and every captured block take the server mutex; the
// platform input opens and closes only after it is released, under the
// device-state lock, which the capture path never takes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/aom_server.h"
#include "audio/zv_audio_format.h"
#include "audio/zv_device_audio.h"
#include "audio/zv_srconv.h"
#include "foundation/zv_base.h"
#include "foundation/zv_mutex.h"

class AimServer;
class AimSession;
class AimCSession;
class AimCBuffer;
class SampleRateConversionGroup;
class DsidDevice;

// What the input manager asks of an effect unit on a capture buffer. The
// effect-unit interface itself lives with the units, above this layer; an
// adaptor there forwards these two calls to the unit's format and process
// slots.
class AimEffectUnit {
 public:
  virtual ~AimEffectUnit() = default;
  virtual ZvResult SetFormat(const ZvAudioFormat* format) = 0;
  // Processes one block of 8.24 samples in place. Runs on the capture
  // thread under the server mutex.
  virtual ZvResult Process(int32_t* block) = 0;
};

// "AIM": the server's shared record.
struct AimSharedRecord {
  int32_t size = 0;
  ZvMutex* mutex3 = nullptr;  // made by the server, never taken
  ZvMutex* mutex5 = nullptr;
  std::atomic<int32_t> masterLevel{127};
};

// "AIMBuf%d": a capture buffer's record.
struct AimBufferRecord {
  std::atomic<int32_t> volume{127};
  std::atomic<int32_t> pan{64};
  ZvMutex mutex;
  std::atomic<int32_t> active{0};  // a copy of the buffer's active flag
};

struct AimDeliveryInfo {
  int32_t reserved0 = 0;
  int32_t reserved1 = 0;
  void* data = nullptr;
  int32_t bytes = 0;
  int32_t reserved4 = 0;
  int32_t reserved5 = 0;
  void* user = nullptr;
};

// Receives one delivery in the wanted format; the result is ignored. Runs on
// the capture thread under the server mutex: no call back into the input
// manager.
using AimCaptureFn = int32_t (*)(AimCBuffer* mixState, AimDeliveryInfo* info, void* data,
                                 void* user);

struct AimBufferRequest {
  int32_t size = sizeof(AimBufferRequest);
  int32_t word1 = 0;          // kept in the handle
  int32_t bitsPerSample = 0;  // 8 (signed), 16 or 32 (8.24)
  int32_t sampleRate = 0;
  int32_t channels = 0;  // 1 or 2
  int32_t reserved5 = 0;
  int32_t reserved6 = 0;
  int32_t blockMs = 0;           // OUT: device block duration in ms (at least 1)
  int32_t framesPerDelivery = 0;   // OUT
  int32_t framesPerDelivery2 = 0;  // OUT: the same again
  int32_t bytesPerDelivery = 0;    // OUT
  int32_t bytesPerFrame = 0;       // OUT
  AimCaptureFn capture = nullptr;
  int32_t reserved13 = 0;
  void* user = nullptr;
};

struct AIMClient {
  AimCSession* mixState = nullptr;
  char name[256] = {};  // "AIMSes" and a number unique among live sessions
  QelAudioContext* context = nullptr;
};

struct AIMAudioBuffer {
  AimCBuffer* mixState = nullptr;
  AIMClient* owner = nullptr;
  char name[20] = {};  // "AIMBuf" and a number unique among live buffers
  int32_t word1 = 0;
  AimBufferRecord* record = nullptr;
};

class DsidDevice {
 public:
  static constexpr int32_t kFramesPerBlock = 1024;

  explicit DsidDevice(AimServer* server);
  // Closes the platform input if it is still open and leaves the device.
  virtual ~DsidDevice();

  static int32_t OnOpen(void* user, const ZvAudioFormat* format, int32_t sampleRate,
                        int32_t bytesPerBlock);
  // The device's capture callback, on the capture thread.
  static int32_t OnCapture(void* user, int32_t* block, const ZvAudioBlockInfo* info);
  // Hands one device block to every active buffer; the caller holds the
  // server mutex. No allocation.
  void Distribute(const int32_t* block);

  // As DsfxDevice::SyncOutput, for the input.
  ZvResult SyncInput();
  bool IsInputOpen();

  AimServer* server;
  char name[256] = {};
  ZvDeviceAudio* platform = nullptr;  // not owned
  int32_t blockSize = 0;
  std::atomic<uint8_t> running{0};
  AomDeviceFormat format;
  SList groups;
  SList buffers;
  std::atomic<uint8_t> closePending{0};

 private:
  std::mutex stateLock_;
  bool inputOpen_ = false;
};

class AimCSession {
 public:
  AimCSession(AimServer* server, uint32_t number);
  ~AimCSession();

  AimServer* server;
  ZvResult result = ZV_OK;
  SList buffers;
  ZvNda* nda = nullptr;
  int32_t record[2] = {127, 0};  // "AIMSes%d"
  char name[256] = {};
};

class AimCBuffer {
 public:
  AimCBuffer(AimServer* server, AimCSession* session, DsidDevice* device,
             SampleRateConversionGroup* group, AimBufferRequest* request, uint32_t number);
  ~AimCBuffer();

  // The wanted format is exactly the device block: delivered as it is.
  bool IsDeviceFormat() const;

  AimServer* server;
  ZvResult result = ZV_OK;
  AimCSession* session;
  int32_t bits;
  int32_t sampleRate;
  int32_t channels;
  int32_t bytesPerFrame;
  int32_t framesPerDelivery;
  int32_t bytesPerDelivery;
  std::unique_ptr<int32_t[]> data;  // bytes per delivery + 7, word-aligned
  AimDeliveryInfo info;
  AimCaptureFn capture;
  void* user;
  uint8_t active = 0;
  DsidDevice* device;
  SampleRateConversionGroup* group;
  AimEffectUnit* unit = nullptr;  // not owned
  int32_t unitFlags = 0;
  std::unique_ptr<int32_t[]> scratch;  // one delivery in 8.24, for the unit
  AimBufferRecord record;
  ZvNda* nda = nullptr;
  char name[20] = {};
};

class SampleRateConversionGroup {
 public:
  SampleRateConversionGroup(DsidDevice* device, int32_t wantedRate);

  // The device block in the device's channels at the wanted rate, converted
  // at most once per block. Capture thread.
  const int32_t* Convert(const int32_t* deviceBlock);

  ZvResult result = ZV_OK;
  DsidDevice* device;
  SList members;
  int32_t wantedRate;
  ZvRef<ZvDspLibSrconv> converter;  // null for the device rate
  int32_t outputFrames = 0;
  std::unique_ptr<int32_t[]> blockA;  // device channels x 1024
  std::unique_ptr<int32_t[]> blockB;  // device channels x output frames
  std::unique_ptr<int32_t[]> work;    // 2 channels x output frames
  bool convertedThisBlock = false;
};

class SrcgManager {
 public:
  ZvPtrResult<SampleRateConversionGroup> Acquire(DsidDevice* device, int32_t wantedRate);
};

class AimServer : public ZvBase {
 public:
  static AimSession* OpenSession(QelAudioContext* context);
  // As AomServer::GetDeviceFormat.
  static int32_t* GetDeviceFormat(AimSession* session, int32_t* outWord);

  AimServer() = default;
  ~AimServer() override;
  const char* GetClassName() const override { return "AimServer"; }

  using ZvBase::Init;
  virtual int Init(QelAudioContext* context);

  ZvMutex& Mutex() { return mutex_; }
  DsidDevice* Device() const { return device_.get(); }
  QelAudioContext* Context() const { return context_; }
  ZvContext* FoundationContext() const;
  SrcgManager* Groups() { return &srcgManager_; }
  uint32_t NextNumber() { return ++lastNumber_; }

 private:
  ZvResult CreateDevice();

  std::unique_ptr<DsidDevice> device_;
  QelAudioContext* context_ = nullptr;
  AimSharedRecord shared_;
  std::unique_ptr<ZvMutex> sharedMutex3_;
  std::unique_ptr<ZvMutex> sharedMutex5_;
  ZvNda* sharedNda_ = nullptr;
  SrcgManager srcgManager_;
  ZvMutex mutex_;
  uint32_t lastNumber_ = 0;
};

// Takes the server mutex for a scope; its end unlocks and then brings the
// platform input in line with the running flag.
class MyAimBufferGuardLockScoped {
 public:
  explicit MyAimBufferGuardLockScoped(AimServer* server);
  ~MyAimBufferGuardLockScoped() { Release(); }
  MyAimBufferGuardLockScoped(const MyAimBufferGuardLockScoped&) = delete;
  MyAimBufferGuardLockScoped& operator=(const MyAimBufferGuardLockScoped&) = delete;
  ZvResult Release();

 private:
  AimServer* server_;
  bool held_ = true;
};

class AimSession : public ZvBase {
 public:
  AimSession() = default;
  ~AimSession() override;
  const char* GetClassName() const override { return "AimSession"; }

  // ZV_ERR_ARG for a null request, bits other than 8, 16 and 32, channels
  // other than 1 and 2, or a rate the converter refuses; ZV_ERR_NOMEM when
  // memory runs out.
  ZvPtrResult<AIMAudioBuffer> CreateClientBuffer(AimBufferRequest* request);
  // Activates the buffer; the first one opens the platform input.
  // ZV_ERR_ARG when the input could not be opened (the buffer stays
  // stopped).
  ZvResult StartClientBuffer(AIMAudioBuffer* handle);
  ZvResult StopClientBuffer(AIMAudioBuffer* handle);
  ZvResult DestroyClientBuffer(AIMAudioBuffer* handle);
  // Attaches (null detaches) an effect unit that processes each delivered
  // block in 8.24 before it is narrowed to the wanted bits. The unit is told
  // the format of the data it processes: the buffer's rate and channels and
  // the frames per delivery. flags bit 0 is kept for the unit's owner.
  ZvResult SetBufferEffectUnit(AIMAudioBuffer* handle, AimEffectUnit* unit, int32_t flags);

  AimServer* Server() const { return server_; }
  AIMClient* Client() const { return client_.get(); }

 private:
  friend class AimServer;
  int Open(AimServer* server);
  void StopLocked(AimCBuffer* buffer);
  void DestroyLocked(AimCBuffer* buffer);
  bool OwnsHandle(const AIMAudioBuffer* handle) const;

  AimServer* server_ = nullptr;
  std::unique_ptr<AIMClient> client_;
  SList handles_;
};
