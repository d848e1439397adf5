#include "audio/aom_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/zv_context.h"
#include "tests/common/alloc_count.h"
#include "tests/audio/audio_context_helper.h"

namespace {

constexpr int kFrames = 1024;
// Blocks the device renders on the starting thread before a start returns.
constexpr int kOpenBlocks = 11;

// A client of the output manager: a constant or a square wave in its own
// format, counting its pulls.
struct Client {
  int32_t bits = 16;
  int32_t rate = 44100;
  int32_t channels = 2;
  int32_t value = 0;     // 8.24 level of the wave
  int32_t period = 0;    // square period in frames; 0 = constant
  std::atomic<int> pulls{0};
  int32_t lastBytes = 0;
  int64_t frame = 0;
  // Set: the first live event of every pull's block that had one.
  ZvContext* zv = nullptr;
  std::vector<int64_t> heard;

  static int32_t Fill(AomCBuffer*, AomFillInfo* info, void* data, void* user) {
    auto* c = static_cast<Client*>(user);
    ++c->pulls;
    if (c->zv && c->zv->dueEvents) c->heard.push_back(c->zv->dueEvents->time);
    c->lastBytes = info->bytes;
    const int32_t frames = info->bytes / (c->channels * c->bits / 8);
    for (int32_t f = 0; f < frames; ++f, ++c->frame) {
      int32_t v = c->value;
      if (c->period > 0 && (c->frame % c->period) >= c->period / 2) v = -v - 1;
      for (int32_t ch = 0; ch < c->channels; ++ch) {
        const int32_t i = f * c->channels + ch;
        if (c->bits == 8) static_cast<int8_t*>(data)[i] = static_cast<int8_t>(v >> 17);
        if (c->bits == 16) static_cast<int16_t*>(data)[i] = static_cast<int16_t>(v >> 9);
        if (c->bits == 32) static_cast<int32_t*>(data)[i] = v;
      }
    }
    return 0;
  }
};

struct Rig {
  explicit Rig(int32_t channels = 2) : ctx(channels) { session = AomServer::OpenSession(&ctx); }
  ~Rig() {
    if (session) session->Release();
  }

  AOMAudioBuffer* Add(Client* c, AomBufferRequest* out = nullptr, bool atHead = false) {
    AomBufferRequest r;
    r.atHead = atHead ? 1 : 0;
    r.bitsPerSample = c->bits;
    r.sampleRate = c->rate;
    r.channels = c->channels;
    r.fill = Client::Fill;
    r.user = c;
    ZvPtrResult<AOMAudioBuffer> h = session->CreateClientBuffer(&r);
    if (out) *out = r;
    return h.ptr;
  }

  ZvResult Start(AOMAudioBuffer* h, int32_t volume = 127, int32_t pan = 64) {
    AomStartSettings s;
    s.volume = volume;
    s.pan = pan;
    return session->StartClientBuffer(h, &s);
  }

  // Plays n blocks of what the device sends.
  std::vector<int16_t> Pump(int n) {
    std::vector<int16_t> pcm(static_cast<size_t>(n) * kFrames * ctx.Device()->GetChannels());
    EXPECT_EQ(ctx.Device()->PumpOutput(pcm.data(), int64_t{n} * kFrames), int64_t{n} * kFrames);
    return pcm;
  }

  DsfxDevice* Dsfx() { return ctx.aomServer->Device(); }

  TestAudioContext ctx;
  AomSession* session = nullptr;
};

}  // namespace

TEST(AomServer, SessionsShareOneServerAndPublishTheirRecords) {
  Rig rig;
  ASSERT_NE(rig.session, nullptr);
  AomSession* second = AomServer::OpenSession(&rig.ctx);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Server(), rig.session->Server());
  EXPECT_NE(rig.ctx.zv.FindNda("AOM"), nullptr);
  EXPECT_STRNE(rig.session->Client()->name, second->Client()->name);
  EXPECT_NE(rig.ctx.zv.FindNda(rig.session->Client()->name), nullptr);
  const std::string secondName = second->Client()->name;
  Client c;
  AOMAudioBuffer* h = rig.Add(&c);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::strncmp(h->name, "AOMBuf", 6), 0);
  EXPECT_EQ(rig.ctx.zv.GetNdaData(h->name), h->record);
  const std::string bufName = h->name;
  EXPECT_EQ(rig.session->DestroyClientBuffer(h), ZV_OK);
  EXPECT_EQ(rig.ctx.zv.FindNda(bufName.c_str()), nullptr);
  second->Release();
  EXPECT_EQ(rig.ctx.zv.FindNda(secondName.c_str()), nullptr);
}

