#pragma once
// ZvFileSystem: one relative path names a file either on the real file
// system (below the storage root) or inside one of the mounted zip archives.
// It answers stat, whole-file load, read stream and merged folder listings.
// The archives are read through minizip over callbacks that keep each
// archive file closed between uses, so many mounts hold no open files.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_file.h"
#include "foundation/zv_list.h"
#include "foundation/zv_mutex.h"
#include "foundation/zv_stream.h"
#include "foundation/zv_string.h"

class ZvContext;

// One archive entry.
class ZvZipItem {
 public:
  virtual ~ZvZipItem() = default;
  virtual void Destroy(uint32_t flags);

  ZvString storedName;  // as stored in the archive
  // The name lookups use: the stored name without one leading separator and
  // with '\\' turned into '/'.
  ZvString lookupName;
  // Uncompressed bytes; 0xFFFFFFFF for an entry too large to load: one
  // larger than ZV_FILE_READ_ALL_MAX_BYTES, or one whose stated size its
  // compressed bytes cannot give.
  uint32_t size = 0;
  // The uncompressed size the archive's directory states.
  uint64_t statedSize = 0;
  // Modification time: year, month (1-12), day, hour, minute, second, 0.
  uint32_t time[7] = {0, 0, 0, 0, 0, 0, 0};

  // Where the entry's directory record lies, so a read goes straight to it.
  uint64_t dirPos = 0;
  uint64_t fileNumber = 0;
};

struct ZvZipFile_Private;

// The most entries an archive may hold: the most its end record can state
// without the zip64 extension, hundreds of times what a pack holds. A
// directory of more would cost memory and work for each of its entries.
constexpr uint64_t ZV_ZIP_MAX_ENTRIES = 65535;

// One opened archive and its entries in archive order.
class ZvZipFile : public ZvBase {
 public:
  ZvZipFile();
  // Closes the current entry and the archive and deletes the items.
  ~ZvZipFile() override;

  // Reads the archive's directory. 1, or 0 for an archive that cannot be
  // opened or is damaged (its end record states a count its directory does
  // not hold), or (errno E2BIG) one of more than ZV_ZIP_MAX_ENTRIES
  // entries: refused by the count its end record states before its
  // directory is read, or, where that count is within the limit (0xFFFF,
  // or a count that wrapped past 65535), by its directory's records,
  // counted up to the first past the limit before any entry is made.
  virtual int Open(const ZvFile& path);

  // The whole entry in a new[] buffer of size + 1 bytes with a NUL after it,
  // or null when it cannot be read exactly (wrong length, failed check sum,
  // too large: refused by its stated size before a byte is inflated, errno
  // EFBIG). Safe to call from several threads.
  uint8_t* ReadItem(const ZvZipItem* item, uint32_t* outSize);
  // The whole entry, read-only and without a NUL after it: an entry stored
  // as it is is mapped from the archive in place (its CRC checked), any
  // other read as ReadItem does. Null as for ReadItem.
  std::unique_ptr<ZvFileBytes> MapItem(const ZvZipItem* item);
  // The entry as a stream read in pieces, inflated as it is read, so no
  // copy of the whole entry is held: its length is the entry's size, its
  // check sum is checked when its last byte is read (a mismatch is a read
  // error). A stored entry seeks anywhere; a deflated one only forwards (a
  // seek back, or one that goes nowhere, is refused, so a reader that asks
  // whether it may jump about learns it may not). It reads the archive
  // through a file of its own, so it holds no lock between reads. Null as
  // for ReadItem. Release it with Release().
  ZvStream* OpenItemStream(const ZvZipItem* item);

  const ZvFile& GetPath() const { return path_; }

  TZvElementList<ZvZipItem> items;

 private:
  void ReleaseArchiveFile();

  // The archive handle, its current entry and its file are shared by every
  // reader: one read at a time.
  ZvMutex lock_;
  std::unique_ptr<ZvZipFile_Private> private_;
  ZvFile path_;
};

// A mounted archive.
class ZvZipFileMount {
 public:
  virtual ~ZvZipFileMount() = default;
  virtual void Destroy(uint32_t flags);

