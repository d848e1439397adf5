#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include "platform/pf_output.h"
#include "platform/pf_file.h"
#include "platform/pf_kept_folder.h"
#include "platform/pf_output_pipe.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// Links followed before a path counts as a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;
// What every temporary file of ours is named by: hidden, and no name a
// person or another program picks ("PREFIX<pid>-<n>").
constexpr char kTempPrefix[] = ".tonmesh-tmp-";
// How long a pipe's reader may take to come: 100 waits of 50 ms.
constexpr int kReaderWaits = 100;
constexpr long kReaderWaitNs = 50000000;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An unnamed file in the temporary folder: it goes away with its descriptor.
int OpenUnnamed() {
  const char* dir = ::getenv("TMPDIR");
  const std::string folder = dir && *dir ? dir : "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = folder + "/tonmesh-XXXXXX";
  fd = ::mkostemp(&name[0], O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

bool WriteAll(int fd, const uint8_t* p, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies everything from the descriptor `from` (from its start) into the
// device or pipe at target, which must still be one (never a regular file:
// that is only ever replaced whole). A reader that goes away is a failed
// write, not the end of the process: SIGPIPE is held back meanwhile. The
// bytes the target took go to written (when given).
int CopyInto(int from, const std::string& target, uint64_t* written = nullptr) {
  uint64_t took = 0;
  if (::lseek(from, 0, SEEK_SET) != 0) return -1;
  // A pipe nobody reads would hold the writer for ever: a reader has a few
  // seconds to come.
  int out = -1;
  for (int wait = 0; out < 0; ++wait) {
    out = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (out >= 0 || errno != ENXIO || wait >= kReaderWaits) break;
    const struct timespec pause = {0, kReaderWaitNs};
    ::nanosleep(&pause, nullptr);
  }
  if (out < 0) return -1;
  ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) & ~O_NONBLOCK);
  struct stat st;
  if (::fstat(out, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    ::close(out);
    return -1;
  }
  PfOutputPipeGuard guard;
  bool ok = true;
  uint8_t piece[16384];
  for (;;) {
    const ssize_t n = ::read(from, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(out, piece, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
    took += static_cast<uint64_t>(n);
  }
  ok = ::close(out) == 0 && ok;
  if (written) *written = took;
  return ok ? 0 : -1;
}

// A new temporary file of ours beside target, made exclusively: its
// descriptor (and its path in *temp), or -1. What killed writers of ours
// left in that folder goes first, so a folder written again and again by
// tools that were killed does not fill up with them. *fresh gets the
// permission bits a new file gets here (what the umask leaves of 0666);
// until it is finished the file is its owner's alone, so what it holds is
// never more open than the file it replaces.
int MakeTempBeside(const std::string& target, std::string* temp, mode_t* fresh) {
  static std::atomic<uint32_t> counter{0};
  PfOutput_RemoveStale(FolderOf(target).c_str(), 0);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = FolderOf(target) + "/" + kTempPrefix + std::to_string(::getpid()) + "-" +
                       std::to_string(counter.fetch_add(1));
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      struct stat st;
      *fresh = ::fstat(fd, &st) == 0 ? (st.st_mode & 0777) : 0644;
      ::fchmod(fd, *fresh & S_IRWXU);
      *temp = std::move(name);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  return -1;
}

// Gives the finished file fd, about to replace target, what the file it
// replaces has: its permission bits and, where the process may, its owner
// and group. A new file keeps fresh (the umask's bits). With a bound (a
// file the written one may be no more open than: a backup beside its
// mix), the group's and others' bits are at most the bound's. A file
// system that keeps no modes (one that refuses fchmod) is left as it is.
// The rename replaces the name target itself, never what a link there
// names: a link put in the target's place since it was resolved lends
// nothing, and the file counts as new.
void GiveModeOf(int fd, const std::string& target, mode_t fresh, const std::string& bound) {
  mode_t mode = fresh;
  struct stat old;
  if (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 07777;
    struct stat now;
    if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
      if (::fchown(fd, old.st_uid, old.st_gid) != 0 &&
          ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Neither: the file is the writer's, as a new one would be.
      }
      // A set-id bit means something only for the owner or group it was
      // given with.
      if (::fstat(fd, &now) == 0) {
        if (now.st_uid != old.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
        if (now.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
      }
    }
  }
  struct stat like;
  if (!bound.empty() && ::stat(bound.c_str(), &like) == 0 && S_ISREG(like.st_mode))
    mode &= (like.st_mode & (S_IRWXG | S_IRWXO)) | S_IRWXU;
  ::fchmod(fd, mode);
}

void SyncFolder(const std::string& path) {
  const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

// The system's pid_max: every process number lies below it, so a name
// whose number does not, or is 0, is known to be of no writer of ours.
long LargestPid() {
  long largest = 4194304;  // the kernel's own ceiling
  if (FILE* f = ::fopen("/proc/sys/kernel/pid_max", "re")) {
    long read = 0;
    if (::fscanf(f, "%ld", &read) == 1 && read > 0 && read < largest) largest = read;
    ::fclose(f);
  }
  return largest;
}

// A temporary file that no writer holds: its lock is free and the process
// that made it is gone. A writer that lives keeps its file however old it
// is (it locks it right after making it, and a process whose number came
// back keeps it too: nothing is taken on a guess). Removed while locked, so
// no writer can take it up.
bool RemoveIfStale(const std::string& path, const struct stat& seen, long pid) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool removed = false;
  if (::fstat(fd, &st) == 0 && st.st_dev == seen.st_dev && st.st_ino == seen.st_ino &&
      S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // A number no process can have is no writer's: such a file is a
    // person's, whatever its name.
    const bool dead = pid > 0 && pid < LargestPid() &&
                      ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    if (dead) removed = ::unlink(path.c_str()) == 0;
  }
  ::close(fd);
  return removed;
}

}  // namespace

PfOutputPipeGuard::PfOutputPipeGuard() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old_);
}

PfOutputPipeGuard::~PfOutputPipeGuard() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t pending;
  // The signal a broken write raised is taken, not delivered later.
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
      sigismember(&old_, SIGPIPE) == 0) {
    const struct timespec none = {0, 0};
    sigtimedwait(&pipe, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

PfOutputKind PfOutput_Resolve(const char* path, std::string* target) {
  std::string p = path ? path : "";
  if (target) target->clear();
  if (p.empty() || !target) return PfOutputKind::kRefused;
  // A device or pipe is opened by the name given: the kernel follows the
  // links, even those that name no path (/dev/stdout to a pipe).
  struct stat named;
  if (::stat(p.c_str(), &named) == 0 && (S_ISCHR(named.st_mode) || S_ISFIFO(named.st_mode))) {
    *target = p;
    return PfOutputKind::kInPlace;
  }
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      *target = p;
      // Missing (or not reachable: making the temporary file will say so).
      return errno == ELOOP ? PfOutputKind::kRefused : PfOutputKind::kReplace;
    }
    if (S_ISLNK(st.st_mode)) {
      char link[PATH_MAX];
      const ssize_t n = ::readlink(p.c_str(), link, sizeof link - 1);
      if (n <= 0) {
        errno = EINVAL;
        return PfOutputKind::kRefused;
      }
      std::string next(link, static_cast<size_t>(n));
      if (next[0] != '/') {
        const size_t slash = p.rfind('/');
        if (slash != std::string::npos) next = p.substr(0, slash + 1) + next;
      }
      p = next;
      continue;
    }
    *target = p;
    if (S_ISREG(st.st_mode)) return PfOutputKind::kReplace;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return PfOutputKind::kInPlace;
    // errno says why for a caller's message.
    errno = S_ISDIR(st.st_mode) ? EISDIR : EPERM;
    return PfOutputKind::kRefused;
  }
  errno = ELOOP;
  return PfOutputKind::kRefused;
}

PfOutputFile::PfOutputFile(RenameFn rename) : rename_(rename ? rename : ::rename) {}

PfOutputFile::~PfOutputFile() { Abort(); }

int PfOutputFile::Open(const char* path, const char* bound) {
  Abort();
  failed_ = false;
  bound_ = bound ? bound : "";
  if (!PfKeptFolder_MayWrite(path, false)) {
    kind_ = PfOutputKind::kRefused;
    errno = EPERM;
    return -1;
  }
  kind_ = PfOutput_Resolve(path, &target_);
  if (kind_ == PfOutputKind::kRefused) return -1;
  if (kind_ == PfOutputKind::kInPlace) {
    fd_ = OpenUnnamed();
    return fd_ >= 0 ? 0 : -1;
  }
  fd_ = MakeTempBeside(target_, &temp_, &fresh_);
  if (fd_ < 0) return -1;
  ::flock(fd_, LOCK_EX | LOCK_NB);  // held until committed or removed
  return 0;
}

int PfOutputFile::Write(const void* data, size_t size) {
  if (fd_ < 0 || failed_ || (!data && size)) {
    failed_ = true;
    return -1;
  }
  if (!WriteAll(fd_, static_cast<const uint8_t*>(data), size)) failed_ = true;
  return failed_ ? -1 : 0;
}

int PfOutputFile::Seek(uint64_t position) {
  if (fd_ < 0 || failed_ || position > static_cast<uint64_t>(INT64_MAX)) return -1;
  return ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) == static_cast<off_t>(position) ? 0
                                                                                               : -1;
}

