/*
 * Picks an audio backend by name, opens streams on it and moves PCM between the backend and the
 * caller's queued buffers. PfAudio_Open resolves the configured name and may fall back to Null,
 * while PfAudio_OpenDriver builds the stream and opens the device through the backend's function
 * table. From then on the backend calls PlayInto or CaptureFrom, which drain or fill a ring of
 * buffer pointers under the stream's lock and return finished buffers through the callback. The
 * driver choice and the report flag are shared by the whole process.
 */
#include "platform/pf_audio.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr int32_t kMaxRate = 768000;
constexpr int32_t kMaxQueuedBuffers = 64;

// Tried in this order when no backend is named; demand-only ones only by
// name. Null comes last and always opens.
const PfAudioBootStrap* const kBootStraps[] = {&kPfAudioBootSdl, &kPfAudioBootNull,
                                               &kPfAudioBootOffline, &kPfAudioBootWav};

// Guards the three driver strings and flags below.
std::mutex gDriverLock;
std::string gDriverOverride;
bool gDriverOverridden = false;
std::string gDriverName;  // what PfAudio_DriverName last returned

// Shared by every fallback message, so one report silences the others until PfAudio_SetDriver
// clears it.
std::atomic<bool> gFallbackReported{false};
std::atomic<bool> gInputRefused{false};

bool SpecIsValid(const PfAudioSpec* layout) {
  if (!layout) return false;
  if (layout->sampleRate < 1 || layout->sampleRate > kMaxRate) return false;
  if (layout->channels < 1 || layout->channels > 2) return false;
  if (layout->maxBuffers < 1 || layout->maxBuffers > kMaxQueuedBuffers) return false;
  const int32_t frameBytes = layout->channels * 2;
  // Samples are 16-bit, so a stereo frame is 4 bytes: 4096 passes, 4098 leaves 2 over and is
  // refused.
  return layout->bufferBytes > 0 && layout->bufferBytes % frameBytes == 0;
}

}  // namespace

// A failed ring allocation leaves ring_ null instead of throwing; PfAudio_OpenDriver checks
// IsValid before the backend sees the stream.
PfAudioStream::PfAudioStream(PfAudioDirection dir, const PfAudioSpec& s, PfAudioDoneFn done,
                             void* user)
    : direction(dir),
      layout(s),
      done_(done),
      user_(user),
      ring_(new (std::nothrow) PfAudioBuffer*[s.maxBuffers > 0 ? s.maxBuffers : 1]()) {}

PfAudioStream::~PfAudioStream() = default;

bool PfAudioStream::Queue(PfAudioBuffer* buffer) {
  const uint32_t frameBytes = static_cast<uint32_t>(layout.channels) * 2;
  if (!buffer || !buffer->data || buffer->bytes == 0 || buffer->bytes % frameBytes != 0)
    return false;
  std::lock_guard<std::mutex> g(lock_);
  if (count_ >= layout.maxBuffers) return false;
  // A requeued buffer still carries the count from its last trip, so it has to start again from
  // zero.
  buffer->done = 0;
  // The first free slot, wrapping round: with maxBuffers 4, head_ 3 and count_ 2 it is (3 + 2) % 4
  // = 1.
  ring_[(head_ + count_) % layout.maxBuffers] = buffer;
  ++count_;
  return true;
}

void PfAudioStream::PopLocked() {
  ring_[head_] = nullptr;
  head_ = (head_ + 1) % layout.maxBuffers;
  --count_;
}

