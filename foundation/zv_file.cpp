#include "foundation/zv_file.h"

#include <errno.h>
#include <limits.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "platform/pf_file.h"
#include "platform/pf_kept_folder.h"

namespace {

inline bool IsSep(char c) { return c == '/' || c == '\\'; }

inline char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string Slashed(const char* text) {
  std::string s(text ? text : "");
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// The position of the last separator of either kind, or npos.
size_t LastSep(const char* p, size_t len) {
  for (size_t i = len; i > 0; --i) {
    if (IsSep(p[i - 1])) return i - 1;
  }
  return std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// ZvFile path arithmetic

ZvFile::ZvFile(const char* text) : path(text) {}

ZvFile::ZvFile(const ZvString& text) : path(text) {}

ZvFile::ZvFile(const ZvFile& other) : ZvBase(), path(other.path) {}

ZvFile& ZvFile::operator=(const ZvFile& other) {
  if (this != &other) path = other.path;
  return *this;
}

int ZvFile::InitPath(const ZvString& text) {
  if (&text != &path) path = text;
  return ZvBase::Init();
}

void ZvFile::Append(const char* child) {
  if (!child || !*child) return;
  AppendWithSlash(child);
}

void ZvFile::AppendWithSlash(const char* child) {
  if (!child) child = "";
  if (!IsSep(child[0])) path.Append("/");
  if (*child) path.Append(child);
}

void ZvFile::AppendSlash() { path.Append("/"); }

void ZvFile::StripTrailingSeparator() {
  int32_t n = path.ByteLength();
  if (n > 0 && IsSep(path.Data()[n - 1])) path.SetBytes(path.Data(), n - 1);
}

void ZvFile::SetRelativePath(const char* text) {
  std::string s = Slashed(text ? text : path.Data());
  if (!s.empty() && s[0] == '/') s.erase(0, 1);
  path.SetBytes(s.data(), static_cast<int32_t>(s.size()));
}

ZvString ZvFile::GetSeparator() { return ZvString("/"); }

ZvFile ZvFile::GetParent() const {
  size_t at = LastSep(path.Data(), static_cast<size_t>(path.ByteLength()));
  if (at == std::string::npos) return ZvFile();
  std::string s = Slashed(std::string(path.Data(), at).c_str());
  return ZvFile(ZvString(s.data(), static_cast<int32_t>(s.size())));
}

ZvString ZvFile::GetFileName() const {
  size_t len = static_cast<size_t>(path.ByteLength());
  size_t at = LastSep(path.Data(), len);
  if (at == std::string::npos) return path;
  return ZvString(path.Data() + at + 1, static_cast<int32_t>(len - at - 1));
}

int ZvFile_IsAbsolute(const char* text) {
  if (!text || !*text) return 0;
  if (IsSep(text[0])) return 1;
  return IsAsciiLetter(text[0]) && text[1] == ':' && IsSep(text[2]) ? 1 : 0;
}

int ZvFile_CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = UpperAscii(*a), y = UpperAscii(*b);
    if (x != y || !x) {
      return static_cast<int>(static_cast<unsigned char>(x)) -
             static_cast<int>(static_cast<unsigned char>(y));
    }
  }
}

int ZvFile_Equals(const char* a, const char* b) {
  if (!a || !b) return a == b ? 1 : 0;
  return ZvFile_CompareNoCase(a, b) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Platform folders and the storage root

namespace {

ZvString FromStd(const std::string& s) { return ZvString(s.data(), static_cast<int32_t>(s.size())); }

// Drops trailing separators, keeping a lone "/".
std::string WithoutTrailingSep(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

ZvString ZvFile_GetApplicationFolder() {
  std::string exe = PfFile_ExecutablePath();
  size_t at = exe.rfind('/');
  if (at == std::string::npos) return ZvString();
  return FromStd(exe.substr(0, at));
}

namespace {

// A user-dirs file larger than this is no list of folders.
constexpr uint64_t kUserDirsMaxBytes = 64 * 1024;

// The value of a line 'XDG_DOCUMENTS_DIR="..."' of the desktop's user-dirs
// file: "$HOME" at its start becomes the home folder, a backslash keeps the
// next character; anything but an absolute result is no answer.
std::string DocumentsLine(std::string_view line, const std::string& home) {
  static constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  skipBlanks();
  if (line.compare(i, kKey.size(), kKey) != 0) return std::string();
  i += kKey.size();
  skipBlanks();
  if (i >= line.size() || line[i] != '=') return std::string();
  ++i;
  skipBlanks();
  if (i >= line.size() || line[i] != '"') return std::string();
  ++i;
  std::string value;
  bool closed = false;
  for (; i < line.size(); ++i) {
    if (line[i] == '"') {
      closed = true;
      break;
    }
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  if (!closed) return std::string();
  static constexpr std::string_view kHome = "$HOME";
  if (value.compare(0, kHome.size(), kHome) == 0 &&
      (value.size() == kHome.size() || value[kHome.size()] == '/')) {
    if (home.empty()) return std::string();
    value = WithoutTrailingSep(home) + value.substr(kHome.size());
  }
  if (value.empty() || value[0] != '/') return std::string();
  return WithoutTrailingSep(value);
}

// The documents folder named by the user-dirs file, or empty.
std::string UserDirsDocuments(const std::string& home) {
  std::string config;
  const char* xdgConfig = PfFile_GetEnv("XDG_CONFIG_HOME");
  if (xdgConfig && xdgConfig[0] == '/') {
    config = xdgConfig;
  } else if (!home.empty()) {
    config = WithoutTrailingSep(home) + "/.config";
  } else {
    return std::string();
  }
  const std::string file = WithoutTrailingSep(config) + "/user-dirs.dirs";
  uint8_t* data = nullptr;
  uint64_t size = 0;
  if (!PfFile_ReadWhole(file.c_str(), kUserDirsMaxBytes, &data, &size)) {
    // One that is there is the user's and is named when it cannot be taken.
    PfFile_SayIfThere(file, errno, kUserDirsMaxBytes);
    return std::string();
  }
  const std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  delete[] data;
  // The last line that names the folder wins, as when the file is sourced.
  std::string found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string value = DocumentsLine(std::string_view(text).substr(start, end - start), home);
    if (!value.empty()) found = std::move(value);
    start = end + 1;
  }
  return found;
}

}  // namespace

ZvString ZvFile_GetDocumentsFolder() {
  const char* xdg = PfFile_GetEnv("XDG_DOCUMENTS_DIR");
  if (xdg && *xdg) return FromStd(WithoutTrailingSep(Slashed(xdg)));
  std::string home = PfFile_HomeFolder();
  std::string named = UserDirsDocuments(home);
  if (!named.empty()) return FromStd(named);
  if (home.empty()) return ZvString();
  return FromStd(WithoutTrailingSep(home) + "/Documents");
}

namespace {

// True when path is folder itself or lies below it.
bool IsSameOrBelow(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0)
    return false;
  return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

// The storage card that holds the running program, or empty. Both sides are
// compared with their links resolved, so a card reached through a link (or
// a program started through one) still counts.
std::string CardOfProgram() {
  const std::string program = PfFile_ResolvedPath(ZvFile_GetApplicationFolder().Data());
  if (program.empty()) return std::string();
  for (const std::string& card : ZvFile_GetStorageCards()) {
    if (IsSameOrBelow(program, PfFile_ResolvedPath(card.c_str()))) return card;
  }
  return std::string();
}

}  // namespace

ZvString ZvFile_GetStorageRoot() {
  const char* root = PfFile_GetEnv("TONMESH_STORAGE_ROOT");
  if (root && *root) return FromStd(WithoutTrailingSep(Slashed(root)));
  const std::string card = CardOfProgram();
  if (!card.empty()) return FromStd(card);
  return ZvFile_GetDocumentsFolder();
}

int ZvFile_GetStorageRootName(char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return 0;
  ZvString root = ZvFile_GetStorageRoot();
  size_t n = static_cast<size_t>(root.ByteLength());
  if (n + 1 > capacity) {
    buffer[0] = 0;
    return 0;
  }
  std::memcpy(buffer, root.Data(), n + 1);
  return 1;
}

namespace {

// The readable folders directly inside parent, by name; with mountsOnly
// only those on which a file system is mounted.
void AddCardsIn(const std::string& parent, bool mountsOnly, const std::string& skip,
                std::vector<std::string>* cards) {
  std::vector<PfDirItem> items;
  if (!PfFile_ListFolder(parent.c_str(), &items)) return;
  std::vector<std::string> names;
  for (const PfDirItem& item : items) {
    if (item.name.empty() || item.name[0] == '.' || item.name == skip) continue;
    names.push_back(item.name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = (parent == "/" ? std::string() : parent) + "/" + name;
    if (!PfFile_IsReadableFolder(path.c_str())) continue;
    if (mountsOnly && !PfFile_IsMountPoint(path.c_str())) continue;
    if (std::find(cards->begin(), cards->end(), path) == cards->end()) cards->push_back(path);
  }
}

}  // namespace

std::vector<std::string> ZvFile_GetStorageCards() {
  std::vector<std::string> cards;
  const char* media = PfFile_GetEnv("TONMESH_MEDIA_ROOT");
  if (media && *media) {
    AddCardsIn(WithoutTrailingSep(Slashed(media)), false, std::string(), &cards);
    return cards;
  }
  const std::string user = PfFile_UserName();
  if (!user.empty() && user.find('/') == std::string::npos) {
    AddCardsIn("/media/" + user, false, std::string(), &cards);
    AddCardsIn("/run/media/" + user, false, std::string(), &cards);
  }
  // Systems that mount volumes straight below /media.
  AddCardsIn("/media", true, user, &cards);
  return cards;
}

void ZvFile_EnumerateFolder(ZvFileFolderCallback callback, uint32_t, void* user) {
  if (!callback) return;
  for (const std::string& card : ZvFile_GetStorageCards()) callback(user, card.c_str());
}

namespace {

// The components of a path between separators, without empty and "." ones;
// false when one is "..".
bool PathComponents(const char* path, std::vector<std::string>* out) {
  out->clear();
  std::string part;
  for (const char* p = path;; ++p) {
    if (*p && !IsSep(*p)) {
      part += *p;
      continue;
    }
    if (part == "..") return false;
    if (!part.empty() && part != ".") out->push_back(part);
    part.clear();
    if (!*p) return true;
  }
}

}  // namespace

namespace {

// real (resolved) lies strictly below one of the roots as they resolve.
bool BelowRealRoots(const std::string& real, const std::vector<std::string>& roots) {
  for (const std::string& r : roots) {
    const std::string realRoot = PfFile_RealPath(r.c_str());
    if (realRoot.empty()) continue;
    if (real.size() > realRoot.size() && real.compare(0, realRoot.size(), realRoot) == 0 &&
        (realRoot.back() == '/' || real[realRoot.size()] == '/'))
      return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> ZvFile_DocumentRoots() {
  std::vector<std::string> roots;
  const ZvString storage = ZvFile_GetStorageRoot();
  if (storage.ByteLength() > 0) roots.emplace_back(storage.Data());
  // A card holds the program's content only in its corvastrelle folder; the
  // rest of a stick is the user's own and no document may reach it.
  for (const std::string& card : ZvFile_GetStorageCards()) roots.push_back(card + "/corvastrelle");
  return roots;
}

int ZvFile_IsDocumentPath(const char* path) {
  if (!path || !*path) return 0;
  std::vector<std::string> parts;
  if (!PathComponents(path, &parts) || parts.empty()) return 0;
  const std::vector<std::string> roots = ZvFile_DocumentRoots();
  std::string onDisk;
  if (!ZvFile_IsAbsolute(path)) {
    if (roots.empty() || roots[0] != ZvFile_GetStorageRoot().Data()) return 1;
    onDisk = roots[0] + "/" + Slashed(path);
  } else {
    if (!IsSep(path[0])) return 0;  // a drive letter names nothing here
    bool below = false;
    std::vector<std::string> root;
    for (const std::string& r : roots) {
      if (!ZvFile_IsAbsolute(r.c_str()) || !PathComponents(r.c_str(), &root)) continue;
      if (root.size() < parts.size() && std::equal(root.begin(), root.end(), parts.begin()))
        below = true;
    }
    if (!below) return 0;
    onDisk = Slashed(path);
  }
  // Judged again on what the path leads to: a link below a root that leads
  // out of every root makes the file missing. Nothing on disk there is
  // nothing to read (a relative path may still be in the content archives).
  const std::string real = PfFile_RealPath(onDisk.c_str());
  if (real.empty()) return 1;
  return BelowRealRoots(real, roots) ? 1 : 0;
}

int ZvFile_WritesInsideDocumentRoots(const char* path) {
  if (!path || !ZvFile_IsAbsolute(path)) return 0;
  const std::string p = WithoutTrailingSep(Slashed(path));
  std::string real = PfFile_RealPath(p.c_str());
  if (real.empty()) {
    // Nothing there yet: the file is made in its folder, as that resolves.
    // A link that leads nowhere would make its file wherever it points.
    if (PfFile_IsLink(p.c_str())) return 0;
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return 0;
    const std::string folder = PfFile_RealPath(slash == 0 ? "/" : p.substr(0, slash).c_str());
    if (folder.empty()) return 0;
    real = folder + (folder.back() == '/' ? "" : "/") + p.substr(slash + 1);
  }
  return BelowRealRoots(real, ZvFile_DocumentRoots()) ? 1 : 0;
}

ZvString ZvFile_MakeStoragePath(const char* contextFolder, const char* path, int absoluteAsIs) {
  if (absoluteAsIs == 1 && ZvFile_IsAbsolute(path)) return FromStd(Slashed(path));
  std::string s = ZvFile_GetStorageRoot().Data();
  for (const char* part : {contextFolder, path}) {
    if (!part || !*part) continue;
    if (!IsSep(part[0])) s += '/';
    s += part;
  }
  return FromStd(Slashed(s.c_str()));
}

ZvString ZvFile_MakeRelativeToStorageRoot(const char* path) {
  std::string root = Slashed(ZvFile_GetStorageRoot().Data());
  std::string p = Slashed(path);
  // Only a whole leading folder counts: "/data/rootx" is not below "/data/root".
  if (!root.empty() && p.size() > root.size() && p.compare(0, root.size(), root) == 0) {
    if (root.back() == '/') return FromStd(p.substr(root.size()));
    if (p[root.size()] == '/') return FromStd(p.substr(root.size() + 1));
  }
  return FromStd(p);
}

bool ZvFile_ToPlatformPath(const char* path, std::string* out) {
  if (!path || !*path || !out) return false;
  // A drive letter means nothing here; taking it as a relative name would put
  // the file somewhere the caller never meant.
  if (IsAsciiLetter(path[0]) && path[1] == ':') return false;
  size_t len = std::strlen(path);
  if (len >= PATH_MAX) return false;
  *out = Slashed(path);
  return true;
}

// ---------------------------------------------------------------------------
// Disk operations

int ZvFile_Stat(const char* path, ZvStat* stat) {
  std::string p;
  PfFileInfo info;
  if (!stat || !ZvFile_ToPlatformPath(path, &p) || !PfFile_Stat(p.c_str(), &info)) return -1;
  stat->mode = info.isDirectory ? ZV_STAT_DIRECTORY : 0;
  stat->size = info.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(info.size);
  return 0;
}

int ZvFile_Exists(const ZvFile& file) {
  std::string p;
  PfFileInfo info;
  return ZvFile_ToPlatformPath(file.GetPath(), &p) && PfFile_Stat(p.c_str(), &info) ? 1 : 0;
}

int ZvFile_IsDirectory(const ZvFile& file) {
  std::string p;
  PfFileInfo info;
  return ZvFile_ToPlatformPath(file.GetPath(), &p) && PfFile_Stat(p.c_str(), &info) &&
                 info.isDirectory
             ? 1
             : 0;
}

uint8_t* ZvFile_ReadAll(const char* path, uint32_t* outSize, uint32_t maxBytes) {
  if (outSize) *outSize = 0;
  std::string p;
  if (!ZvFile_ToPlatformPath(path, &p)) return nullptr;
  uint8_t* data = nullptr;
  uint64_t size = 0;
  if (!PfFile_ReadWhole(p.c_str(), std::min(maxBytes, ZV_FILE_READ_ALL_MAX_BYTES), &data, &size))
    return nullptr;
  if (outSize) *outSize = static_cast<uint32_t>(size);
  return data;
}

ZvFileBytes::~ZvFileBytes() {
  PfFileMapping m;
  m.base = base_;
  m.length = length_;
  PfFile_Unmap(&m);
}

std::unique_ptr<ZvFileBytes> ZvFileBytes::Map(const char* path, uint64_t offset, uint64_t size) {
  std::string p;
  PfFileMapping m;
  if (size > 0xFFFFFFFEu || !ZvFile_ToPlatformPath(path, &p) ||
      !PfFile_Map(p.c_str(), offset, size, &m))
    return nullptr;
  std::unique_ptr<ZvFileBytes> bytes(new (std::nothrow) ZvFileBytes());
  if (!bytes) {
    PfFile_Unmap(&m);
    return nullptr;
  }
  bytes->base_ = m.base;
  bytes->length_ = m.length;
  bytes->data_ = m.data;
  bytes->size_ = static_cast<uint32_t>(size);
  return bytes;
}

std::unique_ptr<ZvFileBytes> ZvFileBytes::MapAll(const char* path) {
  std::string p;
  if (!ZvFile_ToPlatformPath(path, &p)) return nullptr;
  const int64_t size = PfFile_RegularSize(p.c_str());
  if (size > int64_t{ZV_FILE_READ_ALL_MAX_BYTES}) {
    errno = EFBIG;
    return nullptr;
  }
  if (size > 0) {
    if (std::unique_ptr<ZvFileBytes> mapped = Map(path, 0, static_cast<uint64_t>(size)))
      return mapped;
  }
  uint32_t got = 0;
  uint8_t* block = ZvFile_ReadAll(path, &got);
  return block ? Adopt(block, got) : nullptr;
}

std::unique_ptr<ZvFileBytes> ZvFileBytes::Adopt(uint8_t* block, uint32_t size) {
  std::unique_ptr<uint8_t[]> owned(block);
  if (!block) return nullptr;
  std::unique_ptr<ZvFileBytes> bytes(new (std::nothrow) ZvFileBytes());
  if (!bytes) return nullptr;
  bytes->block_ = std::move(owned);
  bytes->data_ = bytes->block_.get();
  bytes->size_ = size;
  return bytes;
}

int ZvFile_Delete(const char* path) {
  std::string p;
  if (!ZvFile_ToPlatformPath(path, &p)) return -1;
  return PfFile_Remove(p.c_str());
}

int ZvFile_Rename(const char* oldPath, const char* newPath) {
  std::string a, b;
  if (!ZvFile_ToPlatformPath(oldPath, &a) || !ZvFile_ToPlatformPath(newPath, &b)) return -1;
  return PfFile_RenameNoReplace(a.c_str(), b.c_str());
}

namespace {

// Creates every folder of p up to (and with includeLast, including) its last
// component. p is a platform path.
int MakeFolders(std::string p, bool includeLast) {
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return -1;
  PfFileInfo info;
  if (PfFile_Stat(p.c_str(), &info)) {
    if (info.isDirectory) return 0;
    if (includeLast) return -1;  // a file is in the way
  }
  // Below the storage folder nothing is made through a link leading out,
  // nor in a storage folder that went away.
  const size_t slash = p.rfind('/');
  const std::string folder = includeLast || slash == std::string::npos ? p
                             : slash == 0                           ? std::string("/")
                                                                    : p.substr(0, slash);
  if (!(PfFile_Stat(folder.c_str(), &info) && info.isDirectory) &&
      !PfKeptFolder_MayWrite(folder.c_str(), true))
    return -1;
  // The first character is skipped: a leading '/' makes no prefix.
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] != '/' || p[i - 1] == '/') continue;
    if (PfFile_MakeDirectory(p.substr(0, i).c_str()) != 0) return -1;
  }
  return includeLast ? PfFile_MakeDirectory(p.c_str()) : 0;
}

}  // namespace

int ZvFile_MakeDirectory(const char* path, int recursive) {
  std::string p;
  if (!ZvFile_ToPlatformPath(path, &p)) return -1;
  if (recursive == 1) return MakeFolders(p, true);
  return PfFile_MakeDirectory(p.c_str());
}

int ZvFile_CreateParentDirectories(const char* path) {
  std::string p;
  if (!ZvFile_ToPlatformPath(path, &p)) return -1;
  return MakeFolders(p, false);
}

// ---------------------------------------------------------------------------
// Folder listing

bool ZvDirEntry_SetName(ZvDirEntry* e, const char* name, size_t len) {
  if (!e || !name || len >= sizeof e->name) return false;
  std::memcpy(e->name, name, len);
  e->name[len] = 0;
  return true;
}

int ZvOpenDir::Open(const char* path) {
  Close();
  std::string p;
  std::vector<PfDirItem> items;
  if (!ZvFile_ToPlatformPath(path, &p) || !PfFile_ListFolder(p.c_str(), &items)) return 0;
  std::unique_ptr<Listing> l(new (std::nothrow) Listing);
  if (!l) return 0;
  l->path = p;
  l->entries.reserve(items.size() + 2);
  for (const char* dot : {".", ".."}) {
    ZvDirEntry e;
    ZvDirEntry_SetName(&e, dot, std::strlen(dot));
    e.isDirectory = 1;
    l->entries.push_back(e);
  }
  for (const PfDirItem& it : items) {
    ZvDirEntry e;
    if (!ZvDirEntry_SetName(&e, it.name.c_str(), it.name.size())) continue;
    e.isDirectory = it.isDirectory ? 1 : 0;
    l->entries.push_back(e);
  }
  std::stable_sort(l->entries.begin(), l->entries.end(),
                   [](const ZvDirEntry& a, const ZvDirEntry& b) {
                     if (a.isDirectory != b.isDirectory) return a.isDirectory < b.isDirectory;
                     return ZvFile_CompareNoCase(a.name, b.name) < 0;
                   });
  for (size_t i = 0; i + 1 < l->entries.size(); ++i) l->entries[i].next = &l->entries[i + 1];
  listing_ = std::move(l);
  return 1;
}

ZvDirEntry* ZvOpenDir::Next() {
  if (!listing_ || listing_->cursor >= listing_->entries.size()) return nullptr;
  return &listing_->entries[listing_->cursor++];
}

void ZvOpenDir::Close() { listing_.reset(); }
