#pragma once
// The platform's waveform audio: streams of interleaved signed 16-bit PCM in
// one direction, fed or drained through buffers the caller owns, in the
// manner of the handset's waveOut/waveIn. The caller opens a stream (paused),
// queues its buffers, starts it; the backend plays (or fills) the queued
// buffers in order and hands each finished buffer back through the done
// callback, on the backend's own thread (on the pumping thread for Offline).
//
// Backends follow the shape of SDL's own audio drivers: one small function
// table per backend, a bootstrap list naming them, and a dummy (Null) that
// always opens. The backend is chosen by TONMESH_AUDIO ("sdl", "null",
// "offline", "wav:FILE"; default "sdl"). A backend name may carry an
// argument after a ':' (the WAV backend's file). When SDL cannot open a device the stream opens
// on Null instead, so the system keeps running silently, and the first such
// fallback is reported once on stderr.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

enum class PfAudioDirection { kOutput, kInput };

// One caller-owned buffer. The stream holds the pointer from PfAudio_Queue
// until it hands the buffer back; meanwhile the caller leaves it alone.
struct PfAudioBuffer {
  uint8_t* data = nullptr;
  uint32_t bytes = 0;  // whole frames
  uint32_t done = 0;   // bytes played or captured; the stream's bookkeeping
  void* user = nullptr;
};

// Called once per finished buffer, in queue order, never while the stream's
// queue lock is held (so the callback may queue again at once).
using PfAudioDoneFn = void (*)(void* user, PfAudioBuffer* buffer);
// Output only: called by PlayInto with each span it has just taken from the
// queued buffers, right before the span is played, to add what must be
// heard at once rather than after the queue (pcm is null when the span is
// played into nothing). Runs where PlayInto runs; no allocation.
using PfAudioHeadFn = void (*)(void* user, uint8_t* pcm, uint32_t bytes);

struct PfAudioSpec {
  int32_t sampleRate = 44100;  // 1..768000
  int32_t channels = 2;        // 1 or 2
  int32_t bufferBytes = 0;     // the size of the buffers the caller queues
  int32_t maxBuffers = 0;      // the most buffers queued at once (1..64)
};

class PfAudioStream;

// Backend side: one function table per backend.
struct PfAudioDriverImpl {
  // Opens the backend's device for the stream (paused); false when there is
  // none. May keep its own state in stream->hidden.
  bool (*OpenDevice)(PfAudioStream* stream) = nullptr;
  // Begins or resumes playing (capturing).
  void (*StartDevice)(PfAudioStream* stream) = nullptr;
  // Stops; once it returns no callback of the stream runs any more.
  void (*CloseDevice)(PfAudioStream* stream) = nullptr;
  // The reason of the last failed OpenDevice, for the one-line report.
  const char* (*LastError)() = nullptr;
};

struct PfAudioBootStrap {
  const char* name;  // as written in TONMESH_AUDIO
  const char* desc;
  bool (*Init)(PfAudioDriverImpl* impl);
  bool demandOnly;  // picked only when named
};

extern const PfAudioBootStrap kPfAudioBootSdl;
extern const PfAudioBootStrap kPfAudioBootNull;
extern const PfAudioBootStrap kPfAudioBootOffline;
extern const PfAudioBootStrap kPfAudioBootWav;

class PfAudioStream {
 public:
  PfAudioStream(PfAudioDirection direction, const PfAudioSpec& layout, PfAudioDoneFn done,
                void* user);
  ~PfAudioStream();
  PfAudioStream(const PfAudioStream&) = delete;
  PfAudioStream& operator=(const PfAudioStream&) = delete;

  // Backend side, on the backend's thread. Output: copies the queued buffers
  // in order into dst, zero-fills what no buffer covers (an underrun) and
  // lets the head mixer add to the span;
  // input: copies src into the queued buffers in order and drops what no
  // buffer takes. Every buffer finished on the way goes to the done
  // callback. Nothing happens before Start. No allocation; the queue lock is
  // held only for pointer moves.
  void PlayInto(uint8_t* dst, uint32_t bytes);
  void CaptureFrom(const uint8_t* src, uint32_t bytes);

  bool Queue(PfAudioBuffer* buffer);
  // Sets the head mixer; call before the stream starts.
  void SetHeadMixer(PfAudioHeadFn head, void* user) {
    headMixer_ = head;
    headUser_ = user;
  }
  bool IsStarted() const { return started_.load(std::memory_order_acquire); }
  void SetStarted(bool on) { started_.store(on, std::memory_order_release); }
  bool IsValid() const { return ring_ != nullptr; }

