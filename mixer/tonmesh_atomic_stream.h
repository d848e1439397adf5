#pragma once
// A write stream that replaces a file whole or not at all: the bytes go to a
// temporary file beside the target (TonmeshAtomicFile), and Close renames it
// over the target only when every write succeeded. Released without a
// successful Close, or after any failed write, it removes the temporary file
// and leaves the target as it was. Documents of the synth editor (pieces,
// exported members, graph files) are saved through it, and the tools' WAV
// files, whose headers are written last.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/zv_stream.h"
#include "mixer/mix_document.h"

class TonmeshAtomicStream : public ZvStream {
 public:
  // Null when the temporary file cannot be created (no folder, no write
  // permission). With makeParents 1 missing folders above path are made.
  static TonmeshAtomicStream* Create(const char* path, int makeParents = 0,
                                     TonmeshAtomicFile::RenameFn rename = nullptr);
  ~TonmeshAtomicStream() override;

  const char* GetClassName() const override { return "TonmeshAtomicStream"; }

  int64_t Read(void*, size_t) override { return -1; }
  // The count written, or -1 (and the stream can no longer commit).
  int64_t Write(const void* buffer, size_t n) override;
  int64_t Tell() override { return static_cast<int64_t>(position_); }
  // Anywhere within what was written (a header patched at the end).
  int Seek(int64_t offset, int whence) override;
  int GetError() override { return failed_ ? -1 : 0; }
  // Why the first failed write failed (an errno value; ENOSPC on a full
  // disk), or 0.
  int WriteErrno() const { return writeErrno_; }
  // The temporary file beside the target while it is written; empty for a
  // device or pipe (which is written at Close) and once closed.
  const std::string& TempPath() const;
  int64_t GetLength() override { return static_cast<int64_t>(length_); }
  // Commits: 0 when the target now holds exactly what was written, -1
  // otherwise (the target is unchanged). A second Close answers as the first.
  int Close() override;

 private:
  TonmeshAtomicStream() = default;

  TonmeshAtomicFile* file_ = nullptr;
  size_t position_ = 0;
  size_t length_ = 0;
  bool failed_ = false;
  int writeErrno_ = 0;
  int closed_ = 0;  // 0 open, 1 committed, -1 failed
};

// The open-file callback of the synth editor over this machine's files:
// mode "wb" gives an atomic stream on path (folders above it made), "c"
// makes the folders a later "wb" needs and gives null, anything else a read
// stream over the file as it is now. context is not used.
ZvStream* TonmeshAtomicStream_OpenFile(void* context, const char* path, const char* mode);
