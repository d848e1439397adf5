/*
 * Checks that a mutex locked twice by one thread keeps a second thread out after one unlock and
 * lets it in after the other.
 */
#include "foundation/zv_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(ZvMutex, RecursiveLockNeedsAsManyUnlocks) {
  ZvMutex m;
  ASSERT_TRUE(m.IsValid());
  m.Lock();
  m.Lock();
  std::atomic<bool> taken{false};
  auto tryTake = [&] {
    std::thread t([&] {
      m.Lock();
      taken = true;
      m.Unlock();
    });
    return t;
  };
  m.Unlock();
  std::thread t = tryTake();
  // The second thread sits in Lock meanwhile; the pause gives a wrongly freed mutex time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken.load());  // still held once
  m.Unlock();
  t.join();
  EXPECT_TRUE(taken.load());
}
