#include "mixer/audio_cache.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <cstring>
#include <memory>
#include <new>

#include "audio/qel_decode.h"
#include "audio/qel_encode.h"
#include "audio/zv_fixed.h"
#include "audio/zv_pcm.h"
#include "audio/zv_resample.h"
#include "foundation/zv_stream.h"
#include "foundation/zv_string.h"

namespace {

const char* const kAudioExtensions[] = {"ogg", "wav", "au", "pij", "xcy", "bw"};

// The text after the last '.' of the last path component, or null.
const char* Extension(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (!dot) return nullptr;
  const char* slash = std::strrchr(name, '/');
  if (slash && slash > dot) return nullptr;
  return dot + 1;
}

void FreeChunks(AudioCacheEntry* e) {
  for (AudioCacheChunk* c = e->head; c;) {
    AudioCacheChunk* next = c->next;
    if (c->owned) delete[] c->data;
    delete c;
    c = next;
  }
  e->head = nullptr;
  e->tail = nullptr;
}

// A new empty chunk of kChunkBytes, owning its data; null when memory is
// short.
AudioCacheChunk* NewChunk() {
  auto* c = new (std::nothrow) AudioCacheChunk;
  if (!c) return nullptr;
  c->data = new (std::nothrow) uint8_t[AudioCache::kChunkBytes];
  if (!c->data) {
    delete c;
    return nullptr;
  }
  c->owned = 1;
  return c;
}

// A new empty chunk of kChunkBytes at the end of the entry's list.
AudioCacheChunk* AppendChunk(AudioCacheEntry* e) {
  AudioCacheChunk* c = NewChunk();
  if (!c) return nullptr;
  if (e->tail) {
    e->tail->next = c;
  } else {
    e->head = c;
  }
  e->tail = c;
  return c;
}

// The encoder's output: decoded PCM goes straight into the entry's chunks,
// and a write that would pass the byte bound is refused, so the decode stops
// there with nothing more made.
class ChunkSink : public ZvStream {
 public:
  ChunkSink(AudioCacheEntry* e, int64_t bound) : entry_(e), bound_(bound) { Init(); }

  int64_t Read(void*, size_t) override { return -1; }
  int64_t Write(const void* buffer, size_t n) override {
    if (static_cast<int64_t>(n) > bound_ - written_) {
      passed_ = true;
      return -1;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (size_t done = 0; done < n;) {
      AudioCacheChunk* c = entry_->tail;
      if (!c || c->size == AudioCache::kChunkBytes) c = AppendChunk(entry_);
      if (!c) {
        outOfMemory_ = true;
        return -1;
      }
      const size_t take = std::min<size_t>(n - done, AudioCache::kChunkBytes - c->size);
      std::memcpy(c->data + c->size, in + done, take);
      c->size += static_cast<int32_t>(take);
      done += take;
    }
    written_ += static_cast<int64_t>(n);
    return static_cast<int64_t>(n);
  }
  int64_t Tell() override { return written_; }
  int Seek(int64_t offset, int whence) override {
    // The raw encoder rewinds before its first byte and goes to the end
    // after its last: both are where the sink stands.
    return offset == 0 && (whence == 2 || (whence == 0 && written_ == 0)) ? 0 : -1;
  }
  int GetError() override { return 0; }
  int64_t GetLength() override { return written_; }

  int64_t Written() const { return written_; }
  bool Passed() const { return passed_; }
  bool OutOfMemory() const { return outOfMemory_; }

 private:
  AudioCacheEntry* entry_;
  int64_t bound_;
  int64_t written_ = 0;
  bool passed_ = false;
  bool outOfMemory_ = false;
};

// Frames of the decoder's block, and of the stretcher's: the stop callback
// is asked between blocks.
constexpr int32_t kDecodeFrames = 4096;
constexpr int32_t kStretchFrames = 4096;
constexpr int32_t kChunkSamples = AudioCache::kChunkBytes / 2;

// One channel of an entry's 16-bit chunks, read in order as 8.24 samples.
class ChannelReader {
 public:
  ChannelReader() = default;
  ChannelReader(const AudioCacheChunk* head, int32_t channel, int32_t channels, int64_t frames)
      : chunk_(head), at_(channel), channels_(channels), left_(frames) {}

  // The chunk being read; every chunk before it has been read.
  const AudioCacheChunk* Chunk() const { return chunk_; }

  int32_t Read(int32_t* out, int32_t count) {
    int32_t n = 0;
    for (; n < count && left_ > 0; ++n, --left_) {
      while (chunk_ && at_ >= chunk_->size / 2) {
        at_ -= chunk_->size / 2;
        chunk_ = chunk_->next;
      }
      if (!chunk_) break;
      out[n] = int32_t{reinterpret_cast<const int16_t*>(chunk_->data)[at_]} * 512;
      at_ += channels_;
    }
    return n;
  }

