#pragma once
// ZvStream: the byte stream through which files, archive members and texts
// in memory are read and written. Implementations: a read stream over one
// memory block, a growable read-write memory stream, and stdio read and write
// file streams. Streams are reference counted: release them with Release().

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "foundation/zv_base.h"
#include "foundation/zv_file.h"

class ZvStream : public ZvBase {
 public:
  // Up to n bytes; the count, 0 at the end, -1 on error.
  virtual int64_t Read(void* buffer, size_t n) = 0;
  // The count written, or -1.
  virtual int64_t Write(const void* buffer, size_t n) = 0;
  virtual int64_t Tell() = 0;
  // whence 0 from the start, 1 from the position, 2 from the end; 0 or -1.
  virtual int Seek(int64_t offset, int whence) = 0;
  // 0 after a good operation; -1 after a failed one or before opening.
  virtual int GetError() = 0;
  virtual int64_t GetLength() = 0;
  // Writes buffered data; 0 or -1.
  virtual int Flush() { return 0; }
  // Ends writing: 0 when everything written so far has reached its place,
  // else -1. A stream that replaces a file whole commits it here. The stream
  // still has to be released.
  virtual int Close() { return Flush(); }
  virtual int64_t WriteString(const char* text);
  // Writes the low byte of value.
  virtual int64_t WriteByte(int value);
  // Formatted write; numbers are written the same under every locale. The
  // count written, or -1.
  virtual int64_t Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int64_t VPrintf(const char* format, va_list args);
  // 1 when the stream owns a whole-contents buffer that DetachBuffer hands out.
  virtual int OwnsBuffer() { return 0; }
  // Hands that buffer (delete[]) and its size to the caller; null elsewhere.
  virtual uint8_t* DetachBuffer(size_t* outSize) {
    if (outSize) *outSize = 0;
    return nullptr;
  }
};

// Length by seeking to the end and back; the position is left where it was.
// -1 when the stream cannot seek.
int64_t ZvStream_GetLengthBySeek(ZvStream* s);

// A read stream over one memory block, not copied; with ownership the block
// (a new[] array) is freed with the stream.
class ZvStream_ReadOnly_MemoryBlock : public ZvStream {
 public:
  ZvStream_ReadOnly_MemoryBlock() = default;
  ~ZvStream_ReadOnly_MemoryBlock() override;

  // Null on failure. With owns 1 the stream takes the new[] buffer.
  static ZvStream_ReadOnly_MemoryBlock* Create(const uint8_t* buffer, size_t size, int owns);
  int Open(const uint8_t* buffer, size_t size, int owns);

  int64_t Read(void* buffer, size_t n) override;
  int64_t Write(const void*, size_t) override { return -1; }
  int64_t Tell() override { return static_cast<int64_t>(position_); }
  int Seek(int64_t offset, int whence) override;
  int GetError() override { return error_; }
  int64_t GetLength() override { return ZvStream_GetLengthBySeek(this); }
  int OwnsBuffer() override { return ownsBuffer_ ? 1 : 0; }
  uint8_t* DetachBuffer(size_t* outSize) override;

 private:
  bool ownsBuffer_ = false;
  const uint8_t* buffer_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
  int error_ = -1;
};

// A growable read-write stream in memory, in chunks of 1024 bytes. A size
// limit (0 = none) cuts writes that would pass it.
class ZvStream_ReadWrite_Memory : public ZvStream {
 public:
  static constexpr size_t kChunkSize = 1024;

  ZvStream_ReadWrite_Memory() = default;
  ~ZvStream_ReadWrite_Memory() override;

  static ZvStream_ReadWrite_Memory* Create(size_t sizeLimit);
  int Open(size_t sizeLimit);

  int64_t Read(void* buffer, size_t n) override;
  int64_t Write(const void* buffer, size_t n) override;
  int64_t Tell() override { return static_cast<int64_t>(position_); }
  int Seek(int64_t offset, int whence) override;
  int GetError() override { return error_; }
  int64_t GetLength() override { return static_cast<int64_t>(size_); }

  size_t GetChunkCount() const { return chunkCount_; }

 private:
  bool AddChunk();

  uint8_t** chunks_ = nullptr;  // each a new[] block of kChunkSize bytes
  size_t chunkCount_ = 0;
  size_t chunkCapacity_ = 0;
  int error_ = -1;
  size_t position_ = 0;
  size_t size_ = 0;  // high-water mark of writing
  size_t sizeLimit_ = 0;
};

// A stdio file opened for reading ("rb").
class ZvStream_ReadOnly_File : public ZvStream {
 public:
  ZvStream_ReadOnly_File() = default;
  ~ZvStream_ReadOnly_File() override;

  // Null when the file cannot be opened.
  static ZvStream_ReadOnly_File* Create(const ZvFile& path);
  int Open(const ZvFile& path);

  int64_t Read(void* buffer, size_t n) override;
  int64_t Write(const void*, size_t) override { return -1; }
  int64_t Tell() override;
  int Seek(int64_t offset, int whence) override;
  int GetError() override { return error_; }
  int64_t GetLength() override { return ZvStream_GetLengthBySeek(this); }

 private:
  std::FILE* file_ = nullptr;
  int error_ = -1;
};

// A stdio file opened for writing from its start ("wb"); an existing file is
// truncated. With makeParents 1 the missing folders above it are created.
// Below the storage folder a path the kept folder's rule refuses is not
// opened (platform/pf_kept_folder.h).
class ZvStream_WriteOnly_File : public ZvStream {
 public:
  ZvStream_WriteOnly_File() = default;
  ~ZvStream_WriteOnly_File() override;

  // Null when the file cannot be created.
  static ZvStream_WriteOnly_File* Create(const ZvFile& path, int makeParents);
  // A stream over a stdio file the caller opened for writing (one made in a
  // way of its own: new, locked); the stream closes it. Null (and the file
  // closed) without memory.
  static ZvStream_WriteOnly_File* Adopt(std::FILE* file);
  int Open(const ZvFile& path, int makeParents);

  int64_t Read(void*, size_t) override { return -1; }
  int64_t Write(const void* buffer, size_t n) override;
  int64_t Tell() override;
  int Seek(int64_t offset, int whence) override;
  int GetError() override { return error_; }
  int64_t GetLength() override { return ZvStream_GetLengthBySeek(this); }
  int Flush() override;

 private:
  std::FILE* file_ = nullptr;
  int error_ = -1;
};
