/*
 * Implements byte streams over four kinds of storage: one read-only memory block, growable memory
 * made of equal chunks, and stdio files for reading or for writing. The Create functions pass a
 * new object and its Open step to ZvCreate. The text helpers format or measure their input and end
 * in Write. Memory streams track their own position, which seeks confine to 0..size, while file
 * streams leave it to stdio. Failed reads, writes and seeks return -1 and record it in error_.
 */
#include "foundation/zv_stream.h"

#include <locale.h>

#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/pf_file.h"
#include "platform/pf_kept_folder.h"

// ---------------------------------------------------------------------------
// Shared operations

int64_t ZvStream::WriteString(const char* text) {
  // The terminating NUL is not written.
  return text ? Write(text, std::strlen(text)) : -1;
}

int64_t ZvStream::WriteByte(int value) {
  // Only the low 8 bits count: 0x141 writes 0x41.
  uint8_t b = static_cast<uint8_t>(value & 0xFF);
  return Write(&b, 1);
}

int64_t ZvStream::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int64_t r = VPrintf(format, args);
  va_end(args);
  return r;
}

namespace {

// The "C" locale for this thread's formatting only, so that a decimal point is
// always '.' whatever the process locale says.
locale_t CLocale() {
  // Created once on first use and kept for the life of the process.
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

int FormatInCLocale(char* buf, size_t n, const char* format, va_list args) {
  locale_t c = CLocale();
  // Without a C locale the formatting goes ahead in the thread's current one.
  locale_t old = c ? uselocale(c) : static_cast<locale_t>(0);
  int r = std::vsnprintf(buf, n, format, args);
  // The switch outlasts the call, so the previous locale has to be put back for the thread's other
  // code.
  if (c) uselocale(old);
  return r;
}

}  // namespace

int64_t ZvStream::VPrintf(const char* format, va_list args) {
  if (!format) return -1;
  size_t cap = 30;
  for (;;) {
    char* buf = new (std::nothrow) char[cap];
    if (!buf) return -1;
    // Formatting uses up a va_list, so each attempt works on a fresh copy.
    va_list copy;
    va_copy(copy, args);
    int r = FormatInCLocale(buf, cap, format, copy);
    va_end(copy);
    // The result leaves out the NUL, so r equal to cap means the text was cut. A 30-character text
    // fails in the first 30-byte buffer and is formatted again in 31. Nothing is written until the
    // whole text fits.
    if (r >= 0 && static_cast<size_t>(r) < cap) {
      int64_t w = Write(buf, static_cast<size_t>(r));
      delete[] buf;
      return w;
    }
    delete[] buf;
    if (r < 0) {
      // An encoding error does not go away with a bigger buffer.
      if (cap >= (size_t{1} << 24)) return -1;
      // A negative result names no needed size, so the buffer doubles. From 30 bytes on, the last
      // attempt uses 30 x 2^20, the first size to reach the bound above.
      cap *= 2;
    } else {
      cap = static_cast<size_t>(r) + 1;
    }
  }
}

int64_t ZvStream_GetLengthBySeek(ZvStream* s) {
  if (!s) return -1;
  int64_t here = s->Tell();
  if (here < 0 || s->Seek(0, 2) != 0) return -1;
  int64_t length = s->Tell();
  // The caller's position is part of the contract: if it cannot be restored, the length is given
  // up as well.
  if (s->Seek(here, 0) != 0) return -1;
  return length;
}

namespace {

// The target of a seek inside a memory stream of the given size; false when it
// lies outside 0..size or whence is unknown.
bool MemorySeekTarget(size_t position, size_t size, int64_t offset, int whence, size_t* out) {
  int64_t base;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(position); break;
    case 2: base = static_cast<int64_t>(size); break;
    default: return false;
  }
  // The base is never negative here, so only a positive offset could overflow the sum.
  if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset)) return false;
  int64_t target = base + offset;
  // The end itself is a valid target. In a stream of 10 bytes, whence 2 with offset -3 gives 7,
  // and with offset 1 gives 11, which is refused.
  if (target < 0 || static_cast<uint64_t>(target) > size) return false;
  *out = static_cast<size_t>(target);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Read-only memory block

