#include "audio/zv_device_audio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "audio/zv_pcm.h"

namespace {

constexpr int32_t kMaxRate = 768000;
constexpr int32_t kMaxFrames = 65536;

}  // namespace

// ---------------------------------------------------------------------------
// The platform servers: a set of buffers of two blocks each, queued on one
// platform stream and refilled (output) or drained (input) as each comes
// back.

// What the playing and the capturing stream share: one block of buffer
// memory cut into equal buffers, the platform stream and the running flag its
// callbacks test.
class ZvSoundServerWave {
 public:
  ZvSoundServerWave(ZvDeviceAudioWin32* device, int32_t bufferCount)
      : bufferCount_(bufferCount), device_(device) {}
  virtual ~ZvSoundServerWave() { Stop(); }

  void Stop() {
    running_.store(0);
    if (handle_) PfAudio_Close(handle_);  // waits for a callback in progress
    handle_ = nullptr;
    headers_.reset();
    data_.reset();
  }

  PfAudioStream* Stream() const { return handle_; }

 protected:
  // Allocates the buffers and opens the platform stream paused; false (and
  // not running) when either fails.
  bool Open(PfAudioDirection direction, int32_t rate, int32_t frames, int32_t channels,
            PfAudioDoneFn callback) {
    bytesPerBuffer_ = static_cast<uint32_t>(frames) * static_cast<uint32_t>(channels) * 4;
    const uint32_t totalBytes = bytesPerBuffer_ * static_cast<uint32_t>(bufferCount_);
    headers_.reset(new (std::nothrow) PfAudioBuffer[bufferCount_]);
    data_.reset(new (std::nothrow) uint8_t[totalBytes]());
    if (!headers_ || !data_) return false;
    PfAudioSpec layout;
    layout.sampleRate = rate;
    layout.channels = channels;
    layout.bufferBytes = static_cast<int32_t>(bytesPerBuffer_);
    layout.maxBuffers = bufferCount_;
    running_.store(1);
    handle_ = PfAudio_Open(direction, &layout, callback, this);
    if (!handle_) {
      running_.store(0);
      return false;
    }
    next_ = 0;
    for (int32_t i = 0; i < bufferCount_; ++i) headers_[i] = PfAudioBuffer{};
    return true;
  }

  uint8_t* BufferData(int32_t i) const {
    return data_.get() + static_cast<size_t>(i) * bytesPerBuffer_;
  }

  int32_t bufferCount_;
  ZvDeviceAudioWin32* device_;
  std::atomic<uint8_t> running_{0};
  PfAudioStream* handle_ = nullptr;
  std::unique_ptr<PfAudioBuffer[]> headers_;
  std::unique_ptr<uint8_t[]> data_;
  uint32_t bytesPerBuffer_ = 0;
  int32_t next_ = 0;
};

class ZvSoundServerWaveOut : public ZvSoundServerWave {
 public:
  using FillFn = void (*)(uint8_t* data, uint32_t bytes, ZvDeviceAudioWin32* device);
  using AfterFn = void (*)(ZvDeviceAudioWin32* device);

  ZvSoundServerWaveOut(ZvDeviceAudioWin32* device, int32_t bufferCount, FillFn fill,
                       AfterFn after)
      : ZvSoundServerWave(device, bufferCount), fill_(fill), after_(after) {}
  // Stopped here, while the callback can still reach this object whole.
  ~ZvSoundServerWaveOut() override { Stop(); }

  // Opens the platform stream paused, queues every buffer (each filled from
  // the ring, which is rendered ahead after each) and starts it. 1 or 0.
  int Start(int32_t rate, int32_t frames, int32_t channels) {
    if (!Open(PfAudioDirection::kOutput, rate, frames, channels, OnDone)) return 0;
    handle_->SetHeadMixer(OnHead, this);
    for (int32_t i = 0; i < bufferCount_; ++i) {
      if (!QueueBuffer()) return 0;
    }
    return PfAudio_Start(handle_) ? 1 : 0;
  }

 private:
  // Refills the next buffer in turn from the ring, queues it, and renders
  // the ring ahead again.
  bool QueueBuffer() {
    PfAudioBuffer& h = headers_[next_];
    uint8_t* data = BufferData(next_);
    fill_(data, bytesPerBuffer_, device_);
    h.data = data;
    h.bytes = bytesPerBuffer_;
    const bool queued = PfAudio_Queue(handle_, &h);
    next_ = (next_ + 1) % bufferCount_;
    after_(device_);
    return queued;
  }

