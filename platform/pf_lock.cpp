#include "platform/pf_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

PfFileLock::Result PfFileLock::TryLock(const char* path, std::string* error) {
  Unlock();
  if (!path || !*path) {
    if (error) *error = "no lock file";
    return kError;
  }
  const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return kError;
  }
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return kBusy;
    if (error) *error = std::strerror(e);
    return kError;
  }
  fd_ = fd;
  return kLocked;
}

void PfFileLock::Unlock() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}
