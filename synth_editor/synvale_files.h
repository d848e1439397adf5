#pragma once
// How the synth editor's screens ask the user for a file: the standard file
// dialog run modally over the asking screen, the rule that gives a chosen
// name its extension, and where a chosen path is written on disk.

#include <cstdint>
#include <string>

class ZvDialog;

constexpr int32_t QEL_SYNVALE_CHOOSE_OPEN = 0;  // the file must exist
constexpr int32_t QEL_SYNVALE_CHOOSE_SAVE = 1;  // the name may be new

// The file dialog over owner in mode, listing the files that pass filter
// (".fxm"), starting in folder ("/" when it does not fit the dialog). True
// with *path the chosen file's path (as the file system names it) when the
// user chose one.
bool QelSynvale_ChooseFile(ZvDialog* owner, int32_t mode, const char* filter, const char* folder,
                           std::string* path);

// The path with its file name's extension (from the name's last '.')
// replaced by extension, or extension appended to a name without one.
std::string QelSynvale_WithExtension(const std::string& path, const char* extension);

// Where a file of that path is written: an absolute path whose folder
// exists on disk as it is, anything else below the storage root (as the
// file system reads it).
std::string QelSynvale_WritablePath(const std::string& path);
