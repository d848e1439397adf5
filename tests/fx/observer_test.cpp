/*
 * Checks that an observer unit hands formats and blocks to the callbacks in its record, and passes
 * blocks through untouched when there are none. The callbacks write what they receive into a Seen,
 * reached through the record's user pointer, and the tests compare it with what they sent.
 * SetObserver comes before the calls that are to be observed.
 */
#include "fx/observer.h"

#include <gtest/gtest.h>

#include <vector>

#include "fx/fx_factory.h"
#include "tests/fx/fx_test_units.h"

namespace {

struct Seen {
  int formats = 0;
  int blocks = 0;
  // Copied by value, so it can be checked after the callback has returned.
  ZvAudioFormat format{};
  void* aux = nullptr;
  QelFxPObserver* observer = nullptr;
};

void OnFormat(QelFxPObserver* o, const ZvAudioFormat* f, void* user) {
  auto* seen = static_cast<Seen*>(user);
  ++seen->formats;
  seen->format = *f;
  seen->observer = o;
}

ZvResult OnBlock(QelFxPObserver* o, int32_t* block, void* user, void* aux) {
  auto* seen = static_cast<Seen*>(user);
  ++seen->blocks;
  seen->aux = aux;
  seen->observer = o;
  // Shows that the callback works on the caller's own block, not on a copy.
  block[0] = 42;
  // A value distinct from ZV_OK, so the test can tell that Process returns the callback's result
  // unchanged.
  return 7;
}

ZvRef<QelFxPObserver> MakeObserver() {
  auto made = QelFxP_CreateUnit("corvastrelle/synvale/p/observer/class", nullptr);
  EXPECT_TRUE(made.ok());
  return ZvRef<QelFxPObserver>::Adopt(static_cast<QelFxPObserver*>(made.ptr));
}

}  // namespace

TEST(QelFxPObserver, ForwardsFormatAndBlocks) {
  ZvRef<QelFxPObserver> o = MakeObserver();
  Seen seen;
  QelFxObserverRecord rec;
  rec.user = &seen;
  rec.formatCallback = OnFormat;
  rec.blockCallback = OnBlock;
  ASSERT_EQ(o->SetObserver(&rec), ZV_OK);
  ZvAudioFormat f = TestFormat(16, 2);
  EXPECT_EQ(o->SetFormat(&f), ZV_OK);
  EXPECT_EQ(seen.formats, 1);
  // 16 frames of 2 channels make 32 samples.
  EXPECT_EQ(seen.format.samplesPerBlock, 32);
  EXPECT_EQ(seen.observer, o.get());
  EXPECT_EQ(o->ObservedFormat().framesPerBlock, 16);
  EXPECT_EQ(o->Format().framesPerBlock, 0);  // the base copy is not touched

  std::vector<int32_t> block(32, 5);
  int marker = 0;
  EXPECT_EQ(o->Process(block.data(), &marker), 7);
  EXPECT_EQ(seen.blocks, 1);
  EXPECT_EQ(seen.aux, &marker);
  EXPECT_EQ(block[0], 42);
}

TEST(QelFxPObserver, WithoutCallbacksLeavesBlocksAlone) {
  ZvRef<QelFxPObserver> o = MakeObserver();
  ZvAudioFormat f = TestFormat(4);
  EXPECT_EQ(o->SetFormat(&f), ZV_OK);
  std::vector<int32_t> block(4, 5);
  EXPECT_EQ(o->Process(block.data(), nullptr), ZV_OK);
  EXPECT_EQ(block, std::vector<int32_t>(4, 5));
  EXPECT_EQ(o->SetObserver(nullptr), ZV_ERR_ARG);

  // A null callback switches that forwarding off again.
  Seen seen;
  QelFxObserverRecord rec;
  rec.user = &seen;
  rec.blockCallback = OnBlock;
  o->SetObserver(&rec);
  o->Process(block.data(), nullptr);
  rec.blockCallback = nullptr;
  o->SetObserver(&rec);
  // The earlier observed call left 42 in the first sample, so the block is refilled before
  // checking that it stays as it is.
  block.assign(4, 5);
  EXPECT_EQ(o->Process(block.data(), nullptr), ZV_OK);
  // Still 1: the block sent with the callback set was counted, the one after its removal was not.
  EXPECT_EQ(seen.blocks, 1);
  EXPECT_EQ(block[0], 5);
}
