#include "platform/pf_sdl_library.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/pf_file.h"

// This program's own ELF header, placed by the linker: the class and
// machine a library must be built for.
extern "C" const ElfW(Ehdr) __ehdr_start;

namespace {

constexpr char kSoname[] = "libSDL2-2.0.so.0";

PfSdlLibrary gLibrary;
std::atomic<bool> gLoaded{false};
std::string gFailure;

// ---------------------------------------------------------------------------
// The file the loader would map

// How the loader takes a file it finds in its search.
enum class Found {
  kNothing,     // nothing to open there: the search goes on
  kOtherBuild,  // an ELF file for another class or machine: passed over
  kTaken,       // the loader stops here (and says itself what is wrong with it)
};

Found Examine(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Found::kNothing;
  unsigned char ident[EI_NIDENT + 4] = {};
  const ssize_t n = ::pread(fd, ident, sizeof ident, 0);
  ::close(fd);
  if (n < static_cast<ssize_t>(sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
    return Found::kTaken;
  uint16_t machine = 0;
  std::memcpy(&machine, ident + EI_NIDENT + 2, sizeof machine);  // e_machine, after e_type
  return ident[EI_CLASS] == __ehdr_start.e_ident[EI_CLASS] &&
                 ident[EI_DATA] == __ehdr_start.e_ident[EI_DATA] &&
                 machine == __ehdr_start.e_machine
             ? Found::kTaken
             : Found::kOtherBuild;
}

// The folders of a search path ("a:b;c"); an empty one is the current folder.
std::vector<std::string> Folders(const char* list) {
  std::vector<std::string> out;
  std::string folder;
  for (const char* p = list;; ++p) {
    if (*p == ':' || *p == ';' || *p == '\0') {
      out.push_back(folder.empty() ? "." : folder);
      folder.clear();
      if (*p == '\0') break;
    } else {
      folder += *p;
    }
  }
  return out;
}

// The paths the loader's cache (/etc/ld.so.cache, the format of glibc 2.32
// and later) gives for soname, in its order. Every offset is checked
// against the file: a damaged cache gives nothing.
std::vector<std::string> CachedPaths(const char* soname) {
  constexpr char kMagic[] = "glibc-ld.so.cache1.1";
  constexpr size_t kHeader = 48, kEntry = 24, kMaxCache = 64u << 20;
  std::vector<std::string> out;
  uint8_t* data = nullptr;
  uint64_t size = 0;
  if (!PfFile_ReadWhole("/etc/ld.so.cache", kMaxCache, &data, &size)) return out;
  std::unique_ptr<uint8_t[]> owned(data);
  if (size < kHeader || std::memcmp(data, kMagic, sizeof kMagic - 1) != 0) return out;
  uint32_t count = 0;
  std::memcpy(&count, data + 20, sizeof count);
  if (count > (size - kHeader) / kEntry) return out;
  // A NUL-terminated string at offset, or null.
  auto text = [&](uint32_t offset) -> const char* {
    if (offset >= size || !std::memchr(data + offset, 0, size - offset)) return nullptr;
    return reinterpret_cast<const char*>(data + offset);
  };
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = data + kHeader + size_t{i} * kEntry;
    uint32_t key = 0, value = 0;
    uint64_t hwcap = 0;
    std::memcpy(&key, e + 4, sizeof key);
    std::memcpy(&value, e + 8, sizeof value);
    std::memcpy(&hwcap, e + 16, sizeof hwcap);
    // Copies for particular processor levels are left to the plain one.
    const char* name = text(key);
    const char* path = text(value);
    if (hwcap == 0 && name && path && std::strcmp(name, soname) == 0) out.push_back(path);
  }
  return out;
}

// The system's own folders: where the C library lies, then the plain ones.
std::vector<std::string> SystemFolders() {
  std::vector<std::string> out;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&::getpid), &info) && info.dli_fname) {
    std::string libc = info.dli_fname;
    const size_t slash = libc.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      const std::string folder = libc.substr(0, slash);
      out.push_back(folder);
      if (folder.compare(0, 5, "/lib/") == 0) out.push_back("/usr" + folder);
    }
  }
  out.push_back("/lib");
  out.push_back("/usr/lib");
  return out;
}

// Whether a library of that file name is mapped already. Asked of the
// loader's list, not of dlopen: its RTLD_NOLOAD still opens the files of its
// search, and a FIFO among them would hold it.
bool IsMapped(const char* soname) {
  struct Search {
    const char* soname;
    bool found;
  } search{soname, false};
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        const char* name = info->dlpi_name ? info->dlpi_name : "";
        const char* slash = std::strrchr(name, '/');
        s->found = std::strcmp(slash ? slash + 1 : name, s->soname) == 0;
        return s->found ? 1 : 0;
      },
      &search);
  return search.found;
}