  // The platform's buffer-done callback, on its callback thread.
  static void OnDone(void* user, PfAudioBuffer* /*buffer*/) {
    auto* self = static_cast<ZvSoundServerWaveOut*>(static_cast<ZvSoundServerWave*>(user));
    if (self->running_.load()) self->QueueBuffer();
  }
  // The platform's head mixer, on its callback thread.
  static void OnHead(void* user, uint8_t* pcm, uint32_t bytes) {
    auto* self = static_cast<ZvSoundServerWaveOut*>(static_cast<ZvSoundServerWave*>(user));
    if (self->running_.load()) self->device_->FinishSpan(pcm, bytes);
  }

  FillFn fill_;
  AfterFn after_;
};

class ZvSoundServerWaveIn : public ZvSoundServerWave {
 public:
  using StoreFn = void (*)(const uint8_t* data, uint32_t bytes, ZvDeviceAudioWin32* device);
  using AfterFn = void (*)(ZvDeviceAudioWin32* device);

  ZvSoundServerWaveIn(ZvDeviceAudioWin32* device, int32_t bufferCount, StoreFn store,
                      AfterFn after)
      : ZvSoundServerWave(device, bufferCount), store_(store), after_(after) {}
  ~ZvSoundServerWaveIn() override { Stop(); }

  int Start(int32_t rate, int32_t frames, int32_t channels) {
    if (!Open(PfAudioDirection::kInput, rate, frames, channels, OnBufferFull)) return 0;
    for (int32_t i = 0; i < bufferCount_; ++i) {
      if (!AddBuffer(i)) {
        running_.store(0);
        return 0;
      }
    }
    if (!PfAudio_Start(handle_)) {
      running_.store(0);
      return 0;
    }
    return 1;
  }

 private:
  bool AddBuffer(int32_t i) {
    PfAudioBuffer& h = headers_[i];
    h.data = BufferData(i);
    h.bytes = bytesPerBuffer_;
    return PfAudio_Queue(handle_, &h);
  }

  // The platform's buffer-full callback: store the whole buffer in the
  // ring, hand it back for more, deliver the blocks now complete.
  static void OnBufferFull(void* user, PfAudioBuffer* buffer) {
    auto* self = static_cast<ZvSoundServerWaveIn*>(static_cast<ZvSoundServerWave*>(user));
    if (!self->running_.load()) return;
    self->store_(buffer->data, buffer->bytes, self->device_);
    self->AddBuffer(self->next_);
    self->next_ = (self->next_ + 1) % self->bufferCount_;
    self->after_(self->device_);
  }

  StoreFn store_;
  AfterFn after_;
};

// ---------------------------------------------------------------------------
// ZvEdgeFade

void ZvEdgeFade::Apply(int16_t* pcm, uint32_t frames, int32_t channels, int64_t at) {
  const int32_t asked = request_.exchange(kNone);
  if (asked == kRise) {
    // From silence: whatever a fall had reached, the rise starts at 0.
    level_ = 0;
    moving_ = kRise;
    silent_.store(false);
    fallFrom_.store(-1);
    fallLevel_.store(0);
    silentFrom_.store(-1);
  } else if (asked == kFall && !silent_.load()) {
    // A fall taken up during a rise goes down from where the rise stood.
    if (moving_ != kFall) {
      fallLevel_.store(level_);
      fallFrom_.store(at);
    }
    moving_ = kFall;
  }
  if (moving_ == kNone || !pcm) return;
  for (uint32_t f = 0; f < frames; ++f) {
    // A fall steps first, so its last frame before silence is at 0; a rise
    // steps after, so its first frame is at 0.
    if (moving_ == kFall && level_ > 0) --level_;
    int16_t* frame = pcm + static_cast<size_t>(f) * static_cast<size_t>(channels);
    for (int32_t c = 0; c < channels; ++c) frame[c] = static_cast<int16_t>(frame[c] * level_ / frames_);
    if (moving_ == kFall && level_ == 0 && silentFrom_.load() < 0) silentFrom_.store(at + f + 1);
    if (moving_ == kRise && ++level_ >= frames_) {
      level_ = frames_;
      moving_ = kNone;
      // The rest of the span plays as it is.
      return;
    }
  }
  if (moving_ == kFall && level_ == 0) silent_.store(true);
}

void ZvEdgeFade::Forget() {
  fallFrom_.store(-1);
  fallLevel_.store(0);
  silentFrom_.store(-1);
}

