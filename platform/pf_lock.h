#pragma once
// An exclusive advisory lock on a file (flock), held while the object lives:
// one running program per storage root. The lock goes with the process, so
// a crashed program never leaves it behind.

#include <string>

class PfFileLock {
 public:
  enum Result { kLocked, kBusy, kError, kReadOnly };

  PfFileLock() = default;
  ~PfFileLock() { Unlock(); }
  PfFileLock(const PfFileLock&) = delete;
  PfFileLock& operator=(const PfFileLock&) = delete;

  // Creates the file when missing (not its folders) and takes the lock
  // without waiting: kBusy when another holder has it; kReadOnly (with the
  // reason) when the file cannot be made because its folder, or the nearest
  // one above that exists, cannot be written (a read-only medium: nothing
  // there can be saved); kError (with the reason) when it cannot be opened
  // otherwise.
  Result TryLock(const char* path, std::string* error);
  void Unlock();
  bool IsHeld() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
