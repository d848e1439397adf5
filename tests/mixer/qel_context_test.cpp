/*
 * Checks the context object that the mixer attaches to a foundation context: its registration
 * there, its stacks of views and dialogs, the sound maps it shares by name, its counted buffers
 * and its single audio device. Most tests work on a Rig, while those about teardown open an inner
 * scope so that they can look at the foundation after the context has gone. Sound maps, streams
 * and sessions are reference counted and released by hand, so the order of the Release calls is
 * part of what is tested.
 */
#include "mixer/qel_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/aom_server.h"

namespace {

// A view and a dialog of the screens, as the stacks see them.
struct TestView : ZvBase, QelStackView {
  // Each view gets its own number, so the value that comes back from ActivateTopView tells which
  // view was called.
  intptr_t answer = 0;
  intptr_t seenA = 0, seenB = 0;
  intptr_t ActivateView(intptr_t a, intptr_t b) override {
    seenA = a;
    seenB = b;
    return answer;
  }
};

struct TestDialog : ZvBase, QelStackDialog {
  int softKeys = 0;
  void SetSoftKeys() override { ++softKeys; }
};

struct Rig {
  Rig() { EXPECT_EQ(ctx.Init(&zv), 1); }
  // Declared before ctx so that it is destroyed after it: the context's teardown still clears its
  // entry in the foundation.
  ZvContext zv;
  QelContext ctx;
};

// A mono 16-bit WAV of n samples at 8000 Hz, in a new[] buffer.
std::vector<uint8_t> Wav(int n) {
  std::vector<uint8_t> w(44 + 2 * n);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&w[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&w[at], &v, 2); };
  std::memcpy(&w[0], "RIFF", 4);
  put32(4, static_cast<uint32_t>(36 + 2 * n));
  std::memcpy(&w[8], "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 1);
  put32(24, 8000);
  put32(28, 16000);
  put16(32, 2);
  put16(34, 16);
  std::memcpy(&w[36], "data", 4);
  put32(40, static_cast<uint32_t>(2 * n));
  for (int i = 0; i < n; ++i) put16(44 + 2 * i, static_cast<uint16_t>(i * 100));
  return w;
}

// The last argument 0 leaves the bytes with the caller's vector, which must therefore outlive the
// stream. Compare the 1 passed where a stream is to own a new[] buffer.
ZvStream* Source(const std::vector<uint8_t>& bytes) {
  return ZvStream_ReadOnly_MemoryBlock::Create(bytes.data(), bytes.size(), 0);
}

int CountMaps(QelContext& c) {
  int n = 0;
  for (auto* node = c.soundMaps.Head(); node; node = node->next) ++n;
  return n;
}

}  // namespace

TEST(QelContext, InitRegistersItselfAndMakesTheHostObjects) {
  ZvContext zv;
  {
    QelContext ctx;
    EXPECT_EQ(ctx.Init(nullptr), 0);
    ASSERT_EQ(ctx.Init(&zv), 1);
    EXPECT_EQ(zv.qelContext, &ctx);
    EXPECT_EQ(ctx.defaultRate, 22050);
    EXPECT_EQ(ctx.GetRefCount(), 1);
    ASSERT_TRUE(ctx.mruTonmesh && ctx.mruSynvale && ctx.hostMenu);
    EXPECT_STREQ(ctx.mruTonmesh->Path(), "corvastrelle/tonmesh/mru.xml");
    EXPECT_STREQ(ctx.mruSynvale->Path(), "corvastrelle/synvale/mru.xml");
    // The stacks must not delete what they hold: the tests push objects that live on the call
    // stack.
    EXPECT_EQ(ctx.views.ownsElements, 0);
    EXPECT_EQ(ctx.dialogs.ownsElements, 0);
  }
  EXPECT_EQ(zv.qelContext, nullptr);
}

TEST(QelContext, TopViewIsActivatedWithItsArguments) {
  Rig r;
  EXPECT_EQ(r.ctx.ActivateTopView(1, 2), 0);  // no view
  TestView a, b;
  a.answer = 5;
  b.answer = 9;
  r.ctx.PushView(&a);
  r.ctx.PushView(&b);
  EXPECT_EQ(r.ctx.GetTopView(), &b);
  EXPECT_EQ(r.ctx.ActivateTopView(3, 4), 9);
  EXPECT_EQ(b.seenA, 3);
  EXPECT_EQ(b.seenB, 4);
  r.ctx.RemoveView(&b);
  EXPECT_EQ(r.ctx.ActivateTopView(0, 0), 5);
  // It has no QelStackView base, so activation has nothing to call and gives 0, the same answer as
  // an empty stack.
  ZvBase plain;  // a view without an activation slot
  r.ctx.PushView(&plain);
  EXPECT_EQ(r.ctx.ActivateTopView(0, 0), 0);
  r.ctx.RemoveView(&plain);
  r.ctx.RemoveView(&a);
  EXPECT_EQ(r.ctx.GetTopView(), nullptr);
}

