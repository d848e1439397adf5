#include "mixer/audio_cache.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "audio/qel_decode.h"
#include "audio/qel_encode.h"
#include "audio/zv_fixed.h"
#include "audio/zv_pcm.h"
#include "audio/zv_resample.h"
#include "foundation/zv_stream.h"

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

// Cuts 16-bit PCM into owned chunks of at most kChunkBytes bytes.
ZvResult MakeChunks(AudioCacheEntry* e, const uint8_t* pcm, size_t bytes) {
  for (size_t at = 0; at < bytes;) {
    const size_t n = std::min<size_t>(bytes - at, AudioCache::kChunkBytes);
    auto* c = new (std::nothrow) AudioCacheChunk;
    if (!c) return ZV_ERR_NOMEM;
    c->data = new (std::nothrow) uint8_t[n];
    if (!c->data) {
      delete c;
      return ZV_ERR_NOMEM;
    }
    std::memcpy(c->data, pcm + at, n);
    c->size = static_cast<int32_t>(n);
    c->owned = 1;
    if (e->tail) {
      e->tail->next = c;
    } else {
      e->head = c;
    }
    e->tail = c;
    at += n;
  }
  return ZV_OK;
}

// Brings 16-bit frames to the target length and pitch through 8.24 words,
// scales a result that overshoots full scale back to it, and returns new
// 16-bit PCM (saturated: a full-scale peak stays 32767 instead of wrapping).
std::unique_ptr<int16_t[]> Stretch(const int16_t* pcm, int32_t frames, int32_t channels,
                                   int32_t target, int32_t rate, int32_t pitch) {
  const size_t inSamples = static_cast<size_t>(frames) * channels;
  const size_t outSamples = static_cast<size_t>(target) * channels;
  std::unique_ptr<int32_t[]> wide(new (std::nothrow) int32_t[inSamples]);
  std::unique_ptr<int32_t[]> out(new (std::nothrow) int32_t[outSamples]);
  std::unique_ptr<int16_t[]> result(new (std::nothrow) int16_t[outSamples]);
  if (!wide || !out || !result) return nullptr;
  for (size_t i = 0; i < inSamples; ++i) wide[i] = static_cast<int32_t>(pcm[i]) * 512;
  if (!ZvStretchAndPitch(wide.get(), frames, channels, out.get(), target, rate, pitch))
    return nullptr;
  int64_t peak = 0;
  for (size_t i = 0; i < outSamples; ++i)
    peak = std::max<int64_t>(peak, out[i] < 0 ? -int64_t{out[i]} : out[i]);
  if (peak > ZV_FIXED_ONE) {
    for (size_t i = 0; i < outSamples; ++i)
      out[i] = static_cast<int32_t>(int64_t{out[i]} * ZV_FIXED_ONE / peak);
  }
  int32_t count = static_cast<int32_t>(outSamples);
  ZvSampleConvert_To16(out.get(), count, result.get());
  return result;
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
      format_(r.format),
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

ZvResult AudioCache::Decode(AudioCacheEntry* e, const uint8_t* data, uint32_t size) {
  std::unique_ptr<uint8_t[]> loaded;
  if (!data || size == 0) {
    ZvPtrResult<uint8_t> file = LoadFile(e->name, &size);
    if (!file) return file.code == ZV_ERR_NOMEM ? ZV_ERR_NOMEM : ZV_ERR_ARG;
    loaded.reset(file.ptr);
    data = loaded.get();
  }
  ZvRef<ZvStream> source =
      ZvRef<ZvStream>::Adopt(ZvStream_ReadOnly_MemoryBlock::Create(data, size, 0));
  if (!source) return ZV_ERR_NOMEM;

  QelTranscodeJob job;
  job.input = source.get();
  job.clampChannels = 1;  // a mono file stays mono; the mixer spreads it
  job.settings.size = sizeof(QelEncodeSettings);
  job.settings.type = "raw";
  job.settings.output = QelEncodeFormat{16, format_.sampleRate, format_.channels, 0};
  size_t bytes = 0;
  uint8_t* out = nullptr;
  ZvResult r = QelAudio_TranscodeToBuffer(&job, &bytes, &out);
  if (r != ZV_OK) return r == ZV_ERR_NOMEM ? ZV_ERR_NOMEM : ZV_ERR_ARG;
  std::unique_ptr<uint8_t[]> pcm(out);
  const int64_t frames = job.framesWritten;
  if (frames <= 0 || bytes == 0 || bytes % (static_cast<size_t>(frames) * 2) != 0)
    return ZV_ERR_ARG;
  const int32_t channels = static_cast<int32_t>(bytes / (static_cast<size_t>(frames) * 2));
  if (channels < 1 || channels > 2 || bytes > INT32_MAX) return ZV_ERR_ARG;

  const int32_t decoded = static_cast<int32_t>(frames);
  int32_t target = length_ ? length_(user_, decoded, e->pitch) : 0;
  if (target <= 0) target = decoded;
  std::unique_ptr<int16_t[]> stretched;
  const uint8_t* final = pcm.get();
  size_t finalBytes = bytes;
  if (target != decoded || e->pitch != ZV_FIXED_ONE) {
    if (int64_t{target} * channels * 2 > INT32_MAX) return ZV_ERR_ARG;
    stretched = Stretch(reinterpret_cast<const int16_t*>(pcm.get()), decoded, channels, target,
                        format_.sampleRate, e->pitch);
    if (!stretched) return ZV_ERR_NOMEM;
    pcm.reset();
    final = reinterpret_cast<const uint8_t*>(stretched.get());
    finalBytes = static_cast<size_t>(target) * channels * 2;
  }
  r = MakeChunks(e, final, finalBytes);
  if (r != ZV_OK) {
    FreeChunks(e);
    return r;
  }
  e->byteCount = static_cast<int32_t>(finalBytes);
  e->channelShift = channels;  // 1: two bytes a frame, 2: four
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
