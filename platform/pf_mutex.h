#pragma once
// The platform's recursive mutex (what the handset's kernel mutex gave:
// re-entrant for its owner, an unbounded wait).

#include <mutex>

class PfMutex {
 public:
  void Lock() { m_.lock(); }
  bool TryLock() { return m_.try_lock(); }
  void Unlock() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};
