/*
 * Tests ZvTimer_Msmobile on the shared PfTimerService: how the callback's answer re-arms the
 * timer, and what Start, Stop and Release guarantee while a callback is pending or running.
 * Callbacks run on another thread and report through atomics in a struct passed as the first
 * argument. Tests wait for an expected event with WaitFor, then Pause briefly to let an unwanted
 * extra firing show itself. A timer comes from Create with one reference, and Release gives it up,
 * so the pointer is not used as a timer afterwards.
 */
#include "foundation/zv_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/pf_timer.h"

namespace {

// Waits for a condition with a bound far above any normal run, so a loaded
// machine only makes the test slower, never wrong.
bool WaitFor(const std::function<bool()>& done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// The service files firings under the timer's address, so this counts the arms still waiting for
// that one timer.
size_t Pending(ZvTimer_Msmobile* t) { return PfTimerService::Shared().PendingFor(t); }

ZvTimer_Msmobile* MakeTimer(ZvTimerCallback cb, uint32_t period, void* arg1, void* arg2 = nullptr) {
  ZvTimerParams p{ZV_TIMER_PARAMS_SIZE, cb, period, arg1, arg2};
  return ZvTimer_Msmobile::Create(&p);
}

// A gate a callback can wait at while the test acts on another thread.
class Gate {
 public:
  // The gate stays open once opened, so a callback that arrives later passes straight through.
  void Open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lk(m_);
    // The predicate covers an Open that came before the wait and wakeups without a notification.
    cv_.wait(lk, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct Counter {
  std::atomic<int> calls{0};
  int answersOfOne = 0;  // calls that answer 1 before the first 0
};

// Answer 1 asks for another firing and 0 ends the series. With answersOfOne = 2, calls 1 and 2
// answer 1 and call 3 answers 0, which makes three firings.
int CountThenStop(void* a, void*) {
  auto* c = static_cast<Counter*>(a);
  int n = ++c->calls;
  return n <= c->answersOfOne ? 1 : 0;
}

}  // namespace

TEST(ZvTimer, FiresOnceMoreThanItAnswersOne) {
  for (int n : {0, 1, 3}) {
    SCOPED_TRACE(n);
    Counter c;
    c.answersOfOne = n;
    ZvTimer_Msmobile* t = MakeTimer(CountThenStop, 1, &c);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->IsRunning(), 0);
    ASSERT_EQ(t->Start(), 1);
    // The count rises inside the callback, when the timer still counts as running, so both
    // conditions are needed before the timer is known to be finished.
    ASSERT_TRUE(WaitFor([&] { return c.calls == n + 1 && !t->IsRunning(); }));
    Pause();
    EXPECT_EQ(c.calls.load(), n + 1);
    EXPECT_EQ(Pending(t), 0u);
    t->Release();
  }
}

TEST(ZvTimer, CallbackGetsBothArguments) {
  struct Seen {
    std::atomic<void*> a{nullptr};
    std::atomic<void*> b{nullptr};
  } seen;
  int second = 0;
  auto cb = [](void* a, void* b) {
    // Stored before a, because the test waits for a and then reads b.
    static_cast<Seen*>(a)->b = b;
    static_cast<Seen*>(a)->a = a;
    return 0;
  };
  ZvTimer_Msmobile* t = MakeTimer(cb, 1, &seen, &second);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetRefCount(), 1);
  ASSERT_EQ(t->Start(), 1);
  ASSERT_TRUE(WaitFor([&] { return seen.a.load() != nullptr; }));
  EXPECT_EQ(seen.a.load(), &seen);
  EXPECT_EQ(seen.b.load(), &second);
  t->Release();
}

TEST(ZvTimer, StartAfterDelaysTheFirstFiringOnlyAndKeepsThePeriod) {
  Counter c;
  // Two answers of 1 make three calls: the first after the delay given to StartAfter and two more
  // at the 1 ms period.
  c.answersOfOne = 2;
  ZvTimer_Msmobile* t = MakeTimer(CountThenStop, 1, &c);
  ASSERT_NE(t, nullptr);
  // A sleep far ahead: nothing fires meanwhile, one firing waits.
  ASSERT_EQ(t->StartAfter(600000), 1);
  EXPECT_EQ(t->IsRunning(), 1);
  Pause();
  EXPECT_EQ(c.calls.load(), 0);
  EXPECT_EQ(Pending(t), 1u);
  // Woken early: the sleep is replaced, and the firings after the first come
  // at the period as the callback asks.
  ASSERT_EQ(t->StartAfter(2), 1);
  ASSERT_TRUE(WaitFor([&] { return c.calls == 3 && !t->IsRunning(); }));
  EXPECT_EQ(Pending(t), 0u);
  t->Release();
}

TEST(ZvTimer, CreateRejectsMissingParams) { EXPECT_EQ(ZvTimer_Msmobile::Create(nullptr), nullptr); }

TEST(ZvTimer, ResolutionIsATenthOfThePeriodRoundedDown) {
  struct Case {
    uint32_t period, resolution;
  } cases[] = {{5, 0}, {50, 5}, {99, 9}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.period);
    // The null argument is harmless here: the timer is not started, so the callback does not run.
    ZvTimer_Msmobile* t = MakeTimer(CountThenStop, c.period, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetResolution(), c.resolution);
    t->Release();
  }
}