ZvStream_ReadOnly_MemoryBlock::~ZvStream_ReadOnly_MemoryBlock() {
  if (ownsBuffer_) delete[] buffer_;
}

ZvStream_ReadOnly_MemoryBlock* ZvStream_ReadOnly_MemoryBlock::Create(const uint8_t* buffer,
                                                                     size_t size, int owns) {
  return ZvCreate(new (std::nothrow) ZvStream_ReadOnly_MemoryBlock,
                  [&](ZvStream_ReadOnly_MemoryBlock* s) { return s->Open(buffer, size, owns); });
}

int ZvStream_ReadOnly_MemoryBlock::Open(const uint8_t* buffer, size_t size, int owns) {
  // Opening again frees a block owned so far, so the new buffer must not be that same block.
  if (ownsBuffer_) delete[] buffer_;
  buffer_ = buffer;
  size_ = buffer ? size : 0;
  position_ = 0;
  error_ = 0;
  // Ownership is taken for the value 1 exactly; an owned buffer must come from new[], because it
  // is released with delete[].
  ownsBuffer_ = owns == 1 && buffer;
  return Init();
}

int64_t ZvStream_ReadOnly_MemoryBlock::Read(void* buffer, size_t n) {
  error_ = 0;
  size_t rest = size_ - position_;
  if (n > rest) n = rest;
  // Tested before the null check, so a null buffer is accepted when there is nothing to copy.
  if (n == 0) return 0;
  if (!buffer) {
    error_ = -1;
    return -1;
  }
  std::memcpy(buffer, buffer_ + position_, n);
  position_ += n;
  return static_cast<int64_t>(n);
}

int ZvStream_ReadOnly_MemoryBlock::Seek(int64_t offset, int whence) {
  size_t target;
  // A refused seek leaves the position where it was.
  if (!MemorySeekTarget(position_, size_, offset, whence, &target)) {
    error_ = -1;
    return -1;
  }
  position_ = target;
  error_ = 0;
  return 0;
}

uint8_t* ZvStream_ReadOnly_MemoryBlock::DetachBuffer(size_t* outSize) {
  if (!ownsBuffer_) {
    if (outSize) *outSize = 0;
    return nullptr;
  }
  // The block was handed to us as a writable new[] array.
  uint8_t* b = const_cast<uint8_t*>(buffer_);
  if (outSize) *outSize = size_;
  // Forgetting the block keeps the destructor from freeing what the caller now owns, and later
  // reads return 0.
  buffer_ = nullptr;
  size_ = 0;
  position_ = 0;
  ownsBuffer_ = false;
  return b;
}

// ---------------------------------------------------------------------------
// Read-write memory

ZvStream_ReadWrite_Memory::~ZvStream_ReadWrite_Memory() {
  for (size_t i = 0; i < chunkCount_; ++i) delete[] chunks_[i];
  delete[] chunks_;
}

ZvStream_ReadWrite_Memory* ZvStream_ReadWrite_Memory::Create(size_t sizeLimit) {
  return ZvCreate(new (std::nothrow) ZvStream_ReadWrite_Memory,
                  [&](ZvStream_ReadWrite_Memory* s) { return s->Open(sizeLimit); });
}

int ZvStream_ReadWrite_Memory::Open(size_t sizeLimit) {
  Init();
  sizeLimit_ = sizeLimit;
  // The first chunk is made up front, so a lack of memory shows at creation. A stream opened again
  // keeps the chunks it has.
  if (chunkCount_ == 0 && !AddChunk()) return 0;
  error_ = 0;
  return 1;
}

