#pragma once
// SDL2, opened when the first window, sound device or clipboard needs it.
//
// Debian's SDL2 brings some forty shared libraries with it (both display
// systems, PulseAudio and through it libsndfile's codecs, systemd, gcrypt):
// loading them costs a start about 13 ms of CPU. A program that writes a WAV
// file or runs headless never needs them, so SDL is not linked but loaded on
// demand, and its functions are reached through this table.

#include <SDL.h>

#include <string>

#define PF_SDL_FUNCTIONS(X)                                                               \
  X(InitSubSystem) X(QuitSubSystem) X(Quit) X(WasInit) X(GetError) X(SetHint)             \
  X(SetHintWithPriority) X(GetHint) X(GetCurrentVideoDriver) X(GetDisplayUsableBounds)    \
  X(CreateWindow) X(DestroyWindow) X(GetWindowID) X(SetWindowMinimumSize)                 \
  X(GetWindowSurface) X(UpdateWindowSurface) X(UpdateWindowSurfaceRects) X(CreateRenderer) \
  X(DestroyRenderer) X(CreateTexture) X(DestroyTexture) X(UpdateTexture)                  \
  X(SetRenderDrawColor) X(RenderClear) X(RenderCopy) X(RenderPresent)                     \
  X(CreateRGBSurfaceWithFormat) X(FreeSurface) X(FillRect) X(MapRGB) X(ConvertPixels)     \
  X(UpperBlit) X(UpperBlitScaled) X(UnionRect) X(RegisterEvents) X(PeepEvents)            \
  X(PollEvent) X(WaitEventTimeout) X(PushEvent) X(GetTicks) X(StartTextInput)             \
  X(StopTextInput) X(SetClipboardText) X(GetClipboardText) X(HasClipboardText) X(free)    \
  X(OpenAudioDevice) X(PauseAudioDevice) X(CloseAudioDevice)

// SDL's functions by their names without the "SDL_" prefix (SDL_BlitSurface
// and SDL_BlitScaled are SDL's macros for UpperBlit and UpperBlitScaled).
struct PfSdlLibrary {
#define PF_SDL_MEMBER(name) decltype(&::SDL_##name) name = nullptr;
  PF_SDL_FUNCTIONS(PF_SDL_MEMBER)
#undef PF_SDL_MEMBER
};

// Loads SDL once (any thread); false with the reason in *why (may be null)
// when the library or one of its functions is missing, or its file is cut
// short. Later calls give the
// first call's answer.
bool PfSdl_Load(std::string* why);
// Whether SDL is loaded (by PfSdl_Load or by the program itself), without
// loading it.
bool PfSdl_Loaded();
// The functions; only after PfSdl_Load succeeded.
const PfSdlLibrary& PfSdl();

// The file the dynamic loader would map for soname: the first of the
// folders of LD_LIBRARY_PATH, its cache's entries and the system's folders
// that holds one, passing over files built for another machine as the
// loader does; empty when there is none.
std::string PfSdl_LibraryFile(const char* soname);
// Why the library at path would harm the process that loads it, or empty
// (also when the loader will refuse it with its own words): a file that is
// not a regular one, or whose program headers reach past its end, which the
// loader would map and touch (SIGBUS).
std::string PfSdl_CheckLibraryFile(const char* path);