// With two 400-byte buffers queued, a 1000-byte request copies 400 and 400, then zeroes the last
// 200 unless a callback queued more meanwhile. A partly played buffer stays at the head, and its
// done count says where the next call resumes.
void PfAudioStream::PlayInto(uint8_t* dst, uint32_t bytes) {
  if (!IsStarted()) {
    if (dst) std::memset(dst, 0, bytes);
    return;
  }
  // dst and bytes change in the loop, but the head mixer needs the whole span.
  uint8_t* const span = dst;
  const uint32_t spanBytes = bytes;
  while (bytes > 0) {
    PfAudioBuffer* finished = nullptr;
    uint32_t piece = 0;
    {
      // This scope ends before done_ runs; Queue takes the same lock, so a callback that requeues
      // would otherwise deadlock.
      std::lock_guard<std::mutex> g(lock_);
      PfAudioBuffer* b = HeadLocked();
      if (!b) break;
      piece = b->bytes - b->done;
      if (piece > bytes) piece = bytes;
      if (dst) std::memcpy(dst, b->data + b->done, piece);
      b->done += piece;
      if (b->done == b->bytes) {
        finished = b;
        PopLocked();
      }
    }
    if (dst) dst += piece;
    bytes -= piece;
    // The owner refills and requeues at once, on this thread.
    if (finished) done_(user_, finished);
  }
  if (bytes > 0 && dst) std::memset(dst, 0, bytes);  // underrun: silence
  // Comes after the zero fill, so the mixer adds to silence in an underrun instead of being
  // overwritten.
  if (headMixer_) headMixer_(headUser_, span, spanBytes);
}

// A buffer goes back only once full; a partly filled one waits at the head for the next call.
void PfAudioStream::CaptureFrom(const uint8_t* src, uint32_t bytes) {
  if (!IsStarted() || !src) return;
  while (bytes > 0) {
    PfAudioBuffer* finished = nullptr;
    uint32_t piece = 0;
    {
      std::lock_guard<std::mutex> g(lock_);
      PfAudioBuffer* b = HeadLocked();
      if (!b) break;  // no buffer to take it: the rest is lost
      piece = b->bytes - b->done;
      if (piece > bytes) piece = bytes;
      std::memcpy(b->data + b->done, src, piece);
      b->done += piece;
      if (b->done == b->bytes) {
        finished = b;
        PopLocked();
      }
    }
    src += piece;
    bytes -= piece;
    if (finished) done_(user_, finished);
  }
}

// The pointer refers to gDriverName, which the next call rewrites, so callers that keep the name
// should copy it as PfAudio_Open does.
const char* PfAudio_DriverName() {
  std::lock_guard<std::mutex> g(gDriverLock);
  if (gDriverOverridden) {
    gDriverName = gDriverOverride;
  } else {
    const char* env = std::getenv("TONMESH_AUDIO");
    gDriverName = (env && *env) ? env : "sdl";
  }
  return gDriverName.c_str();
}

void PfAudio_SetDriver(const char* name) {
  std::lock_guard<std::mutex> g(gDriverLock);
  // Null and "" differ: null returns to the environment, while "" is an override that matches no
  // backend.
  gDriverOverridden = name != nullptr;
  gDriverOverride = name ? name : "";
  // Another driver is another choice: one that cannot play is said again.
  gFallbackReported.store(false);
}

const PfAudioBootStrap* PfAudio_FindDriver(const char* name) {
  if (!name) return nullptr;
  const char* colon = std::strchr(name, ':');
  const size_t n = colon ? static_cast<size_t>(colon - name) : std::strlen(name);
  for (const PfAudioBootStrap* b : kBootStraps) {
    // Comparing the length too makes the match exact: "wav:out" gives n = 3 and finds "wav", while
    // "wa" finds nothing.
    if (std::strlen(b->name) == n && std::strncmp(b->name, name, n) == 0) return b;
  }
  return nullptr;
}

PfAudioStream* PfAudio_OpenDriver(const char* driver, PfAudioDirection direction,
                                  const PfAudioSpec* layout, PfAudioDoneFn done, void* user) {
  const PfAudioBootStrap* boot = PfAudio_FindDriver(driver);
  if (!boot || !done || !SpecIsValid(layout)) return nullptr;
  auto* stream = new (std::nothrow) PfAudioStream(direction, *layout, done, user);
  if (!stream) return nullptr;
  stream->driver = boot;
  if (const char* colon = std::strchr(driver, ':')) stream->driverArgument = colon + 1;
  // The steps depend on each other: Init fills the table that OpenDevice is called through. After
  // a failed OpenDevice the stream is deleted without CloseDevice, so a backend must release its
  // own state before returning false.
  if (!stream->IsValid() || !boot->Init(&stream->impl) || !stream->impl.OpenDevice(stream)) {
    delete stream;
    return nullptr;
  }
  return stream;
}