// ---------------------------------------------------------------------------

void ZvDeviceAudio::SetOutputClient(void* user, ZvAudioOpenNotifyFn openNotify,
                                    ZvAudioRenderFn render) {
  outputUser_ = user;
  outputOpenNotify_ = openNotify;
  render_ = render;
}

void ZvDeviceAudio::SetInputClient(void* user, ZvAudioOpenNotifyFn openNotify,
                                   ZvAudioCaptureFn capture) {
  inputUser_ = user;
  inputOpenNotify_ = openNotify;
  capture_ = capture;
}

ZvDeviceAudioWin32::Defaults ZvDeviceAudioWin32::GetDefaults() {
  return Defaults{44100, 2, 44100, 2, 1024};
}

ZvDeviceAudioWin32::ZvDeviceAudioWin32(ZvContext* context, int32_t sampleRate, int32_t channels,
                                       int32_t framesPerBlock)
    : context_(context),
      sampleRate_(sampleRate),
      channels_(channels),
      framesPerBlock_(framesPerBlock),
      samplesPerBlock_(framesPerBlock * channels),
      pcmBlockBytes_(static_cast<uint32_t>(framesPerBlock * channels) * 2),
      edgeFade_(static_cast<int32_t>(int64_t{sampleRate} * kEdgeFadeMs / 1000)) {}

ZvDeviceAudioWin32* ZvDeviceAudioWin32::Create(ZvContext* context, int32_t sampleRate,
                                               int32_t channels, int32_t framesPerBlock) {
  if (sampleRate < 1 || sampleRate > kMaxRate || channels < 1 || channels > 2 ||
      framesPerBlock < 1 || framesPerBlock > kMaxFrames)
    return nullptr;
  auto* d = new (std::nothrow) ZvDeviceAudioWin32(context, sampleRate, channels, framesPerBlock);
  if (d && !d->Allocate()) {
    delete d;
    return nullptr;
  }
  return d;
}

bool ZvDeviceAudioWin32::Allocate() {
  const size_t samples = static_cast<size_t>(samplesPerBlock_);
  renderBlock_.reset(new (std::nothrow) int32_t[samples]());
  headBlock_.reset(new (std::nothrow) int32_t[samples]());
  outRing_.reset(new (std::nothrow) int16_t[samples * kOutputRingBlocks]());
  captureBlock_.reset(new (std::nothrow) int32_t[samples]());
  inRing_.reset(new (std::nothrow) int16_t[samples * kInputRingBlocks]());
  outRingBytes_ = pcmBlockBytes_ * kOutputRingBlocks;
  inRingBytes_ = pcmBlockBytes_ * kInputRingBlocks;
  return renderBlock_ && headBlock_ && outRing_ && captureBlock_ && inRing_;
}

ZvDeviceAudioWin32::~ZvDeviceAudioWin32() {
  {
    std::lock_guard<std::mutex> g(outputLock_);
    if (outputOpenCount_ > 0) CloseOutputLocked();
  }
  std::lock_guard<std::mutex> g(inputLock_);
  if (inputOpenCount_ > 0) CloseInputLocked();
}

int32_t ZvDeviceAudioWin32::QueryOptional(intptr_t /*argument*/) { return 1; }

// --- output ----------------------------------------------------------------

void ZvDeviceAudioWin32::ResetOutputRing() {
  std::memset(outRing_.get(), 0, outRingBytes_);
  outFill_ = outReadPos_ = outWritePos_ = outTotalRead_ = outTotalWritten_ = 0;
  headPlayed_ = framesPerBlock_;  // the first span renders a head block
  headSound_ = false;
}

