#include "foundation/zv_file_system.h"

#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "foundation/zv_crc32.h"
#include "platform/pf_file.h"

// ---------------------------------------------------------------------------
// The archive file as minizip sees it: opened on demand at the remembered
// position and closed again after each whole operation.

namespace {

class LowImpactStream {
 public:
  explicit LowImpactStream(const ZvFile& path) : path_(path) {
    ZvStream_ReadOnly_File* f = ZvStream_ReadOnly_File::Create(path_);
    usable_ = f != nullptr;
    if (f) {
      length_ = f->GetLength();
      f->Release();
    }
  }
  ~LowImpactStream() { Release(); }

  bool usable() const { return usable_; }
  int64_t length() const { return length_; }

  // Opens the file and goes to the remembered position when it is closed.
  ZvStream_ReadOnly_File* Stream() {
    if (stream_) return stream_;
    stream_ = ZvStream_ReadOnly_File::Create(path_);
    if (stream_ && stream_->Seek(static_cast<int64_t>(position_), 0) != 0) Release();
    return stream_;
  }
  // Closes the file; the position is remembered for the next access.
  void Release() {
    if (stream_) {
      int64_t t = stream_->Tell();
      if (t >= 0) position_ = static_cast<uint64_t>(t);
      stream_->Release();
      stream_ = nullptr;
    }
  }
  void Rewind() {
    Release();
    position_ = 0;
  }
  ZvStream_ReadOnly_File* open() const { return stream_; }
  void Remember(uint64_t p) { position_ = p; }

