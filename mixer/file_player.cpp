/*
 * Prepares one content file for preview in the constructor, from a loader's memory block or
 * directly by name, and lets Play and Stop forward to the stream wrapper made there.
 */
#include "mixer/file_player.h"

#include "mixer/qel_context.h"

AudioFilePlayer::AudioFilePlayer(const AudioFilePlayerSource& source) : setup_(source.setup) {
  setup_.flags |= kSetupPreviewFlag;
  setup_.context = source.context;
  // The setup carries this object's address, so a player must stay where it was constructed.
  setup_.owner = this;
  if (!source.context || !source.fileName) {
    status_ = ZV_ERR_ARG;
    return;
  }
  if (source.loader) {
    uint32_t size = 0;
    ZvPtrResult<uint8_t> r = source.loader(source.loaderUser, source.fileName, &size);
    if (!r) {
      status_ = r.code == ZV_OK || r.code == ZV_ERR_NOMEM ? ZV_ERR_NOMEM : ZV_ERR_ARG;
      return;
    }
    // Owned from here on, so the early returns below still free the block with the player.
    data_.reset(r.ptr);
    if (size == 0) {
      status_ = ZV_ERR_ARG;
      return;
    }
    stream_ = ZvRef<ZvStream>::Adopt(ZvStream_ReadOnly_MemoryBlock::Create(data_.get(), size, 0));
    if (!stream_) {
      status_ = ZV_ERR_NOMEM;
      return;
    }
    wrapper_ = ZvRef<QelAppLibGenericStreamAom>::Adopt(QelAppLibGenericStreamAom::Create(
        source.context, source.fileName, &setup_, stream_.get(), data_.get(), size));
  } else {
    wrapper_ = ZvRef<QelAppLibGenericStreamAom>::Adopt(QelAppLibGenericStreamAom::Create(
        source.context, source.fileName, &setup_, nullptr, nullptr, 0));
  }
  // Play and Stop test the wrapper and not the status, and answer ZV_ERR_ARG without one.
  if (!wrapper_) status_ = ZV_ERR_ARG;
}

AudioFilePlayer::~AudioFilePlayer() {
  // The wrapper reads the stream and the data.
  wrapper_.reset();
  stream_.reset();
  data_.reset();
}

ZvResult AudioFilePlayer::Play() { return wrapper_ ? wrapper_->Start(0, 0) : ZV_ERR_ARG; }

ZvResult AudioFilePlayer::Stop() { return wrapper_ ? wrapper_->Stop() : ZV_ERR_ARG; }
