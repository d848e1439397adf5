#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include "platform/pf_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <set>

bool PfFile_Stat(const char* path, PfFileInfo* out) {
  struct stat st;
  if (!path || !out || ::stat(path, &st) != 0) return false;
  out->isDirectory = S_ISDIR(st.st_mode);
  out->size = out->isDirectory || st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
  return true;
}

std::string PfFile_RealPath(const char* path) {
  if (!path || !*path) return std::string();
  char* real = ::realpath(path, nullptr);
  if (!real) return std::string();
  std::string out = real;
  ::free(real);
  return out;
}

bool PfFile_IsLink(const char* path) {
  struct stat st;
  return path && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool PfFile_IsRegular(const char* path) {
  struct stat st;
  return path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

const char* PfFile_NotAFile(const char* path) {
  struct stat st;
  if (!path || ::stat(path, &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "a special file";
}

int PfFile_Remove(const char* path) {
  struct stat st;
  if (!path || ::lstat(path, &st) != 0) return -1;
  return (S_ISDIR(st.st_mode) ? ::rmdir(path) : ::unlink(path)) == 0 ? 0 : -1;
}

namespace {

// A folder cannot be hard-linked: reserve the target with an empty folder of
// our own, then rename over it (rename may replace an empty folder).
int RenameFolderNoReplace(const char* from, const char* to) {
  if (::mkdir(to, 0700) != 0) return -1;
  if (::rename(from, to) == 0) return 0;
  ::rmdir(to);
  return -1;
}

int SystemRenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int SystemLink(const char* from, const char* to) { return ::link(from, to); }

std::mutex gMoveLock;
PfFileMoveCalls gMoveCalls;

PfFileMoveCalls MoveCalls() {
  std::lock_guard<std::mutex> g(gMoveLock);
  PfFileMoveCalls calls = gMoveCalls;
  if (!calls.renameNoReplace) calls.renameNoReplace = SystemRenameNoReplace;
  if (!calls.link) calls.link = SystemLink;
  return calls;
}

// The errors by which a file system says it does not offer a call at all,
// as against a cause that any way of moving would meet (no room, no
// permission, a name taken).
bool NotOffered(int err) {
  return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP || err == EPERM;
}

// Claims the free name with an exclusive create, then renames over that
// claim of its own; a claim the rename could not replace is taken back
// while it is still the empty file made here.
int RenameByClaim(const char* from, const char* to) {
  struct stat source;
  if (::lstat(from, &source) != 0) return -1;  // nothing to move: nothing is claimed
  const int fd = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat claim;
  const bool known = ::fstat(fd, &claim) == 0;
  ::close(fd);
  if (::rename(from, to) == 0) return 0;
  const int err = errno;
  struct stat now;
  if (known && ::lstat(to, &now) == 0 && now.st_dev == claim.st_dev &&
      now.st_ino == claim.st_ino && now.st_size == 0)
    ::unlink(to);
  errno = err;
  return -1;
}

}  // namespace

PfFileMoveCalls PfFile_SetMoveCalls(const PfFileMoveCalls& calls) {
  std::lock_guard<std::mutex> g(gMoveLock);
  const PfFileMoveCalls before = gMoveCalls;
  gMoveCalls = calls;
  return before;
}

int PfFile_RenameNoReplace(const char* from, const char* to) {
  if (!from || !to) {
    errno = EINVAL;
    return -1;
  }
  if (MoveCalls().renameNoReplace(from, to) == 0) return 0;
  // EPERM here is a real refusal (a sticky folder, an immutable file).
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return -1;
  return PfFile_RenameByLink(from, to);
}

int PfFile_RenameByLink(const char* from, const char* to) {
  if (!from || !to) {
    errno = EINVAL;
    return -1;
  }
  struct stat st;
  if (::lstat(from, &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return RenameFolderNoReplace(from, to);
  // link fails when the target exists, so nothing is ever replaced.
  if (MoveCalls().link(from, to) != 0) {
    if (!NotOffered(errno)) return -1;
    return RenameByClaim(from, to);
  }
  if (::unlink(from) != 0) {
    const int err = errno;
    ::unlink(to);
    errno = err;
    return -1;
  }
  return 0;
}

int PfFile_MakeDirectory(const char* path) {
  if (!path || !*path) return -1;
  if (::mkdir(path, 0777) == 0) return 0;
  // An existing folder counts as made, whatever mkdir's complaint (EEXIST, or
  // EACCES for a folder above ours that we may not write to).
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

bool PfFile_ListFolder(const char* path, std::vector<PfDirItem>* out) {
  if (!path || !out) return false;
  DIR* d = ::opendir(path);
  if (!d) return false;
  int fd = ::dirfd(d);
  while (struct dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    PfDirItem item;
    item.name = n;
    if (e->d_type == DT_DIR) {
      item.isDirectory = true;
    } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      item.isDirectory = ::fstatat(fd, n, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    out->push_back(std::move(item));
  }
  ::closedir(d);
  return true;
}

namespace {

// Reads the regular file open at fd whole and closes fd.
bool ReadWholeFd(int fd, uint64_t maxSize, uint8_t** outData, uint64_t* outSize) {
  struct stat st {};
  const bool statted = ::fstat(fd, &st) == 0;
  const int examined = !statted ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  const bool regular = statted && S_ISREG(st.st_mode) && st.st_size >= 0;
  bool ok = regular && static_cast<uint64_t>(st.st_size) <= maxSize;
  uint64_t size = ok ? static_cast<uint64_t>(st.st_size) : 0;
  uint8_t* data = ok ? new (std::nothrow) uint8_t[size + 1] : nullptr;
  uint64_t got = 0;
  while (data && got < size) {
    ssize_t r = ::read(fd, data + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<uint64_t>(r);
  }
  // Why nothing was read, for the caller's message: a file too large is
  // refused before a byte of it is read.
  const int why = !regular ? examined : !ok ? EFBIG : !data ? ENOMEM : errno;
  ::close(fd);
  if (!data || got != size) {
    delete[] data;
    errno = why ? why : EIO;
    return false;
  }
  data[size] = 0;
  *outData = data;
  *outSize = size;
  return true;
}

// The folder holding the last component of relative below folder, reached
// without following a link on the way, as an open descriptor (and the last
// component in *leaf), or -1. folder itself may be a link: it is the one
// the caller names.
int OpenParentNoLinks(const char* folder, const char* relative, std::string* leaf) {
  if (!folder || !*folder || !relative) return -1;
  int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string rest = relative;
  for (;;) {
    if (dir < 0) return -1;
    const size_t slash = rest.find('/');
    const std::string part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") break;
    if (slash == std::string::npos) {
      *leaf = part;
      return dir;
    }
    const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    dir = next;
    rest.erase(0, slash + 1);
  }
  ::close(dir);
  return -1;
}

}  // namespace

bool PfFile_ReadWhole(const char* path, uint64_t maxSize, uint8_t** outData, uint64_t* outSize) {
  if (!path || !outData || !outSize) return false;
  *outData = nullptr;
  *outSize = 0;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  return ReadWholeFd(fd, maxSize, outData, outSize);
}

bool PfFile_ReadBelowNoLinks(const char* folder, const char* relative, uint64_t maxSize,
                             uint8_t** outData, uint64_t* outSize) {
  if (!outData || !outSize) return false;
  *outData = nullptr;
  *outSize = 0;
  std::string leaf;
  const int dir = OpenParentNoLinks(folder, relative, &leaf);
  if (dir < 0) return false;
  const int fd =
      ::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  ::close(dir);
  if (fd < 0) return false;
  return ReadWholeFd(fd, maxSize, outData, outSize);
}

std::string PfFile_SizeText(uint64_t bytes) {
  static const struct {
    uint64_t unit;
    const char* name;
  } kUnits[] = {
      {uint64_t{1} << 30, " GiB"}, {uint64_t{1} << 20, " MiB"}, {uint64_t{1} << 10, " KiB"}};
  for (const auto& u : kUnits) {
    if (bytes >= u.unit && bytes % u.unit == 0) return std::to_string(bytes / u.unit) + u.name;
  }
  return std::to_string(bytes) + " bytes";
}

std::string PfFile_WhyNotRead(const std::string& path, int err, uint64_t maxSize) {
  if (err == EFBIG) return "is larger than " + PfFile_SizeText(maxSize);
  if (err == ELOOP) return "is a link";
  if (err == EISDIR || err == EINVAL) {
    const char* what = PfFile_NotAFile(path.c_str());
    return std::string("is ") + (what ? what : "not a regular file");
  }
  return "cannot be read (" + std::string(std::strerror(err ? err : EIO)) + ")";
}

void PfFile_SayNotRead(const std::string& shown, const std::string& why) {
  // Kept past the end of main: a line may still be said while the
  // program ends.
  static std::mutex* const lock = new std::mutex;
  static std::set<std::string>* const said = new std::set<std::string>;
  std::lock_guard<std::mutex> hold(*lock);
  if (!said->insert(shown).second) return;
  const std::string line =
      PfFile_Shown("Tonmesh: " + shown + " " + why + "; it is not read and left as it is.");
  std::fprintf(stderr, "%s\n", line.c_str());
}

void PfFile_SayIfThere(const std::string& path, int err, uint64_t maxSize) {
  if (err != ENOENT && err != ENOTDIR) PfFile_SayNotRead(path, PfFile_WhyNotRead(path, err, maxSize));
}

std::string PfFile_Shown(const std::string& path) {
  std::string s = path;
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return s;
}

namespace {

std::string MarkOf(const struct stat& st) {
  char text[96];
  std::snprintf(text, sizeof text, "%llu:%lld:%lld.%09ld",
                static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_ctim.tv_sec), static_cast<long>(st.st_ctim.tv_nsec));
  return text;
}

}  // namespace

int PfFile_RemoveBelowNoLinks(const char* folder, const char* relative, const std::string& mark) {
  std::string leaf;
  const int dir = OpenParentNoLinks(folder, relative, &leaf);
  if (dir < 0) return -1;
  struct stat st;
  const int r = ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISREG(st.st_mode) && (mark.empty() || MarkOf(st) == mark) &&
                        ::unlinkat(dir, leaf.c_str(), 0) == 0
                    ? 0
                    : -1;
  ::close(dir);
  return r;
}

std::string PfFile_Mark(const char* path) {
  struct stat st;
  if (!path || ::lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  return MarkOf(st);
}

bool PfFile_Map(const char* path, uint64_t offset, uint64_t size, PfFileMapping* out) {
  if (!out) return false;
  *out = PfFileMapping();
  if (!path || size == 0 || size > SIZE_MAX / 2 || offset > SIZE_MAX / 2) return false;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
                       offset + size <= static_cast<uint64_t>(st.st_size);
  const long page = ::sysconf(_SC_PAGESIZE);
  const uint64_t start = page > 0 ? offset - offset % static_cast<uint64_t>(page) : offset;
  const size_t length = static_cast<size_t>(offset + size - start);
  void* base = regular ? ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd,
                                static_cast<off_t>(start))
                       : MAP_FAILED;
  ::close(fd);  // the mapping keeps the file
  if (base == MAP_FAILED) return false;
  out->base = base;
  out->length = length;
  out->data = static_cast<const uint8_t*>(base) + (offset - start);
  out->size = size;
  return true;
}

int64_t PfFile_RegularSize(const char* path) {
  struct stat st;
  if (!path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

void PfFile_Unmap(PfFileMapping* mapping) {
  if (!mapping) return;
  if (mapping->base) ::munmap(mapping->base, mapping->length);
  *mapping = PfFileMapping();
}

std::FILE* PfFile_Open(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  const std::string m(mode);
  int flags = 0;
  switch (m.empty() ? 0 : m[0]) {
    case 'r': flags = m.find('+') == std::string::npos ? O_RDONLY : O_RDWR; break;
    case 'w': flags = (m.find('+') == std::string::npos ? O_WRONLY : O_RDWR) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (m.find('+') == std::string::npos ? O_WRONLY : O_RDWR) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  // Non-blocking, so a FIFO (whose open would wait for its other end) or a
  // device answers at once. A reading is only of a regular file; a writing
  // may also go into a device or a FIFO that has a reader (a FIFO without
  // one refuses the open).
  const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  const bool writes = (flags & O_ACCMODE) != O_RDONLY;
  if (::fstat(fd, &st) != 0 ||
      !(S_ISREG(st.st_mode) || (writes && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))))) {
    const int why = S_ISDIR(st.st_mode) ? EISDIR : EPERM;
    ::close(fd);
    errno = why;
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, mode);
  if (!f) ::close(fd);
  return f;
}

std::string PfFile_ExecutablePath() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", &buf[0], buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::string();
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::string PfFile_HomeFolder() {
  if (const char* h = ::getenv("HOME"); h && *h) return h;
  struct passwd pw;
  struct passwd* res = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
    return res->pw_dir;
  return std::string();
}

const char* PfFile_GetEnv(const char* name) { return name ? ::getenv(name) : nullptr; }

std::string PfFile_UserName() {
  if (const char* u = ::getenv("USER"); u && *u) return u;
  struct passwd pw;
  struct passwd* res = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name)
    return res->pw_name;
  return std::string();
}

bool PfFile_IsReadableFolder(const char* path) {
  struct stat st;
  return path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(path, R_OK | X_OK) == 0;
}

bool PfFile_IsMountPoint(const char* path) {
  if (!path || !*path) return false;
  struct stat self;
  struct stat parent;
  const std::string up = std::string(path) + "/..";
  if (::stat(path, &self) != 0 || ::stat(up.c_str(), &parent) != 0) return false;
  return self.st_dev != parent.st_dev;
}

std::string PfFile_ResolvedPath(const char* path) {
  if (!path || !*path) return std::string();
  char* resolved = ::realpath(path, nullptr);
  if (!resolved) return std::string();
  std::string out = resolved;
  free(resolved);
  return out;
}