 private:
  ZvFile path_;
  ZvStream_ReadOnly_File* stream_ = nullptr;
  uint64_t position_ = 0;
  int64_t length_ = 0;
  bool usable_ = false;
};

voidpf ZCALLBACK CbOpen(voidpf, const void* filename, int mode) {
  auto* s = static_cast<LowImpactStream*>(const_cast<void*>(filename));
  if (!s) return nullptr;
  if ((mode & ZLIB_FILEFUNC_MODE_CREATE) && !(mode & ZLIB_FILEFUNC_MODE_READ)) return nullptr;
  return s->Stream() ? s : nullptr;
}

uLong ZCALLBACK CbRead(voidpf, voidpf handle, void* buf, uLong size) {
  auto* s = static_cast<LowImpactStream*>(handle);
  ZvStream_ReadOnly_File* f = s ? s->Stream() : nullptr;
  if (!f) return static_cast<uLong>(-1);
  int64_t r = f->Read(buf, size);
  return r < 0 ? static_cast<uLong>(-1) : static_cast<uLong>(r);
}

uLong ZCALLBACK CbWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK CbTell(voidpf, voidpf handle) {
  auto* s = static_cast<LowImpactStream*>(handle);
  ZvStream_ReadOnly_File* f = s ? s->open() : nullptr;
  if (!f) return 0;
  int64_t t = f->Tell();
  return t < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(t);
}

long ZCALLBACK CbSeek(voidpf, voidpf handle, ZPOS64_T offset, int origin) {
  auto* s = static_cast<LowImpactStream*>(handle);
  if (!s || origin < 0 || origin > 2) return -1;
  if (offset == 0 && origin == ZLIB_FILEFUNC_SEEK_SET) {
    s->Rewind();
    return 0;
  }
  ZvStream_ReadOnly_File* f = s->Stream();
  if (!f) return -1;
  // minizip's origins SET, CUR, END are our whence values 0, 1, 2.
  if (f->Seek(static_cast<int64_t>(offset), origin) != 0) return -1;
  int64_t t = f->Tell();
  if (t >= 0) s->Remember(static_cast<uint64_t>(t));
  return 0;
}

int ZCALLBACK CbClose(voidpf, voidpf handle) {
  // The stream object itself belongs to the archive's private state; closing
  // only closes the file.
  if (auto* s = static_cast<LowImpactStream*>(handle)) s->Release();
  return 0;
}

// The little-endian number of that many bytes at p.
uint64_t Le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Reads n bytes at the archive file's position at; false unless all are there.
bool ReadAt(ZvStream_ReadOnly_File* f, uint64_t at, uint8_t* to, size_t n) {
  if (!f || at > static_cast<uint64_t>(INT64_MAX) || f->Seek(static_cast<int64_t>(at), 0) != 0)
    return false;
  size_t got = 0;
  while (got < n) {
    const int64_t r = f->Read(to + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// What the archive's end records say of its central directory: the count
// of entries they state, and where its records lie in the file.
struct DirectoryEnd {
  uint64_t stated = 0;
  uint64_t offset = 0;  // as stated: minizip's positions count from it
  uint64_t start = 0;   // in the file (after any bytes before the archive)
  uint64_t size = 0;
};

// Reads the end records as minizip reads them: the classic end record,
// which with its comment ends the file exactly (minizip finds the record by
// its signature and takes it as whole when the file lacks its last byte, a
// copy cut short by that much), and the zip64 end record its locator names
// when one stands right before it. False for records that are not whole or
// a directory that does not lie before them.
bool ReadDirectoryEnd(LowImpactStream* s, int64_t length, uLong comment, DirectoryEnd* out) {
  constexpr int64_t kEndRecord = 22;
  constexpr int64_t kLocator = 20;
  constexpr int64_t kZip64Record = 56;
  const int64_t at = length - kEndRecord - static_cast<int64_t>(comment);
  ZvStream_ReadOnly_File* f = s && at >= 0 ? s->Stream() : nullptr;
  uint8_t end[kEndRecord];
  if (!ReadAt(f, static_cast<uint64_t>(at), end, kEndRecord) ||
      std::memcmp(end, "PK\x05\x06", 4) != 0 || Le(end + 20, 2) != comment)
    return false;
  uint64_t dirEnd = static_cast<uint64_t>(at);  // the directory lies before it
  out->stated = Le(end + 10, 2);
  out->size = Le(end + 12, 4);
  out->offset = Le(end + 16, 4);
  uint8_t locator[kLocator];
  if (at >= kLocator + kZip64Record &&
      ReadAt(f, static_cast<uint64_t>(at - kLocator), locator, kLocator) &&
      std::memcmp(locator, "PK\x06\x07", 4) == 0 && Le(locator + 4, 4) == 0 &&
      Le(locator + 16, 4) == 1) {
    uint8_t z[kZip64Record];
    dirEnd = Le(locator + 8, 8);
    if (dirEnd > static_cast<uint64_t>(at - kLocator - kZip64Record) ||
        !ReadAt(f, dirEnd, z, sizeof z) || std::memcmp(z, "PK\x06\x06", 4) != 0)
      return false;
    out->stated = Le(z + 24, 8);
    out->size = Le(z + 40, 8);
    out->offset = Le(z + 48, 8);
  }
  if (out->size > dirEnd || out->offset > dirEnd - out->size) return false;
  // minizip counts positions from the archive's start, whatever came before.
  out->start = dirEnd - out->size;
  return true;
}

// The records of the central directory, counted by walking their lengths
// from its start to its end, up to most + 1 of them (then the walk stops):
// the count its end record states may have wrapped past 65535 (a writer
// without zip64 keeps only the low 16 bits), and only the directory's
// own size tells. -1 when a record is not whole within the directory.
int64_t CountDirectoryRecords(LowImpactStream* s, const DirectoryEnd& d, uint64_t most) {
  constexpr uint64_t kFixed = 46;  // a record before its name, extra field and comment
  ZvStream_ReadOnly_File* f = s ? s->Stream() : nullptr;
  std::vector<uint8_t> held(1 << 16);
  uint64_t heldAt = 0;
  uint64_t heldBytes = 0;
  const uint64_t end = d.start + d.size;
  uint64_t count = 0;
  for (uint64_t p = d.start; p < end && count <= most; ++count) {
    if (end - p < kFixed) return -1;
    if (p < heldAt || p + kFixed > heldAt + heldBytes) {
      heldAt = p;
      heldBytes = std::min<uint64_t>(held.size(), end - p);
      if (!ReadAt(f, p, held.data(), static_cast<size_t>(heldBytes))) return -1;
    }
    const uint8_t* r = held.data() + (p - heldAt);
    if (std::memcmp(r, "PK\x01\x02", 4) != 0) return -1;
    const uint64_t length = kFixed + Le(r + 28, 2) + Le(r + 30, 2) + Le(r + 32, 2);
    if (length > end - p) return -1;
    p += length;
  }
  return static_cast<int64_t>(count);
}

int ZCALLBACK CbError(voidpf, voidpf handle) {
  auto* s = static_cast<LowImpactStream*>(handle);
  ZvStream_ReadOnly_File* f = s ? s->open() : nullptr;
  return f ? f->GetError() : 0;
}

// The largest entry we load: the limit of every file read whole.
constexpr uint64_t kMaxEntrySize = ZV_FILE_READ_ALL_MAX_BYTES;
// Deflate cannot expand beyond about 1032:1; a larger claim is a lie that
// would only cost a huge allocation.
constexpr uint64_t kMaxDeflateRatio = 1032;

inline bool IsSep(char c) { return c == '/' || c == '\\'; }

// Drops one leading separator and turns '\\' into '/'; with dropTrailing also
// one trailing separator.
std::string LookupName(const char* path, bool dropTrailing) {
  std::string s(path ? path : "");
  if (!s.empty() && IsSep(s[0])) s.erase(0, 1);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  if (dropTrailing && !s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool StartsWith(const ZvString& s, const std::string& prefix) {
  return static_cast<size_t>(s.ByteLength()) >= prefix.size() &&
         std::memcmp(s.Data(), prefix.data(), prefix.size()) == 0;
}

bool Equals(const ZvString& s, const std::string& t) {
  return static_cast<size_t>(s.ByteLength()) == t.size() &&
         std::memcmp(s.Data(), t.data(), t.size()) == 0;
}

// An entry name that may be written below an extract folder: relative, no
// drive, no ".." component.
bool IsSafeEntryName(const ZvString& name) {
  const char* n = name.Data();
  size_t len = static_cast<size_t>(name.ByteLength());
  if (len == 0 || ZvFile_IsAbsolute(n) || std::memchr(n, ':', len)) return false;
  size_t start = 0;
  for (size_t i = 0; i <= len; ++i) {
    if (i < len && !IsSep(n[i])) continue;
    if (i - start == 2 && n[start] == '.' && n[start + 1] == '.') return false;
    start = i + 1;
  }
  return true;
}

// The current member of h, stored (not deflated), read from the archive into
// data: false unless every byte is there and the CRC matches.
bool ReadStored(unzFile h, LowImpactStream* archive, const unz_file_info64& info,
                uint8_t* data) {
  const uint64_t size = info.uncompressed_size;
  const uint64_t at = unzGetCurrentFileZStreamPos64(h);
  ZvStream_ReadOnly_File* f = archive->Stream();
  if (info.compressed_size != size || at == 0 ||
      at + size > static_cast<uint64_t>(archive->length()) || !f ||
      f->Seek(static_cast<int64_t>(at), 0) != 0)
    return false;
  uint64_t got = 0;
  while (got < size) {
    const int64_t r = f->Read(data + got, static_cast<size_t>(size - got));
    if (r <= 0) break;
    got += static_cast<uint64_t>(r);
  }
  return got == size && ZvCrc32(0, data, size) == info.crc;
}

// One archive entry read in pieces through a file of its own: stored bytes
// are read straight from the archive, deflated ones inflated a buffer at a
// time. Nothing of the entry is held beyond one input buffer.
class ZipEntryStream : public ZvStream {
 public:
  struct Where {
    uint64_t at = 0;          // the archive offset of the entry's first data byte
    uint64_t compressed = 0;  // its bytes in the archive
    uint64_t size = 0;        // its bytes once inflated
    uint32_t crc = 0;
    bool stored = false;
  };

  ~ZipEntryStream() override {
    if (inflating_) inflateEnd(&z_);
    if (file_) file_->Release();
  }

  int Open(const ZvFile& archive, const Where& where) {
    Init();
    where_ = where;
    file_ = ZvStream_ReadOnly_File::Create(archive);
    if (!file_ || file_->Seek(static_cast<int64_t>(where_.at), 0) != 0) return 0;
    if (where_.stored) return 1;
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return 0;
    inflating_ = true;
    return 1;
  }

  int64_t Read(void* buffer, size_t n) override {
    if (failed_ || (!buffer && n)) return Failed();
    n = static_cast<size_t>(std::min<uint64_t>(n, where_.size - position_));
    if (n == 0) return 0;
    const int64_t got = where_.stored ? ReadStoredBytes(buffer, n) : Inflate(buffer, n);
    if (got < 0) return Failed();
    crc_ = ZvCrc32(crc_, static_cast<const uint8_t*>(buffer), static_cast<size_t>(got));
    position_ += static_cast<uint64_t>(got);
    // The whole entry has been read exactly once from its start: its check
    // sum must hold.
    if (position_ == where_.size && checking_ && crc_ != where_.crc) return Failed();
    return got;
  }
  int64_t Write(const void*, size_t) override { return -1; }
  int64_t Tell() override { return static_cast<int64_t>(position_); }
  int Seek(int64_t offset, int whence) override {
    int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(position_)
                                     : whence == 2 ? static_cast<int64_t>(where_.size) : -1;
    if (base < 0 || failed_) return -1;
    const int64_t target = base + offset;
    if (target < 0 || static_cast<uint64_t>(target) > where_.size) return -1;
    if (where_.stored) {
      if (file_->Seek(static_cast<int64_t>(where_.at) + target, 0) != 0) return -1;
      // The check sum counts only a read from the start to the end in order.
      if (static_cast<uint64_t>(target) != position_) checking_ = false;
      position_ = static_cast<uint64_t>(target);
      return 0;
    }
    if (static_cast<uint64_t>(target) <= position_) return -1;
    uint8_t skip[4096];
    while (position_ < static_cast<uint64_t>(target)) {
      const size_t want =
          static_cast<size_t>(std::min<uint64_t>(sizeof skip, static_cast<uint64_t>(target) - position_));
      const int64_t got = Read(skip, want);
      if (got <= 0) return -1;
    }
    return 0;
  }
  int GetError() override { return failed_ ? -1 : 0; }
  int64_t GetLength() override { return static_cast<int64_t>(where_.size); }

 private:
  int64_t Failed() {
    failed_ = true;
    return -1;
  }

  int64_t ReadStoredBytes(void* buffer, size_t n) {
    const int64_t got = file_->Read(buffer, n);
    return got <= 0 ? -1 : got;  // the entry's bytes must all be there
  }

  int64_t Inflate(void* buffer, size_t n) {
    z_.next_out = static_cast<Bytef*>(buffer);
    z_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    while (z_.avail_out > 0) {
      if (z_.avail_in == 0 && taken_ < where_.compressed) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof in_, where_.compressed - taken_));
        const int64_t got = file_->Read(in_, want);
        if (got <= 0) return -1;
        taken_ += static_cast<uint64_t>(got);
        z_.next_in = in_;
        z_.avail_in = static_cast<uInt>(got);
      }
      const uInt before = z_.avail_out;
      const int r = inflate(&z_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) break;
      if (r != Z_OK && !(r == Z_BUF_ERROR && z_.avail_out < before)) return -1;
      if (z_.avail_out == before && z_.avail_in == 0 && taken_ >= where_.compressed) return -1;
    }
    const size_t got = n - z_.avail_out;
    // An entry that ends before its stated size is damaged.
    return got == 0 ? -1 : static_cast<int64_t>(got);
  }

  Where where_;
  ZvStream_ReadOnly_File* file_ = nullptr;
  z_stream z_{};
  bool inflating_ = false;
  bool failed_ = false;
  bool checking_ = true;
  uint64_t position_ = 0;
  uint64_t taken_ = 0;
  uint32_t crc_ = 0;
  uint8_t in_[1 << 16];
};

}  // namespace

struct ZvZipFile_Private {
  ~ZvZipFile_Private() {
    if (handle) {
      unzCloseCurrentFile(handle);
      unzClose(handle);
    }
  }
  zlib_filefunc64_def io{};
  unzFile handle = nullptr;
  std::unique_ptr<LowImpactStream> stream;
};

// ---------------------------------------------------------------------------
// Items, mounts, listings

void ZvZipItem::Destroy(uint32_t flags) {
  if (flags & 1) {
    delete this;
  } else {
    this->~ZvZipItem();
  }
}

void ZvZipFileMount::Destroy(uint32_t flags) {
  if (flags & 1) {
    delete this;
  } else {
    this->~ZvZipFileMount();
  }
}

ZvDirEntry* ZV_DIR::Next() {
  if (cursor_ >= entries_.size()) return nullptr;
  return &entries_[cursor_++];
}

// ---------------------------------------------------------------------------
// ZvZipFile

ZvZipFile::ZvZipFile() = default;

ZvZipFile::~ZvZipFile() {
  ZvMutexLock hold(lock_);
  private_.reset();
  items.RemoveAll();
}

void ZvZipFile::ReleaseArchiveFile() {
  if (private_ && private_->stream) private_->stream->Release();
}

int ZvZipFile::Open(const ZvFile& path) {
  ZvMutexLock hold(lock_);
  Init();
  private_.reset(new (std::nothrow) ZvZipFile_Private);
  if (!private_) return 0;
  path_ = path;
  private_->stream.reset(new (std::nothrow) LowImpactStream(path_));
  if (!private_->stream || !private_->stream->usable()) return 0;
  const int64_t archiveLength = private_->stream->length();

  zlib_filefunc64_def& io = private_->io;
  io.zopen64_file = CbOpen;
  io.zread_file = CbRead;
  io.zwrite_file = CbWrite;
  io.ztell64_file = CbTell;
  io.zseek64_file = CbSeek;
  io.zclose_file = CbClose;
  io.zerror_file = CbError;
  io.opaque = nullptr;
  private_->handle = unzOpen2_64(private_->stream.get(), &io);
  unzFile h = private_->handle;
  if (!h) return 0;

  unz_global_info64 gi;
  if (unzGetGlobalInfo64(h, &gi) != UNZ_OK) {
    ReleaseArchiveFile();
    return 0;
  }
  // The count the end record states: too many entries are refused before
  // the directory is read.
  if (gi.number_entry > ZV_ZIP_MAX_ENTRIES) {
    ReleaseArchiveFile();
    errno = E2BIG;
    return 0;
  }
  // A count within the limit is held against the directory's records: a
  // count that wrapped past 65535 states a few where there are more than
  // the limit, and 0xFFFF may mean exactly that many or "see the zip64
  // record", which minizip cannot tell apart at the directory's end.
  DirectoryEnd end;
  if (!ReadDirectoryEnd(private_->stream.get(), archiveLength, gi.size_comment, &end) ||
      end.stated != gi.number_entry) {
    ReleaseArchiveFile();
    return 0;
  }
  const int64_t records = CountDirectoryRecords(private_->stream.get(), end, ZV_ZIP_MAX_ENTRIES);
  if (records > static_cast<int64_t>(ZV_ZIP_MAX_ENTRIES)) {
    ReleaseArchiveFile();
    errno = E2BIG;
    return 0;
  }
  if (records < 0 || static_cast<uint64_t>(records) != end.stated) {
    ReleaseArchiveFile();
    return 0;
  }
  // Names are at most 65535 bytes (a 16-bit field): one buffer fits them all,
  // so no name is ever cut.
  std::vector<char> name(65536);
  int err = UNZ_OK;
  for (int64_t entry = 0; entry < records && err == UNZ_OK; ++entry) {
    // Record by record, as counted: minizip reads on past the last one when
    // the count is 0xFFFF.
    err = entry == 0 ? unzGoToFirstFile(h) : unzGoToNextFile(h);
    if (err != UNZ_OK) break;
    unz_file_info64 info;
    unz64_file_pos pos;
    if (unzGetCurrentFileInfo64(h, &info, name.data(), name.size(), nullptr, 0, nullptr, 0) !=
            UNZ_OK ||
        unzGetFilePos64(h, &pos) != UNZ_OK ||
        (entry == 0 && pos.pos_in_zip_directory != end.offset)) {
      err = UNZ_BADZIPFILE;
      break;
    }
    ZvZipItem* item = new (std::nothrow) ZvZipItem;
    if (!item) {
      err = UNZ_INTERNALERROR;
      break;
    }
    size_t len = strnlen(name.data(), info.size_filename < name.size() ? info.size_filename
                                                                       : name.size() - 1);
    item->storedName.SetBytes(name.data(), static_cast<int32_t>(len));
    std::string lookup = LookupName(item->storedName.Data(), false);
    item->lookupName.SetBytes(lookup.data(), static_cast<int32_t>(lookup.size()));
    const bool plausible =
        info.uncompressed_size <= kMaxEntrySize &&
        info.compressed_size <= static_cast<uint64_t>(archiveLength) &&
        info.uncompressed_size <= info.compressed_size * kMaxDeflateRatio + kMaxDeflateRatio;
    item->size = plausible ? static_cast<uint32_t>(info.uncompressed_size) : 0xFFFFFFFFu;
    item->statedSize = info.uncompressed_size;
    const tm_unz& t = info.tmu_date;
    uint32_t when[7] = {t.tm_year, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 0};
    std::memcpy(item->time, when, sizeof when);
    item->dirPos = pos.pos_in_zip_directory;
    item->fileNumber = pos.num_of_file;
    if (items.Insert(item) != 0) {
      delete item;
      err = UNZ_INTERNALERROR;
      break;
    }
  }
  ReleaseArchiveFile();
  return err == UNZ_OK ? 1 : 0;
}

uint8_t* ZvZipFile::ReadItem(const ZvZipItem* item, uint32_t* outSize) {
  if (outSize) *outSize = 0;
  if (!item) return nullptr;
  if (item->size > kMaxEntrySize) {
    errno = EFBIG;
    return nullptr;
  }
  ZvMutexLock hold(lock_);
  if (!private_ || !private_->handle) return nullptr;
  unzFile h = private_->handle;
  uint8_t* data = nullptr;
  bool ok = false;
  unz64_file_pos pos{item->dirPos, item->fileNumber};
  unz_file_info64 info;
  if (unzGoToFilePos64(h, &pos) == UNZ_OK &&
      unzGetCurrentFileInfo64(h, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
      info.uncompressed_size == item->size && !(info.flag & 1) /* encrypted */) {
    const uint32_t size = item->size;
    data = new (std::nothrow) uint8_t[size + 1u];
    if (data && info.compression_method == 0 && unzOpenCurrentFile(h) == UNZ_OK) {
      // Stored: the bytes are read straight from the archive in one go (the
      // library would copy them a byte at a time) and their CRC checked here.
      data[size] = 0;
      ok = ReadStored(h, private_->stream.get(), info, data);
      unzCloseCurrentFile(h);
    } else if (data && unzOpenCurrentFile(h) == UNZ_OK) {
      data[size] = 0;
      uint32_t got = 0;
      while (got < size) {
        unsigned chunk = size - got > (1u << 30) ? (1u << 30) : size - got;
        int r = unzReadCurrentFile(h, data + got, chunk);
        if (r <= 0) break;
        got += static_cast<uint32_t>(r);
      }
      // Closing checks the CRC once the whole stated size was delivered.
      int closed = unzCloseCurrentFile(h);
      ok = got == size && closed == UNZ_OK;
    }
  }
  ReleaseArchiveFile();
  if (!ok) {
    delete[] data;
    return nullptr;
  }
  if (outSize) *outSize = item->size;
  return data;
}

std::unique_ptr<ZvFileBytes> ZvZipFile::MapItem(const ZvZipItem* item) {
  if (!item) return nullptr;
  if (item->size > kMaxEntrySize) {
    errno = EFBIG;
    return nullptr;
  }
  uint64_t at = 0;
  uLong crc = 0;
  {
    ZvMutexLock hold(lock_);
    if (!private_ || !private_->handle) return nullptr;
    unzFile h = private_->handle;
    unz64_file_pos pos{item->dirPos, item->fileNumber};
    unz_file_info64 info;
    if (item->size > 0 && unzGoToFilePos64(h, &pos) == UNZ_OK &&
        unzGetCurrentFileInfo64(h, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
        info.uncompressed_size == item->size && info.compressed_size == item->size &&
        info.compression_method == 0 && !(info.flag & 1) /* encrypted */ &&
        unzOpenCurrentFile(h) == UNZ_OK) {
      at = unzGetCurrentFileZStreamPos64(h);
      crc = info.crc;
      unzCloseCurrentFile(h);
    }
    ReleaseArchiveFile();
  }
  if (at != 0) {
    std::unique_ptr<ZvFileBytes> bytes = ZvFileBytes::Map(path_.GetPath(), at, item->size);
    if (bytes && ZvCrc32(0, bytes->data(), bytes->size()) == crc) return bytes;
  }
  uint32_t size = 0;
  uint8_t* data = ReadItem(item, &size);
  return data ? ZvFileBytes::Adopt(data, size) : nullptr;
}

ZvStream* ZvZipFile::OpenItemStream(const ZvZipItem* item) {
  if (!item) return nullptr;
  if (item->size > kMaxEntrySize) {
    errno = EFBIG;
    return nullptr;
  }
  ZipEntryStream::Where where;
  bool found = false;
  {
    ZvMutexLock hold(lock_);
    if (!private_ || !private_->handle) return nullptr;
    unzFile h = private_->handle;
    unz64_file_pos pos{item->dirPos, item->fileNumber};
    unz_file_info64 info;
    if (unzGoToFilePos64(h, &pos) == UNZ_OK &&
        unzGetCurrentFileInfo64(h, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
        info.uncompressed_size == item->size && !(info.flag & 1) /* encrypted */ &&
        (info.compression_method == 0 || info.compression_method == Z_DEFLATED) &&
        unzOpenCurrentFile(h) == UNZ_OK) {
      where.at = unzGetCurrentFileZStreamPos64(h);
      where.compressed = info.compressed_size;
      where.size = info.uncompressed_size;
      where.crc = static_cast<uint32_t>(info.crc);
      where.stored = info.compression_method == 0;
      const int64_t length = private_->stream->length();
      found = where.at != 0 && length >= 0 && where.at <= static_cast<uint64_t>(length) &&
              where.compressed <= static_cast<uint64_t>(length) - where.at &&
              (!where.stored || where.compressed == where.size);
      unzCloseCurrentFile(h);
    }
    ReleaseArchiveFile();
  }
  if (!found) return nullptr;
  return ZvCreate(new (std::nothrow) ZipEntryStream,
                  [&](ZipEntryStream* s) { return s->Open(path_, where); });
}

// ---------------------------------------------------------------------------
// ZvFileSystem

ZvFileSystem::ZvFileSystem() = default;

ZvFileSystem::~ZvFileSystem() { mounts.RemoveAll(); }

void ZvFileSystem::SetOwner(ZvContext* context, const char* folderName) {
  owner = context;
  folderName_.Set(folderName ? folderName : "");
}

ZvString ZvFileSystem::StoragePath(const char* path) const {
  return ZvFile_MakeStoragePath(folderName_.Data(), path, 0);
}

ZvZipFileMount* ZvFileSystem::MountZip(const char* zipPath, const char* mountPoint,
                                       const char* extractFolder) {
  if (mountPoint && *mountPoint && !ZvFile_IsAbsolute(mountPoint)) return nullptr;
  ZvZipFileMount* m = new (std::nothrow) ZvZipFileMount;
  if (!m) return nullptr;
  m->mountPoint = ZvFile(mountPoint ? mountPoint : "");
  errno = 0;
  if (!zipPath || !m->zip.Open(ZvFile(zipPath))) {
    const int err = errno;
    m->Destroy(1);
    errno = err;
    return nullptr;
  }
  if (extractFolder) {
    Extract(&m->zip, extractFolder);
    m->Destroy(1);
    return nullptr;
  }
  if (mounts.Insert(m) != 0) {
    m->Destroy(1);
    return nullptr;
  }
  return m;
}

void ZvFileSystem::Extract(ZvZipFile* zip, const char* extractFolder) {
  for (auto* n = zip->items.Head(); n; n = n->next) {
    const ZvZipItem* item = n->element;
    // Nothing may be written outside the folder.
    if (!item || item->size == 0 || !IsSafeEntryName(item->lookupName)) continue;
    uint32_t size = 0;
    uint8_t* data = zip->ReadItem(item, &size);
    if (!data) continue;
    ZvFile target(extractFolder);
    target.Append(item->lookupName.Data());
    if (ZvStream_WriteOnly_File* out = ZvStream_WriteOnly_File::Create(target, 1)) {
      bool ok = out->Write(data, size) == static_cast<int64_t>(size) && out->Flush() == 0;
      out->Release();
      if (!ok) ZvFile_Delete(target.GetPath());  // no truncated copies
    }
    delete[] data;
  }
}

bool ZvFileSystem::FindItem(const char* name, ZvZipFileMount** mount, const ZvZipItem** item) {
  std::string key = name;
  for (auto* m = mounts.Head(); m; m = m->next) {
    if (!m->element) continue;
    for (auto* n = m->element->zip.items.Head(); n; n = n->next) {
      if (n->element && Equals(n->element->lookupName, key)) {
        *mount = m->element;
        *item = n->element;
        return true;
      }
    }
  }
  return false;
}

int ZvFileSystem::Stat(const char* path, ZvStat* stat) {
  if (!path || !stat) return -1;
  if (ZvFile_IsAbsolute(path) && ZvFile_Stat(path, stat) == 0) return 0;
  if (ZvFile_Stat(StoragePath(path).Data(), stat) == 0) return 0;
  return StatArchived(path, stat);
}

int ZvFileSystem::StatArchived(const char* path, ZvStat* stat) {
  if (!path || !stat) return -1;
  std::string key = LookupName(path, true);
  std::string folder = key + "/";
  for (auto* m = mounts.Head(); m; m = m->next) {
    if (!m->element) continue;
    for (auto* n = m->element->zip.items.Head(); n; n = n->next) {
      const ZvZipItem* item = n->element;
      if (!item) continue;
      if (Equals(item->lookupName, key)) {
        stat->mode = 0;
        stat->size = item->size;
        return 0;
      }
      if (StartsWith(item->lookupName, folder)) {
        stat->mode = ZV_STAT_DIRECTORY;
        stat->size = 0;
        return 0;
      }
    }
  }
  return -1;
}

namespace {

uint32_t Limited(uint32_t maxBytes) { return std::min(maxBytes, ZV_FILE_READ_ALL_MAX_BYTES); }

// A file of the disk refused for its size is named; any other failure
// (mostly: nothing there) passes on in silence to the next place.
void SayIfTooLarge(const char* path, uint32_t maxBytes) {
  if (errno == EFBIG) PfFile_SayNotRead(path, PfFile_WhyNotRead(path, EFBIG, maxBytes));
}

// Whether an archive entry may be read within maxBytes; one its archive
// states to be larger is named with the archive.
bool EntryFits(const ZvZipFile& zip, const ZvZipItem& item, uint32_t maxBytes) {
  if (item.size <= maxBytes) return true;
  if (item.statedSize > maxBytes) {
    const std::string shown =
        std::string(item.storedName.Data()) + " in the archive " + zip.GetPath().GetPath();
    PfFile_SayNotRead(shown, PfFile_WhyNotRead(shown, EFBIG, maxBytes));
  }
  errno = EFBIG;
  return false;
}

}  // namespace

uint8_t* ZvFileSystem::LoadFile(const char* path, uint32_t* outSize, uint32_t maxBytes) {
  if (outSize) *outSize = 0;
  if (!path) return nullptr;
  maxBytes = Limited(maxBytes);
  errno = 0;
  if (ZvFile_IsAbsolute(path)) {
    if (uint8_t* b = ZvFile_ReadAll(path, outSize, maxBytes)) return b;
    SayIfTooLarge(path, maxBytes);
  }
  const ZvString onDisk = StoragePath(path);
  errno = 0;
  if (uint8_t* b = ZvFile_ReadAll(onDisk.Data(), outSize, maxBytes)) return b;
  SayIfTooLarge(onDisk.Data(), maxBytes);
  return LoadArchivedFile(path, outSize, maxBytes);
}

uint8_t* ZvFileSystem::LoadArchivedFile(const char* path, uint32_t* outSize, uint32_t maxBytes) {
  if (outSize) *outSize = 0;
  if (!path) return nullptr;
  ZvZipFileMount* mount = nullptr;
  const ZvZipItem* item = nullptr;
  if (!FindItem(LookupName(path, false).c_str(), &mount, &item)) return nullptr;
  if (!EntryFits(mount->zip, *item, Limited(maxBytes))) return nullptr;
  return mount->zip.ReadItem(item, outSize);
}

std::unique_ptr<ZvFileBytes> ZvFileSystem::MapFile(const char* path) {
  if (!path) return nullptr;
  errno = 0;
  if (ZvFile_IsAbsolute(path)) {
    if (std::unique_ptr<ZvFileBytes> b = ZvFileBytes::MapAll(path)) return b;
    SayIfTooLarge(path, ZV_FILE_READ_ALL_MAX_BYTES);
  }
  const ZvString onDisk = StoragePath(path);
  errno = 0;
  if (std::unique_ptr<ZvFileBytes> b = ZvFileBytes::MapAll(onDisk.Data())) return b;
  SayIfTooLarge(onDisk.Data(), ZV_FILE_READ_ALL_MAX_BYTES);
  ZvZipFileMount* mount = nullptr;
  const ZvZipItem* item = nullptr;
  if (!FindItem(LookupName(path, false).c_str(), &mount, &item)) return nullptr;
  if (!EntryFits(mount->zip, *item, ZV_FILE_READ_ALL_MAX_BYTES)) return nullptr;
  return mount->zip.MapItem(item);
}

ZvStream* ZvFileSystem::OpenStream(const char* path) {
  uint32_t size = 0;
  uint8_t* data = LoadFile(path, &size);
  if (!data) return nullptr;
  ZvStream* s = ZvStream_ReadOnly_MemoryBlock::Create(data, size, 1);
  if (!s) delete[] data;
  return s;
}

ZvStream* ZvFileSystem::OpenReadStream(const char* path) {
  if (!path) return nullptr;
  if (ZvFile_IsAbsolute(path)) {
    if (ZvStream* s = ZvStream_ReadOnly_File::Create(ZvFile(path))) return s;
  }
  if (ZvStream* s = ZvStream_ReadOnly_File::Create(ZvFile(StoragePath(path).Data()))) return s;
  ZvZipFileMount* mount = nullptr;
  const ZvZipItem* item = nullptr;
  if (!FindItem(LookupName(path, false).c_str(), &mount, &item)) return nullptr;
  if (!EntryFits(mount->zip, *item, ZV_FILE_READ_ALL_MAX_BYTES)) return nullptr;
  return mount->zip.OpenItemStream(item);
}

ZvStream* ZvOpenVfsStream(const char* path, ZvFileSystem* fs) {
  return fs ? fs->OpenStream(path) : nullptr;
}

ZV_DIR* ZvFileSystem::OpenDir(const char* path) {
  if (!path) return nullptr;
  ZV_DIR* dir = new (std::nothrow) ZV_DIR;
  if (!dir) return nullptr;
  dir->Init();
  std::vector<ZvDirEntry>& out = dir->entries_;
  std::unordered_set<std::string> seen;  // names folded to upper case
  auto folded = [](const char* s) {
    std::string f(s);
    for (char& c : f) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return f;
  };
  bool haveDots = false;

  // The real folder: an absolute path that names a folder as it is, else
  // below the storage root, as Stat and LoadFile take it.
  ZvString folder = ZvFile_MakeStoragePath(folderName_.Data(), path, 1);
  ZvOpenDir real;
  bool opened = real.Open(folder.Data());
  if (!opened && ZvFile_IsAbsolute(path)) {
    folder = StoragePath(path);
    opened = real.Open(folder.Data());
  }
  if (opened) {
    haveDots = true;
    while (ZvDirEntry* e = real.Next()) {
      ZvDirEntry r = *e;
      r.next = nullptr;
      bool dots = std::strcmp(r.name, ".") == 0 || std::strcmp(r.name, "..") == 0;
      if (!dots) {
        ZvFile full(folder);
        full.Append(r.name);
        ZvStat st;
        if (ZvFile_Stat(full.GetPath(), &st) == 0) {
          r.size = st.size;
          r.isDirectory = (st.mode & ZV_STAT_DIRECTORY) ? 1 : 0;
        }
      }
      seen.insert(folded(r.name));
      out.push_back(r);
    }
  }

  // The archives' entries below the folder: their first components.
  std::string key = LookupName(path, true);
  std::string prefix = key.empty() ? std::string() : key + "/";
  for (auto* m = mounts.Head(); m; m = m->next) {
    if (!m->element) continue;
    for (auto* n = m->element->zip.items.Head(); n; n = n->next) {
      const ZvZipItem* item = n->element;
      if (!item || static_cast<size_t>(item->lookupName.ByteLength()) <= prefix.size() ||
          !StartsWith(item->lookupName, prefix))
        continue;
      const char* rest = item->lookupName.Data() + prefix.size();
      const char* slash = std::strchr(rest, '/');
      size_t len = slash ? static_cast<size_t>(slash - rest) : std::strlen(rest);
      ZvDirEntry r;
      if (len == 0 || !ZvDirEntry_SetName(&r, rest, len)) continue;
      if (!seen.insert(folded(r.name)).second) continue;
      r.isDirectory = slash ? 1 : 0;
      r.size = slash ? 0 : item->size;
      out.push_back(r);
    }
  }

  if (out.empty()) {
    dir->Release();
    return nullptr;
  }
  if (!haveDots) {
    for (const char* dot : {".", ".."}) {
      ZvDirEntry r;
      ZvDirEntry_SetName(&r, dot, std::strlen(dot));
      r.isDirectory = 1;
      out.push_back(r);
    }
  }
  for (size_t i = 0; i + 1 < out.size(); ++i) out[i].next = &out[i + 1];
  return dir;
}