  ZvFile mountPoint;  // empty or absolute; kept, not used by lookups
  ZvZipFile zip;
};

// A merged folder listing; release it with Release().
class ZV_DIR : public ZvBase {
 public:
  // The record at the cursor, advancing it; null after the last.
  ZvDirEntry* Next();

 private:
  friend class ZvFileSystem;
  std::vector<ZvDirEntry> entries_;
  size_t cursor_ = 0;
};

class ZvFileSystem {
 public:
  ZvFileSystem();
  // Deletes every mount.
  virtual ~ZvFileSystem();
  ZvFileSystem(const ZvFileSystem&) = delete;
  ZvFileSystem& operator=(const ZvFileSystem&) = delete;

  // Set by the owning context right after construction; the folder name joins
  // the storage root and every relative path (empty in this system).
  void SetOwner(ZvContext* context, const char* folderName);

  // Mounts an archive after all earlier ones; null for a mount point that is
  // neither empty nor absolute, or an archive that cannot be opened (errno
  // E2BIG for one of too many entries, see ZvZipFile::Open). With an
  // extract folder nothing is mounted: every entry is written below the
  // folder (entries whose names would leave it are refused) and null returned.
  ZvZipFileMount* MountZip(const char* zipPath, const char* mountPoint, const char* extractFolder);

  // 0 and the record filled, or -1 when the path exists nowhere. The disk
  // is asked first, then the archives in mount order.
  int Stat(const char* path, ZvStat* stat);
  // A new[] NUL-terminated buffer holding the whole file and its size (without
  // the NUL), or null. A file larger than maxBytes (at most
  // ZV_FILE_READ_ALL_MAX_BYTES, the limit of anything read whole) is judged
  // by its size, or an archive entry by the size its archive states, and
  // refused before it is read or inflated; it is named in one line
  // (PfFile_SayNotRead: its path, or its name and its archive's path), and a
  // file on the disk so refused leaves the archives' file of its name to be
  // found as before.
  uint8_t* LoadFile(const char* path, uint32_t* outSize,
                    uint32_t maxBytes = ZV_FILE_READ_ALL_MAX_BYTES);
  // Stat and LoadFile over the mounted archives alone: what the program
  // ships, whatever the disk holds under the same name.
  int StatArchived(const char* path, ZvStat* stat);
  uint8_t* LoadArchivedFile(const char* path, uint32_t* outSize,
                            uint32_t maxBytes = ZV_FILE_READ_ALL_MAX_BYTES);
  // The whole file as LoadFile finds it, read-only and without a NUL after
  // it: a file on disk or an archive entry stored as it is mapped in place
  // rather than copied. For large files that are not rewritten while in
  // use (the sound banks); null when absent. One larger than
  // ZV_FILE_READ_ALL_MAX_BYTES is refused and named as LoadFile does.
  std::unique_ptr<ZvFileBytes> MapFile(const char* path);
  // The whole file as a memory-block stream that owns its buffer; null when
  // absent.
  ZvStream* OpenStream(const char* path);
  // The file as LoadFile finds it, as a stream read in pieces rather than
  // loaded whole: a regular file on disk, or an archive entry inflated as
  // it is read (ZvZipFile::OpenItemStream). Null when absent, unreadable or
  // an entry larger than ZV_FILE_READ_ALL_MAX_BYTES (named as LoadFile
  // names it).
  ZvStream* OpenReadStream(const char* path);
  // The real folder's entries, then the first components of archive entries
  // below it (ASCII case-insensitive duplicates dropped); null when empty.
  ZV_DIR* OpenDir(const char* path);

  ZvContext* owner = nullptr;
  TZvElementList<ZvZipFileMount> mounts;

 private:
  ZvString StoragePath(const char* path) const;
  // The first archive entry whose lookup name equals name.
  bool FindItem(const char* name, ZvZipFileMount** mount, const ZvZipItem** item);
  void Extract(ZvZipFile* zip, const char* extractFolder);

  ZvString folderName_;
};

// ZvFileSystem::OpenStream on the given file system.
ZvStream* ZvOpenVfsStream(const char* path, ZvFileSystem* fs);
