#include "mixer/tonmesh_atomic_stream.h"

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
    failed_ = true;
    return -1;
  }
  if (n == 0) return 0;
  if (!buffer || file_->Write(buffer, n) != ZV_OK) {
    failed_ = true;
    return -1;
  }
  written_ += n;
  return static_cast<int64_t>(n);
}

int TonmeshAtomicStream::Seek(int64_t offset, int whence) {
  const int64_t here = static_cast<int64_t>(written_);
  const int64_t target = whence == 0 ? offset : whence == 1 ? here + offset : here + offset;
  return target == here ? 0 : -1;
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
    return nullptr;
  }
  if (std::strcmp(mode, "wb") == 0) return TonmeshAtomicStream::Create(path, 1);
  return ZvStream_ReadOnly_File::Create(ZvFile(path));
}
