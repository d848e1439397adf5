// tonmesh-zip OUT.zip [--store SUFFIX]... PATH...
//
// Packs the files and folders below each PATH (relative to the working
// folder, names as given, in byte order) into OUT.zip: folders as entries of
// their own, files deflated, except files whose names end with one of the
// SUFFIXes, which are stored as they are. A stored member is read with no
// inflating: the program's General MIDI bank (which deflating shrinks by a
// tenth) and images that are already compressed. A stored member's bytes
// begin at a multiple of 4 in the archive, and those of one of 64 KB or
// more on a page (4096 bytes), padded by an extra field in its local
// header: the program maps the bank in place and plays its 16-bit samples
// where they lie, which needs them on even addresses.
// OUT is written as every output of ours: the archive is made in a
// temporary file beside it and renamed into place once complete, so an
// archive already there stays whole until then, and a killed run leaves
// it as it was; a link is followed and stays; a character device or a FIFO
// gets the finished archive written into it as it stands (a FIFO's reader
// has a few seconds to come); a folder is refused in one line.
// Members are read a piece at a time, whatever their size.
// Exit status 0 when the archive was written, 1 otherwise, 2 for a wrong
// command line.

#include <errno.h>
#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/pf_output.h"
#include "tools/tool_command_line.h"

namespace fs = std::filesystem;

namespace {

struct Member {
  std::string name;  // with '/' after a folder's name
  bool folder = false;
};

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

zip_fileinfo InfoOf(const std::string& path) {
  zip_fileinfo info{};
  struct stat st {};
  std::time_t when = 0;
  if (stat(path.c_str(), &st) == 0) when = st.st_mtime;
  std::tm t{};
  localtime_r(&when, &t);
  if (t.tm_year < 80) t = std::tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};
  info.tmz_date.tm_sec = static_cast<unsigned>(t.tm_sec);
  info.tmz_date.tm_min = static_cast<unsigned>(t.tm_min);
  info.tmz_date.tm_hour = static_cast<unsigned>(t.tm_hour);
  info.tmz_date.tm_mday = static_cast<unsigned>(t.tm_mday);
  info.tmz_date.tm_mon = static_cast<unsigned>(t.tm_mon);
  info.tmz_date.tm_year = static_cast<unsigned>(t.tm_year + 1900);
  return info;
}

bool Collect(const std::string& root, std::vector<Member>* out) {
  std::error_code ec;
  if (fs::is_regular_file(root, ec)) {
    out->push_back({root, false});
    return true;
  }
  if (!fs::is_directory(root, ec)) return false;
  out->push_back({root + "/", true});
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().generic_string();
    if (it->is_directory(ec)) {
      out->push_back({name + "/", true});
    } else if (it->is_regular_file(ec)) {
      out->push_back({name, false});
    }
  }
  return !ec;
}

// The archive as minizip writes it: through the output writer, which puts
// it where OUT names only once it is whole. Its position is kept here, so a
// member's local header knows where it begins.
struct Archive {
  PfOutputFile out;
  uint64_t at = 0;   // where the next byte goes
  uint64_t end = 0;  // how many bytes it holds
  bool failed = false;
  int error = 0;  // why the first write failed (errno)
};
Archive* gArchive = nullptr;

voidpf ZCALLBACK OpenArchive(voidpf, const void*, int) { return gArchive; }
uLong ZCALLBACK ReadArchive(voidpf, voidpf, void*, uLong) { return 0; }  // it is only written
uLong ZCALLBACK WriteArchive(voidpf, voidpf f, const void* buf, uLong n) {
  auto* a = static_cast<Archive*>(f);
  if (a->failed || a->out.Write(buf, n) != 0) {
    if (!a->failed) a->error = errno ? errno : EIO;
    a->failed = true;
    return 0;
  }
  a->at += n;
  a->end = std::max(a->end, a->at);
  return n;
}
ZPOS64_T ZCALLBACK TellArchive(voidpf, voidpf f) { return static_cast<Archive*>(f)->at; }
long ZCALLBACK SeekArchive(voidpf, voidpf f, ZPOS64_T at, int origin) {
  auto* a = static_cast<Archive*>(f);
  const uint64_t to = origin == ZLIB_FILEFUNC_SEEK_SET ? at
                      : origin == ZLIB_FILEFUNC_SEEK_END ? a->end + at
                                                         : a->at + at;
  if (a->failed || a->out.Seek(to) != 0) return -1;
  a->at = to;
  return 0;
}
int ZCALLBACK CloseArchive(voidpf, voidpf) { return 0; }
int ZCALLBACK ArchiveError(voidpf, voidpf f) { return static_cast<Archive*>(f)->failed ? 1 : 0; }

// The local extra field that makes a stored member's bytes start aligned:
// an empty string for a member that needs none.
std::string AlignmentPadding(const Member& m, uint64_t bytes) {
  if (!gArchive) return std::string();
  const uint64_t alignment = bytes >= 64 * 1024 ? 4096 : 4;
  // Local header: 30 bytes, the name, then the extra field (at least its
  // own 4-byte heading of ID and length).
  const uint64_t start = gArchive->at + 30 + m.name.size() + 4;
  const size_t pad = static_cast<size_t>((alignment - start % alignment) % alignment);
  std::string extra(4 + pad, '\0');
  extra[0] = '\x35';  // ID 0xD935: alignment padding, as Android's zipalign writes it
  extra[1] = '\xD9';
  extra[2] = static_cast<char>(pad & 0xFF);
  extra[3] = static_cast<char>(pad >> 8);
  return extra;
}

