/*
 * Looks after the files the program keeps in its storage folder, taking care with whatever else
 * may stand at their paths. TonmeshKept_Read sorts a path into missing, read, unreadable or not a
 * file, and gives a reason that TonmeshKept_Report prints. TonmeshKept_SetAside moves a file out
 * of the way without replacing another. TonmeshKept_DeleteOwnFile removes a file, or enters it in
 * a list for deletion at the next start.
 */
#include "mixer/kept_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/zv_file.h"
#include "foundation/zv_string.h"
#include "platform/pf_file.h"
#include "platform/pf_kept_folder.h"
#include "platform/pf_output.h"

namespace {

// The words complete "is ..." in the caller's reason. Links have been followed by then, so they
// have no case here.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

TonmeshKeptState TonmeshKept_Read(const std::string& path, uint32_t maxBytes, const char* root,
                                  std::string* text, std::string* why) {
  std::string ignored;
  // Pointing why at a local string lets the code below write a reason without testing for null.
  if (!why) why = &ignored;
  why->clear();
  if (text) text->clear();
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    // Only ENOENT counts as missing. Other errors mean that something may be there, so they must
    // not look like a first start.
    if (errno == ENOENT) return TonmeshKeptState::kMissing;
    *why = errno == EACCES ? std::string("is in a folder that cannot be read")
                           : "cannot be examined (" + std::string(std::strerror(errno)) + ")";
    return TonmeshKeptState::kUnreadable;
  }
  // Neither read nor written, nor moved aside.
  if (S_ISLNK(st.st_mode) && TonmeshKept_LeadsOut(path, why)) return TonmeshKeptState::kNotAFile;
  // A link is judged by what it names.
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) {
    *why = "is a link that leads nowhere";
    return TonmeshKeptState::kUnreadable;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = std::string("is ") + KindOf(st.st_mode);
    return TonmeshKeptState::kNotAFile;
  }
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes) {
    *why = "is larger than " + std::to_string(maxBytes / 1024) + " KiB";
    return TonmeshKeptState::kUnreadable;
  }
  // The limit is passed again because the file can grow between the size check and the read.
  uint8_t* data = nullptr;
  uint64_t size = 0;
  if (!PfFile_ReadWhole(path.c_str(), maxBytes, &data, &size)) {
    *why = "cannot be read (" + std::string(std::strerror(errno ? errno : EIO)) + ")";
    return TonmeshKeptState::kUnreadable;
  }
  std::unique_ptr<uint8_t[]> owned(data);
  const char* p = reinterpret_cast<const char*>(data);
  // The opening tag is searched without its '>', so a root element with attributes is found too.
  const std::string open = std::string("<") + (root ? root : "");
  const std::string close = std::string("</") + (root ? root : "") + ">";
  const std::string whole(p, static_cast<size_t>(size));
  if (size == 0 || whole.find('\0') != std::string::npos ||
      !ZvUtf8_IsWellFormed(p, static_cast<size_t>(size)) || whole.find(open) == std::string::npos) {
    *why = "does not hold what the program writes there";
    return TonmeshKeptState::kUnreadable;
  }
  // The closing tag comes last in a complete file, so its absence shows a write that stopped
  // midway. text is filled only after this test and stays empty in the other outcomes.
  if (whole.find(close) == std::string::npos) {
    *why = "is cut short";
    return TonmeshKeptState::kUnreadable;
  }
  if (text) *text = whole;
  return TonmeshKeptState::kRead;
}

bool TonmeshKept_LeadsOut(const std::string& path, std::string* why) {
  struct stat st;
  // lstat looks at the link itself; stat would follow it and S_ISLNK could not be true.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
      PfKeptFolder_Judge(path.c_str(), false) != PfKeptVerdict::kLeaves)
    return false;
  std::string target;
  PfOutput_Resolve(path.c_str(), &target);
  if (why) *why = "leads out of the storage folder (to " + ZvUtf8_ShowBytes(target) + ")";
  return true;
}