int PfOutputFile::Commit() {
  if (fd_ < 0 || failed_) {
    Abort();
    return -1;
  }
  const int r = kind_ == PfOutputKind::kInPlace ? CommitInPlace() : CommitReplace();
  Abort();  // closes the descriptor; a temporary file left is removed
  return r;
}

int PfOutputFile::CommitReplace() {
  if (::fsync(fd_) != 0) return -1;
  // Whatever took the target's place since Open (a device node, a link) is
  // not renamed over.
  std::string now;
  if (PfOutput_Resolve(target_.c_str(), &now) != PfOutputKind::kReplace || now != target_)
    return -1;
  GiveModeOf(fd_, target_, fresh_, bound_);
  if (rename_(temp_.c_str(), target_.c_str()) != 0) return -1;
  temp_.clear();
  SyncFolder(target_);  // the rename itself reaches the disk with the folder
  return 0;
}

int PfOutputFile::CommitInPlace() { return CopyInto(fd_, target_); }

void PfOutputFile::Abort() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int PfOutput_OpenLive(const char* path, const void* first, size_t firstSize, PfOutputKind* kind) {
  std::string target;
  const PfOutputKind k = PfOutput_Resolve(path, &target);
  if (kind) *kind = k;
  if (k == PfOutputKind::kRefused || (!first && firstSize)) return -1;
  if (k == PfOutputKind::kInPlace) {
    // Non-blocking: a FIFO without a reader is refused at once, and a full
    // one loses what does not fit rather than holding the writer.
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  std::string temp;
  mode_t fresh = 0;
  const int fd = MakeTempBeside(target, &temp, &fresh);
  if (fd < 0) return -1;
  GiveModeOf(fd, target, fresh, std::string());
  if (!WriteAll(fd, static_cast<const uint8_t*>(first), firstSize) ||
      ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    ::close(fd);
    return -1;
  }
  SyncFolder(target);
  return fd;
}

int PfOutput_Place(const char* finished, const char* path, uint64_t* placed) {
  if (placed) *placed = 0;
  if (!finished || !*finished || !PfKeptFolder_MayWrite(path, false)) return -1;
  std::string target;
  switch (PfOutput_Resolve(path, &target)) {
    case PfOutputKind::kReplace: {
      // The finished file takes the place of the old one as the writer's
      // own temporary file would: with the old file's mode and owner.
      const int fd = ::open(finished, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat st;
      if (fd < 0) return -1;
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
      }
      GiveModeOf(fd, target, st.st_mode & 0777, std::string());
      ::close(fd);
      if (::rename(finished, target.c_str()) != 0) return -1;
      if (placed) *placed = static_cast<uint64_t>(st.st_size);
      return 0;
    }
    case PfOutputKind::kRefused: return -1;
    case PfOutputKind::kInPlace: break;
  }
  const int in = ::open(finished, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  uint64_t written = 0;
  const int r = CopyInto(in, target, &written);
  if (r == 0 && placed) *placed = written;
  ::close(in);
  if (r == 0) ::unlink(finished);
  return r;
}

std::FILE* PfPartFile::Create(const char* path) {
  Release();
  if (!path || !*path) {
    errno = EINVAL;
    return nullptr;
  }
  if (!PfKeptFolder_MayWrite(path, false)) {
    errno = EPERM;
    return nullptr;
  }
  // O_EXCL: a part that is there is another writer's, or a file of another
  // program, and neither is truncated.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return nullptr;
  // A second description holds the lock: it outlives the stream's. (Open
  // for writing: a file system that keeps locks as byte ranges takes an
  // exclusive one only so.) A file system that keeps no locks still
  // records; a start there cannot lock the part either, and so leaves it
  // alone.
  fd_ = ::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat made, held;
  if (fd_ >= 0 && (::fstat(fd, &made) != 0 || ::fstat(fd_, &held) != 0 ||
                   made.st_dev != held.st_dev || made.st_ino != held.st_ino)) {
    ::close(fd_);
    fd_ = -1;
  }
  // A start that found the new file empty may hold it for a moment.
  if (fd_ >= 0) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    const int why = errno;
    ::unlink(path);
    ::close(fd);
    Release();
    errno = why;
  }
  return f;
}

bool PfPartFile::TakeLeft(const char* path) {
  Release();
  if (!path || !*path) return false;
  const int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st, now;
  // Still the file of that name once locked: a writer that finished
  // meanwhile moved it away, and a new part may stand there.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      ::lstat(path, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

int64_t PfPartFile::Size() const {
  struct stat st;
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int64_t PfPartFile::ReadAt(void* data, size_t size, uint64_t offset) const {
  if (fd_ < 0 || !data || offset > static_cast<uint64_t>(INT64_MAX)) return -1;
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd_, static_cast<uint8_t*>(data) + got, size - got,
                              static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(got);
}

int PfPartFile::WriteAt(const void* data, size_t size, uint64_t offset) {
  if (fd_ < 0 || !data || offset > static_cast<uint64_t>(INT64_MAX)) return -1;
  size_t put = 0;
  while (put < size) {
    const ssize_t n = ::pwrite(fd_, static_cast<const uint8_t*>(data) + put, size - put,
                               static_cast<off_t>(offset + put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    put += static_cast<size_t>(n);
  }
  return ::fsync(fd_) == 0 ? 0 : -1;
}

void PfPartFile::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool PfOutput_IsTempName(const char* name, long* pid) {
  if (!name) return false;
  const size_t prefix = sizeof kTempPrefix - 1;
  if (std::strncmp(name, kTempPrefix, prefix) != 0) return false;
  // Then exactly: digits, '-', digits.
  const char* p = name + prefix;
  const char* first = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == first || p - first > 10 || *p != '-') return false;
  const char* second = ++p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == second || *p != 0) return false;
  if (pid) *pid = ::strtol(first, nullptr, 10);
  return true;
}

int32_t PfOutput_RemoveStale(const char* folder, int32_t depth,
                             std::vector<std::string>* removed) {
  if (!folder || !*folder) return 0;
  DIR* d = ::opendir(folder);
  if (!d) return 0;
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  int32_t count = 0;
  for (const std::string& name : names) {
    const std::string path = std::string(folder) + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;  // links are not followed
    long pid = 0;
    if (S_ISDIR(st.st_mode)) {
      if (depth > 0) count += PfOutput_RemoveStale(path.c_str(), depth - 1, removed);
    } else if (S_ISREG(st.st_mode) && PfOutput_IsTempName(name.c_str(), &pid) &&
               RemoveIfStale(path, st, pid)) {
      ++count;
      if (removed) {
        removed->push_back(path);
      } else {
        ::fprintf(stderr, "%s: deleted a temporary file a killed writer left: %s\n",
                  program_invocation_short_name, PfFile_Shown(path).c_str());
      }
    }
  }
  return count;
}
