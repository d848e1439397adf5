/*
 * Sends stream writes into a temporary file and makes Close the one point at which the target is
 * replaced. Write, Seek and Close share the position, the furthest end reached and a failure flag:
 * after a failed write, further writes and seeks are refused and Close aborts. The open callback
 * at the end chooses by mode between this stream, a read stream and making folders.
 */
#include "mixer/tonmesh_atomic_stream.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "foundation/zv_file.h"

TonmeshAtomicStream* TonmeshAtomicStream::Create(const char* path, int makeParents,
                                                 TonmeshAtomicFile::RenameFn rename) {
  if (!path || !*path) return nullptr;
  if (makeParents == 1) ZvFile_CreateParentDirectories(path);
  TonmeshAtomicStream* s = new (std::nothrow) TonmeshAtomicStream();
  if (!s) return nullptr;
  s->Init();
  s->file_ = new (std::nothrow) TonmeshAtomicFile(rename);
  if (!s->file_ || s->file_->Open(path) != ZV_OK) {
    s->Release();
    return nullptr;
  }
  return s;
}

TonmeshAtomicStream::~TonmeshAtomicStream() {
  delete file_;  // aborts an uncommitted temporary file
}

int64_t TonmeshAtomicStream::Write(const void* buffer, size_t n) {
  if (closed_ != 0 || failed_ || !file_) {
    // A write after Close also marks the stream as failed, though a repeated Close still gives its
    // first answer.
    failed_ = true;
    return -1;
  }
  if (n == 0) return 0;
  // Cleared so that a failure which sets no errno, such as a null buffer, is not reported with an
  // older error.
  errno = 0;
  if (!buffer || file_->Write(buffer, n) != ZV_OK) {
    if (!failed_) writeErrno_ = errno;
    failed_ = true;
    return -1;
  }
  position_ += n;
  // Overwriting keeps the length: after 1000 bytes, a seek to 0 and a write of 44 leave position
  // 44 and length 1000.
  if (position_ > length_) length_ = position_;
  return static_cast<int64_t>(n);
}

int TonmeshAtomicStream::Seek(int64_t offset, int whence) {
  if (closed_ != 0 || failed_ || !file_) return -1;
  const int64_t length = static_cast<int64_t>(length_);
  int64_t base = 0;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(position_); break;
    case 2: base = length; break;
    default: return -1;
  }
  // target = base + offset within 0..length, with no sum that can overflow.
  if (offset < -base || offset > length - base) return -1;
  // With length 100 and position 40, whence 1 accepts offsets from -40 to 60.
  const int64_t target = base + offset;
  if (file_->Seek(static_cast<uint64_t>(target)) != ZV_OK) return -1;
  position_ = static_cast<size_t>(target);
  return 0;
}

const std::string& TonmeshAtomicStream::TempPath() const {
  static const std::string kNone;
  return file_ ? file_->TempPath() : kNone;
}

int TonmeshAtomicStream::Close() {
  if (closed_ != 0) return closed_ == 1 ? 0 : -1;
  if (failed_ || !file_ || file_->Commit() != ZV_OK) {
    if (file_) file_->Abort();
    closed_ = -1;
    return -1;
  }
  closed_ = 1;
  return 0;
}

ZvStream* TonmeshAtomicStream_OpenFile(void*, const char* path, const char* mode) {
  if (!path || !*path || !mode) return nullptr;
  if (std::strcmp(mode, "c") == 0) {
    // A folder (ending in '/') is made itself, a file gets the folders above it.
    const size_t n = std::strlen(path);
    if (path[n - 1] == '/') {
      ZvFile_MakeDirectory(std::string(path, n - 1).c_str(), 1);
    } else {
      ZvFile_CreateParentDirectories(path);
    }
    // Null is the normal answer for "c", not a sign of failure.
    return nullptr;
  }
  if (std::strcmp(mode, "wb") == 0) return TonmeshAtomicStream::Create(path, 1);
  return ZvStream_ReadOnly_File::Create(ZvFile(path));
}