int TonmeshKept_SetAside(const std::string& path, std::string* aside) {
  for (int n = 1; n <= 99; ++n) {
    // The names tried for "a.xml" are "a.xml.bad", "a.xml.bad-2" and so on up to "-99". Only a
    // name already taken moves on to the next; another error ends the search.
    const std::string to = path + ".bad" + (n == 1 ? std::string() : "-" + std::to_string(n));
    if (PfFile_RenameNoReplace(path.c_str(), to.c_str()) == 0) {
      if (aside) *aside = to;
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void TonmeshKept_Report(const char* what, const std::string& path, TonmeshKeptState state,
                        const std::string& why) {
  // Missing files and files that were read print nothing.
  if (state == TonmeshKeptState::kNotAFile) {
    std::fprintf(stderr, "Tonmesh: the %s %s %s; nothing is read from or saved there.\n", what,
                 ZvUtf8_ShowBytes(path).c_str(), why.c_str());
  } else if (state == TonmeshKeptState::kUnreadable) {
    std::fprintf(stderr,
                 "Tonmesh: the %s %s %s; it is left as it is (moved aside to .bad when a "
                 "change must be saved).\n",
                 what, ZvUtf8_ShowBytes(path).c_str(), why.c_str());
  }
}

std::string TonmeshKept_WhyNotWritten(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "a/b" gives "a", "/b" gives "/", and a bare name means the current folder.
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno == EACCES) return "a folder above it cannot be read";
    if (errno == ENOENT) return "its folder is missing";
    return "its folder cannot be examined (" + std::string(std::strerror(errno)) + ")";
  }
  // Judged for whoever the program runs as (its effective user).
  if (::faccessat(AT_FDCWD, folder.c_str(), R_OK | X_OK, AT_EACCESS) != 0)
    return "its folder cannot be read";
  // Asked before the write permission, because access for writing also fails on read-only media
  // and would give the less exact reason.
  struct statvfs vfs;
  if (::statvfs(folder.c_str(), &vfs) == 0) {
    if (vfs.f_flag & ST_RDONLY) return "its folder is on read-only media";
    if (vfs.f_bavail == 0) return "the disk is full";
  }
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) return "its folder is read-only";
  return "it could not be written";
}

namespace {

// A path below the program's tree that a list line can hold: no control
// byte, no empty, "." or ".." component.
bool ListableBelowTree(const std::string& relative) {
  const std::string tree = TONMESH_AUTODELETE_TREE;
  if (relative.size() <= tree.size() || relative.compare(0, tree.size(), tree) != 0) return false;
  size_t start = 0;
  // Running while start equals the size lets a trailing slash produce an empty last part, which is
  // refused.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (const char c : part) {
      // Tab and newline fall under 0x20; they separate the fields and lines of the list, so a name
      // holding one would corrupt it.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\') return false;
    }
    start = end + 1;
  }
  return true;
}

// Adds "/relative" with the file's mark to the list (once: an older line
// of that name gives way). 0, or -1 when the list is something the program
// did not write (a link, a FIFO, too large) or cannot be written.
int ListForDeletion(const std::string& root, const std::string& relative,
                    const std::string& mark) {
  const std::string list = root + "/" + TONMESH_AUTODELETE_PATH;
  std::string text;
  struct stat st;
  if (::lstat(list.c_str(), &st) == 0) {
    uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!PfFile_ReadBelowNoLinks(root.c_str(), TONMESH_AUTODELETE_PATH,
                                 TONMESH_AUTODELETE_MAX_BYTES, &data, &size))
      return -1;
    text.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    delete[] data;
  } else if (errno != ENOENT) {
    return -1;
  }
  const std::string line = "/" + relative + "\t" + mark;
  std::string kept;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string old = text.substr(start, end - start);
    // The same name with the same mark is already listed, so nothing needs writing.
    if (old == line) return 0;
    // The length covers the leading slash and the tab: for "x/a" it compares the 5 characters of
    // "/x/a" and a tab, so a line for "x/ab" is kept.
    if (!old.empty() && old.compare(0, relative.size() + 2, "/" + relative + "\t") != 0)
      kept += old + "\n";
    start = end + 1;
  }
  text = kept + line + "\n";
  // A longer list would be refused by the size limit when it is next read.
  if (text.size() > TONMESH_AUTODELETE_MAX_BYTES) return -1;
  PfOutputFile out;
  return out.Open(list.c_str()) == 0 && out.Write(text.data(), text.size()) == 0 &&
                 out.Commit() == 0
             ? 0
             : -1;
}

}  // namespace

// Returns 0 when the file is gone, 1 when it is listed for later deletion, and -1 when neither
// worked. A null remove means PfFile_Remove.
int TonmeshKept_DeleteOwnFile(const std::string& path, int (*remove)(const char*)) {
  if (path.empty()) return -1;
  if ((remove ? remove(path.c_str()) : PfFile_Remove(path.c_str())) == 0) return 0;
  struct stat st;
  // A file that vanished in the meantime counts as deleted.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
  if (!S_ISREG(st.st_mode)) return -1;
  std::string root = ZvFile_GetStorageRoot().Data();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The character after the root must be a slash, so with root "/data" the path "/database/x" is
  // refused, while "/data/t/x" becomes "t/x".
  if (root.empty() || path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
      path[root.size()] != '/')
    return -1;
  const std::string relative = path.substr(root.size() + 1);
  // The file's mark goes with its name: the next start deletes it only
  // while it is still this file, never one a person put there by that name.
  const std::string mark = PfFile_Mark(path.c_str());
  if (!ListableBelowTree(relative) || mark.empty()) return -1;
  return ListForDeletion(root, relative, mark) == 0 ? 1 : -1;
}
