#pragma once
// The real file system: the ZvFile path object and its path arithmetic, the
// storage root and the join of root, context folder and relative path, stat,
// whole-file reading, delete, rename, folder creation and folder listings.
//
// Paths are UTF-8. '/' is the separator inside the system and at the
// platform; a '\\' in an incoming path counts as '/'. A path the platform
// cannot take is refused, never shortened, so an operation can never reach
// another file than the one named.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_string.h"

constexpr uint32_t ZV_STAT_DIRECTORY = 0x4000;

// Filled by the stat functions: mode (ZV_STAT_DIRECTORY or 0) and size in
// bytes (0 for a folder; files beyond 4 GiB read 0xFFFFFFFF). The three
// further words are left as the caller set them.
struct ZvStat {
  uint32_t mode = 0;
  uint32_t size = 0;
  uint32_t reserved[3] = {0, 0, 0};
};

// One entry of a folder listing. The file system's merged listing also fills
// size.
struct ZvDirEntry {
  ZvDirEntry* next = nullptr;
  char name[260] = {0};
  uint32_t isDirectory = 0;
  uint32_t size = 0;
};

class ZvFile : public ZvBase {
 public:
  ZvFile() = default;
  ZvFile(const char* text);  // NOLINT(google-explicit-constructor): paths convert freely
  ZvFile(const ZvString& text);  // NOLINT(google-explicit-constructor)
  ZvFile(const ZvFile& other);
  ZvFile& operator=(const ZvFile& other);
  ~ZvFile() override = default;

  // Copies text into the path (unless it is the path itself) and initialises
  // the object; 1.
  virtual int InitPath(const ZvString& text);

  // Appends '/' unless child begins with a separator, then child; an empty
  // child changes nothing.
  void Append(const char* child);
  // The same, but an empty child leaves a trailing '/'.
  void AppendWithSlash(const char* child);
  void AppendSlash();
  // Removes one trailing '/' or '\\'.
  void StripTrailingSeparator();
  // Takes text (the own path when null), drops one leading separator and
  // turns '\\' into '/'.
  void SetRelativePath(const char* text);

  // "/": the separator of this platform.
  static ZvString GetSeparator();
  // The text before the last separator (either kind), '\\' turned into '/';
  // empty when there is none.
  ZvFile GetParent() const;
  // The text after the last separator (either kind), or the whole path.
  ZvString GetFileName() const;

  const char* GetPath() const { return path.Data(); }

  ZvString path;
};

// 1 when text begins with a separator, or with a letter, ':' and a separator.
int ZvFile_IsAbsolute(const char* text);
// 1 when the two paths are equal ignoring ASCII case.
int ZvFile_Equals(const char* a, const char* b);

// The folder holding the running program, without a trailing separator.
ZvString ZvFile_GetApplicationFolder();
// The desktop's documents folder: $XDG_DOCUMENTS_DIR, else the
// XDG_DOCUMENTS_DIR line of $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config/user-dirs.dirs; "$HOME" in it is the home folder), else
// ~/Documents; empty when none can be found.
ZvString ZvFile_GetDocumentsFolder();
// TONMESH_STORAGE_ROOT when set; else the storage card that holds the
// program's folder (ZvFile_GetStorageCards), as the card's path; else the
// documents folder. Never ends in a separator (except the root folder "/"
// itself).
ZvString ZvFile_GetStorageRoot();
// Copies the storage root into buffer; 0 (and an empty buffer) when it does
// not fit in capacity bytes with its NUL.
int ZvFile_GetStorageRootName(char* buffer, size_t capacity);
// The storage cards: the mounted removable volumes the user can read, each
// as the absolute path of its mount point, in a stable order. They are the
// folders inside $TONMESH_MEDIA_ROOT when that is set (a stand-in for tests);
// otherwise those inside /media/$USER and /run/media/$USER, and the mount
// points among the other folders of /media.
std::vector<std::string> ZvFile_GetStorageCards();
// Calls callback(user, path) for each storage card (ZvFile_GetStorageCards).
using ZvFileFolderCallback = void (*)(void* user, const char* name);
void ZvFile_EnumerateFolder(ZvFileFolderCallback callback, uint32_t unused, void* user);

// The folders on disk whose files documents may name (a mix's cells and
// chain files, packs, tunes, imported texts) besides the program's content
// archives: the storage root and each storage card's corvastrelle folder.
std::vector<std::string> ZvFile_DocumentRoots();
// 1 when a path named by a document may be read: it has no ".." component,
// and it is relative (found below the storage root or in the program's
// content archives) or absolute inside one of ZvFile_DocumentRoots(). Any
// other path is treated as missing, with the message a missing file gets, so
// a document cannot find out what exists elsewhere.
// A path that passes by its text is judged again on what it leads to on
// disk (realpath against the resolved roots), so a link cannot lead out.
int ZvFile_IsDocumentPath(const char* path);
// 1 when a file written at the absolute path (its links followed, as the
// writer does) lands below one of ZvFile_DocumentRoots() as they resolve.
// An import writes nowhere else.
int ZvFile_WritesInsideDocumentRoots(const char* path);