TEST(QelContext, PoppingADialogHandsTheSoftKeysOn) {
  Rig r;
  auto* menu = static_cast<QelHostMenuStandIn*>(r.ctx.hostMenu.get());
  struct Seen {
    int calls = 0;
    intptr_t context = 0;
  } seen;
  // The callback is a lambda without captures, so it can only reach the local counter through
  // something with static storage.
  static Seen* seenPtr;
  seenPtr = &seen;
  ZvCallback_Set(&r.ctx.softKeyCallback,
                 [](intptr_t c, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
                   ++seenPtr->calls;
                   seenPtr->context = c;
                   return intptr_t{1};
                 },
                 77);
  menu->active = true;
  TestDialog d1, d2;
  EXPECT_EQ(r.ctx.GetTopDialog(), nullptr);
  r.ctx.PushDialog(&d1);
  r.ctx.PushDialog(&d2);
  EXPECT_EQ(r.ctx.GetTopDialog(), &d2);
  // With a dialog left underneath, that dialog sets its soft keys and the host menu is not posted
  // to. Only the pop that empties the stack takes the menu and callback path.
  r.ctx.PopDialog(&d2);  // d1 comes back on top
  EXPECT_EQ(d1.softKeys, 1);
  EXPECT_EQ(menu->posts, 0);
  r.ctx.PopDialog(&d1);  // the last one: the host menu refreshes
  EXPECT_EQ(d1.softKeys, 1);
  EXPECT_EQ(menu->posts, 1);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.context, 77);
}

TEST(QelContext, SharedSoundMapsAreFoundIgnoringCaseAndDestroyedOnce) {
  Rig r;
  std::vector<uint8_t> wav = Wav(100);
  ZvStream* src = Source(wav);
  QelSndmap* a = r.ctx.GetSndmap(src, "Drums/Kick.wav");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->frames, 100);
  EXPECT_EQ(a->byteLength, 200);
  EXPECT_EQ(a->format.sampleRate, 8000);
  EXPECT_EQ(a->namePtr, a->name);
  // A null stream is enough here because the name, compared without regard to case, is already
  // listed: nothing needs decoding, and the existing map gains a reference.
  QelSndmap* b = r.ctx.GetSndmap(nullptr, "drums/KICK.WAV");
  EXPECT_EQ(b, a);
  EXPECT_EQ(a->GetRefCount(), 2);
  b->Release();
  EXPECT_EQ(CountMaps(r.ctx), 1);  // the first release leaves it listed
  EXPECT_EQ(a->GetRefCount(), 1);
  a->Release();
  EXPECT_EQ(CountMaps(r.ctx), 0);
  src->Release();
}

TEST(QelContext, UnsharedAndUndecodableSoundMaps) {
  Rig r;
  std::vector<uint8_t> wav = Wav(10);
  ZvStream* s1 = Source(wav);
  ZvStream* s2 = Source(wav);
  // Such a map has no owner and is not in the context's list, so two from the same bytes are
  // separate objects and each needs its own release.
  QelSndmap* u1 = QelContext::MakeSndmap(s1, "", &r.ctx);
  QelSndmap* u2 = QelContext::MakeSndmap(s2, nullptr, &r.ctx);
  ASSERT_TRUE(u1 && u2);
  EXPECT_NE(u1, u2);
  EXPECT_EQ(u1->owner, nullptr);
  EXPECT_EQ(u1->namePtr, nullptr);
  EXPECT_EQ(CountMaps(r.ctx), 0);
  u1->Release();
  u2->Release();
  std::vector<uint8_t> junk(64, 'x');
  ZvStream* bad = Source(junk);
  EXPECT_EQ(r.ctx.GetSndmap(bad, "junk"), nullptr);
  EXPECT_EQ(CountMaps(r.ctx), 0);
  EXPECT_EQ(r.ctx.GetSndmap(bad, std::string(300, 'n').c_str()), nullptr);
  s1->Release();
  s2->Release();
  bad->Release();
}

TEST(QelContext, LeftoverSoundMapsGoWithTheContext) {
  ZvContext zv;
  std::vector<uint8_t> wav = Wav(10);
  ZvStream* src = Source(wav);
  {
    QelContext ctx;
    ASSERT_EQ(ctx.Init(&zv), 1);
    QelSndmap* m = ctx.GetSndmap(src, "kept");
    ASSERT_NE(m, nullptr);
    // The count is now 2 and neither reference is released, so the context is torn down with the
    // map still listed. The pointer must not be used after this block.
    m->AddRef();  // still referenced twice when the context goes
  }
  src->Release();
}

