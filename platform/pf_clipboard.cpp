/*
 * Keeps clipboard text behind two function tables, one over a mutex-guarded string in this
 * process, the other over SDL. PfClipboard_Backend picks the table on each call: an installed one
 * wins, otherwise SDL's video state decides, so two calls can give different backends when video
 * comes up or goes down between them.
 */
#include "platform/pf_clipboard.h"

#include <atomic>
#include <mutex>

#include "platform/pf_sdl_library.h"

namespace {

std::mutex gMemoryLock;
std::string gMemoryText;
// Tells an empty text that was set from no text at all: after MemorySet("") MemoryGet succeeds.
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

// SDL is loaded by whoever brought its video up; until then it has no
// clipboard.
bool SdlVideoUp() { return PfSdl_Loaded() && PfSdl().WasInit(SDL_INIT_VIDEO) != 0; }

bool SdlSet(const std::string& utf8) {
  if (!SdlVideoUp()) return false;
  return PfSdl().SetClipboardText(utf8.c_str()) == 0;
}

bool SdlGet(std::string* out) {
  if (!SdlVideoUp() || !PfSdl().HasClipboardText()) return false;
  char* text = PfSdl().GetClipboardText();  // "" with an error when it fails
  if (!text) return false;
  // An empty text counts as none here and leaves out untouched; the buffer goes back to SDL either
  // way.
  bool ok = text[0] != '\0';
  if (ok) *out = text;
  PfSdl().free(text);
  return ok;
}

}  // namespace

const PfClipboardBackend kPfClipboardMemory = {"memory", MemorySet, MemoryGet};
const PfClipboardBackend kPfClipboardSdl = {"sdl", SdlSet, SdlGet};

void PfClipboard_SetBackend(const PfClipboardBackend* backend) { gBackend.store(backend); }

const PfClipboardBackend* PfClipboard_Backend() {
  if (const PfClipboardBackend* b = gBackend.load()) return b;
  return SdlVideoUp() ? &kPfClipboardSdl : &kPfClipboardMemory;
}

void PfClipboardMemory_Clear() {
  std::lock_guard<std::mutex> lock(gMemoryLock);
  gMemoryText.clear();
  gMemoryHasText = false;
}