ZvResult ZvDeviceAudioWin32::OpenOutput() {
  std::lock_guard<std::mutex> g(outputLock_);
  if (outputOpenCount_ > 0) return ZV_OK;
  ResetOutputRing();
  // A new count of frames: the first block rendered is the first played.
  rendered_.store(0);
  played_.store(0);
  started_.store(0);
  closedSilentFrom_.store(-1);
  edgeFade_.Forget();
  spliceHere_ = false;
  opens_.fetch_add(1);
  ZvAudioFormat format{};
  ZvAudioFormat_Make(sampleRate_, channels_, framesPerBlock_, &format);
  const std::string name = PfAudio_DriverName();
  const PfAudioBootStrap* driver = PfAudio_FindDriver(name.c_str());
  fadesEdges_.store(!driver || std::strcmp(driver->name, "offline") != 0);
  if (outputOpenNotify_) outputOpenNotify_(outputUser_, &format, sampleRate_, format.bytesPerBlock);
  RenderAhead();
  waveOut_.reset(new (std::nothrow) ZvSoundServerWaveOut(
      this, kOutputBuffers,
      [](uint8_t* data, uint32_t bytes, ZvDeviceAudioWin32* d) { d->ReadOutputRing(data, bytes); },
      [](ZvDeviceAudioWin32* d) { d->RenderAhead(); }));
  // The output starts from silence: it rises (the stream plays nothing
  // before it starts, so the fade is set first).
  edgeFade_.BeginIn();
  if (!waveOut_ || !waveOut_->Start(sampleRate_, framesPerBlock_, channels_)) {
    waveOut_.reset();  // stops a half-started stream
    closedSilentFrom_.store(0);
    return ZV_ERR_ARG;
  }
  outputOpenCount_ = 1;
  isOpen_.store(true);
  return ZV_OK;
}

