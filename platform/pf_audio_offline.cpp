// The Offline backend: no thread and no clock. A test or a tool pumps the
// stream block by block on its own thread, so what comes out is the same on
// every run.

#include <atomic>
#include <mutex>

#include "platform/pf_audio.h"

namespace {

// An Offline stream's hidden pointer points here; that is how the pumps
// tell one from the streams of other backends.
int gOfflineTag = 0;

std::mutex gHooksLock;
PfAudioOfflineHooks gHooks;
std::atomic<int32_t> gOpenFailures{0};

PfAudioOfflineHooks Hooks() {
  std::lock_guard<std::mutex> g(gHooksLock);
  return gHooks;
}

bool OfflineOpenDevice(PfAudioStream* stream) {
  if (stream->direction == PfAudioDirection::kInput && PfAudio_IsInputRefused()) return false;
  int32_t left = gOpenFailures.load();
  while (left > 0) {
    if (gOpenFailures.compare_exchange_weak(left, left - 1)) return false;
  }
  stream->hidden = &gOfflineTag;
  PfAudioOfflineHooks h = Hooks();
  if (h.onOpen) h.onOpen(h.user, stream);
  return true;
}

void OfflineStartDevice(PfAudioStream* stream) {
  PfAudioOfflineHooks h = Hooks();
  if (h.onStart) h.onStart(h.user, stream);
}

void OfflineCloseDevice(PfAudioStream* stream) { stream->hidden = nullptr; }

const char* OfflineLastError() { return "the offline device refused to open"; }

bool OfflineInit(PfAudioDriverImpl* impl) {
  impl->OpenDevice = OfflineOpenDevice;
  impl->StartDevice = OfflineStartDevice;
  impl->CloseDevice = OfflineCloseDevice;
  impl->LastError = OfflineLastError;
  return true;
}

bool IsStartedOffline(PfAudioStream* stream, PfAudioDirection direction) {
  return stream && stream->hidden == &gOfflineTag && stream->direction == direction &&
         stream->IsStarted();
}

// Pumps in pieces that fit the 32-bit stream interface.
template <typename Step>
int64_t Pump(int64_t bytes, Step step) {
  if (bytes < 0) return -1;
  int64_t left = bytes;
  while (left > 0) {
    const uint32_t piece = left > (1 << 30) ? (1u << 30) : static_cast<uint32_t>(left);
    step(bytes - left, piece);
    left -= piece;
  }
  return bytes;
}

}  // namespace

const PfAudioBootStrap kPfAudioBootOffline = {"offline", "pumped by the caller", OfflineInit,
                                              true};

int64_t PfAudio_OfflinePlay(PfAudioStream* stream, uint8_t* dst, int64_t bytes) {
  if (!IsStartedOffline(stream, PfAudioDirection::kOutput)) return -1;
  return Pump(bytes, [&](int64_t at, uint32_t n) { stream->PlayInto(dst ? dst + at : nullptr, n); });
}

int64_t PfAudio_OfflineCapture(PfAudioStream* stream, const uint8_t* src, int64_t bytes) {
  if (!IsStartedOffline(stream, PfAudioDirection::kInput) || !src) return -1;
  return Pump(bytes, [&](int64_t at, uint32_t n) { stream->CaptureFrom(src + at, n); });
}

void PfAudio_SetOfflineHooks(const PfAudioOfflineHooks* hooks) {
  std::lock_guard<std::mutex> g(gHooksLock);
  gHooks = hooks ? *hooks : PfAudioOfflineHooks{};
}

void PfAudio_SetOfflineOpenFailures(int32_t n) { gOpenFailures.store(n > 0 ? n : 0); }
