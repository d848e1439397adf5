#pragma once
// The folder a program keeps its own files in (Tonmesh's storage folder).
// Once a program names it, what it writes below it stays there:
// - a file whose links lead out of the folder, or where something other
//   than a regular file stands (a folder, FIFO, device, socket, a loop of
//   links), is not written;
// - a folder that went away (missing, or another folder in its place, as
//   the empty mount point of a card that was pulled) gets nothing more: no
//   file, and its tree is not made again.
// Each refusal is said once on standard error. The writers below the
// application (PfOutputFile, PfOutput_Place, the foundation's streamed
// files and made folders) ask before they write. A process that names no
// folder, such as a tool writing the output its command line names, writes
// by the outputs' own rules (a link is followed).

enum class PfKeptVerdict {
  kNotKept,   // no folder named, or the path lies outside it
  kWrite,     // below the folder and, its links followed, still inside it
  kLeaves,    // its links lead out of the folder
  kNotAFile,  // something other than a regular file stands where a file would go
  kGone,      // the folder is missing, or another one stands in its place
};

// Names the folder (null or empty: none, as at the start of a process).
// The folder is known by its device and inode: taken now, or when it is
// first found (a new user's folder is made by the first write).
void PfKeptFolder_Set(const char* folder);

// What writing a file (isFolder false) or making a folder (true) at path
// would do, said nowhere.
PfKeptVerdict PfKeptFolder_Judge(const char* path, bool isFolder);

// True when path may be written or made (kNotKept, kWrite). Otherwise
// false, and the reason is said on standard error: once per path, and for
// a folder that went away once in all.
bool PfKeptFolder_MayWrite(const char* path, bool isFolder);

// True for the verdicts that refuse a write (kLeaves, kNotAFile, kGone).
inline bool PfKeptFolder_Refuses(PfKeptVerdict v) {
  return v != PfKeptVerdict::kNotKept && v != PfKeptVerdict::kWrite;
}
