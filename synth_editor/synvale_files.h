#pragma once
// How the synth editor's screens ask the user for a file: the standard file
// dialog run modally over the asking screen, and the rule that gives a
// chosen name its extension.

#include <cstdint>
#include <string>

class ZvDialog;

constexpr int32_t QEL_SYNVALE_CHOOSE_OPEN = 0;
constexpr int32_t QEL_SYNVALE_CHOOSE_SAVE = 1;  // the name may be new

// The file dialog over owner in mode, offering the files that pass filter
// (".fxm"), starting in folder. True with *path the chosen file's path
// when the user chose one.
bool QelSynvale_ChooseFile(ZvDialog* owner, int32_t mode, const char* filter, const char* folder,
                           std::string* path);

// The path with its file name's extension (from the name's last '.')
// replaced by extension, or extension appended to a name without one.
std::string QelSynvale_WithExtension(const std::string& path, const char* extension);