TEST(AomServer, DeviceFormatDescribesTheMixBlock) {
  Rig rig;
  int32_t word = 0;
  std::unique_ptr<int32_t[]> f(AomServer::GetDeviceFormat(rig.session, &word));
  ASSERT_TRUE(f);
  EXPECT_EQ(word, 1);
  const int32_t want[8] = {1, 32, 44100, 2, 0, 1024, 8, 8192};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f[i], want[i]) << i;
  EXPECT_EQ(AomServer::GetDeviceFormat(nullptr, &word), nullptr);
}

TEST(AomServer, RequestsTheDeviceCannotCarryAreRefused) {
  struct Case {
    const char* what;
    int32_t deviceChannels, bits, rate, channels;
  };
  const Case cases[] = {
      {"24 bits", 2, 24, 44100, 2},         {"no bits", 2, 0, 44100, 2},
      {"three channels", 2, 16, 44100, 3},  {"stereo on mono", 1, 32, 44100, 2},
      {"no channels", 2, 16, 44100, 0},     {"no rate", 2, 16, 0, 2},
      {"negative rate", 2, 8, -22050, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.deviceChannels);
    AomBufferRequest r;
    r.bitsPerSample = c.bits;
    r.sampleRate = c.rate;
    r.channels = c.channels;
    r.fill = Client::Fill;
    EXPECT_EQ(rig.session->CreateClientBuffer(&r).code, ZV_ERR_ARG);
    EXPECT_EQ(r.framesPerPull, 0);  // nothing was filled in
    EXPECT_EQ(rig.Dsfx()->groups.Count(), 0);
    EXPECT_EQ(rig.Dsfx()->buffers.Count(), 0);
  }
  Rig rig;
  EXPECT_EQ(rig.session->CreateClientBuffer(nullptr).code, ZV_ERR_ARG);
  EXPECT_EQ(rig.session->StopClientBuffer(nullptr), ZV_ERR_ARG);
  EXPECT_EQ(rig.session->DestroyClientBuffer(nullptr), ZV_ERR_ARG);
}

TEST(AomServer, ClientsArePulledPerGroupAtTheirOwnRate) {
  Rig rig;
  Client a, b, c;
  a.rate = b.rate = 22050;
  AomBufferRequest ra, rc;
  AOMAudioBuffer* ha = rig.Add(&a, &ra);
  AOMAudioBuffer* hb = rig.Add(&b);
  AOMAudioBuffer* hc = rig.Add(&c, &rc);
  ASSERT_TRUE(ha && hb && hc);
  EXPECT_EQ(rig.Dsfx()->groups.Count(), 2);
  EXPECT_EQ(ra.framesPerPull, 512);
  EXPECT_EQ(ra.framesPerPull2, 512);
  EXPECT_EQ(ra.bytesPerPull, 512 * 4);
  EXPECT_EQ(ra.bytesPerFrame, 4);
  EXPECT_EQ(ra.blockMs, 23);
  EXPECT_EQ(rc.framesPerPull, 1024);
  EXPECT_EQ(ha->record->pullMs, 23);
  for (AOMAudioBuffer* h : {ha, hb, hc}) ASSERT_EQ(rig.Start(h), ZV_OK);
  rig.Pump(4);
  EXPECT_EQ(a.lastBytes, 512 * 4);
  EXPECT_EQ(b.lastBytes, 512 * 4);
  EXPECT_EQ(c.lastBytes, 1024 * 4);
  // Every active client is pulled once per device block.
  EXPECT_EQ(a.pulls, kOpenBlocks + 4);
  EXPECT_EQ(c.pulls.load(), b.pulls.load());
}