bool ZvStream_ReadWrite_Memory::AddChunk() {
  // The bytes are left uninitialised; reads stop at size_ and seeks cannot pass it, so they are
  // never handed out before being written.
  uint8_t* chunk = new (std::nothrow) uint8_t[kChunkSize];
  if (!chunk) return false;
  if (chunkCount_ == chunkCapacity_) {
    // The pointer table grows 4, 8, 16 and so on. Only pointers are copied, so data already stored
    // never moves.
    size_t cap = chunkCapacity_ ? chunkCapacity_ * 2 : 4;
    uint8_t** grown = new (std::nothrow) uint8_t*[cap];
    if (!grown) {
      // The chunk is not in the table yet, so it would leak; the old table is still intact.
      delete[] chunk;
      return false;
    }
    if (chunkCount_) std::memcpy(grown, chunks_, chunkCount_ * sizeof *chunks_);
    delete[] chunks_;
    chunks_ = grown;
    chunkCapacity_ = cap;
  }
  chunks_[chunkCount_++] = chunk;
  return true;
}

int64_t ZvStream_ReadWrite_Memory::Write(const void* buffer, size_t n) {
  error_ = 0;
  if (sizeLimit_ != 0) {
    // A write over the limit is shortened, not refused: at position 90 with a limit of 100, 20
    // bytes become 10, and the returned count tells the caller. At the limit it returns 0.
    size_t room = position_ < sizeLimit_ ? sizeLimit_ - position_ : 0;
    if (n > room) n = room;
  }
  if (n == 0) return 0;
  if (!buffer || n > std::numeric_limits<int64_t>::max() - position_) {
    error_ = -1;
    return -1;
  }
  // All the chunks are obtained before the first byte is copied, so running out of memory leaves
  // content, size and position unchanged. Chunks gained by then stay for later writes.
  while (position_ + n > chunkCount_ * kChunkSize) {
    if (!AddChunk()) {
      error_ = -1;
      return -1;
    }
  }
  const uint8_t* src = static_cast<const uint8_t*>(buffer);
  size_t left = n;
  while (left > 0) {
    // Splits the copy at chunk borders. If chunks held 100 bytes, 30 bytes written at position 90
    // would go as 10 into the first and 20 into the second.
    size_t offset = position_ % kChunkSize;
    size_t piece = kChunkSize - offset;
    if (piece > left) piece = left;
    std::memcpy(chunks_[position_ / kChunkSize] + offset, src, piece);
    src += piece;
    position_ += piece;
    left -= piece;
  }
  // Overwriting earlier bytes leaves the size alone; only passing the old end raises it.
  if (position_ > size_) size_ = position_;
  return static_cast<int64_t>(n);
}

int64_t ZvStream_ReadWrite_Memory::Read(void* buffer, size_t n) {
  error_ = 0;
  size_t rest = size_ - position_;
  if (n > rest) n = rest;
  if (n == 0) return 0;
  if (!buffer) {
    error_ = -1;
    return -1;
  }
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  size_t left = n;
  // The same walk as in Write; n was cut to the stored bytes, so every chunk touched exists.
  while (left > 0) {
    size_t offset = position_ % kChunkSize;
    size_t piece = kChunkSize - offset;
    if (piece > left) piece = left;
    std::memcpy(dst, chunks_[position_ / kChunkSize] + offset, piece);
    dst += piece;
    position_ += piece;
    left -= piece;
  }
  return static_cast<int64_t>(n);
}

