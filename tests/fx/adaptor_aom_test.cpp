#include "fx/adaptor_aom.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/zv_device_audio.h"
#include "foundation/zv_context.h"
#include "fx/fx_factory.h"
#include "fx/observer.h"
#include "platform/pf_audio.h"

namespace {

constexpr int32_t kDeviceFrames = 1024;
// Blocks the device renders on the starting thread before a start returns.
constexpr int kOpenBlocks = 11;

// An application context with one stereo 44.1 kHz device on the Offline
// backend, which the test pumps block by block.
class OfflineContext : public QelAudioContext {
 public:
  OfflineContext() { PfAudio_SetDriver("offline"); }
  ~OfflineContext() {
    if (aomServer) aomServer->Destroy(1);
    aomServer = nullptr;
    device_.reset();
    PfAudio_SetDriver(nullptr);
  }
  ZvContext* GetZvContext() override { return &zv; }
  ZvDeviceAudio* GetAudioDevice() override { return Device(); }
  ZvDeviceAudioWin32* Device() {
    if (!device_) device_.reset(ZvDeviceAudioWin32::Create(&zv, 44100, 2, kDeviceFrames));
    return device_.get();
  }
  // n device blocks of what the device sends.
  std::vector<int16_t> Pump(int n) {
    std::vector<int16_t> pcm(size_t(n) * kDeviceFrames * 2);
    EXPECT_EQ(Device()->PumpOutput(pcm.data(), int64_t{n} * kDeviceFrames),
              int64_t{n} * kDeviceFrames);
    return pcm;
  }

  ZvContext zv;

 private:
  std::unique_ptr<ZvDeviceAudioWin32> device_;
};

// Writes a constant into every sample and counts its blocks; optionally
// leaves a chain of `events` renderer events in the record each block.
class ConstUnit : public QelFxP {
 public:
  ZvResult Process(int32_t* block, void* aux) override {
    ++calls;
    auto* record = static_cast<QelFxEventRecord*>(aux);
    seenRecordSize = record ? record->size : 0;
    if (record && record->events) ++recordsNotCleared;
    for (int32_t i = 0; i < format_.samplesPerBlock; ++i) block[i] = value;
    if (record && events > 0) {
      QelMomREvent* head = nullptr;
      for (int i = 0; i < events; ++i) {
        auto* e = new QelMomREvent();
        e->next = head;
        head = e;
      }
      record->events = head;
    }
    return ZV_OK;
  }
  int calls = 0;
  int events = 0;
  int32_t value = ZV_FIXED_ONE / 4;
  int32_t seenRecordSize = 0;
  int recordsNotCleared = 0;
};

// The event owner of the tests: counts the events it is handed, then frees them.
struct OwnerLog {
  int made = 0;
  int lists = 0;
  int events = 0;
};
OwnerLog gOwnerLog;

class CountingOwner : public QelFxEventListOwner {
 public:
  void FreeEventList(QelMomREvent* chain) override {
    ++gOwnerLog.lists;
    for (QelMomREvent* e = chain; e; e = e->next) ++gOwnerLog.events;
    ZvMidiEvent_DeleteChain(chain);
  }
};

QelFxEventListOwner* MakeCountingOwner(QelAudioContext*) {
  ++gOwnerLog.made;
  auto* o = new CountingOwner();
  o->Init();
  return o;
}

QelFxEventListOwner* MakeNoOwner(QelAudioContext*) { return nullptr; }

struct Rig {
  explicit Rig(QelFxEventListOwnerMaker maker = MakeCountingOwner, int32_t rate = 44100) {
    unit.Init(nullptr);
    request.sampleRate = rate;
    request.channels = 2;
    description.request = &request;
    description.unit = &unit;
    description.makeEventOwner = maker;
    adaptor = ZvRef<QelFxAdaptorAom>::Adopt(QelFxAdaptorAom::Create(&ctx, &description));
  }
  int ActiveBuffers() {
    int n = 0;
    for (SListElement* e = ctx.aomServer->Device()->buffers.Head(); e; e = e->next)
      n += static_cast<AomCBuffer*>(e->payload)->active ? 1 : 0;
    return n;
  }

