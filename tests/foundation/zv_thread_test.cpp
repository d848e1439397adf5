/*
 * Runs ZvThread_Msmobile through its life cycle: create, start, stop, restart, destroy, and the
 * same calls made from inside the thread's own entry. Each entry function records what it saw in a
 * struct of atomics that the test thread polls with WaitFor or reads after Stop. That struct is
 * declared before the thread object, so it outlives the thread when a test unwinds.
 */
#include "foundation/zv_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Polls every millisecond and gives up after 30 seconds, so a condition that stays false fails the
// test and does not hang it.
bool WaitFor(const std::function<bool()>& done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Written on the worker and read on the test thread, possibly while the entry still runs, hence
// atomics throughout.
struct Seen {
  std::atomic<ZvThread_Msmobile*> thread{nullptr};
  std::atomic<void*> arg{nullptr};
  std::atomic<int> runs{0};
  std::atomic<bool> sawStop{false};
  std::atomic<bool> looping{false};
};

void ReturnAtOnce(ZvThread_Msmobile* t, void* arg) {
  auto* s = static_cast<Seen*>(arg);
  s->thread = t;
  s->arg = arg;
  // Raised last, so a test that sees runs reach 1 also sees the thread and argument stored before
  // it.
  ++s->runs;
}

// The usual shape of an entry: work in small steps until asked to stop.
void PollUntilStopped(ZvThread_Msmobile* t, void* arg) {
  auto* s = static_cast<Seen*>(arg);
  ++s->runs;
  s->looping = true;
  while (!t->IsStopRequested()) t->Sleep(1);
  // Cleared before the entry returns, so after a restart a true value can only come from the new
  // run.
  s->looping = false;
  s->sawStop = true;
}

std::unique_ptr<ZvThread_Msmobile> Make(ZvThread_Msmobile::Entry entry, Seen* s) {
  return std::unique_ptr<ZvThread_Msmobile>(ZvThread_Msmobile::Create("Worker", entry, s));
}

}  // namespace

TEST(ZvThread, EntryGetsTheThreadAndItsArgument) {
  Seen s;
  auto t = Make(ReturnAtOnce, &s);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->GetName(), "Worker");
  EXPECT_EQ(s.runs.load(), 0);  // not started by Create
  ASSERT_EQ(t->Start(), 1);
  t->Stop();
  // Readable without waiting, because Stop returns only after the entry has finished.
  EXPECT_EQ(s.runs.load(), 1);
  EXPECT_EQ(s.thread.load(), t.get());
  EXPECT_EQ(s.arg.load(), &s);
}

TEST(ZvThread, StopOnAFinishedThreadReturnsAtOnce) {
  Seen s;
  auto t = Make(ReturnAtOnce, &s);
  ASSERT_NE(t, nullptr);
  t->Stop();  // never started: nothing to do
  ASSERT_EQ(t->Start(), 1);
  ASSERT_TRUE(WaitFor([&] { return s.runs == 1; }));
  auto before = std::chrono::steady_clock::now();
  t->Stop();
  auto took = std::chrono::steady_clock::now() - before;
  // A finished entry is joined, not waited out: far below the old 2 s.
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_EQ(t->IsStopRequested(), 0);
}

TEST(ZvThread, PollingEntryStopsAndTheThreadRestarts) {
  Seen s;
  auto t = Make(PollUntilStopped, &s);
  ASSERT_NE(t, nullptr);
  // Each round proves that Stop leaves the object ready for another Start: the request flag is
  // down again and runs grows by exactly one.
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    s.sawStop = false;
    ASSERT_EQ(t->Start(), 1);
    // Makes sure the entry is in its loop first, so the stop request reaches a polling thread and
    // not one that is just starting.
    ASSERT_TRUE(WaitFor([&] { return s.looping.load(); }));
    EXPECT_EQ(t->IsStopRequested(), 0);
    t->Stop();
    EXPECT_TRUE(s.sawStop.load());
    EXPECT_EQ(t->IsStopRequested(), 0);  // acknowledged
    EXPECT_EQ(s.runs.load(), round);
  }
}

TEST(ZvThread, StartWhileRunningIsRefused) {
  Seen s;
  auto t = Make(PollUntilStopped, &s);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->Start(), 1);
  // The refused call must not queue a second run either, which the count after Stop confirms.
  EXPECT_EQ(t->Start(), 0);
  t->Stop();
  EXPECT_EQ(s.runs.load(), 1);
}