PfAudioStream* PfAudio_Open(PfAudioDirection direction, const PfAudioSpec* layout,
                            PfAudioDoneFn done, void* user) {
  std::string name = PfAudio_DriverName();
  const PfAudioBootStrap* boot = PfAudio_FindDriver(name.c_str());
  if (!boot) {
    if (!gFallbackReported.exchange(true)) {
      std::fprintf(stderr, "tonmesh: unknown audio backend \"%s\" in TONMESH_AUDIO; playing silently\n",
                   name.c_str());
    }
    boot = &kPfAudioBootNull;
  }
  // Only the WAV backend needs the text after the colon; the others are opened by their plain
  // table name.
  PfAudioStream* s = PfAudio_OpenDriver(boot == &kPfAudioBootWav ? name.c_str() : boot->name,
                                        direction, layout, done, user);
  // A bad layout or callback is the caller's mistake and would fail on Null as well, so it causes
  // no fallback and no message.
  if (s || !SpecIsValid(layout) || !done) return s;
  if (boot == &kPfAudioBootWav) {
    if (!gFallbackReported.exchange(true)) {
      const char* file = name.c_str() + 4;
      PfAudioDriverImpl impl;
      const char* why = (kPfAudioBootWav.Init(&impl) && impl.LastError) ? impl.LastError() : "";
      if (!*file) {
        std::fprintf(stderr, "tonmesh: TONMESH_AUDIO=wav: names no file; playing silently\n");
      } else {
        std::fprintf(stderr, "tonmesh: %s cannot be written%s%s%s; playing silently\n", file,
                     *why ? " (" : "", why, *why ? ")" : "");
      }
    }
    return PfAudio_OpenDriver(kPfAudioBootNull.name, direction, layout, done, user);
  }
  // Null and Offline have no fallback: their failure goes straight to the caller.
  if (boot != &kPfAudioBootSdl) return s;
  // No capture device (a machine without a microphone) is no reason to say
  // the program goes silent: the caller learns there is no input, and takes
  // are not offered, while the output plays on.
  if (direction == PfAudioDirection::kInput) return nullptr;
  // No sound device: keep running on the dummy, and say so once.
  if (!gFallbackReported.exchange(true)) {
    // The failed stream was deleted along with its table, so a fresh one is filled just to reach
    // LastError.
    PfAudioDriverImpl impl;
    const char* why = (kPfAudioBootSdl.Init(&impl) && impl.LastError) ? impl.LastError() : "";
    std::fprintf(stderr, "tonmesh: no audio device (%s); continuing without sound\n",
                 why && *why ? why : "SDL could not open one");
  }
  return PfAudio_OpenDriver(kPfAudioBootNull.name, direction, layout, done, user);
}

bool PfAudio_Queue(PfAudioStream* stream, PfAudioBuffer* buffer) {
  return stream && stream->Queue(buffer);
}

bool PfAudio_Start(PfAudioStream* stream) {
  if (!stream) return false;
  // Set before the device starts, because a backend thread may call PlayInto at once and would get
  // only silence while the flag is off.
  stream->SetStarted(true);
  if (stream->impl.StartDevice) stream->impl.StartDevice(stream);
  return true;
}

void PfAudio_Close(PfAudioStream* stream) {
  if (!stream) return;
  stream->SetStarted(false);
  // Must come before the delete: the backend's thread uses the stream until CloseDevice has
  // stopped it.
  if (stream->impl.CloseDevice) stream->impl.CloseDevice(stream);
  delete stream;
}

// Read when a Null or Offline input stream opens; streams already open are not affected.
void PfAudio_SetInputRefused(bool refuse) { gInputRefused.store(refuse); }

bool PfAudio_IsInputRefused() { return gInputRefused.load(); }

const char* PfAudio_StreamDriverName(const PfAudioStream* stream) {
  return stream && stream->driver ? stream->driver->name : "";
}

bool PfAudio_DriverCapturesSilence(const char* name) {
  if (!name) return false;
  const std::string n(name);
  // Compares the whole name, unlike PfAudio_FindDriver: "wav" gives true, "wav:out" false.
  // PfAudio_StreamDriverName returns the plain form.
  return n == kPfAudioBootNull.name || n == kPfAudioBootWav.name;
}