TEST(AomServer, StartOpensTheOutputAndRendersTheFirstBlocksAtOnce) {
  Rig rig;
  Client c;
  AOMAudioBuffer* h = rig.Add(&c);
  EXPECT_STREQ(rig.ctx.Device()->OutputDriverName(), "");
  ASSERT_EQ(rig.Start(h), ZV_OK);
  EXPECT_EQ(c.pulls, kOpenBlocks);
  EXPECT_STREQ(rig.ctx.Device()->OutputDriverName(), "offline");
  ASSERT_EQ(rig.Start(h, 30, 10), ZV_OK);  // only volume and pan change
  EXPECT_EQ(c.pulls, kOpenBlocks);
  EXPECT_EQ(h->mixState->volume, 30);
  EXPECT_EQ(h->mixState->pan, 10);
  // The last stop closes the output once the call has returned.
  ASSERT_EQ(rig.session->StopClientBuffer(h), ZV_OK);
  EXPECT_STREQ(rig.ctx.Device()->OutputDriverName(), "");
  EXPECT_EQ(rig.Dsfx()->running.load(), 0);
  EXPECT_EQ(rig.Dsfx()->closePending.load(), 0);
}

TEST(AomServer, RenderDuringAPendingCloseLeavesSilence) {
  Rig rig;
  Client c;
  c.value = 1 << 22;
  AOMAudioBuffer* h = rig.Add(&c);
  ASSERT_EQ(rig.Start(h), ZV_OK);
  const int pulls = c.pulls;
  rig.Dsfx()->closePending.store(1);
  std::vector<int32_t> block(kFrames * 2, 0);
  DsfxDevice::OnRender(rig.Dsfx(), block.data(), nullptr);
  EXPECT_EQ(c.pulls, pulls);
  for (int32_t s : block) ASSERT_EQ(s, 0);
  rig.Dsfx()->closePending.store(0);
}

TEST(AomServer, FailedOpenIsReportedAndTheBufferStaysStopped) {
  Rig rig;
  Client c;
  AOMAudioBuffer* h = rig.Add(&c);
  PfAudio_SetOfflineOpenFailures(1);
  EXPECT_EQ(rig.Start(h), ZV_ERR_ARG);
  EXPECT_EQ(h->mixState->active, 0);
  EXPECT_EQ(rig.Dsfx()->running.load(), 0);
  EXPECT_STREQ(rig.ctx.Device()->OutputDriverName(), "");
  EXPECT_EQ(rig.Start(h), ZV_OK);  // the next start opens
  EXPECT_STREQ(rig.ctx.Device()->OutputDriverName(), "offline");
}

TEST(AomServer, WithoutADeviceNothingStarts) {
  Rig rig(0);
  ASSERT_NE(rig.session, nullptr);
  AomBufferRequest r;
  r.bitsPerSample = 16;
  r.sampleRate = 44100;
  r.channels = 1;
  EXPECT_EQ(rig.session->CreateClientBuffer(&r).code, ZV_ERR_ARG);
}

// Three full-scale square waves sum to about 3.0; the soft clip brings the
// sum just under full scale and the 16-bit conversion never wraps.
TEST(AomServer, FullScaleClientsAreSoftClippedNeverWrapped) {
  Rig rig;
  Client c[3];
  AOMAudioBuffer* h[3];
  for (int i = 0; i < 3; ++i) {
    c[i].value = 32767 << 9;
    c[i].period = 128;  // divides the block, so all three stay in phase
    h[i] = rig.Add(&c[i]);
  }
  for (int i = 0; i < 3; ++i) ASSERT_EQ(rig.Start(h[i]), ZV_OK);
  std::vector<int16_t> pcm = rig.Pump(kOpenBlocks + 3);
  int highs = 0, lows = 0;
  for (size_t i = static_cast<size_t>(kOpenBlocks) * kFrames * 2; i < pcm.size(); ++i) {
    ASSERT_TRUE(pcm[i] == 32538 || pcm[i] == -32539) << i << ": " << pcm[i];
    (pcm[i] > 0 ? highs : lows)++;
  }
  EXPECT_GT(highs, 0);
  EXPECT_GT(lows, 0);
}

