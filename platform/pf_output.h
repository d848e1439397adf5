#pragma once
// Whole-or-nothing file output (POSIX here). A document is written to a
// temporary file, synced and renamed over its target, so a crash leaves the
// old file or the new one. Only a regular file (or nothing) is ever renamed
// over: a device or a pipe named as the output gets the finished bytes
// written into it as it stands, and a symbolic link is followed, so the
// link stays and what it names is replaced.
//
// Below the folder a program keeps its files in, the kept folder's rule
// comes first (platform/pf_kept_folder.h): there a link leading out, or
// anything but a regular file, is refused, not followed or written into.
//
// A temporary file beside its target is named ".tonmesh-tmp-PID-N" (hidden,
// and no name a person picks) and is locked (flock) while its writer lives;
// PfOutput_RemoveStale clears the ones a killed writer left, and every new
// temporary file is made after that clean-up of its own folder.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What writing a whole file at a path does there.
enum class PfOutputKind {
  kReplace,  // nothing or a regular file: a finished temporary file is renamed over it
  kInPlace,  // a character device or a FIFO: opened and written, never created or renamed over
             // (a FIFO's reader has five seconds to come)
  kRefused,  // anything else: a folder, a block device, a socket, a loop of links
};

// The kind of output at path, and in *target the path written: path itself,
// or what its symbolic links name (relative links taken from their folder).
// A refusal leaves errno saying why (EISDIR, ELOOP, EPERM).
PfOutputKind PfOutput_Resolve(const char* path, std::string* target);

class PfOutputFile {
 public:
  // How the finished temporary file replaces the target (rename(2) unless
  // given); 0 or -1.
  using RenameFn = int (*)(const char* from, const char* to);

  explicit PfOutputFile(RenameFn rename = nullptr);
  // Aborts an output that was not committed.
  ~PfOutputFile();
  PfOutputFile(const PfOutputFile&) = delete;
  PfOutputFile& operator=(const PfOutputFile&) = delete;

  // 0, or -1 when the target is refused or the temporary file cannot be
  // made (for a device or pipe it is an unnamed file in the temporary
  // folder, so nothing appears beside it). The finished file gets the
  // permission bits (and, where the process may, the owner and group) of
  // the file it replaces; a new file those the umask leaves of 0666. With
  // bound (a file that is there: the mix a backup is written beside), its
  // group's and others' bits are at most bound's.
  int Open(const char* path, const char* bound = nullptr);
  // At the current position. 0 or -1 (and Commit fails).
  int Write(const void* data, size_t size);
  // Moves the position within the temporary file. 0 or -1.
  int Seek(uint64_t position);
  // The target now holds exactly what was written: 0; or -1 and a replaced
  // target is as it was (a device or pipe may have taken part of it).
  int Commit();
  // Removes the temporary file; the target stays as it was.
  void Abort();

  PfOutputKind Kind() const { return kind_; }
  // The temporary file beside the target; empty for an in-place output.
  const std::string& TempPath() const { return temp_; }

 private:
  int CommitReplace();
  int CommitInPlace();

  RenameFn rename_;
  PfOutputKind kind_ = PfOutputKind::kRefused;
  std::string target_;
  std::string temp_;
  std::string bound_;
  mode_t fresh_ = 0644;  // a new file's bits here
  int fd_ = -1;
  bool failed_ = false;
};

// A file that grows while others read it (a live recording): a new file
// holding first is made under a temporary name beside the target and
// renamed over it at once, so the old file is replaced, never truncated,
// and a link stays; it takes the old file's mode and owner as above. A device or pipe is opened as it stands, non-blocking
// (a FIFO without a reader is refused at once; first is not written into
// it). The descriptor, which the caller writes and closes, or -1; *kind
// (when given) says which it is.
int PfOutput_OpenLive(const char* path, const void* first, size_t firstSize, PfOutputKind* kind);

// Puts a finished file that was written under another name (a recording's
// "NAME.part") where path names, by the rules above: renamed over nothing
// or a regular file (whose mode and owner it takes), copied into a device
// or pipe (and removed), refused otherwise (it stays). 0 or -1; with 0 the
// bytes the target took go to placed (when given): a pipe's or device's
// own size tells nothing of them.
int PfOutput_Place(const char* finished, const char* path, uint64_t* placed = nullptr);

// A recording's unfinished file ("NAME.part" beside the name it will
// take), locked (flock) for as long as its writer holds it: a start that
// looks for the parts killed writers left skips one it cannot lock, so a
// recording under way in another process is left to it. The lock stays
// with this object after the stream on the file is closed, so the finished
// file is moved to its name under it; the kernel lets go of it when its
// process dies, however it dies.
class PfPartFile {
 public:
  PfPartFile() = default;
  ~PfPartFile() { Release(); }
  PfPartFile(const PfPartFile&) = delete;
  PfPartFile& operator=(const PfPartFile&) = delete;

  // Makes path new and locks it: never over anything that is there (a
  // file, or a link, whether or not it leads anywhere: errno EEXIST), and
  // below the kept folder only where it may write. A stdio stream for
  // writing it, which the caller closes; null with errno set.
  std::FILE* Create(const char* path);
  // Takes a part another process left: a regular file at path (never
  // through a link) whose lock is free, locked now and still named path
  // once locked. False (and nothing held) otherwise: a part a live writer
  // holds, a folder, a link, a file that went meanwhile.
  bool TakeLeft(const char* path);
  // For a part taken: its size, or -1; up to size bytes from offset (the
  // count, or -1); size bytes written at offset and synced (0 or -1).
  int64_t Size() const;
  int64_t ReadAt(void* data, size_t size, uint64_t offset) const;
  int WriteAt(const void* data, size_t size, uint64_t offset);
  bool Held() const { return fd_ >= 0; }
  // Lets the lock go.
  void Release();

 private:
  int fd_ = -1;
};

// Removes the temporary files of dead writers (".tonmesh-tmp-PID-N",
// regular, not locked by a writer, and of a process that no longer runs) in
// folder and, down to depth more levels, its subfolders (never through a
// link). Nothing else is touched, whatever its name or age. Each file
// removed goes to removed when given, else is named in one line on
// standard error ("PROGRAM: deleted a temporary file a killed writer left:
// PATH"). The count removed.
int32_t PfOutput_RemoveStale(const char* folder, int32_t depth,
                             std::vector<std::string>* removed = nullptr);

// True for a name of that exact pattern: ".tonmesh-tmp-", digits, "-",
// digits; *pid gets the first number.
bool PfOutput_IsTempName(const char* name, long* pid);