// With absoluteAsIs 1 an absolute path is kept; otherwise the storage root,
// then contextFolder and path when not empty, each after a '/' unless it
// begins with a separator. '\\' becomes '/'.
ZvString ZvFile_MakeStoragePath(const char* contextFolder, const char* path, int absoluteAsIs);
// The part of path after the storage root and its separator when path lies
// below the root; else path. Separators as '/'.
ZvString ZvFile_MakeRelativeToStorageRoot(const char* path);

// The path as the platform takes it ('\\' turned into '/'); false for an
// empty path, a drive-letter path, or one longer than the platform allows.
bool ZvFile_ToPlatformPath(const char* path, std::string* out);

// 0 and the record filled, or -1 when absent.
int ZvFile_Stat(const char* path, ZvStat* stat);
int ZvFile_Exists(const ZvFile& file);
int ZvFile_IsDirectory(const ZvFile& file);
// The largest file read whole: no document, MIDI file, synth piece or sound
// the program or its tools take in one piece is sensibly larger, and one
// that is (a damaged or hostile file) is refused before it is read, not
// held in memory for seconds.
constexpr uint32_t ZV_FILE_READ_ALL_MAX_BYTES = 256u << 20;
// A new[] buffer of size + 1 bytes with a NUL after the whole file, or null
// (out size 0) on any failure, including a short read or a file larger than
// maxBytes or ZV_FILE_READ_ALL_MAX_BYTES (errno EFBIG, said as "file too
// large"), which is refused before a byte of it is read.
uint8_t* ZvFile_ReadAll(const char* path, uint32_t* outSize,
                        uint32_t maxBytes = ZV_FILE_READ_ALL_MAX_BYTES);

// The bytes of a whole file or of a part of one, read-only: the file's own
// pages mapped where the file can be mapped (nothing copied, the pages
// shared with every other reader of the file), else a buffer of their own.
// The bytes last as long as the object. Used for large files the program
// reads and never rewrites, such as sound banks.
class ZvFileBytes {
 public:
  ~ZvFileBytes();
  ZvFileBytes(const ZvFileBytes&) = delete;
  ZvFileBytes& operator=(const ZvFileBytes&) = delete;
  // size bytes of the file from offset, mapped; null when the range cannot
  // be mapped (an empty one, one beyond the end, not a regular file).
  static std::unique_ptr<ZvFileBytes> Map(const char* path, uint64_t offset, uint64_t size);
  // The whole file, mapped, or read when it cannot be mapped (an empty file);
  // null when it cannot be read. A file larger than
  // ZV_FILE_READ_ALL_MAX_BYTES is refused before it is mapped (errno EFBIG):
  // mapping fills its pages at once, so a huge one would be held whole.
  static std::unique_ptr<ZvFileBytes> MapAll(const char* path);
  // Takes a new[] block of size bytes.
  static std::unique_ptr<ZvFileBytes> Adopt(uint8_t* block, uint32_t size);
  const uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }
  bool mapped() const { return base_ != nullptr; }

 private:
  ZvFileBytes() = default;
  void* base_ = nullptr;  // the mapping, or null for a block of our own
  size_t length_ = 0;
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  std::unique_ptr<uint8_t[]> block_;
};
// Removes a file or an empty folder. 0 or -1.
int ZvFile_Delete(const char* path);
// Renames; never replaces an existing target. 0 or -1.
int ZvFile_Rename(const char* oldPath, const char* newPath);
// 0 when the folder exists afterwards (with recursive 1 every missing folder
// of the whole path is created); -1 on failure, also when a file is in the
// way, and when the kept folder's rule refuses to make it (a link below the
// storage folder leading out, a storage folder that went away:
// platform/pf_kept_folder.h).
int ZvFile_MakeDirectory(const char* path, int recursive);
// Creates every missing folder above the last component of path (the folders
// a file of that path needs). 0, or -1 on failure or for an empty path.
int ZvFile_CreateParentDirectories(const char* path);

// A listing of one real folder: "." and "..", then its entries; files before
// folders, each group by name ignoring ASCII case.
class ZvOpenDir {
 public:
  ZvOpenDir() = default;
  virtual ~ZvOpenDir() { Close(); }
  ZvOpenDir(const ZvOpenDir&) = delete;
  ZvOpenDir& operator=(const ZvOpenDir&) = delete;

  // Discards a previous listing and builds a new one; 1 when it could be built.
  int Open(const char* path);
  // The entry at the cursor, advancing it; null after the last.
  ZvDirEntry* Next();
  void Close();

 private:
  struct Listing {
    std::string path;
    std::vector<ZvDirEntry> entries;
    size_t cursor = 0;
  };
  std::unique_ptr<Listing> listing_;
};

// Copies name into an entry; false when it does not fit (never shortened).
bool ZvDirEntry_SetName(ZvDirEntry* e, const char* name, size_t len);
// Byte comparison with ASCII letters folded to one case.
int ZvFile_CompareNoCase(const char* a, const char* b);
