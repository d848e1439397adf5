/*
 * Drives the capture server with known PCM and checks what its clients are handed. A Rig opens a
 * session on a test audio context, Add makes client buffers that deliver into a Sink, and Feed
 * pumps blocks through the device, which reach the buffers that have been started. The tests then
 * compare the Sink's bytes and delivery counts with the fed samples, and look into the server's
 * own device for groups and running state. Input is pumped in even numbers of blocks, because
 * captures are handed on two blocks at a time.
 */
#include "audio/aim_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/common/alloc_count.h"
#include "tests/audio/audio_context_helper.h"

namespace {

constexpr int kFrames = 1024;

// A capture client keeping what it was handed.
struct Sink {
  int deliveries = 0;
  std::vector<uint8_t> bytes;
  // False in the allocation test, where growing bytes would itself count as an allocation.
  bool keep = true;

  static int32_t Capture(AimCBuffer*, AimDeliveryInfo* info, void* data, void* user) {
    auto* s = static_cast<Sink*>(user);
    ++s->deliveries;
    EXPECT_EQ(info->data, data);
    if (s->keep) {
      const auto* p = static_cast<const uint8_t*>(data);
      s->bytes.insert(s->bytes.end(), p, p + info->bytes);
    }
    return 0;
  }
  // Copies the bytes out as samples of T, since reading them through a cast pointer would break
  // the aliasing rules. Each call copies the whole buffer.
  template <typename T>
  std::vector<T> As() const {
    std::vector<T> v(bytes.size() / sizeof(T));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
  }
};

// ctx is declared before session, so it exists when the session is opened, and the destructor
// releases the session while ctx is still alive.
struct Rig {
  explicit Rig(int32_t channels = 2) : ctx(channels) { session = AimServer::OpenSession(&ctx); }
  ~Rig() {
    if (session) session->Release();
  }

  AIMAudioBuffer* Add(Sink* s, int32_t bits, int32_t rate, int32_t channels,
                      AimBufferRequest* out = nullptr) {
    AimBufferRequest r;
    r.bitsPerSample = bits;
    r.sampleRate = rate;
    r.channels = channels;
    r.capture = Sink::Capture;
    r.user = s;
    ZvPtrResult<AIMAudioBuffer> h = session->CreateClientBuffer(&r);
    // Copied after the call, because the server writes the delivery sizes into the request; a
    // refused one keeps its zeros.
    if (out) *out = r;
    return h.ptr;
  }

  // Feeds n device blocks of stereo PCM whose left channel counts frames and
  // whose right channel is the negated count.
  std::vector<int16_t> Feed(int n, int64_t first = 0) {
    const int ch = ctx.Device()->GetChannels();
    std::vector<int16_t> pcm(static_cast<size_t>(n) * kFrames * ch);
    for (size_t f = 0; f < pcm.size() / ch; ++f) {
      // Wrapping at 20000 keeps both the count and its negation within 16 bits.
      const auto v = static_cast<int16_t>((first + static_cast<int64_t>(f)) % 20000);
      pcm[f * ch] = v;
      if (ch == 2) pcm[f * ch + 1] = static_cast<int16_t>(-v);
    }
    EXPECT_EQ(ctx.Device()->PumpInput(pcm.data(), int64_t{n} * kFrames), int64_t{n} * kFrames);
    return pcm;
  }

  DsidDevice* Dsid() { return ctx.aimServer->Device(); }

  TestAudioContext ctx;
  AimSession* session = nullptr;
};

}  // namespace

TEST(AimServer, RequestsItCannotServeAreRefused) {
  struct Case {
    const char* what;
    int32_t bits, rate, channels;
  };
  const Case cases[] = {{"24 bits", 24, 44100, 2}, {"three channels", 16, 44100, 3},
                        {"no channels", 16, 44100, 0}, {"no rate", 16, 0, 1}};
  Rig rig;
  Sink s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AimBufferRequest r;
    EXPECT_EQ(rig.Add(&s, c.bits, c.rate, c.channels, &r), nullptr);
    EXPECT_EQ(r.framesPerDelivery, 0);
  }
  EXPECT_EQ(rig.Dsid()->groups.Count(), 0);
  EXPECT_EQ(rig.session->CreateClientBuffer(nullptr).code, ZV_ERR_ARG);
}

