/*
 * Turns capture deliveries of one size into encoder writes of another. Init makes the capture
 * buffer first, because its granted frame size is needed to work out the encoder's chunk size in
 * bytes. Captured data passes from OnCapture to Deliver, which gathers it into chunks, and on to
 * WriteChunk, which applies the skip and the limit in bytes. Command moves state_, which gates the
 * deliveries, and clears the counters when a recording starts from stop.
 */
#include "audio/qel_aim_record.h"

#include <cstring>
#include <new>

QelAimRecord* QelAimRecord::Create(AimSession* session, const QelEncodeSettings* settings) {
  if (!session || !settings) return nullptr;
  auto* r = new (std::nothrow) QelAimRecord;
  return ZvCreate(r, [&](QelAimRecord* o) { return o->Init(session, settings); });
}

int QelAimRecord::Init(AimSession* session, const QelEncodeSettings* settings) {
  if (!ZvBase::Init()) return 0;
  session_ = session;
  AimBufferRequest request;
  request.bitsPerSample = settings->input.bits;
  request.sampleRate = settings->input.sampleRate;
  request.channels = settings->input.channels;
  request.capture = OnCapture;
  request.user = this;
  ZvPtrResult<AIMAudioBuffer> buffer = session->CreateClientBuffer(&request);
  if (!buffer) return 0;
  buffer_ = buffer.ptr;

  settings_ = *settings;
  // The format actually granted; zero output words follow the input.
  bytesPerFrame_ = request.bytesPerFrame;
  deliveryBytes_ = request.bytesPerDelivery;
  if (settings_.output.bits == 0) settings_.output.bits = settings_.input.bits;
  if (settings_.output.sampleRate == 0) settings_.output.sampleRate = settings_.input.sampleRate;
  if (settings_.output.channels == 0) settings_.output.channels = settings_.input.channels;
  {
    ZvMutexLock lock(lock_);
    ComputeLimits();
  }
  // The encoder gets the frame count by pointer, and the value left there sets the chunk size:
  // 1152 frames of 4 bytes make 4608 bytes.
  int32_t frames = request.framesPerDelivery;
  ZvPtrResult<QelEncode> encoder = QelEncode_Create(&frames, &settings_);
  if (!encoder) return 0;
  encoder_ = ZvRef<QelEncode>::Adopt(encoder.ptr);
  chunkBytes_ = frames * bytesPerFrame_;
  if (chunkBytes_ <= 0) return 0;
  if (chunkBytes_ != deliveryBytes_) {
    staging_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(chunkBytes_)]);
    if (!staging_) return 0;
  }
  return 1;
}

QelAimRecord::~QelAimRecord() {
  // The capture buffer first, so no block arrives while the encoder goes.
  if (session_ && buffer_) session_->DestroyClientBuffer(buffer_);
  buffer_ = nullptr;
  encoder_.reset();
}

// With 16-bit stereo a frame is 4 bytes, so a limit of 1000 frames becomes 4000 bytes. A limit of
// 0 is a real limit; -1 means none.
void QelAimRecord::ComputeLimits() {
  const int64_t frameBytes = int64_t{settings_.input.bits} / 8 * settings_.input.channels;
  limitBytes_ = (frameLimit_ < 0 || frameBytes <= 0) ? -1 : frameBytes * frameLimit_;
  skipBytes_ = frameBytes > 0 && skipFrames_ > 0 ? frameBytes * skipFrames_ : 0;
}

ZvResult QelAimRecord::Command(int32_t cmd) {
  int32_t from;
  {
    ZvMutexLock lock(lock_);
    from = state_;
    // state_ becomes kRecord before the capture starts, so the first block is not refused; a
    // failed start puts it back to kStop.
    if (cmd == kRecord && from == kStop) {
      skipped_ = 0;
      written_ = 0;
      limitReached_ = 0;
      staged_ = 0;
      state_ = kRecord;
    } else if (cmd == kRecord && from == kPause) {
      state_ = kRecord;
      return ZV_OK;
    } else if (cmd == kPause && from == kRecord) {
      state_ = kPause;
      return ZV_OK;
    } else if (cmd != kStop || from == kStop) {
      return ZV_OK;
    }
  }
  // Start and stop the capture outside the recorder's lock: the capture
  // path takes the input manager's mutex first and this lock second.
  if (cmd == kRecord) {
    if (session_->StartClientBuffer(buffer_) == ZV_OK) return ZV_OK;
    ZvMutexLock lock(lock_);
    state_ = kStop;
    return ZV_ERR_ARG;
  }
  session_->StopClientBuffer(buffer_);
  ZvMutexLock lock(lock_);
  // The tail may be shorter than a chunk. It is written only after the capture was told to stop,
  // and dropped while the hold is set.
  if (staged_ > 0 && !holdFlag_.load()->load()) WriteChunk(staging_.get(), staged_);
  staged_ = 0;
  state_ = kStop;
  return ZV_OK;
}