TEST(ZvTimer, StartOnRunningTimerReplacesThePendingFiring) {
  Counter idle;
  // A period of one hour keeps the timer from firing during the test, so the pending count shows
  // only what Start and Stop do.
  ZvTimer_Msmobile* slow = MakeTimer(CountThenStop, 3600 * 1000, &idle);
  ASSERT_NE(slow, nullptr);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(slow->Start(), 1);
    EXPECT_EQ(slow->IsRunning(), 1);
    EXPECT_EQ(Pending(slow), 1u);
  }
  slow->Stop();
  EXPECT_EQ(slow->IsRunning(), 0);
  EXPECT_EQ(Pending(slow), 0u);
  slow->Release();

  // Restarted three times, a one-shot timer still fires once.
  Counter c;
  ZvTimer_Msmobile* t = MakeTimer(CountThenStop, 20, &c);
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(t->Start(), 1);
  // If each Start had added an arm rather than replacing the last, the callback would have run up
  // to three times.
  ASSERT_TRUE(WaitFor([&] { return c.calls == 1 && !t->IsRunning(); }));
  Pause();
  EXPECT_EQ(c.calls.load(), 1);
  t->Release();
}

namespace {

struct Blocking {
  Gate gate;
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
};

// Holds the callback open until the test opens the gate, then asks for a repeat, so the caller's
// Stop or Release has a re-arm to cancel.
int BlockThenRepeat(void* a, void*) {
  auto* b = static_cast<Blocking*>(a);
  ++b->calls;
  b->entered = true;
  b->gate.Pass();
  b->finished = true;
  return 1;
}

}  // namespace

TEST(ZvTimer, StopWaitsForTheRunningCallbackAndCancelsItsRearm) {
  Blocking b;
  ZvTimer_Msmobile* t = MakeTimer(BlockThenRepeat, 0, &b);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->Start(), 1);
  ASSERT_TRUE(WaitFor([&] { return b.entered.load(); }));
  EXPECT_EQ(t->IsRunning(), 1);  // running while its callback runs
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    t->Stop();
    stopped = true;
  });
  // Gives the stopper time to get into Stop; the flag must still be false because the callback is
  // held at the gate.
  Pause();
  EXPECT_FALSE(stopped.load());
  b.gate.Open();
  stopper.join();
  EXPECT_EQ(t->IsRunning(), 0);
  EXPECT_EQ(Pending(t), 0u);
  // Taken after Stop has returned, so any later increase would be a firing that escaped it.
  int calls = b.calls;
  Pause();
  EXPECT_EQ(b.calls.load(), calls);
  t->Release();
}

