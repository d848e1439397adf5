/*
 * Copies whole streams and files into heap buffers that end in a NUL. One path stores its buffers
 * in counted blocks, which must go back through ZvCountedFree to keep the owner's tally right; the
 * other returns plain new[] buffers for the caller to delete. Both take a length from Tell,
 * rewind, and let ReadFully gather the bytes, while a stream that owns its buffer gives it up
 * without a copy.
 */
#include "foundation/zv_load.h"

#include <limits>
#include <new>

uint8_t* ZvCountedAlloc(ZvCountedAllocator* owner, size_t size, ZvCountedBlock* block) {
  if (!owner || !block) return nullptr;
  // A size of 0 still allocates one byte, so a null pointer can only mean failure; block->size
  // keeps the 0.
  uint8_t* p = new (std::nothrow) uint8_t[size ? size : 1];
  block->pointer = p;
  block->size = p ? size : 0;
  // The lock covers the tally alone, so a slow allocation never holds up other threads.
  if (p) {
    ZvMutexLock hold(owner->allocLock);
    ++owner->allocCount;
  }
  return p;
}

uint8_t* ZvCountedAllocZeroed(ZvCountedAllocator* owner, size_t count, size_t size,
                              ZvCountedBlock* block) {
  if (!owner || !block) return nullptr;
  uint8_t* p = ZvAllocZeroed(count, size);
  block->pointer = p;
  block->size = p ? count * size : 0;
  if (p) {
    ZvMutexLock hold(owner->allocLock);
    ++owner->allocCount;
  }
  return p;
}

void ZvCountedFree(ZvCountedAllocator* owner, ZvCountedBlock* block) {
  if (!owner || !block || !block->pointer) return;
  {
    ZvMutexLock hold(owner->allocLock);
    --owner->allocCount;
  }
  delete[] block->pointer;
  // Clearing the block makes a second free of it a no-op. The block itself is not locked, so two
  // threads must not free the same one at once.
  block->pointer = nullptr;
  block->size = 0;
}

namespace {

// Reads exactly n bytes; false on an error or an early end.
bool ReadFully(ZvStream* s, uint8_t* dst, uint64_t n) {
  while (n > 0) {
    // Read may deliver less than asked, so the loop goes on from where it stopped; a 0 before n is
    // used up counts as failure.
    int64_t r = s->Read(dst, static_cast<size_t>(n));
    if (r <= 0) return false;
    dst += r;
    n -= static_cast<uint64_t>(r);
  }
  return true;
}

}  // namespace

int64_t ZvReadStreamToBuffer(ZvCountedAllocator* owner, ZvStream* stream, ZvCountedBlock* block) {
  if (!owner || !stream || !block) return -1;
  block->pointer = nullptr;
  block->size = 0;
  int64_t length = stream->Tell();
  if (length < 1) return length;
  // Keeps length + 9 from wrapping around where size_t is narrower than the length.
  if (static_cast<uint64_t>(length) > std::numeric_limits<size_t>::max() - 9) return ZV_ERR_NOMEM;
  if (!ZvCountedAlloc(owner, static_cast<size_t>(length) + 9, block)) return ZV_ERR_NOMEM;
  // The stream still stands at the end of what was written, so it has to be rewound before
  // reading.
  if (stream->Seek(0, 0) != 0 || !ReadFully(stream, block->pointer, static_cast<uint64_t>(length))) {
    ZvCountedFree(owner, block);
    return -1;
  }
  block->pointer[length] = 0;
  return length;
}

namespace {

// The whole stream from its start, when it cannot hand over its own buffer.
ZvPtrResult<uint8_t> CopyStream(ZvStream* s, uint32_t* outSize) {
  if (s->Seek(0, 2) != 0) return ZvPtrResult<uint8_t>::Fail(ZV_ERR_ARG);
  int64_t size = s->Tell();
  // Sizes travel as 32-bit words, and size + 1 must still fit.
  if (size < 0 || size > 0xFFFFFFFEll || s->Seek(0, 0) != 0)
    return ZvPtrResult<uint8_t>::Fail(ZV_ERR_ARG);
  uint8_t* b = new (std::nothrow) uint8_t[static_cast<size_t>(size) + 1];
  if (!b) return ZvPtrResult<uint8_t>::Fail(ZV_ERR_NOMEM);
  // The slot after the content is outside what ReadFully fills. An empty stream thus succeeds with
  // a one-byte buffer holding just the NUL.
  b[size] = 0;
  if (!ReadFully(s, b, static_cast<uint64_t>(size))) {
    delete[] b;
    return ZvPtrResult<uint8_t>::Fail(ZV_ERR_ARG);
  }
  *outSize = static_cast<uint32_t>(size);
  return ZvPtrResult<uint8_t>::Ok(b);
}

}  // namespace

ZvPtrResult<uint8_t> ZvLoadFileToBuffer(const char* name, uint32_t* outSize, ZvFileSystem* fs,
                                        ZvStream* stream) {
  uint32_t ignored = 0;
  if (!outSize) outSize = &ignored;
  *outSize = 0;
  if (!fs) return ZvPtrResult<uint8_t>::Fail(ZV_ERR_ARG);
  // Remembers a stream opened here, so that the one passed in by the caller is never released.
  ZvStream* opened = nullptr;
  if (!stream) {
    opened = stream = fs->OpenStream(name);
    if (!stream) return ZvPtrResult<uint8_t>::Fail(ZV_ERR_ARG);
  }
  ZvPtrResult<uint8_t> r;
  if (stream->OwnsBuffer() == 1) {
    size_t size = 0;
    uint8_t* b = stream->DetachBuffer(&size);
    // The file system's buffers are NUL-terminated and below 4 GiB already.
    if (b && size <= 0xFFFFFFFEu) {
      *outSize = static_cast<uint32_t>(size);
      r = ZvPtrResult<uint8_t>::Ok(b);
    } else {
      // b may be null here, which delete[] accepts.
      delete[] b;
      r = ZvPtrResult<uint8_t>::Fail(ZV_ERR_NOMEM);
    }
  } else {
    r = CopyStream(stream, outSize);
  }
  // Reached on success and failure alike; a detached buffer no longer belongs to the stream and
  // outlives it.
  if (opened) opened->Release();
  return r;
}

uint8_t* ZvLoadResourceFile(ZvFileSystem* fs, const char* name, uint32_t* outSize) {
  if (outSize) *outSize = 0;
  return fs && name ? fs->LoadFile(name, outSize) : nullptr;
}
