#include "platform/pf_clipboard.h"

#include <SDL.h>

#include <atomic>
#include <mutex>

namespace {

std::mutex gMemoryLock;
std::string gMemoryText;
bool gMemoryHasText = false;

std::atomic<const PfClipboardBackend*> gBackend{nullptr};

bool MemorySet(const std::string& utf8) {
  std::lock_guard<std::mutex> lock(gMemoryLock);
  gMemoryText = utf8;
  gMemoryHasText = true;
  return true;
}

bool MemoryGet(std::string* out) {
  std::lock_guard<std::mutex> lock(gMemoryLock);
  if (!gMemoryHasText) return false;
  *out = gMemoryText;
  return true;
}

bool SdlSet(const std::string& utf8) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
  return SDL_SetClipboardText(utf8.c_str()) == 0;
}

bool SdlGet(std::string* out) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || !SDL_HasClipboardText()) return false;
  char* text = SDL_GetClipboardText();  // "" with an error when it fails
  if (!text) return false;
  bool ok = text[0] != '\0';
  if (ok) *out = text;
  SDL_free(text);
  return ok;
}

}  // namespace

const PfClipboardBackend kPfClipboardMemory = {"memory", MemorySet, MemoryGet};
const PfClipboardBackend kPfClipboardSdl = {"sdl", SdlSet, SdlGet};

void PfClipboard_SetBackend(const PfClipboardBackend* backend) { gBackend.store(backend); }

const PfClipboardBackend* PfClipboard_Backend() {
  if (const PfClipboardBackend* b = gBackend.load()) return b;
  return SDL_WasInit(SDL_INIT_VIDEO) != 0 ? &kPfClipboardSdl : &kPfClipboardMemory;
}

void PfClipboardMemory_Clear() {
  std::lock_guard<std::mutex> lock(gMemoryLock);
  gMemoryText.clear();
  gMemoryHasText = false;
}
