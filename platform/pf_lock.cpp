/*
 * Holds an exclusive flock through an open descriptor, and when the open fails probes the folders
 * above to tell an unwritable place from other errors.
 */
#include "platform/pf_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Why the folder that would hold path, or the nearest one above it that
// exists, cannot be written to (EROFS, EACCES); 0 when it can.
int FolderWriteError(const char* path) {
  std::string folder = path;
  for (;;) {
    // For /a/b/lock this tries /a/b, then /a, then /, stopping at the first that exists.
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) {
      folder = ".";
    } else {
      folder.resize(slash == 0 ? 1 : slash);
    }
    if (::access(folder.c_str(), F_OK) == 0)
      return ::access(folder.c_str(), W_OK) == 0 ? 0 : errno;
    if (folder == "/" || folder == ".") return 0;
  }
}

}  // namespace

PfFileLock::Result PfFileLock::TryLock(const char* path, std::string* error) {
  // Any earlier lock goes even if this attempt fails; kept, it would make a retry on the same file
  // report kBusy.
  Unlock();
  if (!path || !*path) {
    if (error) *error = "no lock file";
    return kError;
  }
  const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int e = errno;
    // EACCES may concern the file itself: a writable folder gives 0, hence kError.
    const int folder = e == EROFS ? EROFS : e == EACCES || e == ENOENT ? FolderWriteError(path) : 0;
    if (error) *error = std::strerror(folder ? folder : e);
    return folder ? kReadOnly : kError;
  }
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // Saved first, since close may change errno.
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