 private:
  const AudioCacheChunk* chunk_ = nullptr;
  int64_t at_ = 0;  // sample within chunk_
  int32_t channels_ = 1;
  int64_t left_ = 0;  // frames
};

// Frees the entry's first chunks while no reader is reading them any more.
void LetGoOfReadChunks(AudioCacheEntry* e, const ChannelReader* readers, int32_t count) {
  while (AudioCacheChunk* c = e->head) {
    for (int32_t i = 0; i < count; ++i)
      if (readers[i].Chunk() == c) return;
    e->head = c->next;
    if (!e->head) e->tail = nullptr;
    if (c->owned) delete[] c->data;
    delete c;
  }
}

// The chunks of a stretched entry, each made when its first sample is
// written, kept aside until they replace the decoded ones; freed with this
// unless handed over.
class MadeChunks {
 public:
  explicit MadeChunks(int64_t samples)
      : samples_(samples),
        count_((samples + kChunkSamples - 1) / kChunkSamples),
        chunks_(new (std::nothrow) AudioCacheChunk*[static_cast<size_t>(count_)]()) {}
  ~MadeChunks() {
    if (!chunks_) return;
    for (int64_t i = 0; i < count_; ++i) {
      if (!chunks_[i]) continue;
      delete[] chunks_[i]->data;
      delete chunks_[i];
    }
  }
  MadeChunks(const MadeChunks&) = delete;
  MadeChunks& operator=(const MadeChunks&) = delete;

  bool Ok() const { return chunks_ != nullptr; }
  // Puts n samples of one channel from frame `frame` on; false when memory
  // runs out.
  bool Put(const int16_t* samples, int32_t n, int64_t frame, int32_t channel, int32_t channels) {
    for (int32_t k = 0; k < n; ++k) {
      const int64_t s = (frame + k) * channels + channel;
      AudioCacheChunk*& c = chunks_[s / kChunkSamples];
      if (!c && !(c = MakeChunk(s / kChunkSamples))) return false;
      reinterpret_cast<int16_t*>(c->data)[s % kChunkSamples] = samples[k];
    }
    return true;
  }
  // Links the chunks, in order, as the entry's (which has none now).
  void HandOver(AudioCacheEntry* e) {
    for (int64_t i = 0; i < count_; ++i) {
      AudioCacheChunk* c = chunks_[i];
      chunks_[i] = nullptr;
      if (e->tail) {
        e->tail->next = c;
      } else {
        e->head = c;
      }
      e->tail = c;
    }
  }

 private:
  AudioCacheChunk* MakeChunk(int64_t index) {
    AudioCacheChunk* c = NewChunk();
    if (!c) return nullptr;
    const int64_t samples = std::min<int64_t>(kChunkSamples, samples_ - index * kChunkSamples);
    c->size = static_cast<int32_t>(samples * 2);
    return c;
  }

