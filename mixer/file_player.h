#pragma once
// AudioFilePlayer: plays one content file on its own, outside the mixer, for
// the content previews of the list screens. It wraps a
// QelAppLibGenericStreamAom, which plays through its own client of the audio
// output manager.

#include <cstdint>
#include <memory>

#include "foundation/zv_base.h"
#include "foundation/zv_stream.h"
#include "mixer/cell_streams.h"

class QelContext;

// Loads a whole file: the data and its size, or a failure. A failure with no
// code (ZV_OK) or ZV_ERR_NOMEM means no data was had.
using AudioFilePlayerLoaderFn = ZvPtrResult<uint8_t> (*)(void* user, const char* name,
                                                         uint32_t* size);

struct AudioFilePlayerSource {
  QelContext* context = nullptr;
  const char* fileName = nullptr;
  AudioFilePlayerLoaderFn loader = nullptr;  // null: the file system
  void* loaderUser = nullptr;
  QelAppLibStreamSetup setup;
};

class AudioFilePlayer {
 public:
  static constexpr int32_t kSetupPreviewFlag = 64;

  // Loads the file (through the loader when there is one) and makes the
  // stream wrapper on it; status says how that went.
  explicit AudioFilePlayer(const AudioFilePlayerSource& source);
  ~AudioFilePlayer();
  AudioFilePlayer(const AudioFilePlayer&) = delete;
  AudioFilePlayer& operator=(const AudioFilePlayer&) = delete;

  // Starts the preview from the beginning; nothing without a wrapper.
  ZvResult Play();
  ZvResult Stop();

  // 0 ready, ZV_ERR_NOMEM when the loader gave no data, ZV_ERR_ARG when
  // the file could not be loaded or played.
  int32_t Status() const { return status_; }
  QelAppLibGenericStreamAom* Wrapper() const { return wrapper_.get(); }
  const QelAppLibStreamSetup& Setup() const { return setup_; }

 private:
  int32_t status_ = 0;
  std::unique_ptr<uint8_t[]> data_;
  ZvRef<ZvStream> stream_;
  QelAppLibStreamSetup setup_;
  ZvRef<QelAppLibGenericStreamAom> wrapper_;
};