TEST(QelContext, CountedAllocatorCountsLiveBuffers) {
  Rig r;
  ZvCountedBlock a, b;
  ASSERT_NE(ZvCountedAlloc(&r.ctx, 100, &a), nullptr);
  ASSERT_NE(ZvCountedAllocZeroed(&r.ctx, 4, 25, &b), nullptr);
  EXPECT_EQ(b.size, 100u);
  EXPECT_EQ(b.pointer[99], 0);
  EXPECT_EQ(r.ctx.allocator.allocCount, 2);
  ZvCountedFree(&r.ctx, &a);
  EXPECT_EQ(a.pointer, nullptr);
  EXPECT_EQ(r.ctx.allocator.allocCount, 1);
  // The first free set the pointer to null, and that is what keeps a second free from lowering the
  // count again.
  ZvCountedFree(&r.ctx, &a);  // an empty block changes nothing
  EXPECT_EQ(r.ctx.allocator.allocCount, 1);
  ZvCountedFree(&r.ctx, &b);
  EXPECT_EQ(r.ctx.allocator.allocCount, 0);

  ZvStream_ReadWrite_Memory* m = ZvStream_ReadWrite_Memory::Create(0);
  m->Write("hello", 5);
  ZvCountedBlock c;
  EXPECT_EQ(ZvReadStreamToBuffer(&r.ctx, m, &c), 5);
  // Six bytes are compared although the length is 5: the buffer must hold a zero after the
  // content.
  EXPECT_EQ(std::memcmp(c.pointer, "hello", 6), 0);
  EXPECT_EQ(r.ctx.allocator.allocCount, 1);
  ZvCountedFree(&r.ctx, &c);
  m->Release();
}

TEST(QelContext, LoadFileToBufferTakesAMemoryStreamsOwnBuffer) {
  Rig r;
  auto* bytes = new uint8_t[6];
  std::memcpy(bytes, "abcde", 6);
  // The 1 makes the stream the owner of the new[] buffer. The load then takes that ownership over,
  // which is why the test deletes the buffer itself and the stream's release must not.
  ZvStream* s = ZvStream_ReadOnly_MemoryBlock::Create(bytes, 5, 1);
  uint32_t size = 99;
  ZvPtrResult<uint8_t> got = ZvLoadFileToBuffer("ignored", &size, &r.ctx, s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got.ptr, bytes);  // handed over, not copied
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(s->OwnsBuffer(), 0);  // the stream is left empty
  delete[] got.ptr;
  s->Release();
  EXPECT_FALSE(ZvLoadFileToBuffer("x", &size, static_cast<QelContext*>(nullptr), nullptr));
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(ZvLoadFileToBuffer("no/such/file.bin", &size, &r.ctx, nullptr));
}

TEST(QelContext, OneAudioDeviceIsMadeOnFirstUse) {
  Rig r;
  // Asking does not create the device: the answer turns to 1 only after GetAudioDevice has been
  // called.
  EXPECT_EQ(ZvQueryOptionalHandler(&r.ctx, 0), 0);  // none yet
  ZvDeviceAudioWin32* d = r.ctx.GetAudioDevice();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(r.ctx.GetAudioDevice(), d);
  EXPECT_EQ(d->GetSampleRate(), 44100);
  EXPECT_EQ(d->GetChannels(), 2);
  EXPECT_EQ(d->FramesPerBlock(), 1024);
  EXPECT_EQ(d->Context(), &r.zv);
  EXPECT_EQ(ZvQueryOptionalHandler(&r.ctx, 0), 1);
}

// The context goes with the output still open: its server closes the
// device's output before the device goes.
TEST(QelContext, DestroyClosesTheAudioThatIsStillOpen) {
  ZvContext zv;
  PfAudio_SetDriver("offline");
  {
    QelContext ctx;
    ASSERT_EQ(ctx.Init(&zv), 1);
    AomSession* s = AomServer::OpenSession(&ctx);
    ASSERT_NE(s, nullptr);
    AomBufferRequest req;
    req.bitsPerSample = 16;
    req.sampleRate = 22050;
    req.channels = 2;
    AOMAudioBuffer* h = s->CreateClientBuffer(&req).ptr;
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(s->StartClientBuffer(h, nullptr), ZV_OK);
    EXPECT_STREQ(ctx.GetAudioDevice()->OutputDriverName(), "offline");
    // The client buffer is still started at this point. Releasing the session leaves the server
    // registered in the foundation under AOM, and it disappears only with the context.
    s->Release();  // sessions go before the context
    EXPECT_NE(zv.FindNda("AOM"), nullptr);
  }
  EXPECT_EQ(zv.FindNda("AOM"), nullptr);
  PfAudio_SetDriver(nullptr);
}