  OfflineContext ctx;
  ConstUnit unit;
  AomBufferRequest request;
  QelFxAdaptorAomDescription description;
  ZvRef<QelFxAdaptorAom> adaptor;
};

bool AllZero(const std::vector<int16_t>& pcm) {
  for (int16_t s : pcm)
    if (s != 0) return false;
  return true;
}

}  // namespace

TEST(QelFxAdaptorAom, GivesTheUnitTheClientFormatAndFillsEveryPull) {
  struct Case {
    int32_t rate;
    int32_t frames;
    int32_t blockMs;
  };
  const Case cases[] = {{44100, 1024, 23}, {22050, 512, 23}, {11025, 256, 23}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Rig rig(MakeCountingOwner, c.rate);
    ASSERT_TRUE(rig.adaptor);
    EXPECT_EQ(rig.request.bitsPerSample, 32);
    const ZvAudioFormat& f = rig.unit.Format();
    EXPECT_EQ(f.size, 24);
    EXPECT_EQ(f.sampleRate, c.rate);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.framesPerBlock, c.frames);
    EXPECT_EQ(f.samplesPerBlock, 2 * c.frames);
    EXPECT_EQ(f.bytesPerBlock, 8 * c.frames);
    EXPECT_EQ(rig.adaptor->BlockMs(), c.blockMs);

    rig.adaptor->Start();
    EXPECT_EQ(rig.unit.calls, kOpenBlocks);
    std::vector<int16_t> pcm = rig.ctx.Pump(4);
    EXPECT_EQ(rig.unit.calls, kOpenBlocks + 4);
    EXPECT_EQ(rig.unit.seenRecordSize, int32_t(sizeof(QelFxEventRecord)));
    // A quarter of full scale, held: every sample of the later blocks alike.
    EXPECT_NEAR(pcm.back(), 8192, 64);
    EXPECT_EQ(pcm[pcm.size() / 2], pcm.back());
  }
}

TEST(QelFxAdaptorAom, SilentBlocksAreZeroAndSkipTheUnit) {
  Rig rig;
  ASSERT_TRUE(rig.adaptor);
  rig.adaptor->Start();
  const int before = rig.unit.calls;
  rig.adaptor->SetSilentBlocks(3);
  // The device plays what it rendered some blocks ahead; over enough blocks
  // the three silent pulls come out as three whole zero blocks in a row.
  std::vector<int16_t> pcm = rig.ctx.Pump(24);
  EXPECT_EQ(rig.unit.calls, before + 24 - 3);
  EXPECT_EQ(rig.adaptor->SilentBlocks(), 0);
  std::vector<int> zeroBlocks;
  for (int b = 0; b < 24; ++b) {
    std::vector<int16_t> one(pcm.begin() + b * kDeviceFrames * 2,
                             pcm.begin() + (b + 1) * kDeviceFrames * 2);
    if (AllZero(one)) zeroBlocks.push_back(b);
  }
  ASSERT_EQ(zeroBlocks.size(), 3u);
  EXPECT_EQ(zeroBlocks[2] - zeroBlocks[0], 2);

  // Start clears a count that is still pending.
  rig.adaptor->SetSilentBlocks(5);
  rig.adaptor->Start();
  EXPECT_EQ(rig.adaptor->SilentBlocks(), 0);
}