TEST(AomServer, PanAndVolumeShapeTheMix) {
  struct Case {
    const char* what;
    int32_t deviceChannels, volume, pan;
    bool leftSounds, rightSounds;
  };
  const Case cases[] = {
      {"centre", 2, 127, 64, true, true},   {"hard left", 2, 127, 0, true, false},
      {"hard right", 2, 127, 127, false, true}, {"silent", 2, 0, 64, false, false},
      {"quiet left", 2, 60, 0, true, false}, {"mono ignores pan", 1, 127, 0, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Rig rig(k.deviceChannels);
    Client c;
    c.channels = 1;
    c.value = 1 << 22;
    AOMAudioBuffer* h = rig.Add(&c);
    ASSERT_EQ(rig.Start(h, k.volume, k.pan), ZV_OK);
    const int before = c.pulls;
    std::vector<int16_t> pcm = rig.Pump(2);
    EXPECT_EQ(c.pulls, before + 2);  // pulled even when silent
    const int ch = k.deviceChannels;
    const int16_t left = pcm[100 * ch];
    const int16_t right = pcm[100 * ch + ch - 1];
    EXPECT_EQ(left != 0, k.leftSounds);
    EXPECT_EQ(right != 0, k.rightSounds);
    for (size_t i = 0; i < pcm.size(); i += ch) {
      ASSERT_EQ(pcm[i], left);
      ASSERT_EQ(pcm[i + ch - 1], right);
    }
  }
}

TEST(AomServer, ClientFormatsArriveAtTheDeviceScale) {
  struct Case {
    const char* what;
    int32_t bits, channels, value;
    int16_t want;
  };
  const Case cases[] = {
      {"8-bit mono", 8, 1, 64 << 17, 16384},
      {"16-bit stereo", 16, 2, -1000 * 512, -1000},
      {"32-bit mono", 32, 1, 1 << 22, 8192},
      {"32-bit stereo", 32, 2, -(1 << 21), -4096},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Rig rig;
    Client c;
    c.bits = k.bits;
    c.channels = k.channels;
    c.value = k.value;
    AOMAudioBuffer* h = rig.Add(&c);
    ASSERT_EQ(rig.Start(h), ZV_OK);
    std::vector<int16_t> pcm = rig.Pump(1);
    for (int16_t s : pcm) ASSERT_EQ(s, k.want);
  }
}

TEST(AomServer, PublishedLevelsTakeEffectAtTheNextBlock) {
  Rig rig;
  Client c;
  c.value = 1 << 22;
  AOMAudioBuffer* h = rig.Add(&c);
  ASSERT_EQ(rig.Start(h), ZV_OK);
  std::vector<int16_t> pcm = rig.Pump(kOpenBlocks);
  EXPECT_EQ(pcm.back(), 8192);
  h->record->volume.store(0);
  h->record->volumeChanged.store(1);
  pcm = rig.Pump(kOpenBlocks + 1);  // the blocks already rendered, then one more
  EXPECT_EQ(pcm.back(), 0);
  EXPECT_EQ(h->record->volumeChanged.load(), 0);
  // Out-of-range values are clamped, never used as table indices.
  h->record->volume.store(1000);
  h->record->volumeChanged.store(1);
  pcm = rig.Pump(kOpenBlocks + 1);
  EXPECT_EQ(pcm.back(), 8192);
  rig.session->Client()->record->volume.store(0);  // the session's level
  pcm = rig.Pump(kOpenBlocks + 1);
  EXPECT_EQ(pcm.back(), 0);
}

TEST(AomServer, EventClockCountsMillisecondsWithoutDrift) {
  Rig rig;
  Client c;
  AOMAudioBuffer* h = rig.Add(&c);
  ZvContext& zv = rig.ctx.zv;
  zv.collectDueEvents.store(1);
  zv.midiEvents.AddEvent(300, 0x90, 60, 100, 3);
  zv.midiEvents.AddEvent(10240, 0x80, 60, 0, 3);
  ASSERT_EQ(rig.Start(h), ZV_OK);
  // One step per rendered block: 1024 frames at 44100 Hz are 23.22 ms.
  ASSERT_EQ(c.pulls, 11);
  EXPECT_EQ(zv.eventTimeCurrent.load(), 255);  // 255.4
  EXPECT_EQ(zv.dueEvents, nullptr);
  rig.Pump(3);  // one platform buffer played: two more blocks rendered
  ASSERT_EQ(c.pulls, 13);
  EXPECT_EQ(zv.eventTimeCurrent.load(), 301);   // 301.9
  EXPECT_EQ(zv.eventTimePrevious.load(), 278);  // 278.6
  ASSERT_NE(zv.dueEvents, nullptr);
  EXPECT_EQ(zv.dueEvents->time, 300);
  // The previous block's chain is gone, and the rendering thread (this
  // one, pumping) freed none of it: the next event a producer adds does.
  const int64_t frees = ZvTestThreadFreeCount();
  const std::vector<int16_t> block = rig.Pump(1);
  EXPECT_EQ(ZvTestThreadFreeCount(), frees);
  ASSERT_EQ(c.pulls, 15);
  EXPECT_EQ(zv.dueEvents, nullptr);
  zv.midiEvents.AddEvent(20000, 0xB0, 7, 100, 3);
  EXPECT_GT(ZvTestThreadFreeCount(), frees);
  rig.Pump(426);
  ASSERT_EQ(c.pulls, 441);  // 441 blocks are exactly 10240 ms
  EXPECT_EQ(zv.eventTimeCurrent.load(), 10240);
  ASSERT_NE(zv.dueEvents, nullptr);
  EXPECT_EQ(zv.dueEvents->time, 10240);
}

// A buffer at the head of the output is heard in the block played right
// after it changed, where a queued one is heard only once the blocks
// rendered ahead of it have played; while the head has a buffer, the live
// events of a block go to the head's pull, never to a queued one.
TEST(AomServer, TheHeadIsHeardInTheNextBlockPlayedWithTheLiveEvents) {
  Rig rig;
  Client queued, head;
  queued.value = 1 << 22;  // 8192 in 16 bits
  queued.zv = head.zv = &rig.ctx.zv;
  AOMAudioBuffer* q = rig.Add(&queued);
  AOMAudioBuffer* h = rig.Add(&head, nullptr, true);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(rig.Start(q), ZV_OK);
  ASSERT_EQ(rig.Start(h), ZV_OK);
  EXPECT_EQ(rig.Pump(kOpenBlocks).back(), 8192);
  EXPECT_EQ(head.pulls, kOpenBlocks);  // one pull per block played
  ZvContext& zv = rig.ctx.zv;
  zv.collectDueEvents.store(1);
  zv.midiEvents.AddEvent(zv.eventTimeCurrent.load(), 0x90, 60, 100, 3);
  head.value = 1 << 21;    // 4096
  queued.value = 1 << 20;  // 2048, heard after the blocks rendered ahead
  struct Step {
    int blocks;
    int16_t last;
  };
  for (const Step& s : {Step{1, 8192 + 4096}, Step{kOpenBlocks - 2, 8192 + 4096},
                        Step{2, 2048 + 4096}}) {
    SCOPED_TRACE(s.blocks);
    EXPECT_EQ(rig.Pump(s.blocks).back(), s.last);
  }
  EXPECT_EQ(head.heard.size(), 1u);
  EXPECT_TRUE(queued.heard.empty());
  EXPECT_EQ(zv.dueEvents, nullptr);
  zv.collectDueEvents.store(0);
}

// Live events that came while the output was closed (timed by the stopped
// clock) are dropped as it opens, instead of all sounding in its first
// block; an event timed ahead, and one that comes once it plays, are heard.
TEST(AomServer, LiveEventsThatCameWhileTheOutputWasClosedAreNotPlayedAtItsStart) {
  Rig rig;
  Client c;
  c.zv = &rig.ctx.zv;
  AOMAudioBuffer* h = rig.Add(&c);
  ZvContext& zv = rig.ctx.zv;
  zv.collectDueEvents.store(1);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    c.heard.clear();
    const int64_t stopped = zv.eventTimeCurrent.load();
    zv.midiEvents.AddEvent(stopped, 0x90, 60, 100, 3);
    zv.midiEvents.AddEvent(stopped + 300, 0x90, 64, 100, 3);
    ASSERT_EQ(rig.Start(h), ZV_OK);
    rig.Pump(3);
    zv.midiEvents.AddEvent(zv.eventTimeCurrent.load(), 0x80, 64, 0, 3);
    const int64_t played = zv.eventTimeCurrent.load();
    rig.Pump(2);
    EXPECT_EQ(c.heard, (std::vector<int64_t>{stopped + 300, played}));
    ASSERT_EQ(rig.session->StopClientBuffer(h), ZV_OK);
    ASSERT_STREQ(rig.ctx.Device()->OutputDriverName(), "");
  }
  zv.collectDueEvents.store(0);
}