TEST(ZvThread, StartAfterTheEntryReturnedRunsItAgain) {
  Seen s;
  auto t = Make(ReturnAtOnce, &s);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->Start(), 1);
  // The count rises while the entry may still be returning, so the next Start can be refused for a
  // moment. That is why it is repeated until it answers 1.
  ASSERT_TRUE(WaitFor([&] { return s.runs == 1; }));
  // No Stop in between: the finished run is collected by Start.
  ASSERT_TRUE(WaitFor([&] { return t->Start() == 1; }));
  t->Stop();
  EXPECT_EQ(s.runs.load(), 2);
}

TEST(ZvThread, DestroyStopsTheThread) {
  Seen s;
  auto t = Make(PollUntilStopped, &s);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->Start(), 1);
  ASSERT_TRUE(WaitFor([&] { return s.looping.load(); }));
  // Deleting the object has to stop and wait as Stop does; otherwise sawStop might still be false
  // on the next line.
  t.reset();
  EXPECT_TRUE(s.sawStop.load());
}

namespace {

struct SelfStop {
  std::atomic<bool> startReturned{false};
  // Starts at -1, so an entry that did not store the flag cannot be mistaken for one that read 0
  // or 1.
  std::atomic<int> flagAfterStop{-1};
  std::atomic<bool> done{false};
};

void StopMyself(ZvThread_Msmobile* t, void* arg) {
  auto* s = static_cast<SelfStop*>(arg);
  t->Stop();  // cannot wait for itself: only raises the flag
  s->flagAfterStop = t->IsStopRequested();
  s->done = true;
}

// Waits until the test's Start call has returned, since deleting earlier would free the object
// while Start still uses it. After the delete only the test's own struct is touched.
void DestroyMyself(ZvThread_Msmobile* t, void* arg) {
  auto* s = static_cast<SelfStop*>(arg);
  while (!s->startReturned) t->Sleep(1);
  delete t;
  s->done = true;
}

}  // namespace

TEST(ZvThread, StopFromItsOwnEntryOnlyRaisesTheFlag) {
  SelfStop s;
  std::unique_ptr<ZvThread_Msmobile> t(ZvThread_Msmobile::Create("Self", StopMyself, &s));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->Start(), 1);
  ASSERT_TRUE(WaitFor([&] { return s.done.load(); }));
  EXPECT_EQ(s.flagAfterStop.load(), 1);
  // Called from outside, Stop can wait for the entry, and it also lowers the flag that the inner
  // call left raised.
  t->Stop();
  EXPECT_EQ(t->IsStopRequested(), 0);
}

TEST(ZvThread, DestroyFromItsOwnEntryIsSafe) {
  // The sanitizers report it if the ending thread touches the freed object.
  SelfStop s;
  // A raw pointer, because the entry deletes the object; an owning pointer would delete it a
  // second time.
  ZvThread_Msmobile* t = ZvThread_Msmobile::Create("Self", DestroyMyself, &s);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->Start(), 1);
  s.startReturned = true;
  ASSERT_TRUE(WaitFor([&] { return s.done.load(); }));
}

TEST(ZvThread, SetPriorityNeedsAStartedThreadAndMapsUnknownLevelsToNormal) {
  Seen s;
  auto t = Make(PollUntilStopped, &s);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->SetPriority(3), 0);
  ASSERT_EQ(t->Start(), 1);
  struct Case {
    int32_t level, recorded;
  } normal[] = {{3, 3}, {9, 3}, {-1, 3}};
  for (const auto& c : normal) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(t->SetPriority(c.level), 1);  // the thread's own weight: always allowed
    EXPECT_EQ(t->GetPriority(), c.recorded);
  }
  // Lowering is allowed without privileges; raising may be refused.
  EXPECT_EQ(t->SetPriority(6), 1);
  EXPECT_EQ(t->GetPriority(), 6);
  // The answer is ignored because it depends on the process's privileges. The level is recorded
  // either way.
  t->SetPriority(1);
  EXPECT_EQ(t->GetPriority(), 1);
  t->Stop();
}

TEST(ZvThread, SleepWaitsAtLeastTheTimeAsked) {
  Seen s;
  auto t = Make(ReturnAtOnce, &s);
  ASSERT_NE(t, nullptr);
  auto before = std::chrono::steady_clock::now();
  // Called on a thread that was not started: Sleep delays the caller.
  t->Sleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));
}
