#pragma once
// ZvMutex: a recursive lock with an unbounded wait; the owning thread may lock
// again and must unlock as often. Runs on the platform's recursive mutex here.

#include <memory>

#include "platform/pf_mutex.h"

class ZvMutex_Internal {
 public:
  virtual ~ZvMutex_Internal() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

// The platform implementation (a kernel mutex on the handset; PfMutex here).
class ZvMutex_Internal_Msmobile : public ZvMutex_Internal {
 public:
  void Lock() override { m_.Lock(); }
  void Unlock() override { m_.Unlock(); }

 private:
  PfMutex m_;
};

class ZvMutex {
 public:
  ZvMutex();
  virtual ~ZvMutex();
  ZvMutex(const ZvMutex&) = delete;
  ZvMutex& operator=(const ZvMutex&) = delete;

  void Lock();
  void Unlock();
  // False when the platform mutex could not be created.
  bool IsValid() const { return impl_ != nullptr; }

 private:
  std::unique_ptr<ZvMutex_Internal> impl_;
};

// Scoped Lock/Unlock of a ZvMutex.
class ZvMutexLock {
 public:
  explicit ZvMutexLock(ZvMutex& m) : m_(m) { m_.Lock(); }
  ~ZvMutexLock() { m_.Unlock(); }
  ZvMutexLock(const ZvMutexLock&) = delete;
  ZvMutexLock& operator=(const ZvMutexLock&) = delete;

 private:
  ZvMutex& m_;
};

// One embedded ZvMutex; every thread-safe element list locks it.
class ZvCriticalSection {
 public:
  virtual ~ZvCriticalSection() = default;
  ZvMutex& Mutex() { return mutex_; }

 private:
  ZvMutex mutex_;
};

class ZvMutexCriticalSection : public ZvCriticalSection {};
