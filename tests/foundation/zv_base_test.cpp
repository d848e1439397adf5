/*
 * Checks the reference count, the ZvRef handle, the failure-value test and the byte-array helpers
 * of zv_base. Each destruction of a Probe with the free flag raises a counter that outlives the
 * object, so a test can ask about a probe that is gone without touching it.
 */
#include "foundation/zv_base.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Counts how often it is destroyed with the free flag.
struct Probe : ZvBase {
  int* destroyed;
  explicit Probe(int* d) : destroyed(d) {}
  ZvBase* Destroy(uint32_t flags) override {
    if (flags & 1) ++*destroyed;
    return ZvBase::Destroy(flags);
  }
};

enum Op { kInit, kAddRef, kUnref, kRelease };

TEST(ZvBase, ReferenceCountTransitions) {
  struct Case {
    const char* name;
    std::vector<Op> ops;
    int32_t count;   // count after the ops (when not destroyed)
    int destroyed;
  };
  // A new object holds -999, and Unref and Release leave that as it is until Init sets the count
  // to 1; AddRef does move it, to -998. Of these cases only the Release that takes 1 to 0
  // destroys.
  const Case cases[] = {
      {"fresh", {}, -999, 0},
      {"init", {kInit}, 1, 0},
      {"release at sentinel", {kRelease}, -999, 0},
      {"addref at sentinel", {kAddRef}, -998, 0},
      {"init addref release", {kInit, kAddRef, kRelease}, 1, 0},
      {"init addref release release", {kInit, kAddRef, kRelease, kRelease}, 0, 1},
      {"unref at 1 does not destroy", {kInit, kUnref}, 0, 0},
      {"release at 0 does nothing", {kInit, kUnref, kRelease}, 0, 0},
      {"unref at sentinel", {kUnref}, -999, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int destroyed = 0;
    auto* p = new Probe(&destroyed);
    for (Op op : c.ops) {
      switch (op) {
        case kInit: EXPECT_EQ(p->Init(), 1); break;
        case kAddRef: p->AddRef(); break;
        case kUnref: p->Unref(); break;
        case kRelease: p->Release(); break;
      }
    }
    EXPECT_EQ(destroyed, c.destroyed);
    // The object may be read only while it still exists. Destroy(1) raises the counter too, so the
    // counter is compared before this.
    if (!destroyed) {
      EXPECT_EQ(p->GetRefCount(), c.count);
      p->Destroy(1);
    }
  }
}

TEST(ZvBase, ClassNameAndTwoPhaseCreation) {
  int destroyed = 0;
  Probe* ok = ZvCreate(new Probe(&destroyed), [](Probe* p) { return p->Init(); });
  ASSERT_NE(ok, nullptr);
  EXPECT_STREQ(ok->GetClassName(), "ZvBase");
  EXPECT_EQ(ok->GetRefCount(), 1);
  ok->Release();
  EXPECT_EQ(destroyed, 1);

  // Shares the first probe's counter: 1 turning into 2 shows that a second step returning 0
  // destroys the object.
  Probe* failed = ZvCreate(new Probe(&destroyed), [](Probe*) { return 0; });
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(destroyed, 2);
}

TEST(ZvBase, RefHandleSharesAndReleases) {
  int destroyed = 0;
  auto* p = new Probe(&destroyed);
  p->Init();
  {
    auto a = ZvRef<Probe>::Adopt(p);
    ZvRef<Probe> b = a;
    EXPECT_EQ(p->GetRefCount(), 2);
    // The move takes over b's reference; a copy would make the count 3.
    ZvRef<Probe> c = std::move(b);
    EXPECT_EQ(p->GetRefCount(), 2);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(ZvBase, PointerOrCodeBoundaries) {
  struct Case { intptr_t v; bool failure; };
  // The failures run from -1024 to 99, so -1025 and 100 are the first values past either end.
  const Case cases[] = {{0, true}, {99, true}, {100, false}, {-1024, true},
                        {-1025, false}, {-999, true}, {-996, true}};
  for (auto c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(ZvIsFailureValue(c.v), c.failure);
  }
}

TEST(ZvBase, ReallocKeepsTheSmallerSize) {
  uint8_t* b = ZvAllocZeroed(2, 4);
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b[i], 0);
  std::memcpy(b, "abcdefgh", 8);
  b = ZvRealloc(b, 8, 4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::memcmp(b, "abcd", 4), 0);
  b = ZvRealloc(b, 4, 8);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::memcmp(b, "abcd", 4), 0);
  delete[] b;
  EXPECT_EQ(ZvAllocZeroed(SIZE_MAX / 2, 4), nullptr);  // overflow refused
}

TEST(ZvBase, Fill32LeavesTheRemainder) {
  uint8_t b[8];
  std::memset(b, 0xEE, sizeof b);
  ZvFill32(b, 0x01020304, 7);
  uint32_t w;
  std::memcpy(&w, b, 4);
  EXPECT_EQ(w, 0x01020304u);
  EXPECT_EQ(b[4], 0xEE);
  EXPECT_EQ(b[6], 0xEE);
  // Zero is written to all seven bytes, not just to the whole words, and byte 7 still stays.
  ZvFill32(b, 0, 7);
  EXPECT_EQ(b[6], 0);
  EXPECT_EQ(b[7], 0xEE);
}

}  // namespace