  int64_t samples_;
  int64_t count_;
  std::unique_ptr<AudioCacheChunk*[]> chunks_;
};

std::string Shown(const char* name) { return ZvUtf8_ShowBytes(name, std::strlen(name)); }

// A bound as it is said: in MiB, or in KiB when it is no whole MiB.
std::string SizeText(int64_t bytes) {
  const bool mib = bytes % (int64_t{1} << 20) == 0;
  return std::to_string(mib ? bytes >> 20 : bytes >> 10) + (mib ? " MiB" : " KiB");
}

}  // namespace

bool AudioCache_IsAudioName(const char* name) {
  const char* ext = name ? Extension(name) : nullptr;
  if (!ext) return false;
  for (const char* a : kAudioExtensions)
    if (strcasecmp(ext, a) == 0) return true;
  return false;
}

AudioCache::AudioCache(const AudioCacheCreateRecord& r)
    : loader_(r.loader),
      length_(r.length),
      accept_(r.accept),
      open_(r.open),
      stop_(r.stop),
      format_(r.format),
      maxEntryBytes_(r.maxEntryBytes),
      maxHeldBytes_(r.maxHeldBytes),
      user_(r.user),
      fileSystem_(r.fileSystem) {}

AudioCache::~AudioCache() {
  for (AudioCacheEntry* e = head_; e;) {
    AudioCacheEntry* next = e->next;
    ReleaseEntry(e);
    e = next;
  }
}

void AudioCache::ReleaseEntry(AudioCacheEntry* entry) {
  if (!entry) return;
  delete[] entry->rawData;
  entry->rawData = nullptr;
  FreeChunks(entry);
  delete entry;
}

AudioCacheEntry* AudioCache::FindByName(const char* name) {
  if (!name) return nullptr;
  for (AudioCacheEntry* e = head_; e; e = e->next)
    if (std::strcmp(e->name, name) == 0) return e;
  return nullptr;
}

ZvPtrResult<AudioCacheEntry> AudioCache::Load(const char* name, int32_t pitch,
                                              const uint8_t* data, uint32_t size) {
  using R = ZvPtrResult<AudioCacheEntry>;
  if (!name || !*name) return R::Fail(ZV_ERR_ARG);
  const size_t len = ::strnlen(name, AudioCacheEntry::kNameSize);
  // A name that does not fit is refused rather than cut, so two long names
  // never share an entry by their common start.
  if (len >= AudioCacheEntry::kNameSize) return R::Fail(ZV_ERR_ARG);
  refusal_.clear();
  if (AudioCacheEntry* hit = FindByName(name)) {
    ++hit->useCount;
    return R::Ok(hit);
  }
  std::unique_ptr<AudioCacheEntry> e(new (std::nothrow) AudioCacheEntry);
  if (!e) return R::Fail(ZV_ERR_NOMEM);
  std::memcpy(e->name, name, len + 1);
  ZvResult r = ZV_OK;
  if (AudioCache_IsAudioName(name)) {
    const bool decodeNow = accept_ && accept_(user_, name) == 1;
    e->kind = decodeNow ? AUDIO_CACHE_PCM : AUDIO_CACHE_NOT_LOADED;
    if (decodeNow) {
      e->pitch = pitch > 0 ? pitch : ZV_FIXED_ONE;
      r = Decode(e.get(), data, size);
    }
  } else {
    e->kind = AUDIO_CACHE_RAW;
    r = LoadRaw(e.get(), data, size);
  }
  if (r != ZV_OK) {
    ReleaseEntry(e.release());
    return R::Fail(r);
  }
  AudioCacheEntry* entry = e.release();
  if (entry->kind == AUDIO_CACHE_PCM) heldBytes_ += entry->byteCount;
  if (tail_) {
    tail_->next = entry;
  } else {
    head_ = entry;
  }
  tail_ = entry;
  ++count_;
  return R::Ok(entry);
}

ZvPtrResult<uint8_t> AudioCache::LoadFile(const char* name, uint32_t* size) {
  *size = 0;
  if (loader_) return loader_(user_, name, size);
  if (!fileSystem_) return ZvPtrResult<uint8_t>::Fail(ZV_ERR_ARG);
  uint8_t* p = fileSystem_->LoadFile(name, size);
  return p ? ZvPtrResult<uint8_t>::Ok(p) : ZvPtrResult<uint8_t>::Fail(ZV_ERR_ARG);
}

ZvResult AudioCache::LoadRaw(AudioCacheEntry* e, const uint8_t* data, uint32_t size) {
  if (data && size > 0) {
    if (size > INT32_MAX) return ZV_ERR_ARG;
    e->rawData = new (std::nothrow) uint8_t[size_t{size} + 1];
    if (!e->rawData) return ZV_ERR_NOMEM;
    std::memcpy(e->rawData, data, size);
    e->rawData[size] = 0;
    e->byteCount = static_cast<int32_t>(size);
    return ZV_OK;
  }
  uint32_t n = 0;
  ZvPtrResult<uint8_t> file = LoadFile(e->name, &n);
  if (!file) return file.code == ZV_ERR_NOMEM ? ZV_ERR_NOMEM : ZV_ERR_ARG;
  if (n == 0) {
    delete[] file.ptr;
    return ZV_ERR_NOMEM;
  }
  if (n > INT32_MAX) {
    delete[] file.ptr;
    return ZV_ERR_ARG;
  }
  e->rawData = file.ptr;
  e->byteCount = static_cast<int32_t>(n);
  return ZV_OK;
}

bool AudioCache::MayHold(const AudioCacheEntry* e, int64_t bytes) const {
  if (bytes < 0 || bytes > maxEntryBytes_ || bytes > INT32_MAX) {
    const int64_t perSecond =
        int64_t{2} * std::max(format_.channels, 1) * std::max(format_.sampleRate, 1);
    const auto length = [](int64_t seconds) {
      return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    };
    // The file's own length beside the limit, where it is known (rounded
    // up, as the limit is rounded down: a file just over never reads as
    // within it).
    const std::string own =
        bytes > 0 ? " (" + length((bytes + perSecond - 1) / perSecond) + ")" : std::string();
    refusal_ = "is too long for a cell: its decoded audio" + own + " would pass the limit of " +
               SizeText(maxEntryBytes_) + " (" + length(maxEntryBytes_ / perSecond) + " of " +
               (format_.channels == 1 ? "mono" : "stereo") + " at " +
               std::to_string(format_.sampleRate) + " Hz)";
    std::fprintf(stderr, "Tonmesh: %s %s; it is not loaded.\n", Shown(e->name).c_str(),
                 refusal_.c_str());
    return false;
  }
  if (bytes > maxHeldBytes_ - heldBytes_) {
    refusal_ = "is not loaded: with it the cells' decoded audio would pass the limit of " +
               SizeText(maxHeldBytes_) + " held at once (" + std::to_string(heldBytes_ >> 20) +
               " MiB held now)";
    std::fprintf(stderr, "Tonmesh: %s %s.\n", Shown(e->name).c_str(), refusal_.c_str());
    return false;
  }
  return true;
}

ZvResult AudioCache::Decode(AudioCacheEntry* e, const uint8_t* data, uint32_t size) {
  std::unique_ptr<uint8_t[]> loaded;
  ZvRef<ZvStream> source;
  if (data && size > 0) {
    source = ZvRef<ZvStream>::Adopt(ZvStream_ReadOnly_MemoryBlock::Create(data, size, 0));
  } else if (open_) {
    source = ZvRef<ZvStream>::Adopt(open_(user_, e->name));
    if (!source) return ZV_ERR_ARG;
  } else {
    ZvPtrResult<uint8_t> file = LoadFile(e->name, &size);
    if (!file) return file.code == ZV_ERR_NOMEM ? ZV_ERR_NOMEM : ZV_ERR_ARG;
    loaded.reset(file.ptr);
    source = ZvRef<ZvStream>::Adopt(ZvStream_ReadOnly_MemoryBlock::Create(loaded.get(), size, 0));
  }
  if (!source) return ZV_ERR_NOMEM;

  int32_t channels = 0;
  int64_t frames = 0;
  ZvResult r = DecodeStream(e, source.get(), &channels, &frames);
  source.reset();
  loaded.reset();
  if (r != ZV_OK) {
    FreeChunks(e);
    return r;
  }
  const int32_t decoded = static_cast<int32_t>(frames);
  const int32_t target = TargetFrames(e, decoded);
  if (target != decoded || e->pitch != ZV_FIXED_ONE) {
    r = Fit(e, decoded, channels, target);
    if (r != ZV_OK) {
      FreeChunks(e);
      return r;
    }
  }
  e->byteCount = static_cast<int32_t>(int64_t{target} * channels * 2);
  e->channelShift = channels;  // 1: two bytes a frame, 2: four
  return ZV_OK;
}

ZvResult AudioCache::DecodeStream(AudioCacheEntry* e, ZvStream* source, int32_t* channelsOut,
                                  int64_t* framesOut) {
  // Whatever the file states, the PCM made is bounded as it is made: one
  // byte past a bound ends the decode.
  const int64_t bound = std::min(maxEntryBytes_, maxHeldBytes_ - heldBytes_) + 1;
  ChunkSink sink(e, bound);
  QelTranscodeJob job;
  job.input = source;
  job.clampChannels = 1;  // a mono file stays mono; the mixer spreads it
  job.settings.size = sizeof(QelEncodeSettings);
  job.settings.type = "raw";
  job.settings.output = QelEncodeFormat{16, format_.sampleRate, format_.channels, 0};
  job.blockFrames = kDecodeFrames;
  job.exactLength = true;
  job.stop = [this] { return Stopping(); };
  // The length the file states judges it before a sample is decoded, by the
  // frames the decode will make of it and by the length they will be
  // brought to: a file is refused from its header or loaded.
  job.admit = [this, e](int64_t stated, const QelDecodeFormat& in) {
    const int64_t frameBytes = int64_t{2} * std::min(format_.channels, in.channels);
    if (frameBytes < 2 || frameBytes > 4) return false;
    if (stated == 0) return true;
    const int64_t out = ZvFramesAtRate(stated, in.sampleRate, format_.sampleRate);
    if (!MayHold(e, out < 0 || out > INT64_MAX / frameBytes ? -1 : out * frameBytes)) return false;
    const int32_t target = TargetFrames(e, static_cast<int32_t>(out));
    return target == out || MayHold(e, int64_t{target} * frameBytes);
  };
  const ZvResult r = QelAudio_Transcode(&job, &sink);
  if (sink.Passed()) {
    MayHold(e, bound);  // says which bound it passed
    return ZV_ERR_ARG;
  }
  if (sink.OutOfMemory()) return ZV_ERR_NOMEM;
  if (r != ZV_OK) return r == ZV_ERR_NOMEM ? ZV_ERR_NOMEM : ZV_ERR_ARG;
  const int64_t frames = job.framesWritten;
  if (frames <= 0 || sink.Written() > INT32_MAX || sink.Written() % (frames * 2) != 0)
    return ZV_ERR_ARG;
  const int64_t channels = sink.Written() / (frames * 2);
  if (channels < 1 || channels > 2) return ZV_ERR_ARG;
  *channelsOut = static_cast<int32_t>(channels);
  *framesOut = frames;
  return ZV_OK;
}

int32_t AudioCache::TargetFrames(AudioCacheEntry* e, int32_t decoded) {
  const int32_t target = length_ ? length_(user_, decoded, e->pitch) : 0;
  return target > 0 ? target : decoded;
}

ZvResult AudioCache::Fit(AudioCacheEntry* e, int32_t decoded, int32_t channels, int32_t target) {
  if (!MayHold(e, int64_t{target} * channels * 2)) return ZV_ERR_ARG;
  // The channels are stretched side by side, a block at a time, from the
  // decoded chunks straight into new ones, and a decoded chunk is let go
  // once every channel has read past it: beside the PCM only the
  // stretchers' few windows are held, and a stop is asked between blocks.
  // The cross-fades and the interpolation stay between the samples they
  // join, so the result never passes full scale (the narrowing saturates
  // all the same).
  ZvStretchStream stretch[2];
  ChannelReader readers[2];
  for (int32_t ch = 0; ch < channels; ++ch) {
    if (!stretch[ch].Init(decoded, target, format_.sampleRate, e->pitch)) return ZV_ERR_NOMEM;
    readers[ch] = ChannelReader(e->head, ch, channels, decoded);
    ChannelReader* reader = &readers[ch];
    stretch[ch].StartChannel(
        [reader](int32_t* out, int32_t count) { return reader->Read(out, count); });
  }
  MadeChunks made(int64_t{target} * channels);
  std::unique_ptr<int32_t[]> wide(new (std::nothrow) int32_t[kStretchFrames]);
  std::unique_ptr<int16_t[]> narrow(new (std::nothrow) int16_t[kStretchFrames]);
  if (!made.Ok() || !wide || !narrow) return ZV_ERR_NOMEM;
  for (int64_t at = 0; at < target;) {
    if (Stopping()) return ZV_ERR_ARG;
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(kStretchFrames, target - at));
    for (int32_t ch = 0; ch < channels; ++ch) {
      if (stretch[ch].Read(wide.get(), want) != want) return ZV_ERR_ARG;
      ZvSampleConvert_To16(wide.get(), want, narrow.get());
      if (!made.Put(narrow.get(), want, at, ch, channels)) return ZV_ERR_NOMEM;
    }
    LetGoOfReadChunks(e, readers, channels);
    at += want;
  }
  FreeChunks(e);
  made.HandOver(e);
  return ZV_OK;
}