// A member's bytes go into the archive a piece at a time, so what is held
// stays the same however large the file (a file that is not regular when
// opened, or changes size meanwhile, is not packed: *why says so, in words
// after its name; a failure of the archive's own writing leaves it empty).
bool Add(zipFile z, const Member& m, bool store, std::string* why) {
  int fd = -1;
  uint64_t size = 0;
  if (!m.folder) {
    fd = ::open(m.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      *why = std::string(" (") + std::strerror(errno) + ")";
      if (fd >= 0) ::close(fd);
      return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_size < 0) {
      *why = " (not a regular file)";
      ::close(fd);
      return false;
    }
    size = static_cast<uint64_t>(st.st_size);
  }
  const zip_fileinfo info = InfoOf(m.folder ? m.name.substr(0, m.name.size() - 1) : m.name);
  const int method = m.folder || store ? 0 : Z_DEFLATED;
  const bool big = size >= 0xFFFFFFFFu;
  // A zip64 member's local header grows by its own extra field: no padding.
  const std::string pad = store && !m.folder && !big ? AlignmentPadding(m, size) : "";
  if (zipOpenNewFileInZip64(z, m.name.c_str(), &info, pad.empty() ? nullptr : pad.data(),
                            static_cast<uInt>(pad.size()), nullptr, 0, nullptr, method,
                            method == 0 ? 0 : Z_BEST_COMPRESSION, big) != ZIP_OK) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  bool written = true;
  uint64_t read = 0;
  if (fd >= 0) {
    static char piece[1 << 20];
    for (;;) {
      const ssize_t n = ::read(fd, piece, sizeof piece);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = std::string(" (") + std::strerror(errno) + ")";
        written = false;
      }
      if (n <= 0) break;
      read += static_cast<uint64_t>(n);
      if (read > size ||
          zipWriteInFileInZip(z, piece, static_cast<unsigned>(n)) != ZIP_OK) {
        written = false;
        break;
      }
    }
    ::close(fd);
  }
  if (written && read != size) *why = " (it changed while it was read)";
  return zipCloseFileInZip(z) == ZIP_OK && written && read == size;
}

// Why OUT cannot take an archive, in words after its name; empty when it
// can: a regular file or nothing (replaced whole), a link followed to one,
// a character device or a FIFO (written into as it stands, once whole).
std::string WhyNotWritable(const std::string& out) {
  std::string target;
  if (PfOutput_Resolve(out.c_str(), &target) != PfOutputKind::kRefused) return std::string();
  if (errno == EISDIR) return "is a folder";
  if (errno == ELOOP) return "is a loop of links";
  return "is not a file an archive can be written to";
}

}  // namespace

constexpr char kUsage[] =
    "usage: tonmesh-zip OUT.zip [--store SUFFIX]... PATH... (OUT.zip is replaced when it is "
    "there)\n";

int main(int argc, char** argv) {
  const int line = TonmeshTool_CheckCommandLine(argc, argv, kUsage, {{"--store", true}});
  if (line >= 0) return line;
  std::vector<std::string> store, roots;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--store" && i + 1 < argc) {
      store.push_back(argv[++i]);
    } else {
      roots.push_back(a);
    }
  }
  if (argc < 3 || roots.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<Member> members;
  for (const std::string& r : roots) {
    if (!Collect(r, &members)) {
      std::fprintf(stderr, "tonmesh-zip: %s cannot be read\n", r.c_str());
      return 1;
    }
  }
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) { return a.name < b.name; });
  const std::string out = argv[1];
  // What stands at OUT is never deleted: it is replaced whole once the
  // new archive is complete, or refused.
  const std::string why = WhyNotWritable(out);
  if (!why.empty()) {
    std::fprintf(stderr, "tonmesh-zip: %s %s; nothing is written\n", out.c_str(), why.c_str());
    return 1;
  }
  Archive archive;
  if (archive.out.Open(out.c_str()) != 0) {
    std::fprintf(stderr, "tonmesh-zip: %s cannot be written (%s)\n", out.c_str(),
                 std::strerror(errno));
    return 1;
  }
  gArchive = &archive;
  zlib_filefunc64_def io{};
  io.zopen64_file = OpenArchive;
  io.zread_file = ReadArchive;
  io.zwrite_file = WriteArchive;
  io.ztell64_file = TellArchive;
  io.zseek64_file = SeekArchive;
  io.zclose_file = CloseArchive;
  io.zerror_file = ArchiveError;
  zipFile z = zipOpen2_64(out.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
  if (!z) {
    std::fprintf(stderr, "tonmesh-zip: %s cannot be written\n", out.c_str());
    return 1;
  }
  bool ok = true;
  bool said = false;
  for (const Member& m : members) {
    const bool stored = std::any_of(store.begin(), store.end(),
                                    [&](const std::string& s) { return EndsWith(m.name, s); });
    std::string why;
    if (!Add(z, m, stored, &why)) {
      // The archive that cannot take what is read (a full disk) is to
      // blame, not the member being packed when it happened.
      if (!archive.failed) {
        std::fprintf(stderr, "tonmesh-zip: %s could not be packed%s\n", m.name.c_str(),
                     why.c_str());
        said = true;
      }
      ok = false;
      break;
    }
  }
  ok = zipClose(z, nullptr) == ZIP_OK && ok && !archive.failed;
  if (archive.failed && !said) {
    std::fprintf(stderr, "tonmesh-zip: %s cannot be written (%s); nothing is written\n",
                 out.c_str(), std::strerror(archive.error));
  }
  if (ok && archive.out.Commit() != 0) {
    std::fprintf(stderr, "tonmesh-zip: %s cannot be written (%s)\n", out.c_str(),
                 std::strerror(errno ? errno : EIO));
    ok = false;
  }
  // An archive not finished leaves OUT as it was (the destructor removes
  // the temporary file).
  return ok ? 0 : 1;
}