TEST(ZvTimer, ReleaseWaitsForTheRunningCallback) {
  Blocking b;
  ZvTimer_Msmobile* t = MakeTimer(BlockThenRepeat, 0, &b);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->Start(), 1);
  ASSERT_TRUE(WaitFor([&] { return b.entered.load(); }));
  std::atomic<bool> released{false};
  bool callbackDoneFirst = false;
  std::thread releaser([&] {
    t->Release();
    // Read immediately after Release returns: a Release that did not wait would probably find
    // finished still false. The plain bool is enough because join orders the write before the
    // test's read.
    callbackDoneFirst = b.finished.load();
    released = true;
  });
  Pause();
  EXPECT_FALSE(released.load());
  b.gate.Open();
  releaser.join();
  EXPECT_TRUE(callbackDoneFirst);
  int calls = b.calls;
  Pause();
  EXPECT_EQ(b.calls.load(), calls);
}

namespace {

// Counts callbacks and the ones that ran while the test held the timer
// stopped or released.
struct Watched {
  std::atomic<bool> silent{false};
  std::atomic<int> calls{0};
  std::atomic<int> violations{0};
};

int WatchedRepeat(void* a, void*) {
  auto* w = static_cast<Watched*>(a);
  // Checked at the start of the callback, so a violation is one that began after the test had
  // declared silence.
  if (w->silent) ++w->violations;
  ++w->calls;
  return 1;
}

}  // namespace

TEST(ZvTimer, NoCallbackRunsAfterStopReturns) {
  Watched w;
  ZvTimer_Msmobile* t = MakeTimer(WatchedRepeat, 0, &w);
  ASSERT_NE(t, nullptr);
  std::thread controller([&] {
    for (int i = 0; i < 200; ++i) {
      // Lowered before Start, as callbacks are legitimate again from that point.
      w.silent = false;
      int before = w.calls;
      if (t->Start() != 1) return;
      // Waiting for two calls makes sure the timer has re-armed itself at least once, so Stop
      // meets a repeating timer and not just a first firing.
      if (!WaitFor([&] { return w.calls >= before + 2; })) return;
      t->Stop();
      w.silent = true;  // Stop has returned: no callback may start from here on
      // Four of the 200 rounds pause to let a late callback show up; the others restart at once to
      // keep the timing tight.
      if (i % 50 == 0) Pause();
    }
  });
  controller.join();
  Pause();
  EXPECT_EQ(w.violations.load(), 0);
  EXPECT_EQ(t->IsRunning(), 0);
  // 200 rounds of at least two calls each. A controller that returned early because of a failed
  // Start or a timeout would normally fall short of 400.
  EXPECT_GE(w.calls.load(), 400);
  t->Release();
}

TEST(ZvTimer, NoCallbackRunsAfterReleaseReturns) {
  Watched w;
  for (int i = 0; i < 200; ++i) {
    w.silent = false;
    // The period alternates between 0 and 1 ms, so Release meets both immediate and slightly
    // delayed re-arms.
    ZvTimer_Msmobile* t = MakeTimer(WatchedRepeat, i % 2, &w);
    ASSERT_NE(t, nullptr);
    int before = w.calls;
    ASSERT_EQ(t->Start(), 1);
    ASSERT_TRUE(WaitFor([&] { return w.calls > before; }));
    // Releases from a thread other than the one that created the timer. The join ends the round
    // before silent is lowered for the next timer.
    std::thread([&] {
      t->Release();
      w.silent = true;
    }).join();
  }
  Pause();
  EXPECT_EQ(w.violations.load(), 0);
}

namespace {

enum class Inside { kStart, kStop, kRelease };

struct SelfCase {
  Inside action;
  int answer;
  std::atomic<int> calls{0};
  // Filled in after creation but before Start, so the callback finds its own timer here.
  ZvTimer_Msmobile* timer = nullptr;
};

// On its first call acts on its own timer, then answers; later calls answer 0.
int ActOnSelf(void* a, void*) {
  auto* s = static_cast<SelfCase*>(a);
  // Counted before acting, so a firing caused by the inner Start takes this exit and ends the
  // series.
  if (++s->calls > 1) return 0;
  switch (s->action) {
    case Inside::kStart: EXPECT_EQ(s->timer->Start(), 1); break;
    case Inside::kStop: s->timer->Stop(); break;
    case Inside::kRelease: s->timer->Release(); break;
  }
  // The struct belongs to the test, so it can still be read after the timer has been released.
  return s->answer;
}

}  // namespace

