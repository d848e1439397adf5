/*
 * Checks a timer service that runs callbacks on its own thread, each with a context pointer and a
 * token. Record writes the tokens into a Log as letters, so firing order reads as a string, while
 * Block holds the service thread at a Gate so a test can arrange state before anything else fires.
 * Tests learn of progress by polling atomics through WaitFor, and contexts also serve as the key
 * for counting and awaiting firings.
 */
#include "platform/pf_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Gives up after 30 seconds and returns false, so a firing that never comes fails the test instead
// of hanging it.
bool WaitFor(const std::function<bool()>& done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Once opened it stays open: Pass tests the flag under the lock, so an Open that came first is not
// missed.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The mutex guards order; count is atomic so that it can be polled without the lock.
struct Log {
  std::mutex m;
  std::string order;
  std::atomic<int> count{0};
};

// The count goes up only after the letter is appended, so a test that sees count 5 finds five
// letters in order.
void Record(void* ctx, uint64_t token) {
  auto* log = static_cast<Log*>(ctx);
  {
    std::lock_guard<std::mutex> g(log->m);
    log->order += static_cast<char>(token);
  }
  ++log->count;
}

struct Blocker {
  Gate gate;
  std::atomic<bool> entered{false};
};

// Sets entered before waiting, which tells the test that the service thread is now held here.
void Block(void* ctx, uint64_t) {
  auto* b = static_cast<Blocker*>(ctx);
  b->entered = true;
  b->gate.Pass();
}

}  // namespace

TEST(PfTimerService, FiresInOrderOfDueTimeThenOfArming) {
  PfTimerService service;
  Blocker blocker;
  Log log;
  auto base = PfTimerService::Clock::now();
  // Hold the service thread so every firing is due before any runs.
  ASSERT_NE(service.ArmAt(base, Block, &blocker, 0), 0u);
  ASSERT_TRUE(WaitFor([&] { return blocker.entered.load(); }));
  struct Case {
    int offsetMs;
    char name;
  } cases[] = {{3, 'A'}, {1, 'B'}, {2, 'C'}, {1, 'D'}, {0, 'E'}};
  // Sorted by offset this gives E (0), then B and D (both 1), C (2) and A (3). B precedes D
  // because it was armed first, hence "EBDCA".
  for (const auto& c : cases) {
    ASSERT_NE(service.ArmAt(base + std::chrono::milliseconds(c.offsetMs), Record, &log,
                            static_cast<uint64_t>(c.name)),
              0u);
  }
  // The blocking firing has another context, so it does not count among these five.
  EXPECT_EQ(service.PendingFor(&log), 5u);
  blocker.gate.Open();
  ASSERT_TRUE(WaitFor([&] { return log.count == 5; }));
  std::lock_guard<std::mutex> g(log.m);
  EXPECT_EQ(log.order, "EBDCA");
}

TEST(PfTimerService, CancelRemovesOnlyAPendingFiring) {
  PfTimerService service;
  Log log;
  uint64_t later = service.Arm(3600 * 1000, Record, &log, 'L');
  uint64_t soon = service.Arm(0, Record, &log, 'S');
  ASSERT_NE(later, 0u);
  ASSERT_NE(soon, 0u);
  EXPECT_NE(later, soon);
  ASSERT_TRUE(WaitFor([&] { return log.count == 1; }));
  EXPECT_FALSE(service.Cancel(soon));  // already ran
  EXPECT_TRUE(service.Cancel(later));
  EXPECT_FALSE(service.Cancel(later));
  EXPECT_EQ(service.PendingFor(&log), 0u);
}

TEST(PfTimerService, CancelOfTheFiringItWaitsForLeavesItWorking) {
  // The service sleeps until the earliest due time; cancelling that entry
  // must not leave it holding a reference into the queue.
  PfTimerService service;
  Log log;
  for (int i = 0; i < 20; ++i) {
    uint64_t far = service.Arm(3600 * 1000, Record, &log, 'F');
    ASSERT_NE(far, 0u);
    // Gives the service thread time to fall asleep on the entry an hour away before that entry is
    // cancelled.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(service.Cancel(far));
    ASSERT_NE(service.Arm(0, Record, &log, 'N'), 0u);
    // Each round adds one 'N' and no 'F', so the count after round i is i + 1.
    ASSERT_TRUE(WaitFor([&] { return log.count == i + 1; }));
  }
  EXPECT_EQ(service.PendingFor(&log), 0u);
}

TEST(PfTimerService, WaitIdleWaitsOnlyForTheSameContext) {
  PfTimerService service;
  Blocker blocker;
  int other = 0;
  ASSERT_NE(service.Arm(0, Block, &blocker, 0), 0u);
  ASSERT_TRUE(WaitFor([&] { return blocker.entered.load(); }));
  service.WaitIdle(&other);  // returns although a firing is running
  std::atomic<bool> idle{false};
  // WaitIdle blocks until the gate opens, so it needs a thread of its own; this one must stay free
  // to open it.
  std::thread waiter([&] {
    service.WaitIdle(&blocker);
    idle = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(idle.load());
  blocker.gate.Open();
  waiter.join();
  EXPECT_TRUE(idle.load());
}

TEST(PfTimerService, FiringsRunOnTheServiceThread) {
  PfTimerService service;
  struct Where {
    PfTimerService* service;
    // -1 means not run yet; the callback stores 0 or 1, so the wait ends either way and a wrong
    // thread shows as 0.
    std::atomic<int> onService{-1};
  } where{&service};
  EXPECT_FALSE(service.IsServiceThread());
  auto fn = [](void* ctx, uint64_t) {
    auto* w = static_cast<Where*>(ctx);
    w->onService = w->service->IsServiceThread() ? 1 : 0;
  };
  ASSERT_NE(service.Arm(0, fn, &where, 0), 0u);
  ASSERT_TRUE(WaitFor([&] { return where.onService >= 0; }));
  EXPECT_EQ(where.onService.load(), 1);
}

TEST(PfTimerService, DestructionDropsPendingFirings) {
  Log log;
  {
    // The inner scope destroys the service while the log still lives, so the count can be read
    // after the destructor has returned.
    PfTimerService service;
    ASSERT_NE(service.Arm(3600 * 1000, Record, &log, 'L'), 0u);
  }
  EXPECT_EQ(log.count.load(), 0);
}