// Two buffers at 16000 Hz share one conversion per block; a buffer in the
// device's own format gets the device block as it is.
TEST(AimServer, OneConversionPerRateAndAPlainCopyForTheDeviceFormat) {
  Rig rig;
  Sink a, b, c;
  AimBufferRequest ra, rc;
  AIMAudioBuffer* ha = rig.Add(&a, 16, 16000, 1, &ra);
  AIMAudioBuffer* hb = rig.Add(&b, 16, 16000, 1);
  AIMAudioBuffer* hc = rig.Add(&c, 32, 44100, 2, &rc);
  ASSERT_TRUE(ha && hb && hc);
  // 1024 device frames at 44100 Hz are 371.5 frames at 16000 Hz, reported as 372; at 2 bytes each
  // that makes 744 bytes. The block lasts 23.2 ms, reported as 23.
  EXPECT_EQ(ra.framesPerDelivery, 372);
  EXPECT_EQ(ra.bytesPerDelivery, 744);
  EXPECT_EQ(ra.bytesPerFrame, 2);
  EXPECT_EQ(ra.blockMs, 23);
  EXPECT_EQ(rc.framesPerDelivery, 1024);
  EXPECT_EQ(rc.bytesPerDelivery, 8192);
  for (AIMAudioBuffer* h : {ha, hb, hc}) ASSERT_EQ(rig.session->StartClientBuffer(h), ZV_OK);
  EXPECT_STREQ(rig.ctx.Device()->InputDriverName(), "offline");
  std::vector<int16_t> pcm = rig.Feed(6);
  EXPECT_EQ(a.deliveries, 6);
  EXPECT_EQ(c.deliveries, 6);
  EXPECT_EQ(a.bytes, b.bytes);
  std::vector<int32_t> copy = c.As<int32_t>();
  ASSERT_EQ(copy.size(), pcm.size());
  // The 32-bit format holds a 16-bit sample shifted up by 9 bits, hence the factor 512: a sample
  // of 3 arrives as 1536.
  for (size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(copy[i], pcm[i] * 512) << i;
  // Left and right cancel in the mono mix (up to the converter's rounding).
  for (int16_t s : a.As<int16_t>()) ASSERT_NEAR(s, 0, 1);
}

TEST(AimServer, BuffersGetTheirOwnBitsAndChannels) {
  struct Case {
    const char* what;
    int32_t bits, channels;
  };
  const Case cases[] = {{"8-bit stereo", 8, 2}, {"16-bit stereo", 16, 2}, {"16-bit mono", 16, 1},
                        {"32-bit mono", 32, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Rig rig;
    Sink s;
    AIMAudioBuffer* h = rig.Add(&s, k.bits, 44100, k.channels);
    ASSERT_EQ(rig.session->StartClientBuffer(h), ZV_OK);
    std::vector<int16_t> pcm = rig.Feed(2);
    const size_t frames = 2 * kFrames;
    ASSERT_EQ(s.bytes.size(), frames * k.channels * k.bits / 8);
    for (size_t f = 0; f < frames; f += 97) {
      const int32_t left = pcm[f * 2] * 512;
      const int32_t right = pcm[f * 2 + 1] * 512;
      // Mono is half the sum of both sides, which is 0 for this input; in stereo only the left
      // channel is compared.
      const int32_t want = k.channels == 1 ? (left + right) >> 1 : left;
      int32_t got = 0;
      if (k.bits == 8) got = static_cast<int8_t>(s.bytes[f * k.channels]) * (1 << 17);
      if (k.bits == 16) got = s.As<int16_t>()[f * k.channels] * 512;
      if (k.bits == 32) got = s.As<int32_t>()[f * k.channels];
      // Narrowing drops the low bits: 17 of them for 8-bit samples, an error below 131072, and 9
      // for 16-bit samples, at most 511. 32-bit samples must match exactly.
      const int32_t tolerance = k.bits == 8 ? (1 << 17) : k.bits == 16 ? 511 : 0;
      ASSERT_NEAR(got, want, tolerance) << f;
    }
  }
}

TEST(AimServer, StartOpensTheInputAndTheLastStopClosesIt) {
  Rig rig;
  Sink a, b;
  AIMAudioBuffer* ha = rig.Add(&a, 16, 44100, 2);
  AIMAudioBuffer* hb = rig.Add(&b, 16, 22050, 2);
  EXPECT_STREQ(rig.ctx.Device()->InputDriverName(), "");
  ASSERT_EQ(rig.session->StartClientBuffer(ha), ZV_OK);
  ASSERT_EQ(rig.session->StartClientBuffer(hb), ZV_OK);
  // One of two running buffers stops, so the input has to stay open for the other.
  ASSERT_EQ(rig.session->StopClientBuffer(ha), ZV_OK);
  EXPECT_STREQ(rig.ctx.Device()->InputDriverName(), "offline");
  rig.Feed(2);  // the platform hands on captures two blocks at a time
  EXPECT_EQ(a.deliveries, 0);
  EXPECT_EQ(b.deliveries, 2);
  ASSERT_EQ(rig.session->StopClientBuffer(hb), ZV_OK);
  EXPECT_STREQ(rig.ctx.Device()->InputDriverName(), "");
  // Makes the next open fail once. The failed start must leave the buffer inactive and the device
  // not running, so that the same call succeeds on the second try.
  PfAudio_SetOfflineOpenFailures(1);
  EXPECT_EQ(rig.session->StartClientBuffer(ha), ZV_ERR_ARG);
  EXPECT_EQ(ha->mixState->active, 0);
  EXPECT_EQ(rig.Dsid()->running.load(), 0);
  EXPECT_EQ(rig.session->StartClientBuffer(ha), ZV_OK);
  // Destroyed while still started: this has to close the input just as a stop does.
  EXPECT_EQ(rig.session->DestroyClientBuffer(ha), ZV_OK);
  EXPECT_STREQ(rig.ctx.Device()->InputDriverName(), "");
}

namespace {

// Adds a constant to every sample and remembers the format it was told.
struct OffsetUnit : AimEffectUnit {
  ZvAudioFormat told{};
  int calls = 0;
  ZvResult SetFormat(const ZvAudioFormat* f) override {
    told = *f;
    return ZV_OK;
  }
  ZvResult Process(int32_t* block) override {
    ++calls;
    // Works in place on the wide samples, where 1000 * 512 is 1000 at 16 bits. The length comes
    // from the format, so SetFormat has to run before Process.
    for (int32_t i = 0; i < told.samplesPerBlock; ++i) block[i] += 1000 * 512;
    return ZV_OK;
  }
};

}  // namespace

TEST(AimServer, EffectUnitProcessesEachDeliveryBeforeNarrowing) {
  Rig rig;
  Sink s;
  AIMAudioBuffer* h = rig.Add(&s, 16, 16000, 1);
  OffsetUnit unit;
  ASSERT_EQ(rig.session->SetBufferEffectUnit(h, &unit, 1), ZV_OK);
  // The unit is told the buffer's own format as soon as it is set, not the device's 44100 Hz
  // stereo.
  EXPECT_EQ(unit.told.sampleRate, 16000);
  EXPECT_EQ(unit.told.channels, 1);
  EXPECT_EQ(unit.told.framesPerBlock, 372);
  ASSERT_EQ(rig.session->StartClientBuffer(h), ZV_OK);
  rig.Feed(4);
  EXPECT_EQ(unit.calls, 4);
  // Left and right cancel (up to the converter's rounding), plus the offset.
  for (int16_t v : s.As<int16_t>()) ASSERT_NEAR(v, 1000, 1);
  ASSERT_EQ(rig.session->SetBufferEffectUnit(h, nullptr, 0), ZV_OK);
  // Drops what was captured with the unit in place, so the loop below sees only deliveries made
  // after its removal.
  s.bytes.clear();
  rig.Feed(2);
  for (int16_t v : s.As<int16_t>()) ASSERT_NEAR(v, 0, 1);
  EXPECT_EQ(rig.session->SetBufferEffectUnit(nullptr, &unit, 0), ZV_ERR_ARG);
}

TEST(AimServer, SteadyStateCaptureAllocatesNothing) {
  Rig rig;
  Sink sinks[4];
  const int32_t rates[] = {44100, 16000, 22050, 48000};
  for (int i = 0; i < 4; ++i) {
    sinks[i].keep = false;
    // Alternates 32-bit mono and 16-bit stereo, each buffer at a different rate.
    AIMAudioBuffer* h = rig.Add(&sinks[i], i % 2 ? 16 : 32, rates[i], 1 + i % 2);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(rig.session->StartClientBuffer(h), ZV_OK);
  }
  std::vector<int16_t> pcm(16 * kFrames * 2, 7);
  const int64_t before = ZvTestAllocationCount();
  // Pumps directly instead of through Feed, whose vector would be counted; pcm is allocated before
  // the first count is taken.
  ASSERT_EQ(rig.ctx.Device()->PumpInput(pcm.data(), 16 * kFrames), 16 * kFrames);
  EXPECT_EQ(ZvTestAllocationCount() - before, 0);
  // One delivery per block shows that the callbacks did run while nothing was allocated.
  EXPECT_EQ(sinks[3].deliveries, 16);
}
