// The Null backend, the dummy that always opens: the paced device thread
// (also the WAV backend's) plays one buffer's worth of the queue into
// nowhere (or captures as much silence) per buffer period, so everything
// above runs at the speed it would with a sound card.

#include <pthread.h>

#include <cstring>
#include <new>

#include "platform/pf_audio.h"
#include "platform/pf_audio_paced.h"

namespace {

void PacedRun(PfAudioStream* stream, PfPacedDevice* d) {
  // Named, so a look at the process tells the audio work from the rest.
  pthread_setname_np(pthread_self(), "PfAudioPaced");
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  std::unique_lock<std::mutex> lock(d->m);
  for (;;) {
    d->cv.wait(lock, [d] { return d->stop || d->started; });
    if (d->stop) return;
    next += d->period;
    if (d->cv.wait_until(lock, next, [d] { return d->stop; })) return;
    // Catch up after a long stall rather than racing through the backlog.
    if (Clock::now() - next > 4 * d->period) next = Clock::now();
    lock.unlock();
    if (stream->direction == PfAudioDirection::kOutput) {
      stream->PlayInto(d->scratch.get(), d->periodBytes);
      if (d->sink) d->sink(d->scratch.get(), d->periodBytes);
    } else {
      std::memset(d->scratch.get(), 0, d->periodBytes);
      stream->CaptureFrom(d->scratch.get(), d->periodBytes);
    }
    lock.lock();
  }
}

}  // namespace

bool PfPaced_Open(PfAudioStream* stream, PfPacedDevice* d) {
  d->periodBytes = static_cast<uint32_t>(stream->layout.bufferBytes);
  d->scratch.reset(new (std::nothrow) uint8_t[d->periodBytes]());
  if (!d->scratch) return false;
  const int64_t frames = stream->layout.bufferBytes / (stream->layout.channels * 2);
  d->period = std::chrono::nanoseconds(frames * 1000000000LL / stream->layout.sampleRate);
  try {
    d->thread = std::thread(PacedRun, stream, d);
  } catch (...) {
    return false;
  }
  return true;
}

void PfPaced_Start(PfPacedDevice* d) {
  {
    std::lock_guard<std::mutex> g(d->m);
    d->started = true;
  }
  d->cv.notify_all();
}

void PfPaced_Close(PfPacedDevice* d) {
  {
    std::lock_guard<std::mutex> g(d->m);
    d->stop = true;
  }
  d->cv.notify_all();
  if (d->thread.joinable()) d->thread.join();
}

namespace {

bool NullOpenDevice(PfAudioStream* stream) {
  if (stream->direction == PfAudioDirection::kInput && PfAudio_IsInputRefused()) return false;
  auto* d = new (std::nothrow) PfPacedDevice;
  if (!d) return false;
  if (!PfPaced_Open(stream, d)) {
    delete d;
    return false;
  }
  stream->hidden = d;
  return true;
}

void NullStartDevice(PfAudioStream* stream) {
  if (auto* d = static_cast<PfPacedDevice*>(stream->hidden)) PfPaced_Start(d);
}

void NullCloseDevice(PfAudioStream* stream) {
  auto* d = static_cast<PfPacedDevice*>(stream->hidden);
  if (!d) return;
  PfPaced_Close(d);
  delete d;
  stream->hidden = nullptr;
}

const char* NullLastError() { return ""; }

bool NullInit(PfAudioDriverImpl* impl) {
  impl->OpenDevice = NullOpenDevice;
  impl->StartDevice = NullStartDevice;
  impl->CloseDevice = NullCloseDevice;
  impl->LastError = NullLastError;
  return true;
}

}  // namespace

const PfAudioBootStrap kPfAudioBootNull = {"null", "paced silent device", NullInit, false};