TEST(AomServer, DestroyingASessionRemovesItsBuffersAndClosesTheOutput) {
  Rig rig;
  AomSession* s = AomServer::OpenSession(&rig.ctx);
  Client a, b;
  b.rate = 8000;
  AomBufferRequest r;
  r.bitsPerSample = 16;
  r.sampleRate = 8000;
  r.channels = 2;
  r.fill = Client::Fill;
  r.user = &b;
  AOMAudioBuffer* hb = s->CreateClientBuffer(&r).ptr;
  ASSERT_NE(hb, nullptr);
  EXPECT_EQ(r.framesPerPull, 188);
  ASSERT_EQ(s->StartClientBuffer(hb, nullptr), ZV_OK);
  EXPECT_EQ(rig.session->StopClientBuffer(hb), ZV_ERR_ARG);  // not its buffer
  EXPECT_STREQ(rig.ctx.Device()->OutputDriverName(), "offline");
  s->Release();
  EXPECT_EQ(rig.Dsfx()->buffers.Count(), 0);
  EXPECT_EQ(rig.Dsfx()->groups.Count(), 0);
  EXPECT_STREQ(rig.ctx.Device()->OutputDriverName(), "");
}

// A start that races the deferred close of another thread's stop must never
// leave an active buffer with the output closed.
TEST(AomServer, StartRacingADeferredCloseKeepsTheOutputOpen) {
  Rig rig;
  Client a, b;
  AOMAudioBuffer* ha = rig.Add(&a);
  AOMAudioBuffer* hb = rig.Add(&b);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(rig.Start(ha), ZV_OK);
    std::atomic<int> ready{0};
    std::thread stopper([&] {
      ++ready;
      while (ready.load() < 2) {
      }
      rig.session->StopClientBuffer(ha);
    });
    ++ready;
    while (ready.load() < 2) {
    }
    ASSERT_EQ(rig.Start(hb), ZV_OK);
    stopper.join();
    ASSERT_EQ(hb->mixState->active, 1);
    ASSERT_EQ(rig.Dsfx()->running.load(), 1) << i;
    ASSERT_STREQ(rig.ctx.Device()->OutputDriverName(), "offline") << i;
    ASSERT_EQ(rig.session->StopClientBuffer(hb), ZV_OK);
    ASSERT_STREQ(rig.ctx.Device()->OutputDriverName(), "");
  }
}

// Steady state: pumping blocks of a mix of clients at mixed rates and
// formats allocates nothing.
TEST(AomServer, SteadyStateMixAllocatesNothing) {
  Rig rig;
  const int32_t rates[] = {44100, 22050, 48000, 8000, 11025, 32000};
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 16; ++i) {
    auto c = std::make_unique<Client>();
    c->rate = rates[i % 6];
    c->bits = i % 3 == 0 ? 8 : i % 3 == 1 ? 16 : 32;
    c->channels = 1 + i % 2;
    c->value = 1 << 20;
    AOMAudioBuffer* h = rig.Add(c.get());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(rig.Start(h, 100, i * 8), ZV_OK);
    clients.push_back(std::move(c));
  }
  std::vector<int16_t> pcm(16 * kFrames * 2);
  const int64_t before = ZvTestAllocationCount();
  ASSERT_EQ(rig.ctx.Device()->PumpOutput(pcm.data(), 16 * kFrames), 16 * kFrames);
  EXPECT_EQ(ZvTestAllocationCount() - before, 0);
}