TEST(QelFxAdaptorAom, SecondStartLeavesOneClientAtUnityAndCentre) {
  Rig rig;
  ASSERT_TRUE(rig.adaptor);
  rig.adaptor->Start();
  AOMAudioBuffer* h = rig.adaptor->ClientBuffer();
  ASSERT_NE(h, nullptr);
  // An owner turned it down and to the side in between.
  AomStartSettings settings;
  settings.volume = 30;
  settings.pan = 10;
  ASSERT_EQ(rig.adaptor->Session()->StartClientBuffer(h, &settings), ZV_OK);
  EXPECT_EQ(h->mixState->volume, 30);
  rig.adaptor->Start();
  EXPECT_EQ(rig.ActiveBuffers(), 1);
  EXPECT_EQ(rig.ctx.aomServer->Device()->buffers.Count(), 1);
  EXPECT_EQ(h->mixState->volume, 127);
  EXPECT_EQ(h->mixState->pan, 64);

  rig.adaptor->Stop();
  EXPECT_EQ(rig.ActiveBuffers(), 0);
  EXPECT_EQ(rig.ctx.aomServer->Device()->buffers.Count(), 1);
}

TEST(QelFxAdaptorAom, EventListsLeftByTheUnitGoBackToTheOwner) {
  gOwnerLog = OwnerLog();
  {
    Rig rig;
    ASSERT_TRUE(rig.adaptor);
    EXPECT_EQ(gOwnerLog.made, 1);
    rig.unit.events = 3;
    rig.adaptor->Start();
    rig.ctx.Pump(2);
    const int blocks = kOpenBlocks + 2;
    EXPECT_EQ(gOwnerLog.lists, blocks);
    EXPECT_EQ(gOwnerLog.events, 3 * blocks);
    // The word is cleared before every block, so the unit never sees a chain.
    EXPECT_EQ(rig.unit.recordsNotCleared, 0);
  }
  // Without a maker the adaptor frees the events itself (the leak checker
  // would see any it kept).
  Rig plain(nullptr);
  ASSERT_TRUE(plain.adaptor);
  plain.unit.events = 2;
  plain.adaptor->Start();
  plain.ctx.Pump(2);
  EXPECT_EQ(plain.unit.calls, kOpenBlocks + 2);
}

TEST(QelFxAdaptorAom, OpenFailsCleanly) {
  {
    Rig rig(MakeNoOwner);
    EXPECT_FALSE(rig.adaptor);
  }
  {
    OfflineContext ctx;
    ConstUnit unit;
    unit.Init(nullptr);
    AomBufferRequest request;
    request.sampleRate = 44100;
    request.channels = 3;  // more than the device has
    QelFxAdaptorAomDescription d;
    d.request = &request;
    d.unit = &unit;
    EXPECT_EQ(QelFxAdaptorAom::Create(&ctx, &d), nullptr);
    d.unit = nullptr;
    request.channels = 2;
    EXPECT_EQ(QelFxAdaptorAom::Create(&ctx, &d), nullptr);
    EXPECT_EQ(QelFxAdaptorAom::Create(&ctx, nullptr), nullptr);
    EXPECT_EQ(unit.Format().framesPerBlock, 0);
  }
}

TEST(QelFxAdaptorAom, ObserverWithoutCallbacksLeavesThePulledBlock) {
  QelFxRegisterCoreUnits();
  OfflineContext ctx;
  auto made = QelFxP_CreateUnit("corvastrelle/synvale/p/observer/class", nullptr);
  ASSERT_TRUE(made.ok());
  ZvRef<QelFxP> observer = ZvRef<QelFxP>::Adopt(made.ptr);
  AomBufferRequest request;
  request.sampleRate = 44100;
  request.channels = 2;
  QelFxAdaptorAomDescription d;
  d.request = &request;
  d.unit = observer.get();
  ZvRef<QelFxAdaptorAom> adaptor = ZvRef<QelFxAdaptorAom>::Adopt(QelFxAdaptorAom::Create(&ctx, &d));
  ASSERT_TRUE(adaptor);
  EXPECT_EQ(static_cast<QelFxPObserver*>(observer.get())->ObservedFormat().framesPerBlock, 1024);
  adaptor->Start();
  // The manager's pull block starts cleared and nothing writes it: silence.
  EXPECT_TRUE(AllZero(ctx.Pump(2)));
}
