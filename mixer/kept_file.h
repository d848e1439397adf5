#pragma once
// The files the program keeps by itself below the storage root (its
// settings, its recent-files lists). Whatever the user put at such a path
// stays theirs: a file that is there but cannot be read is never replaced
// by defaults. It is kept as it is, the start says so in one line, and only
// when the user changes something is it moved aside to "NAME.bad" (or
// "NAME.bad-2" ...) so a new one can be written.

#include <cstdint>
#include <string>

enum class TonmeshKeptState {
  kMissing,     // nothing there: written freely
  kRead,        // read whole and looks like ours
  kUnreadable,  // a regular file that cannot be read or is not ours
  kNotAFile,    // a folder, FIFO, device or socket, or a link leading out of the
                // storage folder (platform/pf_kept_folder.h): never read or written
};

// Reads the file at path when it is a regular file of at most maxBytes
// bytes of UTF-8 text without NULs holding "<root" and "</root>". With
// kRead, *text holds it; otherwise *why (when given) says what is wrong, in
// words for a person.
TonmeshKeptState TonmeshKept_Read(const std::string& path, uint32_t maxBytes, const char* root,
                                  std::string* text, std::string* why);

// True when path is a link that, its links followed, leads out of the
// storage folder (platform/pf_kept_folder.h): the user's way to somewhere
// else, never read or written by the program, whatever it leads to. *why (when given) then
// says so in words for a person: "leads out of the storage folder (to T)".
bool TonmeshKept_LeadsOut(const std::string& path, std::string* why);

// Moves the file at path aside (never over another file). 0 and the new
// path in *aside, or -1 (the file stays where it is).
int TonmeshKept_SetAside(const std::string& path, std::string* aside);

// The start's line about a kept file that is not used, on stderr:
// "Tonmesh: <what> <path> <why>; it is left as it is ...".
void TonmeshKept_Report(const char* what, const std::string& path, TonmeshKeptState state,
                        const std::string& why);

// Why a kept file could not be written, in words for a person, from what
// its folder is like now: its folder cannot be read, is read-only, its
// disk is full; else that it could not be written.
std::string TonmeshKept_WhyNotWritten(const std::string& path);

// ---------------------------------------------------------------------------
// The auto-delete list: files of the program's own below
// "corvastrelle/tonmesh/" that it meant to delete and could not (a
// recording it discards, say), one entry per line, each the file's path
// below the storage root after a '/', a tab and the file's mark as it was
// listed (PfFile_Mark). The next start deletes them
// (Tonmesh_AutoDeleteFiles): only regular files, never through a link, and
// only while the mark is still theirs; a line without one is no line the
// program wrote. Nothing else is ever put on it.
constexpr const char* TONMESH_AUTODELETE_PATH = "corvastrelle/tonmesh/tonmesh_autodelete.dat";
// The program's own tree, the only place entries may name.
constexpr const char* TONMESH_AUTODELETE_TREE = "corvastrelle/tonmesh/";
// Lists larger than this are not read (nor added to).
constexpr uint32_t TONMESH_AUTODELETE_MAX_BYTES = 64u << 10;

// Deletes a file the program made itself at path (absolute). When that
// fails and the file lies below the storage root's "corvastrelle/tonmesh/",
// it goes on the auto-delete list. 0 when it is gone (or was never there),
// 1 when it was listed, -1 otherwise. remove stands in for the deletion
// (tests); null: the real one.
int TonmeshKept_DeleteOwnFile(const std::string& path, int (*remove)(const char*) = nullptr);
