#include "mixer/kept_file.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/zv_string.h"
#include "platform/pf_file.h"

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

TonmeshKeptState TonmeshKept_Read(const std::string& path, uint32_t maxBytes, const char* root,
                                  std::string* text, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  why->clear();
  if (text) text->clear();
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return TonmeshKeptState::kMissing;
    *why = "cannot be examined (" + std::string(std::strerror(errno)) + ")";
    return TonmeshKeptState::kUnreadable;
  }
  // A link is judged by what it names.
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) {
    *why = "is a link that leads nowhere";
    return TonmeshKeptState::kUnreadable;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = std::string("is ") + KindOf(st.st_mode);
    return TonmeshKeptState::kNotAFile;
  }
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes) {
    *why = "is larger than " + std::to_string(maxBytes / 1024) + " KiB";
    return TonmeshKeptState::kUnreadable;
  }
  uint8_t* data = nullptr;
  uint64_t size = 0;
  if (!PfFile_ReadWhole(path.c_str(), maxBytes, &data, &size)) {
    *why = "cannot be read (" + std::string(std::strerror(errno ? errno : EIO)) + ")";
    return TonmeshKeptState::kUnreadable;
  }
  std::unique_ptr<uint8_t[]> owned(data);
  const char* p = reinterpret_cast<const char*>(data);
  const std::string open = std::string("<") + (root ? root : "");
  const std::string close = std::string("</") + (root ? root : "") + ">";
  const std::string whole(p, static_cast<size_t>(size));
  if (size == 0 || whole.find('\0') != std::string::npos ||
      !ZvUtf8_IsWellFormed(p, static_cast<size_t>(size)) || whole.find(open) == std::string::npos) {
    *why = "does not hold what the program writes there";
    return TonmeshKeptState::kUnreadable;
  }
  if (whole.find(close) == std::string::npos) {
    *why = "is cut short";
    return TonmeshKeptState::kUnreadable;
  }
  if (text) *text = whole;
  return TonmeshKeptState::kRead;
}

int TonmeshKept_SetAside(const std::string& path, std::string* aside) {
  for (int n = 1; n <= 99; ++n) {
    const std::string to = path + ".bad" + (n == 1 ? std::string() : "-" + std::to_string(n));
    if (PfFile_RenameNoReplace(path.c_str(), to.c_str()) == 0) {
      if (aside) *aside = to;
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void TonmeshKept_Report(const char* what, const std::string& path, TonmeshKeptState state,
                        const std::string& why) {
  if (state == TonmeshKeptState::kNotAFile) {
    std::fprintf(stderr, "Tonmesh: the %s %s %s; nothing is read from or saved there.\n", what,
                 ZvUtf8_ShowBytes(path).c_str(), why.c_str());
  } else if (state == TonmeshKeptState::kUnreadable) {
    std::fprintf(stderr,
                 "Tonmesh: the %s %s %s; it is left as it is (moved aside to .bad when a "
                 "change must be saved).\n",
                 what, ZvUtf8_ShowBytes(path).c_str(), why.c_str());
  }
}