int64_t QelAimRecord::GetProperty(int32_t id) {
  ZvMutexLock lock(lock_);
  if (id == kDurationMs) return encoder_ ? encoder_->DurationMs(0) : 0;
  if (id == kLimitReached) return limitReached_;
  return 0;
}

ZvResult QelAimRecord::SetProperty(int32_t id, int64_t value) {
  ZvMutexLock lock(lock_);
  switch (id) {
    case kByteLimit:
      if (encoder_) encoder_->SetOption(1, value);
      break;
    case kHold:
      // Writes whichever flag is in use, so a lent flag changes too.
      holdFlag_.load()->store(value != 0 ? 1 : 0);
      break;
    case kFrameLimit:
      frameLimit_ = value < 0 ? -1 : value;
      ComputeLimits();
      break;
    case kSkipFrames:
      skipFrames_ = value < 0 ? 0 : value;
      ComputeLimits();
      break;
    default:
      break;
  }
  return ZV_OK;
}

ZvResult QelAimRecord::SetEffectUnit(AimEffectUnit* unit, int32_t flags) {
  return session_->SetBufferEffectUnit(buffer_, unit, flags);
}

void QelAimRecord::SetHoldFlag(std::atomic<int32_t>* flag) {
  holdFlag_.store(flag ? flag : &hold_);
}

int32_t QelAimRecord::State() {
  ZvMutexLock lock(lock_);
  return state_;
}

// Counts captured bytes the encoder accepted, not the size of its output; skipped bytes are left
// out.
int64_t QelAimRecord::BytesWritten() {
  ZvMutexLock lock(lock_);
  return written_;
}

int32_t QelAimRecord::OnCapture(AimCBuffer*, AimDeliveryInfo* info, void* data, void* user) {
  static_cast<QelAimRecord*>(user)->Deliver(static_cast<const uint8_t*>(data), info->bytes);
  return 0;
}

void QelAimRecord::Deliver(const uint8_t* data, int32_t bytes) {
  ZvMutexLock lock(lock_);
  // Held or paused blocks are dropped before staging, so they use up neither the skip nor the
  // limit.
  if (state_ != kRecord || !encoder_ || holdFlag_.load()->load() || bytes <= 0) return;
  // The direct path needs an empty staging block, or this data would overtake older bytes.
  if (bytes == chunkBytes_ && staged_ == 0) {
    WriteChunk(data, bytes);
    return;
  }
  if (!staging_) return;
  while (bytes > 0) {
    // With 4096-byte chunks and 3000-byte deliveries, the second delivery gives 1096 bytes to
    // complete a chunk and leaves 1904 staged.
    int32_t piece = chunkBytes_ - staged_;
    if (piece > bytes) piece = bytes;
    std::memcpy(staging_.get() + staged_, data, static_cast<size_t>(piece));
    staged_ += piece;
    data += piece;
    bytes -= piece;
    if (staged_ == chunkBytes_) {
      WriteChunk(staging_.get(), staged_);
      staged_ = 0;
    }
  }
}

void QelAimRecord::WriteChunk(const uint8_t* data, int32_t bytes) {
  // A skip of 400 bytes takes 400 off a 4096-byte chunk and passes on 3696; a longer skip carries
  // over to later chunks.
  if (skipped_ < skipBytes_) {
    const int64_t drop = skipBytes_ - skipped_ < bytes ? skipBytes_ - skipped_ : bytes;
    skipped_ += drop;
    data += drop;
    bytes -= static_cast<int32_t>(drop);
  }
  // If the limit was lowered below written_, this goes negative and the test below writes nothing.
  if (limitBytes_ >= 0 && written_ + bytes > limitBytes_)
    bytes = static_cast<int32_t>(limitBytes_ - written_);
  if (bytes > 0) {
    const int64_t n = encoder_->Write(data, bytes);
    if (n > 0) written_ += bytes;
  }
  // Reaching the limit only sets the flag; state_ stays kRecord until a command changes it.
  if (limitBytes_ >= 0 && written_ >= limitBytes_) limitReached_ = 1;
}
