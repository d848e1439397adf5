/*
 * Wraps std::thread with an identity and a scheduling weight. Start shares a block with the new
 * thread, which records its kernel id and nice value there before running the body. The block's
 * address, kept both in the object and in a thread-local, is what IsCurrent compares.
 */
#include "platform/pf_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

namespace {

// The Shared block of the PfThread whose body runs on this thread.
thread_local const void* tCurrentShared = nullptr;

pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

}  // namespace

void PfThread_SleepMs(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

PfThread::~PfThread() {
  if (!thread_.joinable()) return;
  // A thread cannot join itself, and destroying a joinable std::thread would end the process.
  if (IsCurrent()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool PfThread::Start(std::function<void()> body, const char* name) {
  if (thread_.joinable() || !body) return false;
  auto shared = std::make_shared<Shared>();
  std::string shortName = name ? std::string(name).substr(0, 15) : std::string();
  // Published before the thread exists, so the body can already ask
  // IsCurrent.
  shared_ = shared;
  heldId_.store(shared.get());
  try {
    thread_ = std::thread([shared, shortName, body = std::move(body)]() {
      if (!shortName.empty()) pthread_setname_np(pthread_self(), shortName.c_str());
      tCurrentShared = shared.get();
      {
        std::lock_guard<std::mutex> g(shared->m);
        shared->tid = CurrentTid();
        // -1 is both a valid nice value and getpriority's error result; only errno tells them
        // apart.
        errno = 0;
        int nice = getpriority(PRIO_PROCESS, 0);  // this thread's own on Linux
        shared->baseNice = (nice == -1 && errno != 0) ? 0 : nice;
        shared->started = true;
      }
      shared->cv.notify_all();
      body();
      shared->finished.store(true);
      tCurrentShared = nullptr;
    });
  } catch (const std::system_error&) {
    heldId_.store(nullptr);
    shared_.reset();
    return false;
  }
  // Wait until the thread knows its kernel id, so a priority can be set at
  // once.
  std::unique_lock<std::mutex> lk(shared->m);
  shared->cv.wait(lk, [&] { return shared->started; });
  return true;
}

bool PfThread::HasFinished() const { return shared_ && shared_->finished.load(); }

bool PfThread::IsCurrent() const {
  // The null test matters: on a foreign thread with no thread held, both sides are null and would
  // compare equal.
  return tCurrentShared != nullptr && tCurrentShared == heldId_.load();
}

void PfThread::Join() {
  if (!thread_.joinable() || IsCurrent()) return;
  thread_.join();
  heldId_.store(nullptr);
  shared_.reset();
}

void PfThread::Detach() {
  if (!thread_.joinable()) return;
  thread_.detach();
  heldId_.store(nullptr);
  shared_.reset();
}

bool PfThread::SetNiceOffset(int offset) {
  if (!thread_.joinable() || !shared_) return false;
  // Counted from the starting value, so calls do not add up: from 0, an offset of 5 set twice
  // gives 5. From 10, an offset of 15 is cut to 19.
  int nice = shared_->baseNice + offset;
  if (nice < -20) nice = -20;
  if (nice > 19) nice = 19;
  // tid needs no lock here, since Start returned only after the thread had stored it.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(shared_->tid), nice) == 0;
}
