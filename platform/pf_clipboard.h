#pragma once
// The desktop clipboard's text, in UTF-8. Two backends: SDL2's clipboard
// (needs SDL's video subsystem) and an in-memory one for tests and headless
// runs. Without an explicit choice the SDL backend serves while SDL video is
// initialised, the in-memory one otherwise.

#include <string>

struct PfClipboardBackend {
  const char* name;
  // Replaces the clipboard text; false when the clipboard cannot be reached.
  bool (*setText)(const std::string& utf8);
  // Copies the clipboard text into out; false when there is no text or the
  // clipboard cannot be reached.
  bool (*getText)(std::string* out);
};

extern const PfClipboardBackend kPfClipboardMemory;
extern const PfClipboardBackend kPfClipboardSdl;

// Selects a backend for every later call; null returns to the automatic
// choice.
void PfClipboard_SetBackend(const PfClipboardBackend* backend);
// The backend in use now.
const PfClipboardBackend* PfClipboard_Backend();
// Empties the in-memory clipboard (a fresh session for tests).
void PfClipboardMemory_Clear();