void AudioCache::Unlink(AudioCacheEntry* entry) {
  AudioCacheEntry* prev = nullptr;
  for (AudioCacheEntry* e = head_; e; prev = e, e = e->next) {
    if (e != entry) continue;
    if (prev) {
      prev->next = e->next;
    } else {
      head_ = e->next;
    }
    if (tail_ == e) tail_ = prev;
    e->next = nullptr;
    --count_;
    if (e->kind == AUDIO_CACHE_PCM) heldBytes_ -= e->byteCount;
    return;
  }
}

ZvResult AudioCache::Release(AudioCacheEntry* entry, int32_t purge) {
  bool listed = false;
  for (AudioCacheEntry* e = head_; e && !listed; e = e->next) listed = e == entry;
  if (!entry || !listed) return ZV_ERR_ARG;
  --entry->useCount;
  if (entry->useCount <= 0 && purge == 1) {
    Unlink(entry);
    ReleaseEntry(entry);
  }
  return ZV_OK;
}

void AudioCache::Purge() {
  for (AudioCacheEntry* e = head_; e;) {
    AudioCacheEntry* next = e->next;
    if (e->useCount < 1) {
      Unlink(e);
      ReleaseEntry(e);
    }
    e = next;
  }
}

ZvResult AudioCache::SetFormat(const AudioCacheFormat& format) {
  for (AudioCacheEntry* e = head_; e; e = e->next)
    if (e->useCount >= 1) return ZV_ERR_ARG;
  format_ = format;
  Purge();
  return ZV_OK;
}