std::string Load() {
  // Already there (a program that links SDL itself): nothing is mapped again.
  void* handle = IsMapped(kSoname) ? dlopen(kSoname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) : nullptr;
  if (!handle) {
    // The file is checked before the loader maps it, and then loaded by
    // that path, so the file checked is the file loaded.
    const std::string file = PfSdl_LibraryFile(kSoname);
    if (!file.empty()) {
      const std::string why = PfSdl_CheckLibraryFile(file.c_str());
      if (!why.empty()) return "SDL2 could not be loaded (" + why + ")";
    }
    handle = dlopen(file.empty() ? kSoname : file.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!handle) {
    const char* e = dlerror();
    return std::string("SDL2 could not be loaded (") + (e ? e : kSoname) + ")";
  }
  // The library stays loaded for the rest of the process: SDL's threads and
  // the drivers it loaded itself may still run code of it at exit.
  PfSdlLibrary l;
  std::string missing;
#define PF_SDL_FIND(name)                                                          \
  l.name = reinterpret_cast<decltype(l.name)>(dlsym(handle, "SDL_" #name));        \
  if (!l.name && missing.empty()) missing = "SDL_" #name;
  PF_SDL_FUNCTIONS(PF_SDL_FIND)
#undef PF_SDL_FIND
  if (!missing.empty()) return "the SDL2 library found has no " + missing;
  gLibrary = l;
  gLoaded.store(true);
  return std::string();
}

}  // namespace

std::string PfSdl_LibraryFile(const char* soname) {
  if (!soname || !*soname || std::strchr(soname, '/')) return soname ? soname : "";
  std::vector<std::string> candidates;
  // A program run with raised rights does not take the caller's path.
  const char* env = getauxval(AT_SECURE) ? nullptr : std::getenv("LD_LIBRARY_PATH");
  if (env && *env) {
    for (const std::string& folder : Folders(env)) candidates.push_back(folder + "/" + soname);
  }
  for (const std::string& path : CachedPaths(soname)) candidates.push_back(path);
  for (const std::string& folder : SystemFolders()) candidates.push_back(folder + "/" + soname);
  for (const std::string& path : candidates) {
    if (Examine(path) == Found::kTaken) return path;
  }
  return std::string();
}

std::string PfSdl_CheckLibraryFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string();  // the loader says why
  struct stat st;
  std::string why;
  ElfW(Ehdr) eh{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Opening it would wait (a FIFO) or read what no library is.
    why = std::string(path) + " is not a regular file";
  } else if (::pread(fd, &eh, sizeof eh, 0) == static_cast<ssize_t>(sizeof eh) &&
             std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
             eh.e_phentsize == sizeof(ElfW(Phdr))) {
    // The loader maps every loaded range of the file: a page of one that
    // lies past the file's end faults (SIGBUS) as it is touched.
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t table = uint64_t{eh.e_phnum} * sizeof(ElfW(Phdr));
    uint64_t needed = eh.e_phoff > size || table > size - eh.e_phoff ? eh.e_phoff + table : 0;
    std::vector<ElfW(Phdr)> headers(needed ? 0 : eh.e_phnum);
    if (!headers.empty() &&
        ::pread(fd, headers.data(), table, static_cast<off_t>(eh.e_phoff)) !=
            static_cast<ssize_t>(table))
      needed = eh.e_phoff + table;
    for (const ElfW(Phdr)& ph : headers) {
      if (ph.p_type == PT_NULL || ph.p_filesz == 0) continue;
      if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)
        needed = std::max<uint64_t>(needed, ph.p_offset + ph.p_filesz);
    }
    if (needed)
      why = std::string(path) + " is cut short: " + std::to_string(size) +
            " bytes where its program headers need " + std::to_string(needed);
  }
  ::close(fd);
  return why;
}

bool PfSdl_Load(std::string* why) {
  static std::once_flag once;
  std::call_once(once, [] { gFailure = Load(); });
  if (!gLoaded.load() && why) *why = gFailure;
  return gLoaded.load();
}

bool PfSdl_Loaded() {
  if (gLoaded.load()) return true;
  // A program that links SDL itself (a test) may have brought it up before
  // any of ours asked for it: then the table is made from that copy.
  void* present = IsMapped(kSoname) ? dlopen(kSoname, RTLD_NOW | RTLD_NOLOAD) : nullptr;
  if (!present) return false;
  dlclose(present);
  return PfSdl_Load(nullptr);
}

const PfSdlLibrary& PfSdl() { return gLibrary; }