TEST(ZvTimer, StartInsideTheCallbackWinsOverItsAnswer) {
  for (int answer : {1, 0}) {
    SCOPED_TRACE(answer);
    SelfCase s{Inside::kStart, answer};
    s.timer = MakeTimer(ActOnSelf, 20, &s);
    ASSERT_NE(s.timer, nullptr);
    ASSERT_EQ(s.timer->Start(), 1);
    // The inner Start's arm fires once more; the answer neither adds a
    // second arm nor cancels that one.
    ASSERT_TRUE(WaitFor([&] { return s.calls == 2 && !s.timer->IsRunning(); }));
    Pause();
    EXPECT_EQ(s.calls.load(), 2);
    EXPECT_EQ(Pending(s.timer), 0u);
    s.timer->Release();
  }
}

TEST(ZvTimer, StopInsideTheCallbackKeepsItStopped) {
  SelfCase s{Inside::kStop, 1};
  s.timer = MakeTimer(ActOnSelf, 1, &s);
  ASSERT_NE(s.timer, nullptr);
  ASSERT_EQ(s.timer->Start(), 1);
  // The answer of 1 asks for a repeat, but the Stop made inside the callback has to win, leaving
  // one call and nothing pending.
  ASSERT_TRUE(WaitFor([&] { return s.calls == 1 && !s.timer->IsRunning(); }));
  Pause();
  EXPECT_EQ(s.calls.load(), 1);
  EXPECT_EQ(Pending(s.timer), 0u);
  s.timer->Release();
}

TEST(ZvTimer, ReleaseInsideTheCallbackFreesItAfterwards) {
  // The sanitizers report a use after free or a leak if the deferred
  // destruction goes wrong.
  SelfCase s{Inside::kRelease, 1};
  s.timer = MakeTimer(ActOnSelf, 1, &s);
  ASSERT_NE(s.timer, nullptr);
  // Kept only as a key for the service queries; the timer behind it may be gone once its callback
  // has run.
  const void* address = s.timer;
  ASSERT_EQ(s.timer->Start(), 1);
  ASSERT_TRUE(WaitFor([&] { return s.calls == 1; }));
  // The count reaches 1 before the callback calls Release, so this waits for the callback itself
  // to end.
  PfTimerService::Shared().WaitIdle(address);
  Pause();
  EXPECT_EQ(s.calls.load(), 1);
  EXPECT_EQ(PfTimerService::Shared().PendingFor(address), 0u);
}

TEST(ZvTimer, StartStopAndReleaseFromSeveralThreadsWhileFiring) {
  constexpr int kTimers = 4;
  Watched w;  // only counts here
  std::vector<ZvTimer_Msmobile*> timers;
  for (int i = 0; i < kTimers; ++i) {
    timers.push_back(MakeTimer(WatchedRepeat, i % 2, &w));
    ASSERT_NE(timers.back(), nullptr);
    ASSERT_EQ(timers.back()->Start(), 1);
  }
  std::vector<std::thread> workers;
  for (int k = 0; k < 3; ++k) {
    workers.emplace_back([&, k] {
      for (int i = 0; i < 400; ++i) {
        // Timers go by (i + k) modulo 4 and actions by (i + k) modulo 3. As 4 and 3 share no
        // factor, each timer gets both Stop and Start from every worker, for example Stop on timer
        // 0 at sum 0 and Start at sum 4.
        ZvTimer_Msmobile* t = timers[(i + k) % kTimers];
        if ((i + k) % 3 == 0) {
          t->Stop();
        } else {
          t->Start();
        }
        (void)t->IsRunning();
      }
    });
  }
  for (auto& th : workers) th.join();
  const int before = w.calls.load();
  // The workers may have left some timers stopped, so all are started again to have firings in
  // progress when they are released.
  for (auto* t : timers) t->Start();
  // Release while they fire: once they fire again, however late a loaded
  // machine lets them.
  ASSERT_TRUE(WaitFor([&] { return w.calls.load() > before; }));
  std::thread releaser([&] {
    for (auto* t : timers) t->Release();
  });
  // Joined before w goes out of scope, so the releases, which wait for running callbacks, are
  // complete while the counter still exists.
  releaser.join();
  EXPECT_GT(w.calls.load(), 0);
}
