// The SDL2 backend: one SDL audio device per stream, signed 16-bit in the
// host's byte order at the stream's rate and channels (SDL converts when the
// hardware differs). SDL's callback thread plays the queued buffers, and so
// runs the done callbacks and everything they render.

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/pf_audio.h"
#include "platform/pf_sdl_library.h"

namespace {

std::mutex gErrorLock;
std::string gLastError;

struct SdlHidden {
  SDL_AudioDeviceID id = 0;
};

void SetLastError(const char* what) {
  std::lock_guard<std::mutex> g(gErrorLock);
  gLastError = what ? what : "";
}

const char* SdlLastError() {
  // Returned text stays valid until the next failed open.
  std::lock_guard<std::mutex> g(gErrorLock);
  return gLastError.c_str();
}

// ALSA (which SDL loads for itself) reports every failed lookup of a sound
// card on stderr. The program says once that it plays without sound, so the
// library's own lines are dropped: the handler is set in the library SDL
// will use, which stays loaded through our handle.
extern "C" void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsa() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!alsa) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
      set(QuietAlsaError);
  });
}

void SDLCALL SdlCallback(void* userdata, Uint8* bytes, int len) {
  auto* stream = static_cast<PfAudioStream*>(userdata);
  if (len <= 0) return;
  if (stream->direction == PfAudioDirection::kOutput) {
    stream->PlayInto(bytes, static_cast<uint32_t>(len));
  } else {
    stream->CaptureFrom(bytes, static_cast<uint32_t>(len));
  }
}

bool SdlOpenDevice(PfAudioStream* stream) {
  std::string why;
  if (!PfSdl_Load(&why)) {
    SetLastError(why.c_str());
    return false;
  }
  QuietAlsa();
  if (PfSdl().InitSubSystem(SDL_INIT_AUDIO) != 0) {
    SetLastError(PfSdl().GetError());
    return false;
  }
  auto* hidden = new (std::nothrow) SdlHidden;
  if (!hidden) {
    PfSdl().QuitSubSystem(SDL_INIT_AUDIO);
    SetLastError("out of memory");
    return false;
  }
  SDL_AudioSpec want;
  std::memset(&want, 0, sizeof want);
  want.freq = stream->layout.sampleRate;
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(stream->layout.channels);
  // One SDL period per buffer, so each callback finishes one buffer.
  want.samples = static_cast<Uint16>(
      stream->layout.bufferBytes / (stream->layout.channels * 2) > 0xFFFF
          ? 0x8000
          : stream->layout.bufferBytes / (stream->layout.channels * 2));
  want.callback = SdlCallback;
  want.userdata = stream;
  const int capture = stream->direction == PfAudioDirection::kInput ? 1 : 0;
  SDL_AudioSpec have;
  // No changes allowed: SDL converts to whatever the hardware takes.
  hidden->id = PfSdl().OpenAudioDevice(nullptr, capture, &want, &have, 0);
  if (hidden->id == 0) {
    SetLastError(PfSdl().GetError());
    delete hidden;
    PfSdl().QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  stream->hidden = hidden;
  return true;
}

void SdlStartDevice(PfAudioStream* stream) {
  auto* hidden = static_cast<SdlHidden*>(stream->hidden);
  if (hidden) PfSdl().PauseAudioDevice(hidden->id, 0);
}

void SdlCloseDevice(PfAudioStream* stream) {
  auto* hidden = static_cast<SdlHidden*>(stream->hidden);
  if (!hidden) return;
  // Waits for a callback in progress and ends SDL's thread.
  PfSdl().CloseAudioDevice(hidden->id);
  delete hidden;
  stream->hidden = nullptr;
  PfSdl().QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlInit(PfAudioDriverImpl* impl) {
  impl->OpenDevice = SdlOpenDevice;
  impl->StartDevice = SdlStartDevice;
  impl->CloseDevice = SdlCloseDevice;
  impl->LastError = SdlLastError;
  return true;
}

}  // namespace

const PfAudioBootStrap kPfAudioBootSdl = {"sdl", "SDL2 audio device", SdlInit, false};