  const PfAudioDirection direction;
  const PfAudioSpec layout;
  const PfAudioBootStrap* driver = nullptr;
  std::string driverArgument;  // what followed the backend's name and ':'
  PfAudioDriverImpl impl;
  void* hidden = nullptr;  // the backend's own state

 private:
  // The head buffer, or null when none is queued; the caller holds lock_.
  PfAudioBuffer* HeadLocked() const { return count_ ? ring_[head_] : nullptr; }
  // Takes the head off the queue; the caller holds lock_.
  void PopLocked();

  PfAudioDoneFn done_;
  void* user_;
  PfAudioHeadFn headMixer_ = nullptr;
  void* headUser_ = nullptr;
  std::mutex lock_;
  std::unique_ptr<PfAudioBuffer*[]> ring_;
  int32_t head_ = 0;
  int32_t count_ = 0;
  std::atomic<bool> started_{false};
};

// The backend configured for new streams: the one set with
// PfAudio_SetDriver, else TONMESH_AUDIO, else "sdl".
const char* PfAudio_DriverName();
// Overrides TONMESH_AUDIO for this process; null goes back to it.
void PfAudio_SetDriver(const char* name);
// The bootstrap of that name (the part before a ':'), or null.
const PfAudioBootStrap* PfAudio_FindDriver(const char* name);

// Opens a stream, paused, on the configured backend (see above for the
// fallback to Null). Null for a bad layout or callback, or when not even Null
// opens.
PfAudioStream* PfAudio_Open(PfAudioDirection direction, const PfAudioSpec* layout,
                            PfAudioDoneFn done, void* user);
// The same on the named backend, without a fallback.
PfAudioStream* PfAudio_OpenDriver(const char* driver, PfAudioDirection direction,
                                  const PfAudioSpec* layout, PfAudioDoneFn done, void* user);
// Hands a buffer to the stream (waveOutWrite / waveInAddBuffer). False for a
// null or empty buffer, one that is not a whole number of frames, or a full
// queue.
bool PfAudio_Queue(PfAudioStream* stream, PfAudioBuffer* buffer);
// Starts playing or capturing (waveOutRestart / waveInStart).
bool PfAudio_Start(PfAudioStream* stream);
// Stops the backend, waiting for a callback in progress, and frees the
// stream; buffers still queued are not handed back. Never call it from the
// stream's own callback.
void PfAudio_Close(PfAudioStream* stream);
// The name of the backend the stream runs on ("sdl", "null", "offline").
const char* PfAudio_StreamDriverName(const PfAudioStream* stream);
// Whether input streams of the backend of that name capture only silence
// (the paced stand-ins "null" and "wav"); false for an unknown name.
bool PfAudio_DriverCapturesSilence(const char* name);

// Offline backend: nothing moves until a caller pumps, on its own thread.
// Plays `bytes` bytes of a started output stream into dst (which may be
// null), or captures `bytes` bytes of src into a started input stream;
// done callbacks run inside the call. The bytes pumped, or -1 when the
// stream is not a started Offline stream of that direction.
int64_t PfAudio_OfflinePlay(PfAudioStream* stream, uint8_t* dst, int64_t bytes);
int64_t PfAudio_OfflineCapture(PfAudioStream* stream, const uint8_t* src, int64_t bytes);

// Offline backend observers for tests: called (on the opening thread) when
// an Offline stream's device opens and when it starts.
struct PfAudioOfflineHooks {
  void (*onOpen)(void* user, PfAudioStream* stream) = nullptr;
  void (*onStart)(void* user, PfAudioStream* stream) = nullptr;
  void* user = nullptr;
};
// Installs the hooks (null removes them).
void PfAudio_SetOfflineHooks(const PfAudioOfflineHooks* hooks);
// Makes the next n opens on the Offline backend fail, as a device that
// refuses to open would.
void PfAudio_SetOfflineOpenFailures(int32_t n);
// With refuse true the headless backends (Null and Offline) refuse every
// input stream, as a machine without a microphone does; output streams
// still open. For tests of the paths that must cope without capture.
void PfAudio_SetInputRefused(bool refuse);
bool PfAudio_IsInputRefused();
