#include "platform/pf_kept_folder.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>

#include "platform/pf_output.h"

namespace {

struct KeptFolder {
  std::mutex lock;
  std::string folder;  // absolute, as named (links not resolved)
  std::string real;    // its real path once it was found
  bool known = false;  // its identity was taken
  dev_t device = 0;
  ino_t inode = 0;
  bool goneSaid = false;
  std::set<std::string> said;  // paths whose refusal was said
};

KeptFolder& State() {
  static KeptFolder* state = new KeptFolder;  // lives to the very end
  return *state;
}

// The path made absolute (from the working folder) with empty and "."
// components dropped and ".." taken back, all on its text.
std::string Lexical(const std::string& path) {
  std::string in = path;
  if (in.empty()) return in;
  if (in[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return std::string();
    in = std::string(cwd) + "/" + in;
  }
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    while (i < in.size() && in[i] == '/') ++i;
    const size_t end = in.find('/', i);
    const std::string part = in.substr(i, end == std::string::npos ? std::string::npos : end - i);
    i = end == std::string::npos ? in.size() : end;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      const size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
      continue;
    }
    out += "/" + part;
  }
  return out.empty() ? "/" : out;
}

bool SameOrBelow(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::string();
  std::string out = real;
  ::free(real);
  return out;
}

// Where an absolute path lands on disk: the real path of its nearest
// folder that exists, then the components that do not exist yet. Empty
// when that cannot be told (a folder that cannot be examined, a file in
// the way): the write then fails by itself.
std::string Landing(const std::string& path) {
  std::string head = path;
  std::string rest;
  for (;;) {
    const std::string real = RealPath(head);
    if (!real.empty()) return real == "/" && !rest.empty() ? rest : real + rest;
    if (errno != ENOENT || head == "/") return std::string();
    const size_t slash = head.rfind('/');
    rest = head.substr(slash) + rest;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

const char* KindOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ELOOP ? "a loop of links" : "not a file";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a regular file";
}

// Control bytes of a path are shown as '?': a name must not break the line.
std::string Shown(const std::string& path) {
  std::string s = path;
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return s;
}

// The verdict on the folder itself: gone, or there as it was (its
// identity taken when it is first found). Called under the lock.
bool FolderGone(KeptFolder& k) {
  struct stat st;
  if (::stat(k.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return k.known;
  if (!k.known) {
    k.known = true;
    k.device = st.st_dev;
    k.inode = st.st_ino;
    k.real = RealPath(k.folder);
    return false;
  }
  return st.st_dev != k.device || st.st_ino != k.inode;
}

PfKeptVerdict JudgeLocked(KeptFolder& k, const std::string& path, bool isFolder,
                          std::string* landing) {
  if (k.folder.empty() || path.empty()) return PfKeptVerdict::kNotKept;
  const std::string lexical = Lexical(path);
  if (!SameOrBelow(lexical, k.folder) && !SameOrBelow(lexical, k.real))
    return PfKeptVerdict::kNotKept;
  if (FolderGone(k)) return PfKeptVerdict::kGone;
  // Not found yet: the first write makes it, where its name says.
  if (!k.known) return PfKeptVerdict::kWrite;
  std::string where = lexical;
  if (!isFolder) {
    // The file a whole-file write replaces: its own links followed.
    std::string target;
    const PfOutputKind kind = PfOutput_Resolve(lexical.c_str(), &target);
    if (kind != PfOutputKind::kReplace) return PfKeptVerdict::kNotAFile;
    where = Lexical(target);  // absolute: it was resolved from an absolute path
  }
  *landing = Landing(where);
  const std::string realFolder = RealPath(k.folder);
  if (landing->empty() || realFolder.empty()) return PfKeptVerdict::kWrite;
  return SameOrBelow(*landing, realFolder) ? PfKeptVerdict::kWrite : PfKeptVerdict::kLeaves;
}

}  // namespace

void PfKeptFolder_Set(const char* folder) {
  KeptFolder& k = State();
  std::lock_guard<std::mutex> hold(k.lock);
  k.folder = folder && *folder ? Lexical(folder) : std::string();
  k.real.clear();
  k.known = false;
  k.goneSaid = false;
  k.said.clear();
  if (!k.folder.empty()) FolderGone(k);
}

PfKeptVerdict PfKeptFolder_Judge(const char* path, bool isFolder) {
  KeptFolder& k = State();
  std::lock_guard<std::mutex> hold(k.lock);
  std::string landing;
  return JudgeLocked(k, path ? path : "", isFolder, &landing);
}

bool PfKeptFolder_MayWrite(const char* path, bool isFolder) {
  KeptFolder& k = State();
  std::lock_guard<std::mutex> hold(k.lock);
  const std::string p = path ? path : "";
  std::string landing;
  const PfKeptVerdict v = JudgeLocked(k, p, isFolder, &landing);
  if (!PfKeptFolder_Refuses(v)) return true;
  if (v == PfKeptVerdict::kGone) {
    if (!k.goneSaid)
      ::fprintf(stderr,
                "Tonmesh: the storage folder %s is gone (missing, or another folder is in its "
                "place); nothing more is saved there.\n",
                Shown(k.folder).c_str());
    k.goneSaid = true;
    return false;
  }
  if (!k.said.insert(p).second) return false;
  if (v == PfKeptVerdict::kLeaves) {
    ::fprintf(stderr, "Tonmesh: %s leads out of the storage folder (to %s); it is not written.\n",
              Shown(p).c_str(), Shown(landing).c_str());
  } else {
    ::fprintf(stderr, "Tonmesh: %s is %s; it is not written.\n", Shown(p).c_str(),
              KindOf(p));
  }
  return false;
}
