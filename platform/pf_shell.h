#pragma once
// Hands a document path or web address to the desktop's opener. The real
// backend runs xdg-open directly (no shell, so the text is never
// interpreted); the recording backend only notes each request, for tests and
// headless runs.

#include <string>
#include <vector>

struct PfShellBackend {
  const char* name;
  // Starts opening target; false when the opener could not be started.
  bool (*open)(const std::string& target);
};

extern const PfShellBackend kPfShellSpawn;
extern const PfShellBackend kPfShellRecording;

// Selects a backend for every later call; null returns to the default
// (kPfShellSpawn).
void PfShell_SetBackend(const PfShellBackend* backend);
const PfShellBackend* PfShell_Backend();

// The targets the recording backend was asked to open, oldest first; and a
// reset of that record.
std::vector<std::string> PfShellRecording_Targets();
void PfShellRecording_Clear();