int ZvStream_ReadWrite_Memory::Seek(int64_t offset, int whence) {
  size_t target;
  if (!MemorySeekTarget(position_, size_, offset, whence, &target)) {
    error_ = -1;
    return -1;
  }
  position_ = target;
  error_ = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// stdio files

namespace {

int FileSeek(std::FILE* f, int64_t offset, int whence, int* error) {
  if (!f || whence < 0 || whence > 2) {
    *error = -1;
    return -1;
  }
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  // Unlike the memory streams, stdio accepts a target past the end of the file.
  int r = ::fseeko(f, static_cast<off_t>(offset), kWhence[whence]);
  *error = r == 0 ? 0 : -1;
  return r == 0 ? 0 : -1;
}

int64_t FileTell(std::FILE* f) {
  if (!f) return -1;
  return static_cast<int64_t>(::ftello(f));
}

}  // namespace

ZvStream_ReadOnly_File::~ZvStream_ReadOnly_File() {
  if (file_) std::fclose(file_);
}

ZvStream_ReadOnly_File* ZvStream_ReadOnly_File::Create(const ZvFile& path) {
  return ZvCreate(new (std::nothrow) ZvStream_ReadOnly_File,
                  [&](ZvStream_ReadOnly_File* s) { return s->Open(path); });
}

int ZvStream_ReadOnly_File::Open(const ZvFile& path) {
  Init();
  // The old file is closed before the new path is tried, so a failed reopening leaves the stream
  // without a file and its reads return -1.
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  std::string p;
  if (!ZvFile_ToPlatformPath(path.GetPath(), &p)) return 0;
  file_ = PfFile_Open(p.c_str(), "rb");
  error_ = file_ ? 0 : -1;
  return file_ ? 1 : 0;
}

int64_t ZvStream_ReadOnly_File::Read(void* buffer, size_t n) {
  if (!file_ || (!buffer && n)) {
    error_ = -1;
    return -1;
  }
  size_t got = n ? std::fread(buffer, 1, n, file_) : 0;
  // End of file gives 0 without the error flag. A read that got some bytes before an error still
  // returns them.
  if (got == 0 && std::ferror(file_)) {
    error_ = -1;
    return -1;
  }
  error_ = 0;
  return static_cast<int64_t>(got);
}

int64_t ZvStream_ReadOnly_File::Tell() { return FileTell(file_); }

int ZvStream_ReadOnly_File::Seek(int64_t offset, int whence) {
  return FileSeek(file_, offset, whence, &error_);
}

ZvStream_WriteOnly_File::~ZvStream_WriteOnly_File() {
  if (file_) std::fclose(file_);
}

ZvStream_WriteOnly_File* ZvStream_WriteOnly_File::Create(const ZvFile& path, int makeParents) {
  return ZvCreate(new (std::nothrow) ZvStream_WriteOnly_File,
                  [&](ZvStream_WriteOnly_File* s) { return s->Open(path, makeParents); });
}

ZvStream_WriteOnly_File* ZvStream_WriteOnly_File::Adopt(std::FILE* file) {
  if (!file) return nullptr;
  ZvStream_WriteOnly_File* s = ZvCreate(new (std::nothrow) ZvStream_WriteOnly_File,
                                        [&](ZvStream_WriteOnly_File* made) {
                                          made->Init();
                                          made->file_ = file;
                                          made->error_ = 0;
                                          return 1;
                                        });
  // Adopt owns the file from the call on, so it closes it when no stream could be made to hold it.
  if (!s) std::fclose(file);
  return s;
}

int ZvStream_WriteOnly_File::Open(const ZvFile& path, int makeParents) {
  Init();
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  std::string p;
  if (!ZvFile_ToPlatformPath(path.GetPath(), &p)) return 0;
  if (makeParents == 1 && ZvFile_CreateParentDirectories(p.c_str()) != 0) return 0;
  // Written in place: below the storage folder never through a link out.
  if (!PfKeptFolder_MayWrite(p.c_str(), false)) return 0;
  // Mode "wb" empties an existing file at once, so the checks above must come first.
  file_ = PfFile_Open(p.c_str(), "wb");
  error_ = file_ ? 0 : -1;
  return file_ ? 1 : 0;
}

int64_t ZvStream_WriteOnly_File::Write(const void* buffer, size_t n) {
  if (!file_ || (!buffer && n)) {
    error_ = -1;
    return -1;
  }
  size_t put = n ? std::fwrite(buffer, 1, n, file_) : 0;
  // A short write is a failure as a whole, although part of the data may have reached the file.
  if (put != n) {
    error_ = -1;
    return -1;
  }
  error_ = 0;
  return static_cast<int64_t>(put);
}

int64_t ZvStream_WriteOnly_File::Tell() { return FileTell(file_); }

int ZvStream_WriteOnly_File::Seek(int64_t offset, int whence) {
  return FileSeek(file_, offset, whence, &error_);
}

int ZvStream_WriteOnly_File::Flush() {
  if (!file_) {
    error_ = -1;
    return -1;
  }
  // Written bytes may still sit in stdio's buffer, so an error such as a full disk can first show
  // here. The destructor ignores the result of fclose; a caller that needs to know must flush
  // before releasing the stream.
  int r = std::fflush(file_);
  error_ = r == 0 ? 0 : -1;
  return error_;
}
