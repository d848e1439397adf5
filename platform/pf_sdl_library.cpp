#include "platform/pf_sdl_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace {

PfSdlLibrary gLibrary;
std::atomic<bool> gLoaded{false};
std::string gFailure;

void Load() {
  // The library stays loaded for the rest of the process: SDL's threads and
  // the drivers it loaded itself may still run code of it at exit.
  void* handle = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* e = dlerror();
    gFailure = std::string("SDL2 could not be loaded (") + (e ? e : "libSDL2-2.0.so.0") + ")";
    return;
  }
  PfSdlLibrary l;
  std::string missing;
#define PF_SDL_FIND(name)                                                          \
  l.name = reinterpret_cast<decltype(l.name)>(dlsym(handle, "SDL_" #name));        \
  if (!l.name && missing.empty()) missing = "SDL_" #name;
  PF_SDL_FUNCTIONS(PF_SDL_FIND)
#undef PF_SDL_FIND
  if (!missing.empty()) {
    gFailure = "the SDL2 library found has no " + missing;
    return;
  }
  gLibrary = l;
  gLoaded.store(true);
}

}  // namespace

bool PfSdl_Load(std::string* why) {
  static std::once_flag once;
  std::call_once(once, Load);
  if (!gLoaded.load() && why) *why = gFailure;
  return gLoaded.load();
}

bool PfSdl_Loaded() {
  if (gLoaded.load()) return true;
  // A program that links SDL itself (a test) may have brought it up before
  // any of ours asked for it: then the table is made from that copy.
  void* present = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (!present) return false;
  dlclose(present);
  return PfSdl_Load(nullptr);
}

const PfSdlLibrary& PfSdl() { return gLibrary; }
