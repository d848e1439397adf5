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
// Exit status 0 when the archive was written, 1 otherwise, 2 for a wrong
// command line.

#include <minizip/zip.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// The archive file as minizip writes it, so its position is known before a
// member's local header is written.
std::FILE* gArchive = nullptr;

voidpf ZCALLBACK OpenArchive(voidpf, const void* name, int mode) {
  const bool create = (mode & ZLIB_FILEFUNC_MODE_CREATE) != 0;
  gArchive = std::fopen(static_cast<const char*>(name), create ? "wb" : "r+b");
  return gArchive;
}
uLong ZCALLBACK ReadArchive(voidpf, voidpf f, void* buf, uLong n) {
  return std::fread(buf, 1, n, static_cast<std::FILE*>(f));
}
uLong ZCALLBACK WriteArchive(voidpf, voidpf f, const void* buf, uLong n) {
  return std::fwrite(buf, 1, n, static_cast<std::FILE*>(f));
}
ZPOS64_T ZCALLBACK TellArchive(voidpf, voidpf f) {
  return static_cast<ZPOS64_T>(ftello(static_cast<std::FILE*>(f)));
}
long ZCALLBACK SeekArchive(voidpf, voidpf f, ZPOS64_T at, int origin) {
  const int whence = origin == ZLIB_FILEFUNC_SEEK_SET ? SEEK_SET
                     : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                        : SEEK_CUR;
  return fseeko(static_cast<std::FILE*>(f), static_cast<off_t>(at), whence);
}
int ZCALLBACK CloseArchive(voidpf, voidpf f) {
  gArchive = nullptr;
  return std::fclose(static_cast<std::FILE*>(f));
}
int ZCALLBACK ArchiveError(voidpf, voidpf f) { return std::ferror(static_cast<std::FILE*>(f)); }

// The local extra field that makes a stored member's bytes start aligned:
// an empty string for a member that needs none.
std::string AlignmentPadding(const Member& m, size_t bytes) {
  if (!gArchive) return std::string();
  const off_t at = ftello(gArchive);
  if (at < 0) return std::string();
  const size_t alignment = bytes >= 64 * 1024 ? 4096 : 4;
  // Local header: 30 bytes, the name, then the extra field (at least its
  // own 4-byte heading of ID and length).
  const size_t start = static_cast<size_t>(at) + 30 + m.name.size() + 4;
  const size_t pad = (alignment - start % alignment) % alignment;
  std::string extra(4 + pad, '\0');
  extra[0] = '\x35';  // ID 0xD935: alignment padding, as Android's zipalign writes it
  extra[1] = '\xD9';
  extra[2] = static_cast<char>(pad & 0xFF);
  extra[3] = static_cast<char>(pad >> 8);
  return extra;
}

bool Add(zipFile z, const Member& m, bool store) {
  std::string bytes;
  if (!m.folder) {
    std::ifstream in(m.name, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const zip_fileinfo info = InfoOf(m.folder ? m.name.substr(0, m.name.size() - 1) : m.name);
  const int method = m.folder || store ? 0 : Z_DEFLATED;
  const bool big = bytes.size() >= 0xFFFFFFFFu;
  // A zip64 member's local header grows by its own extra field: no padding.
  const std::string pad = store && !m.folder && !big ? AlignmentPadding(m, bytes.size()) : "";
  if (zipOpenNewFileInZip64(z, m.name.c_str(), &info, pad.empty() ? nullptr : pad.data(),
                            static_cast<uInt>(pad.size()), nullptr, 0, nullptr, method,
                            method == 0 ? 0 : Z_BEST_COMPRESSION, big) != ZIP_OK)
    return false;
  const bool written =
      bytes.empty() ||
      zipWriteInFileInZip(z, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
  return zipCloseFileInZip(z) == ZIP_OK && written;
}

}  // namespace

constexpr char kUsage[] = "usage: tonmesh-zip OUT.zip [--store SUFFIX]... PATH...\n";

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
  std::remove(out.c_str());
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
  for (const Member& m : members) {
    const bool stored = std::any_of(store.begin(), store.end(),
                                    [&](const std::string& s) { return EndsWith(m.name, s); });
    if (!Add(z, m, stored)) {
      std::fprintf(stderr, "tonmesh-zip: %s could not be packed\n", m.name.c_str());
      ok = false;
      break;
    }
  }
  ok = zipClose(z, nullptr) == ZIP_OK && ok;
  if (!ok) std::remove(out.c_str());
  return ok ? 0 : 1;
}
