#pragma once
// Whole-file loaders over the virtual file system, and the counted allocator
// for large buffers shared between the stream reader and the audio cache.

#include <cstddef>
#include <cstdint>

#include "foundation/zv_base.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_mutex.h"
#include "foundation/zv_stream.h"

// The live-buffer count of the counted allocator; the application context
// holds one. Usable from any thread.
class ZvCountedAllocator {
 public:
  ZvMutex allocLock;
  int32_t allocCount = 0;  // buffers handed out and not yet freed
};

// A buffer of the counted allocator.
struct ZvCountedBlock {
  uint8_t* pointer = nullptr;
  size_t size = 0;
};

// size bytes (not cleared) stored in block, or null; only a buffer actually
// handed out is counted.
uint8_t* ZvCountedAlloc(ZvCountedAllocator* owner, size_t size, ZvCountedBlock* block);
// count x size zeroed bytes, otherwise the same.
uint8_t* ZvCountedAllocZeroed(ZvCountedAllocator* owner, size_t count, size_t size,
                              ZvCountedBlock* block);
// Frees a block that holds a buffer and clears it; an empty block is left
// alone.
void ZvCountedFree(ZvCountedAllocator* owner, ZvCountedBlock* block);

// Hands out what was just written into a stream: its position is taken as
// its length. A length below 1 leaves the block empty and is returned as it
// is. Otherwise the block receives length + 9 bytes holding the stream's
// first length bytes and a NUL, and the length is returned; ZV_ERR_NOMEM when
// no buffer could be had, -1 when the stream could not be read back.
int64_t ZvReadStreamToBuffer(ZvCountedAllocator* owner, ZvStream* stream, ZvCountedBlock* block);

// Loads a whole file into a new[] buffer with a NUL after it; outSize gets the
// byte count without the NUL. Without a stream the file is opened through the
// file system (disk first, then the mounted archives); a stream that owns its
// whole buffer hands it over without copying and is left empty (such a buffer
// must hold a NUL after its bytes, as the file system's always do). A stream
// opened here is released; a given one is not.
// Fails with ZV_ERR_ARG (no file system, absent or unreadable file) or
// ZV_ERR_NOMEM.
ZvPtrResult<uint8_t> ZvLoadFileToBuffer(const char* name, uint32_t* outSize, ZvFileSystem* fs,
                                        ZvStream* stream);

// A whole file for the user interface, by the name as given, through the file
// system: a new[] NUL-terminated buffer and its size, or null.
uint8_t* ZvLoadResourceFile(ZvFileSystem* fs, const char* name, uint32_t* outSize);