void ZvDeviceAudioWin32::FadeOutLocked() {
  if (!waveOut_ || !fadesEdges_) return;
  edgeFade_.BeginOut();
  // The fall is played within the next buffer or two. A stream that plays
  // late (a busy machine) is waited for while it moves, so its fall is
  // heard and not cut; one that has stopped playing is closed once it has
  // stood still for kStalledMs, and none is waited for beyond kFadeWaitMs.
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto moved = start;
  int64_t played = played_.load();
  while (!edgeFade_.IsSilent()) {
    const auto now = Clock::now();
    if (played_.load() != played) {
      played = played_.load();
      moved = now;
    }
    if (now - moved >= std::chrono::milliseconds(kStalledMs) ||
        now - start >= std::chrono::milliseconds(kFadeWaitMs))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void ZvDeviceAudioWin32::CloseOutputLocked() {
  FadeOutLocked();
  waveOut_.reset();
  outputOpenCount_ = 0;
  // What was heard ends where the fall ended; a stream that did not fall
  // (a render, or one that stalled) ends where it stopped playing.
  const int64_t silent = edgeFade_.IsSilent() ? edgeFade_.SilentFrom() : -1;
  closedSilentFrom_.store(silent >= 0 ? silent : played_.load());
  isOpen_.store(false);
}

ZvAudioOutputPlace ZvDeviceAudioWin32::OutputPlace() const {
  ZvAudioOutputPlace p;
  // Played first: a fall counted in it was marked before it (see FinishSpan).
  p.played = played_.load();
  p.open = opens_.load();
  p.isOpen = isOpen_.load();
  p.heard = fadesEdges_.load();
  p.started = started_.load();
  p.fallFrom = edgeFade_.FallFrom();
  p.fallLevel = edgeFade_.FallLevel();
  p.silentFrom = p.isOpen ? (edgeFade_.IsSilent() ? edgeFade_.SilentFrom() : -1)
                          : closedSilentFrom_.load();
  return p;
}

void ZvDeviceAudioWin32::CloseOutput() {
  std::lock_guard<std::mutex> g(outputLock_);
  if (outputOpenCount_ > 0) CloseOutputLocked();
}

void ZvDeviceAudioWin32::RenderAhead() {
  int16_t* ring = outRing_.get();
  while (outFill_ + pcmBlockBytes_ < outRingBytes_) {
    int32_t* block = renderBlock_.get();
    std::memset(block, 0, static_cast<size_t>(samplesPerBlock_) * sizeof(int32_t));
    spliceHere_ = false;
    if (render_) render_(outputUser_, block, &outputInfo_);
    // Saturating: a block that was not limited clips at full scale instead
    // of wrapping to the opposite sign.
    ZvSampleConvert_To16(block, samplesPerBlock_, ring + outWritePos_ / 2);
    if (spliceHere_) SpliceAtWritePos();
    rendered_.fetch_add(framesPerBlock_);
    outWritePos_ += pcmBlockBytes_;
    if (outWritePos_ >= outRingBytes_) outWritePos_ = 0;
    outFill_ += pcmBlockBytes_;
    outTotalWritten_ += pcmBlockBytes_;
  }
}

void ZvDeviceAudioWin32::SpliceAtWritePos() {
  spliceHere_ = false;
  started_.store(rendered_.load());
  if (!fadesEdges_.load()) return;
  // The ring holds what is played next: the frames before the block that
  // are not played yet (all of the last block's, but for an underrun) fall,
  // the block's first ones rise, each with the steps of the edge fade.
  const int32_t edge = edgeFade_.Frames();
  const uint32_t frameSamples = static_cast<uint32_t>(channels_);
  const uint32_t ringFrames = outRingBytes_ / (frameSamples * 2);
  const uint32_t at = outWritePos_ / (frameSamples * 2);
  const uint32_t unplayed = outFill_ / (frameSamples * 2);
  const int32_t fall = static_cast<int32_t>(std::min<uint32_t>(unplayed, static_cast<uint32_t>(edge)));
  int16_t* ring = outRing_.get();
  for (int32_t k = 0; k < fall; ++k) {
    const uint32_t f = (at + ringFrames - static_cast<uint32_t>(fall - k)) % ringFrames;
    int16_t* frame = ring + static_cast<size_t>(f) * frameSamples;
    for (uint32_t c = 0; c < frameSamples; ++c)
      frame[c] = static_cast<int16_t>(frame[c] * (fall - 1 - k) / fall);
  }
  const int32_t rise = std::min(edge, framesPerBlock_);
  for (int32_t k = 0; k < rise; ++k) {
    int16_t* frame = ring + static_cast<size_t>(at + static_cast<uint32_t>(k)) * frameSamples;
    for (uint32_t c = 0; c < frameSamples; ++c) frame[c] = static_cast<int16_t>(frame[c] * k / edge);
  }
}

void ZvDeviceAudioWin32::ReadOutputRing(uint8_t* dst, uint32_t bytes) {
  const uint8_t* ring = reinterpret_cast<const uint8_t*>(outRing_.get());
  while (bytes > 0) {
    uint32_t piece = outRingBytes_ - outReadPos_;
    if (piece > bytes) piece = bytes;
    std::memcpy(dst, ring + outReadPos_, piece);
    // On underrun the ring hands out what it holds; fill stops at 0.
    outFill_ = piece >= outFill_ ? 0 : outFill_ - piece;
    outReadPos_ += piece;
    if (outReadPos_ >= outRingBytes_) outReadPos_ = 0;
    outTotalRead_ += piece;
    dst += piece;
    bytes -= piece;
  }
}

void ZvDeviceAudioWin32::FinishSpan(uint8_t* pcm, uint32_t bytes) {
  MixHead(pcm, bytes);
  const uint32_t frames = bytes / (static_cast<uint32_t>(channels_) * 2);
  const int64_t at = played_.load();
  if (fadesEdges_.load()) edgeFade_.Apply(reinterpret_cast<int16_t*>(pcm), frames, channels_, at);
  // Counted after the fade: a reader that sees these frames played sees
  // the fall that began in them.
  played_.store(at + frames);
}

void ZvDeviceAudioWin32::MixHead(uint8_t* pcm, uint32_t bytes) {
  if (!head_) return;
  auto* out = reinterpret_cast<int16_t*>(pcm);
  uint32_t frames = bytes / (static_cast<uint32_t>(channels_) * 2);
  while (frames > 0) {
    if (headPlayed_ >= framesPerBlock_) {
      int32_t* block = headBlock_.get();
      std::memset(block, 0, static_cast<size_t>(samplesPerBlock_) * sizeof(int32_t));
      headSound_ = head_(outputUser_, block, &outputInfo_) != 0;
      headPlayed_ = 0;
    }
    uint32_t n = static_cast<uint32_t>(framesPerBlock_ - headPlayed_);
    if (n > frames) n = frames;
    const uint32_t samples = n * static_cast<uint32_t>(channels_);
    if (out && headSound_) {
      const int32_t* from = headBlock_.get() + static_cast<size_t>(headPlayed_) * channels_;
      for (uint32_t i = 0; i < samples; ++i) {
        const int32_t v = out[i] + (from[i] >> 9);
        out[i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
      }
    }
    if (out) out += samples;
    headPlayed_ += static_cast<int32_t>(n);
    frames -= n;
  }
}

// --- input -----------------------------------------------------------------

void ZvDeviceAudioWin32::ResetInputRing() {
  std::memset(inRing_.get(), 0, inRingBytes_);
  inWritten_ = inRead_ = 0;
}

ZvResult ZvDeviceAudioWin32::OpenInput() {
  std::lock_guard<std::mutex> g(inputLock_);
  if (inputOpenCount_ > 0) return ZV_OK;
  ResetInputRing();
  ZvAudioFormat format{};
  ZvAudioFormat_Make(sampleRate_, channels_, framesPerBlock_, &format);
  if (inputOpenNotify_) inputOpenNotify_(inputUser_, &format, sampleRate_, format.bytesPerBlock);
  waveIn_.reset(new (std::nothrow) ZvSoundServerWaveIn(
      this, kInputBuffers,
      [](const uint8_t* data, uint32_t bytes, ZvDeviceAudioWin32* d) {
        d->WriteInputRing(data, bytes);
      },
      [](ZvDeviceAudioWin32* d) { d->DeliverInput(); }));
  if (!waveIn_ || !waveIn_->Start(sampleRate_, framesPerBlock_, channels_)) {
    waveIn_.reset();
    return ZV_ERR_ARG;
  }
  inputOpenCount_ = 1;
  return ZV_OK;
}

void ZvDeviceAudioWin32::CloseInputLocked() {
  waveIn_.reset();
  inputOpenCount_ = 0;
}

void ZvDeviceAudioWin32::CloseInput() {
  std::lock_guard<std::mutex> g(inputLock_);
  if (inputOpenCount_ > 0) CloseInputLocked();
}

void ZvDeviceAudioWin32::WriteInputRing(const uint8_t* src, uint32_t bytes) {
  uint8_t* ring = reinterpret_cast<uint8_t*>(inRing_.get());
  while (bytes > 0) {
    const uint32_t pos = static_cast<uint32_t>(inWritten_ % inRingBytes_);
    uint32_t piece = inRingBytes_ - pos;
    if (piece > bytes) piece = bytes;
    std::memcpy(ring + pos, src, piece);
    inWritten_ += piece;
    src += piece;
    bytes -= piece;
  }
  // A reader that fell a whole ring behind skips to the oldest whole block
  // still held rather than delivering overwritten data.
  if (inWritten_ - inRead_ > inRingBytes_) {
    const uint64_t behind = inWritten_ - inRead_ - inRingBytes_;
    inRead_ += (behind + pcmBlockBytes_ - 1) / pcmBlockBytes_ * pcmBlockBytes_;
  }
}

void ZvDeviceAudioWin32::DeliverInput() {
  // Every whole captured block exactly once, oldest first.
  while (inWritten_ - inRead_ >= pcmBlockBytes_) {
    const uint32_t pos = static_cast<uint32_t>(inRead_ % inRingBytes_);
    const int16_t* src = inRing_.get() + pos / 2;
    int32_t* block = captureBlock_.get();
    for (int32_t i = 0; i < samplesPerBlock_; ++i) block[i] = static_cast<int32_t>(src[i]) * 512;
    if (capture_) capture_(inputUser_, block, &inputInfo_);
    inRead_ += pcmBlockBytes_;
  }
}

// --- status and the offline pumps ------------------------------------------

const char* ZvDeviceAudioWin32::OutputDriverName() {
  std::lock_guard<std::mutex> g(outputLock_);
  return waveOut_ && waveOut_->Stream() ? PfAudio_StreamDriverName(waveOut_->Stream()) : "";
}

const char* ZvDeviceAudioWin32::InputDriverName() {
  std::lock_guard<std::mutex> g(inputLock_);
  return waveIn_ && waveIn_->Stream() ? PfAudio_StreamDriverName(waveIn_->Stream()) : "";
}

int64_t ZvDeviceAudioWin32::PumpOutput(int16_t* pcm, int64_t frames) {
  if (frames < 0) return -1;
  PfAudioStream* s;
  {
    std::lock_guard<std::mutex> g(outputLock_);
    s = waveOut_ ? waveOut_->Stream() : nullptr;
  }
  const int64_t bytes = frames * channels_ * 2;
  const int64_t done = PfAudio_OfflinePlay(s, reinterpret_cast<uint8_t*>(pcm), bytes);
  return done < 0 ? -1 : done / (channels_ * 2);
}

int64_t ZvDeviceAudioWin32::PumpInput(const int16_t* pcm, int64_t frames) {
  if (frames < 0) return -1;
  PfAudioStream* s;
  {
    std::lock_guard<std::mutex> g(inputLock_);
    s = waveIn_ ? waveIn_->Stream() : nullptr;
  }
  const int64_t bytes = frames * channels_ * 2;
  const int64_t done = PfAudio_OfflineCapture(s, reinterpret_cast<const uint8_t*>(pcm), bytes);
  return done < 0 ? -1 : done / (channels_ * 2);
}
