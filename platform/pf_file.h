#pragma once
// The platform's file services (POSIX here). Paths are UTF-8 with '/'
// separators; every function reports failure by its result and never cuts a
// path: a path the system cannot take is refused.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct PfFileInfo {
  bool isDirectory = false;
  uint64_t size = 0;  // bytes; 0 for a folder
};

struct PfDirItem {
  std::string name;
  bool isDirectory = false;
};

// Follows links. False when the path does not exist or cannot be examined.
bool PfFile_Stat(const char* path, PfFileInfo* out);

// The path with every link, "." and ".." resolved (realpath(3)); empty when
// it does not lead to anything.
std::string PfFile_RealPath(const char* path);

// True when path itself is a symbolic link.
bool PfFile_IsLink(const char* path);

// True when path is (or a link leads to) a regular file.
bool PfFile_IsRegular(const char* path);
// What path is when it is there but is no regular file (links followed), in
// words for a person: "a folder", "a FIFO", "a device", "a socket", "a special file"; null for
// a regular file and for a path that cannot be examined (opening it says
// why). Asked before a file is opened to be read, so nothing waits on it.
const char* PfFile_NotAFile(const char* path);

// Removes an empty folder or a file. 0 or -1.
int PfFile_Remove(const char* path);

// Renames without ever replacing an existing target. 0, or -1 with errno
// saying why (EEXIST: something is there). Works on every file system the
// storage folder may sit on: where RENAME_NOREPLACE is not offered, a hard
// link claims the target; where hard links are refused too (SMB without
// unix extensions, many FUSE mounts), an exclusive create claims it and
// the file is renamed over that claim of its own.
int PfFile_RenameNoReplace(const char* from, const char* to);
// The same from the second step on: a hard link (or, for a folder, an
// empty placeholder folder) claims the target first, else an exclusive
// create does.
int PfFile_RenameByLink(const char* from, const char* to);

// The system calls the moves above are made of, for tests that play a file
// system refusing some of them: each gives 0, or -1 with errno set. A null
// member stands for the system's own call.
struct PfFileMoveCalls {
  int (*renameNoReplace)(const char* from, const char* to) = nullptr;  // renameat2 NOREPLACE
  int (*link)(const char* from, const char* to) = nullptr;
};
// Puts calls in place for the whole process and gives the ones before.
PfFileMoveCalls PfFile_SetMoveCalls(const PfFileMoveCalls& calls);

// Creates one folder. 0 when it was created or is a folder already; -1 when
// it could not be created or something that is not a folder is in the way.
int PfFile_MakeDirectory(const char* path);

// The entries of a folder in the order the system gives them, without "."
// and "..". False when the folder cannot be read.
bool PfFile_ListFolder(const char* path, std::vector<PfDirItem>* out);

// Reads a whole regular file into a new[] block of size + 1 bytes with a NUL
// after the data. Refuses files larger than maxSize and anything that is not
// a regular file (a FIFO would block). False on any failure or short read.
bool PfFile_ReadWhole(const char* path, uint64_t maxSize, uint8_t** outData, uint64_t* outSize);

// The size limit of a refused read in words: "64 KiB", "256 MiB", "1 GiB"
// (whole units), else "N bytes".
std::string PfFile_SizeText(uint64_t bytes);
// Why a whole-file read of path within maxSize failed with err (errno after
// PfFile_ReadWhole or PfFile_ReadBelowNoLinks), in words that follow the
// file's name: "is larger than 64 KiB", "is a FIFO" (or what else
// PfFile_NotAFile finds), "is a link" (one not followed),
// "cannot be read (Permission denied)".
std::string PfFile_WhyNotRead(const std::string& path, int err, uint64_t maxSize);
// Names a file that is there but is not read, in one line on stderr
// ("Tonmesh: SHOWN WHY; it is not read and left as it is."), once per
// shown text for the whole run, so a file asked for at every start of a
// sound or every listing is named once. Control bytes show as '?'.
void PfFile_SayNotRead(const std::string& shown, const std::string& why);
// After a whole-file read of path within maxSize failed with err: a file
// that is not there (ENOENT, ENOTDIR), the common case, passes in silence;
// one that is there but cannot be taken is named (PfFile_SayNotRead).
void PfFile_SayIfThere(const std::string& path, int err, uint64_t maxSize);
// path with its control bytes shown as '?', so a name cannot break its line.
std::string PfFile_Shown(const std::string& path);

// The same for the regular file at folder/relative ('/'-separated, no
// empty, "." or ".." component), reached without following any link below
// folder: a link on the way, or as the file, is refused, never followed.
bool PfFile_ReadBelowNoLinks(const char* folder, const char* relative, uint64_t maxSize,
                             uint8_t** outData, uint64_t* outSize);
// Removes the regular file at folder/relative, reached as above, and only
// when mark (when not empty) is still its PfFile_Mark. 0, or -1 with
// nothing removed (a link, a folder, a FIFO, another file of that name is
// left as it is).
int PfFile_RemoveBelowNoLinks(const char* folder, const char* relative,
                              const std::string& mark = std::string());

// What tells the regular file at path (a link is not followed) from any
// other that takes its name later: its inode, size and change time, as text
// ("INODE:SIZE:SECONDS.NANOSECONDS", which no person sets by hand: the
// change time follows every change). Empty for anything else.
std::string PfFile_Mark(const char* path);

// size bytes of a regular file from offset (any offset), mapped read-only
// and private, its pages filled at once. The bytes are the file's own pages
// in the page cache: nothing is copied, and pages never touched cost
// nothing. A file cut shorter while mapped makes the lost pages fault, so
// only files that are not rewritten in place are mapped. False for an empty
// range, one beyond the file's end or anything that is not a regular file.
struct PfFileMapping {
  void* base = nullptr;  // the mapping, from the page holding offset
  size_t length = 0;
  const uint8_t* data = nullptr;  // the byte at offset
  uint64_t size = 0;
};
bool PfFile_Map(const char* path, uint64_t offset, uint64_t size, PfFileMapping* out);
// The size of a regular file, or -1.
int64_t PfFile_RegularSize(const char* path);
// Releases a mapping made by PfFile_Map and clears it.
void PfFile_Unmap(PfFileMapping* mapping);

// stdio open that does not leak the descriptor into spawned programs. Never
// waits: a reading opens only a regular file (a FIFO, device or folder is
// refused at once); a writing also a device, or a FIFO whose reader is
// there.
std::FILE* PfFile_Open(const char* path, const char* mode);

// The absolute path of the running program, or empty.
std::string PfFile_ExecutablePath();

// The user's home folder, or empty.
std::string PfFile_HomeFolder();

// An environment variable, or null when unset.
const char* PfFile_GetEnv(const char* name);

// The user's login name ($USER, else the account's), or empty.
std::string PfFile_UserName();

// True when path is a folder whose entries the user may list and enter.
bool PfFile_IsReadableFolder(const char* path);

// True when path is a folder on which a file system is mounted.
bool PfFile_IsMountPoint(const char* path);

// The path with every link and "." or ".." resolved, or empty when it does
// not exist.
std::string PfFile_ResolvedPath(const char* path);
