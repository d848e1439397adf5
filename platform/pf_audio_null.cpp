// The Null backend, the dummy that always opens: a thread paced by the
// monotonic clock plays one buffer's worth of the queue into nowhere (or
// captures as much silence) per buffer period, so everything above runs at
// the speed it would with a sound card.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "platform/pf_audio.h"

namespace {

struct NullHidden {
  std::unique_ptr<uint8_t[]> scratch;  // one period of PCM
  uint32_t periodBytes = 0;
  std::chrono::nanoseconds period{0};
  std::thread thread;
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  bool started = false;
};

void NullRun(PfAudioStream* stream, NullHidden* h) {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  std::unique_lock<std::mutex> lock(h->m);
  for (;;) {
    h->cv.wait(lock, [h] { return h->stop || h->started; });
    if (h->stop) return;
    next += h->period;
    if (h->cv.wait_until(lock, next, [h] { return h->stop; })) return;
    // Catch up after a long stall rather than racing through the backlog.
    if (Clock::now() - next > 4 * h->period) next = Clock::now();
    lock.unlock();
    if (stream->direction == PfAudioDirection::kOutput) {
      stream->PlayInto(h->scratch.get(), h->periodBytes);
    } else {
      stream->CaptureFrom(h->scratch.get(), h->periodBytes);
    }
    lock.lock();
  }
}

bool NullOpenDevice(PfAudioStream* stream) {
  if (stream->direction == PfAudioDirection::kInput && PfAudio_IsInputRefused()) return false;
  auto* h = new (std::nothrow) NullHidden;
  if (!h) return false;
  h->periodBytes = static_cast<uint32_t>(stream->layout.bufferBytes);
  h->scratch.reset(new (std::nothrow) uint8_t[h->periodBytes]());
  const int64_t frames = stream->layout.bufferBytes / (stream->layout.channels * 2);
  h->period = std::chrono::nanoseconds(frames * 1000000000LL / stream->layout.sampleRate);
  if (!h->scratch) {
    delete h;
    return false;
  }
  try {
    h->thread = std::thread(NullRun, stream, h);
  } catch (...) {
    delete h;
    return false;
  }
  stream->hidden = h;
  return true;
}

void NullStartDevice(PfAudioStream* stream) {
  auto* h = static_cast<NullHidden*>(stream->hidden);
  if (!h) return;
  {
    std::lock_guard<std::mutex> g(h->m);
    h->started = true;
  }
  h->cv.notify_all();
}

void NullCloseDevice(PfAudioStream* stream) {
  auto* h = static_cast<NullHidden*>(stream->hidden);
  if (!h) return;
  {
    std::lock_guard<std::mutex> g(h->m);
    h->stop = true;
  }
  h->cv.notify_all();
  if (h->thread.joinable()) h->thread.join();
  delete h;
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
